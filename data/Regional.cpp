/*
 * Turns the locale of the environment into the settings used for dates, times, numbers and
 * currency. localeItemsFromEnvironment collects the raw items, and regionalSettingsFromItems
 * converts them, translating strftime formats into format letters and the currency flags into
 * pattern numbers. Items that are missing mostly leave the defaults of a fresh TRegionalSettings
 * in place. One shared result is built on first use and kept; regionalSettings() hands out a
 * reference to it, so a later set or reload also changes what holders of that reference see.
 */
#include "data/Regional.h"

#include <langinfo.h>
#include <locale.h>

#include <cctype>
#include <climits>
#include <optional>

#include "data/Utf8.h"

namespace firma {

namespace {

// Takes a whole UTF-8 character, not a byte, since a separator such as a narrow no-break space
// takes three bytes.
std::string firstChar(const std::string& s) {
    return s.empty() ? std::string() : s.substr(0, utf8CharLength(s, 0));
}

std::string orFallback(const std::string& given, const std::string& fallback) {
    return given.empty() ? fallback : given;
}

// The flags that may stand between "%" and the conversion letter: "-" for no padding, "_" for
// blanks, "0" for zeros, "^" and "#" for letter case.
bool isFlag(char c) { return c == '-' || c == '_' || c == '0' || c == '^' || c == '#'; }

// The short date format and the date separator from a date format such as "%d.%m.%Y".
void deriveDate(const std::string& fmt, TRegionalSettings& out) {
    if (fmt.empty()) {
        return;  // the fallbacks stand
    }
    std::string sep;
    // The first literal that is neither a letter, a digit nor a blank separates the parts.
    for (std::size_t i = 0; i < fmt.size();) {
        if (fmt[i] == '%') {
            // Skips "%" and one more character. In "%-d." that leaves the "d", which is passed
            // over as a letter, so the "." is still found.
            i += 2;
            continue;
        }
        std::size_t n = utf8CharLength(fmt, i);
        unsigned char c = static_cast<unsigned char>(fmt[i]);
        if (n > 1 || (c != ' ' && !std::isalnum(c))) {
            sep = fmt.substr(i, n);
            break;
        }
        i += n;
    }
    std::string result;
    for (std::size_t i = 0; i < fmt.size();) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            std::size_t j = i + 1;
            bool noPad = false;
            while (j < fmt.size() && isFlag(fmt[j])) {
                // Blank padding counts as no padding, because the result only distinguishes "d"
                // from "dd" and "m" from "mm".
                noPad = noPad || fmt[j] == '-' || fmt[j] == '_';
                ++j;
            }
            if (j < fmt.size() && (fmt[j] == 'E' || fmt[j] == 'O')) {
                ++j;
            }
            // The format ends within a conversion; what has been built so far is kept.
            if (j >= fmt.size()) {
                break;
            }
            switch (fmt[j]) {
                case 'd': result += noPad ? "d" : "dd"; break;
                case 'e': result += "d"; break;
                case 'm': result += noPad ? "m" : "mm"; break;
                case 'y': result += "yy"; break;
                case 'Y': case 'G': result += "yyyy"; break;
                case 'b': case 'h': result += "mmm"; break;
                case 'B': result += "mmmm"; break;
                case 'a': result += "ddd"; break;
                case 'A': result += "dddd"; break;
                // Composite dates contain no literal that the first loop could see, so they bring
                // their own separator, unless one was already found.
                case 'D': result += "mm/dd/yy"; if (sep.empty()) { sep = "/"; } break;
                // The slashes stand for the separator: "%F" gives "yyyy/mm/dd" with "-" as the
                // date separator.
                case 'F': result += "yyyy/mm/dd"; if (sep.empty()) { sep = "-"; } break;
                case '%': result += '%'; break;
                case 'n': case 't': result += ' '; break;
                default: break;  // nothing of a date
            }
            i = j + 1;
            continue;
        }
        std::size_t n = utf8CharLength(fmt, i);
        std::string ch = fmt.substr(i, n);
        // The separator is written as "/" and stored on its own. "%d.%m.%Y" becomes "dd/mm/yyyy"
        // with the separator "."; other literals are copied as they are.
        result += (!sep.empty() && ch == sep) ? std::string("/") : ch;
        i += n;
    }
    if (!result.empty()) {
        out.shortDateFormat = result;
    }
    if (!sep.empty()) {
        out.dateSeparator = sep;
    }
}

