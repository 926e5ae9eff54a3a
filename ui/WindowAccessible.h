// The accessible interfaces of the window and its captions, and the factory that makes every
// interface of ui/Accessibility.h.
//
// The window (role Window, named by its caption) has the controls as its children, in creation
// order: the labels and the grids, without the scroll area's inner widgets between them, and
// each control names the window as its parent. A label (role StaticText) is named by its caption
// and offers it as text; it is the label of the control that stands right below it (the nearest
// control whose top is at or below the label's bottom and that overlaps it sideways): its grid
// is named after it and points back at it.
// Threads: the main thread only.
#pragma once

#include <QAccessibleWidget>
#include <QString>

#include <vector>

class QWidget;

namespace firma::ui {

class TCustomForm;
class TLabel;

// The caption label above a control of the window, or nullptr.
QWidget* captionLabelFor(const QWidget& control);
// A label's caption (empty for any other widget).
QString captionOf(const QWidget& label);
// The interface of the window that holds `control`, or nullptr outside a window of ours.
QAccessibleInterface* windowInterfaceFor(const QWidget& control);

class FormAccessible : public QAccessibleWidget {
public:
    explicit FormAccessible(TCustomForm* form);

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    std::vector<QWidget*> controlWidgets() const;
};

class LabelAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit LabelAccessible(TLabel* label);

    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match = QAccessible::AllRelations) const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QStringList actionNames() const override { return {}; }

    // QAccessibleTextInterface: the caption, read-only.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override { return 0; }
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    QString caption() const;
};

}  // namespace firma::ui
