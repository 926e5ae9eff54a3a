// The grid's key table on a real goods table of 20 records (5 visible rows), one test per group
// of keys: rows, pages and the window's edges, columns, Tab, Insert, Ctrl+Delete, Esc, F2 and
// Enter, and the keys an open editor passes on or keeps. The table file is read back afterwards:
// what was posted is in it, what was cancelled or left untouched is not.
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <algorithm>

#include "grid_edit_support.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

// The count comes from a query on the table file, not from the dataset behind the grid, so a
// record still being edited or inserted does not show in it. An empty result makes at() throw,
// which fails the test.
int goodsRows(const std::string& path) {
    return std::stoi(columnOf(path, "SELECT count(*) FROM NAIM").at(0));
}

// The appended record lives in the dataset alone until something is typed into it. Up and Esc are
// two ways to drop it, and both have to land on record 20 again.
TEST_F(GridEditTest, UpAndDownMoveOneRecordAndDownPastTheEndAppendsAnUntouchedRecord) {
    makeGoods(20);
    showGrid();
    key(Qt::Key_Down);
    EXPECT_EQ(currentName(), itemName(2));
    key(Qt::Key_Up);
    EXPECT_EQ(currentName(), itemName(1));
    key(Qt::Key_Up);  // on the first record: stays
    EXPECT_EQ(currentName(), itemName(1));
    EXPECT_EQ(state(), DataSetState::Browse);

    key(Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(currentName(), itemName(20));
    key(Qt::Key_Down);  // past the last record: a new blank record at the end
    EXPECT_EQ(state(), DataSetState::Insert);
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Insert);
    EXPECT_EQ(currentName(), "");
    // Rows count from 0, so 4 is the last of the five. Records 16 to 20 were showing; the window
    // scrolls by one and now holds 17 to 20 and the blank record.
    EXPECT_EQ(m_grid->currentRow(), 4);
    key(Qt::Key_Down);  // again: nothing
    EXPECT_EQ(state(), DataSetState::Insert);
    EXPECT_EQ(m_grid->currentRow(), 4);
    key(Qt::Key_Up);  // removes it
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(currentName(), itemName(20));
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Arrow);
    key(Qt::Key_Down);
    EXPECT_EQ(state(), DataSetState::Insert);
    key(Qt::Key_Escape);  // and so does Esc
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(currentName(), itemName(20));
    // Two blank records were begun and dropped, so the file must still hold the 20 it started
    // with.
    EXPECT_EQ(goodsRows(goodsPath()), 20);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GridEditTest, PageAndControlKeysMoveByPagesAndToTheWindowsEdges) {
    makeGoods(20);
    showGrid();
    // The record counts from 1, as itemName() does, while the row counts from 0 within the window.
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        int record;
        int row;
    };
    // The steps run on from each other, so their order matters. PageDown goes from 1 to 6 and then
    // to 11, leaving records 7 to 11 in the window; that is why Ctrl+Up gives 7 on row 0. PageUp
    // from 11 goes five back to 6, now on the top row. A step put in the middle changes what the
    // later ones must expect.
    const Step steps[] = {
        {Qt::Key_PageDown, Qt::NoModifier, 6, 4},
        {Qt::Key_PageDown, Qt::NoModifier, 11, 4},
        {Qt::Key_Up, Qt::ControlModifier, 7, 0},        // the record on the first row
        {Qt::Key_Down, Qt::ControlModifier, 11, 4},     // on the last row
        {Qt::Key_PageUp, Qt::ControlModifier, 7, 0},
        {Qt::Key_PageDown, Qt::ControlModifier, 11, 4},
        {Qt::Key_PageUp, Qt::NoModifier, 6, 0},
        {Qt::Key_End, Qt::ControlModifier, 20, 4},
        {Qt::Key_Home, Qt::ControlModifier, 1, 0},
        {Qt::Key_PageUp, Qt::NoModifier, 1, 0},
        {Qt::Key_Down, Qt::ShiftModifier, 2, 1},        // Shift changes nothing
        {Qt::Key_Down, Qt::AltModifier, 3, 2},          // nor does Alt
    };
    for (const Step& s : steps) {
        key(s.key, s.mods);
        EXPECT_EQ(currentName(), itemName(s.record)) << "key " << s.key << " mods " << s.mods;
        EXPECT_EQ(m_grid->currentRow(), s.row) << "key " << s.key << " mods " << s.mods;
    }
    EXPECT_EQ(state(), DataSetState::Browse);
}

