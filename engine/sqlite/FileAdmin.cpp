// Inside the table-file driver: the administration of engine/Admin.h for table files (create,
// indexes, passwords, batch inserts), each in one SQLite transaction.
#include "engine/Admin.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "engine/sqlite/RecordLock.h"
#include "engine/sqlite/RowWriter.h"
#include "engine/sqlite/Storage.h"
#include "engine/core/TableDefinition.h"
#include "engine/sqlite/DamageCheck.h"
#include "engine/sqlite/StatementClock.h"
#include "engine/sqlite/Triggers.h"

namespace firma::engine {

using namespace detail;

namespace {

// Puts the table's context in front of a parameter error, so that callers pass only the detail.
Status invalid(const std::string& path, const std::string& what) {
    return Status::error(Code::InvalidParameter, tableContext(path)).with(what);
}

// Opens an existing table of ours for administration (read-write). Without `triggers` no
// trigger of the file runs on the connection: what writes only the description runs no code
// that the file brought along.
Status openForAdmin(const std::string& path, sqlite3** db, TableMeta* meta, bool triggers = false) {
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    Status s = openTableFile(path, false, db, meta);
    if (s && !triggers) {
        // The setting belongs to this connection and is not stored in the file. insertRows alone
        // passes true, because its rows have to run the table's triggers.
        sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    }
    return s;
}

// Declared once the connection is open, so that every early return after it closes the connection.
// Closing also rolls back a transaction that is still open.
struct DbCloser {
    sqlite3* db;
    ~DbCloser() { sqlite3_close_v2(db); }
};

// Writes one key of firma_meta, or deletes it when `value` is empty. It opens no transaction:
// called outside one, as the password functions do, its single statement commits by itself.
Status setMeta(sqlite3* db, const std::string& path, const std::string& key,
               const std::optional<std::string>& value) {
    Stmt st;
    Status s = prepare(db,
                       value ? "INSERT OR REPLACE INTO firma_meta(key, value) VALUES (?1, ?2)"
                             : "DELETE FROM firma_meta WHERE key = ?1",
                       path, &st);
    if (!s) {
        return s;
    }
    // Both statements have the key as ?1, so this binding serves either; ?2 exists only in the
    // INSERT.
    sqlite3_bind_text(st.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (value) {
        sqlite3_bind_text(st.get(), 2, value->c_str(), -1, SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(st.get());
    // Neither statement returns rows, so SQLITE_DONE is the one good result. Deleting a key that
    // is not there ends with it too.
    if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

}  // namespace

// Checks the name and the definition first, then builds the whole file under a temporary name in
// one transaction, closes it, and links it to `path`. Until that link nobody can see a half-made
// table under its name, and a failure at any step leaves `path` alone.
Status createTable(const std::string& path, const TableDef& def) {
    namespace fs = std::filesystem;
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    std::error_code ec;
    // An early answer that spares the work; the link at the end decides. With `ec` an error of the
    // file system reads as "not there" instead of throwing, and a later step reports it.
    if (fs::exists(path, ec)) {
        return Status::error(Code::TableExists, tableContext(path));
    }
    const fs::path p(path);
    // A bare name such as "orders.tbl" has no parent path and belongs to the current directory.
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) {
        return Status::error(Code::DirectoryNotFound, tableContext(path))
            .with("Directory: " + dir.string());
    }
    std::string stem = p.stem().string();
    if (stem.empty()) {
        return invalid(path, "the table needs a file name");
    }
    CheckedTableDef checked;
    // The three names are SQLite's own for the row id; an ordinary column called the same would
    // hide the row id behind it.
    Status checkedOk = checkTableDef(def, tableContext(path), {"rowid", "_rowid_", "oid"}, &checked);
    if (!checkedOk) {
        return checkedOk;
    }
    const std::vector<ColumnDesc>& descs = checked.columns;
    const std::vector<std::optional<SqlVal>>& defaults = checked.defaults;
    const std::vector<int>& pk = checked.primaryKey;

    // Build the file under a temporary name, then give it its name only when complete.
    const std::string tmp = path + ".creating" + std::to_string(::getpid());
    fs::remove(tmp, ec);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        Status s = sqliteError(db, rc, path);
        // SQLite usually hands out a connection even when opening fails, so it has to be closed
        // here, after its error has been read.
        sqlite3_close_v2(db);
        fs::remove(tmp, ec);
        return s;
    }
    configureConnection(db);
    Status s;
    {
        // The end of this block closes the connection, before the file gets its final name; `s` is
        // declared outside to carry the result past it.
        DbCloser closer{db};
        std::string sql = "CREATE TABLE " + quoteIdent(stem) + " (";
        for (std::size_t i = 0; i < descs.size(); ++i) {
            const ColumnDesc& d = descs[i];
            sql += (i ? ", " : "") + quoteIdent(d.name) + " " + affinityFor(d.type, d.subType);
            if (checked.required[i]) {
                sql += " NOT NULL";
            }
            if (defaults[i]) {
                sql += " DEFAULT " + sqlLiteral(*defaults[i]);
            }
        }
        if (!pk.empty()) {
            sql += ", PRIMARY KEY (";
            for (std::size_t i = 0; i < pk.size(); ++i) {
                // Key columns are numbered from 1 in key order, the vector from 0: a key of {2, 1}
                // names descs[1] and then descs[0].
                sql += (i ? ", " : "") + quoteIdent(descs[static_cast<std::size_t>(pk[i] - 1)].name);
            }
            sql += ")";
        }
        sql += ")";
        // The same key as text for firma_meta: {2, 1} becomes "2,1", and a table without a key
        // gets an empty text.
        std::string pkText;
        for (std::size_t i = 0; i < pk.size(); ++i) {
            pkText += (i ? "," : "") + std::to_string(pk[i]);
        }
        // The journal mode comes before BEGIN because SQLite does not change it inside a
        // transaction. From here on each step runs only if the one before succeeded; without
        // COMMIT, closing discards them all.
        s = exec(db, "PRAGMA journal_mode = DELETE; BEGIN", path);
        if (s) {
            s = exec(db,
                     "CREATE TABLE firma_meta (key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE firma_columns (number INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                     " type INTEGER NOT NULL, subtype INTEGER NOT NULL, units1 INTEGER NOT NULL,"
                     " units2 INTEGER NOT NULL, required INTEGER NOT NULL, default_text TEXT);"
                     "CREATE TABLE firma_indexes (name TEXT PRIMARY KEY, sql_name TEXT NOT NULL,"
                     " columns TEXT NOT NULL, is_unique INTEGER NOT NULL);",
                     path);
        }
        if (s) {
            s = exec(db, sql, path);
        }
        if (s) {
            s = exec(db,
                     "INSERT INTO firma_meta VALUES ('format', " + quoteLiteral(kFormatName) +
                         "), ('version', '" + std::to_string(kFormatVersion) + "'), ('table', " +
                         quoteLiteral(stem) + "), ('primary_key', " + quoteLiteral(pkText) + ")",
                     path);
        }
        if (s) {
            s = keepRowCount(db, path, stem, 0);
        }
        // The condition tests `s` as well, so the first column that cannot be described ends the
        // loop and prevents the COMMIT.
        for (std::size_t i = 0; s && i < descs.size(); ++i) {
            const ColumnDesc& d = descs[i];
            const std::optional<std::string> text = checked.defaultText(i);
            // An SQL NULL stands for "no default", which keeps it apart from a default whose text
            // is empty.
            const std::string defText = text ? quoteLiteral(*text) : "NULL";
            s = exec(db,
                     "INSERT INTO firma_columns VALUES (" + std::to_string(d.number) + ", " +
                         quoteLiteral(d.name) + ", " + std::to_string(static_cast<int>(d.type)) +
                         ", " + std::to_string(static_cast<int>(d.subType)) + ", " +
                         std::to_string(d.units1) + ", " + std::to_string(d.units2) + ", " +
                         (checked.required[i] ? "1" : "0") + ", " + defText + ")",
                     path);
        }
        if (s) {
            s = exec(db, "COMMIT", path);
        }
    }
    if (s) {
        // link() fails when the name has appeared meanwhile: never overwrite a table.
        if (::link(tmp.c_str(), path.c_str()) != 0) {
            // Saved at once, since the calls that build the message may change errno.
            const int err = errno;
            s = err == EEXIST ? Status::error(Code::TableExists, tableContext(path))
                              : Status::error(Code::IoError, tableContext(path))
                                    .with(std::string("File system: ") + std::strerror(err));
        }
    }
    // After a successful link the file has two names, and this takes away the temporary one; after
    // a failure it deletes the unfinished file. The journal is one that a broken-off build may
    // have left.
    fs::remove(tmp, ec);
    fs::remove(tmp + "-journal", ec);
    return s;
}

// Checks the request against the description read on opening, then makes the SQLite index and its
// row in firma_indexes in one transaction, so that neither exists without the other.
Status createIndex(const std::string& path, const IndexDef& def) {
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    if (def.name.empty() || def.name.find_first_of("\"\n\r") != std::string::npos) {
        return invalid(path, "Index: " + def.name + " (not a valid index name)");
    }
    if (def.columns.empty()) {
        return invalid(path, "Index: " + def.name + " (an index needs at least one column)");
    }
    for (const auto& ix : meta.indexes) {
        // Names are compared without regard to case: with an index "ByName" present, "BYNAME" is
        // refused.
        if (equalsNoCase(ix.desc.name, def.name)) {
            return Status::error(Code::IndexExists, tableContext(path)).with("Index: " + def.name);
        }
    }
    std::vector<int> cols;
    std::string colSql, colText;
    for (const auto& name : def.columns) {
        // Column numbers start at 1, so 0 can mean that no column has this name.
        int found = 0;
        for (const auto& c : meta.columns) {
            if (equalsNoCase(c.name, name)) {
                found = c.number;
            }
        }
        if (found == 0) {
            return invalid(path, "Field: " + name + " (the index names an unknown column)")
                .with("Index: " + def.name);
        }
        // Builds two lists side by side, with the column names spelled as the table has them. For
        // columns 2 and 5, colSql holds their two quoted names and colText "2,5".
        colSql += (cols.empty() ? "" : ", ") +
                  quoteIdent(meta.columns[static_cast<std::size_t>(found - 1)].name);
        colText += (cols.empty() ? "" : ",") + std::to_string(found);
        cols.push_back(found);
    }
    // Index names are shared by the whole SQLite file, so the table's name goes in front: "ByDate"
    // on "orders" becomes "orders_ByDate". firma_indexes keeps both names.
    const std::string sqlName = meta.sqlTable + "_" + def.name;
    // IMMEDIATE takes the write lock now, so no other connection can write between the damage
    // check and the new index.
    s = exec(db, "BEGIN IMMEDIATE", path);
    if (s) {
        s = quickCheck(db, path);
    }
    if (s) {
        s = exec(db,
                 std::string("CREATE ") + (def.unique ? "UNIQUE " : "") + "INDEX " +
                     quoteIdent(sqlName) + " ON " + quoteIdent(meta.sqlTable) + " (" + colSql + ")",
                 path);
    }
    if (s) {
        s = exec(db,
                 "INSERT INTO firma_indexes VALUES (" + quoteLiteral(def.name) + ", " +
                     quoteLiteral(sqlName) + ", " + quoteLiteral(colText) + ", " +
                     (def.unique ? "1" : "0") + ")",
                 path);
    }
    if (s) {
        s = exec(db, "COMMIT", path);
    } else {
        // The result is dropped on purpose: `s` must keep the error that stopped the work, and
        // when BEGIN itself failed there is nothing to roll back.
        exec(db, "ROLLBACK", path);
        // Rows already in the table can break a new unique index; the message then names the
        // index.
        if (s.code() == Code::KeyViolation) {
            s.with("Index: " + def.name);
        }
    }
    return s;
}

Status setTablePassword(const std::string& path, const std::string& password) {
    std::string hash;
    // Hashed before the file is opened, so a password that is refused here leaves the table
    // untouched.
    Status hashed = hashTablePassword(password, tableContext(path), &hash);
    if (!hashed) {
        return hashed;
    }
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    s = quickCheck(db, path);
    // No BEGIN is needed: the one statement of setMeta is a transaction of its own.
    return s ? setMeta(db, path, "password_hash", hash) : s;
}

// Renews the table's kept row count. Passing no number to the function in `detail` makes it count
// the rows, and the write lock taken first keeps them from changing meanwhile.
Status keepRowCount(const std::string& path) {
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    s = exec(db, "BEGIN IMMEDIATE", path);
    if (s) {
        s = quickCheck(db, path);
    }
    if (s) {
        s = detail::keepRowCount(db, path, meta.sqlTable, std::nullopt);
    }
    if (s) {
        s = exec(db, "COMMIT", path);
    }
    if (!s) {
        // Also reached when COMMIT failed, which can leave the transaction open. It goes to SQLite
        // directly, so the first error stays in `s`.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return s;
}

Status clearTablePassword(const std::string& path) {
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    s = quickCheck(db, path);
    // An empty value deletes the key, so clearing a password that was never set succeeds as well.
    return s ? setMeta(db, path, "password_hash", std::nullopt) : s;
}

namespace {

// Rolls back what is still open when it goes out of scope (also when a callback throws),
// then closes the connection.
struct BatchTransaction {
    // `db` stays null when opening fails, and closing null does nothing. `open` must be true
    // exactly from a successful BEGIN to a successful COMMIT.
    sqlite3* db = nullptr;
    bool open = false;
    ~BatchTransaction() {
        if (open) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    }
};

}  // namespace

// Inserts all records from `next` or none. The password, write access and share lock are settled
// before BEGIN, triggers and damage are checked under the write lock, and then the rows are
// written. `inserted` stays 0 unless the COMMIT succeeds.
Status insertRows(const std::string& path, const RowSource& next, const ProgressFn& progress,
                  std::int64_t* inserted, const std::string& password) {
    if (inserted) {
        *inserted = 0;
    }
    LockFile locks;        // released after the transaction is over
    StatementClock clock;  // outlives the connection, whose handlers point to it
    BatchTransaction txn;
    TableMeta meta;
    Status s = openForAdmin(path, &txn.db, &meta, true);
    if (!s) {
        return s;
    }
    // The first record is asked for before anything is written: a batch without records leaves
    // the file as it was, not even rewriting its row count.
    Record rec;
    // Only remembered here: an empty batch still has to pass the password, access and lock checks
    // below before it counts as a success.
    const bool any = next(&rec);
    if (!meta.passwordHash.empty()) {
        if (password.empty()) {
            return Status::error(Code::NeedPassword, tableContext(path));
        }
        if (!tablePasswordMatches(meta.passwordHash, password)) {
            return Status::error(Code::WrongPassword, tableContext(path));
        }
    }
    // SQLite answers 1 for read-only, 0 for writable and -1 for an unknown database name, hence
    // the comparison with 1.
    if (sqlite3_db_readonly(txn.db, "main") == 1 || fileAccess(path) != FileAccess::Writable) {
        return Status::error(Code::TableReadOnly, tableContext(path));
    }
    // The table's share lock, as an open cursor holds it: refused while another program has the
    // table open exclusively, and keeping such an opening out until the batch is done.
    s = locks.open(path, false);
    if (s) {
        s = locks.lockTable(false);
    }
    if (!s) {
        return s;
    }
    if (!any) {
        return Status::ok();
    }
    parseDefaults(&meta);
    s = exec(txn.db, "BEGIN IMMEDIATE", path);
    if (!s) {
        return s;
    }
    // From here on every return, and an exception from a callback, rolls the batch back.
    txn.open = true;
    // Under the write lock, before anything is written: no trigger that the engine did not make
    // and no one trusted (Triggers.h), no damage anywhere in the file (DamageCheck.h).
    {
        Stmt triggers;
        s = prepare(txn.db, triggerQuery(), path, &triggers);
        if (s) {
            s = checkTriggers(txn.db, triggers.get(), path, &meta);
        }
    }
    if (s) {
        s = quickCheck(txn.db, path);
    }
    if (!s) {
        return s;
    }
    // The count triggers are set aside while the batch is written (one update of the count per
    // row would cost as much as the rows) and put back with the count that the batch makes.
    std::optional<std::int64_t> before;
    {
        Stmt query;
        s = prepare(txn.db, keptRowCountQuery(meta.sqlTable), path, &query);
        std::int64_t rows = 0;
        bool kept = false;
        if (s) {
            s = readKeptRowCount(txn.db, query.get(), path, &rows, &kept);
        }
        // Without a kept count `before` stays empty, and the rows are counted at the end instead.
        if (s && kept) {
            before = rows;
        }
    }
    if (s) {
        // Part of the batch's transaction, so a rollback brings the count triggers back.
        s = dropRowCount(txn.db, path);
    }
    if (!s) {
        return s;
    }
    // Each statement of the batch (a row and the triggers it runs) within the usual limit.
    clock.limitMs = kDefaultStatementTimeoutMs;
    // Attached only now, so the damage check above, which may take long on a large file, does not
    // run under this limit.
    limitStatements(txn.db, &clock);
    RowWriter writer(txn.db, meta, path);
    s = writer.begin();
    std::int64_t count = 0;
    // `rec` already holds the first record, so the loop inserts before it asks for more. For three
    // records `next` answers true once above, then true, true and false here, and count ends at 3.
    for (bool more = true; s && more; more = next(&rec)) {
        s = writer.insert(rec, nullptr);
        if (s) {
            ++count;
            if (progress) {
                // Reports rows written but not yet committed; a later failure still takes them
                // back.
                progress(count);
            }
        }
    }
    if (s) {
        s = writer.finish();
    }
    if (s) {
        // The count that the batch makes, or the rows counted when the sum is beyond a count.
        std::int64_t after = 0;
        // `before` is tested first because it may be empty. With 100 rows before and 20 inserted,
        // `after` is 120 and is stored without counting the table.
        const bool summed = before && !__builtin_add_overflow(*before, count, &after) &&
                            after <= kMaxRowCount;
        s = keepRowCount(txn.db, path, meta.sqlTable,
                         summed ? std::optional<std::int64_t>(after) : std::nullopt);
    }
    if (s) {
        s = exec(txn.db, "COMMIT", path);
    }
    if (!s) {
        return s;  // rolled back by txn
    }
    txn.open = false;
    if (inserted) {
        *inserted = count;
    }
    return Status::ok();
}

// Opens the table read-only and looks for a stored hash. `out` is false on an error too, so the
// status has to be checked before it is believed.
Status tableHasPassword(const std::string& path, bool* out) {
    *out = false;
    sqlite3* db = nullptr;
    TableMeta meta;
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    Status s = openTableFile(path, true, &db, &meta);
    if (!s) {
        return s;
    }
    sqlite3_close_v2(db);
    *out = !meta.passwordHash.empty();
    return Status::ok();
}

}  // namespace firma::engine
