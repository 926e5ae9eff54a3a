// Opening databases and tables with bad input: every failure names what is wrong, and no
// file is changed by a failed open.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// About directories and table files; the server's own failures are in ServerTest.cpp.
class OpenErrorsTest : public EngineFixture {
protected:
    void SetUp() override {
        FIRMA_TABLE_FILES_ONLY();
        EngineFixture::SetUp();
    }
    // The cursor is local, so a table that does open is closed again before the status is
    // returned. The check inside ties the two results together for each caller: a cursor is set
    // exactly when the status is ok.
    Status tryOpen(const std::string& table, OpenMode mode = OpenMode::ReadWrite) {
        std::unique_ptr<Cursor> c;
        Status s = m_db->openTable(table, mode, ShareMode::Shared, &c);
        EXPECT_EQ(s.isOk(), c != nullptr);
        return s;
    }
    // Looks for a plain substring of the whole described text, so a match shows that the detail is
    // present, not in which entry or place it stands.
    static bool mentions(const Status& s, const std::string& what) {
        return describe(s).find(what) != std::string::npos;
    }
};

TEST_F(OpenErrorsTest, MissingTableNamesThePath) {
    Status s = tryOpen("NAIM.db");
    EXPECT_EQ(s.code(), Code::TableNotFound);
    EXPECT_TRUE(mentions(s, "Table: " + m_dir.file("NAIM.db"))) << describe(s);
    EXPECT_TRUE(mentions(s, "Alias: TESTDB")) << describe(s);
    // The open asked for reading and writing, a mode in which a plain sqlite3_open would create a
    // missing file, so the absence is checked on disk as well.
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("NAIM.db")));
}

TEST_F(OpenErrorsTest, ForeignFormatsAreRefusedByExtension) {
    // Upper, lower and mixed case spellings must all give the same code. The content is no format
    // at all, so the refusal has to come from the name; judged by content, these files would be
    // like RANDOM.db below.
    for (const char* name : {"GOODS.DBF", "goods.dbf", "STOCK.TXT", "stock.Txt"}) {
        writeFile(m_dir.file(name), "anything");
        Status s = tryOpen(name);
        EXPECT_EQ(s.code(), Code::UnsupportedFormat) << name;
        EXPECT_NE(statusText(s.code()).find(".DBF"), std::string::npos);
        EXPECT_EQ(readFile(m_dir.file(name)), "anything");
    }
    // The definition is a valid one, a single integer column and no key, which leaves the
    // extension as the reason for the refusal.
    EXPECT_EQ(createTable(m_dir.file("NEW.DBF"), TableDef{{col("A", FieldType::Int32)}, {}}).code(),
              Code::UnsupportedFormat);
}

