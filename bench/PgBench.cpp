// The engine's costs on a server alias, on goods tables of growing size, each beside the raw
// libpq statements that do the same work in the same run (a first jump beside LIMIT 1 OFFSET n,
// a later one beside the same seek from a sample, a count beside the kept count's query): the
// statements the engine sends
// (the same text, parameters and LIMIT windows), run with PQexecPrepared on a connection of
// their own, reading every column of every row they return. The ratio is what the engine adds
// to the round trips: building the statements, converting values, keeping its position.
//
// Needs the benchmark cluster ($FIRMA_BENCH_PG; bench/run_pg.sh starts it). The tables are
// generated once per size into the database firma_bench_goods_N and kept. $FIRMA_BENCH_SIZES
// picks the sizes (default 1000,100000,1000000).
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EngineBodies.h"
#include "ServerSupport.h"
#include "engine/Engine.h"
#include "engine/pg/ColumnTypes.h"
#include "engine/pg/RowCount.h"
#include "engine/pg/Schema.h"
#include "tools/TableWork.h"

namespace {

using firma::bench::fail;
using firma::bench::kRangeRead;
using firma::bench::kRangeRows;
using firma::bench::Positions;

// The row count is part of the name, so each size keeps its own database: 1000 gives
// firma_bench_goods_1000.
std::string database(std::int64_t rows) { return "firma_bench_goods_" + std::to_string(rows); }
std::string aliasFor(std::int64_t rows) { return "BENCH" + std::to_string(rows); }

// The goods table of `rows` rows on the server, generated when missing.
void generate(std::int64_t rows) {
    // The alias is written on every run, before the early return, because engineFor opens the
    // database through it even when the tables are already there.
    firma::bench::serverAlias(aliasFor(rows), database(rows));
    if (firma::bench::generated(database(rows))) {
        return;
    }
    std::cerr << "Generating " << rows << " goods rows in " << database(rows)
              << " (kept for later runs)" << std::endl;
    firma::bench::freshDatabase(database(rows));
    firma::bench::requireGenerated(firma::tools::generateTables(
        firma::tools::Place::server(aliasFor(rows), firma::bench::benchServer().config), rows, 0,
        &std::cerr));
    // Marking comes last, so a generation that was interrupted leaves no mark and the next run
    // builds the database again from nothing.
    firma::bench::markGenerated(database(rows));
}

// --- the engine side ----------------------------------------------------------------------

struct EngineSide {
    // Declared before db so that it is destroyed after it: members go in reverse order, and the
    // database closes while its engine still exists.
    std::unique_ptr<firma::engine::Engine> engine;
    std::unique_ptr<firma::engine::Database> db;
};

// One engine and one open database per size, created on the first call and kept until the process
// ends. main makes that first call for each size before the benchmarks run, so starting and
// connecting stay out of the measured loops.
EngineSide& engineFor(std::int64_t rows) {
    static std::map<std::int64_t, std::unique_ptr<EngineSide>> sides;
    auto& side = sides[rows];
    if (!side) {
        side = std::make_unique<EngineSide>();
        side->engine = firma::engine::createEngine(firma::bench::benchServer().config);
        firma::engine::Status st = side->engine->start();
        // A Status converts to true on success. The database is opened only after a good start,
        // and the single check below then reports whichever of the two steps failed.
        if (st) {
            st = side->engine->openDatabase(aliasFor(rows), firma::engine::OpenMode::ReadWrite,
                                            firma::engine::ShareMode::Shared, "", &side->db);
        }
        if (!st) {
            std::cerr << firma::engine::describe(st) << std::endl;
            std::exit(1);
        }
    }
    return *side;
}

// --- the raw statements -------------------------------------------------------------------

const char* const kColumns =
    "firma_rowid, \"Naim\", \"Kod\", \"EdIzm\", \"Cena\", \"Massa\", \"DataPost\", "
    "\"Vesovoy\", \"Opisanie\"";
// The column order matters: Raw::run takes column 0 as the row id and column 1 as the name, and
// rawStep takes its next key from column 1.
const std::string kSelect = std::string("SELECT ") + kColumns + " FROM \"NAIM\"";

// Owns one connection together with the names of the statements prepared on it. Prepared
// statements belong to a session, so the two must live and die together. It is kept behind a
// unique_ptr, since a copy would close the same connection twice.
struct Raw {
    PGconn* conn = nullptr;
    std::map<std::string, std::string> prepared;  // text -> name
    // Reused from call to call; a statement that returns no rows leaves the previous row here.
    std::vector<std::string> texts;               // the last row read, column by column
    std::string key;                              // its Naim
    std::int64_t rowid = 0;
    ~Raw() { PQfinish(conn); }

