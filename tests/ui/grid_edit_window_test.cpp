// Editing in the real main window: both grids over the goods and stock tables, linked master to
// detail. What leaving a grid does (cancelling an untouched new record, writing the pending text,
// keeping the focus when the text is refused), new stock rows for a product, a refused stock post
// stopping the goods move, and the files afterwards.
#include <memory>
#include <ostream>

#include "engine/Admin.h"
#include "grid_edit_support.h"
#include "ui/Unit1.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

class WindowEditTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        using engine::FieldType;
        makeTable("NAIM.db", {column("Naim", FieldType::String, 20), column("Cena", FieldType::Float)},
                  {"Naim"},
                  {{std::string("Bolt"), 1.5}, {std::string("Nut"), 2.5},
                   {std::string("Screw"), 3.5}});
        engine::ColumnDef kolvo = column("Kolvo", FieldType::Int32);
        kolvo.required = true;
        makeTable("NALICH.DB",
                  {column("Naim", FieldType::String, 20), kolvo, column("Sklad", FieldType::String, 12)},
                  {}, stockRows());
        ASSERT_TRUE(engine::createIndex(stockPath(), {"Naim", {"Naim"}, false}).isOk());
        m_form = std::make_unique<ui::TForm1>();
        m_form->show();
        m_form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
        goods = m_form->DBGrid1;
        stock = m_form->DBGrid2;
        goods->setFocus();
        QApplication::processEvents();
        ASSERT_EQ(QApplication::focusWidget(), goods);
    }
    void TearDown() override {
        m_form.reset();
        GridEditTest::TearDown();
    }

    virtual std::vector<engine::Record> stockRows() const {
        return {{std::string("Bolt"), std::int64_t{10}, std::string("A")},
                {std::string("Bolt"), std::int64_t{4}, std::string("B")},
                {std::string("Nut"), std::int64_t{25}, std::string("A")}};
    }
    std::string stockPath() const { return m_dir.path().toStdString() + "/NALICH.DB"; }
    std::vector<std::vector<std::string>> stockFile() const {
        return queryFile(stockPath(), "SELECT Naim, Kolvo, Sklad FROM NALICH ORDER BY Naim, Kolvo");
    }
    static void clickCell(TDBGrid* grid, int row, int column) {
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                          grid->cellRect(row, column).center());
        QApplication::processEvents();
    }
    std::string goodsName() const { return m_form->Table1->fieldByName("Naim").displayText(); }
    std::string stockText(const char* field) const {
        return m_form->Table2->fieldByName(field).displayText();
    }

    std::unique_ptr<ui::TForm1> m_form;
    TDBGrid* goods = nullptr;
    TDBGrid* stock = nullptr;
};

TEST_F(WindowEditTest, ClickingTheStockGridCancelsAnUntouchedAppendedGoodsRecord) {
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_Down);
    ASSERT_EQ(m_form->Table1->state(), DataSetState::Insert);
    clickCell(stock, 0, 1);
    EXPECT_EQ(m_form->Table1->state(), DataSetState::Browse);
    EXPECT_EQ(goodsName(), "Screw");
    EXPECT_EQ(goods->currentGlyph(), TDBGrid::Glyph::Arrow);
    EXPECT_EQ(QApplication::focusWidget(), stock);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT count(*) FROM NAIM"), std::vector<std::string>{"3"});
    EXPECT_TRUE(errors().empty());
}

TEST_F(WindowEditTest, InsertInTheStockGridTakesTheGoodsNaimAndClickingTheGoodsGridRemovesIt) {
    clickCell(stock, 1, 1);
    ASSERT_EQ(QApplication::focusWidget(), stock);
    ASSERT_EQ(stockText("Kolvo"), "4");
    key(Qt::Key_Insert);
    EXPECT_EQ(m_form->Table2->state(), DataSetState::Insert);
    EXPECT_EQ(stock->currentGlyph(), TDBGrid::Glyph::Insert);
    EXPECT_EQ(stock->currentRow(), 1);
    EXPECT_EQ(stockText("Naim"), "Bolt");
    EXPECT_EQ(stockText("Kolvo"), "");
    // The rows below moved down by one.
    EXPECT_EQ(m_form->Table2->displayTextAt(m_form->Table2->fieldByName("Kolvo"), 2), "4");
    clickCell(goods, 0, 1);
    EXPECT_EQ(m_form->Table2->state(), DataSetState::Browse);
    EXPECT_EQ(m_form->Table2->windowRowCount(), 2);
    EXPECT_EQ(QApplication::focusWidget(), goods);
    EXPECT_EQ(stockFile().size(), 3u);
    EXPECT_TRUE(errors().empty());
}

