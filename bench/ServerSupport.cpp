/*
 * Connection settings are read once from the cluster's cluster.env, and the raw connections and
 * the server aliases both draw on them. To prepare a database, generated() tells whether the work
 * is already done; if not, freshDatabase() empties it, the caller fills it, and markGenerated()
 * leaves the table that generated() looks for next time. A run stopped halfway leaves no such
 * table, so its database is built again.
 */
#include "ServerSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "BenchSupport.h"
#include "engine/Admin.h"

namespace firma::bench {

// The lambda runs on the first call only; later calls return the same object. That first call also
// sets PGPASSFILE for the whole process, so it must come before any connection relying on it.
const BenchServer& benchServer() {
    static const BenchServer server = [] {
        BenchServer s;
        const char* dir = std::getenv("FIRMA_BENCH_PG");
        std::ifstream in(std::string(dir ? dir : "") + "/cluster.env");
        if (!dir || !in) {
            std::cerr << "no benchmark cluster: set FIRMA_BENCH_PG to a directory that "
                         "tests/pg/pg-cluster.sh started (bench/run_pg.sh does)"
                      << std::endl;
            std::exit(2);
        }
        std::string line;
        while (std::getline(in, line)) {
            // Only the first '=' splits, so a password such as "a=b" stays whole.
            const std::size_t eq = line.find('=');
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "FIRMA_PG_HOST") {
                s.host = value;
            } else if (key == "FIRMA_PG_PORT") {
                s.port = value;
            } else if (key == "FIRMA_PG_USER") {
                s.user = value;
            } else if (key == "FIRMA_PG_PASSWORD") {
                s.password = value;
            } else if (key == "PGPASSFILE") {
                ::setenv("PGPASSFILE", value.c_str(), 1);
            }
        }
        // Only the directory is made here; serverAlias() writes the configuration into it.
        std::filesystem::create_directories(benchRoot());
        s.config = benchRoot() + "/server-engine.ini";
        return s;
    }();
    return server;
}

// The caller owns the connection and must end it with PQfinish.
PGconn* rawConnect(const std::string& database) {
    const BenchServer& s = benchServer();
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {s.host.c_str(), s.port.c_str(), s.user.c_str(), s.password.c_str(),
                            database.c_str(), nullptr};
    PGconn* conn = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn) != CONNECTION_OK) {
        std::cerr << "cannot connect to " << database << ": " << PQerrorMessage(conn) << std::endl;
        std::exit(1);
    }
    // Drops server notices, such as the one DROP DATABASE IF EXISTS raises for a missing database,
    // which libpq would print to stderr.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    return conn;
}

void rawExec(PGconn* conn, const std::string& sql) {
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
        std::cerr << sql << ": " << PQresultErrorMessage(r) << std::endl;
        std::exit(1);
    }
    PQclear(r);
}

bool generated(const std::string& database) {
    // Asked through "postgres", because rawConnect() to a missing database would end the process.
    PGconn* conn = rawConnect("postgres");
    const char* params[] = {database.c_str()};
    PGresult* r = PQexecParams(conn, "SELECT 1 FROM pg_database WHERE datname = $1", 1, nullptr,
                               params, nullptr, nullptr, 0);
    const bool exists = PQntuples(r) == 1;
    PQclear(r);
    PQfinish(conn);
    if (!exists) {
        return false;
    }
    conn = rawConnect(database);
    r = PQexec(conn, "SELECT 1 FROM pg_class WHERE relname = 'firma_bench_complete'");
    const bool done = PQntuples(r) == 1;
    PQclear(r);
    PQfinish(conn);
    return done;
}

void freshDatabase(const std::string& database) {
    PGconn* conn = rawConnect("postgres");
    // FORCE ends sessions still connected, which would otherwise block the drop. DROP and CREATE
    // DATABASE cannot run inside a transaction block, so each is sent alone.
    rawExec(conn, "DROP DATABASE IF EXISTS \"" + database + "\" WITH (FORCE)");
    rawExec(conn, "CREATE DATABASE \"" + database + "\"");
    PQfinish(conn);
}

void markGenerated(const std::string& database) {
    PGconn* conn = rawConnect(database);
    rawExec(conn, "VACUUM ANALYZE");
    // Made last, so it exists only once the vacuum has succeeded; it needs no columns, since only
    // its presence is tested.
    rawExec(conn, "CREATE TABLE firma_bench_complete ()");
    PQfinish(conn);
}

std::string serverAlias(const std::string& alias, const std::string& database) {
    const BenchServer& s = benchServer();
    const engine::Status st = engine::writeServerAlias(
        s.config, alias,
        // Generating ten million rows is one COPY statement of a few minutes.
        {{"SERVER NAME", s.host}, {"PORT", s.port}, {"DATABASE NAME", database}, {"USER NAME", s.user},
         {"STATEMENT TIMEOUT", "3600000"}});
    if (!st) {
        std::cerr << engine::describe(st) << std::endl;
        std::exit(1);
    }
    return alias;
}

}  // namespace firma::bench
