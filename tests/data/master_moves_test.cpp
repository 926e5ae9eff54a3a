// The stock table following goods-side moves, and the record window after the editing cycle:
// moving to another product, between two goods rows with the same Naim (which reads nothing of
// the stock), a refused stock post that stops a move, the current record keeping its screen row
// after a post, and the move that posted a changed key going on from the record's new place.
#include <ostream>

#include "edit_fixture.h"
#include "master_counting_engine.h"

namespace firma::test {
namespace {

// Goods keyed by Kod, so that two rows may share a Naim:
//   1 Bread, 2 Bread, 3 Milk, 4 Soap
class GoodsMoves : public TwoTables {
  protected:
    void SetUp() override {
        TwoTables::SetUp();
        wrapEngine = [this](std::unique_ptr<engine::Engine> e) -> std::unique_ptr<engine::Engine> {
            return std::make_unique<CountingEngine>(std::move(e), counts);
        };
        openBoth();
        grid1 = std::make_unique<Recorder>(log, "grid1");
        grid1->setDataSource(source1.get());
        grid2 = std::make_unique<Recorder>(log, "grid2");
        grid2->setDataSource(source2.get());
        log.clear();
    }
    void TearDown() override {
        grid1.reset();
        grid2.reset();
        TwoTables::TearDown();
    }
    engine::TableDef goodsTableDef() override {
        engine::TableDef def;
        def.columns = {column("Kod", engine::FieldType::Int32),
                       column("Naim", engine::FieldType::String, 30),
                       column("Price", engine::FieldType::Float, 0, engine::SubType::Money)};
        def.primaryKey = {"Kod"};
        return def;
    }
    std::vector<engine::Record> goodsRows() override {
        using S = std::string;
        using I = std::int64_t;
        return {{I(1), S("Bread"), 1.0},
                {I(2), S("Bread"), 1.1},
                {I(3), S("Milk"), 0.9},
                {I(4), S("Soap"), 2.5}};
    }
    std::string stockRow() const {
        if (!stock->hasCurrentRecord() && stock->state() == DataSetState::Browse) {
            return "-";
        }
        return stock->fieldByName("Naim").asString() + " " + stock->fieldByName("Kol").asString();
    }
    std::string kod() const { return goods->fieldByName("Kod").asString(); }

