// The number of rows of a table: kept in the table file by two triggers, so that counting the
// whole table is one read whatever its size, and right after every way of writing the file
// (the cursor, the batch insert, plain SQL as the sqlite3 shell writes it).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// A connection of plain SQLite on a table file, as the stock shell would have it.
class Sql {
public:
    explicit Sql(const std::string& path) { sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr); }
    ~Sql() { sqlite3_close_v2(m_db); }
    void run(const std::string& sql) {
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK)
            << sql << ": " << (err ? err : "");
        sqlite3_free(err);
    }
    // The first column of the first row as text; "<none>" without a row.
    std::string value(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        std::string out = "<none>";
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW) {
            const auto* t = sqlite3_column_text(st, 0);
            out = t ? reinterpret_cast<const char*>(t) : "<null>";
        }
        sqlite3_finalize(st);
        return out;
    }

private:
    sqlite3* m_db = nullptr;
};

class RowCountTest : public EngineFixture {
public:
    // For the writers of the table of cases below.
    using EngineFixture::open;
    void addGoods(Cursor& c, int from, int to) {
        for (int i = from; i <= to; ++i) {
            ASSERT_TRUE(c.insert(row({Value("item " + std::to_string(100 + i)),
                                      Value(std::int64_t(i)), Value(1.5)}))
                            .isOk());
        }
    }

protected:
    // The count that table files keep; a server counts its rows itself.
    void SetUp() override {
        FIRMA_TABLE_FILES_ONLY();
        EngineFixture::SetUp();
        makeGoods();
    }
    std::string path() const { return m_dir.file("NAIM.db"); }
    std::int64_t engineCount(OpenMode mode = OpenMode::ReadWrite) {
        auto c = open("NAIM.db", mode);
        std::int64_t n = -1;
        EXPECT_TRUE(c && c->count(&n).isOk());
        return n;
    }
    // What SQLite itself counts, and what the file keeps.
    std::string counted() { return Sql(path()).value("SELECT count(*) FROM \"NAIM\""); }
    std::string kept() {
        return Sql(path()).value("SELECT value FROM firma_meta WHERE key = 'row_count'");
    }
    std::string triggers() {
        return Sql(path()).value(
            "SELECT group_concat(name, ',') FROM (SELECT name FROM sqlite_master "
            "WHERE type = 'trigger' ORDER BY name)");
    }
    // The file as a table written before its count was kept: no triggers, no "row_count".
    void forgetCount() {
        Sql sql(path());
        sql.run("DROP TRIGGER firma_rows_added; DROP TRIGGER firma_rows_removed; "
                "DELETE FROM firma_meta WHERE key = 'row_count'");
    }
};

struct Writing {
    const char* name;
    std::function<void(RowCountTest&, const std::string& path)> write;
    int rows;  // rows left, from 5 to start with
};

class RowCountAfterWrites : public RowCountTest, public ::testing::WithParamInterface<Writing> {};

