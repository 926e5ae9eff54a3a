#include "engine/pg/Connection.h"

#include <poll.h>
#include <sodium.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/core/Limits.h"
#include "engine/pg/Watch.h"

namespace firma::engine::detail {

namespace {

void ignoreNotice(void*, const char*) {}

// libpq's messages end in a line break and may run over several lines: one line of text.
std::string oneLine(const char* text) {
    std::string out;
    bool blank = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            blank = !out.empty();
            continue;
        }
        if (blank) {
            out += ' ';
            blank = false;
        }
        out += c;
    }
    return out;
}

Status withServerEntry(Code code, const char* sqlstate, const std::string& message,
                       const std::string& context, const std::string& connectionContext) {
    Status s = Status::error(code);
    const std::string state = sqlstate ? sqlstate : "";
    s.withServer(state.empty() ? 0 : sqlstateNumber(state),
                 "Server: " + message + (state.empty() ? "" : " (SQLSTATE " + state + ")"));
    if (!context.empty()) {
        s.with(context);
    }
    if (!connectionContext.empty()) {
        s.with(connectionContext);
    }
    return s;
}

// Waits for a connection that PQconnectStartParams began, as PQconnectdbParams would, giving up
// after `timeoutSeconds` without progress on one socket. False on a timeout.
bool completeConnection(PGconn* conn, int timeoutSeconds) {
    using Clock = std::chrono::steady_clock;
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    int socket = PQsocket(conn);
    Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        if (PQsocket(conn) != socket) {
            // The next address of the host: its own time.
            socket = PQsocket(conn);
            deadline = Clock::now() + std::chrono::seconds(timeoutSeconds);
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return false;
        }
        pollfd p{};
        p.fd = socket;
        p.events = state == PGRES_POLLING_READING ? POLLIN : POLLOUT;
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 60000)));
        if (ready < 0 && errno != EINTR) {
            return true;  // PQconnectPoll reports what is wrong with the socket
        }
        if (ready > 0) {
            state = PQconnectPoll(conn);
        }
    }
    return true;
}

// A refused connection's message, written out verbosely so that it carries the server's
// SQLSTATE after the severity ("FATAL:  3D000: database \"x\" does not exist"): the SQLSTATE
// taken out into `sqlstate` (empty when the server sent none, as when it was not reached) and
// the source position line of the verbose form dropped; the rest as one line.
std::string refusalMessage(const char* text, std::string* sqlstate) {
    std::string message = text ? text : "";
    sqlstate->clear();
    auto isStateChar = [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); };
    for (std::size_t at = message.find(":  "); at != std::string::npos;
         at = message.find(":  ", at + 1)) {
        const std::size_t code = at + 3;
        if (code + 7 <= message.size() && message[code + 5] == ':' && message[code + 6] == ' ' &&
            std::all_of(message.begin() + static_cast<std::ptrdiff_t>(code),
                        message.begin() + static_cast<std::ptrdiff_t>(code + 5), isStateChar)) {
            *sqlstate = message.substr(code, 5);
            message.erase(code, 7);
            break;
        }
    }
    // The verbose form's last line names the server's source: "LOCATION:  Init, postinit.c:941"
    // (its label translated with the messages).
    std::string kept;
    std::size_t start = 0;
    while (start < message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) {
            end = message.size();
        }
        const std::string line = message.substr(start, end - start);
        const std::size_t colon = line.rfind(".c:");
        const bool location =
            colon != std::string::npos && colon + 3 < line.size() &&
            std::all_of(line.begin() + static_cast<std::ptrdiff_t>(colon + 3), line.end(),
                        [](char c) { return c >= '0' && c <= '9'; });
        if (!location) {
            kept += line + "\n";
        }
        start = end + 1;
    }
    return oneLine(kept.c_str());
}

}  // namespace

