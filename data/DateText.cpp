/*
 * Turns dates and times into text and back by the regional settings. The scan functions read a
 * piece of text from a position and move that position only on success, so callers can try one
 * reading and fall back to another. The textTo functions build on them and decide how much of the
 * text must be used. Dates are day numbers with 0001-01-01 as day 1, and a combined value counts
 * milliseconds from the start of that day.
 */
#include "data/DateText.h"

#include <cstdio>

#include "engine/Calendar.h"

namespace firma {

namespace {

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, as it indexes the table; encodeDate() checks the month before it calls
// this.
int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// ASCII only, so other letters in regional AM/PM strings must match exactly.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The width is a minimum: 5 with width 2 gives "05", while a longer number is written in full.
std::string number(std::int64_t v, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(v));
    return buf;
}

bool startsWithNoCase(const std::string& s, std::size_t pos, const std::string& what) {
    // An empty pattern never matches, so a region without AM/PM strings does not find a marker
    // everywhere. `pos` must not exceed the length, because the subtraction is unsigned.
    if (what.empty() || s.size() - pos < what.size()) {
        return false;
    }
    for (std::size_t i = 0; i < what.size(); ++i) {
        if (lower(s[pos + i]) != lower(what[i])) {
            return false;
        }
    }
    return true;
}

void skipBlanks(const std::string& s, std::size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') {
        ++pos;
    }
}

// A number: blanks, then digits until a non-digit comes or the value reaches 1000.
bool scanNumber(const std::string& s, std::size_t& pos, int& value, int& digits) {
    std::size_t p = pos;
    skipBlanks(s, p);
    value = 0;
    digits = 0;
    // The limit keeps the value at 9999 or below and splits run-together digits: "20240115" yields
    // 2024 and leaves "0115". Leading zeros do not raise the value but do count in `digits`.
    while (p < s.size() && s[p] >= '0' && s[p] <= '9' && value < 1000) {
        value = value * 10 + (s[p] - '0');
        ++digits;
        ++p;
    }
    if (digits == 0) {
        return false;
    }
    pos = p;
    return true;
}

// A separator: blanks, then exactly `sep`.
bool scanSeparator(const std::string& s, std::size_t& pos, const std::string& sep) {
    std::size_t p = pos;
    skipBlanks(s, p);
    if (sep.empty() || s.compare(p, sep.size(), sep) != 0) {
        return false;
    }
    pos = p + sep.size();
    return true;
}

enum class Order { MDY, DMY, YMD };

// The first d, m, y or e in the format decides, so "dd.mm.yyyy" gives DMY. A format without these
// letters counts as month first.
Order dateOrder(const std::string& format) {
    for (char c : format) {
        switch (lower(c)) {
            case 'd': return Order::DMY;
            case 'y': case 'e': return Order::YMD;
            case 'm': return Order::MDY;
            default: break;
        }
    }
    return Order::MDY;
}

// 0: none, 1: morning, 2: afternoon.
int scanMarker(const std::string& s, std::size_t& pos, const TRegionalSettings& st) {
    std::size_t p = pos;
    skipBlanks(s, p);
    const std::string am = "AM", pm = "PM";
    const std::string* markers[] = {&st.timeAMString, &am, &st.timePMString, &pm};
    for (int k = 0; k < 4; ++k) {
        if (startsWithNoCase(s, p, *markers[k])) {
            pos = p + markers[k]->size();
            // The first two entries are the morning markers, the regional one before the plain
            // "AM".
            return k < 2 ? 1 : 2;
        }
    }
    return 0;
}

}  // namespace

bool encodeDate(int year, int month, int day, engine::Date& out) {
    // The month is checked before daysInMonth() uses it. `out` is left alone when the date is
    // refused.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month)) {
        return false;
    }
    out = engine::dateFromCivil(year, month, day);
    return true;
}

void decodeDate(engine::Date date, int& year, int& month, int& day) {
    const engine::CivilDate c = engine::civilFromDate(date);
    year = c.year;
    month = c.month;
    day = c.day;
}

// Returns 0 for Sunday to 6 for Saturday, so the day name lists must start with Sunday. The second
// modulo keeps day numbers below 1 in range: -1 gives 6.
int dayOfWeek(engine::Date date) {
    // Day 1 (0001-01-01) was a Monday.
    std::int64_t r = (static_cast<std::int64_t>(date.day) % 7 + 7) % 7;
    return static_cast<int>(r);
}

// The date that textToDateTime() gives to a text holding only a time.
engine::Date dayZero() {
    engine::Date d;
    encodeDate(1899, 12, 30, d);
    return d;
}

engine::DateTime makeDateTime(engine::Date date, std::int32_t msOfDay) {
    // Widened to 64 bits before multiplying, since the milliseconds of a few weeks already exceed
    // 32 bits.
    return engine::DateTime{(static_cast<std::int64_t>(date.day) - 1) * kMsPerDay + msOfDay};
}

