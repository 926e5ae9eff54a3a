// Record locks against another program: a peer process on the same table files holds, asks for
// and releases locks, changes and deletes records.
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>

#include "edit_fixture.h"

namespace firma::test {
namespace {

// Drives one program's tables against a second process that takes text commands through ask and
// answers "ok" or an error code. A test puts one side in a position, such as a held lock, a
// changed price or a deleted record, then acts from the other side and checks the exception, the
// dataset state and the rows in the file. Start and stop order matters: the peer starts before the
// tables open, and at the end the tables close before the peer goes and the base fixture tears
// down.
class AnotherUser : public TwoTables {
  protected:
    void SetUp() override {
        TwoTables::SetUp();
        peer = std::make_unique<Peer>(config);  // before this process opens anything
        openBoth();
    }
    void TearDown() override {
        closeAll();
        peer.reset();
        TwoTables::TearDown();
    }
    // Gives a status code the shape of the peer's refusal reply: uppercase hex, padded with zeros
    // to at least four digits, so the two compare as strings.
    static std::string code(engine::Code c) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
        return buf;
    }
    std::unique_ptr<Peer> peer;
};

TEST_F(AnotherUser, LockHeldThereRefusesStartEditingHere) {
    ASSERT_EQ(peer->ask("lock NAIM.db Bread"), "ok");
    std::string message;
    try {
        goods->edit();
        // Reached when edit() did not throw; FAIL() also returns, so the checks on message below
        // never run on an empty text.
        FAIL();
    } catch (const EDBEngineError& e) {
        message = e.message();
    }
    // rfind with position 0 matches at the start alone, so this is a prefix test; the message may
    // go on after the status text.
    EXPECT_EQ(message.rfind(engine::statusText(engine::Code::RecordLocked), 0), 0u) << message;
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 1.0);
    // Once the other user lets go, editing starts.
    ASSERT_EQ(peer->ask("release"), "ok");
    goods->edit();
    EXPECT_EQ(goods->state(), DataSetState::Edit);
}

// The refusal's message keeps the engine's first line and names the holder right after it: the
// other program's login, host and since when (that other program is this test's own process
// forked, so this user on this machine; on the server the cluster's user).
TEST_F(AnotherUser, TheRefusalNamesWhoHoldsTheLockAfterItsFirstLine) {
    const std::time_t before = std::time(nullptr);
    ASSERT_EQ(peer->ask("lock NAIM.db Bread"), "ok");
    const std::string user =
        onServer() ? testCluster().user : std::string(::getpwuid(::geteuid())->pw_name);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    for (auto refused : {+[](TTable& t) { t.edit(); }, +[](TTable& t) { t.deleteRecord(); }}) {
        const std::string message = failure([&] { refused(*goods); });
        const std::string first = "Record locked by another user.\nHeld by " + user + " on " +
                                  host + " since ";
        ASSERT_EQ(message.rfind(first, 0), 0u) << message;
        struct tm t {};
        const char* end = ::strptime(message.c_str() + first.size(), "%Y-%m-%d %H:%M:%S", &t);
        ASSERT_NE(end, nullptr) << message;
        t.tm_isdst = -1;
        EXPECT_GE(std::mktime(&t), before - 1) << message;
        EXPECT_LE(std::mktime(&t), std::time(nullptr) + 1) << message;
        EXPECT_EQ(std::string(end).rfind("\nTable: ", 0), 0u) << message;
    }
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    ASSERT_EQ(peer->ask("release"), "ok");
    goods->edit();  // let go: editing starts
    EXPECT_EQ(goods->state(), DataSetState::Edit);
}

TEST_F(AnotherUser, LockHeldThereRefusesDeleteHereAndTheRecordStays) {
    ASSERT_EQ(peer->ask("lock NAIM.db Bread"), "ok");
    EXPECT_THROW(goods->deleteRecord(), EDBEngineError);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(goodsFile().size(), 3u);
}

// One way to finish an edit. The name becomes the suffix of the test name, so it must be unique
// and made of letters, digits or underscores; end takes lambdas without captures.
struct Release {
    const char* name;
    void (*end)(TTable& goods);
};

class EndOfEditing : public AnotherUser, public ::testing::WithParamInterface<Release> {};

