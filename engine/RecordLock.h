// Inside the native driver: record and table locks between cursors and processes.
//
// Each cursor opens the lock file beside its table ("NAME.ext.lck") on its own, so that it has
// its own open file description; the locks are open-file-description fcntl locks
// (F_OFD_SETLK). Two cursors of one process therefore conflict exactly like two processes, and
// the operating system drops every lock when its descriptor is closed or its process dies.
// Byte 0 is the table's share lock (read lock: shared open; write lock: exclusive open);
// byte N is the record lock of the row whose rowid is N.
#pragma once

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

    // Opens (creating if it may) the lock file of `tablePath`. Without write access to the
    // directory a read-only cursor goes without locks; then every lock call succeeds.
    Status open(const std::string& tablePath, bool readOnly);
    bool active() const { return m_fd >= 0; }

    Status lockTable(bool exclusive);
    // RecordLocked when another cursor holds the record.
    Status lockRecord(std::int64_t rowid);
    void unlockRecord(std::int64_t rowid);

private:
    int m_fd = -1;
    std::string m_tablePath;
};

}  // namespace firma::engine::detail
