// Inside the native driver: reading a table file's description and checking it against the file.
//
// The description (firma_meta, firma_columns, firma_indexes; Storage.h) is data in the file like
// any other, and a file may come from anywhere: written by the stock sqlite3 shell, damaged, or
// made to mislead. Whatever it says is checked before the engine uses it, so that a description
// that cannot be right is refused on open with the table's path and what is wrong, rather than
// giving wrong data later (a column name the data table lacks, read as a text in every row;
// another table of the file shown as the data; a key that is not the data table's key, skipping
// rows), or costs taken from the file (sizes, counts, password hash parameters).
//
// What holds after readMeta succeeds:
//   - firma_meta names this format, a version it reads, and each key at most once;
//   - the data table is an ordinary table of the file, none of the description's own;
//   - the columns are numbered 1 to N, each names a column of the data table (at most once),
//     has a type and subtype that the native tables hold, sizes within their bounds, a default
//     value that its type reads, and is required only where the data table refuses NULL;
//   - the primary key is the data table's primary key, column for column;
//   - every named index is an index of the data table over those columns, unique exactly when
//     it says so;
//   - a password hash is argon2id with cost parameters no higher than this engine writes;
//   - "autoinc_next", where the table has an autoincrement column, lies within its numbers.
// Triggers that the engine did not make are noted (untrustedTriggers) unless the description
// trusts them (Triggers.h); they do not stop the opening, only writes.
// "row_count" is a kept count, not a description: one that is not a count is not trusted, and
// rows are counted (Storage.h).
#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/Admin.h"
#include "engine/sqlite/Storage.h"
#include "engine/sqlite/Triggers.h"

namespace firma::engine::detail {

namespace {


Status notATable(const std::string& path, const std::string& why) {
    return Status::error(Code::NotATable, tableContext(path)).with(why);
}

Status damaged(const std::string& path, const std::string& what) {
    return Status::error(Code::DamagedDescription, tableContext(path)).with(what);
}

// A cell of a description table as the file holds it: its SQLite type and its text (SQLite's
// own rendering of a number), so that a fault can be shown as it stands in the file.
struct Cell {
    int type = SQLITE_NULL;
    std::int64_t i = 0;
    std::string text;
    bool isInt() const { return type == SQLITE_INTEGER; }
};

Cell cellOf(sqlite3_stmt* st, int at) {
    Cell c;
    c.type = sqlite3_column_type(st, at);
    if (c.type == SQLITE_INTEGER) {
        c.i = sqlite3_column_int64(st, at);
    }
    if (c.type != SQLITE_NULL) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, at));
        c.text.assign(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, at)));
    }
    return c;
}

// A text from the file as a message shows it: quoted, on one line, and cut when long.
std::string shown(std::string_view text) {
    constexpr std::size_t kLongest = 40;
    std::string out = "'";
    for (std::size_t i = 0; i < text.size() && i < kLongest; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
    }
    return out + (text.size() > kLongest ? "...'" : "'");
}

std::string shown(const Cell& c) {
    switch (c.type) {
    case SQLITE_NULL: return "empty";
    case SQLITE_INTEGER: return c.text;
    default: return shown(c.text);
    }
}

// Everything the description and the file's schema say, as read, before any of it is checked.
struct RawDescription {
    std::vector<std::pair<std::string, Cell>> meta;  // firma_meta (key, value), file order
    struct Column {
        Cell number, name, type, subtype, units1, units2, required, defaultText;
    };
    std::vector<Column> columns;
    struct Index {
        Cell name, sqlName, columns, unique;
    };
    std::vector<Index> indexes;
    std::string addedTrigger, removedTrigger;
    std::vector<std::pair<std::string, std::string>> otherTriggers;  // (name, sql), any table
    // The data table as SQLite knows it: its kind ("table", "view"; empty when the file has no
    // such name), its columns in declared order, and its indexes.
    std::string sqlKind;
    struct SqlColumn {
        std::string name;
        int pk = 0;  // position in the primary key, 1-based; 0 when not part of it
        bool notNull = false;
    };
    std::vector<SqlColumn> sqlColumns;
    struct SqlIndex {
        std::string name;
        bool unique = false;
        std::vector<std::pair<int, std::string>> columns;  // (position, column name)
    };
    std::vector<SqlIndex> sqlIndexes;
};

