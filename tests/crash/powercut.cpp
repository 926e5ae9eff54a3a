// A power cut inside a program that writes table files, for the power-loss rounds
// (power_rounds.cpp). Loaded with LD_PRELOAD into a writer or into firma-admin; does nothing
// unless FIRMA_POWERCUT is set:
//
//   FIRMA_POWERCUT="cut=N seed=S dir=DIR report=FILE [sector=512] [device=none|unix]"
//
// What it does:
//   - An SQLite VFS wrapping "unix" becomes the default. It counts what reaches the disk:
//     every write and truncation of a table file, its journal or log, every creation and
//     deletion of such a file, and (through fsync and fdatasync, which it wraps as well) every
//     sync of a file in DIR or of DIR itself. Each of these is an event; before event N the power
//     goes: the files in DIR are put into a state that a disk may be found in after a power
//     loss at that moment, the report says what was done, and the process ends at once with
//     exit code 86 (kPowerCutExit). With cut=0 nothing is cut, and the report gets the number
//     of events at exit.
//   - The writes still reach the file at once (the program reads back what it wrote, as from
//     the page cache); beside that the layer keeps, for each file, its content as of its last
//     sync (fsync or fdatasync of any descriptor of it) and the writes and truncations since.
//
// The model of a power loss (what may be on the disk afterwards):
//   - Data: a file holds its content as of its last sync, and each write or truncation since,
//     in order, is there, or is not, or (a write) is torn: each of its sectors (`sector` bytes,
//     aligned in the file) is there, or is not, or holds garbage. With device=none (the default)
//     the layer tells SQLite that the device promises nothing (no atomic writes, no safe append,
//     no power-safe overwrite), and a garbage sector is garbage over all its bytes, also those
//     that the write did not touch; with device=unix it tells what the unix VFS tells (power-
//     safe overwrite) and garbage stays within the bytes written. A torn write that made the
//     file longer leaves zeros where its sectors did not arrive, as a file system that never
//     shows stale blocks does; a lost one leaves the file as long as it was.
//   - Names: a file created or deleted in DIR since the last sync of DIR is there or not (a
//     deleted one with its content as above); a name whose file was replaced is either file or
//     none. Between syncs of DIR nothing else is promised.
//   - Rights and owners: a change by fchmod or fchown since the last fsync of that file may be
//     undone.
//   - SQLite is told the sector size `sector` (default 512).
// Only files in DIR are cut; a file of SQLite's elsewhere (temporary files) is left as it is.
// Other files in DIR (the tables' lock files) are followed by their names and rights only.
// A program's start is taken as a moment when everything in DIR is lasting.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kPowerCutExit = 86;

struct Settings {
    bool active = false;
    long cut = 0;
    std::uint64_t seed = 1;
    std::string dir;
    std::string report;
    int sector = 512;
    bool deviceAsUnix = false;
};

// A write or a truncation since the file's last sync.
struct Change {
    bool truncate = false;
    sqlite3_int64 offset = 0;  // a write's offset, or the size a truncation cut to
    std::string data;
};

// One file (one inode) as the layer knows it.
struct FileState {
    std::string path;
    bool created = false;  // made by this process (its name is not lasting before a sync of DIR)
    std::string synced;    // the content as of the last sync
    std::vector<Change> since;
    bool deleted = false;
};

// What the directory held at its last sync: a name and the file under it.
struct Entry {
    FileState* file = nullptr;  // null: a file the layer does not follow
    ino_t ino = 0;
};

