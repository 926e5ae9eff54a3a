// An alias with JOURNAL MODE = WAL: its table files opened for writing keep a write-ahead log
// beside them, and every program that opens them afterwards reads what was posted, with the
// key or without it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "TestSupport.h"
#include "engine/Admin.h"

namespace firma::engine::test {
namespace {

namespace fs = std::filesystem;

// The file format's read and write versions (bytes 18 and 19 of the header): 2 for a file
// that keeps a write-ahead log, 1 for one that keeps a rollback journal.
std::pair<int, int> formatVersions(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char head[20] = {};
    in.read(head, sizeof head);
    return {head[18], head[19]};
}

class JournalModeTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        makeGoods();
        m_walConfig = m_dir.file("wal.ini");
        ASSERT_TRUE(m_dir.writeAlias(m_walConfig, "TESTDB").isOk());
        std::ofstream(m_walConfig, std::ios::app) << "JOURNAL MODE = WAL\n";
        m_walEngine = createEngine(m_walConfig);
        ASSERT_TRUE(m_walEngine->start().isOk());
        const Status s = m_walEngine->openDatabase("TESTDB", OpenMode::ReadWrite,
                                                   ShareMode::Shared, "", &m_walDb);
        ASSERT_TRUE(s.isOk()) << describe(s);
    }
    void TearDown() override {
        m_walDb.reset();
        if (m_walEngine) {
            m_walEngine->end();
        }
        EngineFixture::TearDown();
    }
    std::unique_ptr<Cursor> openWal(OpenMode mode) {
        std::unique_ptr<Cursor> c;
        const Status s = m_walDb->openTable("NAIM.db", mode, ShareMode::Shared, &c);
        EXPECT_TRUE(s.isOk()) << describe(s);
        return c;
    }
    std::vector<std::string> names(Cursor& c) {
        std::vector<std::string> out;
        Record r;
        std::int64_t seq = 0;
        c.first();
        while (c.getNext(&r, &seq).isOk()) {
            out.push_back(text(r[0]));
        }
        return out;
    }
    std::string path() const { return m_dir.file("NAIM.db"); }

    std::string m_walConfig;
    std::unique_ptr<Engine> m_walEngine;
    std::unique_ptr<Database> m_walDb;
};

TEST_F(JournalModeTest, PostsGoIntoALogThatEveryOpeningReads) {
    EXPECT_EQ(formatVersions(path()), std::make_pair(1, 1));
    {
        auto reader = openWal(OpenMode::ReadOnly);
        ASSERT_NE(reader, nullptr);
        EXPECT_EQ(formatVersions(path()), std::make_pair(1, 1)) << "a reading switches nothing";
    }
    auto writer = openWal(OpenMode::ReadWrite);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(formatVersions(path()), std::make_pair(2, 2));
    for (const char* name : {"Хлеб", "Молоко", "Соль"}) {
        const Status s = writer->insert(row({std::string(name), std::int64_t(1), 2.5}));
        ASSERT_TRUE(s.isOk()) << describe(s);
    }
    EXPECT_TRUE(fs::exists(path() + "-wal"));
    // Another cursor through an alias without the key, while the writer still has it open.
    auto other = open("NAIM.db");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(names(*other), (std::vector<std::string>{"Молоко", "Соль", "Хлеб"}));
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(other->first().isOk());
    ASSERT_TRUE(other->getNext(&r, &seq).isOk());
    ASSERT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
    r[1] = std::int64_t(42);
    ASSERT_TRUE(other->modify(r).isOk());
    other.reset();
    writer.reset();
    // All closed: the log has gone into the file, which stays in its mode.
    EXPECT_FALSE(fs::exists(path() + "-wal"));
    EXPECT_EQ(formatVersions(path()), std::make_pair(2, 2));
    std::int64_t n = 0;
    auto again = open("NAIM.db", OpenMode::ReadOnly);
    ASSERT_TRUE(again->count(&n).isOk());
    EXPECT_EQ(n, 3);
    ASSERT_TRUE(again->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Молоко");
    EXPECT_EQ(r[1], Value(std::int64_t(42)));
}

}  // namespace
}  // namespace firma::engine::test
