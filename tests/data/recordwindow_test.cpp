// The record window over real native tables: which records it holds after each move, which one
// is current, how far its content scrolled, the start and end flags, record numbers, sizing,
// rebuilding after a delete, and what a move costs in engine reads.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "data/RecordWindow.h"
#include "recordwindow_support.h"

namespace firma::test {
namespace {

using engine::Status;

// Reads the first field as a 64-bit integer. std::get throws for a field of another type and at()
// throws for an empty record, so the tests with new rows call this only on the rows around the new
// one.
std::int64_t keyOf(const WindowRow& r) { return std::get<std::int64_t>(r.record.at(0)); }

// The window as a line: the keys of its rows, the current one in brackets, e.g. "1 2 [3] 4 5".
std::string picture(const RecordWindow& w) {
    // No row is bracketed when currentRow() is outside the rows, and a window with no rows gives
    // an empty string.
    std::ostringstream out;
    for (int i = 0; i < w.rowCount(); ++i) {
        out << (i ? " " : "");
        if (i == w.currentRow()) {
            out << "[" << keyOf(w.row(i)) << "]";
        } else {
            out << keyOf(w.row(i));
        }
    }
    return out.str();
}

// In the numbers table the key is the sequence number: every row must carry it.
void expectNumbered(const RecordWindow& w) {
    // The match is strict, so a row whose number is unknown (-1) fails here. It holds only while
    // nothing has been deleted: once record 3 is gone, key 4 is the third record, which is why the
    // rebuild tests don't call this.
    for (int i = 0; i < w.rowCount(); ++i) {
        EXPECT_EQ(w.row(i).seq, keyOf(w.row(i))) << "row " << i << " of " << picture(w);
    }
}

// The window is attached to a raw pointer that m_cursor owns. The members are declared tables,
// cursor, window, so they are destroyed in the opposite order and the window goes before the
// cursor it points to.
class RecordWindowTest : public ::testing::Test {
protected:
    // Fills NUMS.db with `rows` records, attaches the cursor and only then sets the capacity. It
    // doesn't place the window on a record: each test calls first() or last() next. A failed
    // ASSERT here leaves only this helper, not the test that called it.
    void open(int rows, int capacity) {
        m_tables.makeNumbers(rows);
        m_cursor = m_tables.openCounting("NUMS.db");
        m_window.attach(m_cursor.get());
        ASSERT_TRUE(m_window.setCapacity(capacity).isOk());
    }
    // ASSERT_TRUE returns from ok() alone, so a test goes on after a failed step and later
    // expectations may fail as a consequence. The first failure reported is the one to look at.
    void ok(const Status& s) { ASSERT_TRUE(s.isOk()) << static_cast<int>(s.code()); }