int sqlstateNumber(std::string_view sqlstate) {
    int n = 0;
    for (char c : sqlstate) {
        int d = 0;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'A' && c <= 'Z') {
            d = c - 'A' + 10;
        } else if (c >= 'a' && c <= 'z') {
            d = c - 'a' + 10;
        }
        n = n * 36 + d;
    }
    return n;
}

std::string sqlstateText(int number) {
    std::string out(5, '0');
    for (int i = 4; i >= 0; --i) {
        const int d = number % 36;
        out[static_cast<std::size_t>(i)] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        number /= 36;
    }
    return out;
}

Code codeForSqlstate(std::string_view s) {
    if (s == "23505") {
        return Code::KeyViolation;
    }
    if (s == "23502") {
        return Code::RequiredValueMissing;
    }
    if (s == "55P03") {
        return Code::LockTimeout;  // lock_timeout (the driver never asks NOWAIT)
    }
    if (s == "57014") {
        return Code::StatementTimeout;  // statement_timeout, or a cancel after the driver's wait
    }
    if (s == "23514" || s == "23503") {
        return Code::ConstraintFailed;  // a CHECK or foreign key of the table
    }
    if (s == "P0001") {
        return Code::TriggerRefused;  // RAISE EXCEPTION in a trigger (or function) of the table
    }
    if (s == "42P01") {
        return Code::TableNotFound;
    }
    if (s == "42501") {
        return Code::TableReadOnly;
    }
    if (s == "40001" || s == "40P01") {
        return Code::Busy;
    }
    const std::string_view cls = s.substr(0, std::min<std::size_t>(2, s.size()));
    if (cls == "22" || cls == "23") {
        return Code::InvalidValue;  // data exceptions, other integrity violations
    }
    if (cls == "28") {
        return Code::LoginFailed;
    }
    if (cls == "08" || s == "57P01" || s == "57P02" || s == "57P03") {
        return Code::ConnectionLost;
    }
    return Code::ServerError;
}

std::uint32_t recordLockTag(int table, int key) {
    // A 64-bit mix of both numbers, folded to 32 bits.
    std::uint64_t x = (static_cast<std::uint64_t>(static_cast<std::uint32_t>(table)) << 32) |
                      static_cast<std::uint32_t>(key);
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ULL;
    x ^= x >> 33;
    return static_cast<std::uint32_t>(x);
}

int recordLockKey(std::int64_t rowid) {
    constexpr std::int64_t kKeys = 2147483647;  // 1 .. 2^31 - 1
    const std::int64_t r = rowid > 0 ? rowid : -rowid;
    return static_cast<int>(1 + (r - 1 + kKeys) % kKeys);
}