// The clock, the leading zero, the marker position and the time separator from a time format.
void deriveTime(std::string fmt, const std::string& ampmFormat, TRegionalSettings& out) {
    if (fmt.empty()) {
        return;
    }
    // Expand the composite conversions first.
    std::string expanded;
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] == '%' && i + 1 < fmt.size()) {
            char c = fmt[i + 1];
            if (c == 'T') {
                expanded += "%H:%M:%S";
            } else if (c == 'R') {
                expanded += "%H:%M";
            } else if (c == 'r') {
                // An AM/PM format that itself contains "%r" would put an unexpanded "%r" back and
                // hide the hour, so the usual 12-hour form is used then, as it is for an empty
                // one.
                expanded += ampmFormat.find("%r") == std::string::npos && !ampmFormat.empty()
                                ? ampmFormat
                                : std::string("%I:%M:%S %p");
            } else {
                expanded += fmt.substr(i, 2);
            }
            ++i;
        } else {
            expanded += fmt[i];
        }
    }
    std::optional<std::size_t> hourAt, markerAt;
    bool twelve = false, zero = false;
    std::string sep;
    for (std::size_t i = 0; i < expanded.size();) {
        if (expanded[i] == '%' && i + 1 < expanded.size()) {
            std::size_t j = i + 1;
            char flag = 0;
            while (j < expanded.size() && isFlag(expanded[j])) {
                // With several flags the last one decides.
                flag = expanded[j++];
            }
            if (j < expanded.size() && (expanded[j] == 'E' || expanded[j] == 'O')) {
                ++j;
            }
            if (j >= expanded.size()) {
                break;
            }
            char c = expanded[j];
            if (!hourAt && (c == 'H' || c == 'I' || c == 'k' || c == 'l')) {
                hourAt = i;
                twelve = c == 'I' || c == 'l';
                zero = (c == 'H' || c == 'I') ? (flag != '-' && flag != '_') : flag == '0';
            } else if (!markerAt && (c == 'p' || c == 'P')) {
                markerAt = i;
            }
            i = j + 1;
            continue;
        }
        std::size_t n = utf8CharLength(expanded, i);
        unsigned char c = static_cast<unsigned char>(expanded[i]);
        // Only a literal after the hour can be the separator. In "%I:%M:%S %p" it is the first
        // ":", and the blank before the marker does not qualify.
        if (hourAt && sep.empty() && (n > 1 || (c != ' ' && !std::isalnum(c)))) {
            sep = expanded.substr(i, n);
        }
        i += n;
    }
    // Without an hour the format says nothing usable about the clock, so none of the time settings
    // is changed.
    if (!hourAt) {
        return;
    }
    out.clock24 = !twelve;
    out.timeLeadingZero = zero;
    // The position of the marker matters only on a 12-hour clock; with 24 hours it is false even
    // if the format has one.
    out.markerBefore = twelve && markerAt && *markerAt < *hourAt;
    if (!sep.empty()) {
        out.timeSeparator = sep;
    }
}

// The results are the Windows patterns 0 = $1, 1 = 1$, 2 = $ 1 and 3 = 1 $. Any spacing value
// other than 0 counts as a blank, and unspecified items give 0.
int positivePattern(int precedes, int sep) {
    if (precedes == TLocaleItems::kNone || sep == TLocaleItems::kNone) {
        return 0;
    }
    bool before = precedes != 0;
    bool blank = sep != 0;
    if (before) {
        return blank ? 2 : 0;
    }
    return blank ? 3 : 1;
}

