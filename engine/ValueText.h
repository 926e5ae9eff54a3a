// The text forms of engine values in CSV files, column defaults and command lines: one reading
// and one writing for every driver and every program. They do not depend on the locale.
//   String, Memo, FmtMemo   the text itself, valid UTF-8, blanks and all
//   Bool                    "true" / "false"; also read: 1 / 0, yes / no, t / f, in any case
//   integers                decimal, with an optional sign
//   Float, Money            decimal with '.', the shortest form that reads back the same
//   Bcd                     "-123.45": digits and decimals must fit the column (decimals beyond
//                           the column's are read only when they are zeros, and dropped)
//   Date                    "YYYY-MM-DD"
//   Time                    "HH:MM:SS", with ".mmm" when it has milliseconds ("HH:MM" and one to
//                           three fraction digits are also read)
//   Timestamp               "YYYY-MM-DD HH:MM:SS[.mmm]" ('T' between them and a date alone are
//                           also read)
//   Bytes, VarBytes, binary large objects   lower-case hexadecimal (upper case and "0x" read)
// Around every text but a string or memo, blanks and tabs are not part of it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/Status.h"
#include "engine/Types.h"

namespace firma::engine {

// Reads `text` as a value of `column`'s type. False, with `fault` set to a short phrase naming
// what is wrong ("not a whole number", "more than 30 characters"), when it is none.
bool readValueText(const ColumnDesc& column, std::string_view text, Value* out,
                   std::string* fault);
// The text of a value as readValueText reads it back; nullopt for Null.
std::optional<std::string> valueText(const Value& value);

// The same for the engine's own use (defaults in a table's description, definitions): an empty
// text is Null for every type; InvalidValue naming the field for a text that does not read or a
// value that its column cannot hold as a write checks it; a decimal comes back with all of the
// column's decimals.
Status valueFromText(const ColumnDesc& column, std::string_view text, Value* out);
// valueText, with the empty text for Null.
std::string valueToText(const ColumnDesc& column, const Value& value);

// Number of Unicode characters in `text`, or -1 when it is not valid UTF-8.
long utf8Length(std::string_view text);

// Type names for definitions: "string", "fixedstring", "date", "time", "timestamp", "bool",
// "int16", "int32", "uint16", "uint32", "int64", "uint64", "autoinc", "float", "money",
// "bcd", "bytes", "varbytes", "memo", "blob", "fmtmemo", "graphic", "ole", "typedbinary".
// Letter case is ignored. False for an unknown name.
bool fieldTypeFromName(std::string_view name, FieldType* type, SubType* subType);
std::string fieldTypeName(FieldType type, SubType subType);

}  // namespace firma::engine
