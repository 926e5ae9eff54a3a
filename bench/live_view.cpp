// The live view's delay: from another process's commit to the goods grid's repaint showing the
// new value, on a goods table of N rows, through the whole program (the table's watch in the
// application's event loop, the record window read again, the grid repainted offscreen); beside
// it the least that raw SQLite or libpq can do for the same (wait on inotify or LISTEN, read the
// window's rows again).
//   firma_bench_live --driver files|server --rows N [--posts P] [--at top|middle]
//                    [--mode engine|raw]
// The writer is a process of its own that posts a new price into the row below the current one
// through the engine (as another firma does: lock, post) and reports the moment its post
// returned; the reader notes when the grid's repaint that shows the price is over (raw: when
// the rows read again hold it). One line out: the delays' median, 95th percentile and maximum
// in milliseconds. --at middle first goes to the record numbered N / 2 (the position's number
// is then counted afresh at each reading, which costs most there).
//
// Tables: as firma_bench_grid (files, $FIRMA_BENCH_DIR/grid-goods-N) and firma_bench_server
// (the database firma_bench_goods_N on the cluster in $FIRMA_BENCH_PG), generated once.
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "ServerSupport.h"
#include "app/LiveViewPump.h"
#include "data/DataSource.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "engine/Engine.h"
#include "tools/TableWork.h"
#include "ui/DBGrid.h"
#include "ui/Fonts.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// What parse took from the command line, with the values used when an option is absent. The driver
// picks the tables that prepare sets up and, in raw mode, which raw reader runs.
struct Options {
    std::string driver = "files";
    std::int64_t rows = 1000;
    int posts = 40;
    std::string at = "top";
    std::string mode = "engine";
};

[[noreturn]] void usage(const char* why) {
    std::cerr << "firma_bench_live: " << why
              << "\nusage: firma_bench_live --driver files|server --rows N [--posts P] "
                 "[--at top|middle] [--mode engine|raw]\n";
    std::exit(2);
}

// Options come in pairs, name then value, so the loop steps the index twice a turn and a name left
// without a value ends in usage, which does not return. A repeated option keeps its last value.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage("an option needs a value");
        }
        const std::string v = argv[++i];
        if (a == "--driver") {
            o.driver = v;
        } else if (a == "--rows") {
            o.rows = std::atoll(v.c_str());
        } else if (a == "--posts") {
            o.posts = std::atoi(v.c_str());
        } else if (a == "--at") {
            o.at = v;
        } else if (a == "--mode") {
            o.mode = v;
        } else {
            usage("unknown option");
        }
    }
    // Numbers that do not parse end here too: atoll turns "--rows abc" into 0, which is below 10.
    // At least one post is required because Figures::at needs at least one figure.
    if ((o.driver != "files" && o.driver != "server") || o.rows < 10 || o.posts < 1 ||
        (o.at != "top" && o.at != "middle") || (o.mode != "engine" && o.mode != "raw")) {
        usage("bad value");
    }
    return o;
}

// The writer's and the reader's stamps are subtracted from each other across processes. That works
// because the steady clock on Linux counts from one origin for the whole machine.
std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// --- the tables ------------------------------------------------------------------------------

constexpr const char* kCacheTag = "firma-bench grid goods 1";

// Where the goods table lives and the configuration whose alias FIRMA names it with
// LIVE VIEW = TRUE.
struct Tables {
    std::string config;    // LIVE VIEW = TRUE
    std::string dir;       // files
    std::string database;  // server
};

