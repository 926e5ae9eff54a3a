// The main window TForm1 on real tables: what its building opens, links and shows, the order in
// which its components go away, and what a failed opening leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QScrollBar>
#include <QTest>

#include "TableFixture.h"
#include "data/Database.h"
#include "data/DataSource.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "ui/DBGrid.h"
#include "ui/DialogService.h"
#include "ui/FormReader.h"
#include "ui/Label.h"
#include "ui/Unit1.h"

namespace firma::ui {
namespace {

// Builds the real TForm1 over table files and checks what its construction and destruction do.
// Recorder collects the reader's events in g_events, and DestroyWatch notes each component as it
// goes, with the number of tables still using the shared database. The form opens its tables while
// it is being constructed, so the table fixture, file changes and queued dialog answers must all
// be in place before the form is declared. For the same reason a failed opening leaves through the
// constructor, and those tests catch it around the declaration.
std::vector<std::string> g_events;

class Recorder : public FormReadObserver {
public:
    void created(TComponent& c) override { g_events.push_back("create " + c.name()); }
    void referenceResolved(TComponent& c, std::string_view n, TComponent& t) override {
        g_events.push_back("ref " + c.name() + "." + std::string(n) + "=" + t.name());
    }
    void scaled(TCustomForm&, int) override { g_events.push_back("scaled"); }
    // Reported before the component's own loaded step runs, so a table that is about to open
    // itself is still written as "(closed)".
    void loading(TComponent& c) override {
        std::string extra;
        if (auto* t = dynamic_cast<TTable*>(&c)) {
            extra = t->active() ? " (open)" : " (closed)";
        }
        g_events.push_back("loaded " + c.name() + extra);
    }
};

// Watches components go away, through the components' own free notifications.
class DestroyWatch : public TComponent {
public:
    void watch(TComponent* c) { c->freeNotification(this); }
    std::vector<std::string> gone;

protected:
    void notification(TComponent* c) override {
        // How many tables still use the implicit database when each component goes.
        TDatabase* database = TSession::defaultSession().findDatabase("FIRMA");
        // -1 means that the database does not exist at all, which keeps that case apart from 0, a
        // database no table is using.
        int count = database != nullptr ? database->dataSetCount() : -1;
        gone.push_back(c->name() + " count=" + std::to_string(count));
    }
};

class MainWindowTest : public testing::Test {
protected:
    void SetUp() override {
        g_events.clear();
        setFormReadObserver(&recorder);
        // Queued answers and recorded dialogs are static and outlive a test, so what an earlier
        // test left would be taken for this one's.
        DialogService::clearAnswers();
        DialogService::clearShown();
    }
    void TearDown() override {
        setFormReadObserver(nullptr);
        // An answer left over means that fewer dialogs appeared than the test prepared for. The
        // queue is then emptied anyway, so the failure stays in this test.
        EXPECT_FALSE(DialogService::hasPendingAnswers());
        DialogService::clearAnswers();
    }
    Recorder recorder;
};

TEST_F(MainWindowTest, BuildsInStoredOrderAndOpensTheTablesOnlyInTheirLoadedSteps) {
    test::TableFixture tables;
    TForm1 form;
    // Both grids and Table2 point at components, and the references are resolved only after
    // DataSource2, the last one, is created. Both tables are still closed when their loaded step
    // begins, so reading the properties opened neither.
    std::vector<std::string> expected = {
        "create Label1", "create Label2", "create DBGrid1", "create DBGrid2", "create Table1",
        "create DataSource1", "create Table2", "create DataSource2",
        "ref DBGrid1.DataSource=DataSource1", "ref DBGrid2.DataSource=DataSource2",
        "ref DataSource1.DataSet=Table1", "ref Table2.MasterSource=DataSource1",
        "ref DataSource2.DataSet=Table2", "scaled", "loaded Form1", "loaded Label1",
        "loaded Label2", "loaded DBGrid1", "loaded DBGrid2", "loaded Table1 (closed)",
        "loaded DataSource1", "loaded Table2 (closed)", "loaded DataSource2"};
    EXPECT_EQ(g_events, expected);

    ASSERT_NE(form.Table1, nullptr);
    ASSERT_NE(form.Table2, nullptr);
    EXPECT_TRUE(form.Table1->active());
    EXPECT_TRUE(form.Table2->active());
    // The two tables share one database object: the pointers are equal, it counts two users, and
    // the session holds no second database.
    EXPECT_EQ(form.Table1->database(), form.Table2->database());
    EXPECT_EQ(form.Table1->database()->dataSetCount(), 2);
    EXPECT_EQ(TSession::defaultSession().sessionName(), "Default");
    EXPECT_EQ(TSession::defaultSession().databases().size(), 1u);
    EXPECT_EQ(form.Table2->indexName(), "Naim");
    EXPECT_EQ(form.DBGrid1->dataSource(), form.DataSource1);
    EXPECT_EQ(form.DBGrid2->dataSource(), form.DataSource2);
    EXPECT_TRUE(form.DBGrid1->dataLink().active());
    EXPECT_TRUE(form.DBGrid2->dataLink().active());
    EXPECT_TRUE(form.DBGrid1->dataLink().isVisual());
    EXPECT_EQ(form.DataSource1->dataSet(), form.Table1);
    EXPECT_EQ(form.Table2->masterSource(), form.DataSource1);
    ASSERT_EQ(form.Table1->fieldCount(), 2);
    EXPECT_EQ(form.Table1->field(0).fieldName(), "Naim");
    // The stock table stands on the stock of the current product.
    ASSERT_TRUE(form.Table1->hasCurrentRecord());
    ASSERT_TRUE(form.Table2->hasCurrentRecord());
    EXPECT_EQ(form.Table2->fieldByName("Naim").displayText(),
              form.Table1->fieldByName("Naim").displayText());
}

TEST_F(MainWindowTest, ShowsTheStoredWindowAndGivesTheFocusToTheGoodsGrid) {
    test::TableFixture tables;
    TForm1 form;
    form.show();
    form.activateWindow();
    // Focus is settled only once the window is active, so the focus check below has to wait for
    // this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    EXPECT_EQ(form.windowTitle(), "Form1");
    EXPECT_EQ(form.frameGeometry(), QRect(192, 114, 696, 480));
    EXPECT_EQ(QApplication::focusWidget(), form.DBGrid1);
    EXPECT_EQ(form.Label1->caption(), "Наименование товара");
    EXPECT_EQ(form.Label1->size(), form.Label1->textSize());
    EXPECT_EQ(form.DBGrid1->geometry(), QRect(8, 80, 297, 121));
    EXPECT_EQ(form.DBGrid2->geometry(), QRect(8, 288, 657, 120));
    EXPECT_FALSE(form.horizontalScrollBar()->isVisible());
}

// The count falls from 2 to 1 at Table2's own entry and from 1 to 0 at Table1's, so each table has
// already let go of the database when its notification arrives.
TEST_F(MainWindowTest, DestroysControlsLastToFirstThenDataSourcesAndTables) {
    test::TableFixture tables;
    // Declared before the form so that it outlives it: the components report to this object while
    // the form is being destroyed.
    DestroyWatch watch;
    {
        TForm1 form;
        for (TComponent* c : form.components()) {
            watch.watch(c);
        }
        TDatabase* database = form.Table1->database();
        form.close();  // the close request leaves everything in place
        EXPECT_TRUE(form.Table1->active());
        (void)database;
    }
    // The stock table is closed (and goes) before the goods table.
    EXPECT_EQ(watch.gone, (std::vector<std::string>{
                              "DBGrid2 count=2", "DBGrid1 count=2", "Label2 count=2",
                              "Label1 count=2", "DataSource2 count=2", "Table2 count=1",
                              "DataSource1 count=1", "Table1 count=0"}));
    // The implicit database stays connected until the session ends.
    TDatabase* database = TSession::defaultSession().findDatabase("FIRMA");
    ASSERT_NE(database, nullptr);
    EXPECT_TRUE(database->connected());
    EXPECT_EQ(database->dataSetCount(), 0);
}

TEST_F(MainWindowTest, AFailedStockOpeningClosesTheGoodsTableAndDestroysEverything) {
    test::TableFixture tables;
    // Table2 asks for the index "Naim", so its opening fails after Table1 has already been opened.
    tables.remakeStockWithoutIndex();
    try {
        // When the constructor throws, the form's destructor does not run, so whatever was built
        // by then has to be cleaned up during construction.
        TForm1 form;
        FAIL() << "the window was built";
    } catch (const EDBEngineError& e) {
        EXPECT_NE(e.message().find("Naim"), std::string::npos) << e.message();
    }
    // Table2's loaded step failed: DataSource2 never ran its own.
    EXPECT_EQ(g_events.back(), "loaded Table2 (closed)");
    TDatabase* database = TSession::defaultSession().findDatabase("FIRMA");
    ASSERT_NE(database, nullptr);
    // Zero shows that the goods table, which had opened successfully, was closed again.
    EXPECT_EQ(database->dataSetCount(), 0);
}

TEST_F(MainWindowTest, AProtectedTableAsksForThePasswordUntilItIsRight) {
    test::TableFixture tables;
    ASSERT_TRUE(engine::setTablePassword(tables.path("NAIM.db"), "right").isOk());
    // The answers are used in the order they are queued: "wrong" goes to the first dialog and
    // "right" to the second.
    DialogService::setNextAnswer({DialogAnswer::Button::Ok, "wrong", {}, {}});
    DialogService::setNextAnswer({DialogAnswer::Button::Ok, "right", {}, {}});
    TForm1 form;
    EXPECT_TRUE(form.Table1->active());
    // One dialog for each attempt. The assertion also guards the index 1 used below.
    ASSERT_EQ(DialogService::shown().size(), 2u);
    EXPECT_EQ(DialogService::shown()[1].caption, "Enter password");
}

TEST_F(MainWindowTest, CancellingThePasswordDialogFailsTheOpening) {
    test::TableFixture tables;
    // This time only the stock file is protected, so the goods table opens without a question.
    ASSERT_TRUE(engine::setTablePassword(tables.path("NALICH.DB"), "right").isOk());
    DialogService::setNextAnswer({DialogAnswer::Button::Cancel, {}, {}, {}});
    EXPECT_THROW(TForm1 form, EDBEngineError);
    // A single dialog: cancelling ends the attempt and is not followed by another prompt.
    ASSERT_EQ(DialogService::shown().size(), 1u);
}

TEST_F(MainWindowTest, AReadOnlyGoodsFileOpensWithoutAMessage) {
    test::TableFixture tables;
    // Takes away the write permission before the form opens the file. Only the goods table becomes
    // read-only; the stock table can still be changed.
    ASSERT_EQ(chmod(tables.path("NAIM.db").c_str(), 0444), 0);
    TForm1 form;
    EXPECT_TRUE(form.Table1->active());
    EXPECT_FALSE(form.Table1->canModify());
    EXPECT_TRUE(form.Table2->canModify());
    EXPECT_TRUE(DialogService::shown().empty());
}

}  // namespace
}  // namespace firma::ui
