/*
 * Creates, reads and changes the table descriptions that firma_tables, firma_columns and
 * firma_indexes hold on the server. readPgTable turns the rows of one query into a checked
 * PgTable, from which the index, count and password functions start. Creating a table or an index
 * changes the real relation and its description in one transaction, so that neither stays without
 * the other, and sees to the count triggers there. Bulk loads stream rows through COPY, while
 * pgInsertStatement serves single inserts; both take automatic numbers from autoinc_next under the
 * lock of the table's firma_tables row.
 */
#include "engine/pg/Schema.h"

#include <algorithm>
#include <charconv>

#include "engine/pg/ColumnTypes.h"
#include "engine/pg/RowCount.h"
#include "engine/core/TableDefinition.h"
#include "engine/core/TableDefinition.h"
#include "engine/pg/Watch.h"

namespace firma::engine::detail {

namespace {

// readPgTable refuses a table whose stored version is higher, so raising this number shuts out
// engines built with the lower one.
constexpr int kPgFormatVersion = 1;

// IF NOT EXISTS lets createPgTable run this before each creation. Names are unique regardless of
// case through the index on lower(name), and the lookups compare lower(name) too. Key columns are
// stored as text, a list of column numbers counted from 1, such as 1,3.
const char* const kMetadataTables =
    "CREATE TABLE IF NOT EXISTS firma_tables ("
    " id serial PRIMARY KEY,"
    " name text NOT NULL,"
    " sql_table text NOT NULL,"
    " primary_key text NOT NULL DEFAULT '',"
    " password_hash text,"
    " autoinc_next bigint NOT NULL DEFAULT 1,"
    " format_version integer NOT NULL DEFAULT 1);"
    "CREATE UNIQUE INDEX IF NOT EXISTS firma_tables_name ON firma_tables (lower(name));"
    "CREATE TABLE IF NOT EXISTS firma_columns ("
    " table_id integer NOT NULL REFERENCES firma_tables (id) ON DELETE CASCADE,"
    " number integer NOT NULL,"
    " name text NOT NULL,"
    " type integer NOT NULL,"
    " subtype integer NOT NULL,"
    " units1 integer NOT NULL,"
    " units2 integer NOT NULL,"
    " required boolean NOT NULL,"
    " default_text text,"
    " PRIMARY KEY (table_id, number));"
    "CREATE TABLE IF NOT EXISTS firma_indexes ("
    " table_id integer NOT NULL REFERENCES firma_tables (id) ON DELETE CASCADE,"
    " name text NOT NULL,"
    " sql_name text NOT NULL,"
    " columns text NOT NULL,"
    " is_unique boolean NOT NULL,"
    " PRIMARY KEY (table_id, name))";

std::vector<int> parseNumbers(std::string_view text) {
    // A part that is no number is skipped: 2,x,5 gives 2 and 5. Empty text gives an empty list,
    // which is how a table without a primary key is stored.
    std::vector<int> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        if (comma == std::string_view::npos) {
            comma = text.size();
        }
        int n = 0;
        const auto r = std::from_chars(text.data() + start, text.data() + comma, n);
        if (r.ec == std::errc()) {
            out.push_back(n);
        }
        start = comma + 1;
    }
    return out;
}

std::string joinNumbers(const std::vector<int>& numbers) {
    std::string out;
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        out += (i ? "," : "") + std::to_string(numbers[i]);
    }
    return out;
}

// Text that does not start with a number, or holds one too large for int, gives 0, since
// from_chars then leaves n as it was.
int toInt(std::string_view text) {
    int n = 0;
    std::from_chars(text.data(), text.data() + text.size(), n);
    return n;
}

// The type a parameter is cast to where the server cannot infer it.
std::string castType(const ColumnDesc& col) {
    // Strings are cast to plain text because PostgreSQL silently shortens a value on an explicit
    // cast to a type with a length. In the same way a cast to plain numeric does not round, so the
    // column's own limits are applied when the value is stored.
    switch (col.type) {
    case FieldType::String: return "text";
    case FieldType::Blob:
        return col.subType == SubType::Memo || col.subType == SubType::FmtMemo ? "text" : "bytea";
    case FieldType::Bcd: return "numeric";
    case FieldType::Time: return "time";
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: return "timestamp";
    default: return pgColumnType(col);
    }
}

