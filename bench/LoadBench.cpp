// Many users posting at once on one server: N client processes, each in a loop of
// "lock a random row (re-reading it), add 1 to its counter, post, release", for a fixed time.
//   firma_bench_load --mode engine|raw --clients N [--seconds S] [--rows R]
//                    [--notices on|off] [--live on|off]
// engine: through the engine's cursor (getCurrent with the write lock, modify).
// raw:    the same statements by hand with libpq: the SELECT of the row to stand on (as the
//         engine's cursor reads it when it goes to the row's bookmark), then, timed,
//         pg_try_advisory_lock, the SELECT of the row again, the UPDATE of every column,
//         pg_advisory_unlock (the lock statements in the engine's text, guarded by the server
//         process's number).
// --notices: the table has its change trigger (as firma-admin makes it, the default) or not.
// --live on: every client also watches the table as a window with LIVE VIEW does: after each
//         post it looks at its watch, and when others have posted reads its window of 20 rows
//         again, counting their numbers at most twice a second (engine); raw: LISTEN, the
//         watcher's lock, and the 20 rows read again with one SELECT when a notice came.
// A lock held by another client is refused at once; the client counts it and picks another row.
// Prints one line: posts, posts per second, the median and 99th percentile of a post's time
// (from the lock to the release), the refusals, and the lost updates (posts that returned but
// are missing from the counters afterwards).
//
// Needs the benchmark cluster ($FIRMA_BENCH_PG; bench/load_pg.sh starts it and runs the table of
// client counts). The table LOAD of R rows lives in the database firma_bench_load.
#include <libpq-fe.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ServerSupport.h"
#include "engine/Admin.h"
#include "engine/Engine.h"

namespace {

using Clock = std::chrono::steady_clock;
const char* const kDatabase = "firma_bench_load";
// The name under which the engine clients open the database; prepareTable ties it to kDatabase
// before any client is forked.
const char* const kAlias = "BENCHLOAD";

struct Options {
    std::string mode = "engine";
    int clients = 8;
    double seconds = 5;
    int rows = 1000;
    bool notices = true;
    bool live = false;
};

// Ends with status 2, so that a script can tell a wrong call from a failed run, which ends with 1.
[[noreturn]] void usage(const char* why) {
    std::cerr << "firma_bench_load: " << why
              << "\nusage: firma_bench_load --mode engine|raw --clients N [--seconds S] [--rows R]\n";
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage("an option needs a value");
        }
        const std::string v = argv[++i];
        if (a == "--mode") {
            o.mode = v;
        } else if (a == "--clients") {
            o.clients = std::atoi(v.c_str());
        } else if (a == "--seconds") {
            o.seconds = std::atof(v.c_str());
        } else if (a == "--rows") {
            o.rows = std::atoi(v.c_str());
        } else if (a == "--notices") {
            o.notices = v == "on";
        } else if (a == "--live") {
            o.live = v == "on";
        } else {
            usage("unknown option");
        }
    }
    if ((o.mode != "engine" && o.mode != "raw") || o.clients < 1 || o.seconds <= 0 || o.rows < 1 ||
        (o.live && !o.notices)) {
        usage("bad value");
    }
    return o;
}

