#include "ui/InplaceEditor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QWheelEvent>

#include "ui/DBGrid.h"

namespace firma::ui {

namespace {

std::function<void()>& beepFunction() {
    static std::function<void()> beep;
    return beep;
}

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

void defaultBeep() {
    if (beepFunction()) {
        beepFunction()();
    } else {
        QApplication::beep();
    }
}

void setBeepFunction(std::function<void()> beep) {
    beepFunction() = std::move(beep);
}

TInplaceEdit::TInplaceEdit(TDBGrid& grid, QWidget* parent) : QLineEdit(parent), m_grid(grid) {
    setFrame(false);
    // No frame: the box's own text area starts 2 pixels in from the left and right edges and 1
    // from the top; one more at the top puts the text where the cell's text stood.
    setTextMargins(0, 1, 0, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
    hide();
}

bool TInplaceEdit::changesText(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool ctrl = (mods & Qt::ControlModifier) != 0;
    switch (event.key()) {
    case Qt::Key_Backspace: return true;
    case Qt::Key_Delete: return !ctrl;  // Ctrl+Delete is the grid's
    case Qt::Key_Insert: return (mods & Qt::ShiftModifier) != 0 && !ctrl;  // paste
    default: break;
    }
    if (event.matches(QKeySequence::Paste) || event.matches(QKeySequence::Cut) ||
        event.matches(QKeySequence::Undo) || event.matches(QKeySequence::Redo) ||
        event.matches(QKeySequence::DeleteEndOfLine) ||
        event.matches(QKeySequence::DeleteStartOfWord) ||
        event.matches(QKeySequence::DeleteEndOfWord) ||
        event.matches(QKeySequence::DeleteCompleteLine)) {
        return true;
    }
    return !ctrl && printable(event.text());
}

void TInplaceEdit::keyPressEvent(QKeyEvent* event) {
    if (TDBGrid::editorPassesKey(*event)) {
        event->accept();
        m_grid.gridKey(*event);
        return;
    }
    if (event->key() == Qt::Key_F2) {
        // The caret to the end, nothing selected.
        event->accept();
        deselect();
        end(false);
        return;
    }
    if (event->key() == Qt::Key_Home || event->key() == Qt::Key_End) {
        // With or without Ctrl: the caret to the start or the end of the text (Shift selects),
        // whatever the platform's key bindings say.
        event->accept();
        const bool mark = (event->modifiers() & Qt::ShiftModifier) != 0;
        if (event->key() == Qt::Key_Home) {
            home(mark);
        } else {
            end(mark);
        }
        return;
    }
    if (changesText(*event)) {
        event->accept();
        const Qt::KeyboardModifiers mods = event->modifiers();
        if (!(mods & Qt::ControlModifier) && printable(event->text())) {
            const QString typed = typedText(event->text());
            for (QChar c : typed) {
                if (!m_grid.canEditAcceptKey(c.unicode())) {
                    defaultBeep();
                    return;
                }
            }
            if (!m_grid.canEditModify()) {
                return;  // dropped without a sound
            }
            if (typed != event->text()) {
                // The key enters another character ("." the decimal separator): the box takes
                // it as that character's key.
                QKeyEvent translated(event->type(), event->key(), event->modifiers(),
                                     event->nativeScanCode(), event->nativeVirtualKey(),
                                     event->nativeModifiers(), typed, event->isAutoRepeat(),
                                     event->count());
                QLineEdit::keyPressEvent(&translated);
                event->accept();
                return;
            }
        } else if (!m_grid.canEditModify()) {
            return;  // dropped without a sound
        }
    }
    QLineEdit::keyPressEvent(event);
    // A key the box does not use stays here: the grid must not take a key that the box keeps
    // for its caret.
    event->accept();
}

QString TInplaceEdit::typedText(const QString& text) const {
    QString typed;
    for (QChar c : text) {
        const char32_t entered = m_grid.editTypedCharacter(c.unicode());
        typed += entered == c.unicode() ? QString(c) : QString::fromUcs4(&entered, 1);
    }
    return typed;
}

void TInplaceEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (event->commitString().isEmpty() && event->replacementLength() == 0) {
        // Composition in progress: nothing changes the text until it is committed. The text
        // selected when it began is what the committed text replaces.
        if (!m_composing && !event->preeditString().isEmpty()) {
            m_composeStart = hasSelectedText() ? selectionStart() : -1;
            m_composeLength = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
        }
        m_composing = !event->preeditString().isEmpty();
        QLineEdit::inputMethodEvent(event);
        return;
    }
    const int replaceStart = m_composing ? m_composeStart : -1;
    const int replaceLength = m_composing ? m_composeLength : 0;
    m_composing = false;
    QString commit;
    bool dropped = false;
    // A key typed through an input method commits its one character, which enters what the key
    // would (typedText); a longer text composed there is taken as it is.
    const QString committed = event->commitString().size() == 1
                                  ? typedText(event->commitString())
                                  : event->commitString();
    for (QChar c : committed) {
        if (c.isPrint() && !m_grid.canEditAcceptKey(c.unicode())) {
            dropped = true;
        } else {
            commit.append(c);
        }
    }
    if (dropped) {
        defaultBeep();
    }
    QInputMethodEvent filtered(event->preeditString(), event->attributes());
    const bool replacesSelection = !commit.isEmpty() && event->replacementLength() == 0;
    if (replacesSelection && replaceStart >= 0 && replaceLength > 0) {
        // The text selected when the composition began is selected again before the change
        // test, which may bring in a value stored meanwhile and select its counterpart.
        QInputMethodEvent endComposition;
        QLineEdit::inputMethodEvent(&endComposition);
        setSelection(replaceStart, replaceLength);
    }
    if ((!commit.isEmpty() || event->replacementLength() != 0) && m_grid.canEditModify()) {
        if (replacesSelection && hasSelectedText()) {
            del();  // committed text replaces the selected text, as typing does
        }
        filtered.setCommitString(commit, event->replacementStart(), event->replacementLength());
    }
    QLineEdit::inputMethodEvent(&filtered);
    event->accept();
}

void TInplaceEdit::contextMenuEvent(QContextMenuEvent* event) {
    event->accept();
    const bool editable = !isReadOnly();
    QMenu menu(this);
    QAction* undoAction = menu.addAction(tr("&Undo"));
    undoAction->setEnabled(editable && isUndoAvailable());
    QAction* redoAction = menu.addAction(tr("&Redo"));
    redoAction->setEnabled(editable && isRedoAvailable());
    menu.addSeparator();
    QAction* cutAction = menu.addAction(tr("Cu&t"));
    cutAction->setEnabled(editable && hasSelectedText() && echoMode() == Normal);
    QAction* copyAction = menu.addAction(tr("&Copy"));
    copyAction->setEnabled(hasSelectedText() && echoMode() == Normal);
    QAction* pasteAction = menu.addAction(tr("&Paste"));
    pasteAction->setEnabled(editable);
    QAction* deleteAction = menu.addAction(tr("Delete"));
    deleteAction->setEnabled(editable && !text().isEmpty() && hasSelectedText());
    menu.addSeparator();
    QAction* selectAllAction = menu.addAction(tr("Select All"));
    selectAllAction->setEnabled(!text().isEmpty());

    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == nullptr) {
        return;
    }
    if (chosen == copyAction) {
        copy();
        return;
    }
    if (chosen == selectAllAction) {
        selectAll();
        return;
    }
    // Everything else changes the text: the change test first.
    if (!m_grid.canEditModify()) {
        return;
    }
    if (chosen == undoAction) {
        undo();
    } else if (chosen == redoAction) {
        redo();
    } else if (chosen == cutAction) {
        cut();
    } else if (chosen == pasteAction) {
        paste();
    } else if (chosen == deleteAction) {
        del();
    }
}

void TInplaceEdit::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        m_grid.focusLeaving(QApplication::focusWidget());
    }
}

void TInplaceEdit::wheelEvent(QWheelEvent* event) {
    // The wheel belongs to the grid.
    QApplication::sendEvent(m_grid.viewport(), event);
}

bool TInplaceEdit::focusNextPrevChild(bool next) {
    (void)next;
    return false;  // Tab stays in the grid
}

}  // namespace firma::ui