// Three records fill rows 0 to 2 of five. Ctrl+Down aims at the bottom row, finds no record there
// and must stop at record 3 on row 2, without starting a new one.
TEST_F(GridEditTest, ControlDownOnAWindowThatIsNotFullGoesToTheLastRecord) {
    makeGoods(3);
    showGrid();
    key(Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(currentName(), itemName(3));
    EXPECT_EQ(m_grid->currentRow(), 2);
}

TEST_F(GridEditTest, LeftRightHomeAndEndChangeTheColumnWithoutWrapping) {
    makeGoods(5);
    showGrid();
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        int column;
    };
    // Columns count from 0, so 2 is the last of three. Ctrl+Left and Ctrl+Right act like Home and
    // End here, and Shift+Left is a plain Left: it goes from 2 to 1.
    const Step steps[] = {
        {Qt::Key_Left, Qt::NoModifier, 0},  // the first column: nothing
        {Qt::Key_Right, Qt::NoModifier, 1},
        {Qt::Key_Right, Qt::NoModifier, 2},
        {Qt::Key_Right, Qt::NoModifier, 2},  // the last: nothing, no wrap
        {Qt::Key_Home, Qt::NoModifier, 0},
        {Qt::Key_End, Qt::NoModifier, 2},
        {Qt::Key_Left, Qt::ControlModifier, 0},
        {Qt::Key_Right, Qt::ControlModifier, 2},
        {Qt::Key_Left, Qt::ShiftModifier, 1},
    };
    for (const Step& s : steps) {
        key(s.key, s.mods);
        EXPECT_EQ(m_grid->currentColumn(), s.column) << "key " << s.key << " mods " << s.mods;
        // Five records are there to move to, so this shows that plain Home and End change the
        // column and leave the record alone when there are several columns.
        EXPECT_EQ(currentName(), itemName(1)) << "key " << s.key;
    }
}

TEST_F(GridEditTest, HomeAndEndWithASingleColumnGoToTheFirstAndLastRecord) {
    // With one column Home and End have no other column to go to, so they take over what Ctrl+Home
    // and Ctrl+End do in a wider grid. The four rows let the first and last record be told from
    // their neighbours.
    makeTable("ONE.db", {column("Naim", engine::FieldType::String, 10)}, {"Naim"},
              {{std::string("a")}, {std::string("b")}, {std::string("c")}, {std::string("d")}});
    showTable("ONE.db");
    key(Qt::Key_End);
    EXPECT_EQ(currentName(), "d");
    key(Qt::Key_Home);
    EXPECT_EQ(currentName(), "a");
    // Tab in a single column runs Down's rule.
    key(Qt::Key_Tab);
    EXPECT_EQ(currentName(), "b");
}

