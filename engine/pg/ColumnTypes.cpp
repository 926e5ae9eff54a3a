/*
 * Translates between the engine's stored values and PostgreSQL: column descriptors become column
 * types, the server's text output becomes SqlVal, and SqlVal becomes SQL literals. Reading is
 * strict: a text that has no faithful stored form makes pgValueInto return false instead of giving
 * a near value. The column types, the ORDER BY terms and PgDialect::compare have to agree, because
 * rows sorted by the server must also be in order for the engine's own comparison. That is why
 * text columns are declared with byte collation, nulls are placed explicitly and BCD has a numeric
 * comparison of its own.
 */
#include "engine/pg/ColumnTypes.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace firma::engine::detail {

namespace {

// Memo blobs count as text. Both pgColumnType and pgValueInto ask here, so a column declared as
// text is never read as hexadecimal bytes.
bool isText(const ColumnDesc& col) {
    return col.type == FieldType::String ||
           (col.type == FieldType::Blob &&
            (col.subType == SubType::Memo || col.subType == SubType::FmtMemo));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// "HH:MM:SS" with no, or up to six, decimals -> "HH:MM:SS.mmm".
void toMilliseconds(std::string_view text, std::string* out) {
    const std::size_t dot = text.find('.');
    out->assign(text.substr(0, dot));
    std::string frac = dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
    frac.resize(3, '0');
    *out += '.';
    *out += frac;
}

}  // namespace

// Unsigned types take the next wider signed type, since PostgreSQL has no unsigned integers: 65535
// does not fit smallint. UInt64 has nothing wider than bigint, so its values end at the largest
// signed 64-bit number. COLLATE "C" sorts by bytes, as compareSql does, and the precision of 3
// matches the milliseconds of the stored form.
std::string pgColumnType(const ColumnDesc& col) {
    switch (col.type) {
    case FieldType::String:
        return (col.units1 > 0 ? "varchar(" + std::to_string(col.units1) + ")" : std::string("text")) +
               " COLLATE \"C\"";
    case FieldType::Bool: return "boolean";
    case FieldType::Int16: return "smallint";
    case FieldType::Int32:
    case FieldType::UInt16: return "integer";
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: return "bigint";
    case FieldType::Float: return "double precision";
    case FieldType::Bcd:
        return col.units1 > 0
                   ? "numeric(" + std::to_string(col.units1) + ", " + std::to_string(col.units2) + ")"
                   : std::string("numeric");
    case FieldType::Date: return "date";
    case FieldType::Time: return "time(3)";
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: return "timestamp(3)";
    case FieldType::Blob: return isText(col) ? "text COLLATE \"C\"" : "bytea";
    case FieldType::Bytes:
    case FieldType::VarBytes: return "bytea";
    default: return "text";
    }
}

namespace {

// from_chars stops at the first character it can't use, so the end pointer must be checked too:
// "12x" would otherwise read as 12. A number beyond 64 bits fails through r.ec.
bool wholeText(std::string_view text, std::int64_t* out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && r.ec == std::errc() && r.ptr == text.data() + text.size();
}

// A decimal number as sign, digits without leading or trailing zeros, and the power of ten of
// the last digit: "12.50" -> (+, "125", -1), "1e+100" -> (+, "1", 100). False for anything else.
struct Decimal {
    bool negative = false;
    std::string digits;
    long exponent = 0;
};
// Expects a fresh Decimal, since the sign is only written when the text has one. Equal numbers end
// with equal fields, however they were written, which exactDouble relies on.
bool readDecimal(std::string_view t, Decimal* d) {
    std::size_t p = 0;
    if (p < t.size() && (t[p] == '-' || t[p] == '+')) {
        d->negative = t[p++] == '-';
    }
    std::string all;
    // Count of digits before the decimal point, -1 while none has been seen.
    long point = -1;
    for (; p < t.size() && ((t[p] >= '0' && t[p] <= '9') || t[p] == '.'); ++p) {
        if (t[p] == '.') {
            if (point >= 0) {
                return false;
            }
            point = static_cast<long>(all.size());
        } else {
            all += t[p];
        }
    }
    if (all.empty()) {
        return false;
    }
    long exponent = 0;
    if (p < t.size() && (t[p] == 'e' || t[p] == 'E')) {
        ++p;
        // from_chars accepts no leading plus, so the sign is taken off first and applied
        // afterwards.
        const bool minus = p < t.size() && t[p] == '-';
        if (p < t.size() && (t[p] == '-' || t[p] == '+')) {
            ++p;
        }
        long e = 0;
        const auto r = std::from_chars(t.data() + p, t.data() + t.size(), e);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size()) {
            return false;
        }
        exponent = minus ? -e : e;
        p = t.size();
    }
    if (p != t.size()) {
        return false;
    }
    // Each digit after the point lowers the power by one, and each zero dropped from the end
    // raises it again. "12.50" has digits "1250" and point 2, so -2, then "125" with -1.
    exponent -= point < 0 ? 0 : static_cast<long>(all.size()) - point;
    while (!all.empty() && all.back() == '0') {
        all.pop_back();
        ++exponent;
    }
    const std::size_t first = all.find_first_not_of('0');
    d->digits = first == std::string::npos ? std::string() : all.substr(first);
    // Zero has a single form, without digits, sign or exponent, so "-0.00" equals "0".
    if (d->digits.empty()) {
        d->negative = false;
        exponent = 0;
    }
    d->exponent = exponent;
    return true;
}

// The text as a double, only when the double is that very number: "0.1" is (the double nearest
// 0.1 prints as 0.1), "0.10000000000000000555" is not, whatever strtod makes of it.
bool exactDouble(std::string_view text, double* out) {
    if (text == "NaN") {
        *out = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == "Infinity" || text == "-Infinity") {
        *out = text[0] == '-' ? -std::numeric_limits<double>::infinity()
                              : std::numeric_limits<double>::infinity();
        return true;
    }
    Decimal given;
    if (!readDecimal(text, &given)) {
        return false;
    }
    const std::string copy(text);
    char* end = nullptr;
    const double d = std::strtod(copy.c_str(), &end);
    // A number too large for a double comes back from strtod as infinity and is refused here; only
    // the spelled-out infinities above are let through.
    if (end != copy.c_str() + copy.size() || !std::isfinite(d)) {
        return false;
    }
    char buf[64];
    // to_chars without a precision writes the shortest text that reads back as the same double.
    // Comparing it with the given text as Decimals ignores notation, so "100" and "1e+02" agree. A
    // tiny number that strtod turns into 0 fails, as its digits are not empty.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    Decimal shortest;
    if (!readDecimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), &shortest)) {
        return false;
    }
    *out = d;
    return given.negative == shortest.negative && given.digits == shortest.digits &&
           given.exponent == shortest.exponent;
}

