/*
 * Times the statements of a connection: the trace callback notes a start in the shared
 * StatementClock, and the progress handler measures from it to stop the statement or tick.
 */
#include "engine/sqlite/StatementClock.h"

namespace firma::engine::detail {

namespace {

int statementStarts(unsigned type, void* arg, void*, void* text) {
    const auto* sql = static_cast<const char*>(text);
    // SQLite traces a trigger's program as text starting with two dashes; counting that as a start
    // would restart the limit midway.
    if (type == SQLITE_TRACE_STMT && !(sql && sql[0] == '-' && sql[1] == '-')) {
        auto* clock = static_cast<StatementClock*>(arg);
        clock->startMs = monotonicMs();
        clock->ticker.lastMs = clock->startMs;
    }
    return 0;
}

int progress(void* arg) {
    auto* clock = static_cast<StatementClock*>(arg);
    const std::int64_t now = monotonicMs();
    // Covers a call that comes before any start was traced.
    if (clock->startMs == 0) {
        clock->startMs = now;
    }
    if (clock->limitMs > 0 && now - clock->startMs > clock->limitMs) {
        return 1;  // SQLite stops the statement: SQLITE_INTERRUPT, its changes rolled back
    }
    clock->ticker.tick(clock->startMs, now);
    return 0;
}

}  // namespace

void limitStatements(sqlite3* db, StatementClock* clock) {
    sqlite3_trace_v2(db, SQLITE_TRACE_STMT, statementStarts, clock);
    sqlite3_progress_handler(db, kProgressOps, progress, clock);
}

}  // namespace firma::engine::detail