// Rows of the schema part of the reading that plain statements give: the data table's kind (4)
// for the data table that `table` names (an SQL expression), and every trigger of the file (3).
// Its columns and indexes come from SQLite's own pragmas (readColumnsAndIndexes).
std::string schemaSql(const std::string& table) {
    return "SELECT 4, type, NULL, NULL, NULL, NULL, NULL, NULL, NULL FROM sqlite_master "
           "WHERE name = " + table + " COLLATE NOCASE "
           "UNION ALL SELECT 3, name, sql, NULL, NULL, NULL, NULL, NULL, NULL FROM sqlite_master "
           "WHERE type = 'trigger'";
}

// One result row of the reading into `raw`: its first column tells which part it belongs to.
void takeRow(sqlite3_stmt* st, RawDescription* raw) {
    switch (sqlite3_column_int(st, 0)) {
    case 0: raw->meta.emplace_back(cellOf(st, 1).text, cellOf(st, 2)); break;
    case 1:
        raw->columns.push_back({cellOf(st, 1), cellOf(st, 2), cellOf(st, 3), cellOf(st, 4),
                                cellOf(st, 5), cellOf(st, 6), cellOf(st, 7), cellOf(st, 8)});
        break;
    case 2:
        raw->indexes.push_back({cellOf(st, 1), cellOf(st, 2), cellOf(st, 3), cellOf(st, 4)});
        break;
    case 3: {
        const std::string name = cellOf(st, 1).text;
        if (name == "firma_rows_added") {
            raw->addedTrigger = cellOf(st, 2).text;
        } else if (name == "firma_rows_removed") {
            raw->removedTrigger = cellOf(st, 2).text;
        } else {
            raw->otherTriggers.emplace_back(name, cellOf(st, 2).text);
        }
        break;
    }
    case 4: raw->sqlKind = cellOf(st, 1).text; break;
    default: break;
    }
}

// Steps `st` to its end into `raw`. A failure is reported by its cause (busy, a journal to roll
// back, damage, not an SQLite database, ...).
Status readRows(sqlite3* db, sqlite3_stmt* st, const std::string& path, RawDescription* raw) {
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        takeRow(st, raw);
    }
    if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

