// The stock table opens narrowed to the current goods row: the range for the goods row's Naim
// is set before the first stock row is read.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/Database.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/MasterLink.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma::test {
namespace {

// Checks a master and detail pair: the stock table follows the current goods row through a data
// source and is narrowed to that row's Naim by a range on its index. The link's field list is
// filled when the goods table opens and emptied when it closes. The tests open the two tables in
// either order, break one side or the other, and then look at the engine log, the applied keys and
// the counts of open datasets. The last part checks how the list of master field names is split.
class MasterAtOpening : public ::testing::Test {
  protected:
    MasterAtOpening() : session("Default", fakeFactory(world)) {
        addFirmaTables(world);
        goods.setName("Table1");
        goods.setSession(&session);
        goods.setDatabaseName("FIRMA");
        goods.setTableName("NAIM.db");
        source.setName("DataSource1");
        source.setDataSet(&goods);
        stock.setName("Table2");
        stock.setSession(&session);
        stock.setDatabaseName("FIRMA");
        stock.setTableName("NALICH.DB");
        stock.setIndexName("Naim");
        stock.setMasterSource(&source);
        stock.setMasterFields("Naim");
    }
    // Returns the Kol of the current stock row alone, as a list of one. It doesn't walk through
    // the range.
    std::vector<std::int64_t> stockKolOfCurrent() {
        return {std::get<std::int64_t>(stock.fieldByName("Kol").value())};
    }

    FakeWorld world;
    TSession session;
    // Destroyed in reverse: the stock table first, then the source it follows, then the goods
    // table behind that source.
    TTable goods;
    TDataSource source;
    TTable stock;
};

TEST_F(MasterAtOpening, StockOpensOnTheFirstGoodsRowsNaim) {
    goods.open();
    ASSERT_EQ(stock.masterLink().fields().size(), 1u);
    // The link holds a pointer to the goods table's own field object, not a copy. Fields are made
    // anew at each opening, so the list has to be emptied when the goods table closes.
    EXPECT_EQ(stock.masterLink().fields()[0], &goods.fieldByName("Naim"));
    stock.open();
    ASSERT_TRUE(stock.hasCurrentRecord());
    EXPECT_EQ(std::get<std::string>(stock.fieldByName("Naim").value()), "Bread");
    EXPECT_EQ(stockKolOfCurrent(), std::vector<std::int64_t>{3});
    // The range came before the first stock row was read.
    const int range = world.indexOf("set range NALICH.DB Bread");
    // A missing log line gives a negative index, which would pass as "earlier" in the comparison
    // below, so it is ruled out first.
    ASSERT_GE(range, 0);
    const int firstRead = world.indexOf("read NALICH.DB");
    EXPECT_LT(range, firstRead);
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 2);
    // The applied key is the goods row's Naim over one key field.
    EXPECT_EQ(stock.appliedStartKey().fieldCount, 1);
    EXPECT_TRUE(stock.appliedStartKey().modified);
    // Equal start and end keys narrow the table to one value, here the rows whose Naim is "Bread".
    EXPECT_EQ(stock.appliedStartKey(), stock.appliedEndKey());
    EXPECT_EQ(std::get<std::string>(stock.appliedStartKey().record[0]), "Bread");
    EXPECT_TRUE(stock.checkInvariants());
}

TEST_F(MasterAtOpening, KeyBuildingSendsNoNotices) {
    // Counts field and data notices together. Opening with a range must leave n at 0 and the
    // record unmodified, or attached controls would react to key values that aren't row data.
    struct Count : TDataLink {
        Count() : TDataLink(true) {}
        void fieldChanged(TField&) override { ++n; }
        void dataSetChanged() override { ++n; }
        int n = 0;
    } counter;
    TDataSource stockSource;
    stockSource.setDataSet(&stock);
    counter.setDataSource(&stockSource);
    goods.open();
    stock.open();
    EXPECT_EQ(counter.n, 0);
    EXPECT_FALSE(stock.modified());
    EXPECT_EQ(stock.state(), DataSetState::Browse);
}

TEST_F(MasterAtOpening, EmptyGoodsTableGivesTheRangeOfTheEmptyNaim) {
    world.table("NAIM.db")->rows.clear();
    goods.open();
    stock.open();
    // An open goods table without a row still narrows: its Naim is null, the range is set for
    // null, and no stock row falls in it. This differs from a closed master, which sets no range.
    EXPECT_TRUE(world.logged("set range NALICH.DB <null>"));
    EXPECT_FALSE(stock.hasCurrentRecord());
}