// The table LOAD: Id (key) 1..rows, N the counter (0 at the start), two texts; made once.
void prepareTable(const Options& o) {
    firma::bench::serverAlias(kAlias, kDatabase);
    if (!firma::bench::generated(kDatabase)) {
        firma::bench::freshDatabase(kDatabase);
        firma::engine::TableDef def;
        auto col = [](const char* name, firma::engine::FieldType t, int size, bool required) {
            firma::engine::ColumnDef c;
            c.name = name;
            c.type = t;
            c.units1 = size;
            c.required = required;
            return c;
        };
        def.columns = {col("Id", firma::engine::FieldType::Int32, 0, true),
                       col("N", firma::engine::FieldType::Int32, 0, true),
                       col("Naim", firma::engine::FieldType::String, 40, false),
                       col("Note", firma::engine::FieldType::String, 60, false)};
        def.primaryKey = {"Id"};
        const auto where = firma::engine::TableLocation::server(firma::bench::benchServer().config,
                                                                kAlias, "LOAD.db");
        firma::engine::Status st = firma::engine::createTable(where, def);
        std::int64_t id = 0;
        if (st) {
            st = firma::engine::insertRows(
                where,
                [&](firma::engine::Record* r) {
                    if (++id > 100000) {
                        return false;
                    }
                    *r = {firma::engine::Value(id), firma::engine::Value(std::int64_t(0)),
                          firma::engine::Value("row " + std::to_string(id)),
                          firma::engine::Value(std::string("a note of some length"))};
                    return true;
                },
                {}, nullptr);
        }
        if (!st) {
            std::cerr << firma::engine::describe(st) << std::endl;
            std::exit(1);
        }
        firma::bench::markGenerated(kDatabase);
    }
    if (o.rows > 100000) {
        usage("--rows is at most 100000");
    }
    // The change trigger as asked (a table made before it had none).
    if (o.notices) {
        const firma::engine::Status st = firma::engine::installChangeNotices(
            firma::engine::TableLocation::server(firma::bench::benchServer().config, kAlias,
                                                 "LOAD.db"));
        if (!st) {
            std::cerr << firma::engine::describe(st) << std::endl;
            std::exit(1);
        }
    }
    PGconn* conn = firma::bench::rawConnect(kDatabase);
    if (!o.notices) {
        firma::bench::rawExec(conn, "DROP TRIGGER IF EXISTS firma_table_changed ON \"LOAD\"");
    }
    firma::bench::rawExec(conn, "UPDATE \"LOAD\" SET \"N\" = 0 WHERE \"N\" <> 0");
    firma::bench::rawExec(conn, "VACUUM \"LOAD\"");
    PQfinish(conn);
}

// Sums the counters of the rows the clients can pick. main calls it before and after the load, and
// the difference is the number of updates that reached the table.
std::int64_t counterSum(const Options& o) {
    PGconn* conn = firma::bench::rawConnect(kDatabase);
    const std::string sql =
        "SELECT coalesce(sum(\"N\"), 0) FROM \"LOAD\" WHERE \"Id\" <= " + std::to_string(o.rows);
    PGresult* r = PQexec(conn, sql.c_str());
    const std::int64_t sum = std::strtoll(PQgetvalue(r, 0, 0), nullptr, 10);
    PQclear(r);
    PQfinish(conn);
    return sum;
}

struct ClientResult {
    std::int64_t posts = 0, refused = 0, readings = 0;
    std::vector<double> latencies;  // microseconds
    std::string error;
};

// One client's loop through the engine.
void engineClient(const Options& o, Clock::time_point start, Clock::time_point end,
                  std::mt19937& random, ClientResult* out) {
    auto engine = firma::engine::createEngine(firma::bench::benchServer().config);
    std::unique_ptr<firma::engine::Database> db;
    std::unique_ptr<firma::engine::Cursor> cur;
    firma::engine::Status st = engine->start();
    if (st) {
        st = engine->openDatabase(kAlias, firma::engine::OpenMode::ReadWrite,
                                  firma::engine::ShareMode::Shared, "", &db);
    }
    if (st) {
        st = db->openTable("LOAD.db", firma::engine::OpenMode::ReadWrite,
                           firma::engine::ShareMode::Shared, &cur);
    }
    // Bookmarks of the rows, read once: a post starts on its row.
    std::vector<firma::engine::Bookmark> rows;
    firma::engine::Record rec;
    std::int64_t seq = 0;
    while (st && static_cast<int>(rows.size()) < o.rows && (st = cur->getNext(&rec, &seq))) {
        rows.push_back(cur->bookmark());
    }
    if (!st && st.code() != firma::engine::Code::Eof) {
        out->error = firma::engine::describe(st);
        return;
    }
    std::unique_ptr<firma::engine::ChangeWatch> watch;
    if (o.live) {
        st = cur->watchChanges(&watch);
        if (!st) {
            out->error = firma::engine::describe(st);
            return;
        }
    }
    Clock::time_point numbered;
    // What a window watching live does when its watch has news: its rows read again.
    auto lookAtWatch = [&]() -> firma::engine::Status {
        pollfd p{watch->descriptor(), POLLIN, 0};
        if (::poll(&p, 1, 0) != 1) {
            return firma::engine::Status::ok();
        }
        bool changed = false;
        firma::engine::Status s = watch->check(&changed);
        if (!s || !changed) {
            return s;
        }
        ++out->readings;
        s = cur->resync(cur->bookmark());
        for (int i = 0; s && i < 20; ++i) {
            s = cur->getNext(&rec, &seq);
        }
        if (s.code() == firma::engine::Code::Eof || s.code() == firma::engine::Code::RecordNotFound) {
            s = firma::engine::Status::ok();
        }
        if (s && Clock::now() - numbered > std::chrono::milliseconds(500)) {
            s = cur->number(&seq);
            numbered = Clock::now();
        }
        return s;
    };
    std::uniform_int_distribution<std::size_t> pick(0, rows.size() - 1);
    std::this_thread::sleep_until(start);
    while (Clock::now() < end) {
        if (watch) {
            st = lookAtWatch();
            if (!st) {
                out->error = firma::engine::describe(st);
                return;
            }
        }
        st = cur->gotoBookmark(rows[pick(random)]);
        if (!st) {
            out->error = firma::engine::describe(st);
            return;
        }
        const auto t0 = Clock::now();
        st = cur->getCurrent(&rec, &seq, firma::engine::LockMode::Write);
        if (st.code() == firma::engine::Code::RecordLocked) {
            ++out->refused;
            continue;
        }
        if (st) {
            rec[1] = std::get<std::int64_t>(rec[1]) + 1;
            st = cur->modify(rec);
        }
        if (!st) {
            out->error = firma::engine::describe(st);
            return;
        }
        out->latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        ++out->posts;
    }
}

