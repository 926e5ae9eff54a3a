// TDataSet and TTable: a table of the database as the controls see it.
//
// States (DataSetState) and who moves between them:
//
//   from      event                         to        performed by
//   --------  ----------------------------  --------  -----------------------------------------
//   Inactive  open (Active = true)          Browse    TDataSet::open -> TTable::openCursor
//   Browse    close, destroy                Inactive  TDataSet::close -> TTable::closeCursor
//   Browse    build a key (master link)     SetKey    TTable::applyMasterRange (no notices;
//                                                     back to Browse before it returns)
//   Browse    start editing / insert        Edit/Ins  TDataSet::edit / insert / append
//   Edit/Ins  post / cancel / settle        Browse    TDataSet::post / cancel /
//                                                     settlePendingRow (TableEditing.cpp)
//   any open  close                         Inactive  TDataSet::close: the pending change is
//                                                     dropped, nothing is posted
//
// Opening (TTable::openCursor, then TDataSet::open):
//   2. the session's database for DatabaseName (counted); 3. the table type from the name's
//   extension; 4. the cursor: read-write (read-only when ReadOnly), shared; ReadOnlyTable
//   switches to read-only and tries again; NeedPassword shows the session's password prompt and
//   tries again after OK, fails after Cancel; then the switch to IndexName; 5. the field
//   definitions and fields; 6. the cursor goes to its beginning, the master range is applied,
//   the first row is read as the current record, the state becomes Browse and the data sources
//   are told (their links see activeChanged). A failure from step 4 on (also one raised by a
//   link while it is told) returns the table to Inactive: fields destroyed, cursor closed,
//   the database's count down; the connection stays.
//
// Closing: the state becomes Inactive and the data sources are told at once; then the record
// buffers are dropped, the fields destroyed, the cursor's record lock released and the cursor
// closed, and the database's count goes down. Destroying a table closes it this way first.
//
// Records: an open table holds the current record (none in an empty table or range). The record
// in hand, which fields read, is the current record in Browse, the working copy in Edit and
// Insert, the key buffer in SetKey; while a grid paints (setPaintRow), the window row being drawn.
// The record window (RecordWindow.h, TableWindow.cpp) holds the run of consecutive rows that the
// attached controls ask for (the largest buffer count of their links); its current row is the
// current record. Moves (first, last, moveBy, setRecNo) settle the pending row first, then tell
// the data sources: "data set changed" when the window was rebuilt or its row count changed,
// "scrolled" with the rows the content moved otherwise.
//
// Invariants (checkInvariants()):
//   Inactive: no fields, no cursor, no database, no current record, not modified.
//   Browse:   cursor and database set, the database counts this table, every field's number is
//             a column of the cursor, the current record (if any) has one value per column.
//   SetKey:   as Browse, and a key buffer is in hand.
//   Edit/Insert: as Browse, and the working copy has one value per column.
//
// Errors about the table's own settings or state are raised as EDatabaseError with the
// component's name in front ("Table1: ..."); engine failures as EDBEngineError without a name.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "data/Component.h"
#include "data/DataSetState.h"
#include "data/DataSource.h"
#include "data/Field.h"
#include "data/FieldKind.h"
#include "data/FieldOwner.h"
#include "data/RecordWindow.h"
#include "engine/Engine.h"

namespace firma {

class TSession;
class TDatabase;
class TMasterDataLink;

class TDataSet : public TComponent, public TFieldOwner {
  public:
    explicit TDataSet(TComponent* owner = nullptr);
    ~TDataSet() override;

    // --- state
    DataSetState state() const override { return m_state; }
    bool active() const { return m_state != DataSetState::Inactive; }
    // While loading, only remembered (applied in loaded()); otherwise open() or close().
    void setActive(bool active);
    // Opening an open dataset and closing a closed one do nothing.
    void open();
    void close();

    // --- fields, in column order
    int fieldCount() const { return static_cast<int>(m_fields.size()); }
    TField& field(int index) const { return *m_fields.at(static_cast<std::size_t>(index)); }
    // By name, letter case ignored; nullptr when there is none.
    TField* findField(std::string_view name) const;
    // As findField; raises "<name>: Field '<fieldName>' not found" when there is none.
    TField& fieldByName(std::string_view name) const;
    // The field of column `fieldNo` (1-based), or nullptr when the column has no field.
    TField* fieldForColumn(int fieldNo) const;

    // --- records
    // A stored record is current (not an empty table or range, not a new record).
    bool hasCurrentRecord() const { return !m_window.empty() && !m_window.current().isNew(); }
    // The current row's record (an empty record when the window is empty).
    const engine::Record& currentRecord() const;
    // The current record's sequence number, -1 when unknown or when there is none.
    std::int64_t currentRecordNumber() const { return m_window.recNo(); }
    bool modified() const { return m_modified; }