// The data table's columns (name, place in the primary key, NOT NULL) and its indexes (name,
// unique, columns) as SQLite's schema, already loaded for the connection, holds them: plain
// PRAGMA statements, far cheaper to prepare than their table-valued forms.
Status readColumnsAndIndexes(sqlite3* db, const std::string& path, const std::string& table,
                             RawDescription* raw) {
    if (raw->sqlKind.empty()) {
        return Status::ok();  // no such table: said so by the checks
    }
    Stmt columns;
    Status s = prepare(db, "PRAGMA table_info(" + quoteIdent(table) + ")", path, &columns);
    int rc = SQLITE_DONE;
    while (s && (rc = sqlite3_step(columns.get())) == SQLITE_ROW) {
        raw->sqlColumns.push_back({cellOf(columns.get(), 1).text,
                                   sqlite3_column_int(columns.get(), 5),
                                   sqlite3_column_int(columns.get(), 3) != 0});
    }
    if (s && rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    Stmt indexes;
    if (s) {
        s = prepare(db, "PRAGMA index_list(" + quoteIdent(table) + ")", path, &indexes);
    }
    while (s && (rc = sqlite3_step(indexes.get())) == SQLITE_ROW) {
        raw->sqlIndexes.push_back(
            {cellOf(indexes.get(), 1).text, sqlite3_column_int(indexes.get(), 2) != 0, {}});
    }
    if (s && rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    for (auto& ix : raw->sqlIndexes) {
        Stmt info;
        if (s) {
            s = prepare(db, "PRAGMA index_info(" + quoteIdent(ix.name) + ")", path, &info);
        }
        while (s && (rc = sqlite3_step(info.get())) == SQLITE_ROW) {
            ix.columns.emplace_back(sqlite3_column_int(info.get(), 0), cellOf(info.get(), 2).text);
        }
        if (s && rc != SQLITE_DONE) {
            return sqliteError(db, rc, path);
        }
    }
    return s;
}

// The data table's name as firma_meta gives it (checked later).
std::string dataTableName(const RawDescription& raw) {
    for (const auto& [key, value] : raw.meta) {
        if (key == "table") {
            return value.text;
        }
    }
    return {};
}

const char* const kDataTableName = "(SELECT value FROM firma_meta WHERE key = 'table')";

// The usual way: one statement over the description, the data table's kind and the triggers,
// then the data table's columns and indexes from SQLite's pragmas; all in the caller's one
// read transaction. *handled is false when the statement cannot be prepared (a table or column
// missing), so that the caller reads table by table and can say what is missing.
Status readAtOnce(sqlite3* db, const std::string& path, RawDescription* raw, bool* handled) {
    *handled = false;
    static const std::string kSql =
        "SELECT 0, key, value, NULL, NULL, NULL, NULL, NULL, NULL FROM firma_meta "
        "UNION ALL SELECT 1, number, name, type, subtype, units1, units2, required, default_text "
        "FROM firma_columns "
        "UNION ALL SELECT 2, name, sql_name, columns, is_unique, NULL, NULL, NULL, NULL "
        "FROM firma_indexes "
        "UNION ALL " + schemaSql(kDataTableName);
    sqlite3_stmt* st = nullptr;
    const int prc = sqlite3_prepare_v2(db, kSql.c_str(), static_cast<int>(kSql.size()), &st,
                                       nullptr);
    Stmt owned(st);
    if (prc != SQLITE_OK && prc != SQLITE_ERROR) {
        // Not a missing table or column: busy, a journal to roll back, damage, ...
        *handled = true;
        return sqliteError(db, prc, path);
    }
    if (prc != SQLITE_OK) {
        return Status::ok();
    }
    *handled = true;
    Status s = readRows(db, st, path, raw);
    return s ? readColumnsAndIndexes(db, path, dataTableName(*raw), raw) : s;
}

// Table by table, naming the first description that is missing.
Status readByTable(sqlite3* db, const std::string& path, RawDescription* raw) {
    struct Part {
        const char* sql;
        const char* missing;
    };
    const Part parts[] = {
        {"SELECT 0, key, value FROM firma_meta", "the file holds no table description"},
        {"SELECT 1, number, name, type, subtype, units1, units2, required, default_text "
         "FROM firma_columns",
         "the file holds no column description"},
        {"SELECT 2, name, sql_name, columns, is_unique FROM firma_indexes",
         "the file holds no index description"},
    };
    for (const Part& part : parts) {
        sqlite3_stmt* st = nullptr;
        const int rc = sqlite3_prepare_v2(db, part.sql, -1, &st, nullptr);
        Stmt owned(st);
        if (rc != SQLITE_OK && rc != SQLITE_ERROR) {
            return sqliteError(db, rc, path);
        }
        if (rc != SQLITE_OK) {
            return notATable(path, part.missing);
        }
        Status s = readRows(db, st, path, raw);
        if (!s) {
            return s;
        }
        if (part.sql == parts[0].sql) {
            // A file of another format need not have the rest.
            const auto format = std::find_if(raw->meta.begin(), raw->meta.end(),
                                             [](const auto& kv) { return kv.first == "format"; });
            if (format == raw->meta.end() || format->second.text != kFormatName) {
                return notATable(path, part.missing);
            }
        }
    }
    const std::string table = dataTableName(*raw);
    Stmt schema;
    Status s = prepare(db, schemaSql(quoteLiteral(table)), path, &schema);
    if (s) {
        s = readRows(db, schema.get(), path, raw);
    }
    return s ? readColumnsAndIndexes(db, path, table, raw) : s;
}

// A whole number in decimal digits, as the description writes numbers.
bool wholeNumber(std::string_view text, std::int64_t* out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), *out);
    return !text.empty() && text.front() != '-' && r.ec == std::errc() &&
           r.ptr == text.data() + text.size();
}

