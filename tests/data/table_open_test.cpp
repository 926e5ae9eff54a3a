// Opening and closing a table: the open loop (read-only fall-back, password prompt), the index
// switch, the first row, the notices, and what a failed opening leaves behind.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/Database.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma::test {
namespace {

// Writes down what a link hears: the notice, the table's state and its field count at the time.
class ProbeLink : public TDataLink {
  public:
    // The log is kept by reference and must outlive the link. The tag tells the entries apart if
    // several links write to one log.
    explicit ProbeLink(std::vector<std::string>& log, std::string tag = "link", bool visual = true)
        : TDataLink(visual), m_log(log), m_tag(std::move(tag)) {}
    void activeChanged() override { note(active() ? "active" : "inactive"); }
    void stateChanged() override { note("state"); }
    void dataSetChanged() override { note("changed"); }

  private:
    // Builds entries such as "link active open fields=2". The cast gives null when the link has no
    // data set or one that is not a TTable, and the entry then ends after the notice.
    void note(const std::string& what) {
        auto* t = dynamic_cast<TTable*>(dataSet());
        std::string s = m_tag + " " + what;
        if (t != nullptr) {
            // Any state other than Inactive is written as "open", so Browse is not told apart from
            // the others.
            s += t->state() == DataSetState::Inactive ? " Inactive" : " open";
            s += " fields=" + std::to_string(t->fieldCount());
        }
        m_log.push_back(s);
    }
    std::vector<std::string>& m_log;
    std::string m_tag;
};

// Both tables stand alone here, with no master source between them, on a fake engine whose world
// can be prepared and inspected by the tests.
class TableOpen : public ::testing::Test {
  protected:
    // The world is filled after the session is built, which works because the session does not
    // become active until a table is opened.
    TableOpen() : session("Default", fakeFactory(world)) {
        addFirmaTables(world);
        goods.setName("Table1");
        goods.setSession(&session);
        goods.setDatabaseName("FIRMA");
        goods.setTableName("NAIM.db");
        stock.setName("Table2");
        stock.setSession(&session);
        stock.setDatabaseName("FIRMA");
        stock.setTableName("NALICH.DB");
        stock.setIndexName("Naim");
    }
    std::string text(const TDataSet& t, const char* field) {
        return std::get<std::string>(t.fieldByName(field).value());
    }

