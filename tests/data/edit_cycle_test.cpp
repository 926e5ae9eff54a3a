// The record editing cycle on the goods and stock tables, as real files: states, notices in
// their order, the modified flag, the required check, what reaches the file and what does not,
// and every message of the failure table.
#include "edit_fixture.h"

namespace firma::test {
namespace {

// The recorder is attached only after both tables are open, and the log is still empty when a test
// body starts: PostOfAChangedRecordStoresItWithTheNoticesInOrder compares the whole log without
// clearing it first. Every test begins in Browse on Bread, the first goods record by key.
class EditCycle : public TwoTables {
  protected:
    void SetUp() override {
        TwoTables::SetUp();
        openBoth();
        recorder = std::make_unique<Recorder>(log, "grid1");
        recorder->setDataSource(source1.get());
    }
    // The recorder is linked to source1, which the base class destroys in closeAll, so the link
    // has to go first.
    void TearDown() override {
        recorder.reset();
        TwoTables::TearDown();
    }
    double price() const { return goods->fieldByName("Price").asFloat(); }
    std::unique_ptr<Recorder> recorder;
};

TEST_F(EditCycle, PostOfAChangedRecordStoresItWithTheNoticesInOrder) {
    goods->edit();
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    EXPECT_FALSE(goods->modified());
    goods->fieldByName("Price").setText("1.5");
    EXPECT_TRUE(goods->modified());
    // Settling posts here because the record is modified; on an untouched edit the same call
    // cancels. The pending texts are asked for twice, once by the settling and once by the post
    // inside it, which is why that notice appears twice in a row below.
    goods->settlePendingRow();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_FALSE(goods->modified());
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_DOUBLE_EQ(price(), 1.5);
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Bread|1.5", "Milk|0.9", "Soap|2.5"}));
    const std::vector<std::string> expected = {
        // edit: the settle of a browsing table, then the change of state
        "grid1: settle pending rows", "grid1: state changed", "grid1: record changed",
        "grid1: field Price",
        // settling: the settle notice, the pending texts, then the post's own notices
        "grid1: settle pending rows", "grid1: write pending texts", "grid1: write pending texts",
        "grid1: settle pending rows", "grid1: state changed", "grid1: data set changed"};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(goods->checkInvariants());
}

// The log is cleared after edit(), so the list holds the settling alone. It has one pending-texts
// notice instead of two, since no post follows; the last three notices are the ones a plain
// cancel() gives.
TEST_F(EditCycle, SettlingAnUntouchedEditCancelsItAndWritesNothing) {
    goods->edit();
    log.clear();
    goods->settlePendingRow();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    const std::vector<std::string> expected = {
        "grid1: settle pending rows", "grid1: write pending texts", "grid1: settle pending rows",
        "grid1: state changed", "grid1: data set changed"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Bread|1.0", "Milk|0.9", "Soap|2.5"}));
}

TEST_F(EditCycle, WritingTheSameValueStillCountsAsAChange) {
    goods->edit();
    // Bread's stored price is already 1.0. The modified flag follows the assignment and not a
    // comparison of values, so settling takes the posting path.
    goods->fieldByName("Price").setAsFloat(1.0);
    EXPECT_TRUE(goods->modified());
    log.clear();
    goods->settlePendingRow();
    // The post's own pending-texts notice shows that the record was posted, not cancelled.
    EXPECT_EQ(std::count(log.begin(), log.end(), "grid1: write pending texts"), 2);
}

TEST_F(EditCycle, TextThatTheGridStillHoldsIsWrittenBeforeThePost) {
    goods->edit();
    // Stands for a grid whose editor holds text the field has not received yet. The record is
    // unmodified when settling begins, so the texts must be asked for before the choice between
    // post and cancel, or 3.25 would be dropped. Writing sets the modified flag, so the condition
    // lets only the first of the two requests write.
    recorder->onWritePendingTexts = [this] {
        if (goods->state() == DataSetState::Edit && !goods->modified()) {
            goods->fieldByName("Price").setText("3.25");
        }
    };
    goods->settlePendingRow();
    EXPECT_EQ(goodsFile().front(), "Bread|3.25");
}

TEST_F(EditCycle, CancelShowsTheStoredValuesAgain) {
    goods->edit();
    goods->fieldByName("Price").setText("9");
    log.clear();
    goods->cancel();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_DOUBLE_EQ(price(), 1.0);
    EXPECT_EQ(log, (std::vector<std::string>{"grid1: settle pending rows", "grid1: state changed",
                                             "grid1: data set changed"}));
    EXPECT_EQ(goodsFile().front(), "Bread|1.0");
    // The count below stays at the three notices of the first cancel.
    goods->cancel();  // in Browse nothing happens
    EXPECT_EQ(log.size(), 3u);
}

TEST_F(EditCycle, InsertedRecordIsStoredAndCurrentAtItsPlace) {
    goods->insert();
    EXPECT_EQ(goods->state(), DataSetState::Insert);
    EXPECT_FALSE(goods->modified());
    EXPECT_TRUE(goods->fieldByName("Naim").isNull());
    goods->fieldByName("Naim").setText("Cheese");
    goods->fieldByName("Price").setText("4");
    goods->post();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    // The new record is current at its place by primary key, between Bread and Milk, not where the
    // insert began.
    EXPECT_EQ(current(*goods), "Cheese");
    EXPECT_EQ(goodsFile(),
              (std::vector<std::string>{"Bread|1.0", "Cheese|4.0", "Milk|0.9", "Soap|2.5"}));
}

TEST_F(EditCycle, InsertNoticesEndWithDataSetChanged) {
    log.clear();
    goods->insert();
    EXPECT_EQ(log, (std::vector<std::string>{"grid1: settle pending rows", "grid1: state changed",
                                             "grid1: data set changed"}));
}

// Settling an insert with no field written cancels it, just as for an untouched edit, and the
// position returns to the record that was current before insert().
TEST_F(EditCycle, UntouchedNewRecordVanishesAndTheOldOneIsCurrentAgain) {
    goods->insert();
    goods->settlePendingRow();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(goodsFile().size(), 3u);
}

// Unlike a cancelled insert, this does not return to Bread, which was current before: append()
// goes to the end of the table, and the cancel leaves the position there.
TEST_F(EditCycle, CancelledAppendLeavesTheLastRecordCurrent) {
    goods->append();
    EXPECT_EQ(goods->state(), DataSetState::Insert);
    goods->fieldByName("Naim").setText("Tea");
    goods->cancel();
    EXPECT_EQ(current(*goods), "Soap");
    EXPECT_EQ(goodsFile().size(), 3u);
}

// Only Naim is set. Price is not a required column, so the post accepts it as null and the file
// shows "<null>".
TEST_F(EditCycle, AppendedRecordIsStored) {
    goods->append();
    goods->fieldByName("Naim").setText("Apple");
    goods->settlePendingRow();
    EXPECT_EQ(current(*goods), "Apple");  // at its place in the order, the first
    EXPECT_EQ(goodsFile().front(), "Apple|<null>");
}

TEST_F(EditCycle, InsertWhileEditingSettlesTheEditFirst) {
    goods->edit();
    goods->fieldByName("Price").setText("2");
    // The edit is modified, so settling it posts it: the file already holds 2.0 while the new
    // record is still pending.
    goods->insert();
    EXPECT_EQ(goods->state(), DataSetState::Insert);
    EXPECT_EQ(goodsFile().front(), "Bread|2.0");
}

// Both ways in are tried, the table's own edit() and the data source's. The empty log shows that
// not even a settle notice goes out, so the pending price is neither posted nor cancelled.
TEST_F(EditCycle, StartEditingWhileEditingDoesNothing) {
    goods->edit();
    goods->fieldByName("Price").setText("2");
    log.clear();
    goods->edit();
    source1->edit();
    EXPECT_TRUE(log.empty());
    EXPECT_TRUE(goods->modified());
}

// Stock shows only the rows whose Naim equals that of the current goods record. Renaming Bread to
// a name no stock row carries makes the linked view empty, though the stock file still has its
// four rows.
TEST_F(EditCycle, TypingIntoAnEmptyTableStartsAnInsert) {
    stock->close();
    goods->edit();
    goods->fieldByName("Naim").setText("Nothing in stock");
    goods->post();
    stock->open();
    ASSERT_FALSE(stock->hasCurrentRecord());
    source2->edit();  // what the grid does when the user types
    EXPECT_EQ(stock->state(), DataSetState::Insert);
}

TEST_F(EditCycle, RequiredFieldNullRefusesThePostAndKeepsTheValues) {
    stock->insert();
    stock->fieldByName("Place").setText("Z");
    // This link is attached after the insert and has a log of its own, so it hears only the
    // refused post. The log is declared before the link because the recorder keeps a reference to
    // it.
    std::vector<std::string> stockLog;
    Recorder grid2(stockLog, "grid2");
    grid2.setDataSource(source2.get());
    const std::string message = failure([&] { stock->post(); });
    EXPECT_EQ(message, "Field 'Kol' must have a value");
    ASSERT_FALSE(stockLog.empty());
    EXPECT_EQ(stockLog.back(), "grid2: focus Kol");  // the column is selected first
    EXPECT_EQ(stock->state(), DataSetState::Insert);
    EXPECT_EQ(text(*stock, "Place"), "Z");
    // The test never sets Naim: the new stock record took it from the current goods record through
    // the master link.
    EXPECT_EQ(text(*stock, "Naim"), "Bread");
    EXPECT_EQ(stockFile().size(), 4u);
    stock->fieldByName("Kol").setText("5");
    stock->post();
    EXPECT_EQ(stockFile().size(), 5u);
}

TEST_F(EditCycle, KeyViolationIsTheEnginesErrorAndKeepsEveryValue) {
    goods->insert();
    goods->fieldByName("Naim").setText("Milk");
    goods->fieldByName("Price").setText("7");
    std::string message;
    // Caught by hand and not through failure(), which accepts any Exception and keeps only its
    // message; here the type matters too.
    try {
        goods->post();
        FAIL();
    } catch (const EDBEngineError& e) {
        message = e.message();
    }
    // rfind with position 0 tests for a prefix: the message must begin with the engine's own text
    // for the code, and more may follow.
    EXPECT_EQ(message.rfind(engine::statusText(engine::Code::KeyViolation), 0), 0u) << message;
    EXPECT_EQ(message.find("Table1"), std::string::npos);  // the engine's message, no name
    EXPECT_EQ(goods->state(), DataSetState::Insert);
    EXPECT_TRUE(goods->modified());
    EXPECT_EQ(text(*goods, "Naim"), "Milk");
    EXPECT_DOUBLE_EQ(price(), 7.0);
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Bread|1.0", "Milk|0.9", "Soap|2.5"}));
    // The refused post left the insert open, so correcting the key and posting again is enough;
    // Price 7 need not be entered again.
    goods->fieldByName("Naim").setText("Milk 2");
    goods->post();
    EXPECT_EQ(goodsFile().size(), 4u);
}

TEST_F(EditCycle, EditThatBreaksThePrimaryKeyIsRefusedAndTheLockStays) {
    goods->edit();
    goods->fieldByName("Naim").setText("Soap");
    EXPECT_THROW(goods->post(), EDBEngineError);
    EXPECT_EQ(goods->state(), DataSetState::Edit);
    EXPECT_EQ(text(*goods, "Naim"), "Soap");
    goods->fieldByName("Naim").setText("Barley");
    goods->post();  // the lock is still ours: the corrected record is stored
    EXPECT_EQ(goodsFile().front(), "Barley|1.0");
    EXPECT_EQ(current(*goods), "Barley");
}

TEST_F(EditCycle, PostedRecordWhoseKeyMovesItIsCurrentAtItsNewPlace) {
    goods->edit();
    goods->fieldByName("Naim").setText("Zucchini");
    goods->post();
    EXPECT_EQ(current(*goods), "Zucchini");
    EXPECT_EQ(goodsFile().back(), "Zucchini|1.0");
}

// One run of deletions from the top of the goods table. The name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores. An afterwards of "-" is what
// current() gives when no record is left.
struct DeleteCase {
    const char* name;
    std::vector<std::string> deleteFirst;  // Naims deleted before, by this table
    std::string afterwards;                // current record after the last delete
};

// WithParamInterface adds only the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the one inherited through EditCycle.
class DeleteCurrent : public EditCycle, public ::testing::WithParamInterface<DeleteCase> {};

TEST_P(DeleteCurrent, TheFollowingRecordElseThePreviousIsCurrent) {
    // Deleting from the first record onwards: Bread, then Milk, then Soap (the last).
    for (const std::string& naim : GetParam().deleteFirst) {
        // Checked before each delete, so the steps between are tested as well: the third case
        // passes through Bread, Milk and Soap before it ends at "-".
        ASSERT_EQ(current(*goods), naim);
        goods->deleteRecord();
    }
    EXPECT_EQ(current(*goods), GetParam().afterwards);
    EXPECT_EQ(goodsFile().size(), 3u - GetParam().deleteFirst.size());
    // The stock rows of a deleted product stay.
    EXPECT_EQ(stockFile().size(), 4u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeleteCurrent,
    ::testing::Values(DeleteCase{"FirstGivesTheNext", {"Bread"}, "Milk"},
                      DeleteCase{"TwoGiveTheLast", {"Bread", "Milk"}, "Soap"},
                      DeleteCase{"TheOnlyOneLeavesNone", {"Bread", "Milk", "Soap"}, "-"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EditCycle, DeletingTheLastRecordMakesThePreviousCurrent) {
    goods->append();
    goods->cancel();  // the last record, Soap, is current
    ASSERT_EQ(current(*goods), "Soap");
    // Soap has no record after it, so the position falls back to the one before.
    goods->deleteRecord();
    EXPECT_EQ(current(*goods), "Milk");
}

TEST_F(EditCycle, DeleteWhileEditingDeletesTheRecordAndItsChanges) {
    goods->edit();
    goods->fieldByName("Price").setText("5");
    goods->deleteRecord();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_EQ(goodsFile(), (std::vector<std::string>{"Milk|0.9", "Soap|2.5"}));
}

TEST_F(EditCycle, DeleteWhileInsertingOnlyDropsTheNewRecord) {
    goods->insert();
    goods->fieldByName("Naim").setText("Cheese");
    // The new record is not in the file yet, so deleting it amounts to a cancel: Bread is current
    // again and all three rows remain.
    goods->deleteRecord();
    EXPECT_EQ(goods->state(), DataSetState::Browse);
    EXPECT_EQ(current(*goods), "Bread");
    EXPECT_EQ(goodsFile().size(), 3u);
}

// The messages carry the component's name given in setUp, not the file name. The cases run in
// order on one fixture: goods in Browse, goods emptied, then stock closed. failure() returns an
// empty string when nothing is raised, so a call that wrongly succeeds fails the comparison too.
TEST_F(EditCycle, FailureMessagesCarryTheTablesName) {
    EXPECT_EQ(failure([&] { goods->post(); }), "Table1: Dataset not in edit or insert mode");
    EXPECT_EQ(failure([&] { goods->fieldByName("Price").setText("1"); }),
              "Table1: Dataset not in edit or insert mode");
    while (goods->hasCurrentRecord()) {
        goods->deleteRecord();
    }
    EXPECT_EQ(failure([&] { goods->deleteRecord(); }),
              "Table1: Cannot perform this operation on an empty dataset");
    stock->close();
    EXPECT_EQ(failure([&] { stock->deleteRecord(); }),
              "Table2: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(failure([&] { stock->settlePendingRow(); }),
              "Table2: Cannot perform this operation on a closed dataset");
    EXPECT_EQ(failure([&] { stock->edit(); }),
              "Table2: Cannot perform this operation on a closed dataset");
}

TEST_F(EditCycle, ClosingDropsThePendingChangeWithoutAWord) {
    goods->edit();
    goods->fieldByName("Price").setText("8");
    log.clear();
    stock->close();
    goods->close();
    // A single notice means that closing neither settles the row nor asks for pending texts, so
    // the price of 8 never gets to a post.
    EXPECT_EQ(log, (std::vector<std::string>{"grid1: state changed"}));
    EXPECT_EQ(goodsFile().front(), "Bread|1.0");
    goods->open();
    goods->edit();  // the lock ended with the closing
    EXPECT_EQ(goods->state(), DataSetState::Edit);
}

TEST_F(EditCycle, ClosingDropsANewRecord) {
    stock->insert();
    // With Kol filled the record would pass the required check, so the unchanged count shows that
    // it was dropped and not refused.
    stock->fieldByName("Kol").setText("9");
    stock->close();
    EXPECT_EQ(stockFile().size(), 4u);
}

// Built on TwoTables because EditCycle opens both tables in SetUp, and here the file must become
// read-only before it is opened.
class ReadOnlyFile : public TwoTables {};

TEST_F(ReadOnlyFile, RefusesEveryChangeWithTheTablesName) {
    FIRMA_TABLE_FILES_ONLY();
    ASSERT_EQ(::chmod(goodsPath().path.c_str(), 0444), 0);
    makeTables();
    goods->open();
    ASSERT_FALSE(goods->canModify());
    // The three methods share one signature, so their member pointers fit in one list. Each
    // refusal must leave the table in Browse on Bread, which is also the starting point for the
    // next call.
    for (auto op : {&TDataSet::edit, &TDataSet::insert, &TDataSet::append}) {
        EXPECT_EQ(failure([&] { (goods.get()->*op)(); }),
                  "Table1: Cannot modify a read-only dataset");
        EXPECT_EQ(goods->state(), DataSetState::Browse);
        EXPECT_EQ(current(*goods), "Bread");
    }
}

}  // namespace
}  // namespace firma::test
