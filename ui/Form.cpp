/*
 * A scrolling window whose controls sit on an inner surface widget. Stored properties fill in
 * bounds, font and colour first; scaleToScreen() then fits font and controls to the screen, and
 * the first show places the window by its outer size. An event filter on the surface and its
 * children keeps the surface just large enough for the controls that are not hidden, which gives
 * the scroll bars their range. Focus changes are followed to remember the active control and
 * scroll it into view, and activating the window gives that control the focus again.
 */
#include "ui/Form.h"

#include <algorithm>

#include <QApplication>
#include <QChildEvent>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>

#include "ui/Control.h"

namespace firma::ui {

// Returns the smallest scroll that shows a span, along one axis. With position 0 and 200 visible,
// a control at 250 of length 40 ends at 290, so the target is 90. A span already in view keeps the
// position; one longer than the view is shown from its start. The result is held within 0 ..
// maximum.
int scrollIntoView(int position, int visible, int maximum, int start, int length) {
    int target = position;
    if (start < position || length > visible) {
        target = start;
    } else if (start + length > position + visible) {
        target = start + length - visible;
    }
    return std::clamp(target, 0, std::max(maximum, 0));
}

TCustomForm::TCustomForm(QWidget* parent) : QScrollArea(parent), TComponent(nullptr) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    // The surface keeps the size updateScrollRange() gives it; a resizable widget would be
    // stretched to the viewport instead.
    setWidgetResizable(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    for (QScrollBar* bar : {horizontalScrollBar(), verticalScrollBar()}) {
        bar->setSingleStep(kScrollStep);
        bar->setTracking(false);  // the content moves when the thumb is released
        bar->setFocusPolicy(Qt::NoFocus);
    }
    m_surface = new QWidget;
    m_surface->setBackgroundRole(QPalette::Window);
    m_surface->setAutoFillBackground(true);
    // The filter must be in place before controls are added, as it learns of them through
    // ChildAdded.
    m_surface->installEventFilter(this);
    m_surface->resize(0, 0);
    setWidget(m_surface);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    setColorByName(m_colorName);
    applyFont();
    // This signal reports focus changes in the whole application, so focusChanged() has to sort
    // out those that concern this form.
    connect(qApp, &QApplication::focusChanged, this, &TCustomForm::focusChanged);
}

// Controls are deleted here, while the QScrollArea part still exists; left to it, the surface
// would take the widgets down as its Qt children. Deletion can send events back to the form, so
// beginDestroy() comes first, and eventFilter() and focusChanged() test isDestroying().
TCustomForm::~TCustomForm() {
    beginDestroy();
    destroyAll();
}

void TCustomForm::destroyAll() {
    // Works on a copy of the list, so deleting controls does not disturb the loop. They go last to
    // first, before the remaining components.
    std::vector<TControl*> list = controls();
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        delete *it;
    }
    destroyComponents();
}

// Builds a new list at each call, in the order of components(), leaving out components that are
// not controls.
std::vector<TControl*> TCustomForm::controls() const {
    std::vector<TControl*> list;
    for (TComponent* c : components()) {
        if (auto* control = dynamic_cast<TControl*>(c)) {
            list.push_back(control);
        }
    }
    return list;
}

// An unknown name falls back to the button colour, yet the name is kept as given. The colour is
// read from the application's palette at this moment. Only the Window role is replaced, so the
// text colour set by applyFont() survives.
void TCustomForm::setColorByName(const QString& name) {
    QPalette::ColorRole role = QPalette::Button;
    colorRole(name, &role);
    m_colorName = name;
    QPalette p = palette();
    p.setColor(QPalette::Window, QApplication::palette().color(role));
    setPalette(p);
}

void TCustomForm::applyFont() {
    setFont(m_font.font());
    QPalette p = palette();
    p.setColor(QPalette::WindowText, QApplication::palette().color(m_font.colorRole()));
    setPalette(p);
}