    // The order of declaration matters: the session's factory is made from the world, and the
    // tables point to the session. Destruction in reverse closes the tables first and lets the
    // world go last.
    FakeWorld world;
    TSession session;
    TTable goods;
    TTable stock;
};

TEST_F(TableOpen, OpensInPrimaryKeyOrderOnTheFirstRow) {
    goods.open();
    EXPECT_EQ(goods.state(), DataSetState::Browse);
    EXPECT_TRUE(goods.canModify());
    ASSERT_TRUE(goods.hasCurrentRecord());
    EXPECT_EQ(text(goods, "Naim"), "Bread");
    // Record numbers count from 1.
    EXPECT_EQ(goods.currentRecordNumber(), 1);
    // With ReadOnly not set, the table is asked for with write access.
    EXPECT_TRUE(world.logged("open table NAIM.db rw"));
    EXPECT_TRUE(goods.checkInvariants());
}

TEST_F(TableOpen, OpeningAnOpenTableAndClosingAClosedOneDoNothing) {
    // Closing a table that has not been opened yet must pass without an error too.
    goods.close();
    goods.open();
    const auto logSize = world.log.size();
    goods.open();
    // An unchanged log shows that the second open() did not reach the engine.
    EXPECT_EQ(world.log.size(), logSize);
    goods.close();
    goods.close();
    EXPECT_EQ(world.liveCursors, 0);
}

TEST_F(TableOpen, IndexSwitchGivesTheIndexOrder) {
    stock.open();
    EXPECT_TRUE(world.logged("switch index Naim"));
    EXPECT_EQ(stock.currentIndex().name, "Naim");
    // The index fields are taken from the index that was switched to, which here has the single
    // column Naim.
    ASSERT_EQ(stock.indexFieldCount(), 1);
    EXPECT_EQ(stock.indexField(0).fieldName(), "Naim");
    EXPECT_EQ(text(stock, "Naim"), "Bread");
}

TEST_F(TableOpen, EmptyTableOpensWithoutACurrentRecord) {
    // The rows go before the opening, so the table meets no first row to stand on.
    world.table("NAIM.db")->rows.clear();
    goods.open();
    EXPECT_EQ(goods.state(), DataSetState::Browse);
    EXPECT_FALSE(goods.hasCurrentRecord());
    // Without a current record a field still exists and reads as null instead of raising an error.
    EXPECT_TRUE(goods.fieldByName("Naim").isNull());
}

TEST_F(TableOpen, ReadOnlyReportSwitchesToReadOnlySilently) {
    // The fake refuses once with its read-only report, so the second try can succeed.
    world.table("NAIM.db")->readOnlyReports = 1;
    int prompts = 0;
    // The comma expression counts the call and then returns false. A prompt made by mistake would
    // therefore show up in the count and also cancel the opening.
    session.setPasswordPrompt([&](TSession&) { return ++prompts, false; });
    goods.open();
    EXPECT_TRUE(goods.active());
    EXPECT_FALSE(goods.canModify());
    EXPECT_EQ(prompts, 0);
    // The position in the log shows the order of the tries: first with write access, then
    // read-only.
    EXPECT_LT(world.indexOf("open table NAIM.db rw"), world.indexOf("open table NAIM.db ro"));
}

TEST_F(TableOpen, ReadOnlySettingOpensReadOnlyAtOnce) {
    goods.setReadOnly(true);
    goods.open();
    EXPECT_FALSE(goods.canModify());
    // The setting skips the try with write access; the fall-back test above sees both tries.
    EXPECT_FALSE(world.logged("open table NAIM.db rw"));
}

TEST_F(TableOpen, PasswordPromptUntilTheRightPasswordThenOtherTablesOpenWithoutAsking) {
    // Both tables have the same password, which lets the second one show that the session
    // remembers it.
    world.table("NAIM.db")->password = "right";
    world.table("NALICH.DB")->password = "right";
    std::vector<std::string> answers = {"wrong", "right"};
    int prompts = 0;
    session.setPasswordPrompt([&](TSession& s) {
        // The answers are used in turn: "wrong" leads to a second question and "right" ends the
        // loop. A third question would throw from at().
        s.addPassword(answers.at(static_cast<std::size_t>(prompts++)));
        return true;
    });
    goods.open();
    EXPECT_EQ(prompts, 2);
    EXPECT_TRUE(goods.active());
    stock.open();
    // Still 2: the stock table opened with the password already added to the session.
    EXPECT_EQ(prompts, 2);
    EXPECT_TRUE(stock.active());
}

TEST_F(TableOpen, CancelledPasswordFailsWithTheEngineErrorAndKeepsTheConnection) {
    world.table("NAIM.db")->password = "right";
    session.setPasswordPrompt([](TSession&) { return false; });
    try {
        goods.open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(),
                  "Insufficient rights: the table needs a password.\nTable: /fake/NAIM.db");
    }
    EXPECT_FALSE(goods.active());
    EXPECT_EQ(goods.fieldCount(), 0);
    // The connection was made before the table was refused, and it stays for the next opening with
    // no table counted on it.
    TDatabase* db = session.findDatabase("FIRMA");
    ASSERT_NE(db, nullptr);
    EXPECT_TRUE(db->connected());
    EXPECT_EQ(db->dataSetCount(), 0);
    EXPECT_TRUE(goods.checkInvariants());
}

TEST_F(TableOpen, UnknownIndexFailsTheStockTableOnlyAndCleansUp) {
    // With goods open first, the counts below can tell the failed table's leftovers from those of
    // a table that is in use.
    goods.open();
    stock.setIndexName("Nope");
    try {
        stock.open();
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "Index does not exist.\nIndex: Nope\nTable: /fake/NALICH.DB");
    }
    EXPECT_FALSE(stock.active());
    EXPECT_EQ(stock.fieldCount(), 0);
    // The failed opening must give its cursor back, otherwise the live count below would be 2.
    EXPECT_EQ(stock.cursor(), nullptr);
    EXPECT_EQ(world.liveCursors, 1);  // the goods table's
    EXPECT_TRUE(goods.active());
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 1);
    EXPECT_TRUE(stock.checkInvariants());
}

TEST_F(TableOpen, MissingTableIsAnEngineErrorWithoutName) {
    goods.setTableName("NONE.DB");
    try {
        goods.open();
        FAIL();
    } catch (const EDBEngineError& e) {
        // Errors from the engine carry the table's path but not the component name "Table1: " that
        // the component's own errors have in front.
        EXPECT_EQ(e.message(), "Table does not exist.\nTable: /fake/NONE.DB");
    }
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 0);
}

