// Inside the table-file driver: which version of a table file is on the disk, and what this
// process has already found out about a version.
//
// A table file's version is read without SQLite and without a lock: the file's device, inode,
// size, change and modification times, the change counter in its header (which SQLite raises
// with every commit in rollback-journal mode), and, when a write-ahead log lies beside it, the
// log's size, times and header salts (which SQLite renews whenever it starts the log afresh).
// Any write to the file or its log, by SQLite or by anything else, changes at least one of
// them: a commit raises the counter or grows or renews the log, and the kernel sets a file's
// change time at every write and no program can set it back.
//
// What is costly to find out about a file and holds for as long as its version does (its
// checked description, SQLite's verdict on damage) is kept per process in a VersionCache, so
// that the second opening of an unchanged file does not pay again. A finding is put in only
// when the version read before the work equals the version read after it, so that it cannot
// belong to a version it was not made from.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace firma::engine::detail {

struct FileVersion {
    std::uint64_t dev = 0, ino = 0;
    std::int64_t size = 0;
    std::int64_t ctimeNs = 0, mtimeNs = 0;
    std::array<unsigned char, 8> header{};  // the change counter, and the schema cookie
    bool wal = false;                       // a log lies beside the file
    std::int64_t walSize = 0, walCtimeNs = 0;
    std::array<unsigned char, 16> walHeader{};  // checkpoint number and salts
    friend bool operator==(const FileVersion&, const FileVersion&) = default;
};

// Why the file is read through a descriptor kept open: SQLite's locks on a file are POSIX
// record locks, which belong to the process, and closing any descriptor of the file drops
// all of them, those of every connection of the process included. While a damage check runs
// on a thread of its own with its read lock, a descriptor of that file opened and closed
// elsewhere in the process would let another program write under the check (and one closed
// during a write would let it write under the write). So the engine reads a table file's
// header and version only through one descriptor per file that it keeps open for the life of
// the process (at most kKeptFiles of them; beyond, no version is known and nothing is kept).
inline constexpr std::size_t kKeptFiles = 256;

// The descriptor kept for the file now at `path` (a regular file, opened for reading, never
// waiting on a pipe), or -1 with errno set: the file cannot be opened, or so many files are
// kept already (then errno is EMFILE).
// `known`: what stat() said of the path a moment ago.
int keptDescriptor(const std::string& path, const struct stat* known = nullptr);

// The version of the table file at `path`, kept open as `fd` (keptDescriptor), its first 100
// bytes in `head`, already read. False when the log beside it cannot be read.
// `known`: what stat() said of the path a moment ago, of the same file as `fd`.
bool readFileVersion(const std::string& path, int fd, const unsigned char* head,
                     FileVersion* out, const struct stat* known = nullptr);
// The same, reading the header itself.
bool readFileVersion(const std::string& path, FileVersion* out);

// Findings about file versions, kept for the life of the process, the most recent few only.
// Safe to use from several threads.
template <class T>
class VersionCache {
public:
    std::optional<T> find(const FileVersion& v) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->first == v) {
                m_items.splice(m_items.begin(), m_items, it);  // most recent first
                return m_items.front().second;
            }
        }
        return std::nullopt;
    }
    void put(const FileVersion& v, T item) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (auto it = m_items.begin(); it != m_items.end(); ++it) {
            if (it->first.dev == v.dev && it->first.ino == v.ino) {
                m_items.erase(it);  // an older version of the same file is of no more use
                break;
            }
        }
        m_items.emplace_front(v, std::move(item));
        if (m_items.size() > kKept) {
            m_items.pop_back();
        }
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_items.clear();
    }

private:
    static constexpr std::size_t kKept = 64;
    std::mutex m_mutex;
    std::list<std::pair<FileVersion, T>> m_items;
};

}  // namespace firma::engine::detail
