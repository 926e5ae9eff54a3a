/*
 * Opens one PostgreSQL connection and hands out cursors on its tables, each given that same
 * connection. openServerDatabase connects first and wraps the connection in a Database only when
 * that succeeded. openTable refuses unusable names before anything is asked of the server, then
 * leaves the work to PgCursor::open. Failures of the Database's methods are recorded in the shared
 * engine state as well as returned.
 */
#include "engine/pg/Database.h"

#include <algorithm>

#include "engine/pg/Cursor.h"
#include "engine/pg/Schema.h"
#include "engine/core/TableDefinition.h"

namespace firma::engine::detail {

namespace {

class PgDatabase final : public Database {
public:
    PgDatabase(std::shared_ptr<EngineShared> shared, std::shared_ptr<PgConnection> conn,
               std::string alias)
        : m_shared(std::move(shared)), m_conn(std::move(conn)), m_alias(std::move(alias)) {}

    std::string driverType() const override { return "POSTGRES"; }
    std::string directory() const override { return {}; }

    Status setDirectory(const std::string& path) override {
        return note(Status::error(Code::InvalidParameter, "Directory: " + path)
                        .with("a database on a server has no directory")
                        .with("Alias: " + m_alias));
    }

    Status openTable(const std::string& tableName, OpenMode mode, ShareMode share,
                     std::unique_ptr<Cursor>* out) override {
        // Emptied first, so that a name refused below leaves the caller no cursor from an earlier
        // call.
        out->reset();
        if (serverTableName(tableName).empty()) {
            return note(Status::error(Code::InvalidParameter, "Table: (no table name)")
                            .with("Alias: " + m_alias));
        }
        if (isForeignFormatName(tableName)) {
            return note(Status::error(Code::UnsupportedFormat,
                                      tableContext(serverTablePath(m_alias, tableName)))
                            .with("Alias: " + m_alias));
        }
        Status s = PgCursor::open(m_shared, m_conn, m_alias, tableName, mode, share, out);
        if (!s) {
            // The connection's own failures name the alias already.
            const std::string alias = "Alias: " + m_alias;
            if (s.entries().empty() || s.entries().back().context != alias) {
                s.with(alias);
            }
            m_shared->note(s);
        }
        return s;
    }

private:
    Status note(Status s) {
        m_shared->note(s);
        return s;
    }

    // Members are destroyed in reverse order, so this reference to the shared state is dropped
    // after m_conn's, whose connection was given a pointer to the wait inside that state.
    std::shared_ptr<EngineShared> m_shared;
    std::shared_ptr<PgConnection> m_conn;
    std::string m_alias;
};

}  // namespace

Status openServerDatabase(std::shared_ptr<EngineShared> shared, PgParams params,
                          const std::string& alias, Limits limits,
                          std::unique_ptr<Database>* out) {
    std::shared_ptr<PgConnection> conn;
    Status s = PgConnection::connect(params, "Alias: " + alias, limits, &shared->wait, &conn);
    // Wiped before the result is looked at, so that a failed connection clears this copy of the
    // password too.
    std::fill(params.password.begin(), params.password.end(), '\0');
    if (!s) {
        return s;
    }
    *out = std::make_unique<PgDatabase>(std::move(shared), std::move(conn), alias);
    return Status::ok();
}

}  // namespace firma::engine::detail
