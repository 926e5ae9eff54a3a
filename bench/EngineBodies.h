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

// One operation of the summary: the engine's body and the raw body doing the same work.
// `flat`: must not grow with the table.
struct Operation {
    const char* name;
    Body engine;
    Body raw;
    bool flat;
};

// The engine's bodies, the same on every driver:
//   open       a table opened read-write, as the first opening in a process (forgetFirst()
//              is called before each, and the cursor closed after it, untimed);
//   reopen     the same, for a table the process has opened before;
//   open+1st   reopen, then the first row read;
//   first, last, next, prior: moves (next and prior from the middle of the order, round at
//              the ends);
//   jump1st    the first jump to a record number on a cursor just opened, its first row read
//              (both untimed);
//   jump       a later jump on a cursor that has jumped to the end once (untimed);
//   range+20   a range set and its first 20 rows read;
//   count      the rows of the table.
void engineOpen(benchmark::State& state, std::int64_t rows);
void engineReopen(benchmark::State& state, std::int64_t rows);
void engineOpenFirst(benchmark::State& state, std::int64_t rows);
void engineFirst(benchmark::State& state, std::int64_t rows);
void engineLast(benchmark::State& state, std::int64_t rows);
void engineNext(benchmark::State& state, std::int64_t rows);
void enginePrior(benchmark::State& state, std::int64_t rows);
void engineJumpFirst(benchmark::State& state, std::int64_t rows);
void engineJump(benchmark::State& state, std::int64_t rows);
void engineRange(benchmark::State& state, std::int64_t rows);
void engineCount(benchmark::State& state, std::int64_t rows);

// What the process forgets before each `open` (table files: the descriptions and damage
// verdicts it holds), and what it awaits after an untimed opening before the timed ones of
// `reopen` (table files: the damage check begun); either may be left empty.
extern void (*forgetFirst)();
extern void (*settle)();

// Skips the benchmark with `what` and the engine's words.
void fail(benchmark::State& state, const char* what, const engine::Status& st);

// Registers every operation at every size, the engine's body on `goods` and the raw body beside
// it, runs what the command line selects and prints the summary against `rawName` ("raw
// SQLite"). The exit code of the benchmark program.
int runBeside(int argc, char** argv, const std::vector<std::int64_t>& rows, GoodsDatabase goods,
              const std::vector<Operation>& ops, const char* rawName);

}  // namespace firma::bench
