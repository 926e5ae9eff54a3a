// The work behind firma-admin's commands, on the engine's interface and its administration
// functions. Each function reports through a Status (engine failures, with the engine's error
// stack) or, for faults in the caller's input, through `error` texts; none prints anything
// except progress, which goes to the given stream.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "engine/Admin.h"
#include "engine/Engine.h"
#include "tools/ColumnSpec.h"
#include "tools/DemoData.h"

namespace firma::tools {

// Asks for a password (the prompt names what for); nullopt when none can be read.
using SecretSource = std::function<std::optional<std::string>(const std::string& prompt)>;

// The engine definition of a parsed column list.
engine::TableDef tableDefOf(const std::vector<ColumnSpec>& columns);

// Where a command works: a directory of table files, or the server of an alias of
// TYPE = POSTGRES (its tables named without their extension).
struct Place {
    std::string dir;         // empty for a server
    std::string alias;
    std::string configPath;  // the configuration that names the alias; empty: the default one
    engine::Login login;     // the alias's user; the password once logIn() asked for one
    bool onServer() const { return dir.empty(); }
    static Place directory(std::string dir);
    static Place server(std::string alias, std::string configPath = {});
    engine::TableLocation table(const std::string& name) const;
    // "data/NAIM.db" or "FIRMA:NAIM.db", as the command line names a table.
    std::string tableText(const std::string& name) const;
};

// Makes ready the place of an alias (ALIAS: or ALIAS:TABLE on the command line).
// For a server alias (TYPE = POSTGRES): connects once to learn whether the server wants a
// password that the user's libpq password or service file does not give; then asks `secrets`
// for it ("Password for FIRMA (user ivan): "), keeping it in place->login for this command
// only. The server's refusal, with its message, when that fails too.
// For an alias of a directory of table files (TYPE = STANDARD): the place becomes that
// directory, as the engine opens it; the engine's refusal (no PATH, no such directory, an
// unknown TYPE) names the alias.
// Nothing to do for a directory.
engine::Status logIn(Place* place, const SecretSource& secrets);

// The first step of logIn, without connecting: the place of a table-file alias becomes its
// directory; a server alias stays a server place (its description in `info` when given).
engine::Status resolvePlace(Place* place, engine::AliasInfo* info = nullptr);

// Whether the engine configuration (`configPath`, empty: the default one) defines an alias of
// that name (letter case ignored); false also when the configuration cannot be read.
bool aliasDefined(const std::string& name, const std::string& configPath = {});

// A table opened through the engine for the duration of one command.
class OpenTable {
  public:
    OpenTable() = default;
    ~OpenTable();
    OpenTable(const OpenTable&) = delete;
    OpenTable& operator=(const OpenTable&) = delete;

    // Opens DIR/TABLE, or TABLE of a server place (logged in). A protected table asks
    // `secrets` for its password once; without a source (or a wrong password) the engine's
    // NeedPassword is returned.
    engine::Status open(const std::string& dir, const std::string& table, engine::OpenMode mode,
                        const SecretSource& secrets);
    engine::Status open(const Place& place, const std::string& table, engine::OpenMode mode,
                        const SecretSource& secrets);
    engine::Cursor& cursor() { return *m_cursor; }
    // Where the open table lives (for the batch insert into it).
    const engine::TableLocation& location() const { return m_location; }
    // The password the table was opened with (empty when it needed none), for writing to it
    // with the engine's batch insert during the same command. Kept in memory only.
    const std::string& password() const { return m_password; }

  private:
    std::string m_password;
    engine::TableLocation m_location;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<engine::Database> m_db;
    std::unique_ptr<engine::Cursor> m_cursor;
};

// Prints "<what>: N of M rows" lines at most about once a second, and a last one at the end
// when any was printed.
class Progress {
  public:
    Progress(std::ostream* out, std::string what, std::int64_t total);
    void step(std::int64_t done);
    void finish();

  private:
    std::ostream* m_out;
    std::string m_what;
    std::int64_t m_total;
    std::int64_t m_done = 0;
    std::int64_t m_lastMs;
    bool m_printed = false;
};

// Outcome of a command on data: either ok, an engine failure, or a fault in the input.
struct WorkResult {
    engine::Status status;   // engine failure when not ok
    std::string inputError;  // fault in the caller's input (file, line, field) when not empty
    std::int64_t rows = 0;
    bool ok() const { return status.isOk() && inputError.empty(); }
};

// Reads a CSV file (header of field names) into the table that `table` has open, in one
// transaction: a malformed line or a row that the table refuses leaves the table as it was.
WorkResult importCsv(OpenTable& table, std::istream& in, const std::string& fileName,
                     std::ostream* progress);

// Writes the table in its default order as CSV with a header of field names.
WorkResult exportCsv(engine::Cursor& cursor, std::ostream& out, std::ostream* progress);

// Creates a table from a column list and fills it with rows in text form: those of `table`, or
// those that `rows` hands out until it returns false (`total` of them, for progress). The
// first inserts row by row through the engine's cursor; the second, with `oneTransaction`,
// loads all rows in one transaction (BulkLoad.h).
using RowSource = std::function<bool(TextRow* row)>;
WorkResult createAndFill(const Place& place, const DemoTable& table, std::ostream* progress);
WorkResult createAndFill(const Place& place, const DemoTable& table, const RowSource& rows,
                         std::int64_t total, std::ostream* progress, bool oneTransaction);
inline WorkResult createAndFill(const std::string& dir, const DemoTable& table,
                                const RowSource& rows, std::int64_t total, std::ostream* progress,
                                bool oneTransaction) {
    return createAndFill(Place::directory(dir), table, rows, total, progress, oneTransaction);
}

// The demo database in a place (a directory must exist).
WorkResult createDemo(const Place& place, std::ostream* progress);
inline WorkResult createDemo(const std::string& dir, std::ostream* progress) {
    return createDemo(Place::directory(dir), progress);
}

// Large goods and stock tables for benchmarks: `goods` products named "Товар 0000001" ...
// (zero-padded, so that key order is number order) and `stock` rows spread over them.
WorkResult generateTables(const Place& place, std::int64_t goods, std::int64_t stock,
                          std::ostream* progress);
inline WorkResult generateTables(const std::string& dir, std::int64_t goods, std::int64_t stock,
                                 std::ostream* progress) {
    return generateTables(Place::directory(dir), goods, stock, progress);
}

// Copies the open table `source` to the new table `name` of `target`: its columns (types,
// sizes, required, defaults), primary key, named indexes and password (the one it was opened
// with), then its rows in one transaction. Fails before writing when the target exists.
WorkResult copyTable(OpenTable& source, const Place& target, const std::string& name,
                     std::ostream* progress);

// The name of generated product number n (1-based) when there are `goods` of them.
std::string generatedProductName(std::int64_t n, std::int64_t goods);

}  // namespace firma::tools
