// The live view on real tables (both drivers): with LIVE VIEW = TRUE the goods and stock tables
// show another user's posts with no action of their own, as a host waiting on their watches
// calls them; the current record stays current by its bookmark, or moves on as after a delete
// when it is gone; the stock rows follow the current product, rows moved to or from it included;
// the record being edited, and a new one, are not touched while the rows around them are read
// again, and post what the user entered. Without LIVE VIEW nothing is watched.
#include <poll.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <map>
#include <set>

#include "data/LiveView.h"
#include "edit_fixture.h"

namespace firma::test {
namespace {

using S = std::string;
using I = std::int64_t;

// What the application's event loop does for the tables' watches, by hand.
class PollingHost : public TLiveViewHost {
public:
    void watchTable(TTable& table, int descriptor, int pollInterval) override {
        watched[&table] = {descriptor, pollInterval};
    }
    void unwatchTable(TTable& table) override {
        watched.erase(&table);
        soon.erase(&table);
        numbering.erase(&table);
    }
    void lookAgainSoon(TTable& table) override { soon.insert(&table); }
    void numberSoon(TTable& table) override { numbering.insert(&table); }

    // Waits up to `ms` for a descriptor; looks at every table whose descriptor is readable
    // or that asked to be looked at again.
    void pumpOnce(int ms) {
        std::vector<pollfd> fds;
        std::vector<TTable*> tables;
        for (auto& [t, w] : watched) {
            if (w.first >= 0) {
                fds.push_back({w.first, POLLIN, 0});
                tables.push_back(t);
            }
        }
        ::poll(fds.data(), fds.size(), soon.empty() ? ms : 0);
        std::set<TTable*> look;
        look.swap(soon);
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents & POLLIN) {
                look.insert(tables[i]);
            }
        }
        for (TTable* t : look) {
            t->checkLiveView();
        }
        std::set<TTable*> number;
        number.swap(numbering);
        for (TTable* t : number) {
            t->numberLiveView();
        }
    }
    // Pumps until `done` holds, at most five seconds.
    bool until(const std::function<bool()>& done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            pumpOnce(100);
        }
        return true;
    }

    std::map<TTable*, std::pair<int, int>> watched;
    std::set<TTable*> soon;
    std::set<TTable*> numbering;
};

class LiveViewTest : public TwoTables {
protected:
    void SetUp() override {
        TwoTables::SetUp();
        ASSERT_TRUE(tables.writeAlias(config, "FIRMA", liveView()).isOk());
        // The other user: an engine of its own, with its own connection.
        m_other = engine::createEngine(config);
        ASSERT_TRUE(m_other->start().isOk());
        ASSERT_TRUE(m_other
                        ->openDatabase("FIRMA", engine::OpenMode::ReadWrite,
                                       engine::ShareMode::Shared, {}, &m_otherDb)
                        .isOk());
    }
    void TearDown() override {
        m_cursors.clear();
        m_otherDb.reset();
        if (m_other) {
            (void)m_other->end();
        }
        TwoTables::TearDown();
    }
    virtual bool liveView() const { return true; }

