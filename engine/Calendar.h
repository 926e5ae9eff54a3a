// Day numbers of engine::Date and calendar dates, in the proleptic Gregorian calendar.
// Day 1 is 0001-01-01. No range checks: callers validate year, month and day first.
#pragma once

#include <cstdint>

#include "engine/Types.h"

namespace firma::engine {

struct CivilDate {
    int year = 1;
    int month = 1;
    int day = 1;
};

// Days from 1970-01-01 to y-m-d.
constexpr std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The date `z` days from 1970-01-01.
constexpr CivilDate civilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return {static_cast<int>(y), static_cast<int>(m), static_cast<int>(doy - (153 * mp + 2) / 5 + 1)};
}

// Day number of 1970-01-01: 0001-01-01 is day 1.
inline constexpr std::int64_t kUnixEpochDay = 1 - daysFromCivil(1, 1, 1);
static_assert(kUnixEpochDay == 719163);

constexpr Date dateFromCivil(int year, int month, int day) {
    return Date{static_cast<std::int32_t>(
        daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
        kUnixEpochDay)};
}

constexpr CivilDate civilFromDate(Date date) {
    return civilFromDays(static_cast<std::int64_t>(date.day) - kUnixEpochDay);
}

static_assert(dateFromCivil(1, 1, 1).day == 1);
static_assert(civilFromDate(Date{1}).year == 1);

}  // namespace firma::engine
