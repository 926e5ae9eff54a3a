/*
 * Runs SQLite's quick check over a whole table file and turns the result into a verdict that
 * decides whether a write may go ahead. start takes a verdict already held for the file's version,
 * checks a small file at once, or hands a larger one to a thread with its own connection.
 * beforeWrite then waits for that thread, or runs the check itself when no verdict came of it.
 * Cursor and thread meet only in the shared Running, under its mutex.
 */
#include "engine/sqlite/DamageCheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/core/Limits.h"
#include "engine/sqlite/Storage.h"

namespace firma::engine::detail {

namespace {

// Verdicts by file version: Ok, or Damaged with SQLite's finding.
VersionCache<Status>& verdicts() {
    static VersionCache<Status> cache;
    return cache;
}

// The checks running in the process (awaitChecks).
struct Checks {
    std::mutex mutex;
    std::condition_variable none;
    int running = 0;
};
Checks& checks() {
    static Checks c;
    return c;
}

}  // namespace

// A check on its own thread. The cursor and the thread share this; the thread publishes its
// verdict under the mutex, and the cursor may interrupt its connection while it runs.
struct DamageCheck::Running {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    // False after an interrupted check or a failed open; beforeWrite then ignores the verdict
    // field and checks again on its own connection.
    bool conclusive = false;  // a verdict (Ok or Damaged), not a check that could not run
    Status verdict;
    // Set and cleared under the mutex, and cleared before the connection is closed, so the
    // destructor's interrupt can't reach a closed handle.
    sqlite3* db = nullptr;  // the thread's connection while it is open
    bool stopped = false;
    std::thread thread;
};

Status quickCheck(sqlite3* db, const std::string& path) {
    Stmt st;
    // The argument 1 ends the check at the first finding, so one step gives the whole answer.
    Status s = prepare(db, "PRAGMA quick_check(1)", path, &st);
    if (!s) {
        return s;
    }
    const int rc = sqlite3_step(st.get());
    std::string finding;
    if (rc == SQLITE_ROW) {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), 0));
        finding = p ? p : "";
    } else if (rc != SQLITE_DONE) {
        return sqliteError(db, rc, path);
    }
    if (finding == "ok") {
        return Status::ok();
    }
    return Status::error(Code::Damaged, tableContext(path))
        .with("SQLite's check of the whole file: " + finding)
        .with("Nothing was written to it.");
}

DamageCheck::~DamageCheck() {
    if (!m_running) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_running->mutex);
        m_running->stopped = true;
        if (m_running->db) {
            sqlite3_interrupt(m_running->db);
        }
    }
    // Joined with the mutex released, because the thread needs it to publish its result before it
    // can end.
    m_running->thread.join();
}

void DamageCheck::forgetVerdicts() { verdicts().clear(); }

void DamageCheck::awaitChecks() {
    std::unique_lock<std::mutex> lock(checks().mutex);
    checks().none.wait(lock, [] { return checks().running == 0; });
}

void DamageCheck::start(sqlite3* db, const std::string& path, const FileVersion& version) {
    if (std::optional<Status> known = verdicts().find(version)) {
        m_verdict = *known;
        m_checked = true;
        return;
    }
    const bool versioned = version.ino != 0;
    // A version with ino 0 can't key a verdict, so such a file is checked here whatever its size,
    // and the result isn't kept. With a version, 1048576 bytes is still checked here and 1048577
    // goes to the thread.
    if (!versioned || version.size <= kCheckedAtOnce) {
        Status s = quickCheck(db, path);
        // Any other failure leaves m_checked false, so the opening goes on and beforeWrite repeats
        // the check.
        m_checked = s.isOk() || s.code() == Code::Damaged;
        m_verdict = s.code() == Code::Damaged ? s : Status::ok();
        FileVersion after;
        // The version is read again because a file changed during the check would otherwise have
        // its verdict filed under the wrong version.
        if (m_checked && versioned && readFileVersion(path, &after) && after == version) {
            verdicts().put(version, m_verdict);
        }
        return;
    }
    auto running = std::make_shared<Running>();
    {
        std::lock_guard<std::mutex> lock(checks().mutex);
        // Counted before the thread exists, so awaitChecks called straight after start can't miss
        // it.
        ++checks().running;
    }
    running->thread = std::thread([running, path, version] {
        sqlite3* db = nullptr;
        Status s;
        bool conclusive = false;
        const int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                       nullptr);
        if (rc == SQLITE_OK) {
            sqlite3_extended_result_codes(db, 1);
            configureConnection(db);
            bool go = false;
            {
                std::lock_guard<std::mutex> lock(running->mutex);
                go = !running->stopped;
                running->db = go ? db : nullptr;
            }
            if (go) {
                s = quickCheck(db, path);
                conclusive = s.isOk() || s.code() == Code::Damaged;
            }
        }
        {
            std::lock_guard<std::mutex> lock(running->mutex);
            running->db = nullptr;
        }
        // Also reached when the open failed, since SQLite usually hands back a handle even then;
        // closing null does nothing.
        sqlite3_close_v2(db);
        FileVersion after;
        if (conclusive && readFileVersion(path, &after) && after == version) {
            verdicts().put(version, s);
        }
        {
            std::lock_guard<std::mutex> lock(running->mutex);
            running->finished = true;
            running->conclusive = conclusive;
            running->verdict = s;
            running->done.notify_all();
        }
        std::lock_guard<std::mutex> lock(checks().mutex);
        if (--checks().running == 0) {
            checks().none.notify_all();
        }
    });
    m_running = std::move(running);
}

Status DamageCheck::beforeWrite(sqlite3* db, const std::string& path,
                                const std::function<void()>* wait) {
    if (!m_checked && m_running) {
        std::unique_lock<std::mutex> lock(m_running->mutex);
        const std::int64_t since = monotonicMs();
        WaitTicker ticker{wait, since};
        while (!m_running->finished) {
            m_running->done.wait_for(lock, std::chrono::milliseconds(kWaitTickMs));
            if (!m_running->finished) {
                // The handler runs without the mutex, so the thread can publish meanwhile; the
                // loop tests finished again after relocking, so a notification sent in that gap
                // isn't lost.
                lock.unlock();
                ticker.tick(since, monotonicMs());
                lock.lock();
            }
        }
        if (m_running->conclusive) {
            m_checked = true;
            m_verdict = m_running->verdict;
        }
    }
    if (!m_checked) {
        Status s = quickCheck(db, path);
        if (!s && s.code() != Code::Damaged) {
            return s;  // busy, cut off, ...: the write does not happen either
        }
        m_checked = true;
        m_verdict = s;
    }
    return m_verdict;
}

}  // namespace firma::engine::detail