Status PgConnection::connect(const PgParams& p, const std::string& context,
                             const Limits& limits, const std::function<void()>* wait,
                             std::shared_ptr<PgConnection>* out) {
    std::vector<const char*> keys, values;
    auto add = [&](const char* key, const std::string& value) {
        if (!value.empty()) {
            keys.push_back(key);
            values.push_back(value.c_str());
        }
    };
    add("host", p.host);
    add("port", p.port);
    add("dbname", p.dbname);
    add("user", p.user);
    add("password", p.password);
    // A dead server or network is noticed within about a minute instead of hours.
    const std::string timeout = "10", idle = "30", interval = "10", count = "3";
    add("connect_timeout", timeout);
    add("keepalives_idle", idle);
    add("keepalives_interval", interval);
    add("keepalives_count", count);
    // Who this is, for those whom a record lock of this session refuses (PgConnection.h).
    const std::string host = ownHostName();
    const std::string name = host.empty() ? std::string("firma") : ("firma on " + host).substr(0, 63);
    add("fallback_application_name", name);
    add("client_encoding", std::string("UTF8"));
    keys.push_back(nullptr);
    values.push_back(nullptr);

    std::shared_ptr<PgConnection> c(new PgConnection);
    c->m_context = context;
    c->m_limits = limits;
    c->m_wait = wait;
    c->m_conn = PQconnectStartParams(keys.data(), values.data(), 0);
    if (c->m_conn == nullptr) {
        return Status::error(Code::ServerUnreachable, context);
    }
    // While connecting, the server's refusal is written with its SQLSTATE (refusalMessage).
    PQsetErrorVerbosity(c->m_conn, PQERRORS_VERBOSE);
    bool timedOut = false;
    if (PQstatus(c->m_conn) != CONNECTION_BAD) {
        timedOut = !completeConnection(c->m_conn, std::stoi(timeout));
    }
    if (timedOut || PQstatus(c->m_conn) != CONNECTION_OK) {
        std::string state;
        std::string message = refusalMessage(PQerrorMessage(c->m_conn), &state);
        if (timedOut) {
            message += (message.empty() ? "" : " ") +
                       std::string("no answer from the server within ") + timeout + " s";
        }
        Code code = Code::ServerUnreachable;
        if (state == "3D000") {
            // No such database: a wrong alias, which no other password mends.
            code = Code::UnknownDatabase;
        } else if (state.rfind("28", 0) == 0) {
            code = Code::LoginFailed;  // the user name or password refused
        } else if (state.empty() && !timedOut && PQconnectionNeedsPassword(c->m_conn) != 0) {
            // The server asked for a password that none of libpq's sources gave.
            code = Code::LoginFailed;
        }
        return withServerEntry(code, state.empty() ? nullptr : state.c_str(), message, {},
                               context);
    }
    PQsetErrorVerbosity(c->m_conn, PQERRORS_DEFAULT);
    PQsetNoticeProcessor(c->m_conn, ignoreNotice, nullptr);
    const char* db = PQdb(c->m_conn);
    c->m_database = db ? db : "";
    Status s = c->setUp({});
    if (!s) {
        return s;
    }
    *out = std::move(c);
    return Status::ok();
}

PgListen& PgConnection::listen() {
    if (!m_listen) {
        m_listen = std::make_unique<PgListen>();
    }
    return *m_listen;
}

void PgConnection::takeNotices() {
    if (m_listen) {
        m_listen->collect(m_conn);
    }
}

PgConnection::~PgConnection() {
    if (m_conn) {
        PQfinish(m_conn);  // ends the session: the server drops its locks
    }
}

Status PgConnection::setUp(const std::string& context) {
    // Dates and times in ISO form, bytes in hexadecimal, floating point in its shortest exact
    // form: the texts that the driver reads values from.
    // The limits of the alias, ended by the server itself.
    PgResult r;
    Status s = exec(
        "SET datestyle = 'ISO, YMD'; SET intervalstyle = 'postgres'; SET bytea_output = 'hex'; "
        "SET extra_float_digits = 1; SET standard_conforming_strings = on; "
        "SET statement_timeout = " + std::to_string(m_limits.statementMs) +
            "; SET lock_timeout = " + std::to_string(m_limits.lockMs),
        &r, context);
    if (s) {
        s = checkSessionKept(context);
    }
    return s;
}

Status PgConnection::pooled(const std::string& context, const std::string& seen) {
    m_pooled = true;
    Status s = Status::error(Code::PoolerMode);
    if (!context.empty()) {
        s.with(context);
    }
    return s.with(seen)
        .with("A pooler in session mode (PgBouncer: pool_mode = session) keeps one server "
              "session per connection; one in transaction or statement mode does not, and would "
              "hand record locks to other users")
        .with(m_context);
}

