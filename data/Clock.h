// The one clock of the data layer: today's date and the current year, as the date texts need them
// (a date typed without a year, the two-digit year window). Tests fix it; nothing else reads the
// system's time for these rules.
#pragma once

#include "engine/Types.h"

namespace firma {

class TClock {
public:
    // Today in the process's local time zone, or the fixed day when one is set.
    static engine::Date today();
    static int currentYear();

    // Fixes today's date (tests); `fixed` stays until useSystem() is called.
    static void setToday(int year, int month, int day);
    static void useSystem();
};

}  // namespace firma
