// Inside the table-file driver: a table file that SQLite finds damaged is not written to.
//
// SQLite notices a damaged page when a statement reads it; a write that touches only sound pages
// goes through even when another page of the file is garbage, and a file damaged so is then
// written on as if it were whole. So before the first write, the whole file is checked with
// SQLite's quick_check (every page of every table and index, the order of their cells, the free
// list; not the agreement of each index with its table, which the full integrity_check adds).
//
// Cost: it reads the whole file. A goods table of 1 000 000 rows (97 MB) takes about 0.2 s with
// the file in the page cache, far more than a post (a few milliseconds). So a cursor checks when
// a table is opened for writing, not in a post; the batch writes of firma-admin (import) check
// inside their own transaction, where the check costs little beside the batch.
#pragma once

#include <sqlite3.h>

#include <string>

#include "engine/Status.h"

namespace firma::engine::detail {

// Damaged (with SQLite's first finding) when quick_check finds the file at `path` damaged.
Status quickCheck(sqlite3* db, const std::string& path);

// The verdict of one check, kept for the writes that follow.
class DamageCheck {
public:
    // Checks the file (quickCheck) and keeps the verdict. A check that could not run (the file
    // busy, say) is no verdict.
    void run(sqlite3* db, const std::string& path);
    // Before a write, inside its transaction: the verdict kept, or, when there is none yet, the
    // check run now.
    Status beforeWrite(sqlite3* db, const std::string& path);

private:
    Status m_verdict;
    bool m_checked = false;
};

}  // namespace firma::engine::detail
