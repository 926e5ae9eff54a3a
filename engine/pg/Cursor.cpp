/*
 * Serves one open server table as a cursor: a keyset decides which rows to ask for, and the cursor
 * runs its statements over a connection it shares with other cursors and turns the results into
 * rows. Opening reads the table's definition, takes the table lock and builds the SQL texts for
 * writing once. An edit goes through getCurrent with a write lock, which remembers the row as
 * found, and then modify, which writes only while lock, server session and those values still
 * hold. Deleting takes the record lock itself if it is not yet held. A record lock counts only
 * together with the number of the session it was taken in.
 */
#include "engine/pg/Cursor.h"

#include <cstdlib>

#include "engine/Admin.h"
#include "engine/core/TableDefinition.h"
#include "engine/pg/Watch.h"

namespace firma::engine::detail {

namespace {


}  // namespace

// The connection may live on in other cursors, so the locks do not end with this one and are given
// back here. An open that failed before the table lock was granted leaves m_tableLocked false, and
// no unlock is sent for it.
PgCursor::~PgCursor() {
    unlockHeld();
    if (m_tableLocked) {
        m_conn->unlockTable(m_table.id, this);
    }
}

// The checks that can refuse the table come before its lock, so a refused open never holds one. On
// an early return the half-built cursor is destroyed and *out stays untouched.
Status PgCursor::open(std::shared_ptr<EngineShared> shared, std::shared_ptr<PgConnection> conn,
                      const std::string& alias, const std::string& name, OpenMode mode,
                      ShareMode share, std::unique_ptr<Cursor>* out) {
    std::unique_ptr<PgCursor> c(new PgCursor);
    c->m_shared = std::move(shared);
    c->m_conn = std::move(conn);
    c->m_path = serverTablePath(alias, name);
    c->m_context = tableContext(c->m_path);
    Status s = readPgTable(*c->m_conn, name, c->m_path, &c->m_table);
    if (!s) {
        return c->note(s);
    }
    if (mode == OpenMode::ReadWrite && !c->m_table.writable) {
        return c->note(Status::error(Code::ReadOnlyTable, c->m_context));
    }
    const TableMeta& meta = c->m_table.meta;
    // The hash comes from the definition just read, so this check cannot come earlier. With no
    // password given at all the answer is NeedPassword; with some given, none of which opens the
    // table, it is WrongPassword.
    if (!meta.passwordHash.empty() && !c->m_shared->opens(meta.passwordHash)) {
        const Code report =
            c->m_shared->passwords.empty() ? Code::NeedPassword : Code::WrongPassword;
        return c->note(Status::error(report, c->m_context));
    }
    // The cursor's address is the holder's identity for table and record locks alike. It stays the
    // same when the unique_ptr is moved to the caller, so the destructor unlocks under the same
    // identity.
    s = c->m_conn->lockTable(c->m_table.id, share == ShareMode::Exclusive, c.get(), c->m_context);
    if (!s) {
        return c->note(s);
    }
    c->m_tableLocked = true;

    // The cursor owns the keyset and passes itself in as the source of rows.
    KeysetSource& source = *c;
    c->m_keyset = std::make_unique<Keyset>(c->m_dialect, source, meta, quoteIdent(meta.sqlTable),
                                           c->m_context);
    const std::string table = quoteIdent(meta.sqlTable);
    // The row id comes first and the fields follow in definition order. readRows relies on this:
    // result column 0 is the row id and field c is in column c + 1.
    std::string returning = PgDialect::rowid(), set;
    for (std::size_t i = 0; i < meta.columns.size(); ++i) {
        const std::string col = quoteIdent(meta.columns[i].name);
        returning += ", " + col;
        set += (i ? ", " : "") + col + " = $" + std::to_string(i + 1);
    }
    const std::size_t n = meta.columns.size();
    // Compares the row with its earlier values inside the UPDATE itself, so no change can slip in
    // between check and write. IS NOT DISTINCT FROM lets an empty field match an empty one, where
    // = would match nothing.
    std::string unchanged;
    for (std::size_t i = 0; i < n; ++i) {
        unchanged += " AND " + quoteIdent(meta.columns[i].name) + " IS NOT DISTINCT FROM $" +
                     std::to_string(n + 2 + i);
    }
    // The parameters are numbered in three groups, and modify must add them in this order: new
    // values, row id, old values. With 3 columns these are $1 to $3, $4, and $5 to $7.
    const std::string byRow = " WHERE " + PgDialect::rowid() + " = $" + std::to_string(n + 1);
    c->m_updateSql =
        "UPDATE " + table + " SET " + set + byRow + unchanged + " RETURNING " + returning;
    c->m_existsSql = "SELECT 1 FROM " + table + " WHERE " + PgDialect::rowid() + " = $1";
    c->m_deleteSql =
        "DELETE FROM " + table + " WHERE " + PgDialect::rowid() + " = $1 RETURNING " + PgDialect::rowid();
    c->m_insertSql = pgInsertStatement(c->m_table);

    TableInfo& info = c->m_info;
    info.name = name;
    info.path = c->m_path;
    info.charset = "UTF-8";
    info.openMode = mode;
    info.temporary = false;
    info.numbering = RecordNumbering::SequenceNumber;
    info.columns = meta.columns;
    info.checks = meta.checks;
    // The default order is listed ahead of the table's other indexes, and only when there is a
    // primary key.
    if (!meta.primaryKey.empty()) {
        info.indexes.push_back(c->m_keyset->defaultOrder());
    }
    for (const auto& ix : meta.indexes) {
        info.indexes.push_back(ix.desc);
    }
    *out = std::move(c);
    return Status::ok();
}

// Expects the column layout of the RETURNING list built in open. Stops at the first value that
// does not fit its field's type and reports it; rows read before it are already in *rows.
Status PgCursor::readRows(const PgResult& r, std::size_t limit, std::vector<KeyRow>* rows) const {
    const auto& columns = m_table.meta.columns;
    rows->reserve(limit);
    for (int i = 0; i < r.rows() && rows->size() < limit; ++i) {
        KeyRow row;
        row.rowid = std::strtoll(PQgetvalue(r.get(), i, 0), nullptr, 10);
        row.values.resize(columns.size());
        for (std::size_t c = 0; c < columns.size(); ++c) {
            const int at = static_cast<int>(c) + 1;
            // A null skips the conversion and leaves the value as resize made it.
            if (!r.isNull(i, at) && !pgValueInto(columns[c], r.text(i, at), &row.values[c])) {
                return unreadable(r, i, c);
            }
        }
        rows->push_back(std::move(row));
    }
    return Status::ok();
}

// Builds the error for row i and field c, naming the record by its row id and, where the table has
// one, its primary key, so that the user can find it. Values over 40 bytes are cut.
Status PgCursor::unreadable(const PgResult& r, int i, std::size_t c) const {
    // Never read as something else (a 0 for a text in a number column): the record's fields
    // are not shown, and nothing of the row is written from them.
    const ColumnDesc& col = m_table.meta.columns[c];
    std::string value(r.text(i, static_cast<int>(c) + 1));
    if (value.size() > 40) {
        value = value.substr(0, 40) + "...";
    }
    std::string key;
    // Key entries are field numbers counted from 1. Since the row id fills result column 0, the
    // number is also the field's result column, while the column list needs k - 1: key field 2 is
    // result column 2 and columns[1].
    for (int k : m_table.meta.primaryKey) {
        const auto at = static_cast<int>(k);
        key += (key.empty() ? "" : ", ") + m_table.meta.columns[static_cast<std::size_t>(k - 1)].name +
               " = " + (r.isNull(i, at) ? std::string("(empty)") : "'" + std::string(r.text(i, at)) + "'");
    }
    return Status::error(Code::UnreadableValue, m_context)
        .with("Field: " + col.name + " holds '" + value + "', which is not a value of its type (" +
              fieldTypeName(col.type, col.subType) + ")")
        .with("Record: " + PgDialect::rowid() + " " + std::string(r.text(i, 0)) +
              (key.empty() ? "" : " (" + key + ")"));
}

Status PgCursor::fetchRows(const SqlStatement& statement, std::size_t limit,
                           std::vector<KeyRow>* rows) {
    PgResult r;
    Status s = m_conn->query(statement, &r, m_context);
    if (!s) {
        return s;
    }
    return readRows(r, limit, rows);
}

// Gives -1 when the result is not exactly one row; the status is still Ok.
Status PgCursor::fetchCount(const SqlStatement& statement, std::int64_t* out) {
    PgResult r;
    Status s = m_conn->query(statement, &r, m_context);
    if (!s) {
        return s;
    }
    *out = r.rows() == 1 ? std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10) : -1;
    return Status::ok();
}

