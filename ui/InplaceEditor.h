// TInplaceEdit: a data grid's in-place editor, a single-line text box over the grid's current
// cell. The grid makes it the first time it is needed and reuses it; the grid places, loads,
// shows and hides it (DBGridEditing.cpp).
//
// Look: exactly the current cell's rectangle (without its grid line), no border, the text area
// inset 2 pixels from the left, top and right edges so that the text stands where the cell's
// text stood; longer text scrolls sideways. Font: the grid's; background: the system window
// colour. Read-only when the column is; maximum length from the field (Strings: their size).
//
// Keys. The keys that the grid's key table marks as passed on (arrows up and down, page keys,
// Tab, Esc, Enter, Insert, Ctrl+Delete, ...) go to the grid (TDBGrid::gridKey). F2 puts the
// caret at the end and selects nothing. Everything else is the box's own, with two checks before
// any keystroke that would change the text:
//   0. a printable character is first taken as the character it enters in the field
//      (TField::typedCharacter: "." in a number field whose decimal separator is "," enters ",");
//   1. a printable character that the field does not accept: the default beep, and it is dropped;
//   2. the grid's change test (TDBGrid::canEditModify), which may start editing the record: when
//      it answers no, the keystroke is dropped without a sound.
// The keystrokes that change text: printable characters, Backspace, Delete, paste (Ctrl+V,
// Shift+Insert), cut (Ctrl+X, Shift+Delete), undo, redo and the word and line deletions; the
// same checks guard cut, paste, delete, undo and redo from the context menu and the text that an
// input method commits (its characters go through check 1 one by one).
//
// Focus: when the focus goes from the editor to another control of the window, the grid is told
// (TDBGrid::focusLeaving), as when it leaves the grid itself; Tab never moves the focus.
//
// Errors raised by the grid's checks leave the event handler; the application shows them.
// Threads: the main thread only.
#pragma once

#include <QLineEdit>

#include <functional>

namespace firma::ui {

class TDBGrid;

class TInplaceEdit : public QLineEdit {
    Q_OBJECT
public:
    TInplaceEdit(TDBGrid& grid, QWidget* parent);

    TDBGrid& grid() const { return m_grid; }

    // Whether the keystroke would change the box's text (see the top of this file).
    static bool changesText(const QKeyEvent& event);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    // `text` with each character replaced by the one it enters in the current field.
    QString typedText(const QString& text) const;

    TDBGrid& m_grid;
    // An input method's composition in progress, and the selection it replaces when committed.
    bool m_composing = false;
    int m_composeStart = -1;
    int m_composeLength = 0;
};

// The system's default beep, sounded for a character that the field does not accept. It is
// QApplication::beep() (the display's bell) unless replaced; tests replace it to hear it.
void defaultBeep();
// Replaces the beep; an empty function restores the system's.
void setBeepFunction(std::function<void()> beep);

}  // namespace firma::ui