// Windows numbers the negative patterns 0 to 15; the locale gives the symbol's side, the blank
// and the sign's position, from which the nearest pattern follows.
int negativePattern(int precedes, int sep, int posn) {
    if (precedes == TLocaleItems::kNone || sep == TLocaleItems::kNone) {
        return 0;
    }
    if (posn == TLocaleItems::kNone || posn > 4) {
        // An unspecified or unknown sign position is taken as 1, the sign in front of both amount
        // and symbol; it also keeps the column within the table.
        posn = 1;
    }
    bool before = precedes != 0;
    bool blank = sep != 0;
    //                        paren  sign-first  sign-last  sign-before-symbol  sign-after-symbol
    static const int table[4][5] = {
        {4, 5, 7, 6, 7},       // symbol after, no blank:  (1$) -1$ 1$- 1-$ 1$-
        {0, 1, 3, 1, 2},       // symbol before, no blank: ($1) -$1 $1- -$1 $-1
        {15, 8, 10, 13, 10},   // symbol after, blank:     (1 $) -1 $ 1 $- 1- $ 1 $-
        {14, 9, 11, 9, 12},    // symbol before, blank:    ($ 1) -$ 1 $ 1- -$ 1 $ -1
    };
    // The row is 2 for a blank plus 1 for a symbol in front, the order in which the table is
    // written. Example: symbol after, with blank, sign position 1 gives row 2, column 1, pattern
    // 8: -1 $.
    return table[(blank ? 2 : 0) + (before ? 1 : 0)][posn];
}

// Each name is judged separately, so a list with gaps keeps the default only at the gaps.
template <std::size_t N>
void names(const std::array<std::string, N>& given, std::array<std::string, N>& out) {
    for (std::size_t i = 0; i < N; ++i) {
        if (!given[i].empty()) {
            out[i] = given[i];
        }
    }
}

// Empty until the settings are first asked for or set, which lets regionalSettings() tell whether
// the environment must still be read.
std::optional<TRegionalSettings>& current() {
    static std::optional<TRegionalSettings> settings;
    return settings;
}

}  // namespace

// The ":" is fixed here and does not depend on timeSeparator. A 12-hour clock without leading zero
// and with the marker in front gives "AMPM h:mm:ss".
std::string TRegionalSettings::longTimeFormat() const {
    std::string f = timeLeadingZero ? "hh" : "h";
    f += ":mm:ss";
    if (!clock24) {
        f = markerBefore ? "AMPM " + f : f + " AMPM";
    }
    return f;
}

std::string TRegionalSettings::shortTimeFormat() const {
    std::string f = timeLeadingZero ? "hh" : "h";
    f += ":mm";
    if (!clock24) {
        f = markerBefore ? "AMPM " + f : f + " AMPM";
    }
    return f;
}

TRegionalSettings regionalSettingsFromItems(const TLocaleItems& items) {
    TRegionalSettings s;
    s.decimalSeparator = orFallback(firstChar(items.decimalPoint), s.decimalSeparator);
    s.thousandSeparator = orFallback(firstChar(items.thousandsSep), s.thousandSeparator);
    // No fallback here: a locale without a currency symbol yields an empty currencyString.
    s.currencyString = items.currencySymbol;
    s.currencyFormat = positivePattern(items.pCsPrecedes, items.pSepBySpace);
    s.negCurrFormat = negativePattern(items.nCsPrecedes, items.nSepBySpace, items.nSignPosn);
    s.currencyDecimals = items.fracDigits == TLocaleItems::kNone ? 0 : items.fracDigits;
    deriveDate(items.dateFormat, s);
    deriveTime(items.timeFormat, items.timeFormatAmPm, s);
    s.timeAMString = orFallback(items.amString, s.timeAMString);
    s.timePMString = orFallback(items.pmString, s.timePMString);
    names(items.abMonths, s.shortMonthNames);
    names(items.months, s.longMonthNames);
    names(items.abDays, s.shortDayNames);
    names(items.days, s.longDayNames);
    return s;
}

