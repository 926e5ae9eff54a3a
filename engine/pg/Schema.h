// Inside the server driver: Firma's tables on a PostgreSQL server and what describes them.
//
// A table's name on a server is its name without the extension, letters' case ignored:
// "NAIM.db", "NAIM.DB" and "naim" are one table, kept as the PostgreSQL table "NAIM" (named
// as it was first created). Tables and metadata live in the session's schema (search_path).
//
// Each data table holds, before the table's own columns,
//   firma_rowid  bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY
// the row number that breaks ties in every order and that record locks and bookmarks name.
// Columns have the types of ColumnTypes.h; required and primary key columns are NOT NULL.
// Indexes sort NULL first (NULLS FIRST), as the keyset orders: the primary key is the unique
// index "<table>_primary" on its columns; a named index N is "<table>_<N>" on its columns and
// firma_rowid (a unique one on its columns alone, with a second index on its columns and
// firma_rowid when a column may be NULL).
//
// The metadata, in three tables made by the first table created:
//   firma_tables   id, name (the table's name), sql_table, primary_key (column numbers "1,2"),
//                  password_hash (salted argon2id or NULL), autoinc_next, format_version
//   firma_columns  table_id, number, name, type, subtype, units1, units2, required,
//                  default_text (the engine's column types and sizes, checks and defaults)
//   firma_indexes  table_id, name, sql_name, columns (column numbers), is_unique
// An autoincrement column is numbered by the engine from autoinc_next, which the inserting
// statement moves on under the row lock of its firma_tables row, so that numbers are never
// given twice, even after their rows are deleted.
#pragma once

#include <cstdint>
#include <string>

#include "engine/Admin.h"
#include "engine/pg/Connection.h"
#include "engine/core/TableDefinition.h"

namespace firma::engine::detail {

struct PgTable {
    int id = 0;              // firma_tables.id: the first key of the table's advisory locks
    std::string name;        // as the metadata names it
    TableMeta meta;          // sqlTable, columns, checks, defaults, keys, indexes, password
    bool writable = false;   // the user may insert, update and delete its rows
    std::size_t autoincColumn = 0;  // index of the autoincrement column, or columns.size()
};

// "NAIM.db" -> "NAIM".
std::string serverTableName(const std::string& name);
// How errors and TableInfo::path name a server table: "FIRMA:NAIM.db" (alias, then the table's
// name as given), the form firma-admin reads. Every function below takes it as `path` and
// names the table in its errors as "Table: FIRMA:NAIM.db".
std::string serverTablePath(const std::string& alias, const std::string& name);

// The one statement that reads a table's description: $1 is the table's name.
const std::string& pgTableDescriptionQuery();
// Reads a table's description (defaults parsed). TableNotFound when there is none.
Status readPgTable(PgConnection& conn, const std::string& name, const std::string& path,
                   PgTable* out);

// Creates a table with its metadata, in one transaction. TableExists when the name is taken.
Status createPgTable(PgConnection& conn, const std::string& name, const TableDef& def,
                     const std::string& path);
// Adds a named index, in one transaction. IndexExists, InvalidParameter as on a table file.
Status createPgIndex(PgConnection& conn, const std::string& name, const IndexDef& def,
                     const std::string& path);
// Makes the table keep its count of rows (RowCount.h), counting them once, in one
// transaction; again for a table that keeps it already (counted afresh).
Status keepPgRowCount(PgConnection& conn, const std::string& name, const std::string& path);
// Stores (or with an empty hash removes) a table's password hash.
Status setPgPasswordHash(PgConnection& conn, const std::string& name, const std::string& hash,
                         const std::string& path);

// Inserts many rows in one transaction (COPY), with the cursor's defaults, checks and
// numbering; all or nothing. See engine::insertRows.
Status insertPgRows(PgConnection& conn, const PgTable& table, const RowSource& next,
                    const ProgressFn& progress, std::int64_t* inserted, const std::string& path);

// The INSERT of one row of `table` with its values as parameters $1..$n, giving the row back;
// with an autoincrement column the number is taken from the metadata in the same statement.
std::string pgInsertStatement(const PgTable& table);

}  // namespace firma::engine::detail
