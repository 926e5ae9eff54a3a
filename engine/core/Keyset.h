// The walk through a table's order that every driver shares: positions, keyset moves, ranges,
// read-ahead, sequence numbers and bookmarks. A driver gives it the SQL dialect it speaks and a
// source that runs the statements it builds; everything else about moving is here, once.
//
// Positions. The keyset is in one of four states:
//   Bof   before the first row of the current order and range;
//   Eof   after the last one;
//   Row   on a row: key() holds its key in the current order (key columns, then row id);
//   Crack between rows: key() holds a key prefix, and the crack lies after every row starting
//         with that prefix (after a delete) or before every such row (placeBetween).
// Every move is one or a few keyset queries, "the next rows after this key" ordered by the key
// and bounded by LIMIT, never OFFSET; the row id breaks ties, so the order is total (a unique
// order needs no tie-breaker and orders by its key columns alone). NULL sorts first ascending
// in every driver. A query that needs to step over NULLs is split into branches, each an index
// seek. A range narrows the order to rows whose first N key columns lie between two bounds; it
// goes into the WHERE, and moves check the bound of the side they go to.
//
// Sequence numbers. seq() is the 1-based number of the current row, or for a crack the number
// of rows before it (0 at Bof), or -1 when unknown. Moves carry it along; only count() and
// setToSeqNo() count rows. knownCount() is the last known number of rows in the range.
//
// Going to a sequence number. A jump near the start of the order counts its way there with
// OFFSET. A jump further on starts from a sampled position: the full key of every
// sampleStep()-th row of the current order and range, from the start up to the furthest jump
// so far, each taken from the one before by a query that reads the key columns alone (an
// index of the order answers it without the table's rows) and skips sampleStep() - 1 rows. A
// jump seeks to the nearest sample before its number and skips fewer than sampleStep() rows
// from there, whatever the table's size; only a jump beyond the samples in hand pays for the
// rows up to it, once, at about the cost of an OFFSET to it. Those samples are taken in steps
// of at most kSampleSliceMs, each step one read transaction of the driver (so the samples of
// one step are of one moment, and another program's writer waits at most that long), with
// the driver's working() between steps (so that the window is painted). The samples hold while
// the driver's change stamp stays the same (another program's write drops them, and a build
// that finds it changed starts again, up to kSampleRestarts times before it counts once from
// the start instead); this keyset's own inserts, deletes and key changes renumber the samples
// after the row. Drivers without a change stamp always count.
//
// Read-ahead. Moves in one direction fetch growing windows of rows in one query; the rows
// after the current one wait ahead, the rows passed on the way are kept, so that turning round
// and going back to a bookmark of the run cost no query. Every jump, range or order change and
// every write drops them (standOn, leaveRow).
//
// Values are kept in their stored form (SqlVal, engine/core/Values.h), the same for every driver, and
// compared as the dialect says its server compares them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Engine.h"
#include "engine/core/TableDefinition.h"

