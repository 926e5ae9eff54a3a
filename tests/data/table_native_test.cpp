// The tables on the native engine: files made with the administration functions in a fresh
// directory, the alias FIRMA written to a configuration file of the test's own.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "TestBackend.h"
#include "test_login.h"
#include "data/Database.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/MasterLink.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "engine/Engine.h"

namespace firma::test {
namespace {

namespace fs = std::filesystem;
using engine::ColumnDef;
using engine::FieldType;
using engine::Status;
using engine::SubType;

ColumnDef col(std::string name, FieldType type, SubType sub = SubType::None, int units1 = 0) {
    ColumnDef c;
    c.name = std::move(name);
    c.type = type;
    c.subType = sub;
    c.units1 = units1;
    return c;
}

// Writes "<table> <notice>" for every activity change it hears.
class Listener : public TDataLink {
  public:
    // The link takes the log by reference, so two listeners can share one vector and their entries
    // show the order across tables. The vector has to outlive the listener.
    Listener(std::vector<std::string>& log, std::string tag)
        : TDataLink(true), m_log(log), m_tag(std::move(tag)) {}
    // The state is read when the notice arrives, so one handler tells both directions: a link
    // tagged Table2 writes "Table2 open" or "Table2 closed".
    void activeChanged() override { m_log.push_back(m_tag + (active() ? " open" : " closed")); }

  private:
    std::vector<std::string>& m_log;
    std::string m_tag;
};

// Goods is the master and stock the detail, joined through the data source on Naim. SetUp opens
// neither table, so a test can still change a name, an index, a file or a password, and chooses
// itself which table opens first.
class NativeTables : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tables.dir();
        config = dir + "/engine.ini";
        // The alias has to be written first: where() and the engines made below both find the
        // tables through this configuration file.
        ASSERT_TRUE(tables.writeAlias(config, "FIRMA").isOk());

        engine::TableDef goodsDef;
        goodsDef.columns = {col("Naim", FieldType::String, SubType::None, 30),
                            col("Price", FieldType::Float, SubType::Money),
                            col("Opis", FieldType::Blob, SubType::Memo)};
        // The key on Naim gives the goods their order on opening and makes the field required,
        // which the tests below check.
        goodsDef.primaryKey = {"Naim"};
        ASSERT_TRUE(engine::createTable(where("NAIM.db"), goodsDef).isOk());
        engine::TableDef stockDef;
        stockDef.columns = {col("Naim", FieldType::String, SubType::None, 30),
                            col("Kol", FieldType::Int32)};
        ASSERT_TRUE(engine::createTable(where("NALICH.DB"), stockDef).isOk());
        // The stock table gets no primary key, only this index. Bread stands in two stock rows, so
        // the index has to accept equal Naims.
        ASSERT_TRUE(
            engine::createIndex(where("NALICH.DB"), engine::IndexDef{"Naim", {"Naim"}, false})
                .isOk());

        // The rows go in as Soap, Bread, Milk, out of key order, so a test that finds Bread first
        // knows that the key put it there and not the order of insertion.
        insert("NAIM.db", {{std::string("Soap"), 2.5, engine::Value{}},
                           {std::string("Bread"), 1.0, engine::Value{}},
                           {std::string("Milk"), 0.9, engine::Value{}}});
        // Four rows, two of them for Bread (Kol 3 and 4): a stock table narrowed to Bread counts
        // 2, an unnarrowed one 4.
        insert("NALICH.DB", {{std::string("Milk"), std::int64_t(7)},
                             {std::string("Bread"), std::int64_t(3)},
                             {std::string("Soap"), std::int64_t(1)},
                             {std::string("Bread"), std::int64_t(4)}});

