// Inside the engine, for every driver: what a table says about itself (its description, as a
// table file or the server's metadata holds it), a table definition checked once for every
// driver, the stored values of a record to be written, and the password hash that both drivers
// store.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Admin.h"
#include "engine/core/Values.h"

namespace firma::engine::detail {

// Everything a table says about itself.
struct TableMeta {
    std::string sqlTable;  // the data table's name inside the file
    std::vector<ColumnDesc> columns;
    std::vector<ValidityCheck> checks;
    std::vector<std::optional<std::string>> defaultText;  // per column
    std::vector<Value> defaults;                          // per column, Null when none
    std::vector<int> primaryKey;                          // column numbers
    struct Index {
        IndexDesc desc;
        std::string sqlName;
    };
    std::vector<Index> indexes;  // named indexes, in name order
    std::string passwordHash;    // empty: not protected
    // Table files only: "row_count" as stored, and the text of each of the two count triggers
    // found (empty when missing); see rowCountKept() in engine/sqlite/Storage.h.
    std::optional<std::int64_t> rowCount;
    std::string addedTrigger, removedTrigger;
    // Table files only: triggers of the file that the engine did not make and that are not
    // trusted (engine/sqlite/Triggers.h): while there is one, nothing is written to the table.
    std::vector<std::string> untrustedTriggers;
};

// Fills meta->defaults from the default texts (a text that does not read stays Null).
void parseDefaults(TableMeta* meta);

// The stored form of a record for a write: with `forInsert`, Null values take their column's
// default. InvalidParameter for a record of the wrong size, InvalidValue for a value its column
// cannot hold, RequiredValueMissing for a required column left Null (an autoincrement column
// may be Null: it is numbered on insert and kept on modify).
Status storedValues(const TableMeta& meta, const std::string& path, const Record& rec,
                    bool forInsert, std::vector<SqlVal>* out);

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
// What is wrong with a stored password hash, empty when nothing is: it must be an argon2id
// string whose costs stay within what this engine writes, since every opening of the table
// pays them.
std::string passwordHashFault(std::string_view hash);
// Whether `password` opens a table protected by `hash`.
bool tablePasswordMatches(const std::string& hash, const std::string& password);

}  // namespace firma::engine::detail
