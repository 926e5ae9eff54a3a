// Locks and writes between real processes: a second process (engine_test_helper) holds a
// record lock while this one tries it; the lock goes with release, close and SIGKILL; two
// processes inserting at once both succeed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// A child process with a pipe to its stdin and one from its stdout.
class Child {
public:
    explicit Child(const std::vector<std::string>& args) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) {
            return;
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[0]);
            ::close(in[1]);
            ::close(out[0]);
            ::close(out[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(FIRMA_ENGINE_TEST_HELPER));
            for (const auto& a : args) {
                argv.push_back(const_cast<char*>(a.c_str()));
            }
            argv.push_back(nullptr);
            ::execv(FIRMA_ENGINE_TEST_HELPER, argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        m_to = ::fdopen(in[1], "w");
        m_from = ::fdopen(out[0], "r");
    }
    ~Child() {
        closeInput();
        if (m_from) {
            std::fclose(m_from);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    bool started() const { return m_pid > 0 && m_to && m_from; }
    void send(const std::string& line) {
        std::fputs((line + "\n").c_str(), m_to);
        std::fflush(m_to);
    }
    // Blocks until the child writes a line (or ends: then empty).
    std::string readLine() {
        char buf[4096];
        if (!std::fgets(buf, sizeof buf, m_from)) {
            return {};
        }
        std::string s = buf;
        if (!s.empty() && s.back() == '\n') {
            s.pop_back();
        }
        return s;
    }
    void closeInput() {
        if (m_to) {
            std::fclose(m_to);
            m_to = nullptr;
        }
    }
    void killHard() { ::kill(m_pid, SIGKILL); }
    // The exit status (or 128 + signal); waits for the child to end.
    int wait() {
        if (m_pid <= 0) {
            return m_status;
        }
        int st = 0;
        ::waitpid(m_pid, &st, 0);
        m_pid = -1;
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return m_status;
    }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
    int m_status = -1;
};

class ProcessTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        makeGoods();
        auto cur = open("NAIM.db");
        for (const char* n : {"Chai", "Kofe", "Sahar"}) {
            ASSERT_TRUE(cur->insert(row({std::string(n), Null{}, Null{}})).isOk());
        }
    }
    // Tries to lock "Kofe" from this process; returns the code.
    Code tryLock() {
        auto cur = open("NAIM.db");
        Record r;
        std::int64_t seq;
        while (cur->getNext(&r, &seq).isOk()) {
            if (text(r[0]) == "Kofe") {
                Status s = cur->getCurrent(&r, &seq, LockMode::Write);
                if (s.code() == Code::RecordLocked) {
                    EXPECT_NE(describe(s).find("locked"), std::string::npos);
                }
                return s.code();
            }
        }
        return Code::RecordNotFound;
    }
    Child lockInChild() {
        return Child({"lock", m_config, "NAIM.db", "Kofe"});
    }
};

TEST_F(ProcessTest, LockHeldByAnotherProcessGoesWithRelease) {
    Child child = lockInChild();
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "locked");
    EXPECT_EQ(tryLock(), Code::RecordLocked);
    child.send("release");
    ASSERT_EQ(child.readLine(), "released");
    EXPECT_EQ(tryLock(), Code::Ok);
}

TEST_F(ProcessTest, LockGoesWhenTheHolderClosesTheTable) {
    Child child = lockInChild();
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "locked");
    EXPECT_EQ(tryLock(), Code::RecordLocked);
    child.send("close");
    ASSERT_EQ(child.readLine(), "closed");
    EXPECT_EQ(tryLock(), Code::Ok);
}

TEST_F(ProcessTest, LockGoesWhenTheHolderIsKilled) {
    Child child = lockInChild();
    ASSERT_TRUE(child.started());
    ASSERT_EQ(child.readLine(), "locked");
    EXPECT_EQ(tryLock(), Code::RecordLocked);
    child.killHard();
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    // A table file's lock goes with the process; a server's with its session, which the server
    // ends as soon as it sees the connection closed: within moments, not at a timeout.
    Code code = tryLock();
    for (int i = 0; i < 50 && code == Code::RecordLocked; ++i) {
        ::usleep(20000);
        code = tryLock();
    }
    EXPECT_EQ(code, Code::Ok);
}

TEST_F(ProcessTest, ParentLockBlocksTheChild) {
    auto cur = open("NAIM.db");
    Record r;
    std::int64_t seq;
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    ASSERT_EQ(text(r[0]), "Kofe");
    ASSERT_TRUE(cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    Child child = lockInChild();
    ASSERT_TRUE(child.started());
    const std::string answer = child.readLine();
    EXPECT_EQ(answer.rfind("error: Record locked by another user.", 0), 0u) << answer;
    EXPECT_EQ(child.wait(), 1);
}

TEST_F(ProcessTest, EightProcessesEditingTheSameRowsLoseNoUpdate) {
    // Each adds 1 to Kod of the three rows in turn, under the record lock; a lock held by
    // another is refused at once with the lock error, which the process counts and goes on.
    const int processes = 8, rounds = 150;
    std::vector<std::unique_ptr<Child>> children;
    for (int p = 0; p < processes; ++p) {
        children.push_back(std::make_unique<Child>(
            std::vector<std::string>{"edit", m_config, "NAIM.db", "3", std::to_string(rounds)}));
        ASSERT_TRUE(children.back()->started());
    }
    for (auto& c : children) {
        c->send("go");
        c->closeInput();
    }
    int posted = 0, refused = 0, busy = 0;
    for (auto& c : children) {
        const std::string line = c->readLine();
        int p = -1, r = -1, b = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "posted %d refused %d busy %d", &p, &r, &b), 3)
            << line;
        EXPECT_EQ(c->wait(), 0);
        posted += p;
        refused += r;
        busy += b;
    }
    EXPECT_EQ(posted + refused + busy, processes * rounds);
    EXPECT_GT(refused, 0);  // they did meet
    EXPECT_GT(posted, 0);
    // A table file's writers wait for each other up to a bound, which a slow disk can exceed
    // (a post then reports Busy and writes nothing); a server has no such wait.
    if (onServer()) {
        EXPECT_EQ(busy, 0);
    }
    // Every post that returned is in the table: Kod was NULL, so it counts the posts.
    auto cur = open("NAIM.db");
    std::int64_t sum = 0;
    Record r;
    std::int64_t seq = 0;
    while (cur->getNext(&r, &seq).isOk()) {
        sum += isNull(r[1]) ? 0 : std::get<std::int64_t>(r[1]);
    }
    EXPECT_EQ(sum, posted) << "refused " << refused << ", busy " << busy;
    std::fprintf(stderr, "posted %d, refused with the lock error %d, busy %d\n", posted, refused,
                 busy);
}

TEST_F(ProcessTest, TwoProcessesInsertingAtOnceBothSucceed) {
    const int n = 150;
    Child a({"insert", m_config, "NAIM.db", "A", std::to_string(n)});
    Child b({"insert", m_config, "NAIM.db", "B", std::to_string(n)});
    ASSERT_TRUE(a.started() && b.started());
    a.send("go");
    b.send("go");
    a.closeInput();
    b.closeInput();
    EXPECT_EQ(a.wait(), 0) << a.readLine();
    EXPECT_EQ(b.wait(), 0) << b.readLine();
    auto cur = open("NAIM.db");
    std::int64_t count = 0;
    ASSERT_TRUE(cur->count(&count).isOk());
    EXPECT_EQ(count, 3 + 2 * n);
}

}  // namespace
}  // namespace firma::engine::test
