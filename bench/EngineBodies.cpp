/*
 * Times cursor operations on the goods table and runs them beside raw counterparts supplied by the
 * caller. runBeside stores the caller's database getter in g_goods, registers both bodies of each
 * operation at each table size, runs the selected ones and prints the summary. The engine bodies
 * get their cursor from openGoods, which calls that getter, so none can run before runBeside has
 * set it. SkipWithError marks a benchmark as failed but does not leave a running loop, which is
 * why each call of fail is followed by a return.
 */
#include "EngineBodies.h"

#include <unistd.h>

#include "Summary.h"
#include "tools/TableWork.h"

namespace firma::bench {

namespace {

using engine::Code;

// Called by openGoods without a null test; runBeside fills it before anything is registered.
GoodsDatabase g_goods = nullptr;

}  // namespace

void (*forgetFirst)() = nullptr;
void (*settle)() = nullptr;

namespace {

// Returns null after a failed opening, with the benchmark already marked as skipped. When that
// happens before a timed loop starts, the loop makes no iterations.
std::unique_ptr<engine::Cursor> openGoods(benchmark::State& state, std::int64_t rows) {
    std::unique_ptr<engine::Cursor> cursor;
    engine::Status st = g_goods(rows).openTable("NAIM.db", engine::OpenMode::ReadWrite,
                                                engine::ShareMode::Shared, &cursor);
    if (!st) {
        state.SkipWithError(("openTable: " + engine::describe(st)).c_str());
        return nullptr;
    }
    return cursor;
}

}  // namespace

void engineOpen(benchmark::State& state, std::int64_t rows) {
    for (auto _ : state) {
        // Forgetting is paused out of the time, so only the opening that follows it is measured.
        if (forgetFirst) {
            state.PauseTiming();
            forgetFirst();
            state.ResumeTiming();
        }
        auto cursor = openGoods(state, rows);
        benchmark::DoNotOptimize(cursor.get());
        // The closing (which stops a damage check still running) is not the opening's.
        state.PauseTiming();
        cursor.reset();
        state.ResumeTiming();
    }
}

// An untimed opening, kept until what it began has settled.
void openedBefore(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    if (settle) {
        settle();
    }
}

void engineReopen(benchmark::State& state, std::int64_t rows) {
    openedBefore(state, rows);  // the process has opened it before
    for (auto _ : state) {
        // Unlike in engineOpen, the cursor closes at the end of the iteration with the clock
        // running, so this time includes the closing.
        auto cursor = openGoods(state, rows);
        benchmark::DoNotOptimize(cursor.get());
    }
}

void engineOpenFirst(benchmark::State& state, std::int64_t rows) {
    openedBefore(state, rows);
    engine::Record rec;
    std::int64_t seq;
    for (auto _ : state) {
        auto cursor = openGoods(state, rows);
        // The opening is inside the loop here, so the skip alone would not keep the null cursor
        // from being used below.
        if (!cursor) {
            return;
        }
        if (auto st = cursor->getNext(&rec, &seq); !st) {
            return fail(state, "getNext", st);
        }
    }
}

void engineFirst(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    engine::Record rec;
    std::int64_t seq;
    for (auto _ : state) {
        // Repositioning is part of each iteration: without it, getNext would walk on through the
        // table instead of reading the first row again.
        cursor->first();
        if (auto st = cursor->getNext(&rec, &seq); !st) {
            return fail(state, "getNext", st);
        }
    }
}

void engineLast(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    engine::Record rec;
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
    engine::Record rec;
    std::int64_t seq;
    cursor->setToSeqNo(rows / 2);
    for (auto _ : state) {
        auto st = cursor->getNext(&rec, &seq);
        // Tested before the general failure, because Eof also counts as a failed status and would
        // end the benchmark. The iteration that meets the end reads no row; it only goes back to
        // the start. With 1000 rows the walk begins at 500 and wraps after about 500 iterations.
        if (st.code() == Code::Eof) {
            cursor->first();
        } else if (!st) {
            return fail(state, "getNext", st);
        }
    }
}

void enginePrior(benchmark::State& state, std::int64_t rows) {
    auto cursor = openGoods(state, rows);
    engine::Record rec;
    std::int64_t seq;
    cursor->setToSeqNo(rows / 2);
    for (auto _ : state) {
        auto st = cursor->getPrior(&rec, &seq);
        // The mirror of engineNext: reaching the start sends the cursor to the end, and the walk
        // goes on backwards.
        if (st.code() == Code::Bof) {
            cursor->last();
        } else if (!st) {
            return fail(state, "getPrior", st);
        }
    }
}

void engineJumpFirst(benchmark::State& state, std::int64_t rows) {
    engine::Record rec;
    std::int64_t seq;
    // Kept outside the loop so that the sequence continues and each new cursor gets the next
    // position, not the same one again.
    Positions pos(rows);
    openedBefore(state, rows);
    for (auto _ : state) {
        state.PauseTiming();
        // A cursor makes its first jump only once, so every iteration needs a fresh one.
        auto cursor = openGoods(state, rows);
        if (!cursor) {
            return;
        }
        cursor->getNext(&rec, &seq);
        state.ResumeTiming();
        if (auto st = cursor->setToSeqNo(pos.next()); !st) {
            return fail(state, "setToSeqNo", st);
        }
        if (auto st = cursor->getCurrent(&rec, &seq); !st) {
            return fail(state, "getCurrent", st);
        }
        // The clock stops before the cursor is closed; only the jump and the reading of its row
        // are counted.
        state.PauseTiming();
        cursor.reset();
        state.ResumeTiming();
    }
}

void engineJump(benchmark::State& state, std::int64_t rows) {
    openedBefore(state, rows);
    auto cursor = openGoods(state, rows);
    engine::Record rec;
    std::int64_t seq;
    Positions pos(rows);
    // Done before the loop, so whatever the first jump to the end costs stays out of the measured
    // jumps.
    if (auto st = cursor->setToSeqNo(rows); !st) {
        return fail(state, "setToSeqNo", st);
    }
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
    engine::Record rec;
    std::int64_t seq;
    // The highest start still leaves a full range inside the table: with 1000 rows the bound is
    // 901, and a range from 901 ends at 1000. The 20 reads below therefore stay within its 100
    // rows. The table needs at least kRangeRows rows, since Positions divides by this bound.
    Positions pos(rows - kRangeRows + 1);
    for (auto _ : state) {
        std::int64_t from = pos.next();
        engine::KeyRange range;
        // One field bounds the range, so only slot 0 of the two blank records is filled. Building
        // them is timed along with setRange.
        range.fields = 1;
        range.low = cursor->blankRecord();
        range.high = cursor->blankRecord();
        range.low[0] = tools::generatedProductName(from, rows);
        range.high[0] = tools::generatedProductName(from + kRangeRows - 1, rows);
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
    // Compared once, after the timing, with the result of the last iteration.
    if (n != rows) {
        state.SkipWithError("count is wrong");
    }
}

void fail(benchmark::State& state, const char* what, const engine::Status& st) {
    state.SkipWithError((std::string(what) + ": " + engine::describe(st)).c_str());
}

int runBeside(int argc, char** argv, const std::vector<std::int64_t>& rows, GoodsDatabase goods,
              const std::vector<Operation>& ops, const char* rawName) {
    g_goods = goods;
    std::vector<SummaryRow> summary;
    // Summary rows follow the order of `ops`, whatever the command line selects.
    for (const auto& op : ops) {
        summary.push_back({op.name, op.flat});
    }
    // Sizes form the outer loop, and each engine body is registered directly before its raw
    // partner. Eleven operations at three sizes give 66 benchmarks.
    for (auto n : rows) {
        for (std::size_t i = 0; i < ops.size(); ++i) {
            benchmark::RegisterBenchmark(benchName(ops[i].name, "engine", n).c_str(), ops[i].engine, n);
            benchmark::RegisterBenchmark(benchName(ops[i].name, "raw", n).c_str(), ops[i].raw, n);
        }
    }
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the options it knows from argv; anything left over ends the program
    // with 1 before a benchmark runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    SummaryReporter reporter(::isatty(STDOUT_FILENO) == 1);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Must follow the run, which is what hands the reporter its results.
    printSummary(reporter, summary, rows, rawName);
    benchmark::Shutdown();
    return 0;
}

}  // namespace firma::bench