TEST_F(OpenErrorsTest, FilesThatAreNotOurTablesAreLeftUntouched) {
    std::string random;
    // A fixed pattern rather than real randomness, so each run sees the same bytes: i = 0 gives
    // 13, i = 1 gives 7932 % 256 = 252. The first byte is not the 'S' that a SQLite header begins
    // with.
    for (int i = 0; i < 4096; ++i) {
        random += static_cast<char>((i * 7919 + 13) % 256);
    }
    writeFile(m_dir.file("RANDOM.db"), random);
    // SQLite itself accepts a file of zero length as an empty database, so this refusal can't be
    // left to an error from SQLite.
    writeFile(m_dir.file("EMPTY.db"), "");
    {
        // A sound SQLite database with a table and a row, but made without the engine and so
        // without its description tables. The connection is closed before the bytes are read
        // below, so the copy kept for comparison is final.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_dir.file("FOREIGN.db").c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE goods(name TEXT); INSERT INTO goods VALUES ('x')",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string foreignBefore = readFile(m_dir.file("FOREIGN.db"));
    // A foreign file with a journal beside it: neither is touched.
    writeFile(m_dir.file("JOURNALED.db"), foreignBefore);
    // These bytes are not a valid journal. A normal SQLite connection could still take a journal
    // left beside a database for an unfinished transaction and delete it on the first read, so the
    // file must be recognised as foreign before SQLite gets that far.
    writeFile(m_dir.file("JOURNALED.db-journal"), random);
    EXPECT_EQ(tryOpen("JOURNALED.db").code(), Code::NotATable);
    EXPECT_EQ(readFile(m_dir.file("JOURNALED.db")), foreignBefore);
    EXPECT_EQ(readFile(m_dir.file("JOURNALED.db-journal")), random);
    for (const char* name : {"RANDOM.db", "EMPTY.db", "FOREIGN.db"}) {
        // Both modes are tried on each file, and the contents are compared after the loop, so one
        // comparison covers both opens.
        for (OpenMode mode : {OpenMode::ReadWrite, OpenMode::ReadOnly}) {
            Status s = tryOpen(name, mode);
            EXPECT_EQ(s.code(), Code::NotATable) << name;
            EXPECT_TRUE(mentions(s, m_dir.file(name))) << describe(s);
        }
    }
    EXPECT_EQ(readFile(m_dir.file("RANDOM.db")), random);
    EXPECT_EQ(readFile(m_dir.file("EMPTY.db")), "");
    EXPECT_EQ(readFile(m_dir.file("FOREIGN.db")), foreignBefore);
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("FOREIGN.db-journal")));
    // Administration refuses them too.
    EXPECT_EQ(createIndex(m_dir.file("FOREIGN.db"), IndexDef{"name", {"name"}, false}).code(),
              Code::NotATable);
    EXPECT_EQ(readFile(m_dir.file("FOREIGN.db")), foreignBefore);
}

TEST_F(OpenErrorsTest, ReadOnlyFileReportsThatItCanOnlyBeRead) {
    makeGoods();
    {
        // The inner block closes the writing cursor before the permissions change and before the
        // bytes are taken for comparison.
        auto cur = open("NAIM.db");
        ASSERT_TRUE(cur->insert(row({std::string("Chai"), Null{}, Null{}})).isOk());
    }
    ASSERT_EQ(::chmod(m_dir.file("NAIM.db").c_str(), 0444), 0);
    const std::string before = readFile(m_dir.file("NAIM.db"));
    Status s = tryOpen("NAIM.db");
    EXPECT_EQ(s.code(), Code::ReadOnlyTable);
    EXPECT_TRUE(mentions(s, m_dir.file("NAIM.db")));
    // The caller tries again read-only, and reads.
    auto cur = open("NAIM.db", OpenMode::ReadOnly);
    ASSERT_NE(cur, nullptr);
    Record r;
    std::int64_t seq;
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    // Two codes that are easily confused: ReadOnlyTable above is the refusal to open an unwritable
    // file for writing, while TableReadOnly is the refusal to write through a cursor opened
    // read-only.
    EXPECT_EQ(cur->insert(row({std::string("x"), Null{}, Null{}})).code(), Code::TableReadOnly);
    EXPECT_EQ(readFile(m_dir.file("NAIM.db")), before);
}

