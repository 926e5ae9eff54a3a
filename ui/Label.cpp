/*
 * Shows a one-line caption in a widget sized to its text. Caption and font changes lead to
 * adjustSize(), which does nothing during loading; loaded() then makes up for it. m_parentFont
 * records whether the font is the label's own, which scaleBy() must scale itself.
 */
#include "ui/Label.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

namespace firma::ui {

TLabel::TLabel(TComponent* owner, QWidget* parent) : QWidget(parent), TControl(owner) {
    setFocusPolicy(Qt::NoFocus);
    // Qt no longer clears the background, so paintEvent() has to fill the whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

TLabel::~TLabel() {
    beginDestroy();
    destroyComponents();
}

void TLabel::setCaption(const QString& caption) {
    m_caption = caption;
    adjustSize();
    update();
}

void TLabel::setLabelFont(const QFont& font) {
    m_parentFont = false;
    setFont(font);  // changeEvent sizes the label again
}

QSize TLabel::textSize() const {
    QFontMetrics metrics(font());
    QRect r = metrics.boundingRect(QRect(0, 0, 0, 0),
                                   Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine |
                                       Qt::TextExpandTabs,
                                   m_caption);
    // The height comes from the font, so an empty caption keeps a full line.
    return QSize(r.width(), metrics.height());
}

void TLabel::adjustSize() {
    if (isLoading()) {
        return;
    }
    resize(textSize());
}

void TLabel::loaded() {
    // Goes first, as adjustSize() returns early while isLoading() holds.
    TControl::loaded();
    adjustSize();
}

void TLabel::scaleBy(int m, int d, int pixelsPerInch) {
    TControl::scaleBy(m, d, pixelsPerInch);
    if (!m_parentFont) {
        // The font's size in points at this screen, scaled and rounded, back to pixels.
        int points = mulDivRound(pixelSizeOf(m_storedFont.height), 72, pixelsPerInch);
        // Rounding to whole points can change the result: 11 pixels at 96 per inch give 8 points,
        // 16/13 makes that 10, and the height becomes -13, where scaling the pixels directly would
        // give 14.
        int scaledPoints = mulDivRound(points, m, d);
        m_storedFont.height = -mulDivRound(scaledPoints, pixelsPerInch, 72);
        setFont(m_storedFont.font());
    }
}

bool TLabel::setStoredProperty(std::string_view name, const StoredValue& value) {
    std::string text;
    bool b = false;
    if (name == "Caption" && storedString(value, &text)) {
        setCaption(QString::fromStdString(text));
        return true;
    }
    if (name == "ParentFont" && storedBool(value, &b)) {
        m_parentFont = b;
        // ParentFont and "Font." properties undo each other, so their order in the description
        // matters.
        if (b) {
            setFont(QFont());
            setAttribute(Qt::WA_SetFont, false);
        }
        return true;
    }
    if (name.substr(0, 5) == "Font.") {
        if (!m_storedFont.set(name.substr(5), value)) {
            return false;
        }
        m_parentFont = false;
        setFont(m_storedFont.font());
        QPalette p = palette();
        p.setColor(QPalette::WindowText, p.color(m_storedFont.colorRole()));
        setPalette(p);
        return true;
    }
    return TControl::setStoredProperty(name, value);
}

void TLabel::paintEvent(QPaintEvent* event) {
    (void)event;
    QPainter painter(this);
    // Opaque, in the window's colour (its parent's colour, button face).
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextExpandTabs,
                     m_caption);
}

void TLabel::changeEvent(QEvent* event) {
    // Also catches a font inherited from the parent, which does not pass through setLabelFont().
    if (event->type() == QEvent::FontChange) {
        adjustSize();
    }
    QWidget::changeEvent(event);
}

}  // namespace firma::ui
