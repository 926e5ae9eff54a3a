#include "engine/sqlite/Cursor.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "engine/Admin.h"
#include "engine/sqlite/RowWriter.h"
#include "engine/sqlite/Triggers.h"
#include "engine/sqlite/Watch.h"

namespace firma::engine::detail {

namespace {

void bindAll(sqlite3_stmt* st, const std::vector<SqlVal>& params) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        bindSql(st, static_cast<int>(i) + 1, params[i]);
    }
}

}  // namespace

void SqliteDialect::placeholder(std::size_t, std::string* out) const { out->push_back('?'); }

const std::string& SqliteDialect::rowidColumn() const {
    static const std::string rowid = "rowid";
    return rowid;
}

std::string SqliteDialect::orderTerm(const std::string& quotedColumn, bool descending) const {
    // SQLite sorts NULL first ascending, last descending, as the keyset wants.
    return descending ? quotedColumn + " DESC" : quotedColumn;
}

NativeCursor::~NativeCursor() {
    unlockHeld();
    m_stmts.clear();
    m_writer.reset();
    if (m_db) {
        sqlite3_close_v2(m_db);
    }
}

Status NativeCursor::open(std::shared_ptr<EngineShared> shared, const std::string& path,
                          const std::string& name, OpenMode mode, ShareMode share,
                          const Limits& limits, std::unique_ptr<Cursor>* out) {
    std::unique_ptr<NativeCursor> c(new NativeCursor);
    c->m_shared = std::move(shared);
    c->m_path = path;
    const bool ro = mode == OpenMode::ReadOnly;
    // One look at the file for all that follows: its kind and rights, its version, its locks.
    struct stat look {};
    const bool seen = ::stat(path.c_str(), &look) == 0;
    const bool fileWritable = seen && (look.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0 &&
                              ::access(path.c_str(), W_OK) == 0;
    const auto dirWritable = [&] {
        const std::filesystem::path p(path);
        return ::access((p.has_parent_path() ? p.parent_path().string() : std::string(".")).c_str(),
                        W_OK) == 0;
    };
    // (As fileAccess() tells: a file that cannot be written, or in a directory that cannot.)
    if (!ro && seen && (!fileWritable || !dirWritable())) {
        sqlite3* db = nullptr;
        TableMeta meta;
        Status s = openTableFile(path, true, &db, &meta);
        if (!s) {
            return c->note(s);
        }
        sqlite3_close_v2(db);
        return c->note(Status::error(Code::ReadOnlyTable, tableContext(path)));
    }
    FileVersion version;
    Status s = openTableFile(path, ro, &c->m_db, &c->m_meta, &version, limits.writeAheadLog,
                             seen ? &look : nullptr);
    if (!s) {
        return c->note(s);
    }
    c->m_busyWait.limitMs = limits.lockMs;
    c->m_busyWait.wait = &c->m_shared->wait;
    waitFairlyWhileBusy(c->m_db, &c->m_busyWait);

    if (!c->m_meta.passwordHash.empty() && !c->m_shared->opens(c->m_meta.passwordHash)) {
        const Code report =
            c->m_shared->passwords.empty() ? Code::NeedPassword : Code::WrongPassword;
        return c->note(Status::error(report, tableContext(path)));
    }
    parseDefaults(&c->m_meta);
    if (!ro) {
        // The whole file (a large one on a thread of its own, whose verdict the first write
        // waits for).
        c->m_damage.start(c->m_db, path, version);
    }
    // From here on no statement of the cursor runs longer than the alias allows.
    c->m_clock.limitMs = limits.statementMs;
    c->m_clock.ticker.wait = &c->m_shared->wait;
    limitStatements(c->m_db, &c->m_clock);
    s = c->m_locks.open(path, ro, seen ? &look : nullptr, seen ? (fileWritable ? 1 : 0) : -1);
    if (s) {
        s = c->m_locks.lockTable(share == ShareMode::Exclusive);
    }
    if (!s) {
        return c->note(s);
    }

    c->m_indexed.assign(c->m_meta.columns.size(), false);
    for (int n : c->m_meta.primaryKey) {
        c->m_indexed[static_cast<std::size_t>(n - 1)] = true;
    }
    for (const auto& ix : c->m_meta.indexes) {
        for (int n : ix.desc.keyColumns) {
            c->m_indexed[static_cast<std::size_t>(n - 1)] = true;
        }
    }
    KeysetSource& source = *c;
    c->m_keyset = std::make_unique<Keyset>(c->m_dialect, source, c->m_meta,
                                           quoteIdent(c->m_meta.sqlTable), tableContext(path));
    TableInfo& info = c->m_info;
    info.name = name;
    info.path = path;
    info.charset = "UTF-8";
    info.openMode = mode;
    info.temporary = false;
    info.numbering = RecordNumbering::SequenceNumber;
    info.columns = c->m_meta.columns;
    info.checks = c->m_meta.checks;
    if (!c->m_meta.primaryKey.empty()) {
        info.indexes.push_back(c->m_keyset->defaultOrder());
    }
    for (const auto& ix : c->m_meta.indexes) {
        info.indexes.push_back(ix.desc);
    }
    *out = std::move(c);
    return Status::ok();
}

bool NativeCursor::startKeepingRowCount() {
    // A table written before its row count was kept, or whose triggers or count are not ours:
    // inside the write transaction that this cursor opens anyway, the rows are counted and the
    // triggers installed, so that a look at a table never writes to it. A failure here leaves
    // the count as it was (rows are then counted) and does not stop the write.
    if (rowCountKept(m_meta) || !exec(m_db, "SAVEPOINT firma_row_count", m_path)) {
        return false;
    }
    if (detail::keepRowCount(m_db, m_path, m_meta.sqlTable, std::nullopt)) {
        exec(m_db, "RELEASE firma_row_count", m_path);
        return true;
    }
    exec(m_db, "ROLLBACK TO firma_row_count; RELEASE firma_row_count", m_path);
    return false;
}

void NativeCursor::rowCountNowKept() {
    m_meta.rowCount = 0;  // what matters is that it is kept; count() reads it
    m_meta.addedTrigger = rowsAddedTrigger(m_meta.sqlTable);
    m_meta.removedTrigger = rowsRemovedTrigger(m_meta.sqlTable);
}

Status NativeCursor::prepareCached(const std::string& sql, sqlite3_stmt** out) {
    auto it = m_stmts.find(sql);
    if (it == m_stmts.end()) {
        Stmt st;
        Status s = prepare(m_db, sql, m_path, &st);
        if (!s) {
            return s;
        }
        it = m_stmts.emplace(sql, std::move(st)).first;
    }
    *out = it->second.get();
    return Status::ok();
}

Status NativeCursor::fetchRows(const SqlStatement& statement, std::size_t limit,
                               std::vector<KeyRow>* rows) {
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached(statement.text, &st);
    if (!s) {
        return s;
    }
    bindAll(st, statement.params);
    rows->reserve(std::min<std::size_t>(limit, rows->size() + kMaxReserve));
    int rc = SQLITE_DONE;
    const std::size_t n = m_meta.columns.size();
    while (rows->size() < limit && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        KeyRow row = spareRow();
        row.rowid = sqlite3_column_int64(st, 0);
        row.values.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            columnSqlInto(st, static_cast<int>(i) + 1, &row.values[i]);
        }
        rows->push_back(std::move(row));
    }
    if (rows->size() >= limit) {
        rc = SQLITE_DONE;
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

bool NativeCursor::changeStamp(std::int64_t* stamp) {
    // SQLite's data version changes with every commit of another connection to the file, and
    // never with this connection's own.
    sqlite3_stmt* st = nullptr;
    if (!prepareCached("PRAGMA data_version", &st)) {
        return false;
    }
    const bool ok = sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
        *stamp = sqlite3_column_int64(st, 0);
    }
    sqlite3_reset(st);
    return ok;
}

Status NativeCursor::beginRead() {
    m_readOpen = false;
    if (sqlite3_get_autocommit(m_db) == 0) {
        return Status::ok();  // inside a transaction already: its reads are of one moment
    }
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached("BEGIN", &st);
    if (!s) {
        return s;
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE) {
        return sqliteError(m_db, rc, m_path);
    }
    m_readOpen = true;
    return Status::ok();
}

void NativeCursor::endRead() {
    if (!m_readOpen) {
        return;
    }
    m_readOpen = false;
    sqlite3_stmt* st = nullptr;
    if (prepareCached("COMMIT", &st)) {
        sqlite3_step(st);
        sqlite3_reset(st);
    }
    if (sqlite3_get_autocommit(m_db) == 0) {
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);  // reads only: nothing lost
    }
}