TEST_F(WindowEditTest, ANewStockRowTypedForAProductIsPostedWhenTheGoodsRecordChanges) {
    key(Qt::Key_Down);  // Nut
    clickCell(stock, 0, 1);
    key(Qt::Key_Down);  // past Nut's only stock row: a new one for Nut
    ASSERT_EQ(m_form->Table2->state(), DataSetState::Insert);
    EXPECT_EQ(stockText("Naim"), "Nut");
    type("7");
    key(Qt::Key_Tab);
    type("C");
    EXPECT_EQ(stockFile().size(), 3u);  // nothing stored yet
    clickCell(goods, 1, 1);             // leaving writes the text; the record stays new
    EXPECT_EQ(m_form->Table2->state(), DataSetState::Insert);
    EXPECT_EQ(stockText("Sklad"), "C");
    EXPECT_EQ(stockFile().size(), 3u);
    clickCell(goods, 2, 0);  // another goods record: the stock row is posted first
    EXPECT_EQ(goodsName(), "Screw");
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(stockFile(), (std::vector<std::vector<std::string>>{{"Bolt", "4", "B"},
                                                                   {"Bolt", "10", "A"},
                                                                   {"Nut", "7", "C"},
                                                                   {"Nut", "25", "A"}}));
}

TEST_F(WindowEditTest, AGoodsPriceChangedAndARowDeletedAfterTheConfirmationReachTheFiles) {
    key(Qt::Key_Right);
    type("9.25");
    key(Qt::Key_Down);
    EXPECT_EQ(queryFile(goodsPath(), "SELECT Naim, Cena FROM NAIM ORDER BY Naim"),
              (std::vector<std::vector<std::string>>{{"Bolt", "9.25"}, {"Nut", "2.5"},
                                                     {"Screw", "3.5"}}));
    clickCell(stock, 0, 0);  // Nut's stock row
    answer(ui::DialogAnswer::Button::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(confirmations(), 1);
    EXPECT_EQ(stockFile(), (std::vector<std::vector<std::string>>{{"Bolt", "4", "B"},
                                                                   {"Bolt", "10", "A"}}));
    // Deleting a goods record leaves its stock rows.
    goods->setFocus();
    key(Qt::Key_Up);
    answer(ui::DialogAnswer::Button::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Naim FROM NAIM ORDER BY Naim"),
              (std::vector<std::string>{"Nut", "Screw"}));
    EXPECT_EQ(stockFile().size(), 2u);
}

TEST_F(WindowEditTest, ClickingTheOtherGridWithAnInvalidTextKeepsTheFocusTheEditorAndTheText) {
    clickCell(stock, 0, 1);
    type("1-2");
    ASSERT_TRUE(stock->editorShown());
    clickCell(goods, 1, 0);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"'1-2' is not a valid integer value for field 'Kolvo'"});
    EXPECT_EQ(QApplication::focusWidget(), stock->inplaceEditor());
    EXPECT_TRUE(stock->editorShown());
    EXPECT_EQ(stock->inplaceEditor()->text(), "1-2");
    EXPECT_TRUE(stock->textPending());
    EXPECT_EQ(goodsName(), "Bolt");  // the click did nothing else
    // Corrected, the next click goes through and the goods move posts the stock row.
    key(Qt::Key_Backspace);
    key(Qt::Key_Backspace);
    clickCell(goods, 1, 0);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(QApplication::focusWidget(), goods);
    EXPECT_EQ(goodsName(), "Nut");
    EXPECT_EQ(stockFile().at(0), (std::vector<std::string>{"Bolt", "1", "A"}));
}

TEST_F(WindowEditTest, ARefusedStockPostStopsTheGoodsMoveAndOpensTheMissingColumn) {
    clickCell(stock, 1, 2);
    key(Qt::Key_Down);  // a new stock row for Bolt
    ASSERT_EQ(m_form->Table2->state(), DataSetState::Insert);
    type("Z");  // Sklad only; Kolvo is required
    clickCell(goods, 1, 0);
    EXPECT_EQ(errors(), std::vector<std::string>{"Field 'Kolvo' must have a value"});
    EXPECT_EQ(goodsName(), "Bolt");
    EXPECT_EQ(m_form->Table2->state(), DataSetState::Insert);
    EXPECT_EQ(stock->currentColumn(), 1);
    EXPECT_TRUE(stock->editorShown());
    EXPECT_EQ(QApplication::focusWidget(), stock->inplaceEditor());
    type("3");
    clickCell(goods, 1, 0);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(goodsName(), "Nut");
    EXPECT_EQ(stockFile().at(0), (std::vector<std::string>{"Bolt", "3", "Z"}));
}

