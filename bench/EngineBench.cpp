// The engine's costs on goods tables of growing size, each beside the raw SQLite statements
// that do the same work on the same file, and a summary of how each cost grows.
//
// The raw side is the cheapest SQLite way to the same result: first and last a prepared
// ORDER BY ... LIMIT 1; next and prior one open statement stepped row by row; a record number
// LIMIT 1 OFFSET n; a range and 20 rows a BETWEEN query; count SELECT count(*).
//
// Tables are generated once into $FIRMA_BENCH_DIR (default: $TMPDIR/firma-bench or
// /tmp/firma-bench) and kept for later runs. $FIRMA_BENCH_SIZES picks the sizes, e.g.
// "1000,100000" (default 1000,100000,1000000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "tools/TableWork.h"
#include "BenchSupport.h"
#include "EngineBodies.h"

namespace {

namespace fs = std::filesystem;
using firma::bench::fail;
using firma::bench::kRangeRead;
using firma::bench::kRangeRows;
using firma::bench::Positions;
using firma::bench::sizes;

constexpr const char* kCacheTag = "firma-bench goods 1";

// The directory holding NAIM.db with `rows` goods, generated when not cached yet.
std::string tableDir(std::int64_t rows) {
    const fs::path dir = fs::path(firma::bench::benchRoot()) / ("goods-" + std::to_string(rows));
    if (firma::bench::isComplete(dir, kCacheTag)) {
        return dir.string();
    }
    firma::bench::freshDir(dir);
    std::cerr << "Generating " << rows << " goods rows in " << dir.string()
              << " (kept for later runs)" << std::endl;
    firma::bench::requireGenerated(
        firma::tools::generateTables(dir.string(), rows, 0, &std::cerr));
    firma::bench::markComplete(dir, kCacheTag);
    return dir.string();
}

// --- the engine side ----------------------------------------------------------------------

struct EngineSide {
    std::unique_ptr<firma::engine::Engine> engine;
    std::unique_ptr<firma::engine::Database> db;
};

EngineSide& engineFor(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<EngineSide>> sides;
    auto& side = sides[rows];
    if (!side) {
        side = std::make_unique<EngineSide>();
        side->engine = firma::engine::createEngine("/dev/null");
        if (!side->engine->start() ||
            !side->engine->openDatabase("", firma::engine::OpenMode::ReadWrite,
                                        firma::engine::ShareMode::Shared, "", &side->db) ||
            !side->db->setDirectory(tableDir(rows))) {
            std::cerr << "the engine does not open " << tableDir(rows) << std::endl;
            std::exit(1);
        }
    }
    return *side;
}

// --- raw SQLite on the same file ----------------------------------------------------------

struct Raw {
    sqlite3* db = nullptr;
    std::string path;
    std::string table;  // the data table inside the file
    ~Raw() { sqlite3_close(db); }
};

std::string rawTableName(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    std::string name;
    if (sqlite3_prepare_v2(db, "SELECT value FROM firma_meta WHERE key = 'table'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return name.empty() ? "NAIM" : name;
}

std::unique_ptr<Raw> openRaw(std::int64_t rows) {
    auto raw = std::make_unique<Raw>();
    raw->path = (fs::path(tableDir(rows)) / "NAIM.db").string();
    sqlite3_open_v2(raw->path.c_str(), &raw->db, SQLITE_OPEN_READWRITE, nullptr);
    raw->table = rawTableName(raw->db);
    return raw;
}

std::string sqlName(const std::string& name) {
    return "\"" + name + "\"";
}

sqlite3_stmt* prepare(benchmark::State& state, Raw& raw, const std::string& tail) {
    std::string sql = "SELECT * FROM " + sqlName(raw.table) + " " + tail;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        state.SkipWithError((sql + ": " + sqlite3_errmsg(raw.db)).c_str());
    }
    return st;
}

// Reads every column of the current row, as the engine's read does.
struct RawRow {
    std::vector<std::string> texts;
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    std::string key;
};

void readRow(sqlite3_stmt* st, RawRow* row) {
    int n = sqlite3_column_count(st);
    row->texts.resize(n);
    row->ints.resize(n);
    row->reals.resize(n);
    for (int i = 0; i < n; ++i) {
        switch (sqlite3_column_type(st, i)) {
            case SQLITE_INTEGER:
                row->ints[i] = sqlite3_column_int64(st, i);
                break;
            case SQLITE_FLOAT:
                row->reals[i] = sqlite3_column_double(st, i);
                break;
            case SQLITE_TEXT:
            case SQLITE_BLOB:
                row->texts[i].assign(static_cast<const char*>(sqlite3_column_blob(st, i)),
                                     static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
                break;
            default:
                break;
        }
    }
    row->key = row->texts[0];
}

// One statement run to its first row (or `limit` rows).
bool stepRows(sqlite3_stmt* st, RawRow* row, int limit = 1) {
    for (int i = 0; i < limit; ++i) {
        if (sqlite3_step(st) != SQLITE_ROW) {
            sqlite3_reset(st);
            return false;
        }
        readRow(st, row);
    }
    sqlite3_reset(st);
    return true;
}

struct Stmt {
    sqlite3_stmt* st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

void rawOpen(benchmark::State& state, std::int64_t rows) {
    const std::string path = (fs::path(tableDir(rows)) / "NAIM.db").string();
    std::string table;
    {
        auto raw = openRaw(rows);
        table = raw->table;
    }
    const std::string sql = "SELECT * FROM " + sqlName(table) + " ORDER BY \"Naim\" LIMIT 1";
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
}

void rawFirst(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    Stmt s{prepare(state, *raw, "ORDER BY \"Naim\" LIMIT 1")};
    RawRow row;
    for (auto _ : state) {
        stepRows(s.st, &row);
    }
}

void rawLast(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    Stmt s{prepare(state, *raw, "ORDER BY \"Naim\" DESC LIMIT 1")};
    RawRow row;
    for (auto _ : state) {
        stepRows(s.st, &row);
    }
}

// Next and prior beside the cheapest walk SQLite has: one statement kept open and stepped row by
// row (it holds its read transaction all along, which the engine's cursor may not do: writers
// of other programs must get in between two moves). It starts at the middle key, as the engine's
// cursor does, and at the end of the order starts again at its first row.
void rawWalk(benchmark::State& state, std::int64_t rows, bool forward) {
    auto raw = openRaw(rows);
    Stmt fromMiddle{prepare(state, *raw,
                            forward ? "WHERE \"Naim\" >= ?1 ORDER BY \"Naim\""
                                    : "WHERE \"Naim\" <= ?1 ORDER BY \"Naim\" DESC")};
    Stmt whole{prepare(state, *raw, forward ? "ORDER BY \"Naim\"" : "ORDER BY \"Naim\" DESC")};
    const std::string middle = firma::tools::generatedProductName(rows / 2, rows);
    sqlite3_bind_text(fromMiddle.st, 1, middle.data(), static_cast<int>(middle.size()),
                      SQLITE_TRANSIENT);
    sqlite3_stmt* walk = fromMiddle.st;
    RawRow row;
    for (auto _ : state) {
        if (sqlite3_step(walk) != SQLITE_ROW) {
            sqlite3_reset(walk);
            walk = whole.st;
            if (sqlite3_step(walk) != SQLITE_ROW) {
                return state.SkipWithError("the table is empty");
            }
        }
        readRow(walk, &row);
    }
    sqlite3_reset(walk);
}

void rawNext(benchmark::State& state, std::int64_t rows) {
    rawWalk(state, rows, true);
}
void rawPrior(benchmark::State& state, std::int64_t rows) {
    rawWalk(state, rows, false);
}

void rawSeqNo(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    Stmt s{prepare(state, *raw, "ORDER BY \"Naim\" LIMIT 1 OFFSET ?1")};
    RawRow row;
    Positions pos(rows);
    for (auto _ : state) {
        sqlite3_bind_int64(s.st, 1, pos.next() - 1);
        if (!stepRows(s.st, &row)) {
            return state.SkipWithError("no row at that offset");
        }
    }
}

void rawRange(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    Stmt s{prepare(state, *raw, "WHERE \"Naim\" BETWEEN ?1 AND ?2 ORDER BY \"Naim\" LIMIT 20")};
    RawRow row;
    Positions pos(rows - kRangeRows + 1);
    for (auto _ : state) {
        std::int64_t from = pos.next();
        std::string low = firma::tools::generatedProductName(from, rows);
        std::string high = firma::tools::generatedProductName(from + kRangeRows - 1, rows);
        sqlite3_bind_text(s.st, 1, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s.st, 2, high.data(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
        if (!stepRows(s.st, &row, kRangeRead)) {
            return state.SkipWithError("range shorter than 20 rows");
        }
    }
}

// SELECT count(*): SQLite walks the table's smallest b-tree each time.
void rawCount(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    sqlite3_stmt* st = nullptr;
    std::string sql = "SELECT count(*) FROM " + sqlName(raw->table);
    sqlite3_prepare_v2(raw->db, sql.c_str(), -1, &st, nullptr);
    Stmt s{st};
    std::int64_t n = 0;
    for (auto _ : state) {
        sqlite3_step(s.st);
        n = sqlite3_column_int64(s.st, 0);
        sqlite3_reset(s.st);
    }
    if (n != rows) {
        state.SkipWithError("count is wrong");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::int64_t> rows = sizes();
    for (auto n : rows) {
        tableDir(n);  // generate what is missing before any timing
        // Warm the page cache and the engine, so that the first figure is not a cold one.
        auto& side = engineFor(n);
        for (int i = 0; i < 50; ++i) {
            std::unique_ptr<firma::engine::Cursor> cursor;
            side.db->openTable("NAIM.db", firma::engine::OpenMode::ReadOnly,
                               firma::engine::ShareMode::Shared, &cursor);
            std::int64_t count = 0;
            if (cursor && i == 0) {
                cursor->count(&count);
            }
        }
    }
    return firma::bench::runBeside(
        argc, argv, rows, [](std::int64_t n) -> firma::engine::Database& { return *engineFor(n).db; },
        {rawOpen, rawFirst, rawLast, rawNext, rawPrior, rawSeqNo, rawRange, rawCount}, "raw SQLite");
}