    void open(int goodsRows = 3, int stockRows = 3) {
        makeTables();
        session->setLiveViewHost(&host);
        goods->open();
        stock->open();
        m_goodsGrid = attachGrid(*source1, "goods", goodsRows);
        m_stockGrid = attachGrid(*source2, "stock", stockRows);
    }
    engine::Cursor& other(const std::string& table) {
        auto& c = m_cursors[table];
        if (!c) {
            EXPECT_TRUE(m_otherDb
                            ->openTable(table, engine::OpenMode::ReadWrite,
                                        engine::ShareMode::Shared, &c)
                            .isOk());
        }
        return *c;
    }
    // The other user's posts: an insert, and a change or delete of the first row whose Naim
    // (and Place, for stock) is given.
    void otherInserts(const std::string& table, const engine::Record& r) {
        const engine::Status st = other(table).insert(r);
        ASSERT_TRUE(st.isOk()) << engine::describe(st);
    }
    void otherChanges(const std::string& table, const std::string& naim, const std::string& place,
                      const std::function<void(engine::Record&)>& change) {
        engine::Cursor& c = other(table);
        ASSERT_TRUE(c.first().isOk());
        engine::Record r;
        engine::Status st;
        while ((st = c.getNext(&r, nullptr)).isOk()) {
            if (std::get<S>(r[0]) == naim && (place.empty() || std::get<S>(r[2]) == place)) {
                break;
            }
        }
        ASSERT_TRUE(st.isOk()) << "no row " << naim << " " << place;
        if (!change) {
            ASSERT_TRUE(c.deleteCurrent().isOk());
            return;
        }
        ASSERT_TRUE(c.getCurrent(&r, nullptr, engine::LockMode::Write).isOk());
        change(r);
        st = c.modify(r);
        ASSERT_TRUE(st.isOk()) << engine::describe(st);
    }
    // A writer that takes no record locks (the sqlite3 shell, psql).
    void lockless(const std::string& sql) {
        if (tables.database().empty()) {
            const std::string file = sql.find("\"NAIM\"") != std::string::npos
                                         ? dir + "/NAIM.db"
                                         : dir + "/NALICH.DB";
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
            sqlite3_busy_timeout(db, 5000);
            ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
            sqlite3_close(db);
        } else {
            ASSERT_EQ(tables.serverSql(sql), "");
        }
    }
    // The values of the window's rows, as a grid reads them to paint them, joined by ' '.
    static std::vector<std::string> rowsOf(TTable& t, const std::vector<const char*>& fields) {
        std::vector<std::string> out;
        for (int r = 0; r < t.windowRowCount(); ++r) {
            std::string line;
            t.setPaintRow(r);
            for (const char* f : fields) {
                line += (line.empty() ? "" : " ") + t.fieldByName(f).asString();
            }
            t.setPaintRow(-1);
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> goodsShown() { return rowsOf(*goods, {"Naim", "Price"}); }
    std::vector<std::string> stockShown() { return rowsOf(*stock, {"Naim", "Kol", "Place"}); }

    PollingHost host;
    std::unique_ptr<engine::Engine> m_other;
    std::unique_ptr<engine::Database> m_otherDb;
    std::map<std::string, std::unique_ptr<engine::Cursor>> m_cursors;
    std::unique_ptr<Recorder> m_goodsGrid, m_stockGrid;
};

TEST_F(LiveViewTest, OthersPostsShowInKeyOrderAndTheCurrentRecordStaysCurrent) {
    open();
    ASSERT_EQ(host.watched.size(), 2u);
    goods->moveBy(1);  // Milk, on the second row
    ASSERT_EQ(current(*goods), "Milk");
    otherInserts("NAIM.db", {S("Apple"), 0.5});
    otherChanges("NAIM.db", "Soap", "", [](engine::Record& r) { r[1] = 9.75; });
    otherChanges("NAIM.db", "Bread", "", {});
    const std::vector<std::string> want = {"Apple 0.5", "Milk 0.9", "Soap 9.75"};
    EXPECT_TRUE(host.until([&] { return goodsShown() == want; })) << testing::PrintToString(goodsShown());
    EXPECT_EQ(current(*goods), "Milk");
    EXPECT_EQ(goods->activeRow(), 1);
    EXPECT_EQ(goods->recNo(), 2);
    EXPECT_EQ(goods->recordCount(), 3);
    // Its stock rows are unchanged, and were not read again from their start.
    EXPECT_EQ(stockShown(), (std::vector<std::string>{"Milk 7 A"}));
    // A row added before it renumbers it.
    otherInserts("NAIM.db", {S("Aardvark"), 1.0});
    EXPECT_TRUE(host.until([&] { return goods->recNo() == 3; }));
    EXPECT_EQ(goods->recordCount(), 4);
    EXPECT_EQ(current(*goods), "Milk");
}

TEST_F(LiveViewTest, TheCurrentRecordDeletedElsewhereMovesOnAsAfterADelete) {
    open();
    goods->moveBy(1);  // Milk
    otherChanges("NAIM.db", "Milk", "", {});
    EXPECT_TRUE(host.until([&] { return current(*goods) == "Soap"; })) << current(*goods);
    EXPECT_EQ(goodsShown(), (std::vector<std::string>{"Bread 1", "Soap 2.5"}));
    EXPECT_EQ(goods->activeRow(), 1);
    // The stock follows the product that is current now.
    EXPECT_EQ(stockShown(), (std::vector<std::string>{"Soap 1 C"}));
}

TEST_F(LiveViewTest, TheStockFollowsRowsMovedToAndFromTheCurrentProduct) {
    open();
    ASSERT_EQ(current(*goods), "Bread");
    ASSERT_EQ(stockShown(), (std::vector<std::string>{"Bread 3 A", "Bread 4 B"}));
    otherChanges("NALICH.DB", "Milk", "A", [](engine::Record& r) { r[0] = S("Bread"); });
    otherChanges("NALICH.DB", "Bread", "B", [](engine::Record& r) { r[0] = S("Soap"); });
    otherInserts("NALICH.DB", {S("Bread"), I(9), S("Z")});
    lockless("UPDATE \"NALICH\" SET \"Kol\" = 30 WHERE \"Place\" = 'A' AND \"Kol\" = 3");
    const std::vector<std::string> want = {"Bread 30 A", "Bread 7 A", "Bread 9 Z"};
    EXPECT_TRUE(host.until([&] { return stockShown() == want; }))
        << testing::PrintToString(stockShown());
    EXPECT_EQ(stock->recordCount(), 3);
    EXPECT_EQ(current(*goods), "Bread");
}

TEST_F(LiveViewTest, TheEditedRecordIsNotTouchedWhileTheRowsAroundItAre) {
    open();
    goods->moveBy(1);  // Milk
    goods->edit();
    goods->fieldByName("Price").setText("5.5");
    otherChanges("NAIM.db", "Soap", "", [](engine::Record& r) { r[1] = 8.5; });
    otherInserts("NAIM.db", {S("Apple"), 0.5});
    lockless("UPDATE \"NAIM\" SET \"Price\" = 1.25 WHERE \"Naim\" = 'Bread'");
    // Bread's row, around the edited one, shows what is stored; Milk shows the working copy.
    EXPECT_TRUE(host.until([&] { return goodsShown().front() == "Bread 1.25"; }))
        << testing::PrintToString(goodsShown());
    EXPECT_EQ(goodsShown(), (std::vector<std::string>{"Bread 1.25", "Milk 5.5", "Soap 8.5"}));
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    EXPECT_TRUE(goods->modified());
    EXPECT_EQ(goods->activeRow(), 1);
    goods->post();
    EXPECT_EQ(goodsFile(),
              (std::vector<std::string>{"Apple|0.5", "Bread|1.25", "Milk|5.5", "Soap|8.5"}));
    EXPECT_EQ(current(*goods), "Milk");
    EXPECT_EQ(goods->recNo(), 3);
}

TEST_F(LiveViewTest, ANewRecordStaysWhileOthersAddRowsBesideIt) {
    open(3, 4);
    stock->append();
    stock->fieldByName("Kol").setText("12");
    otherInserts("NALICH.DB", {S("Bread"), I(5), S("Q")});
    EXPECT_TRUE(host.until([&] { return stock->windowRowCount() == 4; }))
        << testing::PrintToString(stockShown());
    EXPECT_EQ(stock->state(), DataSetState::Insert);
    EXPECT_EQ(stock->fieldByName("Kol").asString(), "12");
    EXPECT_EQ(stockShown(), (std::vector<std::string>{"Bread 3 A", "Bread 4 B", "Bread 5 Q",
                                                     "Bread 12 "}));
    stock->post();
    EXPECT_EQ(stockFile(), (std::vector<std::string>{"Bread|3|A", "Bread|4|B", "Bread|5|Q",
                                                     "Bread|12|<null>", "Milk|7|A", "Soap|1|C"}));
}

TEST_F(LiveViewTest, AMasterWaitsForItsDetailsPendingRowBeforeItsCurrentRecordMoves) {
    open();
    stock->edit();  // Bread 3 A
    stock->fieldByName("Kol").setText("33");
    otherChanges("NAIM.db", "Bread", "", {});  // the current product goes, elsewhere
    otherChanges("NAIM.db", "Soap", "", [](engine::Record& r) { r[1] = 4.5; });
    // The rows around the current product follow; the product itself waits, and the stock row
    // being edited is not posted by anything but the user.
    EXPECT_TRUE(host.until([&] { return goodsShown().back() == "Soap 4.5"; }))
        << testing::PrintToString(goodsShown());
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(stock->state(), DataSetState::Edit);
    EXPECT_EQ(stockFile()[0], "Bread|3|A");
    stock->post();
    // Now the product that is gone gives way, as after a delete.
    EXPECT_TRUE(host.until([&] { return current(*goods) == "Milk"; })) << current(*goods);
    EXPECT_EQ(stockShown(), (std::vector<std::string>{"Milk 7 A"}));
    EXPECT_EQ(stockFile()[0], "Bread|4|B");
    EXPECT_EQ(stockFile()[1], "Bread|33|A");
}

class PlainViewTest : public LiveViewTest {
protected:
    bool liveView() const override { return false; }
};

TEST_F(PlainViewTest, WithoutLiveViewNothingIsWatchedAndNothingIsReadAgain) {
    open();
    EXPECT_TRUE(host.watched.empty());
    otherChanges("NAIM.db", "Milk", "", [](engine::Record& r) { r[1] = 3.0; });
    for (int i = 0; i < 5; ++i) {
        host.pumpOnce(100);
    }
    EXPECT_EQ(goodsShown(), (std::vector<std::string>{"Bread 1", "Milk 0.9", "Soap 2.5"}));
}

}  // namespace
}  // namespace firma::test
