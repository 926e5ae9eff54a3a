// The implicit database: one per name (letter case ignored), counted per open table, connected
// once and kept; the alias / directory rule; the login prompt; session passwords.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/Database.h"
#include "data/Errors.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma::test {
namespace {

// Runs a real session over a fake engine whose state and log live in `world`. The session is built
// from `world`, so `world` must stay declared first: it is then constructed before the session and
// destroyed after it.
class ImplicitDatabase : public ::testing::Test {
  protected:
    ImplicitDatabase() : session("Default", fakeFactory(world)) { addFirmaTables(world); }

    // Returns a closed table owned by the caller. It holds a plain pointer to the fixture's
    // session; as a local of the test it is destroyed before the session is.
    std::unique_ptr<TTable> makeTable(const std::string& name, const std::string& db,
                                      const std::string& tableName) {
        auto t = std::make_unique<TTable>();
        t->setName(name);
        t->setSession(&session);
        t->setDatabaseName(db);
        t->setTableName(tableName);
        return t;
    }
    // Counts log lines equal to the whole text, so a test can tell one connection from two, which
    // a yes-or-no look at the log can't.
    int count(const std::string& line) const {
        return static_cast<int>(std::count(world.log.begin(), world.log.end(), line));
    }

    FakeWorld world;
    TSession session;
};

// "FIRMA", "firma" and "Firma" all lead to one object. It keeps the spelling of the table opened
// first, and the second open raises the count without a second "open database" line.
TEST_F(ImplicitDatabase, BothTablesShareOneConnectionCountedTwice) {
    auto goods = makeTable("Table1", "FIRMA", "NAIM.db");
    auto stock = makeTable("Table2", "firma", "NALICH.DB");
    goods->open();
    stock->open();
    ASSERT_EQ(session.databases().size(), 1u);
    TDatabase* db = session.findDatabase("Firma");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db, goods->database());
    EXPECT_EQ(db, stock->database());
    EXPECT_EQ(db->dataSetCount(), 2);
    EXPECT_EQ(db->databaseName(), "FIRMA");
    EXPECT_TRUE(db->temporary());
    EXPECT_TRUE(db->keepConnection());
    EXPECT_EQ(count("open database FIRMA"), 1);
}

// With the count back at 0 the object and its engine connection remain, so `db` is still valid
// when the table opens again. Three opens in all leave a single connect in the log.
TEST_F(ImplicitDatabase, ClosingBothLeavesItConnectedAndReopeningDoesNotReconnect) {
    auto goods = makeTable("Table1", "FIRMA", "NAIM.db");
    auto stock = makeTable("Table2", "FIRMA", "NALICH.DB");
    goods->open();
    stock->open();
    stock->close();
    goods->close();
    TDatabase* db = session.findDatabase("FIRMA");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(db->dataSetCount(), 0);
    EXPECT_TRUE(db->connected());
    EXPECT_EQ(world.liveDatabases, 1);
    goods->open();
    EXPECT_EQ(db->dataSetCount(), 1);
    EXPECT_EQ(count("open database FIRMA"), 1);
}

struct PathCase {
    const char* name;
    bool directory;
};

// The rule is a static function of the name alone, so no session or fake engine is set up.
class DirectoryRule : public ::testing::TestWithParam<PathCase> {};

TEST_P(DirectoryRule, ColonBackslashOrSlashMakeADirectoryPath) {
    EXPECT_EQ(TDatabase::isDirectoryPathName(GetParam().name), GetParam().directory)
        << GetParam().name;
}

// An empty name counts as a directory and "C:" does so by its colon alone. The Cyrillic name
// contains none of the three characters and stays an alias.
INSTANTIATE_TEST_SUITE_P(Names, DirectoryRule,
                         ::testing::Values(PathCase{"FIRMA", false}, PathCase{"firma_2", false},
                                           PathCase{"", true}, PathCase{"C:", true},
                                           PathCase{"C:\\DATA", true},
                                           PathCase{"data\\firma", true},
                                           PathCase{"/srv/firma", true}, PathCase{"Фирма", false}));