TEST_F(MasterAtOpening, ClosedMasterLeavesTheStockTableUnnarrowed) {
    stock.open();
    EXPECT_FALSE(world.logged("set range NALICH.DB Bread"));
    EXPECT_TRUE(stock.masterLink().fields().empty());
    // An unmodified start key is the sign that no range has been applied.
    EXPECT_FALSE(stock.appliedStartKey().modified);
}

TEST_F(MasterAtOpening, UnknownMasterFieldFailsTheGoodsOpening) {
    // The names are looked up when the goods table opens, so a wrong name set on the stock table
    // makes goods.open() fail, with "Table1" in the message.
    stock.setMasterFields("Naim; Nope");
    try {
        goods.open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table1: Field 'Nope' not found");
    }
    EXPECT_FALSE(goods.active());
    // The failure comes after the goods table's fields could be looked up, so the opening must
    // undo them along with the cursor and the database's dataset count.
    EXPECT_EQ(goods.fieldCount(), 0);
    EXPECT_TRUE(stock.masterLink().fields().empty());
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 0);
    EXPECT_EQ(world.liveCursors, 0);
}

TEST_F(MasterAtOpening, StockKeyColumnWithoutAFieldFailsTheStockOpening) {
    // Column 0 of the stock table is its Naim. With this type it gets no field, so there is
    // nothing to put the master's value into.
    world.table("NALICH.DB")->columns[0].type = engine::FieldType::Adt;
    goods.open();
    try {
        stock.open();
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table2: Cannot access index field 'Naim'");
    }
    EXPECT_FALSE(stock.active());
    EXPECT_TRUE(goods.active());
    // The failed stock table has given up its place in the count, and the goods table keeps its
    // own: 1.
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 1);
}

TEST_F(MasterAtOpening, ClosingTheGoodsTableRemovesTheRange) {
    goods.open();
    stock.open();
    goods.close();
    EXPECT_TRUE(world.logged("reset range NALICH.DB"));
    EXPECT_TRUE(stock.masterLink().fields().empty());
    EXPECT_FALSE(stock.appliedStartKey().modified);
    // Without the range the stock table is still open and stands on a "Bread" row, and the cursor
    // counts all 4 rows again.
    EXPECT_EQ(std::get<std::string>(stock.fieldByName("Naim").value()), "Bread");
    std::int64_t all = 0;
    ASSERT_TRUE(stock.cursor()->count(&all).isOk());
    EXPECT_EQ(all, 4);
}

TEST_F(MasterAtOpening, OpeningTheGoodsTableAfterTheStockNarrowsIt) {
    // The stock table opens unnarrowed here. The range arrives with the later goods.open(), so the
    // outcome doesn't depend on which table opens first.
    stock.open();
    goods.open();
    EXPECT_TRUE(world.logged("set range NALICH.DB Bread"));
    EXPECT_EQ(std::get<std::string>(stock.fieldByName("Naim").value()), "Bread");
}

TEST_F(MasterAtOpening, CircularLinkIsRefused) {
    TDataSource own;
    // This source shows the stock table itself, so taking it as master would make the table follow
    // its own current row.
    own.setDataSet(&stock);
    try {
        stock.setMasterSource(&own);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table2: Circular datalinks are not allowed");
    }
}

TEST_F(MasterAtOpening, DestroyedMasterSourceIsForgotten) {
    auto other = std::make_unique<TDataSource>();
    other->setDataSet(&goods);
    stock.setMasterSource(other.get());
    // The stock table must drop its pointer when the source dies, as it doesn't own it.
    other.reset();
    EXPECT_EQ(stock.masterSource(), nullptr);
}

struct SplitCase {
    const char* names;
    std::vector<std::string> expected;
};

class MasterFieldNames : public ::testing::TestWithParam<SplitCase> {};

TEST_P(MasterFieldNames, SplitAtSemicolonsWithBlanksRemoved) {
    EXPECT_EQ(TMasterDataLink::splitFieldNames(GetParam().names), GetParam().expected);
}

// Empty parts vanish, so "A;;B;" gives A and B. Blanks go at the ends of a part but not inside it:
// " Naim " becomes "Naim", while "First Name" stays whole.
INSTANTIATE_TEST_SUITE_P(Lists, MasterFieldNames,
                         ::testing::Values(SplitCase{"Naim", {"Naim"}}, SplitCase{"", {}},
                                           SplitCase{" Naim ; Kol", {"Naim", "Kol"}},
                                           SplitCase{"A;;B;", {"A", "B"}},
                                           SplitCase{"First Name;X", {"First Name", "X"}}));

}  // namespace
}  // namespace firma::test