void splitDateTime(engine::DateTime dt, engine::Date& date, std::int32_t& msOfDay) {
    std::int64_t days = dt.ms / kMsPerDay;
    std::int64_t rest = dt.ms % kMsPerDay;
    // Division rounds toward zero, so a negative rest is moved into the previous day: -1 ms
    // becomes the last millisecond of day 0, not a negative time on day 1.
    if (rest < 0) {
        rest += kMsPerDay;
        --days;
    }
    date.day = static_cast<std::int32_t>(days + 1);
    msOfDay = static_cast<std::int32_t>(rest);
}

// Letters are read in runs, in either case. With "." and ":" in the format, "dd.mm.yyyy hh:mm"
// turns 5 March 2024, 14:07 into "05.03.2024 14:07": the first mm follows a day and is the month,
// the second follows the hour and is the minutes. A time outside the day is written as midnight.
std::string formatDateTime(const std::string& f, engine::Date date, std::int32_t msOfDay,
                           const TRegionalSettings& st) {
    int year = 0, month = 0, day = 0;
    decodeDate(date, year, month, day);
    if (msOfDay < 0 || msOfDay >= kMsPerDay) {
        msOfDay = 0;
    }
    const int hour = msOfDay / 3600000;
    const int minute = msOfDay / 60000 % 60;
    const int second = msOfDay / 1000 % 60;
    bool twelve = false;
    // Searched ahead of the main loop because the hour usually stands before the marker and must
    // already be written in twelve-hour form.
    for (std::size_t i = 0; i + 4 <= f.size(); ++i) {
        if (startsWithNoCase(f, i, "ampm")) {
            twelve = true;
        }
    }
    std::string out;
    bool afterHour = false;
    for (std::size_t i = 0; i < f.size();) {
        char c = lower(f[i]);
        // Tested before runs are counted; otherwise the "m" in it would be written as a month or
        // as minutes.
        if (startsWithNoCase(f, i, "ampm")) {
            out += hour < 12 ? st.timeAMString : st.timePMString;
            i += 4;
            continue;
        }
        std::size_t run = 1;
        while (i + run < f.size() && lower(f[i + run]) == c) {
            ++run;
        }
        switch (c) {
            case 'd':
                if (run == 1) {
                    out += std::to_string(day);
                } else if (run == 2) {
                    out += number(day, 2);
                } else if (run == 3) {
                    out += st.shortDayNames[static_cast<std::size_t>(dayOfWeek(date))];
                } else {
                    out += st.longDayNames[static_cast<std::size_t>(dayOfWeek(date))];
                }
                afterHour = false;
                break;
            case 'm':
                // Separators and literal characters leave afterHour set, so "h:m" and "h.m" both
                // give minutes; another date or time letter in between makes it the month again.
                if (afterHour) {
                    out += run == 1 ? std::to_string(minute) : number(minute, 2);
                } else if (run == 1) {
                    out += std::to_string(month);
                } else if (run == 2) {
                    out += number(month, 2);
                } else if (run == 3) {
                    out += st.shortMonthNames[static_cast<std::size_t>(month - 1)];
                } else {
                    out += st.longMonthNames[static_cast<std::size_t>(month - 1)];
                }
                afterHour = false;
                break;
            case 'y':
                out += run <= 2 ? number(year % 100, 2) : number(year, 4);
                afterHour = false;
                break;
            case 'h': {
                int h = hour;
                if (twelve) {
                    // Hours 0 and 12 are both shown as 12, and 13 as 1.
                    h = h % 12 == 0 ? 12 : h % 12;
                }
                out += run == 1 ? std::to_string(h) : number(h, 2);
                afterHour = true;
                break;
            }
            case 's':
                out += run == 1 ? std::to_string(second) : number(second, 2);
                afterHour = false;
                break;
            case '/':
                for (std::size_t k = 0; k < run; ++k) {
                    out += st.dateSeparator;
                }
                break;
            case ':':
                for (std::size_t k = 0; k < run; ++k) {
                    out += st.timeSeparator;
                }
                break;
            default:
                // Copied from the format itself, not from the lowered character, so the letter
                // case of literal text survives.
                out.append(f, i, run);
                break;
        }
        i += run;
    }
    return out;
}