TEST_P(RowCountAfterWrites, CountIsTheRowsThereAre) {
    {
        auto c = open("NAIM.db");
        addGoods(*c, 1, 5);
    }
    GetParam().write(*this, path());
    EXPECT_EQ(counted(), std::to_string(GetParam().rows));
    EXPECT_EQ(kept(), std::to_string(GetParam().rows));
    EXPECT_EQ(engineCount(), GetParam().rows);
    EXPECT_EQ(engineCount(OpenMode::ReadOnly), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RowCountAfterWrites,
    ::testing::Values(
        Writing{"NothingMore", [](RowCountTest&, const std::string&) {}, 5},
        Writing{"CursorInsertAndDelete",
                [](RowCountTest& t, const std::string&) {
                    auto c = t.open("NAIM.db");
                    t.addGoods(*c, 6, 7);
                    ASSERT_TRUE(c->first().isOk());
                    ASSERT_TRUE(c->getNext(nullptr, nullptr).isOk());
                    ASSERT_TRUE(c->deleteCurrent().isOk());
                },
                6},
        Writing{"BatchInsert",
                [](RowCountTest&, const std::string& path) {
                    int i = 0;
                    std::int64_t written = 0;
                    ASSERT_TRUE(insertRows(
                                    path,
                                    [&](Record* r) {
                                        if (i == 3) {
                                            return false;
                                        }
                                        *r = row({Value("batch " + std::to_string(i++)),
                                                  Value(std::int64_t(i)), Value(2.5)});
                                        return true;
                                    },
                                    {}, &written)
                                    .isOk());
                    ASSERT_EQ(written, 3);
                },
                8},
        Writing{"RefusedBatchChangesNothing",
                [](RowCountTest&, const std::string& path) {
                    int i = 0;
                    const Status s = insertRows(
                        path,
                        [&](Record* r) {
                            // The second row repeats a key already in the table.
                            *r = row({Value(i == 0 ? std::string("new one") : std::string("item 101")),
                                      Value(std::int64_t(i)), Value(2.5)});
                            return i++ < 2;
                        },
                        {}, nullptr);
                    ASSERT_EQ(s.code(), Code::KeyViolation);
                },
                5},
        Writing{"PlainSqlInsertAndDelete",
                [](RowCountTest&, const std::string& path) {
                    Sql sql(path);
                    sql.run("INSERT INTO \"NAIM\" VALUES ('x1', 1, 1.0), ('x2', 2, 2.0); "
                            "DELETE FROM \"NAIM\" WHERE \"Kod\" IN (1, 2, 3)");
                },
                2},
        Writing{"PlainSqlDeletesEverything",
                [](RowCountTest&, const std::string& path) {
                    Sql(path).run("DELETE FROM \"NAIM\"");
                },
                0},
        Writing{"PlainSqlRolledBack",
                [](RowCountTest&, const std::string& path) {
                    Sql(path).run("BEGIN; DELETE FROM \"NAIM\"; INSERT INTO \"NAIM\" VALUES "
                                  "('y', 1, 1.0); ROLLBACK");
                },
                5}),
    [](const ::testing::TestParamInfo<Writing>& info) { return std::string(info.param.name); });

TEST_F(RowCountTest, ANewTableKeepsItsCountFromTheStart) {
    EXPECT_EQ(kept(), "0");
    EXPECT_EQ(triggers(), "firma_rows_added,firma_rows_removed");
    EXPECT_EQ(engineCount(), 0);
    // The whole table's count is the kept number, not a count of the rows: a number written
    // over it (which nothing but a hand at the shell would do) is what the engine reports.
    Sql(path()).run("UPDATE firma_meta SET value = '42' WHERE key = 'row_count'");
    EXPECT_EQ(engineCount(OpenMode::ReadOnly), 42);
}

TEST_F(RowCountTest, ReadOnlyOpeningCountsAnOlderFileAndLeavesItAsItWas) {
    {
        auto c = open("NAIM.db");
        addGoods(*c, 1, 4);
    }
    forgetCount();
    const std::string before = readFile(path());
    EXPECT_EQ(engineCount(OpenMode::ReadOnly), 4);
    EXPECT_EQ(readFile(path()), before);
}

TEST_F(RowCountTest, WritableOpeningStartsKeepingTheCountOfAnOlderFile) {
    {
        auto c = open("NAIM.db");
        addGoods(*c, 1, 4);
    }
    forgetCount();
    EXPECT_EQ(triggers(), "<null>");
    {
        auto c = open("NAIM.db");
        ASSERT_TRUE(c);
        addGoods(*c, 5, 5);
        std::int64_t n = -1;
        ASSERT_TRUE(c->count(&n).isOk());
        EXPECT_EQ(n, 5);
    }
    EXPECT_EQ(triggers(), "firma_rows_added,firma_rows_removed");
    EXPECT_EQ(kept(), "5");
    Sql(path()).run("DELETE FROM \"NAIM\" WHERE \"Kod\" = 2");
    EXPECT_EQ(engineCount(OpenMode::ReadOnly), 4);
}

TEST_F(RowCountTest, AStaleCountIsNotTrustedWhenItsTriggersAreGoneOrNotOurs) {
    auto c = open("NAIM.db");
    addGoods(*c, 1, 3);
    std::int64_t n = -1;
    {
        // Dropped while the table is open; the kept number then goes stale.
        Sql sql(path());
        sql.run("DROP TRIGGER firma_rows_added");
        sql.run("INSERT INTO \"NAIM\" VALUES ('z', 9, 1.0)");
    }
    ASSERT_TRUE(c->count(&n).isOk());
    EXPECT_EQ(n, 4);
    {
        // A trigger of the same name that does something else.
        Sql sql(path());
        sql.run("CREATE TRIGGER firma_rows_added AFTER INSERT ON \"NAIM\" BEGIN SELECT 1; END");
        sql.run("INSERT INTO \"NAIM\" VALUES ('zz', 10, 1.0)");
    }
    ASSERT_TRUE(c->count(&n).isOk());
    EXPECT_EQ(n, 5);
    EXPECT_EQ(engineCount(OpenMode::ReadOnly), 5);
    c.reset();
    // A writable opening only for a look leaves the file as it was; the first write puts the
    // right triggers back.
    const std::string before = readFile(path());
    EXPECT_EQ(engineCount(), 5);
    EXPECT_EQ(readFile(path()), before);
    {
        auto w = open("NAIM.db");
        addGoods(*w, 20, 20);
    }
    EXPECT_EQ(kept(), "6");
    EXPECT_EQ(triggers(), "firma_rows_added,firma_rows_removed");
    EXPECT_EQ(engineCount(OpenMode::ReadOnly), 6);
}

TEST_F(RowCountTest, ARangeCountsItsOwnRows) {
    auto c = open("NAIM.db");
    addGoods(*c, 1, 9);  // "item 101" .. "item 109"
    KeyRange range;
    range.low = row({Value("item 103"), Value{}, Value{}});
    range.high = row({Value("item 106"), Value{}, Value{}});
    range.fields = 1;
    ASSERT_TRUE(c->setRange(range).isOk());
    std::int64_t n = -1;
    ASSERT_TRUE(c->count(&n).isOk());
    EXPECT_EQ(n, 4);
    ASSERT_TRUE(c->resetRange().isOk());
    ASSERT_TRUE(c->count(&n).isOk());
    EXPECT_EQ(n, 9);
}

}  // namespace
}  // namespace firma::engine::test