// A change of rights or owner not yet made lasting: the rights and owner before it.
struct Attributes {
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

// The layer's state. Made on first use, never destroyed: the loader runs install() before or
// after this file's static constructors, and the C library's syncs may come at any time.
struct State {
    Settings settings;
    std::recursive_mutex mutex;
    long events = 0;
    std::vector<std::unique_ptr<FileState>> files;  // never freed: names may still refer to them
    std::map<std::pair<dev_t, ino_t>, FileState*> live;
    std::map<std::string, Entry> syncedNames;  // DIR's names at its last sync
    std::map<ino_t, Attributes> unsyncedAttributes;
    sqlite3_vfs* unixVfs = nullptr;
    sqlite3_vfs vfs{};
};

State& state() {
    static State* s = new State;
    return *s;
}

using SyncFn = int (*)(int);
using FchmodFn = int (*)(int, mode_t);
using FchownFn = int (*)(int, uid_t, gid_t);

SyncFn realFsync() {
    static SyncFn f = reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, "fsync"));
    return f;
}
SyncFn realFdatasync() {
    static SyncFn f = reinterpret_cast<SyncFn>(::dlsym(RTLD_NEXT, "fdatasync"));
    return f;
}
FchmodFn realFchmod() {
    static FchmodFn f = reinterpret_cast<FchmodFn>(::dlsym(RTLD_NEXT, "fchmod"));
    return f;
}
FchownFn realFchown() {
    static FchownFn f = reinterpret_cast<FchownFn>(::dlsym(RTLD_NEXT, "fchown"));
    return f;
}

std::string readAll(int fd) {
    std::string out;
    char buf[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = ::pread(fd, buf, sizeof buf, at);
        if (n <= 0) {
            break;
        }
        out.append(buf, static_cast<std::size_t>(n));
        at += n;
    }
    return out;
}

std::string readPath(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string s = readAll(fd);
    ::close(fd);
    return s;
}

std::string dirOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string baseOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The directory's real path, to compare with DIR.
std::string realDir(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    std::string s = r ? r : path;
    std::free(r);
    return s;
}

bool inCutDir(const std::string& path) {
    return !state().settings.dir.empty() && realDir(dirOf(path)) == state().settings.dir;
}

