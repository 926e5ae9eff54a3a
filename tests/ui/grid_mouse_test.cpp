// Moving through a grid with the mouse and the scroll bars: presses on data rows and indicator
// cells, the vertical bar's actions and thumb, the wheel, the shifted repaint of a one-row move,
// column resizing, column moving and column scrolling.
#include <QPaintEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "grid_support.h"
#include "ui/DBGridColumns.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

TEST_F(GridTest, APressOnARowMovesByTheRowDifferenceAndSetsTheColumn) {
    makeGoods(20);
    showGrid();
    click(3, 1);
    EXPECT_EQ(currentName(), itemName(4));
    EXPECT_EQ(m_grid->currentRow(), 3);
    EXPECT_EQ(m_grid->currentColumn(), 1);
    // The indicator cell of another row moves there and keeps the column.
    click(1, -1);
    EXPECT_EQ(currentName(), itemName(2));
    EXPECT_EQ(m_grid->currentRow(), 1);
    EXPECT_EQ(m_grid->currentColumn(), 1);
    // The right button moves too.
    click(4, 2, Qt::RightButton);
    EXPECT_EQ(currentName(), itemName(5));
    EXPECT_EQ(m_grid->currentColumn(), 2);
    // Below the last row nothing happens.
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(20, m_grid->viewport()->height() - 2));
    EXPECT_EQ(currentName(), itemName(5));
    // A title click has no effect on the record.
    click(-1, 0);
    EXPECT_EQ(currentName(), itemName(5));
    EXPECT_EQ(m_grid->currentColumn(), 2);
}

TEST_F(GridTest, TheVerticalBarIsNumberedByRecordNumberAndMovesWithEveryAction) {
    makeGoods(20);
    showGrid();
    QScrollBar* bar = m_grid->verticalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 1);
    EXPECT_EQ(bar->maximum(), 20);  // records + page - 1, in the bar's own terms
    EXPECT_EQ(bar->pageStep(), 5);
    EXPECT_EQ(bar->value(), 1);

    struct Step {
        QAbstractSlider::SliderAction action;
        int record;
        int row;
    };
    // Line down: the record below the window's last row; page: by the visible rows; line up:
    // the record above the window's first row; top and bottom.
    for (const Step& s : {Step{QAbstractSlider::SliderSingleStepAdd, 6, 4},
                          Step{QAbstractSlider::SliderPageStepAdd, 11, 4},
                          Step{QAbstractSlider::SliderSingleStepSub, 6, 0},
                          Step{QAbstractSlider::SliderPageStepSub, 1, 0},
                          Step{QAbstractSlider::SliderToMaximum, 20, 4},
                          Step{QAbstractSlider::SliderSingleStepAdd, 20, 4},
                          Step{QAbstractSlider::SliderToMinimum, 1, 0}}) {
        bar->triggerAction(s.action);
        QApplication::processEvents();
        EXPECT_EQ(currentName(), itemName(s.record)) << "action " << s.action;
        EXPECT_EQ(m_grid->currentRow(), s.row) << "action " << s.action;
        EXPECT_EQ(bar->value(), s.record) << "action " << s.action;
    }
}

TEST_F(GridTest, ReleasingTheThumbGoesToThatRecordInTheMiddleOfTheWindow) {
    makeGoods(20);
    showGrid();
    QScrollBar* bar = m_grid->verticalScrollBar();
    bar->setSliderDown(true);
    bar->setSliderPosition(10);
    QApplication::processEvents();
    EXPECT_EQ(currentName(), itemName(1));  // dragging does nothing
    bar->setSliderDown(false);              // released
    QApplication::processEvents();
    EXPECT_EQ(currentName(), itemName(10));
    EXPECT_EQ(m_grid->currentRow(), 2);  // (5 - 1) div 2
    EXPECT_EQ(bar->value(), 10);
    // At or above the number of records: the last record.
    bar->setSliderDown(true);
    bar->setSliderPosition(20);
    bar->setSliderDown(false);
    EXPECT_EQ(currentName(), itemName(20));
    EXPECT_EQ(m_grid->currentRow(), 4);
}

TEST_F(GridTest, APressOnTheBarsDownArrowMovesDown) {
    makeGoods(20);
    showGrid();
    QScrollBar* bar = m_grid->verticalScrollBar();
    QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(bar->width() / 2, bar->height() - 3));
    QApplication::processEvents();
    EXPECT_EQ(currentName(), itemName(6));
    EXPECT_EQ(bar->value(), 6);
}

TEST_F(GridTest, OneWheelNotchMovesOneRecord) {
    makeGoods(20);
    showGrid();
    const QPointF at = m_grid->cellRect(1, 0).center();
    const auto wheel = [&](int delta) {
        QWheelEvent event(at, m_grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, delta),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(m_grid->viewport(), &event);
        QApplication::processEvents();
    };
    wheel(-120);
    EXPECT_EQ(currentName(), itemName(2));
    wheel(-240);
    EXPECT_EQ(currentName(), itemName(4));
    wheel(-60);  // half a notch: nothing yet
    EXPECT_EQ(currentName(), itemName(4));
    wheel(-60);
    EXPECT_EQ(currentName(), itemName(5));
    wheel(120);
    EXPECT_EQ(currentName(), itemName(4));
    EXPECT_EQ(m_grid->currentRow(), m_table->activeRow());
}

