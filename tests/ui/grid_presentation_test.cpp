// What a data grid shows: row and title heights from the font, the visible row count from the
// client height, default column widths, the indicator glyphs as pixels in the current row's
// indicator cell, the highlight only while the grid has the focus, the empty and the closed
// look, and the vertical scroll bar numbered by record number.
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>

#include "grid_support.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

// The 6 x 11 pixels where the glyph of data row `row` stands, '#' black, '.' anything else.
std::vector<std::string> glyphPixels(const QImage& image, const QRect& cell) {
    // The glyph starts 3 pixels in from the left edge of the indicator cell.
    const int left = cell.left() + 3;
    // The glyph is centred vertically in integers. For row 0, with top 18 and height 17, this
    // gives (18 + 18 + 17 - 11) / 2 = 21, which leaves 3 pixels free above and 3 below.
    const int top = (cell.top() + cell.top() + cell.height() - 11) / 2;
    std::vector<std::string> rows;
    for (int y = 0; y < 11; ++y) {
        std::string line;
        for (int x = 0; x < 6; ++x) {
            // Only exact black counts, so a blended or grey pixel reads as '.' and the pattern
            // comparison fails.
            line += image.pixelColor(left + x, top + y) == QColor(Qt::black) ? '#' : '.';
        }
        rows.push_back(line);
    }
    return rows;
}

const std::vector<std::string> kArrow = {"#.....", "##....", "###...", "####..",
                                         "#####.", "######", "#####.", "####..",
                                         "###...", "##....", "#....."};
const std::vector<std::string> kEdit = {"######", "..##..", "..##..", "..##..",
                                        "..##..", "..##..", "..##..", "..##..",
                                        "..##..", "..##..", "######"};
const std::vector<std::string> kInsert = {"......", "......", "......", ".#..#.",
                                          "..##..", "######", "..##..", ".#..#.",
                                          "......", "......", "......"};
// Eleven rows, as many as glyphPixels returns, because comparing vectors also compares their
// sizes.
const std::vector<std::string> kNoGlyph(11, "......");

TEST_F(GridTest, RowsFollowTheFontAndTheClientHeight) {
    makeGoods(20);
    showGrid(500, 121);  // a 2-pixel edge on each side: 117 pixels of client height
    ASSERT_EQ(m_grid->viewport()->height(), 117);
    EXPECT_EQ(QFontMetrics(m_grid->font()).height(), 13);
    EXPECT_EQ(m_grid->dataRowHeight(), 17);
    EXPECT_EQ(m_grid->titleRowHeight(), 17);
    // The title and its line take 18 of the 117 pixels. The remaining 99 hold five rows of 18
    // (90), and the 9 left over do not count as a row.
    EXPECT_EQ(m_grid->visibleRowCount(), 5);
    EXPECT_EQ(m_grid->rowCount(), 5);
    // The table buffers as many records as the grid has rows, so the grid's height decides the
    // size of the table's window.
    EXPECT_EQ(m_table->bufferCount(), 5);
    EXPECT_EQ(m_table->windowRowCount(), 5);
    // Each row is followed by its 1-pixel line: row 1 starts 18 pixels below row 0.
    EXPECT_EQ(m_grid->cellRect(0, 0).top(), 18);
    EXPECT_EQ(m_grid->cellRect(1, 0).top(), 36);

    // After the title 82 pixels remain: four rows take 72, a fifth would need 90. The table's
    // buffer has to shrink along with the grid.
    m_grid->resize(500, 104);  // 100 pixels of client height
    QApplication::processEvents();
    EXPECT_EQ(m_grid->visibleRowCount(), 4);
    EXPECT_EQ(m_grid->rowCount(), 4);
    EXPECT_EQ(m_table->bufferCount(), 4);
}

TEST_F(GridTest, ColumnsFollowTheFieldsWithWidthsFromTheFont) {
    makeGoods(3);
    showGrid(500, 121);
    ASSERT_EQ(m_grid->columns().size(), 3u);
    const QFontMetrics metrics(m_grid->font());
    const int zero = metrics.horizontalAdvance(QStringLiteral("0"));
    // A field of display width 20: 20 widths of "0" plus 4.
    EXPECT_EQ(m_table->fieldByName("Naim").displayWidth(), 20);
    EXPECT_EQ(m_grid->columnWidth(0), 20 * zero + 4);
    for (int i = 0; i < 3; ++i) {
        const TField& f = *m_grid->columns()[static_cast<std::size_t>(i)].field;
        const int data = f.displayWidth() * zero + 4;
        // The title is measured in the title font, not the grid font. The wider of title and data
        // wins, so a short field under a long name still shows its whole name.
        const int title =
            QFontMetrics(m_grid->titleFont()).horizontalAdvance(QString::fromStdString(f.fieldName())) + 4;
        EXPECT_EQ(m_grid->columnWidth(i), std::max(data, title)) << f.fieldName();
    }
}

TEST_F(GridTest, TheCurrentRowShowsTheGlyphOfTheState) {
    makeGoods(10);
    showGrid();
    // No event processing is needed between a state change and its check, because shot() handles
    // pending events before it grabs the viewport.
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kArrow);
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(1, -1)), kNoGlyph);

    m_table->edit();
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kEdit);
    m_table->cancel();
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kArrow);

    // From the first record this leads to the third, on row 2. The insert shows its new record on
    // that same row, and cancelling it brings the third record back.
    m_table->moveBy(2);
    m_table->insert();
    EXPECT_EQ(m_grid->currentRow(), 2);
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(2, -1)), kInsert);
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kNoGlyph);
    m_table->cancel();
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(2, -1)), kArrow);
    EXPECT_EQ(currentName(), itemName(3));
}

