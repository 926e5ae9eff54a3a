// The regional settings that number, date and time texts follow. They are taken from the process
// locale (LC_NUMERIC, LC_MONETARY, LC_TIME, chosen through the environment) the first time they
// are needed, again whenever reloadRegionalSettings() is called (the system announced a change),
// or set outright by setRegionalSettings() (tests). Each setting has a fixed fallback for when the
// locale gives no value; a default-constructed TRegionalSettings holds exactly the fallbacks.
//
// Separators are single characters kept as UTF-8 strings (a blank-like grouping separator is
// more than one byte). Main thread only.
#pragma once

#include <array>
#include <string>

namespace firma {

struct TRegionalSettings {
    std::string decimalSeparator = ".";
    std::string thousandSeparator = ",";
    std::string currencyString;   // currency symbol
    int currencyFormat = 0;       // positive currency pattern, 0 to 3
    int negCurrFormat = 0;        // negative currency pattern, 0 to 15
    int currencyDecimals = 0;
    std::string dateSeparator = "/";
    std::string shortDateFormat = "m/d/yy";
    std::string longDateFormat = "mmmm d, yyyy";
    std::string timeSeparator = ":";
    std::string timeAMString = "am";
    std::string timePMString = "pm";
    bool timeLeadingZero = false;  // hours with a leading zero
    bool clock24 = false;          // false: 12-hour clock with a marker
    bool markerBefore = false;     // the marker goes before the time
    std::array<std::string, 12> shortMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::array<std::string, 12> longMonthNames{"January", "February", "March",     "April",
                                               "May",     "June",     "July",      "August",
                                               "September", "October", "November", "December"};
    // Sunday first.
    std::array<std::string, 7> shortDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::array<std::string, 7> longDayNames{"Sunday",   "Monday", "Tuesday", "Wednesday",
                                            "Thursday", "Friday", "Saturday"};

    // "hh:mm:ss" or "h:mm:ss", with "AMPM " in front or " AMPM" behind on the 12-hour clock.
    std::string longTimeFormat() const;
    // The same with ":mm" in place of ":mm:ss".
    std::string shortTimeFormat() const;
};

// The raw items a locale gives, before the fallbacks and the derivations apply. A text item left
// empty and a number item left at kNone count as not given.
struct TLocaleItems {
    static constexpr int kNone = -1;
    std::string decimalPoint;    // LC_NUMERIC decimal_point
    std::string thousandsSep;    // LC_NUMERIC thousands_sep
    std::string currencySymbol;  // LC_MONETARY currency_symbol
    int pCsPrecedes = kNone, pSepBySpace = kNone;
    int nCsPrecedes = kNone, nSepBySpace = kNone, nSignPosn = kNone;
    int fracDigits = kNone;
    std::string dateFormat;      // LC_TIME D_FMT, e.g. "%d.%m.%Y"
    std::string timeFormat;      // LC_TIME T_FMT, e.g. "%H:%M:%S" or "%r"
    std::string timeFormatAmPm;  // LC_TIME T_FMT_AMPM, what %r stands for
    std::string amString, pmString;
    std::array<std::string, 12> abMonths, months;
    std::array<std::string, 7> abDays, days;  // Sunday first
};

// The settings from raw locale items: fallbacks for what is missing; the short date format and
// the date separator derived from the date format; the clock, the leading zero, the marker
// position and the time separator from the time format; the currency patterns from the
// monetary positions.
TRegionalSettings regionalSettingsFromItems(const TLocaleItems& items);

// The raw items of the locale that the environment names for LC_NUMERIC, LC_MONETARY and
// LC_TIME (LC_ALL, LC_*, LANG); the "C" locale's items when that locale cannot be made.
TLocaleItems localeItemsFromEnvironment();

// The settings in force.
const TRegionalSettings& regionalSettings();
// Replaces the settings in force (injected settings).
void setRegionalSettings(const TRegionalSettings& settings);
// Takes the settings from the process locale again.
void reloadRegionalSettings();

// The first UTF-8 character of `s` as a code point; 0 for an empty string.
char32_t firstCodePoint(const std::string& s);

}  // namespace firma
