// Rounds of a power cut in the middle of real writes, each followed by a reopening as a user
// would do it when the machine is back.
//
//   firma_power_rounds --admin PATH --shim PATH [--rounds N] [--seed S] [--journal delete|wal]
//                      [--sector BYTES] [--device none|unix] [--base DIR] [--keep DIR]
//
// --keep DIR works in DIR and leaves it, with what each cut did in DIR/cuts.log.
// The tables are the demo tables made by `firma-admin demo`, under the alias FIRMA of an engine
// configuration of this program's own; the goods table is made writable for its group, so that
// its lock file must be too. Each round, one writer runs with the power-cut layer (powercut.cpp,
// through LD_PRELOAD) set to cut the power before a random event of its writes:
//   - posts: this program again, as a writer that posts through the goods table as the
//     program does (append and post, edit and post, delete) and acknowledges every post that
//     returned on a pipe;
//   - an import: `firma-admin import` of 1 to 40 new rows (acknowledged when it said so and
//     exited 0; when cut, all of its rows or none may be there).
// Some rounds first remove the lock file, so that the writer makes it anew; some cut the power a
// second time, while `firma-admin export` rolls back what the first cut left.
// Then, with the power back:
//   - the lock file, where the cut left one, has the rights that every writer of the table
//     needs (a narrower one would keep the table's other clerks from editing);
//   - the table is reopened through the data layer, read-write as the program opens it, and
//     through `firma-admin export` (which of the two comes first alternates);
//   - every acknowledged post and import is in what the reopened table shows (the one in
//     flight when the power went may be there or not, an import whole or not at all);
//   - SQLite's integrity check passes on the file;
//   - the row counts agree: the rows walked, the table's record count, the rows that export
//     wrote, the count kept in the table's description and the rows the file holds;
//   - a record can be taken for editing.
// The figures go to standard output; the exit code is 0 only when every one of these held in
// every round.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/Errors.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Engine.h"

extern char** environ;

namespace {

constexpr int kPowerCutExit = 86;  // as powercut.cpp ends a process
constexpr mode_t kTableMode = 0664;
constexpr mode_t kLockMode = 0660;  // what every writer of a kTableMode table needs

using Rows = std::map<std::string, std::string>;  // Naim -> Cena as stored text

struct Options {
    std::string admin;
    std::string shim;
    int rounds = 1000;
    unsigned seed = 0;
    std::string journal = "delete";
    int sector = 512;
    std::string device = "none";
    std::string base;
    std::string keep;
};

struct Figures {
    int rounds = 0;
    int postRounds = 0;
    int importRounds = 0;
    int cutRounds = 0;     // rounds in which the power went while the writer wrote
    int recoveryCuts = 0;  // rounds cut again during the recovery
    int newLockFiles = 0;  // rounds in which the writer had to make the lock file
    long acknowledgedPosts = 0;
    long acknowledgedImportRows = 0;
    int unopenedByEngine = 0;
    int unopenedByAdmin = 0;
    int lostPosts = 0;
    int integrityFailures = 0;
    int countMismatches = 0;
    int lockFileFaults = 0;
    int editBlocked = 0;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "firma_power_rounds: %s\nusage: firma_power_rounds --admin PATH --shim PATH "
                 "[--rounds N] [--seed S] [--journal delete|wal] [--sector BYTES] "
                 "[--device none|unix] [--base DIR] [--keep DIR]\n",
                 why);
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    o.seed = static_cast<unsigned>(std::random_device{}());
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage(("a value is missing after " + a).c_str());
        }
        const std::string v = argv[++i];
        if (a == "--admin") {
            o.admin = v;
        } else if (a == "--shim") {
            o.shim = v;
        } else if (a == "--rounds") {
            o.rounds = std::atoi(v.c_str());
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--journal") {
            o.journal = v;
        } else if (a == "--sector") {
            o.sector = std::atoi(v.c_str());
        } else if (a == "--device") {
            o.device = v;
        } else if (a == "--base") {
            o.base = v;
        } else if (a == "--keep") {
            o.keep = v;
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (o.admin.empty() || o.shim.empty() || o.rounds < 1) {
        usage("--admin and --shim are needed and --rounds must be at least 1");
    }
    if (o.journal != "delete" && o.journal != "wal") {
        usage("--journal is delete or wal");
    }
    if (o.device != "none" && o.device != "unix") {
        usage("--device is none or unix");
    }
    return o;
}

