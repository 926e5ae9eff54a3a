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
// Limits. Each statement runs at most the alias's STATEMENT TIMEOUT and waits for a lock at
// most its LOCK TIMEOUT (the session's statement_timeout and lock_timeout: StatementTimeout,
// LockTimeout, the transaction rolled back by the server). The answer is awaited on the socket,
// the wait handler called meanwhile; a server that does not answer at all (a stopped backend)
// is sent a cancel request after the limit and given up kAnswerGraceMs after that.
//
// Poolers. Record and table locks are session state, so the connection needs one server session
// of its own for its whole life: a pooler in session mode keeps one, one in transaction or
// statement mode hands the session to other clients between transactions, and with it the
// locks. Such a pooler is refused (PoolerMode), before any lock is taken: when the server's
// session does not seem to be reached directly (its port or kind of socket is not the one
// connected to), a second connection opens a transaction and this one asks for its server
// process again; a pooler per transaction either gives the second connection this one's
// session or gives this one another. Every lock statement also takes its lock only in the
// server process of the connection's session, so that a pooler that slipped through meets
// PoolerMode at its first lock instead of keeping the lock for a stranger. Statements are
// prepared under names made from a hash of their text, so that a statement prepared in
// another session never runs in place of another text; one that the server no longer knows
// (26000) or whose plan the server refuses after a change of the table (0A000) is prepared
// again and run once more, outside a transaction only.
//
// Who holds a record lock. A refused lock names the holder's session: its login name (the
// server's user name of the session), the host, and since when. The host is the one the
// holder's firma names in its application name ("firma on HOST", unless the user's
// environment sets another), and the address the server saw it connect from where the server
// lets this user see it. Since when: with each record lock the holder takes a second advisory
// lock, in the one-number form, whose number carries a tag of the record's key in its high 32
// bits and the time the lock was taken (seconds since 1970) in its low 32 bits; it goes with
// the record lock. Both are read from pg_locks and pg_stat_activity, which every user may read;
// a marker lock that cannot be had (another program's lock of that number) is left out, and
// the time is then not shown.
//
// Threads: one thread at a time, like the engine.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/core/Keyset.h"
#include "engine/core/Limits.h"
#include "engine/core/LockHolder.h"
#include "engine/Status.h"

namespace firma::engine::detail {

// How long after its limit (and again after a cancel request) an answer is awaited.
inline constexpr int kAnswerGraceMs = 2000;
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
    // the user name or password (SQLSTATE class 28, or a password that the server asked for and
    // no source gave) is LoginFailed; a database name the server does not have (3D000)
    // UnknownDatabase; no server at all, or any other refusal, ServerUnreachable. The server's
    // message and SQLSTATE are in the error stack.
    static Status connect(const PgParams& params, const std::string& context,
                          std::shared_ptr<PgConnection>* out) {
        return connect(params, context, Limits{}, nullptr, out);
    }
    // The same under the limits of an alias (AliasSettings.h): the server ends a statement
    // after STATEMENT TIMEOUT and a wait for a lock after LOCK TIMEOUT (statement_timeout and
    // lock_timeout of the session); a server that gives no answer at all is given up a little
    // later (kAnswerGraceMs, a cancel request between). `wait` (may be null, must outlive the
    // connection) is called while an answer is awaited (StatementClock.h).
    static Status connect(const PgParams& params, const std::string& context,
                          const Limits& limits, const std::function<void()>* wait,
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
    // Who holds the record lock (table, rowid), as far as this process and the server tell
    // (LockHolder.h); nothing when the connection is lost.
    LockHolder recordHolder(int table, std::int64_t rowid);

private:
    PgConnection() = default;
    Status reopen(const std::string& context);  // after a loss
    Status setUp(const std::string& context);   // the session settings the driver relies on
    // Whether the server session stays this connection's own between transactions (PoolerMode
    // otherwise): see the file's comment on poolers.
    Status checkSessionKept(const std::string& context);
    Status pooled(const std::string& context, const std::string& seen);
    // Waits for the answer to what was sent; Ok with the first failed or the last result in
    // *out, or ConnectionLost when the connection broke or the server stopped answering.
    Status awaitResult(PgResult* out, const std::string& context);
    const std::string& statementName(const std::string& text);
    Status failure(PGresult* res, const std::string& context);
    Status tryLock(const std::string& sql, int a, int b, bool* got, const std::string& context);
    void forgetSession();  // a new session: statements and locks of the old one are gone
    // The session holding the record lock (table, key) on the server, as far as it says.
    LockHolder serverHolder(int table, int key);
    void takeNotices();    // hands the notices read with a statement's answer to the watches

    PGconn* m_conn = nullptr;
    std::string m_context;
    std::string m_database;
    bool m_lost = false;
    std::uint64_t m_session = 1;
    std::map<std::string, std::string> m_names;  // text -> statement name (from its hash)
    std::map<std::string, bool> m_prepared;      // texts prepared in this server session
    Limits m_limits;
    const std::function<void()>* m_wait = nullptr;
    int m_backendPid = 0;  // the server process of this connection's session
    bool m_pooled = false;
    struct RecordLock {
        const void* holder = nullptr;
        std::int64_t since = 0;  // when it was taken
        std::int64_t marker = 0;  // the number of the marker lock held with it, 0: none
    };
    std::map<std::pair<int, int>, RecordLock> m_recordLocks;  // (table, key) -> its lock
    struct TableHolders {
        std::map<const void*, bool> holders;  // holder -> exclusive
        bool exclusive = false;               // the server lock's mode
    };
    std::map<int, TableHolders> m_tableLocks;
    std::unique_ptr<PgListen> m_listen;
};

// The tag of a record lock's key in the high 32 bits of its marker lock's number.
std::uint32_t recordLockTag(int table, int key);

// The second key of a record's advisory lock: the row id folded into 1 .. 2^31 - 1 (0 is the
// table's own lock). Two row ids 2^31 - 1 apart share a key and so conflict; they never pass
// each other's lock.
int recordLockKey(std::int64_t rowid);

}  // namespace firma::engine::detail
