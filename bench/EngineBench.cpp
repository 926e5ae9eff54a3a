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

namespace {

namespace fs = std::filesystem;
using firma::bench::sizes;
using firma::engine::Code;

constexpr const char* kCacheTag = "firma-bench goods 1";
constexpr int kRangeRows = 100;  // rows inside each range set
constexpr int kRangeRead = 20;   // rows read from it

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

std::unique_ptr<firma::engine::Cursor> openGoods(benchmark::State& state, std::int64_t rows) {
    std::unique_ptr<firma::engine::Cursor> cursor;
    firma::engine::Status st = engineFor(rows).db->openTable(
        "NAIM.db", firma::engine::OpenMode::ReadWrite, firma::engine::ShareMode::Shared, &cursor);
    if (!st) {
        state.SkipWithError(("openTable: " + firma::engine::describe(st)).c_str());
        return nullptr;
    }
    return cursor;
}

void fail(benchmark::State& state, const char* what, const firma::engine::Status& st) {
    state.SkipWithError((std::string(what) + ": " + firma::engine::describe(st)).c_str());
}

// Pseudo-random positions, the same in every run and for both sides.
struct Positions {
    explicit Positions(std::int64_t bound) : m_bound(bound) {}
    std::int64_t next() {
        m_seed = m_seed * 6364136223846793005ull + 1442695040888963407ull;
        return 1 + static_cast<std::int64_t>((m_seed >> 33) % static_cast<std::uint64_t>(m_bound));
    }
    std::uint64_t m_seed = 42;
    std::int64_t m_bound;
};

void engineOpen(benchmark::State& state, std::int64_t rows) {
    engineFor(rows);
    for (auto _ : state) {
        auto cursor = openGoods(state, rows);
        benchmark::DoNotOptimize(cursor.get());
    }
}

void engineFirst(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    firma::engine::Record rec;
    std::int64_t seq;
    for (auto _ : state) {
        cursor->first();
        if (auto st = cursor->getNext(&rec, &seq); !st) {
            return fail(state, "getNext", st);
        }
    }
}

void engineLast(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    firma::engine::Record rec;
    std::int64_t seq;
    for (auto _ : state) {
        cursor->last();
        if (auto st = cursor->getPrior(&rec, &seq); !st) {
            return fail(state, "getPrior", st);
        }
    }
}

void engineNext(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    firma::engine::Record rec;
    std::int64_t seq;
    cursor->setToSeqNo(rows / 2);
    for (auto _ : state) {
        auto st = cursor->getNext(&rec, &seq);
        if (st.code() == Code::Eof) {
            cursor->first();
        } else if (!st) {
            return fail(state, "getNext", st);
        }
    }
}

void enginePrior(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    firma::engine::Record rec;
    std::int64_t seq;
    cursor->setToSeqNo(rows / 2);
    for (auto _ : state) {
        auto st = cursor->getPrior(&rec, &seq);
        if (st.code() == Code::Bof) {
            cursor->last();
        } else if (!st) {
            return fail(state, "getPrior", st);
        }
    }
}

void engineSeqNo(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    firma::engine::Record rec;
    std::int64_t seq;
    Positions pos(rows);
    for (auto _ : state) {
        if (auto st = cursor->setToSeqNo(pos.next()); !st) {
            return fail(state, "setToSeqNo", st);
        }
        if (auto st = cursor->getCurrent(&rec, &seq); !st) {
            return fail(state, "getCurrent", st);
        }
    }
}

void engineRange(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    firma::engine::Record rec;
    std::int64_t seq;
    Positions pos(rows - kRangeRows + 1);
    for (auto _ : state) {
        std::int64_t from = pos.next();
        firma::engine::KeyRange range;
        range.fields = 1;
        range.low = cursor->blankRecord();
        range.high = cursor->blankRecord();
        range.low[0] = firma::tools::generatedProductName(from, rows);
        range.high[0] = firma::tools::generatedProductName(from + kRangeRows - 1, rows);
        if (auto st = cursor->setRange(range); !st) {
            return fail(state, "setRange", st);
        }
        for (int i = 0; i < kRangeRead; ++i) {
            if (auto st = cursor->getNext(&rec, &seq); !st) {
                return fail(state, "getNext in range", st);
            }
        }
    }
}

void engineCount(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    std::int64_t n = 0;
    for (auto _ : state) {
        if (auto st = cursor->count(&n); !st) {
            return fail(state, "count", st);
        }
    }
    if (n != rows) {
        state.SkipWithError("count is wrong");
    }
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

// --- the summary --------------------------------------------------------------------------

struct Operation {
    const char* name;
    void (*engine)(benchmark::State&, std::int64_t);
    void (*raw)(benchmark::State&, std::int64_t);
    bool flat;  // must not grow with the table
};

const Operation kOperations[] = {
    {"open", engineOpen, rawOpen, true},       {"first", engineFirst, rawFirst, true},
    {"last", engineLast, rawLast, true},       {"next", engineNext, rawNext, true},
    {"prior", enginePrior, rawPrior, true},    {"seqno", engineSeqNo, rawSeqNo, false},
    {"range+20", engineRange, rawRange, true}, {"count", engineCount, rawCount, false},
};

class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    explicit SummaryReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        // With repetitions the median stands for the operation; without, the one run.
        for (const auto& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const std::string op = run.run_name.function_name;
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !m_median.count(op)) {
                m_ns[op] = run.real_accumulated_time * 1e9 / static_cast<double>(run.iterations);
            } else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                m_ns[op] = run.GetAdjustedRealTime() * nsPerUnit(run.time_unit);
                m_median.insert(op);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double ns(const std::string& name) const {
        auto it = m_ns.find(name);
        return it == m_ns.end() ? -1 : it->second;
    }

  private:
    static double nsPerUnit(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }
    std::map<std::string, double> m_ns;
    std::set<std::string> m_median;
};

std::string name(const char* op, const char* side, std::int64_t rows) {
    return std::string(op) + "/" + side + "/" + std::to_string(rows);
}

std::string cost(double ns) {
    char buf[32];
    if (ns < 0) {
        return "-";
    }
    if (ns >= 1e6) {
        std::snprintf(buf, sizeof buf, "%.2f ms", ns / 1e6);
    } else if (ns >= 1e4) {
        std::snprintf(buf, sizeof buf, "%.1f us", ns / 1e3);
    } else {
        std::snprintf(buf, sizeof buf, "%.0f ns", ns);
    }
    return buf;
}

std::string factor(double a, double b) {
    if (a < 0 || b <= 0) {
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2fx", a / b);
    return buf;
}

void printSummary(const SummaryReporter& rep, const std::vector<std::int64_t>& rows) {
    std::printf("\nSummary: cost per operation, engine and raw SQLite, and engine/raw\n");
    std::printf("%-9s", "operation");
    for (auto n : rows) {
        std::printf(" | %9lld: %10s %10s %7s", static_cast<long long>(n), "engine", "raw", "ratio");
    }
    std::printf(" | %8s %8s | %s\n", "growth", "raw", "targets");
    const std::int64_t small = rows.front(), big = rows.back();
    for (const auto& op : kOperations) {
        std::printf("%-9s", op.name);
        double worstRatio = 0;
        for (auto n : rows) {
            double e = rep.ns(name(op.name, "engine", n));
            double r = rep.ns(name(op.name, "raw", n));
            if (e > 0 && r > 0) {
                worstRatio = std::max(worstRatio, e / r);
            }
            std::printf(" | %9s  %10s %10s %7s", "", cost(e).c_str(), cost(r).c_str(),
                        factor(e, r).c_str());
        }
        double eSmall = rep.ns(name(op.name, "engine", small));
        double eBig = rep.ns(name(op.name, "engine", big));
        double rSmall = rep.ns(name(op.name, "raw", small));
        double rBig = rep.ns(name(op.name, "raw", big));
        std::string verdict = "may grow";
        if (eSmall < 0 || eBig < 0) {
            verdict = "not run";
        } else if (op.flat) {
            bool flat = eSmall > 0 && eBig > 0 && eBig / eSmall <= 1.5;
            bool close = worstRatio > 0 && worstRatio <= 2.0;
            verdict = std::string(flat ? "flat ok" : "GROWS") + ", " +
                      (close ? "within 2x ok" : "OVER 2x");
        }
        std::printf(" | %8s %8s | %s\n", factor(eBig, eSmall).c_str(), factor(rBig, rSmall).c_str(),
                    verdict.c_str());
    }
    std::printf("growth = engine cost at %lld rows / at %lld rows (raw: the same for SQLite)\n",
                static_cast<long long>(big), static_cast<long long>(small));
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
    for (auto n : rows) {
        for (const auto& op : kOperations) {
            benchmark::RegisterBenchmark(name(op.name, "engine", n).c_str(), op.engine, n);
            benchmark::RegisterBenchmark(name(op.name, "raw", n).c_str(), op.raw, n);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter(::isatty(STDOUT_FILENO) == 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, rows);
    benchmark::Shutdown();
    return 0;
}
