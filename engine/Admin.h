// Administration of tables (table files, and server tables through TableLocation) and of the
// engine configuration: what firma-admin calls. Plain functions; each opens what it needs, does
// its work in one transaction where it writes, and closes again. Rows are inserted through the normal Cursor, or many at once with
// insertRows.
//
// Errors: every function returns a Status naming what is wrong (table path, field, index).
// A failed createTable leaves no file behind; a failed createIndex or password change leaves
// the table as it was.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Engine.h"
#include "engine/Status.h"
#include "engine/Types.h"
#include "engine/ValueText.h"

namespace firma::engine {

// A column of a table to be created.
struct ColumnDef {
    std::string name;
    FieldType type = FieldType::String;
    SubType subType = SubType::None;
    int units1 = 0;  // String: characters; Bytes / VarBytes: bytes; Bcd: total digits
    int units2 = 0;  // Bcd: decimal places
    bool required = false;
    // The default value in the text form of valueFromText; nullopt for none.
    std::optional<std::string> defaultValue;
};

struct TableDef {
    std::vector<ColumnDef> columns;
    std::vector<std::string> primaryKey;  // column names in key order; empty for none
};

struct IndexDef {
    std::string name;                  // e.g. "Naim"
    std::vector<std::string> columns;  // column names in key order
    bool unique = false;
};

// Creates the table file `path` (e.g. "/data/NAIM.db"). TableExists when the file exists,
// UnsupportedFormat for .DBF / .TXT names, InvalidParameter for a bad definition (the entry
// names the column). Primary key columns are required.
Status createTable(const std::string& path, const TableDef& def);

// Adds a named index to an existing table. IndexExists when the name is taken (letter case
// ignored), InvalidParameter for an unknown column.
Status createIndex(const std::string& path, const IndexDef& def);

// Protects a table with a password (1 to 255 characters); only a salted hash is stored.
Status setTablePassword(const std::string& path, const std::string& password);
Status clearTablePassword(const std::string& path);
// True when the table stores a password hash.
Status tableHasPassword(const std::string& path, bool* out);
// The table file keeps its number of rows (see keepRowCount(const TableLocation&) below).
Status keepRowCount(const std::string& path);

// Hands out the next record to insert; false when there are no more.
using RowSource = std::function<bool(Record* row)>;
// Told after each record written how many are written so far.
using ProgressFn = std::function<void(std::int64_t written)>;

// Inserts the records that `next` hands out into the table file `path`, all in one
// transaction: the same defaults, required checks and autoincrement numbering as the cursor's
// insert, without a durable commit per row (a million rows take seconds, not a quarter hour).
// All or nothing: when a record is refused (the cursor's insert errors: InvalidParameter,
// InvalidValue, RequiredValueMissing, KeyViolation) or writing fails, no row of the batch
// stays, and the table is as it was. A protected table needs its `password` (NeedPassword
// otherwise); TableReadOnly for a file that cannot be written, TableLocked when the table is
// open exclusively elsewhere. `inserted` (may be null) receives the number of rows written,
// 0 after a failure; `progress` may be empty. Both callbacks run on the caller's thread.
Status insertRows(const std::string& path, const RowSource& next, const ProgressFn& progress,
                  std::int64_t* inserted, const std::string& password = {});

// Triggers of a table file that the engine did not make (Triggers.h): what each is and whether
// the table's description trusts it. While one is not trusted, nothing is written to the table.
struct TriggerInfo {
    std::string name;
    std::string table;  // the table it is on
    std::string sql;    // its CREATE TRIGGER statement as the file keeps it
    bool trusted = false;
};
// The table's own triggers (all but the engine's), in name order. A protected table needs its
// `password` (NeedPassword, WrongPassword).
Status listTriggers(const std::string& path, const std::string& password,
                    std::vector<TriggerInfo>* out);
enum class TrustChange {
    Add,   // the triggers named (all the table's own when none is named) become trusted
    None,  // no trigger stays trusted
};
// Records in the table's description which of its own triggers are trusted: each by its SQL
// text, so that a trigger changed or added later is not. Trust of a trigger that is gone is
// dropped. InvalidParameter for a name that is not a trigger of the table; TableReadOnly,
// NeedPassword, WrongPassword as for a write. `out` receives every trigger of the table's own
// as it stands afterwards. No trigger runs during this write.
Status trustTriggers(const std::string& path, TrustChange change,
                     const std::vector<std::string>& names, const std::string& password,
                     std::vector<TriggerInfo>* out);

// --- Tables wherever they live ----------------------------------------------------------------

// A table file, or a table on the server of a TYPE = POSTGRES alias.
struct TableLocation {
    std::string path;        // the table file (e.g. "/data/NAIM.db"); empty for a server table
    std::string configPath;  // the configuration naming the alias; empty: defaultConfigPath()
    std::string alias;       // the server alias
    std::string table;       // the table's name there, e.g. "NAIM.db" (the extension is dropped)
    Login login;             // empty: the alias's user and the user's libpq password file
    bool onServer() const { return path.empty(); }
    // The path, or "ALIAS:TABLE" (as firma-admin writes it).
    std::string text() const;
    static TableLocation file(std::string path);
    static TableLocation server(std::string configPath, std::string alias, std::string table,
                                Login login = {});
};

// The functions above, for a table file or a server table. On a server each works in one
// transaction and reports the server's refusals with its message and SQLSTATE; a table name is
// taken there when the server already has a table of that name.
Status createTable(const TableLocation& where, const TableDef& def);
Status createIndex(const TableLocation& where, const IndexDef& def);
Status setTablePassword(const TableLocation& where, const std::string& password);
Status clearTablePassword(const TableLocation& where);
Status tableHasPassword(const TableLocation& where, bool* out);
// Makes the table keep its number of rows, so that counting it takes one step whatever its
// size: on a table file the two row count triggers (made by every write anyway), on a server
// the count triggers of engine/pg/RowCount.h (made with every table that firma-admin creates;
// this is for tables made before). The rows are counted once, afresh, in the same
// transaction.
Status keepRowCount(const TableLocation& where);
Status insertRows(const TableLocation& where, const RowSource& next, const ProgressFn& progress,
                  std::int64_t* inserted, const std::string& password = {});

// Makes server tables tell the firma windows that watch them (LIVE VIEW) of every change that
// another program commits: the trigger that createTable gives a server table from the start
// (ChangeWatch.h), put on tables made before it or by other means. `where.table` empty: every
// Firma table of the alias. Each table in one transaction, needing its owner; `tables` (may be
// null) receives the names done. Table files need nothing: Ok with none done.
Status installChangeNotices(const TableLocation& where, std::vector<std::string>* tables = nullptr);

// Adds or replaces the section [name] with TYPE = STANDARD and PATH = dir in the configuration
// file `configPath` (empty: defaultConfigPath()), creating the file and its directory. Other
// sections and comments are kept as they are. `settings` follow in order (e.g.
// {"LIVE VIEW", "TRUE"}: the windows on the alias show others' posts as they are made).
Status writeAlias(const std::string& configPath, const std::string& name, const std::string& dir,
                  const std::vector<std::pair<std::string, std::string>>& settings = {});

// The same for a server alias: TYPE = POSTGRES and the given parameters in order ("SERVER NAME",
// "PORT", "DATABASE NAME", "USER NAME", "LIVE VIEW"; empty values are left out). A parameter
// named PASSWORD is refused: passwords never go into the configuration.
Status writeServerAlias(const std::string& configPath, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& params);

// --- Text forms of values: engine/ValueText.h ---------------------------------------------

// The column descriptor a definition gives (number 0), e.g. to parse its default value.
ColumnDesc columnDescFor(const ColumnDef& def);

}  // namespace firma::engine