Status PgCursor::writable() const {
    if (m_info.openMode == OpenMode::ReadOnly) {
        return Status::error(Code::TableReadOnly, m_context);
    }
    return Status::ok();
}

// The row id alone is not enough: after a reconnection it may still be set although the server
// dropped the lock with the old session.
bool PgCursor::holdsLock(std::int64_t rowid) const {
    return m_lockedRowid == rowid && m_lockSession == m_conn->session();
}

// A cursor holds at most one record lock, so the previous one goes first, even if the new one is
// then refused. The refused row id is kept for lockHolder; any other outcome clears it.
Status PgCursor::lock(std::int64_t rowid) {
    unlockHeld();
    Status s = m_conn->lockRecord(m_table.id, rowid, this, m_context);
    m_refusedRowid = s.code() == Code::RecordLocked ? rowid : 0;
    if (!s) {
        return s;
    }
    m_lockedRowid = rowid;
    m_lockSession = m_conn->session();
    return Status::ok();
}

void PgCursor::unlockHeld() {
    if (m_lockedRowid != 0) {
        // A lock from an earlier session is already gone on the server, so it is merely forgotten
        // here.
        if (m_lockSession == m_conn->session()) {
            m_conn->unlockRecord(m_table.id, m_lockedRowid, this);
        }
        m_lockedRowid = 0;
    }
    m_lockedRow = LockedRow{};
}

