#include "engine/sqlite/Storage.h"
#include "engine/sqlite/StatementClock.h"
#include "engine/sqlite/FileVersion.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace firma::engine::detail {

void bindSql(sqlite3_stmt* stmt, int index, const SqlVal& v) {
    switch (v.kind) {
    case SqlVal::Null: sqlite3_bind_null(stmt, index); break;
    case SqlVal::Int: sqlite3_bind_int64(stmt, index, v.i); break;
    case SqlVal::Real: sqlite3_bind_double(stmt, index, v.d); break;
    case SqlVal::Text:
        sqlite3_bind_text(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    case SqlVal::Blob:
        sqlite3_bind_blob(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
}

void columnSqlInto(sqlite3_stmt* stmt, int index, SqlVal* v) {
    const int type = sqlite3_column_type(stmt, index);
    switch (type) {
    case SQLITE_INTEGER:
        v->kind = SqlVal::Int;
        v->i = sqlite3_column_int64(stmt, index);
        break;
    case SQLITE_FLOAT:
        v->kind = SqlVal::Real;
        v->d = sqlite3_column_double(stmt, index);
        break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
        v->kind = type == SQLITE_TEXT ? SqlVal::Text : SqlVal::Blob;
        const auto* p = type == SQLITE_TEXT
                            ? reinterpret_cast<const char*>(sqlite3_column_text(stmt, index))
                            : static_cast<const char*>(sqlite3_column_blob(stmt, index));
        const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, index));
        if (p) {
            v->s.assign(p, n);
        } else {
            v->s.clear();
        }
        return;
    }
    default: v->kind = SqlVal::Null; break;
    }
    v->s.clear();
}

SqlVal columnSql(sqlite3_stmt* stmt, int index) {
    SqlVal v;
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        v.kind = SqlVal::Int;
        v.i = sqlite3_column_int64(stmt, index);
        break;
    case SQLITE_FLOAT:
        v.kind = SqlVal::Real;
        v.d = sqlite3_column_double(stmt, index);
        break;
    case SQLITE_TEXT: {
        v.kind = SqlVal::Text;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        v.s.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        break;
    }
    case SQLITE_BLOB: {
        v.kind = SqlVal::Blob;
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, index));
        v.s.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        break;
    }
    default: break;
    }
    return v;
}


namespace {

std::int64_t monotonicMicroseconds() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// While another program holds the file for a write, SQLite asks this whether to try again:
// short, uneven waits (0.1 to 1.5 ms) until kBusyWaitMs have passed. SQLite's own timeout backs
// off to 100 ms between tries, so that under many writers at once a waiting writer could keep
// missing every moment the file was free until its time ran out.
int waitWhileBusy(void* arg, int tries) {
    auto* wait = static_cast<BusyWait*>(arg);
    const std::int64_t now = monotonicMicroseconds();
    if (tries == 0) {
        wait->since = now;
        wait->lastWaitMs = now / 1000;
    } else if (now - wait->since >= std::int64_t(wait->limitMs) * 1000) {
        return 0;
    }
    WaitTicker ticker{wait->wait, wait->lastWaitMs};
    ticker.tick(wait->since / 1000, now / 1000);
    wait->lastWaitMs = ticker.lastMs;
    // Uneven from try to try and from process to process, without state of its own.
    const auto spread = static_cast<unsigned>(tries) * 2654435761u + static_cast<unsigned>(::getpid());
    const int us = tries < 20 ? 100 + static_cast<int>(spread % 200)
                              : 300 + static_cast<int>(spread % 1200);
    ::usleep(static_cast<useconds_t>(us));
    return 1;
}

}  // namespace

void waitFairlyWhileBusy(sqlite3* db, BusyWait* wait) {
    sqlite3_busy_handler(db, waitWhileBusy, wait);
}

void configureConnection(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db, kBusyWaitMs);
}

const char* affinityFor(FieldType type, SubType sub) {
    switch (type) {
    case FieldType::Bool:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: return "INTEGER";
    case FieldType::Float: return "REAL";
    case FieldType::Bytes:
    case FieldType::VarBytes: return "BLOB";
    case FieldType::Blob:
        return sub == SubType::Memo || sub == SubType::FmtMemo ? "TEXT" : "BLOB";
    default: return "TEXT";
    }
}