TEST_F(GridEditTest, TabGoesRoundTheColumnsAndOnToTheNextRecord) {
    makeGoods(3);
    showGrid();
    struct Step {
        int key;
        Qt::KeyboardModifiers mods;
        int record;  // 0: the new record
        int column;
    };
    // Each step starts where the one before ended. From record 1, column 0, two Tabs reach column
    // 2, the third goes to record 2, column 0, and Backtab returns to record 1, column 2. Alt+Tab
    // leaves that as it is, and the last step goes back one column to 1.
    const Step steps[] = {
        {Qt::Key_Tab, Qt::NoModifier, 1, 1},
        {Qt::Key_Tab, Qt::NoModifier, 1, 2},
        {Qt::Key_Tab, Qt::NoModifier, 2, 0},        // past the last column: the next record
        {Qt::Key_Backtab, Qt::ShiftModifier, 1, 2},  // before the first: the previous record
        {Qt::Key_Tab, Qt::AltModifier, 1, 2},       // not with Alt
        {Qt::Key_Tab, Qt::ShiftModifier, 1, 1},     // Shift+Tab as some keyboards send it
    };
    for (const Step& s : steps) {
        key(s.key, s.mods);
        EXPECT_EQ(currentName(), itemName(s.record)) << "key " << s.key << " mods " << s.mods;
        EXPECT_EQ(m_grid->currentColumn(), s.column) << "key " << s.key << " mods " << s.mods;
        EXPECT_EQ(QApplication::focusWidget(), m_grid) << "Tab left the grid";
    }
    // The last column of the last record: a new record, first column.
    key(Qt::Key_End, Qt::ControlModifier);
    // Ctrl+End picks the record and plain End the column; both are needed to stand on the very
    // last cell, record 3, column 2, from which Tab has to append.
    key(Qt::Key_End);
    key(Qt::Key_Tab);
    EXPECT_EQ(state(), DataSetState::Insert);
    EXPECT_EQ(m_grid->currentColumn(), 0);
    EXPECT_EQ(QApplication::focusWidget(), m_grid);
    // Untouched, it goes when the grid moves on (Shift+Tab: Up's rule).
    key(Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(currentName(), itemName(3));
    EXPECT_EQ(m_grid->currentColumn(), 2);
    EXPECT_EQ(goodsRows(goodsPath()), 3);
}

TEST_F(GridEditTest, TabNeverLeavesTheGridForAnotherControl) {
    makeGoods(3);
    showGrid();
    // Qt normally uses Tab to hand the focus to the next control, so a second one that accepts
    // focus gives it somewhere to go. The window is its parent and deletes it.
    auto* other = new QLineEdit(m_window.get());
    other->setGeometry(10, 140, 100, 20);
    other->show();
    // Focus is set again after the line edit is shown, and pending events are run, so that the
    // loop starts from a known focus.
    m_grid->setFocus();
    QApplication::processEvents();
    // Even steps send Shift+Tab and odd ones Tab, so the keys keep going back and forth around the
    // first cell, where a step backwards has no earlier cell to go to.
    for (int i = 0; i < 12; ++i) {
        key(i % 2 ? Qt::Key_Tab : Qt::Key_Backtab, i % 2 ? Qt::NoModifier : Qt::ShiftModifier);
        ASSERT_EQ(QApplication::focusWidget(), m_grid) << "after " << i + 1 << " keys";
    }
    // Nor from an open editor.
    key(Qt::Key_F2);
    // Without an open editor the next Tab would just repeat what the loop has tested.
    ASSERT_TRUE(editorOpen());
    key(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), m_grid);
}

