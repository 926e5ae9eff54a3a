// The cost of posting one changed record through the goods table, beside a raw single-row
// SQLite commit on the same file, for goods tables of growing size.
//
//   post/N      the table in Edit with Cena changed: post() (the engine's update transaction,
//               the lock's end, the record read again and the window rebuilt)
//   cycle/N     edit() + the field write + post(): the whole user-visible cycle
//   raw/N       BEGIN IMMEDIATE; UPDATE ... SET Cena = ? WHERE rowid = ?; COMMIT on its own
//               connection, synchronous = FULL as the engine writes
//
// Tables are generated once into $FIRMA_BENCH_DIR/edit-goods-N (default /tmp/firma-bench) and
// kept. $FIRMA_BENCH_SIZES picks the sizes (default 1000,100000,1000000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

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
#include "tools/TableWork.h"
#include "BenchSupport.h"

namespace {

namespace fs = std::filesystem;
using firma::bench::benchRoot;
using firma::bench::sizes;

std::string goodsDir(std::int64_t rows) {
    const fs::path dir = fs::path(benchRoot()) / ("edit-goods-" + std::to_string(rows));
    if (firma::bench::isComplete(dir)) {
        return dir.string();
    }
    firma::bench::freshDir(dir);
    std::cerr << "Generating " << rows << " goods rows in " << dir.string() << std::endl;
    firma::bench::requireGenerated(firma::tools::generateTables(dir.string(), rows, 0, nullptr));
    if (!firma::engine::writeAlias((dir / "engine.ini").string(), "FIRMA", dir.string())) {
        std::exit(1);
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
                return firma::engine::createNativeEngine(config);
            });
        table.setName("Table1");
        table.setSession(session.get());
        table.setDatabaseName("FIRMA");
        table.setTableName("NAIM.db");
        table.open();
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

void raw(benchmark::State& state) {
    const std::string path = goodsDir(state.range(0)) + "/NAIM.db";
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        state.SkipWithError("cannot open the file");
        return;
    }
    sqlite3_busy_timeout(db, 5000);
    sqlite3_exec(db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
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
    sqlite3_prepare_v2(db, ("UPDATE " + quoted + " SET Cena = ? WHERE rowid = ?").c_str(), -1,
                       &update, nullptr);
    double v = 1;
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_double(update, 1, v += 1);
        sqlite3_bind_int64(update, 2, rowid);
        if (sqlite3_step(update) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db));
        }
        sqlite3_reset(update);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(update);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    for (std::int64_t n : sizes()) {
        goodsDir(n);
        benchmark::RegisterBenchmark("raw", raw)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("post", post)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("cycle", cycle)->Arg(n)->Unit(benchmark::kMicrosecond);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
