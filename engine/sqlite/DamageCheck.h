// Inside the table-file driver: a table file that SQLite finds damaged is not written to.
//
// SQLite notices a damaged page when a statement reads it; a write that touches only sound pages
// goes through even when another page of the file is garbage, and a file damaged so is then
// written on as if it were whole. So before the first write, the whole file is checked with
// SQLite's quick_check (every page of every table and index, the order of their cells, the free
// list; not the agreement of each index with its table, which the full integrity_check adds).
//
// Cost: it reads the whole file. A goods table of 1 000 000 rows (97 MB) takes about 0.2 s with
// the file in the page cache, 10 000 000 rows about 2 s, far more than a post (a few
// milliseconds) or an opening. So a cursor that opens a larger table for writing starts the
// check on a thread of its own, over a read-only connection of its own, and goes on at once
// (the check's read lock is held meanwhile, as it was while an opening checked); its first
// write waits for the verdict only when it is not in yet (calling the engine's wait handler
// meanwhile, so that the window is painted). A verdict holds for the version of the file it was
// made on (FileVersion.h): the process keeps it, and a later opening of the same version needs
// no check. The batch writes of firma-admin (import) check inside their own transaction, where
// the check costs little beside the batch.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/Status.h"
#include "engine/sqlite/FileVersion.h"

namespace firma::engine::detail {

// Damaged (with SQLite's first finding) when quick_check finds the file at `path` damaged.
Status quickCheck(sqlite3* db, const std::string& path);

// The verdict of one check, kept for the writes that follow.
class DamageCheck {
public:
    DamageCheck() = default;
    DamageCheck(const DamageCheck&) = delete;
    DamageCheck& operator=(const DamageCheck&) = delete;
    // Stops a check still running (its thread is interrupted and joined).
    ~DamageCheck();

    // At the opening of `path` for writing on `db`, its version as it was opened: the verdict
    // that the process holds for that version; else, for a file of kCheckedAtOnce bytes or
    // less, the check run now on `db` (a few milliseconds at most, and the file is left
    // unlocked when the opening returns, as another program may expect); else a check
    // started on a thread of its own.
    void start(sqlite3* db, const std::string& path, const FileVersion& version);
    static constexpr std::int64_t kCheckedAtOnce = 1 << 20;
    // Before a write, inside its transaction on `db`: the verdict, waited for when the check
    // is still running (`wait`, when it holds a handler, called about every 100 ms); when
    // there is none (a check that could not run: the file busy, say), the check run now on
    // `db`.
    Status beforeWrite(sqlite3* db, const std::string& path, const std::function<void()>* wait);

    // Forgets every verdict the process holds, so that the next opening checks again, and
    // waits until no check of the process runs (the benchmarks measure an opening with its
    // check so).
    static void forgetVerdicts();
    static void awaitChecks();

private:
    struct Running;
    std::shared_ptr<Running> m_running;
    Status m_verdict;
    bool m_checked = false;
};

}  // namespace firma::engine::detail
