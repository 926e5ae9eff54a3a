/*
 * Keeps a position in one SQLite table file and turns moves, jumps and writes into SQL. open
 * checks access, password and locks, then useOrder builds the SELECT and ORDER BY text that later
 * queries share. move answers from the rows in hand (m_passed, m_row, m_ahead) where it can, and
 * otherwise reads a window through seek, runBounded and runQuery. Those rows belong to one order,
 * range and position, so whatever jumps or writes must drop them with clearAhead or standOn. In
 * m_seq and m_count, -1 means that the number is not known.
 */
#include "engine/NativeCursor.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "engine/Admin.h"
#include "engine/RowWriter.h"

namespace firma::engine::detail {


// The order matters: the record lock goes while m_locks is still open, and the cached statements
// and the writer go before the connection, since SQLite keeps a connection alive until its last
// statement is finalized.
NativeCursor::~NativeCursor() {
    unlockHeld();
    m_stmts.clear();
    m_writer.reset();
    if (m_db) {
        sqlite3_close_v2(m_db);
    }
}

Status NativeCursor::note(Status s) const {
    m_shared->note(s);
    return s;
}

// The cursor is built in a local unique_ptr and handed out only at the end. A failure on the way
// destroys it, which closes the file and lets go of what was taken so far.
Status NativeCursor::open(std::shared_ptr<EngineShared> shared, const std::string& path,
                          const std::string& name, OpenMode mode, ShareMode share,
                          std::unique_ptr<Cursor>* out) {
    std::unique_ptr<NativeCursor> c(new NativeCursor);
    c->m_shared = std::move(shared);
    c->m_path = path;
    const bool ro = mode == OpenMode::ReadOnly;
    // A file that can only be read is first opened read-only, so that a damaged or foreign file
    // reports its own error. Only a readable table gets ReadOnlyTable.
    if (!ro && fileAccess(path) == FileAccess::ReadOnly) {
        sqlite3* db = nullptr;
        TableMeta meta;
        Status s = openTableFile(path, true, &db, &meta);
        if (!s) {
            return c->note(s);
        }
        sqlite3_close_v2(db);
        return c->note(Status::error(Code::ReadOnlyTable, tableContext(path)));
    }
    Status s = openTableFile(path, ro, &c->m_db, &c->m_meta);
    if (!s) {
        return c->note(s);
    }
    if (!c->m_meta.passwordHash.empty()) {
        const std::string& hash = c->m_meta.passwordHash;
        // Checking a password hash is slow by design, so a success is remembered under the hash.
        // Further cursors on the table, and other tables with the same hash, skip the loop until a
        // password is removed.
        bool ok = c->m_shared->verified.count(hash) != 0;
        if (!ok) {
            if (sodium_init() < 0) {
                return c->note(Status::error(Code::Internal, tableContext(path)));
            }
            for (const auto& pw : c->m_shared->passwords) {
                // crypto_pwhash_str_verify returns 0 for a match. The session passwords are tried
                // in turn until one fits; with an empty list the table stays closed and
                // NeedPassword follows.
                if (crypto_pwhash_str_verify(hash.c_str(), pw.data(), pw.size()) == 0) {
                    ok = true;
                    c->m_shared->verified[hash] = true;
                    break;
                }
            }
        }
        if (!ok) {
            return c->note(Status::error(Code::NeedPassword, tableContext(path)));
        }
    }
    parseDefaults(&c->m_meta);
    s = c->m_locks.open(path, ro);
    if (s) {
        // The table lock is asked for after the password check, so a caller without the password
        // does not hold up others with an exclusive lock.
        s = c->m_locks.lockTable(share == ShareMode::Exclusive);
    }
    if (!s) {
        return c->note(s);
    }

    TableInfo& info = c->m_info;
    info.name = name;
    info.path = path;
    info.charset = "UTF-8";
    info.openMode = mode;
    info.temporary = false;
    info.numbering = RecordNumbering::SequenceNumber;
    info.columns = c->m_meta.columns;
    info.checks = c->m_meta.checks;
    IndexDesc primary;
    if (!c->m_meta.primaryKey.empty()) {
        primary.keyColumns = c->m_meta.primaryKey;
        primary.primary = true;
        primary.unique = true;
        info.indexes.push_back(primary);
    }
    for (const auto& ix : c->m_meta.indexes) {
        info.indexes.push_back(ix.desc);
    }
    // For a table without a primary key, `primary` has no key columns, and useOrder then gives
    // plain rowid order.
    s = c->useOrder(primary);
    if (!s) {
        return c->note(s);
    }
    *out = std::move(c);
    return Status::ok();
}

bool NativeCursor::startKeepingRowCount() {
    // A table written before its row count was kept, or whose triggers or count are not ours:
    // inside the write transaction that this cursor opens anyway, the rows are counted and the
    // triggers installed, so that a look at a table never writes to it. A failure here leaves
    // the count as it was (rows are then counted) and does not stop the write.
    if (rowCountKept(m_meta) || !exec(m_db, "SAVEPOINT firma_row_count", m_path)) {
        return false;
    }
    if (detail::keepRowCount(m_db, m_path, m_meta.sqlTable, std::nullopt)) {
        exec(m_db, "RELEASE firma_row_count", m_path);
        return true;
    }
    // ROLLBACK TO undoes the work but leaves the savepoint standing, so RELEASE must follow. The
    // caller's transaction stays open and can go on with its write.
    exec(m_db, "ROLLBACK TO firma_row_count; RELEASE firma_row_count", m_path);
    return false;
}

// To be called after the COMMIT that made the triggers permanent. Set earlier, these fields would
// outlast a ROLLBACK, and count() would look for a count that is not there.
void NativeCursor::rowCountNowKept() {
    m_meta.rowCount = 0;  // what matters is that it is kept; count() reads it
    m_meta.addedTrigger = rowsAddedTrigger(m_meta.sqlTable);
    m_meta.removedTrigger = rowsRemovedTrigger(m_meta.sqlTable);
}

// Sets up everything that depends on the order and then stands before the first row. The range
// goes too, because its bounds are values of the old order's key columns.
Status NativeCursor::useOrder(const IndexDesc& desc) {
    m_order = desc;
    m_orderCols.clear();
    m_orderNotNull = true;
    for (int n : desc.keyColumns) {
        // keyColumns numbers the columns from 1, while m_orderCols indexes from 0: key columns 3
        // and 1 are stored as 2 and 0.
        m_orderCols.push_back(static_cast<std::size_t>(n - 1));
        m_orderNotNull = m_orderNotNull && m_meta.checks[static_cast<std::size_t>(n - 1)].required;
    }
    // SQLite lets a unique index hold several rows with NULL in the key. A unique index therefore
    // counts as unique here only when its key columns are all required; otherwise the rowid must
    // decide between equal keys.
    m_orderUnique = !m_orderCols.empty() && (desc.primary || (desc.unique && m_orderNotNull));
    m_select = "SELECT rowid";
    for (const auto& c : m_meta.columns) {
        m_select += ", " + quoteIdent(c.name);
    }
    m_select += " FROM " + quoteIdent(m_meta.sqlTable);
    m_orderAsc = " ORDER BY ";
    m_orderDesc = " ORDER BY ";
    // The loop runs one step past the key columns, where keyColumn gives "rowid". This makes the
    // order total: rows with equal keys have a fixed sequence, and the descending text is its
    // exact reverse.
    for (std::size_t j = 0; j <= keyCount(); ++j) {
        m_orderAsc += (j ? ", " : "") + keyColumn(j);
        m_orderDesc += (j ? ", " : "") + keyColumn(j) + " DESC";
    }
    m_range = Range{};
    m_rangeTag.clear();
    clearAhead();
    m_pos = Pos::Bof;
    m_key.clear();
    m_seq = 0;
    m_count = -1;
    return Status::ok();
}

std::string NativeCursor::keyColumn(std::size_t j) const {
    if (j >= keyCount()) {
        return "rowid";
    }
    return quoteIdent(m_meta.columns[m_orderCols[j]].name);
}

// Builds the same key as keyOf, the order's columns and then the rowid, but into an existing
// vector. move calls it for each row it lands on, so the saved allocations count.
void NativeCursor::keyInto(const Fetched& f, std::vector<SqlVal>* key) const {
    // Assigning element by element keeps the strings' buffers from the previous key.
    key->resize(keyCount() + 1);
    for (std::size_t j = 0; j < keyCount(); ++j) {
        (*key)[j] = f.values[m_orderCols[j]];
    }
    SqlVal& r = key->back();
    r.kind = SqlVal::Int;
    r.i = f.rowid;
    r.s.clear();
}

std::vector<SqlVal> NativeCursor::keyOf(const Fetched& f) const {
    std::vector<SqlVal> key;
    for (std::size_t c : m_orderCols) {
        key.push_back(f.values[c]);
    }
    SqlVal r;
    r.kind = SqlVal::Int;
    r.i = f.rowid;
    key.push_back(r);
    return key;
}

// The text of the SQL is the cache key, so statements of another order or range can stay. The
// pointer belongs to m_stmts, and a user must reset it and clear its bindings before the next one
// binds.
Status NativeCursor::prepareCached(const std::string& sql, sqlite3_stmt** out) {
    auto it = m_stmts.find(sql);
    if (it == m_stmts.end()) {
        Stmt st;
        Status s = prepare(m_db, sql, m_path, &st);
        if (!s) {
            return s;
        }
        it = m_stmts.emplace(sql, std::move(st)).first;
    }
    *out = it->second.get();
    return Status::ok();
}

// Adds to `rows` until it holds `limit` rows in total, so that seek can fill one window from
// several queries. `params` must stand in the order of the question marks in `where`; the LIMIT
// comes after them.
Status NativeCursor::runQuery(const std::string& where, const std::vector<SqlVal>& params,
                              bool forward, std::size_t limit, std::vector<Fetched>* rows) {
    const std::string sql = m_select + (where.empty() ? "" : " WHERE " + where) +
                            (forward ? m_orderAsc : m_orderDesc) + " LIMIT ?";
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached(sql, &st);
    if (!s) {
        return s;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        bindSql(st, static_cast<int>(i) + 1, params[i]);
    }
    // With limit 16 and 5 rows already there, this query asks for 11.
    sqlite3_bind_int64(st, static_cast<int>(params.size()) + 1,
                       static_cast<sqlite3_int64>(limit - rows->size()));
    rows->reserve(limit);
    int rc;
    while (rows->size() < limit && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        Fetched row;
        row.rowid = sqlite3_column_int64(st, 0);
        row.values.reserve(m_meta.columns.size());
        for (std::size_t i = 0; i < m_meta.columns.size(); ++i) {
            row.values.push_back(columnSql(st, static_cast<int>(i) + 1));
        }
        rows->push_back(std::move(row));
    }
    // When the window is full the loop stops before another step, leaving rc at SQLITE_ROW, or
    // unset if no step was made. Neither is an error.
    if (rows->size() >= limit) {
        rc = SQLITE_DONE;
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

// The far bound is the high one going forward and the low one going back. It is only a coarse stop
// on the first key column; move cuts the rows exactly.
Status NativeCursor::runBounded(const std::string& where, const std::vector<SqlVal>& params,
                                bool forward, std::size_t limit, std::vector<Fetched>* rows) {
    // Under a range the query stops at the range's far bound on the first key column, so that
    // a window larger than the range reads only the range's rows. (Rows are still checked
    // against the whole range when they come.)
    if (!m_range.active) {
        return runQuery(where, params, forward, limit, rows);
    }
    const SqlVal& bound = forward ? m_range.high[0] : m_range.low[0];
    // NULL sorts first: a comparison leaves NULL keys out, which is right unless the range
    // starts at NULL.
    if (bound.kind == SqlVal::Null || m_range.low[0].kind == SqlVal::Null) {
        return runQuery(where, params, forward, limit, rows);
    }
    // With several range fields, a row equal to the bound in the first column may still be inside,
    // so the strict comparison is used for a single field only. For an exclusive high bound (5,
    // 3), the row (5, 1) must still come.
    const bool exclusive =
        m_range.fields == 1 && !(forward ? m_range.highInclusive : m_range.lowInclusive);
    const std::string stop = keyColumn(0) + (forward ? (exclusive ? " < ?" : " <= ?")
                                                     : (exclusive ? " > ?" : " >= ?"));
    std::vector<SqlVal> all = params;
    // The bound goes last because `stop` stands after `where` in the text, and the parameters are
    // bound by position.
    all.push_back(bound);
    return runQuery(where.empty() ? stop : "(" + where + ") AND " + stop, all, forward, limit, rows);
}

// Reads rows beyond `prefix` in the given direction, nearest first, with those equal to it when
// `inclusive`. The prefix may hold fewer values than the key, as range bounds do, or the full key
// with the rowid at its end.
Status NativeCursor::seek(bool forward, const std::vector<SqlVal>& prefix, bool inclusive,
                          std::size_t limit, std::vector<Fetched>* rows) {
    const std::size_t m = prefix.size();
    // With no values to compare, every row counts as equal to the prefix: inclusive reads from the
    // end of the order, exclusive finds nothing.
    if (m == 0) {
        return inclusive ? runBounded({}, {}, forward, limit, rows) : Status::ok();
    }
    if (m == keyCount() + 1 && keyCount() > 0) {
        // A full key ends in the rowid, which an index holds but a row value cannot seek on:
        // first the rows of the same key beyond this rowid, then the rows of greater keys.
        std::vector<SqlVal> params;
        std::string where;
        for (std::size_t i = 0; i < keyCount(); ++i) {
            where += keyColumn(i);
            if (prefix[i].kind == SqlVal::Null) {
                where += " IS NULL AND ";
            } else {
                where += " = ? AND ";
                params.push_back(prefix[i]);
            }
        }
        where += std::string("rowid ") + (forward ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<")) + " ?";
        params.push_back(prefix[m - 1]);
        Status s = runBounded(where, params, forward, limit, rows);
        if (!s || rows->size() >= limit) {
            return s;
        }
        // For the key ("B", rowid 7) going forward, the query above gave the rows with "B" and a
        // rowid over 7. This call, without the rowid and exclusive, adds the rows after "B" to the
        // same window.
        return seek(forward, std::vector<SqlVal>(prefix.begin(), prefix.end() - 1), false, limit, rows);
    }
    bool anyNull = false;
    bool nullableCols = false;
    for (std::size_t j = 0; j < m; ++j) {
        anyNull = anyNull || prefix[j].kind == SqlVal::Null;
        // The rowid cannot be NULL, so the test covers only the order's own columns.
        if (j < keyCount() && !m_meta.checks[m_orderCols[j]].required) {
            nullableCols = true;
        }
    }
    // For two columns and ">" this gives (a, b) > (?, ?), which compares b only where a is equal.
    // One parameter per column is enough, so `prefix` itself can be passed on.
    auto rowValue = [&](const char* op) {
        std::string cols, marks;
        for (std::size_t j = 0; j < m; ++j) {
            cols += (j ? ", " : "") + keyColumn(j);
            marks += j ? ", ?" : "?";
        }
        return "(" + cols + ") " + op + " (" + marks + ")";
    };
    // Row values compare correctly as long as no NULL decides: NULLs sort first, so going
    // forward from a key without NULLs they are rightly left out.
    if (!anyNull && (forward || !nullableCols)) {
        const char* op = forward ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<");
        return runBounded(rowValue(op), prefix, forward, limit, rows);
    }
    // Branches, each an index seek, in the order of the rows they give.
    auto eq = [&](std::size_t j, std::vector<SqlVal>* params) {
        // The condition that the first j key columns equal the prefix. NULL needs IS NULL, because
        // "= NULL" is true for no row, and it takes no parameter. For j = 0 the text is empty,
        // which join allows for.
        std::string w;
        for (std::size_t i = 0; i < j; ++i) {
            w += (i ? " AND " : "") + keyColumn(i);
            if (prefix[i].kind == SqlVal::Null) {
                w += " IS NULL";
            } else {
                w += " = ?";
                params->push_back(prefix[i]);
            }
        }
        return w;
    };
    auto join = [](const std::string& a, const std::string& b) {
        return a.empty() ? b : (b.empty() ? a : a + " AND " + b);
    };
    struct Branch {
        std::string where;
        std::vector<SqlVal> params;
    };
    std::vector<Branch> branches;
    // Rows equal to the whole prefix stand nearest in both directions, so their branch runs first.
    if (inclusive) {
        Branch b;
        b.where = eq(m, &b.params);
        branches.push_back(b);
    }
    // The last column comes first, since rows that differ only there are nearest. Forward from (5,
    // NULL) gives a = 5 AND b IS NOT NULL, then a > 5. Changing this order would give the window
    // rows out of sequence.
    for (std::size_t jj = m; jj-- > 0;) {
        const bool isNull = prefix[jj].kind == SqlVal::Null;
        const bool nullable = jj < keyCount() && !m_meta.checks[m_orderCols[jj]].required;
        if (forward) {
            Branch b;
            const std::string e = eq(jj, &b.params);
            if (isNull) {
                b.where = join(e, keyColumn(jj) + " IS NOT NULL");
            } else {
                b.where = join(e, keyColumn(jj) + " > ?");
                b.params.push_back(prefix[jj]);
            }
            branches.push_back(b);
        } else if (!isNull) {
            Branch b;
            b.where = join(eq(jj, &b.params), keyColumn(jj) + " < ?");
            b.params.push_back(prefix[jj]);
            branches.push_back(b);
            // NULL keys sort before all values, so going back they follow the smaller values: from
            // (5, 3) with b nullable, first a = 5 AND b < 3, then a = 5 AND b IS NULL, and after
            // these the rows with a < 5.
            if (nullable) {
                Branch n;
                n.where = join(eq(jj, &n.params), keyColumn(jj) + " IS NULL");
                branches.push_back(n);
            }
        }
    }
    for (const auto& b : branches) {
        // The branches share one `rows`, and the loop ends as soon as the window is full, so later
        // branches often need no query.
        Status s = runBounded(b.where, b.params, forward, limit, rows);
        if (!s || rows->size() >= limit) {
            return s;
        }
    }
    return Status::ok();
}

// Compares the range's fields alone, so under a range of one field the rows that share its value
// are equal to the bound whatever their other key columns hold.
int NativeCursor::compareToBound(const Fetched& row, const std::vector<SqlVal>& bound) const {
    for (std::size_t j = 0; j < m_range.fields; ++j) {
        const int c = compareSql(row.values[m_orderCols[j]], bound[j]);
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

bool NativeCursor::belowRange(const Fetched& row) const {
    if (!m_range.active) {
        return false;
    }
    const int c = compareToBound(row, m_range.low);
    return c < 0 || (c == 0 && !m_range.lowInclusive);
}

bool NativeCursor::aboveRange(const Fetched& row) const {
    if (!m_range.active) {
        return false;
    }
    const int c = compareToBound(row, m_range.high);
    return c > 0 || (c == 0 && !m_range.highInclusive);
}

bool NativeCursor::belowRange(const std::vector<SqlVal>& key) const {
    if (!m_range.active) {
        return false;
    }
    const int c = compareKeys(key, m_range.low, m_range.fields);
    return c < 0 || (c == 0 && !m_range.lowInclusive);
}

bool NativeCursor::aboveRange(const std::vector<SqlVal>& key) const {
    if (!m_range.active) {
        return false;
    }
    const int c = compareKeys(key, m_range.high, m_range.fields);
    return c > 0 || (c == 0 && !m_range.highInclusive);
}

// Puts the current row behind the cursor and leaves m_row moved from, so the caller must fill it
// or leave the Row position. Once the oldest row is dropped, m_passed no longer reaches back to
// the end where the run began.
void NativeCursor::pass() {
    m_passed.push_back(std::move(m_row));
    if (m_passed.size() > kMaxPassed) {
        m_passed.pop_front();
        m_passedFromEnd = false;
    }
}

void NativeCursor::turnRound() {
    // The rows passed are the rows ahead in the other direction, nearest first, and the other
    // way round; so a reader turning round reads what is in hand before asking the file.
    std::deque<Fetched> ahead(std::make_move_iterator(m_passed.rbegin()),
                              std::make_move_iterator(m_passed.rend()));
    std::deque<Fetched> passed(std::make_move_iterator(m_ahead.rbegin()),
                               std::make_move_iterator(m_ahead.rend()));
    // With m_passed 3, 4, the cursor on 5 and m_ahead 6, 7, this gives m_ahead 4, 3 and m_passed
    // 7, 6. Both ahead and passed are built before either is assigned, as each comes from the
    // other.
    m_ahead = std::move(ahead);
    m_passed = std::move(passed);
    // If the run began at an end of the table or range, the way back stops there too, and move can
    // report that end without a query.
    std::swap(m_aheadEnd, m_passedFromEnd);
    m_aheadForward = !m_aheadForward;
    m_walkFromEnd = false;
    m_window = 0;  // the next query in this direction reads one row, then 2, 4 ...
}

// Moves the cursor within the rows in hand without a query and returns false, with nothing
// changed, when the row is not among them. On a crack it does not look, because the rows in hand
// were dropped there.
bool NativeCursor::standOnRowInHand(std::int64_t rowid, std::int64_t seq) {
    // The rows in hand, in the run's order: m_passed, then on a row the current row and
    // m_ahead. At the end that the run reached, m_passed holds the run up to that end.
    const bool onRow = m_pos == Pos::Row;
    const bool atRunEnd = (m_pos == Pos::Eof && m_aheadForward) ||
                          (m_pos == Pos::Bof && !m_aheadForward);
    if (!onRow && !atRunEnd) {
        return false;
    }
    if (onRow && m_row.rowid == rowid) {
        m_seq = seq;
        return true;
    }
    auto find = [rowid](const std::deque<Fetched>& rows) {
        std::size_t k = 0;
        while (k < rows.size() && rows[k].rowid != rowid) {
            ++k;
        }
        return k;
    };
    std::size_t k = find(m_passed);
    if (k < m_passed.size()) {
        if (onRow) {
            m_ahead.push_front(std::move(m_row));
        } else {
            m_ahead.clear();
            m_aheadEnd = true;  // the end follows the last row passed
        }
        // The rows between the target and the old position go back ahead, nearest first. With
        // m_passed 3, 4, 5, the cursor on 6 and 4 wanted, m_ahead becomes 5, 6 and so on, m_row is
        // 4 and m_passed keeps 3.
        while (m_passed.size() > k + 1) {
            m_ahead.push_front(std::move(m_passed.back()));
            m_passed.pop_back();
        }
        m_row = std::move(m_passed.back());
        m_passed.pop_back();
    } else if (onRow && (k = find(m_ahead)) < m_ahead.size()) {
        // Steps over the rows up to and including the target, as a run of moves would, so they
        // remain in hand for turning round.
        for (std::size_t i = 0; i <= k; ++i) {
            pass();
            m_row = std::move(m_ahead.front());
            m_ahead.pop_front();
        }
    } else {
        return false;
    }
    keyInto(m_row, &m_key);
    m_pos = Pos::Row;
    m_after = false;
    m_seq = seq;
    return true;
}

void NativeCursor::clearAhead() {
    m_passed.clear();
    m_passedFromEnd = false;
    m_ahead.clear();
    m_aheadEnd = false;
    m_aheadForward = true;
    m_walkFromEnd = false;
    m_window = 1;
}

// For jumps: the target need not be next to the rows in hand, so these are dropped and the next
// move starts a new run with a window of one row.
void NativeCursor::standOn(const Fetched& row, std::int64_t seq) {
    clearAhead();
    m_row = row;
    m_key = keyOf(row);
    m_pos = Pos::Row;
    m_after = false;
    m_seq = seq;
}

void NativeCursor::recordInto(const Fetched& row, Record* out) const {
    out->resize(row.values.size());
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        fromSqlInto(m_meta.columns[i], row.values[i], &(*out)[i]);
    }
}

Record NativeCursor::toRecord(const Fetched& row) const {
    Record r;
    r.reserve(row.values.size());
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        r.push_back(fromSql(m_meta.columns[i], row.values[i]));
    }
    return r;
}

// One step in either direction. First the starting key and the new row's number are worked out
// from m_pos, then a row is taken from those in hand or from a query, and only then does the
// position change. If a query fails, the cursor still stands on its old row, crack or end.
Status NativeCursor::move(bool forward, Record* out, std::int64_t* seq) {
    std::vector<SqlVal> prefix;
    bool inclusive = false;
    std::int64_t newSeq = -1;
    if (forward) {
        switch (m_pos) {
        case Pos::Eof: return Status::error(Code::Eof);
        case Pos::Bof:
            prefix = m_range.active ? m_range.low : std::vector<SqlVal>{};
            inclusive = m_range.active ? m_range.lowInclusive : true;
            newSeq = 1;
            break;
        case Pos::Row:
            prefix = m_key;
            // Under a unique order the key alone tells the rows apart, so the rowid is dropped and
            // seek can do with one query instead of two.
            if (m_orderUnique) {
                prefix.pop_back();
            }
            newSeq = m_seq >= 0 ? m_seq + 1 : -1;
            break;
        case Pos::Crack:
            prefix = m_key;
            inclusive = !m_after;
            // On a crack m_seq is the number of rows before it. With 4 rows before the crack, the
            // next row is number 5 and the one before, below, is number 4.
            newSeq = m_seq >= 0 ? m_seq + 1 : -1;
            break;
        }
    } else {
        switch (m_pos) {
        case Pos::Bof: return Status::error(Code::Bof);
        case Pos::Eof:
            prefix = m_range.active ? m_range.high : std::vector<SqlVal>{};
            inclusive = m_range.active ? m_range.highInclusive : true;
            // The last row's number is the row count, which is -1 until count() or a walk to the
            // end has found it.
            newSeq = m_count;
            break;
        case Pos::Row:
            prefix = m_key;
            if (m_orderUnique) {
                prefix.pop_back();
            }
            newSeq = m_seq > 0 ? m_seq - 1 : -1;
            // Row 1 gives 0 here, but then no earlier row is found and the move ends at Bof, where
            // the number is 0 anyway.
            break;
        case Pos::Crack:
            prefix = m_key;
            inclusive = m_after;
            newSeq = m_seq > 0 ? m_seq : -1;
            break;
        }
    }
    if (m_pos == Pos::Row && m_aheadForward != forward) {
        turnRound();
    }
    // True when the rows in hand continue this move. A crack or an end starts a new run, even in
    // the same direction.
    const bool continuing = m_pos == Pos::Row && m_aheadForward == forward;
    Fetched row;
    bool found = false;
    if (continuing && !m_ahead.empty()) {
        // Read ahead by the previous move in this direction.
        row = std::move(m_ahead.front());
        m_ahead.pop_front();
        found = true;
    } else if (!(continuing && m_aheadEnd)) {
        // Moves on in one direction read growing windows, up to kMaxWindow rows: 1, 2, 4 ...
        // after a jump, where a reader often takes one row; 4, 16, 32 from either end (first,
        // last), where a reader usually fills a screen of rows; 20, then 32, from the end of a
        // range.
        if (continuing) {
            m_window = m_window == 0 ? 1 : std::min(m_window * (m_walkFromEnd ? 4 : 2), kMaxWindow);
        } else {
            m_walkFromEnd = m_pos == Pos::Bof || m_pos == Pos::Eof;
            m_window = m_walkFromEnd ? (m_range.active ? kRangeEndWindow : kEndWindow) : 1;
        }
        std::vector<Fetched> rows;
        Status s = seek(forward, prefix, inclusive, m_window, &rows);
        if (!s) {
            return s;
        }
        // A crack may lie outside the range. With a range of 10 to 20 and the crack at 5, the next
        // row could be 7, so the reading starts again at the low bound and the row found there is
        // number 1.
        if (!rows.empty() && m_range.active &&
            (forward ? belowRange(rows.front()) : aboveRange(rows.front()))) {
            rows.clear();
            s = forward ? seek(true, m_range.low, m_range.lowInclusive, m_window, &rows)
                        : seek(false, m_range.high, m_range.highInclusive, m_window, &rows);
            newSeq = forward ? 1 : m_count;
            if (!s) {
                return s;
            }
        }
        // Fewer rows than asked for means that the end was reached, so the move after the last of
        // them needs no query. A table whose last row just fills the window costs one more query,
        // which comes back empty.
        bool end = rows.size() < m_window;
        if (m_range.active) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                // The first row beyond the range ends the run; it and the rows after it are cut
                // off, as the stop in runBounded looks at the first key column alone.
                if (forward ? aboveRange(rows[i]) : belowRange(rows[i])) {
                    rows.resize(i);
                    end = true;
                    break;
                }
            }
        }
        m_ahead.clear();
        if (!rows.empty()) {
            row = std::move(rows.front());
            found = true;
            for (std::size_t i = 1; i < rows.size(); ++i) {
                m_ahead.push_back(std::move(rows[i]));
            }
        }
        m_aheadForward = forward;
        m_aheadEnd = end;
    }
    if (!found) {
        m_ahead.clear();
        m_aheadEnd = false;
        if (continuing) {
            pass();  // the run in hand ends here; its rows stay for gotoBookmark
        } else {
            m_passed.clear();
        }
        if (forward) {
            if (newSeq > 0) {
                // If the missing row would have been number 5, there are 4 rows. Without a known
                // number, m_count keeps what it had.
                m_count = newSeq - 1;  // everything before us has been counted on the way
            }
            m_pos = Pos::Eof;
            m_seq = m_count;
            m_key.clear();
            return Status::error(Code::Eof);
        }
        m_pos = Pos::Bof;
        m_seq = 0;
        m_key.clear();
        return Status::error(Code::Bof);
    }
    if (continuing) {
        pass();
    } else {
        // A new run: from an end, nothing stands before its first row.
        m_passed.clear();
        // This reads m_pos as it was before the move, so it must stand before the assignment of
        // Pos::Row below.
        m_passedFromEnd = (forward && m_pos == Pos::Bof) || (!forward && m_pos == Pos::Eof);
    }
    m_row = std::move(row);
    keyInto(m_row, &m_key);
    m_pos = Pos::Row;
    m_after = false;
    m_seq = newSeq > 0 ? newSeq : -1;
    if (out) {
        recordInto(m_row, out);
    }
    if (seq) {
        *seq = m_seq;
    }
    return Status::ok();
}

Status NativeCursor::first() {
    clearAhead();
    m_pos = Pos::Bof;
    m_key.clear();
    m_seq = 0;
    return Status::ok();
}

Status NativeCursor::last() {
    clearAhead();
    m_pos = Pos::Eof;
    m_key.clear();
    m_seq = m_count;
    return Status::ok();
}

Status NativeCursor::getNext(Record* out, std::int64_t* seq) { return note(move(true, out, seq)); }
Status NativeCursor::getPrior(Record* out, std::int64_t* seq) { return note(move(false, out, seq)); }

// Looks the row up whatever the range, so callers that care must test it with belowRange and
// aboveRange. A missing row is not an error: the status is Ok and `found` is false.
Status NativeCursor::readByRowid(std::int64_t rowid, Fetched* row, bool* found) {
    SqlVal r;
    r.kind = SqlVal::Int;
    r.i = rowid;
    std::vector<Fetched> rows;
    Status s = runQuery("rowid = ?", {r}, true, 1, &rows);
    *found = !rows.empty();
    if (*found) {
        *row = std::move(rows.front());
    }
    return s;
}

Status NativeCursor::writable() const {
    if (m_info.openMode == OpenMode::ReadOnly) {
        return Status::error(Code::TableReadOnly, tableContext(m_path));
    }
    return Status::ok();
}

// A cursor holds at most one record lock, and 0 in m_lockedRowid stands for none, so calling this
// twice does no harm.
void NativeCursor::unlockHeld() {
    if (m_lockedRowid != 0) {
        m_locks.unlockRecord(m_lockedRowid);
        m_lockedRowid = 0;
    }
}

// Reads the row afresh from the file, since m_row may be old or come from a window read earlier.
// The lock is taken before the read, so the values returned are those that stood under the lock.
Status NativeCursor::getCurrent(Record* out, std::int64_t* seq, LockMode lock) {
    switch (m_pos) {
    case Pos::Bof: return Status::error(Code::Bof);
    case Pos::Eof: return Status::error(Code::Eof);
    case Pos::Crack: return note(Status::error(Code::NoCurrentRecord, tableContext(m_path)));
    case Pos::Row: break;
    }
    if (lock == LockMode::Write && m_lockedRowid != m_row.rowid) {
        Status s = writable();
        if (!s) {
            return note(s);
        }
        // The lock on another row is given up before the new one is asked for. If that is refused,
        // the cursor holds no lock at all.
        unlockHeld();
        s = m_locks.lockRecord(m_row.rowid);
        if (!s) {
            return note(s);
        }
        m_lockedRowid = m_row.rowid;
    }
    Fetched row;
    bool found = false;
    Status s = readByRowid(m_row.rowid, &row, &found);
    if (!s) {
        return note(s);
    }
    if (!found) {
        if (m_lockedRowid == m_row.rowid) {
            unlockHeld();
        }
        // The row has been deleted since it was read. m_key still holds its key and rowid, so the
        // crack lies exactly where it stood and the next move finds its former neighbour.
        clearAhead();
        m_pos = Pos::Crack;
        m_after = true;
        // Of row 5 there remain 4 rows before the crack, so the next row is number 5 again.
        m_seq = m_seq > 0 ? m_seq - 1 : -1;
        return note(Status::error(Code::RecordNotFound, tableContext(m_path)));
    }
    m_row = std::move(row);
    if (out) {
        recordInto(m_row, out);
    }
    if (seq) {
        *seq = m_seq;
    }
    return Status::ok();
}

Status NativeCursor::releaseLock() {
    unlockHeld();
    return Status::ok();
}

// The whole range as one SQL condition, for count and setToSeqNo, which have no chance to check
// single rows in code. Parameters are added in the order of their question marks, and without a
// range both text and parameters stay empty.
std::string NativeCursor::rangeCondition(std::vector<SqlVal>* params) const {
    if (!m_range.active) {
        return {};
    }
    const std::size_t n = m_range.fields;
    auto eqTerm = [&](std::size_t j, const SqlVal& v) {
        if (v.kind == SqlVal::Null) {
            return keyColumn(j) + " IS NULL";
        }
        params->push_back(v);
        return keyColumn(j) + " = ?";
    };
    // Equal inclusive bounds, such as all rows of one customer number, need only equality terms,
    // with IS NULL for a NULL bound.
    if (m_range.lowInclusive && m_range.highInclusive &&
        compareKeys(m_range.low, m_range.high, n) == 0) {
        std::string w;
        for (std::size_t j = 0; j < n; ++j) {
            w += (j ? " AND " : "") + eqTerm(j, m_range.low[j]);
        }
        return w;
    }
    // Lexicographic bounds with NULL as the lowest value.
    std::function<std::string(std::size_t, const std::vector<SqlVal>&, bool, bool)> lex =
        [&](std::size_t j, const std::vector<SqlVal>& v, bool greater, bool orEqual) -> std::string {
        if (j == n) {
            // Here all range fields were equal to the bound, so the row belongs to the range only
            // if the bound is inclusive: "1" is true and "0" false in SQL.
            return orEqual ? "1" : "0";
        }
        const std::string c = keyColumn(j);
        if (v[j].kind == SqlVal::Null) {
            if (greater) {
                return "(" + c + " IS NOT NULL OR (" + c + " IS NULL AND " +
                       lex(j + 1, v, greater, orEqual) + "))";
            }
            // Nothing is less than NULL, so below or at a NULL bound only the equal case is left.
            return "(" + c + " IS NULL AND " + lex(j + 1, v, greater, orEqual) + ")";
        }
        // The value is pushed twice, for "> ?" and "= ?", and before the recursion adds the later
        // columns' values. An inclusive low bound (5, 2) gives a > 5 OR (a = 5 AND (b > 2 OR (b =
        // 2 AND 1))).
        params->push_back(v[j]);
        params->push_back(v[j]);
        const std::string rest = lex(j + 1, v, greater, orEqual);
        if (greater) {
            return "(" + c + " > ? OR (" + c + " = ? AND " + rest + "))";
        }
        // A "less than" leaves out NULL keys although they sort first, so they are added by name.
        return "(" + c + " < ? OR " + c + " IS NULL OR (" + c + " = ? AND " + rest + "))";
    };
    // Two separate statements, because each call adds parameters: the low bound's values must come
    // before the high bound's, as in the joined text.
    std::string low = lex(0, m_range.low, true, m_range.lowInclusive);
    std::string high = lex(0, m_range.high, false, m_range.highInclusive);
    return low + " AND " + high;
}

Status NativeCursor::count(std::int64_t* out) {
    if (!m_range.active && rowCountKept(m_meta)) {
        // The whole table: the count that the triggers keep, checked to be still theirs.
        sqlite3_stmt* st = nullptr;
        Status s = prepareCached(keptRowCountQuery(m_meta.sqlTable), &st);
        std::int64_t n = 0;
        bool kept = false;
        if (s) {
            s = readKeptRowCount(m_db, st, m_path, &n, &kept);
        }
        if (!s) {
            return note(s);
        }
        if (kept) {
            m_count = n;
            // After the last row the position's number is the row count, so it follows the new
            // count; the next getPrior takes its number from m_count.
            if (m_pos == Pos::Eof) {
                m_seq = n;
            }
            *out = n;
            return Status::ok();
        }
        // Dropped meanwhile (the sqlite3 shell can): count the rows.
    }
    std::vector<SqlVal> params;
    const std::string where = rangeCondition(&params);
    const std::string sql = "SELECT count(*) FROM " + quoteIdent(m_meta.sqlTable) +
                            (where.empty() ? "" : " WHERE " + where);
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached(sql, &st);
    if (!s) {
        return note(s);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        bindSql(st, static_cast<int>(i) + 1, params[i]);
    }
    const int rc = sqlite3_step(st);
    const std::int64_t n = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW) {
        return note(sqliteError(m_db, rc, m_path));
    }
    m_count = n;
    if (m_pos == Pos::Eof) {
        m_seq = n;
    }
    *out = n;
    return Status::ok();
}

// Finds the row by skipping those before it in the order and range, so a high number costs more
// than a low one. A number past the last row gives Eof and leaves the cursor where it was.
Status NativeCursor::setToSeqNo(std::int64_t seq) {
    if (seq < 1) {
        return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                        .with("a sequence number starts at 1"));
    }
    std::vector<SqlVal> params;
    const std::string where = rangeCondition(&params);
    const std::string sql = m_select + (where.empty() ? "" : " WHERE " + where) + m_orderAsc +
                            " LIMIT 1 OFFSET ?";
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached(sql, &st);
    if (!s) {
        return note(s);
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
        bindSql(st, static_cast<int>(i) + 1, params[i]);
    }
    // Row 1 has nothing to skip, so row 3 is OFFSET 2. The offset is the last parameter, after
    // those of the range.
    sqlite3_bind_int64(st, static_cast<int>(params.size()) + 1, seq - 1);
    const int rc = sqlite3_step(st);
    Fetched row;
    if (rc == SQLITE_ROW) {
        row.rowid = sqlite3_column_int64(st, 0);
        for (std::size_t i = 0; i < m_meta.columns.size(); ++i) {
            row.values.push_back(columnSql(st, static_cast<int>(i) + 1));
        }
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc == SQLITE_ROW) {
        standOn(row, seq);
        return Status::ok();
    }
    if (rc != SQLITE_DONE) {
        return note(sqliteError(m_db, rc, m_path));
    }
    return Status::error(Code::Eof);
}

