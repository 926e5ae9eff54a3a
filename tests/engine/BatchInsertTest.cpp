// The batch insert of Admin.h: rows as the cursor's insert would write them, all or nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <stdexcept>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// Loads batches of rows into STOCK.db with insertRows and compares the outcome with what a cursor
// writes and reads. The table has a required text key, an automatic number and a default value, so
// a batch has to deal with each of them. load feeds a list of rows to insertRows, rows reads the
// table back as text, and nextNumber inserts one more row to reveal where the numbering stands.
// Refused batches are checked against the state taken before them.
class BatchInsertTest : public EngineFixture {
protected:
    // STOCK.db: Naim string(10) primary key, Nomer autoincrement, Kolvo int32 with default 7.
    void SetUp() override {
        EngineFixture::SetUp();
        TableDef def;
        def.columns = {col("Naim", FieldType::String, 10),
                       col("Nomer", FieldType::Int32, 0, SubType::AutoInc),
                       col("Kolvo", FieldType::Int32)};
        // The default is given as text although the column holds numbers.
        def.columns[2].defaultValue = "7";
        def.primaryKey = {"Naim"};
        Status s = createTable(path(), def);
        ASSERT_TRUE(s.isOk()) << describe(s);
    }
    TableLocation path() const { return where("STOCK.db"); }

    // insertRows pulls its rows: it calls the first function until that returns false, and reports
    // the running count to the second.
    Status load(const std::vector<Record>& rows, std::int64_t* inserted,
                std::vector<std::int64_t>* progress = nullptr, const std::string& password = {}) {
        // Captured by reference, so the position is kept from one call of the row function to the
        // next.
        std::size_t i = 0;
        return insertRows(
            path(),
            [&](Record* rec) {
                if (i == rows.size()) {
                    return false;
                }
                *rec = rows[i++];
                return true;
            },
            [progress](std::int64_t n) {
                if (progress) {
                    progress->push_back(n);
                }
            },
            inserted, password);
    }

    // Every row in key order, as "Naim/Nomer/Kolvo".
    std::vector<std::string> rows() {
        auto cur = open("STOCK.db", OpenMode::ReadOnly);
        std::vector<std::string> out;
        // A failed opening gives an empty list, which then differs from the rows a test expects.
        if (!cur) {
            return out;
        }
        cur->first();
        Record r;
        std::int64_t seq = 0;
        // After first(), getNext begins with the first row. A status that is not ok ends the loop,
        // the end of the table included.
        while (cur->getNext(&r, &seq).isOk()) {
            // Nomer is read without a null check, as the table numbers the rows itself; an empty
            // Kolvo is shown as "-".
            out.push_back(text(r[0]) + "/" + std::to_string(std::get<std::int64_t>(r[1])) + "/" +
                          (isNull(r[2]) ? "-" : std::to_string(std::get<std::int64_t>(r[2]))));
        }
        return out;
    }

    // The number the cursor's insert gives the next row (the row is inserted).
    std::int64_t nextNumber(const std::string& naim) {
        auto cur = open("STOCK.db");
        // The empty Nomer makes the table choose the number, which getCurrent then reads from the
        // row just inserted.
        Status s = cur->insert(row({naim, Null{}, std::int64_t{0}}));
        EXPECT_TRUE(s.isOk()) << describe(s);
        Record r;
        std::int64_t seq = 0;
        EXPECT_TRUE(cur->getCurrent(&r, &seq, LockMode::None).isOk());
        return std::get<std::int64_t>(r[1]);
    }
};

TEST_F(BatchInsertTest, RowsAreWrittenAsTheCursorWouldWriteThem) {
    {
        // The block closes the cursor before the batch begins. Chai takes number 1, so the batch
        // starts at 2.
        auto cur = open("STOCK.db");
        ASSERT_TRUE(cur->insert(row({std::string("Chai"), Null{}, std::int64_t{1}})).isOk());
    }
    std::int64_t inserted = -1;
    std::vector<std::int64_t> progress;
    Status s = load({row({std::string("Sahar"), Null{}, std::int64_t{3}}),
                     row({std::string("Sol"), Null{}, Null{}}),
                     row({std::string("Muka"), std::int64_t{10}, std::int64_t{2}})},
                    &inserted, &progress);
    ASSERT_TRUE(s.isOk()) << describe(s);
    EXPECT_EQ(inserted, 3);
    EXPECT_EQ(progress, (std::vector<std::int64_t>{1, 2, 3}));
    // Numbers follow the cursor's, the default fills the empty Kolvo, a given number is kept,
    // and the cursor's next number follows the batch's highest.
    EXPECT_EQ(rows(), (std::vector<std::string>{"Chai/1/1", "Muka/10/2", "Sahar/2/3", "Sol/3/7"}));
    EXPECT_EQ(nextNumber("Zhir"), 11);
}

