// The engine's side of the driver benchmarks (bench/EngineBench.cpp on table files,
// bench/PgBench.cpp on a server): one body per operation, run on whichever database the
// benchmark hands over, so that both drivers are measured doing exactly the same.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"

namespace firma::bench {

inline constexpr int kRangeRows = 100;  // rows inside each range set
inline constexpr int kRangeRead = 20;   // rows read from it

// Pseudo-random positions from 1 to `bound`, the same in every run and for both sides.
struct Positions {
    explicit Positions(std::int64_t bound) : m_bound(bound) {}
    std::int64_t next() {
        m_seed = m_seed * 6364136223846793005ull + 1442695040888963407ull;
        return 1 + static_cast<std::int64_t>((m_seed >> 33) % static_cast<std::uint64_t>(m_bound));
    }
    std::uint64_t m_seed = 42;
    std::int64_t m_bound;
};

// The open database holding the goods table NAIM.db of `rows` rows, opened before any timing.
using GoodsDatabase = engine::Database& (*)(std::int64_t rows);

using Body = void (*)(benchmark::State&, std::int64_t rows);

// The operations, in the summary's order: open, first, last, next, prior, seqno, range+20,
// count. `flat`: must not grow with the table.
struct Operation {
    const char* name;
    Body engine;
    bool flat;
};
const std::vector<Operation>& operations();

// Skips the benchmark with `what` and the engine's words.
void fail(benchmark::State& state, const char* what, const engine::Status& st);

// Registers every operation at every size, the engine's body on `goods` and the raw body beside
// it (`raw`, in the order of operations()), runs what the command line selects and prints the
// summary against `rawName` ("raw SQLite"). The exit code of the benchmark program.
int runBeside(int argc, char** argv, const std::vector<std::int64_t>& rows, GoodsDatabase goods,
              const std::vector<Body>& raw, const char* rawName);

}  // namespace firma::bench
