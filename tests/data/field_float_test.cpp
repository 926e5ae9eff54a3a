// Float, Currency and BCD: the general format, reading number texts, the currency patterns and
// the BCD rounding.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "data/NumberText.h"
#include "field_fake_owner.h"

namespace firma::test {
namespace {

// ---- General format -------------------------------------------------------------------------

struct GeneralCase {
    double value;
    const char* comma;  // with the comma as decimal separator
    const char* point;  // with the full stop
};

// Fifteen significant digits are kept and trailing zeros dropped, so 0.1 + 0.2, as a double
// slightly more than 0.3, shows as 0,3. Numbers from 0.0001 up to fifteen digits before the
// separator are written plainly; outside that comes an exponent with no plus sign and no padding,
// as in 1E-5 and 1E16. The choice follows the rounded number: 999999999999999.9 rounds to sixteen
// digits and shows as 1E15. Negative zero loses its sign.
TEST(GeneralFormat, FifteenDigitsAndScientificSwitch) {
    // Fifteen digits round DBL_MAX up to 1.79769313486232E308, which is more than a double can
    // hold, so a display text is not in general a text that reads back.
    const GeneralCase cases[] = {
        {0.0, "0", "0"},
        {-0.0, "0", "0"},
        {1.0, "1", "1"},
        {100.0, "100", "100"},
        {-1.5, "-1,5", "-1.5"},
        {1234567.5, "1234567,5", "1234567.5"},
        {1e15, "1E15", "1E15"},
        {999999999999999.0, "999999999999999", "999999999999999"},
        {123456789012345.0, "123456789012345", "123456789012345"},
        {999999999999999.9, "1E15", "1E15"},
        {1e16, "1E16", "1E16"},
        {1.5e20, "1,5E20", "1.5E20"},
        {123456789012345678.0, "1,23456789012346E17", "1.23456789012346E17"},
        {0.0001, "0,0001", "0.0001"},
        {0.00015, "0,00015", "0.00015"},
        {0.00001, "1E-5", "1E-5"},
        {-0.000025, "-2,5E-5", "-2.5E-5"},
        {1.0 / 3.0, "0,333333333333333", "0.333333333333333"},
        {2.0 / 3.0, "0,666666666666667", "0.666666666666667"},
        {0.1 + 0.2, "0,3", "0.3"},
        {DBL_MAX, "1,79769313486232E308", "1.79769313486232E308"},
        {5e-324, "4,94065645841247E-324", "4.94065645841247E-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        for (bool russian : {true, false}) {
            // Declared before the owner and the field, so the settings are in force when the field
            // is made and are put back only after it is gone.
            SettingsScope scope(russian ? ruSettings() : enSettings());
            FakeOwner owner;
            owner.record[0] = c.value;
            auto field = owner.make(FieldKind::Float, "Cena");
            EXPECT_EQ(field->displayText(), russian ? c.comma : c.point);
            EXPECT_EQ(field->editText(), field->displayText());
        }
    }
}

// ---- Reading number texts -------------------------------------------------------------------

struct FloatCase {
    bool russian;
    const char* text;
    const char* display;  // after set text; nullptr when refused
    // The whole message, compared only when display is nullptr.
    const char* error;
};

// Blanks around a number are skipped, but blanks alone are refused. Digits may be missing on
// either side of the separator, and a lone separator reads as 0. An exponent mark with nothing
// behind it is ignored, so 1e reads as 1, while e5 has no mantissa and fails. The separator of the
// other settings is refused, so 1.5 cannot be taken for 15.
TEST(FloatText, SetTextTable) {
    // Too large a number fails in two ways: 1e400 raises the overflow message, which names no
    // field, while 1e5000 is refused as a text. Too small a number is no error, and 1e-400 becomes
    // 0. A zero mantissa stays 0 even with the exponent 99999999999.
    const FloatCase cases[] = {
        {true, "1,5", "1,5", nullptr},
        {true, "1.5", nullptr, "'1.5' is not a valid floating point value for field 'Cena'"},
        {false, "1.5", "1.5", nullptr},
        {false, "1,5", nullptr, "'1,5' is not a valid floating point value for field 'Cena'"},
        {true, "1e3", "1000", nullptr},
        {true, "1E3", "1000", nullptr},
        {true, "  1,5E+2  ", "150", nullptr},
        {false, " -2e-3 ", "-0.002", nullptr},
        {true, "+,5", "0,5", nullptr},
        {true, "5,", "5", nullptr},
        {true, ",", "0", nullptr},
        {true, "-0", "0", nullptr},
        {true, "1e", "1", nullptr},
        {true, "e5", nullptr, "'e5' is not a valid floating point value for field 'Cena'"},
        {true, "-", nullptr, "'-' is not a valid floating point value for field 'Cena'"},
        {true, " ", nullptr, "' ' is not a valid floating point value for field 'Cena'"},
        {true, "--1", nullptr, "'--1' is not a valid floating point value for field 'Cena'"},
        {true, "- 1", nullptr, "'- 1' is not a valid floating point value for field 'Cena'"},
        {true, "1 000", nullptr, "'1 000' is not a valid floating point value for field 'Cena'"},
        {true, "1\u00A0000", nullptr,
         "'1\u00A0000' is not a valid floating point value for field 'Cena'"},
        {false, "1,000", nullptr, "'1,000' is not a valid floating point value for field 'Cena'"},
        {false, "$5", nullptr, "'$5' is not a valid floating point value for field 'Cena'"},
        {true, "5 \u20BD", nullptr, "'5 \u20BD' is not a valid floating point value for field 'Cena'"},
        {true, "1,5,5", nullptr, "'1,5,5' is not a valid floating point value for field 'Cena'"},
        {true, "1e+-5", nullptr, "'1e+-5' is not a valid floating point value for field 'Cena'"},
        {true, "0x10", nullptr, "'0x10' is not a valid floating point value for field 'Cena'"},
        {true, "1e400", nullptr, "Floating point overflow"},
        {true, "-1e309", nullptr, "Floating point overflow"},
        {true, "1e5000", nullptr, "'1e5000' is not a valid floating point value for field 'Cena'"},
        {true, "1e-400", "0", nullptr},
        {true, "0e99999999999", "0", nullptr},
        {false, "1.7976931348623157e308", "1.79769313486232E308", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.russian ? "ru " : "en ") + c.text);
        SettingsScope scope(c.russian ? ruSettings() : enSettings());
        FakeOwner owner;
        // No accepted row displays 7, so the value shows whether a refused text was stored after
        // all.
        owner.record[0] = 7.0;
        auto field = owner.make(FieldKind::Float, "Cena");
        std::string error = errorOf([&] { field->setText(c.text); });
        if (c.display == nullptr) {
            EXPECT_EQ(error, c.error);
            EXPECT_EQ(field->displayText(), "7");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(field->displayText(), c.display);
        }
    }
}

// For these three kinds an empty text is a way to null and raises nothing, unlike the single
// blank, which Float refuses.
TEST(FloatText, EmptyTextMakesNull) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    owner.record[0] = 7.0;
    for (FieldKind kind : {FieldKind::Float, FieldKind::Currency, FieldKind::BCD}) {
        SCOPED_TRACE(fieldKindName(kind));
        auto field = owner.make(kind, "Cena");
        field->setText("");
        EXPECT_TRUE(field->isNull());
        EXPECT_EQ(field->displayText(), "");
        EXPECT_EQ(field->editText(), "");
        // Puts a value back for the next kind. Without it the next round would start from null and
        // pass even if setText did nothing.
        owner.record[0] = 7.0;
    }
}