TLocaleItems localeItemsFromEnvironment() {
    locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // The categories are loaded one at a time on top of "C", so an unusable setting for one of
    // them does not cost the others.
    for (int mask : {LC_NUMERIC_MASK, LC_MONETARY_MASK, LC_TIME_MASK}) {
        locale_t next = newlocale(mask, "", loc);
        // On success newlocale takes over the base it was given, and the old handle must not be
        // used again. On failure the base is unchanged and stays in use.
        if (next != static_cast<locale_t>(nullptr)) {
            loc = next;
        }
    }
    TLocaleItems items;
    if (loc == static_cast<locale_t>(nullptr)) {
        return items;
    }
    // Copies the text at once, because the returned pointer may not outlive a further call or the
    // locale itself.
    auto item = [loc](nl_item what) { return std::string(nl_langinfo_l(what, loc)); };
    items.decimalPoint = item(RADIXCHAR);
    items.thousandsSep = item(THOUSEP);
    items.dateFormat = item(D_FMT);
    items.timeFormat = item(T_FMT);
    items.timeFormatAmPm = item(T_FMT_AMPM);
    items.amString = item(AM_STR);
    items.pmString = item(PM_STR);
    for (int i = 0; i < 12; ++i) {
        // The constants for months and for days run consecutively, so the index can be added. Day
        // 1 is Sunday, which makes index 0 Sunday.
        items.abMonths[i] = item(ABMON_1 + i);
        items.months[i] = item(MON_1 + i);
    }
    for (int i = 0; i < 7; ++i) {
        items.abDays[i] = item(ABDAY_1 + i);
        items.days[i] = item(DAY_1 + i);
    }
    // localeconv has no variant here that takes a locale, so loc becomes the calling thread's
    // locale for the time of the reading.
    locale_t previous = uselocale(loc);
    if (const lconv* lc = localeconv()) {
        // CHAR_MAX is how localeconv marks a value the locale does not specify.
        auto number = [](char c) { return c == CHAR_MAX ? TLocaleItems::kNone : int(c); };
        items.currencySymbol = lc->currency_symbol != nullptr ? lc->currency_symbol : "";
        items.pCsPrecedes = number(lc->p_cs_precedes);
        items.pSepBySpace = number(lc->p_sep_by_space);
        items.nCsPrecedes = number(lc->n_cs_precedes);
        items.nSepBySpace = number(lc->n_sep_by_space);
        items.nSignPosn = number(lc->n_sign_posn);
        items.fracDigits = number(lc->frac_digits);
    }
    // The previous locale must be back in place before loc is freed, since a locale still in use
    // may not be released.
    uselocale(previous);
    freelocale(loc);
    return items;
}

const TRegionalSettings& regionalSettings() {
    auto& s = current();
    if (!s) {
        s = regionalSettingsFromItems(localeItemsFromEnvironment());
    }
    return *s;
}

// Once set, these settings stand and the environment is not consulted until
// reloadRegionalSettings(), which discards them.
void setRegionalSettings(const TRegionalSettings& settings) { current() = settings; }

void reloadRegionalSettings() {
    current() = regionalSettingsFromItems(localeItemsFromEnvironment());
}

// Joins the payload bits of the first character's bytes; empty text gives 0. Example: the euro
// sign E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
char32_t firstCodePoint(const std::string& s) {
    if (s.empty()) {
        return 0;
    }
    std::size_t n = utf8CharLength(s, 0);
    // The step through unsigned char keeps bytes from 0x80 up from being sign-extended where char
    // is signed.
    auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (n) {
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        case 4:
            return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) |
                   (b(3) & 0x3F);
        default: return b(0);
    }
}

}  // namespace firma
