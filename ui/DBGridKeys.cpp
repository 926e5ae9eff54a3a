// The grid and the keyboard. Keys apply while the grid (or its open editor, for the keys it
// passes on) has the keyboard focus; with a closed dataset they do nothing, except that Enter
// still opens and closes the (empty) editor and Esc closes it. Shift and Alt do not change a
// key's meaning unless said here.
//
//   key                     effect                                                passed on by
//                                                                                 an open editor
//   ----------------------  ----------------------------------------------------  --------------
//   Up                      priorRow(): cancel an untouched new record at the end, yes
//                           else one record back
//   Down                    nextRow(): an untouched new record: nothing more at   yes
//                           the end, else cancelled; otherwise one record on;
//                           then at the end of a modifiable dataset: append
//   PgUp / PgDn             by the visible row count                              yes
//   Left / Right            previous / next data column (zero widths skipped)     no (caret)
//   Home / End              one data column: first / last record; else first /    no (caret)
//                           last data column
//   Tab / Shift+Tab         tabKey(): next / previous tab stop, past the edge     yes
//                           Down's / Up's rule; never with Alt
//   Ctrl+Up, Ctrl+PgUp      the record on the first row                           yes
//   Ctrl+Down, Ctrl+PgDn    the record on the last row                            yes
//   Ctrl+Home / Ctrl+End    first / last record                                   no (caret)
//   Ctrl+Left / Ctrl+Right  first / last data column                              no (caret)
//   Ctrl+Delete             deleteKey(): "Confirm" / "Delete record?", then        yes
//                           delete (a new record is cancelled instead)
//   Insert (not Ctrl)       insertKey(): a new record before the current one      only without
//                                                                                 Shift, Ctrl, Alt
//   Delete                  nothing                                               no (box)
//   Esc                     reset a pending cell, else cancel the record; then    yes
//                           close the editor
//   F2                      open the editor, caret at the end                     no (the box
//                                                                                 puts the caret
//                                                                                 at the end)
//   Enter                   closed: open the editor; open: write the pending      yes
//                           text and close it (the record is not posted)
//   printable, Backspace    open the editor, all selected, and give it the key   typed
//
// Other combinations with Ctrl do nothing. Every move goes through the dataset, which settles
// its pending row first (writing the pending text, posting or cancelling); every change of
// column writes the pending text and closes the editor first; after any change of the current
// cell the editor is closed. A failure anywhere raises out of the key's handler: what was done
// before it stays, what comes after it does not happen.
#include <QCoreApplication>
#include <QKeyEvent>

#include "data/Table.h"
#include "ui/Accessibility.h"
#include "ui/DBGrid.h"
#include "ui/DialogService.h"
#include "ui/InplaceEditor.h"

namespace firma::ui {

namespace {

bool printable(const QString& text) {
    if (text.isEmpty()) {
        return false;
    }
    for (QChar c : text) {
        if (!c.isPrint()) {
            return false;
        }
    }
    return true;
}

}  // namespace

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    // The grid keeps every key, Tab among them, for its own cells.
    event->accept();
    gridAccessibleChanged(*this);
    gridKey(*event);
}

bool TDBGrid::editorPassesKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    const bool alt = (mods & Qt::AltModifier) != 0;
    switch (event.key()) {
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Escape:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return true;
    case Qt::Key_Delete:
        return ctrl;
    case Qt::Key_Insert:
        return !shift && !ctrl && !alt;
    default:
        return false;
    }
}

TDBGrid::CellKey TDBGrid::currentCellKey() const {
    CellKey key;
    key.row = m_currentRow;
    key.column = m_currentCol;
    if (TDataSet* ds = dataSet(); ds != nullptr && !ds->recordWindow().empty()) {
        const WindowRow& row = ds->recordWindow().current();
        key.rowid = row.bookmark.rowid;
        key.isNew = row.isNew();
    }
    return key;
}