        // The session makes its engine through this function, which reads config from the fixture
        // when it is called, so the fixture's configuration has to be complete before a table
        // opens.
        session = std::make_unique<TSession>(
            "Default", [this](Status*) { return engine::createEngine(config); });
        answerTestLogins(*session);
        goods = std::make_unique<TTable>();
        setUpTable(*goods, "Table1", "NAIM.db");
        source = std::make_unique<TDataSource>();
        source->setName("DataSource1");
        source->setDataSet(goods.get());
        stock = std::make_unique<TTable>();
        setUpTable(*stock, "Table2", "NALICH.DB");
        // The master field is matched against this index, so both name Naim. Without the index
        // there would be no order in which one product's rows stand together as a range.
        stock->setIndexName("Naim");
        stock->setMasterSource(source.get());
        stock->setMasterFields("Naim");
    }
    // Taken down against the order of construction: stock refers to the source, the source to
    // goods, and both tables to the session. Resetting an empty pointer does nothing, so a test
    // may destroy some of these itself beforehand.
    void TearDown() override {
        stock.reset();
        source.reset();
        goods.reset();
        session.reset();
    }
    engine::TableLocation where(const std::string& table) const {
        return tables.location(config, "FIRMA", table);
    }

    void setUpTable(TTable& t, const char* name, const char* tableName) {
        t.setName(name);
        t.setSession(session.get());
        t.setDatabaseName("FIRMA");
        t.setTableName(tableName);
    }
    // Fills a table through an engine of its own, apart from the session under test. A failed
    // ASSERT here returns from this helper only; SetUp would go on, with the test already marked
    // as failed.
    void insert(const std::string& table, const std::vector<engine::Record>& rows) {
        auto e = engine::createEngine(config);
        ASSERT_TRUE(e->start().isOk());
        std::unique_ptr<engine::Database> db;
        ASSERT_TRUE(e->openDatabase("FIRMA", engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                                    {}, &db)
                        .isOk());
        std::unique_ptr<engine::Cursor> c;
        ASSERT_TRUE(db->openTable(table, engine::OpenMode::ReadWrite, engine::ShareMode::Shared, &c)
                        .isOk());
        for (const auto& r : rows) {
            const Status st = c->insert(r);
            ASSERT_TRUE(st.isOk()) << engine::describe(st);
        }
        // Cursor, database and engine are let go in this order, from the innermost out, before the
        // session's engine opens the same tables.
        c.reset();
        db.reset();
        e->end();
    }
    std::string text(const TTable& t, const char* field) {
        // Only for string fields that hold a value: std::get throws std::bad_variant_access on a
        // null or a number.
        return std::get<std::string>(t.fieldByName(field).value());
    }
    std::int64_t rowsInStock() {
        // Starts at -1 so that a count that failed cannot pass for an empty table.
        std::int64_t n = -1;
        // Asked of the cursor, so the count follows the range set on it. The stock table has to be
        // open.
        EXPECT_TRUE(stock->cursor()->count(&n).isOk());
        return n;
    }

    TestTables tables;
    std::string dir;
    std::string config;
    std::unique_ptr<TSession> session;
    std::unique_ptr<TTable> goods;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<TTable> stock;
};

TEST_F(NativeTables, BothTablesOpenOnOneDatabaseCountedTwice) {
    goods->open();
    stock->open();
    // Both tables name the same alias, so the session holds one database object and that object
    // counts two datasets.
    ASSERT_EQ(session->databases().size(), 1u);
    TDatabase* db = session->databases().front();
    EXPECT_EQ(db->dataSetCount(), 2);
    EXPECT_EQ(db->driverType(), onServer() ? "POSTGRES" : "STANDARD");
    EXPECT_EQ(goods->database(), db);
    EXPECT_EQ(stock->database(), db);
    EXPECT_TRUE(goods->canModify());
    EXPECT_TRUE(goods->checkInvariants());
    EXPECT_TRUE(stock->checkInvariants());
}

