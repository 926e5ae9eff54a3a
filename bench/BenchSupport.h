// What the benchmarks share: the sizes asked for, where the generated tables are kept, the
// marker of a finished generation and the quoted name of a table file's SQL table.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/TableWork.h"

namespace firma::bench {

// The goods table sizes in $FIRMA_BENCH_SIZES, e.g. "1000,100000" (default 1000,100000,1000000).
std::vector<std::int64_t> sizes();

// $FIRMA_BENCH_DIR, or firma-bench in the temporary directory: the generated tables live there.
std::string benchRoot();

// Whether `dir` holds a finished generation: its "complete" marker exists and, when `tag` is
// not empty, its first line is `tag`.
bool isComplete(const std::filesystem::path& dir, const std::string& tag = {});

// Removes whatever `dir` holds and creates it again, empty.
void freshDir(const std::filesystem::path& dir);

// Writes the "complete" marker of `dir` with `line` in it.
void markComplete(const std::filesystem::path& dir, const std::string& line);

// Ends the process with the failure on standard error when the generation did not succeed.
void requireGenerated(const tools::WorkResult& r);

// The SQL table of the open table file (named in its firma_meta), quoted as an identifier.
std::string quotedTable(sqlite3* db);

}  // namespace firma::bench
