/*
 * Turns the engine's result codes and error stacks into English text. statusText maps one code to
 * a fixed sentence; describe starts from the sentence of a status's own code and adds the context
 * that callers stacked on the way out, one line per entry. Both work from their argument alone and
 * share no state, so they need no order of calls. For Code::Ok both give an empty string.
 */
#include "engine/Status.h"

#include <cstdio>

namespace firma::engine {

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// at a code added without a sentence. Each case returns; control gets past the switch only for a
// value that has no case, such as a number cast to Code.
std::string statusText(Code code) {
    switch (code) {
    case Code::Ok: return {};
    case Code::Bof: return "At the beginning of the table.";
    case Code::Eof: return "At the end of the table.";
    case Code::NoCurrentRecord: return "No current record.";
    case Code::RecordNotFound: return "Record not found.";
    case Code::AlreadyStarted: return "The database engine is already started.";
    case Code::NotStarted: return "The database engine is not started.";
    case Code::UnknownAlias: return "Unknown database alias.";
    case Code::DirectoryNotFound: return "Directory does not exist.";
    case Code::TableNotFound: return "Table does not exist.";
    case Code::NotATable: return "The file is not a table of this database engine.";
    case Code::UnsupportedFormat: return "Tables in the .DBF and .TXT formats are not supported.";
    case Code::IndexNotFound: return "Index does not exist.";
    // Not to be confused with TableReadOnly further down: this sentence says that the table can
    // only be read, that one that it is open for reading only.
    case Code::ReadOnlyTable: return "The table can only be read.";
    case Code::NeedPassword: return "The table is password-protected: a password is needed.";
    case Code::ConfigError: return "The database engine configuration is malformed.";
    case Code::InvalidHandle: return "Invalid handle.";
    case Code::NeedsRecovery:
        return "The table needs recovery: a write to it was cut off. Open it once where its file "
               "and directory can be written, and the unfinished write is rolled back.";
    case Code::AccessDenied: return "Permission denied.";
    case Code::NotADirectory: return "The path is not a directory.";
    case Code::BadPath: return "The path cannot be followed.";
    case Code::Damaged: return "The table file is damaged.";
    case Code::WrongPassword: return "The password given does not open the table.";
    case Code::DamagedDescription: return "The description of the table in its file is damaged.";
    case Code::UnsafeLockFile:
        return "The table's lock file may be used by users who may not write the table.";
    case Code::LogNeedsLocalDisk:
        return "The table keeps a write-ahead log (JOURNAL MODE = WAL), which works only on a disk "
               "of this machine, and its file is on a network file system.";
    case Code::UntrustedTrigger:
        return "The table has a trigger that this engine did not make and that is not trusted: "
               "nothing is written to the table.";
    case Code::ConstraintFailed: return "A rule of the table refused the value.";
    case Code::TriggerRefused: return "A trigger of the table refused the write.";
    case Code::UnreadableValue:
        return "A stored value cannot be read as the type of its column.";
    case Code::RecordLocked: return "Record locked by another user.";
    case Code::KeyViolation: return "Key violation.";
    case Code::RequiredValueMissing: return "A required field has no value.";
    case Code::TableReadOnly: return "The table is open for reading only.";
    case Code::NotLocked: return "The record is not locked.";
    case Code::InvalidValue: return "Invalid field value.";
    case Code::PasswordTooLong: return "The password is longer than 255 characters.";
    case Code::TableLocked: return "Table locked by another user.";
    case Code::RecordChanged:
        return "The record was changed by another user after its editing began; the edit was "
               "not stored.";
    case Code::InvalidParameter: return "Invalid parameter.";
    case Code::IoError: return "Input or output error.";
    case Code::Busy: return "The table is busy: another program is writing to it.";
    case Code::Internal: return "Internal database engine error.";
    case Code::TableExists: return "The table already exists.";
    case Code::IndexExists: return "An index of that name already exists.";
    case Code::DiskFull:
        return "There is no room to write: the disk is full or the file has reached its size "
               "limit.";
    case Code::InUse: return "The table is in use by another operation of this program.";
    case Code::CannotOpen: return "The file cannot be opened.";
    case Code::StatementTimeout:
        return "The statement took longer than the engine allows (the alias's STATEMENT TIMEOUT) "
               "and was stopped; nothing of it was written.";
    case Code::LockTimeout:
        return "Another program held a lock longer than the engine waits (the alias's LOCK "
               "TIMEOUT); nothing was written.";
    case Code::NotSupported: return "The table's driver cannot do this.";
    case Code::ServerError: return "The database server reported an error.";
    case Code::ServerUnreachable: return "Cannot connect to the database server.";
    case Code::ConnectionLost: return "The connection to the database server was lost.";
    case Code::LoginFailed: return "The database server refused the login.";
    case Code::PoolerMode:
        return "The connection goes through a pooler that hands each transaction to another "
               "server session; Firma needs a server session of its own for each connection.";
    case Code::UnknownDatabase: return "The database server has no database of that name.";
    }
    // Code is 16 bits wide, so four hex digits are enough: 0x2599 gives "Engine error $2599", 18
    // characters and the terminating zero, well within the 32 bytes.
    char buf[32];
    std::snprintf(buf, sizeof buf, "Engine error $%.4X", static_cast<unsigned>(code));
    return buf;
}

// Walks the entries in the order they were added, so the innermost context comes first.
// Status::error(Code::TableNotFound, "Table: /data/NAIM.db") gives "Table does not exist.", a line
// break and "Table: /data/NAIM.db".
std::string describe(const Status& status) {
    if (status.isOk()) {
        return {};
    }
    std::string out = statusText(status.code());
    std::string last = out;
    for (const auto& e : status.entries()) {
        std::string line;
        // An entry whose code differs from the status's gets its own sentence before its context.
        // With the same code the first line has already said it, and an entry from a server speaks
        // through the server's message in its context.
        if (!e.serverCode && e.code != status.code()) {
            line = statusText(e.code) + " ";
        }
        line += e.context;
        // Empty lines are dropped, and so is a line equal to the one just written, as when two
        // callers add the same context in turn. Only neighbours are compared; a repeat further
        // down is written again.
        if (!line.empty() && line != last) {
            out += "\n" + line;
            last = line;
        }
    }
    return out;
}

}  // namespace firma::engine