TEST_F(NativeTables, ClosingLeavesTheDatabaseConnected) {
    goods->open();
    stock->open();
    stock->close();
    goods->close();
    // The tables were opened under FIRMA; finding the database as "firma" shows that the lookup
    // ignores case.
    TDatabase* db = session->findDatabase("firma");
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->connected());
    EXPECT_EQ(db->dataSetCount(), 0);
    // Opening again has to pick up the database that stayed connected; a second entry in the list
    // would mean a second connection.
    goods->open();
    EXPECT_EQ(session->databases().size(), 1u);
}

TEST_F(NativeTables, GoodsOpenInKeyOrderWithAFieldPerColumn) {
    goods->open();
    EXPECT_EQ(text(*goods, "Naim"), "Bread");
    ASSERT_EQ(goods->fieldDefs().size(), 3u);
    EXPECT_EQ(goods->fieldCount(), 3);
    EXPECT_EQ(goods->fieldByName("Price").kind(), FieldKind::Currency);
    EXPECT_EQ(goods->fieldByName("Opis").kind(), FieldKind::Memo);
    EXPECT_TRUE(goods->fieldByName("Naim").required());  // primary key columns are required
}

// Native tables hold no column of no kind: a description that gives the goods name a size of
// 0 characters is damaged, and refused on open, rather than leaving the field out (after which
// every use of it would say that the table has no field Naim).
TEST_F(NativeTables, ADescriptionThatGivesAColumnNoKindIsRefusedOnOpen) {
    FIRMA_TABLE_FILES_ONLY();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir + "/NAIM.db").c_str(), &db), SQLITE_OK);
    // Only the description changes, the rows stay as they are. It is done before the first open,
    // so the engine meets the damage while opening.
    ASSERT_EQ(sqlite3_exec(db, "UPDATE firma_columns SET units1 = 0 WHERE name = 'Naim'", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    try {
        goods->open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "The description of the table in its file is damaged.\n"
                               "Table: " + dir + "/NAIM.db\n"
                               "Column 1 (Naim): a string of 0 characters (1 to 65535 are "
                               "possible)\n"
                               "Alias: FIRMA");
    }
    // A refused open has to leave the table as if never opened: not active and with no fields
    // built.
    EXPECT_FALSE(goods->active());
    EXPECT_EQ(goods->fieldCount(), 0);
}

TEST_F(NativeTables, StockOpensNarrowedToTheFirstGoodsRow) {
    goods->open();
    stock->open();
    EXPECT_EQ(text(*stock, "Naim"), "Bread");
    EXPECT_EQ(rowsInStock(), 2);
    // The start key's first value belongs to the index's first column, Naim, and was taken from
    // the row the goods table stands on.
    EXPECT_EQ(std::get<std::string>(stock->appliedStartKey().record[0]), "Bread");
}

// With goods closed there is no master row to narrow by, so all 4 rows show. Milk was stored
// first, yet Bread leads, because the index gives the order.
TEST_F(NativeTables, StockWithoutTheGoodsTableShowsAllRowsInIndexOrder) {
    stock->open();
    EXPECT_EQ(rowsInStock(), 4);
    EXPECT_EQ(text(*stock, "Naim"), "Bread");
}

TEST_F(NativeTables, ClosingAndReopeningMakesNewFieldObjects) {
    goods->open();
    goods->fieldByName("Naim").setDisplayWidth(42);
    goods->close();
    EXPECT_EQ(goods->fieldCount(), 0);
    goods->open();
    // The width was set on a field object that went away with the close; the new object starts
    // from its own default, which only has to differ from 42.
    EXPECT_NE(goods->fieldByName("Naim").displayWidth(), 42);
    EXPECT_EQ(text(*goods, "Naim"), "Bread");
}

TEST_F(NativeTables, MissingIndexFailsTheStockTableOnly) {
    stock->setIndexName("Nope");
    goods->open();
    try {
        stock->open();
        FAIL();
    } catch (const EDBEngineError& e) {
        // rfind with position 0 tests whether the message begins with this text; the details after
        // it are left open, except that the index name must occur.
        EXPECT_EQ(e.message().rfind("Index does not exist.", 0), 0u) << e.message();
        EXPECT_NE(e.message().find("Nope"), std::string::npos) << e.message();
    }
    EXPECT_FALSE(stock->active());
    EXPECT_TRUE(goods->active());
    // Only goods is counted: the failed open of stock must not leave its share in the database's
    // count.
    EXPECT_EQ(session->databases().front()->dataSetCount(), 1);
}

