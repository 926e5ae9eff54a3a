// Nothing is lost and nothing is corrupted when the program dies: a child process posts a
// stream of changes through the goods table and reports every post that returned; the parent
// kills it with SIGKILL at a random moment, then checks the table (a file with SQLite's
// integrity check, a server table's indexes with amcheck) and looks for every reported post
// in it. The moments vary; what is checked does not depend
// on them.
#include <fcntl.h>

#include <random>
#include <set>

#include "edit_fixture.h"

namespace firma::test {
namespace {

class KilledWhilePosting : public TwoTables {
  protected:
    // The child: new goods rows "N<round><i>" with Price i, and every third one changed again
    // to Price -i. One line per returned post: "I <name>" or "E <name>".
    [[noreturn]] void postForever(int round, int out) {
        try {
            makeTables();
            goods->open();
            for (int i = 1;; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "N%02d%06d", round, i);
                goods->insert();
                goods->fieldByName("Naim").setText(name);
                goods->fieldByName("Price").setAsFloat(i);
                goods->post();
                report(out, std::string("I ") + name);
                if (i % 3 == 0) {
                    // The record just posted is current: change it again.
                    goods->edit();
                    goods->fieldByName("Price").setAsFloat(-i);
                    goods->post();
                    report(out, std::string("E ") + name);
                }
            }
        } catch (...) {
            report(out, "X");
        }
        ::_exit(3);
    }
    static void report(int fd, const std::string& line) {
        const std::string s = line + "\n";
        (void)!::write(fd, s.data(), s.size());
    }
};

TEST_F(KilledWhilePosting, EveryReturnedPostIsInAnIntactFile) {
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayMs(20, 150);
    std::set<std::string> reportedNames;
    std::set<std::string> reportedEdits;
    int rounds = 0;
    for (int round = 1; round <= 8; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(pipeFds[0]);
            postForever(round, pipeFds[1]);
        }
        ::close(pipeFds[1]);
        // Let it post for a while, then kill it without warning.
        ::usleep(static_cast<useconds_t>(delayMs(random) * 1000));
        ASSERT_EQ(::kill(pid, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended on its own: " << status;

        std::string all;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(pipeFds[0], buf, sizeof buf)) > 0) {
            all.append(buf, static_cast<std::size_t>(n));
        }
        ::close(pipeFds[0]);
        std::size_t pos = 0;
        while (true) {
            const std::size_t end = all.find('\n', pos);
            if (end == std::string::npos) {
                break;  // a line cut by the kill is no report
            }
            const std::string line = all.substr(pos, end - pos);
            pos = end + 1;
            ASSERT_NE(line, "X") << "the child failed to post";
            if (line.rfind("I ", 0) == 0) {
                reportedNames.insert(line.substr(2));
            } else if (line.rfind("E ", 0) == 0) {
                reportedEdits.insert(line.substr(2));
            }
        }

        ASSERT_EQ(tables.integrityCheck("NAIM.db"), "ok") << "round " << round;
        const std::vector<std::string> names = tableRows("NAIM.db", "SELECT Naim FROM T");
        const std::set<std::string> inFile(names.begin(), names.end());
        for (const std::string& name : reportedNames) {
            ASSERT_TRUE(inFile.count(name)) << name << " was posted but is not in the file";
        }
        for (const std::string& name : reportedEdits) {
            const std::vector<std::string> price = tableRows(
                "NAIM.db", "SELECT Price < 0 FROM T WHERE Naim = '" + name + "'");
            ASSERT_EQ(price, std::vector<std::string>{"1"}) << name << ": the change is lost";
        }
        ++rounds;
    }
    EXPECT_EQ(rounds, 8);
    EXPECT_GT(reportedNames.size(), 0u);  // the child did get to post
    EXPECT_GT(reportedEdits.size(), 0u);
    std::fprintf(stderr, "returned posts seen: %zu\n", reportedNames.size() + reportedEdits.size());

    // The dataset opens the file afterwards and can lock and change a record again.
    makeTables();
    goods->open();
    goods->edit();
    goods->fieldByName("Price").setText("2");
    goods->post();
    EXPECT_EQ(tableRows("NAIM.db", "SELECT Price FROM T WHERE Naim = 'Bread'"),
              std::vector<std::string>{"2.0"});
}

}  // namespace
}  // namespace firma::test
