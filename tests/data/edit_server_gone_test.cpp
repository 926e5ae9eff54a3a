// The server's connection lost under the tables: browsing and posting report it, the tables go
// on with the next action, and nothing posted is lost. (Skipped on table files.)
#include "edit_fixture.h"

namespace firma::test {
namespace {

class ServerGone : public TwoTables {
  protected:
    void SetUp() override {
        if (!onServer()) {
            GTEST_SKIP() << "about a database server";
        }
        TwoTables::SetUp();
        openBoth();
    }
    // The server ends every session of the test's database (as a restart does).
    void dropConnections() {
        ASSERT_EQ(tables.serverSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE "
                                   "datname = current_database() AND pid <> pg_backend_pid()"),
                  "");
    }
    static const std::string& lost() {
        static const std::string text = engine::statusText(engine::Code::ConnectionLost);
        return text;
    }
};

TEST_F(ServerGone, BrowsingReportsItAndTheNextMoveGoesOn) {
    dropConnections();
    // The goods rows are in the window; the stock table, following, asks the server first.
    std::string message = failure([&] { goods->moveBy(1); });
    EXPECT_EQ(message.rfind(lost(), 0), 0u) << message;
    EXPECT_NE(message.find("Alias: FIRMA"), std::string::npos) << message;
    goods->moveBy(1);
    EXPECT_EQ(current(*goods), "Soap");
    EXPECT_EQ(text(*stock, "Kol"), "1");  // the stock table follows again
    // A move of the goods table itself that finds the server gone does not happen.
    dropConnections();
    message = failure([&] { goods->first(); });
    EXPECT_EQ(message.rfind(lost(), 0), 0u) << message;
    goods->first();
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(text(*stock, "Kol"), "3");
}

TEST_F(ServerGone, APostThatFindsItGoneKeepsTheEditAndAnEditAgainPosts) {
    goods->edit();
    goods->fieldByName("Price").setText("4.5");
    dropConnections();
    // The record's lock went with the session: the post is refused and nothing is written,
    // the values stay in the working copy.
    const std::string message = failure([&] { goods->post(); });
    EXPECT_EQ(message.rfind(lost(), 0), 0u) << message;
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    EXPECT_DOUBLE_EQ(goods->fieldByName("Price").asFloat(), 4.5);
    EXPECT_EQ(goodsFile().front(), "Bread|1.0");
    // Cancel and edit again: a new lock, the row read afresh, and the post stays.
    goods->cancel();
    goods->edit();
    goods->fieldByName("Price").setText("4.5");
    goods->post();
    EXPECT_EQ(goodsFile().front(), "Bread|4.5");
    dropConnections();
    EXPECT_EQ(goodsFile().front(), "Bread|4.5");
}

}  // namespace
}  // namespace firma::test
