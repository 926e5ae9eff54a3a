// Table files whose description was altered (by hand at the sqlite3 shell, by damage, or to
// mislead): each one is refused on open with a message that names the table and what is wrong
// in its description, by every way of opening it (a cursor read-write and read-only, and the
// administration functions), and the file is left byte for byte as it was. A row count that is
// not a count is not trusted instead: the table opens, its rows are counted, and nothing is
// written until the table is written anyway.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sqlite3.h>

#include <filesystem>

#include "TestSupport.h"
#include "engine/Admin.h"

namespace firma::engine::test {
namespace {

// The tests compare this digest before and after an operation to show that a table file did not
// change by a single byte. As hex text it stays readable when a comparison fails.
std::string sha256Of(const std::string& path) {
    const std::string bytes = readFile(path);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : digest) {
        // The high half of the byte comes first: 0xA7 gives index 10, 'a', and then index 7, '7'.
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Changes the file through a connection of its own, past the engine, as the sqlite3 shell would.
// The ASSERT macros return from this function only, so it must be void, and a caller goes on after
// a failure, though the test is still marked as failed.
void runSql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a wrong path is an error; with it SQLite would make an empty
    // database there.
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    char* err = nullptr;
    // sqlite3_exec runs all the statements in the string one after another, which the cases with
    // several of them, separated by semicolons, depend on.
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
    // The text is copied before sqlite3_free releases it. The pointer stays null when there was no
    // error.
    const std::string message = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    // Checked only after the connection is closed, so a failing statement does not leave the file
    // open or locked for the rest of the test.
    ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
}

// One alteration of the description and the refusal it must lead to. The SQL refers to columns by
// number and to the index by name, so it fits only the table that makeTable builds.
struct Hostile {
    // Becomes part of the test's name, so it must be unique in the array and consist of letters,
    // digits and underscores.
    const char* name;
    const char* sql;     // run on the goods table NAIM.db of the fixture
    Code code;           // what every opening reports
    // Compared from the start of a line of the message but not to its end, so it may be just the
    // beginning of that line.
    const char* entry;   // the line of the message that says what is wrong
};

// NAIM.db: Naim string(40) primary key, Kod int32, Cena money, Nr autoinc, Ves bcd(10,3),
// with the index "Kod" (SQL name NAIM_Kod) on Kod and three rows.
const Hostile kHostile[] = {
    {"ColumnRenamedToOneTheTableLacks", "UPDATE firma_columns SET name = 'Nope' WHERE number = 2",
     Code::DamagedDescription, "Column 2 (Nope): the data table 'NAIM' has no column of that name"},
    {"DataTableIsTheMetadata", "UPDATE firma_meta SET value = 'firma_meta' WHERE key = 'table'",
     Code::DamagedDescription,
     "The data table is 'firma_meta', which is not a table of data but of the file's description"},
    {"DataTableIsTheColumnDescription",
     "UPDATE firma_meta SET value = 'FIRMA_COLUMNS' WHERE key = 'table'", Code::DamagedDescription,
     "The data table is 'FIRMA_COLUMNS', which is not a table of data but of the file's "
     "description"},
    {"DataTableIsTheSchema", "UPDATE firma_meta SET value = 'sqlite_master' WHERE key = 'table'",
     Code::DamagedDescription,
     "The data table is 'sqlite_master', which is not a table of data but of the file's "
     "description"},
    {"DataTableMissing", "UPDATE firma_meta SET value = 'NOSUCH' WHERE key = 'table'",
     Code::DamagedDescription, "The data table 'NOSUCH' is not in the file"},
    {"DataTableIsAView",
     "CREATE VIEW GOODS AS SELECT * FROM NAIM; "
     "UPDATE firma_meta SET value = 'GOODS' WHERE key = 'table'",
     Code::DamagedDescription, "The data table 'GOODS' is a view, not a table"},
    {"UnknownType", "UPDATE firma_columns SET type = 99 WHERE number = 2", Code::DamagedDescription,
     "Column 2 (Kod): the type 99 with subtype 0 is not a type of this engine's tables"},
    {"TypeNotANumber", "UPDATE firma_columns SET type = 'abc' WHERE number = 2",
     Code::DamagedDescription,
     "Column 2 (Kod): the type 'abc' with subtype 0 is not a type of this engine's tables"},
    {"TypeMinusOne", "UPDATE firma_columns SET type = -1 WHERE number = 1",
     Code::DamagedDescription,
     "Column 1 (Naim): the type -1 with subtype 0 is not a type of this engine's tables"},
    {"SubtypeOfAnotherType", "UPDATE firma_columns SET subtype = 11 WHERE number = 2",
     Code::DamagedDescription,
     "Column 2 (Kod): the type 6 with subtype 11 is not a type of this engine's tables"},
    {"StringOfNoCharacters", "UPDATE firma_columns SET units1 = 0 WHERE number = 1",
     Code::DamagedDescription, "Column 1 (Naim): a string of 0 characters (1 to 65535 are possible)"},
    {"StringOfTheLargestInt", "UPDATE firma_columns SET units1 = 2147483647 WHERE number = 1",
     Code::DamagedDescription,
     "Column 1 (Naim): a string of 2147483647 characters (1 to 65535 are possible)"},
    {"StringOfTheLargestInt64",
     "UPDATE firma_columns SET units1 = 9223372036854775807 WHERE number = 1",
     Code::DamagedDescription,
     "Column 1 (Naim): a string of 9223372036854775807 characters (1 to 65535 are possible)"},
    {"SizeNotANumber", "UPDATE firma_columns SET units1 = 'x' WHERE number = 1",
     Code::DamagedDescription, "Column 1 (Naim): the sizes 'x' and 0 are not numbers"},
    {"BcdWithMoreDecimalsThanDigits", "UPDATE firma_columns SET units2 = 11 WHERE number = 5",
     Code::DamagedDescription,
     "Column 5 (Ves): a BCD of 10 digits with 11 decimals (1 to 32 digits, no more decimals "
     "than digits)"},
    {"RequiredWhereTheTableTakesNull", "UPDATE firma_columns SET required = 1 WHERE number = 2",
     Code::DamagedDescription,
     "Column 2 (Kod): it is required, but the data table 'NAIM' lets it be empty"},
    {"RequiredFlagNeitherZeroNorOne", "UPDATE firma_columns SET required = 7 WHERE number = 2",
     Code::DamagedDescription, "Column 2 (Kod): the required flag 7 is neither 0 nor 1"},
    {"DefaultOfAnotherType", "UPDATE firma_columns SET default_text = 'abc' WHERE number = 2",
     Code::DamagedDescription,
     "Column 2 (Kod): the default value 'abc' is not a value of its type (int32)"},
    {"ColumnNumbersWithAGap", "UPDATE firma_columns SET number = 7 WHERE number = 2",
     Code::DamagedDescription, "The columns are not numbered 1 to 5: 3 stands in place of 2"},
    {"TwoColumnsOfOneName", "UPDATE firma_columns SET name = 'NAIM' WHERE number = 2",
     Code::DamagedDescription, "Column 2 (NAIM): the name is that of column 1 too"},
    {"ColumnNamedRowid", "UPDATE firma_columns SET name = 'rowid' WHERE number = 2",
     Code::DamagedDescription, "Column 2 has the name 'rowid', which is not a column name"},
    {"ColumnNameWithAQuote", "UPDATE firma_columns SET name = 'Ko\"d' WHERE number = 2",
     Code::DamagedDescription, "Column 2 has the name 'Ko\"d', which is not a column name"},
    {"TwoAutoincrementColumns", "UPDATE firma_columns SET subtype = 10 WHERE number = 2",
     Code::DamagedDescription, "Column 4 (Nr): a second autoincrement column (a table has one)"},
    {"PrimaryKeyBeyondTheColumns", "UPDATE firma_meta SET value = '9' WHERE key = 'primary_key'",
     Code::DamagedDescription, "The primary key '9' does not name columns 1 to 5"},
    {"PrimaryKeyNotANumberList", "UPDATE firma_meta SET value = '1x' WHERE key = 'primary_key'",
     Code::DamagedDescription, "The primary key '1x' does not name columns 1 to 5"},
    {"PrimaryKeyNotTheTables", "UPDATE firma_meta SET value = '2' WHERE key = 'primary_key'",
     Code::DamagedDescription, "The primary key '2' is not the data table's (Naim)"},
    {"NoPrimaryKeyWhereTheTableHasOne",
     "UPDATE firma_meta SET value = '' WHERE key = 'primary_key'", Code::DamagedDescription,
     "The primary key '' is not the data table's (Naim)"},
    {"IndexOverOtherColumns", "UPDATE firma_indexes SET columns = '1' WHERE name = 'Kod'",
     Code::DamagedDescription, "The index 'Kod': its columns '1' are not those of the index 'NAIM_Kod'"},
    {"IndexSaidUnique", "UPDATE firma_indexes SET is_unique = 1 WHERE name = 'Kod'",
     Code::DamagedDescription,
     "The index 'Kod' is described as unique, but the index 'NAIM_Kod' is not unique"},
    {"IndexTheTableLacks", "UPDATE firma_indexes SET sql_name = 'NOPE' WHERE name = 'Kod'",
     Code::DamagedDescription, "The index 'Kod': the data table has no index 'NOPE'"},
    {"IndexOfAColumnBeyondTheColumns", "UPDATE firma_indexes SET columns = '99' WHERE name = 'Kod'",
     Code::DamagedDescription, "The index 'Kod': its columns '99' do not name columns 1 to 5"},
    {"AutoincNextOfTheLargestInt64",
     "INSERT OR REPLACE INTO firma_meta VALUES ('autoinc_next', '9223372036854775807')",
     Code::DamagedDescription,
     "The next autoincrement number '9223372036854775807' of Column 4 (Nr) is not one of its "
     "numbers (1 to 2147483647)"},
    {"AutoincNextNegative", "INSERT OR REPLACE INTO firma_meta VALUES ('autoinc_next', '-5')",
     Code::DamagedDescription,
     "The next autoincrement number '-5' of Column 4 (Nr) is not one of its numbers (1 to "
     "2147483647)"},
    {"AutoincNextNotANumber", "INSERT OR REPLACE INTO firma_meta VALUES ('autoinc_next', 'abc')",
     Code::DamagedDescription,
     "The next autoincrement number 'abc' of Column 4 (Nr) is not one of its numbers (1 to "
     "2147483647)"},
    {"PasswordHashOfFourGigabytes",
     "INSERT INTO firma_meta VALUES ('password_hash', "
     "'$argon2id$v=19$m=4194304,t=2,p=1$c29tZXNhbHRzb21lc2FsdA$aGFzaGhhc2hoYXNoaGFzaA')",
     Code::DamagedDescription,
     "The password hash asks for m=4194304, t=2, p=1; this engine checks "
     "hashes of at most m=65536 (KiB of memory), t=4 (passes) and p=1"},
    {"PasswordHashOfAThousandPasses",
     "INSERT INTO firma_meta VALUES ('password_hash', "
     "'$argon2id$v=19$m=65536,t=1000,p=1$c29tZXNhbHRzb21lc2FsdA$aGFzaGhhc2hoYXNoaGFzaA')",
     Code::DamagedDescription,
     "The password hash asks for m=65536, t=1000, p=1; this engine checks "
     "hashes of at most m=65536 (KiB of memory), t=4 (passes) and p=1"},
    {"PasswordHashOfAnotherKind", "INSERT INTO firma_meta VALUES ('password_hash', 'secret')",
     Code::DamagedDescription,
     "The password hash is not an argon2id hash of this engine"},
    {"AMetadataKeyTwice",
     "PRAGMA legacy_alter_table = ON; "
     "CREATE TABLE meta2 (key TEXT, value TEXT); INSERT INTO meta2 SELECT * FROM firma_meta; "
     "INSERT INTO meta2 VALUES ('table', 'firma_columns'); DROP TABLE firma_meta; "
     "ALTER TABLE meta2 RENAME TO firma_meta",
     Code::DamagedDescription, "The key 'table' appears twice in firma_meta"},
    {"VersionNotANumber", "UPDATE firma_meta SET value = 'abc' WHERE key = 'version'",
     Code::DamagedDescription, "The version 'abc' is not a version of this format"},
    {"VersionOfANewerEngine", "UPDATE firma_meta SET value = '2' WHERE key = 'version'",
     Code::NotATable, "the table was written by a newer version of this engine"},
};

// Starts every test from the same sound table in a fresh directory. The tests then damage it with
// runSql and look at it again through the engine.
class HostileTable : public EngineFixture {
protected:
    void SetUp() override {
        // The base comes first because makeTable needs the directory and the open database that it
        // prepares.
        EngineFixture::SetUp();
        // A fatal failure in here makes googletest skip the test body, so no test runs on a
        // half-made table.
        makeTable();
    }
    // The cases in kHostile count on this definition: changing the order, type or size of a column
    // here changes the numbers and texts they expect.
    void makeTable() {
        TableDef def;
        // The columns are numbered from 1 in this order, so "number = 2" in the SQL is Kod and
        // "number = 5" is Ves. Ves has 10 digits and 3 decimals; the case that sets units2 to 11
        // therefore reports 10 digits with 11 decimals.
        def.columns = {col("Naim", FieldType::String, 40), col("Kod", FieldType::Int32),
                       col("Cena", FieldType::Float, 0, SubType::Money),
                       col("Nr", FieldType::Int32, 0, SubType::AutoInc),
                       col("Ves", FieldType::Bcd, 10, SubType::None, 3)};
        def.primaryKey = {"Naim"};
        ASSERT_TRUE(createTable(path(), def).isOk());
        // The index is not unique, and the rows below all have Kod 7. The case that describes it
        // as unique thus contradicts the data table.
        ASSERT_TRUE(createIndex(path(), IndexDef{"Kod", {"Kod"}, false}).isOk());
        auto c = open("NAIM.db");
        ASSERT_NE(c, nullptr);
        // Three rows with different keys. The later counts of 3, 4 and 6 start from here.
        for (const char* name : {"Хлеб", "Молоко", "Соль"}) {
            // The null in Nr leaves the choice of the autoincrement number to the engine.
            ASSERT_TRUE(c->insert(row({std::string(name), std::int64_t(7), 1.5, Null{}, Null{}}))
                            .isOk());
        }
    }
    std::string path() const { return m_dir.file("NAIM.db"); }
    // Opens a new cursor for every call, so the answer comes from a fresh opening of the file and
    // not from what an earlier cursor remembered.
    std::int64_t count(OpenMode mode) {
        auto c = open("NAIM.db", mode);
        // Stays -1 when the table does not open or the count fails, a value that none of the
        // comparisons expects.
        std::int64_t n = -1;
        EXPECT_TRUE(c && c->count(&n).isOk());
        return n;
    }
};

// HostileTable is already a googletest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class HostileFile : public HostileTable, public ::testing::WithParamInterface<Hostile> {};

TEST_P(HostileFile, IsRefusedOnOpenByNameAndLeftAsItWas) {
    const Hostile& h = GetParam();
    runSql(path(), h.sql);
    // Taken after the alteration: the damaged file is what must stay unchanged, not the original
    // one.
    const std::string before = sha256Of(path());
    const std::string tableLine = "Table: " + path();
    // Every way of opening has to give the same code and the same two lines. The text in how tells
    // in a failure which of them went wrong.
    auto expectRefused = [&](const Status& s, const char* how) {
        EXPECT_EQ(s.code(), h.code) << how << ": " << describe(s);
        const std::string text = describe(s);
        // The line breaks on both sides demand a line with exactly this path and nothing else on
        // it.
        EXPECT_NE(text.find("\n" + tableLine + "\n"), std::string::npos) << how << ": " << text;
        EXPECT_NE(text.find("\n" + std::string(h.entry)), std::string::npos) << how << ": " << text;
    };
    for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
        std::unique_ptr<Cursor> c;
        // The read-only opening must refuse as well: a description that cannot be trusted for
        // writing cannot be trusted for reading rows either.
        expectRefused(m_db->openTable("NAIM.db", mode, ShareMode::Shared, &c),
                      mode == OpenMode::ReadWrite ? "read-write" : "read-only");
        EXPECT_EQ(c, nullptr);
    }
    bool protectedTable = false;
    // Even this plain question has to check the description first. Only the status matters; the
    // flag is not looked at.
    expectRefused(tableHasPassword(path(), &protectedTable), "tableHasPassword");
    // Cena exists and has no index yet, so the request itself is valid and the refusal can come
    // only from the damaged description.
    expectRefused(createIndex(path(), IndexDef{"Cena", {"Cena"}, false}), "createIndex");
    expectRefused(setTablePassword(path(), "horse"), "setTablePassword");
    // Most cases have no password to clear. The refusal must come before that is even considered.
    expectRefused(clearTablePassword(path()), "clearTablePassword");
    int given = 0;
    expectRefused(insertRows(
                      path(),
                      [&](Record* r) {
                          *r = row({std::string("Сахар"), Null{}, Null{}, Null{}, Null{}});
                          // The callback fills a record and returns true while it has one to give:
                          // true on the first call, false on the second. The key is not in the
                          // table yet, so a duplicate cannot be the reason for the refusal.
                          return given++ == 0;
                      },
                      {}, nullptr),
                  "insertRows");
    // One comparison after all the attempts covers them together: if any of them had written, the
    // digest would differ.
    EXPECT_EQ(sha256Of(path()), before);
    // A rollback journal beside the file would be the trace of a write transaction that was begun
    // and not finished.
    EXPECT_FALSE(std::filesystem::exists(path() + "-journal"));
}

INSTANTIATE_TEST_SUITE_P(Descriptions, HostileFile, ::testing::ValuesIn(kHostile),
                         [](const ::testing::TestParamInfo<Hostile>& info) {
                             return std::string(info.param.name);
                         });

// Counts that are not counts: the table opens, the rows are counted, a look writes nothing,
// and the first write keeps the count again.
struct NotACount {
    const char* name;
    // Kept as text, because it goes between quotes into the SQL and one of the values is not a
    // number at all.
    const char* value;
};

class RowCountNotACount : public HostileTable, public ::testing::WithParamInterface<NotACount> {};

const NotACount kNotACount[] = {
    {"LargestInt64", "9223372036854775807"},
    {"Negative", "-5"},
    {"NotANumber", "abc"},
    {"BeyondWhatAFileHolds", "281474976710657"},
};

// Looking and writing are kept apart: first both modes count without touching the file, then a
// single insert and a batch each have to leave a count that the next opening can use.
TEST_P(RowCountNotACount, IsCountedAndRepairedOnlyByAWrite) {
    const NotACount& n = GetParam();
    runSql(path(), std::string("UPDATE firma_meta SET value = '") + n.value +
                       "' WHERE key = 'row_count'");
    const std::string before = sha256Of(path());
    EXPECT_EQ(count(OpenMode::ReadWrite), 3);
    EXPECT_EQ(count(OpenMode::ReadOnly), 3);
    // The right answer was given twice and the bad value is still in the file, so counting the
    // rows does not repair it by the way.
    EXPECT_EQ(sha256Of(path()), before);
    {
        // The block closes the writing cursor before the table is opened again for counting.
        auto c = open("NAIM.db");
        ASSERT_TRUE(c->insert(row({std::string("Сахар"), Null{}, Null{}, Null{}, Null{}})).isOk());
    }
    // The three rows of the fixture and the one just inserted.
    EXPECT_EQ(count(OpenMode::ReadOnly), 4);
    int given = 0;
    std::int64_t written = 0;
    ASSERT_TRUE(insertRows(
                    path(),
                    [&](Record* r) {
                        *r = row({std::string("Чай ") + std::to_string(given), Null{}, Null{},
                                  Null{}, Null{}});
                        // The calls see given as 0, 1 and 2 and return true, true and false. The
                        // record filled in the last call is dropped, so two rows are written. The
                        // number in the name keeps the primary key unique.
                        return given++ < 2;
                    },
                    {}, &written)
                    .isOk());
    EXPECT_EQ(written, 2);
    // The batch adds its two rows to the four already there. A count still based on the bad value
    // would not come to 6.
    EXPECT_EQ(count(OpenMode::ReadOnly), 6);
}

INSTANTIATE_TEST_SUITE_P(Values, RowCountNotACount, ::testing::ValuesIn(kNotACount),
                         [](const ::testing::TestParamInfo<NotACount>& info) {
                             return std::string(info.param.name);
                         });

// The same count through the batch insert: a kept count near the largest is not added to
// beyond what a file holds (it was an overflow of a signed sum).
TEST_F(HostileTable, ABatchOnALargeKeptCountRecountsInsteadOfOverflowing) {
    // One row added to this value would give 281474976710657, the number that the
    // BeyondWhatAFileHolds case treats as no count.
    runSql(path(), "UPDATE firma_meta SET value = '281474976710656' WHERE key = 'row_count'");
    int given = 0;
    ASSERT_TRUE(insertRows(
                    path(),
                    [&](Record* r) {
                        *r = row({std::string("Чай"), Null{}, Null{}, Null{}, Null{}});
                        return given++ == 0;
                    },
                    {}, nullptr)
                    .isOk());
    // The three rows that exist and the new one: the result comes from the rows themselves and not
    // from the large kept value plus one.
    EXPECT_EQ(count(OpenMode::ReadOnly), 4);
}

// Autoincrement numbers are 32-bit: a number beyond them is never stored, whether the next
// number kept in the file or the largest in the column (the sqlite3 shell can write one) points
// there, and a number given for a new row must be one the column could have given out.
TEST_F(HostileTable, AutoincrementNumbersStayWithinThirtyTwoBits) {
    // The number is made part of the name, so rows with different numbers never clash on the
    // primary key and a refusal can only be about Nr.
    auto numbered = [&](std::int64_t nr) {
        return row({std::string("Товар ") + std::to_string(nr), Null{}, Null{}, Value(nr), Null{}});
    };
    const Record unnumbered = row({std::string("Без номера"), Null{}, Null{}, Null{}, Null{}});
    auto c = open("NAIM.db");
    // The values lie on both sides of the range 1 to 2147483647: -5 and 0 below it, and 2147483648
    // just one above it.
    for (std::int64_t bad : {std::int64_t(-5), std::int64_t(0), std::int64_t(2147483648)}) {
        const Status s = c->insert(numbered(bad));
        EXPECT_EQ(s.code(), Code::InvalidValue) << bad;
        EXPECT_NE(describe(s).find("Field: Nr"), std::string::npos) << describe(s);
    }
    int given = 0;
    // The batch insert is a separate way into the table, so it is tested for the same refusal,
    // here with the full wording of the message.
    const Status batch = insertRows(
        path(), [&](Record* r) { *r = numbered(-5); return given++ == 0; }, {}, nullptr);
    EXPECT_EQ(batch.code(), Code::InvalidValue);
    EXPECT_NE(describe(batch).find("autoincrement numbers run from 1 to 2147483647, not -5"),
              std::string::npos)
        << describe(batch);

    // The largest number is itself allowed. This row is stored and is the fourth one counted at
    // the end.
    ASSERT_TRUE(c->insert(numbered(2147483647)).isOk());
    // The next number would be 2147483648. The engine has to say that the numbers are used up and
    // must not wrap round or start again from a lower one.
    const Status full = c->insert(unnumbered);
    EXPECT_EQ(full.code(), Code::InvalidValue);
    EXPECT_NE(describe(full).find("every autoincrement number up to 2147483647 is given out"),
              std::string::npos)
        << describe(full);
    // The cursor is closed before the file is changed from outside, and the table is opened anew
    // afterwards so that the changed description is read.
    c.reset();
    // The column's largest number written beyond 32 bits by plain SQL, and the kept next number
    // at the last one: the same refusal, no row stored.
    runSql(path(), "UPDATE NAIM SET Nr = 9223372036854775807 WHERE Nr = 2147483647; "
                   "UPDATE firma_meta SET value = '2147483648' WHERE key = 'autoinc_next'");
    // The table must still open: a kept next number of 2147483648, one past the last, means that
    // none is left, while the far larger one in kHostile counts as damage.
    c = open("NAIM.db");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->insert(unnumbered).code(), Code::InvalidValue);
    given = 0;
    // The batch works on the file by its path while the cursor is still open, and has to come to
    // the same refusal.
    EXPECT_EQ(insertRows(path(), [&](Record* r) { *r = unnumbered; return given++ == 0; }, {},
                         nullptr)
                  .code(),
              Code::InvalidValue);
    std::int64_t rows = 0;
    ASSERT_TRUE(c->count(&rows).isOk());
    // The three rows of the fixture and the one numbered 2147483647. None of the refused inserts,
    // single or batch, left a row behind.
    EXPECT_EQ(rows, 4);
}