TEST_F(GridEditTest, TabAtTheEndOfATableThatCannotBeModifiedWrapsInTheSameRecord) {
    makeGoods(3);
    // The write permission goes after the table is made, which needs it, and before showGrid()
    // opens the table, so that it is opened as one that cannot be changed.
    ASSERT_EQ(::chmod(goodsPath().c_str(), 0444), 0);
    showGrid();
    // Guards the setup: if the table still took changes, Tab on the last cell would append a
    // record and the checks below would fail for the wrong reason.
    ASSERT_FALSE(m_table->canModify());
    key(Qt::Key_End, Qt::ControlModifier);
    key(Qt::Key_End);
    key(Qt::Key_Tab);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(currentName(), itemName(3));
    EXPECT_EQ(m_grid->currentColumn(), 0);
    // With no tab stop at all (a read-only grid) it stays put.
    m_grid->setReadOnly(true);
    // The wrap left the grid in column 0. Going back to column 2 first lets the check tell staying
    // put from wrapping again.
    key(Qt::Key_End);
    key(Qt::Key_Tab);
    EXPECT_EQ(currentName(), itemName(3));
    EXPECT_EQ(m_grid->currentColumn(), 2);
    // Down at the end, Insert and Ctrl+Delete do nothing either.
    m_grid->setReadOnly(false);
    // The grid itself is writable again at this point, so it is the table alone that has to hold
    // these three keys back.
    key(Qt::Key_Down);
    key(Qt::Key_Insert);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(state(), DataSetState::Browse);
    // Ctrl+Delete has to give up before it asks, not ask and then fail to delete.
    EXPECT_EQ(confirmations(), 0);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GridEditTest, InsertPutsANewRecordBeforeTheCurrentOneAndTypedValuesArePosted) {
    makeGoods(10);
    showGrid();
    key(Qt::Key_Down);
    key(Qt::Key_Down);  // record 3 on row 2
    key(Qt::Key_Insert);
    EXPECT_EQ(state(), DataSetState::Insert);
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Insert);
    EXPECT_EQ(m_grid->currentRow(), 2);
    // The second argument is a row of the window. The new record took row 2, so record 3, which
    // stood there, is now on row 3 and record 4 on row 4.
    EXPECT_EQ(m_table->displayTextAt(m_table->fieldByName("Naim"), 3), itemName(3));
    EXPECT_EQ(m_table->displayTextAt(m_table->fieldByName("Naim"), 4), itemName(4));
    // Ctrl+Insert is not Insert.
    key(Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(state(), DataSetState::Insert);
    // The name goes into column 0, Tab carries on to Kod in the same record, and Down leaves the
    // record, which is what posts both values.
    type("Item 02b");
    key(Qt::Key_Tab);
    type("77");
    key(Qt::Key_Down);  // posts
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(queryFile(goodsPath(), "SELECT Naim, Kod FROM NAIM WHERE Naim = 'Item 02b'"),
              (std::vector<std::vector<std::string>>{{"Item 02b", "77"}}));
    // An untouched inserted record is not stored.
    key(Qt::Key_Insert);
    key(Qt::Key_Down);
    EXPECT_EQ(state(), DataSetState::Browse);
    // Ten records and the posted one make 11; the second insert, left untouched, adds nothing.
    EXPECT_EQ(goodsRows(goodsPath()), 11);
}

TEST_F(GridEditTest, ControlDeleteAsksAndDeletesOnlyOnOk) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_Down);
    // The answer is set before the key is sent, because the question is asked and answered while
    // the key is being handled.
    answer(ui::DialogAnswer::Button::Cancel);
    key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(confirmations(), 1);
    EXPECT_EQ(ui::DialogService::shown().back().caption, "Confirm");
    EXPECT_EQ(ui::DialogService::shown().back().text, "Delete record?");
    EXPECT_EQ(goodsRows(goodsPath()), 5);
    EXPECT_EQ(currentName(), itemName(2));

    answer(ui::DialogAnswer::Button::Ok);
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(confirmations(), 2);
    EXPECT_EQ(currentName(), itemName(3));  // the one that followed
    // The file is read in name order, so the comparison does not depend on how the records are
    // stored.
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Naim FROM NAIM ORDER BY Naim"),
              (std::vector<std::string>{itemName(1), itemName(3), itemName(4), itemName(5)}));
    // Delete without Ctrl does nothing.
    key(Qt::Key_Delete);
    EXPECT_EQ(confirmations(), 2);
    EXPECT_EQ(goodsRows(goodsPath()), 4);
    // A new record is only dropped.
    key(Qt::Key_Insert);
    answer(ui::DialogAnswer::Button::Ok);
    // Dropping a record that was never stored still asks first and uses up the answer set above:
    // this is the third confirmation, counted at the end of the test.
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(currentName(), itemName(3));
    EXPECT_EQ(goodsRows(goodsPath()), 4);
    // A read-only grid asks nothing.
    m_grid->setReadOnly(true);
    key(Qt::Key_Delete, Qt::ControlModifier);
    // Still 3, made up of Cancel, Ok and the dropped new record. The read-only grid added none,
    // and no prepared answer is left over.
    EXPECT_EQ(confirmations(), 3);
    EXPECT_FALSE(ui::DialogService::hasPendingAnswers());
}

