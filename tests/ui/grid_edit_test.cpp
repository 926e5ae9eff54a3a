// The in-place editor on a real goods table: where it stands and how it looks, its selection
// rules, the change test, typing with the beep, and the failure cases of writing the pending text
// (a rejected text, a refused post, a record locked elsewhere). The table file is read back: what
// was typed and posted is in it, what was refused or cancelled is not.
#include <QClipboard>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QMenu>
#include <QTimer>

#include <sys/stat.h>

#include <functional>

#include "grid_edit_support.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

// The bounding box of the pixels of `image` (inside `inner`) that differ from `background`.
QRect inkBox(const QImage& image, const QRect& inner, QRgb background) {
    QRect box;
    for (int y = inner.top(); y <= inner.bottom(); ++y) {
        for (int x = inner.left(); x <= inner.right(); ++x) {
            if (image.pixel(x, y) != background) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

TEST_F(GridEditTest, TheEditorCoversTheCellWithItsTextWhereTheCellsTextStood) {
    makeGoods(5);
    showGrid();
    // The cell's text, as the grid paints it (highlighted) on row 1.
    key(Qt::Key_Down);
    const QRect cell = m_grid->cellRect(1, 0);
    const QImage before = shot().copy(cell);
    const QRect inner = before.rect().adjusted(1, 1, -1, -1);  // inside the focus rectangle
    const QRgb highlight = m_grid->palette().color(QPalette::Highlight).rgb();
    const QRect cellInk = inkBox(before, inner, highlight);
    ASSERT_FALSE(cellInk.isEmpty());

    key(Qt::Key_F2);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editor()->geometry(), cell);
    EXPECT_EQ(editor()->parentWidget(), m_grid->viewport());
    EXPECT_FALSE(editor()->hasFrame());
    EXPECT_EQ(editor()->font(), m_grid->font());
    EXPECT_EQ(editor()->palette().color(QPalette::Base), m_grid->palette().color(QPalette::Base));
    EXPECT_EQ(QApplication::focusWidget(), editor());
    editor()->deselect();
    editor()->setCursorPosition(0);
    editor()->setReadOnly(true);  // no caret in the picture
    QApplication::processEvents();
    const QImage shown = editor()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    editor()->setReadOnly(false);
    const QRgb base = m_grid->palette().color(QPalette::Base).rgb();
    const QRect editorInk = inkBox(shown, inner, base);
    EXPECT_EQ(editorInk.topLeft(), cellInk.topLeft());
    EXPECT_EQ(editorInk.size(), cellInk.size());
}

TEST_F(GridEditTest, MaximumLengthAndReadOnlyComeFromTheColumn) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_F2);
    EXPECT_EQ(editor()->maxLength(), 20);  // the string field's size
    key(Qt::Key_Escape);
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    EXPECT_EQ(editor()->maxLength(), 32767);  // no limit for an integer
    EXPECT_FALSE(editor()->isReadOnly());
    key(Qt::Key_Escape);
    m_grid->setReadOnly(true);
    key(Qt::Key_F2);
    EXPECT_TRUE(editor()->isReadOnly());
    type("7");
    EXPECT_EQ(editorText(), "1");
    EXPECT_EQ(state(), DataSetState::Browse);
    // Typing past the size keeps the first 20 characters.
    key(Qt::Key_Escape);
    m_grid->setReadOnly(false);
    key(Qt::Key_Left);
    type("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(editorText(), "abcdefghijklmnopqrst");
    key(Qt::Key_Down);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Naim FROM NAIM WHERE Kod = 1"),
              std::vector<std::string>{"abcdefghijklmnopqrst"});
}

TEST_F(GridEditTest, EnterAndTypingSelectAllButF2PutsTheCaretAtTheEnd) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_Return);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editor()->selectedText(), "Item 01");
    key(Qt::Key_F2);  // inside the editor: the caret to the end, nothing selected
    EXPECT_FALSE(editor()->hasSelectedText());
    EXPECT_EQ(editor()->cursorPosition(), 7);
    key(Qt::Key_Escape);

    key(Qt::Key_F2);
    ASSERT_TRUE(editorOpen());
    EXPECT_FALSE(editor()->hasSelectedText());
    EXPECT_EQ(editor()->cursorPosition(), 7);
    EXPECT_EQ(state(), DataSetState::Browse);  // opening changes nothing
    key(Qt::Key_Escape);

    // Typing on the grid opens the editor with all selected and the character replaces it.
    type("Z");
    EXPECT_EQ(editorText(), "Z");
    EXPECT_EQ(state(), DataSetState::Edit);
    // Backspace on the grid too: it deletes the selected text.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    key(Qt::Key_Backspace);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "");
    EXPECT_EQ(state(), DataSetState::Edit);
}