// A column dropped from the data table while the table is open (the sqlite3 shell can): the
// next read is an error, not the column's name read as a text in every row, as SQLite would
// take an unknown double-quoted name where double-quoted strings are allowed.
TEST_F(HostileTable, AColumnDroppedWhileOpenIsAnErrorNotItsName) {
    auto c = open("NAIM.db", OpenMode::ReadOnly);
    Record r;
    std::int64_t seq = 0;
    // A read while the column still exists shows that the cursor works, so the later failure is
    // due to the dropped column.
    ASSERT_TRUE(c->first().isOk());
    ASSERT_TRUE(c->getNext(&r, &seq).isOk());
    // Ves is in neither the primary key nor an index, so SQLite allows it to be dropped. It is the
    // last column, r[4] in a record.
    runSql(path(), "ALTER TABLE NAIM DROP COLUMN Ves");
    // Going back to the start still succeeds; the error is expected from the read that follows.
    ASSERT_TRUE(c->first().isOk());
    const Status s = c->getNext(&r, &seq);
    // If the read succeeds after all, the failure message shows what was taken for the value of
    // Ves, which would be the text "Ves" if the name had been read as a string.
    EXPECT_FALSE(s.isOk()) << "read " << text(r[4]);
    EXPECT_NE(describe(s).find("no such column: Ves"), std::string::npos) << describe(s);
}