TEST_F(BatchInsertTest, ARefusedRowLeavesTheTableAsItWas) {
    {
        auto cur = open("STOCK.db");
        ASSERT_TRUE(cur->insert(row({std::string("Chai"), Null{}, std::int64_t{1}})).isOk());
        ASSERT_TRUE(cur->insert(row({std::string("Kofe"), Null{}, std::int64_t{2}})).isOk());
    }
    const std::vector<std::string> before = rows();
    // The stored form is compared as well as the rows, because a change there need not show in
    // what a cursor reads.
    const std::string storedBefore = m_dir.stored("STOCK.db");
    struct Case {
        const char* what;
        Record bad;  // the third row of the batch
        Code code;
    };
    // The cases break one rule each: the long name has 16 characters for a column of 10, Sahar
    // repeats the first row of the batch, and the first Ris row has one value for three columns.
    const Case cases[] = {
        {"required value missing", row({Null{}, Null{}, std::int64_t{1}}),
         Code::RequiredValueMissing},
        {"value too long", row({std::string("Kartofel molodoy"), Null{}, Null{}}),
         Code::InvalidValue},
        {"key already in the table", row({std::string("Kofe"), Null{}, Null{}}),
         Code::KeyViolation},
        {"key given twice in the batch", row({std::string("Sahar"), Null{}, Null{}}),
         Code::KeyViolation},
        {"too few values", row({std::string("Ris")}), Code::InvalidParameter},
        {"value of the wrong kind", row({std::string("Ris"), std::string("odin"), Null{}}),
         Code::InvalidValue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::int64_t inserted = -1;
        // The bad row comes third, so two good rows have to be undone. One of them brings the
        // number 50, which must not move the numbering either.
        Status s = load({row({std::string("Sahar"), Null{}, std::int64_t{3}}),
                         row({std::string("Sol"), std::int64_t{50}, Null{}}), c.bad,
                         row({std::string("Muka"), Null{}, Null{}})},
                        &inserted);
        EXPECT_EQ(s.code(), c.code) << describe(s);
        // The count is set to 0 on a refusal, although two rows had been accepted before it.
        EXPECT_EQ(inserted, 0);
        EXPECT_EQ(rows(), before);
        EXPECT_EQ(m_dir.stored("STOCK.db"), storedBefore);
    }
    // A source that throws part way leaves the table as it was too.
    int handed = 0;
    EXPECT_THROW(insertRows(
                     path(),
                     [&](Record* rec) {
                         // Ris and Perets have been handed over by now; the exception comes out of
                         // insertRows with its own type.
                         if (++handed == 3) {
                             throw std::runtime_error("the source failed");
                         }
                         *rec = row({std::string(handed == 1 ? "Ris" : "Perets"), Null{}, Null{}});
                         return true;
                     },
                     {}, nullptr),
                 std::runtime_error);
    EXPECT_EQ(rows(), before);
    // Not even the autoincrement number of the refused batches was used up.
    EXPECT_EQ(nextNumber("Zhir"), 3);
}

TEST_F(BatchInsertTest, AProtectedTableNeedsItsPassword) {
    ASSERT_TRUE(setTablePassword(path(), "tajna").isOk());
    const std::vector<Record> batch = {row({std::string("Sahar"), Null{}, Null{}})};
    std::int64_t inserted = -1;
    // No password and a wrong one give different codes, so a caller can tell whether to ask for
    // the first time or again.
    EXPECT_EQ(load(batch, &inserted).code(), Code::NeedPassword);
    EXPECT_EQ(load(batch, &inserted, nullptr, "wrong").code(), Code::WrongPassword);
    EXPECT_EQ(inserted, 0);
    Status s = load(batch, &inserted, nullptr, "tajna");
    EXPECT_TRUE(s.isOk()) << describe(s);
    EXPECT_EQ(inserted, 1);
}

TEST_F(BatchInsertTest, RefusedWhereTheCursorCouldNotWriteEither) {
    const std::vector<Record> batch = {row({std::string("Sahar"), Null{}, Null{}})};
    std::int64_t inserted = -1;
    {
        // Open exclusively elsewhere.
        std::unique_ptr<Cursor> exclusive;
        // The exclusive cursor lives until the end of this block and blocks the batch for that
        // long.
        ASSERT_TRUE(m_db->openTable("STOCK.db", OpenMode::ReadWrite, ShareMode::Exclusive,
                                    &exclusive)
                        .isOk());
        EXPECT_EQ(load(batch, &inserted).code(), Code::TableLocked);
    }
    // Taking the write permission away needs a table that is a file, so this part is left out on a
    // server.
    if (!onServer()) {
        const std::string fileBefore = readFile(path().path);
        ASSERT_EQ(::chmod(path().path.c_str(), 0444), 0);
        EXPECT_EQ(load(batch, &inserted).code(), Code::TableReadOnly);
        // The file is compared byte for byte, as a refused batch must not write to it at all.
        EXPECT_EQ(readFile(path().path), fileBefore);
    }
    // The source has no rows to give, so the error must come from the table's location: a missing
    // table here, and a format that is not supported below.
    EXPECT_EQ(insertRows(where("NONE.db"), [](Record*) { return false; }, {}, &inserted).code(),
              Code::TableNotFound);
    EXPECT_EQ(insertRows(where("STOCK.DBF"), [](Record*) { return false; }, {}, &inserted).code(),
              Code::UnsupportedFormat);
    EXPECT_EQ(inserted, 0);
}

}  // namespace
}  // namespace firma::engine::test
