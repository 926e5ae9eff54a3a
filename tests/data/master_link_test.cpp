// The stock table following the goods table, on the two real tables: what the stock table shows
// after each thing done on the goods side, the order of the notices, the new stock row's Naim,
// a refused stock post stopping the goods side, and which goods-side changes read nothing.
#include "edit_fixture.h"
#include "master_counting_engine.h"

namespace firma::test {
namespace {

class MasterLink : public TwoTables {
  protected:
    void SetUp() override {
        TwoTables::SetUp();
        wrapEngine = [this](std::unique_ptr<engine::Engine> e) -> std::unique_ptr<engine::Engine> {
            return std::make_unique<CountingEngine>(std::move(e), counts);
        };
    }
    void TearDown() override {
        grid1.reset();
        grid2.reset();
        TwoTables::TearDown();
    }
    void open() {
        openBoth();
        grid1 = std::make_unique<Recorder>(log, "grid1");
        grid1->setDataSource(source1.get());
        grid2 = std::make_unique<Recorder>(log, "grid2");
        grid2->setDataSource(source2.get());
        log.clear();
    }
    // What the stock table shows: "Naim Kol" of its current row, "-" for none.
    std::string stockRow() const {
        if (!stock->hasCurrentRecord() && stock->state() == DataSetState::Browse) {
            return "-";
        }
        return stock->fieldByName("Naim").asString() + " " + stock->fieldByName("Kol").asString();
    }
    std::int64_t stockInRange() {
        std::int64_t n = -1;
        EXPECT_TRUE(stock->cursor()->count(&n).isOk());
        return n;
    }
    std::string appliedKey() const {
        const engine::Value& v = stock->appliedStartKey().record.at(0);
        return engine::isNull(v) ? std::string("<null>") : std::get<std::string>(v);
    }
    int stockQueries() const { return counts.of("NALICH.DB"); }