// The path that descriptor `fd` has open.
std::string fdPath(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char buf[4096];
    const ssize_t n = ::readlink(link, buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Whether `fd` is DIR itself or a file in it.
bool fdInCutDir(int fd, bool* isDir) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    *isDir = S_ISDIR(st.st_mode);
    const std::string path = fdPath(fd);
    return *isDir ? realDir(path) == state().settings.dir : inCutDir(path);
}

std::map<std::string, Entry> namesNow() {
    std::map<std::string, Entry> names;
    DIR* d = ::opendir(state().settings.dir.c_str());
    if (!d) {
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        struct stat st {};
        if (::lstat((state().settings.dir + "/" + name).c_str(), &st) != 0) {
            continue;
        }
        Entry entry;
        entry.ino = st.st_ino;
        auto it = state().live.find({st.st_dev, st.st_ino});
        entry.file = it == state().live.end() ? nullptr : it->second;
        names[name] = entry;
    }
    ::closedir(d);
    return names;
}

void appendReport(const std::string& text) {
    if (state().settings.report.empty()) {
        return;
    }
    const int fd =
        ::open(state().settings.report.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

// --- the power cut ---------------------------------------------------------------------------

class Cut {
  public:
    explicit Cut(std::uint64_t seed) : m_random(seed) {}

    // The content that `file` is found with after the cut (computed once per file).
    const std::string& content(FileState* file) {
        auto it = m_content.find(file);
        if (it != m_content.end()) {
            return it->second;
        }
        std::string image = file->synced;
        int kept = 0, lost = 0, torn = 0;
        for (const Change& c : file->since) {
            const int dice = pick(3);
            if (c.truncate) {
                if (dice == 0) {
                    ++lost;
                } else {
                    image.resize(static_cast<std::size_t>(c.offset));
                    ++kept;
                }
                continue;
            }
            if (dice == 0) {
                ++lost;
                continue;
            }
            const auto end = static_cast<std::size_t>(c.offset) + c.data.size();
            if (image.size() < end) {
                image.resize(end, '\0');
            }
            if (dice == 1) {
                image.replace(static_cast<std::size_t>(c.offset), c.data.size(), c.data);
                ++kept;
                continue;
            }
            ++torn;
            tear(&image, c);
        }
        m_log << "  " << baseOf(file->path) << (file->deleted ? " (deleted)" : "") << ": "
              << file->synced.size() << " bytes synced, " << file->since.size()
              << " changes since (" << kept << " there, " << lost << " lost, " << torn << " torn), "
              << image.size() << " bytes after the cut\n";
        return m_content.emplace(file, std::move(image)).first->second;
    }

    void run(const std::string& what) {
        m_log << "cut before event " << state().events << ": " << what << "\n";
        const std::map<std::string, Entry> now = namesNow();
        std::set<std::string> names;
        for (const auto& [name, e] : state().syncedNames) {
            names.insert(name);
        }
        for (const auto& [name, e] : now) {
            names.insert(name);
        }
        for (const std::string& name : names) {
            const auto was = state().syncedNames.find(name);
            const auto is = now.find(name);
            const std::string path = state().settings.dir + "/" + name;
            // The same file under the name then and now (a file there when the program
            // started is followed only once it is opened).
            const bool same =
                was != state().syncedNames.end() && is != now.end() &&
                was->second.ino == is->second.ino &&
                (was->second.file == is->second.file ||
                 (was->second.file == nullptr && is->second.file && !is->second.file->created));
            if (same) {
                if (is->second.file) {
                    writeBack(path, content(is->second.file), false);
                }
                continue;
            }
            // The name changed since the directory's last sync: the file it had then (when
            // the layer knows its content), none, or the one it has now.
            std::vector<int> choices = {1};
            if (was != state().syncedNames.end() && was->second.file) {
                choices.push_back(0);
            }
            if (is != now.end()) {
                choices.push_back(2);
            }
            const int choice =
                choices[static_cast<std::size_t>(pick(static_cast<int>(choices.size())))];
            if (choice == 0) {
                m_log << "  " << name << ": as at the directory's last sync\n";
                if (is != now.end()) {
                    ::unlink(path.c_str());
                }
                writeBack(path, content(was->second.file), true);
            } else if (choice == 1) {
                m_log << "  " << name << ": gone\n";
                ::unlink(path.c_str());
            } else {
                m_log << "  " << name << ": there\n";
                if (is->second.file) {
                    writeBack(path, content(is->second.file), false);
                }
            }
        }
        // Rights and owners changed since the file's last fsync: as before, or as now.
        for (const auto& [name, e] : namesNow()) {
            const auto a = state().unsyncedAttributes.find(e.ino);
            if (a == state().unsyncedAttributes.end() || pick(2) == 0) {
                continue;
            }
            const std::string path = state().settings.dir + "/" + name;
            m_log << "  " << name << ": rights and owner as before their change\n";
            if (::lchown(path.c_str(), a->second.uid, a->second.gid) != 0) {
                m_log << "    (owner not restored: " << std::strerror(errno) << ")\n";
            }
            ::chmod(path.c_str(), a->second.mode & 07777);
        }
        appendReport(m_log.str());
    }

  private:
    int pick(int n) { return static_cast<int>(m_random() % static_cast<std::uint64_t>(n)); }

    void tear(std::string* image, const Change& c) {
        const auto sector = static_cast<std::size_t>(state().settings.sector);
        const auto begin = static_cast<std::size_t>(c.offset);
        const auto end = begin + c.data.size();
        for (std::size_t s = begin / sector * sector; s < end; s += sector) {
            const std::size_t from = std::max(s, begin);
            const std::size_t to = std::min(s + sector, end);
            const int dice = pick(10);
            if (dice < 4) {
                image->replace(from, to - from, c.data, from - begin, to - from);
            } else if (dice < 9) {
                // not written
            } else {
                // Garbage: over the whole sector when the device promises nothing.
                std::size_t gFrom = from, gTo = to;
                if (!state().settings.deviceAsUnix) {
                    gFrom = s;
                    gTo = std::min(s + sector, std::max(image->size(), end));
                }
                for (std::size_t i = gFrom; i < gTo; ++i) {
                    (*image)[i] = static_cast<char>(m_random());
                }
            }
        }
    }

    void writeBack(const std::string& path, const std::string& image, bool create) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0644);
        if (fd < 0) {
            m_log << "  (cannot write " << path << ": " << std::strerror(errno) << ")\n";
            return;
        }
        std::size_t done = 0;
        while (done < image.size()) {
            const ssize_t n =
                ::pwrite(fd, image.data() + done, image.size() - done, static_cast<off_t>(done));
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        if (::ftruncate(fd, static_cast<off_t>(image.size())) != 0) {
            m_log << "  (cannot truncate " << path << ")\n";
        }
        ::close(fd);
    }

    std::mt19937_64 m_random;
    std::map<FileState*, std::string> m_content;
    std::ostringstream m_log;
};

// Counts an event; before the chosen one, the power goes.
void event(const std::string& what) {
    if (!state().settings.active) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    ++state().events;
    if (state().settings.cut > 0 && state().events == state().settings.cut) {
        Cut cut(state().settings.seed);
        cut.run(what);
        ::_exit(kPowerCutExit);
    }
}

// After a successful sync of `fd`: its data (and with fsync its rights) are lasting; a synced
// directory DIR keeps its names.
void synced(int fd, bool isDir, bool withAttributes) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (isDir) {
        state().syncedNames = namesNow();
        return;
    }
    if (withAttributes) {
        state().unsyncedAttributes.erase(st.st_ino);
    }
    auto it = state().live.find({st.st_dev, st.st_ino});
    if (it != state().live.end()) {
        it->second->synced = readAll(fd);
        it->second->since.clear();
    }
}

void noteAttributes(int fd) {
    struct stat st {};
    bool isDir = false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !fdInCutDir(fd, &isDir)) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    state().unsyncedAttributes.emplace(st.st_ino, Attributes{st.st_mode, st.st_uid, st.st_gid});
}

