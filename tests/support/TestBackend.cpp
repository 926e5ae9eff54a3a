/*
 * Gives tests one set of tables on either of two backends: SQLite files in a temporary directory,
 * or a PostgreSQL database made for the object and dropped with it. The environment variable
 * FIRMA_TEST_PG decides, and the shared methods branch on it through onServer(). The cluster's
 * connection settings are read once from its cluster.env and kept for the process; each piece of
 * server work then opens its own short connection. Rows are read past the engine and turned into
 * the same text on both sides, so one expectation serves both: the query, written for SQLite, is
 * rewritten for the server, and the server's values are reshaped to SQLite's form.
 */
#include "TestBackend.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/sqlite/Storage.h"

namespace firma::test {

namespace {

// An unset variable and an empty one mean the same: tables in files.
std::string clusterDir() {
    const char* d = std::getenv("FIRMA_TEST_PG");
    return d ? d : "";
}

// A connection to the cluster as its owner, for one piece of work.
class Admin {
public:
    // The two arrays run in parallel up to the null that ends them. libpq treats an empty value as
    // not given, so with an empty password it looks in its password file.
    explicit Admin(const std::string& database) {
        const TestCluster& c = testCluster();
        const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
        const char* values[] = {c.host.c_str(), c.port.c_str(), c.user.c_str(),
                                c.password.c_str(), database.c_str(), nullptr};
        m_conn = PQconnectdbParams(keys, values, 0);
        // Without this libpq prints the server's notices, such as "already exists, skipping", to
        // stderr among the test output.
        PQsetNoticeProcessor(m_conn, [](void*, const char*) {}, nullptr);
    }
    ~Admin() { PQfinish(m_conn); }
    PGconn* get() const { return m_conn; }
    bool ok() const { return PQstatus(m_conn) == CONNECTION_OK; }
    // Returns an empty string on success and the error text otherwise, also when the connection
    // was never made. Several statements in one string run as a single transaction, and the result
    // is that of the last one or of the one that failed.
    std::string run(const std::string& sql) {
        if (!ok()) {
            return PQerrorMessage(m_conn);
        }
        PGresult* r = PQexec(m_conn, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        std::string error =
            st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? "" : PQresultErrorMessage(r);
        // The message belongs to the result, so it is copied into a string before the result is
        // freed.
        PQclear(r);
        return error;
    }

private:
    PGconn* m_conn;
};

std::string quoteName(const std::string& name) { return engine::detail::quoteIdent(name); }
// SQLite's text of a floating point number: 15 significant digits, ".0" when integral.
std::string sqliteReal(double d) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.15g", d);
    std::string s = buf;
    // The letters keep "inf", "nan" and exponents out of the first case. 3 gives "3" and becomes
    // "3.0"; 1e20 gives "1e+20" and becomes "1.0e+20"; 0.5 stays as it is.
    if (s.find_first_of(".ein") == std::string::npos) {
        s += ".0";
    } else if (s.find('e') != std::string::npos && s.find('.') == std::string::npos) {
        s.insert(s.find('e'), ".0");
    }
    return s;
}

// The query of a test, written for SQLite, as PostgreSQL reads it: the table and the columns
// named in quotes, NULL first in ORDER BY as in SQLite.
std::string forServer(const std::string& sql, const std::string& table,
                      const std::vector<std::string>& columns) {
    // Copies the query word by word. With the table naim and a column Kod, "SELECT Kod FROM T
    // ORDER BY Kod" becomes SELECT "Kod" FROM "naim" ORDER BY "Kod" NULLS FIRST. The quotes are
    // needed because PostgreSQL folds unquoted names to lower case.
    std::string out;
    bool ordering = false;
    for (std::size_t i = 0; i < sql.size();) {
        const char c = sql[i];
        if (c == '\'' || c == '"') {  // literals and quoted names as they are
            // A doubled quote inside a literal, as in 'it''s', is read as two literals side by
            // side and comes out unchanged. A literal without an end takes the rest of the query.
            const std::size_t end = sql.find(c, i + 1);
            out += sql.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
            i = end == std::string::npos ? sql.size() : end + 1;
            continue;
        }
        if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
            std::size_t j = i;
            while (j < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_')) {
                ++j;
            }
            const std::string word = sql.substr(i, j - i);
            bool column = false;
            for (const auto& name : columns) {
                // Names match by exact case, so the query has to spell a column as the description
                // does.
                column = column || name == word;
            }
            if (word == "T") {
                out += quoteName(table);
            } else if (column) {
                out += quoteName(word);
                if (ordering) {
                    std::size_t k = j;
                    while (k < sql.size() && sql[k] == ' ') {
                        ++k;
                    }
                    // PostgreSQL puts nulls last in an ascending order, SQLite first, hence the
                    // addition. A column followed by DESC gets none.
                    if (sql.compare(k, 4, "DESC") != 0) {
                        out += " NULLS FIRST";
                    }
                }
            } else {
                out += word;
                if (word == "BY") {
                    // The output has to end in "ORDER BY" with a single space. "GROUP BY" is also
                    // eight characters long but fails the comparison, so its columns get no NULLS
                    // FIRST, which would be a syntax error there.
                    ordering = out.size() >= 8 && out.compare(out.size() - 8, 5, "ORDER") == 0;
                } else if (word == "LIMIT" || word == "WHERE") {
                    ordering = false;
                }
            }
            i = j;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

// Reads through a connection of its own, opened read-only. Failures come back as a row of text, so
// a test that compares rows shows the reason in its message.
std::vector<std::string> fileRows(const std::string& path, const std::string& sql) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite hands out a connection even when opening fails, and it has to be closed all the
        // same.
        sqlite3_close(db);
        return {"<cannot open>"};
    }
    // A lock held by another connection is waited for, up to five seconds, before the query fails
    // as busy.
    sqlite3_busy_timeout(db, 5000);
    std::string table;
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM firma_meta WHERE key = 'table'", -1, &st, nullptr);
    if (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    std::string q = sql;
    // Only the first " T" is replaced, so the table has to come before any other word that starts
    // with a capital T.
    const auto at = q.find(" T");
    if (at != std::string::npos) {
        q.replace(at, 2, " \"" + table + "\"");
    }
    st = nullptr;
    if (sqlite3_prepare_v2(db, q.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        rows.push_back(std::string("<bad query> ") + sqlite3_errmsg(db));
    }
    while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
        std::string r;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            if (i > 0) {
                r += "|";
            }
            // A null is written out as <null>, which keeps it apart from an empty text.
            r += sqlite3_column_type(st, i) == SQLITE_NULL
                     ? std::string("<null>")
                     : std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
        }
        rows.push_back(r);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> serverRows(const std::string& database, const std::string& table,
                                    const std::string& sql) {
    Admin admin(database);
    if (!admin.ok()) {
        return {"<cannot connect> " + std::string(PQerrorMessage(admin.get()))};
    }
    // The table's name and columns as its description gives them.
    const std::string stem = table.substr(0, table.rfind('.'));
    const char* params[] = {stem.c_str()};
    PGresult* d = PQexecParams(admin.get(),
                               "SELECT t.sql_table, c.name FROM firma_tables t JOIN firma_columns c "
                               "ON c.table_id = t.id WHERE lower(t.name) = lower($1) ORDER BY c.number",
                               1, nullptr, params, nullptr, nullptr, 0);
    // Used as it stands when no description is found: the query then runs with no known columns,
    // and its failure comes back as a row.
    std::string sqlTable = stem;
    std::vector<std::string> columns;
    for (int i = 0; i < PQntuples(d); ++i) {
        sqlTable = PQgetvalue(d, i, 0);
        columns.push_back(PQgetvalue(d, i, 1));
    }
    PQclear(d);
    PGresult* r = PQexec(admin.get(), forServer(sql, sqlTable, columns).c_str());
    std::vector<std::string> rows;
    if (PQresultStatus(r) != PGRES_TUPLES_OK) {
        rows.push_back("<bad query> " + std::string(PQresultErrorMessage(r)));
    }
    for (int i = 0; i < PQntuples(r); ++i) {
        std::string line;
        for (int c = 0; c < PQnfields(r); ++c) {
            if (c > 0) {
                line += "|";
            }
            if (PQgetisnull(r, i, c)) {
                line += "<null>";
                continue;
            }
            const std::string v = PQgetvalue(r, i, c);
            // The server's text is brought to the form SQLite rows have, by the type number of the
            // result column.
            switch (PQftype(r, c)) {
            case 701: line += sqliteReal(std::strtod(v.c_str(), nullptr)); break;  // float8
            case 16: line += v == "t" ? "1" : "0"; break;                          // boolean
            case 1083:                                                             // time
            case 1114: {                                                           // timestamp
                const std::size_t dot = v.find('.');
                std::string frac = dot == std::string::npos ? "" : v.substr(dot + 1);
                // The fraction is made exactly three digits long: "10:15:00" becomes
                // "10:15:00.000", ".5" becomes ".500" and ".123456" is cut to ".123".
                frac.resize(3, '0');
                line += v.substr(0, dot) + "." + frac;
                break;
            }
            default: line += v; break;
            }
        }
        rows.push_back(line);
    }
    PQclear(r);
    return rows;
}

}  // namespace

// The environment is asked on every call, so the variable must not change while a TestTables
// lives, or its methods would turn to a backend the constructor did not prepare.
bool onServer() { return !clusterDir().empty(); }

const TestCluster& testCluster() {
    // Runs once, at the first use. Lines without '=' and unknown keys are passed over, and a value
    // is everything after the first '='. If the file cannot be read, the fields keep their initial
    // values.
    static const TestCluster cluster = [] {
        TestCluster c;
        std::ifstream in(clusterDir() + "/cluster.env");
        std::string line;
        while (std::getline(in, line)) {
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos) {
                continue;
            }
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "FIRMA_PG_HOST") {
                c.host = value;
            } else if (key == "FIRMA_PG_PORT") {
                c.port = value;
            } else if (key == "FIRMA_PG_USER") {
                c.user = value;
            } else if (key == "FIRMA_PG_PASSWORD") {
                c.password = value;
            } else if (key == "PGPASSFILE") {
                // The engine connects with no password: libpq finds it in this file.
                c.passfile = value;
                ::setenv("PGPASSFILE", value.c_str(), 0);
            }
        }
        return c;
    }();
    return cluster;
}

TestTables::TestTables() {
    std::string pattern = (std::filesystem::temp_directory_path() / "firma-test-XXXXXX").string();
    // mkdtemp writes the real name over the six X's in place, so it needs a buffer it may change.
    // m_dir is set only when the directory was made.
    if (::mkdtemp(pattern.data()) != nullptr) {
        m_dir = pattern;
    }
    if (!onServer()) {
        return;
    }
    static std::atomic<int> counter{0};
    std::random_device rd;
    // The process id and the counter keep tests running at the same time apart; the random part
    // avoids a database left behind by an earlier process with the same id.
    m_database = "t_" + std::to_string(::getpid()) + "_" + std::to_string(++counter) + "_" +
                 std::to_string(rd() % 100000);
    // A database is made and dropped from another one, here "postgres", since a connection cannot
    // drop the database it is in.
    Admin admin("postgres");
    const std::string error =
        admin.run("CREATE DATABASE " + quoteName(m_database) + " STRATEGY = FILE_COPY");
    // The expectation marks the test as failed but lets the constructor finish. The destructor can
    // still run its DROP, which IF EXISTS makes harmless.
    EXPECT_EQ(error, "") << "the test database cannot be made";
}

TestTables::~TestTables() {
    // The name is set only in server mode, so it also tells whether there is a database to drop.
    // FORCE ends connections still open to it, which would otherwise block the drop.
    if (!m_database.empty()) {
        Admin admin("postgres");
        admin.run("DROP DATABASE IF EXISTS " + quoteName(m_database) + " WITH (FORCE)");
    }
    std::error_code ec;
    // An entry whose rights a test took away gets its owner's rights back, as a directory without
    // them cannot be emptied. The iterator yields a directory before entering it, so the rights
    // are there in time. The error code overloads keep the destructor from throwing.
    for (auto& e : std::filesystem::recursive_directory_iterator(m_dir, ec)) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_dir, ec);
}