Status PgConnection::checkSessionKept(const std::string& context) {
    PgResult r;
    Status s = exec("SELECT pg_backend_pid()::text, current_setting('port'), "
                    "(inet_server_addr() IS NULL)::text",
                    &r, context);
    if (!s || r.rows() != 1) {
        return s;
    }
    m_backendPid = std::atoi(std::string(r.text(0, 0)).c_str());
    const char* port = PQport(m_conn);
    const char* host = PQhost(m_conn);
    const bool viaSocket = host && host[0] == '/';
    const bool direct = port && r.text(0, 1) == port && (r.text(0, 2) == "true") == viaSocket;
    if (direct) {
        return Status::ok();
    }
    // Something stands between: a second connection opens a transaction (which pins a server
    // session under any pooler), and this one asks for its server process again.
    PQconninfoOption* options = PQconninfo(m_conn);
    std::vector<const char*> keys, values;
    for (PQconninfoOption* o = options; o && o->keyword; ++o) {
        if (o->val && *o->val) {
            keys.push_back(o->keyword);
            values.push_back(o->val);
        }
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    PGconn* other = PQconnectdbParams(keys.data(), values.data(), 0);
    PQconninfoFree(options);
    int otherPid = 0;
    if (PQstatus(other) == CONNECTION_OK) {
        PgResult o(PQexec(other, "BEGIN; SELECT pg_backend_pid()"));
        if (PQresultStatus(o.get()) == PGRES_TUPLES_OK && o.rows() == 1) {
            otherPid = std::atoi(std::string(o.text(0, 0)).c_str());
        }
    }
    PgResult again;
    s = exec("SELECT pg_backend_pid()::text", &again, context);
    PQfinish(other);
    if (!s) {
        return s;
    }
    const int now = again.rows() == 1 ? std::atoi(std::string(again.text(0, 0)).c_str()) : 0;
    if (otherPid == m_backendPid || now != m_backendPid) {
        return pooled(context, "Seen: this connection's statements ran in server process " +
                                   std::to_string(m_backendPid) + ", then " +
                                   std::to_string(now) + "; another connection's in " +
                                   std::to_string(otherPid));
    }
    return Status::ok();
}

void PgConnection::forgetSession() {
    m_prepared.clear();
    m_pooled = false;
    m_recordLocks.clear();
    ++m_session;
}

Status PgConnection::reopen(const std::string& context) {
    PQreset(m_conn);
    if (PQstatus(m_conn) != CONNECTION_OK) {
        return withServerEntry(Code::ConnectionLost, nullptr, oneLine(PQerrorMessage(m_conn)),
                               context, m_context);
    }
    m_lost = false;
    forgetSession();
    Status s = setUp(context);
    if (!s) {
        return s;
    }
    // The tables this process has open take their share locks again (as far as they can:
    // someone may have opened one exclusively meanwhile).
    for (const auto& [table, t] : m_tableLocks) {
        bool got = false;
        (void)tryLock(t.exclusive ? "SELECT pg_try_advisory_lock($1::integer, $2::integer)"
                                : "SELECT pg_try_advisory_lock_shared($1::integer, $2::integer)",
                      table, 0, &got, context);
    }
    // The watches listen again; what was notified while the connection was down is gone.
    if (m_listen) {
        m_listen->renewed(*this);
    }
    return Status::ok();
}

Status PgConnection::failure(PGresult* res, const std::string& context) {
    if (PQstatus(m_conn) == CONNECTION_BAD) {
        m_lost = true;
        return withServerEntry(Code::ConnectionLost, nullptr, oneLine(PQerrorMessage(m_conn)),
                               context, m_context);
    }
    const char* state = res ? PQresultErrorField(res, PG_DIAG_SQLSTATE) : nullptr;
    std::string message =
        oneLine(res ? PQresultErrorField(res, PG_DIAG_MESSAGE_PRIMARY) : nullptr);
    if (message.empty()) {
        message = oneLine(PQerrorMessage(m_conn));
    }
    if (res) {
        const std::string detail = oneLine(PQresultErrorField(res, PG_DIAG_MESSAGE_DETAIL));
        if (!detail.empty()) {
            message += " " + detail;
        }
    }
    return withServerEntry(state ? codeForSqlstate(state) : Code::ServerError, state, message,
                           context, m_context);
}

const std::string& PgConnection::statementName(const std::string& text) {
    auto it = m_names.find(text);
    if (it == m_names.end()) {
        unsigned char hash[16];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(text.data()),
                           text.size(), nullptr, 0);
        static const char* const hex = "0123456789abcdef";
        std::string name = "firma_";
        for (unsigned char c : hash) {
            name += hex[c >> 4];
            name += hex[c & 15];
        }
        it = m_names.emplace(text, std::move(name)).first;
    }
    return it->second;
}

