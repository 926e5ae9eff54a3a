// Components and the data source: ownership and the order of destruction, references that
// are dropped when their target goes, and the order in which links hear a notice.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/DataSource.h"
#include "data/Database.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma::test {
namespace {

// Pins down the lifetime and notification rules between components, datasets, data sources and
// links. Small recording classes write to a shared list of strings, whose order is then compared
// with the expected one. Notices travel from the table through its data source to the attached
// links, and each side has to let go of the other when either is destroyed. The last test puts
// these together as a form does: create, load properties, join references, finish loading,
// destroy.
class Probe : public TComponent {
  public:
    Probe(TComponent* owner, std::string n, std::vector<std::string>& log)
        : TComponent(owner), m_log(log) {
        setName(std::move(n));
    }
    // The name is still readable here, because the base part that holds it is destroyed after this
    // body has run.
    ~Probe() override { m_log.push_back(name()); }

  private:
    std::vector<std::string>& m_log;
};

TEST(Components, OwnedComponentsGoLastCreatedFirst) {
    std::vector<std::string> log;
    {
        TComponent form;
        // There is no matching delete: the owner destroys the components in its list when the
        // block ends.
        new Probe(&form, "Label1", log);
        new Probe(&form, "Label2", log);
        auto* early = new Probe(&form, "Gone", log);
        new Probe(&form, "Table1", log);
        delete early;  // an owned component destroyed early leaves its owner's list
        // Four were created and one deleted, which leaves 3. The lookup by "table1" also shows
        // that names are found whatever their letter case.
        EXPECT_EQ(form.components().size(), 3u);
        EXPECT_EQ(form.findComponent("table1"), form.components().back());
        EXPECT_EQ(form.findComponent("Gone"), nullptr);
    }
    // "Gone" leads because it was deleted by hand inside the block. The other three follow in
    // reverse order of creation, and "Gone" must not turn up twice.
    EXPECT_EQ(log, (std::vector<std::string>{"Gone", "Table1", "Label2", "Label1"}));
}

TEST(Components, NameAndTagAreStoredProperties) {
    TComponent c;
    EXPECT_TRUE(c.setStoredProperty("Name", StoredValue(std::string("Table1"))));
    EXPECT_TRUE(c.setStoredProperty("Tag", StoredValue(std::int64_t(7))));
    // The result tells whether the value was taken. A known property with a value of the wrong
    // type and an unknown property both give false, and the tag keeps its 7.
    EXPECT_FALSE(c.setStoredProperty("Tag", StoredValue(std::string("x"))));
    EXPECT_FALSE(c.setStoredProperty("Color", StoredValue(std::string("clRed"))));
    EXPECT_EQ(c.name(), "Table1");
    EXPECT_EQ(c.tag(), 7);
}

TEST(Components, SameTextIgnoresCaseOfLatinAndCyrillicLetters) {
    EXPECT_TRUE(sameText("FIRMA", "firma"));
    EXPECT_TRUE(sameText("Наименование", "НАИМЕНОВАНИЕ"));
    // The letter ё lies outside the continuous а to я range in Unicode, so a comparison that
    // merely shifts that range would miss this pair.
    EXPECT_TRUE(sameText("ёлка", "Ёлка"));
    EXPECT_FALSE(sameText("Naim", "Naim_1"));
    EXPECT_FALSE(sameText("Naim", "Nalm"));
}

// Writes "<tag> <notice>" for every notice it hears.
class Listener : public TDataLink {
  public:
    Listener(std::vector<std::string>& log, std::string tag, bool visual)
        : TDataLink(visual), m_log(log), m_tag(std::move(tag)) {}
    // The state is asked for at the moment of the notice, so the recorded word shows what a link
    // sees while it is being told.
    void activeChanged() override { note(active() ? "active" : "inactive"); }
    void stateChanged() override { note("state"); }
    void dataSetChanged() override { note("changed"); }
    void settlePendingRows() override { note("settle"); }
    // The attempt is recorded before the answer is given, so a link that declines still shows up
    // in the list.
    bool focusField(TField&) override {
        note("focus");
        return m_takesFocus;
    }
    bool m_takesFocus = false;