// Points the alias at this object's own directory or database, so tests use the same alias name on
// both backends. LIVE VIEW is passed on in either case; on the server it follows the connection
// settings.
engine::Status TestTables::writeAlias(const std::string& configPath, const std::string& alias,
                                      bool liveView) const {
    std::vector<std::pair<std::string, std::string>> settings;
    if (liveView) {
        settings.emplace_back("LIVE VIEW", "TRUE");
    }
    if (!onServer()) {
        return engine::writeAlias(configPath, alias, m_dir, settings);
    }
    const TestCluster& c = testCluster();
    std::vector<std::pair<std::string, std::string>> params = {{"SERVER NAME", c.host},
                                                               {"PORT", c.port},
                                                               {"DATABASE NAME", m_database},
                                                               {"USER NAME", c.user}};
    params.insert(params.end(), settings.begin(), settings.end());
    return engine::writeServerAlias(configPath, alias, params);
}

// The configuration and the alias matter only on the server; a file is found by its name in the
// temporary directory.
engine::TableLocation TestTables::location(const std::string& configPath, const std::string& alias,
                                           const std::string& name) const {
    if (!onServer()) {
        return engine::TableLocation::file(file(name));
    }
    return engine::TableLocation::server(configPath, alias, name);
}

// The query is written for SQLite and calls the table T. Each row is one string with its columns
// joined by '|', such as "1|<null>|2.5".
std::vector<std::string> TestTables::rows(const std::string& table, const std::string& sql) const {
    return onServer() ? serverRows(m_database, table, sql) : fileRows(file(table), sql);
}