// Runs `work` in a transaction: COMMIT when it succeeds, ROLLBACK otherwise (also when it
// throws).
template <class Work>
Status inTransaction(PgConnection& conn, const std::string& context, Work&& work) {
    // The work must not begin or end a transaction itself; it asks for a rollback by returning a
    // failed Status. A COMMIT that fails also ends in rollbackIfOpen, so that the connection is
    // not left inside a transaction for the next caller. The first error is the one returned.
    PgResult r;
    Status s = conn.exec("BEGIN", &r, context);
    if (!s) {
        return s;
    }
    try {
        s = work();
    } catch (...) {
        conn.rollbackIfOpen();
        throw;
    }
    if (s) {
        s = conn.exec("COMMIT", &r, context);
    }
    if (!s) {
        conn.rollbackIfOpen();
    }
    return s;
}

Status run(PgConnection& conn, const std::string& sql, std::vector<SqlVal> params,
           const std::string& context, PgResult* out = nullptr) {
    PgResult r;
    return conn.query(SqlStatement{sql, std::move(params)}, out ? out : &r, context);
}

// A value in COPY's text form.
void appendCopyValue(const SqlVal& v, std::string* out) {
    static const char* hex = "0123456789abcdef";
    switch (v.kind) {
    // A text value made of the same two characters stays distinct from NULL, because its backslash
    // is doubled below.
    case SqlVal::Null: *out += "\\N"; return;
    case SqlVal::Int: *out += std::to_string(v.i); return;
    case SqlVal::Real: *out += sqlLiteral(v); return;
    case SqlVal::Text:
        // Tab and newline separate fields and rows in COPY's text form, and a backslash begins an
        // escape, so inside a value they must be written as escapes or the row would be split
        // wrongly.
        for (char c : v.s) {
            switch (c) {
            case '\\': *out += "\\\\"; break;
            case '\t': *out += "\\t"; break;
            case '\n': *out += "\\n"; break;
            case '\r': *out += "\\r"; break;
            default: *out += c; break;
            }
        }
        return;
    case SqlVal::Blob:
        *out += "\\\\x";
        // The bytes 0A FF become \\x0aff: COPY reduces the double backslash to one, and bytea then
        // reads its hex form. The unsigned type keeps bytes above 7F from giving a negative index
        // into the digits.
        for (unsigned char c : v.s) {
            *out += hex[c >> 4];
            *out += hex[c & 15];
        }
        return;
    }
}

}  // namespace