// Values written other than as text go into the record as 64-bit floats.
TEST(FloatText, StoredValue) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    auto field = owner.make(FieldKind::Float, "Cena");
    field->setText("0,1");
    // std::get throws when the record holds another type, so this checks the stored type as well
    // as the number. The equality is exact: the reader has to give the same double as the literal
    // 0.1.
    EXPECT_EQ(std::get<double>(owner.record[0]), 0.1);
    field->setText("1e-5");
    EXPECT_EQ(field->asFloat(), 1e-5);
}

// ---- Currency -------------------------------------------------------------------------------

TEST(Currency, DisplayAndEditTextInBothLocales) {
    // Both texts round to currencyDecimals, with a half going up: 0.125 gives 0,13. The exact
    // binary value does not decide, since the double for 1.005 lies just below it and still gives
    // 1.01. A carry can add a group, as when 999.995 turns into a thousand. An amount that rounds
    // to zero, like -0.001, loses its minus. From 1E15 on, both texts change to the general
    // format, without symbol or fixed decimals.
    struct {
        bool russian;
        double value;
        const char* display;
        const char* edit;
    } cases[] = {
        {true, 1234567.891, "1\u00A0234\u00A0567,89 \u20BD", "1234567,89"},
        {true, -1234.5, "-1\u00A0234,50 \u20BD", "-1234,50"},
        {true, 0.0, "0,00 \u20BD", "0,00"},
        {true, 999.995, "1\u00A0000,00 \u20BD", "1000,00"},
        {true, 0.125, "0,13 \u20BD", "0,13"},
        {true, -0.001, "0,00 \u20BD", "0,00"},
        {true, 1e15, "1E15", "1E15"},
        {true, -2.5e15, "-2,5E15", "-2,5E15"},
        {true, 999999999999999.0, "999\u00A0999\u00A0999\u00A0999\u00A0999,00 \u20BD",
         "999999999999999,00"},
        {false, 1234567.891, "$1,234,567.89", "1234567.89"},
        {false, -1234.5, "($1,234.50)", "-1234.50"},
        {false, 1.005, "$1.01", "1.01"},
        {false, 100.0, "$100.00", "100.00"},
        {false, 123.0, "$123.00", "123.00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        SettingsScope scope(c.russian ? ruSettings() : enSettings());
        FakeOwner owner;
        owner.record[0] = c.value;
        auto field = owner.make(FieldKind::Currency, "Summa");
        EXPECT_EQ(field->displayText(), c.display);
        // The edit text has neither grouping nor symbol, because setText refuses both.
        EXPECT_EQ(field->editText(), c.edit);
    }
}

// Reading the edit text back may change the stored number but not what is shown: 1234567.891 has
// an edit text of 1234567.89, setText stores that rounded number, and it gives the same two texts
// again.
TEST(Currency, EditTextReadsBackUnchanged) {
    for (bool russian : {true, false}) {
        SettingsScope scope(russian ? ruSettings() : enSettings());
        for (double value : {1234567.891, -0.5, 0.01, 42.0, -99999.999, 1.005}) {
            SCOPED_TRACE(value);
            FakeOwner owner;
            owner.record[0] = value;
            auto field = owner.make(FieldKind::Currency, "Summa");
            std::string edit = field->editText();
            std::string display = field->displayText();
            field->setText(edit);
            EXPECT_EQ(field->editText(), edit);
            EXPECT_EQ(field->displayText(), display);
        }
    }
}

TEST(Currency, AllPositivePatterns) {
    // Indexed by currencyFormat: 1 and 3 put the symbol behind the amount, 2 and 3 add a blank
    // between them.
    const char* expected[] = {"$1.50", "1.50$", "$ 1.50", "1.50 $", "1.50 $"};
    // The pattern number indexes expected directly, so the upper limit has to stay one less than
    // the number of entries.
    for (int pattern = 0; pattern <= 4; ++pattern) {
        SCOPED_TRACE(pattern);
        TRegionalSettings s = enSettings();
        s.currencyFormat = pattern;  // 4 is beyond the table: the largest pattern
        SettingsScope scope(s);
        FakeOwner owner;
        owner.record[0] = 1.5;
        auto field = owner.make(FieldKind::Currency, "Summa");
        EXPECT_EQ(field->displayText(), expected[pattern]);
    }
}

TEST(Currency, AllNegativePatterns) {
    // Indexed by negCurrFormat. Patterns 0, 4, 14 and 15 show the minus as parentheses, the others
    // as a "-" whose place varies: -$1.50 for 1, $1.50- for 3. The last entry repeats the one
    // before it, because 16 is past the table and takes the largest pattern.
    const char* expected[] = {"($1.50)", "-$1.50",  "$-1.50",  "$1.50-",  "(1.50$)",  "-1.50$",
                              "1.50-$",  "1.50$-",  "-1.50 $", "-$ 1.50", "1.50 $-",  "$ 1.50-",
                              "$ -1.50", "1.50- $", "($ 1.50)", "(1.50 $)", "(1.50 $)"};
    for (int pattern = 0; pattern <= 16; ++pattern) {
        SCOPED_TRACE(pattern);
        TRegionalSettings s = enSettings();
        s.negCurrFormat = pattern;
        SettingsScope scope(s);
        FakeOwner owner;
        // Has to be negative: a positive amount is shown by currencyFormat instead.
        owner.record[0] = -1.5;
        auto field = owner.make(FieldKind::Currency, "Summa");
        EXPECT_EQ(field->displayText(), expected[pattern]);
        EXPECT_EQ(field->editText(), "-1.50");
    }
}

TEST(Currency, DecimalsAndGrouping) {
    // With 0 decimals the decimal separator goes too, and 1234.5 rounds up to $1,235. The grouping
    // separator appears in the display text and not in the edit text.
    struct {
        int decimals;
        const char* separator;
        double value;
        const char* display;
        const char* edit;
    } cases[] = {
        {0, ",", 1234.5, "$1,235", "1235"},
        {0, ",", 999.4, "$999", "999"},
        {3, ",", 1234567.0, "$1,234,567.000", "1234567.000"},
        {2, "", 1234567.0, "$1234567.00", "1234567.00"},
        {2, " ", 12345.678, "$12 345.68", "12345.68"},
        {1, ",", 0.05, "$0.1", "0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        TRegionalSettings s = enSettings();
        s.currencyDecimals = c.decimals;
        s.thousandSeparator = c.separator;
        SettingsScope scope(s);
        FakeOwner owner;
        owner.record[0] = c.value;
        auto field = owner.make(FieldKind::Currency, "Summa");
        EXPECT_EQ(field->displayText(), c.display);
        EXPECT_EQ(field->editText(), c.edit);
    }
}

// Currency reads text like Float: no grouping, no symbol.
TEST(Currency, SetTextRefusesSymbolAndGrouping) {
    // Under these settings the comma is the grouping separator, so 1,234.50 is refused for its
    // grouping and not for a wrong decimal separator.
    SettingsScope scope(enSettings());
    FakeOwner owner;
    auto field = owner.make(FieldKind::Currency, "Summa");
    EXPECT_EQ(errorOf([&] { field->setText("$5"); }),
              "'$5' is not a valid floating point value for field 'Summa'");
    EXPECT_EQ(errorOf([&] { field->setText("1,234.50"); }),
              "'1,234.50' is not a valid floating point value for field 'Summa'");
    EXPECT_EQ(errorOf([&] { field->setText("1234.5"); }), "");
    EXPECT_EQ(field->displayText(), "$1,234.50");
}

// ---- BCD ------------------------------------------------------------------------------------

struct BcdCase {
    // Given to the field as its size, which for a BCD column is the number of decimals.
    int decimals;
    const char* text;     // typed with the comma
    const char* stored;   // the stored decimal text, nullptr when refused
    // In a refused row this holds the expected error message instead of a display text.
    const char* display;
};

// A text is rounded twice, to four decimals and then to the column's own number, a half going to
// the even digit: 1,00005 becomes 1.0000 and 1,00015 becomes 1.0002, while 1,000051 is past the
// half and becomes 1.0001. A column of six decimals gains only zeros: 1,1234567 turns into 1,1235
// and is stored as 1.123500. The stored text is padded to the column's decimals; the display text
// drops trailing zeros.
TEST(Bcd, RoundingHalfToEvenAndStoredDecimals) {
    // The limit 922337203685477,5807 is the largest signed 64-bit integer counted in
    // ten-thousandths, and the negative side reaches one step further. Beyond it a text is refused
    // as not valid; there is no overflow message as for Float.
    const BcdCase cases[] = {
        {4, "1,00005", "1.0000", "1"},
        {4, "1,00015", "1.0002", "1,0002"},
        {4, "1,000051", "1.0001", "1,0001"},
        {4, "-2,50005", "-2.5000", "-2,5"},
        {4, "0,00005", "0.0000", "0"},
        {4, "-0,00005", "0.0000", "0"},
        {4, "0,00006", "0.0001", "0,0001"},
        {4, "12,5", "12.5000", "12,5"},
        {4, "1e3", "1000.0000", "1000"},
        {4, "1e-10", "0.0000", "0"},
        {2, "1,005", "1.00", "1"},
        {2, "1,015", "1.02", "1,02"},
        {2, "1,025", "1.02", "1,02"},
        {2, "1,02500001", "1.02", "1,02"},  // 4 decimals first: 1,0250, then the exact half
        {2, "1,0251", "1.03", "1,03"},
        {2, "-7,125", "-7.12", "-7,12"},
        {0, "2,5", "2", "2"},
        {0, "3,5", "4", "4"},
        {0, "-0,5", "0", "0"},
        {6, "1,1234567", "1.123500", "1,1235"},
        {4, "922337203685477,5807", "922337203685477.5807", "922337203685477,5807"},
        {4, "-922337203685477,5808", "-922337203685477.5808", "-922337203685477,5808"},
        {4, "922337203685477,5808", nullptr,
         "'922337203685477,5808' is not a valid floating point value for field 'Summa'"},
        {1, "922337203685477,5", "922337203685477.5", "922337203685477,5"},
        // rounded to the column's one decimal it would no longer read back
        {1, "922337203685477,5807", nullptr,
         "'922337203685477,5807' is not a valid floating point value for field 'Summa'"},
        {4, "1e15", nullptr, "'1e15' is not a valid floating point value for field 'Summa'"},
        {4, "1e99999", nullptr, "'1e99999' is not a valid floating point value for field 'Summa'"},
        {4, "1.5", nullptr, "'1.5' is not a valid floating point value for field 'Summa'"},
        {4, "1 000", nullptr, "'1 000' is not a valid floating point value for field 'Summa'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " /" + std::to_string(c.decimals));
        SettingsScope scope(ruSettings());
        FakeOwner owner;
        // No accepted row stores 7, so a refused text that reached the record would be noticed.
        owner.record[0] = engine::Bcd{"7"};
        auto field = owner.make(FieldKind::BCD, "Summa", c.decimals, 20);
        std::string error = errorOf([&] { field->setText(c.text); });
        if (c.stored == nullptr) {
            EXPECT_EQ(error, c.display);
            EXPECT_EQ(std::get<engine::Bcd>(owner.record[0]).text, "7");
            // The checks below need an accepted text: in this row display holds a message, not
            // what the field shows.
            continue;
        }
        EXPECT_EQ(error, "");
        // The stored text has a full stop even under the Russian settings; the comma belongs to
        // the texts the field gives out.
        EXPECT_EQ(std::get<engine::Bcd>(owner.record[0]).text, c.stored);
        EXPECT_EQ(field->displayText(), c.display);
        EXPECT_EQ(field->editText(), c.display);
    }
}

TEST(Bcd, DisplayOfStoredValues) {
    struct {
        // Goes into the record as it stands, so it need not have the column's four decimals. The
        // field drops trailing zeros and puts in the separator in force.
        const char* stored;
        const char* ru;
        const char* en;
    } cases[] = {
        {"0", "0", "0"},
        {"12.3400", "12,34", "12.34"},
        {"-0.0001", "-0,0001", "-0.0001"},
        {"1234567.5", "1234567,5", "1234567.5"},
        {"1.23456", "1,2346", "1.2346"},  // more decimals than four: read to ten-thousandths
        {"99999999999999999999", "BCD overflow", "BCD overflow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        for (bool russian : {true, false}) {
            SettingsScope scope(russian ? ruSettings() : enSettings());
            FakeOwner owner;
            owner.record[0] = engine::Bcd{c.stored};
            auto field = owner.make(FieldKind::BCD, "Summa", 4, 20);
            EXPECT_EQ(field->displayText(), russian ? c.ru : c.en);
            EXPECT_EQ(field->editText(), field->displayText());
        }
    }
}

// The display text has a substitute for a value beyond the BCD range, but asFloat, asString and
// asLargeInt raise an error that names the field. Code that reads stored BCD values through them
// has to expect it.
TEST(Bcd, OverflowFailsOtherReads) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    owner.record[0] = engine::Bcd{"99999999999999999999"};
    auto field = owner.make(FieldKind::BCD, "Summa", 2, 20);
    EXPECT_EQ(field->displayText(), "BCD overflow");
    const std::string message = "Value of field 'Summa' is out of range";
    EXPECT_EQ(errorOf([&] { (void)field->asFloat(); }), message);
    EXPECT_EQ(errorOf([&] { (void)field->asString(); }), message);
    EXPECT_EQ(errorOf([&] { (void)field->asLargeInt(); }), message);
}

TEST(Bcd, WidthFromPrecision) {
    FakeOwner owner;
    // The width is the precision plus one, 12 + 1 = 13; a precision of 0 falls back to 10.
    EXPECT_EQ(owner.make(FieldKind::BCD, "A", 2, 12)->displayWidth(), 13);
    EXPECT_EQ(owner.make(FieldKind::BCD, "A", 2, 0)->displayWidth(), 10);
}

}  // namespace
}  // namespace firma::test
