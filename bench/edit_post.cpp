// The cost of posting one changed record through the goods table, beside a raw single-row
// SQLite commit on the same file, for goods tables of growing size.
//
//   post/N      the table in Edit with Cena changed: post() (the engine's update transaction,
//               the lock's end, the record read again and the window rebuilt)
//   cycle/N     edit() + the field write + post(): the whole user-visible cycle
//   raw/N       BEGIN IMMEDIATE; UPDATE ... SET Cena = ? WHERE rowid = ?; COMMIT on its own
//               connection, synchronous = EXTRA as the engine writes
//   rawwhole/N  the same UPDATE setting every column (the others to the values they hold), as
//               a post stores the whole record
//
// $FIRMA_BENCH_JOURNAL=WAL measures both in SQLite's write-ahead log: the alias has JOURNAL
// MODE = WAL and the raw connection sets journal_mode = WAL (on tables of their own,
// edit-wal-goods-N, since the mode stays in the file).
//
// A post waits for the disk (synchronous = EXTRA), whose times wander, so each benchmark runs in
// 15 repetitions interleaved at random with the others (the three share the machine's ups and
// downs), and the summary gives each cost's median and interquartile range over its repetitions
// and the ratio to raw as the median and interquartile range of the ratios of every pair of a
// post (or cycle) repetition and a raw repetition of the same size. Any --benchmark_* flag given
// overrides these defaults, e.g. --benchmark_repetitions=31.
//
// Tables are generated once into $FIRMA_BENCH_DIR/edit-goods-N (default /tmp/firma-bench) and
// kept. $FIRMA_BENCH_SIZES picks the sizes (default 1000,100000,1000000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "data/DataSource.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "engine/Engine.h"
#include "engine/sqlite/DamageCheck.h"
#include "tools/TableWork.h"
#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using firma::bench::benchRoot;
using firma::bench::sizes;

bool writeAheadLog() {
    const char* mode = std::getenv("FIRMA_BENCH_JOURNAL");
    return mode && std::string(mode) == "WAL";
}

std::string goodsDir(std::int64_t rows) {
    const fs::path dir = fs::path(benchRoot()) / ((writeAheadLog() ? "edit-wal-goods-" : "edit-goods-") +
                                                  std::to_string(rows));
    if (firma::bench::isComplete(dir)) {
        return dir.string();
    }
    firma::bench::freshDir(dir);
    std::cerr << "Generating " << rows << " goods rows in " << dir.string() << std::endl;
    firma::bench::requireGenerated(firma::tools::generateTables(dir.string(), rows, 0, nullptr));
    if (!firma::engine::writeAlias((dir / "engine.ini").string(), "FIRMA", dir.string())) {
        std::exit(1);
    }
    if (writeAheadLog()) {
        std::ofstream(dir / "engine.ini", std::ios::app) << "JOURNAL MODE = WAL\n";
    }
    firma::bench::markComplete(dir, "ok");
    return dir.string();
}

// The goods table open through the default road: session, implicit database, table.
struct Goods {
    explicit Goods(std::int64_t rows) : dir(goodsDir(rows)) {
        const std::string config = dir + "/engine.ini";
        session = std::make_unique<firma::TSession>(
            "Default", [config](firma::engine::Status*) {
                return firma::engine::createEngine(config);
            });
        table.setName("Table1");
        table.setSession(session.get());
        table.setDatabaseName("FIRMA");
        table.setTableName("NAIM.db");
        table.open();
        // A large table is checked for damage on a thread of its own after it opens, and the
        // first post waits for that: measured here are the posts after it.
        firma::engine::detail::DamageCheck::awaitChecks();
    }
    ~Goods() { table.close(); }
    std::string dir;
    std::unique_ptr<firma::TSession> session;
    firma::TTable table;
};

