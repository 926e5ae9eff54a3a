// Regional settings from locale items: the fallbacks, the short date format derived from the
// date format, the clock and separators from the time format, the currency patterns; and, when
// the machine has them, settings read from real locales through the environment.
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "data/Regional.h"

namespace firma {
namespace {

// Default items stand for a locale that supplies nothing. The time formats are built from the
// flags: no leading zero and no 24-hour clock give "h:mm:ss AMPM". The name tables start with
// January and Sunday at index 0.
TEST(RegionalSettings, FallbacksWhenTheLocaleGivesNothing) {
    TRegionalSettings s = regionalSettingsFromItems(TLocaleItems());
    EXPECT_EQ(s.decimalSeparator, ".");
    EXPECT_EQ(s.thousandSeparator, ",");
    EXPECT_EQ(s.currencyString, "");
    EXPECT_EQ(s.currencyFormat, 0);
    EXPECT_EQ(s.negCurrFormat, 0);
    EXPECT_EQ(s.currencyDecimals, 0);
    EXPECT_EQ(s.dateSeparator, "/");
    EXPECT_EQ(s.shortDateFormat, "m/d/yy");
    EXPECT_EQ(s.longDateFormat, "mmmm d, yyyy");
    EXPECT_EQ(s.timeSeparator, ":");
    EXPECT_EQ(s.timeAMString, "am");
    EXPECT_EQ(s.timePMString, "pm");
    EXPECT_FALSE(s.timeLeadingZero);
    EXPECT_FALSE(s.clock24);
    EXPECT_FALSE(s.markerBefore);
    EXPECT_EQ(s.longTimeFormat(), "h:mm:ss AMPM");
    EXPECT_EQ(s.shortTimeFormat(), "h:mm AMPM");
    EXPECT_EQ(s.longMonthNames[0], "January");
    EXPECT_EQ(s.shortDayNames[0], "Sun");
}

// Only February and Saturday are named and no AM/PM strings are set, so one set of items shows
// both values taken from the locale and fallbacks.
TLocaleItems russianItems() {
    TLocaleItems i;
    i.decimalPoint = ",";
    // A narrow no-break space, three bytes in UTF-8, so the separator has to be handled as a
    // string and not as a single char.
    i.thousandsSep = "\u202F";
    i.currencySymbol = "\u20BD";
    i.pCsPrecedes = 0;
    i.pSepBySpace = 1;
    i.nCsPrecedes = 0;
    i.nSepBySpace = 1;
    i.nSignPosn = 1;
    i.fracDigits = 2;
    i.dateFormat = "%d.%m.%Y";
    i.timeFormat = "%T";
    i.months[1] = "февраля";
    i.abDays[6] = "Сб";
    return i;
}

TEST(RegionalSettings, RussianLikeItems) {
    TRegionalSettings s = regionalSettingsFromItems(russianItems());
    EXPECT_EQ(s.decimalSeparator, ",");
    EXPECT_EQ(s.thousandSeparator, "\u202F");
    EXPECT_EQ(s.currencyString, "\u20BD");
    // The symbol follows the amount with a blank between, which is pattern 3; with sign position 1
    // the negative pattern is 8.
    EXPECT_EQ(s.currencyFormat, 3);
    EXPECT_EQ(s.negCurrFormat, 8);
    EXPECT_EQ(s.currencyDecimals, 2);
    EXPECT_EQ(s.dateSeparator, ".");
    // The short format is written with "/" wherever the date separator goes, and the real one is
    // kept apart in dateSeparator: "%d.%m.%Y" becomes "dd/mm/yyyy" plus ".".
    EXPECT_EQ(s.shortDateFormat, "dd/mm/yyyy");
    EXPECT_TRUE(s.clock24);
    EXPECT_TRUE(s.timeLeadingZero);
    EXPECT_EQ(s.longTimeFormat(), "hh:mm:ss");
    EXPECT_EQ(s.timeAMString, "am");  // the locale has no markers
    EXPECT_EQ(s.longMonthNames[1], "февраля");
    EXPECT_EQ(s.longMonthNames[2], "March");  // not given: the fallback
    EXPECT_EQ(s.shortDayNames[6], "Сб");
}

TEST(RegionalSettings, UnitedStatesLikeItems) {
    TLocaleItems i;
    i.decimalPoint = ".";
    i.thousandsSep = ",";
    i.currencySymbol = "$";
    i.pCsPrecedes = 1;
    i.pSepBySpace = 0;
    i.nCsPrecedes = 1;
    i.nSepBySpace = 0;
    i.nSignPosn = 1;
    i.fracDigits = 2;
    i.dateFormat = "%m/%d/%Y";
    // "%r" stands for the locale's own 12-hour format, given in timeFormatAmPm. There "%I" gives
    // the leading zero and the trailing "%p" puts the marker after the time.
    i.timeFormat = "%r";
    i.timeFormatAmPm = "%I:%M:%S %p";
    i.amString = "AM";
    i.pmString = "PM";
    TRegionalSettings s = regionalSettingsFromItems(i);
    EXPECT_EQ(s.currencyFormat, 0);
    EXPECT_EQ(s.negCurrFormat, 1);
    EXPECT_EQ(s.shortDateFormat, "mm/dd/yyyy");
    EXPECT_EQ(s.dateSeparator, "/");
    EXPECT_FALSE(s.clock24);
    EXPECT_TRUE(s.timeLeadingZero);
    EXPECT_FALSE(s.markerBefore);
    EXPECT_EQ(s.longTimeFormat(), "hh:mm:ss AMPM");
    EXPECT_EQ(s.timeAMString, "AM");
}

// The text between the first two fields becomes the separator, and "/" takes its place in the
// format. In the Japanese case only the character after the year is replaced; the ones after the
// month and the day stay as they are. A plain blank, as in "%d %b %Y", is kept in the format and
// the separator falls back to "/". "%e" and "%-m" give one letter instead of two, "%F" and "%D"
// are expanded first, and an empty format gives the fallback.
TEST(RegionalSettings, ShortDateFormatFromDateFormat) {
    struct {
        const char* dateFormat;
        const char* shortDate;
        const char* separator;
    } cases[] = {
        {"%d.%m.%Y", "dd/mm/yyyy", "."},   {"%m/%d/%y", "mm/dd/yy", "/"},
        {"%Y-%m-%d", "yyyy/mm/dd", "-"},   {"%F", "yyyy/mm/dd", "-"},
        {"%D", "mm/dd/yy", "/"},           {"%e.%-m.%Y", "d/m/yyyy", "."},
        {"%d %b %Y", "dd mmm yyyy", "/"},  {"%Y年%m月%d日", "yyyy/mm月dd日", "年"},
        {"", "m/d/yy", "/"},
    };
    for (const auto& c : cases) {
        // Adds the format to a failure message; without it, a failure in this loop wouldn't show
        // which case it came from.
        SCOPED_TRACE(c.dateFormat);
        TLocaleItems i;
        i.dateFormat = c.dateFormat;
        TRegionalSettings s = regionalSettingsFromItems(i);
        EXPECT_EQ(s.shortDateFormat, c.shortDate);
        EXPECT_EQ(s.dateSeparator, c.separator);
    }
}

// "%H" and "%T" mean a 24-hour clock with a leading zero. "%k", "%l" and the "-" flag drop the
// zero, and "%I" and "%l" mean 12 hours. "%r" with no timeFormatAmPm still gives a 12-hour clock
// with a leading zero and the marker last. An empty format gives the 12-hour fallback without the
// zero.
TEST(RegionalSettings, ClockFromTimeFormat) {
    struct {
        const char* timeFormat;
        // `before` is true when "%p" comes ahead of the hour, as in "%p %I:%M:%S".
        bool clock24, zero, before;
        const char* separator;
    } cases[] = {
        {"%H:%M:%S", true, true, false, ":"},  {"%T", true, true, false, ":"},
        {"%k:%M", true, false, false, ":"},    {"%-H.%M", true, false, false, "."},
        {"%I:%M:%S %p", false, true, false, ":"}, {"%l:%M %p", false, false, false, ":"},
        {"%p %I:%M:%S", false, true, true, ":"},  {"%r", false, true, false, ":"},
        {"", false, false, false, ":"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timeFormat);
        TLocaleItems i;
        i.timeFormat = c.timeFormat;
        TRegionalSettings s = regionalSettingsFromItems(i);
        EXPECT_EQ(s.clock24, c.clock24);
        EXPECT_EQ(s.timeLeadingZero, c.zero);
        EXPECT_EQ(s.markerBefore, c.before);
        EXPECT_EQ(s.timeSeparator, c.separator);
    }
}

// The symbol's side, the blank and the sign's position choose the nearest numbered pattern.
TEST(RegionalSettings, CurrencyPatternsFromMonetaryPositions) {
    // The positive pattern depends on side and blank alone: 0 for the symbol in front, 1 for
    // behind, and 2 more with a blank. The sign position then picks the negative pattern, and the
    // cases reach each one from 0 to 15. For example {0, 1, 2} is symbol behind, blank, sign
    // position 2, giving 3 and 10. The last case shows that a blank value of 2 counts like 1.
    struct {
        int precedes, blank, signPosition;
        int positive, negative;
    } cases[] = {
        {1, 0, 0, 0, 0},  {1, 0, 1, 0, 1},   {1, 0, 4, 0, 2},   {1, 0, 2, 0, 3},
        {0, 0, 0, 1, 4},  {0, 0, 1, 1, 5},   {0, 0, 3, 1, 6},   {0, 0, 2, 1, 7},
        {0, 1, 1, 3, 8},  {1, 1, 1, 2, 9},   {0, 1, 2, 3, 10},  {1, 1, 2, 2, 11},
        {1, 1, 4, 2, 12}, {0, 1, 3, 3, 13},  {1, 1, 0, 2, 14},  {0, 1, 0, 3, 15},
        {1, 2, 1, 2, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.precedes) + std::to_string(c.blank) +
                     std::to_string(c.signPosition));
        TLocaleItems i;
        // Positive and negative amounts get the same side and blank, so one row of the table can
        // check both patterns. The sign position is set for negative amounts only.
        i.pCsPrecedes = i.nCsPrecedes = c.precedes;
        i.pSepBySpace = i.nSepBySpace = c.blank;
        i.nSignPosn = c.signPosition;
        TRegionalSettings s = regionalSettingsFromItems(i);
        EXPECT_EQ(s.currencyFormat, c.positive);
        EXPECT_EQ(s.negCurrFormat, c.negative);
    }
}

TEST(RegionalSettings, InjectedSettingsAreInForce) {
    TRegionalSettings s;
    s.decimalSeparator = ";";
    setRegionalSettings(s);
    EXPECT_EQ(regionalSettings().decimalSeparator, ";");
    // Besides being checked, this puts the defaults back: the settings are shared, and a ";" left
    // in force would reach the tests that follow.
    setRegionalSettings(TRegionalSettings());
    EXPECT_EQ(regionalSettings().decimalSeparator, ".");
}

// Reads the settings through the environment, then restores it.
class EnvironmentLocale : public ::testing::Test {
protected:
    // False when the machine does not have the locale.
    bool use(const char* name) {
        // newlocale() returns null for a locale that isn't installed, so its presence is known
        // before the environment is touched.
        locale_t probe = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(nullptr));
        if (probe == static_cast<locale_t>(nullptr)) {
            return false;
        }
        // The probe only answers whether the locale exists; the settings are read through LC_ALL
        // below.
        freelocale(probe);
        const char* old = std::getenv("LC_ALL");
        // The value is copied because setenv() may invalidate the pointer from getenv(). Call
        // use() once per test: a second successful call would save the name set by the first.
        m_saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        // LC_ALL takes precedence over LANG and the separate LC_ variables, so the result doesn't
        // depend on how the machine is set up. It has to be set before the reload, which reads it.
        setenv("LC_ALL", name, 1);
        reloadRegionalSettings();
        return true;
    }
    void TearDown() override {
        if (m_saved) {
            setenv("LC_ALL", m_saved->c_str(), 1);
        } else {
            unsetenv("LC_ALL");
        }
        // Puts back the built-in defaults instead of reloading, so later tests don't pick up the
        // machine's own locale.
        setRegionalSettings(TRegionalSettings());
    }

private:
    std::optional<std::string> m_saved;
};