std::string serverTableName(const std::string& name) {
    // Only the last extension goes: ORDERS.DB gives ORDERS and a.b.db gives a.b. A name whose only
    // dot comes first is kept whole, so the result is empty only for an empty name.
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string serverTablePath(const std::string& alias, const std::string& name) {
    return alias + ":" + name;
}

const std::string& pgTableDescriptionQuery() {
    // One statement reads table, columns and indexes, so that all three are of one moment. The
    // first column tells the parts apart (0 table, 1 column, 2 index), and shorter parts are
    // filled with NULL to nine columns. There is no ORDER BY, so the reader must not rely on the
    // order of rows. Booleans are cast to text and arrive as true or false. to_regclass gives NULL
    // for a missing relation instead of failing, and the table then reads as not writable.
    static const std::string sql =
        "SELECT 0, t.id::text, t.name, t.sql_table, t.primary_key, t.password_hash,"
        " (c.oid IS NOT NULL AND has_table_privilege(c.oid, 'INSERT, UPDATE, DELETE'))::text,"
        " t.format_version::text, NULL"
        " FROM firma_tables t LEFT JOIN pg_class c ON c.oid = to_regclass(quote_ident(t.sql_table))"
        " WHERE lower(t.name) = lower($1::text)"
        " UNION ALL SELECT 1, col.number::text, col.name, col.type::text, col.subtype::text,"
        " col.units1::text, col.units2::text, col.required::text, col.default_text"
        " FROM firma_columns col JOIN firma_tables t ON t.id = col.table_id"
        " WHERE lower(t.name) = lower($1::text)"
        " UNION ALL SELECT 2, ix.name, ix.sql_name, ix.columns, ix.is_unique::text, NULL, NULL,"
        " NULL, NULL"
        " FROM firma_indexes ix JOIN firma_tables t ON t.id = ix.table_id"
        " WHERE lower(t.name) = lower($1::text)";
    return sql;
}

// Fills *out from the description alone; the data table's rows are not touched. When a check
// fails, *out may already be partly filled, so callers must look at the Status before using it.
Status readPgTable(PgConnection& conn, const std::string& name, const std::string& path,
                   PgTable* out) {
    const std::string context = tableContext(path);
    PgResult r;
    Status s = run(conn, pgTableDescriptionQuery(), {sqlText(serverTableName(name))}, context, &r);
    if (!s) {
        if (s.code() == Code::TableNotFound) {  // no metadata at all: no table of ours
            return Status::error(Code::TableNotFound, context).with(conn.context());
        }
        return s;
    }
    *out = PgTable{};
    TableMeta& meta = out->meta;
    bool found = false;
    // Column rows are only noted here and built after the loop, because the columns must be made
    // in the order of their numbers, and the result has no set order.
    std::vector<std::pair<int, int>> columnOrder;  // number, row
    for (int i = 0; i < r.rows(); ++i) {
        const int part = toInt(r.text(i, 0));
        if (part == 0) {
            found = true;
            out->id = toInt(r.text(i, 1));
            out->name = std::string(r.text(i, 2));
            meta.sqlTable = std::string(r.text(i, 3));
            meta.primaryKey = parseNumbers(r.text(i, 4));
            meta.passwordHash = r.isNull(i, 5) ? std::string() : std::string(r.text(i, 5));
            out->writable = r.text(i, 6) == "true";
            // With version 1 here, a table stored as version 2 is refused instead of being read by
            // rules that may no longer fit.
            if (toInt(r.text(i, 7)) > kPgFormatVersion) {
                return Status::error(Code::NotATable, context)
                    .with("the table was written by a newer version of this engine");
            }
        } else if (part == 1) {
            columnOrder.emplace_back(toInt(r.text(i, 1)), i);
        } else {
            TableMeta::Index ix;
            ix.desc.name = std::string(r.text(i, 1));
            ix.sqlName = std::string(r.text(i, 2));
            ix.desc.keyColumns = parseNumbers(r.text(i, 3));
            ix.desc.unique = r.text(i, 4) == "true";
            meta.indexes.push_back(ix);
        }
    }
    if (!found) {
        return Status::error(Code::TableNotFound, context).with(conn.context());
    }
    std::sort(columnOrder.begin(), columnOrder.end());
    for (const auto& [number, i] : columnOrder) {
        // Columns are numbered from 1 by their place, while the vectors count from 0. columns,
        // checks and defaultText grow together, so that one index serves all three.
        const int n = static_cast<int>(meta.columns.size()) + 1;
        meta.columns.push_back(makeColumnDesc(
            n, std::string(r.text(i, 2)), static_cast<FieldType>(toInt(r.text(i, 3))),
            static_cast<SubType>(toInt(r.text(i, 4))), toInt(r.text(i, 5)), toInt(r.text(i, 6))));
        ValidityCheck vc;
        vc.column = n;
        vc.required = r.text(i, 7) == "true";
        // NULL means no default, which differs from a default that is empty text.
        vc.hasDefault = !r.isNull(i, 8);
        meta.checks.push_back(vc);
        meta.defaultText.push_back(r.isNull(i, 8) ? std::nullopt
                                                  : std::optional<std::string>(r.text(i, 8)));
    }
    if (meta.columns.empty()) {
        return Status::error(Code::NotATable, context).with("the table has no column description");
    }
    // Key numbers are checked here once, because later code such as orderColumns subtracts 1 and
    // indexes the columns without a test of its own. With 5 columns, 0 and 6 are both refused.
    for (int n : meta.primaryKey) {
        if (n < 1 || n > static_cast<int>(meta.columns.size())) {
            return Status::error(Code::NotATable, context)
                .with("the primary key names an unknown column");
        }
    }
    for (const auto& ix : meta.indexes) {
        for (int n : ix.desc.keyColumns) {
            if (n < 1 || n > static_cast<int>(meta.columns.size())) {
                return Status::error(Code::NotATable, context)
                    .with("an index names an unknown column");
            }
        }
    }
    std::sort(meta.indexes.begin(), meta.indexes.end(),
              [](const TableMeta::Index& a, const TableMeta::Index& b) {
                  return a.desc.name < b.desc.name;
              });
    parseDefaults(&meta);
    // The number of columns stands for no automatic column. Users of the field therefore compare
    // it with the size before they index with it.
    out->autoincColumn = meta.columns.size();
    for (std::size_t i = 0; i < meta.columns.size(); ++i) {
        if (meta.columns[i].type == FieldType::Int32 &&
            meta.columns[i].subType == SubType::AutoInc) {
            out->autoincColumn = i;
        }
    }
    return Status::ok();
}

namespace {

// The names of every column of the primary key and of the named indexes.
std::vector<std::string> orderColumns(const TableMeta& meta) {
    // Needs column numbers already checked against the columns, as readPgTable does. Names keep
    // the order in which they are first met.
    std::vector<std::string> out;
    auto add = [&](int n) {
        const std::string& name = meta.columns[static_cast<std::size_t>(n - 1)].name;
        // A column in several keys is listed once: a primary key on 1,2 and an index on 2,3 give
        // the names of 1, 2 and 3, so the trigger's condition tests each column a single time.
        if (std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    };
    for (int n : meta.primaryKey) {
        add(n);
    }
    for (const auto& ix : meta.indexes) {
        for (int n : ix.desc.keyColumns) {
            add(n);
        }
    }
    return out;
}

// Inside the caller's transaction: the triggers made again when the table keeps its count
// (firma_tables.count_check set; read so that metadata made before counts were kept does
// without).
Status keepCountAgain(PgConnection& conn, const PgTable& table, const std::string& context) {
    PgResult kept;
    // Reading the column through to_jsonb gives NULL where firma_tables has no count_check. Naming
    // the column directly would be an error there, and in PostgreSQL an error makes the rest of
    // the caller's transaction fail.
    Status s = run(conn,
                   "SELECT 1 FROM firma_tables t WHERE t.id = $1 AND "
                   "(to_jsonb(t) ->> 'count_check') IS NOT NULL",
                   {sqlInt(table.id)}, context, &kept);
    if (!s || kept.rows() == 0) {
        return s;
    }
    return keepPgRowCount(conn, table.id, table.meta.sqlTable, orderColumns(table.meta), context);
}

}  // namespace

Status createPgTable(PgConnection& conn, const std::string& name, const TableDef& def,
                     const std::string& path) {
    const std::string context = tableContext(path);
    const std::string table = serverTableName(name);
    // The size is in bytes, as is PostgreSQL's limit of 63 for an identifier. The longest name
    // with _primary added takes 50 + 8 = 58, so it is not cut short.
    if (table.empty() || table.size() > 50) {
        return Status::error(Code::InvalidParameter, context)
            .with("a table name on a server has 1 to 50 characters before its extension");
    }
    CheckedTableDef checked;
    // The row id's name is passed as reserved, because the table gets a column of that name below.
    Status s = checkTableDef(def, context, {PgDialect::rowid()}, &checked);
    if (!s) {
        return s;
    }
    PgResult r;
    // Run before the transaction begins, so the metadata tables remain even when the creation that
    // follows fails or finds the name taken.
    s = conn.exec(kMetadataTables, &r, context);
    if (!s) {
        return s;
    }
    return inTransaction(conn, context, [&]() -> Status {
        // Only one creation of a name at a time: the second waits here and then finds it.
        Status t = run(conn, "LOCK TABLE firma_tables IN SHARE ROW EXCLUSIVE MODE", {}, context);
        PgResult taken;
        if (t) {
            // The second SELECT also finds a relation that has this name on the server but no row
            // in firma_tables, such as a table made by psql. CREATE TABLE would fail on it.
            t = run(conn,
                    "SELECT 1 FROM firma_tables WHERE lower(name) = lower($1::text) UNION ALL "
                    "SELECT 1 WHERE to_regclass(quote_ident($1::text)) IS NOT NULL",
                    {sqlText(table)}, context, &taken);
        }
        if (!t) {
            return t;
        }
        if (taken.rows() > 0) {
            return Status::error(Code::TableExists, context).with(conn.context());
        }
        // The server's primary key is the row id, which GENERATED ALWAYS keeps ordinary inserts
        // from setting. The key columns of the definition get a unique index of their own instead.
        std::string sql = "CREATE TABLE " + quoteIdent(table) + " (" + PgDialect::rowid() +
                          " bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY";
        for (std::size_t i = 0; i < checked.columns.size(); ++i) {
            const ColumnDesc& d = checked.columns[i];
            sql += ", " + quoteIdent(d.name) + " " + pgColumnType(d);
            if (checked.required[i]) {
                sql += " NOT NULL";
            }
            if (checked.defaults[i]) {
                sql += " DEFAULT " + pgLiteral(*checked.defaults[i]);
            }
        }
        sql += ")";
        t = conn.exec(sql, &r, context);
        if (t && !checked.primaryKey.empty()) {
            // NULLS FIRST has to be written out, since an ascending index in PostgreSQL puts NULL
            // last by default. A primary key constraint could not carry this order.
            std::string cols;
            for (int n : checked.primaryKey) {
                cols += (cols.empty() ? "" : ", ") +
                        quoteIdent(checked.columns[static_cast<std::size_t>(n - 1)].name) +
                        " NULLS FIRST";
            }
            t = conn.exec("CREATE UNIQUE INDEX " + quoteIdent(table + "_primary") + " ON " +
                              quoteIdent(table) + " (" + cols + ")",
                          &r, context);
        }
        PgResult id;
        if (t) {
            t = run(conn,
                    "INSERT INTO firma_tables (name, sql_table, primary_key, format_version) "
                    "VALUES ($1, $1, $2, $3) RETURNING id::text",
                    {sqlText(table), sqlText(joinNumbers(checked.primaryKey)),
                     sqlInt(kPgFormatVersion)},
                    context, &id);
        }
        // The loop stops at the first failed insert. Testing t first also keeps id from being read
        // when the statement that should have returned it has failed.
        for (std::size_t i = 0; t && i < checked.columns.size(); ++i) {
            const ColumnDesc& d = checked.columns[i];
            const std::optional<std::string> text = checked.defaultText(i);
            // Given a value only when the column has a default, so that readPgTable can tell no
            // default from an empty one.
            SqlVal defaultText;
            if (text) {
                defaultText = sqlText(*text);
            }
            t = run(conn,
                    "INSERT INTO firma_columns (table_id, number, name, type, subtype, units1,"
                    " units2, required, default_text) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
                    {sqlInt(toInt(id.text(0, 0))), sqlInt(d.number), sqlText(d.name),
                     sqlInt(static_cast<int>(d.type)), sqlInt(static_cast<int>(d.subType)),
                     sqlInt(d.units1), sqlInt(d.units2), sqlInt(checked.required[i] ? 1 : 0),
                     defaultText},
                    context);
        }
        if (t) {
            // The table keeps its count of rows from the start.
            std::vector<std::string> keys;
            // A new table has no other indexes, so its primary key is the whole list.
            // createPgIndex extends the watched columns later through keepCountAgain.
            for (int n : checked.primaryKey) {
                keys.push_back(checked.columns[static_cast<std::size_t>(n - 1)].name);
            }
            t = keepPgRowCount(conn, toInt(id.text(0, 0)), table, keys, context);
        }
        if (t) {
            // Every change to the table is told to the windows that watch it (PgWatch.h).
            PgTable made;
            // Only the id and the SQL name are filled in; the rest of this PgTable is empty and
            // cannot be relied on by the call.
            made.id = toInt(id.text(0, 0));
            made.meta.sqlTable = table;
            t = installPgChangeTrigger(conn, made, context);
        }
        return t;
    });
}

Status createPgIndex(PgConnection& conn, const std::string& name, const IndexDef& def,
                     const std::string& path) {
    const std::string context = tableContext(path);
    // Description, index and triggers are committed together: a failure at any step, also after
    // CREATE INDEX, takes the new index away again.
    return inTransaction(conn, context, [&]() -> Status {
        PgTable table;
        Status s = readPgTable(conn, name, path, &table);
        if (s) {
            // Kept from other changes of the description until the commit.
            s = run(conn, "SELECT 1 FROM firma_tables WHERE id = $1 FOR UPDATE",
                    {sqlInt(table.id)}, context);
        }
        if (!s) {
            return s;
        }
        const TableMeta& meta = table.meta;
        // The name becomes part of an SQL identifier and of error texts; a quote or line break in
        // it is refused before any SQL is built from it.
        if (def.name.empty() || def.name.find_first_of("\"\n\r") != std::string::npos) {
            return Status::error(Code::InvalidParameter, context)
                .with("Index: " + def.name + " (not a valid index name)");
        }
        if (def.columns.empty()) {
            return Status::error(Code::InvalidParameter, context)
                .with("Index: " + def.name + " (an index needs at least one column)");
        }
        for (const auto& ix : meta.indexes) {
            if (equalsNoCase(ix.desc.name, def.name)) {
                return Status::error(Code::IndexExists, context).with("Index: " + def.name);
            }
        }
        std::vector<int> cols;
        std::string colSql;
        bool nullable = false;
        for (const auto& column : def.columns) {
            // Column numbers start at 1, so 0 can mean not found. The name is matched without
            // regard to case, but the SQL below uses the spelling stored in the description.
            int found = 0;
            for (const auto& c : meta.columns) {
                if (equalsNoCase(c.name, column)) {
                    found = c.number;
                }
            }
            if (found == 0) {
                return Status::error(Code::InvalidParameter, context)
                    .with("Field: " + column + " (the index names an unknown column)")
                    .with("Index: " + def.name);
            }
            const auto c = static_cast<std::size_t>(found - 1);
            colSql += (cols.empty() ? "" : ", ") + quoteIdent(meta.columns[c].name) + " NULLS FIRST";
            // One optional column is enough: with A required and B optional, keys on A,B can hold
            // NULL.
            nullable = nullable || !meta.checks[c].required;
            cols.push_back(found);
        }
        const std::string sqlName = meta.sqlTable + "_" + def.name;
        // The parenthesis is left open so that each index below can close the list at once or add
        // the row id first.
        const std::string on = " ON " + quoteIdent(meta.sqlTable) + " (" + colSql;
        PgResult r;
        // The row id must stay out of a unique index: it differs in each row, so every key would
        // count as new and duplicates would pass. PostgreSQL lets several rows share a key that
        // contains NULL, and those rows need the second index for a definite order. When all
        // columns are required, the unique key alone gives that order.
        if (def.unique) {
            s = conn.exec("CREATE UNIQUE INDEX " + quoteIdent(sqlName) + on + ")", &r, context);
            if (s && nullable) {
                // Rows with NULL keys are ordered by their row number too.
                s = conn.exec("CREATE INDEX " + quoteIdent(sqlName + "_order") + on + ", " +
                                  PgDialect::rowid() + ")",
                              &r, context);
            }
        } else {
            // Rows may share a key here, so the row id is added to the index to settle the order
            // among equal keys.
            s = conn.exec("CREATE INDEX " + quoteIdent(sqlName) + on + ", " + PgDialect::rowid() + ")",
                          &r, context);
        }
        if (s) {
            s = run(conn,
                    "INSERT INTO firma_indexes (table_id, name, sql_name, columns, is_unique) "
                    "VALUES ($1, $2, $3, $4, $5)",
                    {sqlInt(table.id), sqlText(def.name), sqlText(sqlName), sqlText(joinNumbers(cols)),
                     sqlInt(def.unique ? 1 : 0)},
                    context);
        }
        // The new index is added to the description in memory first, because orderColumns reads
        // the columns to watch from there and not from the server.
        if (s) {
            // A table that keeps its count watches the new index's columns too.
            table.meta.indexes.push_back({IndexDesc{def.name, cols, false, def.unique}, sqlName});
            s = keepCountAgain(conn, table, context);
        }
        // CREATE UNIQUE INDEX fails this way when rows already in the table share a key, and the
        // name tells the caller which index was refused.
        if (!s && s.code() == Code::KeyViolation) {
            s.with("Index: " + def.name);
        }
        return s;
    });
}

Status keepPgRowCount(PgConnection& conn, const std::string& name, const std::string& path) {
    const std::string context = tableContext(path);
    // Works whether or not the table kept a count before, unlike keepCountAgain, which leaves a
    // table without one alone. The rows are counted afresh, and the transaction supplied here is
    // the one that the inner keepPgRowCount requires for its table lock.
    return inTransaction(conn, context, [&]() -> Status {
        PgTable table;
        Status s = readPgTable(conn, name, path, &table);
        if (s) {
            s = run(conn, "SELECT 1 FROM firma_tables WHERE id = $1 FOR UPDATE",
                    {sqlInt(table.id)}, context);
        }
        if (s) {
            s = keepPgRowCount(conn, table.id, table.meta.sqlTable, orderColumns(table.meta),
                               context);
        }
        return s;
    });
}

Status setPgPasswordHash(PgConnection& conn, const std::string& name, const std::string& hash,
                         const std::string& path) {
    const std::string context = tableContext(path);
    PgTable table;
    Status s = readPgTable(conn, name, path, &table);
    if (!s) {
        return s;
    }
    // An empty hash is passed as an empty SqlVal, not as empty text. A single UPDATE commits by
    // itself, so no transaction is opened.
    return run(conn, "UPDATE firma_tables SET password_hash = $2 WHERE id = $1",
               {sqlInt(table.id), hash.empty() ? SqlVal{} : sqlText(hash)}, context);
}

std::string pgInsertStatement(const PgTable& table) {
    const TableMeta& meta = table.meta;
    const std::size_t n = meta.columns.size();
    // The row id comes first in RETURNING and the columns follow in their order, the layout that
    // PgCursor's readRows expects.
    std::string cols, values, returning = PgDialect::rowid();
    for (std::size_t i = 0; i < n; ++i) {
        const std::string c = quoteIdent(meta.columns[i].name);
        cols += (i ? ", " : "") + c;
        returning += ", " + c;
        // Parameters $1 to $n follow the column order. The automatic column takes number.v in the
        // list of values, yet keeps its own parameter, so the numbering of the others does not
        // shift.
        values += (i ? ", " : "") +
                  (i == table.autoincColumn ? std::string("number.v")
                                            : "$" + std::to_string(i + 1) + "::" +
                                                  castType(meta.columns[i]));
    }
    const std::string into = "INSERT INTO " + quoteIdent(meta.sqlTable) + " (" + cols + ") ";
    // Without an automatic column the statement has n parameters; with one, the caller must also
    // pass the table's id as $n+1.
    if (table.autoincColumn == n) {
        return into + "VALUES (" + values + ") RETURNING " + returning;
    }
    // The number: the value given, else the next one; the next one moves past either.
    const std::string given = "$" + std::to_string(table.autoincColumn + 1) + "::bigint";
    // Suppose autoinc_next is 8. With no number given it becomes 9, and RETURNING, which sees the
    // new value, yields 9 - 1 = 8. A given 20 is used and moves it to 21; a given 3 is used and
    // leaves it at 8. The UPDATE locks the row until the commit, so two inserts at once cannot
    // draw the same number.
    return "WITH number AS (UPDATE firma_tables SET autoinc_next = GREATEST(autoinc_next, "
           "COALESCE(" + given + ", autoinc_next) + 1) WHERE id = $" + std::to_string(n + 1) +
           " RETURNING COALESCE(" + given + ", autoinc_next - 1) AS v) " + into + "SELECT " +
           values + " FROM number RETURNING " + returning;
}

Status insertPgRows(PgConnection& conn, const PgTable& table, const RowSource& next,
                    const ProgressFn& progress, std::int64_t* inserted, const std::string& path) {
    const std::string context = tableContext(path);
    const TableMeta& meta = table.meta;
    std::int64_t count = 0;
    Status s = inTransaction(conn, context, [&]() -> Status {
        PgResult r;
        std::int64_t nextNumber = 1;
        // FOR UPDATE holds the counter for the whole load. Numbers can then be handed out in
        // memory, since a single insert that needs one waits for this transaction to end.
        Status t = run(conn, "SELECT autoinc_next::text FROM firma_tables WHERE id = $1 FOR UPDATE",
                       {sqlInt(table.id)}, context, &r);
        if (!t) {
            return t;
        }
        if (r.rows() == 1) {
            nextNumber = std::strtoll(std::string(r.text(0, 0)).c_str(), nullptr, 10);
        }
        std::string cols;
        for (std::size_t i = 0; i < meta.columns.size(); ++i) {
            cols += (i ? ", " : "") + quoteIdent(meta.columns[i].name);
        }
        // The column list fixes the order of the fields, which must match that of the values
        // written for each row below.
        t = conn.exec("COPY " + quoteIdent(meta.sqlTable) + " (" + cols + ") FROM STDIN", &r,
                      context);
        if (!t) {
            return t;
        }
        std::string chunk;
        Record rec;
        std::vector<SqlVal> values;
        // The row source may throw in the middle of the COPY. While a COPY is open the connection
        // takes no other statement, so it is ended before the exception goes on to inTransaction,
        // which then rolls back.
        try {
            while (t && next(&rec)) {
                t = storedValues(meta, path, rec, true, &values);
                if (!t) {
                    break;
                }
                // False when the table has no automatic column, as the index then equals the
                // number of values.
                if (table.autoincColumn < values.size()) {
                    SqlVal& v = values[table.autoincColumn];
                    if (v.kind == SqlVal::Null) {
                        v = sqlInt(nextNumber);
                    }
                    // From 8, a row without a number gets 8 and the next is 9. A row that brings
                    // 20 moves it to 21, while one that brings 3 leaves it as it is.
                    nextNumber = std::max(nextNumber, v.i + 1);
                }
                for (std::size_t i = 0; i < values.size(); ++i) {
                    if (i) {
                        chunk += '\t';
                    }
                    appendCopyValue(values[i], &chunk);
                }
                chunk += '\n';
                ++count;
                // Rows are gathered and sent once they reach 262144 bytes, so that memory stays
                // bounded however many rows there are, apart from the size of a single row.
                if (chunk.size() >= 256 * 1024) {
                    t = conn.copyData(chunk, context);
                    chunk.clear();
                }
                // The count includes rows still waiting in the chunk, so progress tells of rows
                // prepared, not of rows that the server has accepted.
                if (t && progress) {
                    progress(count);
                }
            }
        } catch (...) {
            (void)conn.copyEnd(context, "the rows to load could not be read");
            throw;
        }
        // The last rows seldom fill a chunk and would be lost without this send.
        if (t && !chunk.empty()) {
            t = conn.copyData(chunk, context);
        }
        // A refused row ends the load: the COPY is given up and the transaction rolled back.
        Status ended = conn.copyEnd(context, t ? nullptr : "a row was refused");
        // An earlier error is kept, as it names the real cause. Otherwise the result of ending the
        // COPY decides, because the server may report a bad value or a duplicate key only then.
        if (t) {
            t = ended;
        }
        // Written once, after the COPY has ended and the connection takes statements again. It
        // commits with the rows, so a failed load leaves the counter where it was.
        if (t && table.autoincColumn < meta.columns.size()) {
            t = run(conn, "UPDATE firma_tables SET autoinc_next = $2 WHERE id = $1",
                    {sqlInt(table.id), sqlInt(nextNumber)}, context);
        }
        return t;
    });
    // A failed load was rolled back as a whole, so the number reported is 0 even when many rows
    // had been sent.
    if (inserted) {
        *inserted = s ? count : 0;
    }
    return s;
}

}  // namespace firma::engine::detail