// With LockMode::Write the row is locked before it is read, so the values handed out are the ones
// the lock protects. A lock already held on this row in the current session is kept and not taken
// again.
Status PgCursor::getCurrent(Record* out, std::int64_t* seq, LockMode lockMode) {
    Status s = standsOnRow(m_context);
    if (!s) {
        return s;
    }
    const std::int64_t rowid = m_keyset->row().rowid;
    if (lockMode == LockMode::Write) {
        // A session lost since the lock was taken has taken the lock with it.
        s = m_conn->ensureOpen(m_context);
        if (s && !holdsLock(rowid)) {
            s = writable();
            if (s) {
                s = lock(rowid);
            }
        }
        if (!s) {
            return note(s);
        }
    }
    // Read after the lock is held, in a statement (and snapshot) of its own.
    s = readCurrentAgain(out, seq, m_context);
    // The row vanished before the read, so there is nothing left to protect.
    if (s.code() == Code::RecordNotFound && m_lockedRowid == rowid) {
        unlockHeld();
    }
    if (s && lockMode == LockMode::Write && m_lockedRowid == rowid) {
        // What the caller now edits: a post writes only over these values.
        m_lockedRow.rowid = rowid;
        m_lockedRow.values = m_keyset->row().values;
    }
    return s;
}

// Asks at the time of the call, not at the refusal, so the holder may have changed or gone by
// then. Empty when the last attempt to lock was not refused by another holder.
std::string PgCursor::lockHolder() {
    return m_refusedRowid == 0 ? std::string()
                               : holderText(m_conn->recordHolder(m_table.id, m_refusedRowid));
}

Status PgCursor::releaseLock() {
    unlockHeld();
    return Status::ok();
}

// Reads the row count and change stamp kept on the server; either pointer may be null. A failed
// query settles m_kept on No, and later calls return false without asking. A missing row or a null
// leaves it at Yes, so the next call asks again.
bool PgCursor::keptCount(std::int64_t* rows, std::int64_t* stamp) {
    if (m_kept == Kept::No) {
        return false;
    }
    PgResult r;
    const Status s = m_conn->query(
        SqlStatement{pgKeptCountQuery(), {sqlInt(m_table.id), sqlText(m_table.meta.sqlTable)}},
        &r, m_context);
    if (!s) {
        m_kept = Kept::No;
        return false;
    }
    m_kept = Kept::Yes;
    if (r.rows() != 1 || r.isNull(0, 0) || r.isNull(0, 1)) {
        return false;
    }
    if (rows) {
        *rows = std::strtoll(PQgetvalue(r.get(), 0, 0), nullptr, 10);
    }
    if (stamp) {
        *stamp = std::strtoll(PQgetvalue(r.get(), 0, 1), nullptr, 10);
    }
    return true;
}