Status PgConnection::awaitResult(PgResult* out, const std::string& context) {
    // Notices that came with the answer go to the watches, whichever way this ends.
    struct TakeNotices {
        PgConnection& conn;
        ~TakeNotices() { conn.takeNotices(); }
    } takeNotices{*this};
    *out = PgResult();
    const std::int64_t start = monotonicMs();
    std::int64_t deadline = start + m_limits.statementMs + kAnswerGraceMs;
    bool cancelled = false;
    WaitTicker ticker{m_wait, start};
    const int fd = PQsocket(m_conn);
    for (;;) {
        while (PQisBusy(m_conn)) {
            const std::int64_t now = monotonicMs();
            if (now >= deadline) {
                if (!cancelled) {
                    // The server's own limit has not ended it: ask it to.
                    if (PGcancel* cancel = PQgetCancel(m_conn)) {
                        char why[256];
                        (void)PQcancel(cancel, why, sizeof why);
                        PQfreeCancel(cancel);
                    }
                    cancelled = true;
                    deadline = now + kAnswerGraceMs;
                    continue;
                }
                m_lost = true;
                return Status::error(Code::ConnectionLost, context)
                    .with("The server gave no answer for " + std::to_string(now - start) +
                          " ms (the alias's STATEMENT TIMEOUT is " +
                          std::to_string(m_limits.statementMs) +
                          " ms), not even to a cancel request; the connection was given up, and "
                          "whether its last statement took effect is not known")
                    .with(m_context);
            }
            pollfd p{fd, POLLIN, 0};
            (void)::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(kWaitTickMs, deadline - now)));
            if (PQconsumeInput(m_conn) == 0) {
                break;  // the connection broke: PQgetResult tells
            }
            ticker.tick(start, monotonicMs());
        }
        PGresult* raw = PQgetResult(m_conn);
        if (raw == nullptr) {
            return Status::ok();
        }
        const ExecStatusType rs = PQresultStatus(raw);
        const ExecStatusType kept = out->get() ? PQresultStatus(out->get()) : PGRES_COMMAND_OK;
        const bool keptFailed = out->get() && kept != PGRES_TUPLES_OK &&
                                kept != PGRES_COMMAND_OK && kept != PGRES_EMPTY_QUERY;
        if (keptFailed) {
            PQclear(raw);  // the first failure is the one reported
        } else {
            *out = PgResult(raw);
        }
        if (rs == PGRES_COPY_IN || rs == PGRES_COPY_OUT || rs == PGRES_COPY_BOTH) {
            return Status::ok();  // the data follows (copyData, copyEnd)
        }
        if (PQstatus(m_conn) == CONNECTION_BAD) {
            return Status::ok();  // the caller's failure() reports the loss
        }
    }
}

