/*
 * Loads many rows into a table through the engine's batch insert while reporting progress; the
 * overload taking a file path wraps it in a table location and forwards to the other.
 */
#include "tools/BulkLoad.h"

#include <filesystem>

#include "engine/Admin.h"
#include "tools/TableWork.h"

namespace firma::tools {

engine::Status bulkInsert(const engine::TableLocation& table, const RecordSource& next,
                          std::int64_t total, std::ostream* progress, std::int64_t* inserted,
                          const std::string& password) {
    // A server table is labelled with its full text, a file with its name without the directory.
    Progress bar(progress,
                 table.onServer() ? table.text()
                                  : std::filesystem::path(table.path).filename().string(),
                 total);
    engine::Status s = engine::insertRows(
        table, next, [&bar](std::int64_t written) { bar.step(written); }, inserted, password);
    // A failed load skips this and just returns its status.
    if (s) {
        bar.finish();
    }
    return s;
}

engine::Status bulkInsert(const std::string& tablePath, const RecordSource& next,
                          std::int64_t total, std::ostream* progress, std::int64_t* inserted,
                          const std::string& password) {
    return bulkInsert(engine::TableLocation::file(tablePath), next, total, progress, inserted,
                      password);
}

}  // namespace firma::tools
