#include "engine/pg/Watch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "engine/core/Values.h"

namespace firma::engine::detail {

namespace {

const char* const kTrigger = "firma_table_changed";

// Who watches which table: a row (table, server process) per watching session, put there and
// taken away by firma_watch(), which runs with its owner's rights so that users who may only
// read the tables can watch them too, and which drops the rows of sessions that are gone. The
// trigger notifies only while the table has a row there of a session that still runs (a killed
// program leaves its row behind: the first writer to find only such rows has them removed,
// firma_watch(table, NULL)): a notice makes every
// committing transaction that sends one wait its turn at the commit (the server keeps notices
// in commit order), which a table that nobody watches need not pay; looking costs one index
// probe, and a look at the server's list of sessions while rows are there.
//
// Everything is made when the schema has none of it (and the functions brought up to date when
// this user owns them), naming its tables with the schema, so that a writer whose search path
// differs (psql as another user) still finds them.
const char* const kFunctions =
    "DO $firma$ DECLARE"
    "  s text := current_schema();"
    "  f oid := to_regprocedure(quote_ident(current_schema()) || '.firma_table_changed()');"
    " BEGIN"
    " EXECUTE format('CREATE TABLE IF NOT EXISTS %I.firma_watchers (table_id integer NOT NULL,"
    "  pid integer NOT NULL, PRIMARY KEY (table_id, pid))', s);"
    " EXECUTE format('GRANT SELECT ON %I.firma_watchers TO PUBLIC', s);"
    " IF f IS NULL OR (SELECT pg_get_userbyid(proowner) = current_user FROM pg_proc WHERE oid = f)"
    " THEN"
    "  EXECUTE format($f$CREATE OR REPLACE FUNCTION %1$I.firma_table_changed() RETURNS trigger"
    "   LANGUAGE plpgsql AS $b$ BEGIN"
    "    IF EXISTS (SELECT 1 FROM %1$I.firma_watchers w WHERE w.table_id = TG_ARGV[0]::integer"
    "      AND EXISTS (SELECT 1 FROM pg_catalog.pg_stat_get_activity(w.pid))) THEN"
    "     PERFORM pg_catalog.pg_notify('firma_table_' || TG_ARGV[0], '');"
    "    ELSE"
    "     PERFORM %1$I.firma_watch(TG_ARGV[0]::integer, NULL);"
    "    END IF;"
    "    RETURN NULL;"
    "   END $b$$f$, s);"
    "  EXECUTE format($f$CREATE OR REPLACE FUNCTION %1$I.firma_watched(t integer) RETURNS boolean"
    "   LANGUAGE sql STABLE AS $b$"
    "    SELECT EXISTS (SELECT 1 FROM %1$I.firma_watchers WHERE table_id = t)"
    "   $b$$f$, s);"
    "  EXECUTE format($f$CREATE OR REPLACE FUNCTION %1$I.firma_watch(t integer, watching boolean)"
    "   RETURNS void LANGUAGE sql SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $b$"
    "    DELETE FROM %1$I.firma_watchers w WHERE (w.table_id = t AND w.pid = pg_backend_pid()"
    "      AND watching IS NOT NULL)"
    "     OR NOT EXISTS (SELECT 1 FROM pg_stat_activity a WHERE a.pid = w.pid);"
    "    INSERT INTO %1$I.firma_watchers SELECT t, pg_backend_pid() WHERE watching"
    "     ON CONFLICT DO NOTHING;"
    "   $b$$f$, s);"
    " END IF;"
    " END $firma$";

}  // namespace

std::string pgChangeChannel(int tableId) { return "firma_table_" + std::to_string(tableId); }

Status pgWatching(PgConnection& conn, const std::string& channel, int tableId, bool on,
                  const std::string& context) {
    PgResult r;
    Status s = conn.query(SqlStatement{"SELECT firma_watch($1::integer, $2::boolean)",
                                       {sqlInt(tableId), sqlText(on ? "true" : "false")}},
                          &r, context);
    if (s) {
        s = conn.exec((on ? "LISTEN " : "UNLISTEN ") + quoteIdent(channel), &r, context);
    }
    return s;
}

Status installPgChangeTrigger(PgConnection& conn, const PgTable& table,
                              const std::string& context) {
    PgResult r;
    Status s = conn.exec(kFunctions, &r, context);
    const std::string on = " ON " + quoteIdent(table.meta.sqlTable);
    if (s) {
        s = conn.exec(std::string("DROP TRIGGER IF EXISTS ") + kTrigger + on, &r, context);
    }
    if (s) {
        // The condition is looked at before the function is called at all: a table that
        // nobody watches costs its writers that one probe per statement.
        const std::string id = std::to_string(table.id);
        s = conn.exec(std::string("CREATE TRIGGER ") + kTrigger +
                          " AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE" + on +
                          " FOR EACH STATEMENT WHEN (firma_watched(" + id +
                          ")) EXECUTE FUNCTION firma_table_changed('" + id + "')",
                      &r, context);
    }
    return s;
}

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
    const int self = PQbackendPID(conn);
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

void PgListen::renewed(PgConnection& conn) {
    // Each watch listens and counts among the watchers again in the new session.
    for (PgChangeWatch* w : m_watches) {
        if (w->notified()) {
            (void)pgWatching(conn, w->channel(), w->tableId(), true, {});
        }
        w->raise();
    }
}

void PgListen::add(PgChangeWatch* watch) { m_watches.push_back(watch); }

void PgListen::remove(PgChangeWatch* watch) {
    m_watches.erase(std::remove(m_watches.begin(), m_watches.end(), watch), m_watches.end());
}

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
    w->m_tableId = table.id;
    Status s = pgHasChangeTrigger(*w->m_conn, table, context, &w->m_notified);
    if (!s) {
        return s;
    }
    if (w->m_notified && !pgWatching(*w->m_conn, w->m_channel, table.id, true, context)) {
        // The trigger is there but not what it needs (firma_watch dropped, say): as without it.
        w->m_notified = false;
        w->m_conn->rollbackIfOpen();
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
    w->m_session = w->m_conn->session();
    w->watchSocket(true);
    w->m_conn->listen().add(w.get());
    *out = std::move(w);
    return Status::ok();
}

PgChangeWatch::~PgChangeWatch() {
    if (m_conn) {
        m_conn->listen().remove(this);
        if (m_notified && !m_conn->lost() && !m_conn->listen().listening(m_channel, this)) {
            (void)pgWatching(*m_conn, m_channel, m_tableId, false, {});
        }
    }
    if (m_wake >= 0) {
        ::close(m_wake);
    }
    if (m_epoll >= 0) {
        ::close(m_epoll);
    }
}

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
        if (PQconsumeInput(c) == 0) {
            break;
        }
        m_conn->listen().collect(c);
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