bool TCustomForm::setStoredProperty(std::string_view name, const StoredValue& value) {
    std::int64_t n = 0;
    bool b = false;
    std::string text;
    // Left and Top are just noted until placeWindow() uses them. Width and Height also resize at
    // once, with the outer size taken as the client size; placeWindow() later takes the frame off.
    if (name == "Left" && storedInt(value, &n)) {
        m_bounds.moveLeft(static_cast<int>(n));
    } else if (name == "Top" && storedInt(value, &n)) {
        m_bounds.moveTop(static_cast<int>(n));
    } else if (name == "Width" && storedInt(value, &n)) {
        m_bounds.setWidth(static_cast<int>(n));
        resize(m_bounds.size());
    } else if (name == "Height" && storedInt(value, &n)) {
        m_bounds.setHeight(static_cast<int>(n));
        resize(m_bounds.size());
    } else if (name == "Caption" && storedString(value, &text)) {
        setWindowTitle(QString::fromStdString(text));
    } else if (name == "Color" && storedString(value, &text)) {
        setColorByName(QString::fromStdString(text));
    } else if (name.substr(0, 5) == "Font.") {
        if (!m_font.set(name.substr(5), value)) {
            return false;
        }
        applyFont();
    } else if (name == "OldCreateOrder" && storedBool(value, &b)) {
        // Creation events before or after the loaded steps; this program sets none.
    } else if (name == "PixelsPerInch" && storedInt(value, &n) && n > 0) {
        m_pixelsPerInch = static_cast<int>(n);
    } else if (name == "TextHeight" && storedInt(value, &n) && n > 0) {
        m_textHeight = static_cast<int>(n);
    } else {
        return TComponent::setStoredProperty(name, value);
    }
    return true;
}

int TCustomForm::screenPixelsPerInch() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? qRound(screen->logicalDotsPerInch()) : 96;
}

// Call it once, after the stored properties and controls are in place: the stored resolution and
// text height are not updated, so another call would scale again. Going from 96 to 120 pixels per
// inch turns font height -11 into -14. Controls are then scaled by measured over stored text
// height, not by the resolution, so they follow the font really in use.
int TCustomForm::scaleToScreen(int pixelsPerInch) {
    if (pixelsPerInch != m_pixelsPerInch) {
        m_font.height = mulDivRound(m_font.height, pixelsPerInch, m_pixelsPerInch);
        applyFont();
    }
    int measured = QFontMetrics(font()).height();
    if (measured != m_textHeight) {
        for (TControl* control : controls()) {
            control->scaleBy(measured, m_textHeight, pixelsPerInch);
        }
    }
    updateScrollRange();
    return measured;
}

QSize TCustomForm::scrollRange() const {
    int right = 0;
    int bottom = 0;
    for (TControl* control : controls()) {
        const QWidget* w = control->widget();
        // isHidden() tells whether the control itself was hidden. isVisible() would be false for
        // controls on a form not yet shown, and the range would come out empty.
        if (w->isHidden()) {
            continue;
        }
        right = std::max(right, w->x() + w->width());
        bottom = std::max(bottom, w->y() + w->height());
    }
    return QSize(right, bottom);
}

void TCustomForm::updateScrollRange() {
    QSize range = scrollRange();
    if (m_surface->size() != range) {
        m_surface->resize(range);
    }
}

void TCustomForm::applyTabOrder() {
    std::vector<TControl*> stops;
    for (TControl* control : controls()) {
        if (control->isTabStop()) {
            stops.push_back(control);
        }
    }
    // Controls with equal tab order keep their list order. firstTabControl() agrees with this, as
    // its strict comparison keeps the first of equals.
    std::stable_sort(stops.begin(), stops.end(), [](TControl* a, TControl* b) {
        return a->tabOrder() < b->tabOrder();
    });
    for (std::size_t i = 1; i < stops.size(); ++i) {
        setTabOrder(stops[i - 1]->widget(), stops[i]->widget());
    }
}

// Hidden and disabled controls are passed over, since they cannot take the focus. Returns nullptr
// if none is left.
TControl* TCustomForm::firstTabControl() const {
    TControl* best = nullptr;
    for (TControl* control : controls()) {
        const QWidget* w = control->widget();
        if (!control->isTabStop() || w->isHidden() || !w->isEnabled()) {
            continue;
        }
        if (best == nullptr || control->tabOrder() < best->tabOrder()) {
            best = control;
        }
    }
    return best;
}

TControl* TCustomForm::activeControl() const {
    for (TControl* control : controls()) {
        if (control->widget() == m_active.data()) {
            return control;
        }
    }
    return nullptr;
}

void TCustomForm::loaded() {
    TComponent::loaded();
}