TEST_F(EnvironmentLocale, Russian) {
    if (!use("ru_RU.UTF-8")) {
        GTEST_SKIP() << "locale ru_RU.UTF-8 is not installed";
    }
    // Fetched only after use() has reloaded the settings; before that they would still be the ones
    // in force earlier.
    const TRegionalSettings& s = regionalSettings();
    EXPECT_EQ(s.decimalSeparator, ",");
    EXPECT_EQ(s.dateSeparator, ".");
    EXPECT_EQ(s.shortDateFormat, "dd/mm/yyyy");
    EXPECT_EQ(s.currencyString, "\u20BD");
    EXPECT_EQ(s.currencyDecimals, 2);
    EXPECT_TRUE(s.clock24);
    EXPECT_EQ(s.longTimeFormat(), "hh:mm:ss");
    EXPECT_EQ(s.longMonthNames[1], "февраля");
}

TEST_F(EnvironmentLocale, UnitedStates) {
    if (!use("en_US.UTF-8")) {
        GTEST_SKIP() << "locale en_US.UTF-8 is not installed";
    }
    const TRegionalSettings& s = regionalSettings();
    EXPECT_EQ(s.decimalSeparator, ".");
    EXPECT_EQ(s.thousandSeparator, ",");
    EXPECT_EQ(s.currencyString, "$");
    EXPECT_EQ(s.shortDateFormat, "mm/dd/yyyy");
    // The leading zero and the marker come from the system's own 12-hour format, unlike the
    // fallback "h:mm:ss AMPM".
    EXPECT_EQ(s.longTimeFormat(), "hh:mm:ss AMPM");
    EXPECT_EQ(s.timePMString, "PM");
}

// The C locale supplies some items and leaves others out, so locale values and fallbacks mix here.
// Its date is "%m/%d/%y", which gives "mm/dd/yy" and not the fallback "m/d/yy".
TEST_F(EnvironmentLocale, Posix) {
    if (!use("C")) {
        GTEST_SKIP() << "locale C is not installed";
    }
    const TRegionalSettings& s = regionalSettings();
    EXPECT_EQ(s.decimalSeparator, ".");
    EXPECT_EQ(s.thousandSeparator, ",");  // the locale gives none
    // The C locale leaves the number of currency decimals unspecified, and that has to end up as
    // 0.
    EXPECT_EQ(s.currencyDecimals, 0);
    EXPECT_EQ(s.shortDateFormat, "mm/dd/yy");
    // The clock is a 24-hour one although the locale does name AM and PM, so the presence of
    // markers must not decide the clock.
    EXPECT_TRUE(s.clock24);
    EXPECT_EQ(s.timeAMString, "AM");
}

}  // namespace
}  // namespace firma
