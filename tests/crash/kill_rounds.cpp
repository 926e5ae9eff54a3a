// Rounds of a writer killed in the middle of its work, each followed by a reopening as a user
// would do it after a crash.
//
//   firma_kill_rounds --admin PATH [--rounds N] [--min-hot K] [--seed S] [--keep DIR]
//                     [--journal-mode WAL]
//
// The tables are the demo tables made by `firma-admin demo`, under the alias FIRMA of an engine
// configuration of this program's own. Each round forks a writer that posts through the goods
// table as the program does (append and post, edit and post, delete) and acknowledges every
// post that returned on a pipe; the writer is killed with SIGKILL at a random moment. Then:
//   - the table is reopened through the data layer, read-write as the program opens it, and
//     through `firma-admin export` (which of the two comes first alternates, so that each of
//     them meets the journals that a kill leaves);
//   - every acknowledged post must be in what the reopened table shows (the one post in
//     flight when the writer died may be there or not);
//   - SQLite's integrity check must pass on the file afterwards.
// The figures go to standard output; the exit code is 0 only when no table failed to open, no
// acknowledged post was lost, no integrity check failed, and at least K rounds (--min-hot)
// left a hot journal behind (rounds go on, up to ten times N, until they have). With
// --journal-mode WAL the alias keeps its tables' writes in a write-ahead log, and a round that
// leaves a log with frames in it beside the table counts as one that left a hot journal.
#include <fcntl.h>
#include <signal.h>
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
#include "engine/Admin.h"
#include "engine/Engine.h"

namespace {

using Rows = std::map<std::string, std::string>;  // Naim -> Cena as stored text

struct Options {
    std::string admin;
    int rounds = 1000;
    int minHot = 0;
    unsigned seed = 0;
    std::string keep;
    bool writeAheadLog = false;
};

struct Figures {
    int rounds = 0;
    int hotJournals = 0;
    int unopenedByEngine = 0;
    int unopenedByAdmin = 0;
    int lostPosts = 0;
    int integrityFailures = 0;
    long acknowledged = 0;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "firma_kill_rounds: %s\nusage: firma_kill_rounds --admin PATH [--rounds N] "
                 "[--min-hot K] [--seed S] [--keep DIR] [--journal-mode WAL|DELETE]\n",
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
        } else if (a == "--rounds") {
            o.rounds = std::atoi(v.c_str());
        } else if (a == "--min-hot") {
            o.minHot = std::atoi(v.c_str());
        } else if (a == "--seed") {
            o.seed = static_cast<unsigned>(std::strtoul(v.c_str(), nullptr, 10));
        } else if (a == "--keep") {
            o.keep = v;
        } else if (a == "--journal-mode" && (v == "WAL" || v == "DELETE")) {
            o.writeAheadLog = v == "WAL";
        } else {
            usage(("unknown option " + a).c_str());
        }
    }
    if (o.admin.empty() || o.rounds < 1) {
        usage("--admin is needed and --rounds must be at least 1");
    }
    return o;
}