std::string absolute(const std::string& path) {
    return std::filesystem::absolute(path).lexically_normal().string();
}

// Runs a program with extra environment entries; its output (both streams) into *output.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        std::string* output, int keepFd = -1) {
    char outName[] = "/tmp/firma-power-out-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        for (int fd = 3; fd < 256; ++fd) {
            if (fd != keepFd) {
                ::close(fd);
            }
        }
        for (const std::string& e : env) {
            ::putenv(const_cast<char*>(e.c_str()));
        }
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(outFd);
    std::ifstream in(outName);
    std::ostringstream s;
    s << in.rdbuf();
    *output = s.str();
    ::unlink(outName);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class Goods {
  public:
    explicit Goods(const std::string& config)
        : m_session("Default", [config](firma::engine::Status*) {
              return firma::engine::createEngine(config);
          }) {
        m_table.setName("Table1");
        m_table.setSession(&m_session);
        m_table.setDatabaseName("FIRMA");
        m_table.setTableName("NAIM.db");
    }
    firma::TTable& table() { return m_table; }

    // Every row: Naim -> Cena, read through the table as a grid would walk it.
    Rows rows() {
        Rows out;
        m_table.first();
        while (m_table.hasCurrentRecord()) {
            out[m_table.fieldByName("Naim").asString()] = m_table.fieldByName("Cena").asString();
            if (m_table.moveBy(1) == 0) {
                break;
            }
        }
        return out;
    }

  private:
    firma::TSession m_session;
    firma::TTable m_table;
};

void say(int fd, const std::string& line) {
    const std::string s = line + "\n";
    (void)!::write(fd, s.data(), s.size());
}

// The writer: "B <op>" before an operation, "A" once it returned; ops are
// "I <naim> <cena>", "E <naim> <cena>", "D <naim>". It posts until the power goes.
[[noreturn]] void writeForever(const std::string& config, int round, int out, unsigned seed) {
    try {
        Goods goods(config);
        goods.table().open();
        std::mt19937 random(seed);
        for (int i = 1;; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "P%05d-%05d", round, i);
            const std::string cena = std::to_string(i) + ".25";
            say(out, std::string("B I ") + name + " " + cena);
            firma::TTable& t = goods.table();
            t.append();
            t.fieldByName("Naim").setText(name);
            t.fieldByName("Kod").setText(std::to_string(i % 1000));
            t.fieldByName("Cena").setText(cena);
            t.post();
            say(out, "A");
            const int dice = static_cast<int>(random() % 6);
            if (dice < 2) {
                const std::string changed = "-" + cena;
                say(out, std::string("B E ") + name + " " + changed);
                t.edit();
                t.fieldByName("Cena").setText(changed);
                t.post();
                say(out, "A");
            } else if (dice == 2) {
                say(out, std::string("B D ") + name);
                t.deleteRecord();
                say(out, "A");
            }
        }
    } catch (const firma::Exception& e) {
        say(out, "X " + e.message());
    } catch (...) {
        say(out, "X unknown");
    }
    ::_exit(3);
}

void applyOp(Rows* rows, const std::string& op) {
    std::istringstream in(op);
    std::string kind, naim, cena;
    in >> kind >> naim >> cena;
    if (kind == "D") {
        rows->erase(naim);
    } else {
        (*rows)[naim] = cena;
    }
}

// Cena as the field shows it: the stored text the writer typed may read back formatted.
bool sameRows(const Rows& a, const Rows& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
        if (ia->first != ib->first ||
            std::strtod(ia->second.c_str(), nullptr) != std::strtod(ib->second.c_str(), nullptr)) {
            return false;
        }
    }
    return true;
}

