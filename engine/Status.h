// Engine results: a status code, and for failures a stack of entries with context.
// The codes and their texts are this engine's own; a table's metadata never stores them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace firma::engine {

enum class Code : std::uint16_t {
    Ok = 0,
    // positions: reported, not raised
    Bof = 0x2201,          // no row before the current position
    Eof = 0x2202,          // no row after the current position
    NoCurrentRecord = 0x2203,
    RecordNotFound = 0x2204,  // e.g. deleting a row that another program already deleted
    // opening
    AlreadyStarted = 0x2101,
    NotStarted = 0x2102,
    UnknownAlias = 0x2103,
    DirectoryNotFound = 0x2104,
    TableNotFound = 0x2105,
    NotATable = 0x2106,         // a file that is not a table of ours
    UnsupportedFormat = 0x2107,  // .DBF and .TXT tables
    IndexNotFound = 0x2108,
    ReadOnlyTable = 0x2109,     // report: the table can only be read
    NeedPassword = 0x210A,      // report: the table is password-protected
    ConfigError = 0x210B,       // malformed engine configuration
    InvalidHandle = 0x210C,
    NeedsRecovery = 0x210D,     // a write was cut off; rolling it back needs write access
    AccessDenied = 0x210E,      // the operating system refused access to a file or directory
    NotADirectory = 0x210F,     // a directory was expected and something else is there
    BadPath = 0x2110,           // a path that cannot be followed (a link loop, too long, ...)
    Damaged = 0x2111,           // SQLite reports the table file as corrupt
    WrongPassword = 0x2112,     // report: passwords were given, none opens the table
    DamagedDescription = 0x2113,  // a table of ours whose description cannot be right
    UnsafeLockFile = 0x2114,      // a lock file that users who may not write the table can use
    LogNeedsLocalDisk = 0x2115,   // a write-ahead log (JOURNAL MODE = WAL) on a network file system
    // records
    RecordLocked = 0x2301,
    KeyViolation = 0x2302,
    RequiredValueMissing = 0x2303,
    TableReadOnly = 0x2304,
    NotLocked = 0x2305,
    InvalidValue = 0x2306,
    PasswordTooLong = 0x2307,
    TableLocked = 0x2308,       // the table is open exclusively elsewhere, or exclusive was refused
    UntrustedTrigger = 0x2309,  // a write to a table file that has triggers the engine did not make
    ConstraintFailed = 0x230A,  // a CHECK (or another rule of the table but its keys) refused a value
    TriggerRefused = 0x230B,    // a trigger of the table ended the write with its own message
    UnreadableValue = 0x230C,   // a stored value that cannot be read as its column's type
    RecordChanged = 0x230D,     // a post found the record changed since its lock was taken
    // everything else
    InvalidParameter = 0x2401,
    IoError = 0x2402,
    Busy = 0x2403,
    Internal = 0x2404,
    TableExists = 0x2405,
    IndexExists = 0x2406,
    DiskFull = 0x2407,          // no room to write: the disk is full or a size limit is reached
    InUse = 0x2408,             // locked by another statement of this same program
    CannotOpen = 0x2409,        // a file cannot be opened for a reason not named above
    StatementTimeout = 0x240A,  // a statement ran longer than the alias's STATEMENT TIMEOUT
    LockTimeout = 0x240B,       // a lock was held by another longer than the alias's LOCK TIMEOUT
    NotSupported = 0x240F,      // the table's driver has no such operation
    // a database server (the error stack holds the server's own message and code)
    ServerError = 0x2501,        // the server refused a statement
    ServerUnreachable = 0x2502,  // no connection to the server could be made
    ConnectionLost = 0x2503,     // the connection broke; the next operation connects again
    LoginFailed = 0x2504,        // the server refused the user name or password
    PoolerMode = 0x2505,         // a pooler hands the connection's transactions to other sessions
    UnknownDatabase = 0x2506,    // the server has no database of the alias's DATABASE NAME
};

struct ErrorEntry {
    Code code = Code::Ok;
    bool serverCode = false;  // true when code carries a server's own number (later drivers)
    int nativeCode = 0;       // the server's own number when serverCode is set
    std::string context;      // e.g. "Table: /data/NAIM.db", "Index: Naim", "Alias: FIRMA"
};

// A cheap value: Ok carries nothing; a failure carries its code and the error stack.
class Status {
public:
    Status() = default;
    static Status ok() { return Status(); }
    static Status error(Code code, std::string context = {}) {
        Status s;
        s.m_code = code;
        if (!context.empty()) {
            s.m_entries.push_back({code, false, 0, std::move(context)});
        }
        return s;
    }

    bool isOk() const { return m_code == Code::Ok; }
    explicit operator bool() const { return isOk(); }
    Code code() const { return m_code; }
    const std::vector<ErrorEntry>& entries() const { return m_entries; }

    // Adds a context entry (outermost last), keeping the code.
    Status& with(std::string context) {
        m_entries.push_back({m_code, false, 0, std::move(context)});
        return *this;
    }
    Status& with(Code code, std::string context) {
        m_entries.push_back({code, false, 0, std::move(context)});
        return *this;
    }
    // Adds an entry that carries a server's own error number (serverCode set).
    Status& withServer(int nativeCode, std::string context) {
        m_entries.push_back({m_code, true, nativeCode, std::move(context)});
        return *this;
    }

private:
    Code m_code = Code::Ok;
    std::vector<ErrorEntry> m_entries;
};

// The engine's own text for a code ("Record locked by another user." and so on).
std::string statusText(Code code);

// All entries of a status joined as lines: the text for the code, then per entry its code's text
// and its context. Convenient for tools and tests; the data layer composes its own message.
std::string describe(const Status& status);

}  // namespace firma::engine