void NativeCursor::working(std::int64_t sinceMs) {
    if (sinceMs != m_workSince) {
        m_workSince = sinceMs;
        m_workTicker.lastMs = sinceMs;
    }
    m_workTicker.wait = &m_shared->wait;
    m_workTicker.tick(sinceMs, monotonicMs());
}

Status NativeCursor::fetchCount(const SqlStatement& statement, std::int64_t* out) {
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached(statement.text, &st);
    if (!s) {
        return s;
    }
    bindAll(st, statement.params);
    const int rc = sqlite3_step(st);
    *out = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc != SQLITE_ROW) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

Status NativeCursor::runCached(const char* sql) {
    sqlite3_stmt* st = nullptr;
    Status s = prepareCached(sql, &st);
    if (!s) {
        return s;
    }
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) {
        return sqliteError(m_db, rc, m_path);
    }
    return Status::ok();
}

Status NativeCursor::beginWrite() {
    Status s = runCached("BEGIN IMMEDIATE");
    if (!s) {
        return s;
    }
    // Under the write lock, before anything is written: the file's triggers as they are now
    // (another program may have added one since the table was opened), and the file whole.
    sqlite3_stmt* triggers = nullptr;
    s = prepareCached(triggerQuery(), &triggers);
    if (s) {
        s = checkTriggers(m_db, triggers, m_path, &m_meta);
    }
    if (s) {
        s = m_damage.beforeWrite(m_db, m_path, &m_shared->wait);
    }
    if (!s) {
        exec(m_db, "ROLLBACK", m_path);
    }
    return s;
}