// Needed because the server's type can be wider than the column's: a UInt16 column is an integer
// there and could hold 70000 or -1.
bool inRange(FieldType type, std::int64_t v) {
    switch (type) {
    case FieldType::Int16: return v >= -32768 && v <= 32767;
    case FieldType::Int32: return v >= -2147483648LL && v <= 2147483647LL;
    case FieldType::UInt16: return v >= 0 && v <= 65535;
    case FieldType::UInt32: return v >= 0 && v <= 4294967295LL;
    case FieldType::UInt64: return v >= 0;
    default: return true;
    }
}

}  // namespace

// SQL NULL has to be handled by the caller, as an empty text is an ordinary empty string here.
// Only the kind and its matching member are set; the others keep what they held. After false,
// `out` may be partly written and must not be used.
bool pgValueInto(const ColumnDesc& col, std::string_view text, SqlVal* out) {
    switch (col.type) {
    case FieldType::Bool:
        if (text != "t" && text != "f") {
            return false;
        }
        out->kind = SqlVal::Int;
        out->i = text == "t" ? 1 : 0;
        return true;
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64:
        out->kind = SqlVal::Int;
        return wholeText(text, &out->i) && inRange(col.type, out->i);
    case FieldType::Float:
        out->kind = SqlVal::Real;
        return exactDouble(text, &out->d);
    case FieldType::Bcd: {
        Decimal d;
        out->kind = SqlVal::Text;
        out->s.assign(text);
        // The text is stored as it came, so an exponent is refused even though readDecimal
        // understands it: compareDecimal knows only plain digits. "NaN" fails in readDecimal.
        return readDecimal(text, &d) && text.find_first_of("eE") == std::string_view::npos;
    }
    case FieldType::Date: {
        Date d;
        out->kind = SqlVal::Text;
        out->s.assign(text);
        return parseDate(text, &d);
    }
    case FieldType::Time: {
        Time t;
        out->kind = SqlVal::Text;
        toMilliseconds(text, &out->s);
        // The length is that of the given text, not of the padded one: "HH:MM:SS" has 8
        // characters, and a date with a time, below, has 19.
        return text.size() >= 8 && parseTime(out->s, &t);
    }
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: {
        DateTime t;
        out->kind = SqlVal::Text;
        toMilliseconds(text, &out->s);
        return text.size() >= 19 && parseDateTime(out->s, &t);
    }
    case FieldType::Blob:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        if (!isText(col)) {
            // "\x" and two hexadecimal digits a byte.
            out->kind = SqlVal::Blob;
            out->s.clear();
            // "\x" alone is valid and gives no bytes.
            if (text.size() < 2 || text[0] != '\\' || text[1] != 'x' || text.size() % 2 != 0) {
                return false;
            }
            for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
                const int hi = hexDigit(text[i]), lo = hexDigit(text[i + 1]);
                if (hi < 0 || lo < 0) {
                    return false;
                }
                out->s += static_cast<char>(hi * 16 + lo);
            }
            return true;
        }
        // Memos leave the switch here and are copied unchanged below, like strings.
        break;
    default: break;
    }
    out->kind = SqlVal::Text;
    out->s.assign(text);
    return true;
}