// The path is not used as a database name: the local database is opened and then pointed at the
// directory. The last check makes sure the path was not also tried as an alias.
TEST_F(ImplicitDatabase, DirectoryPathOpensTheNamelessLocalDatabaseThere) {
    auto t = makeTable("Table1", "C:\\FIRMA", "NAIM.db");
    t->open();
    EXPECT_TRUE(world.logged("open database <local>"));
    EXPECT_TRUE(world.logged("set directory C:\\FIRMA"));
    EXPECT_FALSE(world.logged("open database C:\\FIRMA"));
}

TEST_F(ImplicitDatabase, UnknownAliasIsAnEngineErrorAndTheNewObjectIsDiscarded) {
    auto t = makeTable("Table1", "NOPE", "NAIM.db");
    try {
        t->open();
        // Reached only if open() doesn't throw; without it the test would pass with no error
        // raised.
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "Unknown database alias.\nAlias: NOPE");
    }
    // A failed connect must not leave its object in the list, where the next table naming "NOPE"
    // would find it.
    EXPECT_EQ(session.findDatabase("NOPE"), nullptr);
    EXPECT_TRUE(session.databases().empty());
    EXPECT_FALSE(t->active());
    EXPECT_TRUE(session.active());  // the engine stays started
}

TEST_F(ImplicitDatabase, LoginOnlyForAnAliasWithUserName) {
    int asked = 0;
    // The prompt counts its calls and would accept, so a needless prompt shows up in `asked` and
    // not as a failed open.
    session.setLoginPrompt([&](const std::string&, std::string&, std::string&) {
        ++asked;
        return true;
    });
    auto t = makeTable("Table1", "FIRMA", "NAIM.db");
    t->open();
    EXPECT_EQ(asked, 0);
}

TEST_F(ImplicitDatabase, CancelledLoginCannotConnect) {
    world.aliases["SRV"] = {"SRV", "STANDARD", {{"PATH", "/fake"}, {"USER NAME", "anna"}}};
    std::string shownUser;
    std::string shownDb;
    // The user name arrives already filled in from the alias. Returning false means the user
    // cancelled.
    session.setLoginPrompt([&](const std::string& db, std::string& user, std::string&) {
        shownDb = db;
        shownUser = user;
        return false;
    });
    auto t = makeTable("Table1", "SRV", "NAIM.db");
    try {
        t->open();
        FAIL();
    } catch (const EDatabaseError& e) {
        // Catching by reference would also accept a derived type, so the kind name is compared to
        // pin down the exact one.
        EXPECT_STREQ(e.kindName(), "EDatabaseError");
        EXPECT_EQ(e.message(), "Cannot connect to database 'SRV'");
    }
    EXPECT_EQ(shownDb, "SRV");
    EXPECT_EQ(shownUser, "anna");
    EXPECT_EQ(session.findDatabase("SRV"), nullptr);
    // The login comes before the connect, so a cancelled prompt must leave no attempt in the
    // engine's log.
    EXPECT_FALSE(world.logged("open database SRV"));
}

TEST_F(ImplicitDatabase, AcceptedLoginHandsThePasswordToTheEngine) {
    // The parameter name is in lower case here and in upper case in the other tests; the login
    // must be asked for either way.
    world.aliases["SRV"] = {"SRV", "STANDARD", {{"user name", "anna"}}};
    session.setLoginPrompt([&](const std::string&, std::string&, std::string& password) {
        password = "s3cret";
        return true;
    });
    auto t = makeTable("Table1", "SRV", "NAIM.db");
    t->open();
    EXPECT_EQ(world.lastDatabasePassword, "s3cret");
    EXPECT_TRUE(t->active());
}

