// Starting the session's engine: on first use, AlreadyStarted counts as started, a refused start
// gives the start-failure message and the next use tries again.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/Errors.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma::test {
namespace {

// Exercises bringing a session's engine up and down through a table that needs it. Each fixture
// test scripts the shared fake world, by a start status or a failing factory, then opens the table
// or starts the session and reads the effects from flags, counters and the engine log. An
// exception from a failed start must leave session and table inactive, so that a later use can
// begin afresh. Ending the session undoes the openings in reverse.
class SessionStart : public ::testing::Test {
  protected:
    SessionStart() : session("Default", fakeFactory(world)), table(nullptr) {
        addFirmaTables(world);
        table.setName("Table1");
        table.setSession(&session);
        table.setDatabaseName("FIRMA");
        table.setTableName("NAIM.db");
    }
    // The member order matters: the session's factory takes the world, so the world is built
    // first, and destruction runs table, session, world, each going before what it uses.
    FakeWorld world;
    TSession session;
    TTable table;
};

TEST_F(SessionStart, NotStartedUntilATableNeedsADatabase) {
    EXPECT_FALSE(session.active());
    EXPECT_EQ(world.starts, 0);
    table.open();
    EXPECT_TRUE(session.active());
    EXPECT_EQ(world.starts, 1);
    // "start" heads the log, so the engine was up before the table asked it for a database or a
    // cursor.
    EXPECT_EQ(world.log.front(), "start");
}

TEST_F(SessionStart, RefusedStartGivesTheInitializeMessageAndIsTriedAgain) {
    // The context given here doesn't reach the user: the expected message holds the code $210B and
    // no config path.
    world.startStatus = Status::error(Code::ConfigError, "Config: /x/engine.ini line 3");
    try {
        table.open();
        FAIL() << "opening should fail";
    } catch (const EDBEngineError& e) {
        EXPECT_STREQ(e.kindName(), "EDBEngineError");
        EXPECT_EQ(e.message(),
                  "An error occurred while attempting to initialize the database engine "
                  "(error $210B)");
    }
    EXPECT_FALSE(session.active());
    EXPECT_FALSE(table.active());
    // No database object may stay behind from the failed attempt, or the retry below would meet a
    // half-made one.
    EXPECT_TRUE(session.databases().empty());

    world.startStatus = Status::ok();
    table.open();
    EXPECT_TRUE(table.active());
    // Refused starts are counted too: one refused plus one accepted makes 2.
    EXPECT_EQ(world.starts, 2);
}

TEST_F(SessionStart, MissingEngineLibraryGivesTheInitializeMessageWithItsCode) {
    world.factoryFails = true;  // the factory reports IoError
    try {
        table.open();
        FAIL() << "opening should fail";
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(),
                  "An error occurred while attempting to initialize the database engine "
                  "(error $2402)");
    }
    EXPECT_FALSE(session.active());
}

TEST_F(SessionStart, AlreadyStartedCountsAsStarted) {
    // This is an error status, yet opening must go on as if the engine had answered ok.
    world.startStatus = Status::error(Code::AlreadyStarted);
    table.open();
    EXPECT_TRUE(session.active());
    EXPECT_TRUE(table.active());
}

TEST_F(SessionStart, BusyHookBracketsTheStartEvenWhenItFails) {
    // Records the hook's argument in call order. The false after a failed start matters, because a
    // busy sign switched on by true would otherwise stay on. Two real starts give 2 + 2 = 4 calls,
    // and the third start() adds none.
    std::vector<bool> calls;
    session.setBusyHook([&](bool busy) { calls.push_back(busy); });
    world.startStatus = Status::error(Code::IoError);
    EXPECT_THROW(session.start(), EDBEngineError);
    EXPECT_EQ(calls, (std::vector<bool>{true, false}));
    world.startStatus = Status::ok();
    session.start();
    EXPECT_EQ(calls, (std::vector<bool>{true, false, true, false}));
    session.start();  // already started: nothing more
    EXPECT_EQ(calls.size(), 4u);
}

TEST_F(SessionStart, EndClosesTablesNewestFirstThenDatabaseThenEngine) {
    TTable stock;
    stock.setName("Table2");
    stock.setSession(&session);
    stock.setDatabaseName("FIRMA");
    stock.setTableName("NALICH.DB");
    table.open();
    stock.open();
    // Clearing here leaves only the closing steps in the log. NAIM.db was opened first and
    // NALICH.DB second, so NALICH.DB has to close first.
    world.log.clear();
    session.end();
    EXPECT_EQ(world.log, (std::vector<std::string>{"close cursor NALICH.DB", "close cursor NAIM.db",
                                                   "close database FIRMA", "end"}));
    EXPECT_FALSE(table.active());
    EXPECT_FALSE(stock.active());
    EXPECT_FALSE(session.active());
    EXPECT_EQ(world.liveCursors, 0);
    EXPECT_EQ(world.liveDatabases, 0);
}

TEST(DefaultSession, IsNamedDefaultAndIsOneObject) {
    EXPECT_EQ(TSession::defaultSession().sessionName(), "Default");
    // Comparing addresses shows that both calls return the same object, not two sessions with
    // equal names.
    EXPECT_EQ(&TSession::defaultSession(), &TSession::defaultSession());
}

}  // namespace
}  // namespace firma::test