Status PgConnection::query(const SqlStatement& st, PgResult* out, const std::string& context) {
    if (m_lost) {
        Status s = reopen(context);
        if (!s) {
            return s;
        }
    }
    const std::string& name = statementName(st.text);
    const std::size_t n = st.params.size();
    std::vector<std::string> texts(n);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0), formats(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const SqlVal& v = st.params[i];
        switch (v.kind) {
        case SqlVal::Null: break;
        case SqlVal::Int:
            texts[i] = std::to_string(v.i);
            values[i] = texts[i].c_str();
            break;
        case SqlVal::Real:
            texts[i] = sqlLiteral(v);
            values[i] = texts[i].c_str();
            break;
        case SqlVal::Text:
            values[i] = v.s.c_str();
            break;
        case SqlVal::Blob:
            values[i] = v.s.data();
            lengths[i] = static_cast<int>(v.s.size());
            formats[i] = 1;
            break;
        }
    }
    for (int attempt = 0;; ++attempt) {
        if (m_prepared.count(st.text) == 0) {
            if (PQsendPrepare(m_conn, name.c_str(), st.text.c_str(), static_cast<int>(n),
                              nullptr) == 0) {
                return failure(nullptr, context);
            }
            PgResult prepared;
            Status s = awaitResult(&prepared, context);
            if (!s) {
                return s;
            }
            const char* state =
                prepared.get() ? PQresultErrorField(prepared.get(), PG_DIAG_SQLSTATE) : nullptr;
            // Already prepared in this server session, under the name of this very text.
            const bool known = state && std::strcmp(state, "42P05") == 0;
            if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK && !known) {
                return failure(prepared.get(), context);
            }
            m_prepared[st.text] = true;
        }
        if (PQsendQueryPrepared(m_conn, name.c_str(), static_cast<int>(n), values.data(),
                                lengths.data(), formats.data(), 0) == 0) {
            return failure(nullptr, context);
        }
        Status s = awaitResult(out, context);
        if (!s) {
            return s;
        }
        const ExecStatusType rs = out->get() ? PQresultStatus(out->get()) : PGRES_FATAL_ERROR;
        if (rs == PGRES_TUPLES_OK || rs == PGRES_COMMAND_OK) {
            return Status::ok();
        }
        const char* state = out->get() ? PQresultErrorField(out->get(), PG_DIAG_SQLSTATE) : nullptr;
        const std::string code = state ? state : "";
        // The statement did not run: prepared again and tried once more, unless a transaction
        // is open (which the failure has ended).
        const bool unknown = code == "26000";
        const bool stalePlan = code == "0A000";
        if (attempt == 0 && (unknown || stalePlan) && PQtransactionStatus(m_conn) == PQTRANS_IDLE) {
            m_prepared.erase(st.text);
            if (stalePlan) {
                PgResult gone;
                (void)exec("DEALLOCATE " + name, &gone, context);
            }
            continue;
        }
        return failure(out->get(), context);
    }
}

Status PgConnection::exec(const std::string& sql, PgResult* out, const std::string& context) {
    if (m_lost) {
        Status s = reopen(context);
        if (!s) {
            return s;
        }
    }
    if (PQsendQuery(m_conn, sql.c_str()) == 0) {
        return failure(nullptr, context);
    }
    Status s = awaitResult(out, context);
    if (!s) {
        return s;
    }
    const ExecStatusType rs = out->get() ? PQresultStatus(out->get()) : PGRES_FATAL_ERROR;
    if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK && rs != PGRES_COPY_IN) {
        return failure(out->get(), context);
    }
    return Status::ok();
}

Status PgConnection::copyData(const std::string& data, const std::string& context) {
    if (PQputCopyData(m_conn, data.data(), static_cast<int>(data.size())) != 1) {
        return failure(nullptr, context);
    }
    return Status::ok();
}

Status PgConnection::copyEnd(const std::string& context, const char* abort) {
    if (PQputCopyEnd(m_conn, abort) != 1) {
        return failure(nullptr, context);
    }
    // The rows' triggers and checks run now: awaited like any answer.
    PgResult r;
    Status s = awaitResult(&r, context);
    if (s && PQresultStatus(r.get()) != PGRES_COMMAND_OK) {
        s = failure(r.get(), context);
    }
    return s;
}

void PgConnection::rollbackIfOpen() {
    if (!m_lost && PQtransactionStatus(m_conn) != PQTRANS_IDLE) {
        PgResult r(PQexec(m_conn, "ROLLBACK"));
        if (PQstatus(m_conn) == CONNECTION_BAD) {
            m_lost = true;
        }
    }
}

