// A second process for the engine tests, on the alias TESTDB of the configuration CONFIG.
// Commands (answers on stdout, one line each):
//   lock CONFIG TABLE NAIM   lock the row whose first column is NAIM, say "locked" (or the
//                         error), then obey lines from stdin: "release" -> "released",
//                         "close" -> close the table, "closed"; end of input -> exit.
//   edit CONFIG TABLE ROWS N wait for "go", then N times: stand on row i % ROWS of the default
//                         order, lock it (re-reading it), add 1 to its second column (NULL
//                         counting as 0) and
//                         post, counting the posts and the refusals of the lock; prints
//                         "posted P refused R" and exits 0, or prints any other error and
//                         exits 1.
//   insert CONFIG TABLE PREFIX N
//                         wait for a line "go" on stdin, then insert N rows named PREFIX-i;
//                         exit 0 when every insert succeeded, else print the error, exit 1.
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include "engine/Engine.h"

using namespace firma::engine;

namespace {

int fail(const Status& s) {
    std::cout << "error: " << describe(s) << std::endl;
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::cerr << "usage: engine_test_helper lock|insert CONFIG TABLE ...\n";
        return 2;
    }
    const std::string cmd = argv[1];
    auto engine = createEngine(argv[2]);
    Status s = engine->start();
    std::unique_ptr<Database> db;
    if (s) {
        s = engine->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
    }
    std::unique_ptr<Cursor> cur;
    // Another helper may already be writing; on a disk slowed by other work one of its commits
    // can outlast the engine's wait, so a busy file is tried again for a while.
    if (s) {
        s = db->openTable(argv[3], OpenMode::ReadWrite, ShareMode::Shared, &cur);
        for (int tries = 1; s.code() == Code::Busy && tries < 12; ++tries) {
            s = db->openTable(argv[3], OpenMode::ReadWrite, ShareMode::Shared, &cur);
        }
    }
    if (!s) {
        return fail(s);
    }
    if (cmd == "lock" && argc == 5) {
        Record r;
        std::int64_t seq;
        while ((s = cur->getNext(&r, &seq)).isOk()) {
            if (std::get_if<std::string>(&r[0]) && std::get<std::string>(r[0]) == argv[4]) {
                break;
            }
        }
        if (s) {
            s = cur->getCurrent(&r, &seq, LockMode::Write);
        }
        if (!s) {
            return fail(s);
        }
        std::cout << "locked" << std::endl;
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "release") {
                cur->releaseLock();
                std::cout << "released" << std::endl;
            } else if (line == "close") {
                cur.reset();
                std::cout << "closed" << std::endl;
            }
        }
        return 0;
    }
    if (cmd == "edit" && argc == 6) {
        const int rows = std::atoi(argv[4]);
        const int n = std::atoi(argv[5]);
        std::string line;
        std::getline(std::cin, line);  // "go"
        // A step that waited out the engine's bound for another program's write to the file
        // (Busy: on a disk slowed by other work one commit can take that long) is counted
        // apart; the test checks that such a post changed nothing.
        int posted = 0, refused = 0, busy = 0;
        for (int i = 0; i < n; ++i) {
            Record r;
            std::int64_t seq;
            s = cur->first();
            for (int k = 0; s && k <= i % rows; ++k) {
                s = cur->getNext(&r, &seq);
            }
            if (s) {
                s = cur->getCurrent(&r, &seq, LockMode::Write);
                if (s.code() == Code::RecordLocked) {
                    ++refused;
                    continue;
                }
            }
            if (s) {
                r[1] = (isNull(r[1]) ? 0 : std::get<std::int64_t>(r[1])) + 1;
                s = cur->modify(r);
            }
            if (s.code() == Code::Busy) {
                ++busy;
                cur->releaseLock();
                continue;
            }
            if (!s) {
                return fail(s);
            }
            ++posted;
        }
        std::cout << "posted " << posted << " refused " << refused << " busy " << busy
                  << std::endl;
        return 0;
    }
    if (cmd == "insert" && argc == 6) {
        const int n = std::atoi(argv[5]);
        std::string line;
        std::getline(std::cin, line);  // "go"
        for (int i = 0; i < n; ++i) {
            Record r = cur->blankRecord();
            r[0] = std::string(argv[4]) + "-" + std::to_string(i);
            s = cur->insert(r);
            if (!s) {
                return fail(s);
            }
        }
        return 0;
    }
    std::cerr << "unknown command\n";
    return 2;
}
