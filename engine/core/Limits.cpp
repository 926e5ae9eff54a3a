/*
 * Provides a millisecond clock for measuring intervals, unaffected by changes to the wall clock,
 * and limits how often a wait handler runs.
 */
#include "engine/core/Limits.h"

#include <ctime>

namespace firma::engine::detail {

std::int64_t monotonicMs() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void WaitTicker::tick(std::int64_t since, std::int64_t now) {
    // With `since` 1000 and lastMs 0, a tick at 1099 does nothing, 1100 calls the handler, and the
    // next call comes from 1200 on.
    if (wait && *wait && now - since >= kWaitTickMs && now - lastMs >= kWaitTickMs) {
        lastMs = now;
        (*wait)();
    }
}

}  // namespace firma::engine::detail