Status NativeCursor::readBackAndCommit(Status s, std::int64_t rowid, bool countStarted, KeyRow* row,
                                       bool* found) {
    // The row as it is now stored (after any trusted trigger), read inside the transaction.
    if (s) {
        s = m_keyset->readByRowid(rowid, row, found);
    }
    if (s) {
        s = runCached("COMMIT");
    }
    if (!s) {
        exec(m_db, "ROLLBACK", m_path);
        return s;
    }
    if (countStarted) {
        rowCountNowKept();
    }
    return Status::ok();
}

Status NativeCursor::writable() const {
    if (m_info.openMode == OpenMode::ReadOnly) {
        return Status::error(Code::TableReadOnly, tableContext(m_path));
    }
    return Status::ok();
}

void NativeCursor::unlockHeld() {
    if (m_lockedRowid != 0) {
        m_locks.unlockRecord(m_lockedRowid);
        m_lockedRowid = 0;
    }
    m_lockedRow = LockedRow{};
}

Status NativeCursor::getCurrent(Record* out, std::int64_t* seq, LockMode lock) {
    Status s = standsOnRow(tableContext(m_path));
    if (!s) {
        return s;
    }
    const std::int64_t rowid = m_keyset->row().rowid;
    if (lock == LockMode::Write && m_lockedRowid != rowid) {
        s = writable();
        if (!s) {
            return note(s);
        }
        unlockHeld();
        s = m_locks.lockRecord(rowid);
        m_refusedRowid = s.code() == Code::RecordLocked ? rowid : 0;
        if (!s) {
            return note(s);
        }
        m_lockedRowid = rowid;
    }
    s = readCurrentAgain(out, seq, tableContext(m_path));
    if (s.code() == Code::RecordNotFound && m_lockedRowid == rowid) {
        unlockHeld();
    }
    if (s && lock == LockMode::Write && m_lockedRowid == rowid) {
        // What the caller now edits: a post writes only over these values.
        m_lockedRow.rowid = rowid;
        m_lockedRow.values = m_keyset->row().values;
    }
    return s;
}