TEST_F(TableOpen, ComponentErrorsCarryTheNameInFront) {
    goods.setTableName("");
    try {
        goods.open();
        FAIL();
    } catch (const EDatabaseError& e) {
        // The kind is checked by name because a catch by base class would also accept a derived
        // error.
        EXPECT_STREQ(e.kindName(), "EDatabaseError");
        EXPECT_EQ(e.message(), "Table1: Missing TableName property");
    }
    // The failed opening left the table inactive, so its name may still be set here; once it is
    // open, the same call is refused.
    goods.setTableName("NAIM.db");
    goods.open();
    try {
        goods.setTableName("NALICH.DB");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table1: Cannot perform this operation on an open dataset");
    }
    try {
        goods.fieldByName("Kol");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table1: Field 'Kol' not found");
    }
}

TEST_F(TableOpen, LinksHearTheOpeningWithFieldsAndTheClosingBeforeFieldsGo) {
    std::vector<std::string> heard;
    TDataSource source;
    source.setDataSet(&goods);
    // Declared after the log and the source, the link is destroyed before them.
    ProbeLink link(heard);
    link.setDataSource(&source);
    goods.open();
    goods.close();
    // At the opening the fields exist before the first notice. At the closing the state is already
    // Inactive while the two fields are still there, so a link can let go of them; they are gone
    // once close() returns.
    EXPECT_EQ(heard, (std::vector<std::string>{
                         "link active open fields=2", "link state open fields=2",
                         "link inactive Inactive fields=2", "link state Inactive fields=2"}));
    EXPECT_EQ(goods.fieldCount(), 0);
    EXPECT_EQ(world.liveCursors, 0);
    EXPECT_TRUE(goods.checkInvariants());
}

TEST_F(TableOpen, ActiveSetWhileLoadingOpensInLoaded) {
    TTable t;
    t.setName("Table1");
    t.setSession(&session);
    // While loading, Active is merely noted. Opening at once would depend on the names having been
    // read before it.
    t.beginLoading();
    EXPECT_TRUE(t.setStoredProperty("DatabaseName", StoredValue(std::string("FIRMA"))));
    EXPECT_TRUE(t.setStoredProperty("TableName", StoredValue(std::string("NAIM.db"))));
    EXPECT_TRUE(t.setStoredProperty("Active", StoredValue(true)));
    EXPECT_FALSE(t.active());
    // Not even the session was started, so setting the properties touched no engine.
    EXPECT_FALSE(session.active());
    t.loaded();
    EXPECT_FALSE(t.isLoading());
    EXPECT_TRUE(t.active());
}

TEST_F(TableOpen, StoredPropertiesOfTheWrongTypeOrUnknownAreRefused) {
    // A refusal is reported by the return value and not by an exception: TableName takes a string,
    // and a bool is turned down.
    EXPECT_FALSE(goods.setStoredProperty("TableName", StoredValue(true)));
    EXPECT_FALSE(goods.setStoredProperty("NoSuchThing", StoredValue(std::int64_t(1))));
    EXPECT_TRUE(goods.setStoredProperty("ReadOnly", StoredValue(true)));
    EXPECT_TRUE(goods.readOnly());
}

TEST_F(TableOpen, DestroyingAnOpenTableClosesIt) {
    {
        // The inner block ends the table's life while it is open, and its destructor has to return
        // the cursor and the count.
        TTable t;
        t.setSession(&session);
        t.setDatabaseName("FIRMA");
        t.setTableName("NAIM.db");
        t.open();
        EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 1);
    }
    EXPECT_EQ(world.liveCursors, 0);
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 0);
    EXPECT_TRUE(session.findDatabase("FIRMA")->connected());
}

// One file name and the table type it must give.
struct TypeCase {
    const char* name;
    TTable::TableType type;
};

class TableTypeRule : public ::testing::TestWithParam<TypeCase> {};

TEST_P(TableTypeRule, FromTheLastExtension) {
    // The name is added to the failure text, since the parameterised tests share this one line.
    EXPECT_EQ(TTable::tableTypeFor(GetParam().name), GetParam().type) << GetParam().name;
}

// The last extension decides, whatever its case: "a.txt.db" ends in .db and is Native, "a.db.dbf"
// ends in .dbf and is XBase. A name without an extension, such as GOODS, counts as Native.
INSTANTIATE_TEST_SUITE_P(Names, TableTypeRule,
                         ::testing::Values(TypeCase{"NAIM.db", TTable::TableType::Native},
                                           TypeCase{"NALICH.DB", TTable::TableType::Native},
                                           TypeCase{"GOODS", TTable::TableType::Native},
                                           TypeCase{"old.dbf", TTable::TableType::XBase},
                                           TypeCase{"OLD.DBF", TTable::TableType::XBase},
                                           TypeCase{"list.Txt", TTable::TableType::Ascii},
                                           TypeCase{"a.txt.db", TTable::TableType::Native},
                                           TypeCase{"a.db.dbf", TTable::TableType::XBase}));

}  // namespace
}  // namespace firma::test
