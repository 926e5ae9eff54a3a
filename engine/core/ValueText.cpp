// The text forms of values (engine/ValueText.h), for the engine and for firma-admin alike.
#include "engine/ValueText.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "engine/Admin.h"
#include "engine/Calendar.h"
#include "engine/core/Values.h"

namespace firma::engine {

namespace {

// One row of the name table: the word a user writes for a column type, and the type and subtype
// pair it stands for.
struct TypeName {
    const char* name;
    FieldType type;
    SubType sub;
};

// Row order matters: fieldTypeName() falls back to the first row with a matching type, so the
// plain form of a type has to stand before its variants. A Float column with a subtype not listed
// here is named "float" because that row comes before "money".
const TypeName kTypeNames[] = {
    {"string", FieldType::String, SubType::None},
    {"fixedstring", FieldType::String, SubType::Fixed},
    {"date", FieldType::Date, SubType::None},
    {"time", FieldType::Time, SubType::None},
    {"timestamp", FieldType::Timestamp, SubType::None},
    {"bool", FieldType::Bool, SubType::None},
    {"int16", FieldType::Int16, SubType::None},
    {"int32", FieldType::Int32, SubType::None},
    {"uint16", FieldType::UInt16, SubType::None},
    {"uint32", FieldType::UInt32, SubType::None},
    {"int64", FieldType::Int64, SubType::None},
    {"uint64", FieldType::UInt64, SubType::None},
    {"autoinc", FieldType::Int32, SubType::AutoInc},
    {"float", FieldType::Float, SubType::None},
    {"money", FieldType::Float, SubType::Money},
    {"bcd", FieldType::Bcd, SubType::None},
    {"bytes", FieldType::Bytes, SubType::None},
    {"varbytes", FieldType::VarBytes, SubType::None},
    {"memo", FieldType::Blob, SubType::Memo},
    {"blob", FieldType::Blob, SubType::Binary},
    {"fmtmemo", FieldType::Blob, SubType::FmtMemo},
    {"graphic", FieldType::Blob, SubType::Graphic},
    {"ole", FieldType::Blob, SubType::Ole},
    {"typedbinary", FieldType::Blob, SubType::TypedBinary},
};

// 24 * 60 * 60 * 1000. The type is 64 bits wide because a day number times this value soon passes
// the range of an int.
constexpr std::int64_t kMsPerDay = 86400000;

// Strips blanks and tabs at both ends but leaves line breaks alone. The result is a view into the
// caller's text, so it lives no longer than that text; a text of blanks only comes back empty.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view s, std::size_t pos, std::size_t width, int* out) {
    // Tested before the loop so that s[i] cannot run past the end; callers can therefore ask for
    // digits at a position the text may not reach.
    if (pos + width > s.size()) {
        return false;
    }
    int v = 0;
    for (std::size_t i = pos; i < pos + width; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// YYYY-MM-DD, as a table file keeps it.
using detail::parseDate;

// HH:MM, HH:MM:SS or HH:MM:SS.mmm (1 to 3 fraction digits).
bool parseTime(std::string_view s, Time* out) {
    // Seconds and milliseconds start at 0 because the shorter forms never set them: "14:05" means
    // 14:05:00.000.
    int h, mi, sec = 0, ms = 0;
    // The length test comes first, since s[2] may only be read once five characters are known to
    // be there.
    if (s.size() < 5 || s[2] != ':' || !digits(s, 0, 2, &h) || !digits(s, 3, 2, &mi)) {
        return false;
    }
    std::size_t pos = 5;
    if (pos < s.size()) {
        if (s[pos] != ':' || !digits(s, pos + 1, 2, &sec)) {
            return false;
        }
        // Steps over ":SS", so pos is now 8 and either the text ends here or a fraction follows.
        pos += 3;
        if (pos < s.size()) {
            if (s[pos] != '.') {
                return false;
            }
            // What is left after the point. "14:05:00.5" has 10 characters and pos is 8, so the
            // width is 1; a point with nothing behind it gives 0 and is refused below.
            std::size_t width = s.size() - pos - 1;
            if (width < 1 || width > 3 || !digits(s, pos + 1, width, &ms)) {
                return false;
            }
            // Scales a short fraction to milliseconds: ".5" is read as 5 and multiplied twice to
            // 500, ".25" once to 250.
            for (std::size_t i = width; i < 3; ++i) {
                ms *= 10;
            }
        }
    }
    // digits() lets any two digits through, so the ranges are checked here. Hour 24 and second 60
    // are refused.
    if (h > 23 || mi > 59 || sec > 59) {
        return false;
    }
    // 14:05:00.5 gives ((14 * 60 + 5) * 60 + 0) * 1000 + 500 = 50700500. The largest result,
    // 86399999, fits an int.
    out->ms = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

// Reads a date alone (10 characters) or a date, one blank or 'T', and a time in a form that
// parseTime() takes. The shortest text with a time is 16 characters: ten for the date, the
// separator and HH:MM.
bool parseTimestamp(std::string_view s, DateTime* out) {
    Date d;
    Time t;
    if (s.size() == 10) {
        if (!parseDate(s, &d)) {
            return false;
        }
    } else if (s.size() < 16 || (s[10] != ' ' && s[10] != 'T') || !parseDate(s.substr(0, 10), &d) ||
               !parseTime(s.substr(11), &t)) {
        return false;
    }
    // Day numbers count from 1 for 0001-01-01 while the milliseconds count from 0, hence the minus
    // one. valueText() adds it back.
    out->ms = static_cast<std::int64_t>(d.day - 1) * kMsPerDay + t.ms;
    return true;
}

// Both bounds are inclusive. On failure *out is left alone and *error tells text that is no number
// apart from a number that is too small or too large.
bool parseInteger(std::string_view s, std::int64_t lo, std::int64_t hi, std::int64_t* out,
                  std::string* error) {
    // std::from_chars takes a minus sign but no plus sign, so a leading plus has to go first.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The whole text must be used up, so "12a" and "1.5" fail here. An overflow is let through on
    // purpose: from_chars still moves its end past the digits, and the next test can then give the
    // range message, which tells the user more.
    if (s.empty() || end != s.data() + s.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        *error = "not a whole number";
        return false;
    }
    // The overflow test is needed beside the bounds, because from_chars leaves v unchanged at 0 on
    // overflow and 0 may well lie between lo and hi.
    if (ec == std::errc::result_out_of_range || v < lo || v > hi) {
        *error = "out of range " + std::to_string(lo) + " to " + std::to_string(hi);
        return false;
    }
    *out = v;
    return true;
}

// from_chars ignores the locale, so the decimal sign is a point on every system.
bool parseDouble(std::string_view s, double* out, std::string* error) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
    }
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // from_chars also reads "inf" and "nan"; isfinite() turns them away, as toSql() would later. A
    // number beyond the range of a double, such as 1e400, ends here with the same message.
    if (s.empty() || end != s.data() + s.size() || ec != std::errc() || !std::isfinite(v)) {
        *error = "not a number";
        return false;
    }
    *out = v;
    return true;
}

// Canonical BCD text: optional '-', the integer digits without leading zeros (at least one),
// then '.' and the decimal digits as written, if any were.
bool parseBcd(std::string_view s, int precision, int decimals, Bcd* out,
              std::string* error) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    // Without a point, find() gives npos and substr(0, npos) takes the whole text as integer
    // digits. With two points the second lands in frac and fails the digit test.
    std::size_t dot = s.find('.');
    std::string_view whole = s.substr(0, dot);
    std::string_view frac = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    auto allDigits = [](std::string_view d) {
        for (char c : d) {
            if (c < '0' || c > '9') {
                return false;
            }
        }
        return true;
    };
    // One side of the point may be missing but not both: ".5" and "5." are accepted, "." and "-"
    // are not.
    if ((whole.empty() && frac.empty()) || !allDigits(whole) || !allDigits(frac)) {
        *error = "not a decimal number";
        return false;
    }
    // Stops at one digit, so "007" becomes "7" and "000" becomes "0".
    while (whole.size() > 1 && whole.front() == '0') {
        whole.remove_prefix(1);
    }
    if (whole.empty()) {
        whole = "0";
    }
    // A precision of 0 means that no size is known; the digits are then kept as written, with no
    // limit.
    if (precision > 0) {
        // A lone zero before the point uses up no digit, so a column of 2 digits with 2 decimals
        // can hold 0.25.
        int wholeDigits = whole == "0" ? 0 : static_cast<int>(whole.size());
        // With 2 decimals "1.500" is cut to "1.50" and passes, while "1.505" keeps its last digit
        // and is refused below: nothing is rounded. Short fractions are not padded here; toSql()
        // does that.
        while (static_cast<int>(frac.size()) > decimals && frac.back() == '0') {
            frac.remove_suffix(1);  // zeros beyond the column's decimals say nothing
        }
        if (static_cast<int>(frac.size()) > decimals) {
            *error = "more than " + std::to_string(decimals) + " decimal places";
            return false;
        }
        // With 5 digits and 2 decimals, 3 places are left before the point: 999.99 fits and 1000
        // does not.
        if (wholeDigits > precision - decimals) {
            *error =
                "more than " + std::to_string(precision - decimals) + " digits before the point";
            return false;
        }
    }
    std::string text;
    // Zero carries no sign, so "-0.00" becomes "0.00". For an empty fraction the search also gives
    // npos, which covers "-0".
    bool zero = whole == "0" && frac.find_first_not_of('0') == std::string_view::npos;
    if (negative && !zero) {
        text.push_back('-');
    }
    text.append(whole);
    if (!frac.empty()) {
        text.push_back('.');
        text.append(frac);
    }
    out->text = std::move(text);
    return true;
}

// Two digits make one byte, in upper or lower case, after an optional "0x". Empty input is valid
// and gives no bytes. When false is returned *out may hold the bytes read so far, so a caller has
// to drop it.
bool parseHex(std::string_view s, std::string* out, std::string* error) {
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
    }
    // Besides giving the clearer message, this keeps s[i + 1] inside the text in the loop below.
    if (s.size() % 2 != 0) {
        *error = "an odd number of hexadecimal digits (a byte takes two)";
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    out->clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int hi = nibble(s[i]);
        int lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0) {
            *error = "not hexadecimal bytes";
            return false;
        }
        // "4f" gives 4 * 16 + 15 = 79.
        out->push_back(static_cast<char>(hi * 16 + lo));
    }
    return true;
}