// Column numbers separated by commas ("1,2"); false for anything else or a number outside
// 1 to `columns`.
bool columnNumbers(std::string_view text, std::size_t columns, std::vector<int>* out) {
    out->clear();
    if (text.empty()) {
        return true;
    }
    std::size_t p = 0;
    for (;;) {
        const std::size_t q = std::min(text.find(',', p), text.size());
        std::int64_t n = 0;
        if (!wholeNumber(text.substr(p, q - p), &n) || n < 1 ||
            n > static_cast<std::int64_t>(columns)) {
            return false;
        }
        out->push_back(static_cast<int>(n));
        if (q == text.size()) {
            return true;
        }
        p = q + 1;
    }
}

bool isReservedColumnName(std::string_view name) {
    return equalsNoCase(name, "rowid") || equalsNoCase(name, "_rowid_") ||
           equalsNoCase(name, "oid");
}

// A name that may stand in the file's SQL as a quoted identifier: not empty, no quote, no
// control character.
bool usableName(std::string_view name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '"') {
            return false;
        }
    }
    return true;
}

std::string columnLabel(std::size_t number, const std::string& name) {
    return "Column " + std::to_string(number) + " (" + name + ")";
}

// The firma_meta part: format, version, data table, password hash. Leaves the primary key text
// and autoinc_next in *pk and *autoincNext (null when missing).
Status checkMeta(const std::string& path, const RawDescription& raw, TableMeta* meta,
                 std::string* pk, const Cell** autoincNext) {
    const Cell* format = nullptr;
    const Cell* version = nullptr;
    const Cell* table = nullptr;
    *autoincNext = nullptr;
    for (const auto& [key, value] : raw.meta) {
        if (key == "format" && !format) {
            format = &value;
        }
    }
    if (!format || format->text != kFormatName) {
        return notATable(path, "the file holds no table description");
    }
    for (std::size_t i = 0; i < raw.meta.size(); ++i) {
        const auto& [key, value] = raw.meta[i];
        for (std::size_t j = 0; j < i; ++j) {
            if (raw.meta[j].first == key) {
                return damaged(path, "The key " + shown(key) + " appears twice in firma_meta");
            }
        }
        if (key == "version") {
            version = &value;
        } else if (key == "table") {
            table = &value;
        } else if (key == "primary_key") {
            *pk = value.text;
        } else if (key == "password_hash") {
            meta->passwordHash = value.text;
        } else if (key == "row_count") {
            meta->rowCount = parseRowCount(value.text);
        } else if (key == "autoinc_next") {
            *autoincNext = &value;
        }
    }
    std::int64_t v = 0;
    if (!version || !wholeNumber(version->text, &v) || v < 1) {
        return damaged(path, "The version " + (version ? shown(*version) : "(none)") +
                                 " is not a version of this format");
    }
    if (v > kFormatVersion) {
        return notATable(path, "the table was written by a newer version of this engine");
    }
    if (!table || table->text.empty()) {
        return notATable(path, "the file holds no table description");
    }
    meta->sqlTable = table->text;
    const std::string& name = meta->sqlTable;
    if (equalsNoCase(name, "firma_meta") || equalsNoCase(name, "firma_columns") ||
        equalsNoCase(name, "firma_indexes") || lowerAscii(name).rfind("sqlite_", 0) == 0) {
        return damaged(path, "The data table is " + shown(name) +
                                 ", which is not a table of data but of the file's description");
    }
    if (raw.sqlKind.empty()) {
        return damaged(path, "The data table " + shown(name) + " is not in the file");
    }
    if (raw.sqlKind != "table") {
        return damaged(path, "The data table " + shown(name) + " is a " + raw.sqlKind +
                                 ", not a table");
    }
    if (!meta->passwordHash.empty()) {
        const std::string fault = passwordHashFault(meta->passwordHash);
        if (!fault.empty()) {
            return damaged(path, fault);
        }
    }
    return Status::ok();
}

