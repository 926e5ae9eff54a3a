/*
 * Reads the benchmarks' settings from the environment and keeps generated tables usable across
 * runs. A caller asks isComplete first; on false it calls freshDir, generates, and calls
 * markComplete last, so an interrupted generation leaves no marker and is done again.
 */
#include "BenchSupport.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include "engine/Status.h"

namespace firma::bench {

namespace fs = std::filesystem;

std::vector<std::int64_t> sizes() {
    std::vector<std::int64_t> out;
    const char* env = std::getenv("FIRMA_BENCH_SIZES");
    std::stringstream s(env && *env ? env : "1000,100000,1000000");
    std::string part;
    while (std::getline(s, part, ',')) {
        // Empty parts are skipped, so "1000,,5000" gives 1000 and 5000. std::stoll throws on a
        // part that does not start with a number.
        if (!part.empty()) {
            out.push_back(std::stoll(part));
        }
    }
    return out;
}

std::string benchRoot() {
    if (const char* env = std::getenv("FIRMA_BENCH_DIR"); env && *env) {
        return env;
    }
    return (fs::temp_directory_path() / "firma-bench").string();
}

bool isComplete(const fs::path& dir, const std::string& tag) {
    if (tag.empty()) {
        return fs::exists(dir / "complete");
    }
    std::ifstream in(dir / "complete");
    std::string line;
    return std::getline(in, line) && line == tag;
}

void freshDir(const fs::path& dir) {
    // With the error code remove_all does not throw on a failed removal; create_directories still
    // does.
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
}

void markComplete(const fs::path& dir, const std::string& line) {
    std::ofstream(dir / "complete") << line << "\n";
}

void requireGenerated(const tools::WorkResult& r) {
    if (!r.ok()) {
        std::cerr << "generation failed: " << engine::describe(r.status) << r.inputError
                  << std::endl;
        std::exit(1);
    }
}

std::string quotedTable(sqlite3* db) {
    std::string table;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT value FROM firma_meta WHERE key = 'table'", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW) {
        table = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    }
    sqlite3_finalize(q);
    std::string out = "\"";
    for (char c : table) {
        // A double quote inside the name is doubled, as SQL asks: a"b becomes "a""b".
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    }
    return out + "\"";
}

}  // namespace firma::bench