std::string NativeCursor::lockHolder() {
    LockHolder holder;
    if (m_refusedRowid == 0 || !m_locks.holderOf(m_refusedRowid, &holder)) {
        return {};
    }
    return holderText(holder);
}

Status NativeCursor::releaseLock() {
    unlockHeld();
    return Status::ok();
}

Status NativeCursor::count(std::int64_t* out) {
    if (!m_keyset->rangeActive() && rowCountKept(m_meta)) {
        // The whole table: the count that the triggers keep, checked to be still theirs.
        sqlite3_stmt* st = nullptr;
        Status s = prepareCached(keptRowCountQuery(m_meta.sqlTable), &st);
        std::int64_t n = 0;
        bool kept = false;
        if (s) {
            s = readKeptRowCount(m_db, st, m_path, &n, &kept);
        }
        if (!s) {
            return note(s);
        }
        if (kept) {
            m_keyset->counted(n);
            *out = n;
            return Status::ok();
        }
        // Dropped meanwhile (the sqlite3 shell can): count the rows.
    }
    return note(m_keyset->count(out));
}

Status NativeCursor::modify(const Record& rec) {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    if (m_keyset->pos() != Keyset::Pos::Row) {
        return note(Status::error(Code::NoCurrentRecord, tableContext(m_path)));
    }
    const KeyRow& current = m_keyset->row();
    if (m_lockedRowid != current.rowid) {
        return note(Status::error(Code::NotLocked, tableContext(m_path)));
    }
    std::vector<SqlVal> vals;
    s = storedValues(m_meta, m_path, rec, false, &vals);
    if (!s) {
        return note(s);
    }
    // The columns the UPDATE sets: all of them but a key column of an index (the primary key
    // or a named one) that the user left as it was read, whose index entry need not be written
    // again (the file keeps what it holds there all the same).
    std::vector<std::size_t> setColumns;
    for (std::size_t i = 0; i < vals.size(); ++i) {
        const ColumnDesc& col = m_meta.columns[i];
        bool asRead = false;
        if (col.type == FieldType::Int32 && col.subType == SubType::AutoInc &&
            vals[i].kind == SqlVal::Null) {
            vals[i] = current.values[i];
            asRead = true;
        } else if (i < current.values.size() && rec[i] == fromSql(col, current.values[i])) {
            // A field the user left as it was read keeps what the file holds, byte for byte,
            // even where reading it had to guess (a text the sqlite3 shell put in a number column).
            vals[i] = current.values[i];
            asRead = true;
        }
        if (!(asRead && m_indexed[i])) {
            setColumns.push_back(i);
        }
    }
    if (setColumns.empty()) {
        for (std::size_t i = 0; i < vals.size(); ++i) {
            setColumns.push_back(i);
        }
    }
    std::string sql = "UPDATE " + quoteIdent(m_meta.sqlTable) + " SET ";
    for (std::size_t k = 0; k < setColumns.size(); ++k) {
        sql += (k ? ", " : "") + quoteIdent(m_meta.columns[setColumns[k]].name) + " = ?";
    }
    sql += " WHERE rowid = ?";
    sqlite3_stmt* st = nullptr;
    s = prepareCached(sql, &st);
    if (!s) {
        return note(s);
    }
    s = beginWrite();
    if (!s) {
        return note(s);
    }
    const std::int64_t rowid = current.rowid;
    if (m_lockedRow.rowid == rowid) {
        // Inside the write transaction: the row must still be the one the lock found.
        KeyRow stored;
        bool found = false;
        s = m_keyset->readByRowid(rowid, &stored, &found);
        if (s && !found) {
            s = Status::error(Code::RecordNotFound, tableContext(m_path));
        } else if (s && !sameStoredValues(stored.values, m_lockedRow.values)) {
            s = changedMeanwhile(m_meta, m_lockedRow, tableContext(m_path));
        }
        if (!s) {
            exec(m_db, "ROLLBACK", m_path);
            return note(s);
        }
    }
    const bool countStarted = startKeepingRowCount();
    for (std::size_t k = 0; k < setColumns.size(); ++k) {
        bindSql(st, static_cast<int>(k) + 1, vals[setColumns[k]]);
    }
    sqlite3_bind_int64(st, static_cast<int>(setColumns.size()) + 1, rowid);
    int rc = sqlite3_step(st);
    const int changes = sqlite3_changes(m_db);
    if (rc != SQLITE_DONE) {
        s = sqliteError(m_db, rc, m_path);
    }
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (s && changes == 0) {
        s = Status::error(Code::RecordNotFound, tableContext(m_path));
    }
    KeyRow row;
    bool found = false;
    s = readBackAndCommit(s, rowid, countStarted, &row, &found);
    if (!s) {
        return note(s);
    }
    unlockHeld();
    if (found) {
        m_keyset->standOnModified(std::move(row));
    }
    return Status::ok();
}

