/*
 * Checks table definitions, turns records into the values to be stored, and makes and checks table
 * passwords. A new definition passes checkTableDef, which fills a CheckedTableDef with column
 * descriptions, defaults and key numbers in column order. For an existing table, parseDefaults
 * must run before storedValues inserts a record, because that indexes the parsed defaults by
 * column. On the password side, hashTablePassword makes the hash, passwordHashFault bounds what a
 * stored one may cost, and tablePasswordMatches does the costly comparison.
 */
#include "engine/core/TableDefinition.h"

#include <sodium.h>

#include <charconv>
#include <cstring>

namespace firma::engine::detail {

namespace {

// The most memory (KiB) and passes that a password hash may ask of a check: what this engine
// writes (the interactive limits), and up to twice as many passes.
constexpr std::int64_t kMaxHashMemoryKiB = crypto_pwhash_MEMLIMIT_INTERACTIVE / 1024;
constexpr std::int64_t kMaxHashPasses = 2 * crypto_pwhash_OPSLIMIT_INTERACTIVE;

// Reads "KEY=NUMBER" at `*p` of an argon2 parameter list.
bool hashParameter(std::string_view s, std::size_t* p, const char* key, std::int64_t* out) {
    // On success `*p` moves past the number, so that calls can be chained along the list. On
    // failure the caller must give up, since `*p` may already stand behind the key.
    const std::size_t n = std::strlen(key);
    if (s.compare(*p, n, key) != 0) {
        return false;
    }
    *p += n;
    const char* begin = s.data() + *p;
    const auto r = std::from_chars(begin, s.data() + s.size(), *out);
    // from_chars reports missing digits and overflow through `ec`, but it accepts a minus sign,
    // which is refused here.
    if (r.ec != std::errc() || r.ptr == begin || *begin == '-') {
        return false;
    }
    *p += static_cast<std::size_t>(r.ptr - begin);
    return true;
}

}  // namespace

// What is wrong with a stored password hash, empty when nothing is: it must be an argon2id
// string ("$argon2id$v=19$m=65536,t=2,p=1$salt$hash") whose costs stay within what this engine
// writes, since every opening of the table pays them.
std::string passwordHashFault(std::string_view hash) {
    const std::string_view prefix = "$argon2id$v=19$";
    // crypto_pwhash_STRBYTES counts the closing zero, so the text itself must be shorter. An
    // embedded zero is refused because tablePasswordMatches hands the hash on as a C string, which
    // would end there.
    if (hash.size() >= crypto_pwhash_STRBYTES || hash.find('\0') != std::string_view::npos ||
        hash.substr(0, prefix.size()) != prefix) {
        return "The password hash is not an argon2id hash of this engine";
    }
    std::size_t p = prefix.size();
    std::int64_t m = 0, t = 0, par = 0;
    // The order m, t, p is fixed, as each call starts where the last one stopped. In the example
    // above `p` goes from 15 to 22, 26 and 30, where the '$' before the salt must stand. Salt and
    // hash themselves are not examined.
    if (!hashParameter(hash, &p, "m=", &m) || !hashParameter(hash, &p, ",t=", &t) ||
        !hashParameter(hash, &p, ",p=", &par) || p >= hash.size() || hash[p] != '$') {
        return "The password hash is not an argon2id hash of this engine";
    }
    if (m < 8 || m > kMaxHashMemoryKiB || t < 1 || t > kMaxHashPasses || par != 1) {
        return "The password hash asks for m=" + std::to_string(m) + ", t=" + std::to_string(t) +
               ", p=" + std::to_string(par) + "; this engine checks hashes of at most m=" +
               std::to_string(kMaxHashMemoryKiB) + " (KiB of memory), t=" +
               std::to_string(kMaxHashPasses) + " (passes) and p=1";
    }
    return {};
}

namespace {

bool isAutoInc(const ColumnDesc& col) {
    return col.type == FieldType::Int32 && col.subType == SubType::AutoInc;
}

}  // namespace

void parseDefaults(TableMeta* meta) {
    // Gives each column an entry, Null at first, so that storedValues can index by column even
    // when defaultText is shorter than the column list.
    meta->defaults.assign(meta->columns.size(), Null{});
    for (std::size_t i = 0; i < meta->columns.size() && i < meta->defaultText.size(); ++i) {
        if (meta->defaultText[i]) {
            Value v;
            // A text that does not convert leaves the default Null; no error is reported from
            // here.
            if (valueFromText(meta->columns[i], *meta->defaultText[i], &v)) {
                meta->defaults[i] = v;
            }
        }
    }
}

// Converts the record column by column and stops at the first error, so `out` is complete only
// when Ok is returned. The order within a column matters: default, conversion, autoincrement
// range, then the required check.
Status storedValues(const TableMeta& meta, const std::string& path, const Record& rec,
                    bool forInsert, std::vector<SqlVal>* out) {
    if (rec.size() != meta.columns.size()) {
        return Status::error(Code::InvalidParameter, tableContext(path))
            .with("the record has " + std::to_string(rec.size()) + " values for " +
                  std::to_string(meta.columns.size()) + " columns");
    }
    out->resize(rec.size());
    for (std::size_t i = 0; i < rec.size(); ++i) {
        const ColumnDesc& col = meta.columns[i];
        // In an insert a Null means "not given" and takes the column's default, so a caller cannot
        // store NULL in a column whose default is another value. In an update a Null stays Null.
        const Value& v = forInsert && isNull(rec[i]) ? meta.defaults[i] : rec[i];
        Status s = toSql(col, v, &(*out)[i]);
        if (!s) {
            return s.with(tableContext(path));
        }
        // Only numbers are tested, so an insert may leave the autoincrement column Null; 0 and
        // negative numbers are refused.
        if (forInsert && isAutoInc(col) && (*out)[i].kind == SqlVal::Int &&
            ((*out)[i].i < 1 || (*out)[i].i > kMaxAutoIncNumber)) {
            // A number given for a new row must be one the column could have given out.
            return Status::error(Code::InvalidValue,
                                 "Field: " + col.name + " (autoincrement numbers run from 1 to " +
                                     std::to_string(kMaxAutoIncNumber) + ", not " +
                                     std::to_string((*out)[i].i) + ")")
                .with(tableContext(path));
        }
        // Testing the converted value lets a default satisfy a required column. An autoincrement
        // column is exempt, since its number need not be supplied by the caller.
        if ((*out)[i].kind == SqlVal::Null && meta.checks[i].required && !isAutoInc(col)) {
            return Status::error(Code::RequiredValueMissing, "Field: " + col.name)
                .with(tableContext(path));
        }
    }
    return Status::ok();
}

// The text is made anew from the stored value, so it may be spelled differently from the one in
// the definition. `column` counts from 0 and is not checked.
std::optional<std::string> CheckedTableDef::defaultText(std::size_t column) const {
    if (!defaults[column]) {
        return std::nullopt;
    }
    const ColumnDesc& d = columns[column];
    return valueToText(d, fromSql(d, *defaults[column]));
}

// Returns at the first fault found. `out` is cleared at the start and filled along the way, so
// after an error it may hold some of the columns and must not be used.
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
        // Double quotes and line breaks are refused anywhere in a name, and so is an empty name.
        if (c.name.empty() || c.name.find_first_of("\"\n\r") != std::string::npos) {
            return invalid("Field: " + c.name + " (not a valid column name)");
        }
        for (const auto& r : reserved) {
            if (equalsNoCase(c.name, r)) {
                return invalid(field + " (the name is reserved)");
            }
        }
        // Comparing with the earlier columns is enough to find each pair, and letter case does not
        // count: "Id" after "ID" is a duplicate.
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
        // Column numbers start at 1, while the vectors in `out` start at 0. The second size is
        // passed on only for Bcd and is 0 for other types.
        ColumnDesc d = makeColumnDesc(static_cast<int>(i) + 1, c.name, c.type, c.subType,
                                      c.units1, c.type == FieldType::Bcd ? c.units2 : 0);
        std::optional<SqlVal> dv;
        if (c.defaultValue) {
            Value v;
            // The default takes both conversions now, text to value and value to SQL, so a bad one
            // is refused with the definition and not at a later insert.
            Status s = valueFromText(d, *c.defaultValue, &v);
            SqlVal sv;
            if (s) {
                s = toSql(d, v, &sv);
            }
            if (!s) {
                return invalid(field + " (the default value is not valid)");
            }
            // A default that converts to NULL is kept as no default, and defaultText then returns
            // nothing for it.
            if (sv.kind != SqlVal::Null) {
                dv = sv;
            }
        }
        // The three vectors grow together, one entry for each column, so one index serves them
        // all.
        out->columns.push_back(d);
        out->defaults.push_back(dv);
        out->required.push_back(c.required);
    }
    if (autoIncs > 1) {
        return invalid("a table can have one autoincrement column");
    }
    // Names become column numbers in the order of the key. For columns "id" and "name", a key on
    // "NAME" finds number 2 and sets required[1].
    for (const auto& name : def.primaryKey) {
        int found = 0;
        for (const auto& d : out->columns) {
            if (equalsNoCase(d.name, name)) {
                found = d.number;
            }
        }
        // Zero can mean "not found" because column numbers start at 1.
        if (found == 0) {
            return invalid("Field: " + name + " (the primary key names an unknown column)");
        }
        // Comparing numbers instead of names also catches one column named in two spellings, such
        // as "Id" and "ID".
        for (int n : out->primaryKey) {
            if (n == found) {
                return invalid("Field: " + name + " (named twice in the primary key)");
            }
        }
        out->primaryKey.push_back(found);
        // A key column becomes required even if the definition did not say so.
        out->required[static_cast<std::size_t>(found - 1)] = true;
    }
    return Status::ok();
}

