/*
 * Answers accessibility queries for the form, its controls and its labels. Once
 * installAccessibility has registered the factory, Qt calls it with a class name and an object and
 * gets back the wrapper for that kind. The form's wrapper lists the widgets of the form's controls
 * as children, and a label's wrapper names the form as its parent, so both directions of the tree
 * skip any widgets nested between them. Labels are tied to the controls below them purely by
 * geometry, worked out anew at each query. The wrappers here read the live widget and test isValid
 * first, because a client may hold one after its widget is gone.
 */
#include "ui/WindowAccessible.h"

#include <QAccessible>
#include <QFontMetrics>

#include <algorithm>

#include "ui/Accessibility.h"
#include "ui/Control.h"
#include "ui/DBGrid.h"
#include "ui/Form.h"
#include "ui/GridAccessible.h"
#include "ui/InplaceEditor.h"
#include "ui/Label.h"

namespace firma::ui {

namespace {

// Starts at the parent, so a form passed in is not found as its own form.
const TCustomForm* formOf(const QWidget& control) {
    for (const QWidget* w = control.parentWidget(); w != nullptr; w = w->parentWidget()) {
        if (const auto* form = qobject_cast<const TCustomForm*>(w)) {
            return form;
        }
    }
    return nullptr;
}

// The interfaces of the window's own kinds; nullptr leaves a class to the toolkit.
QAccessibleInterface* windowFactory(const QString& className, QObject* object) {
    // This test must precede the static_casts below, which check nothing themselves.
    if (object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    if (className == QLatin1String("firma::ui::TDBGrid")) {
        return new GridAccessible(static_cast<TDBGrid*>(object));
    }
    if (className == QLatin1String("firma::ui::TInplaceEdit")) {
        return new InplaceEditAccessible(static_cast<TInplaceEdit*>(object));
    }
    if (className == QLatin1String("firma::ui::TLabel")) {
        return new LabelAccessible(static_cast<TLabel*>(object));
    }
    // Qt retries the factory with each base class name in turn, so a class derived from
    // TCustomForm, such as TForm1, arrives here under this name unless an earlier name was
    // answered.
    if (className == QLatin1String("firma::ui::TCustomForm")) {
        return new FormAccessible(static_cast<TCustomForm*>(object));
    }
    return nullptr;
}

}  // namespace

void installAccessibility() { QAccessible::installFactory(windowFactory); }

// ================================================================== helpers

QWidget* captionLabelFor(const QWidget& control) {
    // Looks among the control's siblings for the label whose bottom edge is lowest while still at
    // or above the control's top, then rejects it if another control lies between. Both rectangles
    // must be in the same parent's coordinates to be compared, hence siblings alone. A label has
    // no caption label of its own.
    const QWidget* parent = control.parentWidget();
    if (parent == nullptr || qobject_cast<const TLabel*>(&control) != nullptr) {
        return nullptr;
    }
    const QRect place = control.geometry();
    TLabel* best = nullptr;
    for (QObject* child : parent->children()) {
        auto* label = qobject_cast<TLabel*>(child);
        if (label == nullptr) {
            continue;
        }
        const QRect r = label->geometry();
        // Bottom and right edges are computed as start plus size because QRect::bottom() and
        // right() give one less. A label with top 20 and height 16 ends at 36, so it is above a
        // control whose top is 36.
        const bool above = r.top() + r.height() <= place.top();
        // Touching sides do not overlap: a label spanning 8 to 58 does not match a control whose
        // left is 58.
        const bool overlaps = r.left() < place.left() + place.width() &&
                              place.left() < r.left() + r.width();
        // The strict comparison keeps the earlier child when two labels end at the same height.
        if (above && overlaps &&
            (best == nullptr || r.top() + r.height() > best->geometry().top() + best->geometry().height())) {
            best = label;
        }
    }
    // The nearest caption above, unless another control stands between them.
    if (best != nullptr) {
        const int labelBottom = best->geometry().top() + best->geometry().height();
        for (QObject* child : parent->children()) {
            auto* other = qobject_cast<QWidget*>(child);
            // isVisibleTo(parent) ignores whether the window itself is shown yet, so the answer is
            // the same before and after it opens; explicitly hidden siblings do not block.
            if (other == nullptr || other == &control || other == best ||
                qobject_cast<TLabel*>(other) != nullptr || !other->isVisibleTo(parent)) {
                continue;
            }
            const QRect r = other->geometry();
            if (r.top() >= labelBottom && r.top() + r.height() <= place.top() &&
                r.left() < place.left() + place.width() && place.left() < r.left() + r.width()) {
                // There is no second choice: with the label ending at 36 and the control at 100, a
                // sibling from 40 to 60 in the same columns leaves the control without a caption,
                // even if another label stands higher up.
                return nullptr;
            }
        }
    }
    return best;
}

QString captionOf(const QWidget& label) {
    const auto* l = qobject_cast<const TLabel*>(&label);
    return l != nullptr ? l->caption() : QString();
}

QAccessibleInterface* windowInterfaceFor(const QWidget& control) {
    const TCustomForm* form = formOf(control);
    return form != nullptr ? QAccessible::queryAccessibleInterface(const_cast<TCustomForm*>(form))
                           : nullptr;
}

// ================================================================== the window

FormAccessible::FormAccessible(TCustomForm* form) : QAccessibleWidget(form, QAccessible::Window) {}

// childCount, child and indexOfChild all go through this list, so their indexes agree as long as
// the form's controls do not change between calls. Controls without a widget and widgets that are
// windows themselves are left out.
std::vector<QWidget*> FormAccessible::controlWidgets() const {
    std::vector<QWidget*> list;
    if (!isValid()) {
        return list;
    }
    for (TControl* control : static_cast<TCustomForm*>(widget())->controls()) {
        if (QWidget* w = control->widget(); w != nullptr && !w->isWindow()) {
            list.push_back(w);
        }
    }
    return list;
}

int FormAccessible::childCount() const { return static_cast<int>(controlWidgets().size()); }

QAccessibleInterface* FormAccessible::child(int index) const {
    const std::vector<QWidget*> list = controlWidgets();
    if (index < 0 || index >= static_cast<int>(list.size())) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(list[static_cast<std::size_t>(index)]);
}

int FormAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr) {
        return -1;
    }
    const std::vector<QWidget*> list = controlWidgets();
    const auto it = std::find(list.begin(), list.end(), child->object());
    return it == list.end() ? -1 : static_cast<int>(it - list.begin());
}

