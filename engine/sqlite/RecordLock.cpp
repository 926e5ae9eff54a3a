#include "engine/sqlite/RecordLock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/sqlite/Storage.h"

namespace firma::engine::detail {

namespace {

bool setLock(int fd, short type, std::int64_t offset) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    fl.l_pid = 0;  // required for OFD locks
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// Whether user `uid` may write a file of this owner, group and mode (as the mode bits say;
// the owner counts as able to, since the owner may change the mode).
bool userMayWrite(uid_t uid, const struct stat& file) {
    if (uid == 0 || uid == file.st_uid) {
        return true;
    }
    if ((file.st_mode & S_IWGRP) != 0) {
        const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
        struct passwd pw {};
        struct passwd* found = nullptr;
        if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found) {
            if (pw.pw_gid == file.st_gid) {
                return true;
            }
            int count = 64;
            std::vector<gid_t> groups(static_cast<std::size_t>(count));
            if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0 && count > 0) {
                groups.resize(static_cast<std::size_t>(count));
                ::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count);
            }
            groups.resize(static_cast<std::size_t>(std::max(count, 0)));
            if (std::find(groups.begin(), groups.end(), file.st_gid) != groups.end()) {
                return true;
            }
        }
    }
    return (file.st_mode & S_IWOTH) != 0;
}

// The rights of a lock file with this owner and group that only writers of the table can use:
// read and write for its owner, for its group when that is the table's group with write
// rights, for others when others may write the table.
mode_t allowedLockMode(const struct stat& lock, const struct stat& table) {
    const bool othersWrite = (table.st_mode & S_IWOTH) != 0;
    mode_t mode = S_IRUSR | S_IWUSR;
    if (othersWrite || (lock.st_gid == table.st_gid && (table.st_mode & S_IWGRP) != 0)) {
        mode |= S_IRGRP | S_IWGRP;
    }
    if (othersWrite) {
        mode |= S_IROTH | S_IWOTH;
    }
    return mode;
}

// Called by a user who may write the table: a lock file of this user's own needs no look-up.
bool lockFileSafe(const struct stat& lock, const struct stat& table) {
    const mode_t rights = lock.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    return S_ISREG(lock.st_mode) && (rights & ~allowedLockMode(lock, table)) == 0 &&
           (lock.st_uid == ::geteuid() || userMayWrite(lock.st_uid, table));
}

std::string octal(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(mode & 07777));
    return buf;
}

// Makes the lock file `path` of `table` with the table's group (where this user may give it)
// and the rights that every writer of the table needs, such that the name never shows a file
// with other rights: not to another clerk while it is made, nor after a crash or a power cut
// (a lock file left with its owner's rights alone would keep every other writer out until its
// owner opened the table again). The file is made without a name (O_TMPFILE), given its group
// and rights, synced, and only then linked under its name. Where the file system cannot make a
// file without a name, it is made under its name and given its rights at once, and synced.
// The descriptor, or -1 with errno (EEXIST: another has made it meanwhile).
int createLockFile(const std::string& path, const struct stat& table) {
    auto finish = [&table](int fd) {
        // The table's group, where this user may give it.
        if (::fchown(fd, static_cast<uid_t>(-1), table.st_gid) != 0) {
            errno = 0;
        }
        struct stat made {};
        if (::fstat(fd, &made) == 0) {
            (void)::fchmod(fd, LockFile::modeFor(table.st_mode) & allowedLockMode(made, table));
        }
        (void)::fsync(fd);
    };
    const std::string dir = std::filesystem::path(path).has_parent_path()
                                ? std::filesystem::path(path).parent_path().string()
                                : std::string(".");
    int fd = ::open(dir.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    if (fd >= 0) {
        finish(fd);
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            return fd;
        }
        const int err = errno;
        ::close(fd);
        if (err == EEXIST) {
            errno = EEXIST;
            return -1;
        }
        // No /proc to link through, or a file system that refuses: made under its name below.
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return -1;
    }
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        finish(fd);
    }
    return fd;
}

}  // namespace

LockFile::~LockFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

mode_t LockFile::modeFor(mode_t tableMode) {
    mode_t mode = 0;
    if ((tableMode & S_IWUSR) != 0) {
        mode |= S_IRUSR | S_IWUSR;
    }
    if ((tableMode & S_IWGRP) != 0) {
        mode |= S_IRGRP | S_IWGRP;
    }
    if ((tableMode & S_IWOTH) != 0) {
        mode |= S_IROTH | S_IWOTH;
    }
    return mode | S_IRUSR | S_IWUSR;  // the one who makes it must be able to use it
}

Status LockFile::open(const std::string& tablePath, bool readOnly) {
    m_tablePath = tablePath;
    m_mayLock = true;
    struct stat table {};
    if (::stat(tablePath.c_str(), &table) != 0) {
        return fileError(errno, Code::TableNotFound, tableContext(tablePath));
    }
    if ((table.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        ::access(tablePath.c_str(), W_OK) != 0) {
        m_mayLock = false;
        return Status::ok();
    }
    const std::string path = tablePath + ".lck";
    auto refuse = [&](const std::string& why) {
        return Status::error(Code::UnsafeLockFile, tableContext(tablePath))
            .with("Lock file: " + path + " (" + why + ")");
    };
    m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (m_fd < 0 && errno == ENOENT) {
        m_fd = createLockFile(path, table);
        if (m_fd < 0 && errno == EEXIST) {
            m_fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        }
    }
    if (m_fd < 0) {
        const int err = errno;
        if (err == ELOOP) {
            return refuse("a symbolic link");
        }
        if (readOnly && (err == EACCES || err == EROFS || err == EPERM)) {
            return Status::ok();  // read-only place: no locks needed to read
        }
        // The table is there and may be written, so whatever stops the lock file is its own.
        return fileError(err, Code::CannotOpen, tableContext(tablePath), "Lock file: " + path);
    }
    struct stat lock {};
    if (::fstat(m_fd, &lock) != 0 || !S_ISREG(lock.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        return refuse("not a regular file");
    }
    const mode_t rights = lock.st_mode & (S_IRWXU | S_IRWXG | S_IRWXO);
    const mode_t wanted = modeFor(table.st_mode) & allowedLockMode(lock, table);
    // One of this user's own, and only in this directory, is given the rights it should have:
    // a new one, or one made before these rules with rights for all.
    if (rights != wanted && lock.st_uid == ::geteuid() && lock.st_nlink == 1 &&
        ::fchmod(m_fd, wanted) == 0) {
        lock.st_mode = (lock.st_mode & ~(S_IRWXU | S_IRWXG | S_IRWXO)) | wanted;
        (void)::fsync(m_fd);  // rights that last through a power cut (see createLockFile)
    }
    if (!lockFileSafe(lock, table)) {
        ::close(m_fd);
        m_fd = -1;
        return refuse("mode " + octal(lock.st_mode) + ", owner " + std::to_string(lock.st_uid) +
                      ", group " + std::to_string(lock.st_gid) + "; the table " + octal(table.st_mode) +
                      ", owner " + std::to_string(table.st_uid) + ", group " +
                      std::to_string(table.st_gid));
    }
    return Status::ok();
}

Status LockFile::lockTable(bool exclusive) {
    if (exclusive && !m_mayLock) {
        // Holding the table alone would keep its writers out.
        return Status::error(Code::TableLocked, tableContext(m_tablePath));
    }
    if (m_fd < 0) {
        return Status::ok();
    }
    int flags = ::fcntl(m_fd, F_GETFL);
    const bool canWrite = (flags & O_ACCMODE) == O_RDWR;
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
