// Inside the native driver: a cursor on one table file.
//
// Positions. The cursor is in one of four states:
//   Bof   before the first row of the current order and range;
//   Eof   after the last one;
//   Row   on a row: m_key holds its key in the current order (key columns, then rowid);
//   Crack between rows: m_key holds a key prefix, m_after says whether the crack lies after
//         every row starting with that prefix or before every such row.
// Every move is one or a few keyset queries, "the next row after this key" ordered by the key
// and bounded by LIMIT 1; the rowid breaks ties, so the order is total. A query that needs to
// step over NULLs (which SQLite sorts first) is split into branches, each an index seek.
// A range narrows the order to rows whose first N key columns lie between two bounds; moves
// check the bound of the side they go to.
//
// Sequence numbers. m_seq is the 1-based number of the current row, or for a crack the number
// of rows before it (0 at Bof), or -1 when unknown. Moves carry it along; only count() and
// setToSeqNo() count rows. m_count caches the last known number of rows in the range.
// Without a range, count() reads the number that the table file keeps (Storage.h), in one
// step whatever the table's size; with a range it counts the range's rows.
//
// Read-ahead. Moves in one direction fetch growing windows of rows in one query; the rows
// after the current one wait in m_ahead, the rows passed on the way in m_passed, so that turning
// round and going back to a bookmark of the run cost no query. Every jump, range or order
// change and every write of this cursor drops them; getCurrent always reads the row afresh.
#pragma once

#include <sqlite3.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/RecordLock.h"
#include "engine/RowWriter.h"
#include "engine/Storage.h"

namespace firma::engine::detail {

// What every database and cursor of one engine shares.
struct EngineShared {
    std::vector<std::string> passwords;       // session passwords, in memory only
    std::map<std::string, bool> verified;     // password hash -> opened by a session password
    Status last;                              // the last failed operation
    void note(const Status& s) {
        if (!s.isOk() && s.code() != Code::Bof && s.code() != Code::Eof) {
            last = s;
        }
    }
};

class NativeCursor final : public Cursor {
public:
    static Status open(std::shared_ptr<EngineShared> shared, const std::string& path,
                       const std::string& name, OpenMode mode, ShareMode share,
                       std::unique_ptr<Cursor>* out);
    ~NativeCursor() override;

    const TableInfo& info() const override { return m_info; }
    Status switchIndex(std::string_view name) override;
    const IndexDesc& currentIndex() const override { return m_order; }
    Status first() override;
    Status last() override;
    Bookmark bookmark() const override;
    Status gotoBookmark(const Bookmark& bm) override;
    Status getCurrent(Record* out, std::int64_t* seq, LockMode lock) override;
    Status getNext(Record* out, std::int64_t* seq) override;
    Status getPrior(Record* out, std::int64_t* seq) override;
    Status releaseLock() override;
    Status count(std::int64_t* out) override;
    Status setToSeqNo(std::int64_t seq) override;
    Status modify(const Record& rec) override;
    Status insert(const Record& rec) override;
    Status deleteCurrent() override;
    Record blankRecord() const override;
    Status placeBetween(const Record& rec) override;
    Status extractKey(const Record& rec, int fields, std::vector<Value>* key) const override;
    Status setRange(const KeyRange& range) override;
    Status resetRange() override;

private:
    enum class Pos { Bof, Eof, Row, Crack };
    struct Fetched {
        std::int64_t rowid = 0;
        std::vector<SqlVal> values;  // per column
    };
    struct Range {
        bool active = false;
        std::size_t fields = 0;
        std::vector<SqlVal> low, high;
        bool lowInclusive = true, highInclusive = true;
    };

    NativeCursor() = default;
    Status note(Status s) const;
    Status useOrder(const IndexDesc& desc);
    // Inside a write transaction: installs the row count triggers and the count where the file
    // does not keep them (yet); true when it did. rowCountNowKept() after the commit.
    bool startKeepingRowCount();
    void rowCountNowKept();

    std::size_t keyCount() const { return m_orderCols.size(); }
    std::string keyColumn(std::size_t j) const;  // j == keyCount(): rowid
    std::vector<SqlVal> keyOf(const Fetched& f) const;
    void keyInto(const Fetched& f, std::vector<SqlVal>* key) const;  // reuses key's storage