// Only a row can be remembered; on a crack or an end the bookmark stays invalid. The key is taken
// along so that gotoBookmark can find the place even after the row has been deleted.
Bookmark NativeCursor::bookmark() const {
    Bookmark bm;
    if (m_pos != Pos::Row) {
        return bm;
    }
    for (std::size_t j = 0; j < keyCount(); ++j) {
        bm.key.push_back(fromSql(m_meta.columns[m_orderCols[j]], m_key[j]));
    }
    bm.rowid = m_row.rowid;
    bm.seq = m_seq > 0 ? m_seq : 0;
    bm.valid = true;
    bm.order = m_order.name;
    bm.range = m_rangeTag;
    return bm;
}

Status NativeCursor::gotoBookmark(const Bookmark& bm) {
    if (!bm.valid) {
        return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                        .with("the bookmark is not valid"));
    }
    // A sequence number counts the rows of one order and one range: under another it would
    // number another row.
    const bool sameNumbering = equalsNoCase(bm.order, m_order.name) && bm.range == m_rangeTag;
    const std::int64_t seq = sameNumbering && bm.seq > 0 ? bm.seq : -1;
    // A row that the moves in hand have read (in this order and range) needs no query: it is
    // as fresh as the rows read ahead.
    if (standOnRowInHand(bm.rowid, seq)) {
        return Status::ok();
    }
    Fetched row;
    bool found = false;
    Status s = readByRowid(bm.rowid, &row, &found);
    if (!s) {
        return note(s);
    }
    if (found) {
        if (belowRange(row) || aboveRange(row)) {
            return note(Status::error(Code::RecordNotFound, tableContext(m_path)));
        }
        standOn(row, seq);
        return Status::ok();
    }
    clearAhead();
    // The row is gone: stand where it was, when the bookmark was taken in this order.
    if (equalsNoCase(bm.order, m_order.name) && bm.key.size() == keyCount()) {
        std::vector<SqlVal> key;
        for (std::size_t j = 0; j < keyCount(); ++j) {
            SqlVal v;
            // A key value that cannot be converted empties the key, so the size test below fails
            // and no crack is set from half a key.
            if (!toSql(m_meta.columns[m_orderCols[j]], bm.key[j], &v)) {
                key.clear();
                break;
            }
            key.push_back(v);
        }
        if (key.size() == keyCount()) {
            // The rowid completes the key, so among rows with equal keys the crack falls exactly
            // where the lost row stood.
            SqlVal r;
            r.kind = SqlVal::Int;
            r.i = bm.rowid;
            key.push_back(r);
            m_pos = Pos::Crack;
            m_key = key;
            m_after = true;
            m_seq = -1;
        }
    }
    return note(Status::error(Code::RecordNotFound, tableContext(m_path)));
}