// One column's description, number `number` (the rows are in number order).
Status checkColumn(const std::string& path, const RawDescription& raw,
                   const RawDescription::Column& c, std::size_t number, TableMeta* meta) {
    if (!c.number.isInt() || c.number.i != static_cast<std::int64_t>(number)) {
        return damaged(path, "The columns are not numbered 1 to " +
                                 std::to_string(raw.columns.size()) + ": " + shown(c.number) +
                                 " stands in place of " + std::to_string(number));
    }
    const std::string& name = c.name.text;
    if (c.name.type != SQLITE_TEXT || !usableName(name) || isReservedColumnName(name)) {
        return damaged(path, "Column " + std::to_string(number) + " has the name " +
                                 shown(c.name) + ", which is not a column name");
    }
    const std::string label = columnLabel(number, name);
    for (const auto& earlier : meta->columns) {
        if (equalsNoCase(earlier.name, name)) {
            return damaged(path, label + ": the name is that of column " +
                                     std::to_string(earlier.number) + " too");
        }
    }
    const auto sqlColumn = std::find_if(
        raw.sqlColumns.begin(), raw.sqlColumns.end(),
        [&](const RawDescription::SqlColumn& s) { return equalsNoCase(s.name, name); });
    if (sqlColumn == raw.sqlColumns.end()) {
        return damaged(path, label + ": the data table " + shown(meta->sqlTable) +
                                 " has no column of that name");
    }
    if (!c.type.isInt() || !c.subtype.isInt() || c.type.i < 0 || c.type.i > 0xFFFF ||
        c.subtype.i < 0 || c.subtype.i > 0xFFFF ||
        !holdsColumnType(static_cast<FieldType>(c.type.i), static_cast<SubType>(c.subtype.i))) {
        return damaged(path, label + ": the type " + shown(c.type) + " with subtype " +
                                 shown(c.subtype) + " is not a type of this engine's tables");
    }
    const auto type = static_cast<FieldType>(c.type.i);
    const auto sub = static_cast<SubType>(c.subtype.i);
    if (!c.units1.isInt() || !c.units2.isInt()) {
        return damaged(path, label + ": the sizes " + shown(c.units1) + " and " +
                                 shown(c.units2) + " are not numbers");
    }
    const std::string sizeFault = columnSizeFault(type, c.units1.i, c.units2.i);
    if (!sizeFault.empty()) {
        return damaged(path, label + ": " + sizeFault);
    }
    if (!c.required.isInt() || (c.required.i != 0 && c.required.i != 1)) {
        return damaged(path, label + ": the required flag " + shown(c.required) +
                                 " is neither 0 nor 1");
    }
    const bool required = c.required.i == 1;
    if (required && !sqlColumn->notNull) {
        return damaged(path, label + ": it is required, but the data table " +
                                 shown(meta->sqlTable) + " lets it be empty");
    }
    // Sizes mean something for these types only; the others keep none.
    const bool sized = type == FieldType::String || type == FieldType::Bytes ||
                       type == FieldType::VarBytes || type == FieldType::Bcd;
    const ColumnDesc desc = makeColumnDesc(
        static_cast<int>(number), name, type, sub, sized ? static_cast<int>(c.units1.i) : 0,
        type == FieldType::Bcd ? static_cast<int>(c.units2.i) : 0);
    std::optional<std::string> defaultText;
    Value defaultValue = Null{};
    if (c.defaultText.type != SQLITE_NULL) {
        defaultText = c.defaultText.text;
        if (!valueFromText(desc, *defaultText, &defaultValue)) {
            return damaged(path, label + ": the default value " + shown(*defaultText) +
                                     " is not a value of its type (" + fieldTypeName(type, sub) +
                                     ")");
        }
    }
    ValidityCheck vc;
    vc.column = static_cast<int>(number);
    vc.required = required;
    vc.hasDefault = defaultText.has_value();
    meta->columns.push_back(desc);
    meta->checks.push_back(vc);
    meta->defaultText.push_back(defaultText);
    meta->defaults.push_back(defaultValue);
    return Status::ok();
}

