/*
 * Decides which triggers in a table file the engine accepts, and changes that decision. Both paths
 * use triggerQuery(), which compares a trigger's present SQL with the text stored for it in
 * firma_meta, so trust ends as soon as the text changes. checkTriggers() turns the result into a
 * refusal for a writer. listTriggers() and trustTriggers() open the file themselves and check the
 * password first; trustTriggers() then reads, deletes and stores in one transaction, which Closer
 * rolls back unless it was committed.
 */
#include "engine/sqlite/Triggers.h"

#include <algorithm>

#include "engine/Admin.h"
#include "engine/core/TableDefinition.h"

namespace firma::engine::detail {

// IS instead of = keeps the last column at 0 or 1: without a stored row the subquery gives NULL,
// and = would give NULL too. A trigger audit is looked up under 'trusted_trigger:audit'.
const char* triggerQuery() {
    return "SELECT name, sql, tbl_name, sql IS (SELECT value FROM firma_meta WHERE key = "
           "'trusted_trigger:' || name) FROM sqlite_master WHERE type = 'trigger' ORDER BY name";
}

Status checkTriggers(sqlite3* db, sqlite3_stmt* query, const std::string& path, TableMeta* meta) {
    // meta may still hold an earlier check's result, and a trigger dropped since then must not
    // linger in it.
    meta->addedTrigger.clear();
    meta->removedTrigger.clear();
    meta->untrustedTriggers.clear();
    int rc;
    while ((rc = sqlite3_step(query)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        const auto* sql = reinterpret_cast<const char*>(sqlite3_column_text(query, 1));
        const std::string n = name ? name : "";
        if (n == "firma_rows_added") {
            meta->addedTrigger = sql ? sql : "";
        } else if (n == "firma_rows_removed") {
            meta->removedTrigger = sql ? sql : "";
        } else if (sqlite3_column_int(query, 3) == 0) {
            meta->untrustedTriggers.push_back(n);
        }
    }
    sqlite3_reset(query);
    // A read that broke off may have missed triggers, so its error goes before any verdict on the
    // names.
    if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return untrustedTriggers(path, meta->untrustedTriggers);
}

Status untrustedTriggers(const std::string& path, const std::vector<std::string>& names) {
    if (names.empty()) {
        return Status::ok();
    }
    Status s = Status::error(Code::UntrustedTrigger, tableContext(path));
    for (const auto& name : names) {
        s.with("Trigger: " + name);
    }
    s.with("A trigger of the table's own is trusted with: firma-admin trust-triggers " + path);
    return s;
}

}  // namespace firma::engine::detail

namespace firma::engine {

using namespace detail;

namespace {

struct Closer {
    sqlite3* db = nullptr;
    // After a COMMIT no transaction is open; the ROLLBACK then merely fails, and its result is
    // ignored.
    ~Closer() {
        if (db) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close_v2(db);
        }
    }
};

// Every trigger of the file but the engine's own two.
Status readForeignTriggers(sqlite3* db, const std::string& path, std::vector<TriggerInfo>* out) {
    out->clear();
    Stmt query;
    Status s = prepare(db, triggerQuery(), path, &query);
    if (!s) {
        return s;
    }
    int rc;
    while ((rc = sqlite3_step(query.get())) == SQLITE_ROW) {
        auto text = [&](int at) {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(query.get(), at));
            return std::string(p ? p : "");
        };
        // The table name is column 2 and the SQL column 1, so the two are fetched out of column
        // order.
        TriggerInfo t{text(0), text(2), text(1), sqlite3_column_int(query.get(), 3) != 0};
        if (t.name != "firma_rows_added" && t.name != "firma_rows_removed") {
            out->push_back(std::move(t));
        }
    }
    if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

}  // namespace

Status listTriggers(const std::string& path, const std::string& password,
                    std::vector<TriggerInfo>* out) {
    out->clear();
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    Closer c;
    TableMeta meta;
    Status s = openTableFile(path, true, &c.db, &meta);
    // A table with no password hash asks for none. An error from opening is kept, as the hash is
    // looked at only after success.
    if (s && !meta.passwordHash.empty() && !tablePasswordMatches(meta.passwordHash, password)) {
        s = Status::error(password.empty() ? Code::NeedPassword : Code::WrongPassword,
                          tableContext(path));
    }
    if (s) {
        s = readForeignTriggers(c.db, path, out);
    }
    return s;
}

Status trustTriggers(const std::string& path, TrustChange change,
                     const std::vector<std::string>& names, const std::string& password,
                     std::vector<TriggerInfo>* out) {
    out->clear();
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    Closer c;
    TableMeta meta;
    Status s = openTableFile(path, false, &c.db, &meta);
    if (!s) {
        return s;
    }
    // The description is written with every trigger off, so that no trigger runs in the very
    // write that decides whether it may.
    sqlite3_db_config(c.db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    if (!meta.passwordHash.empty() && !tablePasswordMatches(meta.passwordHash, password)) {
        return Status::error(password.empty() ? Code::NeedPassword : Code::WrongPassword,
                             tableContext(path));
    }
    if (sqlite3_db_readonly(c.db, "main") == 1 || fileAccess(path) != FileAccess::Writable) {
        return Status::error(Code::TableReadOnly, tableContext(path));
    }
    // IMMEDIATE takes the write lock before the triggers are read, so no other connection can
    // change the schema between that read and the store below: the text trusted is the text
    // listed.
    s = exec(c.db, "BEGIN IMMEDIATE", path);
    std::vector<TriggerInfo> triggers;
    if (s) {
        s = readForeignTriggers(c.db, path, &triggers);
    }
    if (!s) {
        return s;
    }
    // Every name is checked before anything is deleted, so one unknown name leaves all trust as it
    // was. The engine's own two triggers count as unknown here, since readForeignTriggers() leaves
    // them out.
    for (const auto& name : names) {
        const bool known = std::any_of(triggers.begin(), triggers.end(), [&](const auto& t) {
            return equalsNoCase(t.name, name);
        });
        if (!known) {
            return Status::error(Code::InvalidParameter, tableContext(path))
                .with("Trigger: " + name + " (the table has no such trigger of its own)");
        }
    }
    // Trust kept only for triggers that are there: a trigger dropped and made again later under
    // the same name is not trusted by what its predecessor was.
    s = exec(c.db,
             std::string("DELETE FROM firma_meta WHERE key LIKE 'trusted!_trigger:%' ESCAPE '!'") +
                 (change == TrustChange::None
                      ? ""
                      : " AND substr(key, 17) NOT IN (SELECT name FROM sqlite_master WHERE "
                        "type = 'trigger')"),
             path);
    Stmt store;
    if (s && change != TrustChange::None) {
        s = prepare(c.db, "INSERT OR REPLACE INTO firma_meta(key, value) VALUES (?1, ?2)", path,
                    &store);
    }
    for (auto& t : triggers) {
        const bool named = names.empty() || std::any_of(names.begin(), names.end(), [&](auto& n) {
                               return equalsNoCase(t.name, n);
                           });
        if (change == TrustChange::None) {
            t.trusted = false;
        } else if (s && named) {
            // The key takes the schema's spelling, not the caller's: names match here without
            // regard to case, but triggerQuery() looks the key up with a plain =.
            const std::string key = kTrustedTriggerKey + t.name;
            sqlite3_bind_text(store.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(store.get(), 2, t.sql.c_str(), -1, SQLITE_TRANSIENT);
            const int rc = sqlite3_step(store.get());
            sqlite3_reset(store.get());
            if (rc != SQLITE_DONE) {
                s = sqliteError(c.db, rc, path);
            }
            t.trusted = true;
        }
    }
    if (s) {
        s = exec(c.db, "COMMIT", path);
    }
    // The list is handed over only after the commit, so it never shows trust that was not stored.
    if (s) {
        *out = std::move(triggers);
    }
    return s;
}

}  // namespace firma::engine
