// The window's own behaviour without tables: the text-height scaling rule, caption sizing,
// automatic scroll bars, focus, and the Tab key inside a grid.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollBar>
#include <QTest>

#include "ui/DBGrid.h"
#include "ui/Form.h"
#include "ui/FormReader.h"
#include "ui/Label.h"
#include "ui/StandardComponents.h"
#include "ui/Unit1.h"

namespace firma::ui {
namespace {

// The main window's stored description without its tables and data sources, read into a form
// that answers to the main window's class name.
class LayoutForm : public TCustomForm {
public:
    // Drops the table and data source entries, and the DataSource property of the rest, because a
    // reference to a component that is not in the description is a read error. What is kept stays
    // in stored order. The resolution is a parameter, so one layout can be read at 96 and at 120
    // pixels per inch.
    explicit LayoutForm(int pixelsPerInch) {
        QJsonObject root = QJsonDocument::fromJson(unit1Description()).object();
        QJsonArray kept;
        for (const QJsonValue& c : root.value("components").toArray()) {
            // toObject returns a copy, so the filtered properties must be put back into the entry,
            // and the kept entries into root, before the document is written out again.
            QJsonObject entry = c.toObject();
            QString kind = entry.value("class").toString();
            if (kind == "TTable" || kind == "TDataSource") {
                continue;
            }
            QJsonArray props;
            for (const QJsonValue& p : entry.value("properties").toArray()) {
                // A property is a pair of name and value, so element 0 is its name.
                if (p.toArray().at(0).toString() != "DataSource") {
                    props.append(p);
                }
            }
            entry.insert("properties", props);
            kept.append(entry);
        }
        root.insert("components", kept);
        // Although this runs in the constructor, className() already resolves to the override
        // below, since LayoutForm is the class being constructed.
        readForm(*this, QJsonDocument(root).toJson(), standardComponents(), pixelsPerInch);
    }
    ~LayoutForm() override {
        beginDestroy();
        destroyAll();
    }
    const char* className() const override { return "TForm1"; }

