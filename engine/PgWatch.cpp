/*
 * Tells cursors that a table on the server was changed by another session. A statement trigger
 * sends a notification on a channel made from the table id, and each PgChangeWatch listens on that
 * channel over the shared connection. PgListen, which belongs to the connection, hands an arriving
 * notice to every watch on its channel, whichever watch happened to read it. A watch offers one
 * epoll descriptor that covers the server socket and its own eventfd; check then reads what has
 * come in, reports whether there was a change and resets the watch.
 */
#include "engine/PgWatch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/Storage.h"

namespace firma::engine::detail {

namespace {

const char* const kTrigger = "firma_table_changed";

// The function, made when the schema has none: the table's number comes as the trigger's
// argument, so that one function serves every table.
const char* const kFunction =
    "DO $firma$ BEGIN"
    " IF to_regprocedure('firma_table_changed()') IS NULL THEN"
    "  CREATE FUNCTION firma_table_changed() RETURNS trigger LANGUAGE plpgsql AS $f$"
    "  BEGIN PERFORM pg_notify('firma_table_' || TG_ARGV[0], ''); RETURN NULL; END $f$;"
    " END IF;"
    " END $firma$";

}  // namespace

// Must give the same name as the trigger function builds from its argument: table id 7 gives
// firma_table_7 on both sides.
std::string pgChangeChannel(int tableId) { return "firma_table_" + std::to_string(tableId); }

// The function comes first because the trigger refers to it. Dropping the trigger before creating
// it lets the call be repeated on a table that already has one. The trigger fires once per
// statement, so an update of 500 rows sends one notice.
Status installPgChangeTrigger(PgConnection& conn, const PgTable& table,
                              const std::string& context) {
    PgResult r;
    Status s = conn.exec(kFunction, &r, context);
    const std::string on = " ON " + quoteIdent(table.meta.sqlTable);
    if (s) {
        s = conn.exec(std::string("DROP TRIGGER IF EXISTS ") + kTrigger + on, &r, context);
    }
    if (s) {
        s = conn.exec(std::string("CREATE TRIGGER ") + kTrigger +
                          " AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE" + on +
                          " FOR EACH STATEMENT EXECUTE FUNCTION firma_table_changed('" +
                          std::to_string(table.id) + "')",
                      &r, context);
    }
    return s;
}

// The table name is passed quoted because to_regclass reads its text as an identifier and would
// fold unquoted capitals to lower case. An unknown table gives null there, so the count is 0 and
// the answer false; a failed query also leaves false.
Status pgHasChangeTrigger(PgConnection& conn, const PgTable& table, const std::string& context,
                          bool* out) {
    PgResult r;
    Status s = conn.query(SqlStatement{"SELECT count(*) FROM pg_trigger WHERE tgrelid = "
                                       "to_regclass($1::text) AND tgname = $2::text",
                                       {sqlText(quoteIdent(table.meta.sqlTable)), sqlText(kTrigger)}},
                          &r, context);
    *out = s && r.rows() == 1 && r.text(0, 0) != "0";
    return s;
}

// --- the watches of a connection -------------------------------------------------------------

void PgListen::collect(PGconn* conn) {
    if (conn == nullptr) {
        return;
    }
    // The server also delivers a session's own notifications to it. Those are dropped, so posts
    // made through this connection raise no watch on it.
    const int self = PQbackendPID(conn);
    // PQnotifies only hands out what libpq has already read; it does not read the socket itself.
    while (PGnotify* n = PQnotifies(conn)) {
        if (n->be_pid != self) {
            for (PgChangeWatch* w : m_watches) {
                if (w->channel() == n->relname) {
                    w->raise();
                }
            }
        }
        PQfreemem(n);
    }
}

// LISTEN belongs to a server session and ends with it, so a new session must repeat it, once for
// each distinct channel. Every watch is raised afterwards, because changes made between the two
// sessions sent no notice here.
void PgListen::renewed(PgConnection& conn) {
    std::vector<std::string> channels;
    for (PgChangeWatch* w : m_watches) {
        if (std::find(channels.begin(), channels.end(), w->channel()) == channels.end()) {
            channels.push_back(w->channel());
        }
    }
    for (const std::string& c : channels) {
        PgResult r;
        (void)conn.exec("LISTEN " + quoteIdent(c), &r, {});
    }
    for (PgChangeWatch* w : m_watches) {
        w->raise();
    }
}

void PgListen::add(PgChangeWatch* watch) { m_watches.push_back(watch); }

void PgListen::remove(PgChangeWatch* watch) {
    m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), watch), m_watches.end());
}

// Lets a closing watch ask whether another one still needs the channel, leaving itself out through
// except.
bool PgListen::listening(const std::string& channel, const PgChangeWatch* except) const {
    return std::any_of(m_watches.begin(), m_watches.end(), [&](const PgChangeWatch* w) {
        return w != except && w->channel() == channel;
    });
}