// The same loop with raw libpq statements.
void rawClient(const Options& o, Clock::time_point start, Clock::time_point end,
               std::mt19937& random, ClientResult* out) {
    PGconn* conn = firma::bench::rawConnect(kDatabase);
    PGresult* t = PQexec(conn, "SELECT id FROM firma_tables WHERE name = 'LOAD'");
    const std::string table = PQgetvalue(t, 0, 0);
    PQclear(t);
    auto prepare = [&](const char* name, const char* sql) {
        PQclear(PQprepare(conn, name, sql, 0, nullptr));
    };
    // The engine's lock statements: taken only in the connection's own server process (its
    // guard against a pooler that hands sessions to others).
    PGresult* pid = PQexec(conn, "SELECT pg_backend_pid()::text");
    const std::string backend = PQgetvalue(pid, 0, 0);
    PQclear(pid);
    prepare("lock", "SELECT CASE WHEN pg_backend_pid() = $3::integer THEN "
                    "pg_try_advisory_lock($1::integer, $2::integer) END, pg_backend_pid()");
    prepare("read", "SELECT firma_rowid, \"Id\", \"N\", \"Naim\", \"Note\" FROM \"LOAD\" WHERE "
                    "firma_rowid = $1");
    prepare("post", "UPDATE \"LOAD\" SET \"Id\" = $1, \"N\" = $2, \"Naim\" = $3, \"Note\" = $4 "
                    "WHERE firma_rowid = $5 RETURNING firma_rowid, \"Id\", \"N\", \"Naim\", \"Note\"");
    prepare("unlock", "SELECT CASE WHEN pg_backend_pid() = $3::integer THEN "
                      "pg_advisory_unlock($1::integer, $2::integer) END, pg_backend_pid()");
    prepare("window", "SELECT firma_rowid, \"Id\", \"N\", \"Naim\", \"Note\" FROM \"LOAD\" "
                      "WHERE \"Id\" >= $1 ORDER BY \"Id\" NULLS FIRST LIMIT 20");
    if (o.live) {
        firma::bench::rawExec(conn, "LISTEN firma_table_" + table);
        firma::bench::rawExec(conn, "SELECT firma_watch(" + table + ", true)");
    }
    std::uniform_int_distribution<int> pick(1, o.rows);
    std::this_thread::sleep_until(start);
    while (Clock::now() < end) {
        if (o.live) {
            PQconsumeInput(conn);
            bool told = false;
            while (PGnotify* n = PQnotifies(conn)) {
                told = told || n->be_pid != PQbackendPID(conn);
                PQfreemem(n);
            }
            if (told) {
                ++out->readings;
                const std::string from = std::to_string(pick(random));
                const char* windowParams[] = {from.c_str()};
                PQclear(PQexecPrepared(conn, "window", 1, windowParams, nullptr, nullptr, 0));
            }
        }
        const std::string rowid = std::to_string(pick(random));  // firma_rowid = Id here
        const char* readParams[] = {rowid.c_str()};
        PGresult* r = PQexecPrepared(conn, "read", 1, readParams, nullptr, nullptr, 0);
        PQclear(r);  // the row the client stands on
        const auto t0 = Clock::now();
        const char* lockParams[] = {table.c_str(), rowid.c_str(), backend.c_str()};
        r = PQexecPrepared(conn, "lock", 3, lockParams, nullptr, nullptr, 0);
        const bool got = PQresultStatus(r) == PGRES_TUPLES_OK && PQgetvalue(r, 0, 0)[0] == 't';
        PQclear(r);
        if (!got) {
            ++out->refused;
            continue;
        }
        r = PQexecPrepared(conn, "read", 1, readParams, nullptr, nullptr, 0);
        if (PQntuples(r) != 1) {
            out->error = PQresultErrorMessage(r);
            PQclear(r);
            return;
        }
        const std::string id = PQgetvalue(r, 0, 1);
        const std::string n = std::to_string(std::strtoll(PQgetvalue(r, 0, 2), nullptr, 10) + 1);
        const std::string naim = PQgetvalue(r, 0, 3), note = PQgetvalue(r, 0, 4);
        PQclear(r);
        const char* postParams[] = {id.c_str(), n.c_str(), naim.c_str(), note.c_str(), rowid.c_str()};
        r = PQexecPrepared(conn, "post", 5, postParams, nullptr, nullptr, 0);
        const bool posted = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
        if (!posted) {
            out->error = PQresultErrorMessage(r);
        }
        PQclear(r);
        PQclear(PQexecPrepared(conn, "unlock", 3, lockParams, nullptr, nullptr, 0));
        if (!posted) {
            return;
        }
        out->latencies.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
        ++out->posts;
    }
    if (o.live) {
        firma::bench::rawExec(conn, "SELECT firma_watch(" + table + ", false)");
    }
    PQfinish(conn);
}