Status NativeCursor::recordToSql(const Record& rec, bool forInsert, std::vector<SqlVal>* out) const {
    return storedValues(m_meta, m_path, rec, forInsert, out);
}

// Needs the cursor on a row that it has locked with getCurrent and LockMode::Write. A failed write
// keeps the lock and the position, so the caller can correct the record and try again.
Status NativeCursor::modify(const Record& rec) {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    if (m_pos != Pos::Row) {
        return note(Status::error(Code::NoCurrentRecord, tableContext(m_path)));
    }
    if (m_lockedRowid != m_row.rowid) {
        return note(Status::error(Code::NotLocked, tableContext(m_path)));
    }
    std::vector<SqlVal> vals;
    s = recordToSql(rec, false, &vals);
    if (!s) {
        return note(s);
    }
    for (std::size_t i = 0; i < vals.size(); ++i) {
        const ColumnDesc& col = m_meta.columns[i];
        if (col.type == FieldType::Int32 && col.subType == SubType::AutoInc &&
            vals[i].kind == SqlVal::Null) {
            // A Null in an auto-increment column means that the caller gave no number; the row
            // keeps the one it has.
            vals[i] = m_row.values[i];
        }
    }
    std::string sql = "UPDATE " + quoteIdent(m_meta.sqlTable) + " SET ";
    for (std::size_t i = 0; i < m_meta.columns.size(); ++i) {
        sql += (i ? ", " : "") + quoteIdent(m_meta.columns[i].name) + " = ?";
    }
    sql += " WHERE rowid = ?";
    sqlite3_stmt* st = nullptr;
    s = prepareCached(sql, &st);
    if (!s) {
        return note(s);
    }
    // IMMEDIATE takes SQLite's write lock at once, so a file busy with another writer refuses
    // here, before any statement has changed something.
    s = exec(m_db, "BEGIN IMMEDIATE", m_path);
    if (!s) {
        return note(s);
    }
    const bool countStarted = startKeepingRowCount();
    for (std::size_t i = 0; i < vals.size(); ++i) {
        bindSql(st, static_cast<int>(i) + 1, vals[i]);
    }
    sqlite3_bind_int64(st, static_cast<int>(vals.size()) + 1, m_row.rowid);
    int rc = sqlite3_step(st);
    // Read before COMMIT and other statements can follow. The UPDATE itself succeeds even when no
    // row has this rowid, so 0 changes is how a row deleted by someone else shows.
    const int changes = sqlite3_changes(m_db);
    if (rc != SQLITE_DONE) {
        s = sqliteError(m_db, rc, m_path);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (s && changes == 0) {
        s = Status::error(Code::RecordNotFound, tableContext(m_path));
    }
    if (s) {
        s = exec(m_db, "COMMIT", m_path);
    }
    if (!s) {
        exec(m_db, "ROLLBACK", m_path);
        return note(s);
    }
    // Only now, after the COMMIT, are the triggers in the file for good.
    if (countStarted) {
        rowCountNowKept();
    }
    unlockHeld();
    Fetched row;
    bool found = false;
    // The row is read back because what the file holds can differ from what was bound, for
    // instance through column affinity, and the key must match the stored values.
    s = readByRowid(m_row.rowid, &row, &found);
    if (!s) {
        return note(s);
    }
    if (found) {
        // With an unchanged key the row keeps its place and number. With a changed one it has
        // moved past an unknown number of rows, so the number becomes -1.
        const bool sameKey = compareKeys(keyOf(row), m_key, m_key.size()) == 0;
        standOn(row, sameKey ? m_seq : -1);
    }
    return Status::ok();
}

// The values are converted and checked before the transaction begins, so a record that is refused
// does not hold the file's write lock.
Status NativeCursor::insert(const Record& rec) {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    std::vector<SqlVal> vals;
    s = recordToSql(rec, true, &vals);
    if (!s) {
        return note(s);
    }
    if (!m_writer) {
        // Made at the first insert and kept for later ones, so a cursor that only reads does not
        // build it.
        m_writer = std::make_unique<RowWriter>(m_db, m_meta, m_path);
    }
    s = exec(m_db, "BEGIN IMMEDIATE", m_path);
    if (!s) {
        return note(s);
    }
    const bool countStarted = startKeepingRowCount();
    std::int64_t rowid = 0;
    s = m_writer->begin();
    if (s) {
        s = m_writer->insertStored(std::move(vals), &rowid);
    }
    if (s) {
        s = m_writer->finish();
    }
    if (s) {
        s = exec(m_db, "COMMIT", m_path);
    }
    if (!s) {
        exec(m_db, "ROLLBACK", m_path);
        return note(s);
    }
    if (countStarted) {
        rowCountNowKept();
    }
    Fetched row;
    bool found = false;
    s = readByRowid(rowid, &row, &found);
    if (!s) {
        return note(s);
    }
    if (found) {
        // The count covers the current range, so a row inserted outside it must not raise it. An
        // unknown count stays unknown.
        if (m_count >= 0 && !belowRange(row) && !aboveRange(row)) {
            ++m_count;
        }
        standOn(row, -1);
    }
    return Status::ok();
}

// Unlike modify, this takes the record lock itself if the cursor does not hold it yet. The lock is
// given up whether or not the deletion works, and after a failure the cursor still stands on the
// row.
Status NativeCursor::deleteCurrent() {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    if (m_pos != Pos::Row) {
        return note(Status::error(Code::NoCurrentRecord, tableContext(m_path)));
    }
    if (m_lockedRowid != m_row.rowid) {
        unlockHeld();
        s = m_locks.lockRecord(m_row.rowid);
        if (!s) {
            return note(s);
        }
        m_lockedRowid = m_row.rowid;
    }
    sqlite3_stmt* st = nullptr;
    s = prepareCached("DELETE FROM " + quoteIdent(m_meta.sqlTable) + " WHERE rowid = ?", &st);
    if (s) {
        s = exec(m_db, "BEGIN IMMEDIATE", m_path);
    }
    int changes = 0;
    bool countStarted = false;
    if (s) {
        countStarted = startKeepingRowCount();
        sqlite3_bind_int64(st, 1, m_row.rowid);
        const int rc = sqlite3_step(st);
        changes = sqlite3_changes(m_db);
        if (rc != SQLITE_DONE) {
            s = sqliteError(m_db, rc, m_path);
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (s) {
            s = exec(m_db, "COMMIT", m_path);
        }
        if (!s) {
            exec(m_db, "ROLLBACK", m_path);
        } else if (countStarted) {
            rowCountNowKept();
        }
    }
    unlockHeld();
    if (!s) {
        return note(s);
    }
    clearAhead();
    // m_key is left as it was, with the deleted row's rowid, so the crack lies between the former
    // neighbours. After deleting row 5, m_seq is 4, the next row is number 5 and the prior one
    // number 4.
    m_pos = Pos::Crack;
    m_after = true;
    m_seq = m_seq > 0 ? m_seq - 1 : -1;
    // Someone else had already deleted the row. The position is the same as after a deletion of
    // our own, but m_count is not lowered for it.
    if (changes == 0) {
        return note(Status::error(Code::RecordNotFound, tableContext(m_path)));
    }
    if (m_count > 0) {
        --m_count;
    }
    return Status::ok();
}

Record NativeCursor::blankRecord() const { return m_meta.defaults; }

// The key is converted before anything is changed, so a refused record leaves the cursor where it
// was.
Status NativeCursor::placeBetween(const Record& rec) {
    if (rec.size() != m_meta.columns.size()) {
        return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                        .with("the record does not have the table's columns"));
    }
    std::vector<SqlVal> key;
    for (std::size_t c : m_orderCols) {
        SqlVal v;
        Status s = toSql(m_meta.columns[c], rec[c], &v);
        if (!s) {
            return note(s.with(tableContext(m_path)));
        }
        key.push_back(v);
    }
    clearAhead();
    // Without key columns the order is by rowid, and a new record has none yet; its place is taken
    // to be after the last row.
    if (key.empty()) {
        m_pos = Pos::Eof;
        m_seq = m_count;
        m_key.clear();
        return Status::ok();
    }
    m_pos = Pos::Crack;
    m_key = key;
    // This key has no rowid, so it names a whole group of equal keys. With m_after false the crack
    // lies before that group: the next row is the first with this key or a greater one, the prior
    // row has a smaller key.
    m_after = false;
    m_seq = -1;
    return Status::ok();
}

// A field count of 0 or less means the whole key. The values are copied from the record as they
// are, in the order of the key columns.
Status NativeCursor::extractKey(const Record& rec, int fields, std::vector<Value>* key) const {
    key->clear();
    const std::size_t n = fields <= 0 ? keyCount() : static_cast<std::size_t>(fields);
    if (n > keyCount()) {
        return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                        .with("the current order has " + std::to_string(keyCount()) + " key fields"));
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (m_orderCols[j] >= rec.size()) {
            return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                            .with("the record does not have the table's columns"));
        }
        key->push_back(rec[m_orderCols[j]]);
    }
    return Status::ok();
}