    // --- the editing cycle (TableEditing.cpp; see the top of that file for the step lists)
    // Each raises on failure and leaves state, position and working copy as they were then.
    // Start editing: re-reads the current record with a write lock into the working copy.
    void edit();
    // A new record at the current row (insert) or after the last record (append).
    void insert();
    void append();
    // Stores the working copy: over the locked record (Edit) or as a new record (Insert).
    void post();
    // Drops the working copy and the lock; a new record vanishes.
    void cancel();
    // Deletes the current record (in Insert: drops the new record instead).
    void deleteRecord();
    // Settles the pending row before a move: posted if modified, else cancelled.
    void settlePendingRow();
    // What the master link asks of a detail table before it re-selects (no settle notice):
    // pending texts written, then posted if modified, else cancelled. Nothing in Browse.
    void settleForMaster();

    // --- the record window and moves (TableWindow.cpp)
    // The window's capacity: the largest buffer count of the links of every data source.
    int bufferCount() const { return m_window.capacity(); }
    // Recomputes it from the links and resizes the window (reading records; no notice).
    void updateBufferCount();
    // The largest buffer count that a link of any data source asks for (at least 1).
    int requestedBufferCount() const;
    int windowRowCount() const { return m_window.rowCount(); }
    int activeRow() const { return m_window.currentRow(); }
    const RecordWindow& recordWindow() const { return m_window; }
    bool bof() const { return m_window.bof(); }
    bool eof() const { return m_window.eof(); }
    // Open and without any record (a new record does not count).
    bool isEmpty() const { return !hasCurrentRecord() && m_state != DataSetState::Insert; }
    // The record in hand for painting: window row `row` (the working copy for the current row
    // in Edit and Insert); -1 returns to the current record.
    void setPaintRow(int row) { m_paintRow = row; }
    int paintRow() const { return m_paintRow; }
    // The display text of `field` for the record in window row `row`.
    std::string displayTextAt(const TField& field, int row);
    // Moves: each settles the pending row first; a closed dataset fails with "Cannot perform
    // this operation on a closed dataset".
    void first();
    void last();
    // Moves the current record by `distance` records, stopping at the first or the last one;
    // returns how far it moved. When settling posts the current record with values that put it
    // outside the range, the record leaves and the distance counts from the place where it
    // stood: Up goes to the record above that place, Down to the one below it.
    int moveBy(int distance);
    // Record numbering: numbered by the engine's sequence numbers (no filter is ever set).
    bool isSequenced() const;
    std::int64_t recNo() const { return m_window.recNo(); }
    // The number of records (in the range); -1 when the engine cannot count.
    std::int64_t recordCount();
    // The number of records when the table knows it already (from a count or a move to the
    // end), without counting; -1 otherwise.
    std::int64_t knownRecordCount() const { return active() ? m_window.knownRecordCount() : -1; }
    // Goes to the record with that number, standing in the middle of the window.
    void setRecNo(std::int64_t number);
    // Column moving: `field` takes the place `index` in the field list (layout changed).
    void moveField(TField& field, int index);
    // Sets a field's display width; a change is announced as a change of the field layout.
    void setFieldDisplayWidth(TField& field, int width);

    // --- data sources that follow this dataset, in attachment order
    const std::vector<TDataSource*>& dataSources() const { return m_dataSources; }

    // --- TFieldOwner
    std::string componentName() const override { return name(); }
    bool canModify() const override { return false; }
    const engine::Value* recordValue(int fieldNo) const override;
    void storeValue(int fieldNo, engine::Value value) override;
    void fieldChanged(TField& field) override;
    void focusField(TField& field) override;

    // Raises EDatabaseError "<component name>: <text>" (just the text for a nameless component).
    [[noreturn]] void databaseError(const std::string& text) const;

    // Stored properties: "Active" (bool).
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;
    void loaded() override;

    // True when the invariants of the current state hold (see the top of this file).
    virtual bool checkInvariants() const;

  protected:
    // --- what the editing cycle asks of the table behind the dataset
    // The open cursor (nullptr while inactive) and the session whose texts compose its errors.
    virtual engine::Cursor* engineCursor() const = 0;
    virtual const TSession& engineSession() const = 0;
    // A new record's defaults beyond the engine's blank record (a detail table's link fields).
    // Runs in Insert state; a failure abandons the new record.
    virtual void initNewRecord() {}

    // Steps 2 to 6 up to (not including) the change of state; on failure cleans up after itself
    // and raises.
    virtual void openCursor() = 0;
    // Releases the cursor and the database; never raises.
    virtual void closeCursor() noexcept = 0;

