// Appending many rows to a native table in one transaction, for `import` and `generate`.
//
// Row by row the engine's cursor commits each insert durably, which costs about a millisecond
// a row; a benchmark table of a million rows needs one transaction instead. The engine's
// batch insert (engine::insertRows) does the writing, with the cursor's defaults, required
// checks and autoincrement numbering; this adds the progress lines on a stream.
// All rows or none: a failure rolls the whole load back.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "engine/Admin.h"
#include "engine/Status.h"
#include "engine/Types.h"

namespace firma::tools {

using RecordSource = std::function<bool(engine::Record* rec)>;

// Inserts the records that `next` hands out until it returns false, printing progress on
// `progress` (may be null; `total` rows expected, -1 when unknown). `inserted` receives the
// number written (0 after a failure). A password-protected table needs its `password`.
engine::Status bulkInsert(const engine::TableLocation& table, const RecordSource& next,
                          std::int64_t total, std::ostream* progress, std::int64_t* inserted,
                          const std::string& password = {});
engine::Status bulkInsert(const std::string& tablePath, const RecordSource& next,
                          std::int64_t total, std::ostream* progress, std::int64_t* inserted,
                          const std::string& password = {});

}  // namespace firma::tools