// A process keeps what it found out about a version of a table file; another program's change
// makes another version, whose description is read and checked again at the next opening.
TEST_F(HostileTable, ADescriptionChangedByAnotherProgramIsReadAgainAtTheNextOpening) {
    for (int opening = 0; opening < 2; ++opening) {
        auto c = open("NAIM.db");
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(isNull(c->blankRecord()[1])) << opening;
    }
    runSql(path(), "UPDATE firma_columns SET default_text = '5' WHERE number = 2");
    {
        auto c = open("NAIM.db");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->blankRecord()[1], Value(std::int64_t(5)));
    }
    runSql(path(), "UPDATE firma_columns SET type = 99 WHERE number = 2");
    std::unique_ptr<Cursor> c;
    const Status s = m_db->openTable("NAIM.db", OpenMode::ReadOnly, ShareMode::Shared, &c);
    EXPECT_EQ(s.code(), Code::DamagedDescription) << describe(s);
    EXPECT_EQ(c, nullptr);
}

// A table file too large to be checked whole while it opens is checked on a thread of its own,
// and its first write waits for the verdict: a sound file is written at once, a damaged one is
// refused and left as it was; a table closed while its check runs leaves nothing behind.
TEST_F(HostileTable, ALargeTableIsCheckedWholeBeforeItsFirstWrite) {
    int n = 0;
    ASSERT_TRUE(insertRows(
                    path(),
                    [&](Record* r) {
                        *r = row({std::string("Item ") + std::to_string(n), std::int64_t(n), 1.5,
                                  Null{}, Null{}});
                        return n++ < 30000;
                    },
                    {}, nullptr)
                    .isOk());
    ASSERT_GT(std::filesystem::file_size(path()), 1u << 20);
    {
        auto c = open("NAIM.db");
        ASSERT_NE(c, nullptr);
        const Status s = c->insert(row({std::string("Сахар"), Null{}, Null{}, Null{}, Null{}}));
        EXPECT_TRUE(s.isOk()) << describe(s);
    }
    EXPECT_EQ(count(OpenMode::ReadOnly), 30004);
    open("NAIM.db").reset();  // closed before its check is done
    // The last page overwritten, as a disk or another program may leave it.
    {
        const auto size = std::filesystem::file_size(path());
        std::FILE* f = std::fopen(path().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(size - 4096), SEEK_SET);
        for (int i = 0; i < 4096; ++i) {
            std::fputc("garbage"[i % 7], f);
        }
        std::fclose(f);
    }
    const std::string before = sha256Of(path());
    auto c = open("NAIM.db");
    ASSERT_NE(c, nullptr);
    const Status s = c->insert(row({std::string("Соль 2"), Null{}, Null{}, Null{}, Null{}}));
    EXPECT_EQ(s.code(), Code::Damaged) << describe(s);
    EXPECT_NE(describe(s).find("SQLite's check of the whole file"), std::string::npos)
        << describe(s);
    c.reset();
    EXPECT_EQ(sha256Of(path()), before);
}