// --- the VFS ---------------------------------------------------------------------------------

struct CutFile {
    sqlite3_file base;
    FileState* state;  // null: not followed (temporary files, files outside DIR)
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

CutFile* cutFile(sqlite3_file* f) {
    return reinterpret_cast<CutFile*>(f);
}

int xClose(sqlite3_file* f) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xClose(c->real());
}
int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xRead(c->real(), buf, n, at);
}
int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
    CutFile* c = cutFile(f);
    if (c->state) {
        event("write " + baseOf(c->state->path) + " " + std::to_string(n) + " bytes at " +
              std::to_string(at));
    }
    const int rc = c->real()->pMethods->xWrite(c->real(), buf, n, at);
    if (rc == SQLITE_OK && c->state) {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        c->state->since.push_back(Change{
            false, at, std::string(static_cast<const char*>(buf), static_cast<std::size_t>(n))});
    }
    return rc;
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
    CutFile* c = cutFile(f);
    if (c->state) {
        event("truncate " + baseOf(c->state->path) + " to " + std::to_string(size));
    }
    const int rc = c->real()->pMethods->xTruncate(c->real(), size);
    if (rc == SQLITE_OK && c->state) {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        c->state->since.push_back(Change{true, size, {}});
    }
    return rc;
}
int xSync(sqlite3_file* f, int flags) {
    // The syncs themselves are counted where they reach the system (fsync, fdatasync).
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xSync(c->real(), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xFileSize(c->real(), size);
}
int xLock(sqlite3_file* f, int level) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xLock(c->real(), level);
}
int xUnlock(sqlite3_file* f, int level) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xUnlock(c->real(), level);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xCheckReservedLock(c->real(), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xFileControl(c->real(), op, arg);
}
int xSectorSize(sqlite3_file*) {
    return state().settings.sector;
}
int xDeviceCharacteristics(sqlite3_file* f) {
    CutFile* c = cutFile(f);
    return state().settings.deviceAsUnix ? c->real()->pMethods->xDeviceCharacteristics(c->real())
                                         : 0;
}
int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xShmMap(c->real(), page, size, extend, out);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xShmLock(c->real(), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
    CutFile* c = cutFile(f);
    c->real()->pMethods->xShmBarrier(c->real());
}
int xShmUnmap(sqlite3_file* f, int deleteFlag) {
    CutFile* c = cutFile(f);
    return c->real()->pMethods->xShmUnmap(c->real(), deleteFlag);
}
int xFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;  // every read goes through xRead
    return SQLITE_OK;
}
int xUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