Status hashTablePassword(const std::string& password, const std::string& context,
                         std::string* hash) {
    if (password.empty()) {
        return Status::error(Code::InvalidParameter, context).with("the password is empty");
    }
    // The limit counts bytes, not characters, so a password with letters beyond ASCII reaches it
    // sooner.
    if (password.size() > 255) {
        return Status::error(Code::PasswordTooLong, context);
    }
    // sodium_init returns 1 when the library is already running, so only a negative result is a
    // failure and repeated calls do no harm.
    if (sodium_init() < 0) {
        return Status::error(Code::Internal, "the password library could not be started");
    }
    char buf[crypto_pwhash_STRBYTES];
    // The costs chosen here lie within those passwordHashFault accepts; raising them without its
    // limits would make new hashes fail that check. Each call draws a new salt, so equal passwords
    // give different hashes and cannot be compared as strings.
    if (crypto_pwhash_str(buf, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        return Status::error(Code::Internal, "the password could not be hashed");
    }
    *hash = buf;
    return Status::ok();
}

bool tablePasswordMatches(const std::string& hash, const std::string& password) {
    // An empty password never matches, in keeping with hashTablePassword, and costs no hashing.
    // The verification takes its memory and passes from the hash string itself, so a stored hash
    // should go through passwordHashFault first.
    return !password.empty() && sodium_init() >= 0 &&
           crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0;
}

}  // namespace firma::engine::detail
