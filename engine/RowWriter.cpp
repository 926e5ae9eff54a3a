/*
 * Turns records into stored values and inserts them into a SQLite table, numbering the
 * autoincrement column as it goes. The order is begin, which reads the next free number, then any
 * number of inserts, which count on in memory, then finish, which stores the counter in
 * firma_meta. The statements are prepared once and used again for each row. The writer opens no
 * transaction of its own here.
 */
#include "engine/RowWriter.h"

#include <algorithm>

#include "engine/Admin.h"

namespace firma::engine::detail {

namespace {

bool isAutoInc(const ColumnDesc& col) {
    return col.type == FieldType::Int32 && col.subType == SubType::AutoInc;
}

}  // namespace

// Fills one default per column. A column with no default text, or with text that does not convert
// to its type, keeps Null.
void parseDefaults(TableMeta* meta) {
    meta->defaults.assign(meta->columns.size(), Null{});
    for (std::size_t i = 0; i < meta->columns.size() && i < meta->defaultText.size(); ++i) {
        if (meta->defaultText[i]) {
            Value v;
            if (valueFromText(meta->columns[i], *meta->defaultText[i], &v)) {
                meta->defaults[i] = v;
            }
        }
    }
}

// Expects meta.defaults and meta.checks to have an entry for each column. The loop stops at the
// first bad value, so out may be partly filled after an error.
Status storedValues(const TableMeta& meta, const std::string& path, const Record& rec,
                    bool forInsert, std::vector<SqlVal>* out) {
    if (rec.size() != meta.columns.size()) {
        return Status::error(Code::InvalidParameter, tableContext(path))
            .with("the record has " + std::to_string(rec.size()) + " values for " +
                  std::to_string(meta.columns.size()) + " columns");
    }
    out->resize(rec.size());
    for (std::size_t i = 0; i < rec.size(); ++i) {
        const ColumnDesc& col = meta.columns[i];
        // Null takes the column's default on insert only; in a modify it stays Null.
        const Value& v = forInsert && isNull(rec[i]) ? meta.defaults[i] : rec[i];
        Status s = toSql(col, v, &(*out)[i]);
        if (!s) {
            return s.with(tableContext(path));
        }
        // An empty autoincrement value passes even if required, because insertStored gives it a
        // number later.
        if ((*out)[i].kind == SqlVal::Null && meta.checks[i].required && !isAutoInc(col)) {
            return Status::error(Code::RequiredValueMissing, "Field: " + col.name)
                .with(tableContext(path));
        }
    }
    return Status::ok();
}

// An m_autoCol equal to the number of columns means that the table has no autoincrement column;
// the other methods test for that.
RowWriter::RowWriter(sqlite3* db, const TableMeta& meta, std::string path)
    : m_db(db), m_meta(meta), m_path(std::move(path)), m_autoCol(meta.columns.size()) {
    for (std::size_t i = 0; i < meta.columns.size(); ++i) {
        if (isAutoInc(meta.columns[i])) {
            m_autoCol = i;
        }
    }
}

Status RowWriter::prepareOnce() {
    if (m_insert) {
        return Status::ok();
    }
    const std::string table = quoteIdent(m_meta.sqlTable);
    std::string sql = "INSERT INTO " + table + " (";
    std::string marks;
    for (std::size_t i = 0; i < m_meta.columns.size(); ++i) {
        sql += (i ? ", " : "") + quoteIdent(m_meta.columns[i].name);
        marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    Status s = prepare(m_db, sql, m_path, &m_insert);
    if (s && m_autoCol < m_meta.columns.size()) {
        const std::string col = quoteIdent(m_meta.columns[m_autoCol].name);
        // Takes the larger of the stored counter and the highest number in the table plus one.
        // With a counter of 12 and a highest number of 9 the next is 12, so numbers of deleted
        // rows are not given again; with no counter and no rows it is 1.
        s = prepare(m_db,
                    "SELECT max(coalesce((SELECT CAST(value AS INTEGER) FROM firma_meta "
                    "WHERE key = 'autoinc_next'), 1), coalesce((SELECT max(" + col + ") FROM " +
                        table + "), 0) + 1)",
                    m_path, &m_nextNumber);
        if (s) {
            s = prepare(m_db,
                        "INSERT OR REPLACE INTO firma_meta(key, value) "
                        "VALUES ('autoinc_next', CAST(?1 AS TEXT))",
                        m_path, &m_storeNumber);
        }
    }
    if (!s) {
        // m_insert marks the whole set as ready, so it is cleared when a later statement fails,
        // and the next call prepares them all again.
        m_insert = Stmt();
    }
    return s;
}

Status RowWriter::begin() {
    Status s = prepareOnce();
    if (!s || m_autoCol == m_meta.columns.size()) {
        return s;
    }
    const int rc = sqlite3_step(m_nextNumber.get());
    m_next = rc == SQLITE_ROW ? sqlite3_column_int64(m_nextNumber.get(), 0) : 1;
    // Ends the read; a statement left on its row would keep its read transaction open.
    sqlite3_reset(m_nextNumber.get());
    if (rc != SQLITE_ROW) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

Status RowWriter::insert(const Record& rec, std::int64_t* rowid) {
    Status s = storedValues(m_meta, m_path, rec, true, &m_values);
    if (!s) {
        return s;
    }
    return insertStored(std::move(m_values), rowid);
}

Status RowWriter::insertStored(std::vector<SqlVal> values, std::int64_t* rowid) {
    m_values = std::move(values);
    if (m_values.size() != m_meta.columns.size()) {
        return Status::error(Code::InvalidParameter, tableContext(m_path))
            .with("the record does not have the table's columns");
    }
    Status s = prepareOnce();
    if (!s) {
        return s;
    }
    if (m_autoCol < m_values.size()) {
        // A missing number is filled from m_next; a given one is kept and pushes the counter past
        // it. With m_next at 5, a row with 10 leaves 11, and a row with 3 leaves 5. The counter
        // moves before the insert runs, so a refused row leaves a gap.
        SqlVal& v = m_values[m_autoCol];
        if (v.kind == SqlVal::Null) {
            v.kind = SqlVal::Int;
            v.i = m_next;
        }
        m_next = std::max(m_next, v.i + 1);
    }
    sqlite3_stmt* st = m_insert.get();
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        // SQLite counts parameters from 1.
        bindSql(st, static_cast<int>(i) + 1, m_values[i]);
    }
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        s = sqliteError(m_db, rc, m_path);
    } else if (rowid) {
        *rowid = sqlite3_last_insert_rowid(m_db);
    }
    // Runs after a failure as well, so that the statement can take the next row; the error was
    // read before it.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return s;
}

// Needs the statement that begin or an insert has prepared. Until it runs, the new counter exists
// only in m_next.
Status RowWriter::finish() {
    if (m_autoCol == m_meta.columns.size()) {
        return Status::ok();
    }
    sqlite3_bind_int64(m_storeNumber.get(), 1, m_next);
    const int rc = sqlite3_step(m_storeNumber.get());
    sqlite3_reset(m_storeNumber.get());
    if (rc != SQLITE_DONE) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

}  // namespace firma::engine::detail
