// Inside the table-file driver: adding rows to a table file, shared by the cursor's insert and by
// the batch insert of Admin.h, so that both write the same file for the same record.
//
// For each record: a Null value takes its column's default, a required column without a value
// is refused (RequiredValueMissing naming the field), every value is checked against its
// column (InvalidValue), and an autoincrement column without a value gets the next number.
// The next number lives in the metadata ("autoinc_next"), so that numbers are never reused
// even after the rows holding them are deleted.
//
// A RowWriter works inside a write transaction that its caller opens and ends: begin() in it,
// then insert() per record, then finish() before the commit. A failure in any step leaves the
// caller to roll the transaction back.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/TableDefinition.h"
#include "engine/sqlite/Storage.h"

namespace firma::engine::detail {

class RowWriter {
public:
    // `meta` (with its defaults parsed) and `db` must outlive the writer.
    RowWriter(sqlite3* db, const TableMeta& meta, std::string path);
    RowWriter(const RowWriter&) = delete;
    RowWriter& operator=(const RowWriter&) = delete;

    // Reads the next autoincrement number; prepares the statements on first use.
    Status begin();
    // Writes one record; `rowid` (may be null) receives the new row's rowid.
    Status insert(const Record& rec, std::int64_t* rowid);
    // The same for a record already in its stored form (from storedValues with forInsert).
    Status insertStored(std::vector<SqlVal> values, std::int64_t* rowid);
    // Stores the next autoincrement number when the table has such a column.
    Status finish();

private:
    Status prepareOnce();

    sqlite3* m_db;
    const TableMeta& m_meta;
    std::string m_path;
    std::size_t m_autoCol;  // index of the autoincrement column, or columns.size()
    Stmt m_insert, m_nextNumber, m_storeNumber;
    std::int64_t m_next = 1;
    std::vector<SqlVal> m_values;
};

}  // namespace firma::engine::detail
