/*
 * Holds a short run of table rows in a deque and moves a current index over it, reading from the
 * engine cursor just what is not in hand. m_cursorRow records which held row the cursor stands on,
 * and -1 makes the next walk use a bookmark. Going to a held row passes through walkTo(), growing
 * at an edge through extend(), and parkOnCurrent() brings the cursor back once the reading is
 * done. When held rows turn out to be stale, rebuildAt() reads the window anew around the engine's
 * position. A cursor must be attached before anything that reads.
 */
#include "data/RecordWindow.h"

#include <algorithm>

#include "data/Invariants.h"

namespace firma {

using engine::Code;
using engine::Status;

bool RecordWindow::isEnd(const Status& s) {
    return s.code() == Code::Bof || s.code() == Code::Eof;
}

void RecordWindow::attach(engine::Cursor* cursor) {
    m_cursor = cursor;
    m_rows.clear();
    m_current = -1;
    m_cursorRow = -1;
    m_bof = m_eof = false;
    m_count = -1;
}

void RecordWindow::reset() { attach(nullptr); }

Status RecordWindow::readStep(bool forward, WindowRow* out) {
    std::int64_t seq = -1;
    Status s = forward ? m_cursor->getNext(&out->record, &seq)
                       : m_cursor->getPrior(&out->record, &seq);
    if (!s) {
        return s;
    }
    // Zero and negative numbers become -1, the one value that means unknown.
    out->seq = seq > 0 ? seq : -1;
    out->bookmark = m_cursor->bookmark();
    out->flag = WindowRowFlag::Stored;
    return s;
}

// Called with the last row's number when reading on from it met the end: if that row is number
// 120, there are 120 records. An unknown number leaves the count as it was.
void RecordWindow::noteCount(std::int64_t seq) {
    if (seq > 0 && m_cursor->info().numbering == engine::RecordNumbering::SequenceNumber) {
        m_count = seq;
    }
}

Status RecordWindow::walkTo(int to) {
    // A new row has no record in the table, so there is nothing to walk to; callers must rule it
    // out first.
    FIRMA_INVARIANT(to >= 0 && to < rowCount() && !row(to).isNew());
    if (m_cursorRow == to) {
        return Status::ok();
    }
    // One step reads the neighbouring row (usually from the engine's read-ahead); anything
    // farther, or a cursor that stands at an end or by a new row, goes straight to the row's
    // bookmark: the rows in between are in hand already and are not read again.
    bool step = m_cursorRow >= 0;
    if (step) {
        const int dir = to > m_cursorRow ? 1 : -1;
        // Just a new row may lie in between, as the engine does not know it. From row 2 to row 4
        // with row 3 new is a single getNext; with row 3 stored, the bookmark is used.
        for (int i = m_cursorRow + dir; i != to; i += dir) {
            if (!row(i).isNew()) {
                step = false;  // a stored row in between
                break;
            }
        }
    }
    if (!step) {
        Status s = m_cursor->gotoBookmark(row(to).bookmark);
        if (!s) {
            m_cursorRow = -1;
            return s;
        }
        m_cursorRow = to;
        return Status::ok();
    }
    // Read into a separate row, so that a failed step leaves the held copy intact. On success the
    // copy is replaced by the record as it is now, which the bookmark path above does not do.
    WindowRow fresh;
    Status s = readStep(to > m_cursorRow, &fresh);
    if (!s) {
        m_cursorRow = -1;
        return s;
    }
    m_rows[static_cast<std::size_t>(to)] = std::move(fresh);
    m_cursorRow = to;
    return Status::ok();
}

// A held row had a neighbour when it was read, so meeting an end on the way to it means that the
// row has left the table.
bool RecordWindow::isGone(const Status& s) {
    return isEnd(s) || s.code() == Code::RecordNotFound;
}

// Needs a window that is not empty and whose edge row is stored. Capacity is not checked here:
// fill(), last() and rebuildAt() stop in time, and moveBeyond() trims afterwards.
Status RecordWindow::extend(bool forward, bool* added) {
    *added = false;
    const int edge = forward ? rowCount() - 1 : 0;
    Status s = walkTo(edge);
    if (!s) {
        return s;
    }
    WindowRow fresh;
    s = readStep(forward, &fresh);
    if (isEnd(s)) {
        if (forward) {
            noteCount(row(edge).seq);
        }
        // The cursor stays at that end; the next walk goes to its row by bookmark.
        m_cursorRow = -1;
        return Status::ok();
    }
    if (!s) {
        m_cursorRow = -1;
        return s;
    }
    if (forward) {
        m_rows.push_back(std::move(fresh));
        m_cursorRow = rowCount() - 1;
    } else {
        m_rows.push_front(std::move(fresh));
        // A row added in front shifts the indexes, so the same record stays current.
        ++m_current;
        m_cursorRow = 0;
    }
    *added = true;
    return Status::ok();
}

Status RecordWindow::parkOnCurrent() {
    if (m_current < 0) {
        return Status::ok();
    }
    if (current().isNew()) {
        // The cursor stands on the record that the new row stands before, or at the end.
        if (current().flag == WindowRowFlag::New && m_current + 1 < rowCount()) {
            return walkTo(m_current + 1);
        }
        // No stored row in hand follows the new one: it stands alone or last, or its follower
        // dropped out of a full window. The cursor is left where it is.
        return Status::ok();
    }
    return walkTo(m_current);
}

Status RecordWindow::fill(bool startsAtFirst) {
    if (m_rows.empty() || current().isNew()) {
        // While a new row is current the window grows at the next rebuild.
        return Status::ok();
    }
    bool added = true;
    while (rowCount() < m_capacity && added) {
        Status s = extend(true, &added);
        if (!s) {
            return s;
        }
    }
    // With nothing above the first row, the upward loop is skipped, which saves a read that could
    // just report the start.
    added = !startsAtFirst;
    while (rowCount() < m_capacity && added) {
        Status s = extend(false, &added);
        if (!s) {
            return s;
        }
    }
    // The reads above left the cursor at an edge or an end of the rows.
    return parkOnCurrent();
}

Status RecordWindow::setCapacity(int capacity, bool* changed) {
    capacity = std::max(1, capacity);
    const int before = rowCount();
    if (changed != nullptr) {
        *changed = false;
    }
    if (capacity == m_capacity) {
        return Status::ok();
    }
    m_capacity = capacity;
    Status s;
    if (!m_rows.empty()) {
        if (rowCount() > m_capacity) {
            // Rows below the current one go first, then rows above it.
            while (rowCount() > m_capacity && rowCount() - 1 > m_current) {
                if (m_cursorRow == rowCount() - 1) {
                    m_cursorRow = -1;
                }
                m_rows.pop_back();
            }
            // Shrinking 10 rows to 4 with row 6 current first drops rows 9, 8 and 7, then three
            // rows from the top; the current record ends on row 3, the last one.
            while (rowCount() > m_capacity) {
                m_rows.pop_front();
                --m_current;
                m_cursorRow = m_cursorRow > 0 ? m_cursorRow - 1 : -1;
            }
            s = parkOnCurrent();
        } else {
            s = fill();
        }
    }
    if (changed != nullptr) {
        *changed = rowCount() != before;
    }
    FIRMA_INVARIANT(checkInvariants());
    return s;
}

Status RecordWindow::first() {
    // This places the cursor only; the getNext in readStep() then reads the first record.
    Status s = m_cursor->first();
    if (!s) {
        return s;
    }
    WindowRow top;
    s = readStep(true, &top);
    m_rows.clear();
    m_current = m_cursorRow = -1;
    if (isEnd(s)) {
        // Without records both ends hold at once, and the count is known to be 0 without asking
        // the engine.
        m_bof = m_eof = true;
        m_count = 0;
        FIRMA_INVARIANT(checkInvariants());
        return Status::ok();
    }
    if (!s) {
        return s;
    }
    m_rows.push_back(std::move(top));
    m_current = m_cursorRow = 0;
    s = fill(true);  // read from the start: nothing stands above the first row
    m_bof = true;
    // Stays false even for a table with one record; eof is set when a forward move finds nothing
    // more.
    m_eof = false;
    FIRMA_INVARIANT(checkInvariants());
    return s;
}

Status RecordWindow::last() {
    const bool numbered = m_cursor->info().numbering == engine::RecordNumbering::SequenceNumber;
    Status s = m_cursor->last();
    if (!s) {
        return s;
    }
    if (numbered && m_count < 0) {
        // Standing at the end, the count numbers the rows read backwards from here.
        std::int64_t n = -1;
        if (m_cursor->count(&n).isOk()) {
            m_count = n;
        }
    }
    WindowRow bottom;
    s = readStep(false, &bottom);
    if (s && numbered && bottom.seq < 0) {
        // The engine had not counted yet: count at the end and read the last row again.
        std::int64_t n = -1;
        // The read above moved the cursor off the end, so it must go back there first, or getPrior
        // would deliver the record before the last.
        if (m_cursor->last().isOk() && m_cursor->count(&n).isOk()) {
            m_count = n;
            s = readStep(false, &bottom);
        }
    }
    m_rows.clear();
    m_current = m_cursorRow = -1;
    if (isEnd(s)) {
        m_bof = m_eof = true;
        m_count = 0;
        FIRMA_INVARIANT(checkInvariants());
        return Status::ok();
    }
    if (!s) {
        return s;
    }
    m_rows.push_back(std::move(bottom));
    m_current = m_cursorRow = 0;
    bool added = true;
    // Grows upwards only, since nothing follows the last record.
    while (rowCount() < m_capacity && added) {
        s = extend(false, &added);
        if (!s) {
            return s;
        }
    }
    s = parkOnCurrent();
    m_eof = true;
    m_bof = false;
    FIRMA_INVARIANT(checkInvariants());
    return s;
}

Status RecordWindow::moveBy(int n, MoveResult* result) {
    MoveResult r;
    const int before = rowCount();
    Status s;
    if (n != 0 && !m_rows.empty()) {
        const bool forward = n > 0;
        // wanted and moved are counted without sign in both directions; the sign comes back when
        // r.moved is set.
        int wanted = forward ? n : -n;
        int moved = 0;
        s = moveInside(n, &moved, &wanted);
        if (s) {
            s = moveBeyond(forward, wanted, &moved, &r.scrolled);
        }
        if (s && !m_rows.empty()) {
            s = parkOnCurrent();  // a move that ran into an end left the cursor there
        }
        r.moved = forward ? moved : -moved;
        // Falling short of the wanted rows means that an end was met: moveBy(5) with two records
        // left moves 2 and sets eof.
        noteEnd(forward, moved < wanted);
    }
    r.rowCountChanged = rowCount() != before;
    if (result != nullptr) {
        *result = r;
    }
    FIRMA_INVARIANT(checkInvariants());
    return s;
}

Status RecordWindow::moveInside(int n, int* moved, int* wanted) {
    // Inside the window the rows are in hand: the cursor goes to the new current row at once,
    // and only rows beyond the window are read.
    const int inside = std::clamp(m_current + n, 0, rowCount() - 1);
    if (inside == m_current || row(inside).isNew()) {
        return parkOnCurrent();
    }
    Status s = walkTo(inside);
    if (s) {
        *moved = n > 0 ? inside - m_current : m_current - inside;
        // Changed only after the cursor has arrived, so a failed walk leaves the current row as it
        // was.
        m_current = inside;
    } else if (isGone(s)) {
        // That row is gone from the table: step from the current row instead, reading the rows
        // as they are now; when the current row is gone too, read the window anew here.
        s = parkOnCurrent();
        if (isGone(s)) {
            // After a rebuild the rest of the move is given up. Setting wanted to 0 keeps
            // moveBeyond() from stepping on and noteEnd() from reporting an end.
            s = rebuildAt(m_current);
            *wanted = 0;
        }
    }
    return s;
}

Status RecordWindow::moveBeyond(bool forward, int wanted, int* moved, int* scrolled) {
    Status s;
    while (*moved < wanted) {
        const int next = m_current + (forward ? 1 : -1);
        if (next >= 0 && next < rowCount()) {
            // A row of the window, still in hand (after a row of it was found gone).
            s = walkTo(next);
            if (isGone(s)) {
                return rebuildAt(m_current);
            }
            if (!s) {
                return s;
            }
            m_current = next;
            ++*moved;
            continue;
        }
        bool added = false;
        s = extend(forward, &added);
        // At the end of the rows this returns ok with moved below wanted, which moveBy() takes as
        // the sign of an end.
        if (!s || !added) {
            return s;
        }
        // In a full window of 4 with the last row current, moving on by 2 reads and drops one row
        // twice: the current row is 3 again and scrolled is 2.
        m_current = forward ? rowCount() - 1 : 0;
        ++*moved;
        *scrolled += trimToCapacity(forward);
    }
    return s;
}

int RecordWindow::trimToCapacity(bool forward) {
    if (rowCount() <= m_capacity) {
        return 0;
    }
    if (forward) {
        // The cursor stands on the row just read at the bottom, so its index moves down together
        // with the current one.
        m_rows.pop_front();
        --m_current;
        --m_cursorRow;
        return 1;
    }
    // Going backwards, the current row and the cursor are both at row 0, so dropping the last row
    // shifts no index.
    m_rows.pop_back();
    return -1;
}

// The opposite flag is cleared even when nothing moved: with a single record, moving forward after
// first() turns bof off and eof on.
void RecordWindow::noteEnd(bool forward, bool reachedEnd) {
    if (forward) {
        m_bof = false;
        m_eof = reachedEnd;
    } else {
        m_eof = false;
        m_bof = reachedEnd;
    }
}

Status RecordWindow::rebuildAt(int keepRow, RebuiltOn* on) {
    keepRow = std::clamp(keepRow, 0, m_capacity - 1);
    WindowRow here;
    std::int64_t seq = -1;
    RebuiltOn from = RebuiltOn::Current;
    Status s = m_cursor->getCurrent(&here.record, &seq);
    const auto gone = [](const Status& st) {
        return st.code() == Code::Bof || st.code() == Code::Eof ||
               st.code() == Code::NoCurrentRecord || st.code() == Code::RecordNotFound;
    };
    if (s) {
        here.seq = seq > 0 ? seq : -1;
        here.bookmark = m_cursor->bookmark();
    } else if (gone(s)) {
        from = RebuiltOn::Next;
        // If getNext meets the end, the cursor stands there, and getPrior from that place gives
        // the last record.
        s = readStep(true, &here);
        if (isEnd(s)) {
            from = RebuiltOn::Previous;
            s = readStep(false, &here);
        }
    }
    m_rows.clear();
    m_current = m_cursorRow = -1;
    m_bof = m_eof = false;
    if (on != nullptr) {
        *on = isEnd(s) ? RebuiltOn::Nothing : from;
    }
    if (isEnd(s)) {
        m_bof = m_eof = true;
        FIRMA_INVARIANT(checkInvariants());
        return Status::ok();
    }
    if (!s) {
        return s;
    }
    m_rows.push_back(std::move(here));
    m_current = m_cursorRow = 0;
    bool added = true;
    // Each row read above pushes the current one down by one. With keepRow 3 and a single record
    // before it, the current row ends at 1 and added is false, so fill() looks only below.
    while (m_current < keepRow && added) {
        s = extend(false, &added);
        if (!s) {
            return s;
        }
    }
    s = fill(!added);  // when the start stopped the rows above, none is left to look for
    FIRMA_INVARIANT(checkInvariants());
    return s;
}

Status RecordWindow::rebuild(int keepRow, RebuiltOn* on) {
    // Records may have come or gone, so the count is dropped here. The moves that call rebuildAt()
    // directly keep it.
    m_count = -1;
    return rebuildAt(keepRow, on);
}

Status RecordWindow::moveToSeqNo(std::int64_t seq) {
    if (seq < 1) {
        return Status::error(Code::Eof);
    }
    Status s = m_cursor->setToSeqNo(seq);
    if (!s) {
        return s;
    }
    // The middle row, rounded down: row 4 for a capacity of 9 and also for 10.
    return rebuildAt((m_capacity - 1) / 2);
}

void RecordWindow::insertRow(engine::Record record) {
    WindowRow fresh;
    fresh.record = std::move(record);
    if (m_rows.empty()) {
        fresh.flag = WindowRowFlag::NewBeforeFirst;
        m_rows.push_back(std::move(fresh));
        m_current = 0;
        m_cursorRow = -1;
    } else {
        fresh.flag = WindowRowFlag::New;
        fresh.bookmark = current().bookmark;
        // m_current stays the same number and now names the new row; the record that was current
        // is one row below.
        m_rows.insert(m_rows.begin() + m_current, std::move(fresh));
        // Follows the record the cursor stands on: with row 2 current and the cursor on it, the
        // cursor's row becomes 3.
        if (m_cursorRow >= m_current) {
            ++m_cursorRow;
        }
        if (rowCount() > m_capacity) {
            if (m_cursorRow == rowCount() - 1) {
                // The row the cursor stands on is about to drop out. The cursor itself does not
                // move, so it still stands by the new row.
                m_cursorRow = -1;
            }
            m_rows.pop_back();
        }
    }
    m_bof = m_eof = false;
    FIRMA_INVARIANT(checkInvariants());
}

Status RecordWindow::appendRow(engine::Record record) {
    // Done before the rows are cleared, so a failure here leaves the window untouched.
    Status s = m_cursor->last();
    if (!s) {
        return s;
    }
    m_rows.clear();
    WindowRow fresh;
    fresh.record = std::move(record);
    fresh.flag = WindowRowFlag::NewAfterLast;
    m_rows.push_back(std::move(fresh));
    m_current = 0;
    m_cursorRow = -1;
    m_bof = m_eof = false;
    // Reads with readStep() and not extend(), which would have to walk to the top row first, and
    // that is the new row on the first round.
    while (rowCount() < m_capacity) {
        WindowRow above;
        s = readStep(false, &above);
        if (isEnd(s)) {
            break;
        }
        if (!s) {
            return s;
        }
        m_rows.push_front(std::move(above));
        ++m_current;
    }
    // The engine's position stays at the end, where the new record stands.
    s = m_cursor->last();
    FIRMA_INVARIANT(checkInvariants());
    return s;
}

std::int64_t RecordWindow::recNo() const {
    if (m_current < 0 || current().isNew()) {
        return -1;
    }
    return current().seq;
}

std::int64_t RecordWindow::recordCount() {
    // A failed count leaves -1 in place, so the next call asks the engine again.
    if (m_count < 0 && m_cursor != nullptr) {
        std::int64_t n = -1;
        if (m_cursor->count(&n).isOk()) {
            m_count = n;
        }
    }
    return m_count;
}

bool RecordWindow::checkInvariants() const {
    if (m_capacity < 1 || rowCount() > m_capacity) {
        return false;
    }
    if (m_rows.empty()) {
        return m_current == -1;
    }
    if (m_current < 0 || m_current >= rowCount()) {
        return false;
    }
    for (int i = 0; i < rowCount(); ++i) {
        const WindowRow& r = row(i);
        if (r.isNew() && i != m_current) {
            return false;
        }
        // walkTo() returns to rows by bookmark, so a stored row without a valid one could not be
        // reached again.
        if (!r.isNew() && !r.bookmark.valid) {
            return false;
        }
    }
    return true;
}

}  // namespace firma