// The new range is built in `r` and put in place at the end, so refused bounds leave the old range
// and position alone. An order without key columns is refused, which lets runBounded rely on at
// least one bound value.
Status NativeCursor::setRange(const KeyRange& range) {
    if (keyCount() == 0) {
        return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                        .with("the current order has no key fields for a range"));
    }
    const std::size_t n = range.fields <= 0 ? keyCount() : static_cast<std::size_t>(range.fields);
    if (n > keyCount()) {
        return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                        .with("the current order has " + std::to_string(keyCount()) + " key fields"));
    }
    Range r;
    r.active = true;
    r.fields = n;
    r.lowInclusive = range.lowInclusive;
    r.highInclusive = range.highInclusive;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t c = m_orderCols[j];
        if (c >= range.low.size() || c >= range.high.size()) {
            return note(Status::error(Code::InvalidParameter, tableContext(m_path))
                            .with("the range bounds do not have the table's columns"));
        }
        SqlVal lo, hi;
        Status s = toSql(m_meta.columns[c], range.low[c], &lo);
        if (s) {
            s = toSql(m_meta.columns[c], range.high[c], &hi);
        }
        if (!s) {
            return note(s.with(tableContext(m_path)));
        }
        r.low.push_back(lo);
        r.high.push_back(hi);
    }
    m_range = r;
    // The tag identifies the range in bookmarks. One field from LOW inclusive to HIGH exclusive
    // gives 1[LOW,)HIGH, and another bound, bracket or field count gives another text, so
    // gotoBookmark does not carry a number over to a different range.
    m_rangeTag = std::to_string(n) + (r.lowInclusive ? "[" : "(");
    for (const auto& v : r.low) {
        m_rangeTag += sqlLiteral(v) + ",";
    }
    m_rangeTag += r.highInclusive ? "]" : ")";
    for (const auto& v : r.high) {
        m_rangeTag += sqlLiteral(v) + ",";
    }
    clearAhead();
    m_pos = Pos::Bof;
    m_key.clear();
    m_seq = 0;
    // The old count belonged to other rows, so it is unknown until count() or a walk to the end
    // finds it.
    m_count = -1;
    return Status::ok();
}

Status NativeCursor::resetRange() {
    m_range = Range{};
    m_rangeTag.clear();
    clearAhead();
    clearAhead();
    m_pos = Pos::Bof;
    m_key.clear();
    m_seq = 0;
    m_count = -1;
    return Status::ok();
}

// An unknown name is reported before useOrder runs, so order, range and position stay as they
// were. A known one starts afresh before the first row, even if it is the order already in use.
Status NativeCursor::switchIndex(std::string_view name) {
    if (name.empty()) {
        IndexDesc primary;
        if (!m_meta.primaryKey.empty()) {
            primary.keyColumns = m_meta.primaryKey;
            primary.primary = true;
            primary.unique = true;
        }
        return useOrder(primary);
    }
    for (const auto& ix : m_meta.indexes) {
        if (equalsNoCase(ix.desc.name, name)) {
            return useOrder(ix.desc);
        }
    }
    return note(Status::error(Code::IndexNotFound, "Index: " + std::string(name))
                    .with(tableContext(m_path)));
}

}  // namespace firma::engine::detail
