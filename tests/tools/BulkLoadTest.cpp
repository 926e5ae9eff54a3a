/*
 * Checks that a bulk insert leaves a table as row by row inserts would, and that a load which
 * fails leaves no rows behind. The fixture creates a new STOCK.db in its temporary directory, and
 * load() feeds rows to bulkInsert through a callback. Each test then opens the same file through
 * an OpenTable and reads it back with readAll(), so what is compared comes from the table and not
 * from the loader.
 */
#include <gtest/gtest.h>

#include "AdminRun.h"
#include "tools/BulkLoad.h"
#include "tools/TableWork.h"

namespace firma::tools::test {
namespace {

using engine::Value;

class BulkLoad : public ::testing::Test {
  protected:
    void SetUp() override {
        engine::TableDef def;
        // The columns exercise one rule each: a null Nomer is numbered, a null Naim is refused,
        // and a null Kolvo becomes 7.
        def.columns = {
            {"Nomer", engine::FieldType::Int32, engine::SubType::AutoInc, 0, 0, false, {}},
            {"Naim", engine::FieldType::String, engine::SubType::None, 20, 0, true, {}},
            {"Kolvo", engine::FieldType::Int32, engine::SubType::None, 0, 0, false,
             std::string("7")}};
        def.primaryKey = {"Nomer"};
        ASSERT_TRUE(engine::createTable(m_dir / "STOCK.db", def));
    }

    engine::Status load(std::vector<engine::Record> rows, std::int64_t* inserted) {
        std::size_t i = 0;
        // The callback hands over one row per call and returns false once i reaches rows.size(),
        // so an empty vector would end the load at the first call.
        return bulkInsert(
            m_dir / "STOCK.db",
            [&](engine::Record* rec) {
                if (i == rows.size()) {
                    return false;
                }
                *rec = rows[i++];
                return true;
            },
            static_cast<std::int64_t>(rows.size()), nullptr, inserted);
    }

    std::vector<engine::Record> readAll(OpenTable& table) {
        std::vector<engine::Record> out;
        engine::Record rec;
        std::int64_t seq;
        // Starts from the first row whatever the cursor did before, such as the insert in the
        // first test.
        table.cursor().first();
        while (table.cursor().getNext(&rec, &seq)) {
            out.push_back(rec);
        }
        return out;
    }

    TempDir m_dir;
};

TEST_F(BulkLoad, RowsReadBackAsIfTheCursorHadWrittenThem) {
    std::int64_t inserted = 0;
    ASSERT_TRUE(load({{engine::Null{}, std::string("Сахар"), std::int64_t{3}},
                      {engine::Null{}, std::string("Соль"), engine::Null{}}},
                     &inserted));
    EXPECT_EQ(inserted, 2);
    OpenTable table;
    ASSERT_TRUE(table.open(m_dir.path(), "STOCK.db", engine::OpenMode::ReadWrite, nullptr));
    // Numbers assigned, the default filled in; the cursor's next number follows on.
    ASSERT_TRUE(table.cursor().insert({engine::Null{}, std::string("Мука"), std::int64_t{1}}));
    auto rows = readAll(table);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0], (engine::Record{std::int64_t{1}, std::string("Сахар"), std::int64_t{3}}));
    EXPECT_EQ(rows[1], (engine::Record{std::int64_t{2}, std::string("Соль"), std::int64_t{7}}));
    EXPECT_EQ(rows[2][0], Value(std::int64_t{3}));
}

TEST_F(BulkLoad, AFailureLeavesNoRowOfTheLoad) {
    // Starting from -1 shows that a failed load writes 0 here instead of leaving the variable
    // alone.
    std::int64_t inserted = -1;
    engine::Status st = load({{engine::Null{}, std::string("Сахар"), std::int64_t{3}},
                              {engine::Null{}, engine::Null{}, std::int64_t{1}}},
                             &inserted);
    EXPECT_EQ(st.code(), engine::Code::RequiredValueMissing);
    EXPECT_EQ(inserted, 0);
    // Each row is valid by itself; the clash appears when the second one repeats key 5, after the
    // first was already handed over.
    st = load({{std::int64_t{5}, std::string("Сахар"), engine::Null{}},
               {std::int64_t{5}, std::string("Соль"), engine::Null{}}},
              &inserted);
    EXPECT_EQ(st.code(), engine::Code::KeyViolation);
    OpenTable table;
    ASSERT_TRUE(table.open(m_dir.path(), "STOCK.db", engine::OpenMode::ReadOnly, nullptr));
    EXPECT_TRUE(readAll(table).empty());
}

}  // namespace
}  // namespace firma::tools::test
