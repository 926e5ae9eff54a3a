// `password set` on a real terminal: the prompts show, the typed password does not.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>

#include "AdminRun.h"

namespace firma::tools::test {
namespace {

// Reads from the terminal until `text` has appeared (or the child ends, or 10 s pass).
bool readUntil(int fd, const std::string& text, std::string* seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (seen->find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buf[256];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            return seen->find(text) != std::string::npos;
        }
        seen->append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

TEST(PasswordOnATerminal, IsAskedTwiceWithoutEcho) {
    TempDir dir;
    const std::string config = dir / "engine.ini";
    ASSERT_EQ(runAdmin({"create", dir / "T.db", "--columns", "A:int32:key"}, config).exitCode, 0);
    const std::string secret = "Zx81-geheim";

    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::setenv("FIRMA_ENGINE_CONFIG", config.c_str(), 1);
        std::string table = dir / "T.db";
        ::execl(FIRMA_ADMIN_PATH, FIRMA_ADMIN_PATH, "password", table.c_str(), "set", nullptr);
        ::_exit(127);
    }
    std::string seen;
    const std::string line = secret + "\n";
    const bool answered = readUntil(master, "New password for T.db: ", &seen) &&
                          ::write(master, line.data(), line.size()) ==
                              static_cast<ssize_t>(line.size()) &&
                          readUntil(master, "Repeat the new password: ", &seen) &&
                          ::write(master, line.data(), line.size()) ==
                              static_cast<ssize_t>(line.size()) &&
                          readUntil(master, "Password set for", &seen);
    if (!answered) {
        ::kill(pid, SIGKILL);  // a tool stuck at a prompt must not hang the suite
    }
    EXPECT_TRUE(answered) << seen;
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;
    EXPECT_EQ(seen.find(secret), std::string::npos) << seen;

    // The password typed on the terminal is the one the table now asks for.
    EXPECT_EQ(runAdmin({"export", dir / "T.db", "-"}, config, "wrong\n").exitCode, 1);
    EXPECT_EQ(runAdmin({"export", dir / "T.db", "-"}, config, secret + "\n").exitCode, 0);
}

}  // namespace
}  // namespace firma::tools::test
