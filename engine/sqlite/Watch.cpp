/*
 * Reports commits that other connections make to a table file. open() records a first stamp and,
 * if asked, sets an inotify watch on the file's directory; the caller then waits on the
 * descriptor, the poll interval or both, and calls check(). Events only decide whether a look is
 * worthwhile: the verdict comes from comparing the stamp with the last one seen.
 */
#include "engine/sqlite/Watch.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "engine/core/Values.h"

namespace firma::engine::detail {

namespace {

// File systems whose other clients' writes inotify never hears of.
bool remoteFileSystem(unsigned long type) {
    switch (type) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, ...)
    case 0x01021997:  // 9P
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x00C36400:  // Ceph
    case 0x73757245:  // Coda
    case 0x7461636F:  // OCFS2
    case 0x564C:      // NCP
        return true;
    default: return false;
    }
}

}  // namespace

bool NativeChangeWatch::notifiesOthersWrites(const std::string& dir) {
    struct statfs fs {};
    // A failed statfs counts as a file system that does not notify, which makes open() choose the
    // regular look.
    if (::statfs(dir.c_str(), &fs) != 0) {
        return false;
    }
    // Where f_type is a signed 32-bit value, 0xFF534D42 arrives negative; the cast lets it match
    // its case.
    return !remoteFileSystem(static_cast<unsigned long>(fs.f_type));
}

Status NativeChangeWatch::open(const std::string& tablePath, StampFn stamp, bool notify,
                               std::unique_ptr<ChangeWatch>* out) {
    namespace fs = std::filesystem;
    std::unique_ptr<NativeChangeWatch> w(new NativeChangeWatch);
    w->m_path = tablePath;
    w->m_name = fs::path(tablePath).filename().string();
    const fs::path parent = fs::path(tablePath).parent_path();
    // A bare "NAIM.db" has an empty parent path, which inotify could not watch, so "." stands in.
    const std::string dir = parent.empty() ? fs::path(".").string() : parent.string();
    w->m_stamp = std::move(stamp);
    w->m_stamped = w->m_stamp(&w->m_lastStamp);
    if (!w->m_stamped) {
        return Status::error(Code::IoError, tableContext(tablePath))
            .with("the table's change stamp cannot be read");
    }
    bool watching = false;
    if (notify) {
        // drainEvents() reads until nothing is left, and without IN_NONBLOCK its last read would
        // hang.
        w->m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (w->m_fd >= 0) {
            const std::uint32_t mask =
                IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM;
            watching = ::inotify_add_watch(w->m_fd, dir.c_str(), mask) >= 0;
            if (!watching) {
                ::close(w->m_fd);
                w->m_fd = -1;
            }
        }
    }
    // 0 means that events alone suffice. A watched directory on NFS keeps its descriptor and gets
    // the 2000 ms look as well.
    w->m_interval = watching && notifiesOthersWrites(dir) ? 0 : kSlowLook;
    *out = std::move(w);
    return Status::ok();
}

NativeChangeWatch::~NativeChangeWatch() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool NativeChangeWatch::drainEvents() {
    if (m_fd < 0) {
        return false;
    }
    bool relevant = false;
    alignas(inotify_event) char buf[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n <= 0) {
            break;  // EAGAIN: nothing more waiting
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            // An overflow event carries no name and the lost ones may have been about this table,
            // so it counts as relevant.
            if (ev->mask & IN_Q_OVERFLOW) {
                relevant = true;
            } else if (ev->len > 0) {
                const std::string name(ev->name, ::strnlen(ev->name, ev->len));
                relevant = relevant || name == m_name || name == m_name + "-journal" ||
                           name == m_name + "-wal";
            }
            // The name's padding is part of len: a 16-byte header with len 16 moves on by 32
            // bytes.
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        }
    }
    return relevant;
}

Status NativeChangeWatch::check(bool* changed) {
    *changed = false;
    // Events are drained before the stamp is read, so a write that comes in between leaves a new
    // event waiting.
    const bool relevant = drainEvents();
    if (!relevant && m_interval == 0) {
        return Status::ok();  // only other files of the directory were written
    }
    std::int64_t stamp = 0;
    if (!m_stamp(&stamp)) {
        // The file is busy or gone for the moment; the next event or look tries again.
        return Status::ok();
    }
    *changed = !m_stamped || stamp != m_lastStamp;
    // Several commits between two checks count as one change: after 7, a stamp of 9 reports true
    // once, and 9 again reports false.
    m_lastStamp = stamp;
    m_stamped = true;
    return Status::ok();
}

}  // namespace firma::engine::detail
