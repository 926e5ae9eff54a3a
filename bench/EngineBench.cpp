// The engine's costs on goods tables of growing size, each beside the raw SQLite statements
// that do the same work on the same file, and a summary of how each cost grows.
//
// The raw side is the cheapest SQLite way to the same result: an opening sqlite3_open_v2 and
// one statement prepared (which reads the file's schema), with SQLite's quick_check for an
// opening with the damage check; first and last a prepared ORDER BY ... LIMIT 1; next and
// prior one open statement stepped row by row; a first jump to a record number the same
// sampling as the engine's (a key every 256 rows, each from the one before, in one read
// transaction) and, beside it, LIMIT 1 OFFSET n; a later jump a seek from the sample before
// it; a range and 20 rows a BETWEEN query; count a read of the count the file keeps.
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
#include "engine/sqlite/DamageCheck.h"
#include "engine/sqlite/Storage.h"
#include "tools/TableWork.h"
#include "BenchSupport.h"
#include "EngineBodies.h"

namespace {

namespace fs = std::filesystem;
using firma::bench::fail;
using firma::bench::kRangeRead;
using firma::bench::kRangeRows;
using firma::bench::Positions;
using firma::bench::Operation;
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
    // Reached only after a successful generation, since requireGenerated ends the process
    // otherwise. Marking earlier would let a half-filled table pass as cached.
    firma::bench::markComplete(dir, kCacheTag);
    return dir.string();
}

// --- the engine side ----------------------------------------------------------------------

struct EngineSide {
    // Declared before db so that it is destroyed after it: members are destroyed in reverse order,
    // and the database came from this engine.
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
    // sqlite3_close refuses to close while a statement is still open. The benchmarks declare each
    // Stmt after its Raw, so the statement is destroyed first; keep that order.
    ~Raw() { sqlite3_close(db); }
};

// Reads the data table's name from the file's own firma_meta. A failed query, no row and an empty
// value all lead to NAIM.
std::string rawTableName(sqlite3* db) {
    sqlite3_stmt* st = nullptr;
    std::string name;
    if (sqlite3_prepare_v2(db, "SELECT value FROM firma_meta WHERE key = 'table'", -1, &st,
                           nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW) {
        // The text belongs to the statement and is gone after sqlite3_finalize, so it is copied
        // first.
        name = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    }
    sqlite3_finalize(st);
    return name.empty() ? "NAIM" : name;
}

std::unique_ptr<Raw> openRaw(std::int64_t rows) {
    auto raw = std::make_unique<Raw>();
    raw->path = (fs::path(tableDir(rows)) / "NAIM.db").string();
    // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
    sqlite3_open_v2(raw->path.c_str(), &raw->db, SQLITE_OPEN_READWRITE, nullptr);
    raw->table = rawTableName(raw->db);
    return raw;
}

std::string sqlName(const std::string& name) {
    return "\"" + name + "\"";
}

// Selects every column, so that the raw side fetches whole rows like the engine. On an SQL error
// it marks the benchmark as failed and returns null; a timing loop entered after that runs zero
// times.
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
    // The benchmarks keep one RawRow for all iterations, so the buffers grow during the first
    // reads and are reused afterwards.
    std::vector<std::string> texts;
    std::vector<std::int64_t> ints;
    std::vector<double> reals;
    std::string key;
};

// Puts each value into the vector of its storage class, at the column's own index. The slots of
// the other classes keep what an earlier row left there, which does no harm because the benchmarks
// want the cost of the copying and do not look at the values.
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
                // Pointer and length are used together so that a value with zero bytes inside is
                // copied whole.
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
            // Both ways out reset the statement: it then gives up its read of the table, can take
            // new bindings and starts from its first row next time.
            sqlite3_reset(st);
            return false;
        }
        readRow(st, row);
    }
    sqlite3_reset(st);
    return true;
}

// Owns one prepared statement and finalizes it at the end of the scope. Null is allowed, as
// sqlite3_finalize ignores it.
struct Stmt {
    sqlite3_stmt* st = nullptr;
    ~Stmt() { sqlite3_finalize(st); }
};

