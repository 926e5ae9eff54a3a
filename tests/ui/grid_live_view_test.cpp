// The live view in the data grid, offscreen, with the application's pump in the event loop: with
// LIVE VIEW = TRUE the grid shows another program's posts with no key or click (the cells, the
// rows that came and went, the vertical bar); while a cell is being edited its editor keeps its
// text, selection and caret, the typing goes on, and the post stores what was typed. The table
// file is read back with SQLite.
#include <QScrollBar>

#include "app/LiveViewPump.h"
#include "grid_edit_support.h"

namespace firma::test {
namespace {

class GridLiveViewTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        ASSERT_TRUE(engine::writeAlias(m_config, "FIRMA", m_dir.path().toStdString(),
                                       {{"LIVE VIEW", "TRUE"}})
                        .isOk());
        m_pump = std::make_unique<app::LiveViewPump>(TSession::defaultSession());
        makeGoods(30);
        // Another program: an engine of its own on the same table file.
        m_other = engine::createEngine(m_config);
        ASSERT_TRUE(m_other->start().isOk());
        ASSERT_TRUE(m_other
                        ->openDatabase("FIRMA", engine::OpenMode::ReadWrite,
                                       engine::ShareMode::Shared, "", &m_otherDb)
                        .isOk());
        ASSERT_TRUE(m_otherDb
                        ->openTable("NAIM.db", engine::OpenMode::ReadWrite,
                                    engine::ShareMode::Shared, &m_cursor)
                        .isOk());
    }
    void TearDown() override {
        m_cursor.reset();
        m_otherDb.reset();
        if (m_other) {
            (void)m_other->end();
        }
        GridEditTest::TearDown();
        m_pump.reset();
    }
    // The other program's posts.
    void otherSetsKod(int item, std::int64_t kod) {
        ASSERT_TRUE(m_cursor->first().isOk());
        engine::Record r;
        while (m_cursor->getNext(&r, nullptr).isOk()) {
            if (std::get<std::string>(r[0]) == itemName(item)) {
                ASSERT_TRUE(m_cursor->getCurrent(&r, nullptr, engine::LockMode::Write).isOk());
                r[1] = kod;
                ASSERT_TRUE(m_cursor->modify(r).isOk());
                return;
            }
        }
        FAIL() << "no " << itemName(item);
    }
    void otherInserts(const std::string& naim, std::int64_t kod) {
        ASSERT_TRUE(m_cursor->insert({naim, kod, 1.0}).isOk());
    }
    void otherDeletes(int item) {
        ASSERT_TRUE(m_cursor->first().isOk());
        engine::Record r;
        while (m_cursor->getNext(&r, nullptr).isOk()) {
            if (std::get<std::string>(r[0]) == itemName(item)) {
                ASSERT_TRUE(m_cursor->deleteCurrent().isOk());
                return;
            }
        }
        FAIL() << "no " << itemName(item);
    }
    // The text the grid paints in a cell.
    std::string cell(int row, const char* field) {
        return m_table->displayTextAt(m_table->fieldByName(field), row);
    }

    std::unique_ptr<app::LiveViewPump> m_pump;
    std::unique_ptr<engine::Engine> m_other;
    std::unique_ptr<engine::Database> m_otherDb;
    std::unique_ptr<engine::Cursor> m_cursor;
};

