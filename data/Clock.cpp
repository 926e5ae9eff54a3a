/*
 * Gives today's date from the system's local time, unless a fixed date is set; that one
 * process-wide value then decides both today() and currentYear().
 */
#include "data/Clock.h"

#include <ctime>
#include <optional>

#include "data/DateText.h"

namespace firma {

namespace {
std::optional<engine::Date> g_fixed;
}

engine::Date TClock::today() {
    if (g_fixed) {
        return *g_fixed;
    }
    std::time_t now = std::time(nullptr);
    std::tm parts{};
    localtime_r(&now, &parts);
    engine::Date d;
    encodeDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, d);
    return d;
}

int TClock::currentYear() {
    int y = 0, m = 0, d = 0;
    decodeDate(today(), y, m, d);
    return y;
}

void TClock::setToday(int year, int month, int day) {
    engine::Date d;
    // A date that encodeDate rejects leaves the earlier setting in force.
    if (encodeDate(year, month, day, d)) {
        g_fixed = d;
    }
}

void TClock::useSystem() { g_fixed.reset(); }

}  // namespace firma
