// Fuzz target: a table file whose description rows (and a little of its schema) are altered, then
// opened and read through the engine. Whatever the description says, the engine either refuses
// the table on open, naming it, or reads it right: as many rows forward, backward and in every
// named index's order as the data table holds, with no error on the way. A writable opening may
// then insert; nothing may crash or overflow.
//
// The input is lines, each one alteration (run with the stock SQLite, faults ignored):
//   m KEY=VALUE      set a firma_meta key          M KEY        remove it
//   c N F=VALUE      set field F (0 number, 1 name, 2 type, 3 subtype, 4 units1, 5 units2,
//                    6 required, 7 default_text) of column N      C N   remove column N
//   i N F=VALUE      set field F (0 name, 1 sql_name, 2 columns, 3 is_unique) of index row N
//   x N              one of the schema changes in kSchemaChanges
// VALUE "null" is NULL, a whole number an INTEGER, anything else TEXT.
#include <sqlite3.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include "engine/Admin.h"
#include "engine/Engine.h"

namespace {

using namespace firma::engine;
namespace fs = std::filesystem;

// "x N" picks an entry by its position from 0, so a new entry belongs at the end: placed in the
// middle it would give the inputs already collected another meaning. Several entries write rows
// past the engine; "x 4" raises the expected count from 6 to 7, "x 8" brings it down to 0.
const char* const kSchemaChanges[] = {
    "DROP INDEX NAIM_Kod",
    "CREATE UNIQUE INDEX NAIM_Nr ON NAIM(Nr)",
    "CREATE VIEW GOODS AS SELECT * FROM NAIM",
    "DROP TRIGGER firma_rows_added",
    "INSERT INTO NAIM(Naim, Kod, Flag) VALUES ('shell', NULL, 1)",
    "ALTER TABLE NAIM ADD COLUMN Extra TEXT",
    "CREATE TABLE Other(a TEXT PRIMARY KEY, b INTEGER NOT NULL)",
    "UPDATE NAIM SET Kod = 'seven', Cena = x'00ff', Den = 12 WHERE rowid = 1",
    "DELETE FROM NAIM",
    "CREATE INDEX NAIM_Pair ON NAIM(Naim, Kod)",
    "UPDATE NAIM SET Nr = 9223372036854775807 WHERE rowid = 2",
    "INSERT INTO NAIM(Naim, Kod, Flag, Nr) VALUES ('dup', 7, 0, 1)",
};

// The position here is the F of a "c" line, and alter() bounds F by 8, so the list and that bound
// have to change together. The same holds for kIndexFields and its bound of 4.
const char* const kColumnFields[] = {"number",  "name",   "type",     "subtype",
                                     "units1",  "units2", "required", "default_text"};
const char* const kIndexFields[] = {"name", "sql_name", "columns", "is_unique"};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// The paths stay the same for the whole run. The image is copied back over the table before each
// input, so no alteration reaches the next one.
struct Place {
    std::string dir, table, config;
    std::string image;  // the template table file
};

// Builds the template through the engine's own createTable, createIndex and insertRows, then keeps
// the bytes of the file. The process id in the directory name keeps fuzzers running side by side
// out of each other's tables.
Place makePlace() {
    Place p;
    const fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    p.dir = (base / ("firma-fuzz-meta-" + std::to_string(::getpid()))).string();
    fs::remove_all(p.dir);
    fs::create_directories(p.dir);
    p.table = p.dir + "/NAIM.db";
    p.config = p.dir + "/engine.ini";
    std::ofstream(p.config).flush();
    TableDef def;
    auto col = [](const char* name, FieldType t, SubType sub = SubType::None, int u1 = 0,
                  int u2 = 0, bool required = false, std::optional<std::string> dflt = {}) {
        ColumnDef c;
        c.name = name;
        c.type = t;
        c.subType = sub;
        c.units1 = u1;
        c.units2 = u2;
        c.required = required;
        c.defaultValue = std::move(dflt);
        return c;
    };
    // The records given to insertRows below follow this order of columns, and kSchemaChanges names
    // several of the columns in its SQL, so a column renamed or moved here has to be followed
    // there.
    def.columns = {col("Naim", FieldType::String, SubType::None, 40),
                   col("Kod", FieldType::Int32),
                   col("Cena", FieldType::Float, SubType::Money),
                   col("Nr", FieldType::Int32, SubType::AutoInc),
                   col("Ves", FieldType::Bcd, SubType::None, 10, 3),
                   col("Den", FieldType::Date),
                   col("Opis", FieldType::Blob, SubType::Memo),
                   col("Flag", FieldType::Bool, SubType::None, 0, 0, true, std::string("true"))};
    def.primaryKey = {"Naim"};
    // Kod repeats among the rows and is null in one, so its index has ties to walk; Kod together
    // with Naim is different in each row.
    if (!createTable(p.table, def) || !createIndex(p.table, IndexDef{"Kod", {"Kod"}, false}) ||
        !createIndex(p.table, IndexDef{"Both", {"Kod", "Naim"}, true})) {
        fail("cannot make the template table in " + p.dir);
    }
    int n = 0;
    const Status s = insertRows(
        p.table,
        [&](Record* r) {
            // Calls with n from 0 to 5 fill a record and return true; the seventh fills one too
            // but returns false, which ends the rows at six. Kod comes out as 0, 1, 2, 0, null, 2,
            // and Nr, the autoincrement column, is handed over as null.
            const std::int64_t kod = n % 3;
            *r = {std::string("Товар ") + std::to_string(n),
                  n == 4 ? Value(Null{}) : Value(kod),
                  1.5 * n,
                  Null{},
                  Bcd{std::to_string(n) + ".125"},
                  Date{738000 + n},
                  n % 2 ? Value(std::string("описание")) : Value(Null{}),
                  n % 2 == 0};
            return ++n <= 6;
        },
        {}, nullptr);
    if (!s) {
        fail("cannot fill the template table: " + describe(s));
    }
    // The image holds the table file alone. Removing a lock file that is not there is no error.
    fs::remove(p.table + ".lck");
    std::ifstream in(p.table, std::ios::binary);
    p.image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return p;
}

// Binds by the shape of the text. The number has to use up the whole value: "12" is an INTEGER,
// while "12a", "+5" and 9223372036854775808 (too large for 64 bits) become TEXT.
void bindValue(sqlite3_stmt* st, int at, std::string_view v) {
    std::int64_t n = 0;
    const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
    if (v == "null") {
        sqlite3_bind_null(st, at);
    } else if (!v.empty() && r.ec == std::errc() && r.ptr == v.data() + v.size()) {
        sqlite3_bind_int64(st, at, n);
    } else {
        // SQLITE_TRANSIENT makes SQLite take its own copy, so the view need not outlive the call.
        sqlite3_bind_text(st, at, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
}

// Runs one statement with one or two bound values and ignores its outcome. When the statement does
// not compile, st stays null, and finalizing null does nothing.
void runBound(sqlite3* db, const std::string& sql, std::string_view a, std::string_view b,
              bool two) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        bindValue(st, 1, a);
        if (two) {
            bindValue(st, 2, b);
        }
        sqlite3_step(st);
    }
    sqlite3_finalize(st);
}

// One alteration line; see the file's comment.
void alter(sqlite3* db, std::string_view line) {
    // After the operation letter and its space the rest may be empty: "x " is still a line, and
    // number() reads its empty text as 0.
    if (line.size() < 2 || line[1] != ' ') {
        return;
    }
    const char op = line[0];
    line.remove_prefix(2);
    const std::size_t eq = line.find('=');
    // Reads leading digits and drops the rest: "2abc" is 2, and text without a number is 0.
    auto number = [](std::string_view t) {
        int n = 0;
        std::from_chars(t.data(), t.data() + t.size(), n);
        return n;
    };
    switch (op) {
    case 'm':
        // Only the first '=' separates, so a value may itself contain '='.
        if (eq != std::string_view::npos) {
            runBound(db, "INSERT OR REPLACE INTO firma_meta(key, value) VALUES (?1, ?2)",
                     line.substr(0, eq), line.substr(eq + 1), true);
        }
        break;
    case 'M': runBound(db, "DELETE FROM firma_meta WHERE key = ?1", line, {}, false); break;
    case 'c':
    case 'i': {
        const std::size_t space = line.find(' ');
        // The space has to come before the '=', otherwise the length eq - space - 1 below would
        // wrap around. In "c 2 1=Cena" the rest is "2 1=Cena" with the space at 1 and the '=' at
        // 3, which gives row 2, field 1 (name) and the value "Cena".
        if (space == std::string_view::npos || eq == std::string_view::npos || eq < space) {
            return;
        }
        const int row = number(line.substr(0, space));
        // As unsigned, a negative field turns into a huge one, so the single upper bound below
        // rejects it too.
        const unsigned field = static_cast<unsigned>(number(line.substr(space + 1, eq - space - 1)));
        if (op == 'c' && field < 8) {
            // A column name cannot be bound, so it comes from the fixed list; the value is bound.
            // ?1 does not occur in the text, but the highest number is 2, so SQLite counts two
            // parameters and the empty first binding is accepted.
            runBound(db,
                     std::string("UPDATE firma_columns SET ") + kColumnFields[field] +
                         " = ?2 WHERE number = " + std::to_string(row),
                     {}, line.substr(eq + 1), true);
        } else if (op == 'i' && field < 4) {
            // Index rows are counted from 0 in rowid order. Past the last one the subquery gives
            // NULL, which equals no rowid, and nothing is updated.
            runBound(db,
                     std::string("UPDATE firma_indexes SET ") + kIndexFields[field] +
                         " = ?2 WHERE rowid = (SELECT rowid FROM firma_indexes ORDER BY rowid "
                         "LIMIT 1 OFFSET " +
                         std::to_string(row) + ")",
                     {}, line.substr(eq + 1), true);
        }
        break;
    }
    case 'C':
        sqlite3_exec(db, ("DELETE FROM firma_columns WHERE number = " + std::to_string(number(line)))
                             .c_str(),
                     nullptr, nullptr, nullptr);
        break;
    case 'x': {
        const unsigned k = static_cast<unsigned>(number(line));
        // A number past the list, or a negative one made huge by the cast, changes nothing.
        if (k < sizeof kSchemaChanges / sizeof kSchemaChanges[0]) {
            sqlite3_exec(db, kSchemaChanges[k], nullptr, nullptr, nullptr);
        }
        break;
    }
    default: break;
    }
}

// The rows of the data table as SQLite counts them, -1 when it cannot.
std::int64_t sqlRows(sqlite3* db) {
    // The table is looked up under the name the description gives after the alterations. If that
    // name is gone or no such table exists, the count stays -1, which no walk can return, so an
    // engine that still opens the table is reported.
    sqlite3_stmt* st = nullptr;
    std::int64_t n = -1;
    std::string table;
    if (sqlite3_prepare_v2(db, "SELECT value FROM firma_meta WHERE key = 'table'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL) {
        table = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    std::string quoted = "\"";
    for (char c : table) {
        // A quote inside the name is doubled: a"b is asked for as "a""b".
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + quoted + "\"").c_str(), -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        n = sqlite3_column_int64(st, 0);
    }
    sqlite3_finalize(st);
    return n;
}

// The rows a cursor walks in its current order, forward and backward.
std::int64_t walk(Cursor& c, bool forward, const std::string& what) {
    // Each getNext or getPrior that succeeds counts one row, the first call included, so the count
    // is right only if first() and last() leave the cursor outside the rows, before the first or
    // after the last.
    Status s = forward ? c.first() : c.last();
    std::int64_t n = 0;
    Record r;
    std::int64_t seq = 0;
    for (;;) {
        s = forward ? c.getNext(&r, &seq) : c.getPrior(&r, &seq);
        // Either end code finishes the walk, whichever the direction. Any other failure stops the
        // run, because a table that opened has to be readable to its end.
        if (s.code() == Code::Eof || s.code() == Code::Bof) {
            return n;
        }
        if (!s) {
            fail(what + ": a table that opened fails to read: " + describe(s));
        }
        if (r.size() != c.info().columns.size()) {
            fail(what + ": a record of the wrong size");
        }
        ++n;
    }
}

// Every row in the default order both ways, and in each named index's order forward
// (`everyIndex`).
void readThrough(Cursor& c, std::int64_t rows, const std::string& what, bool everyIndex) {
    // The default order has to be walked before the loop, since switchIndex leaves the cursor in
    // the order of the last named index.
    if (walk(c, true, what) != rows || walk(c, false, what) != rows) {
        fail(what + ": the cursor does not walk every row of the data table");
    }
    for (const IndexDesc& ix : c.info().indexes) {
        if (ix.name.empty() || !everyIndex) {
            continue;
        }
        const Status s = c.switchIndex(ix.name);
        if (!s) {
            fail(what + ": index " + ix.name + " cannot be used: " + describe(s));
        }
        if (walk(c, true, what) != rows) {
            fail(what + ": the order of index " + ix.name + " does not walk every row");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Both are made at the first input and serve the whole run. The engine starts on place.config,
    // so place has to come first.
    static const Place place = makePlace();
    static const std::unique_ptr<Engine> engine = [] {
        auto e = createEngine(place.config);
        if (!e->start()) {
            fail("the engine does not start");
        }
        return e;
    }();
    {
        // The block closes the stream, so the whole template is in the file before SQLite opens
        // it.
        std::ofstream out(place.table, std::ios::binary | std::ios::trunc);
        out.write(place.image.data(), static_cast<std::streamsize>(place.image.size()));
    }
    std::int64_t rows = -1;
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(place.table.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        // All alterations share one transaction, with the journal in memory and no syncing, which
        // keeps a run short. A statement that breaks a constraint is undone alone; the others
        // stay.
        sqlite3_exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; BEGIN", nullptr,
                     nullptr, nullptr);
        std::string_view input(reinterpret_cast<const char*>(data), size);
        while (!input.empty()) {
            // The last line may lack its newline: substr with npos then takes all that is left,
            // and the whole input is used up.
            const std::size_t nl = input.find('\n');
            alter(db, input.substr(0, nl));
            input.remove_prefix(nl == std::string_view::npos ? input.size() : nl + 1);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        // Counted after the commit and before the connection closes, so the number describes
        // exactly the file the engine is about to open.
        rows = sqlRows(db);
        sqlite3_close(db);
    }
    std::unique_ptr<Database> db;
    if (!engine->openDatabase("", OpenMode::ReadOnly, ShareMode::Shared, "", &db) ||
        !db->setDirectory(place.dir)) {
        fail("no database for the directory");
    }
    // Both modes read the same description: a refusal read-only is the refusal read-write.
    for (OpenMode mode : {OpenMode::ReadOnly, OpenMode::ReadWrite}) {
        const std::string what = mode == OpenMode::ReadOnly ? "read-only" : "read-write";
        std::unique_ptr<Cursor> c;
        const Status s = db->openTable("NAIM.db", mode, ShareMode::Shared, &c);
        if (!s) {
            const Code code = s.code();
            // Only these three codes count as a refusal of what the file says; any other failure
            // on open stops the run.
            if (code != Code::NotATable && code != Code::DamagedDescription &&
                code != Code::NeedPassword) {
                fail(what + ": refused with an unexpected code: " + describe(s));
            }
            if (describe(s).find("Table: " + place.table) == std::string::npos) {
                fail(what + ": a refusal that does not name the table: " + describe(s));
            }
            break;
        }
        // The read-write pass leaves the named indexes for after the insert, so the cursor is
        // still in its default order when the row goes in.
        readThrough(*c, rows, what, mode == OpenMode::ReadOnly);
        if (mode == OpenMode::ReadWrite) {
            Record r = c->blankRecord();
            for (std::size_t i = 0; i < r.size(); ++i) {
                // The types come from the cursor, as altered, not from the template. Only String
                // columns get a value; the others keep what blankRecord gave them.
                if (c->info().columns[i].type == FieldType::String) {
                    r[i] = std::string("fuzz");
                }
            }
            // The insert may be refused, for example over a key or a required column. What counts
            // is that the rows agree with the answer: six rows become seven after a success and
            // stay six after a refusal, in every order walked.
            const bool inserted = c->insert(r).isOk();
            readThrough(*c, rows + (inserted ? 1 : 0), what + " after an insert", true);
        }
    }
    return 0;
}