TEST_F(GridLiveViewTest, AnotherProgramsPostsShowWithNoKeyOrClick) {
    showGrid(500, 121);  // five data rows
    ASSERT_EQ(m_grid->rowCount(), 5);
    key(Qt::Key_Down);  // Item 02, on the second row
    ASSERT_EQ(currentName(), itemName(2));
    const QImage before = shot();
    otherSetsKod(3, 333);
    QTRY_COMPARE_WITH_TIMEOUT(cell(2, "Kod"), std::string("333"), 3000);
    EXPECT_NE(shot(), before) << "the grid repainted the row";
    // A row added before the current one: the current record keeps its screen row, the rows
    // above it take the new one in, the bar counts it.
    otherInserts("Item 01a", 7);
    QTRY_COMPARE_WITH_TIMEOUT(cell(0, "Naim"), std::string("Item 01a"), 3000);
    EXPECT_EQ(currentName(), itemName(2));
    EXPECT_EQ(m_grid->currentRow(), 1);
    // The bar follows a moment after the rows (the numbers are counted once they are painted).
    QScrollBar* bar = m_grid->verticalScrollBar();
    QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 31, 3000);
    QTRY_COMPARE_WITH_TIMEOUT(bar->value(), 3, 3000);
    // Rows in view deleted elsewhere go, the next ones come up.
    otherDeletes(3);
    otherDeletes(4);
    QTRY_COMPARE_WITH_TIMEOUT(cell(2, "Naim"), itemName(5), 3000);
    QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 29, 3000);
    // The current record deleted: the one after it is current, on the same screen row.
    otherDeletes(2);
    QTRY_COMPARE_WITH_TIMEOUT(currentName(), itemName(5), 3000);
    EXPECT_EQ(m_grid->currentRow(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(bar->maximum(), 28, 3000);
    EXPECT_EQ(bar->value(), 3);
}

TEST_F(GridLiveViewTest, TheCellBeingEditedKeepsItsTextSelectionAndCaret) {
    showGrid(500, 121);
    key(Qt::Key_Down);  // Item 02
    key(Qt::Key_Right);  // Kod
    type("4051");
    ui::TInplaceEdit* editor = m_grid->inplaceEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(editor->isVisible());
    ASSERT_EQ(m_table->state(), DataSetState::Edit);
    // The caret two places back, the "05" selected.
    key(Qt::Key_Left);
    key(Qt::Key_Left, Qt::ShiftModifier);
    key(Qt::Key_Left, Qt::ShiftModifier);
    ASSERT_EQ(editor->selectedText(), QString("05"));
    const int caret = editor->cursorPosition();
    // Meanwhile another program changes the rows around it, and adds one above.
    otherSetsKod(1, 111);
    otherSetsKod(3, 333);
    otherInserts("Item 00", 0);
    QTRY_COMPARE_WITH_TIMEOUT(cell(2, "Kod"), std::string("333"), 3000);
    // The rows around show what is stored; the edited record, its editor and caret are as
    // they were; the current record stands where the rows above put it now.
    EXPECT_EQ(cell(0, "Naim"), itemName(1));
    EXPECT_EQ(cell(0, "Kod"), "111");
    EXPECT_EQ(m_table->state(), DataSetState::Edit);
    EXPECT_EQ(currentName(), itemName(2));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->hasFocus());
    EXPECT_EQ(editor->text(), QString("4051"));
    EXPECT_EQ(editor->selectedText(), QString("05"));
    EXPECT_EQ(editor->cursorPosition(), caret);
    EXPECT_EQ(editor->geometry(), m_grid->cellRect(m_grid->currentRow(), 1));
    // The rows above it go: the edited record comes up to the first row, its editor with it.
    otherDeletes(1);
    ASSERT_TRUE(m_cursor->first().isOk());
    engine::Record first;
    ASSERT_TRUE(m_cursor->getNext(&first, nullptr).isOk());
    ASSERT_TRUE(m_cursor->deleteCurrent().isOk());  // Item 00
    QTRY_COMPARE_WITH_TIMEOUT(m_grid->currentRow(), 0, 3000);
    EXPECT_EQ(cell(1, "Naim"), itemName(3));
    EXPECT_EQ(editor->geometry(), m_grid->cellRect(0, 1));
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(editor->text(), QString("4051"));
    EXPECT_EQ(editor->selectedText(), QString("05"));
    EXPECT_EQ(editor->cursorPosition(), caret);
    // The typing goes on where it was: "9" replaces the selection; Down posts.
    type("9");
    EXPECT_EQ(editor->text(), QString("491"));
    key(Qt::Key_Down);
    EXPECT_EQ(m_table->state(), DataSetState::Browse);
    EXPECT_EQ(queryFile(goodsPath(), "SELECT Naim, Kod FROM NAIM ORDER BY Naim LIMIT 3"),
              (std::vector<std::vector<std::string>>{
                  {"Item 02", "491"}, {"Item 03", "333"}, {"Item 04", "4"}}));
}

TEST_F(GridLiveViewTest, AnOpenEditorWithNothingTypedFollowsTheStoredValue) {
    showGrid(500, 121);
    key(Qt::Key_Right);  // Item 01's Kod
    key(Qt::Key_F2);
    ui::TInplaceEdit* editor = m_grid->inplaceEditor();
    ASSERT_TRUE(editor != nullptr && editor->isVisible());
    ASSERT_EQ(editor->text(), QString("1"));
    ASSERT_EQ(m_table->state(), DataSetState::Browse);
    otherSetsKod(1, 1234);
    QTRY_COMPARE_WITH_TIMEOUT(editor->text(), QString("1234"), 3000);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(m_table->state(), DataSetState::Browse);
}

}  // namespace
}  // namespace firma::test
