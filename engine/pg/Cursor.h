// Inside the server driver: a cursor on one table of a PostgreSQL server.
//
// The walk through the table's orders is the shared Keyset's, in PostgreSQL's dialect
// (ColumnTypes.h); its statements run on the database's one connection (Connection.h), each
// read in its own transaction, so it sees every post committed before it.
//
// Record locks are session-level advisory locks on (table id, row id), tried without waiting:
// getCurrent with a write lock takes the lock and then reads the row, in a statement of its
// own after the lock is held, so that the working copy is never older than the last post of
// another user. A post (modify, insert, delete) is one statement, and so one transaction; the
// lock goes after it has committed. A lock taken in a server session that has since been lost
// is gone: modify then reports ConnectionLost and writes nothing, so that no one's post is
// overwritten unseen. Nor is a change by a writer that takes no locks (psql): the UPDATE
// carries the row's values as the lock found them (ChangedRecord.h) and writes only where they
// still stand; else modify reports RecordChanged and writes nothing.
//
// Counting: without a range, count() reads the number that the table's triggers keep
// (RowCount.h), in one statement whatever the table's size; without kept counts, or with a
// range, the keyset counts the rows. The triggers' stamp is the keyset's change stamp, so that
// far jumps start from sampled positions; each jump and each step of taking samples reads in a
// read-only REPEATABLE READ transaction, so that the stamp and the rows are of one moment.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/ChangedRecord.h"
#include "engine/Engine.h"
#include "engine/core/EngineShared.h"
#include "engine/core/Keyset.h"
#include "engine/core/KeysetCursor.h"
#include "engine/pg/Connection.h"
#include "engine/pg/Schema.h"
#include "engine/pg/ColumnTypes.h"
#include "engine/pg/RowCount.h"
#include "engine/core/Limits.h"

namespace firma::engine::detail {

class PgCursor final : public KeysetCursor {
public:
    // `alias` names the database in errors and in info().path ("ALIAS:TABLE").
    static Status open(std::shared_ptr<EngineShared> shared, std::shared_ptr<PgConnection> conn,
                       const std::string& alias, const std::string& name, OpenMode mode,
                       ShareMode share, std::unique_ptr<Cursor>* out);
    ~PgCursor() override;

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
    PgCursor() = default;
    Status writable() const;
    bool holdsLock(std::int64_t rowid) const;
    Status lock(std::int64_t rowid);
    void unlockHeld();
    // The rows of a result whose columns are firma_rowid and then the table's columns.
    // UnreadableValue, naming the field, its value and the record, for a value that is not one
    // of its column's type.
    Status readRows(const PgResult& r, std::size_t limit, std::vector<KeyRow>* rows) const;
    Status unreadable(const PgResult& r, int row, std::size_t column) const;
    Status writeRow(const std::string& sql, std::vector<SqlVal> params, KeyRow* row, bool* found);

    // KeysetSource
    Status fetchRows(const SqlStatement& statement, std::size_t limit,
                     std::vector<KeyRow>* rows) override;
    Status fetchCount(const SqlStatement& statement, std::int64_t* out) override;
    bool changeStamp(std::int64_t* stamp) override;
    Status beginRead() override;
    void endRead() override;
    void working(std::int64_t sinceMs) override;
    // The kept count and stamp (RowCount.h); false when the table keeps none, or its triggers
    // are not the ones made for it. The first failure of the query (metadata made before
    // counts were kept) stops later tries.
    bool keptCount(std::int64_t* rows, std::int64_t* stamp);

    std::shared_ptr<PgConnection> m_conn;
    std::string m_path;     // "ALIAS:TABLE"
    std::string m_context;  // "Table: ALIAS:TABLE"
    PgTable m_table;
    TableInfo m_info;
    PgDialect m_dialect;
    bool m_tableLocked = false;
    std::int64_t m_lockedRowid = 0;
    std::uint64_t m_lockSession = 0;  // the server session the record lock was taken in
    LockedRow m_lockedRow;            // the row as read under that lock
    std::int64_t m_refusedRowid = 0;  // the row whose lock was refused last (lockHolder)
    // m_updateSql writes where the row still holds the values read under the lock; m_existsSql
    // then tells a row changed meanwhile from one deleted.
    std::string m_insertSql, m_updateSql, m_deleteSql, m_existsSql;
    enum class Kept { Unknown, No, Yes } m_kept = Kept::Unknown;
    bool m_readOpen = false;
    WaitTicker m_workTicker;
    std::int64_t m_workSince = -1;
};

}  // namespace firma::engine::detail
