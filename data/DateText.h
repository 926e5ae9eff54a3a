// Calendar arithmetic on the engine's day numbers (day 1 is 0001-01-01, proleptic Gregorian),
// date and time texts by format patterns, and the reading of typed date and time texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "data/Regional.h"
#include "engine/Types.h"

namespace firma {

constexpr std::int32_t kMsPerDay = 86400000;

// False when year/month/day is no date with a year from 1 to 9999.
bool encodeDate(int year, int month, int day, engine::Date& out);
void decodeDate(engine::Date date, int& year, int& month, int& day);
// 0 = Sunday.
int dayOfWeek(engine::Date date);
// The day zero of the calendar, 30 December 1899: the date of a time typed without a date.
engine::Date dayZero();

engine::DateTime makeDateTime(engine::Date date, std::int32_t msOfDay);
void splitDateTime(engine::DateTime dt, engine::Date& date, std::int32_t& msOfDay);

// The text of a date and time of day by a format pattern (letters without regard to case):
// d dd ddd dddd, m mm mmm mmmm (minutes directly after an hour token), yy yyyy, h hh, s ss,
// AMPM; "/" and ":" are the regional separators; any other character is copied.
std::string formatDateTime(const std::string& format, engine::Date date, std::int32_t msOfDay,
                           const TRegionalSettings& settings);

// Reads a date at text[pos...]: two or three numbers by the short date format's order, the
// two-digit year window around `currentYear`, an optional trailing date separator and blanks.
// On success `pos` is past what was read.
bool scanDate(const std::string& text, std::size_t& pos, const TRegionalSettings& settings,
              int currentYear, engine::Date& out);
// Reads a time of day at text[pos...]: markers, hour, minutes, seconds, milliseconds, trailing
// blanks.
bool scanTime(const std::string& text, std::size_t& pos, const TRegionalSettings& settings,
              std::int32_t& msOfDay);

// Whole-text readings as the Date, Time and DateTime fields need them.
bool textToDate(const std::string& text, const TRegionalSettings& settings, int currentYear,
                engine::Date& out);
bool textToTime(const std::string& text, const TRegionalSettings& settings, engine::Time& out);
bool textToDateTime(const std::string& text, const TRegionalSettings& settings, int currentYear,
                    engine::DateTime& out);

}  // namespace firma
