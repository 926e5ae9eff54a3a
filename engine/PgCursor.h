// Inside the server driver: a cursor on one table of a PostgreSQL server.
//
// The walk through the table's orders is the shared Keyset's, in PostgreSQL's dialect
// (PgTypes.h); its statements run on the database's one connection (PgConnection.h), each
// read in its own transaction, so it sees every post committed before it.
//
// Record locks are session-level advisory locks on (table id, row id), tried without waiting:
// getCurrent with a write lock takes the lock and then reads the row, in a statement of its
// own after the lock is held, so that the working copy is never older than the last post of
// another user. A post (modify, insert, delete) is one statement, and so one transaction; the
// lock goes after it has committed. A lock taken in a server session that has since been lost
// is gone: modify then reports ConnectionLost and writes nothing, so that no one's post is
// overwritten unseen.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/EngineShared.h"
#include "engine/Keyset.h"
#include "engine/KeysetCursor.h"
#include "engine/PgConnection.h"
#include "engine/PgSchema.h"
#include "engine/PgTypes.h"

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
    void readRows(const PgResult& r, std::size_t limit, std::vector<KeyRow>* rows) const;
    Status writeRow(const std::string& sql, std::vector<SqlVal> params, KeyRow* row, bool* found);

    // KeysetSource
    Status fetchRows(const SqlStatement& statement, std::size_t limit,
                     std::vector<KeyRow>* rows) override;
    Status fetchCount(const SqlStatement& statement, std::int64_t* out) override;

    std::shared_ptr<PgConnection> m_conn;
    std::string m_path;     // "ALIAS:TABLE"
    std::string m_context;  // "Table: ALIAS:TABLE"
    PgTable m_table;
    TableInfo m_info;
    PgDialect m_dialect;
    bool m_tableLocked = false;
    std::int64_t m_lockedRowid = 0;
    std::uint64_t m_lockSession = 0;  // the server session the record lock was taken in
    std::string m_insertSql, m_updateSql, m_deleteSql;
};

}  // namespace firma::engine::detail