Status NativeCursor::insert(const Record& rec) {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    std::vector<SqlVal> vals;
    s = storedValues(m_meta, m_path, rec, true, &vals);
    if (!s) {
        return note(s);
    }
    if (!m_writer) {
        m_writer = std::make_unique<RowWriter>(m_db, m_meta, m_path);
    }
    s = beginWrite();
    if (!s) {
        return note(s);
    }
    const bool countStarted = startKeepingRowCount();
    std::int64_t rowid = 0;
    s = m_writer->begin();
    if (s) {
        s = m_writer->insertStored(std::move(vals), &rowid);
    }
    if (s) {
        s = m_writer->finish();
    }
    KeyRow row;
    bool found = false;
    s = readBackAndCommit(s, rowid, countStarted, &row, &found);
    if (!s) {
        return note(s);
    }
    if (found) {
        m_keyset->standOnInserted(std::move(row));
    }
    return Status::ok();
}

Status NativeCursor::deleteCurrent() {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    if (m_keyset->pos() != Keyset::Pos::Row) {
        return note(Status::error(Code::NoCurrentRecord, tableContext(m_path)));
    }
    const std::int64_t rowid = m_keyset->row().rowid;
    if (m_lockedRowid != rowid) {
        unlockHeld();
        s = m_locks.lockRecord(rowid);
        m_refusedRowid = s.code() == Code::RecordLocked ? rowid : 0;
        if (!s) {
            return note(s);
        }
        m_lockedRowid = rowid;
    }
    sqlite3_stmt* st = nullptr;
    s = prepareCached("DELETE FROM " + quoteIdent(m_meta.sqlTable) + " WHERE rowid = ?", &st);
    if (s) {
        s = beginWrite();
    }
    int changes = 0;
    bool countStarted = false;
    if (s) {
        countStarted = startKeepingRowCount();
        sqlite3_bind_int64(st, 1, rowid);
        const int rc = sqlite3_step(st);
        changes = sqlite3_changes(m_db);
        if (rc != SQLITE_DONE) {
            s = sqliteError(m_db, rc, m_path);
        }
        sqlite3_reset(st);
        sqlite3_clear_bindings(st);
        if (s) {
            s = runCached("COMMIT");
        }
        if (!s) {
            exec(m_db, "ROLLBACK", m_path);
        } else if (countStarted) {
            rowCountNowKept();
        }
    }
    unlockHeld();
    if (!s) {
        return note(s);
    }
    m_keyset->leaveRow();
    if (changes == 0) {
        return note(Status::error(Code::RecordNotFound, tableContext(m_path)));
    }
    m_keyset->rowRemoved();
    return Status::ok();
}

Record NativeCursor::blankRecord() const { return m_meta.defaults; }

Status NativeCursor::watchChanges(std::unique_ptr<ChangeWatch>* out) {
    Status s = NativeChangeWatch::open(
        m_path, [this](std::int64_t* stamp) { return changeStamp(stamp); }, true, out);
    return note(s);
}

}  // namespace firma::engine::detail
