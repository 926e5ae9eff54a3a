#include "ui/DBGrid.h"

#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPolygon>
#include <QStyleOptionFocusRect>

#include "ui/GridData.h"

namespace {
constexpr int kIndicatorWidth = 12;
}

namespace firma::ui {

void GridDataLink::activeChanged() {
    m_grid.dataChanged();
}
void GridDataLink::dataSetChanged() {
    m_grid.dataChanged();
}
void GridDataLink::layoutChanged() {
    m_grid.dataChanged();
}
void GridDataLink::dataSetScrolled(int distance) {
    (void)distance;
    m_grid.dataChanged();
}
void GridDataLink::recordChanged() {
    m_grid.dataChanged();
}

TDBGrid::TDBGrid(TComponent* owner, QWidget* parent)
    : QFrame(parent), TControl(owner), m_link(*this) {
    setFocusPolicy(Qt::StrongFocus);
    setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    setLineWidth(2);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    m_titleFont = font();
}

TDBGrid::~TDBGrid() {
    beginDestroy();
    m_link.setDataSource(nullptr);
    destroyComponents();
}

void TDBGrid::setDataSource(TDataSource* source) {
    if (TDataSource* old = m_link.dataSource()) {
        old->removeFreeNotification(this);
    }
    m_link.setDataSource(source);
    if (source != nullptr) {
        source->freeNotification(this);
    }
    update();
}

void TDBGrid::notification(TComponent* component) {
    if (component == m_link.dataSource()) {
        m_link.setDataSource(nullptr);
        update();
    }
}

void TDBGrid::dataChanged() {
    update();
}

void TDBGrid::loaded() {
    TControl::loaded();
    update();
}

bool TDBGrid::setStoredProperty(std::string_view name, const StoredValue& value) {
    if (name.substr(0, 10) == "TitleFont.") {
        if (!m_storedTitleFont.set(name.substr(10), value)) {
            return false;
        }
        m_titleFont = m_storedTitleFont.font();
        update();
        return true;
    }
    return TControl::setStoredProperty(name, value);
}

bool TDBGrid::setStoredReference(std::string_view name, TComponent* target) {
    if (name == "DataSource") {
        auto* source = dynamic_cast<TDataSource*>(target);
        if (target != nullptr && source == nullptr) {
            return false;
        }
        setDataSource(source);
        return true;
    }
    return TControl::setStoredReference(name, target);
}

void TDBGrid::changeEvent(QEvent* event) {
    // The grid uses its parent's font; the title font follows it whenever it is applied.
    if (event->type() == QEvent::FontChange) {
        m_titleFont = font();
    }
    QFrame::changeEvent(event);
}

void TDBGrid::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    QRect inner = contentsRect();
    painter.setClipRect(inner);
    QFontMetrics metrics(m_titleFont);
    int rowHeight = metrics.height() + 4;
    QRect title(inner.left(), inner.top(), inner.width(), rowHeight);
    painter.fillRect(title, palette().color(QPalette::Button));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawLine(title.bottomLeft(), title.bottomRight());
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(m_titleFont);
    QStringList names = gridFieldNames(m_link);
    QStringList texts = gridCurrentTexts(m_link);
    QFontMetrics cellMetrics(font());
    QRect row(inner.left(), title.bottom() + 1, inner.width(), cellMetrics.height() + 4);
    int x = inner.left() + kIndicatorWidth;
    painter.drawLine(x - 1, title.top(), x - 1, title.bottom());
    for (int i = 0; i < names.size(); ++i) {
        int width = qMax(64, qMax(metrics.horizontalAdvance(names[i]),
                                  i < texts.size() ? cellMetrics.horizontalAdvance(texts[i]) : 0) +
                                 8);
        painter.setPen(palette().color(QPalette::WindowText));
        painter.setFont(m_titleFont);
        painter.drawText(QRect(x + 2, title.top(), width - 4, rowHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, names[i]);
        if (i < texts.size()) {
            painter.setFont(font());
            painter.drawText(QRect(x + 2, row.top(), width - 4, row.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
        }
        x += width;
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(x - 1, title.top(), x - 1, texts.isEmpty() ? title.bottom() : row.bottom());
    }
    if (!texts.isEmpty()) {
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(row.left(), row.bottom(), x - 1, row.bottom());
        // The indicator of the current record.
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette().color(QPalette::WindowText));
        int cy = row.center().y();
        int cx = inner.left() + 4;
        QPolygon arrow;
        arrow << QPoint(cx, cy - 4) << QPoint(cx + 4, cy) << QPoint(cx, cy + 4);
        painter.drawPolygon(arrow);
    }
    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = inner.adjusted(1, rowHeight + 1, -1, -1);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TDBGrid::keyPressEvent(QKeyEvent* event) {
    // The grid keeps every key, Tab among them, for its own cells.
    event->accept();
}

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    QFrame::mousePressEvent(event);
}

bool TDBGrid::focusNextPrevChild(bool next) {
    (void)next;
    return false;  // Tab stays in the grid
}

}  // namespace firma::ui
