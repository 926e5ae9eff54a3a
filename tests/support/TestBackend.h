// Where the engine and data tests keep their tables: in table files, or on the test cluster's
// PostgreSQL server. The same tests run on both drivers; ctest registers each suite twice, the
// second time with FIRMA_TEST_PG naming the directory of the cluster that tests/pg/pg-cluster.sh
// started (its cluster.env says how to reach it).
//
// On the server every TestTables has a database of its own, made when it is made and dropped
// when it goes, so that tests running at the same time never meet.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/Admin.h"
#include "engine/Engine.h"

namespace firma::test {

// Whether this run's tables are on the server.
bool onServer();

// Skips the rest of a test that is about table files themselves (their bytes, permissions,
// SQLite's view of them), which a server does not have.
#define FIRMA_TABLE_FILES_ONLY()                                                   \
    do {                                                                           \
        if (::firma::test::onServer()) {                                           \
            GTEST_SKIP() << "about table files; the server has its own tests";     \
        }                                                                          \
    } while (false)

// How to reach the test cluster (from its cluster.env).
struct TestCluster {
    std::string host, port, user, password;
    std::string passfile;  // the libpq password file that gives the password
};
const TestCluster& testCluster();

class TestTables {
public:
    TestTables();
    ~TestTables();
    TestTables(const TestTables&) = delete;
    TestTables& operator=(const TestTables&) = delete;

    // A fresh directory (also on the server: configurations and other files go there).
    const std::string& dir() const { return m_dir; }
    const std::string& path() const { return m_dir; }
    std::string file(const std::string& name) const { return m_dir + "/" + name; }
    // The database on the server ("" for table files).
    const std::string& database() const { return m_database; }

    // Writes the alias into the configuration: the directory, or the database on the server;
    // `liveView` adds LIVE VIEW = TRUE.
    engine::Status writeAlias(const std::string& configPath, const std::string& alias,
                              bool liveView = false) const;
    // Where the table `name` of that alias lives.
    engine::TableLocation location(const std::string& configPath, const std::string& alias,
                                   const std::string& name) const;
    // The rows of a query on what a table holds, read past the engine (SQLite on the file, libpq
    // on the server): each row "v1|v2|...", NULL as "<null>", numbers as SQLite writes them.
    // The query names the table "T" and its columns as the table names them.
    std::vector<std::string> rows(const std::string& table, const std::string& sql) const;
    // Everything the store keeps of a table, to look for what must (not) be in it: the file's
    // bytes, or on the server the table's rows and its description as text.
    std::string stored(const std::string& table) const;
    // "ok" when the table is intact: a file passes SQLite's integrity check (after rolling back
    // what a killed writer left), a server table's indexes pass amcheck's; else what is wrong.
    std::string integrityCheck(const std::string& table) const;
    // The PostgreSQL type of a server table's column, e.g. `character varying(10) COLLATE "C"`.
    std::string columnType(const std::string& table, const std::string& column) const;
    // Runs SQL on the server database, as its owner; "" when it worked, else the server's message.
    std::string serverSql(const std::string& sql) const;

private:
    std::string m_dir;
    std::string m_database;
};

}  // namespace firma::test
