// A watch on one open table: it tells when another program (another firma, firma-admin, the
// sqlite3 shell, psql) may have committed a change to the table, without polling it.
//
// How a caller uses it: wait until descriptor() is readable (select, poll, an event loop's
// socket notifier), or, when pollInterval() is not 0, at least that often; then call check().
// check() reads what woke the descriptor and says whether the table changed since the last
// check. A change of this process's own cursor on the table never counts.
//
// Table files: the descriptor is an inotify descriptor on the table's directory that wakes on
// writes to the table file and its journal (the journal going is a commit); check() then
// compares SQLite's data version of the cursor's connection, which changes with every commit
// of another connection. Where the file system does not pass on other machines' writes (a
// network share), pollInterval() asks for a look every few seconds, which costs one small
// read of the file.
//
// Server tables: the descriptor wakes when a notice for the table arrives on the database's
// connection (LISTEN on the channel that the table's change trigger notifies, see
// installChangeNotices in Admin.h), and when the connection has been made again after a loss,
// since notices of the time between are gone (check() then says changed). A table without
// the trigger cannot notify: pollInterval() then asks for a look every few seconds and check()
// always says changed. A connection found lost is left as it is: check() never reconnects and
// never reports the loss, so that the next statement of the user's reports it as it would have.
//
// Ownership and threads: a watch belongs to its cursor's thread and must be destroyed before the
// cursor it came from. check() never waits for the descriptor; on a table file it may wait as a
// read does while another program commits.
#pragma once

#include "engine/Status.h"

namespace firma::engine {

class ChangeWatch {
public:
    virtual ~ChangeWatch() = default;
    ChangeWatch(const ChangeWatch&) = delete;
    ChangeWatch& operator=(const ChangeWatch&) = delete;

    // The descriptor to wait on for reading; -1 when there is none.
    virtual int descriptor() const = 0;
    // Milliseconds between looks when the descriptor cannot tell everything; 0: never.
    virtual int pollInterval() const = 0;
    // Takes what woke the descriptor (it is not readable afterwards until the next event) and
    // sets *changed when the table may have been changed by someone else since the last check.
    virtual Status check(bool* changed) = 0;

protected:
    ChangeWatch() = default;
};

}  // namespace firma::engine