// The rows of `expected` that `seen` lacks or holds with another price.
int missing(const Rows& expected, const Rows& seen) {
    int lost = 0;
    for (const auto& [naim, cena] : expected) {
        auto it = seen.find(naim);
        if (it == seen.end() ||
            std::strtod(it->second.c_str(), nullptr) != std::strtod(cena.c_str(), nullptr)) {
            ++lost;
        }
    }
    return lost;
}

// What the file itself says: SQLite's integrity check, the rows it holds, and the count kept
// in the table's description (-1 when none is kept: no count, or not both of its triggers).
struct FileFacts {
    std::string integrity = "cannot open";
    long rows = -1;
    long keptCount = -1;
};

std::string one(sqlite3* db, const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        return std::string("error: ") + sqlite3_errmsg(db);
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        const unsigned char* t = sqlite3_column_text(st, 0);
        out += t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(st);
    return out;
}

FileFacts inspect(const std::string& path) {
    FileFacts f;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        f.integrity = one(db, "PRAGMA integrity_check");
        f.rows = std::strtol(one(db, "SELECT count(*) FROM \"NAIM\"").c_str(), nullptr, 10);
        const std::string triggers =
            one(db,
                "SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name IN "
                "('firma_rows_added', 'firma_rows_removed')");
        const std::string kept = one(db, "SELECT value FROM firma_meta WHERE key = 'row_count'");
        if (triggers == "2" && !kept.empty()) {
            f.keptCount = std::strtol(kept.c_str(), nullptr, 10);
        }
    }
    sqlite3_close(db);
    return f;
}

// What differs between the rows expected (with and without the write in flight) and those seen.
void describe(const Rows& expected, const Rows& withFlight, const Rows& seen) {
    auto show = [](const char* what, const Rows& a, const Rows& b) {
        int shown = 0;
        for (const auto& [naim, cena] : a) {
            auto it = b.find(naim);
            if (it == b.end() ||
                std::strtod(it->second.c_str(), nullptr) != std::strtod(cena.c_str(), nullptr)) {
                if (shown++ < 5) {
                    std::fprintf(stderr, "  %s %s %s (seen: %s)\n", what, naim.c_str(),
                                 cena.c_str(), it == b.end() ? "none" : it->second.c_str());
                }
            }
        }
    };
    show("acknowledged but not seen:", expected, seen);
    show("seen but not acknowledged:", seen, expected);
    show("in flight, not seen:", withFlight, seen);
}

struct Reopened {
    Rows rows;
    std::int64_t recordCount = 0;
    bool editable = false;
    std::string editError;
};