TEST_F(GridEditTest, ClickingTheCurrentCellOpensTheEditorAndOtherClicksOnlyMove) {
    makeGoods(5);
    showGrid();
    click(0, 0);  // the current cell
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editor()->selectedText(), "Item 01");
    click(2, 1);  // another cell: moves, closes
    EXPECT_FALSE(editorOpen());
    EXPECT_EQ(currentName(), itemName(3));
    EXPECT_EQ(m_grid->currentColumn(), 1);
    click(2, 1, Qt::RightButton);  // the right button never opens it
    EXPECT_FALSE(editorOpen());
    click(2, 1);
    EXPECT_TRUE(editorOpen());
    // A press below the last row hides the editor and keeps its text pending.
    type("44");
    QTest::mouseClick(m_grid->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(20, m_grid->viewport()->height() - 2));
    QApplication::processEvents();
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(m_grid->textPending());
    EXPECT_EQ(m_grid->cellText(), "44");
    EXPECT_EQ(QApplication::focusWidget(), m_grid);
    key(Qt::Key_Up);  // the move writes it and posts
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 03'"),
              std::vector<std::string>{"44"});
}

TEST_F(GridEditTest, ALetterInAnIntegerColumnBeepsAndLeavesTheTextUnchanged) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_Right);
    type("7");
    ASSERT_EQ(editorText(), "7");
    type("x");
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(editorText(), "7");
    type("-+8");
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(editorText(), "7-+8");
    // A letter typed on the grid opens the editor, which beeps and keeps the field's text.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    type("q");
    EXPECT_EQ(m_beeps, 2);
    EXPECT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "1");
    EXPECT_EQ(state(), DataSetState::Browse);  // a dropped character starts nothing
    // A string column takes letters.
    key(Qt::Key_Escape);
    key(Qt::Key_Left);
    type("q");
    EXPECT_EQ(editorText(), "q");
    EXPECT_EQ(m_beeps, 2);
}

TEST_F(GridEditTest, ARejectedTextKeepsTheCellAndTheEditorAndStopsWhatAskedForTheWrite) {
    makeGoods(5);
    showGrid();
    key(Qt::Key_Right);
    type("1-2");
    const std::string message = "'1-2' is not a valid integer value for field 'Kod'";
    struct Attempt {
        const char* what;
        std::function<void()> act;
    };
    const Attempt attempts[] = {
        {"Enter", [] { key(Qt::Key_Return); }},
        {"Down", [] { key(Qt::Key_Down); }},
        {"Tab", [] { key(Qt::Key_Tab); }},
        {"Right", [] { key(Qt::Key_Right); }},  // kept by the editor: the caret
        {"Ctrl+End", [] { key(Qt::Key_End, Qt::ControlModifier); }},  // kept: the caret
        {"a click on another row", [this] { click(3, 2); }},
        {"a click on a title", [this] { click(-1, 2); }},
        {"a post", [this] { m_table->post(); }},
    };
    for (const Attempt& a : attempts) {
        ui::DialogService::clearShown();
        if (std::string(a.what) == "a post") {
            try {
                a.act();
                ADD_FAILURE() << "the post went through";
            } catch (const EDatabaseError& e) {
                EXPECT_EQ(e.message(), message);
            }
        } else {
            a.act();
        }
        const std::string what = a.what;
        if (what != "Right" && what != "Ctrl+End" && what != "a post") {
            EXPECT_EQ(errors(), std::vector<std::string>{message}) << a.what;
        }
        EXPECT_TRUE(editorOpen()) << a.what;
        EXPECT_EQ(editorText(), "1-2") << a.what;
        EXPECT_TRUE(m_grid->textPending()) << a.what;
        EXPECT_EQ(QApplication::focusWidget(), editor()) << a.what;
        EXPECT_EQ(currentName(), itemName(1)) << a.what;
        EXPECT_EQ(m_grid->currentColumn(), 1) << a.what;
        EXPECT_EQ(state(), DataSetState::Edit) << a.what;
    }
    // Esc twice: the field's text again, then the record's changes cancelled.
    key(Qt::Key_Escape);
    EXPECT_EQ(editorText(), "1");
    key(Qt::Key_Escape);
    EXPECT_EQ(state(), DataSetState::Browse);
    key(Qt::Key_Down);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM ORDER BY Naim"),
              (std::vector<std::string>{"1", "2", "3", "4", "5"}));
}

