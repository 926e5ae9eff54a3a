// Typing over a cell whose value another user stored after the grid showed it. Starting the
// edit reads the record again and the editor shows the new value; the key typed applies to it
// as it would have applied to the text shown before: over all of it when all was selected, at
// its end or its start when the caret stood there; a caret inside a text that is gone takes
// no key (a beep). After a refused start (the record locked elsewhere) the editor keeps its
// text and selection, also through the window losing and getting back the focus, so the next
// key does what the refused one would have done. What is stored is read back through the
// engine.
#include <QFocusEvent>
#include <QKeyEvent>
#include <QWindow>

#include "grid_edit_support.h"

namespace firma::test {
namespace {

using engine::FieldType;

// Goods keyed by Kod: 1 Bolt "Основной склад", 2 Nut "x".
class StoredMeanwhileTest : public GridEditTest {
protected:
    void SetUp() override {
        GridEditTest::SetUp();
        makeTable("GOODS.db",
                  {column("Kod", FieldType::Int32), column("Sklad", FieldType::String, 40)},
                  {"Kod"},
                  {{std::int64_t{1}, std::string("Основной склад")},
                   {std::int64_t{2}, std::string("x")}});
        m_other = engine::createEngine(m_config);
        ASSERT_TRUE(m_other->start().isOk());
        ASSERT_TRUE(m_other
                        ->openDatabase("FIRMA", engine::OpenMode::ReadWrite,
                                       engine::ShareMode::Shared, "", &m_otherDb)
                        .isOk());
        ASSERT_TRUE(m_otherDb
                        ->openTable("GOODS.db", engine::OpenMode::ReadWrite,
                                    engine::ShareMode::Shared, &m_otherCursor)
                        .isOk());
        showTable("GOODS.db", 500, 121);
        key(Qt::Key_Right);  // Sklad
    }
    void TearDown() override {
        m_otherCursor.reset();
        m_otherDb.reset();
        if (m_other) {
            (void)m_other->end();
        }
        GridEditTest::TearDown();
    }
    // Another user's cursor on Bolt (Kod 1).
    engine::Record standOnBolt() {
        engine::Record r;
        EXPECT_TRUE(m_otherCursor->first().isOk());
        EXPECT_TRUE(m_otherCursor->getNext(&r, nullptr).isOk());
        return r;
    }
    // Another user stores Bolt's Sklad (taking and giving back the lock as a firma does).
    void storeElsewhere(const std::string& sklad) {
        engine::Record r = standOnBolt();
        ASSERT_TRUE(m_otherCursor->getCurrent(&r, nullptr, engine::LockMode::Write).isOk());
        r[1] = sklad;
        ASSERT_TRUE(m_otherCursor->modify(r).isOk());
    }
    // What the table holds now, read through the engine: "Kod|Sklad" per row.
    std::vector<std::string> stored() {
        std::unique_ptr<engine::Cursor> c;
        EXPECT_TRUE(m_otherDb
                        ->openTable("GOODS.db", engine::OpenMode::ReadOnly,
                                    engine::ShareMode::Shared, &c)
                        .isOk());
        std::vector<std::string> out;
        engine::Record r;
        while (c && c->getNext(&r, nullptr).isOk()) {
            out.push_back(std::to_string(std::get<std::int64_t>(r[0])) + "|" +
                          (engine::isNull(r[1]) ? std::string("<null>")
                                                : std::get<std::string>(r[1])));
        }
        return out;
    }
    // Keys queued all at once, as the window system queues a fast typist's keys, then handled.
    void burst(const QString& text, bool downAfter) {
        QWindow* window = m_window->windowHandle();
        ASSERT_NE(window, nullptr);
        auto post = [&](int k, const QString& t) {
            QCoreApplication::postEvent(window, new QKeyEvent(QEvent::KeyPress, k, Qt::NoModifier, t));
            QCoreApplication::postEvent(window,
                                        new QKeyEvent(QEvent::KeyRelease, k, Qt::NoModifier, t));
        };
        for (QChar c : text) {
            post(c.isLetter() ? c.toUpper().unicode() : c.unicode(), QString(c));
        }
        if (downAfter) {
            post(Qt::Key_Down, QString());
        }
        for (int i = 0; i < 5; ++i) {
            QApplication::processEvents();
        }
    }

