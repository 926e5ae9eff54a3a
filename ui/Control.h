// TControl: what the window's visible components (labels, grids) share. A control is a Qt
// widget placed on the window's client surface and a component owned by the window.
//
// Stored properties: "Left", "Top", "Width", "Height" (pixels on the client surface),
// "TabOrder", "Visible", "Enabled". Kinds add their own and pass the rest to this base.
#pragma once

#include <QRect>

#include "data/Component.h"

class QWidget;

namespace firma::ui {

class TControl : public TComponent {
public:
    explicit TControl(TComponent* owner) : TComponent(owner) {}

    virtual QWidget* widget() = 0;
    const QWidget* widget() const { return const_cast<TControl*>(this)->widget(); }

    QRect bounds() const;
    void setBounds(const QRect& bounds);

    int tabOrder() const { return m_tabOrder; }
    // True for a control that takes the focus with the Tab key (grids); labels never do.
    virtual bool isTabStop() const { return false; }

    // Scales place and size by m / d: edges are scaled and the width and height recomputed from
    // them, each product-and-quotient rounded to the nearest, halves away from zero. A control
    // with a font of its own scales that font too (in points at `pixelsPerInch`).
    virtual void scaleBy(int m, int d, int pixelsPerInch);

    bool setStoredProperty(std::string_view name, const StoredValue& value) override;

private:
    int m_tabOrder = -1;
};

// The scaled rectangle of the scaling rule.
QRect scaledBounds(const QRect& bounds, int m, int d);

}  // namespace firma::ui
