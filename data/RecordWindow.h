// RecordWindow: the run of consecutive records that an open table keeps for the controls that
// show it, in the table's order, always containing the current record.
//
// Rows. The window holds at most capacity() rows (the largest number any attached control asks
// for: a grid its visible row count, the master link one). Each row keeps a copy of its record,
// the engine's position marker for it (Bookmark), its sequence number (-1 when unknown) and a
// flag: a stored record, or a new record standing before a stored one, before the first record
// (a table without records) or after the last (appended). One row is current.
//
// The engine cursor. Outside a call the cursor stands on the current row's stored record, the
// engine's current record (for a new row: on the record it stands before, or on the end it
// stands at). Every operation reads new rows only with getNext / getPrior from a row of the
// window, so the engine carries sequence numbers along, and goes back to a row already in hand
// by its bookmark (which keeps the row's number) instead of reading the rows in between: no
// operation reads more than the window's rows and a few around them, a move costs
// O(capacity + distance) rows and a handful of queries, never a scan of the table. Only
// recordCount() (when not known yet), last() on a numbered table (to number the rows it reads)
// and moveToSeqNo() ask the engine to count.
//
// Moves and what the dataset tells its data sources (MoveResult):
//   first(), last(), rebuild(), moveToSeqNo()      the window was rebuilt: "data set changed"
//   moveBy(n)  rowCountChanged                     "data set changed"
//              otherwise                           "scrolled" by `scrolled` rows
// `scrolled` is how many rows the content moved: positive when the window moved towards the end
// of the table (on screen the rows shift up), negative towards its start, 0 when the current
// record moved inside the window.
//
// Transitions (each ends with FIRMA_INVARIANT(checkInvariants())):
//   empty    first / last / rebuild, table has rows   filled
//   filled   first / last / moveBy / setCapacity /     filled (current row moves or the window
//            moveToSeqNo / rebuild                      shifts)
//   filled   rebuild, no record left                  empty
//   any      insertRow / appendRow                     filled, current row new
//   any      reset()                                   empty, no cursor
//
// Invariants (checkInvariants()):
//   1 <= capacity; rowCount() <= capacity;
//   empty: currentRow() == -1; otherwise 0 <= currentRow() < rowCount();
//   at most one row is new, and only the current one;
//   every stored row's bookmark is valid.
//
// Errors: operations return the engine's Status for a failure other than the start or end of
// the rows (Bof / Eof are positions, not errors). After a failure the window keeps the rows it
// had; the caller turns the status into the error the user sees.
// Threads: the main thread only, like the cursor it uses.
#pragma once

#include <cstdint>
#include <deque>

#include "engine/Engine.h"

namespace firma {

enum class WindowRowFlag {
    Stored,          // a record as the table holds it
    New,             // a new record standing before the stored record that followed it
    NewBeforeFirst,  // a new record in a table without records
    NewAfterLast,    // an appended record, after the last record
};

struct WindowRow {
    engine::Record record;
    engine::Bookmark bookmark;  // for a New row: the record it stands before
    std::int64_t seq = -1;      // 1-based sequence number, -1 when unknown or new
    WindowRowFlag flag = WindowRowFlag::Stored;

    bool isNew() const { return flag != WindowRowFlag::Stored; }
};

// Which record a rebuild made current: the engine's current record, the one after the engine's
// position (it stood between records, or on a record that is gone), the one before it (nothing
// followed), or none (the window is empty).
enum class RebuiltOn { Current, Next, Previous, Nothing };

struct MoveResult {
    int moved = 0;                 // records the current record moved (signed)
    int scrolled = 0;              // rows the content moved (see the top of this file)
    bool rowCountChanged = false;  // the number of rows in the window changed
};

class RecordWindow {
public:
    RecordWindow() = default;
    RecordWindow(const RecordWindow&) = delete;
    RecordWindow& operator=(const RecordWindow&) = delete;

    // Uses `cursor` (not owned; it must outlive its use here) and empties the window. nullptr
    // detaches. The capacity is kept.
    void attach(engine::Cursor* cursor);
    engine::Cursor* cursor() const { return m_cursor; }
    // Empties the window and forgets the cursor.
    void reset();

    // --- the rows
    int capacity() const { return m_capacity; }
    int rowCount() const { return static_cast<int>(m_rows.size()); }
    bool empty() const { return m_rows.empty(); }
    int currentRow() const { return m_current; }
    const WindowRow& row(int i) const { return m_rows.at(static_cast<std::size_t>(i)); }
    WindowRow& row(int i) { return m_rows.at(static_cast<std::size_t>(i)); }
    // The current row; the window must not be empty.
    const WindowRow& current() const { return row(m_current); }
    WindowRow& current() { return row(m_current); }

    // At the start / end of the rows: set by first() / last() and by a move that stopped there.
    bool bof() const { return m_bof; }
    bool eof() const { return m_eof; }

    // --- sizing
    // Sets the capacity (at least 1). Growing reads records below the last row, then above the
    // first; shrinking drops rows below the current row first, then above it. The current record
    // stays current. `changed` (optional) tells whether the number of rows changed.
    engine::Status setCapacity(int capacity, bool* changed = nullptr);

