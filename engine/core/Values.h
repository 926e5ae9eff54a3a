// Inside the engine, for every driver: values in their stored form (the form a table file keeps
// them in and the form the server driver sends and reads), their checks and their order, SQL
// quoting, the ISO texts of dates and times, and the errors of file work.
//
// Stored forms: strings and memos as text, integers and logicals as integers, floating point as
// a double, BCD as its exact decimal text, dates "YYYY-MM-DD", times "HH:MM:SS.mmm", timestamps
// "YYYY-MM-DD HH:MM:SS.mmm" (all text, so they sort as they should), bytes as bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Status.h"
#include "engine/Types.h"

namespace firma::engine::detail {

// A value in its stored form: null, a 64-bit integer, a double, a text or bytes.
struct SqlVal {
    enum Kind { Null, Int, Real, Text, Blob } kind = Null;
    std::int64_t i = 0;
    double d = 0;
    std::string s;  // Text and Blob
};

// SQLite's order: NULL < numbers < TEXT (bytes) < BLOB (bytes). Negative, 0, positive.
int compareSql(const SqlVal& a, const SqlVal& b);
int compareKeys(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b, std::size_t n);

// Checks a value against its column and gives its stored form. InvalidValue (with a "Field:"
// entry) for a value of the wrong kind, too long, or out of range.
Status toSql(const ColumnDesc& col, const Value& v, SqlVal* out);
// The value of a stored form; lenient towards what the sqlite3 shell may have written.
Value fromSql(const ColumnDesc& col, const SqlVal& v);
// The same into an existing value, reusing its string buffer where the kinds agree.
void fromSqlInto(const ColumnDesc& col, const SqlVal& v, Value* out);

// Column descriptors as the engine reports them (length, read-only right filled in).
ColumnDesc makeColumnDesc(int number, const std::string& name, FieldType type, SubType sub,
                          int units1, int units2);
// Whether the tables of every driver hold columns of this type and subtype (what createTable accepts
// and what a table's description may say).
bool holdsColumnType(FieldType type, SubType sub);
// What is wrong with the sizes of a column of `type` ("a string of 0 characters (1 to 65535
// are possible)"), empty when nothing is. Types without sizes take any.
inline constexpr int kMaxColumnSize = 65535;
inline constexpr int kMaxBcdDigits = 32;
std::string columnSizeFault(FieldType type, std::int64_t units1, std::int64_t units2);
// The numbers an autoincrement column gives out: 1 to the largest 32-bit integer.
inline constexpr std::int64_t kMaxAutoIncNumber = 2147483647;

std::string quoteIdent(std::string_view name);
std::string quoteLiteral(std::string_view text);
std::string sqlLiteral(const SqlVal& v);
bool equalsNoCase(std::string_view a, std::string_view b);
std::string lowerAscii(std::string_view s);

// Dates and times.
bool parseDate(std::string_view text, Date* out);
bool parseTime(std::string_view text, Time* out);
bool parseDateTime(std::string_view text, DateTime* out);
std::string formatDate(Date d);
std::string formatTime(Time t);
std::string formatDateTime(DateTime t);

// "Table: /path" and the like.
std::string tableContext(const std::string& path);

// True for .DBF and .TXT names (letter case ignored).
bool isForeignFormatName(const std::string& path);

// The engine code for an errno of file work; `missing` is what ENOENT means to the caller.
Code codeForErrno(int err, Code missing);
// That code with `context` (e.g. "Table: /d/NAIM.db") and a line naming `file` and the reason.
Status fileError(int err, Code missing, const std::string& context, const std::string& file = {});

}  // namespace firma::engine::detail
