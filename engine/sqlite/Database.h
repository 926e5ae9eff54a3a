// Inside the table-file driver: a database that is a directory of table files, reached through
// an alias of TYPE = STANDARD or by the directory itself. A table's name is its file's name in
// the directory (or a path from the root); cursors are those of engine/sqlite/Cursor.h.
#pragma once

#include <memory>
#include <string>

#include "engine/Engine.h"
#include "engine/core/EngineShared.h"
#include "engine/core/Limits.h"

namespace firma::engine::detail {

// Ok for a directory that can be reached; otherwise what is wrong with it, with `more` (the
// alias, say) as further context.
Status checkDirectory(const std::string& path, const std::string& more = {});

// The database of the directory `dir` (empty: the working directory), named in errors by
// `alias` when it has one, with the alias's limits on its statements.
std::unique_ptr<Database> makeDirectoryDatabase(std::shared_ptr<EngineShared> shared,
                                                std::string alias, std::string dir,
                                                Limits limits = {});

}  // namespace firma::engine::detail
