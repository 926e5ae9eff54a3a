// Date, time and date-time texts: the three orders, the two-digit year window, markers, the day
// zero, and the built time formats. The clock stands on 15 June 2024.
#include <gtest/gtest.h>

#include "data/DateText.h"
#include "field_fake_owner.h"

namespace firma::test {
namespace {

// Checks how date and time texts become stored values and how stored values become text again. The
// first half runs tables of typed texts through fields on a fake owner, under regional settings
// chosen by this enum, and compares the shown text or the refusal message. The later tests go
// closer to the parts: the raw values in the owner's record, the moving year window, the order
// taken from the short date format, and the formatter itself. Field tests depend on ambient
// settings and the clock, so these must be in place before a text is set.
enum class Loc { Ru, En, Iso };

TRegionalSettings settingsFor(Loc loc) {
    switch (loc) {
        case Loc::Ru: return ruSettings();
        case Loc::En: return enSettings();
        // Year-first order, built from the Russian settings with two changes. The slash in the
        // format stands for the date separator, so the format "yyyy/mm/dd" with separator "-"
        // shows 2003-02-01.
        case Loc::Iso: {
            TRegionalSettings s = ruSettings();
            s.shortDateFormat = "yyyy/mm/dd";
            s.dateSeparator = "-";
            return s;
        }
    }
    // Reached only by a value outside the enum, since the three enumerators return inside the
    // switch.
    return TRegionalSettings();
}

// One typed text and its outcome. A null display selects the refusal branch in runCases, and error
// is read only there, so accepted rows can leave it null.
struct TextCase {
    Loc loc;
    FieldKind kind;
    const char* text;
    const char* display;  // after set text, "" for null; nullptr when refused
    const char* error;
};

// Runs the half-open range [begin, end). Settings, owner and field are made anew for each row, so
// no value or log entry carries over from one row to the next.
void runCases(const TextCase* begin, const TextCase* end) {
    for (const TextCase* c = begin; c != end; ++c) {
        SCOPED_TRACE(std::string(fieldKindName(c->kind)) + " '" + c->text + "'");
        // Must stay alive through the checks below, because displayText and editText format by the
        // current settings as well, not just setText.
        SettingsScope scope(settingsFor(c->loc));
        FakeOwner owner;
        auto field = owner.make(c->kind, "Data");
        std::string error = errorOf([&] { field->setText(c->text); });
        if (c->display == nullptr) {
            EXPECT_EQ(error, c->error);
            // A refused text must leave no trace at the owner.
            EXPECT_TRUE(owner.log.empty());
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(field->displayText(), c->display);
            EXPECT_EQ(field->editText(), c->display);
            // An empty expected display doubles as the mark for null, so clearing the field with
            // "" is checked here too.
            EXPECT_EQ(field->isNull(), std::string(c->display).empty());
        }
    }
}

// A missing year comes from the clock, and one or two digits go through the year window: in 2024,
// 74 gives 1974 and 73 gives 2073. Three or four digits are taken as written, so 974 is the year
// 974 and 0074 the year 74. Spaces around numbers and one trailing separator pass. Refused are
// days that the month lacks, year 0, years above 9999, a separator from other settings, and
// anything left over after the date.
TEST(DateText, Table) {
    const TextCase cases[] = {
        {Loc::Ru, FieldKind::Date, "", "", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2", "01.02.2024", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2.3", "01.02.2003", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2.74", "01.02.1974", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2.73", "01.02.2073", nullptr},
        {Loc::Ru, FieldKind::Date, "1.1.0", "01.01.2000", nullptr},
        {Loc::Ru, FieldKind::Date, "01.02.0074", "01.02.0074", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2.974", "01.02.0974", nullptr},
        {Loc::Ru, FieldKind::Date, "31.12.9999", "31.12.9999", nullptr},
        {Loc::Ru, FieldKind::Date, " 1 . 2 . 2003 ", "01.02.2003", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2.", "01.02.2024", nullptr},
        {Loc::Ru, FieldKind::Date, "1.2.2003.", "01.02.2003", nullptr},
        {Loc::Ru, FieldKind::Date, "29.2.2024", "29.02.2024", nullptr},
        {Loc::Ru, FieldKind::Date, "29.2.2023", nullptr, "'29.2.2023' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "31.4.2024", nullptr, "'31.4.2024' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "0.1.2000", nullptr, "'0.1.2000' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1.13.2000", nullptr, "'1.13.2000' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1.1.0000", nullptr, "'1.1.0000' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1.1.10000", nullptr, "'1.1.10000' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1", nullptr, "'1' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1/2/2003", nullptr, "'1/2/2003' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1.2.2003 x", nullptr, "'1.2.2003 x' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "1.2.2003 12:00", nullptr,
         "'1.2.2003 12:00' is not a valid date"},
        {Loc::Ru, FieldKind::Date, "-1.2.2003", nullptr, "'-1.2.2003' is not a valid date"},
        {Loc::En, FieldKind::Date, "2/1", "2/1/2024", nullptr},
        {Loc::En, FieldKind::Date, "2/1/03", "2/1/2003", nullptr},
        {Loc::En, FieldKind::Date, "12/31/1999", "12/31/1999", nullptr},
        {Loc::En, FieldKind::Date, "31/12/1999", nullptr, "'31/12/1999' is not a valid date"},
        {Loc::En, FieldKind::Date, "1.2.2003", nullptr, "'1.2.2003' is not a valid date"},
        {Loc::Iso, FieldKind::Date, "2003-2-1", "2003-02-01", nullptr},
        {Loc::Iso, FieldKind::Date, "3-2-1", "2003-02-01", nullptr},
        {Loc::Iso, FieldKind::Date, "80-12-31", "1980-12-31", nullptr},
        {Loc::Iso, FieldKind::Date, "2-1", "2024-02-01", nullptr},  // two numbers: month, day
    };
    runCases(std::begin(cases), std::end(cases));
}

// A marker may stand before or after the time, in either case, and limits the hour to 1 through
// 12: "12 AM" is hour 0, "12 pm" stays 12, while "13 pm" and "0 am" are refused. Milliseconds
// follow a comma and are accepted but not shown; 1000 is out of range. A lone hour is enough, yet
// a trailing colon is refused, unlike the trailing separator of a date.
TEST(TimeText, Table) {
    const TextCase cases[] = {
        {Loc::Ru, FieldKind::Time, "", "", nullptr},
        {Loc::Ru, FieldKind::Time, "13:05", "13:05:00", nullptr},
        {Loc::Ru, FieldKind::Time, "13:05:07", "13:05:07", nullptr},
        {Loc::Ru, FieldKind::Time, "13:05:07,250", "13:05:07", nullptr},
        {Loc::Ru, FieldKind::Time, "9", "09:00:00", nullptr},
        {Loc::Ru, FieldKind::Time, " 9 : 5 ", "09:05:00", nullptr},
        {Loc::Ru, FieldKind::Time, "1 pm", "13:00:00", nullptr},
        {Loc::Ru, FieldKind::Time, "1PM", "13:00:00", nullptr},
        {Loc::Ru, FieldKind::Time, "PM 1:30", "13:30:00", nullptr},
        {Loc::Ru, FieldKind::Time, "am 12:30", "00:30:00", nullptr},
        {Loc::Ru, FieldKind::Time, "12 AM", "00:00:00", nullptr},
        {Loc::Ru, FieldKind::Time, "12 pm", "12:00:00", nullptr},
        {Loc::Ru, FieldKind::Time, "13 pm", nullptr, "'13 pm' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "0 am", nullptr, "'0 am' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "24:00", nullptr, "'24:00' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "23:60", nullptr, "'23:60' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "23:59:60", nullptr, "'23:59:60' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "23:59:59,1000", nullptr, "'23:59:59,1000' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "12:30 foo", nullptr, "'12:30 foo' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "12:", nullptr, "'12:' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "pm", nullptr, "'pm' is not a valid time"},
        {Loc::Ru, FieldKind::Time, "12.30", nullptr, "'12.30' is not a valid time"},
        {Loc::En, FieldKind::Time, "13:05", "1:05:00 PM", nullptr},
        {Loc::En, FieldKind::Time, "0:00", "12:00:00 AM", nullptr},
        {Loc::En, FieldKind::Time, "1:05 pm", "1:05:00 PM", nullptr},
        {Loc::En, FieldKind::Time, "11:59:59 PM", "11:59:59 PM", nullptr},
    };
    runCases(std::begin(cases), std::end(cases));
}

// Words after the text are tolerated only when both a date and a time came before them; after a
// date alone or a time alone they cause a refusal. A midnight time disappears from the display, so
// "0:00:00" and "12 am" show just the date. The SQLTimeStamp kind accepts the same form, but its
// refusal has a fixed message that does not quote the text.
TEST(DateTimeText, Table) {
    const TextCase cases[] = {
        {Loc::Ru, FieldKind::DateTime, "", "", nullptr},
        {Loc::Ru, FieldKind::DateTime, "1.2.2003 13:05", "01.02.2003 13:05:00", nullptr},
        {Loc::Ru, FieldKind::DateTime, "1.2.2003", "01.02.2003", nullptr},
        {Loc::Ru, FieldKind::DateTime, "1.2.2003 0:00:00", "01.02.2003", nullptr},
        {Loc::Ru, FieldKind::DateTime, "1.2.2003 13:05 and some words", "01.02.2003 13:05:00",
         nullptr},
        {Loc::Ru, FieldKind::DateTime, "1.2 1 pm", "01.02.2024 13:00:00", nullptr},
        {Loc::Ru, FieldKind::DateTime, "13:05", "30.12.1899 13:05:00", nullptr},
        {Loc::Ru, FieldKind::DateTime, "13:05 words", nullptr,
         "'13:05 words' is not a valid date and time"},
        {Loc::Ru, FieldKind::DateTime, "1.2.2003 words", nullptr,
         "'1.2.2003 words' is not a valid date and time"},
        {Loc::Ru, FieldKind::DateTime, "31.2.2003 10:00", nullptr,
         "'31.2.2003 10:00' is not a valid date and time"},
        {Loc::Ru, FieldKind::DateTime, "x", nullptr, "'x' is not a valid date and time"},
        {Loc::En, FieldKind::DateTime, "2/1/2003 1:05 PM", "2/1/2003 1:05:00 PM", nullptr},
        {Loc::En, FieldKind::DateTime, "2/1/2003 12 am", "2/1/2003", nullptr},
        {Loc::Ru, FieldKind::SQLTimeStamp, "1.2.2003 13:05", "01.02.2003 13:05:00", nullptr},
        {Loc::Ru, FieldKind::SQLTimeStamp, "", "", nullptr},
        {Loc::Ru, FieldKind::SQLTimeStamp, "x", nullptr, "Could not parse SQL TimeStamp string"},
    };
    runCases(std::begin(cases), std::end(cases));
}

// The day of a time typed without a date is the day zero; the stored value says so.
TEST(DateTimeText, StoredValues) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    auto dt = owner.make(FieldKind::DateTime, "Data");
    dt->setText("13:05:07,250");
    engine::Date zero;
    ASSERT_TRUE(encodeDate(1899, 12, 30, zero));
    // 13:05:07,250 is 46,800,000 + 300,000 + 7,000 + 250 = 47,107,250 milliseconds since midnight.
    // The fraction is stored even though the display drops it.
    EXPECT_EQ(std::get<engine::DateTime>(owner.record[0]), makeDateTime(zero, 47107250));
    // The last argument numbers the field from 1 while record counts from 0, so field 2 lands in
    // record[1] and field 3 below in record[2].
    auto t = owner.make(FieldKind::Time, "T", 0, 0, false, 2);
    t->setText("13:05:07,250");
    EXPECT_EQ(std::get<engine::Time>(owner.record[1]).ms, 47107250);
    auto d = owner.make(FieldKind::Date, "D", 0, 0, false, 3);
    d->setText("1.2.3");
    engine::Date expected;
    ASSERT_TRUE(encodeDate(2003, 2, 1, expected));
    EXPECT_EQ(std::get<engine::Date>(owner.record[2]), expected);
}

// The window follows the clock: 50 years after the current year close the hundred.
TEST(DateText, YearWindowFollowsTheClock) {
    // The hundred years start 50 before the current one. For 2075 that is 2025 through 2124, so 25
    // gives 2025 and 24 gives 2124; for 2000 it is 1950 through 2049. The last row has no year at
    // all and takes the current one whole.
    struct {
        int currentYear;
        const char* text;
        const char* display;
    } cases[] = {
        {2024, "1.1.74", "01.01.1974"}, {2024, "1.1.73", "01.01.2073"},
        {2000, "1.1.50", "01.01.1950"}, {2000, "1.1.49", "01.01.2049"},
        {2075, "1.1.25", "01.01.2025"}, {2075, "1.1.24", "01.01.2124"},
        {2075, "1.2", "01.02.2075"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.currentYear) + " " + c.text);
        SettingsScope scope(ruSettings());
        // Has to come before setText, which settles the century while it reads the text.
        TClock::setToday(c.currentYear, 3, 1);
        FakeOwner owner;
        auto field = owner.make(FieldKind::Date, "Data");
        field->setText(c.text);
        EXPECT_EQ(field->displayText(), c.display);
    }
}

// Which of d, m, y (or e) comes first in the short date format decides the order.
TEST(DateText, OrderFromShortDateFormat) {
    // Letter case in the format does not matter, and "ee" counts as a year. A format without any
    // of the letters falls back to month, day, year. With two numbers the year is left out of the
    // order: "3/4" is 3 April under "dd/mm/yyyy" but 4 March under "yyyy/mm/dd".
    struct {
        const char* format;
        const char* text;
        int year, month, day;
    } cases[] = {
        {"dd/mm/yyyy", "3/4/2001", 2001, 4, 3},  {"DD/MM/YY", "3/4/2001", 2001, 4, 3},
        {"m/d/yy", "3/4/2001", 2001, 3, 4},      {"yyyy/m/d", "2001/3/4", 2001, 3, 4},
        {"ee/mm/dd", "2001/3/4", 2001, 3, 4},    {"##/##/##", "3/4/2001", 2001, 3, 4},
        {"dd/mm/yyyy", "3/4", 2024, 4, 3},       {"yyyy/mm/dd", "3/4", 2024, 3, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.text);
        TRegionalSettings s;
        s.shortDateFormat = c.format;
        engine::Date got, expected;
        ASSERT_TRUE(encodeDate(c.year, c.month, c.day, expected));
        // Settings and current year are passed in directly, so this test needs neither a
        // SettingsScope nor the clock; 2024 is used by the rows without a year.
        ASSERT_TRUE(textToDate(c.text, s, 2024, got));
        EXPECT_EQ(got, expected);
    }
}

// ---- Formats --------------------------------------------------------------------------------

TEST(TimeFormats, BuiltFromTheSettings) {
    // The marker's position matters only on the 12-hour clock: the second row asks for it in
    // front, but a 24-hour format has no marker. The leading zero concerns the hour alone; minutes
    // and seconds keep two digits in every row.
    struct {
        bool zero, clock24, before;
        const char* longFormat;
        const char* shortFormat;
        const char* text;  // 13:05:09 in the long format, with markers "am"/"pm"
    } cases[] = {
        {true, true, false, "hh:mm:ss", "hh:mm", "13:05:09"},
        {false, true, true, "h:mm:ss", "h:mm", "13:05:09"},
        {false, false, false, "h:mm:ss AMPM", "h:mm AMPM", "1:05:09 pm"},
        {true, false, false, "hh:mm:ss AMPM", "hh:mm AMPM", "01:05:09 pm"},
        {false, false, true, "AMPM h:mm:ss", "AMPM h:mm", "pm 1:05:09"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.longFormat);
        TRegionalSettings s;
        s.timeLeadingZero = c.zero;
        s.clock24 = c.clock24;
        s.markerBefore = c.before;
        EXPECT_EQ(s.longTimeFormat(), c.longFormat);
        EXPECT_EQ(s.shortTimeFormat(), c.shortFormat);
        // The time is 47,109 seconds after midnight, given in milliseconds. The day passed with it
        // has no effect, since these formats hold no date tokens.
        EXPECT_EQ(formatDateTime(s.longTimeFormat(), dayZero(), (13 * 3600 + 5 * 60 + 9) * 1000, s),
                  c.text);
    }
}

TEST(DateFormats, Tokens) {
    TRegionalSettings ru = ruSettings();
    engine::Date d;
    ASSERT_TRUE(encodeDate(2003, 2, 1, d));  // a Saturday
    // 9:07:05 is 32,825 seconds, so 32,825,000 milliseconds. The single digits show the difference
    // between the one-letter and two-letter tokens.
    const std::int32_t ms = (9 * 3600 + 7 * 60 + 5) * 1000;
    // The letter m means the month unless it follows an hour token, when it means minutes: "mm hh
    // mm" gives month 02, hour 09, minute 07. The slash is replaced by the date separator, here a
    // dot, and letters that are no token are copied as they stand.
    struct {
        const char* format;
        const char* text;
    } cases[] = {
        {"d mmmm yyyy", "1 февраля 2003"},
        {"dd-mmm-yy", "01-фев-03"},
        {"ddd, dddd", "Сб, Суббота"},
        {"m/d/y", "2.1.03"},
        {"yyyy/mm/dd hh:nn", "2003.02.01 09:nn"},  // n is no token here: copied
        {"h:m:s", "9:7:5"},
        {"hh:mm:ss", "09:07:05"},
        {"HH:MM", "09:07"},
        {"mm hh mm", "02 09 07"},
        {"ampm h", "am 9"},
        {"x q", "x q"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatDateTime(c.format, d, ms, ru), c.text);
    }
}

// The time is left out when it comes to zero whole seconds, not just when the stored value is
// exactly midnight: 500 ms still shows the bare date, and 1000 ms is the first value here that
// brings the time back.
TEST(DateTimeDisplay, MidnightShowsOnlyTheDate) {
    SettingsScope scope(enSettings());
    FakeOwner owner;
    engine::Date d;
    ASSERT_TRUE(encodeDate(2003, 2, 1, d));
    for (FieldKind kind : {FieldKind::DateTime, FieldKind::SQLTimeStamp}) {
        SCOPED_TRACE(fieldKindName(kind));
        auto field = owner.make(kind, "Data");
        // Written straight into the record, past setText. The field reads the record again at each
        // displayText, so one field can serve for three values.
        owner.record[0] = makeDateTime(d, 0);
        EXPECT_EQ(field->displayText(), "2/1/2003");
        owner.record[0] = makeDateTime(d, 500);  // milliseconds alone are not shown
        EXPECT_EQ(field->displayText(), "2/1/2003");
        owner.record[0] = makeDateTime(d, 1000);
        EXPECT_EQ(field->displayText(), "2/1/2003 12:00:01 AM");
    }
}

}  // namespace
}  // namespace firma::test
