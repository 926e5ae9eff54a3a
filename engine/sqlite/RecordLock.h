// Inside the table-file driver: record and table locks between cursors and processes.
//
// Each cursor opens the lock file beside its table ("NAME.ext.lck") on its own, so that it has
// its own open file description; the locks are open-file-description fcntl locks
// (F_OFD_SETLK). Two cursors of one process therefore conflict exactly like two processes, and
// the operating system drops every lock when its descriptor is closed or its process dies.
// Byte 0 is the table's share lock (read lock: shared open; write lock: exclusive open);
// byte N is the record lock of the row whose rowid is N.
//
// Who may lock. A lock held by anyone keeps every writer waiting, so only those who may write
// the table may open its lock file at all:
//   - a user who may not write the table file takes no locks (reading needs none) and never
//     opens the lock file; such a user cannot open the table exclusively either;
//   - the lock file is made with read and write rights exactly for the classes (owner, group,
//     others) that have write rights on the table, and the table's group;
//   - a lock file that someone who may not write the table could open (rights beyond the
//     table's write rights, or an owner who may not write the table) is refused with
//     UnsafeLockFile; one of this user's own is first narrowed to the rights it should have
//     (as a lock file made before these rules may be).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "engine/Status.h"

namespace firma::engine::detail {

class LockFile {
public:
    LockFile() = default;
    ~LockFile();
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Opens (creating if it may) the lock file of `tablePath`. A user who may not write the
    // table goes without locks, and so does a read-only cursor without write access to the
    // directory; then every lock call but an exclusive lockTable succeeds.
    // `known`: what stat() said of the table a moment ago; `mayWrite`: whether this user may
    // write the table file (its write bits and access(W_OK)), when already known.
    Status open(const std::string& tablePath, bool readOnly, const struct stat* known = nullptr,
                int mayWrite = -1);
    bool active() const { return m_fd >= 0; }

    // TableLocked when another cursor holds the table exclusively (or, for `exclusive`, at all),
    // and for `exclusive` without the right to lock.
    Status lockTable(bool exclusive);
    // RecordLocked when another cursor holds the record.
    Status lockRecord(std::int64_t rowid);
    void unlockRecord(std::int64_t rowid);

    // The rights a lock file of a table with `tableMode` is given: read and write for each class
    // that may write the table.
    static mode_t modeFor(mode_t tableMode);

private:
    int m_fd = -1;
    bool m_mayLock = true;  // false for a user who may not write the table
    std::string m_tablePath;
};

}  // namespace firma::engine::detail