TEST_F(OpenErrorsTest, MissingDirectoryOfAnAlias) {
    const std::string gone = m_dir.file("gone");
    ASSERT_TRUE(writeAlias(m_config, "LOST", gone).isOk());
    // The fixture's engine is already running, so a second one is created from the configuration
    // after the alias has been written to it.
    auto engine = createEngine(m_config);
    ASSERT_TRUE(engine->start().isOk());
    std::unique_ptr<Database> db;
    Status s = engine->openDatabase("LOST", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
    EXPECT_EQ(s.code(), Code::DirectoryNotFound);
    EXPECT_TRUE(mentions(s, "Directory: " + gone)) << describe(s);
    EXPECT_TRUE(mentions(s, "Alias: LOST")) << describe(s);
    EXPECT_EQ(db, nullptr);
    // The error stack of the engine holds the same entries.
    const auto stack = engine->errorStack();
    // The size is asserted because both entries are indexed next. The order matters: the failure
    // itself comes first, then the context that was added to it.
    ASSERT_EQ(stack.size(), 2u);
    EXPECT_EQ(stack[0].code, Code::DirectoryNotFound);
    EXPECT_FALSE(stack[0].serverCode);
    EXPECT_EQ(stack[1].context, "Alias: LOST");
}

TEST_F(OpenErrorsTest, UnknownAliasAndDirectoryDatabases) {
    std::unique_ptr<Database> db;
    Status s = m_engine->openDatabase("NOSUCH", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
    EXPECT_EQ(s.code(), Code::UnknownAlias);
    EXPECT_TRUE(mentions(s, "Alias: NOSUCH"));
    // Alias names ignore letter case.
    EXPECT_TRUE(m_engine->openDatabase("testdb", OpenMode::ReadWrite, ShareMode::Shared, "", &db).isOk());
    // The nameless local database, given a directory.
    ASSERT_TRUE(m_engine->openDatabase("", OpenMode::ReadWrite, ShareMode::Shared, "", &db).isOk());
    EXPECT_EQ(db->driverType(), "STANDARD");
    // A refused directory must leave the database object usable, since the same object is given a
    // valid directory next and opens a table there.
    EXPECT_EQ(db->setDirectory(m_dir.file("nowhere")).code(), Code::DirectoryNotFound);
    ASSERT_TRUE(db->setDirectory(m_dir.path()).isOk());
    // The table is created after the directory was set, so the open has to find a file that was
    // not there at that moment.
    makeGoods();
    std::unique_ptr<Cursor> c;
    EXPECT_TRUE(db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &c).isOk());
}

TEST_F(OpenErrorsTest, StartAndEnd) {
    EXPECT_TRUE(m_engine->started());
    EXPECT_EQ(m_engine->start().code(), Code::AlreadyStarted);
    // Created but deliberately not started: both opening a database and ending must report that,
    // even though the other engine is running on the same configuration.
    auto engine = createEngine(m_config);
    std::unique_ptr<Database> db;
    EXPECT_EQ(engine->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "", &db).code(),
              Code::NotStarted);
    EXPECT_EQ(engine->end().code(), Code::NotStarted);
    // ProcessTest compares the start of its helper's answer with this same sentence, so a change
    // of wording has to be made there too.
    EXPECT_EQ(m_engine->errorText(Code::RecordLocked), "Record locked by another user.");
}

TEST_F(OpenErrorsTest, CreateTableRefusesBadDefinitionsAndExistingFiles) {
    makeGoods();
    const std::string before = readFile(m_dir.file("NAIM.db"));
    // A valid definition, used again below with a missing directory, so that in both cases the
    // refusal comes from the path and not from the columns.
    TableDef def{{col("A", FieldType::Int32)}, {}};
    EXPECT_EQ(createTable(m_dir.file("NAIM.db"), def).code(), Code::TableExists);
    EXPECT_EQ(readFile(m_dir.file("NAIM.db")), before);
    struct Bad {
        const char* why;
        TableDef def;
    };
    // Each entry carries one fault. "A" and "a" clash because column names ignore letter case,
    // "rowid" is SQLite's own name for the row key, and "x" can't be read as an integer default.
    const std::vector<Bad> bad = {
        {"no columns", TableDef{}},
        {"twice", TableDef{{col("A", FieldType::Int32), col("a", FieldType::Int32)}, {}}},
        {"reserved", TableDef{{col("rowid", FieldType::Int32)}, {}}},
        {"bcd without digits", TableDef{{col("B", FieldType::Bcd, 0)}, {}}},
        {"unknown key", TableDef{{col("A", FieldType::Int32)}, {"B"}}},
        {"bad default", TableDef{{ColumnDef{"A", FieldType::Int32, SubType::None, 0, 0, false, "x"}}, {}}},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(createTable(m_dir.file("BAD.db"), b.def).code(), Code::InvalidParameter) << b.why;
        // All entries use the same path, so a file left behind by one would make the next fail
        // with TableExists instead of the expected code.
        EXPECT_FALSE(std::filesystem::exists(m_dir.file("BAD.db"))) << b.why;
    }
    EXPECT_EQ(createTable(m_dir.file("nodir/T.db"), def).code(), Code::DirectoryNotFound);
    EXPECT_EQ(createIndex(m_dir.file("NAIM.db"), IndexDef{"X", {"Nope"}, false}).code(),
              Code::InvalidParameter);
    ASSERT_TRUE(createIndex(m_dir.file("NAIM.db"), IndexDef{"Kod", {"Kod"}, false}).isOk());
    // The second index is on another column, so only its name can clash: "KOD" equals "Kod" when
    // letter case is ignored.
    EXPECT_EQ(createIndex(m_dir.file("NAIM.db"), IndexDef{"KOD", {"Naim"}, false}).code(),
              Code::IndexExists);
}