namespace firma::engine::detail {

// Parameter values.
inline SqlVal sqlInt(std::int64_t i) {
    SqlVal v;
    v.kind = SqlVal::Int;
    v.i = i;
    return v;
}
inline SqlVal sqlText(std::string s) {
    SqlVal v;
    v.kind = SqlVal::Text;
    v.s = std::move(s);
    return v;
}

// One row as a keyset query fetches it: its row id, then its values in stored form.
struct KeyRow {
    std::int64_t rowid = 0;
    std::vector<SqlVal> values;  // per column
};

// A statement ready to run: its text in the dialect's placeholders and its parameters in order.
struct SqlStatement {
    std::string text;
    std::vector<SqlVal> params;
};

// What differs between the SQL of two servers.
class SqlDialect {
public:
    virtual ~SqlDialect() = default;
    // Appends the placeholder of parameter number `n` (1-based).
    virtual void placeholder(std::size_t n, std::string* out) const = 0;
    // The column that numbers the rows (the tie-breaker of every order).
    virtual const std::string& rowidColumn() const = 0;
    // An ORDER BY term; NULL comes first ascending and last descending.
    virtual std::string orderTerm(const std::string& quotedColumn, bool descending) const = 0;
    // Whether a row value over key columns and the row id is one index seek. When not, a seek
    // from a full key is split: the rows of that key beyond the row id, then the greater keys.
    virtual bool rowValueSeeksRowid() const = 0;
    // Compares two stored values of `column` as the server's order does.
    virtual int compare(const ColumnDesc& column, const SqlVal& a, const SqlVal& b) const;
    // How many rows apart the samples of far jumps are (Keyset: going to a sequence number):
    // a later jump skips fewer rows than that from its sample.
    virtual std::int64_t sampleStep() const { return 256; }
    // How many samples of a far jump one query takes (the query skipping from each sample to
    // the next on the server); 1: one query per sample. Where a query is a round trip to a
    // server, many per query.
    virtual std::size_t samplesPerQuery() const { return 1; }
};

// SQL text with parameters at their places, rendered in a dialect's placeholders at the end.
class SqlText {
public:
    SqlText() = default;
    explicit SqlText(std::string text) : m_text(std::move(text)) {}
    SqlText& add(std::string_view text) {
        m_text.append(text);
        return *this;
    }
    SqlText& add(const SqlText& other);
    SqlText& param(const SqlVal& v) {
        m_params.emplace_back(m_text.size(), v);
        return *this;
    }
    bool empty() const { return m_text.empty(); }
    SqlStatement render(const SqlDialect& dialect) const;

private:
    std::string m_text;
    std::vector<std::pair<std::size_t, SqlVal>> m_params;  // text position, value
};

// What the keyset asks of its driver: running the statements it built.
class KeysetSource {
public:
    virtual ~KeysetSource() = default;
    // Runs a query whose columns are the row id, then every column of the table in order, and
    // appends its rows to `rows` until it holds `limit` rows.
    virtual Status fetchRows(const SqlStatement& statement, std::size_t limit,
                             std::vector<KeyRow>* rows) = 0;
    // Runs a query of one integer (a count).
    virtual Status fetchCount(const SqlStatement& statement, std::int64_t* out) = 0;
    // A number that changes whenever another program or connection has changed the table
    // since this one last asked; false when the driver cannot tell, and then no positions are
    // sampled (see Keyset::setToSeqNo). The keyset's own writes never change it.
    virtual bool changeStamp(std::int64_t* stamp) {
        (void)stamp;
        return false;
    }
    // A read transaction around several queries, so that they see the table as it was at one
    // moment (and pay for taking the file's read lock once); a driver that cannot hold one
    // runs each query on its own.
    virtual Status beginRead() { return Status::ok(); }
    virtual void endRead() {}
    // Called between the steps of a long piece of work (building the samples of a far jump)
    // begun at `sinceMs` (monotonicMs), where the driver may let its caller repaint.
    virtual void working(std::int64_t sinceMs) { (void)sinceMs; }

protected:
    // A row to fill in fetchRows: one that the keyset no longer holds, with its values' buffers,
    // so that reading a row allocates nothing once a walk is under way; else a new one.
    KeyRow spareRow() {
        if (!m_spare || m_spare->empty()) {
            return KeyRow{};
        }
        KeyRow row = std::move(m_spare->back());
        m_spare->pop_back();
        return row;
    }

private:
    friend class Keyset;
    std::vector<KeyRow>* m_spare = nullptr;  // the keyset's, while it lives
};

class Keyset {
public:
    enum class Pos { Bof, Eof, Row, Crack };

    // `meta` (the table's description) must outlive the keyset. `quotedTable` names the table
    // in SQL; `context` ("Table: ...") goes into the errors. Starts in the default order.
    Keyset(const SqlDialect& dialect, KeysetSource& source, const TableMeta& meta,
           std::string quotedTable, std::string context);
    Keyset(const Keyset&) = delete;
    Keyset& operator=(const Keyset&) = delete;
    ~Keyset();

    // Orders. The default order is the primary key, else the row id. Both stand at Bof.
    IndexDesc defaultOrder() const;
    Status switchIndex(std::string_view name);  // IndexNotFound for an unknown name
    void useOrder(const IndexDesc& desc);
    const IndexDesc& order() const { return m_order; }
    std::size_t keyCount() const { return m_orderCols.size(); }

    // Where it stands.
    Pos pos() const { return m_pos; }
    std::int64_t seq() const { return m_seq; }
    const KeyRow& row() const { return m_row; }  // on a row only