    std::unique_ptr<engine::Engine> m_other;
    std::unique_ptr<engine::Database> m_otherDb;
    std::unique_ptr<engine::Cursor> m_otherCursor;
};

struct Opening {
    const char* name;
    std::vector<int> keys;   // what the clerk pressed on Bolt's Sklad before typing
    const char* typed;       // then typed, one key at a time, and Down
    const char* shown;       // the editor's text before Down
    const char* stored;      // Bolt's Sklad afterwards
    int beeps;
    friend void PrintTo(const Opening& o, std::ostream* os) { *os << o.name; }
};

class TypingOverAValueStoredMeanwhile : public StoredMeanwhileTest,
                                        public ::testing::WithParamInterface<Opening> {};

TEST_P(TypingOverAValueStoredMeanwhile, StoresWhatWasTyped) {
    const Opening& c = GetParam();
    for (int k : c.keys) {
        key(k);
    }
    if (!c.keys.empty()) {
        ASSERT_TRUE(editorOpen());
        EXPECT_EQ(editorText(), "Основной склад");  // still the value shown first
    }
    storeElsewhere("LOCKED-BY-1");
    type(QString::fromUtf8(c.typed));
    EXPECT_EQ(editorText(), QString::fromUtf8(c.shown));
    EXPECT_EQ(m_beeps, c.beeps);
    key(Qt::Key_Down);
    EXPECT_TRUE(errors().empty()) << errors().front();
    EXPECT_EQ(stored(), (std::vector<std::string>{std::string("1|") + c.stored, "2|x"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TypingOverAValueStoredMeanwhile,
    ::testing::Values(
        // Typing on the grid opens the editor with all selected: the key replaces all.
        Opening{"TypedOnTheGrid", {}, "two", "two", "two", 0},
        Opening{"AfterEnter", {Qt::Key_Return}, "two", "two", "two", 0},
        Opening{"BackspaceOverAll", {Qt::Key_Return}, "\b", "", "", 0},
        // F2 puts the caret at the end: the key goes after the new value's end.
        Opening{"AfterF2", {Qt::Key_F2}, "2", "LOCKED-BY-12", "LOCKED-BY-12", 0},
        Opening{"AtTheStart", {Qt::Key_F2, Qt::Key_Home}, "2", "2LOCKED-BY-1", "2LOCKED-BY-1", 0},
        // Inside a text that is no longer there: no key applies; the new value is kept.
        Opening{"InsideTheText", {Qt::Key_F2, Qt::Key_Left}, "2", "LOCKED-BY-1", "LOCKED-BY-1", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The keys of a burst are all queued before the first one starts the edit: every one of them
// arrives, in order, over the value read again.
TEST_F(StoredMeanwhileTest, AFastTypistsBurstReplacesTheValueReadAgain) {
    storeElsewhere("LOCKED-BY-1");
    burst(QStringLiteral("two words"), true);
    EXPECT_TRUE(errors().empty());
    EXPECT_EQ(stored(), (std::vector<std::string>{"1|two words", "2|x"}));
    // The same once more on the next row, with nothing stored meanwhile.
    burst(QStringLiteral("three"), false);
    key(Qt::Key_Up);
    EXPECT_EQ(stored(), (std::vector<std::string>{"1|two words", "2|three"}));
}

TEST_F(StoredMeanwhileTest, AfterARefusedStartTheNextKeyReplacesTheText) {
    engine::Record r = standOnBolt();
    ASSERT_TRUE(m_otherCursor->getCurrent(&r, nullptr, engine::LockMode::Write).isOk());
    type(QStringLiteral("4"));
    ASSERT_EQ(errors().size(), 1u);
    EXPECT_EQ(errors()[0].rfind("Record locked by another user.\nHeld by ", 0), 0u) << errors()[0];
    ASSERT_TRUE(editorOpen());
    EXPECT_EQ(editorText(), "Основной склад");
    EXPECT_EQ(editor()->selectedText(), "Основной склад");
    // The error box took the window's focus and gave it back: the grid (and so the editor)
    // gets it again as a window becoming active does, which leaves the selection alone.
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(editor(), &out);
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    QApplication::sendEvent(m_grid, &in);
    QApplication::processEvents();
    EXPECT_EQ(editor()->selectedText(), "Основной склад");
    // The other user lets go; the next key replaces the text, as the refused one would have.
    ASSERT_TRUE(m_otherCursor->releaseLock().isOk());
    type(QStringLiteral("4"));
    EXPECT_EQ(editorText(), "4");
    key(Qt::Key_Down);
    EXPECT_EQ(errors().size(), 1u);
    EXPECT_EQ(stored(), (std::vector<std::string>{"1|4", "2|x"}));
}

TEST_F(StoredMeanwhileTest, AValueStoredMeanwhileIsShownWhenTheEditStartsEvenIfTheKeyIsRefused) {
    // A caret inside the old text: the key is refused, the record is in edit with the new value
    // on the screen, and Esc twice leaves it as stored.
    key(Qt::Key_F2);
    key(Qt::Key_Left);
    storeElsewhere("LOCKED-BY-1");
    type(QStringLiteral("z"));
    EXPECT_EQ(m_beeps, 1);
    EXPECT_EQ(editorText(), "LOCKED-BY-1");
    EXPECT_EQ(m_table->state(), DataSetState::Edit);
    key(Qt::Key_Escape);
    key(Qt::Key_Escape);
    EXPECT_EQ(m_table->state(), DataSetState::Browse);
    EXPECT_EQ(stored(), (std::vector<std::string>{"1|LOCKED-BY-1", "2|x"}));
}

}  // namespace
}  // namespace firma::test