TEST_F(GridEditTest, ControlDeleteOnAnEmptyTableShowsNoDialog) {
    makeGoods(0);
    showGrid();
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(confirmations(), 0);
    EXPECT_TRUE(errors().empty());
}

// The real box: how each answer a user can give is taken.
class ConfirmBoxAnswers : public GridEditTest,
                          public ::testing::WithParamInterface<std::pair<const char*, bool>> {};

// No answer is prepared here, so a real message box opens and blocks inside the key call until
// something closes it. Three records are made, and two must remain if the answer deletes.
TEST_P(ConfirmBoxAnswers, OnlyOkOrEnterDeletes) {
    // Held as a std::string so that the comparisons below compare text and not pointers.
    const std::string how = GetParam().first;
    const bool deletes = GetParam().second;
    makeGoods(3);
    showGrid();
    QString title, text, okText, cancelText;
    bool questionIcon = false, okIsDefault = false;
    // The timer has to be set before the key is sent, since key() does not return while the box is
    // open. It fires in the box's own event loop. Capturing the locals by reference works because
    // the test function is still waiting in key() at that moment.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // A failed ASSERT leaves just this lambda, not the test. The captured strings then stay
        // empty and the checks after the key fail too.
        ASSERT_NE(box, nullptr);
        // Title, texts and default button are read before the answer is given, because the answer
        // closes the box.
        title = box->windowTitle();
        text = box->text();
        questionIcon = box->icon() == QMessageBox::Question;
        okText = box->button(QMessageBox::Ok)->text();
        cancelText = box->button(QMessageBox::Cancel)->text();
        okIsDefault = box->defaultButton() == box->button(QMessageBox::Ok);
        if (how == "Enter") {
            // The key goes to the box and not to a button, so it is the default button that takes
            // it. Esc and closing the window likewise end as Cancel.
            QTest::keyClick(box, Qt::Key_Return);
        } else if (how == "Esc") {
            QTest::keyClick(box, Qt::Key_Escape);
        } else if (how == "close box") {
            box->close();
        } else if (how == "OK") {
            box->button(QMessageBox::Ok)->click();
        } else {
            box->button(QMessageBox::Cancel)->click();
        }
    });
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(title, "Confirm");
    EXPECT_EQ(text, "Delete record?");
    EXPECT_TRUE(questionIcon);
    // Some platform styles put a mnemonic ampersand into button texts; it is removed so the
    // comparison holds with or without one.
    EXPECT_EQ(okText.remove('&'), "OK");
    EXPECT_EQ(cancelText.remove('&'), "Cancel");
    EXPECT_TRUE(okIsDefault);
    EXPECT_EQ(goodsRows(goodsPath()), deletes ? 2 : 3);
    EXPECT_EQ(QApplication::focusWidget(), m_grid);
}