    // Moves. move() gives Ok on the next (or previous) row, or Bof / Eof at the end.
    void first();
    void last();
    Status move(bool forward);

    // Reads the row `rowid` afresh; *found false when it is gone.
    Status readByRowid(std::int64_t rowid, KeyRow* row, bool* found);
    // The current row as read again (getCurrent): the position stays.
    void refresh(KeyRow row) { m_row = std::move(row); }
    // Stands on a row just read or written, dropping the rows in hand.
    void standOn(KeyRow row, std::int64_t seq);
    // After a modify: the row keeps its sequence number when its key did not change.
    void standOnModified(KeyRow row);
    // After an insert: counted in when the count is known and the row lies in the range.
    void standOnInserted(KeyRow row);
    // The current row has gone (deleted, or found missing): the position becomes the crack
    // after its key, so that the next row is the one that followed it.
    void leaveRow();
    // One row fewer in the range (a delete of this keyset's row).
    void rowRemoved();

    // Ranges (setRange then stands at Bof; so does resetRange).
    Status setRange(const KeyRange& range);
    void resetRange();
    bool rangeActive() const { return m_range.active; }
    bool inRange(const KeyRow& row) const { return !belowRange(row) && !aboveRange(row); }

    // Counting: the rows of the range (or of the whole table) counted by a query. counted()
    // takes a count the driver found in another way.
    Status count(std::int64_t* out);
    void counted(std::int64_t n);
    std::int64_t knownCount() const { return m_count; }
    Status setToSeqNo(std::int64_t seq);

    // Bookmarks and positions from records.
    Bookmark bookmark() const;
    // `inHand` false reads the row even when it is the current one or among the rows in hand.
    Status gotoBookmark(const Bookmark& bm, bool inHand = true);
    Status placeBetween(const Record& rec);
    Status extractKey(const Record& rec, int fields, std::vector<Value>* key) const;

    // The row's values as a record.
    void recordInto(const KeyRow& row, Record* out) const;
    Record toRecord(const KeyRow& row) const;

    // Another program's changes (KeysetLive.cpp). forgetReads drops the rows in hand, the
    // sampled positions and the known count; the position stays, with the number it had.
    void forgetReads();
    // Numbers the position afresh by counting the rows of the range before it: one count per
    // key column at most, each an index range, so the cost grows with the rows before it.
    Status renumber();
    // The position as it stands, and back to it exactly (the rows in hand are dropped); a
    // `seq` above 0 is its number counted since.
    struct Place {
        Pos pos = Pos::Bof;
        std::vector<SqlVal> key;
        bool after = false;
        KeyRow row;
        std::int64_t seq = 0;
    };
    Place place() const;
    void returnTo(const Place& place, std::int64_t seq);

private:
    struct Range {
        bool active = false;
        std::size_t fields = 0;
        std::vector<SqlVal> low, high;
        bool lowInclusive = true, highInclusive = true;
    };

    Status error(Code code, const std::string& what = {}) const;
    std::string keyColumn(std::size_t j) const;  // j == keyCount(): the row id
    std::vector<SqlVal> keyOf(const KeyRow& row) const;
    void keyInto(const KeyRow& row, std::vector<SqlVal>* key) const;  // reuses key's storage
    int compareKey(std::size_t j, const SqlVal& a, const SqlVal& b) const;
    int compareToBound(const KeyRow& row, const std::vector<SqlVal>& bound) const;
    bool belowRange(const KeyRow& row) const;
    bool aboveRange(const KeyRow& row) const;

