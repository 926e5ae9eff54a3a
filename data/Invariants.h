// State checks of the data layer: FIRMA_INVARIANT(checkInvariants()) at the end of every
// operation that changes a dataset's or a record window's state.
//
// They run wherever FIRMA_CHECK_INVARIANTS is defined (the CMake option of that name, on by
// default, so in the builds that tests and CI use), whatever NDEBUG says. A broken invariant is
// a fault of this code, never of the user's input: the program stops at once with the place,
// before a wrong state can reach a table file.
#pragma once

#include <cstdio>
#include <cstdlib>

#ifdef FIRMA_CHECK_INVARIANTS
#define FIRMA_INVARIANT(condition)                                                             \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: %s: state invariant broken: %s\n", __FILE__, __LINE__, \
                         __func__, #condition);                                                \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)
#else
#define FIRMA_INVARIANT(condition) static_cast<void>(0)
#endif