Status PgCursor::count(std::int64_t* out) {
    std::int64_t n = 0;
    // The kept count covers the whole table, so it cannot answer for an active range; then the
    // keyset counts. The keyset is told the number as well.
    if (!m_keyset->rangeActive() && !m_readOpen && keptCount(&n, nullptr)) {
        m_keyset->counted(n);
        *out = n;
        return Status::ok();
    }
    return note(m_keyset->count(out));
}

bool PgCursor::changeStamp(std::int64_t* stamp) {
    // Only inside a read transaction: outside, the stamp and the rows read after it could be
    // of two moments.
    return m_readOpen && keptCount(nullptr, stamp);
}

// Ok does not mean that a transaction is open: without a kept count none is begun. endRead may be
// called in either case.
Status PgCursor::beginRead() {
    m_readOpen = false;
    if (m_kept == Kept::Unknown) {
        keptCount(nullptr, nullptr);  // outside a transaction, where a failure ends nothing
    }
    if (m_kept == Kept::No) {
        return Status::ok();  // no stamp: the keyset counts from the start
    }
    PgResult r;
    // Under REPEATABLE READ all statements of the transaction see one snapshot, so the stamp and
    // the rows read after it belong to the same moment.
    Status s = m_conn->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", &r, m_context);
    if (!s) {
        return note(s);
    }
    m_readOpen = true;
    return Status::ok();
}

void PgCursor::endRead() {
    if (!m_readOpen) {
        return;
    }
    // Cleared before the COMMIT, so the cursor counts as outside the transaction even when that
    // fails.
    m_readOpen = false;
    PgResult r;
    if (!m_conn->exec("COMMIT", &r, m_context)) {
        m_conn->rollbackIfOpen();
    }
}

void PgCursor::working(std::int64_t sinceMs) {
    // A different start time means another piece of work, so the ticker starts afresh from it
    // instead of going on from the last one.
    if (sinceMs != m_workSince) {
        m_workSince = sinceMs;
        m_workTicker.lastMs = sinceMs;
    }
    m_workTicker.wait = &m_shared->wait;
    m_workTicker.tick(sinceMs, monotonicMs());
}

// Runs a statement that returns at most the one row written. No row is not an error here: *found
// is false and the caller decides what it means.
Status PgCursor::writeRow(const std::string& sql, std::vector<SqlVal> params, KeyRow* row,
                          bool* found) {
    PgResult r;
    Status s = m_conn->query(SqlStatement{sql, std::move(params)}, &r, m_context);
    if (!s) {
        return s;
    }
    std::vector<KeyRow> rows;
    s = readRows(r, 1, &rows);
    if (!s) {
        return s;
    }
    *found = !rows.empty();
    if (*found) {
        *row = std::move(rows.front());
    }
    return Status::ok();
}