    void setState(DataSetState state);
    // Into or out of SetKey: no notice, the modified flag untouched.
    void setStateQuietly(DataSetState state) { m_state = state; }
    // Sends a notice to every data source (which passes it on to its links).
    void dataEvent(DataEvent event, TField* field = nullptr, int info = 0);

    void addField(std::unique_ptr<TField> field);
    void destroyFields() noexcept;

    // Record buffers, see the top of this file.
    // The current row's record replaced (edit re-reads it); `seq` kept when known.
    void setCurrentRecord(engine::Record record, std::int64_t seq);
    // The window emptied: no current record.
    void clearCurrentRecord();
    // The record window over the open cursor (attached by the table when it opens).
    RecordWindow m_window;
    void clearRecordBuffers() noexcept;
    // The key buffer in hand during SetKey (nullptr otherwise).
    engine::Record* m_keyRecord = nullptr;
    engine::Record m_working;

  private:
    // --- editing cycle internals (TableEditing.cpp)
    // Where a new record stands: before the record that was current (m_rowBookmark), before the
    // first record (an empty table), or after the last (appended).
    enum class NewRowPlace { BeforeRecord, BeforeFirst, AfterLast };
    void checkActiveForEditing() const;  // "Cannot perform this operation on a closed dataset"
    void checkModifiable() const;        // "Cannot modify a read-only dataset"
    void beginNewRecord(bool append);    // insert and append
    void checkRequiredFields();          // the required check before a post
    // The engine's position back on the record of the current row: the edited record, the
    // record a new one stands before, the start (empty table) or the end (appended).
    void returnToCurrentRow(bool editing);
    // Rebuilds the record window around the engine's current record (else the next, else the
    // previous); `keepRow` is the screen row the current record keeps where it can. Then the
    // data-set-changed notice. `on` (optional) tells which record became current.
    void rebuildAfterChange(int keepRow, RebuiltOn* on = nullptr);
    [[noreturn]] void engineError(const engine::Status& status) const;

    // Where a record that the last post put outside the range stood, seen from the record
    // that is current since (post() sets it; moveBy() clears it before it settles and reads it
    // after, so that only the move whose settle posted the record counts from that place).
    enum class Vacated { None, BeforeCurrent, AfterCurrent };
    Vacated m_vacated = Vacated::None;

    NewRowPlace m_newRowPlace = NewRowPlace::BeforeRecord;
    // The edited record, or the record a new one stands before.
    engine::Bookmark m_rowBookmark;

    friend class TDataSource;
    void addDataSource(TDataSource* source);
    void removeDataSource(TDataSource* source);
    // Close without raising: used after a failed opening and when destroying.
    void closeQuietly() noexcept;

    DataSetState m_state = DataSetState::Inactive;
    std::vector<std::unique_ptr<TField>> m_fields;
    std::vector<TDataSource*> m_dataSources;
    int m_paintRow = -1;
    bool m_modified = false;
    bool m_streamedActive = false;
};

// A field definition: what a column gives a field. `kind` is empty for a column of no supported
// kind, which gets no field.
struct TTableFieldDef {
    TFieldDef def;
    std::optional<FieldKind> kind;
    engine::ColumnDesc column;
};

// A key of the link range: a record shaped like the table's, the number of key fields that
// count, whether it was set, whether the bound is exclusive. Equal means equal byte for byte.
struct TKeyBuffer {
    engine::Record record;
    int fieldCount = 0;
    bool modified = false;  // the key was set
    bool exclusive = false;
    friend bool operator==(const TKeyBuffer&, const TKeyBuffer&) = default;
};

class TTable : public TDataSet {
  public:
    enum class TableType { Native, XBase, Ascii };

    explicit TTable(TComponent* owner = nullptr);
    ~TTable() override;

    // --- settings (DatabaseName, TableName, ReadOnly, Exclusive only while closed)
    const std::string& databaseName() const { return m_databaseName; }
    void setDatabaseName(std::string name);
    const std::string& tableName() const { return m_tableName; }
    void setTableName(std::string name);
    const std::string& indexName() const { return m_indexName; }
    // On an open table the cursor switches at once and the table is read from its start.
    void setIndexName(std::string name);
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool on);
    bool exclusive() const { return m_exclusive; }
    void setExclusive(bool on);
    TDataSource* masterSource() const;
    void setMasterSource(TDataSource* source);
    const std::string& masterFields() const;
    void setMasterFields(std::string names);
    // nullptr (the default) means the default session.
    TSession* session() const { return m_session; }
    void setSession(TSession* session);
    TSession& effectiveSession() const;