// Collects the rectangles that the viewport repaints.
class PaintSpy : public QObject {
public:
    QRegion painted;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            painted += static_cast<QPaintEvent*>(event)->region();
        }
        return false;
    }
};

TEST_F(GridTest, AOneRowScrollShiftsThePaintedRowsAndPaintsOnlyWhatCameIntoView) {
    makeGoods(20);
    showGrid();
    m_table->moveBy(4);  // the last row
    QApplication::processEvents();
    PaintSpy spy;
    m_grid->viewport()->installEventFilter(&spy);
    m_table->moveBy(1);  // the window scrolls by one
    QApplication::processEvents();
    m_grid->viewport()->removeEventFilter(&spy);
    EXPECT_EQ(m_grid->currentRow(), 4);
    EXPECT_EQ(currentName(), itemName(6));
    // Rows 0 to 2 were shifted, not painted; rows 3 (which held the glyph) and 4 were.
    EXPECT_FALSE(spy.painted.intersects(m_grid->cellRect(1, 0)));
    EXPECT_TRUE(spy.painted.intersects(m_grid->cellRect(4, 0)));
    EXPECT_TRUE(spy.painted.intersects(m_grid->cellRect(3, -1)));
    // And what is on screen is right: row 0 shows the second record now.
    const QImage after = shot();
    m_grid->viewport()->repaint();
    EXPECT_EQ(after, shot());
}

TEST_F(GridTest, DraggingABoundaryResizesTheColumnAndWritesTheWidthBack) {
    makeGoods(5);
    showGrid(500, 121);
    const QRect title = m_grid->cellRect(-1, 0);
    const int boundary = title.right() + 1;  // the grid line after the cell
    const int before = m_grid->columnWidth(0);
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(boundary + 2, 5));
    QTest::mouseMove(m_grid->viewport(), QPoint(boundary + 32, 8));
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                        QPoint(boundary + 32, 8));
    QApplication::processEvents();
    EXPECT_EQ(m_grid->columnWidth(0), before + 30);
    const int a = QFontMetrics(m_grid->font()).averageCharWidth();
    EXPECT_EQ(m_table->fieldByName("Naim").displayWidth(), (before + 30 + a / 2 - 3) / a);

    // Dragged to 1 pixel or less: ignored.
    const int now = m_grid->columnWidth(0);
    const int edge = m_grid->cellRect(-1, 0).right() + 1;
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(edge, 5));
    QTest::mouseMove(m_grid->viewport(), QPoint(title.left(), 5));
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(title.left(), 5));
    EXPECT_EQ(m_grid->columnWidth(0), now);
}

TEST_F(GridTest, DraggingATitleOntoAnotherColumnMovesTheColumnAndTheField) {
    makeGoods(5);
    showGrid(500, 121);
    click(0, 0);  // the current cell on Naim
    const QPoint from = m_grid->cellRect(-1, 0).center();
    const QPoint to = m_grid->cellRect(1, 1).center();  // over the data rows of Kod
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(m_grid->viewport(), to);
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, to);
    QApplication::processEvents();
    ASSERT_EQ(m_grid->columns().size(), 3u);
    EXPECT_EQ(m_grid->columns()[0].field->fieldName(), "Kod");
    EXPECT_EQ(m_grid->columns()[1].field->fieldName(), "Naim");
    EXPECT_EQ(m_table->field(0).fieldName(), "Kod");
    EXPECT_EQ(m_table->field(1).fieldName(), "Naim");
    EXPECT_EQ(m_grid->currentColumn(), 1);  // still on Naim
    // Onto its own place: nothing changes.
    const QPoint own = m_grid->cellRect(-1, 2).center();
    QTest::mousePress(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, own);
    QTest::mouseRelease(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier, own);
    EXPECT_EQ(m_table->field(2).fieldName(), "Cena");
    EXPECT_EQ(m_grid->columns()[0].field->fieldName(), "Kod");
}

TEST_F(GridTest, ColumnsThatDoNotFitScrollByWholeColumns) {
    makeGoods(5, 6);
    showGrid(297, 121);
    QScrollBar* bar = m_grid->horizontalScrollBar();
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), 127);
    EXPECT_EQ(bar->value(), 0);
    EXPECT_EQ(m_grid->leftColumn(), 0);
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(m_grid->leftColumn(), 1);
    EXPECT_GT(bar->value(), 0);
    bar->setSliderDown(true);
    bar->setSliderPosition(127);
    bar->setSliderDown(false);
    EXPECT_EQ(bar->value(), 127);
    // From the last possible first column the last column is fully visible.
    const QRect last = m_grid->cellRect(0, static_cast<int>(m_grid->columns().size()) - 1);
    EXPECT_LE(last.right(), m_grid->viewport()->width() - 1);
    EXPECT_GE(last.left(), 0);
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(m_grid->leftColumn(), 0);
    // Scrolling does not change the current cell.
    EXPECT_EQ(m_grid->currentColumn(), 0);
}

}  // namespace
}  // namespace firma::test
