// The main window as a screen reader's client gets it through the accessibility interfaces
// (offscreen): the window with its captions and grids as children, the grids named after their
// captions and labelled by them, the stock grid following the goods grid's moves, and the grids'
// focus action, which moves the keyboard focus from grid to grid as a click does (so a refused
// text keeps it where it is) while Tab stays inside a grid.
#include <QAccessible>

#include <memory>

#include "engine/Admin.h"
#include "grid_edit_support.h"
#include "ui/Accessibility.h"
#include "ui/Label.h"
#include "ui/Unit1.h"

namespace firma::test {
namespace {

using ui::TDBGrid;

// Shows the whole main form over a goods table of three names and a stock table where Bolt has two
// rows, Nut one and Screw none. Each test starts with the window active and the goods grid focused
// on its first record, so the first keys go there.
class AccessibleWindowTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        ui::installAccessibility();
        using engine::FieldType;
        makeTable("NAIM.db", {column("Naim", FieldType::String, 20), column("Cena", FieldType::Float)},
                  {"Naim"},
                  {{std::string("Bolt"), 1.5}, {std::string("Nut"), 2.5},
                   {std::string("Screw"), 3.5}});
        makeTable("NALICH.DB",
                  {column("Naim", FieldType::String, 20), column("Kolvo", FieldType::Int32),
                   column("Sklad", FieldType::String, 12)},
                  {},
                  {{std::string("Bolt"), std::int64_t{10}, std::string("A")},
                   {std::string("Bolt"), std::int64_t{4}, std::string("B")},
                   {std::string("Nut"), std::int64_t{25}, std::string("C")}});
        ASSERT_TRUE(engine::createIndex(m_dir.path().toStdString() + "/NALICH.DB",
                                        {"Naim", {"Naim"}, false})
                        .isOk());
        // Made only after the tables and the index, because the form shows their rows from the
        // start: no test opens them.
        m_form = std::make_unique<ui::TForm1>();
        m_form->show();
        m_form->activateWindow();
        // Keyboard focus follows the active window, so setFocus and focusWidget give what the
        // tests expect only after activation.
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
        goods = m_form->DBGrid1;
        stock = m_form->DBGrid2;
        goods->setFocus();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The form goes before the base fixture is torn down; goods and stock point to its grids
        // and must not be used after this.
        m_form.reset();
        GridEditTest::TearDown();
    }

    static QAccessibleInterface* of(QWidget* w) { return QAccessible::queryAccessibleInterface(w); }
    // Reads the grid through its accessible table alone, one string per row with the cells joined
    // by a bar, as in Bolt|10|A.
    static QStringList rowsOf(TDBGrid* grid) {
        QAccessibleTableInterface* t = of(grid)->tableInterface();
        QStringList rows;
        for (int r = 0; r < t->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < t->columnCount(); ++c) {
                cells << t->cellAt(r, c)->text(QAccessible::Name);
            }
            rows << cells.join(u'|');
        }
        return rows;
    }
    // An ASSERT here returns from this helper only; the calling test goes on with the failure
    // recorded.
    static void focusAction(TDBGrid* grid) {
        QAccessibleActionInterface* action = of(grid)->actionInterface();
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
        action->doAction(QAccessibleActionInterface::setFocusAction());
        QApplication::processEvents();
        QApplication::processEvents();
    }

    std::unique_ptr<ui::TForm1> m_form;
    TDBGrid* goods = nullptr;
    TDBGrid* stock = nullptr;
};

