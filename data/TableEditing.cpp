// The record editing cycle of a dataset: start editing, insert, append, post, cancel, delete and
// settling the pending row. Opening and closing are in Table.cpp; closing drops a pending change
// without a word (no post, no settle or write-pending-texts notice) and the cursor's close ends
// the record lock.
//
// States and transitions (the function performing each):
//
//   from         event                                    to       by
//   -----------  ---------------------------------------  -------  ---------------------------
//   Browse       start editing, table has records         Edit     edit()
//   Browse       start editing on an empty table; insert;  Insert   edit() -> insert(), insert(),
//                append                                             append()
//   Edit/Insert  start editing                            same     edit() does nothing
//   Edit/Insert  insert, append                           Insert   the pending row is settled
//   Edit/Insert  post                                     Browse   post()
//   Edit/Insert  cancel                                   Browse   cancel()
//   Edit/Browse  delete                                   Browse   deleteRecord()
//   Insert       delete                                   Browse   deleteRecord() -> cancel()
//   Edit/Insert  move, settle                             Browse   settlePendingRow(): post()
//                                                                   when modified, else cancel()
//
// Invariants:
//   Browse:  no working copy in use, no record lock held by this dataset.
//   Edit:    the working copy has one value per column; the engine holds the write lock on the
//            current record, taken by edit() and ended by post(), cancel(), delete or close.
//   Insert:  the working copy is a new record; nothing of it is in the database; the engine
//            holds no lock for it. m_newRowPlace tells where it stands (before the record that
//            was current, m_rowBookmark; before the first record; after the last).
//   modified: set by every field write; cleared by every change of state and at the end of
//            setting up a new record (after its defaults).
//
// Notices, in the order they go out:
//   settle pending row:  settle pending rows; then in Edit/Insert write pending texts and the
//                        notices of the post or cancel
//   post:                write pending texts, settle pending rows, (focus field before the
//                        required-field message), state changed, data set changed
//   cancel:              settle pending rows, state changed, data set changed
//   delete:              settle pending rows, state changed (from Edit), data set changed
//   edit:                the settle's, state changed, record changed
//   insert / append:     the settle's, state changed, (field changed of the defaults), data set
//                        changed
// The goods table's master link hears "settle pending rows" and makes the stock table settle its
// own pending row first; a failure there stops the goods operation before it changed anything.
//
// After a post the stored record is current at its place in the order, on the screen row it had
// where enough records precede it. A record whose new values put it outside the table's range (a
// stock record given another product's Naim, also a new one) is no longer one of the table's
// records: it leaves the window as a deleted record does (the record that followed its place is
// current, else the one before it), and the move whose settle posted it counts from that place
// (m_vacated, which moveBy reads): Up goes to the record above it, Down to the one below.
//
// Failures leave the state, the position, the working copy and (in Edit) the lock as they were.
// Messages about the table carry its name in front ("Table1: Cannot modify a read-only
// dataset"); the required-field message names the field only; engine errors keep the engine's
// composed message.
#include <algorithm>

#include "data/EngineError.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/Invariants.h"
#include "data/Table.h"

