// The text form of engine values in firma-admin's CSV files and column defaults.
//
// The forms do not depend on the locale: numbers use '.', dates are ISO (2024-03-15), times
// 14:05:00 or 14:05:00.250, timestamps "2024-03-15 14:05:00" ('T' is also read), logicals
// true/false (1/0 and yes/no are also read), byte strings and binary large objects lowercase
// hexadecimal. Text values must be valid UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/Types.h"

namespace firma::tools {

// Converts `text` to a value of column `col`'s type. On failure returns false and sets `error`
// to a short phrase naming what is wrong ("not a whole number", "more than 30 characters").
bool textToValue(const engine::ColumnDesc& col, std::string_view text, engine::Value* out,
                 std::string* error);

// The text of a value as textToValue reads it back; nullopt for null.
std::optional<std::string> valueToText(const engine::Value& value);

// Calendar conversions used by both directions (day 1 is 0001-01-01).
engine::Date dateFromYmd(int year, int month, int day);
void ymdFromDate(engine::Date date, int* year, int* month, int* day);

// Number of Unicode characters in `text`, or -1 when it is not valid UTF-8.
long utf8Length(std::string_view text);

}  // namespace firma::tools
