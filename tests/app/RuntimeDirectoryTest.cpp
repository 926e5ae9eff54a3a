// The private runtime directory: which existing directories are taken as this user's own, and
// XDG_RUNTIME_DIR given a safe one only when it is unset.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include <QTemporaryDir>

#include "app/RuntimeDirectory.h"

namespace firma::app {
namespace {

// Uses lstat so that a symbolic link is reported itself and not its target. The mask drops the
// file type and keeps the permission bits with setuid, setgid and sticky. A path that cannot be
// read gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

struct DirectoryCase {
    const char* name;
    // Puts something at `path` (or nothing); `beside` is a private directory next to it.
    std::function<void(const std::string& path, const std::string& beside)> arrange;
    // Set for a case whose arrangement calls chown to another user, which an ordinary user may not
    // do.
    bool rootOnly;
    bool accepted;
    mode_t modeAfter;  // of `path` itself (lstat); 0 when not to check
};

// The mode given to mkdir is narrowed by the umask (0777 under 022 would become 0755), so chmod
// sets it exactly. A failed ASSERT only returns from this function, so callers have to look at
// HasFatalFailure.
void makeDir(const std::string& path, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

const DirectoryCase kCases[] = {
    {"missing_is_made_private", [](const std::string&, const std::string&) {}, false, true,
     0700},
    {"private_is_taken", [](const std::string& p, const std::string&) { makeDir(p, 0700); },
     false, true, 0700},
    // The toolkit wants exactly 0700; a directory closed to others is ours to open up to it.
    {"owner_only_read_becomes_0700",
     [](const std::string& p, const std::string&) { makeDir(p, 0500); }, false, true, 0700},
    {"group_readable_is_refused_and_left",
     [](const std::string& p, const std::string&) { makeDir(p, 0750); }, false, false, 0750},
    {"open_to_all_is_refused_and_left",
     [](const std::string& p, const std::string&) { makeDir(p, 0777); }, false, false, 0777},
    {"link_to_a_private_directory_is_refused",
     [](const std::string& p, const std::string& beside) {
         // The link leads to a directory that would be accepted by itself, so the refusal can only
         // come from the link. Its own mode is not checked.
         ASSERT_EQ(symlink(beside.c_str(), p.c_str()), 0);
     },
     false, false, 0},
    {"plain_file_is_refused",
     [](const std::string& p, const std::string&) {
         // The temporary stream is closed at the end of the statement, so the file exists before
         // chmod. With 0600 it is closed to others and is refused for not being a directory.
         std::ofstream(p) << "x";
         ASSERT_EQ(chmod(p.c_str(), 0600), 0);
     },
     false, false, 0600},
    {"another_users_directory_is_refused",
     [](const std::string& p, const std::string&) {
         // The mode is the accepted one, which leaves the owner as the only reason to refuse.
         makeDir(p, 0700);
         ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
     },
     true, false, 0700},
};

class MakePrivateDirectory : public testing::TestWithParam<DirectoryCase> {};

TEST_P(MakePrivateDirectory, TakesOnlyThisUsersClosedDirectory) {
    const DirectoryCase& c = GetParam();
    if (c.rootOnly && getuid() != 0) {
        GTEST_SKIP() << "needs root to give a directory to another user";
    }
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string path = tmp.path().toStdString() + "/runtime";
    const std::string beside = tmp.path().toStdString() + "/beside";
    makeDir(beside, 0700);
    c.arrange(path, beside);
    // An ASSERT that fails inside arrange leaves only that lambda, so the test has to stop here
    // itself.
    if (HasFatalFailure()) {
        return;
    }
    // This call comes first because it may create the directory or change 0500 to 0700; only then
    // can isPrivateDirectory be expected to agree.
    EXPECT_EQ(makePrivateDirectory(QByteArray::fromStdString(path)), c.accepted);
    EXPECT_EQ(isPrivateDirectory(QByteArray::fromStdString(path)), c.accepted);
    if (c.modeAfter != 0) {
        EXPECT_EQ(modeOf(path), c.modeAfter);
    }
    EXPECT_EQ(modeOf(beside), 0700u) << "the link's target was changed";
}

// The case name becomes part of the test's name, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MakePrivateDirectory, testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Restores XDG_RUNTIME_DIR when a test ends.
class PrepareRuntimeDirectory : public testing::Test {
protected:
    void SetUp() override {
        // Kept apart from the value because qgetenv returns an empty array both for an unset
        // variable and for an empty one.
        m_was = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        m_old = qgetenv("XDG_RUNTIME_DIR");
    }
    void TearDown() override {
        if (m_was) {
            qputenv("XDG_RUNTIME_DIR", m_old);
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
    }
    bool m_was = false;
    QByteArray m_old;
};

TEST_F(PrepareRuntimeDirectory, AGivenDirectoryIsKept) {
    // The path does not exist, which shows that a given value is kept without being checked or
    // replaced.
    qputenv("XDG_RUNTIME_DIR", "/nonexistent/runtime");
    prepareRuntimeDirectory();
    EXPECT_EQ(qgetenv("XDG_RUNTIME_DIR"), QByteArray("/nonexistent/runtime"));
}

TEST_F(PrepareRuntimeDirectory, AnUnsetOrEmptyOneBecomesThisUsersPrivateDirectory) {
    // The second pass, with the variable empty, meets the directory that the first one left, so
    // both making it and taking an existing one are covered. For user 1000 it is /tmp/firma-1000.
    for (bool empty : {false, true}) {
        if (empty) {
            qputenv("XDG_RUNTIME_DIR", "");
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        prepareRuntimeDirectory();
        const QByteArray dir = qgetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(dir, fallbackRuntimeDirectory());
        EXPECT_EQ(dir, "/tmp/firma-" + QByteArray::number(getuid()));
        EXPECT_EQ(modeOf(dir.toStdString()), 0700u);
        EXPECT_TRUE(isPrivateDirectory(dir));
    }
}

}  // namespace
}  // namespace firma::app
