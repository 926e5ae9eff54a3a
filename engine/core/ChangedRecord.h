// Inside the engine: a post that would write over a change it has not seen.
//
// A record lock binds only the programs that take it. A writer that takes none (the sqlite3
// shell, psql, a script) may change a record between the start of its editing here and the
// post. So the cursor keeps the row as it read it when it took the lock (the values its caller
// was given), and the post writes only while the stored row still holds exactly those values:
// on table files the row is read again inside the post's write transaction and compared; on
// the server the UPDATE itself carries them in its WHERE clause. Otherwise the post is refused
// with RecordChanged, naming the record by its key, and nothing is written; the lock stays, and
// the caller keeps its working copy (an edit started again reads the row as it is now).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Status.h"
#include "engine/core/TableDefinition.h"
#include "engine/core/Values.h"

namespace firma::engine::detail {

// The row as a cursor read it with its lock.
struct LockedRow {
    std::int64_t rowid = 0;  // 0: none kept
    std::vector<SqlVal> values;
};

// Whether two stored rows hold the same values: the same kinds and the same bytes or numbers.
bool sameStoredValues(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b);

// "Record: Naim = Bolt" (the primary key's columns and values as stored; a table without one
// is named by the row number: "Record: row 17"). Texts are cut short and kept printable.
std::string recordContext(const TableMeta& meta, const LockedRow& row);

// The refusal of such a post: RecordChanged, the record, then `context` (the table).
Status changedMeanwhile(const TableMeta& meta, const LockedRow& row, const std::string& context);

}  // namespace firma::engine::detail
