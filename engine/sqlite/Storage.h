// Inside the table-file driver: the layout of a table file and the SQLite work on it.
//
// A table file is a plain SQLite database with four tables:
//   the data table, named after the file's stem when it was created (e.g. "NAIM"), one column
//       per engine column with a real SQLite affinity (TEXT, INTEGER, REAL, BLOB);
//   firma_meta(key, value): "format" = "firma-table", "version", "table" (the data table's
//       name), "primary_key" (column numbers, e.g. "1,2"), "password_hash", "autoinc_next",
//       "row_count" (the number of rows in the data table, see below);
//   firma_columns: per column its number, name, engine type and subtype, sizes, required flag
//       and default value text;
//   firma_indexes: per named index its name, the SQLite index's name, column numbers, unique.
// The row count. Two plain SQL triggers on the data table, "firma_rows_added" (AFTER INSERT)
// and "firma_rows_removed" (AFTER DELETE), add one to and take one from "row_count", so that
// the number of rows is read in one step, whatever the table's size, and stays right for every
// program that writes the file, the stock sqlite3 shell included. The count is trusted only
// while both triggers are there with exactly the text written here and "row_count" exists;
// otherwise rows are counted. (One way round them: INSERT OR REPLACE replacing a row deletes it
// without the delete trigger unless recursive triggers are on; the engine never writes so.)
// Values are kept in their stored forms (engine/core/Values.h): texts, decimals, dates and times
// as TEXT, integers and logicals as INTEGER, floating point as REAL, bytes as BLOB.
#pragma once

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Status.h"
#include "engine/Types.h"
#include "engine/core/TableDefinition.h"
#include "engine/core/Values.h"
#include "engine/sqlite/FileVersion.h"

