/*
 * Writes records into one table through a single prepared INSERT and hands out the numbers of its
 * autoincrement column. begin() settles the next number from the stored one and the column's
 * largest value, inserts use it or move it on in memory, and finish() writes it back. The
 * statements are prepared once and reused, so each is reset after its run.
 */
#include "engine/sqlite/RowWriter.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>

#include "engine/Admin.h"

namespace firma::engine::detail {

namespace {

bool isAutoInc(const ColumnDesc& col) {
    return col.type == FieldType::Int32 && col.subType == SubType::AutoInc;
}

}  // namespace

RowWriter::RowWriter(sqlite3* db, const TableMeta& meta, std::string path)
    : m_db(db), m_meta(meta), m_path(std::move(path)), m_autoCol(meta.columns.size()) {
    // m_autoCol starts at columns.size(), which the other methods read as no such column; were
    // there two, the last would win.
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
        // Two scalar subqueries give exactly one row, with NULL for a missing key or an empty
        // column, so begin() can treat anything but a row as an error.
        s = prepare(m_db,
                    "SELECT (SELECT value FROM firma_meta WHERE key = 'autoinc_next'), "
                    "(SELECT max(" + col + ") FROM " + table + ")",
                    m_path, &m_nextNumber);
        if (s) {
            s = prepare(m_db,
                        "INSERT OR REPLACE INTO firma_meta(key, value) "
                        "VALUES ('autoinc_next', CAST(?1 AS TEXT))",
                        m_path, &m_storeNumber);
        }
    }
    if (!s) {
        // Drops the INSERT when a later statement failed: m_insert is the mark that all are ready,
        // so the next call prepares them again.
        m_insert = Stmt();
    }
    return s;
}

Status RowWriter::begin() {
    Status s = prepareOnce();
    if (!s || m_autoCol == m_meta.columns.size()) {
        return s;
    }
    // The next number: the one the file keeps, or past the largest in the column, whichever is
    // larger (a row written by the sqlite3 shell may hold a larger one). The kept one was checked
    // when the table was opened, but another program may have written it since.
    sqlite3_stmt* st = m_nextNumber.get();
    const int rc = sqlite3_step(st);
    std::optional<std::int64_t> kept;
    std::int64_t largest = 0;
    if (rc == SQLITE_ROW) {
        if (sqlite3_column_type(st, 0) != SQLITE_NULL) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            const std::string_view text(p ? p : "",
                                        static_cast<std::size_t>(sqlite3_column_bytes(st, 0)));
            std::int64_t n = 0;
            const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
            // Text that is not one whole number, such as 12x or an empty value, becomes -1, which
            // the range check below refuses; a missing key leaves kept unset and is accepted.
            kept = r.ec == std::errc() && r.ptr == text.data() + text.size() ? n : -1;
        }
        if (sqlite3_column_type(st, 1) == SQLITE_INTEGER) {
            largest = sqlite3_column_int64(st, 1);
        } else if (sqlite3_column_type(st, 1) == SQLITE_FLOAT) {
            const double d = sqlite3_column_double(st, 1);
            // Clamped before the cast, since converting a double beyond the int64 range is
            // undefined; 7.9 gives 7, so the next number is at least 8.
            largest = d >= static_cast<double>(kMaxAutoIncNumber) ? kMaxAutoIncNumber
                      : d > 0                                      ? static_cast<std::int64_t>(d)
                                                                   : 0;
        }
    }
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) {
        return sqliteError(m_db, rc, m_path);
    }
    const ColumnDesc& col = m_meta.columns[m_autoCol];
    // One past the maximum is valid here: finish() stores it once the last number is given out.
    if (kept && (*kept < 1 || *kept > kMaxAutoIncNumber + 1)) {
        return Status::error(Code::DamagedDescription, tableContext(m_path))
            .with("The next autoincrement number of column " + std::to_string(col.number) + " (" +
                  col.name + ") is not one of its numbers (1 to " +
                  std::to_string(kMaxAutoIncNumber) + ")");
    }
    // With 5 kept and 9 the largest, the next is 10; with 12 kept it stays 12; with neither it is
    // 1. Capping largest before adding 1 keeps the sum within the range accepted above.
    m_next = std::max<std::int64_t>(kept.value_or(1),
                                    std::min(largest, kMaxAutoIncNumber) + 1);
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
    // The count must match because values are bound by position and m_autoCol indexes them.
    if (m_values.size() != m_meta.columns.size()) {
        return Status::error(Code::InvalidParameter, tableContext(m_path))
            .with("the record does not have the table's columns");
    }
    Status s = prepareOnce();
    if (!s) {
        return s;
    }
    if (m_autoCol < m_values.size()) {
        // A given number moves the counter too: with m_next at 5, a 20 makes it 21 and a 3 leaves
        // it at 5. This happens before the row is written, so a failed insert still uses up its
        // number in memory.
        SqlVal& v = m_values[m_autoCol];
        if (v.kind == SqlVal::Null) {
            if (m_next > kMaxAutoIncNumber) {
                const ColumnDesc& col = m_meta.columns[m_autoCol];
                return Status::error(Code::InvalidValue, "Field: " + col.name +
                                                             " (every autoincrement number up to " +
                                                             std::to_string(kMaxAutoIncNumber) +
                                                             " is given out)")
                    .with(tableContext(m_path));
            }
            v.kind = SqlVal::Int;
            v.i = m_next;
        }
        // Stored values of the column are 1 to kMaxAutoIncNumber (toSql), so this stays within
        // one past the last number.
        m_next = std::max(m_next, v.i + 1);
    }
    sqlite3_stmt* st = m_insert.get();
    for (std::size_t i = 0; i < m_values.size(); ++i) {
        bindSql(st, static_cast<int>(i) + 1, m_values[i]);
    }
    const int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE) {
        s = sqliteError(m_db, rc, m_path);
    } else if (rowid) {
        *rowid = sqlite3_last_insert_rowid(m_db);
    }
    // The reset lets the statement be bound again, after a failure too; clearing frees the copies
    // of text and blobs that bindSql made.
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    return s;
}

Status RowWriter::finish() {
    if (m_autoCol == m_meta.columns.size()) {
        return Status::ok();
    }
    // Needs the statement that an earlier begin() or insert() prepared.
    sqlite3_bind_int64(m_storeNumber.get(), 1, m_next);
    const int rc = sqlite3_step(m_storeNumber.get());
    sqlite3_reset(m_storeNumber.get());
    if (rc != SQLITE_DONE) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

}  // namespace firma::engine::detail