// Makes sure the tables exist and writes the configuration that both the writer and the reader
// open. With either driver the alias there is called FIRMA, so the code after this needs no case
// for where the table lives.
Tables prepare(const Options& o) {
    Tables t;
    if (o.driver == "files") {
        const fs::path dir =
            fs::path(firma::bench::benchRoot()) / ("grid-goods-" + std::to_string(o.rows));
        // The mark is set last, after the rows and the alias, so a run that exits midway never
        // reaches it.
        if (!firma::bench::isComplete(dir, kCacheTag)) {
            firma::bench::freshDir(dir);
            std::cerr << "Generating " << o.rows << " goods rows in " << dir.string() << std::endl;
            firma::bench::requireGenerated(
                firma::tools::generateTables(dir.string(), o.rows, 0, nullptr));
            if (!firma::engine::writeAlias((dir / "engine.ini").string(), "FIRMA", dir.string())) {
                std::exit(1);
            }
            firma::bench::markComplete(dir, kCacheTag);
        }
        t.dir = dir.string();
        // The live configuration has a file of its own, leaving engine.ini in the shared directory
        // as it was generated. It is written again on each run, even when the tables are kept.
        t.config = (dir / "engine-live.ini").string();
        if (!firma::engine::writeAlias(t.config, "FIRMA", t.dir, {{"LIVE VIEW", "TRUE"}})) {
            std::exit(1);
        }
        return t;
    }
    const auto& server = firma::bench::benchServer();
    t.database = "firma_bench_goods_" + std::to_string(o.rows);
    // This alias serves for generating the tables and installing the trigger; the writer and the
    // program go through FIRMA in the configuration written below.
    const std::string alias = "BENCH" + std::to_string(o.rows);
    firma::bench::serverAlias(alias, t.database);
    if (!firma::bench::generated(t.database)) {
        std::cerr << "Generating " << o.rows << " goods rows in " << t.database << std::endl;
        firma::bench::freshDatabase(t.database);
        firma::bench::requireGenerated(firma::tools::generateTables(
            firma::tools::Place::server(alias, server.config), o.rows, 0, &std::cerr));
        firma::bench::markGenerated(t.database);
    }
    // Tables generated before the trigger existed get it now (nothing changes when they have it).
    const firma::engine::Status st = firma::engine::installChangeNotices(
        firma::engine::TableLocation::server(server.config, alias, "NAIM.db"));
    if (!st) {
        std::cerr << firma::engine::describe(st) << std::endl;
        std::exit(1);
    }
    t.config = firma::bench::benchRoot() + "/server-live-" + std::to_string(o.rows) + ".ini";
    firma::engine::Status w = firma::engine::writeServerAlias(t.config, "FIRMA",
                                                              {{"SERVER NAME", server.host},
                                                               {"PORT", server.port},
                                                               {"DATABASE NAME", t.database},
                                                               {"USER NAME", server.user},
                                                               {"LIVE VIEW", "TRUE"}});
    if (!w) {
        std::exit(1);
    }
    return t;
}

// --- the writer: another program posting through the engine ---------------------------------

struct Writer {
    // The parent's handle on the forked writer: one pipe for requests, one for answers, one line
    // each way. The two sides take turns, and each request but "quit" gets exactly one answer, so
    // an answer left unread would be taken for the next request's.
    pid_t pid = -1;
    int to = -1, from = -1;

