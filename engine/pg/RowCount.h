// Inside the server driver: a table's number of rows, kept by triggers, and a stamp that
// changes whenever its rows or their order change.
//
// On a server, count(*) reads the whole table (or its smallest index): its cost grows with the
// table. So, as a table file keeps its row count, a server table made by firma-admin (or
// given one by `firma-admin keep-count`) keeps it in firma_row_counts: kSlots rows per table
// (table_id, slot, row_count, changes), the table's count the sum of their row_count, its
// stamp the sum of their changes. Four triggers on the data table keep them, each adding to
// the slot of the server process that writes (pg_backend_pid() % kSlots), so that writers of
// one table seldom wait for one another's slot:
//   firma_rows_added    AFTER INSERT, for each statement: row_count + the rows inserted;
//   firma_rows_removed  AFTER DELETE, for each statement: row_count - the rows deleted;
//   firma_keys_changed  AFTER UPDATE, for each row whose key columns (of the primary key or of
//                       any index) changed: changes + 1;
//   firma_rows_cleared  AFTER TRUNCATE: every slot's row_count 0;
// the first two add 1 to changes too. Their functions run with the rights of the one who made
// them (SECURITY DEFINER, their search_path fixed), so that a user who may write the table
// needs no rights on firma_row_counts, and no one can call them but the triggers.
//
// Trust. When the triggers are made, a fingerprint of them (their definitions, whether they
// are enabled, their functions' text) goes into firma_tables.count_check; the kept count is
// read only while the triggers' fingerprint is still that one, in the same statement, so a
// trigger dropped, disabled or replaced (by psql, say) makes the engine count the rows again.
// Not seen: a session that sets session_replication_role = replica writes without firing
// them (firma-admin keep-count counts afresh).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/Status.h"
#include "engine/pg/Connection.h"

namespace firma::engine::detail {

inline constexpr int kCountSlots = 32;

// The metadata that keeping counts needs (run with the metadata tables: CREATE IF NOT EXISTS).
extern const char* const kRowCountTables;

// Inside the caller's transaction: makes (or makes again) the triggers of the table `sqlTable`
// (firma_tables id `tableId`) and its slots, with the rows counted once under a lock that
// keeps writers out meanwhile. `keyColumns` are the names of every column of its primary key
// and indexes.
Status keepPgRowCount(PgConnection& conn, int tableId, const std::string& sqlTable,
                      const std::vector<std::string>& keyColumns, const std::string& context);

// The kept count and stamp of a table as one statement: $1 the table's id, $2 its SQL name;
// one row of two texts, both NULL when the count is not kept or its triggers are not the ones
// made for it.
const std::string& pgKeptCountQuery();

}  // namespace firma::engine::detail