void TCustomForm::placeWindow() {
    // Width and Height are the outer size: take the frame off for the client area.
    QRect frame = frameGeometry();
    QRect client = geometry();
    int frameWidth = frame.width() - client.width();
    int frameHeight = frame.height() - client.height();
    // With stored bounds of 400 by 300 and a frame adding 8 and 31, the client area becomes 392 by
    // 269. move() takes the position of the outer frame, so the top left corner needs no such
    // correction.
    resize(m_bounds.width() - frameWidth, m_bounds.height() - frameHeight);
    move(m_bounds.topLeft());
}

void TCustomForm::showEvent(QShowEvent* event) {
    // Placed at the first show only; a later show keeps the position and size the user has chosen.
    if (!m_placed) {
        m_placed = true;
        placeWindow();
    }
    QScrollArea::showEvent(event);
}

void TCustomForm::closeEvent(QCloseEvent* event) {
    // The window may close; it stays visible until the program's exit clean-up destroys it.
    event->ignore();
    emit closeRequested();
}

bool TCustomForm::event(QEvent* event) {
    if (event->type() == QEvent::WindowActivate) {
        bool result = QScrollArea::event(event);
        // A window manager may report its frame only once the window is mapped: the outer size
        // is corrected once then.
        if (!m_frameChecked) {
            m_frameChecked = true;
            // A window that is maximized, minimized or full screen is left as it is, and
            // m_frameChecked keeps later activations from undoing the user's resizing.
            if (frameGeometry().size() != m_bounds.size() && windowState() == Qt::WindowNoState) {
                placeWindow();
            }
        }
        // The control that last had the focus gets it back; before there has been one, the first
        // in tab order does.
        TControl* control = activeControl();
        if (control == nullptr) {
            control = firstTabControl();
        }
        if (control != nullptr) {
            control->widget()->setFocus(Qt::ActiveWindowFocusReason);
        }
        return result;
    }
    return QScrollArea::event(event);
}

bool TCustomForm::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::ChildAdded:
        if (watched == m_surface) {
            // At ChildAdded the child may not be fully constructed, so it is handled as a plain
            // QObject and not asked for its geometry.
            static_cast<QChildEvent*>(event)->child()->installEventFilter(this);
        }
        break;
    case QEvent::ChildRemoved:
        if (watched == m_surface) {
            updateScrollRange();
        }
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    // The ToParent events also arrive when a control is shown or hidden while the form itself is
    // not visible, when no plain Show or Hide is sent.
    case QEvent::ShowToParent:
    case QEvent::HideToParent:
        // Only direct children of the surface count. The surface's own resize is excluded, as it
        // is the result of updateScrollRange().
        if (watched != m_surface && watched->parent() == m_surface && !isDestroying()) {
            updateScrollRange();
        }
        break;
    default:
        break;
    }
    // Events are watched, not consumed. The base filter must see them too: it adjusts the scroll
    // bars when the surface is resized.
    return QScrollArea::eventFilter(watched, event);
}

void TCustomForm::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
}

void TCustomForm::notification(TComponent* component) {
    TComponent::notification(component);
}

void TCustomForm::focusChanged(QWidget* old, QWidget* now) {
    (void)old;
    // now is null when the application loses the focus; m_active is kept then, so that activation
    // can return to it.
    if (now == nullptr || isDestroying()) {
        return;
    }
    QWidget* control = nullptr;
    // Climbs from the focused widget to the direct child of the surface, so focus inside a
    // compound control counts for the whole control. Focus in another window does not meet the
    // surface and changes nothing.
    for (QWidget* w = now; w != nullptr; w = w->parentWidget()) {
        if (w->parentWidget() == m_surface) {
            control = w;
            break;
        }
    }
    if (control == nullptr) {
        return;
    }
    m_active = control;
    QRect r = control->geometry();
    QScrollBar* h = horizontalScrollBar();
    QScrollBar* v = verticalScrollBar();
    // The control's geometry is in surface coordinates, the same scale as the bars' values, so no
    // conversion is needed.
    h->setValue(scrollIntoView(h->value(), viewport()->width(), h->maximum(), r.x(), r.width()));
    v->setValue(scrollIntoView(v->value(), viewport()->height(), v->maximum(), r.y(), r.height()));
}

}  // namespace firma::ui