Status checkColumns(const std::string& path, RawDescription raw, TableMeta* meta) {
    if (raw.columns.empty()) {
        return notATable(path, "the file holds no column description");
    }
    std::stable_sort(raw.columns.begin(), raw.columns.end(),
                     [](const RawDescription::Column& a, const RawDescription::Column& b) {
                         if (a.number.isInt() != b.number.isInt()) {
                             return a.number.isInt();
                         }
                         return a.number.i < b.number.i;
                     });
    int autoIncs = 0;
    for (std::size_t k = 0; k < raw.columns.size(); ++k) {
        Status s = checkColumn(path, raw, raw.columns[k], k + 1, meta);
        if (!s) {
            return s;
        }
        const ColumnDesc& d = meta->columns.back();
        if (d.type == FieldType::Int32 && d.subType == SubType::AutoInc && ++autoIncs > 1) {
            return damaged(path, columnLabel(k + 1, d.name) +
                                     ": a second autoincrement column (a table has one)");
        }
    }
    return Status::ok();
}

Status checkPrimaryKey(const std::string& path, const RawDescription& raw, const std::string& pk,
                       TableMeta* meta) {
    if (!columnNumbers(pk, meta->columns.size(), &meta->primaryKey)) {
        return damaged(path, "The primary key " + shown(pk) + " does not name columns 1 to " +
                                 std::to_string(meta->columns.size()));
    }
    std::vector<std::pair<int, std::string>> sqlKey;
    for (const auto& c : raw.sqlColumns) {
        if (c.pk > 0) {
            sqlKey.emplace_back(c.pk, c.name);
        }
    }
    std::sort(sqlKey.begin(), sqlKey.end());
    bool same = sqlKey.size() == meta->primaryKey.size();
    for (std::size_t i = 0; same && i < sqlKey.size(); ++i) {
        same = equalsNoCase(sqlKey[i].second,
                            meta->columns[static_cast<std::size_t>(meta->primaryKey[i] - 1)].name);
    }
    if (!same) {
        std::string sqlText;
        for (const auto& [position, name] : sqlKey) {
            sqlText += (sqlText.empty() ? "" : ", ") + name;
        }
        return damaged(path, "The primary key " + shown(pk) + " is not the data table's (" +
                                 (sqlText.empty() ? "none" : sqlText) + ")");
    }
    return Status::ok();
}

Status checkAutoIncNext(const std::string& path, const Cell* next, const TableMeta& meta) {
    const auto autoInc = std::find_if(meta.columns.begin(), meta.columns.end(), [](const auto& c) {
        return c.type == FieldType::Int32 && c.subType == SubType::AutoInc;
    });
    if (!next || autoInc == meta.columns.end()) {
        return Status::ok();
    }
    std::int64_t n = 0;
    // One past the last number: the column has then given out all of them.
    if (!wholeNumber(next->text, &n) || n < 1 || n > kMaxAutoIncNumber + 1) {
        return damaged(path, "The next autoincrement number " + shown(*next) + " of " +
                                 columnLabel(static_cast<std::size_t>(autoInc->number),
                                             autoInc->name) +
                                 " is not one of its numbers (1 to " +
                                 std::to_string(kMaxAutoIncNumber) + ")");
    }
    return Status::ok();
}

