// Date, Time, DateTime and SQLTimeStamp.
#include <cmath>

#include "data/Clock.h"
#include "data/DateText.h"
#include "data/Field.h"
#include "data/FieldSupport.h"
#include "data/Regional.h"

namespace firma {

using namespace fieldsupport;

// The kind alone sets the width. Date and Time have no case of their own and share the default of
// 10.
int TDateTimeField::defaultWidth() const {
    switch (kind()) {
        case FieldKind::DateTime: return 18;
        case FieldKind::SQLTimeStamp: return 34;
        default: return 10;
    }
}

// The alternative held in the value picks the format, not kind(), so DateTime and SQLTimeStamp
// fields write the same text. The display flag is ignored.
std::string TDateTimeField::formatValue(const engine::Value& v, bool) const {
    const TRegionalSettings& st = regionalSettings();
    if (const auto* d = std::get_if<engine::Date>(&v)) {
        return formatDateTime(st.shortDateFormat, *d, 0, st);
    }
    if (const auto* t = std::get_if<engine::Time>(&v)) {
        return formatDateTime(st.longTimeFormat(), dayZero(), t->ms, st);
    }
    if (const auto* dt = std::get_if<engine::DateTime>(&v)) {
        engine::Date date;
        std::int32_t ms = 0;
        splitDateTime(*dt, date, ms);
        std::string text = formatDateTime(st.shortDateFormat, date, 0, st);
        // The integer division drops milliseconds, so midnight up to 999 ms shows the date alone,
        // and the time is appended from 1000 ms on.
        if (ms / 1000 != 0) {  // hours, minutes or seconds
            text += " " + formatDateTime(st.longTimeFormat(), date, ms, st);
        }
        return text;
    }
    return valueText(v);
}

// Here kind() picks the parser. Empty text gives a default-constructed value rather than a
// conversion error.
engine::Value TDateTimeField::textToValue(const std::string& text) const {
    if (text.empty()) {
        return engine::Value();
    }
    const TRegionalSettings& st = regionalSettings();
    switch (kind()) {
        case FieldKind::Date: {
            engine::Date d;
            if (!textToDate(text, st, TClock::currentYear(), d)) {
                failConvert("'" + text + "' is not a valid date");
            }
            return d;
        }
        case FieldKind::Time: {
            engine::Time t;
            if (!textToTime(text, st, t)) {
                failConvert("'" + text + "' is not a valid time");
            }
            return t;
        }
        // This reads text exactly as the default case does; only the error message differs.
        case FieldKind::SQLTimeStamp: {
            engine::DateTime dt;
            if (!textToDateTime(text, st, TClock::currentYear(), dt)) {
                failConvert("Could not parse SQL TimeStamp string");
            }
            return dt;
        }
        default: {
            engine::DateTime dt;
            if (!textToDateTime(text, st, TClock::currentYear(), dt)) {
                failConvert("'" + text + "' is not a valid date and time");
            }
            return dt;
        }
    }
}

// Returns false instead of raising an error, and writes out only on success. The input is first
// split into a day and milliseconds, then rebuilt in the form that kind() asks for.
bool TDateTimeField::convertValue(const engine::Value& in, engine::Value& out) const {
    // These defaults fill the half that the input lacks: a Date becomes midnight of that day, and
    // a Time falls on day zero.
    engine::Date date = dayZero();
    std::int32_t ms = 0;
    if (const auto* d = std::get_if<engine::Date>(&in)) {
        date = *d;
    } else if (const auto* t = std::get_if<engine::Time>(&in)) {
        ms = t->ms;
    } else if (const auto* dt = std::get_if<engine::DateTime>(&in)) {
        splitDateTime(*dt, date, ms);
    } else if (const auto* s = std::get_if<std::string>(&in)) {
        if (s->empty()) {
            return false;
        }
        // textToValue reports bad text by exception, which becomes a plain false here. Its result
        // already suits the kind, so text skips the rebuilding below.
        try {
            out = textToValue(*s);
            return true;
        } catch (const Exception&) {
            return false;
        }
    } else {
        return false;
    }
    // The upper bound is exclusive: a full day of milliseconds is refused, not carried into the
    // next day.
    if (ms < 0 || ms >= kMsPerDay) {
        return false;
    }
    switch (kind()) {
        case FieldKind::Date: out = date; break;
        case FieldKind::Time: out = engine::Time{ms}; break;
        default: out = makeDateTime(date, ms); break;
    }
    return true;
}

// Gives days from day zero with the time as a fraction; a value holding no date or time gives 0.
double TDateTimeField::asFloat() const {
    const engine::Value v = value();
    engine::Date date = dayZero();
    std::int32_t ms = 0;
    if (const auto* d = std::get_if<engine::Date>(&v)) {
        date = *d;
    } else if (const auto* t = std::get_if<engine::Time>(&v)) {
        ms = t->ms;
    } else if (const auto* dt = std::get_if<engine::DateTime>(&v)) {
        splitDateTime(*dt, date, ms);
    } else {
        return 0;
    }
    // With a day difference of 2, 06:00 gives 2 + 0.25 = 2.25; with -2 it gives -2 - 0.25 = -2.25.
    double days = static_cast<double>(date.day - dayZero().day);
    double fraction = static_cast<double>(ms) / kMsPerDay;
    // Before the day zero the fraction counts away from it, as the day does.
    return days < 0 ? days - fraction : days + fraction;
}

}  // namespace firma