TEST_F(GridTest, FixedCellsAreRaisedButtonsAndDataLinesSilver) {
    makeGoods(3);
    showGrid();
    const QImage image = shot();
    const QPalette pal = m_grid->palette();
    const QRect title = m_grid->cellRect(-1, 0);
    // Reads from the single image taken above, in viewport coordinates, so positions from cellRect
    // can be used directly.
    const auto rgb = [&](int x, int y) { return image.pixel(x, y); };
    EXPECT_EQ(rgb(title.left(), title.center().y()), pal.color(QPalette::Light).rgb());
    EXPECT_EQ(rgb(title.center().x(), title.top()), pal.color(QPalette::Light).rgb());
    EXPECT_EQ(rgb(title.right(), title.center().y()), pal.color(QPalette::Dark).rgb());
    EXPECT_EQ(rgb(title.center().x(), title.bottom()), pal.color(QPalette::Dark).rgb());
    // One pixel below the light top edge, where the plain button face shows.
    EXPECT_EQ(rgb(title.center().x() + 5, title.top() + 1), pal.color(QPalette::Button).rgb());
    // QRect::right() and bottom() are the last pixels inside the cell, so adding 1 lands on the
    // grid line.
    EXPECT_EQ(rgb(title.right() + 1, title.center().y()), QColor(Qt::black).rgb());
    EXPECT_EQ(rgb(title.center().x(), title.bottom() + 1), QColor(Qt::black).rgb());
    const QRect cell = m_grid->cellRect(1, 1);
    EXPECT_EQ(rgb(cell.right() + 1, cell.center().y()), QColor(192, 192, 192).rgb());
    EXPECT_EQ(rgb(cell.center().x(), cell.bottom() + 1), QColor(192, 192, 192).rgb());
    // Beyond the last column: the grid colour.
    const QRect last = m_grid->cellRect(0, 2);
    EXPECT_EQ(rgb(last.right() + 5, last.center().y()), pal.color(QPalette::Base).rgb());
}

TEST_F(GridTest, TheCurrentCellIsHighlightedOnlyWhileTheGridHasTheFocus) {
    makeGoods(3);
    // Created without a parent because the window exists only after showGrid(). Once parented, it
    // is deleted with the window.
    auto* other = new QLineEdit;
    showGrid();
    other->setParent(m_window.get());
    other->setGeometry(10, 140, 100, 20);
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    other->show();
    const QRect cell = m_grid->cellRect(0, 0);
    const QPoint blank(cell.right() - 3, cell.center().y());  // right of the text
    ASSERT_TRUE(m_grid->hasFocus());
    EXPECT_EQ(shot().pixel(blank), m_grid->palette().color(QPalette::Highlight).rgb());
    other->setFocus();
    QApplication::processEvents();
    EXPECT_EQ(shot().pixel(blank), m_grid->palette().color(QPalette::Base).rgb());
    // The glyph stays.
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kArrow);
}

TEST_F(GridTest, AnEmptyTableShowsItsTitlesAndOneBlankRowWithTheArrow) {
    makeGoods(0);
    showGrid();
    EXPECT_EQ(m_grid->columns().size(), 3u);
    // One row remains even without records, so the arrow has a place to stand.
    EXPECT_EQ(m_grid->rowCount(), 1);
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kArrow);
    EXPECT_FALSE(m_grid->verticalScrollBar()->isVisible());
}

TEST_F(GridTest, AClosedDatasetShowsOneUntitledColumnAndIgnoresNavigation) {
    makeGoods(5);
    // The grid is connected to the table, but the table is left unopened.
    showGrid(500, 121, false);
    ASSERT_EQ(m_grid->columns().size(), 1u);
    EXPECT_EQ(m_grid->columns()[0].field, nullptr);
    EXPECT_EQ(m_grid->columnWidth(0), TDBGrid::kNoFieldWidth);
    EXPECT_EQ(m_grid->rowCount(), 1);
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::None);
    EXPECT_EQ(glyphPixels(shot(), m_grid->cellRect(0, -1)), kNoGlyph);
    // Neither the scroll action nor the click may open the table.
    m_grid->verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    click(0, 0);
    EXPECT_FALSE(m_table->active());
    // Opening shows the fields; closing again falls back to the one empty column.
    m_table->open();
    QApplication::processEvents();
    EXPECT_EQ(m_grid->columns().size(), 3u);
    m_table->close();
    QApplication::processEvents();
    EXPECT_EQ(m_grid->columns().size(), 1u);
    EXPECT_EQ(m_grid->rowCount(), 1);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores.
struct BarCase {
    const char* name;
    int records;
    bool visible;
};

// GridTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in that base a second time.
class GridBarVisibility : public GridTest, public ::testing::WithParamInterface<BarCase> {};

// The number of records decides, not whether they fit: two records in a window of five rows
// already show the bar.
TEST_P(GridBarVisibility, TheNumberedBarShowsFromTwoRecords) {
    makeGoods(GetParam().records);
    showGrid();
    EXPECT_EQ(m_grid->verticalScrollBar()->isVisible(), GetParam().visible);
}

INSTANTIATE_TEST_SUITE_P(Cases, GridBarVisibility,
                         ::testing::Values(BarCase{"none", 0, false}, BarCase{"one", 1, false},
                                           BarCase{"two_that_fit", 2, true},
                                           BarCase{"many", 30, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace firma::test
