// What a screen reader's client gets from a data grid through the accessibility interfaces
// (offscreen: the interfaces answer, no bridge sends events; tests/e2e/e2e_accessibility.sh
// reads the real window through AT-SPI): the table of the record window with its headers and
// cells, the row header's words for the indicator, the in-place editor, and the answers to
// questions about places that are not there: outside the table, a row that went away, a grid
// that was destroyed.
#include <QAccessible>
#include <QLineEdit>

#include "grid_support.h"
#include "ui/Accessibility.h"
#include "ui/DialogService.h"
#include "ui/InplaceEditor.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

class GridAccessibleTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        ui::installAccessibility();
        ui::DialogService::clearAnswers();
    }

    QAccessibleInterface* table() { return QAccessible::queryAccessibleInterface(m_grid); }
    QAccessibleTableInterface* cells() { return table()->tableInterface(); }
    QString cell(int row, int column) { return cells()->cellAt(row, column)->text(QAccessible::Name); }
    QString rowHeader(int row) {
        return cells()->cellAt(row, 0)->tableCellInterface()->rowHeaderCells().value(0)->text(
            QAccessible::Name);
    }
    // What the reader is told after the event in hand: the grid announces once it is done, at
    // most once per 25 ms.
    void settle() { QTest::qWait(40); }
    void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = m_grid->editorShown() ? static_cast<QWidget*>(m_grid->inplaceEditor())
                                                : static_cast<QWidget*>(m_grid);
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
        settle();
    }
};

TEST_F(GridAccessibleTest, TheGridIsATableOfItsRecordWindow) {
    makeGoods(20);
    showGrid(500, 121);  // five data rows
    ASSERT_EQ(m_grid->rowCount(), 5);
    QAccessibleInterface* grid = table();
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(grid->role(), QAccessible::Table);
    EXPECT_EQ(grid->text(QAccessible::Name), "NAIM.db");  // no caption label: the table
    EXPECT_EQ(grid->text(QAccessible::Description), "NAIM.db, record 1 of 20");
    ASSERT_NE(cells(), nullptr);
    EXPECT_EQ(cells()->rowCount(), 5);  // the window, not the 20 records
    ASSERT_EQ(cells()->columnCount(), 3);
    QStringList titles;
    for (int c = 0; c < 3; ++c) {
        titles << cells()->cellAt(0, c)->tableCellInterface()->columnHeaderCells().value(0)->text(
            QAccessible::Name);
    }
    EXPECT_EQ(titles, QStringList({"Naim", "Kod", "Cena"}));
    for (int r = 0; r < 5; ++r) {
        EXPECT_EQ(cell(r, 0), QString::fromStdString(itemName(r + 1)));
        EXPECT_EQ(cell(r, 1), QString::number(r + 1));
        EXPECT_EQ(cell(r, 2), QString::number(1.5 * (r + 1)));
        EXPECT_EQ(rowHeader(r), r == 0 ? "current" : "");
        EXPECT_EQ(cells()->rowDescription(r), QStringLiteral("record %1 of 20").arg(r + 1));
    }
    // The current cell is the focused child, selected as the grid highlights it.
    QAccessibleInterface* focused = grid->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused, cells()->cellAt(0, 0));
    EXPECT_TRUE(focused->state().focused);
    EXPECT_TRUE(focused->state().selected);
    EXPECT_FALSE(cells()->cellAt(1, 0)->state().focused);
    EXPECT_EQ(cells()->selectedCells(), QList<QAccessibleInterface*>{focused});
    // Every child can be found again, and the order is headers, then each row's header and cells.
    ASSERT_EQ(grid->childCount(), 3 + 5 * 4);
    for (int i = 0; i < grid->childCount(); ++i) {
        QAccessibleInterface* child = grid->child(i);
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(grid->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), grid);
    }
    EXPECT_EQ(grid->child(3)->role(), QAccessible::RowHeader);
    EXPECT_EQ(grid->child(4)->text(QAccessible::Name), "Item 01");
    // The cell stands where the grid paints it.
    const QRect painted = m_grid->cellRect(2, 1);
    EXPECT_EQ(cells()->cellAt(2, 1)->rect(),
              QRect(m_grid->viewport()->mapToGlobal(painted.topLeft()), painted.size()));
}

