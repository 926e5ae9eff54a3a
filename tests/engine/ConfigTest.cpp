// The alias configuration: where it is found, what a malformed file reports, and how the
// alias writer keeps the rest of the file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string_view>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
public:
    // Sets the variable at once, or removes it when `value` is null, so a test can also show what
    // happens without it. The previous value is copied before the change because the pointer from
    // getenv may no longer hold it after setenv.
    EnvVar(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) {
            m_old = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    // Puts back what the constructor found. Objects for the same name may be nested: they end in
    // reverse order, so the inner one gives back the outer one's value before the outer one gives
    // back the process's own.
    ~EnvVar() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    // Not copied: the string must outlive the object, as the literals used here do.
    const char* m_name;
    // Empty when the variable was not set at all, which differs from set to an empty string; the
    // destructor removes it in the first case and restores the empty string in the second.
    std::optional<std::string> m_old;
};

TEST(ConfigPathTest, EnvironmentThenXdgThenHome) {
    // All three are set, so the first expectation shows precedence and not just the one source
    // present. HOME is replaced too, which keeps the result independent of who runs the test.
    EnvVar a("FIRMA_ENGINE_CONFIG", "/x/engine.ini");
    EnvVar b("XDG_CONFIG_HOME", "/xdg");
    EnvVar c("HOME", "/home/u");
    EXPECT_EQ(defaultConfigPath(), "/x/engine.ini");
    {
        // Hides the outer object's value until the block ends. With it gone the XDG directory gets
        // "/firma/engine.ini" appended; with that gone too, HOME gets "/.config" in between.
        EnvVar none("FIRMA_ENGINE_CONFIG", nullptr);
        EXPECT_EQ(defaultConfigPath(), "/xdg/firma/engine.ini");
        EnvVar noXdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(defaultConfigPath(), "/home/u/.config/firma/engine.ini");
    }
}

// One broken file: `name` becomes the test's suffix, `line` is the line the error must give,
// counted from 1 with blank and comment lines included.
struct MalformedCase {
    const char* name;
    // A view with its own length, since one case holds a NUL byte at which a plain C string would
    // end.
    std::string_view content;
    int line;
};

class MalformedConfigTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedConfigTest, NamesTheFileAndTheLine) {
    TempDir dir;
    const std::string path = dir.file("engine.ini");
    writeFile(path, std::string(GetParam().content));
    // The alias writer reads with the same parser: it refuses the same file at the same line
    // and leaves it as it was.
    const Status written = writeAlias(path, "NEW", dir.path());
    EXPECT_EQ(written.code(), Code::ConfigError);
    EXPECT_NE(describe(written).find("File: " + path + ", line " +
                                     std::to_string(GetParam().line) + ":"),
              std::string::npos)
        << describe(written);
    EXPECT_EQ(readFile(path), std::string(GetParam().content));
    // The one entry allowed is engine.ini itself; a refused write must not leave a second file
    // beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
    // The file is still the malformed one, as the comparison above has shown, so engine and writer
    // are judged on the same bytes.
    auto engine = createEngine(path);
    // The engine starts; the fault shows where an alias is needed.
    ASSERT_TRUE(engine->start().isOk());
    std::unique_ptr<Database> db;
    Status s = engine->openDatabase("FIRMA", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
    EXPECT_EQ(s.code(), Code::ConfigError);
    const std::string want = "File: " + path + ", line " + std::to_string(GetParam().line) + ":";
    EXPECT_NE(describe(s).find(want), std::string::npos) << describe(s);
    AliasInfo info;
    EXPECT_EQ(engine->describeAlias("FIRMA", &info).code(), Code::ConfigError);
    // A directory path still opens.
    ASSERT_TRUE(engine->openDatabase("", OpenMode::ReadWrite, ShareMode::Shared, "", &db).isOk());
    // An empty alias name needs nothing from the configuration: the directory is given afterwards,
    // and the broken file does not stand in the way.
    EXPECT_TRUE(db->setDirectory(dir.path()).isOk());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedConfigTest,
    ::testing::Values(MalformedCase{"no_equals", "[FIRMA]\nTYPE = STANDARD\nPATH /data\n", 3},
                      MalformedCase{"setting_before_section", "; comment\nPATH = /data\n[FIRMA]\n", 2},
                      MalformedCase{"unclosed_section", "\n[FIRMA\nTYPE = STANDARD\n", 2},
                      MalformedCase{"empty_section", "[ ]\n", 1},
                      MalformedCase{"empty_key", "[FIRMA]\n = x\n", 2},
                      MalformedCase{"alias_twice", "[FIRMA]\nTYPE = STANDARD\n[firma]\n", 3},
                      MalformedCase{"setting_twice",
                                    "[FIRMA]\nTYPE = STANDARD\nPATH = /a\n\n[OTHER]\npath = /b\n"
                                    "Path = /c\n",
                                    7},
                      MalformedCase{"header_with_text_behind", "[FIRMA] x\nTYPE = STANDARD\n", 1},
                      MalformedCase{"garbage", "[FIRMA]\nTYPE = STANDARD\n\x01\x02=\x7f\xff\n", 3},
                      MalformedCase{"nul_in_a_value",
                                    std::string_view("[FIRMA]\nPATH = /d\0ata\n", 21), 2},
                      MalformedCase{"mark_in_the_middle", "[FIRMA]\n\xEF\xBB\xBF[OTHER]\n", 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigTest, DescribeAliasGivesItsParametersInFileOrder) {
    TempDir dir;
    const std::string path = dir.file("engine.ini");
    writeFile(path, "# aliases\n[FIRMA]\nTYPE = STANDARD\nPATH = " + dir.path() +
                        "\n\n[SERVER]\nTYPE = POSTGRES\nSERVER NAME = " + dir.path() +
                        "\nUSER NAME = ivan\n");
    auto engine = createEngine(path);
    ASSERT_TRUE(engine->start().isOk());
    EXPECT_EQ(engine->aliasNames(), (std::vector<std::string>{"FIRMA", "SERVER"}));
    AliasInfo info;
    // Asked for in lower case, the alias is found and reported as the file spells it.
    ASSERT_TRUE(engine->describeAlias("firma", &info).isOk());
    EXPECT_EQ(info.name, "FIRMA");
    EXPECT_EQ(info.type, "STANDARD");
    // TYPE counts as a parameter as well as filling `info.type`, so PATH is at index 1. The size
    // is asserted, not expected, because the next line would otherwise index past the end.
    ASSERT_EQ(info.params.size(), 2u);
    EXPECT_EQ(info.params[1].first, "PATH");
    ASSERT_TRUE(engine->describeAlias("SERVER", &info).isOk());
    // The same AliasInfo is used again: three entries, not five, show that the earlier alias's
    // parameters were replaced and not added to. Describing a server alias needs no server to
    // answer.
    ASSERT_EQ(info.params.size(), 3u);
    EXPECT_EQ(info.params[2], (std::pair<std::string, std::string>{"USER NAME", "ivan"}));
    EXPECT_EQ(engine->describeAlias("OTHER", &info).code(), Code::UnknownAlias);
    // A server alias goes to its server (here a socket directory where none listens).
    std::unique_ptr<Database> db;
    const Status s = engine->openDatabase("SERVER", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
    EXPECT_EQ(s.code(), Code::ServerUnreachable);
    EXPECT_NE(describe(s).find("Alias: SERVER"), std::string::npos) << describe(s);
}

TEST(ConfigTest, WriteAliasCreatesReplacesAndKeepsTheRest) {
    TempDir dir;
    const std::string path = dir.file("sub/dir/engine.ini");
    // Neither sub nor sub/dir exists yet; the writer makes the missing directories along with the
    // file.
    ASSERT_TRUE(writeAlias(path, "FIRMA", "/data/one").isOk());
    EXPECT_EQ(readFile(path), "[FIRMA]\nTYPE = STANDARD\nPATH = /data/one\n");
    // The alias to replace stands between two others and in lower case. It must keep its place,
    // take the new spelling, and leave the comment, the blank lines and both neighbours untouched.
    writeFile(path, "; kept\n[OTHER]\nTYPE = STANDARD\nPATH = /o\n\n[firma]\nTYPE = STANDARD\n"
                    "PATH = /old\n\n[LAST]\nTYPE = POSTGRES\nSTATEMENT TIMEOUT = 500\n");
    ASSERT_TRUE(writeAlias(path, "FIRMA", "/data/two").isOk());
    EXPECT_EQ(readFile(path), "; kept\n[OTHER]\nTYPE = STANDARD\nPATH = /o\n\n[FIRMA]\nTYPE = STANDARD\n"
                              "PATH = /data/two\n\n[LAST]\nTYPE = POSTGRES\nSTATEMENT TIMEOUT = 500\n");
    ASSERT_TRUE(writeAlias(path, "NEW", "/n").isOk());
    auto engine = createEngine(path);
    ASSERT_TRUE(engine->start().isOk());
    // A replaced alias stays second, while one not in the file before is added at the end.
    EXPECT_EQ(engine->aliasNames(), (std::vector<std::string>{"OTHER", "FIRMA", "LAST", "NEW"}));
    // A bracket in the name would close the section header early, and an alias with an empty path
    // could not be opened; both are refused as bad arguments rather than written.
    EXPECT_EQ(writeAlias(path, "BAD]", "/n").code(), Code::InvalidParameter);
    EXPECT_EQ(writeAlias(path, "X", "").code(), Code::InvalidParameter);
}

TEST(ConfigTest, AByteOrderMarkIsReadByTheEngineAndKeptByTheWriter) {
    TempDir dir;
    const std::string path = dir.file("engine.ini");
    writeFile(path, "\xEF\xBB\xBF[FIRMA]\r\nTYPE = STANDARD\r\nPATH = " + dir.path() + "\r\n");
    auto engine = createEngine(path);
    ASSERT_TRUE(engine->start().isOk());
    std::unique_ptr<Database> db;
    ASSERT_TRUE(engine->openDatabase("FIRMA", OpenMode::ReadWrite, ShareMode::Shared, "", &db).isOk());
    ASSERT_TRUE(writeAlias(path, "SKLAD", "/s").isOk());
    // The added section takes over the file's CR LF endings, including the blank line that
    // separates it, and the mark is still there once, at the front.
    EXPECT_EQ(readFile(path), "\xEF\xBB\xBF[FIRMA]\r\nTYPE = STANDARD\r\nPATH = " + dir.path() +
                                  "\r\n\r\n[SKLAD]\r\nTYPE = STANDARD\r\nPATH = /s\r\n");
}

// The writer replaces the file in one step and keeps what the user gave it: its rights, its
// owner, and a symbolic link that names it (the link's target is rewritten).
TEST(ConfigTest, WriteAliasKeepsRightsOwnerAndLinks) {
    TempDir dir;
    const std::string target = dir.file("real/engine.ini");
    const std::string link = dir.file("engine.ini");
    std::filesystem::create_directories(dir.file("real"));
    writeFile(target, "; mine\n[OTHER]\nTYPE = STANDARD\nPATH = /o\n");
    ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
    // The link's text is relative, so it must be resolved from the directory holding the link and
    // not from the process's working directory.
    ASSERT_EQ(::symlink("real/engine.ini", link.c_str()), 0);
    // Giving a file to another user takes privilege. Without it the owner checks below still run,
    // but compare the test user's own ids.
    const bool root = ::geteuid() == 0;
    if (root) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
    }
    // Taken after chmod and chown, so that it holds the rights and owner the writer has to
    // preserve.
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    ASSERT_TRUE(writeAlias(link, "FIRMA", "/data").isOk());
    // lstat describes the link itself, stat the file behind it; both are needed to tell a kept
    // link from a file put in its place.
    struct stat linkStat {}, after {};
    ASSERT_EQ(::lstat(link.c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // A new file made while the old one still exists must have another inode number, so an equal
    // number would mean the old file was overwritten in place, where a reader could see it half
    // written.
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place rather than replaced";
    EXPECT_EQ(readFile(target),
              "; mine\n[OTHER]\nTYPE = STANDARD\nPATH = /o\n\n[FIRMA]\nTYPE = STANDARD\nPATH = /data\n");
    // Counted in the target's directory, not the link's: only the rewritten engine.ini may be
    // there.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("real")),
                            std::filesystem::directory_iterator()),
              1)
        << "a temporary file was left";
    // A link to a file not made yet: the file is made where the link points.
    const std::string dangling = dir.file("later.ini");
    ASSERT_EQ(::symlink("real/later.ini", dangling.c_str()), 0);
    ASSERT_TRUE(writeAlias(dangling, "FIRMA", "/data").isOk());
    ASSERT_EQ(::lstat(dangling.c_str(), &linkStat), 0);
    EXPECT_TRUE(S_ISLNK(linkStat.st_mode));
    EXPECT_EQ(readFile(dir.file("real/later.ini")), "[FIRMA]\nTYPE = STANDARD\nPATH = /data\n");
}

TEST(ConfigTest, WriteAliasLeavesAConfigurationItCannotReadAlone) {
    TempDir dir;
    const std::string path = dir.file("engine.ini");
    std::filesystem::create_directories(path);  // a directory where the file should be
    const Status s = writeAlias(path, "FIRMA", "/data");
    // Just failure is required, not a particular code; the message must name the path.
    EXPECT_FALSE(s.isOk());
    EXPECT_NE(describe(s).find(path), std::string::npos) << describe(s);
    EXPECT_TRUE(std::filesystem::is_directory(path));
    // Still a directory and still empty: the writer neither replaced it nor left anything inside.
    EXPECT_TRUE(std::filesystem::is_empty(path));
}

// An alias that the engine cannot open (no PATH, an empty one, no TYPE, one it does not know, a
// timeout that is no number of milliseconds) makes the writers leave the file as it is, naming
// the line; the alias being written may be as wrong as it likes, since it is replaced.
TEST(ConfigTest, WritersLeaveAConfigurationWithAnAliasTheEngineCannotOpen) {
    struct Case {
        const char* section;
        const char* shown;
    };
    const Case cases[] = {
        {"[FIRMA]\nTYPE = STANDARD\n", "line 1: the alias FIRMA has no PATH"},
        {"[FIRMA]\nTYPE = STANDARD\nPATH =\n", "line 3: the alias FIRMA has no PATH"},
        {"[FIRMA]\nPATH = /data\n", "line 1: the alias FIRMA has TYPE (none)"},
        {"[FIRMA]\nTYPE = FLATFILE\nPATH = /data\n", "line 2: the alias FIRMA has TYPE FLATFILE"},
        {"[FIRMA]\nTYPE = POSTGRES\nLOCK TIMEOUT = soon\n",
         "line 3: the alias FIRMA has LOCK TIMEOUT = soon"},
        {"[FIRMA]\nTYPE = STANDARD\nPATH = /data\nJOURNAL MODE = FAST\n",
         "line 4: the alias FIRMA has JOURNAL MODE = FAST; it is WAL or DELETE"},
        {"[FIRMA]\nTYPE = STANDARD\nPATH = /a\nLIVE VIEW = yes\n",
         "line 4: the alias FIRMA has LIVE VIEW = yes; it is TRUE or FALSE"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("engine.ini");
        writeFile(path, c.section);
        // Both writers get the same file in turn, first the one for directories, then the one for
        // servers. The alias they write is a different one, so the fault in FIRMA is not about to
        // be replaced.
        for (int server = 0; server < 2; ++server) {
            const Status s = server ? writeServerAlias(path, "OTHER", {{"SERVER NAME", "/tmp"}})
                                    : writeAlias(path, "OTHER", "/other");
            EXPECT_EQ(s.code(), Code::ConfigError) << c.section;
            EXPECT_NE(describe(s).find(c.shown), std::string::npos) << describe(s);
            EXPECT_NE(describe(s).find("the configuration is left as it is"), std::string::npos)
                << describe(s);
            EXPECT_EQ(readFile(path), c.section);
        }
        // The engine refuses to open that alias with the same words.
        auto engine = createEngine(path);
        // Starting succeeds even with the faulty alias; the error comes when that alias is opened.
        ASSERT_TRUE(engine->start().isOk());
        std::unique_ptr<Database> db;
        const Status opened =
            engine->openDatabase("FIRMA", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
        EXPECT_EQ(opened.code(), Code::ConfigError);
        EXPECT_NE(describe(opened).find(c.shown), std::string::npos) << describe(opened);
        // Rewriting the faulty alias itself is what mends the file.
        ASSERT_TRUE(writeAlias(path, "FIRMA", dir.path()).isOk());
        // The whole section is replaced, not merged: a leftover such as JOURNAL MODE = FAST or
        // LIVE VIEW = yes goes with it, and the same three lines result from every case.
        EXPECT_EQ(readFile(path), "[FIRMA]\nTYPE = STANDARD\nPATH = " + dir.path() + "\n");
    }
}

}  // namespace
}  // namespace firma::engine::test