// --- one watch -------------------------------------------------------------------------------

Status PgChangeWatch::open(std::shared_ptr<PgConnection> conn, const PgTable& table,
                           const std::string& context, std::unique_ptr<ChangeWatch>* out) {
    std::unique_ptr<PgChangeWatch> w(new PgChangeWatch);
    w->m_conn = std::move(conn);
    w->m_channel = pgChangeChannel(table.id);
    // Without the trigger no notice will come; m_notified then stays false and check reports a
    // change each time.
    Status s = pgHasChangeTrigger(*w->m_conn, table, context, &w->m_notified);
    PgResult r;
    if (s) {
        s = w->m_conn->exec("LISTEN " + quoteIdent(w->m_channel), &r, context);
    }
    // From here on an early return destroys w, whose destructor ends the LISTEN if no other watch
    // uses the channel and closes whatever was opened.
    if (!s) {
        return s;
    }
    w->m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
    w->m_wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (w->m_epoll < 0 || w->m_wake < 0) {
        return Status::error(Code::IoError, context).with("no descriptor for the change watch");
    }
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = w->m_wake;
    ::epoll_ctl(w->m_epoll, EPOLL_CTL_ADD, w->m_wake, &ev);
    // Remembered so that check can tell when the connection has moved to another session.
    w->m_session = w->m_conn->session();
    w->watchSocket(true);
    // The list holds a plain pointer, which the destructor takes out again.
    w->m_conn->listen().add(w.get());
    *out = std::move(w);
    return Status::ok();
}

PgChangeWatch::~PgChangeWatch() {
    if (m_conn) {
        m_conn->listen().remove(this);
        // The channel is shared by the watches of this connection, so UNLISTEN waits for the last
        // of them. A lost session has nothing left to end.
        if (!m_conn->lost() && !m_conn->listen().listening(m_channel, this)) {
            PgResult r;
            (void)m_conn->exec("UNLISTEN " + quoteIdent(m_channel), &r, {});
        }
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
    if (m_epoll >= 0) {
        ::close(m_epoll);
    }
}

// Keeps the epoll set on the connection's present socket. Closing a socket removes it from the
// set, so if session one used descriptor 9 and session two gets 9 again, the numbers match
// although nothing is registered; renew forces the registration.
void PgChangeWatch::watchSocket(bool renew) {
    const int fd = m_conn->lost() ? -1 : PQsocket(m_conn->handle());
    if (fd == m_socket && !renew) {
        return;
    }
    if (m_socket >= 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_socket, nullptr);  // gone with its socket: fine
    }
    m_socket = fd;
    if (fd >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        // EEXIST means the socket is already in the set, which is the state wanted. After another
        // failure -1 is kept, so that the next call tries again.
        if (::epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0 && errno != EEXIST) {
            m_socket = -1;
        }
    }
}

void PgChangeWatch::forgetSocket() {
    if (m_socket >= 0) {
        ::epoll_ctl(m_epoll, EPOLL_CTL_DEL, m_socket, nullptr);
        m_socket = -1;
    }
}

// The flag is what check reports; the eventfd makes the descriptor readable even when the notice's
// bytes were already taken off the socket by another call. An eventfd write must be eight bytes
// long.
void PgChangeWatch::raise() {
    m_raised = true;
    if (m_wake >= 0) {
        const std::uint64_t one = 1;
        (void)!::write(m_wake, &one, sizeof one);
    }
}

Status PgChangeWatch::check(bool* changed) {
    PGconn* c = m_conn->handle();
    const auto usable = [&] {
        return !m_conn->lost() && c != nullptr && PQstatus(c) == CONNECTION_OK;
    };
    // What the socket holds; a server that ended the session sends its message, then the end,
    // which the next read finds: read until the socket is quiet or the connection broken.
    for (int reads = 0; reads < 8 && usable(); ++reads) {
        // Takes in what has arrived without waiting for more; 0 means the connection is in
        // trouble.
        if (PQconsumeInput(c) == 0) {
            break;
        }
        // Raises the other watches too. With two watches on table 7, the first check reads the
        // notice and raises both, and the second stays readable until its own check.
        m_conn->listen().collect(c);
        // A zero timeout only asks whether more is waiting, so check does not block here.
        pollfd p{PQsocket(c), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) {
            break;
        }
    }
    bool renew = false;
    if (m_session != m_conn->session()) {
        m_session = m_conn->session();
        m_raised = true;  // a new session: what was said meanwhile is gone
        renew = true;     // and its socket may have the old one's number
    }
    if (usable()) {
        watchSocket(renew);
    } else {
        forgetSocket();  // a broken connection must not keep the descriptor readable
    }
    // Last, so that a raise by the notices just taken does not leave it readable.
    std::uint64_t count = 0;
    (void)!::read(m_wake, &count, sizeof count);
    *changed = m_raised || !m_notified;
    m_raised = false;
    return Status::ok();
}

}  // namespace firma::engine::detail
