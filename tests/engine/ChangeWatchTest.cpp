// Seeing other programs' posts: a cursor's change watch wakes on another connection's commit
// (another engine, the sqlite3 shell's way or psql's way of writing) and not on the cursor's
// own; resync reads the position afresh and number() counts its number anew; a place comes
// back exactly, so that a locked row is still the one written.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <poll.h>
#include <sqlite3.h>

#include <chrono>

#include "TestSupport.h"
#include "engine/sqlite/Watch.h"
#include "engine/pg/Watch.h"

namespace firma::engine::test {
namespace {

// Waits up to `ms` for the descriptor to become readable.
bool readable(int fd, int ms) {
    if (fd < 0) {
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && (p.revents & POLLIN) != 0;
}

class ChangeWatchTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        makeGoods();
        m_cur = open("NAIM.db");
        for (const char* n : {"B", "D", "F", "H"}) {
            ASSERT_TRUE(m_cur->insert(row({std::string(n), std::int64_t(1), 2.5})).isOk());
        }
        // The other program: an engine of its own, with its own connection.
        m_otherEngine = createEngine(m_config);
        ASSERT_TRUE(m_otherEngine->start().isOk());
        ASSERT_TRUE(m_otherEngine
                        ->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "",
                                       &m_otherDb)
                        .isOk());
        ASSERT_TRUE(m_otherDb->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared,
                                         &m_other)
                        .isOk());
    }
    void TearDown() override {
        m_watch.reset();
        m_cur.reset();
        m_other.reset();
        m_otherDb.reset();
        if (m_otherEngine) {
            m_otherEngine->end();
        }
        EngineFixture::TearDown();
    }
    void watch() {
        Status s = m_cur->watchChanges(&m_watch);
        ASSERT_TRUE(s.isOk()) << describe(s);
        ASSERT_TRUE(m_watch);
    }
    // Waits for the watch's descriptor (or its slow look) and asks it.
    bool changedWithin(int ms) {
        const bool woke = m_watch->descriptor() >= 0 ? readable(m_watch->descriptor(), ms) : true;
        if (!woke) {
            return false;
        }
        bool changed = false;
        EXPECT_TRUE(m_watch->check(&changed).isOk());
        return changed;
    }
    // What the other program writes: an insert through its engine.
    void otherInserts(const std::string& name) {
        Status s = m_other->insert(row({name, std::int64_t(7), 1.0}));
        ASSERT_TRUE(s.isOk()) << describe(s);
    }
    // The way of a program that knows nothing of the engine: SQL on the file or the server.
    void rawSql(const std::string& sql) {
        if (onServer()) {
            ASSERT_EQ(m_dir.serverSql(sql), "");
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(m_dir.file("NAIM.db").c_str(), &db), SQLITE_OK);
        sqlite3_busy_timeout(db, 5000);
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        const std::string message = err ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << message;
    }
    std::string table() const { return onServer() ? "\"NAIM\"" : "NAIM"; }
    // Stands on the row named `n`.
    void standOn(Cursor& c, const std::string& n) {
        ASSERT_TRUE(c.first().isOk());
        Record r;
        std::int64_t seq;
        while (c.getNext(&r, &seq).isOk()) {
            if (text(r[0]) == n) {
                return;
            }
        }
        FAIL() << "no row " << n;
    }

    std::unique_ptr<Cursor> m_cur;
    std::unique_ptr<ChangeWatch> m_watch;
    std::unique_ptr<Engine> m_otherEngine;
    std::unique_ptr<Database> m_otherDb;
    std::unique_ptr<Cursor> m_other;
};

TEST_F(ChangeWatchTest, AnotherProgramsPostWakesTheWatchOnce) {
    watch();
    EXPECT_EQ(m_watch->pollInterval(), 0) << "a local table or a table with its trigger";
    EXPECT_FALSE(readable(m_watch->descriptor(), 200)) << "nothing changed yet";
    otherInserts("C");
    EXPECT_TRUE(changedWithin(3000));
    // Taken: quiet again until the next change.
    EXPECT_FALSE(readable(m_watch->descriptor(), 200));
    otherInserts("E");
    EXPECT_TRUE(changedWithin(3000));
}

TEST_F(ChangeWatchTest, OutsideWritersWakeTheWatch) {
    // The sqlite3 shell or psql: an update, a delete, an insert, each its own commit.
    watch();
    const struct {
        const char* what;
        std::string sql;
    } cases[] = {
        {"update", "UPDATE " + table() + " SET \"Kod\" = 5 WHERE \"Naim\" = 'D'"},
        {"delete", "DELETE FROM " + table() + " WHERE \"Naim\" = 'F'"},
        {"insert", "INSERT INTO " + table() + " (\"Naim\", \"Kod\") VALUES ('Q', 1)"},
    };
    for (const auto& c : cases) {
        rawSql(c.sql);
        EXPECT_TRUE(changedWithin(3000)) << c.what;
        EXPECT_FALSE(readable(m_watch->descriptor(), 100)) << c.what;
    }
}

