// The cost of a goods move as the stock table follows it, beside the raw SQLite queries that
// show the same rows, on goods and stock tables of growing size.
//
// The goods table is keyed by Kod and every product has two consecutive goods rows, so that a
// move by one row alternates between "same Naim" and "another product":
//   another/G/S/10 the goods table moves by 2 rows (forth and back): a new product, the stock
//                 range is set and the stock window (10 rows) read from its start
//   same/G/S      the goods table moves by 1 row between the two rows of one product: the key is
//                 unchanged; the counter stock_queries counts the stock reads per move (0)
//   another/G/S/1 the same with a stock window of one row (the master link's own cost)
//   raw/G/S       the same rows with plain SQLite: the goods keyset query for 2 rows, then the
//                 stock range query for the 10 rows shown, every column read
// Both grids are stood in for by links asking for 10 rows.
//
// Tables are generated once into $FIRMA_BENCH_DIR/master-G-S (default /tmp/firma-bench).
// $FIRMA_BENCH_MASTER_SIZES picks G:S pairs (default 10000:100000,100000:1000000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "../tests/data/master_counting_engine.h"
#include "data/DataSource.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "engine/Engine.h"
#include "tools/DemoData.h"
#include "tools/TableWork.h"
#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using firma::bench::benchRoot;
constexpr int kShown = 10;  // rows each grid shows

std::vector<std::pair<std::int64_t, std::int64_t>> sizes() {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    const char* env = std::getenv("FIRMA_BENCH_MASTER_SIZES");
    std::stringstream s(env && *env ? env : "10000:100000,100000:1000000");
    std::string part;
    while (std::getline(s, part, ',')) {
        const auto colon = part.find(':');
        if (colon != std::string::npos) {
            out.emplace_back(std::stoll(part.substr(0, colon)), std::stoll(part.substr(colon + 1)));
        }
    }
    return out;
}

std::string tablesDir(std::int64_t goods, std::int64_t stock) {
    const fs::path dir = fs::path(benchRoot()) /
                         ("master-" + std::to_string(goods) + "-" + std::to_string(stock));
    if (firma::bench::isComplete(dir)) {
        return dir.string();
    }
    firma::bench::freshDir(dir);
    std::cerr << "Generating " << goods << " goods and " << stock << " stock rows in "
              << dir.string() << std::endl;
    const std::int64_t products = goods / 2;
    firma::bench::requireGenerated(
        firma::tools::generateTables(dir.string(), products, stock, nullptr));
    // The goods again, keyed by Kod, two rows per product.
    fs::remove(dir / firma::tools::kGoodsTable);
    firma::tools::DemoTable t;
    t.fileName = firma::tools::kGoodsTable;
    t.columns = "Kod:int32:key, Naim:string(40):required, Cena:money";
    std::int64_t k = 0;
    const firma::tools::WorkResult r = firma::tools::createAndFill(
        dir.string(), t,
        [&](firma::tools::TextRow* row) {
            if (k >= goods) {
                return false;
            }
            ++k;
            *row = {std::to_string(k), firma::tools::generatedProductName((k + 1) / 2, products),
                    std::string("1.5")};
            return true;
        },
        goods, nullptr, true);
    if (!r.ok() || !firma::engine::writeAlias((dir / "engine.ini").string(), "FIRMA",
                                              dir.string())) {
        std::cerr << "generation failed" << std::endl;
        std::exit(1);
    }
    firma::bench::markComplete(dir, "ok");
    return dir.string();
}

struct Shown : firma::TDataLink {
    Shown() : TDataLink(true) { setBufferCount(kShown); }
};

// Both tables wired as in the main window, each with a grid's worth of rows.
struct Window {
    Window(std::int64_t g, std::int64_t s, int stockShown = kShown) {
        grid2.setBufferCount(stockShown);
        const std::string config = tablesDir(g, s) + "/engine.ini";
        session = std::make_unique<firma::TSession>("Default", [this, config](firma::engine::Status*) {
            return std::make_unique<firma::test::CountingEngine>(
                firma::engine::createEngine(config), counts);
        });
        for (auto* t : {&goods, &stock}) {
            t->setSession(session.get());
            t->setDatabaseName("FIRMA");
        }
        goods.setName("Table1");
        goods.setTableName("NAIM.db");
        source1.setDataSet(&goods);
        stock.setName("Table2");
        stock.setTableName("NALICH.DB");
        stock.setIndexName("Naim");
        stock.setMasterSource(&source1);
        stock.setMasterFields("Naim");
        source2.setDataSet(&stock);
        grid1.setDataSource(&source1);
        grid2.setDataSource(&source2);
        goods.open();
        stock.open();
        goods.updateBufferCount();
        stock.updateBufferCount();
        goods.setRecNo(g / 2 + 1);  // the middle of the table, the first row of a product
    }
    firma::test::EngineCounts counts;
    std::unique_ptr<firma::TSession> session;
    firma::TTable goods;
    firma::TDataSource source1;
    firma::TTable stock;
    firma::TDataSource source2;
    Shown grid1;
    Shown grid2;
};

