// A move that posts a record whose new values put it elsewhere: a stock record given another
// product's Naim leaves the stock table's range, and with it the record window, and the move
// that posted it (Up, Down, Tab past the last column, a click in the stock grid, a click in the
// goods grid) goes where it would have gone had the record already stood at its new place: from
// the place where it stood, between its former neighbours. A new stock record that falls outside
// the range the same way. (A goods record whose key changes stays, at its new place, and the move
// goes on from there: master_moves_test.)
//
// The grids' actions are the dataset calls that the grid makes for them: Up is moveBy(-1);
// Down and Tab past the last column are Down's rule (moveBy(1), then at the end an append); a
// click is moveBy(clicked row - current row); a click on another goods row moves the goods table.
#include <sqlite3.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <utility>

#include "edit_fixture.h"

namespace firma::test {
namespace {

// Down's rule of the grid: one record on, then at the end of the records a new one.
void down(TTable& stock) {
    stock.moveBy(1);
    if (stock.eof()) {
        stock.append();
    }
}

// The stock row on window row `row` given the Naim `naim`, still pending.
void renameRow(TTable& stock, int row, const std::string& naim) {
    stock.moveBy(row - stock.activeRow());
    stock.edit();
    stock.fieldByName("Naim").setText(naim);
}

// The goods Bread, Milk, Soap; the goods grid stands on Milk, whose stock rows 1 2 3 4 fill the
// stock grid's window of 5 rows.
class StockLeavingTheRange : public TwoTables {
  protected:
    void SetUp() override {
        TwoTables::SetUp();
        openBoth();
        grid1 = attachGrid(*source1, "grid1", 3);
        grid2 = attachGrid(*source2, "grid2", 5);
        goods->moveBy(1);
        ASSERT_EQ(current(*goods), "Milk");
        ASSERT_EQ(window(), "[1] 2 3 4");
    }
    void TearDown() override {
        grid1.reset();
        grid2.reset();
        TwoTables::TearDown();
    }
    std::vector<engine::Record> stockRows() override {
        using S = std::string;
        using I = std::int64_t;
        return {{S("Bread"), I(8), S("A")}, {S("Milk"), I(1), S("A")}, {S("Milk"), I(2), S("B")},
                {S("Milk"), I(3), S("C")},  {S("Milk"), I(4), S("D")}, {S("Soap"), I(5), S("C")}};
    }