Code codeForSqlite(int rc) {
    switch (rc) {
    case SQLITE_CONSTRAINT_NOTNULL: return Code::RequiredValueMissing;
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID: return Code::KeyViolation;
    // RAISE(ABORT, '...') and its kin in a trigger: the trigger's own message is SQLite's.
    case SQLITE_CONSTRAINT_TRIGGER: return Code::TriggerRefused;
    // The engine stops a statement only when it runs past the alias's STATEMENT TIMEOUT.
    case SQLITE_INTERRUPT: return Code::StatementTimeout;
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY: return Code::NeedsRecovery;
    case SQLITE_IOERR_NOMEM:
    case SQLITE_NOMEM: return Code::Internal;
    default: break;
    }
    switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT: return Code::ConstraintFailed;  // CHECK, foreign key, type, ...
    case SQLITE_BUSY: return Code::Busy;
    case SQLITE_LOCKED: return Code::InUse;
    case SQLITE_READONLY: return Code::TableReadOnly;
    case SQLITE_NOTADB: return Code::NotATable;
    case SQLITE_CORRUPT: return Code::Damaged;
    case SQLITE_FULL: return Code::DiskFull;
    case SQLITE_PERM:
    case SQLITE_AUTH: return Code::AccessDenied;
    case SQLITE_CANTOPEN: return Code::CannotOpen;
    case SQLITE_IOERR: return Code::IoError;
    default: return Code::Internal;
    }
}


namespace {

// Why a write to the table at `path` failed, when SQLite no longer knows the system's reason
// (its last errno is overwritten by the rollback that follows): no room left on the file's
// disk, or the file size limit of this process reached. Empty when neither is the case.
std::string noRoomReason(const std::string& path) {
    const std::string dir = std::filesystem::path(path).has_parent_path()
                                ? std::filesystem::path(path).parent_path().string()
                                : std::string(".");
    constexpr std::uint64_t kSlack = 256 * 1024;  // a few pages of a write that did not fit
    struct statvfs fs {};
    if (::statvfs(dir.c_str(), &fs) == 0 &&
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kSlack) {
        return std::strerror(ENOSPC);
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::uint64_t largest = 0;
        for (const std::string& file : {path, path + "-journal", path + "-wal"}) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0) {
                largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(st.st_size));
            }
        }
        if (largest + kSlack >= limit.rlim_cur) {
            return std::string(std::strerror(EFBIG)) + ": this program may write files of " +
                   std::to_string(limit.rlim_cur) + " bytes at most";
        }
    }
    return {};
}

}  // namespace

Status sqliteError(sqlite3* db, int rc, const std::string& path) {
    Code code = codeForSqlite(rc);
    // Where SQLite failed on a file, the operating system's reason is the real cause: a full
    // disk shows as an I/O error of a write, a permission as a file that cannot be opened.
    const int err = db ? sqlite3_system_errno(db) : 0;
    const bool fileWork = (rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CANTOPEN ||
                          (rc & 0xFF) == SQLITE_FULL;
    if (fileWork && err != 0) {
        const Code byErrno = codeForErrno(err, Code::CannotOpen);
        if (byErrno != Code::IoError || code == Code::CannotOpen) {
            code = byErrno;
        }
    }
    Status s = Status::error(code, tableContext(path));
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    std::string line = std::string("SQLite: ") + (msg ? msg : sqlite3_errstr(rc));
    if (fileWork && err != 0) {
        line += std::string(" (") + std::strerror(err) + ")";
    }
    s.with(line);
    const bool write = rc == SQLITE_FULL || rc == SQLITE_IOERR_WRITE ||
                       rc == SQLITE_IOERR_TRUNCATE || rc == SQLITE_IOERR_FSYNC ||
                       rc == SQLITE_IOERR_DIR_FSYNC;
    if (write && (err == 0 || err == ENOSPC || err == EFBIG)) {
        if (std::string why = noRoomReason(path); !why.empty()) {
            Status full = Status::error(Code::DiskFull, tableContext(path));
            full.with(line).with(why);
            return full;
        }
    }
    return s;
}

Status exec(sqlite3* db, const std::string& sql, const std::string& path) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

Status prepare(sqlite3* db, const std::string& sql, const std::string& path, Stmt* out) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return sqliteError(db, rc, path);
    }
    *out = Stmt(s);
    return Status::ok();
}