    // Reads byte by byte because nothing is buffered between calls: a larger read could swallow
    // part of the next line. End of file or an error returns what was gathered so far, so a closed
    // pipe gives an empty line, which serve takes as the end.
    static std::string readLine(int fd) {
        std::string s;
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            s += c;
        }
        return s;
    }
    void send(const std::string& line) const {
        const std::string out = line + "\n";
        if (::write(to, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            std::exit(1);
        }
    }
    std::string answer() const { return readLine(from); }

    // Forks before anything else of the process (Qt, connections) exists.
    static Writer start(const std::string& config) {
        // Pipe a carries requests to the child and pipe b carries answers back. Each side closes
        // the ends it does not use; if the child kept a[1], it would never see end of file on its
        // own input after the parent is gone.
        int a[2], b[2];
        if (::pipe(a) != 0 || ::pipe(b) != 0) {
            std::exit(1);
        }
        Writer w;
        w.pid = ::fork();
        if (w.pid == 0) {
            ::close(a[1]);
            ::close(b[0]);
            // The child stays in serve and then leaves by _exit, so it neither returns into main's
            // measuring code nor runs the exit handlers and stream flushes it inherited from the
            // parent.
            serve(config, a[0], b[1]);
            ::_exit(0);
        }
        ::close(a[0]);
        ::close(b[1]);
        w.to = a[1];
        w.from = b[0];
        return w;
    }
    // The quit line ends serve's loop, and waitpid then returns once the child has released its
    // cursor, database and engine.
    void stop() {
        send("quit");
        int status = 0;
        ::waitpid(pid, &status, 0);
    }

    // "key NAME" names the row; "PRICE" posts it and answers the moment the post returned.
    static void serve(const std::string& config, int in, int out) {
        using namespace firma::engine;
        // The child opens an engine of its own. Each step below runs only if the one before
        // succeeded, so st keeps the first failure for the message.
        auto engine = createEngine(config);
        std::unique_ptr<Database> db;
        std::unique_ptr<Cursor> cur;
        Status st = engine->start();
        if (st) {
            st = engine->openDatabase("FIRMA", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
        }
        if (st) {
            st = db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &cur);
        }
        if (!st) {
            std::cerr << "writer: " << describe(st) << std::endl;
            ::_exit(1);
        }
        auto reply = [out](const std::string& s) {
            const std::string line = s + "\n";
            (void)!::write(out, line.data(), line.size());
        };
        for (;;) {
            const std::string line = readLine(in);
            if (line.empty() || line == "quit") {
                break;
            }
            if (line.rfind("key ", 0) == 0) {
                // Low and high bound are the same record and only its first field counts, so the
                // range holds just the rows of that name. Cutting off the four characters of "key
                // " keeps names with spaces whole.
                KeyRange range;
                range.low = cur->blankRecord();
                range.low[0] = line.substr(4);
                range.high = range.low;
                range.fields = 1;
                st = cur->setRange(range);
                reply(st ? "ok" : describe(st));
                continue;
            }
            Record rec;
            std::int64_t seq = 0;
            // Goes to the only name in the range, then reads the record again under a write lock,
            // so that modify changes the price in the values as they stand once the lock is held,
            // not as they were before it.
            st = cur->first();
            if (st) {
                st = cur->getNext(&rec, &seq);
            }
            if (st) {
                st = cur->getCurrent(&rec, &seq, LockMode::Write);
            }
            if (st) {
                // Field 3, counted from 0, is the price, which the program's side reads as Cena.
                // In rawFiles the same field is column 4, since the rowid comes before it.
                rec[3] = std::atof(line.c_str());
                st = cur->modify(rec);
            }
            // Stamped before the answer is formatted and written, so the pipe's own time stays out
            // of the measured delay.
            const std::int64_t done = nowNs();
            reply(st ? std::to_string(done) : "error " + describe(st));
        }
        // Released in the reverse of the order they were opened: cursor, database, engine.
        cur.reset();
        db.reset();
        (void)engine->end();
    }
};

// Collects delays in milliseconds. Calling at sorts ms in place, so the order of the posts is lost
// after the first call, and it needs at least one value, because size() - 1 wraps round on an
// empty vector.
struct Figures {
    std::vector<double> ms;
    std::vector<double> barMs;  // through the program: until the bar followed too
    void add(double v) { ms.push_back(v); }
    double at(double q) {
        std::sort(ms.begin(), ms.end());
        // Rounds to the nearest index. With 40 posts, 0.5 gives 19.5 + 0.5 = 20, the 21st
        // smallest; 0.95 gives 37.05 + 0.5, cut to 37, the 38th; 1.0 gives 39.5, cut to 39, the
        // largest.
        return ms[static_cast<std::size_t>(q * static_cast<double>(ms.size() - 1) + 0.5)];
    }
};

// --- through the program -----------------------------------------------------------------------

// The application object, noting when the grid's repaint showing the awaited price is over.
class BenchApplication : public QApplication {
public:
    using QApplication::QApplication;
    // Null until the set-up is done, so that no earlier paint event can match it.
    QWidget* viewport = nullptr;
    std::function<bool()> shows;  // the awaited price is in the window's rows
    // Zero means not yet for both stamps; throughProgram sets them back before each post.
    std::int64_t paintedAt = 0;
    std::int64_t numberedAt = 0;  // the next repaint: the rows' numbers and the bar counted

    bool notify(QObject* receiver, QEvent* event) override {
        // Settled before delivery, since the handler may change or delete things; the stamps are
        // taken after it returns, when the painting is over.
        const bool paint = event->type() == QEvent::Paint && receiver == viewport;
        const bool r = QApplication::notify(receiver, event);
        // This test stands before the one that sets paintedAt, so a single repaint cannot fill
        // both stamps: the first one showing the price sets paintedAt, and only a later one sets
        // numberedAt.
        if (paint && paintedAt != 0 && numberedAt == 0) {
            numberedAt = nowNs();
        }
        if (paint && paintedAt == 0 && shows && shows()) {
            paintedAt = nowNs();
        }
        return r;
    }
};