Status PgConnection::tryLock(const std::string& sql, int a, int b, bool* got,
                             const std::string& context) {
    // Taken (or given back) only in the server process of this connection's session.
    PgResult r;
    const std::string guarded = "SELECT CASE WHEN pg_backend_pid() = $3::integer THEN " +
                                sql.substr(std::strlen("SELECT ")) + " END, pg_backend_pid()";
    Status s = query(SqlStatement{guarded, {sqlInt(a), sqlInt(b), sqlInt(m_backendPid)}}, &r,
                     context);
    *got = s && r.rows() == 1 && r.text(0, 0) == "t";
    if (s && r.rows() == 1 && r.isNull(0, 0)) {
        return pooled(context, "Seen: the connection's session was in server process " +
                                   std::to_string(m_backendPid) + ", a later statement ran in " +
                                   std::string(r.text(0, 1)));
    }
    return s;
}

Status PgConnection::lockRecord(int table, std::int64_t rowid, const void* holder,
                                const std::string& context) {
    const auto key = std::make_pair(table, recordLockKey(rowid));
    auto it = m_recordLocks.find(key);
    if (it != m_recordLocks.end()) {
        return it->second.holder == holder ? Status::ok() : Status::error(Code::RecordLocked, context);
    }
    // The record lock and, with it, the marker lock that says since when it is held; never
    // waiting for either, and only in the server process of this connection's session (as
    // tryLock). 0: refused; 1: locked, no marker; 2: locked with its marker; NULL: another
    // server process.
    const std::int64_t since = static_cast<std::int64_t>(std::time(nullptr));
    const std::int64_t marker = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(recordLockTag(key.first, key.second)) << 32) |
        static_cast<std::uint32_t>(since));
    PgResult r;
    Status s = query(
        SqlStatement{"SELECT CASE WHEN pg_backend_pid() = $4::integer THEN "
                     "CASE WHEN pg_try_advisory_lock($1::integer, $2::integer) THEN "
                     "CASE WHEN pg_try_advisory_lock($3::bigint) THEN 2 ELSE 1 END ELSE 0 END "
                     "END, pg_backend_pid()",
                     {sqlInt(key.first), sqlInt(key.second), sqlInt(marker), sqlInt(m_backendPid)}},
        &r, context);
    if (!s) {
        return s;
    }
    if (r.rows() == 1 && r.isNull(0, 0)) {
        return pooled(context, "Seen: the connection's session was in server process " +
                                   std::to_string(m_backendPid) + ", a later statement ran in " +
                                   std::string(r.text(0, 1)));
    }
    const std::string_view got = r.rows() == 1 ? r.text(0, 0) : std::string_view("0");
    if (got == "0") {
        return Status::error(Code::RecordLocked, context);
    }
    m_recordLocks[key] = RecordLock{holder, since, got == "2" ? marker : 0};
    return Status::ok();
}

void PgConnection::unlockRecord(int table, std::int64_t rowid, const void* holder) {
    const auto key = std::make_pair(table, recordLockKey(rowid));
    auto it = m_recordLocks.find(key);
    if (it == m_recordLocks.end() || it->second.holder != holder) {
        return;  // not ours, or gone with a lost session
    }
    const std::int64_t marker = it->second.marker;
    m_recordLocks.erase(it);
    if (m_lost) {
        return;
    }
    PgResult r;
    if (marker != 0) {
        // Both, and (as tryLock) only in the server process of this connection's session.
        (void)query(SqlStatement{"SELECT CASE WHEN pg_backend_pid() = $4::integer THEN "
                                 "pg_advisory_unlock($1::integer, $2::integer) END, "
                                 "CASE WHEN pg_backend_pid() = $4::integer THEN "
                                 "pg_advisory_unlock($3::bigint) END",
                                 {sqlInt(key.first), sqlInt(key.second), sqlInt(marker),
                                  sqlInt(m_backendPid)}},
                    &r, {});
    } else {
        bool released = false;
        (void)tryLock("SELECT pg_advisory_unlock($1::integer, $2::integer)", key.first,
                      key.second, &released, {});
    }
}

