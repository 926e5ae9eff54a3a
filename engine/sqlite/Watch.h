// Inside the native driver: the change watch of a table file (ChangeWatch.h).
//
// The descriptor is an inotify instance watching the table's directory for writes to the
// table file, its rollback journal and its write-ahead log (a journal deleted or a log written
// is another program's commit; so is a write of the file itself). Events about other files
// there (the other tables, lock files) wake it too but are passed over without reading the
// table. check() then asks the cursor's own connection for SQLite's data version, which
// changes with every commit of another connection to the file and never with this one's own.
//
// A directory on a file system that does not pass on other machines' writes (NFS, SMB/CIFS,
// FUSE, 9P, AFS, Ceph, Coda, OCFS2, NCP), or one that inotify cannot watch (no watches left),
// gets a look every kSlowLook milliseconds besides: one data version read, nothing more.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/ChangeWatch.h"

namespace firma::engine::detail {

class NativeChangeWatch final : public ChangeWatch {
public:
    // How the watch reads the data version of the cursor's connection (false: it cannot).
    using StampFn = std::function<bool(std::int64_t* stamp)>;
    static constexpr int kSlowLook = 2000;

    // `notify` false: no inotify at all, as on a file system that cannot tell (tests).
    static Status open(const std::string& tablePath, StampFn stamp, bool notify,
                       std::unique_ptr<ChangeWatch>* out);
    ~NativeChangeWatch() override;

    int descriptor() const override { return m_fd; }
    int pollInterval() const override { return m_interval; }
    Status check(bool* changed) override;

    // Whether the file system of `dir` passes other machines' writes on to inotify.
    static bool notifiesOthersWrites(const std::string& dir);

private:
    NativeChangeWatch() = default;
    // Reads every waiting event; true when one is about the table's files (or events were lost).
    bool drainEvents();

    int m_fd = -1;
    int m_interval = 0;
    std::string m_name;  // the table file's name in its directory
    std::string m_path;
    StampFn m_stamp;
    std::int64_t m_lastStamp = 0;
    bool m_stamped = false;
};

}  // namespace firma::engine::detail