    // --- moves
    // The first record becomes current on the first row; the window is filled downwards.
    engine::Status first();
    // The last record becomes current on the last row; the window is filled upwards.
    engine::Status last();
    // Moves the current record by n records, stopping at the first or the last one.
    engine::Status moveBy(int n, MoveResult* result);
    // The record with that sequence number becomes current, standing on row (capacity - 1) / 2
    // as far as enough records precede it. Eof when there is no such record (nothing moves).
    engine::Status moveToSeqNo(std::int64_t seq);
    // Rebuilding after a post, a cancel or a delete: the engine's current record (else the next,
    // else the previous) becomes current on the row `keepRow` (normally the old current row), as
    // far as enough records precede it; the window is filled below, then above. No record at
    // all: the window is empty. `on` (optional) tells which record became current.
    engine::Status rebuild(int keepRow, RebuiltOn* on = nullptr);
    engine::Status rebuild() { return rebuild(m_current < 0 ? 0 : m_current); }

    // --- after another program's writes (RecordWindowRefresh.cpp)
    // Read again: the cursor forgets what it read, the current record is read afresh by its
    // bookmark and stays on its screen row as far as enough records precede it; when it is
    // gone the one after its place (else the one before) becomes current, as after a delete.
    // `on` (optional) tells which. An empty window is read from the start. The rows' numbers
    // and the number of records stay what they were (cheap, and nearly right) until renumber().
    engine::Status refresh(RebuiltOn* on = nullptr);
    // The same around a current row that must stay exactly as it is (the record being edited,
    // a new record): only the rows above and below it are read again, and the cursor ends
    // where it stood (Cursor::place), on the record as it was read at the start of editing.
    engine::Status refreshAroundCurrent();
    // The second half of a reading again: the rows' numbers counted afresh from the one the
    // cursor stands on (Cursor::number), and the number of records forgotten so that the next
    // recordCount() counts. Nothing moves.
    engine::Status renumber();

    // --- new rows (the editing cycle)
    // Puts a new row holding `record` at the current row; the rows from the current one down
    // move down by one and, in a full window, the last drops out.
    void insertRow(engine::Record record);
    // Empties the window, puts the engine's position at the end, makes `record` the only row
    // (after the last record) and fills the window upwards with the last records.
    engine::Status appendRow(engine::Record record);

    // --- record numbering
    // The current row's sequence number; -1 when unknown, empty or new.
    std::int64_t recNo() const;
    // The number of records in the cursor's order and range: known from a count, or from a move
    // that reached the end with numbered rows; otherwise counted now. -1 when counting fails.
    std::int64_t recordCount();
    // The number of records when it is known already (never counts); -1 otherwise.
    std::int64_t knownRecordCount() const { return m_count; }
    // Forgets the known number of records (after writes, or a change of range or order).
    void invalidateCount() { m_count = -1; }

    bool checkInvariants() const;

private:
    // Puts the cursor on the stored row `to`: one step from the neighbouring row (re-reading
    // it), else straight to its bookmark (the rows in between are not read). Returns Eof/Bof
    // or RecordNotFound when the row is gone from the table (then the rows are stale).
    engine::Status walkTo(int to);
    // The steps of moveBy: to the row `n` away that the window holds (or stays, parked on the
    // current row); then row by row up to `wanted` rows in all, reading rows beyond the window
    // and dropping those that no longer fit (*scrolled counts them); then the end it ran into.
    engine::Status moveInside(int n, int* moved, int* wanted);
    engine::Status moveBeyond(bool forward, int wanted, int* moved, int* scrolled);
    int trimToCapacity(bool forward);  // +1: the first row went, -1: the last, 0: none
    void noteEnd(bool forward, bool reachedEnd);
    // Reads one record beyond the window's last (forward) or first row and adds it there; the
    // cursor ends on it. *added false at the end of the rows (the cursor stays at that end).
    engine::Status extend(bool forward, bool* added);
    // The cursor back on the current row's stored record (or the record a new row stands by).
    engine::Status parkOnCurrent();
    // Fills free rows: first below the last row, then above the first unless the first row is
    // known to be the first record (`startsAtFirst`, after reading from the start).
    engine::Status fill(bool startsAtFirst = false);
    // The window rebuilt around the engine's current record, which stands on `keepRow`.
    engine::Status rebuildAt(int keepRow, RebuiltOn* on = nullptr);
    // One getNext / getPrior into `out` (record, sequence number, bookmark).
    engine::Status readStep(bool forward, WindowRow* out);
    void noteCount(std::int64_t seq);
    static bool isEnd(const engine::Status& s);
    // The end of the rows, or a row of the window gone from the table.
    static bool isGone(const engine::Status& s);

    engine::Cursor* m_cursor = nullptr;
    std::deque<WindowRow> m_rows;
    int m_capacity = 1;
    int m_current = -1;
    int m_cursorRow = -1;  // the row the cursor stands on, -1 when not on one of the rows
    bool m_bof = false;
    bool m_eof = false;
    std::int64_t m_count = -1;
};

}  // namespace firma