    // The stock window's Kol values, the current row in brackets (a new row's Kol is blank).
    std::string window() {
        std::string out;
        for (int i = 0; i < stock->windowRowCount(); ++i) {
            const std::string kol = stock->displayTextAt(stock->fieldByName("Kol"), i);
            out += (i ? " " : "") + (i == stock->activeRow() ? "[" + kol + "]" : kol);
        }
        return out;
    }
    std::unique_ptr<Recorder> grid1;
    std::unique_ptr<Recorder> grid2;
};

// One case: what is done to the stock, the move that follows, and what the stock grid shows.
struct StockCase {
    const char* name;
    std::function<void(TTable&)> before;  // leaves a record pending
    std::function<void(TTable&)> move;
    const char* shows;
};

void PrintTo(const StockCase& c, std::ostream* os) { *os << c.name; }

class StockMoves : public StockLeavingTheRange, public ::testing::WithParamInterface<StockCase> {};

TEST_P(StockMoves, TheRowLeavesAndTheMoveGoesFromThePlaceItLeft) {
    const StockCase& c = GetParam();
    c.before(*stock);
    const bool newRow = stock->state() == DataSetState::Insert;
    const std::string naim = stock->fieldByName("Naim").asString();
    const std::string kol = stock->fieldByName("Kol").asString();
    c.move(*stock);
    EXPECT_EQ(window(), c.shows);
    // A new row only where Down's rule appended one at the end of the range.
    EXPECT_EQ(stock->state() == DataSetState::Insert, std::string(c.shows).ends_with("[]"));
    EXPECT_EQ(tableRows("NALICH.DB", "SELECT Naim FROM T WHERE Kol = " + kol),
              std::vector<std::string>{naim});
    EXPECT_EQ(tableRows("NALICH.DB", "SELECT count(*) FROM T"),
              std::vector<std::string>{std::to_string(stockRows().size() + (newRow ? 1 : 0))});
}

// The second row (Kol 2) moved to a product before Milk in the index (Bread) and to one after
// it (Soap): the move goes from its place between 1 and 3, and no row is appended.
const auto renameSecond = [](const char* naim) {
    return [naim](TTable& stock) { renameRow(stock, 1, naim); };
};
const auto renameFirst = [](TTable& stock) { renameRow(stock, 0, "Soap"); };
const auto renameLast = [](TTable& stock) { renameRow(stock, 3, "Soap"); };
const auto up = [](TTable& stock) { stock.moveBy(-1); };
const auto clickRow = [](int row) {
    return [row](TTable& stock) { stock.moveBy(row - stock.activeRow()); };
};
// A new row with Kol 9 for Soap, inserted before the row on window row 2 (Kol 3) or appended.
const auto newRowForSoap = [](bool append) {
    return [append](TTable& stock) {
        if (append) {
            stock.append();
        } else {
            stock.moveBy(2);
            stock.insert();
        }
        stock.fieldByName("Naim").setText("Soap");
        stock.fieldByName("Kol").setText("9");
    };
};

INSTANTIATE_TEST_SUITE_P(
    PostingMoves, StockMoves,
    ::testing::Values(
        StockCase{"to Bread, Up", renameSecond("Bread"), up, "[1] 3 4"},
        StockCase{"to Soap, Up", renameSecond("Soap"), up, "[1] 3 4"},
        // Tab past the last column runs Down's rule.
        StockCase{"to Bread, Down or Tab", renameSecond("Bread"), down, "1 [3] 4"},
        StockCase{"to Soap, Down or Tab", renameSecond("Soap"), down, "1 [3] 4"},
        StockCase{"to Bread, a click two rows below", renameSecond("Bread"), clickRow(3),
                  "1 3 [4]"},
        StockCase{"to Soap, a click two rows below", renameSecond("Soap"), clickRow(3),
                  "1 3 [4]"},
        StockCase{"to Soap, a click on the row above", renameSecond("Soap"), clickRow(0),
                  "[1] 3 4"},
        // At the edges of the range: nothing above the first row's place, nothing below the
        // last row's, where Down appends as on the last row.
        StockCase{"the first row to Soap, Up", renameFirst, up,
                  "[2] 3 4"},
        StockCase{"the first row to Soap, Down", renameFirst, down,
                  "[2] 3 4"},
        StockCase{"the last row to Soap, Up", renameLast, up,
                  "1 2 [3]"},
        StockCase{"the last row to Soap, Down", renameLast, down,
                  "1 2 3 []"},
        // A new row for another product is stored and leaves from where it stood: before the
        // row it was inserted at, or after the last row.
        StockCase{"an inserted row for Soap, Down", newRowForSoap(false), down, "1 2 [3] 4"},
        StockCase{"an inserted row for Soap, Up", newRowForSoap(false), up, "1 [2] 3 4"},
        StockCase{"an appended row for Soap, Up", newRowForSoap(true), up, "1 2 3 [4]"},
        StockCase{"an appended row for Soap, Down", newRowForSoap(true), down, "1 2 3 4 []"}),
    [](const ::testing::TestParamInfo<StockCase>& info) {
        std::string name;
        for (const char* p = info.param.name; *p != 0; ++p) {
            if (std::isalnum(static_cast<unsigned char>(*p))) {
                name += *p;
            }
        }
        return name;
    });

// After the row left, the rows around its place are the range's rows, and moves go on there.
TEST_F(StockLeavingTheRange, TheMovesGoOnOverTheRangesRows) {
    renameRow(*stock, 1, "Soap");
    stock->moveBy(-1);
    stock->first();
    EXPECT_EQ(window(), "[1] 3 4");
    EXPECT_EQ(stock->moveBy(1), 1);
    EXPECT_EQ(stock->moveBy(1), 1);
    EXPECT_EQ(window(), "1 3 [4]");
    EXPECT_EQ(stock->moveBy(1), 0);
    EXPECT_TRUE(stock->eof());
    EXPECT_EQ(stock->recordCount(), 3);
}

// The only row of a product moved away leaves an empty stock grid.
TEST_F(StockLeavingTheRange, TheOnlyRowMovedAwayLeavesNoRow) {
    goods->moveBy(-1);  // Bread: one stock row
    ASSERT_EQ(window(), "[8]");
    renameRow(*stock, 0, "Soap");
    stock->moveBy(-1);
    EXPECT_EQ(window(), "");
    EXPECT_FALSE(stock->hasCurrentRecord());
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    EXPECT_EQ(tableRows("NALICH.DB", "SELECT Naim FROM T WHERE Kol = 8"),
              std::vector<std::string>{"Soap"});
}

// A click on another goods row posts the stock row first; the stock grid then shows the stock of
// that product, the moved row among it, and Milk's stock without it when the goods come back.
TEST_F(StockLeavingTheRange, AClickInTheGoodsGridShowsTheRowUnderItsNewProduct) {
    renameRow(*stock, 1, "Soap");
    goods->moveBy(1);
    EXPECT_EQ(current(*goods), "Soap");
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    EXPECT_EQ(window(), "[2] 5");  // equal Naims in the order they were stored
    goods->moveBy(-2);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(window(), "[8]");
    goods->moveBy(1);
    EXPECT_EQ(window(), "[1] 3 4");
    EXPECT_EQ(stockFile(), (std::vector<std::string>{"Bread|8|A", "Milk|1|A", "Milk|3|C",
                                                     "Milk|4|D", "Soap|2|B", "Soap|5|C"}));
}

// Whether another program could write the table file at once: an exclusive lock taken without
// waiting. A statement of ours left unfinished would hold the file's read lock, and every writer
// would wait out its busy timeout.
std::string lockedBySomeone(const std::string& path) {
    sqlite3* db = nullptr;
    std::string out = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 0);
        const int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
        out = rc == SQLITE_OK ? "" : sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    sqlite3_close(db);
    return out;
}

TEST_F(StockLeavingTheRange, NoMoveLeavesATableFileLocked) {
    FIRMA_TABLE_FILES_ONLY();
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"a stock row renamed", [&] { renameRow(*stock, 1, "Soap"); }},
        {"Up posting it", [&] { stock->moveBy(-1); }},
        {"Down", [&] { down(*stock); }},
        {"Down appending", [&] { down(*stock); }},
        {"a goods move", [&] { goods->moveBy(1); }},
        {"a goods move back", [&] { goods->moveBy(-1); }},
        {"a goods key changed and posted", [&] {
             goods->edit();
             goods->fieldByName("Naim").setText("Oat");
             goods->moveBy(1);
         }},
    };
    for (const auto& [name, step] : steps) {
        SCOPED_TRACE(name);
        step();
        EXPECT_EQ(lockedBySomeone(tables.file("NAIM.db")), "");
        EXPECT_EQ(lockedBySomeone(tables.file("NALICH.DB")), "");
    }
}

// A new stock row that keeps the range's Naim stays, at its place in the order: the rows with
// equal Naim stand in the order they were stored.
TEST_F(StockLeavingTheRange, ANewRowInsideTheRangeStaysAtItsPlace) {
    stock->moveBy(1);
    stock->insert();
    stock->fieldByName("Kol").setText("9");
    stock->moveBy(-1);
    EXPECT_EQ(window(), "1 2 3 [4] 9");
}

}  // namespace
}  // namespace firma::test
