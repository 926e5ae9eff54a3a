/*
 * Keeps one read descriptor per table file and reads from it, and from the log beside the file,
 * the values that identify the file's present version. A path is resolved to device and inode
 * first, so two names of one file share a descriptor. The descriptors stay in a list guarded by a
 * mutex and are not closed here. If part of the version cannot be read, the result is false and
 * the caller's version is left unchanged.
 */
#include "engine/sqlite/FileVersion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace firma::engine::detail {

namespace {

std::int64_t ns(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

struct Kept {
    std::uint64_t dev, ino;
    int fd;
};

}  // namespace

int keptDescriptor(const std::string& path, const struct stat* known) {
    static std::mutex mutex;
    static std::vector<Kept> kept;
    struct stat now {};
    if (known) {
        now = *known;
    } else if (::stat(path.c_str(), &now) != 0) {
        return -1;
    }
    // Held through the open as well, so two threads cannot both open the same file and keep it
    // twice.
    std::lock_guard<std::mutex> lock(mutex);
    for (const Kept& k : kept) {
        if (k.dev == static_cast<std::uint64_t>(now.st_dev) &&
            k.ino == static_cast<std::uint64_t>(now.st_ino)) {
            return k.fd;
        }
    }
    // Tested before opening, so that a pipe or device does not use up one of the kept places.
    if (!S_ISREG(now.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    if (kept.size() >= kKeptFiles) {
        errno = EMFILE;
        return -1;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return -1;
    }
    struct stat st {};
    // Asked again of the descriptor itself, because the path may have come to name another file
    // since stat().
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Replaced meanwhile by something else: kept all the same (closing it could drop
        // locks), but not used.
        kept.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                        fd});
        errno = EINVAL;
        return -1;
    }
    kept.push_back({static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                    fd});
    return fd;
}

bool readFileVersion(const std::string& path, int fd, const unsigned char* head,
                     FileVersion* out, const struct stat* known) {
    struct stat st {};
    if (known) {
        st = *known;
    } else if (::fstat(fd, &st) != 0) {
        return false;
    }
    FileVersion v;
    v.dev = static_cast<std::uint64_t>(st.st_dev);
    v.ino = static_cast<std::uint64_t>(st.st_ino);
    v.size = static_cast<std::int64_t>(st.st_size);
    v.ctimeNs = ns(st.st_ctim);
    v.mtimeNs = ns(st.st_mtim);
    // Needs at least 44 bytes in `head`: the two fields lie at 24 to 27 and 40 to 43.
    std::memcpy(v.header.data(), head + 24, 4);      // file change counter
    std::memcpy(v.header.data() + 4, head + 40, 4);  // schema cookie
    const std::string wal = path + "-wal";
    const int wfd = ::open(wal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (wfd < 0) {
        // No log is a normal state. Any other failure makes the version unknown, since a log left
        // out unnoticed could hide a change.
        if (errno != ENOENT) {
            return false;
        }
    } else {
        struct stat ws {};
        unsigned char wh[32] = {};
        // A log shorter than its 32-byte header, such as an empty one, is accepted with the header
        // bytes left at zero; its size still counts in the version.
        const bool ok = ::fstat(wfd, &ws) == 0 && S_ISREG(ws.st_mode) &&
                        (ws.st_size < 32 || ::pread(wfd, wh, sizeof wh, 0) == sizeof wh);
        ::close(wfd);
        if (!ok) {
            return false;
        }
        v.wal = true;
        v.walSize = static_cast<std::int64_t>(ws.st_size);
        v.walCtimeNs = ns(ws.st_ctim);
        std::memcpy(v.walHeader.data(), wh + 12, 16);
    }
    *out = v;
    return true;
}

bool readFileVersion(const std::string& path, FileVersion* out) {
    const int fd = keptDescriptor(path);
    if (fd < 0) {
        return false;
    }
    unsigned char head[100] = {};
    // A file shorter than 100 bytes gives a short read and so has no version.
    return ::pread(fd, head, sizeof head, 0) == static_cast<ssize_t>(sizeof head) &&
           readFileVersion(path, fd, head, out);
}

}  // namespace firma::engine::detail