TEST_F(NativeTables, ReadOnlyFileOpensReadOnlyWithoutAMessage) {
    FIRMA_TABLE_FILES_ONLY();
    ASSERT_EQ(::chmod((dir + "/NAIM.db").c_str(), 0444), 0);
    goods->open();
    EXPECT_TRUE(goods->active());
    EXPECT_FALSE(goods->canModify());
}

TEST_F(NativeTables, ProtectedTableAsksUntilTheRightPassword) {
    ASSERT_TRUE(engine::setTablePassword(where("NAIM.db"), "right horse").isOk());
    std::vector<std::string> answers = {"wrong", "right horse"};
    std::size_t asked = 0;
    // Each call offers one more password and returns true to have the open tried again: "wrong"
    // first, then "right horse", hence 2 calls. A third call would throw from at() and not loop
    // forever.
    session->setPasswordPrompt([&](TSession& s) {
        s.addPassword(answers.at(asked++));
        return true;
    });
    goods->open();
    EXPECT_EQ(asked, 2u);
    EXPECT_TRUE(goods->active());
}

TEST_F(NativeTables, ProtectedTableCancelledGivesTheEngineText) {
    ASSERT_TRUE(engine::setTablePassword(where("NAIM.db"), "right horse").isOk());
    // Returning false stands for a cancelled prompt: no further password is tried and the engine's
    // own error comes out.
    session->setPasswordPrompt([](TSession&) { return false; });
    try {
        goods->open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message().rfind("The table is password-protected: a password is needed.", 0),
                  0u)
            << e.message();
    }
    EXPECT_FALSE(goods->active());
}

TEST_F(NativeTables, UndefinedAliasIsAnEngineError) {
    goods->setDatabaseName("NOSUCH");
    try {
        goods->open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message().rfind("Unknown database alias.", 0), 0u) << e.message();
    }
    // The failed open must not leave a database entry for the unknown alias behind.
    EXPECT_TRUE(session->databases().empty());
}

TEST_F(NativeTables, DirectoryPathNameOpensTheTablesThere) {
    FIRMA_TABLE_FILES_ONLY();
    // A directory in place of the alias: the session then lists the database under that path,
    // which is how it is found below.
    goods->setDatabaseName(dir);
    goods->open();
    EXPECT_EQ(text(*goods, "Naim"), "Bread");
    EXPECT_EQ(session->findDatabase(dir)->handle().directory(), dir);
}

TEST_F(NativeTables, DestructionGoesStockFirstAndTheConnectionEndsWithTheSession) {
    std::vector<std::string> heard;
    Listener onGoods(heard, "Table1");
    Listener onStock(heard, "Table2");
    TDataSource stockSource;
    stockSource.setDataSet(stock.get());
    onGoods.setDataSource(source.get());
    onStock.setDataSource(&stockSource);
    goods->open();
    stock->open();
    // Drops the notices from opening, so that only those from destruction are compared.
    heard.clear();
    // The session owns this object, so the pointer outlives the tables, but it is not to be used
    // after session->end(), which empties the list.
    TDatabase* db = session->databases().front();
    stock.reset();  // the window's components go from last to first
    source.reset();
    goods.reset();
    EXPECT_EQ(heard, (std::vector<std::string>{"Table2 closed", "Table1 closed"}));
    EXPECT_TRUE(db->connected());
    EXPECT_EQ(db->dataSetCount(), 0);
    session->end();
    EXPECT_TRUE(session->databases().empty());
    EXPECT_FALSE(session->active());
}

}  // namespace
}  // namespace firma::test
