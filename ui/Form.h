// TCustomForm: a window built from a stored description. It is a scroll area whose client
// surface holds the controls at their stored places, and the owner of every component that the
// description declares.
//
// Placement: shown at its stored Left and Top with the stored outer size (frame included).
// Scaling: scaleToScreen() applies the text-height rule once, after the references are resolved
// and before the loaded steps. Scroll bars: automatic; the ranges are the largest right and
// bottom edges of the visible controls; arrows move by 8 pixels, the track by a page, the thumb
// moves the content when released; a control that takes the focus is scrolled into view.
// Focus: on activation with no active control, the first control in tab order that is visible,
// enabled and a tab stop gets it; afterwards the control that last had it.
// Closing: the close request leaves the window visible and emits closeRequested(); the
// application ends the program.
// Destroying: controls last to first, then the other components last to first.
//
// Stored properties: "Left", "Top", "Width", "Height", "Caption", "Color", "Font.*",
// "OldCreateOrder", "PixelsPerInch", "TextHeight", "ClientWidth", "ClientHeight".
#pragma once

#include <vector>

#include <QPointer>
#include <QRect>
#include <QScrollArea>

#include "data/Component.h"
#include "ui/Fonts.h"

namespace firma::ui {

class TControl;

class TCustomForm : public QScrollArea, public TComponent {
    Q_OBJECT
public:
    static constexpr int kScrollStep = 8;

    explicit TCustomForm(QWidget* parent = nullptr);
    ~TCustomForm() override;

    // The class name as the description names it ("TForm1").
    virtual const char* className() const = 0;

    // The widget that the controls are placed on.
    QWidget* clientSurface() const { return m_surface; }

    // Owned controls and all owned components in creation order.
    std::vector<TControl*> controls() const;

    // The stored outer rectangle (frame included) and the stored metrics.
    QRect storedBounds() const { return m_bounds; }
    int storedPixelsPerInch() const { return m_pixelsPerInch; }
    int storedTextHeight() const { return m_textHeight; }
    const StoredFont& storedFont() const { return m_font; }

    // The text-height rule for a screen of `pixelsPerInch`; returns the text height measured.
    int scaleToScreen(int pixelsPerInch);
    // The logical pixels per inch of the primary screen, rounded.
    static int screenPixelsPerInch();

    // The ranges of the automatic scroll bars: the largest right and bottom edges.
    QSize scrollRange() const;
    // Recomputes the ranges; called when a control moves, resizes, shows or hides.
    void updateScrollRange();

    // The control that has (or will get on activation) the keyboard focus.
    TControl* activeControl() const;
    // The control that gets the focus first: lowest tab order, visible, enabled, a tab stop.
    TControl* firstTabControl() const;

    void loaded() override;
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;

    // The last step of reading: the tab order of the controls.
    void applyTabOrder();

    // Destroys every component: controls last to first, then the others last to first. The
    // destructor calls it, and the reader after a failure.
    void destroyAll();

signals:
    void closeRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void notification(TComponent* component) override;

private:
    void focusChanged(QWidget* old, QWidget* now);
    void applyFont();
    void setColorByName(const QString& name);
    void placeWindow();

    QWidget* m_surface;
    QRect m_bounds{0, 0, 0, 0};
    StoredFont m_font;
    QString m_colorName = QStringLiteral("clBtnFace");
    int m_pixelsPerInch = 96;
    int m_textHeight = 13;
    bool m_placed = false;
    bool m_frameChecked = false;
    QPointer<QWidget> m_active;
};

// The new scroll position that brings [start, start + length) into a view of `visible` pixels
// at `position`: its far edge, or its near edge when it lies before the view or is longer than
// it. `maximum` is the largest position.
int scrollIntoView(int position, int visible, int maximum, int start, int length);

}  // namespace firma::ui
