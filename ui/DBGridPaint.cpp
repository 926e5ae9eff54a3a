// Painting a data grid: the corner cell, the title row, the indicator column and the data
// cells, the grid lines, the area beyond the last column and row, and the dotted drag lines.
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/DBGrid.h"

namespace firma::ui {

namespace {

// makeGlyph() indexes the pictures below by these two sizes without checking, so a picture needs
// 11 strings of at least 6 characters. A changed size means redrawing all three.
constexpr int kGlyphWidth = 6;
constexpr int kGlyphHeight = 11;

// The glyphs' pictures, one string per pixel row, '#' black, '.' white (drawn transparent).
constexpr const char* kArrowRows[kGlyphHeight] = {
    "#.....", "##....", "###...", "####..", "#####.", "######",
    "#####.", "####..", "###...", "##....", "#.....",
};
constexpr const char* kEditRows[kGlyphHeight] = {
    "######", "..##..", "..##..", "..##..", "..##..", "..##..",
    "..##..", "..##..", "..##..", "..##..", "######",
};
constexpr const char* kInsertRows[kGlyphHeight] = {
    "......", "......", "......", ".#..#.", "..##..", "######",
    "..##..", ".#..#.", "......", "......", "......",
};

// The fill comes first because a new QImage holds uninitialised pixels. Pixels not marked '#' stay
// transparent, so the indicator cell's own colour shows through around the glyph.
QImage makeGlyph(const char* const* rows) {
    QImage image(kGlyphWidth, kGlyphHeight, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    for (int y = 0; y < kGlyphHeight; ++y) {
        for (int x = 0; x < kGlyphWidth; ++x) {
            if (rows[y][x] == '#') {
                image.setPixelColor(x, y, Qt::black);
            }
        }
    }
    return image;
}

QColor silver() { return QColor(192, 192, 192); }
QColor gray() { return QColor(128, 128, 128); }

// One line of text at `x` with its top at `top`, clipped to `clip`.
void drawTextLine(QPainter& painter, const QRect& clip, int x, int top, const QString& text) {
    // The save and restore pair keeps the clip from leaking into later cells. IntersectClip
    // narrows a clip already set on the painter instead of replacing it. drawText() takes the
    // baseline, not the top, hence the added ascent.
    painter.save();
    painter.setClipRect(clip, Qt::IntersectClip);
    const QFontMetrics metrics(painter.font());
    painter.drawText(QPoint(x, top + metrics.ascent()), text);
    painter.restore();
}

}  // namespace

// The images are built once, on the first call, and handed out by reference. Glyph::None gives a
// null image, and paintIndicatorCell() returns before drawing in that case.
const QImage& TDBGrid::glyphImage(Glyph glyph) {
    static const QImage arrow = makeGlyph(kArrowRows);
    static const QImage edit = makeGlyph(kEditRows);
    static const QImage insert = makeGlyph(kInsertRows);
    static const QImage none;
    switch (glyph) {
    case Glyph::Arrow: return arrow;
    case Glyph::Edit: return edit;
    case Glyph::Insert: return insert;
    case Glyph::None: break;
    }
    return none;
}

void TDBGrid::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    paintViewport(painter, event->rect());
}

// Paints column by column: title cell, then the rows, with their lines, then the filler beyond the
// cells, and the drag line last. `area` serves only to skip columns and rows that need no repaint.
// Cell painters fill the cell itself and leave the line pixels to this method.
void TDBGrid::paintViewport(QPainter& painter, const QRect& area) {
    const QPalette& pal = palette();
    const QColor gridColor = pal.color(QPalette::Base);
    const QColor fixedColor = pal.color(QPalette::Button);
    const bool colLines = (m_options & dgColLines) != 0;
    const bool rowLines = (m_options & dgRowLines) != 0;
    // Switching lines off changes their colour, not the geometry: kLineWidth is still reserved and
    // painted in the neighbouring background, so hit testing and cell positions stay the same.
    const QColor fixedLineV = colLines ? QColor(Qt::black) : fixedColor;
    const QColor fixedLineH = rowLines ? QColor(Qt::black) : fixedColor;
    // Silver lines would vanish on a silver grid background, so gray replaces them there.
    const QColor dataLine = gridColor == silver() ? gray() : silver();
    const QColor dataLineV = colLines ? dataLine : gridColor;
    const QColor dataLineH = rowLines ? dataLine : gridColor;
    const int fixedCols = indicatorOffset();
    const bool titles = (m_options & dgTitles) != 0;
    const int titleBottom = titles ? m_titleRowHeight + kLineWidth : 0;  // first data row's y
    const int rowsBottom = rowTop(m_rowCount);  // below the last row's line
    const int width = viewport()->width();
    const int height = viewport()->height();

    // The grid columns on screen: the fixed ones, then from the first visible data column.
    std::vector<int> shown;
    for (int g = 0; g < fixedCols; ++g) {
        shown.push_back(g);
    }
    const int gridCols = fixedCols + static_cast<int>(m_columns.size());
    // Columns scrolled off to the left are left out by starting at m_leftCol. A partly visible
    // last column is still included, since only its left edge is tested against the width.
    for (int g = m_leftCol; g < gridCols && gridColumnX(g) < width; ++g) {
        shown.push_back(g);
    }
    int right = 0;  // right of the last painted column's line
    for (int g : shown) {
        const int x = gridColumnX(g);
        const int w = gridColumnWidth(g);
        // Set before the skip below, so a column outside `area` still counts. Otherwise the filler
        // after the loop would start too far left and wipe out columns that were not repainted.
        right = x + w + kLineWidth;
        if (!QRect(x, 0, w + kLineWidth, height).intersects(area)) {
            continue;
        }
        const bool fixedColumn = g < fixedCols;
        if (titles) {
            const QRect cell(x, 0, w, m_titleRowHeight);
            if (fixedColumn) {
                paintFixedCell(painter, cell);
            } else {
                paintTitleCell(painter, cell, m_columns[static_cast<std::size_t>(g - fixedCols)]);
            }
            // In the title row the horizontal line owns the corner pixel where the two lines meet;
            // in the data rows below, the vertical line does.
            painter.fillRect(QRect(x, m_titleRowHeight, w + kLineWidth, kLineWidth), fixedLineH);
            painter.fillRect(QRect(x + w, 0, kLineWidth, m_titleRowHeight), fixedLineV);
        }
        for (int r = 0; r < m_rowCount; ++r) {
            const QRect cell(x, rowTop(r), w, m_dataRowHeight);
            if (!QRect(x, cell.top(), w + kLineWidth, rowPitch()).intersects(area)) {
                continue;
            }
            if (fixedColumn) {
                paintIndicatorCell(painter, cell, r);
            } else {
                paintDataCell(painter, cell, r, g - fixedCols);
            }
            // QRect::bottom() is top + height - 1, so the line sits one pixel further down: a cell
            // with top 20 and height 17 has bottom 36 and its line at 37.
            painter.fillRect(QRect(x, cell.bottom() + 1, w, kLineWidth),
                             fixedColumn ? fixedLineH : dataLineH);
            painter.fillRect(QRect(x + w, cell.top(), kLineWidth, rowPitch()),
                             fixedColumn ? fixedLineV : dataLineV);
        }
    }
    // Beyond the last column and below the last row: the grid colour.
    painter.fillRect(QRect(right, 0, width - right, height), gridColor);
    painter.fillRect(QRect(0, rowsBottom, right, height - rowsBottom), gridColor);
    (void)titleBottom;
    // Has to come last: the line inverts the pixels already there, and a later fill would cover
    // it.
    paintDragLine(painter);
}

void TDBGrid::paintFixedCell(QPainter& painter, const QRect& cell) {
    const QPalette& pal = palette();
    painter.fillRect(cell, pal.color(QPalette::Button));
    if ((m_options & dgColLines) && (m_options & dgRowLines)) {
        // The raised button: light on the left and top, shadow on the right and bottom.
        const QColor light = pal.color(QPalette::Light);
        const QColor shadow = pal.color(QPalette::Dark);
        painter.fillRect(QRect(cell.left(), cell.top(), cell.width(), 1), light);
        painter.fillRect(QRect(cell.left(), cell.top(), 1, cell.height()), light);
        // The shadow is drawn after the light, so it takes the top right and bottom left corner
        // pixels.
        painter.fillRect(QRect(cell.left(), cell.bottom(), cell.width(), 1), shadow);
        painter.fillRect(QRect(cell.right(), cell.top(), 1, cell.height()), shadow);
    }
}

void TDBGrid::paintTitleCell(QPainter& painter, const QRect& cell, const GridColumn& column) {
    paintFixedCell(painter, cell);
    // A column without a field keeps its blank button.
    if (column.field == nullptr) {
        return;
    }
    // The font must be set before drawTextLine(), which takes its metrics from the painter. The
    // clip is inset by one pixel to keep long titles off the raised edge.
    painter.setFont(m_titleFont);
    painter.setPen(palette().color(isEnabled() ? QPalette::WindowText : QPalette::Mid));
    drawTextLine(painter, cell.adjusted(1, 1, -1, -1), cell.left() + 2, cell.top() + 2,
                 QString::fromStdString(column.field->displayName()));
}

void TDBGrid::paintIndicatorCell(QPainter& painter, const QRect& cell, int row) {
    paintFixedCell(painter, cell);
    if (row != m_currentRow) {
        return;
    }
    const Glyph glyph = currentGlyph();
    if (glyph == Glyph::None) {
        return;
    }
    // Rectangles here are half-open at the bottom: top + height is the bottom edge.
    const int top = (cell.top() + cell.top() + cell.height() - kGlyphHeight) / 2;
    // Centred vertically: for a cell with top 20 and height 17, (20 + 20 + 17 - 11) / 2 = 23,
    // which leaves 3 pixels above the glyph and 3 below.
    painter.drawImage(QPoint(cell.left() + 3, top), glyphImage(glyph));
}

void TDBGrid::paintDataCell(QPainter& painter, const QRect& cell, int row, int dataColumn) {
    const QPalette& pal = palette();
    const GridColumn& column = m_columns[static_cast<std::size_t>(dataColumn)];
    TDataSet* ds = dataSet();
    if (ds == nullptr || column.field == nullptr) {
        painter.fillRect(cell, pal.color(QPalette::Base));
        return;
    }
    const bool current = row == m_currentRow && dataColumn + indicatorOffset() == m_currentCol;
    if (current && editorShown()) {
        return;  // the open editor covers the cell
    }
    // A nonzero m_actionDepth suppresses the highlight. mousePressEvent() raises it around
    // moveBy(), so a repaint during the move shows no highlighted cell, and invalidates the
    // current row after lowering it again.
    const bool highlighted =
        current && (hasFocus() || (m_options & dgAlwaysShowSelection)) && m_actionDepth == 0;
    QColor background = pal.color(QPalette::Base);
    QColor text = pal.color(QPalette::Text);
    if (highlighted) {
        background = pal.color(QPalette::Highlight);
        text = pal.color(QPalette::HighlightedText);
    }
    // Comes after the highlight colours on purpose: a disabled grid shows gray text even in the
    // highlighted cell.
    if (!isEnabled()) {
        text = gray();
    }
    painter.fillRect(cell, background);

    std::string display;
    // The grid can have more rows than the dataset's window holds; those keep just their
    // background.
    if (row < ds->windowRowCount()) {
        display = ds->displayTextAt(*column.field, row);
    }
    if (!display.empty()) {
        const QString s = QString::fromStdString(display);
        painter.setFont(font());
        painter.setPen(text);
        const QFontMetrics metrics(font());
        const int textWidth = metrics.horizontalAdvance(s);
        int x = cell.left() + 2;
        // With left 100, width 80 and a text 30 wide, right alignment gives x = 147 (3 pixels free
        // at the right) and centring gives 125. Text wider than the cell starts left of it when
        // right-aligned, and the clip then cuts off its beginning.
        switch (column.field->alignment()) {
        case TAlignment::LeftJustify: break;
        case TAlignment::RightJustify: x = cell.left() + cell.width() - 3 - textWidth; break;
        case TAlignment::Center: x = cell.left() + cell.width() / 2 - textWidth / 2; break;
        }
        drawTextLine(painter, cell, x, cell.top() + 2, s);
    }
    // Without the focus, dgAlwaysShowSelection keeps the highlight colours but not this rectangle.
    if (highlighted && hasFocus()) {
        // The dotted focus rectangle, every other pixel inverted along the cell's edge.
        painter.save();
        painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        painter.setPen(Qt::white);
        for (int x = cell.left(); x <= cell.right(); x += 2) {
            painter.drawPoint(x, cell.top());
            painter.drawPoint(x, cell.bottom());
        }
        // Starts two pixels down and stops before the bottom edge, because inverting a corner
        // pixel a second time would restore it.
        for (int y = cell.top() + 2; y < cell.bottom(); y += 2) {
            painter.drawPoint(cell.left(), y);
            painter.drawPoint(cell.right(), y);
        }
        painter.restore();
    }
}

void TDBGrid::paintDragLine(QPainter& painter) {
    // cancelDrag() resets m_dragX to -1, so a finished drag leaves nothing to draw on the next
    // repaint.
    if (m_drag == Drag::None || m_dragX < 0) {
        return;
    }
    painter.save();
    painter.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    painter.setPen(Qt::white);
    if (m_drag == Drag::Resize) {
        // 1 pixel wide, from the top to the bottom of the last row.
        const int bottom = rowTop(m_rowCount) - 1;
        for (int y = 0; y <= bottom; y += 2) {
            painter.drawPoint(m_dragX, y);
        }
    } else {
        // 5 pixels wide, from the top to the bottom of the grid, centred on the drop edge.
        const int bottom = viewport()->height() - 1;
        for (int dx = -2; dx <= 2; ++dx) {
            // Neighbouring columns start on alternate pixels, giving a checkerboard: dx -2, 0 and
            // 2 start at y 0, dx -1 and 1 at y 1. Adding 2 keeps the remainder from going
            // negative, as -1 % 2 is -1 in C++.
            for (int y = (dx + 2) % 2; y <= bottom; y += 2) {
                painter.drawPoint(m_dragX + dx, y);
            }
        }
    }
    painter.restore();
}

}  // namespace firma::ui