    // The cast gives null when the component is not a T. The tests use the result at once, so T
    // must match the class stored for that name.
    template <class T>
    T* get(const char* name) const {
        return dynamic_cast<T*>(findComponent(name));
    }
};

TEST(ScalingTest, At96PixelsPerInchNothingIsScaledAndLabelsFitTheirText) {
    LayoutForm form(96);
    // A negative height is a size in pixels: -11 gives the pixel size 11 checked next.
    EXPECT_EQ(form.storedFont().height, -11);
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_EQ(form.font().family(), "DejaVu Sans");
    // The measured height equals the 13 the layout was stored with, so the ratio is 13/13 and the
    // grids below keep their stored bounds.
    EXPECT_EQ(QFontMetrics(form.font()).height(), 13);
    auto* grid1 = form.get<TDBGrid>("DBGrid1");
    auto* grid2 = form.get<TDBGrid>("DBGrid2");
    EXPECT_EQ(grid1->geometry(), QRect(8, 80, 297, 121));
    EXPECT_EQ(grid2->geometry(), QRect(8, 288, 657, 120));
    for (const char* name : {"Label1", "Label2"}) {
        auto* label = form.get<TLabel>(name);
        EXPECT_TRUE(label->font().bold()) << name;
        EXPECT_EQ(label->font().pixelSize(), 16) << name;
        EXPECT_EQ(label->size(), label->textSize()) << name;
        EXPECT_EQ(label->height(), QFontMetrics(label->font()).height()) << name;
    }
    EXPECT_EQ(form.get<TLabel>("Label1")->pos(), QPoint(8, 48));
    EXPECT_EQ(form.get<TLabel>("Label2")->pos(), QPoint(8, 256));
    EXPECT_EQ(form.get<TLabel>("Label1")->caption(), "Наименование товара");
    EXPECT_EQ(form.get<TLabel>("Label2")->caption(), "Наличие товара");
    // The range reaches the far edges of DBGrid2: 8 + 657 = 665 across and 288 + 120 = 408 down.
    EXPECT_EQ(form.scrollRange(), QSize(665, 408));
}

TEST(ScalingTest, At120PixelsPerInchControlsScaleByTheMeasuredTextHeight) {
    LayoutForm form(120);
    // 11 x 120 / 96 is 13.75, rounded to 14.
    EXPECT_EQ(form.storedFont().height, -14);
    ASSERT_EQ(QFontMetrics(form.font()).height(), 16);
    // Edges are scaled and the size is their difference. The left edge 8 x 16 / 13 is 9.8, so 10;
    // the right edge 665 x 16 / 13 is 818.5, just under the half, so 818; the width is 808.
    // Scaling the width 657 by itself would give 809.
    EXPECT_EQ(form.get<TDBGrid>("DBGrid2")->geometry(), QRect(10, 354, 808, 148));
    EXPECT_EQ(form.get<TDBGrid>("DBGrid1")->geometry(), QRect(10, 98, 365, 149));
    EXPECT_EQ(form.get<TDBGrid>("DBGrid1")->font().pixelSize(), 14);
    EXPECT_EQ(form.get<TDBGrid>("DBGrid1")->titleFont().pixelSize(), 14);
    auto* label = form.get<TLabel>("Label1");
    // 16 px at 120 ppi is 10 pt; 10 x 16 / 13 gives 12 pt, which is 20 px.
    EXPECT_EQ(label->font().pixelSize(), 20);
    EXPECT_EQ(label->pos(), QPoint(10, 59));
    EXPECT_EQ(label->size(), label->textSize());
    // Again the far edges of DBGrid2, now scaled: 10 + 808 and 354 + 148.
    EXPECT_EQ(form.scrollRange(), QSize(818, 502));

    // The window itself keeps its stored size, so both scroll bars are shown.
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    EXPECT_EQ(form.frameGeometry().size(), QSize(696, 480));
    EXPECT_TRUE(form.horizontalScrollBar()->isVisible());
    EXPECT_TRUE(form.verticalScrollBar()->isVisible());
}

TEST(ScalingTest, ScaledBoundsRoundHalvesAwayFromZero) {
    struct Case {
        QRect in;
        int m, d;
        QRect out;
    };
    const Case cases[] = {
        {{8, 288, 657, 120}, 16, 13, {10, 354, 808, 148}},
        {{8, 288, 657, 120}, 13, 13, {8, 288, 657, 120}},
        {{13, 13, 13, 13}, 19, 26, {10, 10, 9, 9}},   // 9.5 rounds up to 10, 19 stays
        {{1, 1, 1, 1}, 1, 2, {1, 1, 0, 0}},          // 0.5 -> 1, 1.0 -> 1
    };
    for (const Case& c : cases) {
        // Since both edges are rounded before they are subtracted, a size can shrink to 0, as in
        // the last row, where both edges land on 1.
        EXPECT_EQ(scaledBounds(c.in, c.m, c.d), c.out) << c.in.x() << "," << c.in.y();
    }
}

class WindowBehaviourTest : public testing::Test {
protected:
    void SetUp() override {
        form = std::make_unique<LayoutForm>(96);
        form->show();
        form->activateWindow();
        // A fatal failure here keeps the test body from running on a window that never became
        // active.
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // The size excludes the window frame but includes the scroll bars, so the viewport is smaller
    // whenever a bar is shown. Pending events are processed so that the bars are up to date when
    // the caller looks.
    void resizeClient(int w, int h) {
        form->resize(w, h);
        QCoreApplication::processEvents();
    }
    std::unique_ptr<LayoutForm> form;
};

TEST_F(WindowBehaviourTest, ShowsAtItsStoredPlaceAndSizeWithFocusOnTheFirstGrid) {
    EXPECT_EQ(form->frameGeometry(), QRect(192, 114, 696, 480));
    EXPECT_EQ(form->windowTitle(), "Form1");
    EXPECT_EQ(QApplication::focusWidget(), form->get<TDBGrid>("DBGrid1"));
    EXPECT_FALSE(form->horizontalScrollBar()->isVisible());
    EXPECT_FALSE(form->verticalScrollBar()->isVisible());
    // The client area is the button-face colour.
    EXPECT_EQ(form->clientSurface()->palette().color(QPalette::Window),
              QApplication::palette().color(QPalette::Button));
}

TEST_F(WindowBehaviourTest, ScrollBarsComeAndGoWithTheControlsEdges) {
    struct Case {
        int w, h;
        bool horizontal, vertical;
    };
    // The controls reach 665 x 408, and that exact size needs no bar. One pixel less in one
    // direction brings only that direction's bar, because 500 and 700 leave room for the bar
    // itself. The last row shows that bars disappear again, as all rows use the same window.
    const Case cases[] = {
        {665, 408, false, false}, {664, 500, true, false}, {700, 407, false, true},
        {664, 407, true, true},   {1000, 800, false, false},
    };
    for (const Case& c : cases) {
        resizeClient(c.w, c.h);
        EXPECT_EQ(form->horizontalScrollBar()->isVisible(), c.horizontal) << c.w << "x" << c.h;
        EXPECT_EQ(form->verticalScrollBar()->isVisible(), c.vertical) << c.w << "x" << c.h;
    }
    resizeClient(300, 200);
    QScrollBar* h = form->horizontalScrollBar();
    EXPECT_EQ(h->singleStep(), 8);
    EXPECT_EQ(h->pageStep(), form->viewport()->width());
    // At the largest position the last column of the controls touches the view's right edge. The
    // viewport's width is used, not 300, because the vertical bar takes part of it.
    EXPECT_EQ(h->maximum(), 665 - form->viewport()->width());
    // Without tracking, dragging the slider changes the value only when it is released.
    EXPECT_FALSE(h->hasTracking());
    EXPECT_EQ(form->verticalScrollBar()->maximum(), 408 - form->viewport()->height());
    // Controls keep their places and sizes however the window is sized.
    EXPECT_EQ(form->get<TDBGrid>("DBGrid2")->geometry(), QRect(8, 288, 657, 120));
}

TEST_F(WindowBehaviourTest, AControlTakingTheFocusIsScrolledIntoView) {
    resizeClient(300, 200);
    auto* grid2 = form->get<TDBGrid>("DBGrid2");
    QTest::mouseClick(form->get<TDBGrid>("DBGrid1"), Qt::LeftButton, {}, QPoint(5, 5));
    // DBGrid2 starts at y 288, below a view that is at most 200 pixels high, so taking the focus
    // has to scroll the window.
    grid2->setFocus(Qt::OtherFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), grid2);
    int visibleH = form->viewport()->height();
    // Wider than the view: its left edge; its bottom edge comes just into view.
    EXPECT_EQ(form->horizontalScrollBar()->value(), 8);
    EXPECT_EQ(form->verticalScrollBar()->value(), 408 - visibleH);
}

TEST(ScrollIntoViewTest, MovesJustEnough) {
    struct Case {
        int position, visible, maximum, start, length, expected;
    };
    // In the second row the far edge is 200 + 200 = 400, and 400 - 300 gives position 100. The
    // last row would reach the same 100 but is held at its maximum of 50.
    const Case cases[] = {
        {0, 300, 365, 8, 200, 0},      // inside: stays
        {0, 300, 365, 200, 200, 100},  // past the far edge: far edge into view
        {200, 300, 365, 8, 200, 8},    // before the view: near edge
        {0, 300, 365, 8, 657, 8},      // longer than the view: near edge
        {0, 300, 50, 200, 200, 50},    // never past the largest position
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scrollIntoView(c.position, c.visible, c.maximum, c.start, c.length), c.expected)
            << c.position << " " << c.start << " " << c.length;
    }
}

// Tab and Shift+Tab are both used up inside the grid, so the focus does not move on to DBGrid2.
TEST_F(WindowBehaviourTest, TabStaysInTheGridAndAClickMovesTheFocus) {
    auto* grid1 = form->get<TDBGrid>("DBGrid1");
    auto* grid2 = form->get<TDBGrid>("DBGrid2");
    ASSERT_EQ(QApplication::focusWidget(), grid1);
    QTest::keyClick(grid1, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), grid1);
    // Qt reports Shift+Tab as its own key, Key_Backtab, with the Shift modifier still set.
    QTest::keyClick(grid1, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(QApplication::focusWidget(), grid1);
    // A label does not take the focus, so clicking it leaves the focus on the first grid.
    QTest::mouseClick(form->get<TLabel>("Label1"), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), grid1);
    QTest::mouseClick(grid2, Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), grid2);
}

}  // namespace
}  // namespace firma::ui
