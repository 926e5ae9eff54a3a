// Inside the engine: a table definition checked once for every driver, and the password hash
// that both drivers store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/Admin.h"
#include "engine/sqlite/Storage.h"

namespace firma::engine::detail {

struct CheckedTableDef {
    std::vector<ColumnDesc> columns;              // numbered from 1
    std::vector<bool> required;                   // per column: required or in the primary key
    std::vector<std::optional<SqlVal>> defaults;  // per column, in stored form
    std::vector<int> primaryKey;                  // column numbers in key order
    // The default value's text as the metadata keeps it, or nullopt.
    std::optional<std::string> defaultText(std::size_t column) const;
};

// Checks a definition: names (not empty, no '"' or line break, none of `reserved`, none
// twice), types, sizes, default values, one autoincrement column at most, the primary key.
// InvalidParameter with `context` and an entry naming the fault.
Status checkTableDef(const TableDef& def, const std::string& context,
                     const std::vector<std::string>& reserved, CheckedTableDef* out);

// A salted argon2id hash of a table password (1 to 255 characters).
Status hashTablePassword(const std::string& password, const std::string& context,
                         std::string* hash);
// Whether `password` opens a table protected by `hash`.
bool tablePasswordMatches(const std::string& hash, const std::string& password);

}  // namespace firma::engine::detail