// These two subtypes hold text and are read as it stands; readValueText() takes the other blobs as
// hexadecimal.
bool isTextBlob(SubType sub) {
    return sub == SubType::Memo || sub == SubType::FmtMemo;
}

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Splits milliseconds since midnight: 50700500 gives "14:05:00.500". The fraction is left out when
// it is zero, unlike in the stored form that detail::formatTime() writes, and parseTime() above
// reads both.
std::string timeText(std::int32_t ms) {
    int h = ms / 3600000;
    int mi = ms / 60000 % 60;
    int s = ms / 1000 % 60;
    int frac = ms % 1000;
    std::string text = two(h) + ":" + two(mi) + ":" + two(s);
    if (frac != 0) {
        char buf[8];
        std::snprintf(buf, sizeof buf, ".%03d", frac);
        text += buf;
    }
    return text;
}

// The year is padded to four digits because parseDate() accepts ten characters and nothing else.
std::string dateText(Date d) {
    const CivilDate c = civilFromDate(d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

}  // namespace

// Counts code points, not bytes, and returns -1 for text that is not well-formed UTF-8, so callers
// use it both as a length and as a validity check. Empty text gives 0.
long utf8Length(std::string_view text) {
    long count = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra;
        std::uint32_t cp;
        // The first byte tells how many bytes follow, and the mask keeps its payload bits. C0 and
        // C1 could only start overlong forms and bytes above F4 lie beyond Unicode, so they end in
        // the error branch with stray continuation bytes.
        if (c < 0x80) {
            extra = 0;
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return -1;
        }
        // The last byte of the sequence, at i + extra, must exist; a text cut in the middle of a
        // character is refused here.
        if (i + extra >= text.size()) {
            return -1;
        }
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return -1;
            }
            // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 41 = 233,
            // which is U+00E9.
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Refuses overlong forms, surrogates and values above 10FFFF. Two-byte sequences need no
        // test, since a first byte of at least C2 already means 80 or more.
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
            (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF))) {
            return -1;
        }
        i += extra + 1;
        ++count;
    }
    return count;
}