TEST_F(GridEditTest, AValueOutOfRangeShowsTheRangeMessage) {
    makeTable("SMALL.db",
              {column("Naim", engine::FieldType::String, 10),
               column("Qty", engine::FieldType::Int16)},
              {"Naim"}, {{std::string("a"), std::int64_t{1}}});
    showTable("SMALL.db");
    key(Qt::Key_Right);
    type("32768");
    key(Qt::Key_Return);
    EXPECT_EQ(errors(), std::vector<std::string>{"32768 is not a valid value for field 'Qty'. "
                                                 "The allowed range is -32768 to 32767"});
    EXPECT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "32768");
    // Corrected, it goes in.
    key(Qt::Key_Backspace);
    key(Qt::Key_Return);
    key(Qt::Key_Down);
    key(Qt::Key_Escape);  // the appended record goes
    EXPECT_EQ(queryFile(m_dir.path().toStdString() + "/SMALL.db", "SELECT Naim, Qty FROM SMALL"),
              (std::vector<std::vector<std::string>>{{"a", "3276"}}));
}

TEST_F(GridEditTest, ARequiredFieldWithoutValueStopsTheMoveAndOpensTheEditorOnIt) {
    using engine::FieldType;
    engine::ColumnDef kolvo = column("Kolvo", FieldType::Int32);
    kolvo.required = true;
    makeTable("REQ.db", {column("Naim", FieldType::String, 10), kolvo}, {"Naim"},
              {{std::string("a"), std::int64_t{1}}});
    showTable("REQ.db");
    key(Qt::Key_Down);  // append
    ASSERT_EQ(state(), DataSetState::Insert);
    type("b");
    key(Qt::Key_Down);
    EXPECT_EQ(errors(), std::vector<std::string>{"Field 'Kolvo' must have a value"});
    EXPECT_EQ(state(), DataSetState::Insert);
    EXPECT_EQ(m_grid->currentColumn(), 1);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(QApplication::focusWidget(), editor());
    EXPECT_EQ(fieldText("Naim"), "b");  // what was entered stays
    type("5");
    key(Qt::Key_Up);
    EXPECT_EQ(state(), DataSetState::Browse);
    const std::string path = m_dir.path().toStdString() + "/REQ.db";
    EXPECT_EQ(queryFile(path, "SELECT Naim, Kolvo FROM REQ ORDER BY Naim"),
              (std::vector<std::vector<std::string>>{{"a", "1"}, {"b", "5"}}));
}

TEST_F(GridEditTest, TypingIntoAnEmptyTableStartsANewRecord) {
    makeGoods(0);
    showGrid();
    type("New");
    EXPECT_EQ(state(), DataSetState::Insert);
    EXPECT_EQ(editorText(), "New");
    key(Qt::Key_Tab);
    type("3");
    key(Qt::Key_Up);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(queryFile(goodsPath(), "SELECT Naim, Kod FROM NAIM"),
              (std::vector<std::vector<std::string>>{{"New", "3"}}));
}

TEST_F(GridEditTest, AReadOnlyTableShowsTheTextAndDropsEveryChangeSilently) {
    makeGoods(3);
    ASSERT_EQ(::chmod(goodsPath().c_str(), 0444), 0);
    showGrid();
    key(Qt::Key_Return);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "Item 01");
    type("zz");
    key(Qt::Key_Backspace);
    key(Qt::Key_Delete);
    EXPECT_EQ(editorText(), "Item 01");
    EXPECT_EQ(m_beeps, 0);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_TRUE(errors().empty());
}

TEST_F(GridEditTest, AMemoFieldShowsItsKindAndTakesNoChange) {
    using engine::FieldType;
    engine::ColumnDef memo = column("Notes", FieldType::Blob);
    memo.subType = engine::SubType::Memo;
    makeTable("MEMO.db", {column("Naim", FieldType::String, 10), memo}, {"Naim"},
              {{std::string("a"), std::string("text")}});
    showTable("MEMO.db");
    key(Qt::Key_Right);
    key(Qt::Key_F2);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "(MEMO)");
    type("x");
    key(Qt::Key_Backspace);
    EXPECT_EQ(editorText(), "(MEMO)");
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_GE(m_beeps, 1);  // the field takes no character
    EXPECT_TRUE(errors().empty());
}

