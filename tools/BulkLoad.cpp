#include "tools/BulkLoad.h"

#include <filesystem>

#include "engine/Admin.h"
#include "engine/Storage.h"
#include "tools/TableWork.h"

namespace firma::tools {

using engine::Code;
using engine::FieldType;
using engine::Status;
using engine::SubType;
namespace detail = engine::detail;

namespace {

struct Connection {
    sqlite3* db = nullptr;
    ~Connection() { sqlite3_close_v2(db); }
};

}  // namespace

Status bulkInsert(const std::string& tablePath, const RecordSource& next, std::int64_t total,
                  std::ostream* progress, std::int64_t* inserted, bool passwordChecked) {
    *inserted = 0;
    Connection conn;
    detail::TableMeta meta;
    Status s = detail::openTableFile(tablePath, false, &conn.db, &meta);
    if (!s) {
        return s;
    }
    if (!meta.passwordHash.empty() && !passwordChecked) {
        return Status::error(Code::NeedPassword, detail::tableContext(tablePath));
    }
    const std::size_t n = meta.columns.size();
    // Defaults as the cursor derives them from their stored text.
    std::vector<engine::Value> defaults(n, engine::Null{});
    for (std::size_t i = 0; i < n && i < meta.defaultText.size(); ++i) {
        if (meta.defaultText[i]) {
            engine::valueFromText(meta.columns[i], *meta.defaultText[i], &defaults[i]);
        }
    }
    std::size_t autoCol = n;
    std::string sql = "INSERT INTO " + detail::quoteIdent(meta.sqlTable) + " (";
    std::string marks;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& col = meta.columns[i];
        if (col.type == FieldType::Int32 && col.subType == SubType::AutoInc) {
            autoCol = i;
        }
        sql += (i ? ", " : "") + detail::quoteIdent(col.name);
        marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    s = detail::exec(conn.db, "BEGIN IMMEDIATE", tablePath);
    if (!s) {
        return s;
    }
    auto rollback = [&conn](Status failed) {
        sqlite3_exec(conn.db, "ROLLBACK", nullptr, nullptr, nullptr);
        return failed;
    };
    detail::Stmt insert;
    s = detail::prepare(conn.db, sql, tablePath, &insert);
    if (!s) {
        return rollback(s);
    }
    // The next autoincrement number, as the cursor reckons it.
    std::int64_t nextNumber = 1;
    if (autoCol < n) {
        detail::Stmt q;
        const std::string col = detail::quoteIdent(meta.columns[autoCol].name);
        s = detail::prepare(conn.db,
                            "SELECT max(coalesce((SELECT CAST(value AS INTEGER) FROM firma_meta "
                            "WHERE key = 'autoinc_next'), 1), coalesce((SELECT max(" +
                                col + ") FROM " + detail::quoteIdent(meta.sqlTable) + "), 0) + 1)",
                            tablePath, &q);
        if (!s) {
            return rollback(s);
        }
        if (sqlite3_step(q.get()) == SQLITE_ROW) {
            nextNumber = sqlite3_column_int64(q.get(), 0);
        }
    }
    Progress bar(progress, std::filesystem::path(tablePath).filename().string(), total);
    engine::Record rec;
    std::vector<detail::SqlVal> vals(n);
    std::int64_t count = 0;
    while (next(&rec)) {
        if (rec.size() != n) {
            return rollback(Status::error(Code::InvalidParameter, detail::tableContext(tablePath)));
        }
        for (std::size_t i = 0; i < n; ++i) {
            const auto& col = meta.columns[i];
            const engine::Value& v = engine::isNull(rec[i]) ? defaults[i] : rec[i];
            s = detail::toSql(col, v, &vals[i]);
            if (!s) {
                return rollback(s.with(detail::tableContext(tablePath)));
            }
            if (i == autoCol) {
                if (vals[i].kind == detail::SqlVal::Null) {
                    vals[i].kind = detail::SqlVal::Int;
                    vals[i].i = nextNumber;
                }
                nextNumber = std::max(nextNumber, vals[i].i + 1);
            } else if (vals[i].kind == detail::SqlVal::Null && meta.checks[i].required) {
                return rollback(Status::error(Code::RequiredValueMissing, "Field: " + col.name)
                                    .with(detail::tableContext(tablePath)));
            }
            detail::bindSql(insert.get(), static_cast<int>(i) + 1, vals[i]);
        }
        int rc = sqlite3_step(insert.get());
        sqlite3_reset(insert.get());
        if (rc != SQLITE_DONE) {
            return rollback(detail::sqliteError(conn.db, rc, tablePath));
        }
        bar.step(++count);
    }
    if (autoCol < n) {
        s = detail::exec(conn.db,
                         "INSERT OR REPLACE INTO firma_meta(key, value) VALUES ('autoinc_next', '" +
                             std::to_string(nextNumber) + "')",
                         tablePath);
        if (!s) {
            return rollback(s);
        }
    }
    s = detail::exec(conn.db, "COMMIT", tablePath);
    if (!s) {
        return rollback(s);
    }
    bar.finish();
    *inserted = count;
    return Status::ok();
}

}  // namespace firma::tools