// The files as a write in the middle of its transaction leaves them, copied to `copies`: the
// journal synced, pages of the file already written (a cache of two pages spills them).
void snapshotInTheMiddle(const std::string& file, const std::string& sql,
                         const std::vector<std::string>& copies) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, ("PRAGMA cache_size = 2; BEGIN; " + sql).c_str(), nullptr, nullptr,
                           nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    // The copies are taken while the transaction is still open, because the rollback below
    // restores the file and removes its journal. Each journal copy must be named after its
    // database copy, as SQLite finds a journal by that name alone.
    for (const std::string& copy : copies) {
        std::filesystem::copy_file(file, copy);
        std::filesystem::copy_file(file + "-journal", copy + "-journal");
    }
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// Counts i from 1 to 2000, the last row being made from 1999, and inserts rows such as ('row 1',
// 1, 1). That is far more than two cached pages hold, which forces pages into the file before any
// commit. The database must have a table NAIM with these three columns.
const char* const kManyRows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
    "INSERT INTO NAIM(Naim, Kod, Cena) SELECT 'row ' || i, i, i FROM n";

// A power cut while a post overwrote the table's first page may leave that page torn, so that
// the file no longer begins with SQLite's header; the journal beside it holds the page as it
// was, and the opening rolls the unfinished write back instead of refusing the file.
TEST_F(OpenErrorsTest, ATableWhoseFirstPageWasTornIsRolledBackByItsJournal) {
    makeGoods();
    {
        auto cur = open("NAIM.db");
        ASSERT_TRUE(cur->insert(row({std::string("Chai"), std::int64_t(1), 2.5})).isOk());
    }
    // SQLite keeps user_version in the header on the first page, so setting it changes that page
    // within the transaction and puts its old content into the journal, from which it can be
    // restored.
    snapshotInTheMiddle(m_dir.file("NAIM.db"), std::string("PRAGMA user_version = 7; ") + kManyRows,
                        {m_dir.file("TORN.db")});
    // The first sector of the first page holds what a torn write leaves.
    std::string torn = readFile(m_dir.file("TORN.db"));
    ASSERT_GT(torn.size(), 512u);
    for (std::size_t i = 0; i < 512; ++i) {
        // The pattern starts with 7 and then 138, so nothing of the SQLite header is left to
        // recognise the file by.
        torn[i] = static_cast<char>((i * 131 + 7) % 256);
    }
    writeFile(m_dir.file("TORN.db"), torn);

    auto cur = open("TORN.db");
    ASSERT_NE(cur, nullptr);
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    // The end right after "Chai" shows that none of the 2000 uncommitted rows survived.
    EXPECT_EQ(cur->getNext(&r, &seq).code(), Code::Eof);
    cur.reset();
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("TORN.db-journal")));
    // The header is 16 bytes long including its closing zero byte. The explicit length keeps that
    // zero in the expected string; without it the string would have 15 characters and never match.
    EXPECT_EQ(readFile(m_dir.file("TORN.db")).substr(0, 16), std::string("SQLite format 3", 16));
    // Without its journal, the same torn file is refused untouched.
    writeFile(m_dir.file("BARE.db"), torn);
    EXPECT_EQ(tryOpen("BARE.db").code(), Code::NotATable);
    EXPECT_EQ(readFile(m_dir.file("BARE.db")), torn);
}