Status checkIndexes(const std::string& path, const RawDescription& raw, TableMeta* meta) {
    for (const auto& r : raw.indexes) {
        TableMeta::Index ix;
        ix.desc.name = r.name.text;
        ix.sqlName = r.sqlName.text;
        const std::string label = "The index " + shown(r.name);
        if (r.name.type != SQLITE_TEXT || r.name.text.empty()) {
            return damaged(path, "An index has the name " + shown(r.name));
        }
        for (const auto& earlier : meta->indexes) {
            if (equalsNoCase(earlier.desc.name, ix.desc.name)) {
                return damaged(path, label + " is described twice");
            }
        }
        if (!columnNumbers(r.columns.text, meta->columns.size(), &ix.desc.keyColumns) ||
            ix.desc.keyColumns.empty()) {
            return damaged(path, label + ": its columns " + shown(r.columns) +
                                     " do not name columns 1 to " +
                                     std::to_string(meta->columns.size()));
        }
        if (!r.unique.isInt() || (r.unique.i != 0 && r.unique.i != 1)) {
            return damaged(path, label + ": the unique flag " + shown(r.unique) +
                                     " is neither 0 nor 1");
        }
        ix.desc.unique = r.unique.i == 1;
        const auto sqlIndex = std::find_if(
            raw.sqlIndexes.begin(), raw.sqlIndexes.end(),
            [&](const RawDescription::SqlIndex& s) { return equalsNoCase(s.name, ix.sqlName); });
        if (sqlIndex == raw.sqlIndexes.end()) {
            return damaged(path, label + ": the data table has no index " + shown(ix.sqlName));
        }
        std::vector<std::pair<int, std::string>> sqlColumns = sqlIndex->columns;
        std::sort(sqlColumns.begin(), sqlColumns.end());
        bool same = sqlColumns.size() == ix.desc.keyColumns.size();
        for (std::size_t i = 0; same && i < sqlColumns.size(); ++i) {
            same = equalsNoCase(
                sqlColumns[i].second,
                meta->columns[static_cast<std::size_t>(ix.desc.keyColumns[i] - 1)].name);
        }
        if (!same) {
            return damaged(path, label + ": its columns " + shown(r.columns) +
                                     " are not those of the index " + shown(ix.sqlName));
        }
        if (sqlIndex->unique != ix.desc.unique) {
            return damaged(path, label + std::string(" is described as ") +
                                     (ix.desc.unique ? "unique" : "not unique") +
                                     ", but the index " + shown(ix.sqlName) + " is " +
                                     (sqlIndex->unique ? "unique" : "not unique"));
        }
        meta->indexes.push_back(std::move(ix));
    }
    std::sort(meta->indexes.begin(), meta->indexes.end(),
              [](const TableMeta::Index& a, const TableMeta::Index& b) {
                  return a.desc.name < b.desc.name;
              });
    return Status::ok();
}

Status checkDescription(const std::string& path, RawDescription raw, TableMeta* meta) {
    *meta = TableMeta{};
    std::string pk;
    const Cell* autoincNext = nullptr;
    Status s = checkMeta(path, raw, meta, &pk, &autoincNext);
    if (s) {
        s = checkColumns(path, raw, meta);
    }
    if (s) {
        s = checkPrimaryKey(path, raw, pk, meta);
    }
    if (s) {
        s = checkAutoIncNext(path, autoincNext, *meta);
    }
    if (s) {
        s = checkIndexes(path, raw, meta);
    }
    meta->addedTrigger = raw.addedTrigger;
    meta->removedTrigger = raw.removedTrigger;
    for (const auto& [name, sql] : raw.otherTriggers) {
        const auto trust = std::find_if(raw.meta.begin(), raw.meta.end(), [&](const auto& kv) {
            return kv.first == kTrustedTriggerKey + name;
        });
        if (trust == raw.meta.end() || trust->second.type != SQLITE_TEXT ||
            trust->second.text != sql) {
            meta->untrustedTriggers.push_back(name);
        }
    }
    return s;
}

}  // namespace

Status readMeta(sqlite3* db, const std::string& path, TableMeta* meta) {
    // One read transaction for all of it, begun before the first statement is prepared, so
    // that the schema is read under the same lock of the file as the rows.
    // (A busy file fails the statements below, which report it.)
    sqlite3_exec(db, "BEGIN; PRAGMA schema_version", nullptr, nullptr, nullptr);
    RawDescription raw;
    bool handled = false;
    Status s = readAtOnce(db, path, &raw, &handled);
    if (!handled) {
        raw = RawDescription{};
        s = readByTable(db, path, &raw);
    }
    if (sqlite3_get_autocommit(db) == 0) {
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    if (s) {
        s = checkDescription(path, std::move(raw), meta);
    }
    return s;
}

}  // namespace firma::engine::detail