void writeResult(const std::string& path, const ClientResult& r) {
    std::ofstream out(path, std::ios::binary);
    out << r.posts << " " << r.refused << " " << r.readings << " " << r.latencies.size() << "\n";
    for (double l : r.latencies) {
        out << l << "\n";
    }
    out << (r.error.empty() ? "-" : r.error) << "\n";
}

ClientResult readResult(const std::string& path) {
    ClientResult r;
    std::ifstream in(path);
    std::size_t n = 0;
    in >> r.posts >> r.refused >> r.readings >> n;
    r.latencies.resize(n);
    for (auto& l : r.latencies) {
        in >> l;
    }
    std::getline(in, r.error);
    std::getline(in, r.error);
    if (r.error == "-") {
        r.error.clear();
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    firma::bench::benchServer();
    prepareTable(o);
    const std::int64_t before = counterSum(o);
    const std::string dir = firma::bench::benchRoot() + "/load-" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    // Every client connects first; the loops start together a moment later.
    const auto start = Clock::now() + std::chrono::milliseconds(500 + 20 * o.clients);
    const auto end = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(o.seconds));
    std::vector<pid_t> children;
    for (int c = 0; c < o.clients; ++c) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            std::mt19937 random(static_cast<unsigned>(1000 + c));
            ClientResult r;
            if (o.mode == "engine") {
                engineClient(o, start, end, random, &r);
            } else {
                rawClient(o, start, end, random, &r);
            }
            writeResult(dir + "/" + std::to_string(c), r);
            ::_exit(r.error.empty() ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    std::int64_t posts = 0, refused = 0, readings = 0;
    std::vector<double> latencies;
    std::string errors;
    for (int c = 0; c < o.clients; ++c) {
        ClientResult r = readResult(dir + "/" + std::to_string(c));
        posts += r.posts;
        refused += r.refused;
        readings += r.readings;
        latencies.insert(latencies.end(), r.latencies.begin(), r.latencies.end());
        if (!r.error.empty()) {
            errors += "client " + std::to_string(c) + ": " + r.error + "\n";
        }
    }
    std::filesystem::remove_all(dir);
    const std::int64_t counted = counterSum(o) - before;
    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1,
                                        static_cast<std::size_t>(p * static_cast<double>(latencies.size())))];
    };
    std::printf("mode=%s clients=%d seconds=%.1f rows=%d notices=%s live=%s posts=%lld "
                "posts_per_s=%.0f p50_us=%.0f p99_us=%.0f refused=%lld readings=%lld lost=%lld\n",
                o.mode.c_str(), o.clients, o.seconds, o.rows, o.notices ? "on" : "off",
                o.live ? "on" : "off", static_cast<long long>(posts),
                static_cast<double>(posts) / o.seconds, percentile(0.50), percentile(0.99),
                static_cast<long long>(refused), static_cast<long long>(readings),
                static_cast<long long>(posts - counted));
    if (!errors.empty()) {
        std::fprintf(stderr, "%s", errors.c_str());
        return 1;
    }
    return posts == counted ? 0 : 1;
}