    // The next (forward) or previous row from a position given by a key prefix. `inclusive`
    // takes the rows that start with the prefix too.
    // Appends up to `limit` rows to `rows`, in the direction's order.
    Status seek(bool forward, const std::vector<SqlVal>& prefix, bool inclusive, std::size_t limit,
                std::vector<Fetched>* rows);
    Status runQuery(const std::string& where, const std::vector<SqlVal>& params, bool forward,
                    std::size_t limit, std::vector<Fetched>* rows);
    // runQuery for a move, stopping at the range's bound on the side it goes to.
    Status runBounded(const std::string& where, const std::vector<SqlVal>& params, bool forward,
                      std::size_t limit, std::vector<Fetched>* rows);
    void clearAhead();  // drops the rows in hand (read ahead and passed)
    void pass();        // the current row joins the rows passed
    void turnRound();   // the moves go the other way: rows passed and read ahead swap
    // Stands on the row `rowid` when it is among the rows in hand, without a query.
    bool standOnRowInHand(std::int64_t rowid, std::int64_t seq);
    bool belowRange(const std::vector<SqlVal>& key) const;
    bool aboveRange(const std::vector<SqlVal>& key) const;
    // The same for a fetched row, without copying its key.
    int compareToBound(const Fetched& row, const std::vector<SqlVal>& bound) const;
    bool belowRange(const Fetched& row) const;
    bool aboveRange(const Fetched& row) const;
    Status move(bool forward, Record* out, std::int64_t* seq);
    Status readByRowid(std::int64_t rowid, Fetched* row, bool* found);
    // The range as an SQL condition (for count and setToSeqNo, which may scan the range).
    std::string rangeCondition(std::vector<SqlVal>* params) const;
    Status prepareCached(const std::string& sql, sqlite3_stmt** out);
    Status recordToSql(const Record& rec, bool forInsert, std::vector<SqlVal>* out) const;
    Status writable() const;
    void standOn(const Fetched& row, std::int64_t seq);
    Record toRecord(const Fetched& row) const;
    void recordInto(const Fetched& row, Record* out) const;  // reuses out's storage
    void unlockHeld();

    std::shared_ptr<EngineShared> m_shared;
    sqlite3* m_db = nullptr;
    std::string m_path;
    TableMeta m_meta;
    TableInfo m_info;
    LockFile m_locks;

    IndexDesc m_order;
    std::vector<std::size_t> m_orderCols;  // 0-based column indexes of the order's key
    bool m_orderNotNull = false;           // every key column is declared NOT NULL
    bool m_orderUnique = false;            // the key columns alone identify a row
    std::string m_select;                  // SELECT rowid, columns FROM table
    std::string m_orderAsc, m_orderDesc;   // ORDER BY clauses
    Range m_range;
    std::string m_rangeTag;  // the range as bookmarks remember it (Bookmark::range)

    Pos m_pos = Pos::Bof;
    std::vector<SqlVal> m_key;
    bool m_after = false;
    Fetched m_row;  // valid when m_pos == Row
    std::int64_t m_seq = 0;
    std::int64_t m_count = -1;
    std::int64_t m_lockedRowid = 0;

    // Read-ahead: rows after the current one in the direction of the last moves, fetched by
    // the same query. Windows of 1, 2, 4 ... kMaxWindow rows after a jump; from either end
    // kEndWindow, then four times as many, up to kMaxWindow (4, 16, 32: a screen of 20 rows
    // in two queries). Dropped by every jump and write.
    //
    // Why these sizes: a query's fixed cost (taking and dropping the file's read lock, the
    // journal checks) is about that of fetching 15 rows, so a window far beyond what the
    // reader takes wastes as much as a query too many. The first window from an end stays
    // small because a single row (first, last) is the commonest read there.
    static constexpr std::size_t kMaxWindow = 32;
    static constexpr std::size_t kEndWindow = 4;  // first window read from Bof or Eof
    // The same under a range: a range is shown a screen at a time (the detail grid), so its
    // first window is a screen of 20 rows in one query; the query stops at the range's end,
    // so that a small range costs no more than its rows.
    static constexpr std::size_t kRangeEndWindow = 20;
    // Rows passed: the rows of the run in hand before the current one, nearest last, up to
    // kMaxPassed. Turning round reads them first (getPrior after getNext costs no query), and
    // gotoBookmark to one of them stands on it without a query. m_passedFromEnd: nothing
    // stands before the first of them (the run started at Bof or Eof).
    static constexpr std::size_t kMaxPassed = 64;
    std::deque<Fetched> m_passed;
    bool m_passedFromEnd = false;
    std::deque<Fetched> m_ahead;
    bool m_aheadForward = true;
    bool m_aheadEnd = false;  // the window reached the end of the order or range
    bool m_walkFromEnd = false;  // the moves in hand started at Bof or Eof
    std::size_t m_window = 1;

    std::map<std::string, Stmt> m_stmts;
    std::unique_ptr<RowWriter> m_writer;  // made by the first insert; before m_db closes
};

}  // namespace firma::engine::detail
