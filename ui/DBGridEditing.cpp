// The grid's side of editing: the change test, the in-place editor (opening, placing, loading,
// closing), writing the pending cell text into its field, resetting the cell, the dataset's
// focus-field request, and what happens when the focus leaves the grid.
//
// States of a grid's cell:
//
//   state                          enters when                         leaves when
//   -----------------------------  ----------------------------------  --------------------------
//   browsing, editor closed        start; any change of the current    Enter, F2, typing, a click
//                                  cell; Esc or Enter in the editor    on the current cell: open
//   editor open, nothing pending   showEditor()                        a change of the text that
//                                                                      passes the change test
//                                                                      (pending); Enter, Esc, a
//                                                                      change of cell (closed)
//   editor open, text pending      canEditModify() said yes; the       Enter (written, closed),
//                                  dataset is editing or inserting     Esc (reset), a change of
//                                                                      cell or record (written
//                                                                      first), leaving the grid
//   record edited, editor closed   the text was written, or Esc reset  a move (the dataset posts),
//                                  the cell                            Esc (cancelled), Ctrl+Del
//
// Writing the pending text (writePendingText) is asked by the dataset (write-pending-texts, at
// the start of every post and settle), and by the grid before every change of column, on Enter,
// on presses and when the focus leaves it. A refused text raises the field's message and leaves
// the flag, the cell, the editor and its text as they were, so the action that asked does not
// happen. Writing never posts the record.
#include <QApplication>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QPointer>
#include <QTimer>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/DBGrid.h"
#include "ui/InplaceEditor.h"