INSTANTIATE_TEST_SUITE_P(Answers, ConfirmBoxAnswers,
                         ::testing::Values(std::make_pair("OK", true),
                                           std::make_pair("Enter", true),
                                           std::make_pair("Cancel", false),
                                           std::make_pair("Esc", false),
                                           std::make_pair("close box", false)),
                         [](const auto& info) {
                             // Google Test allows only letters, digits and underscores in these
                             // names, so "close box" becomes "close_box".
                             std::string name = info.param.first;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

TEST_F(GridEditTest, EscResetsTheCellFirstAndCancelsTheRecordSecond) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_Right);  // Kod
    type("9");
    EXPECT_EQ(editorText(), "9");
    EXPECT_EQ(state(), DataSetState::Edit);
    key(Qt::Key_Escape);
    EXPECT_FALSE(editorOpen());
    // The first Esc throws away the typed 9 and shows the stored 1 again, but the record stays in
    // Edit. It takes the second Esc to return to Browse.
    EXPECT_EQ(editorText(), "1");
    EXPECT_FALSE(m_grid->textPending());
    EXPECT_EQ(state(), DataSetState::Edit);
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Edit);
    key(Qt::Key_Escape);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Arrow);
    // A written value is cancelled by one Esc.
    type("8");
    // Return moves the 8 from the editor into the field, so no typed text is pending and the next
    // Esc goes straight to cancelling the record.
    key(Qt::Key_Return);
    EXPECT_EQ(fieldText("Kod"), "8");
    key(Qt::Key_Escape);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(fieldText("Kod"), "1");
    // Leaving the record would post any change still held, so reading 1 from the file afterwards
    // shows that the cancel was complete.
    key(Qt::Key_Down);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"1"});
    // Esc while browsing does nothing.
    key(Qt::Key_Escape);
    EXPECT_EQ(currentName(), itemName(2));
}

TEST_F(GridEditTest, EnterWritesTheTextWithoutPostingAndDownPosts) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_Right);
    type("5");
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Edit);
    EXPECT_EQ(editorText(), "5");  // the digit alone
    key(Qt::Key_Return);
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(state(), DataSetState::Edit);
    EXPECT_EQ(m_grid->currentGlyph(), TDBGrid::Glyph::Edit);
    // The field and the file differ at this point: 5 in the record being edited, still 1 in the
    // file until Down posts it.
    EXPECT_EQ(fieldText("Kod"), "5");
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"1"});  // not posted
    key(Qt::Key_Down);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"5"});
    // Enter on the grid opens the editor with all selected; Enter again closes it.
    key(Qt::Key_Enter);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editor()->selectedText(), "2");
    key(Qt::Key_Enter);
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(state(), DataSetState::Browse);  // nothing was typed
}