TEST_F(ImplicitDatabase, ARefusedLoginIsReportedAndAskedAgain) {
    world.aliases["SRV"] = {"SRV", "POSTGRES", {{"USER NAME", "anna"}}};
    world.texts[Code::LoginFailed] = "Login refused.";
    world.serverPassword = "right";
    // One entry per prompt: the first is refused, the second matches serverPassword.
    const std::vector<std::string> typed = {"wrong", "right"};
    std::vector<std::string> usersShown;
    std::vector<std::string> reports;
    session.setLoginPrompt([&](const std::string&, std::string& user, std::string& password) {
        // Recorded before `user` is overwritten, because both are the same string. The first
        // prompt shows "anna" from the alias, the second "boris" as typed in the first.
        usersShown.push_back(user);
        user = "boris";  // the user may name another user
        // The push above makes the size 1 at the first prompt, hence index 0. A third prompt would
        // make at() throw instead of asking without end.
        password = typed.at(usersShown.size() - 1);
        return true;
    });
    session.setLoginErrorReport([&](const std::string& message) { reports.push_back(message); });
    auto t = makeTable("Table1", "SRV", "NAIM.db");
    t->open();
    EXPECT_TRUE(t->active());
    // Asked again with what was typed before; the server's message was shown in between, with
    // no password in it.
    EXPECT_EQ(usersShown, (std::vector<std::string>{"anna", "boris"}));
    // The count must be right before reports[0] is read.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "Login refused.\nServer: FATAL: password authentication failed for user \"boris\"\n"
              "Alias: SRV");
    EXPECT_EQ(world.lastDatabaseUser, "boris");
    EXPECT_EQ(world.lastDatabasePassword, "right");
}

TEST_F(ImplicitDatabase, ARefusedLoginThenCancelCannotConnect) {
    world.aliases["SRV"] = {"SRV", "POSTGRES", {{"USER NAME", "anna"}}};
    world.serverPassword = "right";
    int asked = 0;
    session.setLoginPrompt([&](const std::string&, std::string&, std::string& password) {
        password = "wrong";
        // True for the first prompt and false for the second, so the wrong password is sent once
        // and the next prompt is cancelled.
        return ++asked == 1;
    });
    auto t = makeTable("Table1", "SRV", "NAIM.db");
    try {
        t->open();
        FAIL();
    } catch (const EDatabaseError& e) {
        // The error is that of a cancelled login, not the server's refusal, since the cancel is
        // what ended the attempt.
        EXPECT_EQ(e.message(), "Cannot connect to database 'SRV'");
    }
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(world.logged("login refused anna"));
    EXPECT_EQ(session.findDatabase("SRV"), nullptr);
}

// An alias with a user name needs a login, and with no prompt set there is nobody to ask. open()
// therefore throws instead of trying to connect without a password.
TEST_F(ImplicitDatabase, WithoutALoginPromptTheLoginCountsAsCancelled) {
    world.aliases["SRV"] = {"SRV", "STANDARD", {{"USER NAME", "anna"}}};
    auto t = makeTable("Table1", "SRV", "NAIM.db");
    EXPECT_THROW(t->open(), EDatabaseError);
}

// No table is opened here: the passwords reach the engine directly through the session. Removing
// "one" leaves "two" in place, and a 256-character password is refused with an engine error.
TEST_F(ImplicitDatabase, SessionPasswordsGoToTheEngine) {
    session.addPassword("one");
    session.addPassword("two");
    EXPECT_TRUE(session.active());  // adding a password starts the session
    EXPECT_EQ(world.passwords, (std::vector<std::string>{"one", "two"}));
    session.removePassword("one");
    EXPECT_EQ(world.passwords, (std::vector<std::string>{"two"}));
    session.removeAllPasswords();
    EXPECT_TRUE(world.passwords.empty());
    try {
        session.addPassword(std::string(256, 'x'));
        FAIL();
    } catch (const EDBEngineError& e) {
        EXPECT_EQ(e.message(), "Engine failure.");
    }
}

}  // namespace
}  // namespace firma::test