namespace firma::ui {

namespace {

bool isEditingState(DataSetState state) {
    return state == DataSetState::Edit || state == DataSetState::Insert;
}

// The control that a grid has just refused the focus to. A press gives the focus first by
// itself and then the grid's own press handler asks again; the second asking must not raise the
// refusal's message once more. Forgotten when the events queued now have been handled.
QPointer<QWidget>& refusedFocus() {
    static QPointer<QWidget> widget;
    return widget;
}

}  // namespace

// ---------------------------------------------------------------- columns and fields

TField* TDBGrid::currentField() const {
    if (dataSet() == nullptr) {
        return nullptr;
    }
    const int i = m_currentCol - indicatorOffset();
    if (i < 0 || i >= static_cast<int>(m_columns.size())) {
        return nullptr;
    }
    return m_columns[static_cast<std::size_t>(i)].field;
}

bool TDBGrid::columnReadOnly(int dataColumn) const {
    if (dataColumn < 0 || dataColumn >= static_cast<int>(m_columns.size())) {
        return true;
    }
    const TField* field = m_columns[static_cast<std::size_t>(dataColumn)].field;
    return m_readOnly || field == nullptr || field->readOnly();
}

bool TDBGrid::columnTabStop(int dataColumn) const {
    if (dataSet() == nullptr || columnReadOnly(dataColumn)) {
        return false;
    }
    const TField* field = m_columns[static_cast<std::size_t>(dataColumn)].field;
    return field->visible();
}

bool TDBGrid::isActiveControl() const {
    const QWidget* focused = window()->focusWidget();
    return focused != nullptr &&
           (focused == this || focused == static_cast<const QWidget*>(m_editor));
}

// ---------------------------------------------------------------- the change test

bool TDBGrid::canEditModify() {
    TDataSet* ds = dataSet();
    if (ds == nullptr || m_readOnly) {
        return false;
    }
    TField* field = currentField();
    if (field == nullptr || columnReadOnly(currentColumn()) || !field->canModify()) {
        return false;
    }
    if (isBinaryKind(field->kind())) {
        return false;  // no text form: the editor shows the edit text but takes no change
    }
    // Browsing: start editing (an empty dataset starts a new record instead). A refusal (the
    // record is locked elsewhere) raises its message and the keystroke is lost; the editor keeps
    // its text and selection, so the next key does what this one would have done.
    const bool shown = editorShown();
    const QString before = shown ? m_editor->text() : QString();
    const EditorPlace place = shown ? editorPlace() : EditorPlace::Inside;
    dataSource()->edit();
    if (!isEditingState(ds->state())) {
        return false;
    }
    if (shown && editorShown() && m_editor->text() != before) {
        // Starting the edit read the record again and brought in a value that another user
        // stored meanwhile; the editor shows it now. The key applies to it as it would have
        // applied to the text it replaced: all of it selected, the caret at its start or end.
        switch (place) {
        case EditorPlace::All: m_editor->selectAll(); break;
        case EditorPlace::Start:
            m_editor->deselect();
            m_editor->home(false);
            break;
        case EditorPlace::End:
            m_editor->deselect();
            m_editor->end(false);
            break;
        case EditorPlace::Inside:
            // A caret or selection inside a text that is no longer there has no counterpart in
            // the new one: the key is not applied anywhere.
            defaultBeep();
            return false;
        }
    }
    m_pending = true;
    return true;
}

TDBGrid::EditorPlace TDBGrid::editorPlace() const {
    const int length = static_cast<int>(m_editor->text().size());
    if (m_editor->hasSelectedText()) {
        const int start = m_editor->selectionStart();
        const int selected = static_cast<int>(m_editor->selectedText().size());
        return start == 0 && selected == length ? EditorPlace::All : EditorPlace::Inside;
    }
    if (length == 0) {
        return EditorPlace::All;  // nothing to keep: what is typed is the whole text
    }
    const int caret = m_editor->cursorPosition();
    if (caret >= length) {
        return EditorPlace::End;
    }
    return caret == 0 ? EditorPlace::Start : EditorPlace::Inside;
}

bool TDBGrid::canEditAcceptKey(char32_t c) const {
    const TField* field = currentField();
    return field != nullptr && field->isValidChar(c);
}

char32_t TDBGrid::editTypedCharacter(char32_t c) const {
    const TField* field = currentField();
    return field != nullptr ? field->typedCharacter(c) : c;
}

// ---------------------------------------------------------------- the editor

bool TDBGrid::editorShown() const {
    return m_editor != nullptr && m_editorMode && m_editor->isVisible();
}

void TDBGrid::showEditor(EditorSelection selection) {
    if (!(m_options & dgEditing)) {
        return;
    }
    m_editorMode = true;
    updateEditor();
    if (!editorShown()) {
        return;
    }
    TField* field = currentField();
    // A text still pending (the editor was only hidden by a press outside the cells) comes back
    // as it was; otherwise the field's edit text.
    QString text = m_cellText;
    if (!m_pending) {
        text = field != nullptr ? QString::fromStdString(field->editText()) : QString();
    }
    loadEditor(text, selection);
}

void TDBGrid::hideEditor() {
    m_editorMode = false;
    if (m_editor == nullptr || !m_editor->isVisible()) {
        return;
    }
    if (m_editor->hasFocus()) {
        // Back to the grid first, so that hiding the box does not send the focus elsewhere.
        setFocus(Qt::OtherFocusReason);
    }
    m_editor->hide();
    invalidateRow(m_currentRow);
}

void TDBGrid::updateEditor() {
    if (!m_editorMode || !isActiveControl() || m_layoutLock > 0 || !isVisible()) {
        if (m_editor != nullptr && m_editor->isVisible()) {
            const bool hadFocus = m_editor->hasFocus();
            if (hadFocus) {
                setFocus(Qt::OtherFocusReason);
            }
            m_editor->hide();
        }
        return;
    }
    if (m_editor == nullptr) {
        m_editor = new TInplaceEdit(*this, viewport());
        connect(m_editor, &QLineEdit::textChanged, this, [this](const QString& text) {
            m_cellText = text;  // the grid's copy of the editor's text
        });
    }
    placeEditor();
    const TField* field = currentField();
    m_editor->setFont(font());
    QPalette pal = m_editor->palette();
    pal.setColor(QPalette::Base, palette().color(QPalette::Base));
    pal.setColor(QPalette::Window, palette().color(QPalette::Base));
    pal.setColor(QPalette::Text, palette().color(QPalette::Text));
    m_editor->setPalette(pal);
    // Only what differs is set: setting the maximum length sets the text again, which drops the
    // selection (and this runs each time the window becomes active, after an error box too).
    const bool readOnly = dataSet() != nullptr && columnReadOnly(currentColumn());
    if (m_editor->isReadOnly() != readOnly) {
        m_editor->setReadOnly(readOnly);
    }
    const int maxLength = field != nullptr ? field->maxInputLength() : 0;
    const int limit = maxLength > 0 ? maxLength : 32767;
    if (m_editor->maxLength() != limit) {
        m_editor->setMaxLength(limit);
    }
    if (!m_editor->isVisible()) {
        m_editor->show();
        invalidateRow(m_currentRow);
    }
    if (!m_editor->hasFocus()) {
        m_editor->setFocus(Qt::OtherFocusReason);
    }
}

void TDBGrid::placeEditor() {
    if (m_editor == nullptr) {
        return;
    }
    // Exactly the current cell, without its grid line.
    m_editor->setGeometry(cellRect(m_currentRow, currentColumn()));
}

void TDBGrid::loadEditor(const QString& text, EditorSelection selection) {
    if (m_editor == nullptr) {
        m_cellText = text;
        return;
    }
    if (m_editor->text() != text) {
        m_editor->setText(text);
    }
    m_cellText = text;
    if (selection == EditorSelection::All) {
        m_editor->selectAll();
    } else {
        m_editor->deselect();
        m_editor->end(false);
    }
}

// ---------------------------------------------------------------- writing and resetting

void TDBGrid::writePendingText() {
    if (!m_pending) {
        return;
    }
    TField* field = currentField();
    if (field == nullptr) {
        m_pending = false;
        return;
    }
    // A refusal raises the field's message: the flag, the cell and the editor stay.
    field->setText(m_cellText.toStdString());
    m_pending = false;
}

void TDBGrid::resetCell() {
    TField* field = currentField();
    const QString text = field != nullptr ? QString::fromStdString(field->editText()) : QString();
    if (text != m_cellText || editorShown()) {
        loadEditor(text, EditorSelection::CaretAtEnd);
    }
    m_pending = false;
}

// ---------------------------------------------------------------- focus field

bool TDBGrid::linkFocusField(TField& field) {
    int column = -1;
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].field == &field) {
            column = static_cast<int>(i);
        }
    }
    if (column < 0) {
        return false;
    }
    selectColumn(column + indicatorOffset());
    if (!isVisible() || !isEnabled()) {
        return false;
    }
    if (!takeFocus()) {
        return false;
    }
    showEditor(EditorSelection::All);
    return true;
}

