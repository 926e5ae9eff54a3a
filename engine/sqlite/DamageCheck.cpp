#include "engine/sqlite/DamageCheck.h"

#include "engine/sqlite/Storage.h"

namespace firma::engine::detail {

Status quickCheck(sqlite3* db, const std::string& path) {
    Stmt st;
    Status s = prepare(db, "PRAGMA quick_check(1)", path, &st);
    if (!s) {
        return s;
    }
    const int rc = sqlite3_step(st.get());
    std::string finding;
    if (rc == SQLITE_ROW) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        finding = p ? p : "";
    } else if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    if (finding == "ok") {
        return Status::ok();
    }
    return Status::error(Code::Damaged, tableContext(path))
        .with("SQLite's check of the whole file: " + finding)
        .with("Nothing was written to it.");
}

void DamageCheck::run(sqlite3* db, const std::string& path) {
    Status s = quickCheck(db, path);
    m_checked = s.isOk() || s.code() == Code::Damaged;
    m_verdict = s.code() == Code::Damaged ? s : Status::ok();
}

Status DamageCheck::beforeWrite(sqlite3* db, const std::string& path) {
    if (!m_checked) {
        Status s = quickCheck(db, path);
        if (!s && s.code() != Code::Damaged) {
            return s;  // busy, cut off, ...: the write does not happen either
        }
        m_checked = true;
        m_verdict = s;
    }
    return m_verdict;
}

}  // namespace firma::engine::detail