TEST_F(ChangeWatchTest, TheCursorsOwnPostIsNoChange) {
    watch();
    ASSERT_TRUE(m_cur->insert(row({std::string("A"), std::int64_t(1), 1.0})).isOk());
    // The descriptor may wake (the file was written) but the check finds no change by others.
    EXPECT_FALSE(changedWithin(300));
    otherInserts("Z");
    EXPECT_TRUE(changedWithin(3000));
}

TEST_F(ChangeWatchTest, ResyncReadsThePositionAfreshAndNumbersIt) {
    standOn(*m_cur, "F");  // B D F H: F is number 3
    const Bookmark bm = m_cur->bookmark();
    EXPECT_EQ(bm.seq, 3);
    // Meanwhile: two rows before F, one after it, F's price changed, D deleted.
    otherInserts("A");
    otherInserts("C");
    otherInserts("G");
    rawSql("UPDATE " + table() + " SET \"Kod\" = 99 WHERE \"Naim\" = 'F'");
    rawSql("DELETE FROM " + table() + " WHERE \"Naim\" = 'D'");
    ASSERT_TRUE(m_cur->resync(bm).isOk());
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "F");
    EXPECT_EQ(std::get<std::int64_t>(r[1]), 99);
    EXPECT_EQ(seq, 3) << "the bookmark's number until it is counted";
    ASSERT_TRUE(m_cur->number(&seq).isOk());
    EXPECT_EQ(seq, 4);  // A B C F
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(seq, 4);
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "G");
    EXPECT_EQ(seq, 5);
    std::int64_t n = 0;
    ASSERT_TRUE(m_cur->count(&n).isOk());
    EXPECT_EQ(n, 6);
}

TEST_F(ChangeWatchTest, ResyncOnARowGoneStandsWhereItWas) {
    standOn(*m_cur, "F");
    const Bookmark bm = m_cur->bookmark();
    rawSql("DELETE FROM " + table() + " WHERE \"Naim\" = 'F'");
    otherInserts("A");
    EXPECT_EQ(m_cur->resync(bm).code(), Code::RecordNotFound);
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->number(&seq).isOk());
    EXPECT_EQ(seq, 3) << "the crack after B and D";
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "H");
    EXPECT_EQ(seq, 4);  // A B D H
    ASSERT_TRUE(m_cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "D");
    EXPECT_EQ(seq, 3);
}

