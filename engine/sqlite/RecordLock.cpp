#include "engine/sqlite/RecordLock.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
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

// Whether another open file description holds a lock on that byte.
bool lockedElsewhere(int fd, std::int64_t offset) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = 1;
    fl.l_pid = 0;
    return ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
}

// FNV-1a, 32 bits: enough to tell a holder's line from a torn or foreign one.
std::uint32_t checkSum(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h = (h ^ c) * 16777619u;
    }
    return h;
}

constexpr std::string_view kEntryTag = "firma-lock 1 ";
constexpr std::size_t kNameLimit = 64;

// The holder's line for `rowid`, or an empty text when it does not fit a slot.
std::string entryLine(std::int64_t rowid, std::int64_t since, const std::string& user,
                      const std::string& host) {
    std::string line = std::string(kEntryTag) + std::to_string(rowid) + " " +
                       std::to_string(since) + " " + (user.empty() ? "?" : user) + " " +
                       (host.empty() ? "-" : host);
    char check[16];
    std::snprintf(check, sizeof check, " %08x\n", static_cast<unsigned>(checkSum(line)));
    line += check;
    return line.size() <= static_cast<std::size_t>(LockFile::kSlotBytes) ? line : std::string();
}

bool parseNumber(std::string_view text, std::int64_t* out) {
    if (text.empty() || text.size() > 19) {
        return false;
    }
    std::int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        n = n * 10 + (c - '0');
    }
    *out = n;
    return true;
}

// Reads one slot's line: true with its row id and holder when it has the form and the sum.
bool parseEntry(std::string_view slot, std::int64_t* rowid, LockHolder* holder) {
    const std::size_t end = slot.find('\n');
    if (end == std::string_view::npos || slot.substr(0, kEntryTag.size()) != kEntryTag) {
        return false;
    }
    const std::string_view line = slot.substr(0, end);
    const std::size_t lastBlank = line.rfind(' ');
    if (lastBlank == std::string_view::npos || line.size() - lastBlank - 1 != 8) {
        return false;
    }
    char check[16];
    std::snprintf(check, sizeof check, "%08x",
                  static_cast<unsigned>(checkSum(line.substr(0, lastBlank))));
    if (line.substr(lastBlank + 1) != check) {
        return false;
    }
    std::string_view rest = line.substr(kEntryTag.size(), lastBlank - kEntryTag.size());
    std::string_view fields[4];
    for (int i = 0; i < 4; ++i) {
        const std::size_t blank = rest.find(' ');
        if ((blank == std::string_view::npos) != (i == 3)) {
            return false;
        }
        fields[i] = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    std::int64_t since = 0;
    if (!parseNumber(fields[0], rowid) || !parseNumber(fields[1], &since) ||
        !plainName(fields[2], kNameLimit) || !plainName(fields[3], kNameLimit)) {
        return false;
    }
    holder->user.assign(fields[2]);
    holder->host = fields[3] == "-" ? std::string() : std::string(fields[3]);
    holder->address.clear();
    holder->since = since;
    return true;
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

Status LockFile::open(const std::string& tablePath, bool readOnly, const struct stat* known,
                      int mayWrite) {
    m_tablePath = tablePath;
    m_mayLock = true;
    struct stat table {};
    if (known) {
        table = *known;
    } else if (::stat(tablePath.c_str(), &table) != 0) {
        return fileError(errno, Code::TableNotFound, tableContext(tablePath));
    }
    if (mayWrite == 0 || (table.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ||
        (mayWrite < 0 && ::access(tablePath.c_str(), W_OK) != 0)) {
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
    if (rowid >= kClaimBase) {
        return Status::error(Code::InvalidParameter, tableContext(m_tablePath))
            .with("a record with a row number this large cannot be locked");
    }
    if (!setLock(m_fd, F_WRLCK, rowid)) {
        if (errno == EAGAIN || errno == EACCES) {
            return Status::error(Code::RecordLocked, tableContext(m_tablePath));
        }
        return Status::error(Code::IoError, tableContext(m_tablePath))
            .with(std::string("Lock file: ") + std::strerror(errno));
    }
    writeEntry(rowid);
    return Status::ok();
}

void LockFile::unlockRecord(std::int64_t rowid) {
    if (m_fd >= 0 && rowid > 0) {
        clearEntry();  // before the lock goes: no one else's entry is ever cleared
        setLock(m_fd, F_UNLCK, rowid);
    }
}

bool LockFile::claimSlot() {
    if (m_slot >= 0) {
        return true;
    }
    // From a place of its own, so that holders starting together rarely try the same slots; a
    // bounded number of tries, so that a file whose slots are all claimed costs little.
    static std::minstd_rand pick(static_cast<unsigned>(::getpid()) ^
                                 static_cast<unsigned>(std::time(nullptr)));
    const int start = static_cast<int>(pick() % static_cast<unsigned>(kHolderSlots));
    for (int k = 0; k < 64; ++k) {
        const int slot = (start + k) % kHolderSlots;
        if (setLock(m_fd, F_WRLCK, kClaimBase + slot)) {
            m_slot = slot;
            return true;
        }
        if (errno != EAGAIN && errno != EACCES) {
            return false;
        }
    }
    return false;
}

void LockFile::writeEntry(std::int64_t rowid) {
    // Who holds the lock, for the message of those it refuses; without a slot (all claimed, or
    // the file cannot be written) the lock holds all the same, only unnamed.
    if (!claimSlot()) {
        return;
    }
    static const std::string user = ownLoginName();
    static const std::string host = ownHostName();
    const std::string line = entryLine(rowid, static_cast<std::int64_t>(std::time(nullptr)), user,
                                       host);
    if (line.empty()) {
        return;
    }
    char slot[kSlotBytes] = {};
    std::memcpy(slot, line.data(), line.size());
    m_entryWritten = ::pwrite(m_fd, slot, sizeof slot,
                              static_cast<off_t>(m_slot) * kSlotBytes) == kSlotBytes;
}

void LockFile::clearEntry() {
    if (!m_entryWritten || m_slot < 0) {
        return;
    }
    const char slot[kSlotBytes] = {};
    (void)!::pwrite(m_fd, slot, sizeof slot, static_cast<off_t>(m_slot) * kSlotBytes);
    m_entryWritten = false;
}

bool LockFile::holderOf(std::int64_t rowid, LockHolder* out) const {
    if (m_fd < 0) {
        return false;
    }
    // Never more than the slots, whatever the file's size.
    constexpr std::size_t kAll = static_cast<std::size_t>(kHolderSlots) * kSlotBytes;
    std::unique_ptr<char[]> buf(new char[kAll]);
    std::size_t got = 0;
    while (got < kAll) {
        const ssize_t n = ::pread(m_fd, buf.get() + got, kAll - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    bool found = false;
    for (std::size_t slot = 0; (slot + 1) * kSlotBytes <= got; ++slot) {
        const std::string_view bytes(buf.get() + slot * kSlotBytes, kSlotBytes);
        std::int64_t entryRow = 0;
        LockHolder holder;
        if (bytes[0] != 'f' || !parseEntry(bytes, &entryRow, &holder) || entryRow != rowid ||
            static_cast<int>(slot) == m_slot ||
            !lockedElsewhere(m_fd, kClaimBase + static_cast<std::int64_t>(slot))) {
            continue;
        }
        if (!found || holder.since > out->since) {
            *out = holder;
            found = true;
        }
    }
    return found;
}

}  // namespace firma::engine::detail
