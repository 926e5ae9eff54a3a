// What the server benchmarks share: the benchmark cluster ($FIRMA_BENCH_PG names its directory;
// bench/run_pg.sh starts it with tests/pg/pg-cluster.sh), raw libpq connections to it, its
// databases and the aliases of the engine configuration that name them.
#pragma once

#include <libpq-fe.h>

#include <string>

namespace firma::bench {

struct BenchServer {
    std::string host, port, user, password;
    std::string config;  // the engine configuration of the server aliases
};

// The cluster in $FIRMA_BENCH_PG; ends the process with a message when there is none.
const BenchServer& benchServer();

// A raw connection to `database` as the cluster's owner; ends the process when it fails.
PGconn* rawConnect(const std::string& database);
// Runs SQL on a raw connection; ends the process with the server's message when it fails.
void rawExec(PGconn* conn, const std::string& sql);

// Whether `database` exists and holds a finished generation (the table firma_bench_complete).
bool generated(const std::string& database);
// Makes `database` afresh (dropping what was there).
void freshDatabase(const std::string& database);
void markGenerated(const std::string& database);

// Writes the alias `alias` for `database` into benchServer().config and gives its name.
std::string serverAlias(const std::string& alias, const std::string& database);

}  // namespace firma::bench
