/*
 * Gives the engine a Database whose tables live on a PostgreSQL server. openServerDatabase turns
 * an alias section and a login into connection parameters, connects, and wraps the connection in a
 * PgDatabase, which shares it with each cursor it opens. Failures inside the PgDatabase are noted
 * in the shared engine state before they are returned. connectServerAlias takes the shorter path
 * from a configuration file to a bare connection, with no Database around it.
 */
#include "engine/PgDatabase.h"

#include <algorithm>

#include "engine/PgCursor.h"
#include "engine/PgSchema.h"
#include "engine/Storage.h"

namespace firma::engine::detail {

namespace {

class PgDatabase final : public Database {
public:
    PgDatabase(std::shared_ptr<EngineShared> shared, std::shared_ptr<PgConnection> conn,
               std::string alias)
        : m_shared(std::move(shared)), m_conn(std::move(conn)), m_alias(std::move(alias)) {}

    std::string driverType() const override { return "POSTGRES"; }
    std::string directory() const override { return {}; }

    // Refuses any path, since the tables are reached through the connection and not through files.
    Status setDirectory(const std::string& path) override {
        return note(Status::error(Code::InvalidParameter, "Directory: " + path)
                        .with("a database on a server has no directory")
                        .with("Alias: " + m_alias));
    }

    Status openTable(const std::string& tableName, OpenMode mode, ShareMode share,
                     std::unique_ptr<Cursor>* out) override {
        // Cleared first, so that the early returns below leave the caller with no cursor from an
        // earlier call.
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
            // Only the last entry is compared, because that is where a connection failure carries
            // its alias. Without the test such an error would name the alias twice.
            if (s.entries().empty() || s.entries().back().context != alias) {
                s.with(alias);
            }
            // Noted after the alias is added, so that the noted status and the returned one agree.
            m_shared->note(s);
        }
        return s;
    }

private:
    Status note(Status s) {
        m_shared->note(s);
        return s;
    }

    std::shared_ptr<EngineShared> m_shared;
    std::shared_ptr<PgConnection> m_conn;
    std::string m_alias;
};

}  // namespace

// A user name given at login wins over the alias's USER NAME; the password comes from the login
// alone.
PgParams serverParams(const AliasSection& alias, const Login& login) {
    PgParams p;
    p.host = paramValue(alias, "SERVER NAME");
    p.port = paramValue(alias, "PORT");
    p.dbname = paramValue(alias, "DATABASE NAME");
    p.user = login.userName.empty() ? paramValue(alias, "USER NAME") : login.userName;
    p.password = login.password;
    return p;
}

Status openServerDatabase(std::shared_ptr<EngineShared> shared, const AliasSection& alias,
                          const Login& login, std::unique_ptr<Database>* out) {
    PgParams params = serverParams(alias, login);
    std::shared_ptr<PgConnection> conn;
    // Must run before shared is moved into the database below, as it takes the address of a member
    // of it.
    Status s = PgConnection::connect(params, "Alias: " + alias.name, aliasLimits(alias),
                                     &shared->wait, &conn);
    // Overwrites this copy of the password on success and failure alike, hence before the status
    // is tested. The caller's Login keeps its own.
    std::fill(params.password.begin(), params.password.end(), '\0');
    if (!s) {
        return s;
    }
    *out = std::make_unique<PgDatabase>(std::move(shared), std::move(conn), alias.name);
    return Status::ok();
}

Status connectServerAlias(const std::string& configPath, const std::string& aliasName,
                          const Login& login, std::shared_ptr<PgConnection>* out,
                          std::string* canonical) {
    const std::string path = configPath.empty() ? defaultConfigPath() : configPath;
    std::vector<AliasSection> aliases;
    Status s = readConfig(path, &aliases);
    if (!s) {
        return s;
    }
    // The first section whose name matches, ignoring case, decides: the loop returns from it
    // whether or not the connection succeeds.
    for (const auto& a : aliases) {
        if (!equalsNoCase(a.name, aliasName)) {
            continue;
        }
        if (!equalsNoCase(paramValue(a, "TYPE"), "POSTGRES")) {
            return Status::error(Code::ConfigError, "File: " + path + ", line " +
                                                        std::to_string(a.line) + ": the alias " +
                                                        a.name + " is not TYPE = POSTGRES")
                .with("Alias: " + a.name);
        }
        // Set before connecting, so the caller has the configuration's own spelling of the name
        // even when the connection fails.
        if (canonical) {
            *canonical = a.name;
        }
        PgParams params = serverParams(a, login);
        s = PgConnection::connect(params, "Alias: " + a.name, aliasLimits(a), nullptr, out);
        std::fill(params.password.begin(), params.password.end(), '\0');
        return s;
    }
    return Status::error(Code::UnknownAlias, "Alias: " + aliasName).with("File: " + path);
}

}  // namespace firma::engine::detail