namespace {

Status notATable(const std::string& path, const std::string& why) {
    return Status::error(Code::NotATable, tableContext(path)).with(why);
}

}  // namespace

namespace {

std::string countTrigger(const char* name, const char* when, const char* step,
                         const std::string& sqlTable) {
    return std::string("CREATE TRIGGER \"") + name + "\" AFTER " + when + " ON " +
           quoteIdent(sqlTable) +
           " BEGIN UPDATE firma_meta SET value = CAST(value AS INTEGER) " + step +
           " 1 WHERE key = 'row_count'; END";
}

}  // namespace

std::string rowsAddedTrigger(const std::string& sqlTable) {
    return countTrigger("firma_rows_added", "INSERT", "+", sqlTable);
}

std::string rowsRemovedTrigger(const std::string& sqlTable) {
    return countTrigger("firma_rows_removed", "DELETE", "-", sqlTable);
}

std::optional<std::int64_t> parseRowCount(std::string_view text) {
    std::int64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0 ||
        n > kMaxRowCount) {
        return std::nullopt;
    }
    return n;
}

bool rowCountKept(const TableMeta& meta) {
    return meta.rowCount.has_value() && meta.addedTrigger == rowsAddedTrigger(meta.sqlTable) &&
           meta.removedTrigger == rowsRemovedTrigger(meta.sqlTable);
}

Status dropRowCount(sqlite3* db, const std::string& path) {
    return exec(db,
                "DROP TRIGGER IF EXISTS \"firma_rows_added\"; "
                "DROP TRIGGER IF EXISTS \"firma_rows_removed\"",
                path);
}

Status keepRowCount(sqlite3* db, const std::string& path, const std::string& sqlTable,
                    std::optional<std::int64_t> rows) {
    Status s = dropRowCount(db, path);
    if (s) {
        s = exec(db, rowsAddedTrigger(sqlTable) + "; " + rowsRemovedTrigger(sqlTable), path);
    }
    if (s) {
        s = exec(db,
                 "INSERT OR REPLACE INTO firma_meta(key, value) VALUES ('row_count', CAST(" +
                     (rows ? std::to_string(*rows)
                           : "(SELECT count(*) FROM " + quoteIdent(sqlTable) + ")") +
                     " AS TEXT))",
                 path);
    }
    return s;
}

std::string keptRowCountQuery(const std::string& sqlTable) {
    return "SELECT value FROM firma_meta WHERE key = 'row_count' AND "
           "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND ((name = "
           "'firma_rows_added' AND sql = " +
           quoteLiteral(rowsAddedTrigger(sqlTable)) +
           ") OR (name = 'firma_rows_removed' AND sql = " +
           quoteLiteral(rowsRemovedTrigger(sqlTable)) + "))) = 2";
}

Status readKeptRowCount(sqlite3* db, sqlite3_stmt* query, const std::string& path,
                        std::int64_t* rows, bool* kept) {
    *kept = false;
    const int rc = sqlite3_step(query);
    if (rc == SQLITE_ROW) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        const std::optional<std::int64_t> n = parseRowCount(
            p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(query, 0)))
              : std::string_view());
        if (n) {
            *kept = true;
            *rows = *n;
        }
    }
    sqlite3_reset(query);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

FileAccess fileAccess(const std::string& path, const struct stat* known) {
    struct stat st {};
    if (known) {
        st = *known;
    } else if (::stat(path.c_str(), &st) != 0) {
        return FileAccess::Missing;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
        return FileAccess::ReadOnly;
    }
    const std::filesystem::path p(path);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    return ::access(dir.c_str(), W_OK) == 0 ? FileAccess::Writable : FileAccess::ReadOnly;
}