    RealTables m_tables;
    std::unique_ptr<CountingCursor> m_cursor;
    RecordWindow m_window;
};

// One row of the move table. The start is first() or last(), then the moves run; `moved` and
// `scrolled` are compared only when there is at least one move.
struct MoveCase {
    const char* name;
    int rows;
    bool fromLast;
    std::vector<int> moves;  // moveBy calls in order; the last one's result is checked
    const char* picture;
    // Records really travelled, negative when going up. It can be less than what was asked: 100
    // down from record 1 of 20 gives 19.
    int moved;
    // How far the top row shifted, with the same sign rule. Seven down from record 1 with five
    // rows changes the top key from 1 to 4, so it is 3.
    int scrolled;
    // Standing on the first record is not enough for this flag: in "one_record_down" the only
    // record stays current, yet the move down leaves bof false and eof true.
    bool bof;
    bool eof;
};

// The base already derives from testing::Test, so only WithParamInterface is added; TestWithParam
// would bring in a second Test base.
class RecordWindowMoves : public RecordWindowTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(RecordWindowMoves, HoldsTheRecordsAroundTheCurrentOne) {
    const MoveCase& c = GetParam();
    open(c.rows, 5);
    ok(c.fromLast ? m_window.last() : m_window.first());
    // Each moveBy reports on itself, not on the sum. For {7, -6} the expected result is -6 moved
    // and -2 scrolled, the figures of the second call.
    MoveResult r;
    for (int n : c.moves) {
        ok(m_window.moveBy(n, &r));
    }
    EXPECT_EQ(picture(m_window), c.picture);
    if (!c.moves.empty()) {
        EXPECT_EQ(r.moved, c.moved);
        EXPECT_EQ(r.scrolled, c.scrolled);
        // first() or last() has already filled the window, so a move exchanges rows without
        // changing how many there are.
        EXPECT_FALSE(r.rowCountChanged);
    }
    EXPECT_EQ(m_window.bof(), c.bof);
    EXPECT_EQ(m_window.eof(), c.eof);
    EXPECT_EQ(m_window.recNo(), keyOf(m_window.current()));
    expectNumbered(m_window);
    EXPECT_TRUE(m_window.checkInvariants());
    // The engine stands on the current record.
    engine::Record rec;
    // The record is read through the inner cursor, past the counting wrapper. The engine's
    // position matters because edits such as deleteCurrent() act on it; a window that looked right
    // over a misplaced cursor would delete another record.
    std::int64_t seq = 0;
    ok(m_cursor->inner().getCurrent(&rec, &seq, engine::LockMode::None));
    EXPECT_EQ(std::get<std::int64_t>(rec[0]), keyOf(m_window.current()));
}

// The window slides only as far as it must. From "[1] 2 3 4 5", five down lands on 6, one below
// the last row, so the top becomes 2. From "4 5 6 7 [8]", six up lands on 2, two above the top
// row, so the top becomes 2 and the current row is the first. The case names become test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordWindowMoves,
    ::testing::Values(
        MoveCase{"first", 20, false, {}, "[1] 2 3 4 5", 0, 0, true, false},
        MoveCase{"inside_the_window", 20, false, {2}, "1 2 [3] 4 5", 2, 0, false, false},
        MoveCase{"to_the_last_row", 20, false, {4}, "1 2 3 4 [5]", 4, 0, false, false},
        MoveCase{"one_past_the_last_row", 20, false, {5}, "2 3 4 5 [6]", 5, 1, false, false},
        MoveCase{"a_page_and_more", 20, false, {7}, "4 5 6 7 [8]", 7, 3, false, false},
        MoveCase{"up_at_the_first_record", 20, false, {-1}, "[1] 2 3 4 5", 0, 0, true, false},
        MoveCase{"far_past_the_end", 20, false, {100}, "16 17 18 19 [20]", 19, 15, false, true},
        MoveCase{"down_then_up_inside", 20, false, {7, -2}, "4 5 [6] 7 8", -2, 0, false, false},
        MoveCase{"down_then_up_past_the_top", 20, false, {7, -6}, "[2] 3 4 5 6", -6, -2, false,
                 false},
        MoveCase{"last", 20, true, {}, "16 17 18 19 [20]", 0, 0, false, true},
        MoveCase{"up_from_the_last", 20, true, {-3}, "16 [17] 18 19 20", -3, 0, false, false},
        MoveCase{"up_past_the_top_from_the_last", 20, true, {-6}, "[14] 15 16 17 18", -6, -2,
                 false, false},
        MoveCase{"down_at_the_last_record", 20, true, {1}, "16 17 18 19 [20]", 0, 0, false, true},
        MoveCase{"to_the_start_from_the_last", 20, true, {-100}, "[1] 2 3 4 5", -19, -15, true,
                 false},
        MoveCase{"small_table_first", 3, false, {}, "[1] 2 3", 0, 0, true, false},
        MoveCase{"small_table_past_the_end", 3, false, {5}, "1 2 [3]", 2, 0, false, true},
        MoveCase{"small_table_last", 3, true, {}, "1 2 [3]", 0, 0, false, true},
        MoveCase{"one_record_down", 1, false, {1}, "[1]", 0, 0, false, true}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

// An empty table is a normal state, not an error: first(), moveBy() and last() all succeed,
// nothing moves, and -1 stands for both the missing row and the missing record number.
TEST_F(RecordWindowTest, EmptyTableHasNoRowsAndStandsAtBothEnds) {
    open(0, 5);
    ok(m_window.first());
    EXPECT_TRUE(m_window.empty());
    EXPECT_EQ(m_window.currentRow(), -1);
    EXPECT_TRUE(m_window.bof());
    EXPECT_TRUE(m_window.eof());
    EXPECT_EQ(m_window.recNo(), -1);
    EXPECT_EQ(m_window.recordCount(), 0);
    MoveResult r;
    ok(m_window.moveBy(3, &r));
    EXPECT_EQ(r.moved, 0);
    ok(m_window.last());
    EXPECT_TRUE(m_window.empty());
    EXPECT_TRUE(m_window.eof());
}

struct CapacityCase {
    const char* name;
    bool fromLast;
    int move;
    int capacity;
    const char* picture;
};

class RecordWindowCapacity : public RecordWindowTest,
                             public ::testing::WithParamInterface<CapacityCase> {};

// After the move the capacity changes from 5 to the case's value. The current record must survive,
// while the rows around it are dropped or read as needed.
TEST_P(RecordWindowCapacity, KeepsTheCurrentRecord) {
    const CapacityCase& c = GetParam();
    open(20, 5);
    ok(c.fromLast ? m_window.last() : m_window.first());
    MoveResult r;
    ok(m_window.moveBy(c.move, &r));
    // Starts as false so that the true expected below can only come from setCapacity().
    bool changed = false;
    ok(m_window.setCapacity(c.capacity, &changed));
    EXPECT_EQ(picture(m_window), c.picture);
    EXPECT_EQ(m_window.capacity(), c.capacity);
    EXPECT_TRUE(changed);
    expectNumbered(m_window);
    EXPECT_TRUE(m_window.checkInvariants());
}

// Shrinking gives up rows below the current one first and takes them from the top when that isn't
// enough: "4 5 6 7 [8]" cut to three rows becomes "6 7 [8]". Growing reads below first, and above
// when the table ends: "16 17 18 19 [20]" grown to eight starts at 13. A capacity of 30 over 20
// records holds 20 rows, but capacity() still reports 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordWindowCapacity,
    ::testing::Values(
        CapacityCase{"shrink_drops_rows_below_first", false, 2, 3, "1 2 [3]"},
        CapacityCase{"shrink_then_rows_above", false, 7, 3, "6 7 [8]"},
        CapacityCase{"shrink_to_one", false, 2, 1, "[3]"},
        CapacityCase{"grow_reads_below", false, 7, 8, "4 5 6 7 [8] 9 10 11"},
        CapacityCase{"grow_at_the_end_reads_above", true, 0, 8, "13 14 15 16 17 18 19 [20]"},
        CapacityCase{"grow_past_the_table", false, 1, 30,
                     "1 [2] 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20"}),
    [](const ::testing::TestParamInfo<CapacityCase>& info) { return std::string(info.param.name); });

// With five rows the middle is row 2, so record 10 gets 8 and 9 above it. Record 2 has just one
// predecessor and stands on row 1. Record 19 has one follower, so the window is filled from above
// and it stands on row 3.
TEST_F(RecordWindowTest, GoingToARecordNumberPutsItInTheMiddleAsFarAsRecordsPrecedeIt) {
    open(20, 5);
    ok(m_window.first());
    ok(m_window.moveToSeqNo(10));
    EXPECT_EQ(picture(m_window), "8 9 [10] 11 12");
    ok(m_window.moveToSeqNo(2));
    EXPECT_EQ(picture(m_window), "1 [2] 3 4 5");
    ok(m_window.moveToSeqNo(19));
    EXPECT_EQ(picture(m_window), "16 17 18 [19] 20");
    expectNumbered(m_window);
    // A number past the end gives Eof and must leave the window, the current row and the record
    // number as they were.
    EXPECT_EQ(m_window.moveToSeqNo(21).code(), engine::Code::Eof);
    EXPECT_EQ(picture(m_window), "16 17 18 [19] 20");
    EXPECT_EQ(m_window.recNo(), 19);
}

TEST_F(RecordWindowTest, RebuildingAfterADeleteShowsTheFollowingRecordOnTheSameRow) {
    open(20, 5);
    ok(m_window.first());
    MoveResult r;
    ok(m_window.moveBy(2, &r));
    ok(m_cursor->deleteCurrent());  // the engine stands on record 3
    ok(m_window.rebuild());
    EXPECT_EQ(picture(m_window), "1 2 [4] 5 6");
    EXPECT_EQ(m_window.recordCount(), 19);
    // Key 4 is now the third record of 19, so its number is 3: numbers follow the position in the
    // order, not the key.
    EXPECT_EQ(m_window.recNo(), 3);
}

// Nothing follows the deleted record, so the one before it becomes current. It stays on the bottom
// row, and the window is filled from above, starting at 15.
TEST_F(RecordWindowTest, RebuildingAfterDeletingTheLastRecordShowsTheOneBefore) {
    open(20, 5);
    ok(m_window.last());
    ok(m_cursor->deleteCurrent());
    ok(m_window.rebuild());
    EXPECT_EQ(picture(m_window), "15 16 17 18 [19]");
    EXPECT_EQ(m_window.recNo(), 19);
}

// Record 9 is deleted on row 2. Record 10 takes that row because 7 and 8 can still fill the two
// rows above it, and 12 is read in at the bottom.
TEST_F(RecordWindowTest, RebuildingKeepsTheScreenRowWhenEnoughRecordsPrecede) {
    open(20, 5);
    ok(m_window.first());
    MoveResult r;
    ok(m_window.moveBy(10, &r));  // "7 8 9 10 [11]"
    ok(m_window.moveBy(-2, &r));  // "7 8 [9] 10 11"
    ok(m_cursor->deleteCurrent());
    ok(m_window.rebuild());
    EXPECT_EQ(picture(m_window), "7 8 [10] 11 12");
}

// When no record is left, rebuild() still succeeds and gives the same state as an empty table.
TEST_F(RecordWindowTest, RebuildingAfterDeletingTheOnlyRecordLeavesNoCurrentRecord) {
    open(1, 5);
    ok(m_window.first());
    ok(m_cursor->deleteCurrent());
    ok(m_window.rebuild());
    EXPECT_TRUE(m_window.empty());
    EXPECT_EQ(m_window.recNo(), -1);
    EXPECT_EQ(m_window.recordCount(), 0);
}

// The window was "1 2 [3] 4 5". The new row takes row 2, 3 and 4 move down one row, and 5 drops
// out because the capacity stays 5. The new row has no record number, since the table doesn't hold
// it yet.
TEST_F(RecordWindowTest, AnInsertedRowStandsAtTheCurrentRowAndTheLastRowDropsOut) {
    open(20, 5);
    ok(m_window.first());
    MoveResult r;
    ok(m_window.moveBy(2, &r));
    m_window.insertRow(m_cursor->blankRecord());
    // The rows are read by index below, so a wrong count has to stop the test here.
    ASSERT_EQ(m_window.rowCount(), 5);
    EXPECT_EQ(m_window.currentRow(), 2);
    EXPECT_EQ(m_window.current().flag, WindowRowFlag::New);
    EXPECT_EQ(keyOf(m_window.row(3)), 3);
    EXPECT_EQ(keyOf(m_window.row(4)), 4);
    EXPECT_EQ(m_window.recNo(), -1);
    EXPECT_TRUE(m_window.checkInvariants());
    // Cancelling: the engine stands on the record the new row stood before.
    ok(m_window.rebuild());
    EXPECT_EQ(picture(m_window), "1 2 [3] 4 5");
}

// The window leaves record 1 for the end of the table. One of the five rows is taken by the new
// row, so the last four records, 17 to 20, stand above it.
TEST_F(RecordWindowTest, AnAppendedRowIsTheLastRowAfterTheLastRecords) {
    open(20, 5);
    ok(m_window.first());
    ok(m_window.appendRow(m_cursor->blankRecord()));
    ASSERT_EQ(m_window.rowCount(), 5);
    EXPECT_EQ(m_window.currentRow(), 4);
    EXPECT_EQ(m_window.current().flag, WindowRowFlag::NewAfterLast);
    EXPECT_EQ(keyOf(m_window.row(0)), 17);
    EXPECT_EQ(keyOf(m_window.row(3)), 20);
}

// The same insertRow() call that marks a row New among records marks it NewBeforeFirst when there
// are none. rebuild() then drops the row and the window is empty again.
TEST_F(RecordWindowTest, ANewRowInAnEmptyTableStandsBeforeTheFirst) {
    open(0, 5);
    ok(m_window.first());
    m_window.insertRow(m_cursor->blankRecord());
    EXPECT_EQ(m_window.rowCount(), 1);
    EXPECT_EQ(m_window.current().flag, WindowRowFlag::NewBeforeFirst);
    ok(m_window.rebuild());
    EXPECT_TRUE(m_window.empty());
}

// A move reads the rows of the window and a few around it, whatever the table's size, and
// counts nothing; only the last record and a jump by number ask for a count.
TEST_F(RecordWindowTest, AMoveCostsTheWindowNotTheTable) {
    constexpr int kCapacity = 10;
    // The table is 30 times the capacity, so a move that walked the whole table would break the
    // limits below by far.
    open(300, kCapacity);
    m_cursor->resetCounters();
    ok(m_window.first());
    // Read from the start: the rows once each and back to the first by its bookmark; nothing
    // above the first record is looked for.
    EXPECT_EQ(m_cursor->reads, kCapacity + 1);
    MoveResult r;
    // Inside the window the rows are in hand: one positioning, no reading of the rows between.
    m_cursor->resetCounters();
    // Eight down from row 0 ends on row 8 of rows 0 to 9, so the window doesn't scroll.
    ok(m_window.moveBy(kCapacity - 2, &r));
    EXPECT_EQ(m_cursor->reads, 1);
    ok(m_window.moveBy(-(kCapacity - 2), &r));
    // Starting from record 1, these steps lead to 2, 3, 13, 12, 2 and 32, so they cover moves
    // inside the window, scrolling both ways and a jump longer than the window.
    for (int step : {1, 1, kCapacity, -1, -kCapacity, kCapacity * 3}) {
        m_cursor->resetCounters();
        ok(m_window.moveBy(step, &r));
        // An upper limit, not an exact cost: for a step of 30 with ten rows it allows 43 reads.
        EXPECT_LE(m_cursor->reads, std::abs(step) + kCapacity + 3) << "moveBy(" << step << ")";
        EXPECT_EQ(m_cursor->counts, 0);
    }
    m_cursor->resetCounters();
    ok(m_window.last());
    EXPECT_LE(m_cursor->reads, 2 * kCapacity + 4);
    EXPECT_EQ(m_cursor->counts, 1);
    EXPECT_EQ(m_window.recNo(), 300);
    m_cursor->resetCounters();
    EXPECT_EQ(m_window.recordCount(), 300);  // known from the end: no count again
    EXPECT_EQ(m_cursor->counts, 0);
    m_cursor->resetCounters();
    ok(m_window.moveToSeqNo(150));
    EXPECT_EQ(m_cursor->counts, 1);
    EXPECT_LE(m_cursor->reads, 3 * kCapacity + 5);
    EXPECT_EQ(m_window.recNo(), 150);
    m_cursor->resetCounters();
    ok(m_window.rebuild());
    EXPECT_LE(m_cursor->reads, 3 * kCapacity + 5);
    EXPECT_EQ(m_cursor->counts, 0);
}

TEST_F(RecordWindowTest, ARangeNumbersItsOwnRows) {
    // STOCK.db: Id (primary key), Naim with an index; three rows for "B" among others.
    engine::TableDef def;
    def.columns.push_back(column("Id", engine::FieldType::Int32));
    def.columns.push_back(column("Naim", engine::FieldType::String, 10));
    def.primaryKey = {"Id"};
    ASSERT_TRUE(engine::createTable(m_tables.where("STOCK.db"), def).isOk());
    ASSERT_TRUE(engine::createIndex(m_tables.where("STOCK.db"), {"Naim", {"Naim"}, false}).isOk());
    {
        // This cursor lives only in the block, so it is gone before the counting cursor opens the
        // same table.
        auto cur = m_tables.open("STOCK.db");
        int id = 1;
        // The ids run from 1 to 7, which gives "B" the ids 2, 4 and 6.
        for (const char* n : {"A", "B", "C", "B", "A", "B", "C"}) {
            ok(cur->insert({engine::Value(std::int64_t(id++)), engine::Value(std::string(n))}));
        }
    }
    m_cursor = m_tables.openCounting("STOCK.db");
    ok(m_cursor->switchIndex("Naim"));
    engine::KeyRange range;
    // The bounds are laid out like a record: a blank in the Id place, then the name. Low and high
    // are equal, so only the "B" rows are in range.
    range.low = {engine::Value{}, engine::Value(std::string("B"))};
    range.high = range.low;
    range.fields = 1;
    ok(m_cursor->setRange(range));
    m_window.attach(m_cursor.get());
    ok(m_window.setCapacity(5));
    m_cursor->resetCounters();
    ok(m_window.first());
    EXPECT_EQ(picture(m_window), "[2] 4 6");
    EXPECT_EQ(m_cursor->reads, 3 + 1 + 1);  // the range's rows, its end, back to the first
    EXPECT_TRUE(m_window.bof());
    ok(m_window.setCapacity(2));
    EXPECT_EQ(picture(m_window), "[2] 4");
    MoveResult r;
    // From "[2] 4", two down reaches 6, the third row of the range. With two rows in the window,
    // that scrolls it by one.
    ok(m_window.moveBy(2, &r));
    EXPECT_EQ(picture(m_window), "4 [6]");
    EXPECT_EQ(r.scrolled, 1);
    // The number is the position within the range, 3, while the key is 6 and the position in the
    // whole order is 5.
    EXPECT_EQ(m_window.recNo(), 3);
    EXPECT_EQ(m_window.row(0).seq, 2);
    ok(m_window.moveBy(1, &r));
    EXPECT_TRUE(m_window.eof());
    EXPECT_EQ(m_window.recordCount(), 3);
    ok(m_window.last());
    EXPECT_EQ(m_window.recNo(), 3);
    ok(m_window.moveBy(-2, &r));
    EXPECT_EQ(picture(m_window), "[2] 4");
    EXPECT_EQ(m_window.recNo(), 1);

    // The range removed with the record kept (as the master link does when it lets go): the
    // number it had in the range (3) is not its number in the whole order (5: A1 A5 B2 B4 B6).
    ok(m_window.moveBy(2, &r));
    EXPECT_EQ(picture(m_window), "4 [6]");
    // The bookmark is taken before the range is removed, so that the cursor can be put back on
    // record 6 afterwards.
    const engine::Bookmark here = m_cursor->bookmark();
    ok(m_cursor->resetRange());
    ok(m_cursor->gotoBookmark(here));
    // The count known so far, 3, belonged to the range. It is dropped before rebuild() so that
    // rows aren't numbered from it.
    m_window.invalidateCount();
    ok(m_window.rebuild(m_window.currentRow()));
    EXPECT_EQ(picture(m_window), "4 [6]");
    for (int i = 0; i < m_window.rowCount(); ++i) {
        const std::int64_t seq = m_window.row(i).seq;
        const std::int64_t right = keyOf(m_window.row(i)) == 6 ? 5 : 4;
        // An unknown number (-1) is accepted here, but a number left over from the range is not:
        // key 6 may show 5 and key 4 may show 4, never 3 or 2.
        EXPECT_TRUE(seq == -1 || seq == right) << "row " << i << ": " << seq;
    }
}

}  // namespace
}  // namespace firma::test
