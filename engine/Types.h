// Value types shared by the engine and its callers: column types, column and index descriptors,
// values and records. Nothing here does I/O.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace firma::engine {

// The engine's column types. A table's metadata stores these by their numeric value, so the
// numbers are part of the file format: append, never renumber.
enum class FieldType : std::uint16_t {
    Unknown = 0,
    String = 1,     // character string; units1 = size in characters
    Date = 2,       // calendar date
    Blob = 3,       // large object; the subtype says which kind
    Bool = 4,       // logical
    Int16 = 5,      // 16-bit signed integer
    Int32 = 6,      // 32-bit signed integer; subtype AutoInc for an autoincrement column
    Float = 7,      // floating point; subtype Money for money
    Bcd = 8,        // BCD: units1 = total digits, units2 = decimal places
    Bytes = 9,      // fixed bytes; units1 = size in bytes
    Time = 10,      // time of day, to the millisecond
    Timestamp = 11, // date and time, to the millisecond
    UInt16 = 12,    // 16-bit unsigned integer
    UInt32 = 13,    // 32-bit unsigned integer
    VarBytes = 14,  // variable bytes; units1 = maximum size in bytes
    Int64 = 15,     // 64-bit signed integer
    UInt64 = 16,    // 64-bit unsigned integer
    SqlTimestamp = 17,
    Adt = 18,       // structured types: never produced by the native driver, reported as such
    Array = 19,
    Ref = 20,
    Table = 21,
};

enum class SubType : std::uint16_t {
    None = 0,
    Memo = 1,         // Blob
    Binary = 2,       // Blob
    FmtMemo = 3,      // Blob
    Ole = 4,          // Blob (native OLE)
    Graphic = 5,      // Blob
    TypedBinary = 6,  // Blob
    XBaseOle = 7,     // Blob
    ServerClob = 8,   // Blob
    ServerBlob = 9,   // Blob
    AutoInc = 10,     // Int32
    Money = 11,       // Float
    Fixed = 12,       // String of fixed length
};

// A column as the engine describes it.
struct ColumnDesc {
    int number = 0;  // 1-based column number
    std::string name;
    FieldType type = FieldType::Unknown;
    SubType subType = SubType::None;
    int units1 = 0;      // length in characters or bytes, or total digits for BCD
    int units2 = 0;      // decimal places for BCD
    int length = 0;      // stored length in bytes of the value in a record
    bool readOnly = false;
};

// Validity checks of one column.
struct ValidityCheck {
    int column = 0;  // 1-based column number
    bool required = false;
    bool hasDefault = false;
};

struct IndexDesc {
    std::string name;             // empty for the default order
    std::vector<int> keyColumns;  // 1-based column numbers in key order
    bool primary = false;
    bool unique = false;
};

enum class RecordNumbering { None, SequenceNumber, PhysicalNumber };

// Calendar date as a day number: 1 is 0001-01-01 in the proleptic Gregorian calendar.
struct Date {
    std::int32_t day = 0;
    friend bool operator==(Date, Date) = default;
};
// Time of day in milliseconds since midnight.
struct Time {
    std::int32_t ms = 0;
    friend bool operator==(Time, Time) = default;
};
// Date and time: milliseconds since 0001-01-01 00:00:00.000 (that day is day 1).
struct DateTime {
    std::int64_t ms = 0;
    friend bool operator==(DateTime, DateTime) = default;
};
// Exact decimal kept as its canonical text: optional '-', digits, optional '.' and digits.
struct Bcd {
    std::string text;
    friend bool operator==(const Bcd&, const Bcd&) = default;
};
struct ByteString {
    std::string bytes;
    friend bool operator==(const ByteString&, const ByteString&) = default;
};

struct Null {
    friend bool operator==(Null, Null) = default;
};

// One column value. Which alternative a column holds follows from its type:
//   String, Blob/Memo, Blob/FmtMemo      -> std::string (UTF-8 text)
//   Blob (other subtypes), Bytes, VarBytes -> ByteString
//   Bool                                 -> bool
//   Int16, Int32, UInt16, UInt32, Int64, UInt64 -> std::int64_t
//   Float (also Money)                   -> double
//   Bcd -> Bcd; Date -> Date; Time -> Time; Timestamp, SqlTimestamp -> DateTime
using Value = std::variant<Null, bool, std::int64_t, double, std::string, ByteString, Bcd, Date,
                           Time, DateTime>;

inline bool isNull(const Value& v) { return std::holds_alternative<Null>(v); }

// A record: one value per column, index 0 for column 1.
using Record = std::vector<Value>;

}  // namespace firma::engine