    EngineCounts counts;
    std::unique_ptr<Recorder> grid1;
    std::unique_ptr<Recorder> grid2;
};

TEST_F(MasterLink, AtOpeningTheStockOfTheFirstProductIsShown) {
    open();
    EXPECT_EQ(stockRow(), "Bread 3");
    EXPECT_EQ(stockInRange(), 2);
}

TEST_F(MasterLink, RenamingShowsTheStockOfTheNewNameBeforeThePost) {
    open();
    goods->edit();
    goods->fieldByName("Naim").setText("Soap");
    EXPECT_EQ(goods->state(), DataSetState::Edit);  // not posted yet
    EXPECT_EQ(stockRow(), "Soap 1");
    goods->fieldByName("Naim").setText("Rye");
    EXPECT_EQ(stockRow(), "-");
    goods->post();
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Milk|0.9", "Rye|1.0", "Soap|2.5"}));
    // The old name's stock rows keep their Naim and are no longer shown with this product.
    EXPECT_EQ(stockFile().front(), "Bread|3|A");
    EXPECT_EQ(stockRow(), "-");
}

TEST_F(MasterLink, RenamingNoticesReachTheStockGridBeforeTheGoodsGrid) {
    open();
    goods->edit();
    log.clear();
    goods->fieldByName("Naim").setText("Milk");
    EXPECT_EQ(log, (std::vector<std::string>{"grid2: data set changed", "grid1: field Naim"}));
}

TEST_F(MasterLink, TheStockTableIsNarrowedBeforeTheGoodsGridHearsOfTheChange) {
    open();
    std::string stockSeenByGrid1;
    struct Grid : TDataLink {
        Grid(std::function<void()> f) : TDataLink(true), f(std::move(f)) {}
        void dataSetChanged() override { f(); }
        std::function<void()> f;
    } grid([&] { stockSeenByGrid1 = stockRow(); });
    grid.setDataSource(source1.get());  // attached last: served first among the visual links
    goods->deleteRecord();
    EXPECT_EQ(current(*goods), "Milk");
    EXPECT_EQ(stockSeenByGrid1, "Milk 7");
}

TEST_F(MasterLink, ALetterCaseChangeCountsAsANewKey) {
    open();
    const int before = stockQueries();
    goods->edit();
    EXPECT_EQ(stockQueries(), before);  // entering editing reads nothing of the stock
    goods->fieldByName("Naim").setText("BREAD");
    EXPECT_GT(stockQueries(), before);  // the range was set and the stock read again
    EXPECT_EQ(appliedKey(), "BREAD");
    EXPECT_EQ(std::count(log.begin(), log.end(), "grid2: data set changed"), 1);
}

TEST_F(MasterLink, ChangesThatKeepTheKeyReadNothingOfTheStock) {
    open();
    const int before = stockQueries();
    goods->edit();
    goods->fieldByName("Price").setText("5");  // not a link field
    goods->post();                             // Naim unchanged
    goods->edit();
    goods->cancel();
    EXPECT_EQ(stockQueries(), before);
    EXPECT_EQ(std::count(log.begin(), log.end(), "grid2: data set changed"), 0);
    EXPECT_EQ(stockRow(), "Bread 3");
}

TEST_F(MasterLink, ANewGoodsRowShowsTheStockWithAnEmptyNaim) {
    addRows("NALICH.DB", {{engine::Value{}, std::int64_t(5), std::string("N")}});
    open();
    goods->insert();
    EXPECT_EQ(appliedKey(), "<null>");
    EXPECT_EQ(stockRow(), " 5");
    goods->append();  // the untouched new row vanishes, another one comes
    EXPECT_EQ(stockRow(), " 5");
    goods->fieldByName("Naim").setText("Milk");
    EXPECT_EQ(stockRow(), "Milk 7");
}

TEST_F(MasterLink, CancellingShowsTheStockOfTheRowCurrentAfterwards) {
    open();
    goods->insert();
    goods->fieldByName("Naim").setText("Soap");
    ASSERT_EQ(stockRow(), "Soap 1");
    goods->cancel();
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(stockRow(), "Bread 3");
}

TEST_F(MasterLink, PostingShowsTheStockOfThePostedValue) {
    open();
    goods->insert();
    goods->fieldByName("Naim").setText("Milk 2");
    goods->post();
    EXPECT_EQ(appliedKey(), "Milk 2");
    EXPECT_EQ(stockRow(), "-");
}

TEST_F(MasterLink, DeletingAProductLeavesItsStockRows) {
    open();
    goods->deleteRecord();
    EXPECT_EQ(stockRow(), "Milk 7");
    EXPECT_EQ(stockFile(),
              (std::vector<std::string>{"Bread|3|A", "Bread|4|B", "Milk|7|A", "Soap|1|C"}));
}

TEST_F(MasterLink, AnEmptyGoodsTableShowsNoStock) {
    open();
    while (goods->hasCurrentRecord()) {
        goods->deleteRecord();
    }
    EXPECT_EQ(appliedKey(), "<null>");
    EXPECT_EQ(stockRow(), "-");
    stock->insert();  // a stock row under no product gets an empty Naim
    EXPECT_TRUE(stock->fieldByName("Naim").isNull());
    EXPECT_FALSE(stock->modified());
}

TEST_F(MasterLink, ANewStockRowTakesTheNaimWithoutCountingAsAChange) {
    open();
    stock->insert();
    EXPECT_EQ(stock->fieldByName("Naim").asString(), "Bread");
    EXPECT_FALSE(stock->modified());
    goods->edit();  // the goods side settles the untouched stock row: it is dropped
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    EXPECT_EQ(stockFile().size(), 4u);
}

TEST_F(MasterLink, ANewStockRowUnderARenamedProductTakesTheNewName) {
    open();
    goods->edit();
    goods->fieldByName("Naim").setText("Rye");
    stock->insert();
    stock->fieldByName("Kol").setText("2");
    stock->post();
    EXPECT_EQ(stockRow(), "Rye 2");
    const std::vector<std::string> rows = stockFile();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Rye|2|<null>"), rows.end());
}

TEST_F(MasterLink, CancellingAGoodsChangePostsTheChangedStockRowFirst) {
    open();
    goods->edit();
    goods->fieldByName("Price").setText("9");
    stock->edit();
    stock->fieldByName("Kol").setText("30");
    goods->cancel();
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    EXPECT_EQ(stockFile().front(), "Bread|4|B");  // 3 became 30, now after 4
    EXPECT_EQ(stockFile()[1], "Bread|30|A");
    EXPECT_EQ(goodsFile().front(), "Bread|1.0");
}

// Goods-side operations that a refused stock post stops before they change anything.
struct GoodsOperation {
    const char* name;
    bool goodsEditing;  // the goods row is being edited when the operation starts
    void (*run)(TTable& goods);
};

class RefusedStockPost : public MasterLink, public ::testing::WithParamInterface<GoodsOperation> {
};

TEST_P(RefusedStockPost, StopsTheGoodsSideWhereItStood) {
    open();
    if (GetParam().goodsEditing) {
        goods->edit();
        goods->fieldByName("Price").setText("7");
    }
    const DataSetState goodsState = goods->state();
    stock->insert();
    stock->fieldByName("Place").setText("Q");  // Kol, required, left empty
    EXPECT_EQ(failure([&] { GetParam().run(*goods); }), "Field 'Kol' must have a value");
    EXPECT_EQ(goods->state(), goodsState);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(goodsFile().front(), "Bread|1.0");
    EXPECT_EQ(goodsFile().size(), 3u);
    // The stock row stays pending with the user's input.
    EXPECT_EQ(stock->state(), DataSetState::Insert);
    EXPECT_EQ(text(*stock, "Place"), "Q");
    EXPECT_EQ(stock->fieldByName("Naim").asString(), "Bread");
    EXPECT_EQ(appliedKey(), "Bread");
    EXPECT_EQ(stockFile().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedStockPost,
    ::testing::Values(GoodsOperation{"Edit", false, [](TTable& t) { t.edit(); }},
                      GoodsOperation{"Insert", false, [](TTable& t) { t.insert(); }},
                      GoodsOperation{"Append", false, [](TTable& t) { t.append(); }},
                      GoodsOperation{"Delete", false, [](TTable& t) { t.deleteRecord(); }},
                      GoodsOperation{"Settle", true, [](TTable& t) { t.settlePendingRow(); }},
                      GoodsOperation{"Post", true, [](TTable& t) { t.post(); }},
                      GoodsOperation{"Cancel", true, [](TTable& t) { t.cancel(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MasterLink, RefusedStockPostDuringARenameKeepsTheNewNameAndTheRange) {
    open();
    goods->edit();
    stock->insert();
    stock->fieldByName("Place").setText("Q");
    EXPECT_EQ(failure([&] { goods->fieldByName("Naim").setText("Tea"); }),
              "Field 'Kol' must have a value");
    EXPECT_EQ(goods->fieldByName("Naim").asString(), "Tea");  // the goods value stays stored
    EXPECT_EQ(stock->state(), DataSetState::Insert);
    EXPECT_EQ(stock->fieldByName("Naim").asString(), "Bread");
    EXPECT_EQ(appliedKey(), "Bread");
    // Corrected, the stock row is stored under the old name and the rename goes on.
    stock->fieldByName("Kol").setText("1");
    goods->post();
    EXPECT_EQ(appliedKey(), "Tea");
    EXPECT_EQ(stockRow(), "-");
    const std::vector<std::string> rows = stockFile();
    EXPECT_NE(std::find(rows.begin(), rows.end(), "Bread|1|Q"), rows.end());
    EXPECT_EQ(goodsFile().back(), "Tea|1.0");
}

TEST_F(MasterLink, ClosingTheGoodsTableRemovesTheRange) {
    open();
    stock->edit();
    stock->fieldByName("Kol").setText("8");
    goods->close();  // the changed stock row is posted first
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    EXPECT_EQ(stockInRange(), 4);
    EXPECT_EQ(appliedKey(), "<null>");
    EXPECT_FALSE(stock->appliedStartKey().modified);
    EXPECT_EQ(stockFile()[1], "Bread|8|A");
}

TEST_F(MasterLink, AStockRowMovedToAnotherProductIsShownUnderIt) {
    open();
    stock->edit();
    stock->fieldByName("Naim").setText("Milk");
    stock->post();
    EXPECT_EQ(stockFile(),
              (std::vector<std::string>{"Bread|4|B", "Milk|3|A", "Milk|7|A", "Soap|1|C"}));
    goods->deleteRecord();  // Milk becomes current
    EXPECT_EQ(stockInRange(), 2);
}

}  // namespace
}  // namespace firma::test
