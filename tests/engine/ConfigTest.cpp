// The alias configuration: where it is found, what a malformed file reports, and how the
// alias writer keeps the rest of the file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
public:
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
    ~EnvVar() {
        if (m_old) {
            ::setenv(m_name, m_old->c_str(), 1);
        } else {
            ::unsetenv(m_name);
        }
    }

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(ConfigPathTest, EnvironmentThenXdgThenHome) {
    EnvVar a("FIRMA_ENGINE_CONFIG", "/x/engine.ini");
    EnvVar b("XDG_CONFIG_HOME", "/xdg");
    EnvVar c("HOME", "/home/u");
    EXPECT_EQ(defaultConfigPath(), "/x/engine.ini");
    {
        EnvVar none("FIRMA_ENGINE_CONFIG", nullptr);
        EXPECT_EQ(defaultConfigPath(), "/xdg/firma/engine.ini");
        EnvVar noXdg("XDG_CONFIG_HOME", nullptr);
        EXPECT_EQ(defaultConfigPath(), "/home/u/.config/firma/engine.ini");
    }
}

struct MalformedCase {
    const char* name;
    const char* content;
    int line;
};

class MalformedConfigTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedConfigTest, NamesTheFileAndTheLine) {
    TempDir dir;
    const std::string path = dir.file("engine.ini");
    writeFile(path, GetParam().content);
    auto engine = createNativeEngine(path);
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
    EXPECT_TRUE(db->setDirectory(dir.path()).isOk());
}

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedConfigTest,
    ::testing::Values(MalformedCase{"no_equals", "[FIRMA]\nTYPE = STANDARD\nPATH /data\n", 3},
                      MalformedCase{"setting_before_section", "; comment\nPATH = /data\n[FIRMA]\n", 2},
                      MalformedCase{"unclosed_section", "\n[FIRMA\nTYPE = STANDARD\n", 2},
                      MalformedCase{"empty_section", "[ ]\n", 1},
                      MalformedCase{"empty_key", "[FIRMA]\n = x\n", 2},
                      MalformedCase{"alias_twice", "[FIRMA]\nTYPE = STANDARD\n[firma]\n", 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigTest, DescribeAliasGivesItsParametersInFileOrder) {
    TempDir dir;
    const std::string path = dir.file("engine.ini");
    writeFile(path, "# aliases\n[FIRMA]\nTYPE = STANDARD\nPATH = " + dir.path() +
                        "\n\n[SERVER]\nTYPE = POSTGRES\nSERVER NAME = " + dir.path() +
                        "\nUSER NAME = ivan\n");
    auto engine = createNativeEngine(path);
    ASSERT_TRUE(engine->start().isOk());
    EXPECT_EQ(engine->aliasNames(), (std::vector<std::string>{"FIRMA", "SERVER"}));
    AliasInfo info;
    ASSERT_TRUE(engine->describeAlias("firma", &info).isOk());
    EXPECT_EQ(info.name, "FIRMA");
    EXPECT_EQ(info.type, "STANDARD");
    ASSERT_EQ(info.params.size(), 2u);
    EXPECT_EQ(info.params[1].first, "PATH");
    ASSERT_TRUE(engine->describeAlias("SERVER", &info).isOk());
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
    ASSERT_TRUE(writeAlias(path, "FIRMA", "/data/one").isOk());
    EXPECT_EQ(readFile(path), "[FIRMA]\nTYPE = STANDARD\nPATH = /data/one\n");
    writeFile(path, "; kept\n[OTHER]\nTYPE = STANDARD\nPATH = /o\n\n[firma]\nTYPE = STANDARD\n"
                    "PATH = /old\n\n[LAST]\nPATH = /l\n");
    ASSERT_TRUE(writeAlias(path, "FIRMA", "/data/two").isOk());
    EXPECT_EQ(readFile(path), "; kept\n[OTHER]\nTYPE = STANDARD\nPATH = /o\n\n[FIRMA]\nTYPE = STANDARD\n"
                              "PATH = /data/two\n\n[LAST]\nPATH = /l\n");
    ASSERT_TRUE(writeAlias(path, "NEW", "/n").isOk());
    auto engine = createNativeEngine(path);
    ASSERT_TRUE(engine->start().isOk());
    EXPECT_EQ(engine->aliasNames(), (std::vector<std::string>{"OTHER", "FIRMA", "LAST", "NEW"}));
    EXPECT_EQ(writeAlias(path, "BAD]", "/n").code(), Code::InvalidParameter);
    EXPECT_EQ(writeAlias(path, "X", "").code(), Code::InvalidParameter);
}

}  // namespace
}  // namespace firma::engine::test