int run(const std::vector<std::string>& args, std::string* output) {
    char outName[] = "/tmp/firma-kill-out-XXXXXX";
    const int outFd = ::mkstemp(outName);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(outFd, 1);
        ::dup2(outFd, 2);
        std::vector<char*> argv;
        for (const auto& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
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
// "I <naim> <cena>", "E <naim> <cena>", "D <naim>".
[[noreturn]] void writeForever(const std::string& config, int round, int out, unsigned seed) {
    try {
        Goods goods(config);
        goods.table().open();
        say(out, "R");
        std::mt19937 random(seed);
        for (int i = 1;; ++i) {
            char name[40];
            std::snprintf(name, sizeof name, "K%05d-%05d", round, i);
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
        if (ia->first != ib->first || std::strtod(ia->second.c_str(), nullptr) !=
                                          std::strtod(ib->second.c_str(), nullptr)) {
            return false;
        }
    }
    return true;
}

std::string integrity(const std::string& path) {
    sqlite3* db = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr);
        result.clear();
        while (st != nullptr && sqlite3_step(st) == SQLITE_ROW) {
            result += reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        }
        if (st == nullptr) {
            result = sqlite3_errmsg(db);
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return result;
}

bool hotJournal(const std::string& table) {
    struct stat st {};
    return (::stat((table + "-journal").c_str(), &st) == 0 && st.st_size > 0) ||
           (::stat((table + "-wal").c_str(), &st) == 0 && st.st_size > 32);
}

// Reopens through the data layer; the rows, or nothing with the message in *why.
std::optional<Rows> reopen(const std::string& config, std::string* why) {
    try {
        Goods goods(config);
        goods.table().open();
        return goods.rows();
    } catch (const firma::Exception& e) {
        *why = e.message();
    } catch (const std::exception& e) {
        *why = e.what();
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::string dir = o.keep;
    if (dir.empty()) {
        char pattern[] = "/tmp/firma-kill-XXXXXX";
        if (!::mkdtemp(pattern)) {
            std::perror("mkdtemp");
            return 2;
        }
        dir = pattern;
    }
    std::filesystem::create_directories(dir);
    const std::string config = dir + "/engine.ini";
    const std::string table = dir + "/NAIM.db";
    // Values as texts in the C conventions, and the alias in this program's own configuration.
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
    std::string out;
    if (run({o.admin, "demo", dir}, &out) != 0) {
        std::fprintf(stderr, "cannot make the demo tables: %s", out.c_str());
        return 2;
    }
    if (run({o.admin, "alias", "FIRMA", dir}, &out) != 0) {
        std::fprintf(stderr, "cannot write the alias: %s", out.c_str());
        return 2;
    }
    if (o.writeAheadLog) {
        std::ofstream(config, std::ios::app) << "JOURNAL MODE = WAL\n";
    }
    std::string why;
    std::optional<Rows> model = reopen(config, &why);
    if (!model) {
        std::fprintf(stderr, "cannot open the fresh table: %s\n", why.c_str());
        return 2;
    }

    std::mt19937 random(o.seed);
    std::uniform_int_distribution<int> delayUs(0, 60000);
    Figures f;
    const auto started = std::chrono::steady_clock::now();
    for (int round = 1; round <= o.rounds * 10; ++round) {
        if (round > o.rounds && f.hotJournals >= o.minHot) {
            break;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            std::perror("pipe");
            return 2;
        }
        const unsigned childSeed = static_cast<unsigned>(random());
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            writeForever(config, round, fds[1], childSeed);
        }
        ::close(fds[1]);
        // Wait until the writer has the table open, then let it work for a random while.
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') {
        }
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string said;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buf, sizeof buf)) > 0) {
            said.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);

        // What the writer was told succeeded, and the one operation it had begun.
        Rows expected = *model;
        std::string inFlight;
        std::istringstream lines(said);
        std::string line;
        bool failed = false;
        while (std::getline(lines, line)) {
            if (lines.eof() && !said.empty() && said.back() != '\n') {
                break;  // a line cut by the kill
            }
            if (line.rfind("B ", 0) == 0) {
                inFlight = line.substr(2);
            } else if (line == "A") {
                applyOp(&expected, inFlight);
                inFlight.clear();
                ++f.acknowledged;
            } else if (line.rfind("X ", 0) == 0) {
                std::fprintf(stderr, "round %d: the writer failed: %s\n", round, line.c_str() + 2);
                failed = true;
            }
        }
        ++f.rounds;
        const bool hot = hotJournal(table);
        f.hotJournals += hot ? 1 : 0;

        // Reopen as a user would: the program, and firma-admin export; the order alternates.
        std::optional<Rows> seen;
        int adminCode = 0;
        std::string adminOut;
        const std::vector<std::string> exportArgs = {o.admin, "export", table, dir + "/out.csv"};
        if (round % 2 == 0) {
            adminCode = run(exportArgs, &adminOut);
            seen = reopen(config, &why);
        } else {
            seen = reopen(config, &why);
            adminCode = run(exportArgs, &adminOut);
        }
        if (!seen) {
            ++f.unopenedByEngine;
            std::fprintf(stderr, "round %d%s: the table did not open: %s\n", round,
                         hot ? " (hot journal)" : "", why.c_str());
        }
        if (adminCode != 0) {
            ++f.unopenedByAdmin;
            std::fprintf(stderr, "round %d%s: firma-admin export exited %d: %s", round,
                         hot ? " (hot journal)" : "", adminCode, adminOut.c_str());
        }
        const std::string check = integrity(table);
        if (check != "ok") {
            ++f.integrityFailures;
            std::fprintf(stderr, "round %d: integrity check: %s\n", round, check.c_str());
        }
        if (seen) {
            Rows withFlight = expected;
            if (!inFlight.empty()) {
                applyOp(&withFlight, inFlight);
            }
            if (!sameRows(*seen, expected) && !sameRows(*seen, withFlight)) {
                int lost = 0;
                for (const auto& [naim, cena] : expected) {
                    auto it = seen->find(naim);
                    if (it == seen->end() ||
                        std::strtod(it->second.c_str(), nullptr) != std::strtod(cena.c_str(), nullptr)) {
                        ++lost;
                    }
                }
                f.lostPosts += lost > 0 ? lost : 1;
                std::fprintf(stderr, "round %d: the table differs from the acknowledged posts (%d)\n",
                             round, lost);
            }
            model = *seen;  // the next round starts from what is there
        }
        if (failed) {
            return 2;
        }
        if (f.rounds % 100 == 0) {
            std::fprintf(stderr, "%d rounds...\n", f.rounds);
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("rounds: %d\n", f.rounds);
    std::printf("rounds that left a hot journal: %d\n", f.hotJournals);
    std::printf("acknowledged posts: %ld\n", f.acknowledged);
    std::printf("tables that could not be opened: %d (firma's engine %d, firma-admin export %d)\n",
                f.unopenedByEngine + f.unopenedByAdmin, f.unopenedByEngine, f.unopenedByAdmin);
    std::printf("acknowledged posts lost: %d\n", f.lostPosts);
    std::printf("integrity failures: %d\n", f.integrityFailures);
    std::printf("seed: %u, %.1f s\n", o.seed, seconds);
    if (o.keep.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    const bool clean = f.unopenedByEngine + f.unopenedByAdmin + f.lostPosts + f.integrityFailures == 0;
    if (f.hotJournals < o.minHot) {
        std::printf("fewer rounds left a hot journal than the %d asked for\n", o.minHot);
        return 1;
    }
    return clean ? 0 : 1;
}
