// Appending many rows to a native table in one SQLite transaction, for `generate`.
//
// Row by row the engine's cursor commits each insert durably, which costs about a millisecond
// a row; a benchmark table of a million rows needs one transaction instead. Values go through
// the engine's own stored-form rules (engine/Storage.h), with its defaults, required checks
// and autoincrement numbering, so the file is the same as if the cursor had written it.
// All rows or none: a failure rolls the whole load back.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "engine/Status.h"
#include "engine/Types.h"

namespace firma::tools {

using RecordSource = std::function<bool(engine::Record* rec)>;

// Inserts the records that `next` hands out until it returns false. `inserted` receives the
// number written (0 after a failure). A password-protected table is refused with NeedPassword
// unless the caller has opened it through the engine with its password (`passwordChecked`).
engine::Status bulkInsert(const std::string& tablePath, const RecordSource& next,
                          std::int64_t total, std::ostream* progress, std::int64_t* inserted,
                          bool passwordChecked = false);

}  // namespace firma::tools