// Reads a text by the rules of the column's type. On failure *error holds the reason and *out is
// not touched. It never yields Null: valueFromText() deals with empty text before calling it.
bool readValueText(const ColumnDesc& col, std::string_view raw, Value* out, std::string* error) {
    // Text columns keep their blanks; everything else is read without surrounding blanks.
    std::string_view s = trimmed(raw);
    switch (col.type) {
        case FieldType::String: {
            long n = utf8Length(raw);
            if (n < 0) {
                *error = "not valid UTF-8 text";
                return false;
            }
            // The limit counts characters, so 20 accented letters fit a column of 20 although they
            // take more bytes. A size of 0 sets no limit.
            if (col.units1 > 0 && n > col.units1) {
                *error = "more than " + std::to_string(col.units1) + " characters";
                return false;
            }
            *out = std::string(raw);
            return true;
        }
        case FieldType::Blob:
            if (isTextBlob(col.subType)) {
                if (utf8Length(raw) < 0) {
                    *error = "not valid UTF-8 text";
                    return false;
                }
                *out = std::string(raw);
                return true;
            }
            // Blobs that are not text are written as hexadecimal, just like byte columns.
            [[fallthrough]];
        case FieldType::Bytes:
        case FieldType::VarBytes: {
            ByteString b;
            if (!parseHex(s, &b.bytes, error)) {
                return false;
            }
            // The size applies to byte columns only; blobs skip it.
            if (col.type != FieldType::Blob && col.units1 > 0 &&
                b.bytes.size() > static_cast<std::size_t>(col.units1)) {
                *error = "more than " + std::to_string(col.units1) + " bytes";
                return false;
            }
            *out = std::move(b);
            return true;
        }
        case FieldType::Bool: {
            std::string lower;
            for (char c : s) {
                // The cast matters: std::tolower() is undefined for a negative char, which bytes
                // above 7F can be.
                lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
            }
            if (lower == "true" || lower == "1" || lower == "yes" || lower == "t") {
                *out = true;
                return true;
            }
            if (lower == "false" || lower == "0" || lower == "no" || lower == "f") {
                *out = false;
                return true;
            }
            *error = "not true or false";
            return false;
        }
        case FieldType::Int16:
        case FieldType::Int32:
        case FieldType::UInt16:
        case FieldType::UInt32:
        case FieldType::Int64:
        case FieldType::UInt64: {
            // The full signed range is the starting point, and Int64 keeps it through the default
            // branch below.
            std::int64_t lo = std::numeric_limits<std::int64_t>::min();
            std::int64_t hi = std::numeric_limits<std::int64_t>::max();
            switch (col.type) {
                case FieldType::Int16:
                    lo = -32768;
                    hi = 32767;
                    break;
                case FieldType::Int32:
                    // An autoincrement column holds the numbers it gives out, from 1.
                    lo = col.subType == SubType::AutoInc ? 1 : std::numeric_limits<std::int32_t>::min();
                    hi = std::numeric_limits<std::int32_t>::max();
                    break;
                case FieldType::UInt16:
                    lo = 0;
                    hi = 65535;
                    break;
                case FieldType::UInt32:
                    lo = 0;
                    hi = std::numeric_limits<std::uint32_t>::max();
                    break;
                case FieldType::UInt64:
                    // Only the lower bound changes. Values are held as signed 64-bit integers, so
                    // the upper half of the unsigned range cannot be entered.
                    lo = 0;
                    break;
                default:
                    break;
            }
            std::int64_t v;
            if (!parseInteger(s, lo, hi, &v, error)) {
                return false;
            }
            *out = v;
            return true;
        }
        case FieldType::Float: {
            double v;
            if (!parseDouble(s, &v, error)) {
                return false;
            }
            *out = v;
            return true;
        }
        case FieldType::Bcd: {
            Bcd b;
            if (!parseBcd(s, col.units1, col.units2, &b, error)) {
                return false;
            }
            *out = std::move(b);
            return true;
        }
        case FieldType::Date: {
            Date d;
            if (!parseDate(s, &d)) {
                *error = "not a date of the form 2024-03-15";
                return false;
            }
            *out = d;
            return true;
        }
        case FieldType::Time: {
            Time t;
            if (!parseTime(s, &t)) {
                *error = "not a time of the form 14:05:00";
                return false;
            }
            *out = t;
            return true;
        }
        case FieldType::Timestamp:
        case FieldType::SqlTimestamp: {
            DateTime dt;
            if (!parseTimestamp(s, &dt)) {
                *error = "not a timestamp of the form 2024-03-15 14:05:00";
                return false;
            }
            *out = dt;
            return true;
        }
        default:
            *error = "a column of this type cannot be given a value";
            return false;
    }
}

