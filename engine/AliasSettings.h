// Inside the engine: what an alias of the configuration must say for the engine to open it, and
// the limits it sets on every statement run for it.
//
// An alias holds TYPE = STANDARD with a PATH that is not empty, or TYPE = POSTGRES. Either may
// set, in milliseconds (whole numbers from 1 to 86 400 000):
//   STATEMENT TIMEOUT  the longest a statement may run before it is stopped (default 10 000);
//   LOCK TIMEOUT       the longest a write waits for a lock that another program holds on the
//                      table file, or on a row or table on the server (default 5 000).
// A STANDARD alias may also set JOURNAL MODE = WAL (or DELETE, the default): its table files
// then keep a write-ahead log beside them, for faster posts on a disk of this machine
// (engine/sqlite/Storage.h).
// Either may also set LIVE VIEW = TRUE or FALSE (the windows on it show others' posts as they
// come, data/LiveView.h; FALSE when left out), which the data layer reads.
// The engine opening an alias and the alias writer rewriting a configuration check each alias
// with the same function, so that a file the engine refuses is never rewritten as if it were
// right.
#pragma once

#include <string>

#include "engine/Config.h"
#include "engine/Status.h"
#include "engine/core/Limits.h"

namespace firma::engine::detail {

// ConfigError naming the file, the line and what is wrong (with an "Alias:" entry) for an alias
// the engine cannot open: no TYPE or one it does not know, a STANDARD alias without a PATH or
// with an empty one, a timeout that is not a number of milliseconds in range, a JOURNAL MODE
// other than WAL or DELETE.
Status checkAlias(const AliasSection& alias, const std::string& configPath);

// The limits that `alias` sets (defaults where it sets none); the alias must have passed
// checkAlias.
Limits aliasLimits(const AliasSection& alias);

}  // namespace firma::engine::detail
