// Administration of tables wherever they live: table files go to the table-file driver
// (engine/sqlite/FileAdmin.cpp), server tables to the server driver (engine/pg/Schema.h).
#include <algorithm>

#include "engine/Admin.h"
#include "engine/ServerAlias.h"
#include "engine/pg/Schema.h"
#include "engine/core/Values.h"
#include "engine/core/TableDefinition.h"

namespace firma::engine {

using namespace detail;

namespace {

// A connection to the table's server for one administration call.
struct ServerTable {
    // Keeps the connection alive while the struct lives; the calls below borrow it as *conn and do
    // not keep the struct past their own return.
    std::shared_ptr<PgConnection> conn;
    std::string path;  // "ALIAS:TABLE"
};

// Fills `out` in steps, so its path is usable only when the result is ok. The connection comes
// first because it also yields the alias text that the path and the error entries are built from;
// a bad table name is therefore reported only once the server has been reached.
Status connectFor(const TableLocation& where, ServerTable* out) {
    std::string alias;
    Status s = connectServerAlias(where.configPath, where.alias, where.login, &out->conn, &alias);
    if (!s) {
        return s;
    }
    out->path = serverTablePath(alias, where.table);
    // Tests the name that serverTableName derives, not the raw text, so a non-empty where.table
    // can still be refused here. The entry names the alias alone, as there is no table to name.
    if (serverTableName(where.table).empty()) {
        return Status::error(Code::InvalidParameter, "Table: (no table name)").with("Alias: " + alias);
    }
    if (isForeignFormatName(where.table)) {
        return Status::error(Code::UnsupportedFormat, tableContext(out->path));
    }
    return Status::ok();
}

}  // namespace

std::string TableLocation::text() const {
    return onServer() ? alias + ":" + table : path;
}

TableLocation TableLocation::file(std::string path) {
    TableLocation t;
    t.path = std::move(path);
    return t;
}

TableLocation TableLocation::server(std::string configPath, std::string alias, std::string table,
                                    Login login) {
    TableLocation t;
    t.configPath = std::move(configPath);
    t.alias = std::move(alias);
    t.table = std::move(table);
    t.login = std::move(login);
    return t;
}

Status createTable(const TableLocation& where, const TableDef& def) {
    if (!where.onServer()) {
        return createTable(where.path, def);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    // A Status counts as true on success, so a failed connection is returned unchanged and the
    // driver is not called.
    return s ? createPgTable(*t.conn, where.table, def, t.path) : s;
}

Status keepRowCount(const TableLocation& where) {
    if (!where.onServer()) {
        return keepRowCount(where.path);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    return s ? keepPgRowCount(*t.conn, where.table, t.path) : s;
}

Status createIndex(const TableLocation& where, const IndexDef& def) {
    if (!where.onServer()) {
        return createIndex(where.path, def);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    return s ? createPgIndex(*t.conn, where.table, def, t.path) : s;
}

// On a server the password is hashed here and only the hash goes to the driver. Hashing comes
// before the write, so a password outside 1 to 255 characters returns an error with the stored
// hash untouched. An empty password is thus an error and not a way to remove protection;
// clearTablePassword does that.
Status setTablePassword(const TableLocation& where, const std::string& password) {
    if (!where.onServer()) {
        return setTablePassword(where.path, password);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    std::string hash;
    if (s) {
        s = hashTablePassword(password, tableContext(t.path), &hash);
    }
    return s ? setPgPasswordHash(*t.conn, where.table, hash, t.path) : s;
}

Status clearTablePassword(const TableLocation& where) {
    if (!where.onServer()) {
        return clearTablePassword(where.path);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    // An empty hash stands for "no password": tableHasPassword and insertRows both test for it
    // with empty().
    return s ? setPgPasswordHash(*t.conn, where.table, {}, t.path) : s;
}

// A failed call also leaves false in `out`, so the answer means something only when the returned
// status is ok.
Status tableHasPassword(const TableLocation& where, bool* out) {
    *out = false;
    if (!where.onServer()) {
        return tableHasPassword(where.path, out);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    PgTable table;
    if (s) {
        s = readPgTable(*t.conn, where.table, t.path, &table);
    }
    if (s) {
        *out = !table.meta.passwordHash.empty();
    }
    return s;
}

// For a server table the steps run in a fixed order: connect, read the table's metadata, check the
// password, check that it is writable, lock, load, unlock. `inserted` may be null and is zeroed
// first, so an early return reports 0 rows.
Status insertRows(const TableLocation& where, const RowSource& next, const ProgressFn& progress,
                  std::int64_t* inserted, const std::string& password) {
    if (inserted) {
        *inserted = 0;
    }
    if (!where.onServer()) {
        return insertRows(where.path, next, progress, inserted, password);
    }
    ServerTable t;
    Status s = connectFor(where, &t);
    PgTable table;
    if (s) {
        s = readPgTable(*t.conn, where.table, t.path, &table);
    }
    if (!s) {
        return s;
    }
    const std::string context = tableContext(t.path);
    if (!table.meta.passwordHash.empty() && !tablePasswordMatches(table.meta.passwordHash, password)) {
        // An empty password asks the caller for one, while a non-empty one that does not match is
        // reported as wrong.
        return Status::error(password.empty() ? Code::NeedPassword : Code::WrongPassword, context);
    }
    if (!table.writable) {
        return Status::error(Code::TableReadOnly, context);
    }
    // The table's share lock, as an open cursor holds it: refused while someone has the table
    // open exclusively, and keeping such an opening out until the load is done.
    const int holder = 0;
    // The address of `holder` identifies this lock's owner, so unlockTable must be given the same
    // address.
    s = t.conn->lockTable(table.id, false, &holder, context);
    if (!s) {
        return s;
    }
    s = insertPgRows(*t.conn, table, next, progress, inserted, t.path);
    // Runs whether the load succeeded or failed, as the load's status is kept in `s` and returned
    // only afterwards.
    t.conn->unlockTable(table.id, &holder);
    return s;
}

}  // namespace firma::engine