    // Runs a statement (prepared once) with text parameters; reads every column of every row.
    int run(const std::string& sql, const std::vector<std::string>& params,
            std::vector<std::vector<std::string>>* rows = nullptr) {
        auto it = prepared.find(sql);
        if (it == prepared.end()) {
            // The map's size numbers the statements raw0, raw1 and so on, which stays unique
            // because entries are never removed.
            const std::string name = "raw" + std::to_string(prepared.size());
            // The null type list leaves the parameter types to the server, which infers them from
            // the statement, so every value can be passed as text. Only the first call with a
            // given text pays for this round trip.
            PQclear(PQprepare(conn, name.c_str(), sql.c_str(), static_cast<int>(params.size()),
                              nullptr));
            it = prepared.emplace(sql, name).first;
        }
        // These pointers borrow from params, which outlives the call below.
        std::vector<const char*> values;
        for (const auto& p : params) {
            values.push_back(p.c_str());
        }
        // Null lengths and formats mean zero-terminated text parameters, and the final 0 asks for
        // text results.
        PGresult* r = PQexecPrepared(conn, it->second.c_str(), static_cast<int>(values.size()),
                                     values.data(), nullptr, nullptr, 0);
        // A statement that fails counts as 0 rows, the same as one that matches nothing; rawSeqNo
        // and rawRange compare the count and skip the benchmark.
        const int n = PQntuples(r);
        if (rows) {
            rows->resize(static_cast<std::size_t>(n));
        }
        for (int i = 0; i < n; ++i) {
            texts.resize(static_cast<std::size_t>(PQnfields(r)));
            for (int c = 0; c < PQnfields(r); ++c) {
                // Copying each value out is part of the work being compared, since the engine also
                // has to hand over every column.
                texts[static_cast<std::size_t>(c)].assign(PQgetvalue(r, i, c),
                                                          static_cast<std::size_t>(PQgetlength(r, i, c)));
            }
            if (rows) {
                (*rows)[static_cast<std::size_t>(i)] = texts;
            }
        }
        // A one-column result such as count(*) has no name column, so it leaves rowid and key as
        // they were.
        if (n > 0 && texts.size() > 1) {
            rowid = std::strtoll(texts[0].c_str(), nullptr, 10);
            key = texts[1];
        }
        PQclear(r);
        return n;
    }
};

std::unique_ptr<Raw> openRaw(std::int64_t rows) {
    auto raw = std::make_unique<Raw>();
    raw->conn = firma::bench::rawConnect(database(rows));
    return raw;
}

void rawOpen(benchmark::State& state, std::int64_t rows) {
    // What opening a table asks of the server: its description, and the share lock taken and
    // given back.
    auto raw = openRaw(rows);
    // Session advisory locks stack, so each lock taken is given back with the same pair of keys in
    // the same iteration; otherwise they would pile up on the connection.
    for (auto _ : state) {
        raw->run(firma::engine::detail::pgTableDescriptionQuery(), {"NAIM"});
        raw->run("SELECT pg_try_advisory_lock_shared($1::integer, $2::integer)", {"1", "0"});
        raw->run("SELECT pg_advisory_unlock_shared($1::integer, $2::integer)", {"1", "0"});
    }
}

void rawOpenFirst(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    const std::string first = kSelect + " ORDER BY \"Naim\" NULLS FIRST LIMIT $1";
    for (auto _ : state) {
        raw->run(firma::engine::detail::pgTableDescriptionQuery(), {"NAIM"});
        raw->run("SELECT pg_try_advisory_lock_shared($1::integer, $2::integer)", {"1", "0"});
        raw->run(first, {"4"});
        raw->run("SELECT pg_advisory_unlock_shared($1::integer, $2::integer)", {"1", "0"});
    }
}

void rawFirst(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    const std::string sql = kSelect + " ORDER BY \"Naim\" NULLS FIRST LIMIT $1";
    for (auto _ : state) {
        // The operation needs one row, but the engine's window asks for four, so four are fetched
        // and read here as well.
        raw->run(sql, {"4"});
    }
}

void rawLast(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    // DESC NULLS LAST is the exact reverse of the order in rawFirst, so one index can serve both
    // by being scanned backwards.
    const std::string sql = kSelect + " ORDER BY \"Naim\" DESC NULLS LAST LIMIT $1";
    for (auto _ : state) {
        raw->run(sql, {"4"});
    }
}

// Keyset moves as the engine reads them in a long walk by a fast reader: windows of 32 rows
// after the key of the last row read, then twice as many each time up to 256 (a reader that
// takes a window within 100 ms), one row taken per step.
void rawStep(benchmark::State& state, std::int64_t rows, bool forward) {
    auto raw = openRaw(rows);
    const std::string from =
        kSelect + (forward ? " WHERE (\"Naim\") > ($1) ORDER BY \"Naim\" NULLS FIRST LIMIT $2"
                           : " WHERE (\"Naim\") < ($1) ORDER BY \"Naim\" DESC NULLS LAST LIMIT $2");
    const std::string end = kSelect + (forward ? " ORDER BY \"Naim\" NULLS FIRST LIMIT $1"
                                               : " ORDER BY \"Naim\" DESC NULLS LAST LIMIT $1");
    std::vector<std::vector<std::string>> window;
    std::size_t at = 0;
    std::string key = firma::tools::generatedProductName(rows / 2, rows);
    int size = 32;
    for (auto _ : state) {
        if (at >= window.size()) {
            if (raw->run(from, {key, std::to_string(size)}, &window) == 0) {
                size = 32;
                raw->run(end, {std::to_string(size)}, &window);
            }
            size = std::min(size * 2, 256);
            at = 0;
        }
        if (!window.empty()) {
            key = window[at][1];
            benchmark::DoNotOptimize(window[at].data());
        }
        ++at;
    }
}
void rawNext(benchmark::State& state, std::int64_t rows) { rawStep(state, rows, true); }
void rawPrior(benchmark::State& state, std::int64_t rows) { rawStep(state, rows, false); }

void rawSeqNo(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    const std::string at = kSelect + " ORDER BY \"Naim\" NULLS FIRST LIMIT 1 OFFSET $1";
    const std::string byRow = kSelect + " WHERE firma_rowid = $1";
    Positions pos(rows);
    for (auto _ : state) {
        // Positions count from 1 and OFFSET from 0, so position 1 becomes OFFSET 0. The server has
        // to pass over all the rows before the offset, which is why this operation is not marked
        // flat.
        if (raw->run(at, {std::to_string(pos.next() - 1)}) != 1) {
            return state.SkipWithError("no row at that offset");
        }
        raw->run(byRow, {std::to_string(raw->rowid)});  // the engine reads the row afresh
    }
}

// A later jump as the engine makes it, done raw: the samples (the key of every step-th row, the
// engine's spacing on a server) taken once beforehand; each jump then, in one read-only REPEATABLE READ
// transaction, reads the count triggers' stamp and the row from the sample before it, and
// reads the row again by its row id.
void rawJump(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    const std::int64_t step = firma::engine::detail::PgDialect().sampleStep();
    const std::string every = std::to_string(step);
    std::vector<std::string> samples;  // samples[k]: the key of row (k + 1) * step
    const std::string batch =
        std::string("SELECT firma_rowid, \"Naim\" FROM (SELECT firma_rowid, \"Naim\", row_number() "
                    "OVER (ORDER BY \"Naim\" NULLS FIRST) AS firma_n FROM \"NAIM\" WHERE (\"Naim\") > ($1) "
                    "ORDER BY \"Naim\" NULLS FIRST LIMIT $2) AS firma_s WHERE firma_n % " + every +
                    " = 0 ORDER BY firma_n");
    std::vector<std::vector<std::string>> got;
    std::string last;  // "" sorts before every generated name
    while (raw->run(batch, {last, std::to_string(step * 64)}, &got) > 0) {
        for (const auto& r : got) {
            samples.push_back(r[1]);
        }
        last = samples.back();
        if (got.size() < 64) {
            break;
        }
    }
    const std::string stamp =
        "SELECT sum(row_count)::text, sum(changes)::text FROM firma_row_counts WHERE table_id = "
        "(SELECT id FROM firma_tables WHERE name = 'NAIM')";
    const std::string at = kSelect + " ORDER BY \"Naim\" NULLS FIRST LIMIT 1 OFFSET $1";
    const std::string after =
        kSelect + " WHERE (\"Naim\") > ($1) ORDER BY \"Naim\" NULLS FIRST LIMIT 1 OFFSET $2";
    const std::string byRow = kSelect + " WHERE firma_rowid = $1";
    Positions pos(rows);
    for (auto _ : state) {
        const std::int64_t seq = pos.next();
        const std::int64_t k = std::min<std::int64_t>((seq - 1) / step,
                                                      static_cast<std::int64_t>(samples.size()));
        PQclear(PQexec(raw->conn, "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
        raw->run(stamp, {});
        const int n = k == 0 ? raw->run(at, {std::to_string(seq - 1)})
                             : raw->run(after, {samples[static_cast<std::size_t>(k - 1)],
                                                std::to_string(seq - k * step - 1)});
        PQclear(PQexec(raw->conn, "COMMIT"));
        if (n != 1) {
            return state.SkipWithError("no row at that number");
        }
        raw->run(byRow, {std::to_string(raw->rowid)});
    }
}

void rawRange(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    const std::string sql = kSelect +
                            " WHERE ((\"Naim\") >= ($1)) AND \"Naim\" <= $2 ORDER BY \"Naim\" "
                            "NULLS FIRST LIMIT $3";
    Positions pos(rows - kRangeRows + 1);
    for (auto _ : state) {
        const std::int64_t from = pos.next();
        if (raw->run(sql, {firma::tools::generatedProductName(from, rows),
                           firma::tools::generatedProductName(from + kRangeRows - 1, rows),
                           std::to_string(kRangeRead)}) != kRangeRead) {
            return state.SkipWithError("range shorter than 20 rows");
        }
    }
}

// The count the triggers keep, read as the engine reads it: the sum of the table's slots,
// while the triggers are the ones made for it.
void rawCount(benchmark::State& state, std::int64_t rows) {
    auto raw = openRaw(rows);
    std::vector<std::vector<std::string>> id;
    raw->run("SELECT id::text FROM firma_tables WHERE name = 'NAIM'", {}, &id);
    const std::string table = id.empty() ? "0" : id[0][0];
    for (auto _ : state) {
        raw->run(firma::engine::detail::pgKeptCountQuery(), {table, "NAIM"});
    }
    if (raw->texts.empty() || std::stoll(raw->texts[0]) != rows) {
        state.SkipWithError("count is wrong");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::int64_t> rows = firma::bench::sizes();
    for (auto n : rows) {
        generate(n);  // before any timing
        engineFor(n);
    }
    namespace b = firma::bench;
    const std::vector<b::Operation> ops = {
        {"open", b::engineOpen, rawOpen, true},
        {"open+1st", b::engineOpenFirst, rawOpenFirst, true},
        {"first", b::engineFirst, rawFirst, true},
        {"last", b::engineLast, rawLast, true},
        {"next", b::engineNext, rawNext, true},
        {"prior", b::enginePrior, rawPrior, true},
        {"jump1st", b::engineJumpFirst, rawSeqNo, false},
        {"jump", b::engineJump, rawJump, true},
        {"range+20", b::engineRange, rawRange, true},
        {"count", b::engineCount, rawCount, true},
    };
    return firma::bench::runBeside(
        argc, argv, rows, [](std::int64_t n) -> firma::engine::Database& { return *engineFor(n).db; },
        ops, "raw libpq");
}
