// Inside the table-file driver: record and table locks between cursors and processes.
//
// Each cursor opens the lock file beside its table ("NAME.ext.lck") on its own, so that it has
// its own open file description; the locks are open-file-description fcntl locks
// (F_OFD_SETLK). Two cursors of one process therefore conflict exactly like two processes, and
// the operating system drops every lock when its descriptor is closed or its process dies.
// Byte 0 is the table's share lock (read lock: shared open; write lock: exclusive open);
// byte N is the record lock of the row whose rowid is N.
//
// Who holds a record lock. The file's contents (the locks above are on bytes that need not
// exist) say who holds each record lock, so that a refusal can name the holder:
//   - the top kHolderSlots bytes of the lock range (from kClaimBase) are claims: a cursor that
//     takes its first record lock claims a free slot with a write lock on its claim byte and
//     keeps it until it closes (and so until its process dies);
//   - slot i is the kSlotBytes bytes at offset i * kSlotBytes: while its owner holds a record
//     lock, the line "firma-lock 1 ROWID SINCE USER HOST CHECK" and a line feed, padded with
//     NUL bytes: the row id, the seconds since 1970 when the lock was taken, the login name and
//     the host name (printable ASCII, "-" for an unknown host) and a check sum of what goes
//     before it; all NUL once the lock is given back (cleared before it goes);
//   - a cursor refused a record lock reads at most kHolderSlots * kSlotBytes bytes from the
//     start, and takes an entry for that row only from a slot that another cursor claims now,
//     whose line has that form and check sum; the newest such entry names the holder.
//   Row ids from kClaimBase on cannot be locked: their bytes are the claims.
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

#include "engine/core/LockHolder.h"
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
    // RecordLocked when another cursor holds the record (holderOf then tells who, where its
    // entry says so). Taking the lock records this user as its holder.
    Status lockRecord(std::int64_t rowid);
    void unlockRecord(std::int64_t rowid);
    // The holder of a record lock as its entry says (false when no entry names one).
    bool holderOf(std::int64_t rowid, LockHolder* out) const;

    static constexpr int kHolderSlots = 1024;
    static constexpr int kSlotBytes = 256;
    static constexpr std::int64_t kClaimBase =
        std::int64_t(0x7FFFFFFFFFFFFFFF) - kHolderSlots + 1;

    // The rights a lock file of a table with `tableMode` is given: read and write for each class
    // that may write the table.
    static mode_t modeFor(mode_t tableMode);

private:
    bool claimSlot();
    void writeEntry(std::int64_t rowid);
    void clearEntry();

    int m_fd = -1;
    bool m_mayLock = true;  // false for a user who may not write the table
    std::string m_tablePath;
    int m_slot = -1;  // the holder slot this cursor claims, -1: none (yet)
    bool m_entryWritten = false;
};

}  // namespace firma::engine::detail