TEST_P(EndOfEditing, ReleasesTheLock) {
    goods->edit();
    goods->fieldByName("Price").setText("1.25");
    EXPECT_EQ(peer->ask("lock NAIM.db Bread"), code(engine::Code::RecordLocked));
    GetParam().end(*goods);
    // The same request that was refused during the edit now succeeds, which proves the lock has
    // gone.
    EXPECT_EQ(peer->ask("lock NAIM.db Bread"), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EndOfEditing,
    ::testing::Values(Release{"Cancel", [](TTable& t) { t.cancel(); }},
                      Release{"Post", [](TTable& t) { t.post(); }},
                      Release{"Settle", [](TTable& t) { t.settlePendingRow(); }},
                      Release{"Close", [](TTable& t) { t.close(); }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnotherUser, RefusedPostKeepsTheLock) {
    goods->edit();
    goods->fieldByName("Naim").setText("Milk");  // a key that exists
    EXPECT_THROW(goods->post(), EDBEngineError);
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    // The lock stays with the stored record Bread, although the working copy already says Milk.
    EXPECT_EQ(peer->ask("lock NAIM.db Bread"), code(engine::Code::RecordLocked));
    goods->cancel();
    EXPECT_EQ(peer->ask("lock NAIM.db Bread"), "ok");
}

TEST_F(AnotherUser, StartEditingReadsTheValueStoredMeanwhile) {
    ASSERT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 1.0);
    ASSERT_EQ(peer->ask("price Bread 1.75"), "ok");
    EXPECT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 1.0);  // not refreshed on its own
    goods->edit();
    EXPECT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 1.75);
    // The value read afresh at the start of editing does not count as a change by the user.
    EXPECT_FALSE(goods->modified());
}

TEST_F(AnotherUser, DeleteOfARecordDeletedThereCountsAsDone) {
    ASSERT_EQ(peer->ask("delete NAIM.db Bread"), "ok");
    ASSERT_EQ(current(*goods), "Bread");  // still shown here
    goods->deleteRecord();                // no message
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    // The cursor lands on the record after the missing one, just as after an ordinary delete.
    EXPECT_EQ(current(*goods), "Milk");
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Milk|0.9", "Soap|2.5"}));
}

// A writer that takes no record locks (the sqlite3 shell, psql) stores a new price between the
// start of the edit here and its post: the post is refused with the record named, nothing is
// written over that price, and the edit stays as it was typed; cancelled and started again, it
// reads the price stored meanwhile and posts.
TEST_F(AnotherUser, APostOverAChangeByAWriterWithoutLocksIsRefusedAndTheEditKept) {
    goods->edit();
    goods->fieldByName("Price").setText("1.25");
    const std::string sql = "UPDATE \"NAIM\" SET \"Price\" = 7.5 WHERE \"Naim\" = 'Bread'";
    if (onServer()) {
        ASSERT_EQ(tables.serverSql(sql), "");
    } else {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((dir + "/NAIM.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    const std::string message = failure([&] { goods->post(); });
    EXPECT_EQ(message.rfind(engine::statusText(engine::Code::RecordChanged), 0), 0u) << message;
    EXPECT_NE(message.find("Record: Naim = Bread"), std::string::npos) << message;
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    EXPECT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 1.25);
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Bread|7.5", "Milk|0.9", "Soap|2.5"}));
    // Moving on settles the row: the same refusal, and the record stays where it was.
    EXPECT_THROW(goods->moveBy(1), EDBEngineError);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    // Still locked here meanwhile.
    EXPECT_EQ(peer->ask("lock NAIM.db Bread"), code(engine::Code::RecordLocked));
    goods->cancel();
    EXPECT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 7.5);
    goods->edit();
    goods->fieldByName("Price").setText("1.25");
    goods->post();
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Bread|1.25", "Milk|0.9", "Soap|2.5"}));
}

TEST_F(AnotherUser, StockLockThereStopsTheStockEditButNotTheGoods) {
    ASSERT_EQ(peer->ask("lock NALICH.DB Bread"), "ok");
    EXPECT_THROW(stock->edit(), EDBEngineError);
    EXPECT_EQ(stock->state(), DataSetState::Browse);
    // Locks belong to one table: Bread locked in the stock file leaves Bread in the goods file
    // free to edit.
    goods->edit();
    EXPECT_EQ(goods->state(), DataSetState::Edit);
}

}  // namespace
}  // namespace firma::test
