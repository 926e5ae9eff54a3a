// Inside the engine, for every driver: the limits an alias sets on the statements run for it,
// and the ticks that let the caller repaint its windows while a statement runs or waits.
// (engine/AliasSettings.h reads the limits from an alias; engine/sqlite/StatementClock.h and the
// server connection enforce them.)
#pragma once

#include <cstdint>
#include <functional>

namespace firma::engine::detail {

inline constexpr int kDefaultStatementTimeoutMs = 10000;
inline constexpr int kDefaultLockTimeoutMs = 5000;
inline constexpr int kMaxTimeoutMs = 86400000;

// The limits in force for one database, and how its table files keep the journal of a write.
struct Limits {
    int statementMs = kDefaultStatementTimeoutMs;
    int lockMs = kDefaultLockTimeoutMs;
    // JOURNAL MODE = WAL: a table file opened for writing keeps a write-ahead log beside it
    // (engine/sqlite/Storage.h); otherwise a rollback journal for each write.
    bool writeAheadLog = false;
};

inline constexpr int kWaitTickMs = 100;

std::int64_t monotonicMs();

// Calls `wait` (when it holds a handler) at most once a kWaitTickMs, from kWaitTickMs after
// `since` on.
struct WaitTicker {
    const std::function<void()>* wait = nullptr;
    std::int64_t lastMs = 0;
    void tick(std::int64_t since, std::int64_t now);
};

}  // namespace firma::engine::detail