// Numbers are quoted as well; PostgreSQL gives a quoted literal its type from the context. Bytes
// 0A FF become '\x0aff', the form pgValueInto reads.
std::string pgLiteral(const SqlVal& v) {
    static const char* hex = "0123456789abcdef";
    switch (v.kind) {
    case SqlVal::Null: return "NULL";
    case SqlVal::Int:
    case SqlVal::Real: return quoteLiteral(sqlLiteral(v));
    case SqlVal::Text: return quoteLiteral(v.s);
    case SqlVal::Blob: {
        std::string out = "'\\x";
        // Must be unsigned: a plain char may be negative from 0x80 up, and the shift would then
        // index before the table.
        for (unsigned char c : v.s) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + "'";
    }
    }
    return "NULL";
}

// Compares by value without converting to a number, so no digits are lost whatever the length.
// Both texts must be plain decimals without an exponent, as pgValueInto ensures for BCD.
int compareDecimal(std::string_view a, std::string_view b) {
    struct Parts {
        bool negative = false;
        std::string_view whole, fraction;
    };
    auto split = [](std::string_view t) {
        Parts p;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            p.negative = t[0] == '-';
            t.remove_prefix(1);
        }
        const std::size_t dot = t.find('.');
        p.whole = t.substr(0, dot);
        p.fraction = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
        while (!p.whole.empty() && p.whole.front() == '0') {
            p.whole.remove_prefix(1);
        }
        while (!p.fraction.empty() && p.fraction.back() == '0') {
            p.fraction.remove_suffix(1);
        }
        if (p.whole.empty() && p.fraction.empty()) {
            p.negative = false;  // -0 is 0
        }
        return p;
    };
    const Parts x = split(a), y = split(b);
    if (x.negative != y.negative) {
        return x.negative ? -1 : 1;
    }
    int c = 0;
    // Without leading zeros the longer whole part is the larger, and equal lengths compare digit
    // by digit. Sizes are compared first and the sign applied last: for -12.5 and -3, 2 digits
    // against 1 give 1, which turns into -1.
    if (x.whole.size() != y.whole.size()) {
        c = x.whole.size() < y.whole.size() ? -1 : 1;
    } else if (const int w = x.whole.compare(y.whole); w != 0) {
        c = w < 0 ? -1 : 1;
    } else if (const int f = x.fraction.compare(y.fraction); f != 0) {
        c = f < 0 ? -1 : 1;  // trailing zeros are gone, so a prefix is the smaller
    }
    return x.negative ? -c : c;
}

const std::string& PgDialect::rowid() {
    static const std::string column = "firma_rowid";
    return column;
}

void PgDialect::placeholder(std::size_t n, std::string* out) const {
    *out += '$';
    *out += std::to_string(n);
}

// PostgreSQL puts nulls last when ascending and first when descending. Both are reversed here, so
// that null is the lowest value, as in compareSql.
std::string PgDialect::orderTerm(const std::string& quotedColumn, bool descending) const {
    if (quotedColumn == rowid()) {
        return descending ? quotedColumn + " DESC" : quotedColumn;  // never NULL
    }
    return quotedColumn + (descending ? " DESC NULLS LAST" : " NULLS FIRST");
}

// Compared as bytes, the BCD text "10" would come before "9". Nulls in a BCD column still go to
// compareSql, which puts them first.
int PgDialect::compare(const ColumnDesc& column, const SqlVal& a, const SqlVal& b) const {
    if (column.type == FieldType::Bcd && a.kind == SqlVal::Text && b.kind == SqlVal::Text) {
        return compareDecimal(a.s, b.s);
    }
    return compareSql(a, b);
}

}  // namespace firma::engine::detail