    // The next (forward) or previous rows from a position given by a key prefix; `inclusive`
    // takes the rows that start with the prefix too. Appends up to `limit` rows to `rows`, in
    // the direction's order.
    Status seek(bool forward, const std::vector<SqlVal>& prefix, bool inclusive, std::size_t limit,
                std::vector<KeyRow>* rows);
    // seek() from a full key (key columns and row id) where a row value cannot seek on it.
    Status seekFromFullKey(bool forward, const std::vector<SqlVal>& key, bool inclusive,
                           std::size_t limit, std::vector<KeyRow>* rows);
    // seek() where NULLs decide: branches, each an index seek, in the order of their rows.
    Status seekInBranches(bool forward, const std::vector<SqlVal>& prefix, bool inclusive,
                          std::size_t limit, std::vector<KeyRow>* rows);
    Status runQuery(const SqlText& where, bool forward, std::size_t limit,
                    std::vector<KeyRow>* rows);
    // runQuery for a move, stopping at the range's bound on the side it goes to.
    Status runBounded(const SqlText& where, bool forward, std::size_t limit,
                      std::vector<KeyRow>* rows);
    // The range as an SQL condition (for count and setToSeqNo, which may scan the range).
    SqlText rangeCondition() const;
    // The rows before a key prefix in the order (`orEqual`: and those starting with it), as
    // conditions that exclude each other, each one index range (KeysetLive.cpp).
    std::vector<SqlText> rowsBefore(const std::vector<SqlVal>& prefix, bool orEqual) const;

    // move(): where the move starts from, and the window of rows it reads.
    struct Start {
        std::vector<SqlVal> prefix;
        bool inclusive = false;
        std::int64_t seq = -1;  // the number the row found will have, -1 when unknown
    };
    Start startOf(bool forward, bool withPrefix = true) const;
    Status readWindow(bool forward, bool continuing, Start* start, std::vector<KeyRow>* rows,
                      bool* end);
    Status endReached(bool forward, bool continuing, std::int64_t seq);

    // Sampled positions (setToSeqNo).
    struct Sample {
        std::int64_t seq = 0;
        std::vector<SqlVal> key;  // full key: key columns, then the row id
    };
    void dropSamples();
    // Samples up to the number `seq`, taking the missing ones after the last one in hand.
    Status sampleUpTo(std::int64_t seq);
    // The row `skip` rows past the one after `from` (nullptr: Bof), in the order and range;
    // `keyOnly`: only its key columns and row id are read (the other values are Null).
    Status rowAfter(const Sample* from, std::int64_t skip, KeyRow* out, bool* found,
                    bool keyOnly = false);
    // "(columns first..n-1) > (the key's values)": the rows after a key, as a row value.
    SqlText rowValueAfter(const std::vector<SqlVal>& key, std::size_t first, std::size_t n) const;
    SqlText withRange(const SqlText& where) const;  // and the range's condition, if any
    // The first j key columns equal to the prefix's (IS NULL where it holds NULL).
    SqlText keyPrefixEquals(const std::vector<SqlVal>& prefix, std::size_t j) const;
    // Both conditions (either one alone where the other is empty).
    static SqlText bothOf(SqlText a, const SqlText& b);
    // Up to `count` samples after `from` (nullptr: Bof) in one query (samplesPerQuery()),
    // appended to the samples (*added of them); *ended when the order ended before the last of
    // them. It stops before a sample whose key holds a NULL.
    Status sampleBatch(const Sample* from, std::int64_t count, std::size_t* added, bool* ended);
    // The row `skip` rows past the first that `where` gives, in the order and range.
    Status skipAfter(const SqlText& where, std::int64_t skip, KeyRow* out, bool* found,
                     bool keyOnly);
    int compareFullKeys(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b) const;
    // A row of this key came (+1) or went (-1): the samples after it are renumbered; a sample
    // of the row itself goes with it.
    void shiftSamples(const std::vector<SqlVal>& key, int by);
    // The plain way: the row numbered `seq` counted from the start (LIMIT 1 OFFSET seq - 1).
    Status rowAt(std::int64_t seq, KeyRow* out, bool* found, bool keyOnly = false);
    // The row numbered `seq` (setToSeqNo): counted near the start, else from the samples,
    // taken first as far as they are missing.
    Status rowNumbered(std::int64_t seq, KeyRow* row, bool* found);
    // The row numbered `seq`, from the last sample at or before it.
    Status rowFromSamples(std::int64_t seq, KeyRow* out, bool* found);

    void standAtStart();  // at Bof with nothing in hand and no count (a new order or range)
    void clearAhead();    // drops the rows in hand (read ahead and passed)
    void pass();        // the current row joins the rows passed
    void turnRound();   // the moves go the other way: rows passed and read ahead swap
    void spare(KeyRow&& row);  // a row no longer held, kept for its buffers
    // Stands on the row `rowid` when it is among the rows in hand, without a query.
    bool standOnRowInHand(std::int64_t rowid, std::int64_t seq);