void TDBGrid::gridKey(QKeyEvent& event) {
    const int key = event.key();
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool shift = (mods & Qt::ShiftModifier) != 0;
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    const bool alt = (mods & Qt::AltModifier) != 0;
    TDataSet* ds = dataSet();
    if (ds == nullptr) {
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (editorShown()) {
                hideEditor();
            } else {
                showEditor(EditorSelection::All);
            }
        } else if (key == Qt::Key_Escape) {
            hideEditor();
        }
        return;
    }

    // While the key is processed the grid paints no highlight.
    struct ActionScope {
        TDBGrid& grid;
        explicit ActionScope(TDBGrid& g) : grid(g) { ++grid.m_actionDepth; }
        ~ActionScope() {
            --grid.m_actionDepth;
            grid.invalidateRow(grid.m_currentRow);
        }
    } scope(*this);

    const CellKey before = currentCellKey();
    bool mayMove = true;  // the key may change the current cell
    const int firstColumn = indicatorOffset();
    const int lastColumn = firstColumn + static_cast<int>(m_columns.size()) - 1;
    if (ctrl) {
        switch (key) {
        case Qt::Key_Up:
        case Qt::Key_PageUp: ds->moveBy(-ds->activeRow()); break;
        case Qt::Key_Down:
        case Qt::Key_PageDown: ds->moveBy(ds->windowRowCount() - 1 - ds->activeRow()); break;
        case Qt::Key_Home: ds->first(); break;
        case Qt::Key_End: ds->last(); break;
        case Qt::Key_Left: selectColumn(firstColumn); break;
        case Qt::Key_Right: selectColumn(lastColumn); break;
        case Qt::Key_Delete: deleteKey(); break;
        default: break;  // other combinations with Ctrl do nothing
        }
    } else {
        switch (key) {
        case Qt::Key_Up: priorRow(); break;
        case Qt::Key_Down: nextRow(); break;
        case Qt::Key_PageUp: ds->moveBy(-visibleRowCount()); break;
        case Qt::Key_PageDown: ds->moveBy(visibleRowCount()); break;
        case Qt::Key_Left:
        case Qt::Key_Right: {
            const int g = stepColumn(m_currentCol, key == Qt::Key_Left ? -1 : +1);
            if (g >= 0) {
                selectColumn(g);
            }
            break;
        }
        case Qt::Key_Home:
        case Qt::Key_End:
            if (m_columns.size() == 1) {
                if (key == Qt::Key_Home) {
                    ds->first();
                } else {
                    ds->last();
                }
            } else {
                selectColumn(key == Qt::Key_Home ? firstColumn : lastColumn);
            }
            break;
        case Qt::Key_Tab:
            if (!alt) {
                tabKey(!shift);
            }
            break;
        case Qt::Key_Backtab:
            if (!alt) {
                tabKey(false);
            }
            break;
        case Qt::Key_Insert: insertKey(); break;
        case Qt::Key_Delete: break;  // nothing without Ctrl
        case Qt::Key_Escape:
            escapeKey();
            mayMove = false;
            break;
        case Qt::Key_F2:
            showEditor(EditorSelection::CaretAtEnd);
            mayMove = false;
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            if (editorShown()) {
                writePendingText();  // a refusal leaves the editor open
                hideEditor();
            } else {
                showEditor(EditorSelection::All);
            }
            mayMove = false;
            break;
        default:
            typeKey(event);
            mayMove = false;
            break;
        }
    }
    if (mayMove && currentCellKey() != before) {
        hideEditor();  // editing the next cell takes Enter, F2, a click or typing
    }
}

// ---------------------------------------------------------------- rows

bool TDBGrid::newRowAtEnd() const {
    TDataSet* ds = dataSet();
    if (ds == nullptr || ds->state() != DataSetState::Insert || ds->recordWindow().empty()) {
        return false;
    }
    const WindowRowFlag flag = ds->recordWindow().current().flag;
    // A new record in a table without records is its last one too.
    return flag == WindowRowFlag::NewAfterLast || flag == WindowRowFlag::NewBeforeFirst;
}