TEST_F(AccessibleWindowTest, TheWindowHoldsTheCaptionsAndTheGridsNamedAfterThem) {
    QAccessibleInterface* window = of(m_form.get());
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(window->text(QAccessible::Name), "Form1");
    ASSERT_EQ(window->childCount(), 4);
    const std::vector<QWidget*> controls = {m_form->Label1, m_form->Label2, goods, stock};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(window->child(i), of(controls[static_cast<std::size_t>(i)])) << i;
        EXPECT_EQ(window->child(i)->parent(), window);
        EXPECT_EQ(window->indexOfChild(window->child(i)), i);
    }
    for (ui::TLabel* label : {m_form->Label1, m_form->Label2}) {
        QAccessibleInterface* iface = of(label);
        EXPECT_EQ(iface->role(), QAccessible::StaticText);
        EXPECT_EQ(iface->text(QAccessible::Name), label->caption());
        ASSERT_NE(iface->textInterface(), nullptr);
        EXPECT_EQ(iface->textInterface()->text(0, -1), label->caption());
    }
    EXPECT_EQ(of(goods)->text(QAccessible::Name), "Наименование товара");
    EXPECT_EQ(of(stock)->text(QAccessible::Name), "Наличие товара");
    EXPECT_EQ(of(goods)->text(QAccessible::Description), "NAIM.db, record 1 of 3");
    // Of the three stock rows only Bolt's two count, because the goods grid stands on Bolt.
    EXPECT_EQ(of(stock)->text(QAccessible::Description), "NALICH.DB, record 1 of 2");
    using Relations = QList<QPair<QAccessibleInterface*, QAccessible::Relation>>;
    // The two directions of one link: Label asks a grid for what labels it, Labelled asks a
    // caption for what it labels.
    EXPECT_EQ(of(stock)->relations(QAccessible::Label),
              (Relations{{of(m_form->Label2), QAccessible::Label}}));
    EXPECT_EQ(of(m_form->Label1)->relations(QAccessible::Labelled),
              (Relations{{of(goods), QAccessible::Labelled}}));
    EXPECT_EQ(of(goods)->tableInterface()->caption(), of(m_form->Label1));
}

TEST_F(AccessibleWindowTest, TheStockGridsCellsFollowTheGoodsRecord) {
    EXPECT_EQ(rowsOf(goods), QStringList({"Bolt|1.5", "Nut|2.5", "Screw|3.5"}));
    EXPECT_EQ(rowsOf(stock), QStringList({"Bolt|10|A", "Bolt|4|B"}));
    // Moves the goods grid from Bolt to Nut, whose single stock row replaces Bolt's two.
    key(Qt::Key_Down);
    EXPECT_EQ(rowsOf(stock), QStringList({"Nut|25|C"}));
    EXPECT_EQ(of(stock)->text(QAccessible::Description), "NALICH.DB, record 1 of 1");
}

TEST_F(AccessibleWindowTest, TheFocusActionMovesBetweenTheGridsAsAClickDoes) {
    focusAction(stock);
    EXPECT_EQ(QApplication::focusWidget(), stock);
    EXPECT_EQ(of(stock)->focusChild(), of(stock)->tableInterface()->cellAt(0, 0));
    // Without the keyboard focus the goods grid has no focused child, although it still stands on
    // a record.
    EXPECT_EQ(of(goods)->focusChild(), nullptr);
    // The stock grid has three columns: the first two Tabs reach Kolvo and Sklad, the third wraps
    // to Naim in the second row.
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);  // past the last column: the next stock record, still in the stock grid
    EXPECT_EQ(QApplication::focusWidget(), stock);
    EXPECT_EQ(of(stock)->focusChild(), of(stock)->tableInterface()->cellAt(1, 0));

    // A text the field refuses keeps the focus, as a click on the goods grid would.
    key(Qt::Key_Right);
    // The cell is Kolvo, an Int32 field. Digits and the minus are taken as typed; the text is
    // refused only as a whole, when leaving the cell tries to store it.
    type("1-2");
    ASSERT_TRUE(stock->editorShown());
    focusAction(goods);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"'1-2' is not a valid integer value for field 'Kolvo'"});
    // The focus is on the in-place editor, not on the grid itself, since the refused text stays
    // open for correction.
    EXPECT_EQ(QApplication::focusWidget(), stock->inplaceEditor());
    // The first Escape gives up the editor's text, the second the record's edit; after that
    // nothing is left to refuse the move.
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    focusAction(goods);
    EXPECT_EQ(QApplication::focusWidget(), goods);
    // Still the first cell: the keys of this test all went to the stock grid.
    EXPECT_EQ(of(goods)->focusChild(), of(goods)->tableInterface()->cellAt(0, 0));
    EXPECT_EQ(errors().size(), 1u);
}

}  // namespace
}  // namespace firma::test