    const SqlDialect& m_dialect;
    KeysetSource& m_source;
    const TableMeta& m_meta;
    std::string m_context;
    std::string m_from;    // " FROM table"
    std::string m_select;  // SELECT rowid, columns FROM table
    std::string m_selectKey;  // the same with the order's key columns only, the others NULL

    IndexDesc m_order;
    std::vector<std::size_t> m_orderCols;  // 0-based column indexes of the order's key
    bool m_orderNotNull = false;           // every key column is required
    bool m_orderUnique = false;            // the key columns alone identify a row
    std::string m_orderAsc, m_orderDesc;   // ORDER BY clauses
    Range m_range;
    std::string m_rangeTag;  // the range as bookmarks remember it (Bookmark::range)

    Pos m_pos = Pos::Bof;
    std::vector<SqlVal> m_key;
    bool m_after = false;
    KeyRow m_row;  // valid when m_pos == Row
    std::int64_t m_seq = 0;
    std::int64_t m_count = -1;

    // Read-ahead: rows after the current one in the direction of the last moves, fetched by
    // the same query. Windows of 1, 2, 4 ... kMaxWindow rows after a jump; from either end
    // kEndWindow, then four times as many, up to kMaxWindow (4, 16, 32: a screen of 20 rows
    // in two queries). Dropped by every jump and write.
    //
    // Why these sizes: a query's fixed cost (for a table file taking and dropping its read
    // lock and the journal checks, for a server the round trip) is about that of fetching 15
    // rows, so a window far beyond what the reader takes wastes as much as a query too many.
    // The first window from an end stays small because a single row (first, last) is the
    // commonest read there.
    static constexpr std::size_t kMaxWindow = 32;
    // A reader that takes a window of kMaxWindow rows or more within kQuickRunMs of its query
    // (a program walking the table, far faster than a person moves) gets windows twice as
    // large each time, up to kLongWindow: the query's fixed cost then spreads over more rows.
    static constexpr std::size_t kLongWindow = 256;
    static constexpr std::int64_t kQuickRunMs = 100;
    static constexpr std::size_t kEndWindow = 4;  // first window read from Bof or Eof
    // The same under a range: a range is shown a screen at a time (the detail grid), so its
    // first window is a screen of 20 rows in one query; the query stops at the range's end,
    // so that a small range costs no more than its rows.
    static constexpr std::size_t kRangeEndWindow = 20;
    // Rows passed: the rows of the run in hand before the current one, nearest last, up to
    // kMaxPassed. Turning round reads them first (a move back after a move on costs no query),
    // and gotoBookmark to one of them stands on it without a query. m_passedFromEnd: nothing
    // stands before the first of them (the run started at Bof or Eof).
    static constexpr std::size_t kMaxPassed = 64;
    std::deque<KeyRow> m_passed;
    bool m_passedFromEnd = false;
    std::deque<KeyRow> m_ahead;
    bool m_aheadForward = true;
    bool m_aheadEnd = false;     // the window reached the end of the order or range
    bool m_walkFromEnd = false;  // the moves in hand started at Bof or Eof
    std::size_t m_window = 1;
    std::int64_t m_windowReadMs = 0;  // when the last window of a run was read
    std::vector<KeyRow> m_spare;      // rows no longer held (spareRow)
    std::vector<KeyRow> m_fetched;    // the rows of the window being read
    static constexpr std::size_t kMaxSpare = kLongWindow + kMaxPassed;

    // One sample per m_sampleStep rows (SqlDialect::sampleStep; at a million rows and 256, about
    // 4 000 keys), and a jump reads fewer rows than that past its sample. Jumps within that many
    // rows of the start count there (as few rows as from a sample).
    const std::int64_t m_sampleStep;
    static constexpr std::int64_t kSampleSliceMs = 50;
    static constexpr int kSampleRestarts = 3;
    std::vector<Sample> m_samples;  // in order, from the start; seq = k * m_sampleStep when taken
    bool m_samplesComplete = false;  // the last sample is the last of the order
    std::int64_t m_sampleStamp = 0;
};

}  // namespace firma::engine::detail
