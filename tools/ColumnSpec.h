// The column list of `firma-admin create --columns LIST`.
//
//   LIST   = COLUMN { "," COLUMN }
//   COLUMN = NAME ":" TYPE { ":" FLAG }
//   FLAG   = "key" | "required" | "default=" VALUE
//
// Example: "Naim:string(40):key, Cena:money:required, Kolvo:int32:default=0". The full list of
// type words is in columnSpecHelp(). Words are read without regard to letter case; blanks around
// names, types and flags are dropped. A default value is written as firma-admin's CSV files
// write values (ValueText.h); one that holds a comma or a colon is put in double quotes (a quote
// inside doubled), or a bare one runs to the end of its column.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Types.h"

namespace firma::tools {

struct ColumnSpec {
    std::string name;
    engine::FieldType type = engine::FieldType::Unknown;
    engine::SubType subType = engine::SubType::None;
    int size = 0;      // characters or bytes; total digits for bcd
    int decimals = 0;  // decimal places for bcd
    bool key = false;  // part of the primary key, in column order
    bool required = false;
    std::optional<engine::Value> defaultValue;
};

// Parses LIST. On failure returns false with `error` naming the column and the fault.
bool parseColumnSpec(std::string_view text, std::vector<ColumnSpec>* out, std::string* error);

// The column as the engine would describe it (for converting texts to its values).
engine::ColumnDesc columnDescOf(const ColumnSpec& column, int number);

// The type word of a column, with its size: "string(40)", "bcd(10,2)", "money".
std::string typeWordOf(const engine::ColumnDesc& col);

// The syntax and the type words, for --help.
const char* columnSpecHelp();

}  // namespace firma::tools