TEST_F(ChangeWatchTest, ResyncUnderARangeCountsTheRangeOnly) {
    makeStock();
    std::unique_ptr<Cursor> stock = open("NALICH.DB");
    std::unique_ptr<Cursor> otherStock;
    ASSERT_TRUE(m_otherDb->openTable("NALICH.DB", OpenMode::ReadWrite, ShareMode::Shared,
                                     &otherStock)
                    .isOk());
    for (const char* n : {"B", "D", "D", "D", "F"}) {
        ASSERT_TRUE(stock->insert(row({std::string(n), std::int64_t(1)})).isOk());
    }
    ASSERT_TRUE(stock->switchIndex("Naim").isOk());
    KeyRange range;
    range.low = row({std::string("D"), Null{}});
    range.high = range.low;
    range.fields = 1;
    ASSERT_TRUE(stock->setRange(range).isOk());
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(stock->getNext(&r, &seq).isOk());
    ASSERT_TRUE(stock->getNext(&r, &seq).isOk());
    EXPECT_EQ(seq, 2);
    const Bookmark bm = stock->bookmark();
    // A row moved into the range before it (by row id the new one comes last), one moved out.
    ASSERT_TRUE(otherStock->insert(row({std::string("D"), std::int64_t(2)})).isOk());
    ASSERT_TRUE(otherStock->first().isOk());
    ASSERT_TRUE(otherStock->getNext(&r, &seq).isOk());  // B
    ASSERT_TRUE(otherStock->getCurrent(&r, &seq, LockMode::Write).isOk());
    r[0] = std::string("D");  // B moves into the range: its row id is the lowest
    ASSERT_TRUE(otherStock->modify(r).isOk());
    ASSERT_TRUE(stock->resync(bm).isOk());
    ASSERT_TRUE(stock->number(&seq).isOk());
    EXPECT_EQ(seq, 3);  // the former B, the first D, then this one
    ASSERT_TRUE(stock->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(seq, 3);
    std::int64_t n = 0;
    ASSERT_TRUE(stock->count(&n).isOk());
    EXPECT_EQ(n, 5);
}

TEST_F(ChangeWatchTest, APlaceComesBackExactlySoTheLockedRowIsTheOneWritten) {
    standOn(*m_cur, "D");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    const std::unique_ptr<CursorPlace> here = m_cur->place();
    ASSERT_TRUE(here);
    // The rows around are read again from elsewhere, as a window's refresh does.
    otherInserts("E");
    standOn(*m_cur, "H");
    ASSERT_TRUE(m_cur->resync(m_cur->bookmark()).isOk());
    ASSERT_TRUE(m_cur->returnTo(*here, 2).isOk());
    EXPECT_EQ(m_cur->bookmark().seq, 2);
    r[1] = std::int64_t(77);
    Status s = m_cur->modify(r);
    ASSERT_TRUE(s.isOk()) << describe(s);
    const auto stored = m_dir.rows("NAIM.db", "SELECT \"Naim\", \"Kod\" FROM T ORDER BY \"Naim\"");
    EXPECT_EQ(stored, (std::vector<std::string>{"B|1", "D|77", "E|7", "F|1", "H|1"}));
}

TEST_F(ChangeWatchTest, WithoutNotificationsASlowLookStillFindsTheChange) {
    FIRMA_TABLE_FILES_ONLY();
    // As on a network share: no inotify, a look every few seconds reading the data version.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_dir.file("NAIM.db").c_str(), &db), SQLITE_OK);
    auto stamp = [db](std::int64_t* out) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA data_version", -1, &st, nullptr) != SQLITE_OK) {
            return false;
        }
        const bool ok = sqlite3_step(st) == SQLITE_ROW;
        if (ok) {
            *out = sqlite3_column_int64(st, 0);
        }
        sqlite3_finalize(st);
        return ok;
    };
    std::unique_ptr<ChangeWatch> w;
    ASSERT_TRUE(detail::NativeChangeWatch::open(m_dir.file("NAIM.db"), stamp, false, &w).isOk());
    EXPECT_EQ(w->descriptor(), -1);
    EXPECT_EQ(w->pollInterval(), detail::NativeChangeWatch::kSlowLook);
    bool changed = true;
    ASSERT_TRUE(w->check(&changed).isOk());
    EXPECT_FALSE(changed);
    otherInserts("C");
    ASSERT_TRUE(w->check(&changed).isOk());
    EXPECT_TRUE(changed);
    ASSERT_TRUE(w->check(&changed).isOk());
    EXPECT_FALSE(changed);
    w.reset();
    sqlite3_close(db);
}

TEST_F(ChangeWatchTest, AServerTableWithoutTheTriggerIsLookedAtSlowly) {
    if (!onServer()) {
        GTEST_SKIP() << "about server tables";
    }
    ASSERT_EQ(m_dir.serverSql("DROP TRIGGER firma_table_changed ON \"NAIM\""), "");
    watch();
    EXPECT_EQ(m_watch->pollInterval(), detail::PgChangeWatch::kSlowLook);
    bool changed = false;
    ASSERT_TRUE(m_watch->check(&changed).isOk());
    EXPECT_TRUE(changed) << "without notices every look may have missed a change";
    // The administration puts it back; a new watch hears posts again.
    m_watch.reset();
    ASSERT_TRUE(installChangeNotices(where("NAIM.db")).isOk());
    watch();
    EXPECT_EQ(m_watch->pollInterval(), 0);
    ASSERT_TRUE(m_watch->check(&changed).isOk());
    EXPECT_FALSE(changed);
    otherInserts("C");
    EXPECT_TRUE(changedWithin(3000));
}