// Builds the goods grid in a window, has the writer take the row below the current one, then for
// each post runs the event loop until the grid has painted the new price. Both environment
// variables are set before the application object and the session are first used, as Qt picks its
// platform when the application is constructed.
Figures throughProgram(const Options& o, const Tables& t, Writer& writer, int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("FIRMA_ENGINE_CONFIG", QByteArray::fromStdString(t.config));
    BenchApplication app(argc, argv);
    firma::app::LiveViewPump pump(firma::TSession::defaultSession());
    // A server alias asks for a login: OK with no password, which the cluster's libpq password
    // file then gives.
    firma::TSession::defaultSession().setLoginPrompt(
        [](const std::string&, std::string&, std::string& password) {
            password.clear();
            return true;
        });
    auto window = std::make_unique<QWidget>();
    window->setFont(firma::ui::standInFont(QStringLiteral("MS Sans Serif"), -11, false));
    window->resize(920, 150);
    auto table = std::make_unique<firma::TTable>();
    table->setName("Table1");
    table->setDatabaseName("FIRMA");
    table->setTableName("NAIM.db");
    auto source = std::make_unique<firma::TDataSource>();
    source->setDataSet(table.get());
    auto* grid = new firma::ui::TDBGrid(nullptr, window.get());
    grid->setGeometry(8, 8, 900, 121);
    grid->setDataSource(source.get());
    table->open();
    window->show();
    QApplication::processEvents();
    // Without a watch no commit would reach the grid and the first post would only run into its
    // time limit, so the run ends here with the real reason.
    if (!table->watchesStore()) {
        std::cerr << "the table does not watch its store" << std::endl;
        std::exit(1);
    }
    if (o.at == "middle") {
        table->setRecNo(o.rows / 2);
        QApplication::processEvents();
    }
    // With activeRow 0 this is row 1 of the window. The paint row makes the fields read that row
    // instead of the current record until it is set back to -1. The posts change the price and not
    // the name the rows are ordered by, so the same row number serves for the whole run.
    const int row = table->activeRow() + 1;
    firma::TField& naim = table->fieldByName("Naim");
    firma::TField& cena = table->fieldByName("Cena");
    table->setPaintRow(row);
    const std::string key = naim.asString();
    table->setPaintRow(-1);
    writer.send("key " + key);
    if (writer.answer() != "ok") {
        std::exit(1);
    }
    app.viewport = grid->viewport();
    Figures f;
    for (int i = 0; i < o.posts; ++i) {
        // Each post of the run has a different price, so a repaint with the previous one cannot
        // pass for this one. The quarter is exact in binary and survives the text "5000.250000"
        // unchanged, which is why the comparisons with == hold.
        const double price = 5000.25 + i;
        app.paintedAt = 0;
        app.numberedAt = 0;
        // Called from notify after a paint of the viewport. It holds price and the fields by
        // reference, so it is dropped again before price goes out of scope.
        app.shows = [&] {
            table->setPaintRow(row);
            const bool there = !cena.isNull() && cena.asFloat() == price;
            table->setPaintRow(-1);
            return there;
        };
        // Sent only once the stamps are cleared and the check is in place. No events are handled
        // between here and the loop below, so the repaint cannot be missed.
        writer.send(std::to_string(price));
        const auto give = Clock::now() + std::chrono::seconds(10);
        while (app.paintedAt == 0 && Clock::now() < give) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        // Read only after the loop, so that waiting on the pipe never holds up the events being
        // measured; until then the answer lies in the pipe. A commit stamp of 1000000000 and a
        // paint at 1012500000 make 12.5 ms.
        const std::string committed = writer.answer();
        if (app.paintedAt == 0 || committed.rfind("error", 0) == 0) {
            std::cerr << "post " << i << ": " << (app.paintedAt ? committed : "never shown")
                      << std::endl;
            std::exit(1);
        }
        const std::int64_t commit = std::atoll(committed.c_str());
        f.add(static_cast<double>(app.paintedAt - commit) / 1e6);
        app.shows = nullptr;
        // Leaves time for the repaint that brings the numbers and the bar, so that it is counted
        // for this post and not the next. If none comes, numberedAt stays 0 and barMs gets no
        // figure for this post.
        const auto rest = Clock::now() + std::chrono::milliseconds(400);
        while (Clock::now() < rest) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
        if (app.numberedAt != 0) {
            f.barMs.push_back(static_cast<double>(app.numberedAt - commit) / 1e6);
        }
    }
    // The window goes first because it owns the grid, which uses the source, which uses the table.
    // The session ends last, while the application object still exists.
    window.reset();
    source.reset();
    table.reset();
    firma::TSession::defaultSession().end();
    return f;
}