// ---------------------------------------------------------------- leaving the grid

bool TDBGrid::focusRefusedJustNow(const QWidget* to) {
    return to != nullptr && refusedFocus() == to;
}

void TDBGrid::focusLeaving(QWidget* next) {
    if (next == nullptr || next == this || next == static_cast<QWidget*>(m_editor) ||
        next->window() != window()) {
        return;  // not another control of this window
    }
    TDataSet* ds = dataSet();
    if (ds != nullptr && m_actionDepth == 0) {
        const bool hadEditor = editorShown();
        try {
            if ((m_options & dgCancelOnExit) && ds->state() == DataSetState::Insert &&
                !ds->modified() && !m_pending) {
                ds->cancel();  // an untouched new record disappears
            } else {
                writePendingText();  // the record keeps its state; the dataset settles it later
            }
        } catch (...) {
            // The focus goes back where it was; the other control does not get it.
            refusedFocus() = next;
            QTimer::singleShot(0, [] { refusedFocus() = nullptr; });
            if (hadEditor && m_editor != nullptr) {
                m_editorMode = true;
                m_editor->setFocus(Qt::OtherFocusReason);
            } else {
                setFocus(Qt::OtherFocusReason);
            }
            throw;
        }
    }
    // Closed; its text stays the cell text. The focus has gone already.
    m_editorMode = false;
    if (m_editor != nullptr && m_editor->isVisible()) {
        m_editor->hide();
    }
    invalidateRow(m_currentRow);
}

// ---------------------------------------------------------------- input methods

void TDBGrid::inputMethodEvent(QInputMethodEvent* event) {
    // The start of a composition opens the editor, which then takes the composition.
    if (dataSet() != nullptr && (m_options & dgEditing) &&
        (!event->preeditString().isEmpty() || !event->commitString().isEmpty())) {
        showEditor(EditorSelection::All);
        if (editorShown()) {
            QApplication::sendEvent(m_editor, event);
            return;
        }
    }
    event->ignore();
}

QVariant TDBGrid::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled: return dataSet() != nullptr && (m_options & dgEditing);
    case Qt::ImCursorRectangle: return cellRect(m_currentRow, currentColumn());
    case Qt::ImFont: return font();
    default: return QAbstractScrollArea::inputMethodQuery(query);
    }
}

}  // namespace firma::ui