// An opening of the table file: the connection, and one statement prepared (SQLite reads the
// file's schema for it); with `check`, SQLite's quick_check of the whole file too; with
// `first`, the statement's first row read.
void rawOpening(benchmark::State& state, std::int64_t rows, bool check, bool first) {
    const std::string path = (fs::path(tableDir(rows)) / "NAIM.db").string();
    std::string table;
    {
        auto raw = openRaw(rows);
        table = raw->table;
    }
    const std::string sql = "SELECT * FROM " + sqlName(table) + " ORDER BY \"Naim\" LIMIT 1";
    RawRow row;
    for (auto _ : state) {
        sqlite3* db = nullptr;
        sqlite3_stmt* st = nullptr;
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        if (first && sqlite3_step(st) == SQLITE_ROW) {
            readRow(st, &row);
        }
        sqlite3_finalize(st);
        if (check) {
            sqlite3_prepare_v2(db, "PRAGMA quick_check(1)", -1, &st, nullptr);
            sqlite3_step(st);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
    }
}

void rawOpen(benchmark::State& state, std::int64_t rows) { rawOpening(state, rows, false, false); }
void rawOpenCheck(benchmark::State& state, std::int64_t rows) {
    rawOpening(state, rows, true, false);
}
void rawOpenFirst(benchmark::State& state, std::int64_t rows) {
    rawOpening(state, rows, false, true);
}

// The engine's opening with its damage check awaited, as the first opening in a process.
void engineOpenCheck(benchmark::State& state, std::int64_t rows) {
    auto& db = engineFor(rows).db;
    for (auto _ : state) {
        state.PauseTiming();
        firma::engine::detail::DamageCheck::forgetVerdicts();
        firma::engine::detail::forgetDescriptions();
        state.ResumeTiming();
        std::unique_ptr<firma::engine::Cursor> cursor;
        db->openTable("NAIM.db", firma::engine::OpenMode::ReadWrite,
                      firma::engine::ShareMode::Shared, &cursor);
        firma::engine::detail::DamageCheck::awaitChecks();
        benchmark::DoNotOptimize(cursor.get());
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
    // Takes over when the walk from the middle runs out, and is run again for each later lap.
    // Going forward over 1000 rows, the first walk gives rows 500 to 1000, which is 501 rows, and
    // each lap after it gives 1000.
    Stmt whole{prepare(state, *raw, forward ? "ORDER BY \"Naim\"" : "ORDER BY \"Naim\" DESC")};
    const std::string middle = firma::tools::generatedProductName(rows / 2, rows);
    sqlite3_bind_text(fromMiddle.st, 1, middle.data(), static_cast<int>(middle.size()),
                      SQLITE_TRANSIENT);
    sqlite3_stmt* walk = fromMiddle.st;
    RawRow row;
    for (auto _ : state) {
        if (sqlite3_step(walk) != SQLITE_ROW) {
            // The finished statement is reset so that it can run again when it was already the
            // whole walk. The step below then reads in the same iteration, so here the turn at the
            // end costs an iteration no row.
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

// The table of operations holds plain functions with two parameters, so the direction is fixed in
// this wrapper and the next.
void rawNext(benchmark::State& state, std::int64_t rows) {
    rawWalk(state, rows, true);
}
void rawPrior(benchmark::State& state, std::int64_t rows) {
    rawWalk(state, rows, false);
}

// LIMIT 1 OFFSET n: SQLite steps over the n rows before it.
void rawJumpOffset(benchmark::State& state, std::int64_t rows) {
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

// The samples of a jump: the key of every 256th row, each taken from the one before by a query
// of the key alone that skips 255 rows, up to `seq`, in one read transaction.
constexpr std::int64_t kStep = 256;
struct Samples {
    std::vector<std::string> keys;  // keys[k]: the key of row (k + 1) * kStep
};

void sampleUpTo(Raw& raw, sqlite3_stmt* firstKey, sqlite3_stmt* nextKey, std::int64_t seq,
                Samples* samples) {
    while (static_cast<std::int64_t>(samples->keys.size() + 1) * kStep <= seq) {
        sqlite3_stmt* q = samples->keys.empty() ? firstKey : nextKey;
        if (!samples->keys.empty()) {
            const std::string& k = samples->keys.back();
            sqlite3_bind_text(q, 1, k.data(), static_cast<int>(k.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(q) != SQLITE_ROW) {
            sqlite3_reset(q);
            break;
        }
        samples->keys.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(q, 0)),
                                   static_cast<std::size_t>(sqlite3_column_bytes(q, 0)));
        sqlite3_reset(q);
    }
    (void)raw;
}

// The row numbered `seq` from the sample before it: all its columns.
bool rowFromSamples(sqlite3_stmt* atOffset, sqlite3_stmt* afterKey, const Samples& samples,
                    std::int64_t seq, RawRow* row) {
    const std::int64_t k = std::min<std::int64_t>((seq - 1) / kStep,
                                                  static_cast<std::int64_t>(samples.keys.size()));
    if (k == 0) {
        sqlite3_bind_int64(atOffset, 1, seq - 1);
        return stepRows(atOffset, row);
    }
    const std::string& key = samples.keys[static_cast<std::size_t>(k - 1)];
    sqlite3_bind_text(afterKey, 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    sqlite3_bind_int64(afterKey, 2, seq - k * kStep - 1);
    return stepRows(afterKey, row);
}

struct JumpStatements {
    Stmt firstKey, nextKey, atOffset, afterKey, begin, commit;
};

JumpStatements jumpStatements(benchmark::State& state, Raw& raw) {
    JumpStatements j;
    const std::string t = sqlName(raw.table);
    auto prep = [&](const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(raw.db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(raw.db));
        }
        return st;
    };
    j.firstKey.st = prep("SELECT \"Naim\" FROM " + t + " ORDER BY \"Naim\" LIMIT 1 OFFSET 255");
    j.nextKey.st = prep("SELECT \"Naim\" FROM " + t +
                        " WHERE \"Naim\" > ?1 ORDER BY \"Naim\" LIMIT 1 OFFSET 255");
    j.atOffset.st = prep("SELECT rowid, * FROM " + t + " ORDER BY \"Naim\" LIMIT 1 OFFSET ?1");
    j.afterKey.st =
        prep("SELECT rowid, * FROM " + t + " WHERE \"Naim\" > ?1 ORDER BY \"Naim\" LIMIT 1 OFFSET ?2");
    j.begin.st = prep("BEGIN");
    j.commit.st = prep("COMMIT");
    return j;
}

void run(sqlite3_stmt* st) {
    sqlite3_step(st);
    sqlite3_reset(st);
}

// The first jump on a connection that has not jumped before: its statements are prepared for
// it, as the engine's fresh cursor must.
void rawJumpFirst(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    RawRow row;
    Positions pos(rows);
    for (auto _ : state) {
        const std::int64_t seq = pos.next();
        JumpStatements j = jumpStatements(state, *raw);
        Samples samples;
        run(j.begin.st);
        sampleUpTo(*raw, j.firstKey.st, j.nextKey.st, seq, &samples);
        const bool found = rowFromSamples(j.atOffset.st, j.afterKey.st, samples, seq, &row);
        run(j.commit.st);
        if (!found) {
            return state.SkipWithError("no row at that number");
        }
    }
}

void rawJump(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    JumpStatements j = jumpStatements(state, *raw);
    RawRow row;
    Samples samples;
    run(j.begin.st);
    sampleUpTo(*raw, j.firstKey.st, j.nextKey.st, rows, &samples);
    run(j.commit.st);
    // As the engine: whether another program wrote (the data version) and the row in one read
    // transaction, then the row read afresh by its row id.
    sqlite3_stmt* dv = nullptr;
    sqlite3_prepare_v2(raw->db, "PRAGMA data_version", -1, &dv, nullptr);
    Stmt dataVersion{dv};
    Stmt byRowid{prepare(state, *raw, "WHERE rowid = ?1")};
    Positions pos(rows);
    for (auto _ : state) {
        run(j.begin.st);
        run(dataVersion.st);
        const bool found = rowFromSamples(j.atOffset.st, j.afterKey.st, samples, pos.next(), &row);
        run(j.commit.st);
        if (!found) {
            return state.SkipWithError("no row at that number");
        }
        sqlite3_bind_int64(byRowid.st, 1, row.ints[0]);
        stepRows(byRowid.st, &row);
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
        // SQLITE_TRANSIENT makes SQLite keep its own copy of the text. Binding needs a reset
        // statement, which stepRows left behind in the previous iteration.
        sqlite3_bind_text(s.st, 1, low.data(), static_cast<int>(low.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(s.st, 2, high.data(), static_cast<int>(high.size()), SQLITE_TRANSIENT);
        if (!stepRows(s.st, &row, kRangeRead)) {
            return state.SkipWithError("range shorter than 20 rows");
        }
    }
}

// The count the file keeps (firma_meta's row_count), read as it stands.
void rawCount(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(raw->db, "SELECT value FROM firma_meta WHERE key = 'row_count'", -1, &st,
                       nullptr);
    Stmt s{st};
    std::int64_t n = 0;
    for (auto _ : state) {
        sqlite3_step(s.st);
        n = std::strtoll(reinterpret_cast<const char*>(sqlite3_column_text(s.st, 0)), nullptr, 10);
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
        // and the damage check of a read-write opening, whose verdict the process keeps.
        std::unique_ptr<firma::engine::Cursor> cursor;
        side.db->openTable("NAIM.db", firma::engine::OpenMode::ReadWrite,
                           firma::engine::ShareMode::Shared, &cursor);
        firma::engine::detail::DamageCheck::awaitChecks();
    }
    firma::bench::forgetFirst = [] {
        firma::engine::detail::DamageCheck::forgetVerdicts();
        firma::engine::detail::forgetDescriptions();
    };
    firma::bench::settle = [] { firma::engine::detail::DamageCheck::awaitChecks(); };
    namespace b = firma::bench;
    const std::vector<Operation> ops = {
        {"open", b::engineOpen, rawOpen, true},
        {"open+chk", engineOpenCheck, rawOpenCheck, false},
        {"reopen", b::engineReopen, rawOpen, true},
        {"open+1st", b::engineOpenFirst, rawOpenFirst, true},
        {"first", b::engineFirst, rawFirst, true},
        {"last", b::engineLast, rawLast, true},
        {"next", b::engineNext, rawNext, true},
        {"prior", b::enginePrior, rawPrior, true},
        {"jump1st", b::engineJumpFirst, rawJumpFirst, false},
        {"jump1st/o", b::engineJumpFirst, rawJumpOffset, false},
        {"jump", b::engineJump, rawJump, true},
        {"range+20", b::engineRange, rawRange, true},
        {"count", b::engineCount, rawCount, true},
    };
    return firma::bench::runBeside(
        argc, argv, rows, [](std::int64_t n) -> firma::engine::Database& { return *engineFor(n).db; },
        ops, "raw SQLite");
}