    // The format chosen from the name's extension (".DBF" xBase, ".TXT" ASCII, else native).
    TableType tableType() const { return tableTypeFor(m_tableName); }
    static TableType tableTypeFor(std::string_view tableName);

    // --- while open
    TDatabase* database() const { return m_database; }
    engine::Cursor* cursor() const { return m_cursor.get(); }
    const std::vector<TTableFieldDef>& fieldDefs() const { return m_fieldDefs; }
    // Opened read-write, not a temporary table, and ReadOnly off.
    bool canModify() const override { return m_canModify; }
    // The current index: its key columns in key order, and their fields (nullptr where a key
    // column has no field).
    const engine::IndexDesc& currentIndex() const { return m_index; }
    int indexFieldCount() const { return static_cast<int>(m_index.keyColumns.size()); }
    // Raises "<name>: Cannot access index field '<column>'" when the key column has no field,
    // "<name>: Field index out of range" past the last key field.
    TField& indexField(int i) const;
    engine::RecordNumbering recordNumbering() const { return m_numbering; }

    // --- the master link and its range
    TMasterDataLink& masterLink() const { return *m_masterLink; }
    // The applied keys of the link range (blank after opening and after the range is removed).
    const TKeyBuffer& appliedStartKey() const { return m_appliedStart; }
    const TKeyBuffer& appliedEndKey() const { return m_appliedEnd; }
    // Builds the key from the master's current row, and when it differs from the applied one
    // hands the range to the engine (steps 3.2, 3.4, 3.5). Returns true when the range changed;
    // the cursor then stands before the range's first row.
    bool applyMasterRange();
    // Re-selection from the master: applies the range and, when it changed, reads the table from
    // the range's start and tells the data sources that the data set changed.
    void masterChanged();
    // Removing the range (the master became inactive): resets the engine's range, blanks the
    // applied keys, reads the current row again.
    void masterDisabled();

    bool setStoredProperty(std::string_view name, const StoredValue& value) override;
    bool setStoredReference(std::string_view name, TComponent* target) override;

    // --- the live view (LiveView.h, TableLive.cpp)
    // Whether the table watches its store (open on an alias with LIVE VIEW = TRUE).
    bool watchesStore() const { return m_watch != nullptr; }
    // What the session's host calls when the watch may have news: reads what changed, and when
    // another program changed the table, the rows again. Raises engine failures of the reading.
    void checkLiveView();
    // The second step of a reading again: the rows' numbers and the records counted anew; the
    // data sources hear RowsRefreshed. Nothing moves; a closed table does nothing.
    void numberLiveView();

    bool checkInvariants() const override;

  protected:
    void openCursor() override;
    void closeCursor() noexcept override;
    void notification(TComponent* component) override;
    engine::Cursor* engineCursor() const override { return m_cursor.get(); }
    const TSession& engineSession() const override { return effectiveSession(); }
    // A new detail row takes the master's link values into its index key fields.
    void initNewRecord() override;

  private:
    void checkInactive() const;
    void openTableCursor();  // step 4
    void buildFieldDefs();   // step 5.1 - 5.4
    void createFields();     // step 5.5
    void readFirst();        // the first row of the order or range becomes the current record
    TKeyBuffer blankKey() const;
    // Re-selection in two halves, so that the detail's pending row can be settled between them:
    // the pending keys from the master's current row (built in SetKey, no notices), then, when
    // they differ from the applied ones, the range handed to the engine. True when it changed.
    void buildMasterKey();
    bool applyPendingKeys();
    // The live view: the watch made after opening and handed to the host, ended before the
    // cursor closes; whether a detail table of this one holds a pending row (which a reading
    // of this table's current record must not settle); the reading itself.
    void startLiveView();
    void stopLiveView() noexcept;
    bool detailPending() const;
    void readAgainFromStore();

    std::string m_databaseName;
    std::string m_tableName;
    std::string m_indexName;
    bool m_readOnly = false;
    bool m_exclusive = false;
    TSession* m_session = nullptr;

    TDatabase* m_database = nullptr;
    std::unique_ptr<engine::Cursor> m_cursor;
    std::vector<TTableFieldDef> m_fieldDefs;
    engine::IndexDesc m_index;
    engine::RecordNumbering m_numbering = engine::RecordNumbering::None;
    bool m_canModify = false;

    std::unique_ptr<engine::ChangeWatch> m_watch;  // before m_cursor goes
    bool m_liveOwed = false;  // a reading of the current record had to wait
    std::unique_ptr<TMasterDataLink> m_masterLink;
    TKeyBuffer m_pendingStart;
    TKeyBuffer m_pendingEnd;
    TKeyBuffer m_appliedStart;
    TKeyBuffer m_appliedEnd;
};

}  // namespace firma