// A trigger put into the file while a table is open (another program may write the schema
// between two posts) stops the next post, delete and insert before they change anything; once
// the table's description trusts it, it runs in them; changed, it stops them again.
TEST_F(HostileTable, ATriggerAddedWhileOpenStopsTheNextWriteUntilTrusted) {
    auto c = open("NAIM.db");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(c->first().isOk());
    ASSERT_TRUE(c->getNext(&r, &seq).isOk());
    ASSERT_TRUE(c->getCurrent(&r, &seq, LockMode::Write).isOk());
    runSql(path(), "CREATE TABLE log(what TEXT); "
                   "CREATE TRIGGER wipe AFTER UPDATE ON NAIM BEGIN DELETE FROM NAIM; END; "
                   "CREATE TRIGGER note AFTER INSERT ON NAIM BEGIN INSERT INTO log VALUES (NEW.Naim); END");
    const std::string before = sha256Of(path());
    Record changed = r;
    changed[1] = std::int64_t(8);
    for (int write = 0; write < 3; ++write) {
        const Status s = write == 0   ? c->modify(changed)
                         : write == 1 ? c->insert(row({std::string("Чай"), Null{}, Null{}, Null{}, Null{}}))
                                      : c->deleteCurrent();
        EXPECT_EQ(s.code(), Code::UntrustedTrigger) << write;
        EXPECT_NE(describe(s).find("Trigger: note\nTrigger: wipe"), std::string::npos) << describe(s);
        EXPECT_EQ(sha256Of(path()), before) << write;
        if (write == 1) {
            ASSERT_TRUE(c->getCurrent(&r, &seq, LockMode::Write).isOk());
        }
    }
    std::vector<TriggerInfo> triggers;
    ASSERT_TRUE(trustTriggers(path(), TrustChange::Add, {"note"}, {}, &triggers).isOk());
    ASSERT_EQ(triggers.size(), 2u);
    EXPECT_TRUE(triggers[0].name == "note" && triggers[0].trusted);
    EXPECT_TRUE(triggers[1].name == "wipe" && !triggers[1].trusted);
    EXPECT_EQ(c->insert(row({std::string("Чай"), Null{}, Null{}, Null{}, Null{}})).code(),
              Code::UntrustedTrigger) << "wipe is still not trusted";
    runSql(path(), "DROP TRIGGER wipe");
    ASSERT_TRUE(c->insert(row({std::string("Чай"), Null{}, Null{}, Null{}, Null{}})).isOk());
    EXPECT_EQ(count(OpenMode::ReadOnly), 4);
    runSql(path(), "DROP TRIGGER note; "
                   "CREATE TRIGGER note AFTER INSERT ON NAIM BEGIN DELETE FROM NAIM; END");
    EXPECT_EQ(c->insert(row({std::string("Кофе"), Null{}, Null{}, Null{}, Null{}})).code(),
              Code::UntrustedTrigger) << "a trusted trigger changed is trusted no more";
    EXPECT_EQ(count(OpenMode::ReadOnly), 4);
}

// A value that the sqlite3 shell put where the column's type does not read it (a text in a
// money column) is shown as the engine reads it, but a post of another field of that row
// keeps the file's own value, byte for byte, rather than writing what was shown.
TEST_F(HostileTable, APostKeepsWhatTheFileHoldsInFieldsLeftAsRead) {
    runSql(path(), "UPDATE NAIM SET Cena = 'abc' WHERE Naim = 'Молоко'");
    auto c = open("NAIM.db");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(c->first().isOk());
    ASSERT_TRUE(c->getNext(&r, &seq).isOk());
    ASSERT_EQ(text(r[0]), "Молоко");
    ASSERT_TRUE(c->getCurrent(&r, &seq, LockMode::Write).isOk());
    r[1] = std::int64_t(9);
    ASSERT_TRUE(c->modify(r).isOk());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Kod, typeof(Cena), Cena FROM NAIM WHERE Naim = 'Молоко'",
                                 -1, &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 9);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "text");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 2)), "abc");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
}  // namespace firma::engine::test