// Reopens through the data layer: the rows, the table's record count, and whether its first
// record can be taken for editing (and let go again); nothing with the message in *why.
std::optional<Reopened> reopen(const std::string& config, std::string* why) {
    try {
        Goods goods(config);
        firma::TTable& t = goods.table();
        t.open();
        Reopened r;
        r.recordCount = t.recordCount();
        r.rows = goods.rows();
        try {
            t.first();
            t.edit();
            t.cancel();
            r.editable = true;
        } catch (const firma::Exception& e) {
            r.editError = e.message();
        }
        return r;
    } catch (const firma::Exception& e) {
        *why = e.message();
    } catch (const std::exception& e) {
        *why = e.what();
    }
    return std::nullopt;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string powercut(const Options& o, const std::string& dir, long cut, std::uint64_t seed,
                     const std::string& report) {
    return "FIRMA_POWERCUT=cut=" + std::to_string(cut) + " seed=" + std::to_string(seed) +
           " dir=" + dir + " report=" + report + " sector=" + std::to_string(o.sector) +
           " device=" + o.device;
}

std::vector<std::string> cutEnv(const Options& o, const std::string& dir, long cut,
                                std::uint64_t seed, const std::string& report) {
    return {"LD_PRELOAD=" + o.shim, powercut(o, dir, cut, seed, report),
            // A sanitized build's runtime would ask to be loaded before the layer.
            "ASAN_OPTIONS=verify_asan_link_order=0"};
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string exportedCount(const std::string& said) {
    const auto at = said.find("Exported ");
    if (at == std::string::npos) {
        return {};
    }
    return said.substr(at + 9, said.find(' ', at + 9) - at - 9);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--write") {
        writeForever(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                     static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)));
    }
    const Options o = parse(argc, argv);
    std::string base = o.base;
    if (base.empty()) {
        base = exists("/dev/shm") && ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    }
    std::string work = o.keep;
    if (work.empty()) {
        std::string pattern = base + "/firma-power-XXXXXX";
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 2;
        }
        work = pattern;
    }
    work = absolute(work);
    const std::string dir = work + "/data";
    std::filesystem::create_directories(dir);
    const std::string config = work + "/engine.ini";
    const std::string table = dir + "/NAIM.db";
    const std::string lockFile = table + ".lck";
    const std::string report = work + "/cuts.txt";
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string shim = absolute(o.shim);
    Options opt = o;
    opt.shim = shim;
    // Values as texts in the C conventions, and the alias in this program's own configuration.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
    std::string out;
    if (run({o.admin, "alias", "FIRMA", dir}, {}, &out) != 0) {
        std::fprintf(stderr, "cannot write the alias: %s", out.c_str());
        return 2;
    }
    // Fresh demo tables, and their rows; also after a round that left a table that does not
    // open, so that the rounds after it start from a known table again.
    std::string why;
    auto makeTables = [&](Rows* rows) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        std::filesystem::create_directories(dir);
        if (run({o.admin, "demo", dir}, {}, &out) != 0) {
            std::fprintf(stderr, "cannot make the demo tables: %s", out.c_str());
            return false;
        }
        ::chmod(table.c_str(), kTableMode);
        if (o.journal == "wal") {
            sqlite3* db = nullptr;
            sqlite3_open(table.c_str(), &db);
            const std::string mode = one(db, "PRAGMA journal_mode = WAL");
            sqlite3_close(db);
            if (mode != "wal") {
                std::fprintf(stderr, "cannot switch the table to WAL: %s\n", mode.c_str());
                return false;
            }
        }
        std::optional<Reopened> fresh = reopen(config, &why);
        if (!fresh) {
            std::fprintf(stderr, "cannot open the fresh table: %s\n", why.c_str());
            return false;
        }
        *rows = fresh->rows;
        return true;
    };
    Rows model;
    if (!makeTables(&model)) {
        return 2;
    }

    // How many events an import of the largest batch makes, so that its cuts fall within it.
    const int kMaxBatch = 40;
    long importEvents = 0;
    std::mt19937_64 random(o.seed);
    auto batchFile = [&](int round, int rows, Rows* batch) {
        const std::string csv = work + "/batch.csv";
        std::ofstream f(csv);
        f << "Naim,Kod,Cena\n";
        for (int i = 1; i <= rows; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "I%05d-%03d", round, i);
            const std::string cena = std::to_string(round % 997) + "." + std::to_string(i % 100);
            f << name << "," << i << "," << cena << "\n";
            (*batch)[name] = cena;
        }
        return csv;
    };
    {
        Rows batch;
        const std::string csv = batchFile(0, kMaxBatch, &batch);
        ::unlink(report.c_str());
        const int code = run({o.admin, "import", table, csv}, cutEnv(opt, dir, 0, 1, report), &out);
        const std::string counted = readFile(report);
        if (code != 0 || counted.rfind("events ", 0) != 0) {
            std::fprintf(stderr, "the counting import failed (%d): %s%s", code, out.c_str(),
                         counted.c_str());
            return 2;
        }
        importEvents = std::strtol(counted.c_str() + 7, nullptr, 10);
        model.insert(batch.begin(), batch.end());
    }

    Figures f;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 1; round <= o.rounds; ++round) {
        ++f.rounds;
        const std::uint64_t cutSeed = random();
        if (random() % 4 == 0 && exists(lockFile)) {
            ::unlink(lockFile.c_str());
            ++f.newLockFiles;
        }
        ::unlink(report.c_str());
        Rows expected = model;
        Rows withFlight = model;  // and the one write in flight, if it is there
        bool cut = false;
        const bool importRound = random() % 3 == 0;
        if (importRound) {
            ++f.importRounds;
            Rows batch;
            const int rows = 1 + static_cast<int>(random() % kMaxBatch);
            const std::string csv = batchFile(round, rows, &batch);
            const long at =
                1 + static_cast<long>(random() % static_cast<std::uint64_t>(importEvents * 3 / 2));
            const int code =
                run({o.admin, "import", table, csv}, cutEnv(opt, dir, at, cutSeed, report), &out);
            withFlight.insert(batch.begin(), batch.end());
            if (code == kPowerCutExit) {
                cut = true;
            } else if (code == 0 && out.find("Imported " + std::to_string(rows) + " rows") !=
                                        std::string::npos) {
                expected = withFlight;
                f.acknowledgedImportRows += rows;
            } else {
                std::fprintf(stderr, "round %d: firma-admin import exited %d: %s", round, code,
                             out.c_str());
                return 2;
            }
        } else {
            ++f.postRounds;
            int fds[2];
            if (::pipe(fds) != 0) {
                std::perror("pipe");
                return 2;
            }
            const long at = 1 + static_cast<long>(random() % 300);
            const std::string childSeed = std::to_string(static_cast<unsigned>(random()));
            std::string said;
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(fds[0]);
                const int code = run({self, "--write", config, std::to_string(round),
                                      std::to_string(fds[1]), childSeed},
                                     cutEnv(opt, dir, at, cutSeed, report), &out, fds[1]);
                if (code != kPowerCutExit) {
                    say(fds[1], "X the writer exited " + std::to_string(code) + ": " + out);
                }
                ::_exit(0);
            }
            ::close(fds[1]);
            char buf[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
                said.append(buf, static_cast<std::size_t>(n));
            }
            ::close(fds[0]);
            ::waitpid(pid, nullptr, 0);
            std::istringstream lines(said);
            std::string line, inFlight;
            while (std::getline(lines, line)) {
                if (line.rfind("B ", 0) == 0) {
                    inFlight = line.substr(2);
                } else if (line == "A") {
                    applyOp(&expected, inFlight);
                    inFlight.clear();
                    ++f.acknowledgedPosts;
                } else if (line.rfind("X ", 0) == 0) {
                    std::fprintf(stderr, "round %d: the writer failed: %s\n", round, said.c_str());
                    return 2;
                }
            }
            withFlight = expected;
            if (!inFlight.empty()) {
                applyOp(&withFlight, inFlight);
            }
            cut = true;
        }
        f.cutRounds += cut ? 1 : 0;

        // The lock file as the cut left it: none, or one that every writer of the table can use.
        struct stat lock {};
        if (::lstat(lockFile.c_str(), &lock) == 0 && (lock.st_mode & 07777) != kLockMode) {
            ++f.lockFileFaults;
            std::fprintf(stderr, "round %d: the lock file has rights %04o, not %04o\n", round,
                         static_cast<unsigned>(lock.st_mode & 07777),
                         static_cast<unsigned>(kLockMode));
        }

        // Sometimes the power goes again while the first program after the cut recovers.
        if (cut && random() % 4 == 0) {
            ++f.recoveryCuts;
            const long at = 1 + static_cast<long>(random() % 16);
            const int code = run({o.admin, "export", table, work + "/out.csv"},
                                 cutEnv(opt, dir, at, random(), report), &out);
            if (code != 0 && code != kPowerCutExit) {
                ++f.unopenedByAdmin;
                std::fprintf(stderr,
                             "round %d: firma-admin export (cut during recovery) exited %d: %s",
                             round, code, out.c_str());
            }
        }

        // Reopen as a user would: the program, and firma-admin export; the order alternates.
        std::optional<Reopened> seen;
        int adminCode = 0;
        std::string adminOut;
        const std::vector<std::string> exportArgs = {o.admin, "export", table, work + "/out.csv"};
        if (round % 2 == 0) {
            adminCode = run(exportArgs, {}, &adminOut);
            seen = reopen(config, &why);
        } else {
            seen = reopen(config, &why);
            adminCode = run(exportArgs, {}, &adminOut);
        }
        bool bad = false;
        if (!seen) {
            ++f.unopenedByEngine;
            bad = true;
            std::fprintf(stderr, "round %d: the table did not open: %s\n", round, why.c_str());
        }
        if (adminCode != 0) {
            ++f.unopenedByAdmin;
            bad = true;
            std::fprintf(stderr, "round %d: firma-admin export exited %d: %s", round, adminCode,
                         adminOut.c_str());
        }
        const FileFacts facts = inspect(table);
        if (facts.integrity != "ok") {
            ++f.integrityFailures;
            bad = true;
            std::fprintf(stderr, "round %d: integrity check: %s\n", round, facts.integrity.c_str());
        }
        if (seen) {
            if (!sameRows(seen->rows, expected) && !sameRows(seen->rows, withFlight)) {
                const int lost = std::max(missing(expected, seen->rows), 1);
                f.lostPosts += lost;
                bad = true;
                std::fprintf(stderr,
                             "round %d: the table differs from the acknowledged writes (%d)\n",
                             round, lost);
                describe(expected, withFlight, seen->rows);
            }
            const auto n = static_cast<long>(seen->rows.size());
            const std::string exported = exportedCount(adminOut);
            if (seen->recordCount != n || facts.rows != n || facts.keptCount != n ||
                (adminCode == 0 && exported != std::to_string(n))) {
                ++f.countMismatches;
                bad = true;
                std::fprintf(
                    stderr,
                    "round %d: counts differ: %ld rows walked, record count %lld, %ld in the "
                    "file, %ld kept, export %s\n",
                    round, n, static_cast<long long>(seen->recordCount), facts.rows,
                    facts.keptCount, exported.c_str());
            }
            if (!seen->editable && !seen->rows.empty()) {
                ++f.editBlocked;
                bad = true;
                std::fprintf(stderr, "round %d: a record cannot be edited: %s\n", round,
                             seen->editError.c_str());
            }
            model = seen->rows;  // the next round starts from what is there
        }
        if (bad) {
            std::fprintf(stderr, "round %d: what the cut did:\n%s", round,
                         readFile(report).c_str());
        }
        if (!o.keep.empty()) {
            std::ofstream(work + "/cuts.log", std::ios::app)
                << "round " << round << (importRound ? " (import)" : " (posts)") << "\n"
                << readFile(report);
        }
        if (!seen && !makeTables(&model)) {
            return 2;
        }
        if (f.rounds % 100 == 0) {
            std::fprintf(stderr, "%d rounds...\n", f.rounds);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf(
        "rounds: %d (%d of posts, %d of an import; %d cut while writing, %d cut again "
        "during the recovery, %d with a new lock file)\n",
        f.rounds, f.postRounds, f.importRounds, f.cutRounds, f.recoveryCuts, f.newLockFiles);
    std::printf("journal: %s, sector %d bytes, device %s\n", o.journal.c_str(), o.sector,
                o.device == "none" ? "promising nothing" : "as the unix VFS tells");
    std::printf("acknowledged posts: %ld, acknowledged import rows: %ld\n", f.acknowledgedPosts,
                f.acknowledgedImportRows);
    std::printf("tables that could not be opened: %d (firma's engine %d, firma-admin export %d)\n",
                f.unopenedByEngine + f.unopenedByAdmin, f.unopenedByEngine, f.unopenedByAdmin);
    std::printf("acknowledged posts lost: %d\n", f.lostPosts);
    std::printf("integrity failures: %d\n", f.integrityFailures);
    std::printf("count mismatches: %d\n", f.countMismatches);
    std::printf("lock files with wrong rights: %d, records that could not be edited: %d\n",
                f.lockFileFaults, f.editBlocked);
    std::printf("seed: %u, %.1f s\n", o.seed, seconds);
    if (o.keep.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(work, ec);
    }
    const int faults = f.unopenedByEngine + f.unopenedByAdmin + f.lostPosts + f.integrityFailures +
                       f.countMismatches + f.lockFileFaults + f.editBlocked;
    return faults == 0 ? 0 : 1;
}