const sqlite3_io_methods kMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    CutFile* c = cutFile(f);
    c->base.pMethods = nullptr;
    c->state = nullptr;
    const int kinds = SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_WAL |
                      SQLITE_OPEN_SUPER_JOURNAL;
    const bool followed = state().settings.active && name != nullptr && (flags & kinds) != 0 &&
                          (flags & SQLITE_OPEN_DELETEONCLOSE) == 0 && inCutDir(name);
    struct stat before {};
    const bool existed = name != nullptr && ::stat(name, &before) == 0;
    if (followed && !existed && (flags & SQLITE_OPEN_CREATE) != 0) {
        event("create " + baseOf(name));
    }
    const int rc = state().unixVfs->xOpen(state().unixVfs, name, c->real(), flags, outFlags);
    if (rc != SQLITE_OK) {
        return rc;
    }
    c->base.pMethods = &kMethods;
    if (!followed) {
        return rc;
    }
    struct stat st {};
    if (::stat(name, &st) != 0) {
        return rc;
    }
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    auto it = state().live.find({st.st_dev, st.st_ino});
    if (it == state().live.end()) {
        auto file = std::make_unique<FileState>();
        file->path = name;
        // A file that was there is taken as lasting; a new one has nothing lasting yet.
        if (existed) {
            file->synced = readPath(name);
        } else {
            file->created = true;
        }
        it = state().live.emplace(std::make_pair(st.st_dev, st.st_ino), file.get()).first;
        state().files.push_back(std::move(file));
    }
    c->state = it->second;
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir) {
    struct stat st {};
    const bool there = ::stat(name, &st) == 0;
    const bool followed = there && inCutDir(name);
    if (followed) {
        event("delete " + baseOf(name));
    }
    const int rc = state().unixVfs->xDelete(state().unixVfs, name, syncDir);
    if (rc == SQLITE_OK && followed) {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        auto it = state().live.find({st.st_dev, st.st_ino});
        if (it != state().live.end()) {
            it->second->deleted = true;
            state().live.erase(it);
        }
        state().unsyncedAttributes.erase(st.st_ino);
    }
    return rc;
}