TEST_F(GridEditTest, TheOpenEditorPassesOnTheKeysOfTheTableAndKeepsTheCaretKeys) {
    makeGoods(10);
    showGrid();
    // Keys the editor keeps: the caret moves, the cell stays.
    struct Kept {
        int key;
        Qt::KeyboardModifiers mods;
        int cursor;  // caret position after the key, the text being "Item 01"
    };
    // The caret runs on from step to step over the seven characters of "Item 01". The last step
    // starts at 7 and goes back one word, to 5, where "01" begins.
    const Kept kept[] = {
        {Qt::Key_Home, Qt::NoModifier, 0},      {Qt::Key_Right, Qt::NoModifier, 1},
        {Qt::Key_End, Qt::NoModifier, 7},       {Qt::Key_Left, Qt::NoModifier, 6},
        {Qt::Key_Home, Qt::ControlModifier, 0}, {Qt::Key_End, Qt::ControlModifier, 7},
        {Qt::Key_Left, Qt::ControlModifier, 5},
    };
    key(Qt::Key_F2);
    for (const Kept& k : kept) {
        key(k.key, k.mods);
        ASSERT_TRUE(editorOpen()) << "key " << k.key;
        EXPECT_EQ(editor()->cursorPosition(), k.cursor) << "key " << k.key;
        EXPECT_EQ(m_grid->currentColumn(), 0) << "key " << k.key;
        EXPECT_EQ(currentName(), itemName(1)) << "key " << k.key;
    }
    // Keys it passes on: each moves and closes the editor.
    struct Passed {
        int key;
        Qt::KeyboardModifiers mods;
        int record;
        int column;
    };
    // The moves follow on from each other: 1, 2, 7, 6, 1, then column 1 and back to 0. The window
    // then shows records 1 to 5, so Ctrl+Down reaches 5 and Ctrl+Up returns to 1.
    const Passed passed[] = {
        {Qt::Key_Down, Qt::NoModifier, 2, 0},     {Qt::Key_PageDown, Qt::NoModifier, 7, 0},
        {Qt::Key_Up, Qt::NoModifier, 6, 0},       {Qt::Key_PageUp, Qt::NoModifier, 1, 0},
        {Qt::Key_Tab, Qt::NoModifier, 1, 1},      {Qt::Key_Backtab, Qt::ShiftModifier, 1, 0},
        {Qt::Key_Down, Qt::ControlModifier, 5, 0}, {Qt::Key_Up, Qt::ControlModifier, 1, 0},
    };
    for (const Passed& p : passed) {
        // Every key in the list closes the editor, so it is opened anew for each one.
        key(Qt::Key_F2);
        ASSERT_TRUE(editorOpen());
        key(p.key, p.mods);
        EXPECT_FALSE(editorOpen()) << "key " << p.key;
        EXPECT_EQ(currentName(), itemName(p.record)) << "key " << p.key;
        EXPECT_EQ(m_grid->currentColumn(), p.column) << "key " << p.key;
    }
    // Delete deletes text in the box; Shift+Insert pastes into it; Insert inserts a record.
    key(Qt::Key_F2);
    // Home puts the caret at 0 and clears any selection, so Delete takes the "I" alone and not the
    // whole text.
    key(Qt::Key_Home);
    key(Qt::Key_Delete);
    EXPECT_EQ(editorText(), "tem 01");
    editor()->selectAll();
    editor()->copy();
    // End drops the selection made for copying; otherwise the paste would replace the text with
    // itself instead of doubling it.
    key(Qt::Key_End);
    key(Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(editorText(), "tem 01tem 01");
    EXPECT_EQ(state(), DataSetState::Edit);
    // Two Escs are needed, the first for the changed text and the second for the record in Edit.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(state(), DataSetState::Browse);
    key(Qt::Key_F2);
    key(Qt::Key_Insert);
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(state(), DataSetState::Insert);
    key(Qt::Key_Escape);
    EXPECT_EQ(goodsRows(goodsPath()), 10);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Naim FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"Item 01"});
}

TEST_F(GridEditTest, WithAClosedDatasetKeysDoNothingAndEnterOpensAnEmptyEditorThatBeeps) {
    makeGoods(5);
    // The last argument leaves the dataset closed, so the grid has columns to stand on but no
    // record behind them.
    showGrid(500, 121, false);
    m_grid->setFocus();
    QApplication::processEvents();
    for (int k : {Qt::Key_Down, Qt::Key_Insert, Qt::Key_Tab, Qt::Key_F2, Qt::Key_A}) {
        key(k);
        EXPECT_FALSE(editorOpen()) << "key " << k;
    }
    key(Qt::Key_Delete, Qt::ControlModifier);
    EXPECT_EQ(confirmations(), 0);
    key(Qt::Key_Return);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "");
    type("a1");
    // One beep for each refused character, the letter and the digit alike, and the text stays
    // empty.
    EXPECT_EQ(m_beeps, 2);
    EXPECT_EQ(editorText(), "");
    key(Qt::Key_Escape);
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(QApplication::focusWidget(), m_grid);
}

TEST_F(GridEditTest, OtherControlCombinationsDoNothing) {
    makeGoods(5);
    showGrid();
    // Return and Insert do something when pressed alone, so they show that Ctrl switches that off;
    // the letters must not start an editor as typing does.
    for (int k : {Qt::Key_A, Qt::Key_V, Qt::Key_X, Qt::Key_Insert, Qt::Key_Return}) {
        key(k, Qt::ControlModifier);
        EXPECT_FALSE(editorOpen()) << "key " << k;
        EXPECT_EQ(state(), DataSetState::Browse) << "key " << k;
        EXPECT_EQ(currentName(), itemName(1)) << "key " << k;
    }
}

}  // namespace
}  // namespace firma::test