TEST_F(GridAccessibleTest, MovesShowTheNewRecordsAndDropTheCellsOfTheOldWindow) {
    makeGoods(20);
    showGrid(500, 121);
    settle();
    const QAccessible::Id before = QAccessible::uniqueId(cells()->cellAt(4, 0));
    key(Qt::Key_Down);
    // Inside the window: the same cells, the highlight one row down.
    EXPECT_EQ(QAccessible::accessibleInterface(before), cells()->cellAt(4, 0));
    EXPECT_EQ(table()->focusChild(), cells()->cellAt(1, 0));
    EXPECT_EQ(rowHeader(1), "current");
    EXPECT_EQ(rowHeader(0), "");
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Down);
    }
    // Past its edge: the window shifted by one, the reader meets new cells.
    EXPECT_EQ(QAccessible::accessibleInterface(before), nullptr);
    EXPECT_EQ(cell(0, 0), "Item 02");
    EXPECT_EQ(cell(4, 0), "Item 06");
    EXPECT_EQ(table()->focusChild(), cells()->cellAt(4, 0));
    EXPECT_EQ(cells()->rowDescription(4), "record 6 of 20");
    EXPECT_EQ(table()->text(QAccessible::Description), "NAIM.db, record 6 of 20");
    key(Qt::Key_Right);
    EXPECT_EQ(table()->focusChild(), cells()->cellAt(4, 1));
}

TEST_F(GridAccessibleTest, TheRowHeaderSaysTheIndicatorsStateAndTheEditorItsColumn) {
    makeGoods(3);
    showGrid(500, 121);
    key(Qt::Key_Right);  // Kod
    key(Qt::Key_7);
    ASSERT_TRUE(m_grid->editorShown());
    EXPECT_EQ(rowHeader(0), "being edited");
    QAccessibleInterface* editor = QAccessible::queryAccessibleInterface(m_grid->inplaceEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->role(), QAccessible::EditableText);
    EXPECT_EQ(editor->text(QAccessible::Name), "Kod");
    EXPECT_EQ(editor->parent(), table());
    EXPECT_EQ(table()->child(table()->childCount() - 1), editor);
    EXPECT_EQ(table()->indexOfChild(editor), table()->childCount() - 1);
    EXPECT_EQ(table()->focusChild(), editor);
    ASSERT_NE(editor->textInterface(), nullptr);
    EXPECT_EQ(editor->textInterface()->text(0, -1), "7");
    EXPECT_EQ(editor->textInterface()->cursorPosition(), 1);
    // Only the keys change the text: the interface offers no way around the grid's checks.
    EXPECT_EQ(editor->editableTextInterface(), nullptr);
    key(Qt::Key_Return);  // written into the field: the cell shows it, the record stays edited
    EXPECT_EQ(cell(0, 1), "7");
    EXPECT_EQ(rowHeader(0), "being edited");
    EXPECT_EQ(table()->focusChild(), cells()->cellAt(0, 1));
    key(Qt::Key_Escape);  // the record's changes cancelled
    EXPECT_EQ(cell(0, 1), "1");
    EXPECT_EQ(rowHeader(0), "current");

    key(Qt::Key_Insert);
    EXPECT_EQ(rowHeader(0), "being inserted");
    EXPECT_EQ(cells()->rowDescription(0), "new record");
    EXPECT_EQ(cell(0, 0), "");
    EXPECT_EQ(cell(1, 0), "Item 01");
    EXPECT_EQ(cells()->rowCount(), 4);
}