// Needs a current row locked by getCurrent. The keyset keeps its position until the write has
// succeeded, because current, and perhaps before, refer to its row.
Status PgCursor::modify(const Record& rec) {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    if (m_keyset->pos() != Keyset::Pos::Row) {
        return note(Status::error(Code::NoCurrentRecord, m_context));
    }
    const KeyRow& current = m_keyset->row();
    if (m_lockedRowid != current.rowid) {
        return note(Status::error(Code::NotLocked, m_context));
    }
    // Reconnects first if needed, so that session() is up to date. Compared earlier, the old
    // number would still match and hide the loss of the lock.
    s = m_conn->ensureOpen(m_context);
    if (!s) {
        return note(s);
    }
    if (m_lockSession != m_conn->session()) {
        // The lock ended with the server session it was taken in: another user may have
        // posted since, and this copy would overwrite that unseen.
        m_lockedRowid = 0;
        return note(Status::error(Code::ConnectionLost, m_context)
                        .with("the record lock ended with the lost connection; the record was "
                              "not written"));
    }
    std::vector<SqlVal> vals;
    s = storedValues(m_table.meta, m_path, rec, false, &vals);
    if (!s) {
        return note(s);
    }
    // An autoincrement field left empty in the record keeps the row's number. An index past the
    // last value means that the table has no such field.
    if (m_table.autoincColumn < vals.size() && vals[m_table.autoincColumn].kind == SqlVal::Null) {
        vals[m_table.autoincColumn] = current.values[m_table.autoincColumn];
    }
    for (std::size_t i = 0; i < vals.size() && i < current.values.size(); ++i) {
        if (rec[i] == fromSql(m_table.meta.columns[i], current.values[i])) {
            vals[i] = current.values[i];  // left as it was read: the server's form, unchanged
        }
    }
    const std::int64_t rowid = current.rowid;
    vals.push_back(sqlInt(rowid));
    // The row as the lock found it; without one (never so after getCurrent) the row as the
    // cursor last read it.
    const std::vector<SqlVal>& before =
        m_lockedRow.rowid == rowid ? m_lockedRow.values : current.values;
    vals.insert(vals.end(), before.begin(), before.end());
    KeyRow row;
    bool found = false;
    s = writeRow(m_updateSql, std::move(vals), &row, &found);
    // The UPDATE matches nothing in two cases, which a second query tells apart: a row still there
    // was changed by someone else, a missing one was deleted.
    if (s && !found) {
        // Not written: the row is gone, or no longer holds what the lock found.
        PgResult r;
        s = m_conn->query(SqlStatement{m_existsSql, {sqlInt(rowid)}}, &r, m_context);
        if (s) {
            LockedRow named{rowid, before};
            s = r.rows() > 0 ? changedMeanwhile(m_table.meta, named, m_context)
                             : Status::error(Code::RecordNotFound, m_context);
        }
    }
    if (!s) {
        return note(s);
    }
    // Also clears m_lockedRow, which before may refer to, so it must follow the last use of
    // before. A failed write returns above and keeps the lock.
    unlockHeld();  // after the commit of the statement
    m_keyset->standOnModified(std::move(row));
    return Status::ok();
}

Status PgCursor::insert(const Record& rec) {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    std::vector<SqlVal> vals;
    s = storedValues(m_table.meta, m_path, rec, true, &vals);
    if (!s) {
        return note(s);
    }
    // With an autoincrement field the insert statement takes the table's number as one more
    // parameter after the values.
    if (m_table.autoincColumn < vals.size()) {
        vals.push_back(sqlInt(m_table.id));
    }
    KeyRow row;
    bool found = false;
    s = writeRow(m_insertSql, std::move(vals), &row, &found);
    if (!s) {
        return note(s);
    }
    if (found) {
        m_keyset->standOnInserted(std::move(row));
    }
    return Status::ok();
}

// Unlike modify, this takes the lock itself when it is missing or was lost with its session, since
// no edited copy could overwrite another user's change.
Status PgCursor::deleteCurrent() {
    Status s = writable();
    if (!s) {
        return note(s);
    }
    if (m_keyset->pos() != Keyset::Pos::Row) {
        return note(Status::error(Code::NoCurrentRecord, m_context));
    }
    const std::int64_t rowid = m_keyset->row().rowid;
    s = m_conn->ensureOpen(m_context);
    if (s && !holdsLock(rowid)) {
        s = lock(rowid);
    }
    if (!s) {
        return note(s);
    }
    PgResult r;
    s = m_conn->query(SqlStatement{m_deleteSql, {sqlInt(rowid)}}, &r, m_context);
    // Released whether or not the delete succeeded, so a failed delete leaves no lock behind.
    unlockHeld();
    if (!s) {
        return note(s);
    }
    // The cursor leaves the row even when someone else had already deleted it; rowRemoved is
    // reported only when this statement took the row away.
    m_keyset->leaveRow();
    if (r.rows() == 0) {
        return note(Status::error(Code::RecordNotFound, m_context));
    }
    m_keyset->rowRemoved();
    return Status::ok();
}

Record PgCursor::blankRecord() const { return m_table.meta.defaults; }

Status PgCursor::watchChanges(std::unique_ptr<ChangeWatch>* out) {
    return note(PgChangeWatch::open(m_conn, m_table, m_context, out));
}

}  // namespace firma::engine::detail
