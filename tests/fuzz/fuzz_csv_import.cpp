// Fuzz target: firma-admin's CSV import of any bytes into a table of every column type, through
// the engine as the import command does it. An import either refuses with a message naming the
// file (and leaves the table as it was) or adds its rows; what it added exports as a CSV text
// that imports into a fresh table and exports again unchanged.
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

struct Place {
    std::string dir;
    std::string image;  // the empty table's file
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Place makePlace() {
    Place p;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    p.dir = (base / ("firma-fuzz-csv-" + std::to_string(::getpid()))).string();
    fs::remove_all(p.dir);
    fs::create_directories(p.dir);
    const std::string config = p.dir + "/engine.ini";
    std::ofstream(config).flush();
    ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
    std::vector<tools::ColumnSpec> columns;
    std::string error;
    if (!tools::parseColumnSpec(kColumns, &columns, &error)) {
        fail("the columns do not parse: " + error);
    }
    const std::string path = p.dir + "/T.db";
    const engine::Status s = engine::createTable(path, tools::tableDefOf(columns));
    if (!s) {
        fail("cannot make the table: " + engine::describe(s));
    }
    p.image = readAll(path);
    return p;
}

// A fresh copy of the empty table under `name`.
void freshTable(const Place& p, const std::string& name) {
    std::ofstream out(p.dir + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(p.image.data(), static_cast<std::streamsize>(p.image.size()));
}

// Imports `csv` into a fresh table `name`; on success *exported is the table as CSV.
tools::WorkResult importInto(const Place& p, const std::string& name, const std::string& csv,
                             std::string* exported) {
    freshTable(p, name);
    tools::OpenTable table;
    const engine::Status opened = table.open(p.dir, name, engine::OpenMode::ReadWrite, nullptr);
    if (!opened) {
        fail("the fresh table does not open: " + engine::describe(opened));
    }
    std::istringstream in(csv);
    tools::WorkResult r = tools::importCsv(table, in, "fuzz.csv", nullptr);
    if (r.ok()) {
        std::ostringstream out;
        const tools::WorkResult e = tools::exportCsv(table.cursor(), out, nullptr);
        if (!e.ok() || e.rows != r.rows) {
            fail("an import of " + std::to_string(r.rows) + " rows exports " +
                 std::to_string(e.rows) + ": " + engine::describe(e.status));
        }
        *exported = out.str();
    }
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Place place = makePlace();
    const std::string csv(reinterpret_cast<const char*>(data), size);
    std::string first;
    const tools::WorkResult r = importInto(place, "T.db", csv, &first);
    if (!r.ok()) {
        const std::string message =
            r.inputError.empty() ? engine::describe(r.status) : r.inputError;
        if (message.find("fuzz.csv") == std::string::npos) {
            fail("a refused import that does not name the file: " + message);
        }
        if (readAll(place.dir + "/T.db") != place.image) {
            fail("a refused import changed the table: " + message);
        }
        return 0;
    }
    std::string second;
    const tools::WorkResult again = importInto(place, "U.db", first, &second);
    if (!again.ok()) {
        fail("the export of an import does not import: " +
             (again.inputError.empty() ? engine::describe(again.status) : again.inputError) +
             "\n" + first);
    }
    if (second != first || again.rows != r.rows) {
        fail("an exported table imports as another:\n" + first + "\n---\n" + second);
    }
    return 0;
}