TEST_F(GridAccessibleTest, PlacesThatAreNotThereAnswerEmptyWithoutFailing) {
    makeGoods(3);
    showGrid(500, 121);  // room for five rows, three records
    ASSERT_EQ(cells()->rowCount(), 3);
    // Outside the table: a cell that stands nowhere, never a null answer.
    for (auto [row, column] : {std::pair{-1, -1}, {3, 0}, {0, 3}, {1000000, 1000000}}) {
        QAccessibleInterface* outside = cells()->cellAt(row, column);
        ASSERT_NE(outside, nullptr);
        EXPECT_FALSE(outside->isValid());
        ASSERT_NE(outside->tableCellInterface(), nullptr);
        EXPECT_EQ(outside->tableCellInterface()->rowIndex(), -1);
        // A row that is there keeps its header, one that is not has none.
        EXPECT_EQ(outside->tableCellInterface()->rowHeaderCells().size(),
                  row >= 0 && row < 3 ? 1 : 0);
        EXPECT_EQ(outside->text(QAccessible::Name), "");
    }
    // Below the last record the column still has its header.
    EXPECT_EQ(cells()->cellAt(7, 1)->tableCellInterface()->columnHeaderCells().value(0)->text(
                  QAccessible::Name),
              "Kod");
    EXPECT_EQ(table()->child(-1), nullptr);
    EXPECT_EQ(table()->child(table()->childCount()), nullptr);
    EXPECT_EQ(table()->indexOfChild(nullptr), -1);

    // A cell kept while its row goes away: the last record deleted (confirmed).
    m_table->last();
    settle();
    QAccessibleInterface* kept = cells()->cellAt(2, 0);
    const QAccessible::Id keptId = QAccessible::uniqueId(kept);
    EXPECT_EQ(kept->text(QAccessible::Name), "Item 03");
    ui::DialogService::setNextAnswer({});
    key(Qt::Key_Delete, Qt::ControlModifier);
    ASSERT_EQ(cells()->rowCount(), 2);
    // Its id is gone with the old window; nothing of the row is read.
    EXPECT_EQ(QAccessible::accessibleInterface(keptId), nullptr);
    EXPECT_EQ(cell(1, 0), "Item 02");
    EXPECT_EQ(table()->focusChild(), cells()->cellAt(1, 0));
}

TEST_F(GridAccessibleTest, ACellAskedBeforeTheAnnouncementDoesNotReachAMissingRow) {
    makeGoods(3);
    showGrid(500, 121);
    m_table->last();
    settle();
    QAccessibleInterface* kept = cells()->cellAt(2, 0);
    ASSERT_TRUE(kept->isValid());
    m_table->deleteRecord();  // no turn of the event loop: the cell is still cached
    EXPECT_FALSE(kept->isValid());
    EXPECT_EQ(kept->text(QAccessible::Name), "");
    EXPECT_EQ(kept->rect(), QRect());
    EXPECT_TRUE(kept->state().invalid);
    EXPECT_EQ(table()->indexOfChild(kept), -1);
}

TEST_F(GridAccessibleTest, AClosedTableHasNoRowsAndADestroyedGridNoInterfaces) {
    makeGoods(3);
    showGrid(500, 121, false);
    EXPECT_EQ(cells()->rowCount(), 0);
    EXPECT_EQ(cells()->columnCount(), 1);  // the one column without a field
    EXPECT_EQ(table()->focusChild(), nullptr);
    EXPECT_EQ(table()->text(QAccessible::Description), "NAIM.db");
    m_table->open();
    settle();
    ASSERT_EQ(cells()->rowCount(), 3);
    const QAccessible::Id gridId = QAccessible::uniqueId(table());
    const QAccessible::Id cellId = QAccessible::uniqueId(cells()->cellAt(1, 1));
    const QAccessible::Id headerId =
        QAccessible::uniqueId(cells()->cellAt(1, 1)->tableCellInterface()->rowHeaderCells()[0]);
    m_window.reset();  // the grid goes, a client may still hold these ids
    settle();
    EXPECT_EQ(QAccessible::accessibleInterface(gridId), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(cellId), nullptr);
    EXPECT_EQ(QAccessible::accessibleInterface(headerId), nullptr);
}

}  // namespace
}  // namespace firma::test