bool scanDate(const std::string& s, std::size_t& pos, const TRegionalSettings& st,
              int currentYear, engine::Date& out) {
    const Order order = dateOrder(st.shortDateFormat);
    std::size_t p = pos;
    int n1 = 0, n2 = 0, n3 = 0, l1 = 0, l2 = 0, l3 = 0;
    if (!scanNumber(s, p, n1, l1) || !scanSeparator(s, p, st.dateSeparator) ||
        !scanNumber(s, p, n2, l2)) {
        return false;
    }
    int y = 0, m = 0, d = 0, yearDigits = 4;
    // The third part is tried on a copy. In "31.12." a separator follows but no number, so `p`
    // stays before it and the text is read as day and month only.
    std::size_t q = p;
    if (scanSeparator(s, q, st.dateSeparator) && scanNumber(s, q, n3, l3)) {
        p = q;
        switch (order) {
            case Order::DMY: d = n1; m = n2; y = n3; yearDigits = l3; break;
            case Order::MDY: m = n1; d = n2; y = n3; yearDigits = l3; break;
            case Order::YMD: y = n1; yearDigits = l1; m = n2; d = n3; break;
        }
        // Two-digit years fall into the hundred years that begin 50 years before the current one.
        // For 2024 the cutoff is 1974: 74 becomes 1974, while 73 gives 1973, lies below it and
        // becomes 2073. The digits typed count, not the value, so "0073" stays year 73.
        if (yearDigits <= 2) {
            const int cutoff = currentYear - 50;
            y += cutoff / 100 * 100;
            if (y < cutoff) {
                y += 100;
            }
        }
    } else {
        y = currentYear;
        if (order == Order::DMY) {
            d = n1;
            m = n2;
        } else {
            // A year-first format without a year leaves month before day, just as a month-first
            // one does.
            m = n1;
            d = n2;
        }
    }
    // Takes a closing separator, as in "31.12.", and then trailing blanks, so that callers can
    // compare the position with the text's end.
    scanSeparator(s, p, st.dateSeparator);
    skipBlanks(s, p);
    if (!encodeDate(y, m, d, out)) {
        return false;
    }
    pos = p;
    return true;
}

bool scanTime(const std::string& s, std::size_t& pos, const TRegionalSettings& st,
              std::int32_t& msOfDay) {
    std::size_t p = pos;
    // The marker may stand before the hour or, if none is found here, after the last number.
    int marker = scanMarker(s, p, st);
    int hour = 0, minute = 0, second = 0, ms = 0, len = 0;
    if (!scanNumber(s, p, hour, len)) {
        return false;
    }
    // Each further part counts only if its separator and number are both there. "10:" therefore
    // leaves the colon unread, and textToTime() refuses it.
    std::size_t q = p;
    if (scanSeparator(s, q, st.timeSeparator) && scanNumber(s, q, minute, len)) {
        p = q;
        if (scanSeparator(s, q, st.timeSeparator) && scanNumber(s, q, second, len)) {
            p = q;
            if (scanSeparator(s, q, st.decimalSeparator) && scanNumber(s, q, ms, len)) {
                p = q;
            }
        }
    }
    if (marker == 0) {
        marker = scanMarker(s, p, st);
    }
    if (marker != 0) {
        // With a marker the hour must be 1 to 12. 12 AM becomes 0, 12 PM stays 12 and 7 PM becomes
        // 19.
        if (hour < 1 || hour > 12) {
            return false;
        }
        if (hour == 12) {
            hour = 0;
        }
        if (marker == 2) {
            hour += 12;
        }
    }
    if (hour >= 24 || minute >= 60 || second >= 60 || ms >= 1000) {
        return false;
    }
    skipBlanks(s, p);
    msOfDay = ((hour * 60 + minute) * 60 + second) * 1000 + ms;
    pos = p;
    return true;
}

bool textToDate(const std::string& text, const TRegionalSettings& st, int currentYear,
                engine::Date& out) {
    std::size_t pos = 0;
    return scanDate(text, pos, st, currentYear, out) && pos == text.size();
}

bool textToTime(const std::string& text, const TRegionalSettings& st, engine::Time& out) {
    std::size_t pos = 0;
    std::int32_t ms = 0;
    if (!scanTime(text, pos, st, ms) || pos != text.size()) {
        return false;
    }
    out.ms = ms;
    return true;
}

bool textToDateTime(const std::string& text, const TRegionalSettings& st, int currentYear,
                    engine::DateTime& out) {
    std::size_t pos = 0;
    engine::Date date;
    if (scanDate(text, pos, st, currentYear, date)) {
        if (pos == text.size()) {
            out = makeDateTime(date, 0);
            return true;
        }
        std::int32_t ms = 0;
        if (scanTime(text, pos, st, ms)) {
            out = makeDateTime(date, ms);  // whatever follows the time is ignored
            return true;
        }
    }
    // Reached when no date was found or the rest after it was no time; the whole text is then read
    // again as a time. With "." as both separators and day-first order, "10.30" fails as a date
    // (month 30) and becomes 10:30, while "10.12" has already been taken as 10 December.
    engine::Time t;
    if (!textToTime(text, st, t)) {
        return false;
    }
    out = makeDateTime(dayZero(), t.ms);
    return true;
}

}  // namespace firma
