// Keys typed at full speed, as a fast typist, a barcode scanner or a paste through the keyboard
// sends them: every key of a burst is queued in the window system before the program handles
// the first, and each goes to whatever has the keyboard focus when its turn comes. The key that
// opens the in-place editor and the keys behind it must reach the editor in the order typed,
// also across Tab and across the post that Down sets off; the table file holds what was typed.
#include <QClipboard>
#include <QKeyEvent>
#include <QWindow>

#include "grid_edit_support.h"

namespace firma::test {
namespace {

// One key of a burst.
struct Key {
    int key;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    QString text;
};

std::vector<Key> typed(const QString& text) {
    std::vector<Key> keys;
    for (QChar c : text) {
        const int code = c.isLetter() ? c.toUpper().unicode() : c.unicode();
        keys.push_back({code, Qt::NoModifier, QString(c)});
    }
    return keys;
}

std::vector<Key> operator+(std::vector<Key> a, const std::vector<Key>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<Key> kDown = {{Qt::Key_Down, Qt::NoModifier, QString()}};
const std::vector<Key> kUp = {{Qt::Key_Up, Qt::NoModifier, QString()}};
const std::vector<Key> kTab = {{Qt::Key_Tab, Qt::NoModifier, QStringLiteral("\t")}};
const std::vector<Key> kF2 = {{Qt::Key_F2, Qt::NoModifier, QString()}};
const std::vector<Key> kEnter = {{Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")}};
const std::vector<Key> kPaste = {{Qt::Key_V, Qt::ControlModifier, QStringLiteral("\x16")}};

// Goods keyed by Kod: 1 Bolt 1.5, 2 Nut 2.5, 3 Screw 3.5; Naim string(40), Cena money.
class TypingBurstTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        using engine::FieldType;
        engine::ColumnDef cena = column("Cena", FieldType::Float);
        cena.subType = engine::SubType::Money;
        makeTable("GOODS.db",
                  {column("Kod", FieldType::Int32), column("Naim", FieldType::String, 40), cena},
                  {"Kod"},
                  {{std::int64_t{1}, std::string("Bolt"), 1.5},
                   {std::int64_t{2}, std::string("Nut"), 2.5},
                   {std::int64_t{3}, std::string("Screw"), 3.5}});
        showTable("GOODS.db", 500, 121);
        ASSERT_EQ(QApplication::focusWidget(), m_grid);
    }

    // The keys queued all at once, as the window system queues them, then handled.
    void burst(const std::vector<Key>& keys) {
        QWindow* window = m_window->windowHandle();
        ASSERT_NE(window, nullptr);
        for (const Key& k : keys) {
            QCoreApplication::postEvent(window,
                                        new QKeyEvent(QEvent::KeyPress, k.key, k.mods, k.text));
            QCoreApplication::postEvent(window,
                                        new QKeyEvent(QEvent::KeyRelease, k.key, k.mods, k.text));
        }
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }
    std::vector<std::vector<std::string>> file() const {
        return queryFile(m_dir.path().toStdString() + "/GOODS.db",
                         "SELECT Kod, Naim, Cena FROM GOODS ORDER BY Kod");
    }
    std::vector<std::string> row(int kod) const {
        return file().at(static_cast<std::size_t>(kod - 1));
    }
};

TEST_F(TypingBurstTest, ThirtyCharactersIntoAStringCellLandWholeAndInOrder) {
    key(Qt::Key_Right);  // Naim
    const QString text = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123");
    burst(typed(text) + kDown);
    EXPECT_EQ(row(1), (std::vector<std::string>{"1", text.toStdString(), "1.5"}));
    EXPECT_EQ(m_table->fieldByName("Kod").displayText(), "2");
    EXPECT_FALSE(editorOpen());
    EXPECT_TRUE(errors().empty());
}

TEST_F(TypingBurstTest, DigitsIntoAMoneyCellThenDownStoreTheNumberTyped) {
    // The values once stored as 10, 21, 102 and 2130.
    for (const char* digits : {"100", "102", "1002", "1230"}) {
        SCOPED_TRACE(digits);
        key(Qt::Key_Up);
        key(Qt::Key_Right, Qt::ControlModifier);  // Cena
        ASSERT_EQ(m_table->fieldByName("Kod").displayText(), "1");
        burst(typed(QString::fromLatin1(digits)) + kDown);
        EXPECT_EQ(row(1).at(2), std::string(digits) + ".0");
        EXPECT_EQ(m_table->fieldByName("Kod").displayText(), "2");
    }
    EXPECT_TRUE(errors().empty());
}

TEST_F(TypingBurstTest, ABurstAcrossTabFillsTheNextCellsAndTheNextRow) {
    key(Qt::Key_Right);  // Naim
    // Tab past Cena posts the row and goes on at the next row's first column, Kod.
    burst(typed(QStringLiteral("Washer")) + kTab + typed(QStringLiteral("7.25")) + kTab + kTab +
          typed(QStringLiteral("Pin")) + kTab + typed(QStringLiteral("9.5")) + kDown);
    EXPECT_EQ(file(), (std::vector<std::vector<std::string>>{{"1", "Washer", "7.25"},
                                                             {"2", "Pin", "9.5"},
                                                             {"3", "Screw", "3.5"}}));
    EXPECT_TRUE(errors().empty());
}

TEST_F(TypingBurstTest, KeysTypedWhileDownPostsBelongToTheNextRow) {
    key(Qt::Key_Right, Qt::ControlModifier);  // Cena
    burst(typed(QStringLiteral("11")) + kDown + typed(QStringLiteral("22")) + kDown +
          typed(QStringLiteral("33")) + kUp);
    EXPECT_EQ(file(), (std::vector<std::vector<std::string>>{{"1", "Bolt", "11.0"},
                                                             {"2", "Nut", "22.0"},
                                                             {"3", "Screw", "33.0"}}));
    EXPECT_EQ(m_table->fieldByName("Kod").displayText(), "2");
}

TEST_F(TypingBurstTest, TypingRightAfterF2OrEnterGoesIntoTheOpenedEditor) {
    key(Qt::Key_Right);  // Naim
    // F2: the caret after the text; Enter: the whole text selected, replaced by what follows.
    burst(kF2 + typed(QStringLiteral("ed")) + kDown + kEnter + typed(QStringLiteral("Cap")) +
          kDown);
    EXPECT_EQ(row(1).at(1), "Bolted");
    EXPECT_EQ(row(2).at(1), "Cap");
}

TEST_F(TypingBurstTest, APasteInTheEditorLandsWhole) {
    key(Qt::Key_Right);  // Naim
    const QString text = QStringLiteral("0123456789abcdefghijklmnopqrst");
    QApplication::clipboard()->setText(text);
    // Enter opens the editor with everything selected: the paste replaces it. Typed keys
    // around a paste keep their places too.
    burst(kEnter + kPaste + kDown + typed(QStringLiteral("<")) + kPaste +
          typed(QStringLiteral(">")) + kDown);
    EXPECT_EQ(row(1).at(1), text.toStdString());
    EXPECT_EQ(row(2).at(1), "<" + text.toStdString() + ">");
    EXPECT_TRUE(errors().empty());
}

}  // namespace
}  // namespace firma::test
