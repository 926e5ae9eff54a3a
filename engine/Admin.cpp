#include "engine/Admin.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>

#include "engine/AliasSettings.h"
#include "engine/DamageCheck.h"
#include "engine/StatementClock.h"
#include "engine/RecordLock.h"
#include "engine/RowWriter.h"
#include "engine/Storage.h"
#include "engine/TableDefinition.h"
#include "engine/Triggers.h"

namespace firma::engine {

using namespace detail;

namespace {

// One name for a pair of type and subtype. The same rows serve both directions, name to type and
// type to name.
struct TypeName {
    const char* name;
    FieldType type;
    SubType sub;
};

// The order counts: when no row has the exact subtype, fieldTypeName takes the first row of the
// type. The plain form therefore stands before its variants, "string" before "fixedstring" and
// "float" before "money".
const TypeName kTypeNames[] = {
    {"string", FieldType::String, SubType::None},
    {"fixedstring", FieldType::String, SubType::Fixed},
    {"date", FieldType::Date, SubType::None},
    {"time", FieldType::Time, SubType::None},
    {"timestamp", FieldType::Timestamp, SubType::None},
    {"bool", FieldType::Bool, SubType::None},
    {"int16", FieldType::Int16, SubType::None},
    {"int32", FieldType::Int32, SubType::None},
    {"uint16", FieldType::UInt16, SubType::None},
    {"uint32", FieldType::UInt32, SubType::None},
    {"int64", FieldType::Int64, SubType::None},
    {"uint64", FieldType::UInt64, SubType::None},
    {"autoinc", FieldType::Int32, SubType::AutoInc},
    {"float", FieldType::Float, SubType::None},
    {"money", FieldType::Float, SubType::Money},
    {"bcd", FieldType::Bcd, SubType::None},
    {"bytes", FieldType::Bytes, SubType::None},
    {"varbytes", FieldType::VarBytes, SubType::None},
    {"memo", FieldType::Blob, SubType::Memo},
    {"blob", FieldType::Blob, SubType::Binary},
    {"fmtmemo", FieldType::Blob, SubType::FmtMemo},
    {"graphic", FieldType::Blob, SubType::Graphic},
    {"ole", FieldType::Blob, SubType::Ole},
    {"typedbinary", FieldType::Blob, SubType::TypedBinary},
};

// The message for a refused argument, with the table's context in front. checkTableDef has a
// lambda of the same name that hides this one, because it is given a ready context instead of a
// path.
Status invalid(const std::string& path, const std::string& what) {
    return Status::error(Code::InvalidParameter, tableContext(path)).with(what);
}

// Decides whether a blob's text form is hex or the text itself. Any blob subtype other than the
// two memo kinds counts as binary, SubType::None included.
bool isBinaryBlob(const ColumnDesc& c) {
    return c.type == FieldType::Blob && c.subType != SubType::Memo && c.subType != SubType::FmtMemo;
}

std::string toHex(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned char: with a signed char a byte from 0x80 up would give a
    // negative index into the digits. Example: 0xAF gives index 10 and 15, so "af".
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// The reverse of toHex, also taking capital digits. On a wrong digit the function returns false
// with the bytes read so far left in *out, so the result may be used only after true. Example:
// "4a" gives 4 * 16 + 10 = 74, one byte.
bool fromHex(std::string_view text, std::string* out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int h = nib(text[i]), l = nib(text[i + 1]);
        if (h < 0 || l < 0) {
            return false;
        }
        *out += static_cast<char>(h * 16 + l);
    }
    return true;
}

// Opens an existing table of ours for administration (read-write). Without `triggers` no
// trigger of the file runs on the connection: what writes only the description runs no code
// that the file brought along.
Status openForAdmin(const std::string& path, sqlite3** db, TableMeta* meta, bool triggers = false) {
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    Status s = openTableFile(path, false, db, meta);
    if (s && !triggers) {
        sqlite3_db_config(*db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    }
    return s;
}

// Closes the connection on every way out of a scope. Declare it only after the opening succeeded
// and do not close the handle by hand as well.
struct DbCloser {
    sqlite3* db;
    ~DbCloser() { sqlite3_close_v2(db); }
};

// Stores one entry of firma_meta, or removes it when value is empty. Removing a key that is not
// there succeeds too, since a DELETE that meets no row still ends with SQLITE_DONE. Outside a
// transaction the single statement commits by itself.
Status setMeta(sqlite3* db, const std::string& path, const std::string& key,
               const std::optional<std::string>& value) {
    Stmt st;
    Status s = prepare(db,
                       value ? "INSERT OR REPLACE INTO firma_meta(key, value) VALUES (?1, ?2)"
                             : "DELETE FROM firma_meta WHERE key = ?1",
                       path, &st);
    if (!s) {
        return s;
    }
    // SQLITE_TRANSIENT makes SQLite take its own copy of the text; the length -1 means up to the
    // terminating zero.
    sqlite3_bind_text(st.get(), 1, key.c_str(), -1, SQLITE_TRANSIENT);
    if (value) {
        sqlite3_bind_text(st.get(), 2, value->c_str(), -1, SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(st.get());
    if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    return Status::ok();
}

}  // namespace

// The name is compared without regard to case. For an unknown name both outputs keep what they
// held.
bool fieldTypeFromName(std::string_view name, FieldType* type, SubType* subType) {
    for (const auto& t : kTypeNames) {
        if (equalsNoCase(name, t.name)) {
            *type = t.type;
            *subType = t.sub;
            return true;
        }
    }
    return false;
}

// Two passes: first the exact pair, then the type alone, so a subtype without a row of its own
// still gets a name. Int32 with AutoInc gives "autoinc", while a blob with an unlisted subtype
// gives "memo". A type without any row, such as SqlTimestamp, gives "unknown".
std::string fieldTypeName(FieldType type, SubType subType) {
    for (const auto& t : kTypeNames) {
        if (t.type == type && t.sub == subType) {
            return t.name;
        }
    }
    for (const auto& t : kTypeNames) {
        if (t.type == type) {
            return t.name;
        }
    }
    return "unknown";
}

// Column number 0 marks a description that stands outside a table; in checkTableDef the numbers
// start at 1.
ColumnDesc columnDescFor(const ColumnDef& def) {
    return makeColumnDesc(0, def.name, def.type, def.subType, def.units1, def.units2);
}

// Reads the text form of a value for a column. Empty text means Null for every type, strings
// included, so an empty string cannot be expressed this way. Use *out only when the status is ok:
// after a failed range check it already holds the parsed value.
Status valueFromText(const ColumnDesc& col, std::string_view text, Value* out) {
    *out = Null{};
    if (text.empty()) {
        return Status::ok();
    }
    auto bad = [&]() {
        return Status::error(Code::InvalidValue,
                             "Field: " + col.name + " ('" + std::string(text) + "' is not a valid value)");
    };
    switch (col.type) {
    case FieldType::String: *out = std::string(text); break;
    case FieldType::Blob:
        if (isBinaryBlob(col)) {
            std::string b;
            if (!fromHex(text, &b)) {
                return bad();
            }
            *out = ByteString{b};
        } else {
            *out = std::string(text);
        }
        break;
    case FieldType::Bytes:
    case FieldType::VarBytes: {
        std::string b;
        if (!fromHex(text, &b)) {
            return bad();
        }
        *out = ByteString{b};
        break;
    }
    case FieldType::Bool:
        if (text == "1" || equalsNoCase(text, "true")) {
            *out = true;
        } else if (text == "0" || equalsNoCase(text, "false")) {
            *out = false;
        } else {
            return bad();
        }
        break;
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: {
        std::int64_t v = 0;
        // from_chars stops at the first character that does not fit, so the end pointer is
        // compared as well: "12x" parses 12 but is refused. Leading blanks and a plus sign are
        // refused too. All integer types go through a signed 64-bit value, so 9223372036854775808
        // is out of range even for UInt64.
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
            return bad();
        }
        *out = v;
        break;
    }
    case FieldType::Float: {
        double v = 0;
        // from_chars reads a decimal point whatever the locale is, so a stored text means the same
        // on every machine.
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
            return bad();
        }
        *out = v;
        break;
    }
    // The digits are taken over unread here; toSql below is what judges them.
    case FieldType::Bcd: *out = Bcd{std::string(text)}; break;
    case FieldType::Date: {
        Date d;
        if (!parseDate(text, &d)) {
            return bad();
        }
        *out = d;
        break;
    }
    case FieldType::Time: {
        Time t;
        if (!parseTime(text, &t)) {
            return bad();
        }
        *out = t;
        break;
    }
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: {
        DateTime t;
        if (!parseDateTime(text, &t)) {
            return bad();
        }
        *out = t;
        break;
    }
    default: return bad();
    }
    // Check range, size and decimals the way a write would, and normalise (BCD).
    SqlVal sv;
    // The value goes to its stored form and back, so the caller gets what a later read of the
    // column would return, not merely what the text said.
    Status s = toSql(col, *out, &sv);
    if (!s) {
        return s;
    }
    *out = fromSql(col, sv);
    return Status::ok();
}

// The counterpart of valueFromText. The form follows the type the value actually holds, not the
// column's type. Null gives empty text, the same as an empty string does.
std::string valueToText(const ColumnDesc& col, const Value& v) {
    if (isNull(v)) {
        return {};
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* b = std::get_if<ByteString>(&v)) {
        return toHex(b->bytes);
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? "true" : "false";
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        // Without a precision to_chars writes the shortest text that reads back as the same
        // double, 0.1 as "0.1", which fits well within the 64 bytes.
        auto r = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, r.ptr);
    }
    if (const auto* b = std::get_if<Bcd>(&v)) {
        return b->text;
    }
    if (const auto* d = std::get_if<Date>(&v)) {
        return formatDate(*d);
    }
    if (const auto* t = std::get_if<Time>(&v)) {
        return formatTime(*t);
    }
    if (const auto* t = std::get_if<DateTime>(&v)) {
        return formatDateTime(*t);
    }
    (void)col;
    return {};
}

namespace detail {

// The default in its text form, or nullopt when the column has none. It is made from the checked
// stored value, so it may be spelled differently from the text in the definition: a Bool default
// given as "1" comes out as "true". The column argument counts from 0.
std::optional<std::string> CheckedTableDef::defaultText(std::size_t column) const {
    if (!defaults[column]) {
        return std::nullopt;
    }
    const ColumnDesc& d = columns[column];
    return valueToText(d, fromSql(d, *defaults[column]));
}

// Turns a definition into column descriptions, stored default values and key column numbers,
// stopping at the first fault. columns, defaults and required run parallel, one entry per column.
// After an error *out may be partly filled and must not be used.
Status checkTableDef(const TableDef& def, const std::string& context,
                     const std::vector<std::string>& reserved, CheckedTableDef* out) {
    auto invalid = [&context](const std::string& what) {
        return Status::error(Code::InvalidParameter, context).with(what);
    };
    *out = CheckedTableDef{};
    if (def.columns.empty()) {
        return invalid("a table needs at least one column");
    }
    int autoIncs = 0;
    for (std::size_t i = 0; i < def.columns.size(); ++i) {
        const ColumnDef& c = def.columns[i];
        const std::string field = "Field: " + c.name;
        // Names go into SQL between double quotes and into messages of several lines, so a quote
        // or a line break is refused.
        if (c.name.empty() || c.name.find_first_of("\"\n\r") != std::string::npos) {
            return invalid("Field: " + c.name + " (not a valid column name)");
        }
        for (const auto& r : reserved) {
            if (equalsNoCase(c.name, r)) {
                return invalid(field + " (the name is reserved)");
            }
        }
        // Each name is compared with those before it, without regard to case, as SQLite compares
        // column names: "Price" and "PRICE" clash.
        for (std::size_t j = 0; j < i; ++j) {
            if (equalsNoCase(def.columns[j].name, c.name)) {
                return invalid(field + " (the name is used twice)");
            }
        }
        // The same rules as for the description of a table being opened (Description.cpp).
        if (!holdsColumnType(c.type, c.subType)) {
            return invalid(field + " (a type the tables do not hold)");
        }
        if (c.units1 < 0 || c.units2 < 0) {
            return invalid(field + " (negative size)");
        }
        if (const std::string fault = columnSizeFault(c.type, c.units1, c.units2); !fault.empty()) {
            return invalid(field + " (" + fault + ")");
        }
        if (c.type == FieldType::Int32 && c.subType == SubType::AutoInc) {
            ++autoIncs;
        }
        // Numbers count from 1 in the order of definition, which leaves 0 free for "not found"
        // below. The second size is kept for Bcd and set to 0 for other types.
        ColumnDesc d = makeColumnDesc(static_cast<int>(i) + 1, c.name, c.type, c.subType,
                                      c.units1, c.type == FieldType::Bcd ? c.units2 : 0);
        std::optional<SqlVal> dv;
        if (c.defaultValue) {
            Value v;
            // A default has to pass the same checks as a value being written; otherwise the fault
            // would show up only when a row makes use of it.
            Status s = valueFromText(d, *c.defaultValue, &v);
            SqlVal sv;
            if (s) {
                s = toSql(d, v, &sv);
            }
            if (!s) {
                return invalid(field + " (the default value is not valid)");
            }
            // An empty default text reads as Null and is treated as no default at all.
            if (sv.kind != SqlVal::Null) {
                dv = sv;
            }
        }
        out->columns.push_back(d);
        out->defaults.push_back(dv);
        out->required.push_back(c.required);
    }
    if (autoIncs > 1) {
        return invalid("a table can have one autoincrement column");
    }
    // Key columns become numbers in the order in which the key names them, which need not be the
    // order of the columns: with columns A, B, C a key of C, A becomes 3, 1.
    for (const auto& name : def.primaryKey) {
        int found = 0;
        for (const auto& d : out->columns) {
            if (equalsNoCase(d.name, name)) {
                found = d.number;
            }
        }
        if (found == 0) {
            return invalid("Field: " + name + " (the primary key names an unknown column)");
        }
        for (int n : out->primaryKey) {
            if (n == found) {
                return invalid("Field: " + name + " (named twice in the primary key)");
            }
        }
        out->primaryKey.push_back(found);
        // A key column is required whatever the definition says. SQLite by itself would accept
        // NULL in most primary keys, so the NOT NULL has to come from here.
        out->required[static_cast<std::size_t>(found - 1)] = true;
    }
    return Status::ok();
}

// An empty password is refused because an empty hash entry stands for "no password" and
// tablePasswordMatches rejects an empty one. The limit of 255 counts bytes, so with UTF-8 text it
// can be reached with fewer characters.
Status hashTablePassword(const std::string& password, const std::string& context,
                         std::string* hash) {
    if (password.empty()) {
        return Status::error(Code::InvalidParameter, context).with("the password is empty");
    }
    if (password.size() > 255) {
        return Status::error(Code::PasswordTooLong, context);
    }
    // sodium_init returns 1 when it has run before, so only a negative result is a failure and
    // repeated calls do no harm.
    if (sodium_init() < 0) {
        return Status::error(Code::Internal, "the password library could not be started");
    }
    char buf[crypto_pwhash_STRBYTES];
    // The result is a zero-terminated text that carries its salt and cost settings, so checking
    // needs nothing but this text. Hashing the same password twice gives two different texts;
    // compare through tablePasswordMatches, not with ==.
    if (crypto_pwhash_str(buf, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return Status::error(Code::Internal, "the password could not be hashed");
    }
    *hash = buf;
    return Status::ok();
}

bool tablePasswordMatches(const std::string& hash, const std::string& password) {
    return !password.empty() && sodium_init() >= 0 &&
           crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace detail

// Creates the file with its table and description tables. The table appears under its name
// complete or not at all, and an existing file is not replaced.
Status createTable(const std::string& path, const TableDef& def) {
    namespace fs = std::filesystem;
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    std::error_code ec;
    // An early answer for the common case. The name can still appear while the file is being
    // built; the link() at the end settles that.
    if (fs::exists(path, ec)) {
        return Status::error(Code::TableExists, tableContext(path));
    }
    const fs::path p(path);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) {
        return Status::error(Code::DirectoryNotFound, tableContext(path))
            .with("Directory: " + dir.string());
    }
    // The file name without its extension becomes the SQL name of the table: "/data/goods.db"
    // gives "goods".
    std::string stem = p.stem().string();
    if (stem.empty()) {
        return invalid(path, "the table needs a file name");
    }
    CheckedTableDef checked;
    // These three names are SQLite's own for the hidden row number; a column called so would hide
    // it.
    Status checkedOk = checkTableDef(def, tableContext(path), {"rowid", "_rowid_", "oid"}, &checked);
    if (!checkedOk) {
        return checkedOk;
    }
    const std::vector<ColumnDesc>& descs = checked.columns;
    const std::vector<std::optional<SqlVal>>& defaults = checked.defaults;
    const std::vector<int>& pk = checked.primaryKey;

    // Build the file under a temporary name, then give it its name only when complete.
    const std::string tmp = path + ".creating" + std::to_string(::getpid());
    fs::remove(tmp, ec);
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(tmp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // The message is read from the handle before it is closed. SQLite usually hands out a
        // handle even when opening fails, and that one needs closing too.
        Status s = sqliteError(db, rc, path);
        sqlite3_close_v2(db);
        fs::remove(tmp, ec);
        return s;
    }
    configureConnection(db);
    Status s;
    {
        // The inner block closes the connection before the file gets its final name. After a
        // failure no COMMIT has run, and the whole temporary file is removed anyway.
        DbCloser closer{db};
        std::string sql = "CREATE TABLE " + quoteIdent(stem) + " (";
        for (std::size_t i = 0; i < descs.size(); ++i) {
            const ColumnDesc& d = descs[i];
            sql += (i ? ", " : "") + quoteIdent(d.name) + " " + affinityFor(d.type, d.subType);
            if (checked.required[i]) {
                sql += " NOT NULL";
            }
            if (defaults[i]) {
                sql += " DEFAULT " + sqlLiteral(*defaults[i]);
            }
        }
        if (!pk.empty()) {
            sql += ", PRIMARY KEY (";
            for (std::size_t i = 0; i < pk.size(); ++i) {
                // Key numbers count from 1 and the descriptions from 0, hence the - 1.
                sql += (i ? ", " : "") + quoteIdent(descs[static_cast<std::size_t>(pk[i] - 1)].name);
            }
            sql += ")";
        }
        sql += ")";
        std::string pkText;
        for (std::size_t i = 0; i < pk.size(); ++i) {
            pkText += (i ? "," : "") + std::to_string(pk[i]);
        }
        // The journal mode comes before BEGIN, as SQLite does not change it inside a transaction.
        // From here each step runs only while s is ok, so s keeps the first failure.
        s = exec(db, "PRAGMA journal_mode = DELETE; BEGIN", path);
        if (s) {
            s = exec(db,
                     "CREATE TABLE firma_meta (key TEXT PRIMARY KEY, value TEXT);"
                     "CREATE TABLE firma_columns (number INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                     " type INTEGER NOT NULL, subtype INTEGER NOT NULL, units1 INTEGER NOT NULL,"
                     " units2 INTEGER NOT NULL, required INTEGER NOT NULL, default_text TEXT);"
                     "CREATE TABLE firma_indexes (name TEXT PRIMARY KEY, sql_name TEXT NOT NULL,"
                     " columns TEXT NOT NULL, is_unique INTEGER NOT NULL);",
                     path);
        }
        if (s) {
            s = exec(db, sql, path);
        }
        if (s) {
            s = exec(db,
                     "INSERT INTO firma_meta VALUES ('format', " + quoteLiteral(kFormatName) +
                         "), ('version', '" + std::to_string(kFormatVersion) + "'), ('table', " +
                         quoteLiteral(stem) + "), ('primary_key', " + quoteLiteral(pkText) + ")",
                     path);
        }
        if (s) {
            // The table is new, so its row count is known to be 0 without counting.
            s = keepRowCount(db, path, stem, 0);
        }
        for (std::size_t i = 0; s && i < descs.size(); ++i) {
            const ColumnDesc& d = descs[i];
            // NULL in default_text means no default.
            const std::optional<std::string> text = checked.defaultText(i);
            const std::string defText = text ? quoteLiteral(*text) : "NULL";
            s = exec(db,
                     "INSERT INTO firma_columns VALUES (" + std::to_string(d.number) + ", " +
                         quoteLiteral(d.name) + ", " + std::to_string(static_cast<int>(d.type)) +
                         ", " + std::to_string(static_cast<int>(d.subType)) + ", " +
                         std::to_string(d.units1) + ", " + std::to_string(d.units2) + ", " +
                         (checked.required[i] ? "1" : "0") + ", " + defText + ")",
                     path);
        }
        if (s) {
            s = exec(db, "COMMIT", path);
        }
    }
    if (s) {
        // link() fails when the name has appeared meanwhile: never overwrite a table.
        if (::link(tmp.c_str(), path.c_str()) != 0) {
            // errno is saved at once, since the calls that build the message could overwrite it.
            const int err = errno;
            s = err == EEXIST ? Status::error(Code::TableExists, tableContext(path))
                              : Status::error(Code::IoError, tableContext(path))
                                    .with(std::string("File system: ") + std::strerror(err));
        }
    }
    // Runs after success as well: link() gave the file a second name, so removing the temporary
    // one leaves the table in place. The error code is ignored and s stays the result.
    fs::remove(tmp, ec);
    fs::remove(tmp + "-journal", ec);
    return s;
}

Status createIndex(const std::string& path, const IndexDef& def) {
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    if (def.name.empty() || def.name.find_first_of("\"\n\r") != std::string::npos) {
        return invalid(path, "Index: " + def.name + " (not a valid index name)");
    }
    if (def.columns.empty()) {
        return invalid(path, "Index: " + def.name + " (an index needs at least one column)");
    }
    for (const auto& ix : meta.indexes) {
        if (equalsNoCase(ix.desc.name, def.name)) {
            return Status::error(Code::IndexExists, tableContext(path)).with("Index: " + def.name);
        }
    }
    std::vector<int> cols;
    std::string colSql, colText;
    for (const auto& name : def.columns) {
        int found = 0;
        for (const auto& c : meta.columns) {
            if (equalsNoCase(c.name, name)) {
                found = c.number;
            }
        }
        if (found == 0) {
            return invalid(path, "Field: " + name + " (the index names an unknown column)")
                .with("Index: " + def.name);
        }
        colSql += (cols.empty() ? "" : ", ") +
                  quoteIdent(meta.columns[static_cast<std::size_t>(found - 1)].name);
        colText += (cols.empty() ? "" : ",") + std::to_string(found);
        cols.push_back(found);
    }
    const std::string sqlName = meta.sqlTable + "_" + def.name;
    s = exec(db, "BEGIN IMMEDIATE", path);
    if (s) {
        s = quickCheck(db, path);
    }
    if (s) {
        s = exec(db,
                 std::string("CREATE ") + (def.unique ? "UNIQUE " : "") + "INDEX " +
                     quoteIdent(sqlName) + " ON " + quoteIdent(meta.sqlTable) + " (" + colSql + ")",
                 path);
    }
    if (s) {
        s = exec(db,
                 "INSERT INTO firma_indexes VALUES (" + quoteLiteral(def.name) + ", " +
                     quoteLiteral(sqlName) + ", " + quoteLiteral(colText) + ", " +
                     (def.unique ? "1" : "0") + ")",
                 path);
    }
    if (s) {
        s = exec(db, "COMMIT", path);
    } else {
        exec(db, "ROLLBACK", path);
        if (s.code() == Code::KeyViolation) {
            s.with("Index: " + def.name);
        }
    }
    return s;
}

Status setTablePassword(const std::string& path, const std::string& password) {
    std::string hash;
    Status hashed = hashTablePassword(password, tableContext(path), &hash);
    if (!hashed) {
        return hashed;
    }
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    s = quickCheck(db, path);
    return s ? setMeta(db, path, "password_hash", hash) : s;
}

Status clearTablePassword(const std::string& path) {
    sqlite3* db = nullptr;
    TableMeta meta;
    Status s = openForAdmin(path, &db, &meta);
    if (!s) {
        return s;
    }
    DbCloser closer{db};
    s = quickCheck(db, path);
    return s ? setMeta(db, path, "password_hash", std::nullopt) : s;
}

namespace {

// Rolls back what is still open when it goes out of scope (also when a callback throws),
// then closes the connection.
struct BatchTransaction {
    // open must be true exactly while a transaction is running: set after BEGIN succeeded, cleared
    // after COMMIT succeeded. A db that is still null is fine, as closing null does nothing in
    // SQLite.
    sqlite3* db = nullptr;
    bool open = false;
    ~BatchTransaction() {
        if (open) {
            sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    }
};

}  // namespace

Status insertRows(const std::string& path, const RowSource& next, const ProgressFn& progress,
                  std::int64_t* inserted, const std::string& password) {
    if (inserted) {
        *inserted = 0;
    }
    LockFile locks;        // released after the transaction is over
    StatementClock clock;  // outlives the connection, whose handlers point to it
    BatchTransaction txn;
    TableMeta meta;
    Status s = openForAdmin(path, &txn.db, &meta, true);
    if (!s) {
        return s;
    }
    // The first record is asked for before anything is written: a batch without records leaves
    // the file as it was, not even rewriting its row count.
    Record rec;
    const bool any = next(&rec);
    if (!meta.passwordHash.empty()) {
        if (password.empty()) {
            return Status::error(Code::NeedPassword, tableContext(path));
        }
        if (!tablePasswordMatches(meta.passwordHash, password)) {
            return Status::error(Code::WrongPassword, tableContext(path));
        }
    }
    if (sqlite3_db_readonly(txn.db, "main") == 1 || fileAccess(path) != FileAccess::Writable) {
        return Status::error(Code::TableReadOnly, tableContext(path));
    }
    // The table's share lock, as an open cursor holds it: refused while another program has the
    // table open exclusively, and keeping such an opening out until the batch is done.
    s = locks.open(path, false);
    if (s) {
        s = locks.lockTable(false);
    }
    if (!s) {
        return s;
    }
    if (!any) {
        return Status::ok();
    }
    parseDefaults(&meta);
    s = exec(txn.db, "BEGIN IMMEDIATE", path);
    if (!s) {
        return s;
    }
    txn.open = true;
    // Under the write lock, before anything is written: no trigger that the engine did not make
    // and no one trusted (Triggers.h), no damage anywhere in the file (DamageCheck.h).
    {
        Stmt triggers;
        s = prepare(txn.db, triggerQuery(), path, &triggers);
        if (s) {
            s = checkTriggers(txn.db, triggers.get(), path, &meta);
        }
    }
    if (s) {
        s = quickCheck(txn.db, path);
    }
    if (!s) {
        return s;
    }
    // The count triggers are set aside while the batch is written (one update of the count per
    // row would cost as much as the rows) and put back with the count that the batch makes.
    std::optional<std::int64_t> before;
    {
        Stmt query;
        s = prepare(txn.db, keptRowCountQuery(meta.sqlTable), path, &query);
        std::int64_t rows = 0;
        bool kept = false;
        if (s) {
            s = readKeptRowCount(txn.db, query.get(), path, &rows, &kept);
        }
        if (s && kept) {
            before = rows;
        }
    }
    if (s) {
        s = dropRowCount(txn.db, path);
    }
    if (!s) {
        return s;
    }
    // Each statement of the batch (a row and the triggers it runs) within the usual limit.
    clock.limitMs = kDefaultStatementTimeoutMs;
    limitStatements(txn.db, &clock);
    RowWriter writer(txn.db, meta, path);
    s = writer.begin();
    std::int64_t count = 0;
    for (bool more = true; s && more; more = next(&rec)) {
        s = writer.insert(rec, nullptr);
        if (s) {
            ++count;
            if (progress) {
                progress(count);
            }
        }
    }
    if (s) {
        s = writer.finish();
    }
    if (s) {
        // The count that the batch makes, or the rows counted when the sum is beyond a count.
        std::int64_t after = 0;
        const bool summed = before && !__builtin_add_overflow(*before, count, &after) &&
                            after <= kMaxRowCount;
        s = keepRowCount(txn.db, path, meta.sqlTable,
                         summed ? std::optional<std::int64_t>(after) : std::nullopt);
    }
    if (s) {
        s = exec(txn.db, "COMMIT", path);
    }
    if (!s) {
        return s;  // rolled back by txn
    }
    txn.open = false;
    if (inserted) {
        *inserted = count;
    }
    return Status::ok();
}

// Opens the table read-only, so it also answers for a file that may not be written. After an error
// *out is false, which says nothing about a password; look at the status first.
Status tableHasPassword(const std::string& path, bool* out) {
    *out = false;
    sqlite3* db = nullptr;
    TableMeta meta;
    if (isForeignFormatName(path)) {
        return Status::error(Code::UnsupportedFormat, tableContext(path));
    }
    Status s = openTableFile(path, true, &db, &meta);
    if (!s) {
        return s;
    }
    sqlite3_close_v2(db);
    *out = !meta.passwordHash.empty();
    return Status::ok();
}

}  // namespace firma::engine
