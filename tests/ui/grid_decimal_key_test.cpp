// The "." key in number cells where the regional decimal separator is a comma: it enters the
// comma (as the numeric keypad's decimal key does in a spreadsheet), so that a price typed as
// 7.25 is stored as 7.25 and not as 725. Where "." groups thousands it stays refused with the
// beep, and in text cells it stays a "."; a text "1.5" given to the field is still refused.
// The table file is read back.
#include <QClipboard>

#include "data/Regional.h"
#include "grid_edit_support.h"

namespace firma::test {
namespace {

using engine::FieldType;

class GridDecimalKeyTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        setRegionalSettings(commaSettings("\u202F"));
        engine::ColumnDef cena = column("Cena", FieldType::Float);
        cena.subType = engine::SubType::Money;
        engine::ColumnDef massa = column("Massa", FieldType::Bcd, 10);
        massa.units2 = 3;
        makeTable("PRICE.db",
                  {column("Naim", FieldType::String, 10), cena, column("Ves", FieldType::Float),
                   massa, column("Kolvo", FieldType::Int32), column("Opis", FieldType::String, 10)},
                  {"Naim"}, {{std::string("a"), 1.0, 1.0, engine::Bcd{"1"}, std::int64_t{1},
                              std::string()}});
    }
    void TearDown() override {
        GridEditTest::TearDown();
        reloadRegionalSettings();
    }

    // A comma for the decimals and `thousands` between the groups of digits.
    static TRegionalSettings commaSettings(const char* thousands) {
        TRegionalSettings s;
        s.decimalSeparator = ",";
        s.thousandSeparator = thousands;
        s.currencyDecimals = 2;
        return s;
    }

    std::vector<std::vector<std::string>> stored() const {
        return queryFile(m_dir.path().toStdString() + "/PRICE.db",
                         "SELECT Cena, Ves, Massa, Kolvo, Opis FROM PRICE");
    }

    // The keypad's decimal key: "." with the keypad modifier.
    static void keypadPoint() {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, Qt::Key_Period, Qt::KeypadModifier);
        QApplication::processEvents();
    }
};

TEST_F(GridDecimalKeyTest, APointTypedIntoANumberCellEntersTheDecimalComma) {
    showTable("PRICE.db", 700);
    key(Qt::Key_Right);
    type("7.25");  // on the grid: opens the editor, and every key after it in the editor
    EXPECT_EQ(editorText(), "7,25");
    key(Qt::Key_Tab);
    type("2");
    keypadPoint();
    type("5");
    EXPECT_EQ(editorText(), "2,5");
    key(Qt::Key_Tab);
    type("0.125");
    EXPECT_EQ(editorText(), "0,125");
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    type("v.2");  // a text cell keeps its point
    EXPECT_EQ(editorText(), "v.2");
    EXPECT_EQ(m_beeps, 0);
    key(Qt::Key_Up);  // posts
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"7.25", "2.5", "0.125", "1", "v.2"}}));
}

TEST_F(GridDecimalKeyTest, TheCommaStillWorksAndAPointInAnIntegerCellIsRefused) {
    showTable("PRICE.db", 700);
    key(Qt::Key_Right);
    type("12,5");
    EXPECT_EQ(editorText(), "12,5");
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    key(Qt::Key_Tab);
    type("3.");
    EXPECT_EQ(m_beeps, 1);  // an integer has no decimals: dropped with the beep
    EXPECT_EQ(editorText(), "3");
    key(Qt::Key_Up);
    EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"12.5", "1.0", "1.000", "3", ""}}));
}

TEST_F(GridDecimalKeyTest, WhereThePointGroupsThousandsItStaysRefused) {
    setRegionalSettings(commaSettings("."));
    showTable("PRICE.db", 700);
    key(Qt::Key_Right);
    type("7.25");
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(editorText(), "725");
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(state(), DataSetState::Browse);
    EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"1.0", "1.0", "1.000", "1", ""}}));
}

TEST_F(GridDecimalKeyTest, APastedTextWithAPointIsStillRefusedBySetText) {
    showTable("PRICE.db", 700);
    key(Qt::Key_Right);
    key(Qt::Key_Return);
    QApplication::clipboard()->setText(QStringLiteral("1.5"));
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(editorText(), "1.5");  // pasted text is not typed keys
    key(Qt::Key_Return);
    EXPECT_EQ(errors(),
              std::vector<std::string>{"'1.5' is not a valid floating point value for field 'Cena'"});
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(stored(), (std::vector<std::vector<std::string>>{{"1.0", "1.0", "1.000", "1", ""}}));
}

}  // namespace
}  // namespace firma::test