  private:
    void note(const std::string& s) { m_log.push_back(m_tag + " " + s); }
    std::vector<std::string>& m_log;
    std::string m_tag;
};

class DataSourceOrder : public ::testing::Test {
  protected:
    DataSourceOrder() : session("Default", fakeFactory(world)) {
        addFirmaTables(world);
        table.setName("Table1");
        table.setSession(&session);
        table.setDatabaseName("FIRMA");
        table.setTableName("NAIM.db");
        source.setDataSet(&table);
    }
    FakeWorld world;
    TSession session;
    TTable table;
    TDataSource source;
    // The listeners hold a reference to this list. They are locals of the test bodies, so they are
    // gone before the fixture destroys it.
    std::vector<std::string> heard;
};

TEST_F(DataSourceOrder, NonVisualLinksFirstThenVisualLastAttachedFirstInEach) {
    Listener grid1(heard, "grid1", true);
    Listener master1(heard, "master1", false);
    Listener grid2(heard, "grid2", true);
    Listener master2(heard, "master2", false);
    // Attached alternately on purpose of the order check: visual, non-visual, visual, non-visual.
    // The expected order is neither this one nor its plain reverse, but master2, master1, grid2,
    // grid1.
    for (TDataLink* l : std::vector<TDataLink*>{&grid1, &master1, &grid2, &master2}) {
        l->setDataSource(&source);
    }
    table.open();
    // One notice reaches all four links before the next one begins: four times "active", then four
    // times "state".
    EXPECT_EQ(heard, (std::vector<std::string>{"master2 active", "master1 active", "grid2 active",
                                               "grid1 active", "master2 state", "master1 state",
                                               "grid2 state", "grid1 state"}));
    heard.clear();
    source.dataEvent(DataEvent::SettlePendingRows);
    EXPECT_EQ(heard, (std::vector<std::string>{"master2 settle", "master1 settle", "grid2 settle",
                                               "grid1 settle"}));
}

TEST_F(DataSourceOrder, FocusStopsAtTheFirstLinkThatTakesIt) {
    Listener a(heard, "a", true);
    Listener b(heard, "b", true);
    a.setDataSource(&source);
    b.setDataSource(&source);
    // b was attached last and is therefore asked first. Since it accepts, a is not asked and
    // leaves no entry.
    b.m_takesFocus = true;
    table.open();
    heard.clear();
    table.fieldByName("Naim").focusControl();
    EXPECT_EQ(heard, (std::vector<std::string>{"b focus"}));
}

TEST_F(DataSourceOrder, InactiveDataSetPassesOnlyTheChangeIntoInactive) {
    Listener grid(heard, "grid", true);
    grid.setDataSource(&source);
    // The table is still closed, so both events stop at the source. The later closing must get
    // through all the same, or a grid would go on showing rows of a closed table.
    source.dataEvent(DataEvent::DataSetChanged);
    source.dataEvent(DataEvent::SettlePendingRows);
    EXPECT_TRUE(heard.empty());
    table.open();
    table.close();
    EXPECT_EQ(heard, (std::vector<std::string>{"grid active", "grid state", "grid inactive",
                                               "grid state"}));
}

TEST_F(DataSourceOrder, DisabledSourceIsInactiveForItsLinks) {
    Listener grid(heard, "grid", true);
    grid.setDataSource(&source);
    table.open();
    EXPECT_EQ(source.state(), DataSetState::Browse);
    // Disabling changes what the source reports to its links without closing the table, which is
    // why enabling it again makes the grid active with no second open().
    source.setEnabled(false);
    EXPECT_EQ(source.state(), DataSetState::Inactive);
    EXPECT_FALSE(grid.active());
    heard.clear();
    source.dataEvent(DataEvent::DataSetChanged);
    EXPECT_TRUE(heard.empty());
    source.setEnabled(true);
    EXPECT_TRUE(grid.active());
}

TEST_F(DataSourceOrder, DestroyedTableIsDroppedByItsDataSource) {
    auto t = std::make_unique<TTable>();
    TDataSource s;
    Listener grid(heard, "grid", true);
    grid.setDataSource(&s);
    EXPECT_TRUE(s.setStoredReference("DataSet", t.get()));
    // The reference arrives as a plain component, so the source has to check that it is a dataset.
    // A refusal leaves the earlier reference in place.
    EXPECT_FALSE(s.setStoredReference("DataSet", &s));  // not a dataset
    // The table goes first while the source still points to it. Both the source and the link that
    // reads through it must then give null, not a dangling pointer.
    t.reset();
    EXPECT_EQ(s.dataSet(), nullptr);
    EXPECT_EQ(grid.dataSet(), nullptr);
}

TEST_F(DataSourceOrder, DestroyedDataSourceDetachesItsLinks) {
    Listener grid(heard, "grid", true);
    {
        // A second source on the same table, destroyed at the end of this block while the table is
        // open and the outer grid is still attached.
        TDataSource s;
        s.setDataSet(&table);
        grid.setDataSource(&s);
        table.open();
        heard.clear();
    }
    EXPECT_EQ(grid.dataSource(), nullptr);
    // A link that loses its source hears a single "inactive" and no "state" after it, unlike the
    // closing of a table, which gives both.
    EXPECT_EQ(heard, (std::vector<std::string>{"grid inactive"}));
    EXPECT_TRUE(table.dataSources().size() == 1u);  // only the fixture's source is left
}

// The window's eight components in stored order; destroying the owner goes from last to first,
// so the stock table closes before the goods table and the connection stays until the session
// ends.
TEST(FormOrder, StockTableClosesBeforeGoodsTableAndTheConnectionOutlivesBoth) {
    FakeWorld world;
    addFirmaTables(world);
    TSession session("Default", fakeFactory(world));
    {
        TComponent form;
        form.setName("Form1");
        // The order of these four lines counts twice: loading is finished in this order, and the
        // form destroys them in the reverse one.
        auto* table1 = new TTable(&form);
        auto* source1 = new TDataSource(&form);
        auto* table2 = new TTable(&form);
        auto* source2 = new TDataSource(&form);
        const std::pair<TComponent*, const char*> names[] = {{table1, "Table1"},
                                                             {source1, "DataSource1"},
                                                             {table2, "Table2"},
                                                             {source2, "DataSource2"}};
        for (const auto& [c, n] : names) {
            // Loading must begin before any property is set. Until loaded() is called, Active =
            // true is merely remembered, so a table can't open before its names and references are
            // complete.
            c->beginLoading();
            c->setStoredProperty("Name", StoredValue(std::string(n)));
        }
        table1->setSession(&session);
        table2->setSession(&session);
        table1->setStoredProperty("DatabaseName", StoredValue(std::string("FIRMA")));
        table1->setStoredProperty("TableName", StoredValue(std::string("NAIM.db")));
        table1->setStoredProperty("Active", StoredValue(true));
        table2->setStoredProperty("DatabaseName", StoredValue(std::string("FIRMA")));
        table2->setStoredProperty("IndexName", StoredValue(std::string("Naim")));
        table2->setStoredProperty("MasterFields", StoredValue(std::string("Naim")));
        table2->setStoredProperty("TableName", StoredValue(std::string("NALICH.DB")));
        table2->setStoredProperty("Active", StoredValue(true));
        // References after the last component, by name.
        EXPECT_TRUE(source1->setStoredReference("DataSet", form.findComponent("Table1")));
        // Joined by name lookup once the components exist, so a reference may point to a component
        // created earlier or later.
        EXPECT_TRUE(table2->setStoredReference("MasterSource", form.findComponent("DataSource1")));
        EXPECT_TRUE(source2->setStoredReference("DataSet", form.findComponent("Table2")));
        // Both tables already have Active set, yet the engine has not been started, which proves
        // that the opening was put off.
        EXPECT_FALSE(world.logged("start"));
        // Table1 comes before Table2 in this list, so the master has its current row by the time
        // the detail table opens on "Bread".
        for (TComponent* c : form.components()) {
            c->loaded();
        }
        EXPECT_TRUE(table1->active());
        EXPECT_TRUE(table2->active());
        // Both tables share one database object, which counts each open dataset: 2 here, and 0
        // once the form is gone.
        EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 2);
        EXPECT_EQ(std::get<std::string>(table2->fieldByName("Naim").value()), "Bread");
        world.log.clear();
    }
    EXPECT_EQ(world.log,
              (std::vector<std::string>{"close cursor NALICH.DB", "close cursor NAIM.db"}));
    ASSERT_NE(session.findDatabase("FIRMA"), nullptr);
    // A count of 0 doesn't close the connection. The database stays connected until session.end()
    // closes it just before the engine.
    EXPECT_TRUE(session.findDatabase("FIRMA")->connected());
    EXPECT_EQ(session.findDatabase("FIRMA")->dataSetCount(), 0);
    session.end();
    EXPECT_EQ(world.log, (std::vector<std::string>{"close cursor NALICH.DB", "close cursor NAIM.db",
                                                   "close database FIRMA", "end"}));
}

}  // namespace
}  // namespace firma::test
