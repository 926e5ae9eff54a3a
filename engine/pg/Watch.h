// Inside the server driver: notices of other sessions' changes to tables (ChangeWatch.h).
//
// Every Firma table on a server has a statement trigger, firma_table_changed, that runs after
// each INSERT, UPDATE, DELETE and TRUNCATE and, while someone watches the table, notifies the
// channel "firma_table_<id>" (the table's number in firma_tables) with an empty payload, so
// that the notice tells nothing of the rows to anyone who may listen. The server delivers it
// when the writing transaction commits, once per transaction and channel, to every session
// listening there. Who watches is kept in firma_watchers (table number, server process), which
// the function firma_watch() keeps with its owner's rights: any user may watch, only as
// himself, and the rows of sessions that have ended go with the next watcher's arrival.
// Notices are costly to writers (a transaction that sends one commits in turn with every other
// that does, the server keeping them in commit order), so a table that nobody watches sends
// none and costs its writers one index probe per statement.
//
// A watch LISTENs on its table's channel on the database's one connection and counts among the
// watchers (again after a reconnection, and no longer once it goes). Its descriptor is an#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/ChangeWatch.h"
#include "engine/pg/Connection.h"
#include "engine/pg/Schema.h"

namespace firma::engine::detail {

// The channel of a table's notices.
std::string pgChangeChannel(int tableId);
// Starts (LISTEN on `channel`, a watcher of the table `tableId`) or ends watching a table.
Status pgWatching(PgConnection& conn, const std::string& channel, int tableId, bool on,
                  const std::string& context);
// Installs the trigger on `table` (and, once per schema, the functions and the watchers' table).
// Runs inside the caller's transaction; needs the table's owner.
Status installPgChangeTrigger(PgConnection& conn, const PgTable& table, const std::string& context);
// Whether the table has the trigger.
Status pgHasChangeTrigger(PgConnection& conn, const PgTable& table, const std::string& context,
                          bool* out);

class PgChangeWatch;

// The watches of one connection: who listens where (PgConnection owns one).
class PgListen {
public:
    // Takes the notices libpq has read on `conn` and raises the watches they are for.
    void collect(PGconn* conn);
    // The connection was made again: LISTEN again on every channel, every watch raised.
    void renewed(PgConnection& conn);
    void add(PgChangeWatch* watch);
    void remove(PgChangeWatch* watch);
    // Whether another watch than `except` listens on `channel`.
    bool listening(const std::string& channel, const PgChangeWatch* except) const;

private:
    std::vector<PgChangeWatch*> m_watches;
};

class PgChangeWatch final : public ChangeWatch {
public:
    // Without the trigger, a look every kSlowLook milliseconds that always counts as a change.
    static constexpr int kSlowLook = 5000;

    static Status open(std::shared_ptr<PgConnection> conn, const PgTable& table,
                       const std::string& context, std::unique_ptr<ChangeWatch>* out);
    ~PgChangeWatch() override;

    int descriptor() const override { return m_epoll; }
    int pollInterval() const override { return m_notified ? 0 : kSlowLook; }
    Status check(bool* changed) override;

    const std::string& channel() const { return m_channel; }
    int tableId() const { return m_tableId; }
    bool notified() const { return m_notified; }
    // A notice came for this watch (or notices may have been lost).
    void raise();

private:
    PgChangeWatch() = default;
    // Puts the connection's current socket into the epoll set (`renew`: even when its number
    // is the one in the set, as a new session's socket may be).
    void watchSocket(bool renew);
    void forgetSocket();

    std::shared_ptr<PgConnection> m_conn;
    std::string m_channel;
    int m_tableId = 0;
    bool m_notified = true;  // the table has the trigger
    int m_epoll = -1;
    int m_wake = -1;  // eventfd
    int m_socket = -1;
    std::uint64_t m_session = 0;
    bool m_raised = false;
};

}  // namespace firma::engine::detail