TEST_F(GridEditTest, ARecordLockedElsewhereFailsTheChangeTestAndTheKeystrokeIsLost) {
    makeGoods(3);
    auto eng = engine::createEngine(m_config);
    ASSERT_TRUE(eng->start().isOk());
    std::unique_ptr<engine::Database> db;
    ASSERT_TRUE(eng->openDatabase("FIRMA", engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                                  "", &db)
                    .isOk());
    std::unique_ptr<engine::Cursor> other;
    ASSERT_TRUE(db->openTable("NAIM.db", engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                              &other)
                    .isOk());
    ASSERT_TRUE(other->first().isOk());
    engine::Record locked;
    ASSERT_TRUE(other->getNext(&locked, nullptr).isOk());
    ASSERT_TRUE(other->getCurrent(&locked, nullptr, engine::LockMode::Write).isOk());

    showGrid();
    key(Qt::Key_Right);
    type("9");
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_FALSE(errors()[0].empty());
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(editorText(), "1");  // the keystroke is lost
    EXPECT_FALSE(m_grid->textPending());
    // The next record is free.
    key(Qt::Key_Down);
    type("9");
    EXPECT_EQ(state(), DataSetState::Edit);
    key(Qt::Key_Down);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM ORDER BY Naim"),
              (std::vector<std::string>{"1", "9", "3"}));
    other.reset();
    db.reset();
    (void)eng->end();
}

TEST_F(GridEditTest, APostThatReloadsTheRecordsReloadsTheOpenEditorAllSelected) {
    makeGoods(3);
    showGrid();
    key(Qt::Key_Right);
    type("6");
    key(Qt::Key_Up);  // on the first record: the pending row is posted, no move
    EXPECT_EQ(state(), DataSetState::Browse);
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editor()->selectedText(), "6");
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"6"});
    // A field written from elsewhere reloads it with the caret at the end.
    m_table->edit();
    m_table->fieldByName("Kod").setText("  42");
    EXPECT_EQ(editorText(), "42");
    EXPECT_FALSE(editor()->hasSelectedText());
    EXPECT_EQ(editor()->cursorPosition(), 2);
}

TEST_F(GridEditTest, AnInputMethodCompositionOpensTheEditorAndItsCommitIsChecked) {
    makeGoods(3);
    showGrid();
    key(Qt::Key_Right);
    {
        QInputMethodEvent start(QStringLiteral("4"), {});
        QApplication::sendEvent(m_grid, &start);
    }
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(QApplication::focusWidget(), editor());
    {
        QInputMethodEvent commit;
        commit.setCommitString(QStringLiteral("4x"));
        QApplication::sendEvent(editor(), &commit);
    }
    EXPECT_EQ(m_beeps, 1);  // the letter is dropped
    EXPECT_EQ(editorText(), "4");
    EXPECT_EQ(state(), DataSetState::Edit);
    key(Qt::Key_Down);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"4"});
}

// Chooses the context menu's entry `index` (0 Undo, 1 Redo, 3 Cut, 4 Copy, 5 Paste, 6 Delete,
// 8 Select All) on the open editor, as a user picks it with the keyboard.
void chooseFromContextMenu(QWidget* editor, int index) {
    bool shown = false;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        shown = true;
        menu->setActiveAction(menu->actions().at(index));
        QTest::keyClick(menu, Qt::Key_Return);
    });
    QContextMenuEvent event(QContextMenuEvent::Keyboard, QPoint(5, 5),
                            editor->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(editor, &event);
    QApplication::processEvents();
    EXPECT_TRUE(shown);
    // The offscreen platform gives the window back no activation after a popup.
    editor->window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor->window()));
    EXPECT_EQ(QApplication::focusWidget(), editor);
}

TEST_F(GridEditTest, PasteAndDeleteFromTheContextMenuPassTheChangeTestFirst) {
    makeGoods(3);
    showGrid();
    key(Qt::Key_Right);
    key(Qt::Key_Return);  // all selected
    QApplication::clipboard()->setText(QStringLiteral("55"));
    chooseFromContextMenu(editor(), 5);
    EXPECT_EQ(editorText(), "55");
    EXPECT_EQ(state(), DataSetState::Edit);
    EXPECT_TRUE(m_grid->textPending());
    editor()->selectAll();
    chooseFromContextMenu(editor(), 6);
    EXPECT_EQ(editorText(), "");
    key(Qt::Key_Down);
    EXPECT_EQ(columnOf(goodsPath(), "SELECT Kod FROM NAIM WHERE Naim = 'Item 01'"),
              std::vector<std::string>{"NULL"});
}

TEST_F(GridEditTest, APasteFromTheContextMenuIntoAReadOnlyTableIsDropped) {
    makeGoods(3);
    ASSERT_EQ(::chmod(goodsPath().c_str(), 0444), 0);
    showGrid();
    key(Qt::Key_Return);
    QApplication::clipboard()->setText(QStringLiteral("zz"));
    chooseFromContextMenu(editor(), 5);
    EXPECT_EQ(editorText(), "Item 01");
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(m_beeps, 0);
}

}  // namespace
}  // namespace firma::test
