/*
 * Turns column values into their stored forms (integer, real, text or blob) and back. toSql() is
 * the strict way in: it checks kind, range and size and reports a fault as a Status. fromSql() and
 * fromSqlInto() are the lenient way out and cannot fail. Dates, times and decimals are stored as
 * text, so the parse and format functions here have to agree with each other, and compareSql()
 * orders that text by its bytes. Around this stand helpers that describe columns, quote SQL and
 * turn system errors into a Status. Nothing is kept between calls.
 */
#include "engine/core/Values.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "engine/Calendar.h"

namespace firma::engine::detail {

namespace {

// Ranks the kinds as SQLite sorts them: Null, then numbers, then text, then blobs. Integers and
// reals share a rank, so 2 and 2.5 are compared by value and not by kind.
int kindRank(SqlVal::Kind k) {
    switch (k) {
    case SqlVal::Null: return 0;
    case SqlVal::Int:
    case SqlVal::Real: return 1;
    case SqlVal::Text: return 2;
    case SqlVal::Blob: return 3;
    }
    return 0;
}

constexpr std::int64_t kMsPerDay = 86400000;
// Day numbers start at 1 for 0001-01-01. Later dates would need a fifth digit for the year, which
// the stored form has no room for.
constexpr std::int32_t kMaxDay = 3652059;  // 9999-12-31

// Reads exactly n digits from pos and refuses signs and blanks. *out is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int* out) {
    if (pos + n > s.size()) {
        return false;
    }
    int v = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        v = v * 10 + (s[i] - '0');
    }
    *out = v;
    return true;
}

// Counts the bytes that are not continuation bytes, which is the number of characters in valid
// UTF-8. Unlike the public utf8Length() it does not check the text and has no error result.
std::size_t utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

Status badValue(const ColumnDesc& col, const char* why) {
    return Status::error(Code::InvalidValue, "Field: " + col.name + " (" + why + ")");
}

// The shortest text that reads back as the same double. to_chars writes no terminating zero, so
// the string is built from the end pointer.
std::string shortestDouble(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Exact decimal text normalised to the column's decimal places.
bool normaliseBcd(std::string_view in, int digitsTotal, int decimals, std::string* out) {
    std::size_t p = 0;
    bool neg = false;
    if (p < in.size() && (in[p] == '-' || in[p] == '+')) {
        neg = in[p] == '-';
        ++p;
    }
    std::string intPart, frac;
    while (p < in.size() && in[p] >= '0' && in[p] <= '9') {
        intPart += in[p++];
    }
    if (p < in.size() && in[p] == '.') {
        ++p;
        while (p < in.size() && in[p] >= '0' && in[p] <= '9') {
            frac += in[p++];
        }
    }
    // The loops stop at the first character they cannot use, so anything left over means a fault:
    // "1e5", "12a" and "1.2.3" fail here. ".5" and "5." pass.
    if (p != in.size() || (intPart.empty() && frac.empty())) {
        return false;
    }
    // Drops leading zeros. If there is nothing but zeros, or no digit at all before the point, a
    // single "0" remains.
    std::size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    if (digitsTotal > 0) {
        // Surplus decimals may go only while they are zeros: with 2 decimals "1.500" becomes
        // "1.50" and "1.505" is refused. Stored decimals are never rounded.
        while (frac.size() > static_cast<std::size_t>(decimals)) {
            if (frac.back() != '0') {
                return false;  // more decimals than the column keeps
            }
            frac.pop_back();
        }
        // Fills up to the column's decimals, "1.5" to "1.50". After the loop above this can only
        // lengthen the text.
        frac.resize(static_cast<std::size_t>(decimals), '0');
        // The zero before the point takes no digit, so 0.25 fits a column of 2 digits with 2
        // decimals.
        const int intDigits = intPart == "0" ? 0 : static_cast<int>(intPart.size());
        if (intDigits > digitsTotal - decimals) {
            return false;
        }
    }
    // Without this "-0.00" and "0.00" would be two stored texts for one number.
    const bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
    *out = (neg && !zero ? "-" : "") + intPart + (frac.empty() ? "" : "." + frac);
    return true;
}

}  // namespace