    EngineCounts counts;
    std::unique_ptr<Recorder> grid1;
    std::unique_ptr<Recorder> grid2;
};

TEST_F(GoodsMoves, MovingToAnotherProductShowsItsStockFirstRowCurrent) {
    stock->moveBy(1);
    ASSERT_EQ(stockRow(), "Bread 4");
    goods->moveBy(2);
    EXPECT_EQ(kod(), "3");
    EXPECT_EQ(stockRow(), "Milk 7");
    goods->last();
    EXPECT_EQ(stockRow(), "Soap 1");
    goods->first();
    EXPECT_EQ(stockRow(), "Bread 3");  // the first of the range again
}

TEST_F(GoodsMoves, TheStockIsNarrowedBeforeTheGoodsGridHearsOfTheMove) {
    goods->moveBy(2);
    EXPECT_EQ(log, (std::vector<std::string>{"grid1: settle pending rows",
                                             "grid2: data set changed", "grid1: scrolled"}));
}

TEST_F(GoodsMoves, AMoveBetweenRowsWithTheSameNaimReadsNothingOfTheStock) {
    stock->moveBy(1);
    ASSERT_EQ(stockRow(), "Bread 4");
    const int before = counts.of("NALICH.DB");
    goods->moveBy(1);
    EXPECT_EQ(kod(), "2");
    EXPECT_EQ(counts.of("NALICH.DB"), before);
    EXPECT_EQ(stockRow(), "Bread 4");  // the stock grid keeps its current row
    goods->moveBy(-1);
    EXPECT_EQ(counts.of("NALICH.DB"), before);
    EXPECT_EQ(std::count(log.begin(), log.end(), "grid2: data set changed"), 0);
}

TEST_F(GoodsMoves, APendingStockRowIsSettledBeforeTheMove) {
    stock->edit();
    stock->fieldByName("Kol").setText("33");
    goods->moveBy(2);
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    EXPECT_EQ(stockFile()[1], "Bread|33|A");
    EXPECT_EQ(stockRow(), "Milk 7");
}

TEST_F(GoodsMoves, AnUntouchedNewStockRowVanishesOnTheMove) {
    stock->insert();
    goods->moveBy(2);
    EXPECT_EQ(stockFile().size(), 4u);
    EXPECT_EQ(stockRow(), "Milk 7");
}

TEST_F(GoodsMoves, ARefusedStockPostStopsTheGoodsMove) {
    stock->edit();
    stock->fieldByName("Kol").clear();  // required
    for (auto move : {+[](TTable& t) { t.moveBy(2); }, +[](TTable& t) { t.last(); },
                      +[](TTable& t) { t.first(); }}) {
        EXPECT_EQ(failure([&] { move(*goods); }), "Field 'Kol' must have a value");
        EXPECT_EQ(kod(), "1");
        EXPECT_EQ(stock->state(), DataSetState::Edit);
        EXPECT_TRUE(stock->fieldByName("Kol").isNull());
    }
    stock->fieldByName("Kol").setText("6");
    goods->moveBy(2);
    EXPECT_EQ(kod(), "3");
    EXPECT_EQ(stockFile()[0], "Bread|4|B");
    EXPECT_EQ(stockFile()[1], "Bread|6|A");
}

TEST_F(GoodsMoves, AGoodsEditIsSettledBeforeTheMove) {
    goods->edit();
    goods->fieldByName("Price").setText("3");
    goods->moveBy(1);
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_EQ(kod(), "2");
    EXPECT_EQ(tableRows("NAIM.db", "SELECT Price FROM T WHERE Kod = 1"),
              std::vector<std::string>{"3.0"});
}

// The record window of a grid showing three rows over goods 1..9.
class WindowAfterEditing : public TwoTables {
  protected:
    std::vector<engine::Record> goodsRows() override {
        std::vector<engine::Record> rows;
        for (char c = 'B'; c <= 'J'; ++c) {
            rows.push_back({std::string(1, c), 1.0});
        }
        return rows;  // B C D E F G H I J
    }
    void SetUp() override {
        TwoTables::SetUp();
        openBoth();
        grid1 = attachGrid(*source1, "grid1", 3);
    }
    void TearDown() override {
        grid1.reset();
        TwoTables::TearDown();
    }
    // The window's rows' Naims, the current one in brackets.
    std::string window() {
        std::string out;
        for (int i = 0; i < goods->windowRowCount(); ++i) {
            std::string naim = goods->displayTextAt(goods->fieldByName("Naim"), i);
            out += (i ? " " : "") + (i == goods->activeRow() ? "[" + naim + "]" : naim);
        }
        return out;
    }
    std::unique_ptr<Recorder> grid1;
};

TEST_F(WindowAfterEditing, APostedRecordStaysOnItsScreenRowAtItsNewPlace) {
    goods->moveBy(4);  // F
    goods->moveBy(-1);  // E on the middle row
    ASSERT_EQ(window(), "D [E] F");
    goods->edit();
    goods->fieldByName("Naim").setText("H2");
    goods->post();
    EXPECT_EQ(window(), "H [H2] I");
}

TEST_F(WindowAfterEditing, AtTheEndTheCurrentRecordMovesDown) {
    goods->moveBy(1);  // C on the middle row: B [C] D
    ASSERT_EQ(window(), "B [C] D");
    goods->edit();
    goods->fieldByName("Naim").setText("Z");
    goods->post();
    EXPECT_EQ(window(), "I J [Z]");
}

TEST_F(WindowAfterEditing, InsertPutsTheNewRowAtTheCurrentRowAndCancelRestores) {
    goods->moveBy(1);
    goods->insert();
    EXPECT_EQ(window(), "B [] C");
    goods->cancel();
    EXPECT_EQ(window(), "B [C] D");
}

TEST_F(WindowAfterEditing, AppendShowsTheLastRecordsAboveTheNewRow) {
    goods->append();
    EXPECT_EQ(window(), "I J []");
    goods->cancel();
    EXPECT_EQ(window(), "H I [J]");
}

TEST_F(WindowAfterEditing, DeleteMakesTheFollowingRecordCurrentOnTheSameRow) {
    goods->moveBy(1);
    goods->deleteRecord();
    EXPECT_EQ(window(), "B [D] E");
    goods->last();
    goods->deleteRecord();
    EXPECT_EQ(window(), "G H [I]");
}

// A goods record whose key changes, posted by a move: it is current at its new place after the
// post, on its screen row where enough records precede it, and the move goes on from there.
struct KeyChange {
    const char* name;
    const char* naim;
    int distance;  // Down +1, Up -1, a click on the row below or above
    const char* shows;
};

void PrintTo(const KeyChange& c, std::ostream* os) { *os << c.name; }

class PostingAKeyChange : public WindowAfterEditing,
                          public ::testing::WithParamInterface<KeyChange> {};

TEST_P(PostingAKeyChange, TheMoveGoesOnFromTheRecordsNewPlace) {
    const KeyChange& c = GetParam();
    goods->moveBy(4);
    goods->moveBy(-1);
    ASSERT_EQ(window(), "D [E] F");
    goods->edit();
    goods->fieldByName("Naim").setText(c.naim);
    goods->moveBy(c.distance);
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_EQ(window(), c.shows);
    EXPECT_EQ(tableRows("NAIM.db", "SELECT Naim FROM T WHERE Naim IN ('E', '" +
                                        std::string(c.naim) + "')"),
              std::vector<std::string>{c.naim});
}

INSTANTIATE_TEST_SUITE_P(Goods, PostingAKeyChange,
                         ::testing::Values(KeyChange{"FurtherOnDown", "H2", +1, "H H2 [I]"},
                                           KeyChange{"FurtherOnUp", "H2", -1, "[H] H2 I"},
                                           KeyChange{"ToTheFirstPlaceDown", "A2", +1, "A2 [B] C"},
                                           KeyChange{"ToTheFirstPlaceUp", "A2", -1, "[A2] B C"}),
                         [](const ::testing::TestParamInfo<KeyChange>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace firma::test
