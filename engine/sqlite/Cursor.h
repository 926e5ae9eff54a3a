// Inside the table-file driver: a cursor on one table file.
//
// The walk through the table's orders (positions, keyset moves, ranges, read-ahead, sequence
// numbers, bookmarks) is the shared Keyset's; this cursor gives it SQLite's dialect and runs
// its statements on the file, prepared once and cached. Here live what only a table file has:
// opening it (password, share lock, the kept row count), record locks in the lock file beside
// it, and the writes, each one SQLite transaction.
//
// Counting: without a range, count() reads the number that the table file keeps (Storage.h),
// in one step whatever the table's size; with a range the keyset counts the range's rows.
// getCurrent always reads the row afresh.
//
// A post writes only over the row as the lock found it (ChangedRecord.h): modify reads the row
// again inside its write transaction and refuses with RecordChanged when a writer that takes no
// locks changed it meanwhile.
#pragma once

#include <sqlite3.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/ChangedRecord.h"
#include "engine/Engine.h"
#include "engine/core/EngineShared.h"
#include "engine/core/Keyset.h"
#include "engine/core/KeysetCursor.h"
#include "engine/sqlite/RecordLock.h"
#include "engine/sqlite/RowWriter.h"
#include "engine/sqlite/Storage.h"
#include "engine/core/Limits.h"
#include "engine/sqlite/DamageCheck.h"
#include "engine/sqlite/StatementClock.h"

namespace firma::engine::detail {

// SQLite's SQL: "?" placeholders, the rowid as the row number, NULL first ascending.
class SqliteDialect final : public SqlDialect {
public:
    void placeholder(std::size_t n, std::string* out) const override;
    const std::string& rowidColumn() const override;
    std::string orderTerm(const std::string& quotedColumn, bool descending) const override;
    bool rowValueSeeksRowid() const override { return false; }
};

class NativeCursor final : public KeysetCursor {
public:
    static Status open(std::shared_ptr<EngineShared> shared, const std::string& path,
                       const std::string& name, OpenMode mode, ShareMode share,
                       const Limits& limits, std::unique_ptr<Cursor>* out);
    ~NativeCursor() override;

    const TableInfo& info() const override { return m_info; }
    Status getCurrent(Record* out, std::int64_t* seq, LockMode lock) override;
    Status releaseLock() override;
    std::string lockHolder() override;
    Status count(std::int64_t* out) override;
    Status modify(const Record& rec) override;
    Status insert(const Record& rec) override;
    Status deleteCurrent() override;
    Record blankRecord() const override;
    Status watchChanges(std::unique_ptr<ChangeWatch>* out) override;

private:
    NativeCursor() = default;
    // Inside a write transaction: installs the row count triggers and the count where the file
    // does not keep them (yet); true when it did. rowCountNowKept() after the commit.
    bool startKeepingRowCount();
    void rowCountNowKept();
    Status prepareCached(const std::string& sql, sqlite3_stmt** out);
    Status writable() const;
    // BEGIN IMMEDIATE, then the checks every write passes before it changes anything (the
    // file's triggers, Triggers.h; damage, DamageCheck.h); rolled back when one refuses.
    Status beginWrite();
    // The end of a write begun by beginWrite whose statements gave `s`: the row `rowid` read
    // back inside the transaction, then COMMIT (ROLLBACK on any failure, which is returned).
    Status readBackAndCommit(Status s, std::int64_t rowid, bool countStarted, KeyRow* row,
                             bool* found);
    // Runs a statement without parameters (BEGIN IMMEDIATE, COMMIT), prepared once.
    Status runCached(const char* sql);
    void unlockHeld();

    // KeysetSource
    Status fetchRows(const SqlStatement& statement, std::size_t limit,
                     std::vector<KeyRow>* rows) override;
    Status fetchCount(const SqlStatement& statement, std::int64_t* out) override;
    bool changeStamp(std::int64_t* stamp) override;
    Status beginRead() override;
    void endRead() override;
    void working(std::int64_t sinceMs) override;
    static constexpr std::size_t kMaxReserve = 64;  // rows reserved ahead of a fetch

    BusyWait m_busyWait;  // before m_db: the connection's busy handler points here
    StatementClock m_clock;  // the same for its progress handler and statement trace
    sqlite3* m_db = nullptr;
    std::string m_path;
    TableMeta m_meta;
    TableInfo m_info;
    LockFile m_locks;
    SqliteDialect m_dialect;
    std::int64_t m_lockedRowid = 0;
    std::vector<bool> m_indexed;  // per column: a key column of the primary key or an index
    LockedRow m_lockedRow;  // the row as read under that lock
    std::int64_t m_refusedRowid = 0;  // the row whose lock was refused last (lockHolder)
    DamageCheck m_damage;
    bool m_readOpen = false;  // a read transaction of beginRead() is open
    WaitTicker m_workTicker;
    std::int64_t m_workSince = -1;

    std::map<std::string, Stmt> m_stmts;
    std::unique_ptr<RowWriter> m_writer;  // made by the first insert; before m_db closes
};

}  // namespace firma::engine::detail