namespace firma::engine::detail {

inline constexpr const char* kFormatName = "firma-table";
inline constexpr int kFormatVersion = 1;

void bindSql(sqlite3_stmt* stmt, int index, const SqlVal& v);
SqlVal columnSql(sqlite3_stmt* stmt, int index);
// The same into `out`, reusing its text's buffer.
void columnSqlInto(sqlite3_stmt* stmt, int index, SqlVal* out);

// The SQLite affinity a column is declared with.
const char* affinityFor(FieldType type, SubType sub);

// More rows than a table file can hold: SQLite's largest file has 2^48 bytes, and a row takes
// at least one of them.
inline constexpr std::int64_t kMaxRowCount = std::int64_t(1) << 48;
// The value of "row_count" as the file holds it, when it is a count of rows (decimal digits,
// 0 to kMaxRowCount); nullopt for anything else, which is then not trusted: rows are counted.
std::optional<std::int64_t> parseRowCount(std::string_view text);

// The CREATE TRIGGER statements that keep "row_count" for the data table `sqlTable`.
std::string rowsAddedTrigger(const std::string& sqlTable);
std::string rowsRemovedTrigger(const std::string& sqlTable);
// Whether the description read from a file says that its row count is kept.
bool rowCountKept(const TableMeta& meta);
// Inside the caller's write transaction: (re)creates both triggers and stores `rows` as the
// count, or, without it, the count of the rows there are.
Status keepRowCount(sqlite3* db, const std::string& path, const std::string& sqlTable,
                    std::optional<std::int64_t> rows);
// Drops both triggers (inside the caller's write transaction, before keepRowCount).
Status dropRowCount(sqlite3* db, const std::string& path);
// A query of one row and column giving the kept count as the file says it now, and no row
// when the triggers or "row_count" are missing or not ours.
std::string keptRowCountQuery(const std::string& sqlTable);
// Runs that query (prepared from keptRowCountQuery): *kept false, *rows untouched, without a
// row. The statement is reset afterwards.
Status readKeptRowCount(sqlite3* db, sqlite3_stmt* query, const std::string& path,
                        std::int64_t* rows, bool* kept);

// Whether a table file may be written: ReadOnly when it or its directory is not writable, or
// when it has no write bit at all (even for a user whom the system would let write).
// `known`, when given, is what stat() said of the path a moment ago (one look instead of two).
enum class FileAccess { Missing, ReadOnly, Writable };
FileAccess fileAccess(const std::string& path, const struct stat* known = nullptr);

// Settings of every connection the engine opens: a double-quoted word is an identifier only,
// never a string literal (so that a column name the data table lacks is an error, not a text
// shown in every row), and a file's own schema (its triggers, views, defaults) may call only
// the functions that SQLite marks harmless.
void configureConnection(sqlite3* db);  // also: waits up to kBusyWaitMs for a busy file

// How long a statement waits for another program's write to the file before it reports Busy.
inline constexpr int kBusyWaitMs = 5000;
// A connection used for many short writes (a cursor's) waits in short uneven steps instead of
// SQLite's backing-off ones, so that among many writers none keeps missing its turn. `wait`
// belongs to the connection's owner and must outlive the connection.
struct BusyWait {
    std::int64_t since = 0;
    int limitMs = kBusyWaitMs;  // the alias's LOCK TIMEOUT
    // Called about every 100 ms of a long wait (StatementClock.h): may be left empty.
    const std::function<void()>* wait = nullptr;
    std::int64_t lastWaitMs = 0;
};
void waitFairlyWhileBusy(sqlite3* db, BusyWait* wait);

// Opens a table file: checks it exists and is one of ours without changing it. readOnly
// opens the SQLite file read-only. Sets synchronous = EXTRA (a commit lasts through a power cut
// once it returned; in the write-ahead log as FULL) and the busy timeout. The checked
// description of a file version that this process has read before is taken as it was
// (FileVersion.h). `version`, when given, receives the version the description is that of
// (all zero when it is not known: the file changed while it was read).
//
// The journal. By default each write keeps a rollback journal beside the file for as long as
// it lasts ("NAME.db-journal"). With `writeAheadLog` (the alias's JOURNAL MODE = WAL) a file
// opened for writing is switched to SQLite's write-ahead log ("NAME.db-wal" and its index
// "NAME.db-shm", there while the file is open and after a crash): a commit then appends to the
// log and syncs it once, and readers do not wait for writers. SQLite keeps that mode in the
// file, so every program that opens it afterwards (firma-admin, the sqlite3 shell, an alias
// without the key) uses the log too. Its index is shared memory, which works only among
// programs of one machine on a disk of that machine: a file in that mode, or one that the
// alias would switch, on a network file system (NFS, SMB/CIFS, and the like) is refused with
// LogNeedsLocalDisk before SQLite opens it.
// `known`: what stat() said of the path a moment ago, so that the file is not looked up again.
Status openTableFile(const std::string& path, bool readOnly, sqlite3** db, TableMeta* meta,
                     FileVersion* version = nullptr, bool writeAheadLog = false,
                     const struct stat* known = nullptr);
// The name of the network file system that holds `path` ("nfs", "smb"), empty for a disk of
// this machine or when it cannot be told.
std::string networkFileSystem(const std::string& path);
// Forgets the checked descriptions this process holds (the benchmarks measure a first
// opening so).
void forgetDescriptions();
// Reads the description of the open file `db` and checks it against the file
// (Description.cpp): NotATable for a file that is not ours, DamagedDescription naming the
// table and what is wrong for a description that cannot be right (a column the data table
// lacks, an unknown type, sizes out of range, a data table that is one of the description's
// own, keys and indexes that are not the file's, password hash parameters this engine does
// not write, an autoincrement number out of range).
Status readMeta(sqlite3* db, const std::string& path, TableMeta* meta);

// Runs a statement without results; IoError with SQLite's message otherwise.
Status exec(sqlite3* db, const std::string& sql, const std::string& path);
// The engine code for an SQLite result, extended codes included (constraint kinds become
// KeyViolation, a hot journal that a read-only connection cannot roll back NeedsRecovery, ...).
Code codeForSqlite(int rc);
// The failure of `rc` on the table file `path`, with SQLite's message and, for file work, the
// operating system's reason.
Status sqliteError(sqlite3* db, int rc, const std::string& path);

// A prepared statement that finalizes itself.
class Stmt {
public:
    Stmt() = default;
    explicit Stmt(sqlite3_stmt* s) : m_stmt(s) {}
    ~Stmt() { sqlite3_finalize(m_stmt); }
    Stmt(Stmt&& o) noexcept : m_stmt(o.m_stmt) { o.m_stmt = nullptr; }
    Stmt& operator=(Stmt&& o) noexcept {
        if (this != &o) {
            sqlite3_finalize(m_stmt);
            m_stmt = o.m_stmt;
            o.m_stmt = nullptr;
        }
        return *this;
    }
    sqlite3_stmt* get() const { return m_stmt; }
    explicit operator bool() const { return m_stmt != nullptr; }

private:
    sqlite3_stmt* m_stmt = nullptr;
};

Status prepare(sqlite3* db, const std::string& sql, const std::string& path, Stmt* out);

}  // namespace firma::engine::detail