// A text to compare before and after an operation that should leave the table alone: the bytes of
// the file, or on the server the description and the data rows as JSON. The two forms differ, so
// only texts from the same backend can be compared.
std::string TestTables::stored(const std::string& table) const {
    if (!onServer()) {
        std::ifstream in(file(table), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    Admin admin(m_database);
    const std::string stem = table.substr(0, table.rfind('.'));
    const char* params[] = {stem.c_str()};
    PGresult* d = PQexecParams(
        admin.get(),
        "SELECT row_to_json(t)::text, t.sql_table FROM firma_tables t WHERE lower(t.name) = "
        "lower($1) UNION ALL SELECT row_to_json(c)::text, NULL FROM firma_columns c JOIN "
        "firma_tables t ON t.id = c.table_id WHERE lower(t.name) = lower($1)",
        1, nullptr, params, nullptr, nullptr, 0);
    std::string out, sqlTable;
    for (int i = 0; i < PQntuples(d); ++i) {
        out += std::string(PQgetvalue(d, i, 0)) + "\n";
        // Only the row from firma_tables carries the data table's name; the column rows have NULL
        // in its place.
        if (!PQgetisnull(d, i, 1)) {
            sqlTable = PQgetvalue(d, i, 1);
        }
    }
    PQclear(d);
    // Ordering by firma_rowid keeps the text independent of where the server happens to store the
    // rows. Without a description there is no data table to read, and the text stays empty.
    if (!sqlTable.empty()) {
        PGresult* r = PQexec(admin.get(), ("SELECT row_to_json(d)::text FROM " + quoteName(sqlTable) +
                                          " d ORDER BY firma_rowid").c_str());
        for (int i = 0; i < PQntuples(r); ++i) {
            out += std::string(PQgetvalue(r, i, 0)) + "\n";
        }
        PQclear(r);
    }
    return out;
}

// Returns "ok" for a sound table on either backend, otherwise the text of what is wrong.
std::string TestTables::integrityCheck(const std::string& table) const {
    if (!onServer()) {
        sqlite3* db = nullptr;
        std::string result = "<cannot open>";
        // Opened for writing because a read-only connection cannot roll back a journal that an
        // interrupted write left behind.
        if (sqlite3_open_v2(file(table).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
            result.clear();
            while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
                // SQLite gives one row per problem, or a single row "ok"; the rows are joined
                // without a separator.
                result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return result;
    }
    Admin admin(m_database);
    const std::string stem = table.substr(0, table.rfind('.'));
    // bt_index_check raises an error at the first fault, so no error means "ok". Its second
    // argument also checks that every row of the table is found in the index.
    const std::string error = admin.run(
        "CREATE EXTENSION IF NOT EXISTS amcheck; SELECT bt_index_check(i.indexrelid, true) FROM "
        "pg_index i JOIN firma_tables t ON i.indrelid = to_regclass(quote_ident(t.sql_table)) "
        "WHERE lower(t.name) = lower(" + std::string("'") + stem + "')");
    return error.empty() ? "ok" : error;
}

std::string TestTables::columnType(const std::string& table, const std::string& column) const {
    Admin admin(m_database);
    const std::string stem = table.substr(0, table.rfind('.'));
    const char* params[] = {stem.c_str(), column.c_str()};
    PGresult* r = PQexecParams(
        admin.get(),
        "SELECT format_type(a.atttypid, a.atttypmod) || coalesce(' COLLATE ' || "
        "quote_ident(co.collname), '') FROM pg_attribute a JOIN firma_tables t ON "
        "a.attrelid = to_regclass(quote_ident(t.sql_table)) LEFT JOIN pg_collation co ON co.oid "
        "= a.attcollation WHERE lower(t.name) = lower($1) AND a.attname = $2",
        2, nullptr, params, nullptr, nullptr, 0);
    std::string type = PQntuples(r) == 1 ? PQgetvalue(r, 0, 0) : "<none>";
    PQclear(r);
    return type;
}

// Runs SQL in this object's own server database and returns the error text, empty on success.
std::string TestTables::serverSql(const std::string& sql) const {
    Admin admin(m_database);
    return admin.run(sql);
}

}  // namespace firma::test