void TDBGrid::priorRow() {
    TDataSet* ds = dataSet();
    if (newRowAtEnd() && !ds->modified() && !m_pending) {
        ds->cancel();  // an untouched new record at the end goes
        return;
    }
    ds->moveBy(-1);
}

void TDBGrid::nextRow() {
    TDataSet* ds = dataSet();
    if (ds->state() == DataSetState::Insert && !ds->modified() && !m_pending) {
        if (newRowAtEnd()) {
            return;  // an untouched new record at the end: nothing more
        }
        ds->cancel();
    } else {
        ds->moveBy(1);
    }
    if (ds->eof() && ds->canModify() && !m_readOnly && (m_options & dgEditing)) {
        ds->append();
    }
}

// ---------------------------------------------------------------- columns

int TDBGrid::stepColumn(int gridColumn, int direction) const {
    const int firstColumn = indicatorOffset();
    const int lastColumn = firstColumn + static_cast<int>(m_columns.size()) - 1;
    int g = gridColumn + direction;
    while (g >= firstColumn && g <= lastColumn && gridColumnWidth(g) == 0) {
        g += direction;
    }
    return (g >= firstColumn && g <= lastColumn) ? g : -1;
}

void TDBGrid::selectColumn(int gridColumn) {
    if (gridColumn == m_currentCol) {
        return;
    }
    writePendingText();
    hideEditor();
    invalidateRow(m_currentRow);
    m_currentCol = gridColumn;
    scrollToShowCurrentColumn();
    invalidateRow(m_currentRow);
}

void TDBGrid::tabKey(bool forward) {
    const int firstColumn = indicatorOffset();
    const int lastColumn = firstColumn + static_cast<int>(m_columns.size()) - 1;
    const int start = m_currentCol;
    int g = start;
    // The search goes round the row; past its edge the next (previous) row's rule runs. It stops
    // at the first tab stop, or when it comes back to where it started.
    while (true) {
        g += forward ? 1 : -1;
        if (g > lastColumn) {
            nextRow();
            g = firstColumn;
        } else if (g < firstColumn) {
            priorRow();
            g = lastColumn;
        }
        if (g == start) {
            return;
        }
        if (columnTabStop(g - firstColumn)) {
            selectColumn(g);
            return;
        }
    }
}

// ---------------------------------------------------------------- records

void TDBGrid::deleteKey() {
    TDataSet* ds = dataSet();
    if (m_readOnly || ds->isEmpty() || !ds->canModify()) {
        return;
    }
    if ((m_options & dgConfirmDelete) &&
        !DialogService::confirmBox(QStringLiteral("Confirm"), QStringLiteral("Delete record?"))) {
        return;
    }
    ds->deleteRecord();  // a record being inserted is cancelled instead
}

void TDBGrid::insertKey() {
    TDataSet* ds = dataSet();
    if (ds->canModify() && !m_readOnly && (m_options & dgEditing)) {
        ds->insert();
    }
}

void TDBGrid::escapeKey() {
    if (m_pending) {
        resetCell();
    } else {
        dataSet()->cancel();  // nothing when browsing
    }
    hideEditor();
}

void TDBGrid::typeKey(QKeyEvent& event) {
    const bool character = printable(event.text()) || event.key() == Qt::Key_Backspace;
    if (!character || !(m_options & dgEditing)) {
        return;
    }
    showEditor(EditorSelection::All);
    if (!editorShown()) {
        return;
    }
    // The editor has been filled, its text selected, and it has the focus now: the key goes
    // to it at once. Keys typed behind this one are still waiting in the window system's queue
    // and reach the editor after it, in the order they were typed. (Putting this key back into
    // the queue would put it behind them.)
    QCoreApplication::sendEvent(m_editor, &event);
}

}  // namespace firma::ui
