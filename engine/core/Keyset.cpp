/*
 * Walks a table in the order of an index by key: a move asks for the rows beyond the current key
 * instead of counting an offset. useOrder and setRange fix the order and its bounds; move takes a
 * row read ahead or fetches a window through readWindow, seek and runBounded. m_pos, m_key and
 * m_seq say where the reader stands; m_passed, m_row and m_ahead hold one run of neighbouring
 * rows. Jumps by number count on from keys sampled at intervals, which hold for one change stamp
 * of the table.
 */
#include "engine/core/Keyset.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <limits>

#include "engine/core/Limits.h"

namespace firma::engine::detail {

namespace {


// The operator for rows beyond a key in the given direction. runBounded passes the opposite
// direction to get the far bound: going forward to an inclusive end, it calls with false and true
// and gets <=.
const char* comparison(bool forward, bool inclusive) {
    return forward ? (inclusive ? " >= " : " > ") : (inclusive ? " <= " : " < ");
}

}  // namespace

int SqlDialect::compare(const ColumnDesc&, const SqlVal& a, const SqlVal& b) const {
    return compareSql(a, b);
}

// A parameter is kept with the offset where its placeholder belongs, so the offsets of the
// appended part move by the length already here: one at 4 lands at 14 behind ten characters.
SqlText& SqlText::add(const SqlText& other) {
    const std::size_t at = m_text.size();
    m_text += other.m_text;
    for (const auto& [pos, v] : other.m_params) {
        m_params.emplace_back(at + pos, v);
    }
    return *this;
}

// Placeholders are written only here, numbered from 1 in the order of their offsets, so fragments
// can be joined without renumbering. The text is copied piece by piece from one offset to the
// next, which needs ascending offsets.
SqlStatement SqlText::render(const SqlDialect& dialect) const {
    SqlStatement st;
    st.text.reserve(m_text.size() + 4 * m_params.size());
    st.params.reserve(m_params.size());
    std::size_t from = 0;
    for (const auto& [pos, v] : m_params) {
        st.text.append(m_text, from, pos - from);
        st.params.push_back(v);
        dialect.placeholder(st.params.size(), &st.text);
        from = pos;
    }
    st.text.append(m_text, from, std::string::npos);
    return st;
}

Keyset::Keyset(const SqlDialect& dialect, KeysetSource& source, const TableMeta& meta,
               std::string quotedTable, std::string context)
    : m_dialect(dialect),
      m_source(source),
      m_meta(meta),
      m_context(std::move(context)),
      m_sampleStep(std::max<std::int64_t>(2, dialect.sampleStep())) {
    m_select = "SELECT " + m_dialect.rowidColumn();
    for (const auto& c : m_meta.columns) {
        m_select += ", " + quoteIdent(c.name);
    }
    m_from = " FROM " + quotedTable;
    m_select += m_from;
    // The source gets access to the used rows through this pointer. The destructor takes it back,
    // so the source has to outlive the keyset.
    m_source.m_spare = &m_spare;
    useOrder(defaultOrder());
}

Keyset::~Keyset() { m_source.m_spare = nullptr; }

void Keyset::spare(KeyRow&& row) {
    if (m_spare.size() < kMaxSpare) {
        m_spare.push_back(std::move(row));
    }
}

Status Keyset::error(Code code, const std::string& what) const {
    Status s = Status::error(code, m_context);
    if (!what.empty()) {
        s.with(what);
    }
    return s;
}

// --- orders ----------------------------------------------------------------------------------

IndexDesc Keyset::defaultOrder() const {
    // A table without a primary key yields no key columns; useOrder then orders by the row id
    // alone.
    IndexDesc primary;
    if (!m_meta.primaryKey.empty()) {
        primary.keyColumns = m_meta.primaryKey;
        primary.primary = true;
        primary.unique = true;
    }
    return primary;
}

// An unknown name leaves order, range and position as they were. A known one goes through
// useOrder, which also clears the range and returns to the start.
Status Keyset::switchIndex(std::string_view name) {
    if (name.empty()) {
        useOrder(defaultOrder());
        return Status::ok();
    }
    for (const auto& ix : m_meta.indexes) {
        if (equalsNoCase(ix.desc.name, name)) {
            useOrder(ix.desc);
            return Status::ok();
        }
    }
    return Status::error(Code::IndexNotFound, "Index: " + std::string(name)).with(m_context);
}

// Prepares what depends on the order: zero-based key columns, both ORDER BY clauses and the
// key-only select list. The numbers in desc count from 1 and must name columns of the table, since
// they index m_meta.checks directly.
void Keyset::useOrder(const IndexDesc& desc) {
    m_order = desc;
    m_orderCols.clear();
    m_orderNotNull = true;
    for (int n : desc.keyColumns) {
        const auto c = static_cast<std::size_t>(n - 1);
        m_orderCols.push_back(c);
        m_orderNotNull = m_orderNotNull && m_meta.checks[c].required;
    }
    // A unique index over nullable columns does not count as unique here, because several rows may
    // hold NULL in such a key and would tie.
    m_orderUnique = !m_orderCols.empty() && (desc.primary || (desc.unique && m_orderNotNull));
    // A unique order is total on its key columns; any other takes the row id last.
    const std::size_t terms = m_orderUnique ? keyCount() : keyCount() + 1;
    // A non-unique index on two columns gets three terms, the third being the row id; a unique one
    // gets two. Paging by key needs this total order: with ties, rows could be skipped or repeated
    // between two queries.
    m_orderAsc = " ORDER BY ";
    m_orderDesc = " ORDER BY ";
    for (std::size_t j = 0; j < terms; ++j) {
        m_orderAsc += (j ? ", " : "") + m_dialect.orderTerm(keyColumn(j), false);
        m_orderDesc += (j ? ", " : "") + m_dialect.orderTerm(keyColumn(j), true);
    }
    // Columns outside the key are selected as NULL, so these rows have the same width and
    // positions as those of m_select and keyOf works on both.
    m_selectKey = "SELECT " + m_dialect.rowidColumn();
    for (std::size_t c = 0; c < m_meta.columns.size(); ++c) {
        const bool inKey =
            std::find(m_orderCols.begin(), m_orderCols.end(), c) != m_orderCols.end();
        m_selectKey += ", " + (inKey ? quoteIdent(m_meta.columns[c].name) : std::string("NULL"));
    }
    m_selectKey += m_from;
    // The old bounds belong to the key columns of the previous order and cannot be carried over.
    m_range = Range{};
    m_rangeTag.clear();
    standAtStart();
}

// The index keyCount() stands for the row id, which closes a full key; loops over keyCount() + 1
// terms rely on it.
std::string Keyset::keyColumn(std::size_t j) const {
    if (j >= keyCount()) {
        return m_dialect.rowidColumn();
    }
    return quoteIdent(m_meta.columns[m_orderCols[j]].name);
}

// The key has one value more than the order has columns: the row id comes last, even for a unique
// order. startOf and rowFromSamples depend on that place.
void Keyset::keyInto(const KeyRow& row, std::vector<SqlVal>* key) const {
    // Assigning element by element keeps the strings' buffers from the previous key.
    key->resize(keyCount() + 1);
    for (std::size_t j = 0; j < keyCount(); ++j) {
        (*key)[j] = row.values[m_orderCols[j]];
    }
    // After a change of order this slot may have held a text column's value, so kind and text are
    // reset as well as the number.
    SqlVal& r = key->back();
    r.kind = SqlVal::Int;
    r.i = row.rowid;
    r.s.clear();
}

std::vector<SqlVal> Keyset::keyOf(const KeyRow& row) const {
    std::vector<SqlVal> key;
    keyInto(row, &key);
    return key;
}

// Key columns compare by the dialect, which can have its own order for a column; the row id is a
// plain number.
int Keyset::compareKey(std::size_t j, const SqlVal& a, const SqlVal& b) const {
    if (j >= keyCount()) {
        return compareSql(a, b);
    }
    return m_dialect.compare(m_meta.columns[m_orderCols[j]], a, b);
}

// --- ranges ----------------------------------------------------------------------------------

int Keyset::compareToBound(const KeyRow& row, const std::vector<SqlVal>& bound) const {
    // Bounds may cover fewer columns than the key. With one field and the bound 5, the rows (5, 1)
    // and (5, 9) both compare equal, and the inclusive flag decides for the whole group.
    for (std::size_t j = 0; j < m_range.fields; ++j) {
        const int c = compareKey(j, row.values[m_orderCols[j]], bound[j]);
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

bool Keyset::belowRange(const KeyRow& row) const {
    if (!m_range.active) {
        return false;
    }
    const int c = compareToBound(row, m_range.low);
    return c < 0 || (c == 0 && !m_range.lowInclusive);
}

bool Keyset::aboveRange(const KeyRow& row) const {
    if (!m_range.active) {
        return false;
    }
    const int c = compareToBound(row, m_range.high);
    return c > 0 || (c == 0 && !m_range.highInclusive);
}

// The range is built in a local copy and stored after the last bound has converted, so a refused
// call leaves the old range and position in place.
Status Keyset::setRange(const KeyRange& range) {
    if (keyCount() == 0) {
        return error(Code::InvalidParameter, "the current order has no key fields for a range");
    }
    const std::size_t n = range.fields <= 0 ? keyCount() : static_cast<std::size_t>(range.fields);
    if (n > keyCount()) {
        return error(Code::InvalidParameter,
                     "the current order has " + std::to_string(keyCount()) + " key fields");
    }
    Range r;
    r.active = true;
    r.fields = n;
    r.lowInclusive = range.lowInclusive;
    r.highInclusive = range.highInclusive;
    for (std::size_t j = 0; j < n; ++j) {
        // Bounds are laid out like records: the value for key column j sits at its table column,
        // not at j.
        const std::size_t c = m_orderCols[j];
        if (c >= range.low.size() || c >= range.high.size()) {
            return error(Code::InvalidParameter, "the range bounds do not have the table's columns");
        }
        SqlVal lo, hi;
        Status s = toSql(m_meta.columns[c], range.low[c], &lo);
        if (s) {
            s = toSql(m_meta.columns[c], range.high[c], &hi);
        }
        if (!s) {
            return s.with(m_context);
        }
        r.low.push_back(lo);
        r.high.push_back(hi);
    }
    m_range = r;
    // The tag tells whether a bookmark's sequence number was counted in this same range. One field
    // from 10 to 20, both inclusive, gives "1[10,]20," when the literals are the plain numbers.
    m_rangeTag = std::to_string(n) + (r.lowInclusive ? "[" : "(");
    for (const auto& v : r.low) {
        m_rangeTag += sqlLiteral(v) + ",";
    }
    m_rangeTag += r.highInclusive ? "]" : ")";
    for (const auto& v : r.high) {
        m_rangeTag += sqlLiteral(v) + ",";
    }
    standAtStart();
    return Status::ok();
}

void Keyset::resetRange() {
    m_range = Range{};
    m_rangeTag.clear();
    standAtStart();
}

// Unlike first, this also forgets samples and count, because both number the rows of one order and
// range. 0 is the position before row 1; a count of -1 is not known.
void Keyset::standAtStart() {
    clearAhead();
    dropSamples();
    m_pos = Pos::Bof;
    m_key.clear();
    m_seq = 0;
    m_count = -1;
}

// Without a range the text is empty, so callers test for that before they write WHERE or AND.
SqlText Keyset::rangeCondition() const {
    SqlText w;
    if (!m_range.active) {
        return w;
    }
    const std::size_t n = m_range.fields;
    // Equal inclusive bounds come down to plain equalities. A NULL has to become IS NULL there,
    // because a comparison with NULL is never true.
    if (m_range.lowInclusive && m_range.highInclusive &&
        std::equal(m_range.low.begin(), m_range.low.begin() + static_cast<std::ptrdiff_t>(n),
                   m_range.high.begin(),
                   [](const SqlVal& a, const SqlVal& b) { return compareSql(a, b) == 0; })) {
        for (std::size_t j = 0; j < n; ++j) {
            w.add(j ? " AND " : "").add(keyColumn(j));
            if (m_range.low[j].kind == SqlVal::Null) {
                w.add(" IS NULL");
            } else {
                w.add(" = ").param(m_range.low[j]);
            }
        }
        return w;
    }
    // Lexicographic bounds with NULL as the lowest value.
    std::function<void(std::size_t, const std::vector<SqlVal>&, bool, bool, SqlText*)> lex =
        [&](std::size_t j, const std::vector<SqlVal>& v, bool greater, bool orEqual,
            SqlText* out) {
            // Past the last field the columns are equal to the bound, so inclusiveness decides.
            // The low bound (5, 7), inclusive, on columns A and B becomes (A > 5 OR (A = 5 AND (B
            // > 7 OR (B = 7 AND TRUE)))).
            if (j == n) {
                out->add(orEqual ? "TRUE" : "FALSE");
                return;
            }
            const std::string c = keyColumn(j);
            // Above NULL lies every other value; below it lies nothing, so an upper bound of NULL
            // keeps just the NULL rows and goes on to the next column.
            if (v[j].kind == SqlVal::Null) {
                if (greater) {
                    out->add("(" + c + " IS NOT NULL OR (" + c + " IS NULL AND ");
                    lex(j + 1, v, greater, orEqual, out);
                    out->add("))");
                } else {
                    out->add("(" + c + " IS NULL AND ");
                    lex(j + 1, v, greater, orEqual, out);
                    out->add(")");
                }
                return;
            }
            if (greater) {
                out->add("(" + c + " > ").param(v[j]).add(" OR (" + c + " = ").param(v[j]);
            } else {
                // IS NULL is added because NULL ranks below the bound, yet < is not true for it.
                out->add("(" + c + " < ").param(v[j]).add(" OR " + c + " IS NULL OR (" + c +
                                                         " = ").param(v[j]);
            }
            out->add(" AND ");
            lex(j + 1, v, greater, orEqual, out);
            out->add("))");
        };
    lex(0, m_range.low, true, m_range.lowInclusive, &w);
    w.add(" AND ");
    lex(0, m_range.high, false, m_range.highInclusive, &w);
    return w;
}

// --- queries ---------------------------------------------------------------------------------

Status Keyset::runQuery(const SqlText& where, bool forward, std::size_t limit,
                        std::vector<KeyRow>* rows) {
    // Rows already in the vector count towards the limit: with a limit of 16 and 5 rows from an
    // earlier query, LIMIT asks for 11. Callers stop before the difference reaches zero.
    SqlText sql(m_select);
    if (!where.empty()) {
        sql.add(" WHERE ").add(where);
    }
    sql.add(forward ? m_orderAsc : m_orderDesc)
        .add(" LIMIT ")
        .param(sqlInt(static_cast<std::int64_t>(limit - rows->size())));
    return m_source.fetchRows(sql.render(m_dialect), limit, rows);
}

Status Keyset::runBounded(const SqlText& where, bool forward, std::size_t limit,
                          std::vector<KeyRow>* rows) {
    // Under a range the query stops at the range's far bound on the first key column, so that
    // a window larger than the range reads only the range's rows. (Rows are still checked
    // against the whole range when they come.)
    if (!m_range.active) {
        return runQuery(where, forward, limit, rows);
    }
    const SqlVal& bound = forward ? m_range.high[0] : m_range.low[0];
    // NULL sorts first: a comparison leaves NULL keys out, which is right unless the range
    // starts at NULL.
    if (bound.kind == SqlVal::Null || m_range.low[0].kind == SqlVal::Null) {
        return runQuery(where, forward, limit, rows);
    }
    // With more than one field the bound on the first column stays inclusive: under the exclusive
    // end (5, 3) the row (5, 1) is still in range, and A < 5 would lose it.
    const bool exclusive =
        m_range.fields == 1 && !(forward ? m_range.highInclusive : m_range.lowInclusive);
    SqlText bounded;
    if (!where.empty()) {
        bounded.add("(").add(where).add(") AND ");
    }
    bounded.add(keyColumn(0)).add(comparison(!forward, !exclusive)).param(bound);
    return runQuery(bounded, forward, limit, rows);
}

Status Keyset::seek(bool forward, const std::vector<SqlVal>& prefix, bool inclusive,
                    std::size_t limit, std::vector<KeyRow>* rows) {
    const std::size_t m = prefix.size();
    // No prefix means the whole order seen from one end; exclusive of that there is nothing to
    // read.
    if (m == 0) {
        return inclusive ? runBounded(SqlText(), forward, limit, rows) : Status::ok();
    }
    if (m == keyCount() + 1 && keyCount() > 0 && !m_dialect.rowValueSeeksRowid()) {
        return seekFromFullKey(forward, prefix, inclusive, limit, rows);
    }
    // Where a NULL could decide, a row comparison yields unknown and drops the row. Backward from
    // 5 in a nullable column the NULL rows still have to come, so that case goes to
    // seekInBranches.
    bool anyNull = false;
    bool nullableCols = false;
    for (std::size_t j = 0; j < m; ++j) {
        anyNull = anyNull || prefix[j].kind == SqlVal::Null;
        if (j < keyCount() && !m_meta.checks[m_orderCols[j]].required) {
            nullableCols = true;
        }
    }
    // Row values compare correctly as long as no NULL decides: NULLs sort first, so going
    // forward from a key without NULLs they are rightly left out.
    if (!anyNull && (forward || !nullableCols)) {
        SqlText w("(");
        for (std::size_t j = 0; j < m; ++j) {
            w.add(j ? ", " : "").add(keyColumn(j));
        }
        // Row values compare column by column from the left, so one comparison does the work of
        // several branches: (A, B) > (5, 7) accepts (5, 8) as well as (6, 1).
        w.add(")").add(comparison(forward, inclusive)).add("(");
        for (std::size_t j = 0; j < m; ++j) {
            w.add(j ? ", " : "").param(prefix[j]);
        }
        w.add(")");
        return runBounded(w, forward, limit, rows);
    }
    return seekInBranches(forward, prefix, inclusive, limit, rows);
}

Status Keyset::seekFromFullKey(bool forward, const std::vector<SqlVal>& key, bool inclusive,
                               std::size_t limit, std::vector<KeyRow>* rows) {
    // A full key ends in the row id, which an index holds but a row value cannot seek on:
    // first the rows of the same key beyond this row id, then the rows of greater keys.
    SqlText where;
    // Two queries fill the same vector. Going forward from key 5 and row id 12, the first reads
    // key 5 with row ids above 12 and the second the keys above 5.
    for (std::size_t i = 0; i < keyCount(); ++i) {
        where.add(keyColumn(i));
        if (key[i].kind == SqlVal::Null) {
            where.add(" IS NULL AND ");
        } else {
            where.add(" = ").param(key[i]).add(" AND ");
        }
    }
    where.add(m_dialect.rowidColumn()).add(comparison(forward, inclusive)).param(key.back());
    Status s = runBounded(where, forward, limit, rows);
    if (!s || rows->size() >= limit) {
        return s;
    }
    // Cutting off the row id keeps seek from coming back here. The seek is exclusive whatever the
    // caller asked, since the rows of the same key have just been read.
    return seek(forward, std::vector<SqlVal>(key.begin(), key.end() - 1), false, limit, rows);
}

// Sets the first j columns equal to the prefix; j = 0 gives an empty text, which bothOf leaves
// out.
SqlText Keyset::keyPrefixEquals(const std::vector<SqlVal>& prefix, std::size_t j) const {
    SqlText w;
    for (std::size_t i = 0; i < j; ++i) {
        w.add(i ? " AND " : "").add(keyColumn(i));
        if (prefix[i].kind == SqlVal::Null) {
            w.add(" IS NULL");
        } else {
            w.add(" = ").param(prefix[i]);
        }
    }
    return w;
}

SqlText Keyset::bothOf(SqlText a, const SqlText& b) {
    if (a.empty()) {
        return b;
    }
    if (!b.empty()) {
        a.add(" AND ").add(b);
    }
    return a;
}

Status Keyset::seekInBranches(bool forward, const std::vector<SqlVal>& prefix, bool inclusive,
                              std::size_t limit, std::vector<KeyRow>* rows) {
    const std::size_t m = prefix.size();
    // The first j key columns equal to the prefix's.
    auto equalTo = [&](std::size_t j) { return keyPrefixEquals(prefix, j); };
    // One query for each place where a row can first differ from the prefix, the longest equal
    // part first. The sets do not overlap and follow each other in the order, so appending their
    // rows keeps them sorted. Forward from (5, NULL), exclusive: A = 5 with B not NULL, then A >
    // 5.
    std::vector<SqlText> branches;
    if (inclusive) {
        branches.push_back(equalTo(m));
    }
    for (std::size_t jj = m; jj-- > 0;) {
        const bool isNull = prefix[jj].kind == SqlVal::Null;
        const bool nullable = jj < keyCount() && !m_meta.checks[m_orderCols[jj]].required;
        SqlText step(keyColumn(jj));
        if (forward) {
            if (isNull) {
                step.add(" IS NOT NULL");
            } else {
                step.add(" > ").param(prefix[jj]);
            }
            // Going backward, a NULL in the prefix has nothing before it and gets no branch. Below
            // a value come first the smaller values, then the NULLs in a query of their own, as <
            // leaves them out.
            branches.push_back(bothOf(equalTo(jj), step));
        } else if (!isNull) {
            step.add(" < ").param(prefix[jj]);
            branches.push_back(bothOf(equalTo(jj), step));
            if (nullable) {
                branches.push_back(bothOf(equalTo(jj), SqlText(keyColumn(jj) + " IS NULL")));
            }
        }
    }
    for (const auto& b : branches) {
        Status s = runBounded(b, forward, limit, rows);
        // Later branches hold rows farther away, so they are not asked once the window is full.
        if (!s || rows->size() >= limit) {
            return s;
        }
    }
    return Status::ok();
}

// Looks the row up without regard to the range; gotoBookmark checks that itself before it stands
// on the row.
Status Keyset::readByRowid(std::int64_t rowid, KeyRow* row, bool* found) {
    std::vector<KeyRow> rows;
    SqlText where(m_dialect.rowidColumn() + " = ");
    where.param(sqlInt(rowid));
    SqlText sql(m_select);
    sql.add(" WHERE ").add(where);
    Status s = m_source.fetchRows(sql.render(m_dialect), 1, &rows);
    *found = s && !rows.empty();
    if (*found) {
        *row = std::move(rows.front());
    }
    return s;
}

// --- rows in hand ----------------------------------------------------------------------------

void Keyset::pass() {
    m_passed.push_back(std::move(m_row));
    if (m_passed.size() > kMaxPassed) {
        // With its oldest row gone, the run no longer reaches back to the end it started from, so
        // a reader that turns round must query there instead of being told of the end.
        spare(std::move(m_passed.front()));
        m_passed.pop_front();
        m_passedFromEnd = false;
    }
}

// With 1 2 passed, 3 current and 4 5 ahead, the rows ahead become 2 1 and the passed ones 5 4. The
// two end flags change places with the rows they describe.
void Keyset::turnRound() {
    // The rows passed are the rows ahead in the other direction, nearest first, and the other
    // way round; so a reader turning round reads what is in hand before asking the server.
    std::deque<KeyRow> ahead(std::make_move_iterator(m_passed.rbegin()),
                             std::make_move_iterator(m_passed.rend()));
    std::deque<KeyRow> passed(std::make_move_iterator(m_ahead.rbegin()),
                              std::make_move_iterator(m_ahead.rend()));
    m_ahead = std::move(ahead);
    m_passed = std::move(passed);
    std::swap(m_aheadEnd, m_passedFromEnd);
    m_aheadForward = !m_aheadForward;
    m_walkFromEnd = false;
    m_window = 0;  // the next query in this direction reads one row, then 2, 4 ...
}

// Moves within the run without a query. False leaves position and rows as they were, so
// gotoBookmark can go on to read the row.
bool Keyset::standOnRowInHand(std::int64_t rowid, std::int64_t seq) {
    // The rows in hand, in the run's order: m_passed, then on a row the current row and
    // m_ahead. At the end that the run reached, m_passed holds the run up to that end.
    const bool onRow = m_pos == Pos::Row;
    const bool atRunEnd = (m_pos == Pos::Eof && m_aheadForward) ||
                          (m_pos == Pos::Bof && !m_aheadForward);
    // In a gap, or at the end opposite to the run's direction, the rows in hand do not connect to
    // the position.
    if (!onRow && !atRunEnd) {
        return false;
    }
    if (onRow && m_row.rowid == rowid) {
        // The current row can be one just written with values outside the range.
        if (!inRange(m_row)) {
            return false;
        }
        m_seq = seq;
        return true;
    }
    auto find = [rowid](const std::deque<KeyRow>& rows) {
        std::size_t k = 0;
        while (k < rows.size() && rows[k].rowid != rowid) {
            ++k;
        }
        return k;
    };
    std::size_t k = find(m_passed);
    if (k < m_passed.size()) {
        // Rows are shifted across the current one to keep the run unbroken. With 1 2 3 passed, 4
        // current and 2 wanted, 4 and then 3 go to the front of m_ahead, 2 becomes current and 1
        // stays passed.
        if (onRow) {
            m_ahead.push_front(std::move(m_row));
        } else {
            m_ahead.clear();
            m_aheadEnd = true;  // the end follows the last row passed
        }
        while (m_passed.size() > k + 1) {
            m_ahead.push_front(std::move(m_passed.back()));
            m_passed.pop_back();
        }
        m_row = std::move(m_passed.back());
        m_passed.pop_back();
    } else if (onRow && (k = find(m_ahead)) < m_ahead.size()) {
        // The rows up to the target go through pass one at a time, so that m_passed keeps its size
        // limit and m_passedFromEnd stays right.
        for (std::size_t i = 0; i <= k; ++i) {
            pass();
            m_row = std::move(m_ahead.front());
            m_ahead.pop_front();
        }
    } else {
        return false;
    }
    // The key must follow the row, because the next query seeks from m_key and not from m_row.
    keyInto(m_row, &m_key);
    m_pos = Pos::Row;
    m_after = false;
    m_seq = seq;
    return true;
}

// Gives up the rows in hand and resets the run, but touches neither m_pos nor m_key. The window of
// 1 stands for the row a caller then places itself on, so the next forward read takes 2.
void Keyset::clearAhead() {
    for (auto& row : m_passed) {
        spare(std::move(row));
    }
    for (auto& row : m_ahead) {
        spare(std::move(row));
    }
    m_passed.clear();
    m_passedFromEnd = false;
    m_ahead.clear();
    m_aheadEnd = false;
    m_aheadForward = true;
    m_walkFromEnd = false;
    m_window = 1;
}

// Starts a new run of a single row. A seq of -1 marks an unknown number, and moves from here carry
// it on.
void Keyset::standOn(KeyRow row, std::int64_t seq) {
    clearAhead();
    m_row = std::move(row);
    keyInto(m_row, &m_key);
    m_pos = Pos::Row;
    m_after = false;
    m_seq = seq;
}

// For a row just written. With an unchanged key it keeps its number. Otherwise the samples behind
// its old place move down by one and those behind the new place up by one, the latter when the row
// lies in the range.
void Keyset::standOnModified(KeyRow row) {
    const std::vector<SqlVal> key = keyOf(row);
    const bool sameKey = m_pos == Pos::Row && compareFullKeys(key, m_key) == 0;
    if (!sameKey && !m_samples.empty()) {
        if (m_pos == Pos::Row) {
            shiftSamples(m_key, -1);
        } else {
            dropSamples();  // where the row stood is not known
        }
        if (inRange(row)) {
            shiftSamples(key, +1);
        }
    }
    standOn(std::move(row), sameKey ? m_seq : -1);
}

void Keyset::standOnInserted(KeyRow row) {
    // A new row outside the range changes neither count nor samples. An unknown count stays -1
    // instead of becoming 0.
    if (inRange(row)) {
        if (m_count >= 0) {
            ++m_count;
        }
        shiftSamples(keyOf(row), +1);
    }
    standOn(std::move(row), -1);
}

// Keeps m_key and stands just behind where the row was. If row 5 goes, m_seq becomes 4: the next
// row forward takes number 5 and the one backward is 4, as startOf works it out.
void Keyset::leaveRow() {
    clearAhead();
    m_pos = Pos::Crack;
    m_after = true;
    m_seq = m_seq > 0 ? m_seq - 1 : -1;
}

void Keyset::rowRemoved() {
    if (m_count > 0) {
        --m_count;
    }
    // Called after leaveRow(): m_key is still the full key of the row that went.
    if (m_key.size() == keyCount() + 1) {
        shiftSamples(m_key, -1);
    } else {
        dropSamples();
    }
}

void Keyset::recordInto(const KeyRow& row, Record* out) const {
    out->resize(row.values.size());
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        fromSqlInto(m_meta.columns[i], row.values[i], &(*out)[i]);
    }
}

Record Keyset::toRecord(const KeyRow& row) const {
    Record r;
    r.reserve(row.values.size());
    for (std::size_t i = 0; i < row.values.size(); ++i) {
        r.push_back(fromSql(m_meta.columns[i], row.values[i]));
    }
    return r;
}

// --- moves -----------------------------------------------------------------------------------

void Keyset::first() {
    // No query runs here; the next forward move reads the first row. Count and samples stay, since
    // order and range are unchanged.
    clearAhead();
    m_pos = Pos::Bof;
    m_key.clear();
    m_seq = 0;
}

void Keyset::last() {
    clearAhead();
    m_pos = Pos::Eof;
    m_key.clear();
    // With an unknown count this is -1, and the rows read backward then go unnumbered.
    m_seq = m_count;
}

Keyset::Start Keyset::startOf(bool forward, bool withPrefix) const {
    // Works out the key to seek from and the number the next row will have. withPrefix is false
    // when no query is needed, which saves copying the key.
    Start s;
    switch (m_pos) {
    case Pos::Bof:  // forward only
        // The range's near bound serves as the prefix, so a fresh start seeks directly to the
        // range.
        s.prefix = m_range.active ? m_range.low : std::vector<SqlVal>{};
        s.inclusive = m_range.active ? m_range.lowInclusive : true;
        s.seq = 1;
        break;
    case Pos::Eof:  // backward only
        s.prefix = m_range.active ? m_range.high : std::vector<SqlVal>{};
        s.inclusive = m_range.active ? m_range.highInclusive : true;
        s.seq = m_count;
        break;
    case Pos::Row:
        if (withPrefix) {
            // A unique order needs no row id to tell its rows apart, so the key columns alone are
            // compared.
            s.prefix.assign(m_key.begin(), m_orderUnique ? m_key.end() - 1 : m_key.end());
        }
        s.seq = forward ? (m_seq >= 0 ? m_seq + 1 : -1) : (m_seq > 0 ? m_seq - 1 : -1);
        break;
    case Pos::Crack:
        if (withPrefix) {
            s.prefix = m_key;
        }
        // m_after tells on which side of the key the gap lies: behind it, going backward includes
        // the key; before it, going forward does.
        s.inclusive = forward ? !m_after : m_after;
        s.seq = forward ? (m_seq >= 0 ? m_seq + 1 : -1) : (m_seq > 0 ? m_seq : -1);
        break;
    }
    return s;
}

Status Keyset::readWindow(bool forward, bool continuing, Start* start, std::vector<KeyRow>* rows,
                          bool* end) {
    // Moves on in one direction read growing windows, up to kMaxWindow rows: 1, 2, 4 ...
    // after a jump, where a reader often takes one row; 4, 16, 32 from either end (first,
    // last), where a reader usually fills a screen of rows; 20, then 32, from the end of a
    // range.
    const std::int64_t now = monotonicMs();
    // Full windows read less than kQuickRunMs apart keep doubling up to kLongWindow; a slower
    // reader falls back to the rule below and to kMaxWindow.
    if (continuing && m_window >= kMaxWindow && now - m_windowReadMs < kQuickRunMs) {
        m_window = std::min(m_window * 2, kLongWindow);
    } else if (continuing) {
        m_window = m_window == 0 ? 1 : std::min(m_window * (m_walkFromEnd ? 4 : 2), kMaxWindow);
    } else {
        // m_pos still holds the place the move starts from, since move changes it after the rows
        // have come.
        m_walkFromEnd = m_pos == Pos::Bof || m_pos == Pos::Eof;
        m_window = m_walkFromEnd ? (m_range.active ? kRangeEndWindow : kEndWindow) : 1;
    }
    m_windowReadMs = now;
    Status s = seek(forward, start->prefix, start->inclusive, m_window, rows);
    if (!s) {
        return s;
    }
    // Looking at the first row is enough, as they come in order. placeBetween can set a key below
    // the range, and a forward seek from there returns rows before the lower bound; after the
    // restart the first row has number 1.
    if (!rows->empty() && m_range.active &&
        (forward ? belowRange(rows->front()) : aboveRange(rows->front()))) {
        // The position lay outside the range: start again from the range's near end.
        rows->clear();
        s = forward ? seek(true, m_range.low, m_range.lowInclusive, m_window, rows)
                    : seek(false, m_range.high, m_range.highInclusive, m_window, rows);
        start->seq = forward ? 1 : m_count;
        if (!s) {
            return s;
        }
    }
    *end = rows->size() < m_window;
    if (m_range.active) {
        // The first row beyond the far bound ends the run even when the window came back full, so
        // a later move reports the end without a query.
        for (std::size_t i = 0; i < rows->size(); ++i) {
            if (forward ? aboveRange((*rows)[i]) : belowRange((*rows)[i])) {
                rows->resize(i);
                *end = true;
                break;
            }
        }
    }
    return Status::ok();
}

Status Keyset::endReached(bool forward, bool continuing, std::int64_t seq) {
    for (auto& row : m_ahead) {
        spare(std::move(row));
    }
    m_ahead.clear();
    m_aheadEnd = false;
    if (continuing) {
        pass();  // the run in hand ends here; its rows stay for gotoBookmark
    } else {
        for (auto& row : m_passed) {
            spare(std::move(row));
        }
        m_passed.clear();
    }
    m_key.clear();
    if (forward) {
        // seq is the number a further row would have had: after row 12 it is 13, and the count
        // becomes 12. An unknown number leaves m_count alone.
        if (seq > 0) {
            m_count = seq - 1;  // everything before us has been counted on the way
        }
        m_pos = Pos::Eof;
        m_seq = m_count;
        return Status::error(Code::Eof);
    }
    m_pos = Pos::Bof;
    m_seq = 0;
    return Status::error(Code::Bof);
}

Status Keyset::move(bool forward) {
    if (forward ? m_pos == Pos::Eof : m_pos == Pos::Bof) {
        return Status::error(forward ? Code::Eof : Code::Bof);
    }
    // Afterwards m_aheadForward equals forward, so a move from a row counts as continuing even
    // when it turns.
    if (m_pos == Pos::Row && m_aheadForward != forward) {
        turnRound();
    }
    const bool continuing = m_pos == Pos::Row && m_aheadForward == forward;
    // Where the move starts from; the key to seek from only when a query needs it.
    const bool fromHand = continuing && (!m_ahead.empty() || m_aheadEnd);
    Start start = startOf(forward, !fromHand);
    KeyRow row;
    bool found = false;
    if (continuing && !m_ahead.empty()) {
        // Read ahead by the previous move in this direction.
        row = std::move(m_ahead.front());
        m_ahead.pop_front();
        // With nothing ahead and m_aheadEnd set, the end is already known and no query is made.
        found = true;
    } else if (!(continuing && m_aheadEnd)) {
        std::vector<KeyRow>& rows = m_fetched;  // its storage kept from window to window
        rows.clear();
        bool end = false;
        Status s = readWindow(forward, continuing, &start, &rows, &end);
        // After a failed read m_row and m_key are still those of the old position, so the move can
        // be tried again.
        if (!s) {
            return s;
        }
        for (auto& r : m_ahead) {
            spare(std::move(r));
        }
        m_ahead.clear();
        if (!rows.empty()) {
            row = std::move(rows.front());
            found = true;
            for (std::size_t i = 1; i < rows.size(); ++i) {
                m_ahead.push_back(std::move(rows[i]));
            }
        }
        rows.clear();
        m_aheadForward = forward;
        m_aheadEnd = end;
    }
    if (!found) {
        return endReached(forward, continuing, start.seq);
    }
    // pass has to run before m_row is overwritten, since it moves the old row into m_passed.
    if (continuing) {
        pass();
    } else {
        // A new run: from an end, nothing stands before its first row.
        m_passed.clear();
        // m_pos is still the starting place here, which tells a run begun at an end from one begun
        // in a gap.
        m_passedFromEnd = (forward && m_pos == Pos::Bof) || (!forward && m_pos == Pos::Eof);
    }
    m_row = std::move(row);
    keyInto(m_row, &m_key);
    m_pos = Pos::Row;
    m_after = false;
    m_seq = start.seq > 0 ? start.seq : -1;
    return Status::ok();
}

// --- counting --------------------------------------------------------------------------------

void Keyset::counted(std::int64_t n) {
    m_count = n;
    // At the end m_seq stands for the count, so a count obtained there lets the rows read backward
    // be numbered.
    if (m_pos == Pos::Eof) {
        m_seq = n;
    }
}

Status Keyset::count(std::int64_t* out) {
    SqlText sql("SELECT count(*)" + m_from);
    const SqlText where = rangeCondition();
    if (!where.empty()) {
        sql.add(" WHERE ").add(where);
    }
    std::int64_t n = -1;
    Status s = m_source.fetchCount(sql.render(m_dialect), &n);
    if (!s) {
        return s;
    }
    counted(n);
    *out = n;
    return Status::ok();
}

Status Keyset::setToSeqNo(std::int64_t seq) {
    if (seq < 1) {
        return error(Code::InvalidParameter, "a sequence number starts at 1");
    }
    KeyRow row;
    bool found = false;
    Status s = rowNumbered(seq, &row, &found);
    if (!s) {
        return s;
    }
    // A number past the last row gives Eof but leaves the position where it was.
    if (!found) {
        return Status::error(Code::Eof);
    }
    standOn(std::move(row), seq);
    return Status::ok();
}

// Numbers up to one sample step are counted from the start. Larger ones use the samples in hand,
// or have the missing ones built and then try again.
Status Keyset::rowNumbered(std::int64_t seq, KeyRow* row, bool* found) {
    if (seq <= m_sampleStep) {
        return rowAt(seq, row, found);
    }
    // The jump itself reads in one read transaction with the stamp that says whether the
    // samples in hand still hold.
    const auto jump = [&](bool* done) {
        *done = false;
        Status s = m_source.beginRead();
        if (!s) {
            return s;
        }
        std::int64_t stamp = 0;
        // Without a stamp nothing shows whether the samples still match the table, so they are
        // dropped and the row is counted from the start.
        if (!m_source.changeStamp(&stamp)) {
            m_source.endRead();
            dropSamples();
            *done = true;
            return rowAt(seq, row, found);
        }
        if (stamp != m_sampleStamp) {
            dropSamples();
            m_sampleStamp = stamp;
        }
        const std::int64_t inHand = m_samples.empty() ? 0 : m_samples.back().seq;
        // The samples serve when the number is less than a step beyond the last one. With a step
        // of 1000 and the last at 5000, numbers up to 5999 are within reach; 6000 first needs a
        // further sample.
        if (m_samplesComplete || seq < inHand + m_sampleStep) {
            s = rowFromSamples(seq, row, found);
            *done = true;
        }
        m_source.endRead();
        return s;
    };
    bool done = false;
    Status s = jump(&done);
    if (!s || done) {
        return s;
    }
    s = sampleUpTo(seq);
    if (!s) {
        return s;
    }
    // sampleUpTo has ended its read transaction, so the table can have changed since; the stamp is
    // compared anew.
    s = jump(&done);
    if (!s || done) {
        return s;
    }
    return rowAt(seq, row, found);  // the table keeps changing: counted from the start
}

Status Keyset::rowFromSamples(std::int64_t seq, KeyRow* out, bool* found) {
    // The last sample at or before the number.
    auto after = std::upper_bound(m_samples.begin(), m_samples.end(), seq,
                                  [](std::int64_t n, const Sample& x) { return n < x.seq; });
    // No sample stands at or before the number: there are none, or inserts and deletions have
    // moved or removed the first.
    if (after == m_samples.begin()) {
        return rowAt(seq, out, found);
    }
    const Sample& from = *(after - 1);
    // The number is the sample's own row, whose row id closes the key.
    if (from.seq == seq) {
        return readByRowid(from.key.back().i, out, found);
    }
    // For number 3500 and the sample 3000 this skips 499 rows and takes the next.
    return rowAfter(&from, seq - from.seq - 1, out, found);
}

Status Keyset::sampleUpTo(std::int64_t seq) {
    // Another sample is due while it would not lie beyond the number: for 3500 and a step of 1000
    // those at 1000, 2000 and 3000, but not 4000.
    const auto due = [&] {
        return !m_samplesComplete &&
               (m_samples.empty() ? 0 : m_samples.back().seq) + m_sampleStep <= seq;
    };
    const std::int64_t since = monotonicMs();
    int restarts = 0;
    // The work is cut into read transactions of about kSampleSliceMs, with a call to the source
    // between them. Samples from one slice carry over to the next while the stamp agrees.
    while (due()) {
        // One step: one read transaction, the stamp read inside it.
        Status s = m_source.beginRead();
        if (!s) {
            return s;
        }
        std::int64_t stamp = 0;
        if (!m_source.changeStamp(&stamp)) {
            m_source.endRead();
            dropSamples();
            return Status::ok();  // rowFromSamples then counts from the start
        }
        if (stamp != m_sampleStamp) {
            // Another program wrote the table while the samples were being built.
            dropSamples();
            m_sampleStamp = stamp;
            // A table that is written all the time would restart this for ever. Past
            // kSampleRestarts it gives up with success, and rowNumbered falls back to counting.
            if (++restarts > kSampleRestarts) {
                m_source.endRead();
                return Status::ok();
            }
        }
        const std::int64_t stepStart = monotonicMs();
        while (due() && monotonicMs() - stepStart < kSampleSliceMs) {
            const Sample* from = m_samples.empty() ? nullptr : &m_samples.back();
            const bool nullInKey =
                from && std::any_of(from->key.begin(), from->key.end(),
                                    [](const SqlVal& v) { return v.kind == SqlVal::Null; });
            // sampleBatch goes on by one row comparison, which must include the row id where the
            // key columns alone do not identify a row.
            const bool rowValueSeeks =
                m_orderUnique || keyCount() == 0 || m_dialect.rowValueSeeksRowid();
            if (m_dialect.samplesPerQuery() > 1 && !nullInKey && rowValueSeeks) {
                // The samples lacking up to the number: from 3000 to 10500 at a step of 1000 that
                // is 7. The dialect caps how many one query takes.
                const std::int64_t missing = (seq - (from ? from->seq : 0)) / m_sampleStep;
                std::size_t added = 0;
                bool ended = false;
                s = sampleBatch(from,
                                std::min<std::int64_t>(
                                    missing, static_cast<std::int64_t>(m_dialect.samplesPerQuery())),
                                &added, &ended);
                if (!s) {
                    m_source.endRead();
                    return s;
                }
                m_samplesComplete = ended;
                if (added > 0 || ended) {
                    continue;
                }
                // The next sample's key holds a NULL: taken alone, as below.
            }
            KeyRow row;
            bool found = false;
            // Skipping one row less than a step lands on the next sample. Just the key is read, as
            // a sample needs no other column.
            s = rowAfter(from, m_sampleStep - 1, &row, &found, true);
            if (!s) {
                m_source.endRead();
                return s;
            }
            // Less than a step remains, so there is no further sample and later jumps need not
            // look for one.
            if (!found) {
                m_samplesComplete = true;
                break;
            }
            m_samples.push_back({(from ? from->seq : 0) + m_sampleStep, keyOf(row)});
        }
        m_source.endRead();
        // The read transaction is closed first, so it is not held open while the source is in
        // working.
        if (due()) {
            m_source.working(since);
        }
    }
    return Status::ok();
}

Status Keyset::sampleBatch(const Sample* from, std::int64_t count, std::size_t* added,
                           bool* ended) {
    // One recursive query: each sample skips m_sampleStep - 1 rows from the one before, as the
    // single steps do, so that the server passes rows at the cost of an OFFSET (numbering them
    // with row_number() costs several times that). For a unique order the skipping reads the
    // key columns alone (the order's index holds them, not the row id), and the row id of each
    // sample is looked up by its key. A key with a NULL gives no row value to go on from: the
    // query stops after such a sample, which is then taken alone (rowAfter).
    *added = 0;
    *ended = false;
    // A unique key finds its row by itself, so the row id need not travel from sample to sample.
    const bool keysOnly = m_orderUnique && keyCount() > 0;
    const std::size_t n = keysOnly ? keyCount() : keyCount() + 1;  // the columns of the seek
    // The columns carried from sample to sample: firma_k0 ... (the key), firma_k<keyCount> the
    // row id when the seek needs it.
    std::string carried;
    std::string skipped;
    for (std::size_t j = 0; j < n; ++j) {
        carried += ", firma_k" + std::to_string(j);
        skipped += std::string(j > 0 ? ", " : "") + keyColumn(j);
    }
    // Builds the subquery that finds one sample beyond a condition. The range has to be part of
    // it, since numbers count from the range's start.
    const auto skipping = [&](const SqlText& after) {
        SqlText q("(SELECT " + skipped + m_from);
        const SqlText bounded = after.empty() ? rangeCondition() : withRange(after);
        if (!bounded.empty()) {
            q.add(" WHERE ").add(bounded);
        }
        q.add(m_orderAsc).add(" LIMIT 1 OFFSET ").param(sqlInt(m_sampleStep - 1)).add(")");
        return q;
    };
    SqlText fromPrevious("(");
    for (std::size_t j = 0; j < n; ++j) {
        fromPrevious.add(j > 0 ? ", " : "").add(keyColumn(j));
    }
    fromPrevious.add(") > (");
    for (std::size_t j = 0; j < n; ++j) {
        fromPrevious.add(j > 0 ? ", " : "").add("firma_s.firma_k" + std::to_string(j));
    }
    fromPrevious.add(")");
    SqlText sql("WITH RECURSIVE firma_s(firma_n" + carried + ") AS (SELECT 1, firma_x.* FROM ");
    // The first sample of the query follows the last one in hand, or the start of the order or
    // range when there is none.
    sql.add(skipping(from ? rowValueAfter(from->key, 0, n) : SqlText()));
    // LATERAL lets the inner query refer to the row of firma_s that it continues from. firma_n
    // ends the recursion at count rows.
    sql.add(" AS firma_x UNION ALL SELECT firma_s.firma_n + 1, firma_x.* FROM firma_s, LATERAL ");
    sql.add(skipping(fromPrevious)).add(" AS firma_x WHERE firma_s.firma_n < ").param(sqlInt(count));
    for (std::size_t j = 0; j < keyCount(); ++j) {
        sql.add(" AND firma_s.firma_k" + std::to_string(j) + " IS NOT NULL");
    }
    // Out: the row id, then every column (the key's, the others NULL), as fetchRows reads.
    std::string rowid = "firma_k" + std::to_string(keyCount());
    if (keysOnly) {
        rowid = "(SELECT " + m_dialect.rowidColumn() + m_from + " WHERE (";
        for (std::size_t j = 0; j < keyCount(); ++j) {
            rowid += std::string(j ? ", " : "") + keyColumn(j);
        }
        rowid += ") = (";
        for (std::size_t j = 0; j < keyCount(); ++j) {
            rowid += std::string(j ? ", " : "") + "firma_s.firma_k" + std::to_string(j);
        }
        rowid += "))";
    }
    std::string out = ") SELECT " + rowid;
    // The key values must come back at their table positions, because keyOf reads them there
    // through m_orderCols.
    for (std::size_t c = 0; c < m_meta.columns.size(); ++c) {
        const auto at = std::find(m_orderCols.begin(), m_orderCols.end(), c);
        out += at == m_orderCols.end()
                   ? std::string(", NULL")
                   : ", firma_s.firma_k" + std::to_string(at - m_orderCols.begin());
    }
    // Sequence numbers are given by position below, so the rows have to come in the order in which
    // they were found.
    sql.add(out + " FROM firma_s ORDER BY firma_n");
    std::vector<KeyRow> rows;
    Status s = m_source.fetchRows(sql.render(m_dialect), static_cast<std::size_t>(count), &rows);
    if (!s) {
        return s;
    }
    const std::int64_t after = from ? from->seq : 0;
    for (const KeyRow& row : rows) {
        bool nullKey = false;
        for (std::size_t j = 0; j < keyCount(); ++j) {
            nullKey = nullKey || row.values[m_orderCols[j]].kind == SqlVal::Null;
        }
        // The samples before this one are kept. ended stays false, so sampleUpTo does not take the
        // order for finished.
        if (nullKey) {
            return Status::ok();  // the query stopped there
        }
        // With 3000 in hand and a step of 1000, the first row becomes sample 4000 and the second
        // 5000.
        m_samples.push_back({after + static_cast<std::int64_t>(*added + 1) * m_sampleStep, keyOf(row)});
        ++*added;
    }
    *ended = static_cast<std::int64_t>(rows.size()) < count;
    return Status::ok();
}

Status Keyset::rowAfter(const Sample* from, std::int64_t skip, KeyRow* out, bool* found,
                        bool keyOnly) {
    *found = false;
    if (!from) {
        return rowAt(skip + 1, out, found, keyOnly);
    }
    const std::vector<SqlVal>& key = from->key;
    if (std::any_of(key.begin(), key.end(), [](const SqlVal& v) { return v.kind == SqlVal::Null; })) {
        // Where NULLs decide, no row value says which rows follow; such keys come first in an
        // order, so counting from the start costs little there.
        return rowAt(from->seq + skip + 1, out, found, keyOnly);
    }
    // The rows after a full key in one query where a row value seeks on it: the key columns
    // alone for a unique order, with the row id where the dialect's row values seek on it.
    const bool withRowid = !m_orderUnique && m_dialect.rowValueSeeksRowid();
    if (m_orderUnique || withRowid || keyCount() == 0) {
        // An order without key columns has a key of the row id alone, so the comparison consists
        // of that one value.
        const std::size_t n = keyCount() == 0 || withRowid ? key.size() : keyCount();
        const std::size_t first = keyCount() == 0 ? key.size() - 1 : 0;
        return skipAfter(rowValueAfter(key, first, n), skip, out, found, keyOnly);
    }
    // Otherwise first the rows of the same key beyond the row id, then the greater keys; the
    // first part holds fewer than `skip` + 1 rows when the row is not among them.
    SqlText sameKey;
    // Plain equality is enough, because keys with a NULL were turned away above.
    for (std::size_t j = 0; j < keyCount(); ++j) {
        sameKey.add(keyColumn(j)).add(" = ").param(key[j]).add(" AND ");
    }
    sameKey.add(m_dialect.rowidColumn()).add(" > ").param(key.back());
    Status s = skipAfter(sameKey, skip, out, found, keyOnly);
    if (!s || *found) {
        return s;
    }
    // The rows of the same key count against the skip: with 499 to skip and 120 such rows, 379
    // remain for the greater keys. The LIMIT bounds the count at skip + 1.
    std::int64_t inGroup = 0;
    SqlText counted("SELECT count(*) FROM (SELECT 1" + m_from + " WHERE ");
    counted.add(withRange(sameKey)).add(" LIMIT ").param(sqlInt(skip + 1));
    counted.add(") AS firma_group");
    s = m_source.fetchCount(counted.render(m_dialect), &inGroup);
    if (!s) {
        return s;
    }
    return skipAfter(rowValueAfter(key, 0, keyCount()), skip - inGroup, out, found, keyOnly);
}

// The key must hold no NULL between first and n; rowAfter and sampleUpTo test for that beforehand.
SqlText Keyset::rowValueAfter(const std::vector<SqlVal>& key, std::size_t first,
                              std::size_t n) const {
    SqlText w("(");
    for (std::size_t j = first; j < n; ++j) {
        w.add(j > first ? ", " : "").add(keyColumn(j));
    }
    w.add(") > (");
    for (std::size_t j = first; j < n; ++j) {
        w.add(j > first ? ", " : "").param(key[j]);
    }
    w.add(")");
    return w;
}

// Adds the range because a comparison with a key has no upper end of its own.
SqlText Keyset::withRange(const SqlText& where) const {
    const SqlText range = rangeCondition();
    if (range.empty()) {
        return where;
    }
    SqlText both("(");
    both.add(where).add(") AND (").add(range).add(")");
    return both;
}

Status Keyset::skipAfter(const SqlText& where, std::int64_t skip, KeyRow* out, bool* found,
                         bool keyOnly) {
    *found = false;
    // keyOnly chooses the list that leaves the other columns NULL; such a row serves for its key
    // and not as a record.
    SqlText sql(keyOnly ? m_selectKey : m_select);
    sql.add(" WHERE ").add(withRange(where)).add(m_orderAsc);
    sql.add(" LIMIT 1 OFFSET ").param(sqlInt(skip));
    std::vector<KeyRow> rows;
    Status s = m_source.fetchRows(sql.render(m_dialect), 1, &rows);
    if (s && !rows.empty()) {
        *out = std::move(rows.front());
        *found = true;
    }
    return s;
}

Status Keyset::rowAt(std::int64_t seq, KeyRow* out, bool* found, bool keyOnly) {
    *found = false;
    SqlText sql(keyOnly ? m_selectKey : m_select);
    const SqlText where = rangeCondition();
    if (!where.empty()) {
        sql.add(" WHERE ").add(where);
    }
    // Number 1 has offset 0. The server passes over the rows before, so the cost grows with the
    // number, which the samples keep down.
    sql.add(m_orderAsc).add(" LIMIT 1 OFFSET ").param(sqlInt(seq - 1));
    std::vector<KeyRow> rows;
    Status s = m_source.fetchRows(sql.render(m_dialect), 1, &rows);
    if (s && !rows.empty()) {
        *out = std::move(rows.front());
        *found = true;
    }
    return s;
}

// The flag goes with the samples: left set on an empty list, it would claim that the order is
// shorter than one step.
void Keyset::dropSamples() {
    m_samples.clear();
    m_samplesComplete = false;
}

int Keyset::compareFullKeys(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b) const {
    for (std::size_t j = 0; j < a.size() && j < b.size(); ++j) {
        if (const int c = compareKey(j, a[j], b[j]); c != 0) {
            return c;
        }
    }
    return 0;
}

void Keyset::shiftSamples(const std::vector<SqlVal>& key, int by) {
    if (by > 0) {
        m_samplesComplete = false;  // the order may now reach a further sample
    }
    // With samples at 1000, 2000 and 3000, a row inserted between the first two gives 1000, 2001
    // and 3001, so the numbers need not be multiples of the step.
    for (auto it = m_samples.begin(); it != m_samples.end();) {
        const int c = compareFullKeys(it->key, key);
        // The sample's own row has left its place and can no longer mark a number.
        if (c == 0 && by < 0) {
            it = m_samples.erase(it);
            continue;
        }
        if (c > 0) {
            it->seq += by;
        }
        ++it;
    }
}

// --- bookmarks -------------------------------------------------------------------------------

Bookmark Keyset::bookmark() const {
    Bookmark bm;
    // Only a current row can be bookmarked; at an end or in a gap the fields keep their defaults.
    if (m_pos != Pos::Row) {
        return bm;
    }
    for (std::size_t j = 0; j < keyCount(); ++j) {
        bm.key.push_back(fromSql(m_meta.columns[m_orderCols[j]], m_key[j]));
    }
    bm.rowid = m_row.rowid;
    // 0 stands for an unknown number in a bookmark, while the keyset uses -1; gotoBookmark turns
    // it back.
    bm.seq = m_seq > 0 ? m_seq : 0;
    bm.valid = true;
    bm.order = m_order.name;
    bm.range = m_rangeTag;
    return bm;
}

Status Keyset::gotoBookmark(const Bookmark& bm, bool inHand) {
    if (!bm.valid) {
        return error(Code::InvalidParameter, "the bookmark is not valid");
    }
    // A sequence number counts the rows of one order and one range: under another it would
    // number another row.
    const bool sameOrder = equalsNoCase(bm.order, m_order.name);
    const std::int64_t seq = sameOrder && bm.range == m_rangeTag && bm.seq > 0 ? bm.seq : -1;
    // A row that the moves in hand have read (in this order and range) needs no query: it is
    // as fresh as the rows read ahead.
    if (inHand && standOnRowInHand(bm.rowid, seq)) {
        return Status::ok();
    }
    KeyRow row;
    bool found = false;
    Status s = readByRowid(bm.rowid, &row, &found);
    if (!s) {
        return s;
    }
    if (found && inRange(row)) {
        standOn(std::move(row), seq);
        return Status::ok();
    }
    // From here the call ends in RecordNotFound. When the bookmark's order does not match, the old
    // position stays and loses just its rows in hand.
    clearAhead();
    // The row is gone, or its values now put it outside the range: stand where it was, when
    // the bookmark was taken in this order.
    if (sameOrder && bm.key.size() == keyCount()) {
        std::vector<SqlVal> key;
        for (std::size_t j = 0; j < keyCount(); ++j) {
            SqlVal v;
            // A key value that does not convert empties the key, so the size test below fails and
            // the position stays.
            if (!toSql(m_meta.columns[m_orderCols[j]], bm.key[j], &v)) {
                key.clear();
                break;
            }
            key.push_back(v);
        }
        if (key.size() == keyCount()) {
            // The row id completes the key and marks the exact gap. With m_after set, the next row
            // is the one that followed and the previous row the one before.
            key.push_back(sqlInt(bm.rowid));
            m_pos = Pos::Crack;
            m_key = key;
            m_after = true;
            m_seq = -1;
        }
    }
    return error(Code::RecordNotFound);
}

// Stands before the first row with the record's key or a greater one. Among 10, 20, 20, 30 the key
// 20 makes the next row the first 20 and the previous one 10. No query runs, so whether such a row
// exists is not known.
Status Keyset::placeBetween(const Record& rec) {
    if (rec.size() != m_meta.columns.size()) {
        return error(Code::InvalidParameter, "the record does not have the table's columns");
    }
    std::vector<SqlVal> key;
    for (std::size_t c : m_orderCols) {
        SqlVal v;
        Status s = toSql(m_meta.columns[c], rec[c], &v);
        if (!s) {
            return s.with(m_context);
        }
        key.push_back(v);
    }
    clearAhead();
    // Without key columns there is nothing to place by, so the position is the end.
    if (key.empty()) {
        m_pos = Pos::Eof;
        m_seq = m_count;
        m_key.clear();
        return Status::ok();
    }
    m_pos = Pos::Crack;
    m_key = key;
    m_after = false;
    m_seq = -1;
    return Status::ok();
}

// The values come out in the order of the key, each taken from its table column; fields of 0 or
// less takes the whole key. On a failure some values may already be in the vector.
Status Keyset::extractKey(const Record& rec, int fields, std::vector<Value>* key) const {
    key->clear();
    const std::size_t n = fields <= 0 ? keyCount() : static_cast<std::size_t>(fields);
    if (n > keyCount()) {
        return error(Code::InvalidParameter,
                     "the current order has " + std::to_string(keyCount()) + " key fields");
    }
    for (std::size_t j = 0; j < n; ++j) {
        if (m_orderCols[j] >= rec.size()) {
            return error(Code::InvalidParameter, "the record does not have the table's columns");
        }
        key->push_back(rec[m_orderCols[j]]);
    }
    return Status::ok();
}

}  // namespace firma::engine::detail