// Bolt's stock rows 1 A, 2 B, 3 C and Nut's 25 A: the middle Bolt row given the Naim "Nut" and
// posted by a move leaves the stock grid, and the move goes from the place where it stood.
class StockRowMovedTest : public WindowEditTest {
protected:
    std::vector<engine::Record> stockRows() const override {
        return {{std::string("Bolt"), std::int64_t{1}, std::string("A")},
                {std::string("Bolt"), std::int64_t{2}, std::string("B")},
                {std::string("Bolt"), std::int64_t{3}, std::string("C")},
                {std::string("Nut"), std::int64_t{25}, std::string("A")}};
    }
    // The stock grid's rows, by Kolvo, the current one in brackets.
    std::string stockRowsShown() const {
        std::string out;
        TTable& t = *m_form->Table2;
        for (int i = 0; i < stock->rowCount(); ++i) {
            const std::string kolvo = t.displayTextAt(t.fieldByName("Kolvo"), i);
            out += (i ? " " : "") + (i == stock->currentRow() ? "[" + kolvo + "]" : kolvo);
        }
        return out;
    }
};

// A move in the stock grid, and the rows the grid shows after it.
struct StockMove {
    enum Act { Up, Down, TabPastTheLastColumn, ClickTheRowBelow, ClickTheRowAbove } act;
    const char* shows;
};

const char* const kMoveNames[] = {"Up", "Down", "TabPastTheLastColumn", "ClickTheRowBelow",
                                  "ClickTheRowAbove"};

void PrintTo(const StockMove& m, std::ostream* os) { *os << kMoveNames[m.act]; }

class StockPostingMoveTest : public StockRowMovedTest,
                             public ::testing::WithParamInterface<StockMove> {};

TEST_P(StockPostingMoveTest, TakesTheRowOutOfTheGridAndGoesFromItsPlace) {
    clickCell(stock, 1, 0);
    ASSERT_EQ(stockRowsShown(), "1 [2] 3");
    type("Nut");
    switch (GetParam().act) {
    case StockMove::Up: key(Qt::Key_Up); break;
    case StockMove::Down: key(Qt::Key_Down); break;
    case StockMove::TabPastTheLastColumn:
        key(Qt::Key_Tab);  // Kolvo
        key(Qt::Key_Tab);  // Sklad
        key(Qt::Key_Tab);  // past it: Down's rule, then Naim
        EXPECT_EQ(stock->currentColumn(), 0);
        break;
    case StockMove::ClickTheRowBelow: clickCell(stock, 2, 1); break;
    case StockMove::ClickTheRowAbove: clickCell(stock, 0, 1); break;
    }
    EXPECT_EQ(stockRowsShown(), GetParam().shows);
    EXPECT_EQ(m_form->Table2->state(), DataSetState::Browse);
    EXPECT_EQ(stock->currentGlyph(), TDBGrid::Glyph::Arrow);
    EXPECT_EQ(stockFile(), (std::vector<std::vector<std::string>>{{"Bolt", "1", "A"},
                                                                   {"Bolt", "3", "C"},
                                                                   {"Nut", "2", "B"},
                                                                   {"Nut", "25", "A"}}));
    EXPECT_TRUE(errors().empty());
    // The grid goes on over Bolt's two rows: Down on the last one appends, and only there.
    key(Qt::Key_Down);
    key(Qt::Key_Down);
    EXPECT_EQ(stockRowsShown(), "1 3 []");
    key(Qt::Key_Up);
    EXPECT_EQ(stockRowsShown(), "1 [3]");
}

std::string moveName(const ::testing::TestParamInfo<StockMove>& info) {
    return kMoveNames[info.param.act];
}

INSTANTIATE_TEST_SUITE_P(StockRow, StockPostingMoveTest,
                         ::testing::Values(StockMove{StockMove::Up, "[1] 3"},
                                           StockMove{StockMove::Down, "1 [3]"},
                                           StockMove{StockMove::TabPastTheLastColumn, "1 [3]"},
                                           StockMove{StockMove::ClickTheRowBelow, "1 [3]"},
                                           StockMove{StockMove::ClickTheRowAbove, "[1] 3"}),
                         moveName);

TEST_F(StockRowMovedTest, AClickOnTheGoodsGridShowsTheRowUnderItsNewProduct) {
    clickCell(stock, 1, 0);
    type("Nut");
    clickCell(goods, 1, 0);  // Nut
    EXPECT_EQ(goodsName(), "Nut");
    EXPECT_EQ(stockRowsShown(), "[2] 25");
    clickCell(goods, 0, 0);  // Bolt
    EXPECT_EQ(stockRowsShown(), "[1] 3");
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace firma::test
