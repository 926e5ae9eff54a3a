/*
 * Takes and drops one-byte locks in a lock file beside the table, so that cursors keep out of each
 * other's way. open gets the descriptor, lockTable uses byte 0 and the record calls use the byte
 * numbered like the row. Nothing waits: a lock held elsewhere comes back at once as TableLocked or
 * RecordLocked.
 */
#include "engine/RecordLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/Storage.h"

namespace firma::engine::detail {

namespace {

// The byte need not exist in the file, so row 5000 can be locked while the file stays empty. On
// failure errno is left for the caller to read.
bool setLock(int fd, short type, std::int64_t offset) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    fl.l_pid = 0;  // required for OFD locks
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

}  // namespace

LockFile::~LockFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

Status LockFile::open(const std::string& tablePath, bool readOnly) {
    m_tablePath = tablePath;
    const std::string path = tablePath + ".lck";
    m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    // A lock file that can only be read still serves a read-only cursor, as a shared lock needs no
    // write access.
    if (m_fd < 0 && readOnly) {
        m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0) {
            return Status::ok();  // read-only place: no locks needed to read
        }
    }
    if (m_fd < 0) {
        // The table is there and may be written, so whatever stops the lock file is its own.
        return fileError(errno, Code::CannotOpen, tableContext(tablePath), "Lock file: " + path);
    }
    return Status::ok();
}

Status LockFile::lockTable(bool exclusive) {
    if (m_fd < 0) {
        return Status::ok();
    }
    int flags = ::fcntl(m_fd, F_GETFL);
    const bool canWrite = (flags & O_ACCMODE) == O_RDWR;
    // A write lock needs a descriptor open for writing; fcntl would refuse with EBADF, which would
    // come out as an IoError below.
    if (exclusive && !canWrite) {
        return Status::error(Code::TableLocked, tableContext(m_tablePath));
    }
    if (!setLock(m_fd, exclusive ? F_WRLCK : F_RDLCK, 0)) {
        if (errno == EAGAIN || errno == EACCES) {
            return Status::error(Code::TableLocked, tableContext(m_tablePath));
        }
        return Status::error(Code::IoError, tableContext(m_tablePath))
            .with(std::string("Lock file: ") + std::strerror(errno));
    }
    return Status::ok();
}

Status LockFile::lockRecord(std::int64_t rowid) {
    if (m_fd < 0) {
        return Status::ok();
    }
    // Row 0 would fall on the table's share byte, and a negative number before the start of the
    // file.
    if (rowid <= 0) {
        return Status::error(Code::InvalidParameter, tableContext(m_tablePath))
            .with("a record with a row number below 1 cannot be locked");
    }
    if (!setLock(m_fd, F_WRLCK, rowid)) {
        if (errno == EAGAIN || errno == EACCES) {
            return Status::error(Code::RecordLocked, tableContext(m_tablePath));
        }
        return Status::error(Code::IoError, tableContext(m_tablePath))
            .with(std::string("Lock file: ") + std::strerror(errno));
    }
    return Status::ok();
}

void LockFile::unlockRecord(std::int64_t rowid) {
    if (m_fd >= 0 && rowid > 0) {
        setLock(m_fd, F_UNLCK, rowid);
    }
}

}  // namespace firma::engine::detail