// Null gives nullopt and an empty text gives "", so the two stay distinct here. The visitor has
// one overload for each kind of value; a new kind needs one too.
std::optional<std::string> valueText(const Value& value) {
    struct Visitor {
        std::optional<std::string> operator()(Null) const { return std::nullopt; }
        std::optional<std::string> operator()(bool b) const {
            return std::string(b ? "true" : "false");
        }
        std::optional<std::string> operator()(std::int64_t v) const { return std::to_string(v); }
        std::optional<std::string> operator()(double v) const {
            char buf[64];
            // Without a precision, to_chars writes the shortest text that reads back as the same
            // double, 0.1 as "0.1". That is at most 24 characters, so the buffer suffices.
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
            return std::string(buf, end);
        }
        std::optional<std::string> operator()(const std::string& s) const { return s; }
        std::optional<std::string> operator()(const ByteString& b) const {
            static const char hex[] = "0123456789abcdef";
            std::string text;
            text.reserve(b.bytes.size() * 2);
            // Going through unsigned char keeps the shift from giving a negative index. Byte 79
            // becomes "4f", which parseHex() reads back.
            for (unsigned char c : b.bytes) {
                text.push_back(hex[c >> 4]);
                text.push_back(hex[c & 15]);
            }
            return text;
        }
        std::optional<std::string> operator()(const Bcd& b) const { return b.text; }
        std::optional<std::string> operator()(Date d) const { return dateText(d); }
        std::optional<std::string> operator()(Time t) const { return timeText(t.ms); }
        std::optional<std::string> operator()(DateTime dt) const {
            // The reverse of parseTimestamp(): 137100500 is one full day and 50700500 ms, so day
            // number 2 and "0001-01-02 14:05:00.500". This needs dt.ms to be zero or more.
            std::int64_t day = dt.ms / kMsPerDay;
            auto ms = static_cast<std::int32_t>(dt.ms % kMsPerDay);
            return dateText(Date{static_cast<std::int32_t>(day + 1)}) + " " + timeText(ms);
        }
    };
    return std::visit(Visitor{}, value);
}

