// Inside the server driver: one libpq connection to a PostgreSQL server, shared by the cursors
// of one database.
//
// Statements. query() prepares each statement text once per server session and runs it with
// its parameters, in text form except bytes (binary). Results come in text form.
//
// Errors. Every failure keeps the server's own message and SQLSTATE: an error stack entry
// "Server: <message> (SQLSTATE 23505)" marked as a server code, its number the SQLSTATE read
// as a base-36 number (sqlstateNumber). The engine code follows the SQLSTATE class (a unique
// violation is KeyViolation, and so on). libpq's texts never hold the password.
//
// A lost connection. A statement that finds the connection broken reports ConnectionLost; the
// next statement connects again with the same parameters (a server still down reports
// ConnectionLost again). A new server session has none of the old one's locks: session()
// numbers the sessions, so that a lock taken in an earlier one is known to be gone.
//
// Record and table locks are session-level advisory locks (pg_try_advisory_lock), keyed by the
// table's number and the row id: they never wait, and they end when their holder unlocks,
// disconnects or dies. The server counts a session's own locks as one holder, so the cursors
// of this process that share the connection are kept apart here first (Locks).
//
// Threads: one thread at a time, like the engine.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Keyset.h"
#include "engine/Status.h"

namespace firma::engine::detail {

class PgListen;

// Where and as whom to connect (libpq's keywords: host, port, dbname, user, password).
// An empty value is left to libpq's defaults and environment.
struct PgParams {
    std::string host, port, dbname, user, password;
};

// A result that clears itself.
class PgResult {
public:
    PgResult() = default;
    explicit PgResult(PGresult* r) : m_res(r) {}
    ~PgResult() { PQclear(m_res); }
    PgResult(PgResult&& o) noexcept : m_res(o.m_res) { o.m_res = nullptr; }
    PgResult& operator=(PgResult&& o) noexcept {
        if (this != &o) {
            PQclear(m_res);
            m_res = o.m_res;
            o.m_res = nullptr;
        }
        return *this;
    }
    PGresult* get() const { return m_res; }
    int rows() const { return m_res ? PQntuples(m_res) : 0; }
    bool isNull(int row, int col) const { return PQgetisnull(m_res, row, col) != 0; }
    std::string_view text(int row, int col) const {
        return {PQgetvalue(m_res, row, col), static_cast<std::size_t>(PQgetlength(m_res, row, col))};
    }

private:
    PGresult* m_res = nullptr;
};

// A SQLSTATE as a number (base 36, "23505" -> 3 359 597...) and back.
int sqlstateNumber(std::string_view sqlstate);
std::string sqlstateText(int number);
// The engine code for a SQLSTATE.
Code codeForSqlstate(std::string_view sqlstate);

class PgConnection {
public:
    // Connects. `context` ("Alias: FIRMA") ends every error of this connection. A refusal of
    // the login is LoginFailed; no server at all ServerUnreachable.
    static Status connect(const PgParams& params, const std::string& context,
                          std::shared_ptr<PgConnection>* out);
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    const std::string& context() const { return m_context; }
    const std::string& database() const { return m_database; }
    // The number of the server session; it grows with every reconnection.
    std::uint64_t session() const { return m_session; }

    // The watches listening for other sessions' changes on this connection (PgWatch.h), and
    // what they look at: libpq's connection, and whether a statement has found it lost.
    PgListen& listen();
    PGconn* handle() const { return m_conn; }
    bool lost() const { return m_lost; }

    // Connects again when a statement found the connection lost (a new session); Ok otherwise.
    Status ensureOpen(const std::string& context) { return m_lost ? reopen(context) : Status::ok(); }
    // Runs a statement (prepared once per session). `context` is put in front of the
    // connection's own in an error.
    Status query(const SqlStatement& st, PgResult* out, const std::string& context);
    // Runs statements without parameters (BEGIN, COMMIT, DDL).
    Status exec(const std::string& sql, PgResult* out, const std::string& context);
    // The COPY protocol after exec("COPY ... FROM STDIN"): a chunk of data, then the end;
    // with `abort` the COPY fails with that message and nothing of it stays.
    Status copyData(const std::string& data, const std::string& context);
    Status copyEnd(const std::string& context, const char* abort = nullptr);
    // Ends a transaction left open by a failure (ROLLBACK when one is open).
    void rollbackIfOpen();

    // Advisory locks of this session, kept apart between this process's own holders.
    // RecordLocked (TableLocked for `table` locks) when another holder has it.
    Status lockRecord(int table, std::int64_t rowid, const void* holder, const std::string& context);
    void unlockRecord(int table, std::int64_t rowid, const void* holder);
    Status lockTable(int table, bool exclusive, const void* holder, const std::string& context);
    void unlockTable(int table, const void* holder);

private:
    PgConnection() = default;
    Status reopen(const std::string& context);  // after a loss
    Status setUp(const std::string& context);   // the session settings the driver relies on
    Status failure(PGresult* res, const std::string& context);
    Status tryLock(const std::string& sql, int a, int b, bool* got, const std::string& context);
    void forgetSession();  // a new session: statements and locks of the old one are gone
    void takeNotices();    // hands the notices read with a statement's answer to the watches

    PGconn* m_conn = nullptr;
    std::string m_context;
    std::string m_database;
    bool m_lost = false;
    std::uint64_t m_session = 1;
    std::map<std::string, std::string> m_prepared;  // text -> statement name
    std::size_t m_nextName = 0;
    std::map<std::pair<int, int>, const void*> m_recordLocks;  // (table, key) -> holder
    struct TableHolders {
        std::map<const void*, bool> holders;  // holder -> exclusive
        bool exclusive = false;               // the server lock's mode
    };
    std::map<int, TableHolders> m_tableLocks;
    std::unique_ptr<PgListen> m_listen;
};

// The second key of a record's advisory lock: the row id folded into 1 .. 2^31 - 1 (0 is the
// table's own lock). Two row ids 2^31 - 1 apart share a key and so conflict; they never pass
// each other's lock.
int recordLockKey(std::int64_t rowid);

}  // namespace firma::engine::detail
