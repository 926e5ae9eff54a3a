/*
 * Moves values between the engine's typed columns and SQLite, and opens table files. toSql checks
 * a value against its column and gives the stored form, bindSql and columnSql carry that form into
 * and out of statements, and fromSql turns it back. openTableFile checks the file's header, reads
 * its description through connectAndRead and goes through recoverAndRead when a write was cut off.
 * Errors of SQLite and of the operating system become a Status by way of codeForSqlite and
 * codeForErrno. Two triggers keep a row count in firma_meta, and their exact text is the proof
 * that the count holds.
 */
#include "engine/Storage.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>

#include "engine/Calendar.h"
#include "engine/StatementClock.h"

namespace firma::engine::detail {

namespace {

// Ranks the kinds in the order SQLite sorts them: NULL, numbers, text, blobs. Int and Real share a
// rank so that 2 and 2.5 are compared by value.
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
constexpr std::int32_t kMaxDay = 3652059;  // 9999-12-31

// Reads exactly n digits at pos, with no sign or space, and writes *out only on success. The
// callers ask for at most four digits, so v cannot overflow.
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

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so the two bytes C3 A9 count
// as one character.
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

// std::to_chars without a precision gives the shortest text that reads back as the same double,
// whatever the locale: 0.1 stays 0.1. Its longest result is far below 64 characters, so r.ec needs
// no test.
std::string shortestDouble(double d) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

// Exact decimal text normalised to the column's decimal places.
bool normaliseBcd(std::string_view in, int digitsTotal, int decimals, std::string* out) {
    // With 6 digits and 2 decimals, "+0012.5" becomes "12.50" and "1.230" becomes "1.23", while
    // "1.234" has too many decimals and "12345" too many integer digits.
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
    // Anything left unread, such as a space or an exponent, is refused. "5." and ".5" pass; a lone
    // sign or point does not, as it has no digit on either side.
    if (p != in.size() || (intPart.empty() && frac.empty())) {
        return false;
    }
    std::size_t nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
    // With digitsTotal 0 the size is not checked and the decimals stay as given.
    if (digitsTotal > 0) {
        while (frac.size() > static_cast<std::size_t>(decimals)) {
            if (frac.back() != '0') {
                return false;  // more decimals than the column keeps
            }
            frac.pop_back();
        }
        frac.resize(static_cast<std::size_t>(decimals), '0');
        // A zero before the point takes no digit of its own, so 0.25 fits a column of 2 digits
        // with 2 decimals.
        const int intDigits = intPart == "0" ? 0 : static_cast<int>(intPart.size());
        if (intDigits > digitsTotal - decimals) {
            return false;
        }
    }
    // Zero loses its minus sign, so "-0.00" and "0.00" are stored as the same text.
    const bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
    *out = (neg && !zero ? "-" : "") + intPart + (frac.empty() ? "" : "." + frac);
    return true;
}

}  // namespace

// Returns exactly -1, 0 or 1. Different ranks decide at once: the number 10 sorts before the text
// "2". Two NULLs are equal here, unlike under SQL's = operator, so that rows can be put in order.
int compareSql(const SqlVal& a, const SqlVal& b) {
    const int ra = kindRank(a.kind), rb = kindRank(b.kind);
    if (ra != rb) {
        return ra < rb ? -1 : 1;
    }
    switch (ra) {
    case 0: return 0;
    case 1:
        // Integers are compared as integers because a double cannot tell neighbours apart above
        // 2^53: 9007199254740993 would equal 9007199254740992.
        if (a.kind == SqlVal::Int && b.kind == SqlVal::Int) {
            return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
        } else {
            const double x = a.kind == SqlVal::Int ? static_cast<double>(a.i) : a.d;
            const double y = b.kind == SqlVal::Int ? static_cast<double>(b.i) : b.d;
            return x < y ? -1 : (x > y ? 1 : 0);
        }
    default: {
        // std::string compares bytes as unsigned values, which agrees with SQLite's BINARY
        // collation and puts UTF-8 text in code point order.
        const int c = a.s.compare(b.s);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

// The first column that differs decides. A vector shorter than n ends the comparison, so (5)
// equals (5, 7) even with n = 2, and a partial key matches the rows that begin with it.
int compareKeys(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b, std::size_t n) {
    for (std::size_t i = 0; i < n && i < a.size() && i < b.size(); ++i) {
        const int c = compareSql(a[i], b[i]);
        if (c != 0) {
            return c;
        }
    }
    return 0;
}

// SQLITE_TRANSIENT has SQLite copy the bytes during the call, so v may change or go away before
// the statement runs. Parameters are numbered from 1, while the columns of columnSql are numbered
// from 0.
void bindSql(sqlite3_stmt* stmt, int index, const SqlVal& v) {
    switch (v.kind) {
    case SqlVal::Null: sqlite3_bind_null(stmt, index); break;
    case SqlVal::Int: sqlite3_bind_int64(stmt, index, v.i); break;
    case SqlVal::Real: sqlite3_bind_double(stmt, index, v.d); break;
    case SqlVal::Text:
        sqlite3_bind_text(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    case SqlVal::Blob:
        // data() of an empty string is not a null pointer, so an empty blob is bound as a blob of
        // length 0; a null pointer would bind NULL.
        sqlite3_bind_blob(stmt, index, v.s.data(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
        break;
    }
}

// The type is asked for before the value is fetched, because a fetch may convert the value and
// leave sqlite3_column_type undefined. Text and blobs are copied, as SQLite's pointers hold only
// until the next step or reset.
SqlVal columnSql(sqlite3_stmt* stmt, int index) {
    SqlVal v;
    switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
        v.kind = SqlVal::Int;
        v.i = sqlite3_column_int64(stmt, index);
        break;
    case SQLITE_FLOAT:
        v.kind = SqlVal::Real;
        v.d = sqlite3_column_double(stmt, index);
        break;
    case SQLITE_TEXT: {
        v.kind = SqlVal::Text;
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
        // The text is fetched first and its length after it, the order SQLite needs for the two to
        // agree. Passing the length keeps text with a zero byte inside whole.
        v.s.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        break;
    }
    case SQLITE_BLOB: {
        v.kind = SqlVal::Blob;
        const auto* p = static_cast<const char*>(sqlite3_column_blob(stmt, index));
        // SQLite gives a null pointer for a blob of length 0, hence the empty string in its place.
        v.s.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
        break;
    }
    default: break;
    }
    return v;
}

// Resets *out first, so a refused value leaves nothing of an earlier one behind. A null is
// accepted for every column type; whether the column may be empty is not decided here.
Status toSql(const ColumnDesc& col, const Value& v, SqlVal* out) {
    *out = SqlVal{};
    if (isNull(v)) {
        return Status::ok();
    }
    // Both bounds are included. Only a 64-bit integer is taken: a double is refused even when it
    // is whole, as 3.0 is.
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
        // The limit is in characters, not bytes: ten letters of two bytes each fit a column of 10.
        // Without a positive units1 there is no limit.
        if (col.units1 > 0 && utf8Length(*s) > static_cast<std::size_t>(col.units1)) {
            return badValue(col, "text too long");
        }
        out->kind = SqlVal::Text;
        out->s = *s;
        return Status::ok();
    }
    case FieldType::Blob:
        if (const auto* s = std::get_if<std::string>(&v)) {
            // The column's subtype picks the kind, not the C++ type the caller used, so that it
            // matches the TEXT or BLOB that affinityFor names.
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
        // Integers are accepted for a Bool column too, but only 0 and 1.
        return intIn(0, 1);
    case FieldType::Int16: return intIn(-32768, 32767);
    case FieldType::UInt16: return intIn(0, 65535);
    case FieldType::Int32: return intIn(std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max());
    case FieldType::UInt32: return intIn(0, std::numeric_limits<std::uint32_t>::max());
    case FieldType::Int64: return intIn(std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max());
    // The value travels as a signed 64-bit integer, which is also SQLite's widest, so the upper
    // limit is 2^63 - 1.
    case FieldType::UInt64: return intIn(0, std::numeric_limits<std::int64_t>::max());
    case FieldType::Float: {
        double d = 0;
        if (const auto* x = std::get_if<double>(&v)) {
            d = *x;
        } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
            d = static_cast<double>(*i);
        } else {
            return badValue(col, "a number is expected");
        }
        // SQLite stores a NaN as NULL, so without this test a value would turn into an empty field
        // unnoticed.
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
        // units1 is the number of digits in all, units2 how many of them are decimals. The value
        // stays text throughout, so no digit is lost to binary rounding.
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
        // Day 1 is 0001-01-01. Within these bounds the year fits four digits, so the stored texts
        // have one length and sort as the dates do.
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
        // The last time accepted is 86399999 ms, 23:59:59.999; 24:00 is refused.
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
        // Milliseconds are counted from the start of 0001-01-01. The bound, 3652059 * 86400000 =
        // 315537897600000, is the first moment after 9999-12-31 and is itself refused.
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

// Copes with a stored kind that differs from the column's type, since SQLite does not hold an
// ordinary column to its declared type. A date or time that does not parse comes back as Null;
// v.kind still tells it from an empty field.
Value fromSql(const ColumnDesc& col, const SqlVal& v) {
    if (v.kind == SqlVal::Null) {
        return Null{};
    }
    auto asText = [&]() -> std::string {
        switch (v.kind) {
        case SqlVal::Int: return std::to_string(v.i);
        case SqlVal::Real: return shortestDouble(v.d);
        default: return v.s;
        }
    };
    auto asInt = [&]() -> std::int64_t {
        switch (v.kind) {
        case SqlVal::Int: return v.i;
        case SqlVal::Real: return static_cast<std::int64_t>(v.d);
        // strtoll reads as far as the text is a number: "12abc" gives 12, "abc" gives 0.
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
        // Text is true only as "1" or as "true" in upper or lower case.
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

// Gives the same result as fromSql, but reuses the string that *out already holds. Reading row
// after row into the same Value then needs no allocation for a text or decimal that fits the old
// capacity.
void fromSqlInto(const ColumnDesc& col, const SqlVal& v, Value* out) {
    const bool textual = v.kind == SqlVal::Text || v.kind == SqlVal::Blob;
    const bool textColumn =
        col.type == FieldType::String ||
        (col.type == FieldType::Blob &&
         (col.subType == SubType::Memo || col.subType == SubType::FmtMemo));
    if (textual && textColumn) {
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
    *out = fromSql(col, v);
}

// Derives the length and the read-only flag from the type. With units1 = 20 a String gets length
// 21, VarBytes 22 and Bytes 20; the other types have a fixed length whatever their sizes. A
// negative size counts as 0.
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
    // sized stops 2 short of the largest int because VarBytes adds 2, the largest addition made
    // here.
    switch (type) {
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
    c.readOnly = type == FieldType::Int32 && sub == SubType::AutoInc;
    return c;
}

// Tells whether a column may be stored with this pair of type and subtype. Types without a case
// are refused, so a new FieldType has to be listed here before a table can hold it.
bool holdsColumnType(FieldType type, SubType sub) {
    switch (type) {
    case FieldType::String: return sub == SubType::None || sub == SubType::Fixed;
    case FieldType::Int32: return sub == SubType::None || sub == SubType::AutoInc;
    case FieldType::Float: return sub == SubType::None || sub == SubType::Money;
    case FieldType::Blob:
        // Depends on the order of the SubType enumerators: one inserted before ServerBlob becomes
        // valid for blobs, one added after it does not.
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

// An empty result means that the sizes are possible; otherwise it is a phrase to build into an
// error message. The sizes arrive as 64-bit numbers, so they can be checked before they are
// narrowed to the int that makeColumnDesc takes.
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
        // Decimals are part of the digits, as in normaliseBcd: 5 digits with 5 decimals is
        // possible and leaves only a zero before the point, 5 with 6 is not.
        if (units1 < 1 || units1 > kMaxBcdDigits || units2 < 0 || units2 > units1) {
            return "a BCD of " + std::to_string(units1) + " digits with " +
                   std::to_string(units2) + " decimals (1 to " + std::to_string(kMaxBcdDigits) +
                   " digits, no more decimals than digits)";
        }
        return {};
    default: return {};
    }
}

namespace {

// The monotonic clock does not jump when the time of day is set, so such a change neither cuts a
// wait short nor stretches it. Only differences between two readings mean something.
std::int64_t monotonicMicroseconds() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// While another program holds the file for a write, SQLite asks this whether to try again:
// short, uneven waits (0.1 to 1.5 ms) until kBusyWaitMs have passed. SQLite's own timeout backs
// off to 100 ms between tries, so that under many writers at once a waiting writer could keep
// missing every moment the file was free until its time ran out.
int waitWhileBusy(void* arg, int tries) {
    // SQLite passes tries = 0 at the start of each wait, which restarts the clock in *wait.
    // Returning 0 gives up, and the statement then fails with SQLITE_BUSY; 1 has SQLite try again.
    // since is in microseconds and limitMs in milliseconds, hence the factor 1000.
    auto* wait = static_cast<BusyWait*>(arg);
    const std::int64_t now = monotonicMicroseconds();
    if (tries == 0) {
        wait->since = now;
        wait->lastWaitMs = now / 1000;
    } else if (now - wait->since >= std::int64_t(wait->limitMs) * 1000) {
        return 0;
    }
    // The ticker lives for one call, so its lastMs is carried in *wait from try to try. It is
    // given milliseconds.
    WaitTicker ticker{wait->wait, wait->lastWaitMs};
    ticker.tick(wait->since / 1000, now / 1000);
    wait->lastWaitMs = ticker.lastMs;
    // Uneven from try to try and from process to process, without state of its own.
    const auto spread = static_cast<unsigned>(tries) * 2654435761u + static_cast<unsigned>(::getpid());
    // The first 20 tries wait 100 to 299 microseconds, the later ones 300 to 1499: a short lock is
    // caught early, and a long one costs fewer wakeups.
    const int us = tries < 20 ? 100 + static_cast<int>(spread % 200)
                              : 300 + static_cast<int>(spread % 1200);
    ::usleep(static_cast<useconds_t>(us));
    return 1;
}

}  // namespace

// SQLite keeps the pointer, so *wait has to live as long as the handler is installed. A connection
// has one busy handler: this call replaces the timeout set by configureConnection and therefore
// has to come after it.
void waitFairlyWhileBusy(sqlite3* db, BusyWait* wait) {
    sqlite3_busy_handler(db, waitWhileBusy, wait);
}

// With the two DQS settings off, a double-quoted name that matches no column is an error instead
// of a string. With TRUSTED_SCHEMA off, triggers, views and CHECKs stored in the file cannot call
// application-defined functions unless these are marked innocuous.
void configureConnection(sqlite3* db) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_busy_timeout(db, kBusyWaitMs);
}

// Agrees with the kinds that toSql produces. Decimals, dates and times fall to the default, and
// for a decimal that matters: a numeric affinity would turn "12.50" into 12.5.
const char* affinityFor(FieldType type, SubType sub) {
    switch (type) {
    case FieldType::Bool:
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: return "INTEGER";
    case FieldType::Float: return "REAL";
    case FieldType::Bytes:
    case FieldType::VarBytes: return "BLOB";
    case FieldType::Blob:
        return sub == SubType::Memo || sub == SubType::FmtMemo ? "TEXT" : "BLOB";
    default: return "TEXT";
    }
}

// Doubles each quote inside the name, so that it cannot end the identifier early: a"b becomes
// "a""b".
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

// The same doubling for string literals: it's becomes 'it''s'. A backslash needs no treatment, as
// it has no special meaning in SQLite's strings.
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

std::string sqlLiteral(const SqlVal& v) {
    static const char* hex = "0123456789ABCDEF";
    switch (v.kind) {
    case SqlVal::Null: return "NULL";
    case SqlVal::Int: return std::to_string(v.i);
    case SqlVal::Real: {
        std::string s = shortestDouble(v.d);
        // SQLite would read a literal without a point or exponent as an integer, so the real 3 is
        // written 3.0. A text such as 1e+20 already counts as real.
        if (s.find_first_of(".e") == std::string::npos) {
            s += ".0";
        }
        return s;
    }
    case SqlVal::Text: return quoteLiteral(v.s);
    case SqlVal::Blob: {
        std::string out = "X'";
        // unsigned char keeps bytes from 0x80 up positive, so that the shift gives an index from 0
        // to 15: byte E9 gives 14 and 9.
        for (unsigned char c : v.s) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + "'";
    }
    }
    return "NULL";
}

// Folds A to Z only and ignores the locale; all other bytes, accented UTF-8 letters among them,
// have to be identical.
bool equalsNoCase(std::string_view a, std::string_view b) {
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

// Folds just as equalsNoCase does: two names are equal there exactly when their results here are,
// so the result can serve as a lookup key.
std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// Takes only the ten-character form YYYY-MM-DD that formatDate writes, and only days that exist.
// The length is tested first so that s[4] and s[7] may be read. *out is left alone on failure.
bool parseDate(std::string_view s, Date* out) {
    int y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, &y) ||
        !digits(s, 5, 2, &m) || !digits(s, 8, 2, &d)) {
        return false;
    }
    if (y < 1 || m < 1 || m > 12 || d < 1) {
        return false;
    }
    static const int mdays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // 2000 is a leap year and 1900 is not: a century counts only when 400 divides it.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    const int maxd = mdays[m - 1] + (m == 2 && leap ? 1 : 0);
    if (d > maxd) {
        return false;
    }
    *out = dateFromCivil(y, m, d);
    return true;
}

bool parseTime(std::string_view s, Time* out) {
    int h, mi, sec, ms = 0;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':' || !digits(s, 0, 2, &h) ||
        !digits(s, 3, 2, &mi) || !digits(s, 6, 2, &sec)) {
        return false;
    }
    if (s.size() > 8) {
        // The point takes index 8, so n is the number of digits after it: "12:30:00.5" has 10
        // characters and n = 1. A point with nothing behind it gives n = 0 and is refused.
        const std::size_t n = s.size() - 9;
        if (s[8] != '.' || n < 1 || n > 3 || !digits(s, 9, n, &ms)) {
            return false;
        }
        // Scales a short fraction to milliseconds: ".5" becomes 500 and ".05" becomes 50.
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

// A date alone means midnight; otherwise a space or a T has to separate it from the time. Days
// count from 1 but milliseconds from 0, so "0001-01-02 00:00:01" gives 1 * 86400000 + 1000 =
// 86401000.
bool parseDateTime(std::string_view s, DateTime* out) {
    Date d;
    if (s.size() < 10 || !parseDate(s.substr(0, 10), &d)) {
        return false;
    }
    Time t;
    if (s.size() == 10) {
        t.ms = 0;
    } else if ((s[10] != ' ' && s[10] != 'T') || !parseTime(s.substr(11), &t)) {
        return false;
    }
    out->ms = static_cast<std::int64_t>(d.day - 1) * kMsPerDay + t.ms;
    return true;
}

std::string formatDate(Date d) {
    const CivilDate c = civilFromDate(d);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    return buf;
}

// Always writes three decimals, so the texts have one length and sort as the times do: 3723004 ms
// gives "01:02:03.004".
std::string formatTime(Time t) {
    char buf[32];
    const int ms = t.ms;
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", ms / 3600000, ms / 60000 % 60,
                  ms / 1000 % 60, ms % 1000);
    return buf;
}

std::string formatDateTime(DateTime t) {
    const Date d{static_cast<std::int32_t>(t.ms / kMsPerDay + 1)};
    const Time tm{static_cast<std::int32_t>(t.ms % kMsPerDay)};
    return formatDate(d) + " " + formatTime(tm);
}

std::string tableContext(const std::string& path) { return "Table: " + path; }

// A dot before the last slash belongs to a directory, so /data.txt/naim has no extension here,
// while /data/NAIM.DBF matches in any letter case.
bool isForeignFormatName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    const std::string ext = path.substr(dot);
    return equalsNoCase(ext, ".dbf") || equalsNoCase(ext, ".txt");
}

// Looks for extended codes first and then for the primary code in the low 8 bits:
// SQLITE_CONSTRAINT_CHECK, 275, leaves 19, SQLITE_CONSTRAINT. The connection has to report
// extended codes, as connectAndRead arranges; with plain ones a key violation would come out as
// ConstraintFailed.
Code codeForSqlite(int rc) {
    switch (rc) {
    case SQLITE_CONSTRAINT_NOTNULL: return Code::RequiredValueMissing;
    case SQLITE_CONSTRAINT_UNIQUE:
    case SQLITE_CONSTRAINT_PRIMARYKEY:
    case SQLITE_CONSTRAINT_ROWID: return Code::KeyViolation;
    // RAISE(ABORT, '...') and its kin in a trigger: the trigger's own message is SQLite's.
    case SQLITE_CONSTRAINT_TRIGGER: return Code::TriggerRefused;
    // The engine stops a statement only when it runs past the alias's STATEMENT TIMEOUT.
    case SQLITE_INTERRUPT: return Code::StatementTimeout;
    // A read-only connection met a journal or log that only a writer can work off. These have to
    // be caught before the primary codes, where they would become TableReadOnly and openTableFile
    // would not start the recovery.
    case SQLITE_READONLY_ROLLBACK:
    case SQLITE_READONLY_RECOVERY: return Code::NeedsRecovery;
    case SQLITE_IOERR_NOMEM:
    case SQLITE_NOMEM: return Code::Internal;
    default: break;
    }
    switch (rc & 0xFF) {
    case SQLITE_CONSTRAINT: return Code::ConstraintFailed;  // CHECK, foreign key, type, ...
    case SQLITE_BUSY: return Code::Busy;
    case SQLITE_LOCKED: return Code::InUse;
    case SQLITE_READONLY: return Code::TableReadOnly;
    case SQLITE_NOTADB: return Code::NotATable;
    case SQLITE_CORRUPT: return Code::Damaged;
    case SQLITE_FULL: return Code::DiskFull;
    case SQLITE_PERM:
    case SQLITE_AUTH: return Code::AccessDenied;
    case SQLITE_CANTOPEN: return Code::CannotOpen;
    case SQLITE_IOERR: return Code::IoError;
    default: return Code::Internal;
    }
}

// ENOENT does not tell what was looked for, so the caller supplies the code for it, such as
// TableNotFound.
Code codeForErrno(int err, Code missing) {
    switch (err) {
    case ENOENT: return missing;
    case EACCES:
    case EPERM: return Code::AccessDenied;
    case ELOOP:
    case ENAMETOOLONG: return Code::BadPath;
    case ENOTDIR: return Code::NotADirectory;
    // A used-up quota and a file size limit count as a full disk: in each case there is no room
    // for the write.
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

Status fileError(int err, Code missing, const std::string& context, const std::string& file) {
    const Code code = codeForErrno(err, missing);
    Status s = Status::error(code, context);
    // The system's words add to the codes whose own text leaves the reason open.
    const bool saysItAll = code == missing || code == Code::AccessDenied;
    // When `file` is given, the system's words are added whatever the code, because the context
    // need not name the file that failed.
    if (!saysItAll || !file.empty()) {
        const std::string cause = std::strerror(err);
        s.with(file.empty() ? cause : file + ": " + cause);
    }
    return s;
}

namespace {

// Why a write to the table at `path` failed, when SQLite no longer knows the system's reason
// (its last errno is overwritten by the rollback that follows): no room left on the file's
// disk, or the file size limit of this process reached. Empty when neither is the case.
std::string noRoomReason(const std::string& path) {
    // A bare file name has no parent path and lies in the current directory.
    const std::string dir = std::filesystem::path(path).has_parent_path()
                                ? std::filesystem::path(path).parent_path().string()
                                : std::string(".");
    constexpr std::uint64_t kSlack = 256 * 1024;  // a few pages of a write that did not fit
    struct statvfs fs {};
    // f_bavail counts the blocks open to unprivileged processes, so a disk with only reserved
    // blocks left counts as full. 50 blocks of 4096 bytes are 204800, below the slack of 262144.
    if (::statvfs(dir.c_str(), &fs) == 0 &&
        static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize < kSlack) {
        return std::strerror(ENOSPC);
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        std::uint64_t largest = 0;
        // The limit applies to each file by itself, and the journal or log may reach it before the
        // table does, so the largest of the three decides. One that does not exist is passed over.
        for (const std::string& file : {path, path + "-journal", path + "-wal"}) {
            struct stat st {};
            if (::stat(file.c_str(), &st) == 0) {
                largest = std::max<std::uint64_t>(largest, static_cast<std::uint64_t>(st.st_size));
            }
        }
        // With a limit of 1048576 bytes, a file of 786432 bytes or more counts as having reached
        // it.
        if (largest + kSlack >= limit.rlim_cur) {
            return std::string(std::strerror(EFBIG)) + ": this program may write files of " +
                   std::to_string(limit.rlim_cur) + " bytes at most";
        }
    }
    return {};
}

}  // namespace

// Call this right after the failure, before the connection is used again: the message and the
// system's errno are read from db. Without a db the text comes from rc alone.
Status sqliteError(sqlite3* db, int rc, const std::string& path) {
    Code code = codeForSqlite(rc);
    // Where SQLite failed on a file, the operating system's reason is the real cause: a full
    // disk shows as an I/O error of a write, a permission as a file that cannot be opened.
    const int err = db ? sqlite3_system_errno(db) : 0;
    const bool fileWork = (rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_CANTOPEN ||
                          (rc & 0xFF) == SQLITE_FULL;
    if (fileWork && err != 0) {
        const Code byErrno = codeForErrno(err, Code::CannotOpen);
        // The system's reason wins where it says more than an I/O error: a write that met ENOSPC
        // changes from IoError to DiskFull. CannotOpen is so vague that even IoError replaces it.
        if (byErrno != Code::IoError || code == Code::CannotOpen) {
            code = byErrno;
        }
    }
    Status s = Status::error(code, tableContext(path));
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    std::string line = std::string("SQLite: ") + (msg ? msg : sqlite3_errstr(rc));
    if (fileWork && err != 0) {
        line += std::string(" (") + std::strerror(err) + ")";
    }
    s.with(line);
    // Space is looked into only for failed writes, and only where the system's reason is unknown
    // or already speaks of space; another errno, such as EIO, is a cause of its own.
    const bool write = rc == SQLITE_FULL || rc == SQLITE_IOERR_WRITE ||
                       rc == SQLITE_IOERR_TRUNCATE || rc == SQLITE_IOERR_FSYNC ||
                       rc == SQLITE_IOERR_DIR_FSYNC;
    if (write && (err == 0 || err == ENOSPC || err == EFBIG)) {
        if (std::string why = noRoomReason(path); !why.empty()) {
            Status full = Status::error(Code::DiskFull, tableContext(path));
            full.with(line).with(why);
            return full;
        }
    }
    return s;
}

// Runs all statements in sql, which semicolons may separate, and discards their rows. SQLite stops
// at the first that fails; the effects of those before it stay unless the caller rolls them back.
Status exec(sqlite3* db, const std::string& sql, const std::string& path) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

// SQLITE_PREPARE_PERSISTENT tells SQLite that the statement will be kept and reused. If sql holds
// several statements, only the first is compiled. *out is changed only on success.
Status prepare(sqlite3* db, const std::string& sql, const std::string& path, Stmt* out) {
    sqlite3_stmt* s = nullptr;
    const int rc = sqlite3_prepare_v3(db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(s);
        return sqliteError(db, rc, path);
    }
    *out = Stmt(s);
    return Status::ok();
}

namespace {

Status notATable(const std::string& path, const std::string& why) {
    return Status::error(Code::NotATable, tableContext(path)).with(why);
}

}  // namespace

namespace {

// The stored count is text, hence the cast before the arithmetic. This wording is compared
// character by character with the trigger in the file, so even a changed space makes the counts of
// existing tables pass as not kept.
std::string countTrigger(const char* name, const char* when, const char* step,
                         const std::string& sqlTable) {
    return std::string("CREATE TRIGGER \"") + name + "\" AFTER " + when + " ON " +
           quoteIdent(sqlTable) +
           " BEGIN UPDATE firma_meta SET value = CAST(value AS INTEGER) " + step +
           " 1 WHERE key = 'row_count'; END";
}

}  // namespace

std::string rowsAddedTrigger(const std::string& sqlTable) {
    return countTrigger("firma_rows_added", "INSERT", "+", sqlTable);
}

std::string rowsRemovedTrigger(const std::string& sqlTable) {
    return countTrigger("firma_rows_removed", "DELETE", "-", sqlTable);
}

// The whole text has to be a number from 0 to kMaxRowCount. "12 " leaves a character unread, "+12"
// is not taken by from_chars, "-1" fails n < 0, and a number too large for 64 bits shows in r.ec.
std::optional<std::int64_t> parseRowCount(std::string_view text) {
    std::int64_t n = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), n);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || n < 0 ||
        n > kMaxRowCount) {
        return std::nullopt;
    }
    return n;
}

// The count is believed only while both triggers stand word for word as this engine writes them;
// with one missing or altered, rows could be added or removed without being counted.
bool rowCountKept(const TableMeta& meta) {
    return meta.rowCount.has_value() && meta.addedTrigger == rowsAddedTrigger(meta.sqlTable) &&
           meta.removedTrigger == rowsRemovedTrigger(meta.sqlTable);
}

// Leaves the row_count entry in firma_meta. Without the triggers, rowCountKept and
// keptRowCountQuery no longer accept it.
Status dropRowCount(sqlite3* db, const std::string& path) {
    return exec(db,
                "DROP TRIGGER IF EXISTS \"firma_rows_added\"; "
                "DROP TRIGGER IF EXISTS \"firma_rows_removed\"",
                path);
}

// The old triggers go first, as CREATE TRIGGER fails when the name exists. Without `rows` the
// table is counted, which reads all of it. The steps are separate statements and take effect as
// one only inside a transaction of the caller's.
Status keepRowCount(sqlite3* db, const std::string& path, const std::string& sqlTable,
                    std::optional<std::int64_t> rows) {
    Status s = dropRowCount(db, path);
    if (s) {
        s = exec(db, rowsAddedTrigger(sqlTable) + "; " + rowsRemovedTrigger(sqlTable), path);
    }
    if (s) {
        s = exec(db,
                 "INSERT OR REPLACE INTO firma_meta(key, value) VALUES ('row_count', CAST(" +
                     (rows ? std::to_string(*rows)
                           : "(SELECT count(*) FROM " + quoteIdent(sqlTable) + ")") +
                     " AS TEXT))",
                 path);
    }
    return s;
}

// Makes the test of rowCountKept in SQL: a row comes back only when both triggers have the exact
// text. Count and proof are read by one statement, so no other program's write can fall between
// them.
std::string keptRowCountQuery(const std::string& sqlTable) {
    return "SELECT value FROM firma_meta WHERE key = 'row_count' AND "
           "(SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND ((name = "
           "'firma_rows_added' AND sql = " +
           quoteLiteral(rowsAddedTrigger(sqlTable)) +
           ") OR (name = 'firma_rows_removed' AND sql = " +
           quoteLiteral(rowsRemovedTrigger(sqlTable)) + "))) = 2";
}

// `query` has to be prepared from keptRowCountQuery. A missing row or an unreadable number is no
// error: the result is Ok with *kept false, and *rows is left alone.
Status readKeptRowCount(sqlite3* db, sqlite3_stmt* query, const std::string& path,
                        std::int64_t* rows, bool* kept) {
    *kept = false;
    const int rc = sqlite3_step(query);
    if (rc == SQLITE_ROW) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(query, 0));
        const std::optional<std::int64_t> n = parseRowCount(
            p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(query, 0)))
              : std::string_view());
        if (n) {
            *kept = true;
            *rows = *n;
        }
    }
    // Comes after the parse, because the reset ends the life of the text behind p. It also makes
    // the query ready for its next use.
    sqlite3_reset(query);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

FileAccess fileAccess(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return FileAccess::Missing;
    }
    // access() lets root write nearly everywhere, so a file with no write bit at all is taken as
    // read-only before it is asked.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0) {
        return FileAccess::ReadOnly;
    }
    const std::filesystem::path p(path);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    // The directory has to be writable too, since SQLite creates and deletes its journal beside
    // the table.
    return ::access(dir.c_str(), W_OK) == 0 ? FileAccess::Writable : FileAccess::ReadOnly;
}

namespace {

// "file:" URI of a path, for opening with URI parameters.
std::string fileUri(const std::string& path) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string uri = "file:";
    // Percent-encodes everything but letters, digits, the slash and - _ . ~, so that a ? or # in a
    // file name does not end the path: "a?b" becomes "file:a%3Fb".
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

// Opens one connection to the table file (`name` a path, or a URI with SQLITE_OPEN_URI in
// `flags`) and reads the description through it. On failure nothing stays open.
Status connectAndRead(const std::string& path, const std::string& name, int flags, sqlite3** db,
                      TableMeta* meta) {
    sqlite3* h = nullptr;
    // SQLITE_OPEN_NOMUTEX leaves out SQLite's own lock on the connection, so only one thread at a
    // time may use it.
    const int rc = sqlite3_open_v2(name.c_str(), &h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_extended_result_codes(h, 1);
        // The extended code is asked from the handle because extended codes were still off during
        // the open and rc is a plain one. The handle has to be closed even though the open failed.
        Status s = sqliteError(h, sqlite3_extended_errcode(h), path);
        sqlite3_close_v2(h);
        return s;
    }
    sqlite3_extended_result_codes(h, 1);
    configureConnection(h);
    // SQLite does not read the file when it opens it, so a foreign or damaged file, or a journal
    // to roll back, shows only when the description is read.
    Status s = readMeta(h, path, meta);
    if (!s) {
        sqlite3_close_v2(h);
        return s;
    }
    *db = h;
    return Status::ok();
}

// lstat does not follow links, so a symbolic link counts even when its target is gone.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A table whose last write was cut off (a crash, a killed program, a power cut) has a hot
// journal beside it: the pages as they were before that write. SQLite rolls it back when a
// connection that may write reads the file; a read-only connection refuses to read instead
// (SQLITE_READONLY_ROLLBACK). Before anything is written to the file, its description is read
// as the file lies, journal ignored: a foreign SQLite file is refused untouched. Then a
// read-write connection reads it, which rolls the journal back.
Status recoverAndRead(const std::string& path, bool readOnly, sqlite3** db, TableMeta* meta) {
    const std::string journal = exists(path + "-wal") ? path + "-wal" : path + "-journal";
    // Rolling back writes to the table and deletes the journal, which takes write access to the
    // file and its directory. The error names the journal so that the user can see what is
    // waiting.
    if (fileAccess(path) != FileAccess::Writable) {
        return Status::error(Code::NeedsRecovery, tableContext(path))
            .with("Journal of the unfinished write: " + journal);
    }
    {
        sqlite3* look = nullptr;
        TableMeta asItLies;
        // immutable=1 has SQLite read without locks and without regard to a journal or log. It can
        // only be given in a URI, hence fileUri and SQLITE_OPEN_URI.
        Status s = connectAndRead(path, fileUri(path) + "?immutable=1",
                                  SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &look, &asItLies);
        if (look) {
            sqlite3_close_v2(look);
        }
        // Pages cut off halfway may hide the description until the journal is rolled back;
        // a file that plainly describes no table of ours is left as it is.
        if (!s && s.code() != Code::Damaged) {
            return s;
        }
    }
    Status s = connectAndRead(path, path, SQLITE_OPEN_READWRITE, db, meta);
    if (!s || !readOnly) {
        return s;
    }
    // The read-write connection was needed only for the rollback; a caller who asked for reading
    // gets a connection that cannot write.
    sqlite3_close_v2(*db);
    *db = nullptr;
    return connectAndRead(path, path, SQLITE_OPEN_READONLY, db, meta);
}

}  // namespace

// On success the caller owns *db and has to close it; on failure *db is null. The cheap checks of
// type and header come first, so SQLite is handed only regular files that begin like a database.
Status openTableFile(const std::string& path, bool readOnly, sqlite3** db, TableMeta* meta) {
    *db = nullptr;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return fileError(errno, Code::TableNotFound, tableContext(path));
    }
    if (S_ISDIR(st.st_mode)) {
        return notATable(path, "it is a directory");
    }
    // Tested before the open below, because opening a FIFO for reading would wait until somebody
    // writes to it.
    if (!S_ISREG(st.st_mode)) {
        return notATable(path, "not a regular file");
    }
    {
        char head[16] = {};
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            return fileError(errno, Code::TableNotFound, tableContext(path));
        }
        const ssize_t got = ::pread(fd, head, sizeof head, 0);
        // Saved at once, as close may change errno.
        const int err = errno;
        ::close(fd);
        if (got < 0) {
            return fileError(err, Code::TableNotFound, tableContext(path));
        }
        // The header is 15 characters and a zero byte, which the literal's own terminator
        // supplies. Shorter files are refused as well; SQLite would take an empty one for a new,
        // empty database.
        if (got != static_cast<ssize_t>(sizeof head) ||
            std::memcmp(head, "SQLite format 3", 16) != 0) {
            return notATable(path, "the file is not an SQLite database");
        }
    }
    // Reading never writes to a file unless SQLite finds a journal to roll back or a log to
    // replay beside it. Then the file is looked at read-only first, so that nothing is ever
    // written to a file that turns out not to be ours.
    const bool sidecar = exists(path + "-journal") || exists(path + "-wal");
    const int asked = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    Status s;
    if (!sidecar) {
        s = connectAndRead(path, path, asked, db, meta);
    } else {
        // If the journal is hot, this attempt fails with NeedsRecovery and the recovery below
        // takes over.
        s = connectAndRead(path, path, SQLITE_OPEN_READONLY, db, meta);
        if (s && !readOnly) {
            // Not hot (left over, or another program is writing): now as asked.
            sqlite3_close_v2(*db);
            *db = nullptr;
            s = connectAndRead(path, path, asked, db, meta);
        }
    }
    // Tested after both branches, because another program's write may be cut off between the look
    // for a journal and the read.
    if (s.code() == Code::NeedsRecovery) {
        s = recoverAndRead(path, readOnly, db, meta);
    }
    if (!s) {
        return s;
    }
    // FULL syncs at each commit, in WAL mode too, so that a committed write outlasts a power cut.
    // The setting belongs to the connection and not to the file, so it is made at every open.
    sqlite3_exec(*db, "PRAGMA synchronous = FULL", nullptr, nullptr, nullptr);
    return Status::ok();
}

}  // namespace firma::engine::detail