// A total order over stored values, with -1, 0 or 1 as the result. Two Nulls are equal here,
// unlike in an SQL comparison.
int compareSql(const SqlVal& a, const SqlVal& b) {
    const int ra = kindRank(a.kind), rb = kindRank(b.kind);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    switch (ra) {
    case 0: return 0;
    case 1:
        // Two integers are compared as integers, because a double cannot tell all large ones
        // apart: 9007199254740993 and 9007199254740992 would become equal.
        if (a.kind == SqlVal::Int && b.kind == SqlVal::Int) {
            return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        } else {
            // If either side is a real, both are compared as doubles.
            const double x = a.kind == SqlVal::Int ? static_cast<double>(a.i) : a.d;
            const double y = b.kind == SqlVal::Int ? static_cast<double>(b.i) : b.d;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    default: {
        // Compares byte by byte, without locale or case rules. Stored dates and times have fixed
        // widths with the largest unit first, so this order is also their order in time.
        const int c = a.s.compare(b.s);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

// Compares at most n leading columns and stops at the shorter key, so a key that is a prefix of
// another counts as equal to it. With n = 0 any two keys are equal.
int compareKeys(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b, std::size_t n) {
    for (std::size_t i = 0; i < n && i < a.size() && i < b.size(); ++i) {
        const int c = compareSql(a[i], b[i]);
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

// *out starts as Null and is filled only after a check has passed, so a failed call leaves Null
// behind. A Null value is accepted for every column; whether the column is required is not looked
// at here.
Status toSql(const ColumnDesc& col, const Value& v, SqlVal* out) {
    *out = SqlVal{};
    if (isNull(v)) {
        return Status::ok();
    }
    // The common path of the whole-number types, with both bounds inclusive. A double is refused
    // even when it has no fraction.
    auto intIn = [&](std::int64_t lo, std::int64_t hi) -> Status {
        const auto* i = std::get_if<std::int64_t>(&v);
        if (!i) {
            return badValue(col, "an integer is expected");
        }
        if (*i < lo || *i > hi) {
            return badValue(col, "out of range");
        }
        out->kind = SqlVal::Int;
        out->i = *i;
        return Status::ok();
    };
    switch (col.type) {
    case FieldType::String: {
        const auto* s = std::get_if<std::string>(&v);
        if (!s) {
            return badValue(col, "a text is expected");
        }
        // The limit counts characters, not bytes. A size of 0 sets no limit.
        if (col.units1 > 0 && utf8Length(*s) > static_cast<std::size_t>(col.units1)) {
            return badValue(col, "text too long");
        }
        out->kind = SqlVal::Text;
        out->s = *s;
        return Status::ok();
    }
    case FieldType::Blob:
        // The subtype of the column, not the kind of the value, decides between text and blob. A
        // memo given as bytes is therefore still stored as text, and a binary blob given as a
        // string as a blob.
        if (const auto* s = std::get_if<std::string>(&v)) {
            const bool text = col.subType == SubType::Memo || col.subType == SubType::FmtMemo;
            out->kind = text ? SqlVal::Text : SqlVal::Blob;
            out->s = *s;
            return Status::ok();
        }
        if (const auto* b = std::get_if<ByteString>(&v)) {
            const bool text = col.subType == SubType::Memo || col.subType == SubType::FmtMemo;
            out->kind = text ? SqlVal::Text : SqlVal::Blob;
            out->s = b->bytes;
            return Status::ok();
        }
        return badValue(col, "a text or bytes are expected");
    case FieldType::Bytes:
    case FieldType::VarBytes: {
        const auto* b = std::get_if<ByteString>(&v);
        if (!b) {
            return badValue(col, "bytes are expected");
        }
        if (col.units1 > 0 && b->bytes.size() > static_cast<std::size_t>(col.units1)) {
            return badValue(col, "too many bytes");
        }
        out->kind = SqlVal::Blob;
        out->s = b->bytes;
        return Status::ok();
    }
    case FieldType::Bool:
        if (const auto* b = std::get_if<bool>(&v)) {
            out->kind = SqlVal::Int;
            out->i = *b ? 1 : 0;
            return Status::ok();
        }
        // Besides a bool, the integers 0 and 1 are accepted.
        return intIn(0, 1);
    case FieldType::Int16: return intIn(-32768, 32767);
    case FieldType::UInt16: return intIn(0, 65535);
    case FieldType::Int32: return intIn(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case FieldType::UInt32: return intIn(0, std::numeric_limits<std::uint32_t>::max());
    case FieldType::Int64: return intIn(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    // The stored integer is signed, so the upper bound is that of Int64.
    case FieldType::UInt64: return intIn(0, std::numeric_limits<std::int64_t>::max());
    case FieldType::Float: {
        double d = 0;
        if (const auto* x = std::get_if<double>(&v)) {
            d = *x;
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            // Integers are welcome in a Float column, but beyond 2^53 they may be rounded to the
            // nearest double.
            d = static_cast<double>(*i);
        } else {
            return badValue(col, "a number is expected");
        }
        // Infinities and NaN are kept out. NaN would also break compareSql(), where it would look
        // equal to every number.
        if (!std::isfinite(d)) {
            return badValue(col, "not a finite number");
        }
        out->kind = SqlVal::Real;
        out->d = d;
        return Status::ok();
    }
    case FieldType::Bcd: {
        std::string_view text;
        if (const auto* b = std::get_if<Bcd>(&v)) {
            text = b->text;
        } else if (const auto* s = std::get_if<std::string>(&v)) {
            text = *s;
        } else {
            return badValue(col, "a decimal is expected");
        }
        std::string norm;
        if (!normaliseBcd(text, col.units1, col.units2, &norm)) {
            return badValue(col, "not a decimal of this size");
        }
        out->kind = SqlVal::Text;
        out->s = norm;
        return Status::ok();
    }
    case FieldType::Date: {
        const auto* d = std::get_if<Date>(&v);
        if (!d) {
            return badValue(col, "a date is expected");
        }
        // Keeps the year within 1 to 9999, so that formatDate() writes ten characters and
        // parseDate() can read them back.
        if (d->day < 1 || d->day > kMaxDay) {
            return badValue(col, "date out of range");
        }
        out->kind = SqlVal::Text;
        out->s = formatDate(*d);
        return Status::ok();
    }
    case FieldType::Time: {
        const auto* t = std::get_if<Time>(&v);
        if (!t) {
            return badValue(col, "a time is expected");
        }
        // Midnight is 0 and the last valid value is 86399999. 24:00 does not exist.
        if (t->ms < 0 || t->ms >= kMsPerDay) {
            return badValue(col, "time out of range");
        }
        out->kind = SqlVal::Text;
        out->s = formatTime(*t);
        return Status::ok();
    }
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: {
        const auto* t = std::get_if<DateTime>(&v);
        if (!t) {
            return badValue(col, "a date and time is expected");
        }
        // The upper bound is the first millisecond after 9999-12-31. Negative values are refused
        // because formatDateTime() splits with / and %, which round towards zero.
        if (t->ms < 0 || t->ms >= static_cast<std::int64_t>(kMaxDay) * kMsPerDay) {
            return badValue(col, "timestamp out of range");
        }
        out->kind = SqlVal::Text;
        out->s = formatDateTime(*t);
        return Status::ok();
    }
    default: return badValue(col, "the column's type holds no values");
    }
}

// Takes whatever kind is stored, even one that toSql() would not have written for this column, and
// converts it as well as it can. A date or time text that does not parse becomes Null, so a reader
// cannot tell it from a real Null.
Value fromSql(const ColumnDesc& col, const SqlVal& v) {
    if (v.kind == SqlVal::Null) {
        return Null{};
    }
    // Numbers found in a text column are written out as text; text and blobs both keep their bytes
    // in v.s.
    auto asText = [&]() -> std::string {
        switch (v.kind) {
        case SqlVal::Int: return std::to_string(v.i);
        case SqlVal::Real: return shortestDouble(v.d);
        default: return v.s;
        }
    };
    // A real loses its fraction, 2.9 becoming 2. Of a text the leading number counts: "12abc"
    // gives 12 and "abc" gives 0.
    auto asInt = [&]() -> std::int64_t {
        switch (v.kind) {
        case SqlVal::Int: return v.i;
        case SqlVal::Real: return static_cast<std::int64_t>(v.d);
        default: return std::strtoll(v.s.c_str(), nullptr, 10);
        }
    };
    switch (col.type) {
    case FieldType::String: return asText();
    case FieldType::Blob:
        if (col.subType == SubType::Memo || col.subType == SubType::FmtMemo) {
            return asText();
        }
        return ByteString{asText()};
    case FieldType::Bytes:
    case FieldType::VarBytes: return ByteString{asText()};
    case FieldType::Bool:
        // Text counts as true when it is "1" or "true" in any case; any other text is false.
        // Stored numbers are true unless they are 0.
        if (v.kind == SqlVal::Text) {
            return v.s == "1" || equalsNoCase(v.s, "true");
        }
        return asInt() != 0;
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: return asInt();
    case FieldType::Float:
        if (v.kind == SqlVal::Real) {
            return v.d;
        }
        if (v.kind == SqlVal::Int) {
            return static_cast<double>(v.i);
        }
        return std::strtod(v.s.c_str(), nullptr);
    case FieldType::Bcd: return Bcd{asText()};
    case FieldType::Date: {
        Date d;
        return parseDate(asText(), &d) ? Value(d) : Value(Null{});
    }
    case FieldType::Time: {
        Time t;
        return parseTime(asText(), &t) ? Value(t) : Value(Null{});
    }
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: {
        DateTime t;
        return parseDateTime(asText(), &t) ? Value(t) : Value(Null{});
    }
    default: return Null{};
    }
}

// Gives the same result as fromSql() but writes into an existing value, so that a string already
// held there keeps its memory when many rows are read into one record. A change to the conversions
// in fromSql() has to be made here as well.
void fromSqlInto(const ColumnDesc& col, const SqlVal& v, Value* out) {
    const bool textual = v.kind == SqlVal::Text || v.kind == SqlVal::Blob;
    const bool textColumn =
        col.type == FieldType::String ||
        (col.type == FieldType::Blob &&
         (col.subType == SubType::Memo || col.subType == SubType::FmtMemo));
    if (textual && textColumn) {
        // assign() reuses the string's buffer. emplace() is for the case that *out holds another
        // kind, such as Null from the row before.
        if (auto* s = std::get_if<std::string>(out)) {
            s->assign(v.s);
        } else {
            out->emplace<std::string>(v.s);
        }
        return;
    }
    if (textual && col.type == FieldType::Bcd) {
        if (auto* b = std::get_if<Bcd>(out)) {
            b->text.assign(v.s);
        } else {
            out->emplace<Bcd>(Bcd{v.s});
        }
        return;
    }
    // The commonest stored forms of the other kinds, read without a value in between.
    switch (col.type) {
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64:
        // Only the expected kind takes the short way. A number stored as text or real leaves the
        // switch and is converted by fromSql() at the end.
        if (v.kind == SqlVal::Int) {
            *out = v.i;
            return;
        }
        break;
    case FieldType::Float:
        if (v.kind == SqlVal::Real) {
            *out = v.d;
            return;
        }
        break;
    case FieldType::Date:
        if (v.kind == SqlVal::Text) {
            Date d;
            // As in fromSql(), a text that is no valid date gives Null.
            if (parseDate(v.s, &d)) {
                *out = d;
            } else {
                *out = Null{};
            }
            return;
        }
        break;
    default: break;
    }
    // This can wait until here, because the branches above act only on a kind other than Null.
    if (v.kind == SqlVal::Null) {
        *out = Null{};
        return;
    }
    *out = fromSql(col, v);
}

// Fills in what follows from the type: the length and whether the column is read-only. It checks
// nothing; holdsColumnType() and columnSizeFault() do that.
ColumnDesc makeColumnDesc(int number, const std::string& name, FieldType type, SubType sub,
                          int units1, int units2) {
    ColumnDesc c;
    c.number = number;
    c.name = name;
    c.type = type;
    c.subType = sub;
    c.units1 = units1;
    c.units2 = units2;
    // Stored lengths of sized columns, kept within an int whatever the sizes (the sizes of a
    // description that holds are at most kMaxColumnSize).
    const int sized = std::clamp(units1, 0, std::numeric_limits<int>::max() - 2);
    switch (type) {
    // A string of 20 characters gets length 21 and a varbytes column of 20 bytes gets 22. The
    // clamp above leaves room for these additions.
    case FieldType::String: c.length = sized + 1; break;
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Int32:
    case FieldType::UInt32: c.length = 4; break;
    case FieldType::Blob: c.length = 10; break;
    case FieldType::Bool:
    case FieldType::Int16:
    case FieldType::UInt16: c.length = 2; break;
    case FieldType::Float:
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp:
    case FieldType::Int64:
    case FieldType::UInt64: c.length = 8; break;
    case FieldType::Bcd: c.length = 34; break;
    case FieldType::Bytes: c.length = sized; break;
    case FieldType::VarBytes: c.length = sized + 2; break;
    default: c.length = 0; break;
    }
    // The engine numbers autoincrement columns itself, so they are the ones marked read-only.
    c.readOnly = type == FieldType::Int32 && sub == SubType::AutoInc;
    return c;
}

// Whether a type and subtype may be combined. Types that are not listed cannot be the type of a
// column.
bool holdsColumnType(FieldType type, SubType sub) {
    switch (type) {
    case FieldType::String: return sub == SubType::None || sub == SubType::Fixed;
    case FieldType::Int32: return sub == SubType::None || sub == SubType::AutoInc;
    case FieldType::Float: return sub == SubType::None || sub == SubType::Money;
    case FieldType::Blob:
        // Depends on the order of the SubType enum: whatever stands up to and including ServerBlob
        // is allowed for a blob. A new subtype must be placed with this in mind.
        return static_cast<int>(sub) <= static_cast<int>(SubType::ServerBlob);
    case FieldType::Date:
    case FieldType::Time:
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp:
    case FieldType::Bool:
    case FieldType::Int16:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64:
    case FieldType::Bcd:
    case FieldType::Bytes:
    case FieldType::VarBytes: return sub == SubType::None;
    default: return false;
    }
}

// Returns the fault in words, or an empty string when the sizes are possible. The sizes come in as
// 64-bit numbers, so a huge one is still seen as too large and has not wrapped into a valid int.
std::string columnSizeFault(FieldType type, std::int64_t units1, std::int64_t units2) {
    const std::string max = std::to_string(kMaxColumnSize);
    switch (type) {
    case FieldType::String:
        if (units1 < 1 || units1 > kMaxColumnSize) {
            return "a string of " + std::to_string(units1) + " characters (1 to " + max +
                   " are possible)";
        }
        return {};
    case FieldType::Bytes:
    case FieldType::VarBytes:
        if (units1 < 1 || units1 > kMaxColumnSize) {
            return "a byte string of " + std::to_string(units1) + " bytes (1 to " + max +
                   " are possible)";
        }
        return {};
    case FieldType::Bcd:
        // As many decimals as digits are allowed: 5 digits with 5 decimals hold values below 1.
        if (units1 < 1 || units1 > kMaxBcdDigits || units2 < 0 || units2 > units1) {
            return "a BCD of " + std::to_string(units1) + " digits with " +
                   std::to_string(units2) + " decimals (1 to " + std::to_string(kMaxBcdDigits) +
                   " digits, no more decimals than digits)";
        }
        return {};
    default: return {};
    }
}
// Doubles a quote inside the name, so that it cannot end the identifier early: a"b becomes "a""b".
std::string quoteIdent(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

// The same for text in single quotes: it's becomes 'it''s'. No other character is changed.
std::string quoteLiteral(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out + "'";
}

// Writes a stored value as SQL source that gives back the same kind of value.
std::string sqlLiteral(const SqlVal& v) {
    static const char* hex = "0123456789ABCDEF";
    switch (v.kind) {
    case SqlVal::Null: return "NULL";
    case SqlVal::Int: return std::to_string(v.i);
    case SqlVal::Real: {
        std::string s = shortestDouble(v.d);
        // A whole number such as 5 is written without a point and SQL would read it as an integer;
        // ".0" keeps it a real. Texts with an exponent, such as 1e+22, are real already.
        if (s.find_first_of(".e") == std::string::npos) {
            s += ".0";
        }
        return s;
    }
    case SqlVal::Text: return quoteLiteral(v.s);
    case SqlVal::Blob: {
        std::string out = "X'";
        // The loop variable is unsigned so that bytes above 7F give a valid index. Byte 79 becomes
        // 4F.
        for (unsigned char c : v.s) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + "'";
    }
    }
    return "NULL";
}

// Folds only A to Z, so the result does not depend on the locale; accented letters must match
// exactly.
bool equalsNoCase(std::string_view a, std::string_view b) {
    // Also makes b[i] valid for every i in the loop.
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        // Bytes of multi-byte UTF-8 characters are 80 or higher and never fall in this range, so
        // such text stays intact.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Accepts only YYYY-MM-DD for a day that exists. *out is untouched on failure.
bool parseDate(std::string_view s, Date* out) {
    int y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, &y) ||
        !digits(s, 5, 2, &m) || !digits(s, 8, 2, &d)) {
        return false;
    }
    // The month has to be checked before it is used as an index into mdays below.
    if (y < 1 || m < 1 || m > 12 || d < 1) {
        return false;
    }
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int maxd = mdays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > maxd) {
        return false;
    }
    *out = dateFromCivil(y, m, d);
    return true;
}

// Reads the stored form, in which seconds are required. The function of this name in
// engine/core/ValueText.cpp, for typed input, also takes HH:MM.
bool parseTime(std::string_view s, Time* out) {
    int h, mi, sec, ms = 0;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !digits(s, 0, 2, &h) ||
        !digits(s, 3, 2, &mi) || !digits(s, 6, 2, &sec)) {
        return false;
    }
    if (s.size() > 8) {
        // The number of fraction digits: "14:05:00.5" has 10 characters, so n is 1. The test above
        // ensures at least 9 characters, so the subtraction cannot wrap.
        const std::size_t n = s.size() - 9;
        if (s[8] != '.' || n < 1 || n > 3 || !digits(s, 9, n, &ms)) {
            return false;
        }
        // ".5" is half a second: 5 becomes 50 and then 500.
        for (std::size_t i = n; i < 3; ++i) {
            ms *= 10;
        }
    }
    if (h > 23 || mi > 59 || sec > 59) {
        return false;
    }
    out->ms = ((h * 60 + mi) * 60 + sec) * 1000 + ms;
    return true;
}

bool parseDateTime(std::string_view s, DateTime* out) {
    Date d;
    if (s.size() < 10 || !parseDate(s.substr(0, 10), &d)) {
        return false;
    }
    Time t;
    if (s.size() == 10) {
        // A date alone stands for midnight.
        t.ms = 0;
    } else if ((s[10] != ' ' && s[10] != 'T') || !parseTime(s.substr(11), &t)) {
        return false;
    }
    // Day 1 is the zero point, so 0001-01-02 14:05:00.500 gives 86400000 + 50700500 = 137100500.
    out->ms = static_cast<std::int64_t>(d.day - 1) * kMsPerDay + t.ms;
    return true;
}

std::string formatDate(Date d) {
    const CivilDate c = civilFromDate(d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

// Always writes three fraction digits, also for whole seconds. With one fixed width, the stored
// times sort correctly as text.
std::string formatTime(Time t) {
    char buf[32];
    const int ms = t.ms;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

std::string formatDateTime(DateTime t) {
    // Undoes the sum in parseDateTime(): the quotient plus one is the day number and the remainder
    // is the time of day. The value must not be negative.
    const Date d{static_cast<std::int32_t>(t.ms / kMsPerDay + 1)};
    const Time tm{static_cast<std::int32_t>(t.ms % kMsPerDay)};
    return formatDate(d) + " " + formatTime(tm);
}

std::string tableContext(const std::string& path) { return "Table: " + path; }

bool isForeignFormatName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory, so "old.dbf/items" has no extension.
    // Without a slash any dot counts.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    const std::string ext = path.substr(dot);
    return equalsNoCase(ext, ".dbf") || equalsNoCase(ext, ".txt");
}

// The caller says what a missing file means in its case, since ENOENT alone cannot tell a missing
// table from a missing directory. Errors not listed become IoError.
Code codeForErrno(int err, Code missing) {
    switch (err) {
    case ENOENT: return missing;
    case EACCES:
    case EPERM: return Code::AccessDenied;
    case ELOOP:
    case ENAMETOOLONG: return Code::BadPath;
    case ENOTDIR: return Code::NotADirectory;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return Code::DiskFull;
    case EROFS: return Code::TableReadOnly;
    case EISDIR:
    case ENXIO:
    case ETXTBSY: return Code::CannotOpen;
    default: return Code::IoError;
    }
}

// Builds the Status for a failed system call. The error number is passed in, so the caller has to
// save errno before another call can change it.
Status fileError(int err, Code missing, const std::string& context, const std::string& file) {
    const Code code = codeForErrno(err, missing);
    Status s = Status::error(code, context);
    // The system's words add to the codes whose own text leaves the reason open.
    const bool saysItAll = code == missing || code == Code::AccessDenied;
    // The system's text is left out only when the code explains itself and there is no file to
    // name. If a file is given, its name and the cause are added for every code.
    if (!saysItAll || !file.empty()) {
        const std::string cause = std::strerror(err);
        s.with(file.empty() ? cause : file + ": " + cause);
    }
    return s;
}

}  // namespace firma::engine::detail