// --- the least raw SQLite or libpq can do --------------------------------------------------------

Figures rawFiles(const Options& o, const Tables& t, Writer& writer) {
    // The reader's connection is read-only and waits up to five seconds for a lock the writer
    // holds instead of failing at once.
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((t.dir + "/NAIM.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
        SQLITE_OK) {
        std::exit(1);
    }
    sqlite3_busy_timeout(db, 5000);
    const std::string table = firma::bench::quotedTable(db);
    // The window read again begins at start, and key is the row after it, the one that gets the
    // posts. With 1000 rows that is products 500 and 501 in the middle, 1 and 2 at the top.
    const std::string start = o.at == "middle" ? firma::tools::generatedProductName(o.rows / 2, o.rows)
                                               : firma::tools::generatedProductName(1, o.rows);
    const std::string key = o.at == "middle"
                                ? firma::tools::generatedProductName(o.rows / 2 + 1, o.rows)
                                : firma::tools::generatedProductName(2, o.rows);
    writer.send("key " + key);
    if (writer.answer() != "ok") {
        std::exit(1);
    }
    sqlite3_stmt* version = nullptr;
    sqlite3_stmt* rows = nullptr;
    // SQLite changes this number on a connection when another connection has committed to the
    // database, so it tells a finished post from the other file events.
    sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &version, nullptr);
    sqlite3_prepare_v2(db,
                       ("SELECT rowid, * FROM " + table +
                        " WHERE \"Naim\" >= ? ORDER BY \"Naim\" LIMIT 5")
                           .c_str(),
                       -1, &rows, nullptr);
    auto stamp = [&] {
        sqlite3_step(version);
        const std::int64_t v = sqlite3_column_int64(version, 0);
        sqlite3_reset(version);
        return v;
    };
    // The version is read and the watch set before the first post, so its commit shows as a
    // difference from last.
    std::int64_t last = stamp();
    // Non-blocking, so that the loop emptying the descriptor ends when no events are left. The
    // directory is watched rather than the one file, so changes to a journal that SQLite keeps
    // beside the table also wake the reader.
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    inotify_add_watch(fd, t.dir.c_str(), IN_MODIFY | IN_DELETE | IN_CLOSE_WRITE);
    Figures f;
    for (int i = 0; i < o.posts; ++i) {
        const double price = 5000.25 + i;
        writer.send(std::to_string(price));
        std::int64_t seenAt = 0;
        while (seenAt == 0) {
            pollfd p{fd, POLLIN, 0};
            ::poll(&p, 1, 10000);
            char buf[4096];
            // The events are thrown away, as they only wake the loop. Emptying them before reading
            // the version matters: an event arriving afterwards wakes the next poll, while the
            // other order could discard the event of a commit not yet seen.
            while (::read(fd, buf, sizeof buf) > 0) {
            }
            const std::int64_t v = stamp();
            if (v == last) {
                continue;
            }
            last = v;
            // The rows are read to the end even after a match. The reset below is needed before
            // the statement can be bound and run again for the next commit.
            sqlite3_bind_text(rows, 1, start.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(rows) == SQLITE_ROW) {
                const char* n = reinterpret_cast<const char*>(sqlite3_column_text(rows, 1));
                if (n && key == n && sqlite3_column_double(rows, 4) == price) {
                    seenAt = nowNs();
                }
            }
            sqlite3_reset(rows);
        }
        f.add(static_cast<double>(seenAt - std::atoll(writer.answer().c_str())) / 1e6);
        // Keeps the posts apart. Events still arriving from this one merely wake the next wait,
        // which finds the version unchanged and polls again.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    sqlite3_finalize(version);
    sqlite3_finalize(rows);
    sqlite3_close(db);
    ::close(fd);
    return f;
}

// The counterpart of rawFiles for the server: a notification takes the place of both the file
// event and the version number.
Figures rawServer(const Options& o, const Tables& t, Writer& writer) {
    PGconn* conn = firma::bench::rawConnect(t.database);
    PGresult* r = PQexec(conn, "SELECT id FROM firma_tables WHERE lower(name) = 'naim'");
    const std::string id = PQgetvalue(r, 0, 0);
    PQclear(r);
    // A watcher, as the engine's watch is: the trigger notifies only while one is there.
    firma::bench::rawExec(conn, "SELECT firma_watch(" + id + ", true)");
    // Listening starts before the first post, so its notice is not lost. The id is part of the
    // channel's name: id 7 would give firma_table_7.
    firma::bench::rawExec(conn, "LISTEN firma_table_" + id);
    const std::string start = o.at == "middle" ? firma::tools::generatedProductName(o.rows / 2, o.rows)
                                               : firma::tools::generatedProductName(1, o.rows);
    const std::string key = o.at == "middle"
                                ? firma::tools::generatedProductName(o.rows / 2 + 1, o.rows)
                                : firma::tools::generatedProductName(2, o.rows);
    writer.send("key " + key);
    if (writer.answer() != "ok") {
        std::exit(1);
    }
    // Prepared once, so each post pays only for running the query. Result columns 1 and 2 are the
    // name and the price compared in the loop.
    PQclear(PQprepare(conn, "rows",
                      "SELECT firma_rowid, \"Naim\", \"Cena\" FROM \"NAIM\" WHERE \"Naim\" >= $1 "
                      "ORDER BY \"Naim\" NULLS FIRST LIMIT 5",
                      1, nullptr));
    Figures f;
    for (int i = 0; i < o.posts; ++i) {
        const double price = 5000.25 + i;
        writer.send(std::to_string(price));
        std::int64_t seenAt = 0;
        while (seenAt == 0) {
            pollfd p{PQsocket(conn), POLLIN, 0};
            ::poll(&p, 1, 10000);
            // PQnotifies hands out only what libpq has already read from the socket, so the input
            // has to be consumed first. All waiting notices are taken and freed, and together they
            // cause one reading of the rows.
            PQconsumeInput(conn);
            bool told = false;
            while (PGnotify* n = PQnotifies(conn)) {
                told = true;
                PQfreemem(n);
            }
            if (!told) {
                continue;
            }
            const char* params[] = {start.c_str()};
            PGresult* rr = PQexecPrepared(conn, "rows", 1, params, nullptr, nullptr, 0);
            for (int k = 0; k < PQntuples(rr); ++k) {
                if (key == PQgetvalue(rr, k, 1) && std::atof(PQgetvalue(rr, k, 2)) == price) {
                    seenAt = nowNs();
                }
            }
            PQclear(rr);
        }
        f.add(static_cast<double>(seenAt - std::atoll(writer.answer().c_str())) / 1e6);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    firma::bench::rawExec(conn, "SELECT firma_watch(" + id + ", false)");
    PQfinish(conn);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    // The order matters: the writer opens the configuration that prepare writes, and it is forked
    // before the application object exists, since a fork copies only the calling thread.
    const Options o = parse(argc, argv);
    const Tables t = prepare(o);
    Writer writer = Writer::start(t.config);
    Figures f = o.mode == "engine" ? throughProgram(o, t, writer, argc, argv)
                : o.driver == "files" ? rawFiles(o, t, writer)
                                      : rawServer(o, t, writer);
    writer.stop();
    std::printf("driver=%s rows=%lld at=%s mode=%s posts=%d p50_ms=%.1f p95_ms=%.1f max_ms=%.1f",
                o.driver.c_str(), static_cast<long long>(o.rows), o.at.c_str(), o.mode.c_str(),
                o.posts, f.at(0.5), f.at(0.95), f.at(1.0));
    // Only the run through the program fills barMs, and only for posts followed by a second
    // repaint. The figures go into an object of their own so that at can rank them too; the line's
    // end is printed last so that they join the same line.
    if (!f.barMs.empty()) {
        Figures bar;
        bar.ms = f.barMs;
        std::printf(" bar_p50_ms=%.1f bar_p95_ms=%.1f", bar.at(0.5), bar.at(0.95));
    }
    std::printf("\n");
    return 0;
}