namespace firma {

namespace {

using engine::Code;
using engine::Status;

bool isEditing(DataSetState s) {
    return s == DataSetState::Edit || s == DataSetState::Insert;
}

}  // namespace

void TDataSet::engineError(const Status& status) const {
    raiseEngineError(engineSession(), status);
}

void TDataSet::checkActiveForEditing() const {
    if (!active()) {
        databaseError("Cannot perform this operation on a closed dataset");
    }
}

void TDataSet::checkModifiable() const {
    if (!canModify()) {
        databaseError("Cannot modify a read-only dataset");
    }
}

// ---------------------------------------------------------------- settling

void TDataSet::settlePendingRow() {
    checkActiveForEditing();
    dataEvent(DataEvent::SettlePendingRows);  // detail tables settle theirs first
    if (isEditing(m_state)) {
        dataEvent(DataEvent::WritePendingTexts);
        if (m_modified) {
            post();
        } else {
            cancel();
        }
    }
}

void TDataSet::settleForMaster() {
    if (!isEditing(m_state)) {
        return;
    }
    dataEvent(DataEvent::WritePendingTexts);
    if (m_modified) {
        post();
    } else {
        cancel();
    }
}

// ---------------------------------------------------------------- start editing

void TDataSet::edit() {
    if (isEditing(m_state)) {
        return;
    }
    if (!hasCurrentRecord()) {
        insert();  // nothing to edit: typing into an empty table starts a new record
        return;
    }
    settlePendingRow();
    checkModifiable();
    engine::Cursor& cursor = *engineCursor();
    // The engine on the current row's record (where the window leaves it between calls).
    const engine::Bookmark& here = m_window.current().bookmark;
    if (here.valid && cursor.bookmark().rowid != here.rowid) {
        const Status st = cursor.gotoBookmark(here);
        if (!st) {
            engineError(st);
        }
    }
    // Read again, locked: a change stored meanwhile by another user comes into the working copy.
    engine::Record rec;
    std::int64_t seq = -1;
    const Status st = cursor.getCurrent(&rec, &seq, engine::LockMode::Write);
    if (!st) {
        engineError(namingLockHolder(st, cursor));  // a lock held elsewhere names its holder
    }
    m_rowBookmark = cursor.bookmark();
    m_working = rec;
    setCurrentRecord(std::move(rec), seq > 0 ? seq : currentRecordNumber());
    setState(DataSetState::Edit);
    dataEvent(DataEvent::RecordChanged);
    FIRMA_INVARIANT(checkInvariants());
}

// ---------------------------------------------------------------- insert, append

void TDataSet::insert() {
    beginNewRecord(false);
}

void TDataSet::append() {
    beginNewRecord(true);
}

void TDataSet::beginNewRecord(bool append) {
    settlePendingRow();
    checkModifiable();
    engine::Cursor& cursor = *engineCursor();
    const int keepRow = std::max(0, m_window.currentRow());
    if (append) {
        const Status st = cursor.last();  // the new record stands after the last one
        if (!st) {
            engineError(st);
        }
        m_newRowPlace = NewRowPlace::AfterLast;
    } else if (hasCurrentRecord()) {
        m_rowBookmark = m_window.current().bookmark;  // the record it stands before
        m_newRowPlace = NewRowPlace::BeforeRecord;
    } else {
        m_newRowPlace = NewRowPlace::BeforeFirst;
    }
    m_working = cursor.blankRecord();
    // The new row in the window: at the current row, or as the last row after the last records.
    if (append) {
        const Status placed = m_window.appendRow(m_working);
        if (!placed) {
            (void)m_window.rebuild(keepRow);
            engineError(placed);
        }
    } else {
        m_window.insertRow(m_working);
    }
    setState(DataSetState::Insert);
    try {
        initNewRecord();
    } catch (...) {
        // The new record is abandoned: back to browsing on the record that was current.
        returnToCurrentRow(false);
        setState(DataSetState::Browse);
        m_working.clear();
        rebuildAfterChange(keepRow);
        throw;
    }
    m_modified = false;  // the defaults alone are no change
    dataEvent(DataEvent::DataSetChanged);
    FIRMA_INVARIANT(checkInvariants());
}

// ---------------------------------------------------------------- post

void TDataSet::checkRequiredFields() {
    for (const auto& f : m_fields) {
        if (f->required() && !f->readOnly() && f->isNull()) {
            f->focusControl();
            throw EDatabaseError("Field '" + f->displayName() + "' must have a value");
        }
    }
}

void TDataSet::post() {
    if (!isEditing(m_state)) {
        databaseError("Dataset not in edit or insert mode");
    }
    dataEvent(DataEvent::WritePendingTexts);
    dataEvent(DataEvent::SettlePendingRows);
    checkRequiredFields();
    engine::Cursor& cursor = *engineCursor();
    Status st;
    if (m_state == DataSetState::Edit) {
        if (cursor.bookmark().rowid != m_rowBookmark.rowid) {
            (void)cursor.gotoBookmark(m_rowBookmark);  // the lock is by record, it stays
        }
        st = cursor.modify(m_working);  // stores over the record and ends the lock
    } else {
        st = cursor.insert(m_working);
    }
    if (!st) {
        engineError(st);  // state, working copy and lock stay: correct and post again, or cancel
    }
    const bool editing = m_state == DataSetState::Edit;
    const int keepRow = std::max(0, m_window.currentRow());
    // A record whose new values put it outside the table's range (a detail record given another
    // master's key) is no longer one of the table's records: asked for by its bookmark, the
    // engine does not find it there.
    const engine::Bookmark stored = cursor.bookmark();
    const bool leftRange =
        stored.valid && cursor.gotoBookmark(stored).code() == Code::RecordNotFound;
    // The working copy is what the record now holds, until the window is read again.
    setCurrentRecord(std::move(m_working), -1);
    m_working.clear();
    setState(DataSetState::Browse);
    if (!leftRange) {
        rebuildAfterChange(keepRow);
        FIRMA_INVARIANT(checkInvariants());
        return;
    }
    // It leaves the window, as a deleted record does: the engine goes back to the place where
    // it stood (between its former neighbours; for a new record, by the record it stood before
    // or at the end), and the record found there becomes current on the same screen row.
    returnToCurrentRow(editing);
    RebuiltOn on = RebuiltOn::Nothing;
    rebuildAfterChange(keepRow, &on);
    switch (on) {
        case RebuiltOn::Current:
        case RebuiltOn::Next: m_vacated = Vacated::BeforeCurrent; break;
        case RebuiltOn::Previous: m_vacated = Vacated::AfterCurrent; break;
        case RebuiltOn::Nothing: m_vacated = Vacated::None; break;
    }
    FIRMA_INVARIANT(checkInvariants());
}

// ---------------------------------------------------------------- cancel

void TDataSet::returnToCurrentRow(bool editing) {
    engine::Cursor& cursor = *engineCursor();
    // A position that is gone is no error: the rebuild takes the next or the previous record.
    if (editing) {
        (void)cursor.gotoBookmark(m_rowBookmark);
        return;
    }
    switch (m_newRowPlace) {
        case NewRowPlace::BeforeRecord:
            (void)cursor.gotoBookmark(m_rowBookmark);
            break;
        case NewRowPlace::BeforeFirst:
            (void)cursor.first();
            break;
        case NewRowPlace::AfterLast:
            (void)cursor.last();
            break;
    }
}

void TDataSet::cancel() {
    if (!isEditing(m_state)) {
        return;
    }
    // A detail table's changed row is posted here, even though this change is dropped.
    dataEvent(DataEvent::SettlePendingRows);
    const bool editing = m_state == DataSetState::Edit;
    const int keepRow = std::max(0, m_window.currentRow());
    returnToCurrentRow(editing);
    if (editing) {
        (void)engineCursor()->releaseLock();
    }
    setState(DataSetState::Browse);
    m_working.clear();
    rebuildAfterChange(keepRow);
    FIRMA_INVARIANT(checkInvariants());
}

// ---------------------------------------------------------------- delete

void TDataSet::deleteRecord() {
    checkActiveForEditing();
    if (m_state == DataSetState::Insert) {
        cancel();  // the new record vanishes; nothing is deleted
        return;
    }
    if (!hasCurrentRecord()) {
        databaseError("Cannot perform this operation on an empty dataset");
    }
    dataEvent(DataEvent::SettlePendingRows);
    engine::Cursor& cursor = *engineCursor();
    const Status st = cursor.deleteCurrent();
    // Already deleted by another program: done all the same.
    if (!st && st.code() != Code::RecordNotFound) {
        const std::string message =
            composeEngineMessage(engineSession(), namingLockHolder(st, cursor));
        if (m_state == DataSetState::Edit) {
            // The engine lets go of the record when a delete fails; the edit keeps its lock.
            engine::Record again;
            (void)cursor.getCurrent(&again, nullptr, engine::LockMode::Write);
        }
        throw EDBEngineError(message);
    }
    const int keepRow = std::max(0, m_window.currentRow());
    setState(DataSetState::Browse);
    m_working.clear();
    rebuildAfterChange(keepRow);
    FIRMA_INVARIANT(checkInvariants());
}

// ---------------------------------------------------------------- rebuilding

void TDataSet::rebuildAfterChange(int keepRow, RebuiltOn* on) {
    // The engine's current record (else the next, else the previous) on the screen row it had.
    const Status st = m_window.rebuild(keepRow, on);
    if (!st) {
        engineError(st);
    }
    dataEvent(DataEvent::DataSetChanged);
}

}  // namespace firma
