/*
 * Checks how text becomes a typed column value and back, by tables of cases run through one loop
 * each. Every case names its column type in the words of a column specification, which column()
 * turns into an engine description. The first tests hold textToValue and valueToText to fixed
 * results and error messages, and the last two compare them with the engine's own valueFromText.
 * Day numbers and UTF-8 lengths are tested directly.
 */
#include <gtest/gtest.h>

#include "engine/Admin.h"
#include "tools/ColumnSpec.h"
#include "tools/ValueText.h"

namespace firma::tools {
namespace {

// Parses the type word as a user would write it: "string(6)" becomes the specification
// "F:string(6)". A word that does not parse is reported by the EXPECT, and if no column came out
// of it, at(0) throws instead of reading past the end.
engine::ColumnDesc column(const std::string& typeWord) {
    std::vector<ColumnSpec> cols;
    std::string error;
    EXPECT_TRUE(parseColumnSpec("F:" + typeWord, &cols, &error)) << error;
    return columnDescOf(cols.at(0), 1);
}

TEST(ValueText, TextsReadAndWriteBackInTheirCanonicalForm) {
    struct Case {
        const char* type;
        const char* text;
        const char* back;
    };
    // Text keeps its zeros and spaces, while numbers lose a plus sign and leading zeros. Decimals
    // stay as written: "+.50" gives "0.50", and "-0.000" loses only its sign. The bcd(32,4) case
    // has 28 digits before the point and 4 after it, more than a double can hold, so a detour
    // through floating point would show.
    const Case cases[] = {
        {"string(6)", "007", "007"},
        {"string(6)", " 007 ", " 007 "},
        {"string(11)", "Хлеб ржаной", "Хлеб ржаной"},
        {"memo", "две\nстроки", "две\nстроки"},
        {"bcd(32,4)", "1234567890123456789012345678.1234", "1234567890123456789012345678.1234"},
        {"bcd(20,4)", "-0012345678901234.5678", "-12345678901234.5678"},
        {"bcd(20,4)", "+.50", "0.50"},
        {"bcd(20,4)", "-0.000", "0.000"},
        {"bcd(5,0)", "99999", "99999"},
        {"money", "189.99", "189.99"},
        {"float", "0.1", "0.1"},
        {"float", "-1e-300", "-1e-300"},
        {"int16", "-32768", "-32768"},
        {"uint16", "+65535", "65535"},
        {"int64", "9223372036854775807", "9223372036854775807"},
        {"bool", "TRUE", "true"},
        {"bool", "0", "false"},
        {"date", "0001-01-01", "0001-01-01"},
        {"date", "2024-02-29", "2024-02-29"},
        {"date", "9999-12-31", "9999-12-31"},
        {"time", "23:59:59.999", "23:59:59.999"},
        {"time", "08:05", "08:05:00"},
        {"time", "14:05:00.25", "14:05:00.250"},
        {"timestamp", "2024-03-15T14:05:00", "2024-03-15 14:05:00"},
        {"timestamp", "2024-03-15", "2024-03-15 00:00:00"},
        {"bytes(4)", "0xDEADbeef", "deadbeef"},
        {"varbytes(4)", "00ff", "00ff"},
        {"graphic", "89504e47", "89504e47"},
    };
    for (const auto& c : cases) {
        engine::Value v;
        std::string error;
        ASSERT_TRUE(textToValue(column(c.type), c.text, &v, &error))
            << c.type << " '" << c.text << "': " << error;
        // A null value would be printed as "<null>" and fail the comparison, where value() would
        // throw.
        EXPECT_EQ(valueToText(v).value_or("<null>"), c.back) << c.type << " '" << c.text << "'";
    }
}

TEST(ValueText, RefusesWhatDoesNotFitTheColumn) {
    struct Case {
        const char* type;
        const char* text;
        const char* error;
    };
    // Lengths count characters, not bytes: "Хлеб" is 4 characters in 8 bytes, so string(3) refuses
    // it. The size of bcd(6,2) includes the decimals, which leaves 6 - 2 = 4 digits before the
    // point, and 12345.6 has five. uint64 ends at 9223372036854775807, the largest signed 64-bit
    // number, so the full unsigned range is refused.
    const Case cases[] = {
        {"string(3)", "Хлеб", "more than 3 characters"},
        {"string(9)", "\xC3\x28", "not valid UTF-8 text"},
        {"int16", "32768", "out of range -32768 to 32767"},
        {"uint16", "-1", "out of range 0 to 65535"},
        {"int32", "12.0", "not a whole number"},
        {"int64", "99999999999999999999",
         "out of range -9223372036854775808 to 9223372036854775807"},
        {"money", "12,50", "not a number"},
        {"float", "inf", "not a number"},
        {"bcd(6,2)", "12345.6", "more than 4 digits before the point"},
        {"bcd(6,2)", "1.234", "more than 2 decimal places"},
        {"bcd(6,2)", "1e5", "not a decimal number"},
        {"bool", "maybe", "not true or false"},
        {"date", "2023-02-29", "not a date of the form 2024-03-15"},
        {"date", "15.03.2024", "not a date of the form 2024-03-15"},
        {"time", "24:00:00", "not a time of the form 14:05:00"},
        {"timestamp", "2024-03-15 25:00", "not a timestamp of the form 2024-03-15 14:05:00"},
        {"bytes(2)", "010203", "more than 2 bytes"},
        {"varbytes(8)", "abc", "an odd number of hexadecimal digits (a byte takes two)"},
        {"autoinc", "-5", "out of range 1 to 2147483647"},
        {"autoinc", "0", "out of range 1 to 2147483647"},
        {"uint64", "18446744073709551615", "out of range 0 to 9223372036854775807"},
        {"uint64", "-1", "out of range 0 to 9223372036854775807"},
        {"binary", "zz", "not hexadecimal bytes"},
    };
    for (const auto& c : cases) {
        engine::Value v;
        std::string error;
        EXPECT_FALSE(textToValue(column(c.type), c.text, &v, &error)) << c.type << " " << c.text;
        // The whole message is compared, so a change of wording in the converter must be made here
        // too.
        EXPECT_EQ(error, c.error) << c.type << " '" << c.text << "'";
    }
}

TEST(ValueText, DayNumbersFollowTheGregorianCalendar) {
    // Day 1 is 0001-01-01, so year 1, which is not a leap year, ends on day 365.
    EXPECT_EQ(dateFromYmd(1, 1, 1).day, 1);
    EXPECT_EQ(dateFromYmd(1, 12, 31).day, 365);
    // 1969 full years hold 1969 * 365 + 477 leap days = 719162 days, so the first day of 1970 is
    // number 719163.
    EXPECT_EQ(dateFromYmd(1970, 1, 1).day, 719163);
    // A century year is a leap year only when 400 divides it. In 2000 the 29th lies between the
    // two dates, giving 2; in 1900 it does not, giving 1.
    EXPECT_EQ(dateFromYmd(2000, 3, 1).day - dateFromYmd(2000, 2, 28).day, 2);  // leap
    EXPECT_EQ(dateFromYmd(1900, 3, 1).day - dateFromYmd(1900, 2, 28).day, 1);  // not leap
    int y, m, d;
    ymdFromDate(dateFromYmd(2024, 2, 29), &y, &m, &d);
    // Packing the parts into one number checks year, month and day together: 2024 * 10000 + 2 *
    // 100 + 29.
    EXPECT_EQ(y * 10000 + m * 100 + d, 20240229);
}

TEST(ValueText, CountsUtf8Characters) {
    // Six Cyrillic letters, a space and four ASCII characters make 11, though the text takes 17
    // bytes.
    EXPECT_EQ(utf8Length("Молоко 3,2%"), 11);
    // A four-byte sequence is still one character.
    EXPECT_EQ(utf8Length("\xF0\x9F\x8D\x9E"), 1);
    EXPECT_EQ(utf8Length("\xD0"), -1);          // cut short
    // Each sequence has the right number of bytes and fails by its value alone: C0 AF would decode
    // to "/", which fits in one byte, and ED A0 80 to U+D800.
    EXPECT_EQ(utf8Length("\xC0\xAF"), -1);      // overlong
    EXPECT_EQ(utf8Length("\xED\xA0\x80"), -1);  // surrogate
}


// Column defaults are handed to the engine as text, so both readings must agree.
TEST(ValueText, TheEngineReadsTheCanonicalTextsAsTheSameValues) {
    struct Case {
        const char* type;
        const char* text;
    };
    const Case cases[] = {
        {"string(6)", "007"},
        {"memo", "две\nстроки"},
        {"bcd(20,4)", "-12.5"},
        {"bcd(9,3)", "0.93"},
        {"money", "189.99"},
        {"float", "1e-300"},
        {"int16", "-32768"},
        {"uint16", "65535"},
        {"int64", "-9000000000"},
        {"bool", "true"},
        {"bool", "false"},
        {"date", "2024-02-29"},
        {"date", "0001-01-01"},
        {"time", "23:59:59.999"},
        {"time", "08:05:00"},
        {"timestamp", "2024-03-15 14:05:00"},
        {"timestamp", "2024-03-15 14:05:00.250"},
        {"bytes(4)", "deadbeef"},
        {"varbytes(4)", "00ff"},
        {"graphic", "89504e47"},
    };
    for (const auto& c : cases) {
        const engine::ColumnDesc col = column(c.type);
        engine::Value mine, theirs;
        std::string error;
        ASSERT_TRUE(textToValue(col, c.text, &mine, &error)) << c.type << ": " << error;
        // The engine is given the text that valueToText produced, not the one in the table,
        // because that is the form in which a default reaches it.
        const std::string canonical = valueToText(mine).value();
        ASSERT_TRUE(engine::valueFromText(col, canonical, &theirs)) << c.type << " " << canonical;
        if (col.type == engine::FieldType::Bcd) {
            // The engine writes all of the column's decimals; the digits must be the same.
            engine::Value original;
            // For -12.5 in bcd(20,4), `mine` keeps one decimal and the engine's value has four, so
            // those two would not be equal. Reading the original text with the engine as well
            // gives both sides the same number of decimals.
            ASSERT_TRUE(engine::valueFromText(col, c.text, &original));
            EXPECT_EQ(theirs, original) << c.type << " " << c.text;
        } else {
            EXPECT_EQ(theirs, mine) << c.type << " " << c.text;
        }
    }
}

// One reading for firma-admin and the engine: every text that firma-admin reads, the engine reads
// as the same value (a decimal with the column's decimals), and what it refuses the engine
// refuses.
TEST(ValueText, TheEngineReadsWhatFirmaAdminReads) {
    struct Case {
        const char* type;
        const char* text;
        // The one verdict expected of both readers; a text that only one of them accepts fails the
        // test.
        bool reads;
    };
    // In bcd(6,2), "1.500" is read because the digit beyond the second decimal is a zero, while
    // "1.234" would lose a digit and is refused.
    const Case cases[] = {
        {"bool", "yes", true},       {"bool", "T", true},          {"bool", "no", true},
        {"bool", "f", true},         {"bool", "maybe", false},     {"int32", " 42 ", true},
        {"int32", "+7", true},       {"int32", "12.0", false},     {"autoinc", "0", false},
        {"time", "08:05", true},     {"time", "24:00", false},     {"bytes(4)", "0xDEAD", true},
        {"timestamp", "2024-03-15 14:05", true},                   {"bcd(6,2)", "1.500", true},
        {"bcd(6,2)", "1.234", false}, {"string(9)", "\xC3\x28", false},
        {"date", "2023-02-29", false},
    };
    for (const auto& c : cases) {
        const engine::ColumnDesc col = column(c.type);
        engine::Value mine, theirs;
        std::string error;
        EXPECT_EQ(textToValue(col, c.text, &mine, &error), c.reads) << c.type << " '" << c.text << "'";
        const engine::Status s = engine::valueFromText(col, c.text, &theirs);
        EXPECT_EQ(s.isOk(), c.reads) << c.type << " '" << c.text << "': " << engine::describe(s);
        // Refused texts leave no value to compare, and decimals are left out because the two
        // readers keep different numbers of decimals; the check after the loop covers one of them.
        if (c.reads && col.type != engine::FieldType::Bcd) {
            EXPECT_EQ(theirs, mine) << c.type << " '" << c.text << "'";
        }
    }
    engine::Value v;
    // Three decimals in the text become the column's two, so the engine holds "1.50" and not
    // "1.500" or "1.5".
    ASSERT_TRUE(engine::valueFromText(column("bcd(6,2)"), "1.500", &v).isOk());
    EXPECT_EQ(v, engine::Value(engine::Bcd{"1.50"}));
}

}  // namespace
}  // namespace firma::tools