// ================================================================== the labels

LabelAccessible::LabelAccessible(TLabel* label) : QAccessibleWidget(label, QAccessible::StaticText) {}

QString LabelAccessible::caption() const {
    return isValid() ? static_cast<TLabel*>(widget())->caption() : QString();
}

QAccessibleInterface* LabelAccessible::parent() const {
    if (isValid()) {
        if (QAccessibleInterface* window = windowInterfaceFor(*widget())) {
            return window;
        }
    }
    // Outside a form, the toolkit's own parent is used.
    return QAccessibleWidget::parent();
}

QString LabelAccessible::text(QAccessible::Text t) const {
    if (t == QAccessible::Name) {
        return caption();
    }
    return QAccessibleWidget::text(t);
}

QAccessible::State LabelAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.readOnly = true;
    return s;
}

// Runs captionLabelFor the other way round: each sibling whose chosen label is this one is
// reported, so one label may serve several controls. `match` is a set of flags, and nothing is
// returned unless it includes Labelled.
QList<QPair<QAccessibleInterface*, QAccessible::Relation>> LabelAccessible::relations(
    QAccessible::Relation match) const {
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> list;
    if (!isValid() || !(match & QAccessible::Labelled)) {
        return list;
    }
    const QWidget* parent = widget()->parentWidget();
    if (parent == nullptr) {
        return list;
    }
    for (QObject* child : parent->children()) {
        auto* control = qobject_cast<QWidget*>(child);
        if (control != nullptr && control != widget() && captionLabelFor(*control) == widget()) {
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control)) {
                list.append({iface, QAccessible::Labelled});
            }
        }
    }
    return list;
}

void* LabelAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface*>(this);
    }
    return nullptr;
}

void LabelAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    (void)selectionIndex;
    *startOffset = *endOffset = 0;
}

void LabelAccessible::addSelection(int startOffset, int endOffset) {
    (void)startOffset;
    (void)endOffset;
}

void LabelAccessible::removeSelection(int selectionIndex) { (void)selectionIndex; }

void LabelAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    (void)selectionIndex;
    (void)startOffset;
    (void)endOffset;
}

void LabelAccessible::setCursorPosition(int position) { (void)position; }

// A negative or too large end means the end of the caption, and an empty or reversed range gives
// an empty string. With "Stock", (1, 3) gives "to", (3, -1) gives "ck" and (4, 2) gives nothing.
QString LabelAccessible::text(int startOffset, int endOffset) const {
    const QString all = caption();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    if (endOffset < 0 || endOffset > all.size()) {
        endOffset = int(all.size());
    }
    return endOffset > startOffset ? all.mid(startOffset, endOffset - startOffset) : QString();
}

int LabelAccessible::characterCount() const { return int(caption().size()); }

QRect LabelAccessible::characterRect(int offset) const {
    const QString all = caption();
    if (!isValid() || offset < 0 || offset >= all.size()) {
        return {};
    }
    // The caption is drawn at the label's top left, on one line.
    const QFontMetrics metrics(widget()->font());
    // The left edge is the width of the text before the character: for offset 2 in "Stock", the
    // width of "St".
    const QRect local(metrics.horizontalAdvance(all.left(offset)), 0,
                      metrics.horizontalAdvance(all.mid(offset, 1)), metrics.height());
    return QRect(widget()->mapToGlobal(local.topLeft()), local.size());
}

// Tests each character's rectangle in turn; the point is in screen coordinates, as those
// rectangles are. An empty caption or a miss gives -1.
int LabelAccessible::offsetAtPoint(const QPoint& point) const {
    const int length = characterCount();
    for (int i = 0; i < length; ++i) {
        if (characterRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void LabelAccessible::scrollToSubstring(int startIndex, int endIndex) {
    (void)startIndex;
    (void)endIndex;
}

// The whole caption is one run without attributes, whatever the offset.
QString LabelAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

}  // namespace firma::ui