void another(benchmark::State& state) {
    Window w(state.range(0), state.range(1), static_cast<int>(state.range(2)));
    int step = 2;
    const int goodsBefore = w.counts.of("NAIM.db");
    const int stockBefore = w.counts.of("NALICH.DB");
    for (auto _ : state) {
        w.goods.moveBy(step);
        step = -step;
    }
    state.counters["goods_queries"] = benchmark::Counter(w.counts.of("NAIM.db") - goodsBefore,
                                                         benchmark::Counter::kAvgIterations);
    state.counters["stock_queries"] = benchmark::Counter(w.counts.of("NALICH.DB") - stockBefore,
                                                         benchmark::Counter::kAvgIterations);
    if (!w.stock.hasCurrentRecord()) {
        state.SkipWithError("the product shows no stock");
    }
}

void same(benchmark::State& state) {
    Window w(state.range(0), state.range(1));
    int step = 1;
    const int before = w.counts.of("NALICH.DB");
    for (auto _ : state) {
        w.goods.moveBy(step);
        step = -step;
    }
    state.counters["stock_queries"] = benchmark::Counter(
        w.counts.of("NALICH.DB") - before, benchmark::Counter::kAvgIterations);
}

int readAll(sqlite3_stmt* st, std::string* firstText, int textColumn) {
    int rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            benchmark::DoNotOptimize(sqlite3_column_text(st, c));
        }
        if (rows == 0 && firstText != nullptr) {
            *firstText = reinterpret_cast<const char*>(sqlite3_column_text(st, textColumn));
        }
        ++rows;
    }
    sqlite3_reset(st);
    return rows;
}

void raw(benchmark::State& state) {
    const std::string dir = tablesDir(state.range(0), state.range(1));
    sqlite3* goods = nullptr;
    sqlite3* stock = nullptr;
    sqlite3_open_v2((dir + "/NAIM.db").c_str(), &goods, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_open_v2((dir + "/NALICH.DB").c_str(), &stock, SQLITE_OPEN_READONLY, nullptr);
    const std::string g = firma::bench::quotedTable(goods);
    const std::string s = firma::bench::quotedTable(stock);
    sqlite3_stmt* forward = nullptr;
    sqlite3_stmt* back = nullptr;
    sqlite3_stmt* range = nullptr;
    sqlite3_prepare_v2(goods, ("SELECT rowid, * FROM " + g + " WHERE Kod > ? ORDER BY Kod LIMIT 2").c_str(),
                       -1, &forward, nullptr);
    sqlite3_prepare_v2(goods, ("SELECT rowid, * FROM " + g + " WHERE Kod < ? ORDER BY Kod DESC LIMIT 2").c_str(),
                       -1, &back, nullptr);
    sqlite3_prepare_v2(stock,
                       ("SELECT rowid, * FROM " + s + " WHERE Naim = ? ORDER BY Naim, rowid LIMIT " +
                        std::to_string(kShown))
                           .c_str(),
                       -1, &range, nullptr);
    std::int64_t kod = state.range(0) / 2 + 1;
    bool ahead = true;
    for (auto _ : state) {
        sqlite3_stmt* move = ahead ? forward : back;
        sqlite3_bind_int64(move, 1, kod);
        std::string naim;
        // The last of the two rows read is the new current goods row.
        int n = 0;
        while (sqlite3_step(move) == SQLITE_ROW) {
            for (int c = 0; c < sqlite3_column_count(move); ++c) {
                benchmark::DoNotOptimize(sqlite3_column_text(move, c));
            }
            naim = reinterpret_cast<const char*>(sqlite3_column_text(move, 2));
            ++n;
        }
        sqlite3_reset(move);
        kod += ahead ? 2 : -2;
        ahead = !ahead;
        sqlite3_bind_text(range, 1, naim.c_str(), -1, SQLITE_TRANSIENT);
        benchmark::DoNotOptimize(readAll(range, nullptr, 0));
        benchmark::DoNotOptimize(n);
    }
    sqlite3_finalize(forward);
    sqlite3_finalize(back);
    sqlite3_finalize(range);
    sqlite3_close(goods);
    sqlite3_close(stock);
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& [g, s] : sizes()) {
        tablesDir(g, s);
        benchmark::RegisterBenchmark("raw", raw)->Args({g, s})->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("another", another)
            ->Args({g, s, kShown})
            ->Unit(benchmark::kMicrosecond);
        // The same with a stock window of one row: what the master link itself costs.
        benchmark::RegisterBenchmark("another", another)->Args({g, s, 1})->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("same", same)->Args({g, s})->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
