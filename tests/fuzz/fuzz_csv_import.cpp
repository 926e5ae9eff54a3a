// Fuzz target: firma-admin's CSV import of any bytes into a table of every column type, through
// the engine as the import command does it. An import either refuses with a message naming the
// file (and leaves the table as it was) or adds its rows; what it added exports as a CSV text
// that imports into another empty table and exports again unchanged.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "engine/Admin.h"
#include "tools/ColumnSpec.h"
#include "tools/TableWork.h"

namespace {

using namespace firma;
namespace fs = std::filesystem;

const char* const kColumns =
    "Kod:string(6):key, Naim:string(40):required, Summa:bcd(20,4), Cena:money, Qty:int32, "
    "Small:int16, Word:uint16, Big:int64, Huge:uint64, Unsigned:uint32, Nr:autoinc, "
    "Den:date, Vremya:time, Moment:timestamp, Flag:bool:default=false, Note:memo, "
    "Raw:varbytes(8), Fixed:bytes(2), Pic:binary, Kind:char(3), Ratio:float";

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A table of the columns above, open for the whole run as the import command opens it. After an
// import that added rows it is emptied again (its rows deleted and its autoincrement number
// forgotten), so that every input meets the same empty table.
class Target {
public:
    Target(const std::string& dir, const std::string& name)
        : m_path(dir + "/" + name), m_sqlTable(fs::path(name).stem().string()) {
        std::vector<tools::ColumnSpec> columns;
        std::string error;
        if (!tools::parseColumnSpec(kColumns, &columns, &error)) {
            fail("the columns do not parse: " + error);
        }
        const engine::Status s = engine::createTable(m_path, tools::tableDefOf(columns));
        if (!s) {
            fail("cannot make the table: " + engine::describe(s));
        }
        const engine::Status opened = m_table.open(dir, name, engine::OpenMode::ReadWrite, nullptr);
        if (!opened) {
            fail("the table does not open: " + engine::describe(opened));
        }
        if (sqlite3_open_v2(m_path.c_str(), &m_sql, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            fail("no SQL connection on " + m_path);
        }
        m_empty = readAll(m_path);
    }
    ~Target() { sqlite3_close_v2(m_sql); }

    const std::string& path() const { return m_path; }

    // Imports `csv`; on success *exported is the table as CSV, and the table is emptied again.
    tools::WorkResult import(const std::string& csv, std::string* exported) {
        std::istringstream in(csv);
        tools::WorkResult r = tools::importCsv(m_table, in, "fuzz.csv", nullptr);
        if (!r.ok()) {
            if (readAll(m_path) != m_empty) {
                fail("a refused import changed the table: " +
                     (r.inputError.empty() ? engine::describe(r.status) : r.inputError));
            }
            return r;
        }
        std::ostringstream out;
        const tools::WorkResult e = tools::exportCsv(m_table.cursor(), out, nullptr);
        if (!e.ok() || e.rows != r.rows) {
            fail("an import of " + std::to_string(r.rows) + " rows exports " +
                 std::to_string(e.rows) + ": " + engine::describe(e.status));
        }
        *exported = out.str();
        if (r.rows > 0) {
            const std::string reset = "BEGIN IMMEDIATE; DELETE FROM \"" + m_sqlTable +
                                      "\"; DELETE FROM firma_meta WHERE key = 'autoinc_next'; "
                                      "COMMIT";
            if (sqlite3_exec(m_sql, reset.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
                fail(std::string("the table cannot be emptied: ") + sqlite3_errmsg(m_sql));
            }
            sqlite3_exec(m_sql, "ROLLBACK", nullptr, nullptr, nullptr);
            m_empty = readAll(m_path);
        }
        return r;
    }

private:
    std::string m_path;
    std::string m_sqlTable;
    tools::OpenTable m_table;
    sqlite3* m_sql = nullptr;
    std::string m_empty;  // the file while the table is empty
};

std::string placeDir() {
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    const std::string dir = (base / ("firma-fuzz-csv-" + std::to_string(::getpid()))).string();
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string config = dir + "/engine.ini";
    std::ofstream(config).flush();
    ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string dir = placeDir();
    static Target first(dir, "T.db"), second(dir, "U.db");
    const std::string csv(reinterpret_cast<const char*>(data), size);
    std::string exported;
    const tools::WorkResult r = first.import(csv, &exported);
    if (!r.ok()) {
        const std::string message =
            r.inputError.empty() ? engine::describe(r.status) : r.inputError;
        if (message.find("fuzz.csv") == std::string::npos) {
            fail("a refused import that does not name the file: " + message);
        }
        return 0;
    }
    std::string again;
    const tools::WorkResult r2 = second.import(exported, &again);
    if (!r2.ok()) {
        fail("the export of an import does not import: " +
             (r2.inputError.empty() ? engine::describe(r2.status) : r2.inputError) + "\n" +
             exported);
    }
    if (again != exported || r2.rows != r.rows) {
        fail("an exported table imports as another:\n" + exported + "\n---\n" + again);
    }
    return 0;
}
