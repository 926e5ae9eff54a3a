// Inside the table-file driver: no statement runs unbounded, and the caller's window is not left unpainted
// while one runs or waits.
//
// On a table file, SQLite calls a progress handler every kProgressOps virtual machine steps of
// a running statement. A StatementClock installed on a connection notes when each statement
// starts (SQLite's statement trace, leaving out the trigger programs a statement runs) and, from
// the progress handler, stops the statement once it has run longer than its limit: SQLite then
// ends it with SQLITE_INTERRUPT and rolls back what it did, which the engine reports as
// StatementTimeout. While a statement runs longer than kWaitTickMs, and while a write waits for
// another program's lock on the file (waitFairlyWhileBusy), the engine's wait handler is called
// about every kWaitTickMs, so that the caller can repaint its windows.
//
// Cost: a clock reading every kProgressOps steps (well under one per cent of a statement) and
// one at each statement's start.
#pragma once

#include <sqlite3.h>

#include <cstdint>

#include "engine/core/Limits.h"

namespace firma::engine::detail {

inline constexpr int kProgressOps = 1000;

struct StatementClock {
    int limitMs = 0;  // 0: no limit
    WaitTicker ticker;
    std::int64_t startMs = 0;
};

// Installs `clock` (which must outlive the connection) on `db`.
void limitStatements(sqlite3* db, StatementClock* clock);

}  // namespace firma::engine::detail