void post(benchmark::State& state) {
    Goods goods(state.range(0));
    firma::TField& cena = goods.table.fieldByName("Cena");
    double v = 1;
    for (auto _ : state) {
        state.PauseTiming();
        goods.table.edit();
        cena.setAsFloat(v += 1);
        state.ResumeTiming();
        goods.table.post();
    }
}

void cycle(benchmark::State& state) {
    Goods goods(state.range(0));
    firma::TField& cena = goods.table.fieldByName("Cena");
    double v = 1;
    for (auto _ : state) {
        goods.table.edit();
        cena.setAsFloat(v += 1);
        goods.table.post();
    }
}

// `everyColumn`: the UPDATE sets every column, to the row's values but Cena (as a post stores
// the whole record); otherwise Cena alone.
void rawCommit(benchmark::State& state, bool everyColumn) {
    const std::string path = goodsDir(state.range(0)) + "/NAIM.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the file");
        return;
    }
    sqlite3_busy_timeout(db, 5000);
    if (writeAheadLog()) {
        sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
    }
    sqlite3_exec(db, "PRAGMA synchronous = EXTRA", nullptr, nullptr, nullptr);
    const std::string quoted = firma::bench::quotedTable(db);
    sqlite3_stmt* q = nullptr;
    sqlite3_int64 rowid = 0;
    sqlite3_prepare_v2(db, ("SELECT rowid FROM " + quoted + " ORDER BY Naim LIMIT 1").c_str(), -1,
                       &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) {
        rowid = sqlite3_column_int64(q, 0);
    }
    sqlite3_finalize(q);
    sqlite3_stmt* update = nullptr;
    std::string set = "Cena = ?1";
    std::vector<std::pair<std::string, std::string>> others;  // column, its value as text
    if (everyColumn) {
        sqlite3_stmt* cols = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM " + quoted + " WHERE rowid = " +
                                std::to_string(rowid)).c_str(), -1, &cols, nullptr);
        if (sqlite3_step(cols) == SQLITE_ROW) {
            for (int i = 0; i < sqlite3_column_count(cols); ++i) {
                const std::string name = sqlite3_column_name(cols, i);
                if (name != "Cena") {
                    const auto* t = sqlite3_column_text(cols, i);
                    others.emplace_back(name, t ? reinterpret_cast<const char*>(t) : "");
                    set += ", \"" + name + "\" = ?" + std::to_string(others.size() + 2);
                }
            }
        }
        sqlite3_finalize(cols);
    }
    sqlite3_prepare_v2(db, ("UPDATE " + quoted + " SET " + set + " WHERE rowid = ?2").c_str(), -1,
                       &update, nullptr);
    double v = 1;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_double(update, 1, v += 1);
        sqlite3_bind_int64(update, 2, rowid);
        for (std::size_t i = 0; i < others.size(); ++i) {
            sqlite3_bind_text(update, static_cast<int>(i) + 3, others[i].second.data(),
                              static_cast<int>(others[i].second.size()), SQLITE_TRANSIENT);
        }
        if (sqlite3_step(update) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        sqlite3_reset(update);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}

void raw(benchmark::State& state) { rawCommit(state, false); }
void rawWhole(benchmark::State& state) { rawCommit(state, true); }

// Keeps every repetition's cost per iteration, by benchmark name, and passes only the
// aggregates on to the console.
class RepetitionReporter : public benchmark::ConsoleReporter {
  public:
    explicit RepetitionReporter(bool color) : ConsoleReporter(color ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const auto& run : runs) {
            if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) {
                shown.push_back(run);
            }
            if (run.run_type == Run::RT_Iteration && !run.error_occurred && run.iterations > 0) {
                m_us[run.benchmark_name()].push_back(run.real_accumulated_time * 1e6 /
                                                     static_cast<double>(run.iterations));
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }
    const std::vector<double>& costs(const std::string& name) const {
        static const std::vector<double> none;
        auto it = m_us.find(name);
        return it == m_us.end() ? none : it->second;
    }

  private:
    std::map<std::string, std::vector<double>> m_us;
};

