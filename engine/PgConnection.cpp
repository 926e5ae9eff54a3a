/*
 * Keeps one libpq session usable across losses. query() and exec() first call reopen() when m_lost
 * is set, then run the statement, pass on notices and send a bad result to failure(), which sets
 * m_lost if the connection is broken. So the statement that meets a loss reports it, and the next
 * one reconnects. Locks are looked up in this process's maps first and then asked of the server
 * through tryLock(), which runs on query() and may therefore start a new session in the middle of
 * a lock call.
 */
#include "engine/PgConnection.h"

#include <algorithm>
#include <cstring>

#include "engine/PgWatch.h"

namespace firma::engine::detail {

namespace {

// Replaces libpq's default processor, which prints NOTICE and WARNING messages to stderr. LISTEN
// notifications do not come this way; takeNotices() handles those.
void ignoreNotice(void*, const char*) {}

// libpq's messages end in a line break and may run over several lines: one line of text.
std::string oneLine(const char* text) {
    std::string out;
    bool blank = false;
    for (const char* p = text ? text : ""; *p; ++p) {
        const char c = *p;
        if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
            // A run of white space is only remembered here and written as one space before the
            // next visible character. Leading and trailing breaks therefore vanish: "a\n  b\n"
            // becomes "a b".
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

// Failures that libpq reports itself come with a null sqlstate and get number 0 and no SQLSTATE
// suffix. Entries go on from the inside out: server text, the statement's context, the
// connection's.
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

}  // namespace

// Reads the digits from the left: "23505" goes 2, 75, 2705, 97380, 3505685. Lower case counts like
// upper case, and any other character as 0. Five characters stay below 36^5 = 60466176 and fit an
// int; a longer text may not.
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

// Fills five digits from the right, so leading zeros survive: 3505685 gives "23505" and 0 gives
// "00000". Only numbers from 0 to 36^5 - 1 come back whole.
std::string sqlstateText(int number) {
    std::string out(5, '0');
    for (int i = 4; i >= 0; --i) {
        const int d = number % 36;
        out[static_cast<std::size_t>(i)] = static_cast<char>(d < 10 ? '0' + d : 'A' + d - 10);
        number /= 36;
    }
    return out;
}

// Exact codes are tested before their class, because 23505 and 23502 would otherwise end as
// InvalidValue with the rest of class 23. An empty or unlisted state, such as 42601, falls through
// to ServerError.
Code codeForSqlstate(std::string_view s) {
    if (s == "23505") {
        return Code::KeyViolation;
    }
    if (s == "23502") {
        return Code::RequiredValueMissing;
    }
    if (s == "55P03") {
        return Code::RecordLocked;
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

// The result is never 0, which lockTable() uses for the table itself. Row 1 gives 1, row
// 2147483647 gives 2147483647, and row 2147483648 gives 1 again. A negative id shares the key of
// its positive twin. Adding kKeys before the remainder matters for row 0: it keeps the value from
// going negative and yields 2147483647.
int recordLockKey(std::int64_t rowid) {
    constexpr std::int64_t kKeys = 2147483647;  // 1 .. 2^31 - 1
    const std::int64_t r = rowid > 0 ? rowid : -rowid;
    return static_cast<int>(1 + (r - 1 + kKeys) % kKeys);
}

Status PgConnection::connect(const PgParams& p, const std::string& context,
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
    add("fallback_application_name", std::string("firma"));
    add("client_encoding", std::string("UTF8"));
    // libpq finds the end of both arrays by the null key.
    keys.push_back(nullptr);
    values.push_back(nullptr);

    // The constructor is private, so std::make_shared could not call it.
    std::shared_ptr<PgConnection> c(new PgConnection);
    c->m_context = context;
    // The final 0 makes libpq take dbname as a plain name instead of expanding it as a connection
    // string.
    c->m_conn = PQconnectdbParams(keys.data(), values.data(), 0);
    if (c->m_conn == nullptr) {
        return Status::error(Code::ServerUnreachable, context);
    }
    // A failed PGconn must still be finished; returning drops `c`, whose destructor does that.
    if (PQstatus(c->m_conn) != CONNECTION_OK) {
        // The server asked for a password and either none was given or it (or what came after
        // it, such as the database) was refused: a login to correct or cancel.
        const bool login =
            PQconnectionNeedsPassword(c->m_conn) != 0 || PQconnectionUsedPassword(c->m_conn) != 0;
        return withServerEntry(login ? Code::LoginFailed : Code::ServerUnreachable, nullptr,
                               oneLine(PQerrorMessage(c->m_conn)), {}, context);
    }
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
    PgResult r;
    // One PQexec carries all the settings in a single round trip. They belong to the session, so
    // reopen() has to send them again.
    return exec(
        "SET datestyle = 'ISO, YMD'; SET intervalstyle = 'postgres'; SET bytea_output = 'hex'; "
        "SET extra_float_digits = 1; SET standard_conforming_strings = on",
        &r, context);
}

// m_tableLocks stays, since reopen() takes the table locks again from it. m_nextName also runs on,
// so statement names are not reused across sessions.
void PgConnection::forgetSession() {
    m_prepared.clear();
    m_recordLocks.clear();
    ++m_session;
}

Status PgConnection::reopen(const std::string& context) {
    PQreset(m_conn);
    // On failure m_lost stays true, so the next statement tries to connect again.
    if (PQstatus(m_conn) != CONNECTION_OK) {
        return withServerEntry(Code::ConnectionLost, nullptr, oneLine(PQerrorMessage(m_conn)),
                               context, m_context);
    }
    // Must be cleared before setUp(), whose exec() would otherwise call reopen() again without
    // end. The prepared names must also go before the lock queries below, because the new session
    // does not know them.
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

// `res` may be null, as after a failed copyData(); the text then comes from the connection. A
// broken connection is tested first and outranks any SQLSTATE in the result.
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

Status PgConnection::query(const SqlStatement& st, PgResult* out, const std::string& context) {
    if (m_lost) {
        Status s = reopen(context);
        if (!s) {
            return s;
        }
    }
    // Only a successful prepare is remembered, so a text that failed is prepared afresh next time.
    // No parameter types are given: the server infers them, which is why the lock statements cast
    // with ::integer.
    auto it = m_prepared.find(st.text);
    if (it == m_prepared.end()) {
        const std::string name = "firma_" + std::to_string(++m_nextName);
        PgResult prepared(
            PQprepare(m_conn, name.c_str(), st.text.c_str(), static_cast<int>(st.params.size()),
                      nullptr));
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
            return failure(prepared.get(), context);
        }
        it = m_prepared.emplace(st.text, name).first;
    }
    const std::size_t n = st.params.size();
    // Sized once up front: `values` points into these strings, and growing the vector could move
    // them.
    std::vector<std::string> texts(n);
    std::vector<const char*> values(n, nullptr);
    std::vector<int> lengths(n, 0), formats(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const SqlVal& v = st.params[i];
        switch (v.kind) {
        // The value pointer stays null, which libpq sends as SQL NULL.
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
        // Binary format needs the explicit length, which libpq ignores for text. An empty blob has
        // a non-null pointer and length 0, so it arrives as empty bytes and not as NULL.
        case SqlVal::Blob:
            values[i] = v.s.data();
            lengths[i] = static_cast<int>(v.s.size());
            formats[i] = 1;
            break;
        }
    }
    *out = PgResult(PQexecPrepared(m_conn, it->second.c_str(), static_cast<int>(n), values.data(),
                                   lengths.data(), formats.data(), 0));
    // Comes before the status check, so notices read along with a failed statement are handed on
    // too.
    takeNotices();
    const ExecStatusType rs = PQresultStatus(out->get());
    if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK) {
        return failure(out->get(), context);
    }
    return Status::ok();
}

Status PgConnection::exec(const std::string& sql, PgResult* out, const std::string& context) {
    if (m_lost) {
        Status s = reopen(context);
        if (!s) {
            return s;
        }
    }
    *out = PgResult(PQexec(m_conn, sql.c_str()));
    takeNotices();
    const ExecStatusType rs = PQresultStatus(out->get());
    // COPY_IN counts as success: the server now waits for data, and copyEnd() must finish the COPY
    // before the next statement.
    if (rs != PGRES_TUPLES_OK && rs != PGRES_COMMAND_OK && rs != PGRES_COPY_IN) {
        return failure(out->get(), context);
    }
    return Status::ok();
}

// Does not reconnect, because a COPY belongs to the session that began it. The length is passed as
// an int, so a chunk must stay below 2^31 bytes.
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
    Status s;
    // Results must be read until null before the connection takes another command, so the loop
    // goes on after an error and keeps the first one. With `abort` the server answers with an
    // error, and the caller gets that as the status.
    while (PGresult* raw = PQgetResult(m_conn)) {
        PgResult r(raw);
        if (s && PQresultStatus(raw) != PGRES_COMMAND_OK) {
            s = failure(raw, context);
        }
    }
    return s;
}

// Calls PQexec directly, since exec() could reconnect, and a new session has no transaction to
// end. Session-level advisory locks survive a ROLLBACK, so the lock maps stay as they are.
void PgConnection::rollbackIfOpen() {
    if (!m_lost && PQtransactionStatus(m_conn) != PQTRANS_IDLE) {
        PgResult r(PQexec(m_conn, "ROLLBACK"));
        if (PQstatus(m_conn) == CONNECTION_BAD) {
            m_lost = true;
        }
    }
}

// Serves the unlock functions as well, as they also return one boolean. Ok with *got false means
// that the server refused; an error leaves *got false too.
Status PgConnection::tryLock(const std::string& sql, int a, int b, bool* got,
                             const std::string& context) {
    PgResult r;
    Status s = query(SqlStatement{sql, {sqlInt(a), sqlInt(b)}}, &r, context);
    *got = s && r.rows() == 1 && r.text(0, 0) == "t";
    return s;
}

Status PgConnection::lockRecord(int table, std::int64_t rowid, const void* holder,
                                const std::string& context) {
    const auto key = std::make_pair(table, recordLockKey(rowid));
    auto it = m_recordLocks.find(key);
    if (it != m_recordLocks.end()) {
        // Locking again by the same holder is not counted: a single unlockRecord() ends it.
        return it->second == holder ? Status::ok() : Status::error(Code::RecordLocked, context);
    }
    bool got = false;
    Status s = tryLock("SELECT pg_try_advisory_lock($1::integer, $2::integer)", key.first,
                       key.second, &got, context);
    if (!s) {
        return s;
    }
    if (!got) {
        return Status::error(Code::RecordLocked, context);
    }
    // Stored by key and not through `it`: tryLock() may have reconnected, and forgetSession() then
    // emptied the map.
    m_recordLocks[key] = holder;
    return Status::ok();
}

void PgConnection::unlockRecord(int table, std::int64_t rowid, const void* holder) {
    const auto key = std::make_pair(table, recordLockKey(rowid));
    auto it = m_recordLocks.find(key);
    if (it == m_recordLocks.end() || it->second != holder) {
        return;  // not ours, or gone with a lost session
    }
    m_recordLocks.erase(it);
    // The lock ended with the old session; asking the server would only force a reconnection.
    if (m_lost) {
        return;
    }
    bool released = false;
    (void)tryLock("SELECT pg_advisory_unlock($1::integer, $2::integer)", key.first, key.second,
                  &released, {});
}

Status PgConnection::lockTable(int table, bool exclusive, const void* holder,
                               const std::string& context) {
    TableHolders& t = m_tableLocks[table];
    // Shared holders may join each other; any other mix is refused, even when the same holder asks
    // for exclusive on top of its own shared lock.
    if (!t.holders.empty() && (exclusive || t.exclusive)) {
        return Status::error(Code::TableLocked, context);
    }
    // Only the first holder asks the server. Later shared holders are just added to the map.
    if (t.holders.empty()) {
        bool got = false;
        Status s = tryLock(exclusive ? "SELECT pg_try_advisory_lock($1::integer, $2::integer)"
                                     : "SELECT pg_try_advisory_lock_shared($1::integer, $2::integer)",
                           table, 0, &got, context);
        if (!s || !got) {
            // Operator [] above already made the entry; without this, one with no holders would
            // stay behind and reopen() would lock its table.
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
    // The server lock is kept until the last holder leaves.
    if (it == m_tableLocks.end() || it->second.holders.erase(holder) == 0 ||
        !it->second.holders.empty()) {
        return;
    }
    // Copied before the entry goes, because the server releases a lock only through the function
    // of the mode it was taken in.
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
