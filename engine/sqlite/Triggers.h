// Inside the table-file driver: triggers in a table file that the engine did not make.
//
// A table file is an SQLite file that anyone who may write it can change, the schema included. A
// trigger put into it runs inside the engine's own writes (a post, a delete, an import), with
// the engine's transaction, and can change or delete any row of the file. So the engine writes
// to a table only while every trigger of the file is one of its own (the two row count triggers,
// Storage.h, which it rewrites itself before a write when their text is not its own) or one that
// the table's description trusts. Reading is never refused.
//
// Trust. A firm that keeps triggers of its own (an audit log, say) marks them trusted with
// `firma-admin trust-triggers TABLE`: the description then holds, for each such trigger, the
// row ("trusted_trigger:" + name, its SQL text exactly as SQLite keeps it) in firma_meta. A
// trigger whose text changed, or one added later, is not trusted until it is marked again.
//
// When. The triggers are read with the description when a table opens, and again inside each
// write transaction of the engine (the file's schema may change while a table is open: another
// program can add a trigger between two posts), so that the write that finds a trigger it may
// not run is refused before it changes anything, the file left as it was.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

#include "engine/Status.h"
#include "engine/sqlite/Storage.h"

namespace firma::engine::detail {

inline const std::string kTrustedTriggerKey = "trusted_trigger:";

// The query that reads every trigger of the file: name, SQL, whether it is trusted.
const char* triggerQuery();

// Inside the caller's write transaction: reads the file's triggers afresh through `query`
// (prepared from triggerQuery(), reset afterwards) into meta->addedTrigger, ->removedTrigger and
// ->untrustedTriggers, and refuses (UntrustedTrigger) while there is an untrusted one.
Status checkTriggers(sqlite3* db, sqlite3_stmt* query, const std::string& path, TableMeta* meta);

// UntrustedTrigger for the table at `path`, naming each trigger; Ok when `names` is empty.
Status untrustedTriggers(const std::string& path, const std::vector<std::string>& names);

}  // namespace firma::engine::detail
