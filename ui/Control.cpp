/*
 * Gives controls their place, scaling and stored properties, applied straight to the Qt widget
 * that the derived class supplies. The rectangle lives in that widget alone; of the properties
 * handled here, just the tab order is kept in the control.
 */
#include "ui/Control.h"

#include <QWidget>

#include "ui/Fonts.h"

namespace firma::ui {


QRect TControl::bounds() const {
    return widget()->geometry();
}

void TControl::setBounds(const QRect& bounds) {
    widget()->setGeometry(bounds);
}

QRect scaledBounds(const QRect& bounds, int m, int d) {
    int left = mulDivRound(bounds.x(), m, d);
    int top = mulDivRound(bounds.y(), m, d);
    // Scaling the right edge keeps touching controls touching: left 3, width 3 at 3/2 gives edges
    // 5 and 9, so width 4, and a neighbour at 6 also lands on 9.
    int width = mulDivRound(bounds.x() + bounds.width(), m, d) - left;
    int height = mulDivRound(bounds.y() + bounds.height(), m, d) - top;
    return QRect(left, top, width, height);
}

void TControl::scaleBy(int m, int d, int pixelsPerInch) {
    (void)pixelsPerInch;
    setBounds(scaledBounds(bounds(), m, d));
}

bool TControl::setStoredProperty(std::string_view name, const StoredValue& value) {
    std::int64_t n = 0;
    bool b = false;
    QWidget* w = widget();
    QRect r = w->geometry();
    if (name == "Left" && storedInt(value, &n)) {
        r.moveLeft(static_cast<int>(n));
    } else if (name == "Top" && storedInt(value, &n)) {
        r.moveTop(static_cast<int>(n));
    } else if (name == "Width" && storedInt(value, &n)) {
        r.setWidth(static_cast<int>(n));
    } else if (name == "Height" && storedInt(value, &n)) {
        r.setHeight(static_cast<int>(n));
    } else if (name == "TabOrder" && storedInt(value, &n)) {
        m_tabOrder = static_cast<int>(n);
        return true;
    } else if (name == "Visible" && storedBool(value, &b)) {
        w->setVisible(b);
        return true;
    } else if (name == "Enabled" && storedBool(value, &b)) {
        w->setEnabled(b);
        return true;
    } else {
        // Also reached when a known name carries a value of the wrong type, since the conversion
        // is part of each condition.
        return TComponent::setStoredProperty(name, value);
    }
    w->setGeometry(r);
    return true;
}

}  // namespace firma::ui