int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
    return state().unixVfs->xAccess(state().unixVfs, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return state().unixVfs->xFullPathname(state().unixVfs, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
    return state().unixVfs->xDlOpen(state().unixVfs, name);
}
void xDlError(sqlite3_vfs*, int n, char* out) {
    state().unixVfs->xDlError(state().unixVfs, n, out);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
    return state().unixVfs->xDlSym(state().unixVfs, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) {
    state().unixVfs->xDlClose(state().unixVfs, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
    return state().unixVfs->xRandomness(state().unixVfs, n, out);
}
int xSleep(sqlite3_vfs*, int us) {
    return state().unixVfs->xSleep(state().unixVfs, us);
}
int xCurrentTime(sqlite3_vfs*, double* out) {
    return state().unixVfs->xCurrentTime(state().unixVfs, out);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
    return state().unixVfs->xGetLastError(state().unixVfs, n, out);
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return state().unixVfs->xCurrentTimeInt64(state().unixVfs, out);
}

void parseSettings(const char* text) {
    std::istringstream in(text);
    std::string word;
    while (in >> word) {
        const auto eq = word.find('=');
        const std::string key = word.substr(0, eq);
        const std::string value = eq == std::string::npos ? std::string() : word.substr(eq + 1);
        if (key == "cut") {
            state().settings.cut = std::strtol(value.c_str(), nullptr, 10);
        } else if (key == "seed") {
            state().settings.seed = std::strtoull(value.c_str(), nullptr, 10);
        } else if (key == "dir") {
            state().settings.dir = realDir(value);
        } else if (key == "report") {
            state().settings.report = value;
        } else if (key == "sector") {
            state().settings.sector = std::atoi(value.c_str());
        } else if (key == "device") {
            state().settings.deviceAsUnix = value == "unix";
        }
    }
    if (state().settings.sector < 512 ||
        (state().settings.sector & (state().settings.sector - 1)) != 0) {
        state().settings.sector = 512;
    }
}

void reportEvents() {
    if (state().settings.active && state().settings.cut == 0) {
        appendReport("events " + std::to_string(state().events) + "\n");
    }
}

__attribute__((constructor)) void install() {
    const char* text = std::getenv("FIRMA_POWERCUT");
    if (!text || !*text) {
        return;
    }
    parseSettings(text);
    state().unixVfs = sqlite3_vfs_find("unix");
    if (!state().unixVfs || state().settings.dir.empty()) {
        std::fprintf(stderr, "powercut: no unix VFS or no dir=\n");
        std::_Exit(2);
    }
    state().vfs = sqlite3_vfs{};
    state().vfs.iVersion = 2;
    state().vfs.szOsFile = static_cast<int>(sizeof(CutFile)) + state().unixVfs->szOsFile;
    state().vfs.mxPathname = state().unixVfs->mxPathname;
    state().vfs.zName = "firma-powercut";
    state().vfs.xOpen = xOpen;
    state().vfs.xDelete = xDelete;
    state().vfs.xAccess = xAccess;
    state().vfs.xFullPathname = xFullPathname;
    state().vfs.xDlOpen = xDlOpen;
    state().vfs.xDlError = xDlError;
    state().vfs.xDlSym = xDlSym;
    state().vfs.xDlClose = xDlClose;
    state().vfs.xRandomness = xRandomness;
    state().vfs.xSleep = xSleep;
    state().vfs.xCurrentTime = xCurrentTime;
    state().vfs.xGetLastError = xGetLastError;
    state().vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    state().settings.active = true;
    state().syncedNames = namesNow();  // what is there when the program starts is taken as lasting
    if (sqlite3_vfs_register(&state().vfs, 1) != SQLITE_OK) {
        std::fprintf(stderr, "powercut: cannot register the VFS\n");
        std::_Exit(2);
    }
    std::atexit(reportEvents);
}

}  // namespace

// The system's syncs, counted and followed (the process calls these instead of the C
// library's, which they call in turn).
namespace {

int sync(int fd, bool withAttributes) {
    bool isDir = false;
    const bool followed = state().settings.active && fdInCutDir(fd, &isDir);
    if (followed) {
        event(std::string(withAttributes ? "fsync " : "fdatasync ") + baseOf(fdPath(fd)) +
              (isDir ? " (the directory)" : ""));
    }
    const int rc = withAttributes ? realFsync()(fd) : realFdatasync()(fd);
    if (rc == 0 && followed) {
        synced(fd, isDir, withAttributes);
    }
    return rc;
}

}  // namespace

extern "C" int fsync(int fd) {
    return sync(fd, true);
}
extern "C" int fdatasync(int fd) {
    return sync(fd, false);
}

extern "C" int fchmod(int fd, mode_t mode) {
    if (state().settings.active) {
        noteAttributes(fd);
    }
    return realFchmod()(fd, mode);
}

extern "C" int fchown(int fd, uid_t uid, gid_t gid) {
    if (state().settings.active) {
        noteAttributes(fd);
    }
    return realFchown()(fd, uid, gid);
}