// A write cut off after a page of the description went to the file (here a column's type):
// as the file lies its description is half new, and the journal rolls it back. A foreign
// SQLite file cut off the same way, which SQLite reads whole as it lies, is left untouched.
TEST_F(OpenErrorsTest, ATableWithAHalfWrittenDescriptionIsRolledBackAForeignFileIsNot) {
    makeGoods();
    {
        auto cur = open("NAIM.db");
        ASSERT_TRUE(cur->insert(row({std::string("Chai"), std::int64_t(1), 2.5})).isOk());
    }
    // The update runs before the many inserts, so that the changed description page is pushed out
    // of the small cache and into the file by the rows that follow.
    snapshotInTheMiddle(m_dir.file("NAIM.db"),
                        std::string("UPDATE firma_columns SET type = 999 WHERE number = 2; ") +
                            kManyRows,
                        {m_dir.file("HALF.db")});
    {
        sqlite3* db = nullptr;
        // With immutable=1 SQLite ignores the journal and takes no locks, so this look shows the
        // file as it lies and does not roll it back early. The URI flag is needed for the "file:"
        // form to be understood.
        ASSERT_EQ(sqlite3_open_v2(("file:" + m_dir.file("HALF.db") + "?immutable=1").c_str(), &db,
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT type FROM firma_columns WHERE number = 2", -1, &st,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // Guards the premise of the test: had the new type stayed in the cache, the open below
        // would succeed without having repaired any description.
        ASSERT_EQ(sqlite3_column_int(st, 0), 999) << "the description's page was not written";
        sqlite3_finalize(st);
        sqlite3_close(db);
    }
    {
        auto cur = open("HALF.db");
        ASSERT_NE(cur, nullptr);
        Record r;
        std::int64_t seq = 0;
        ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
        EXPECT_EQ(text(r[0]), "Chai");
        EXPECT_EQ(cur->getNext(&r, &seq).code(), Code::Eof);
    }
    EXPECT_FALSE(std::filesystem::exists(m_dir.file("HALF.db-journal")));

    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_dir.file("OTHER.db").c_str(), &db), SQLITE_OK);
        // The table has the same name and columns so that kManyRows runs here too, yet the
        // database has no description of the engine's. It is committed before the snapshot, so
        // SQLite can read the schema without the journal.
        ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE NAIM(Naim TEXT, Kod INTEGER, Cena REAL)", nullptr,
                               nullptr, nullptr),
                  SQLITE_OK);
        sqlite3_close(db);
    }
    snapshotInTheMiddle(m_dir.file("OTHER.db"), kManyRows, {m_dir.file("FOREIGN.db")});
    // Both files are read before the attempt, since a rollback would change the database and
    // remove the journal.
    const std::string foreign = readFile(m_dir.file("FOREIGN.db"));
    const std::string foreignJournal = readFile(m_dir.file("FOREIGN.db-journal"));
    EXPECT_EQ(tryOpen("FOREIGN.db").code(), Code::NotATable);
    EXPECT_EQ(readFile(m_dir.file("FOREIGN.db")), foreign);
    EXPECT_EQ(readFile(m_dir.file("FOREIGN.db-journal")), foreignJournal);
}

TEST_F(OpenErrorsTest, TableFileIsPlainSqlite) {
    makeStock();
    {
        auto cur = open("NALICH.DB");
        ASSERT_TRUE(cur->insert(row({std::string("007"), std::int64_t(3)})).isOk());
    }
    // A stock SQLite connection without anything of ours reads the table and its schema.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(m_dir.file("NALICH.DB").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The table inside carries the file's name without its extension. "007" is chosen because a
    // column with numeric affinity would turn it into 7; typeof shows that it was stored as text.
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT Naim, typeof(Naim), Kol FROM NALICH", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "007");
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)), "text");
    EXPECT_EQ(sqlite3_column_int(st, 2), 3);
    // The handle is reused for the next query, so the first statement is finalized before that.
    // sqlite3_close also refuses to close a connection that still has statements open.
    sqlite3_finalize(st);
    ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok");
    sqlite3_finalize(st);
    sqlite3_close(db);
}

}  // namespace
}  // namespace firma::engine::test