LockHolder PgConnection::recordHolder(int table, std::int64_t rowid) {
    const auto key = std::make_pair(table, recordLockKey(rowid));
    auto it = m_recordLocks.find(key);
    if (it != m_recordLocks.end()) {
        // Another cursor of this program: this session, this user, this machine.
        LockHolder self;
        const char* user = m_conn != nullptr ? PQuser(m_conn) : nullptr;
        self.user = user != nullptr ? user : "";
        self.host = ownHostName();
        self.since = it->second.since;
        return self;
    }
    return m_lost ? LockHolder{} : serverHolder(key.first, key.second);
}

LockHolder PgConnection::serverHolder(int table, int key) {
    // The session holding the lock (table, key) in this database, its user, host and address,
    // and the time in its marker lock. Only what everyone may read: pg_locks, and of
    // pg_stat_activity what the server shows this user (others' addresses only to those it
    // lets see them).
    static const std::string sql =
        "SELECT a.usename, a.application_name, coalesce(a.client_hostname, host(a.client_addr)), "
        "(SELECT m.objid FROM pg_locks m WHERE m.locktype = 'advisory' AND m.granted "
        "AND m.objsubid = 1 AND m.pid = l.pid AND m.database = l.database "
        "AND m.classid = $3::oid ORDER BY m.objid DESC LIMIT 1) "
        "FROM pg_locks l LEFT JOIN pg_stat_activity a ON a.pid = l.pid "
        "WHERE l.locktype = 'advisory' AND l.granted AND l.objsubid = 2 "
        "AND l.classid = $1::oid AND l.objid = $2::oid "
        "AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database()) "
        "LIMIT 1";
    LockHolder holder;
    PgResult r;
    const std::int64_t tag = recordLockTag(table, key);
    if (!query(SqlStatement{sql, {sqlInt(table), sqlInt(key), sqlInt(tag)}}, &r, {}) ||
        r.rows() != 1) {
        return holder;  // not known: the refusal says only that the record is locked
    }
    constexpr std::size_t kLimit = 64;
    if (!r.isNull(0, 0)) {
        holder.user = shownText(r.text(0, 0), kLimit);
    }
    if (!r.isNull(0, 1)) {
        const std::string_view app = r.text(0, 1);
        constexpr std::string_view ours = "firma on ";
        if (app.substr(0, ours.size()) == ours) {
            holder.host = shownText(app.substr(ours.size()), kLimit);
        }
    }
    if (!r.isNull(0, 2)) {
        holder.address = shownText(r.text(0, 2), kLimit);
    }
    if (!r.isNull(0, 3)) {
        holder.since = std::strtoll(std::string(r.text(0, 3)).c_str(), nullptr, 10);
    }
    return holder;
}

Status PgConnection::lockTable(int table, bool exclusive, const void* holder,
                               const std::string& context) {
    TableHolders& t = m_tableLocks[table];
    if (!t.holders.empty() && (exclusive || t.exclusive)) {
        return Status::error(Code::TableLocked, context);
    }
    if (t.holders.empty()) {
        bool got = false;
        Status s = tryLock(exclusive ? "SELECT pg_try_advisory_lock($1::integer, $2::integer)"
                                     : "SELECT pg_try_advisory_lock_shared($1::integer, $2::integer)",
                           table, 0, &got, context);
        if (!s || !got) {
            m_tableLocks.erase(table);
            return s ? Status::error(Code::TableLocked, context) : s;
        }
        t.exclusive = exclusive;
    }
    t.holders[holder] = exclusive;
    return Status::ok();
}

void PgConnection::unlockTable(int table, const void* holder) {
    auto it = m_tableLocks.find(table);
    if (it == m_tableLocks.end() || it->second.holders.erase(holder) == 0 ||
        !it->second.holders.empty()) {
        return;
    }
    const bool exclusive = it->second.exclusive;
    m_tableLocks.erase(it);
    if (m_lost) {
        return;
    }
    bool released = false;
    (void)tryLock(exclusive ? "SELECT pg_advisory_unlock($1::integer, $2::integer)"
                            : "SELECT pg_advisory_unlock_shared($1::integer, $2::integer)",
                  table, 0, &released, {});
}

}  // namespace firma::engine::detail