// Empty text means Null for every type, text columns included, so an empty string cannot be
// entered this way. Other text is read by readValueText() and then taken through the stored form
// and back.
Status valueFromText(const ColumnDesc& col, std::string_view text, Value* out) {
    *out = Null{};
    if (text.empty()) {
        return Status::ok();
    }
    std::string fault;
    if (!readValueText(col, text, out, &fault)) {
        *out = Null{};
        return Status::error(Code::InvalidValue,
                             "Field: " + col.name + " ('" + std::string(text) + "' is not a valid value)");
    }
    // Check range, size and decimals the way a write would, and normalise (BCD).
    detail::SqlVal sv;
    // The trip through toSql() and fromSql() returns the value as a later read of the table would:
    // "1.5" in a column with 2 decimals comes out as "1.50".
    Status s = detail::toSql(col, *out, &sv);
    if (!s) {
        return s;
    }
    *out = detail::fromSql(col, sv);
    return Status::ok();
}

// Null and an empty text both become "", and valueFromText() reads "" back as Null. Use
// valueText() where the difference counts.
std::string valueToText(const ColumnDesc&, const Value& v) { return valueText(v).value_or(std::string()); }

// ASCII case is ignored, so "AutoInc" finds Int32 with the AutoInc subtype. When no name matches,
// both outputs keep what they held.
bool fieldTypeFromName(std::string_view name, FieldType* type, SubType* subType) {
    for (const auto& t : kTypeNames) {
        if (detail::equalsNoCase(name, t.name)) {
            *type = t.type;
            *subType = t.sub;
            return true;
        }
    }
    return false;
}

// Looks for the exact pair first, then for the type alone, so an unusual subtype still gets a
// usable name. Such a name does not lead back to the same subtype. A type without a row, such as
// SqlTimestamp, gives "unknown".
std::string fieldTypeName(FieldType type, SubType subType) {
    for (const auto& t : kTypeNames) {
        if (t.type == type && t.sub == subType) {
            return t.name;
        }
    }
    for (const auto& t : kTypeNames) {
        if (t.type == type) {
            return t.name;
        }
    }
    return "unknown";
}

// The column has no place in a table yet, so its number is 0. The remaining fields are derived in
// makeColumnDesc(), as for a column of an existing table.
ColumnDesc columnDescFor(const ColumnDef& def) {
    return detail::makeColumnDesc(0, def.name, def.type, def.subType, def.units1, def.units2);
}

}  // namespace firma::engine