// The q-quantile of `values` (0 <= q <= 1), interpolated between neighbours; -1 when empty.
double quantile(std::vector<double> values, double q) {
    if (values.empty()) {
        return -1;
    }
    std::sort(values.begin(), values.end());
    const double at = q * static_cast<double>(values.size() - 1);
    const auto low = static_cast<std::size_t>(at);
    const std::size_t high = std::min(low + 1, values.size() - 1);
    return values[low] + (values[high] - values[low]) * (at - static_cast<double>(low));
}

// Every post repetition's cost over every raw repetition's.
std::vector<double> pairRatios(const std::vector<double>& costs, const std::vector<double>& raw) {
    std::vector<double> out;
    for (double c : costs) {
        for (double r : raw) {
            if (r > 0) {
                out.push_back(c / r);
            }
        }
    }
    return out;
}

std::string spread(const std::vector<double>& values, const char* format) {
    if (values.empty()) {
        return "-";
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, format, quantile(values, 0.5), quantile(values, 0.25),
                  quantile(values, 0.75));
    return buf;
}

// The name Google Benchmark gives a benchmark registered as `name` with the argument `arg`.
std::string benchName(const char* name, const std::string& arg) {
    std::string out(name);
    out += '/';
    out += arg;
    return out;
}

void printSummary(const RepetitionReporter& rep) {
    std::printf("\nSummary: cost of one post (us), median [interquartile range] over the "
                "repetitions;\nratio to raw: median [interquartile range] over every pair of "
                "repetitions\n");
    std::printf("%9s | %-22s | %-22s | %-22s | %-22s | %-20s | %-20s | %s\n", "rows", "raw",
                "raw, every column", "post", "cycle", "post/raw", "post/raw every col.",
                "cycle/raw");
    for (std::int64_t n : sizes()) {
        const std::string arg = std::to_string(n);
        const auto& raw = rep.costs(benchName("raw", arg));
        const auto& whole = rep.costs(benchName("rawwhole", arg));
        const auto& post = rep.costs(benchName("post", arg));
        const auto& cycle = rep.costs(benchName("cycle", arg));
        std::printf("%9lld | %-22s | %-22s | %-22s | %-22s | %-20s | %-20s | %s\n",
                    static_cast<long long>(n), spread(raw, "%.0f [%.0f-%.0f]").c_str(),
                    spread(whole, "%.0f [%.0f-%.0f]").c_str(),
                    spread(post, "%.0f [%.0f-%.0f]").c_str(),
                    spread(cycle, "%.0f [%.0f-%.0f]").c_str(),
                    spread(pairRatios(post, raw), "%.2fx [%.2f-%.2f]").c_str(),
                    spread(pairRatios(post, whole), "%.2fx [%.2f-%.2f]").c_str(),
                    spread(pairRatios(cycle, raw), "%.2fx [%.2f-%.2f]").c_str());
    }
    std::printf("journal: %s\n", writeAheadLog() ? "write-ahead log (WAL)" : "rollback (DELETE)");
    std::printf("repetitions: %zu each\n",
                rep.costs(benchName("raw", std::to_string(sizes().front()))).size());
}

}  // namespace

int main(int argc, char** argv) {
    for (std::int64_t n : sizes()) {
        goodsDir(n);
        benchmark::RegisterBenchmark("raw", raw)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("rawwhole", rawWhole)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("post", post)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("cycle", cycle)->Arg(n)->Unit(benchmark::kMicrosecond);
    }
    // The defaults first, so that flags given on the command line override them.
    std::vector<char*> args = {argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=15",
                              "--benchmark_enable_random_interleaving=true",
                              "--benchmark_min_time=0.2"};
    for (auto& d : defaults) {
        args.push_back(d.data());
    }
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }
    RepetitionReporter reporter(::isatty(STDOUT_FILENO) == 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter);
    benchmark::Shutdown();
    return 0;
}