namespace {

// "file:" URI of a path, for opening with URI parameters.
std::string fileUri(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file:";
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Opens one connection to the table file (`name` a path, or a URI with SQLITE_OPEN_URI in
// `flags`) and reads the description through it. On failure nothing stays open.
Status connectAndRead(const std::string& path, const std::string& name, int flags, sqlite3** db,
                      TableMeta* meta) {
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(name.c_str(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_extended_result_codes(h, 1);
        Status s = sqliteError(h, sqlite3_extended_errcode(h), path);
        sqlite3_close_v2(h);
        return s;
    }
    sqlite3_extended_result_codes(h, 1);
    configureConnection(h);
    Status s = readMeta(h, path, meta);
    if (!s) {
        sqlite3_close_v2(h);
        return s;
    }
    *db = h;
    return Status::ok();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

bool readAt(int fd, void* buf, std::size_t n, off_t at) {
    return ::pread(fd, buf, n, at) == static_cast<ssize_t>(n);
}

bool validPageSize(std::uint32_t n) {
    return n >= 512 && n <= 65536 && (n & (n - 1)) == 0;
}

constexpr char kSqliteHeader[] = "SQLite format 3";  // with its closing zero: 16 bytes

// Whether the rollback journal beside a table holds, among the records that a rollback
// restores, the table's first page beginning with SQLite's header (the journal's layout is
// SQLite's file format: a header of one sector with the record count, the sector size and the
// page size, then records of a page number, the page and a checksum).
bool firstPageInJournal(const std::string& journal) {
    const int fd = ::open(journal.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    static const unsigned char kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    unsigned char head[28];
    struct stat st {};
    bool found = false;
    if (::fstat(fd, &st) == 0 && readAt(fd, head, sizeof head, 0) &&
        std::memcmp(head, kMagic, sizeof kMagic) == 0) {
        const std::uint32_t records = bigEndian32(head + 8);
        const std::uint32_t sector = bigEndian32(head + 20);
        const std::uint32_t page = bigEndian32(head + 24);
        if (validPageSize(page) && sector >= 32 && sector <= 65536 && (sector & (sector - 1)) == 0) {
            const off_t size = page + 8;
            for (std::uint32_t i = 0; i < records && !found; ++i) {
                const off_t at = sector + static_cast<off_t>(i) * size;
                unsigned char rec[4 + 16];
                if (at + size > st.st_size || !readAt(fd, rec, sizeof rec, at)) {
                    break;
                }
                found = bigEndian32(rec) == 1 && std::memcmp(rec + 4, kSqliteHeader, 16) == 0;
            }
        }
    }
    ::close(fd);
    return found;
}

// The same for a write-ahead log: a frame of the first page, of the log's current salts,
// whose page begins with SQLite's header (a 32-byte header with the page size and the salts,
// then frames of a 24-byte header and the page).
bool firstPageInLog(const std::string& log) {
    const int fd = ::open(log.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return false;
    }
    unsigned char head[32];
    struct stat st {};
    bool found = false;
    if (::fstat(fd, &st) == 0 && readAt(fd, head, sizeof head, 0) &&
        (bigEndian32(head) & 0xFFFFFFFEu) == 0x377f0682u && validPageSize(bigEndian32(head + 8))) {
        const off_t size = 24 + static_cast<off_t>(bigEndian32(head + 8));
        for (off_t at = 32; at + size <= st.st_size && !found; at += size) {
            unsigned char frame[24 + 16];
            if (!readAt(fd, frame, sizeof frame, at)) {
                break;
            }
            found = bigEndian32(frame) == 1 && std::memcmp(frame + 8, head + 16, 8) == 0 &&
                    std::memcmp(frame + 24, kSqliteHeader, 16) == 0;
        }
    }
    ::close(fd);
    return found;
}

// Whether SQLite reads the file whole as it lies on the disk, journal ignored (its quick check
// passes).
bool intactAsItLies(const std::string& path) {
    sqlite3* db = nullptr;
    bool intact = false;
    if (sqlite3_open_v2((fileUri(path) + "?immutable=1").c_str(), &db,
                        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
            intact = text && std::strcmp(text, "ok") == 0;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close_v2(db);
    return intact;
}

// A table whose last write was cut off (a crash, a killed program, a power cut) has a hot
// journal beside it: the pages as they were before that write. SQLite rolls it back when a
// connection that may write reads the file; a read-only connection refuses to read instead
// (SQLITE_READONLY_ROLLBACK). Before anything is written to the file, its description is read
// as the file lies, journal ignored: a foreign SQLite file is refused untouched. Then a
// read-write connection reads it, which rolls the journal back.
//
// The file as it lies holds what the cut-off write had written of its pages: some of them, and
// after a power cut torn ones. What SQLite makes of that (damage, a record too big, a
// description of ours that is half new, a header that is not SQLite's) is what the journal is
// for. Only a file that SQLite reads whole as it lies and that holds no description of ours at
// all is plainly another program's, and left as it is.
Status recoverAndRead(const std::string& path, bool readOnly, sqlite3** db, TableMeta* meta) {
    const std::string journal = exists(path + "-wal") ? path + "-wal" : path + "-journal";
    if (fileAccess(path) != FileAccess::Writable) {
        return Status::error(Code::NeedsRecovery, tableContext(path))
            .with("Journal of the unfinished write: " + journal);
    }
    {
        sqlite3* look = nullptr;
        TableMeta asItLies;
        Status s = connectAndRead(path, fileUri(path) + "?immutable=1",
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &look, &asItLies);
        if (look) {
            sqlite3_close_v2(look);
        }
        const Code c = s.code();
        const bool rollBack = c == Code::Damaged || c == Code::DamagedDescription ||
                              c == Code::Internal ||
                              (c == Code::NotATable && !intactAsItLies(path));
        if (!s && !rollBack) {
            return s;  // busy, no access, an I/O error; or plainly not ours
        }
    }
    Status s = connectAndRead(path, path, SQLITE_OPEN_READWRITE, db, meta);
    if (!s || !readOnly) {
        return s;
    }
    sqlite3_close_v2(*db);
    *db = nullptr;
    return connectAndRead(path, path, SQLITE_OPEN_READONLY, db, meta);
}

}  // namespace

namespace {

// Checked descriptions by file version (FileVersion.h): a second opening of an unchanged file
// takes the description from here instead of reading and checking it again.
VersionCache<TableMeta>& descriptions() {
    static VersionCache<TableMeta> cache;
    return cache;
}

// Opens the connection without reading anything: the description comes from the cache.
Status connectOnly(const std::string& path, int flags, sqlite3** db) {
    sqlite3* h = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_extended_result_codes(h, 1);
    if (rc != SQLITE_OK) {
        Status s = sqliteError(h, sqlite3_extended_errcode(h), path);
        sqlite3_close_v2(h);
        return s;
    }
    configureConnection(h);
    *db = h;
    return Status::ok();
}

}  // namespace

void forgetDescriptions() { descriptions().clear(); }

// A commit is lasting when it returns (see openTableFile).
static void setSynchronous(sqlite3* db) {
    sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr);
}

// Switches the open file to the write-ahead log. Where SQLite cannot (another program is in
// the middle of a write, say), the file goes on with its rollback journal: the mode makes
// posts faster, not safer.
static void useWriteAheadLog(sqlite3* db) {
    sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
}

std::string networkFileSystem(const std::string& path) {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) {
        return {};
    }
    // The kernel's magic numbers of file systems whose files other machines share.
    struct Kind {
        unsigned long magic;
        const char* name;
    };
    static const Kind kinds[] = {
        {0x6969, "nfs"},           {0x517B, "smb"},         {0xFF534D42, "cifs"},
        {0xFE534D42, "smb2"},      {0x73757245, "coda"},    {0x5346414F, "afs"},
        {0x6B414653, "afs"},       {0x564C, "ncp"},         {0x01021997, "9p"},
        {0x00C36400, "ceph"},      {0x65735546, "fuse"},    {0x01161970, "gfs2"},
        {0x7461636F, "ocfs2"},     {0x0BD00BD0, "lustre"},  {0x13661366, "orangefs"},
    };
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    for (const Kind& k : kinds) {
        if (type == k.magic) {
            return k.name;
        }
    }
    return {};
}

Status openTableFile(const std::string& path, bool readOnly, sqlite3** db, TableMeta* meta,
                     FileVersion* version, bool writeAheadLog, const struct stat* known) {
    *db = nullptr;
    // One look at the file: its kind, then its header and version through the descriptor
    // that the process keeps for it (FileVersion.h: a descriptor of it closed here could drop
    // the locks of a damage check running on it).
    unsigned char head[100] = {};
    FileVersion opened;
    bool versioned = false;
    {
        struct stat st {};
        if (known) {
            st = *known;
        } else if (::stat(path.c_str(), &st) != 0) {
            return fileError(errno, Code::TableNotFound, tableContext(path));
        }
        if (S_ISDIR(st.st_mode)) {
            return notATable(path, "it is a directory");
        }
        if (!S_ISREG(st.st_mode)) {
            return notATable(path, "not a regular file");
        }
        int fd = keptDescriptor(path, &st);
        const bool kept = fd >= 0;
        if (!kept && errno == EMFILE) {
            fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // the old way
        }
        if (fd < 0) {
            return fileError(errno == EINVAL ? ENOENT : errno, Code::TableNotFound,
                             tableContext(path));
        }
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        const int err = errno;
        if (kept) {
            versioned = got == static_cast<ssize_t>(sizeof head) &&
                        readFileVersion(path, fd, head, &opened, &st);
        } else {
            ::close(fd);
        }
        if (got < 0) {
            return fileError(err, Code::TableNotFound, tableContext(path));
        }
        if (got < 16 || std::memcmp(head, kSqliteHeader, 16) != 0) {
            // A power cut may tear the first page while a post writes it; SQLite's rollback
            // of the journal (or its log) puts it back, so such a file is recovered, not refused.
            if (!firstPageInJournal(path + "-journal") && !firstPageInLog(path + "-wal")) {
                return notATable(path, "the file is not an SQLite database");
            }
        }
    }
    // A write-ahead log, kept (the file's read and write versions say so) or asked for, needs
    // a disk of this machine.
    const bool inLogMode = head[18] == 2 || head[19] == 2;
    if (inLogMode || (writeAheadLog && !readOnly)) {
        if (const std::string shared = networkFileSystem(path); !shared.empty()) {
            return Status::error(Code::LogNeedsLocalDisk, tableContext(path))
                .with("File system: " + shared +
                      (inLogMode ? std::string(" (the file keeps a write-ahead log)")
                                 : std::string(" (the alias asks for JOURNAL MODE = WAL)")))
                .with(inLogMode ? "Keep the table on a disk of this machine, or have it use a "
                                  "rollback journal again (PRAGMA journal_mode = DELETE)"
                                : "Keep the table on a disk of this machine, or take JOURNAL "
                                  "MODE = WAL out of the alias");
        }
    }
    // Reading never writes to a file unless SQLite finds a journal to roll back or a log to
    // replay beside it. Then the file is looked at read-only first, so that nothing is ever
    // written to a file that turns out not to be ours.
    // (A log whose version this process has seen and checked, file and log alike, is no
    // stranger's: the description kept for that version holds.)
    const bool journal = exists(path + "-journal");
    const bool sidecar = journal || (versioned ? opened.wal : exists(path + "-wal"));
    const int asked = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    const bool switchToLog = writeAheadLog && !readOnly && !inLogMode;
    Status s;
    if (!journal && versioned) {
        if (std::optional<TableMeta> known = descriptions().find(opened)) {
            s = connectOnly(path, asked, db);
            if (!s) {
                return s;
            }
            *meta = std::move(*known);
            if (switchToLog) {
                useWriteAheadLog(*db);
                readFileVersion(path, &opened);
            }
            if (version) {
                *version = opened;
            }
            setSynchronous(*db);
            return Status::ok();
        }
    }
    if (!sidecar) {
        s = connectAndRead(path, path, asked, db, meta);
    } else {
        s = connectAndRead(path, path, SQLITE_OPEN_READONLY, db, meta);
        if (s && !readOnly) {
            // Not hot (left over, or another program is writing): now as asked.
            sqlite3_close_v2(*db);
            *db = nullptr;
            s = connectAndRead(path, path, asked, db, meta);
        }
    }
    if (s.code() == Code::NeedsRecovery) {
        s = recoverAndRead(path, readOnly, db, meta);
    }
    if (!s) {
        return s;
    }
    // The description read is that of the version seen before it when nothing changed
    // meanwhile; a journal rolled back or a log replayed makes another version.
    FileVersion after;
    const bool same = versioned && readFileVersion(path, &after) && after == opened;
    if (same && !journal) {
        descriptions().put(opened, *meta);
    }
    if (switchToLog) {
        useWriteAheadLog(*db);
    }
    if (version) {
        *version = same && !switchToLog ? opened
                                        : (readFileVersion(path, &after) ? after : FileVersion{});
    }
    // A commit is lasting when it returns: the journal is synced before the table is written,
    // the table before the journal goes, and (EXTRA, not FULL) the directory after the journal
    // is deleted. Under FULL the deletion, which is the commit, may still be in the page cache
    // when the power goes; the journal is then back on the disk and the next opening rolls the
    // acknowledged post back.
    setSynchronous(*db);
    return Status::ok();
}

}  // namespace firma::engine::detail