TEST_F(ChangeWatchTest, AServerTableNobodyWatchesSendsNoNotices) {
    if (!onServer()) {
        GTEST_SKIP() << "about server tables";
    }
    // A session that listens on the table's channel without watching (psql's LISTEN).
    const firma::test::TestCluster& c = firma::test::testCluster();
    const char* keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char* values[] = {c.host.c_str(), c.port.c_str(), c.user.c_str(), c.password.c_str(),
                            m_dir.database().c_str(), nullptr};
    PGconn* listener = PQconnectdbParams(keys, values, 0);
    ASSERT_EQ(PQstatus(listener), CONNECTION_OK);
    PGresult* r = PQexec(listener, "SELECT id FROM firma_tables WHERE name = 'NAIM'");
    ASSERT_EQ(PQntuples(r), 1);
    const std::string channel = std::string("firma_table_") + PQgetvalue(r, 0, 0);
    PQclear(r);
    PQclear(PQexec(listener, ("LISTEN " + channel).c_str()));
    auto noticed = [&](int ms) {
        bool any = false;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!any && std::chrono::steady_clock::now() < end) {
            readable(PQsocket(listener), 50);
            PQconsumeInput(listener);
            while (PGnotify* n = PQnotifies(listener)) {
                any = true;
                PQfreemem(n);
            }
        }
        return any;
    };
    otherInserts("C");
    EXPECT_FALSE(noticed(500)) << "a post with no watcher sent a notice";
    watch();  // now someone watches
    otherInserts("E");
    EXPECT_TRUE(noticed(3000));
    m_watch.reset();  // and no longer
    otherInserts("G");
    EXPECT_FALSE(noticed(500));
    // A watcher whose session ends without a word (a killed program) stops the notices too.
    watch();
    r = PQexec(listener, "SELECT pg_terminate_backend(pid) FROM firma_watchers");
    ASSERT_EQ(PQntuples(r), 1);
    PQclear(r);
    otherInserts("J");
    EXPECT_FALSE(noticed(500)) << "a gone watcher's row kept the notices coming";
    m_watch.reset();
    PQfinish(listener);
}

TEST_F(ChangeWatchTest, AUserWhoMayOnlyReadWatchesToo) {
    if (!onServer()) {
        GTEST_SKIP() << "about server users";
    }
    const std::string role = m_dir.database() + "_watcher";
    ASSERT_EQ(m_dir.serverSql("CREATE ROLE \"" + role + "\" LOGIN PASSWORD 'seen-it'; GRANT "
                              "SELECT ON \"NAIM\", firma_tables, firma_columns, firma_indexes "
                              "TO \"" + role + "\""),
              "");
    {
        std::unique_ptr<Database> db;
        Status s = m_engine->openDatabaseAs("TESTDB", OpenMode::ReadOnly, ShareMode::Shared,
                                            Login{role, "seen-it"}, &db);
        ASSERT_TRUE(s.isOk()) << describe(s);
        std::unique_ptr<Cursor> reader;
        ASSERT_TRUE(db->openTable("NAIM.db", OpenMode::ReadOnly, ShareMode::Shared, &reader).isOk());
        std::unique_ptr<ChangeWatch> w;
        s = reader->watchChanges(&w);
        ASSERT_TRUE(s.isOk()) << describe(s);
        EXPECT_EQ(w->pollInterval(), 0);
        otherInserts("C");
        ASSERT_TRUE(readable(w->descriptor(), 3000)) << "the reader was not told";
        bool changed = false;
        ASSERT_TRUE(w->check(&changed).isOk());
        EXPECT_TRUE(changed);
    }
    m_dir.serverSql("DROP OWNED BY \"" + role + "\"; DROP ROLE \"" + role + "\"");
}

TEST_F(ChangeWatchTest, ALostServerConnectionIsLeftForTheNextStatementToReport) {
    if (!onServer()) {
        GTEST_SKIP() << "about server connections";
    }
    watch();
    ASSERT_EQ(m_dir.serverSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                              "datname = current_database() AND pid <> pg_backend_pid()"),
              "");
    // The socket wakes with the server's farewell and again with the end of the stream; the
    // checks say nothing and reconnect nothing, and then the descriptor stays quiet.
    ASSERT_TRUE(readable(m_watch->descriptor(), 3000));
    for (int wakes = 0; wakes < 3 && readable(m_watch->descriptor(), 200); ++wakes) {
        bool changed = true;
        ASSERT_TRUE(m_watch->check(&changed).isOk());
        EXPECT_FALSE(changed);
    }
    EXPECT_FALSE(readable(m_watch->descriptor(), 300)) << "a dead socket keeps waking";
    // The next statement of the user finds the connection lost, as without a watch...
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->first().isOk());
    EXPECT_EQ(m_cur->getNext(&r, &seq).code(), Code::ConnectionLost);
    // ...the one after connects again, and the watch, told so, listens again.
    ASSERT_TRUE(m_cur->first().isOk());
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    EXPECT_TRUE(changedWithin(3000)) << "notices of the time between are gone";
    m_other.reset();
    m_otherDb.reset();
    ASSERT_TRUE(m_otherEngine
                    ->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "", &m_otherDb)
                    .isOk());
    ASSERT_TRUE(
        m_otherDb->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &m_other).isOk());
    otherInserts("C");
    EXPECT_TRUE(changedWithin(3000));
}

}  // namespace
}  // namespace firma::engine::test
