/*
 * Turns an engine cursor into a dataset with fields, a current row and states, and keeps a detail
 * table limited to its master's current row. The base class owns the state, the fields and the
 * working copy and tells the data sources of each change; the table class supplies openCursor()
 * and closeCursor(). Opening goes database, cursor, field definitions, fields, master range, first
 * row, and only then Browse. A master's move comes in at masterChanged(), which builds a key,
 * compares it with the applied one and reads the window again only when they differ.
 */
#include "data/Table.h"

#include <algorithm>
#include <exception>

#include "data/Database.h"
#include "data/EngineError.h"
#include "data/Errors.h"
#include "data/Invariants.h"
#include "data/MasterLink.h"
#include "data/Session.h"

namespace firma {

// ======================================================================== TDataSet

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
    // The derived destructor has closed the dataset; here only the data sources let go of it.
    const auto sources = m_dataSources;
    // Walks a copy, because a source that lets go may take itself off m_dataSources during the
    // loop.
    for (TDataSource* source : sources) {
        try {
            source->setDataSet(nullptr);
        } catch (...) {
            // A link's reaction must not stop the teardown.
        }
    }
}

// While the component is being loaded the wish is only noted, since properties that the opening
// needs may still be to come; loaded() acts on it.
void TDataSet::setActive(bool active) {
    if (isLoading()) {
        m_streamedActive = active;
        return;
    }
    if (active) {
        open();
    } else {
        close();
    }
}

void TDataSet::open() {
    if (this->active()) {
        return;
    }
    if (isLoading()) {
        m_streamedActive = true;
        return;
    }
    // The cursor comes before the state, so whoever hears StateChanged finds the fields and the
    // first row in place.
    openCursor();  // cleans up after itself on failure
    try {
        setState(DataSetState::Browse);
    } catch (...) {
        // A link refused the opening (a master field that is not there): back to Inactive.
        closeQuietly();
        throw;
    }
    FIRMA_INVARIANT(checkInvariants());
}

// The state changes while the fields and the cursor still exist, so listeners react to a whole
// dataset. An exception from one of them is held until everything is released and then thrown on:
// the caller sees the error, but the dataset is closed.
void TDataSet::close() {
    if (!active()) {
        return;
    }
    std::exception_ptr failure;
    try {
        setState(DataSetState::Inactive);  // the data sources hear it at once
    } catch (...) {
        failure = std::current_exception();
    }
    clearRecordBuffers();
    destroyFields();
    closeCursor();
    FIRMA_INVARIANT(checkInvariants());
    if (failure) {
        std::rethrow_exception(failure);
    }
}

// For use while another error is on its way: the state is set directly and a listener's exception
// is dropped. After a failure inside openCursor() it is not needed, as the state has not left
// Inactive then.
void TDataSet::closeQuietly() noexcept {
    if (m_state != DataSetState::Inactive) {
        m_state = DataSetState::Inactive;
        m_modified = false;
        try {
            dataEvent(DataEvent::StateChanged);
        } catch (...) {
            // Already failing; the first error is the one reported.
        }
    }
    clearRecordBuffers();
    destroyFields();
    closeCursor();
}

TField* TDataSet::findField(std::string_view name) const {
    for (const auto& f : m_fields) {
        if (sameText(f->fieldName(), name)) {
            return f.get();
        }
    }
    return nullptr;
}

TField& TDataSet::fieldByName(std::string_view name) const {
    TField* f = findField(name);
    if (f == nullptr) {
        databaseError("Field '" + std::string(name) + "' not found");
    }
    return *f;
}

// fieldNo is the column's number in the table, not a position in m_fields. The two can differ,
// because createFields() skips columns without a field kind, and for such a column this returns
// nullptr.
TField* TDataSet::fieldForColumn(int fieldNo) const {
    for (const auto& f : m_fields) {
        if (f->fieldNo() == fieldNo) {
            return f.get();
        }
    }
    return nullptr;
}

// Decides which record the fields read from. A row being painted comes first, then the current
// one; while editing, the current row is read from the working copy, so that unposted input shows
// even when that row itself is painted. SetKey reads the key being built.
const engine::Value* TDataSet::recordValue(int fieldNo) const {
    const engine::Record* rec = nullptr;
    switch (m_state) {
        case DataSetState::Inactive:
            break;
        case DataSetState::Browse:
            if (m_paintRow >= 0 && m_paintRow < m_window.rowCount()) {
                rec = &m_window.row(m_paintRow).record;
            } else if (hasCurrentRecord()) {
                rec = &m_window.current().record;
            }
            break;
        case DataSetState::Edit:
        case DataSetState::Insert:
            if (m_paintRow >= 0 && m_paintRow < m_window.rowCount() &&
                m_paintRow != m_window.currentRow()) {
                rec = &m_window.row(m_paintRow).record;  // another row being drawn
            } else {
                rec = &m_working;
            }
            break;
        case DataSetState::SetKey:
            rec = m_keyRecord;
            break;
    }
    // Column numbers start at 1: with 5 columns, fieldNo 5 reads element 4, while 0 and 6 give
    // nullptr.
    if (rec == nullptr || fieldNo < 1 || static_cast<std::size_t>(fieldNo) > rec->size()) {
        return nullptr;
    }
    return &(*rec)[static_cast<std::size_t>(fieldNo - 1)];
}

// Writes to the key in SetKey and to the working copy in Edit and Insert; the other states raise.
// Only the working copy counts as modified here, and no notice goes out: that is the part of
// fieldChanged().
void TDataSet::storeValue(int fieldNo, engine::Value value) {
    engine::Record* rec = nullptr;
    if (m_state == DataSetState::SetKey) {
        rec = m_keyRecord;
    } else if (m_state == DataSetState::Edit || m_state == DataSetState::Insert) {
        rec = &m_working;
        m_modified = true;
    } else {
        databaseError("Dataset not in edit or insert mode");
    }
    if (rec == nullptr || fieldNo < 1 || static_cast<std::size_t>(fieldNo) > rec->size()) {
        databaseError("Field index out of range");
    }
    (*rec)[static_cast<std::size_t>(fieldNo - 1)] = std::move(value);
}

void TDataSet::fieldChanged(TField& field) {
    if (m_state == DataSetState::SetKey) {
        return;  // building a key sends no notices
    }
    m_modified = true;
    dataEvent(DataEvent::FieldChanged, &field);
}

void TDataSet::focusField(TField& field) {
    dataEvent(DataEvent::FocusField, &field);
}

// Does not return. Callers such as fieldByName() rely on this and use their pointer right after
// the check. A named component puts its name in front, as in "Orders: Field 'Total' not found".
void TDataSet::databaseError(const std::string& text) const {
    if (name().empty()) {
        throw EDatabaseError(text);
    }
    throw EDatabaseError(name() + ": " + text);
}

bool TDataSet::setStoredProperty(std::string_view name, const StoredValue& value) {
    if (sameText(name, "Active")) {
        bool on = false;
        if (!storedBool(value, &on)) {
            return false;
        }
        setActive(on);
        return true;
    }
    return TComponent::setStoredProperty(name, value);
}

// The base goes first, because open() merely notes the wish again while isLoading() holds. The
// note is cleared before opening, so a failed opening is not left pending.
void TDataSet::loaded() {
    TComponent::loaded();
    if (m_streamedActive) {
        m_streamedActive = false;
        open();
    }
}

// An inactive dataset must have let go of everything, which is why close() runs this check only
// after closeCursor(). In Browse a leftover working copy counts as broken, so leaving Edit or
// Insert has to empty m_working.
bool TDataSet::checkInvariants() const {
    if (m_state == DataSetState::Inactive) {
        return m_fields.empty() && m_window.empty() && !m_modified && m_keyRecord == nullptr;
    }
    if (m_state == DataSetState::SetKey && m_keyRecord == nullptr) {
        return false;
    }
    if (m_state == DataSetState::Browse && !m_working.empty()) {
        return false;  // no working copy in use while browsing
    }
    return m_window.checkInvariants();
}

// Setting the state it already has sends no event and keeps m_modified. On a real change both
// members are updated before the event, so listeners read the new state.
void TDataSet::setState(DataSetState state) {
    if (state == m_state) {
        return;
    }
    m_state = state;
    m_modified = false;
    dataEvent(DataEvent::StateChanged);
}

// The loop runs over a copy, so handlers may change m_dataSources. Each source is looked up in the
// live list again before its call, because an earlier handler may have detached or even destroyed
// it. A source added during the event does not hear this one.
void TDataSet::dataEvent(DataEvent event, TField* field, int info) {
    const auto sources = m_dataSources;  // a handler may detach a data source
    for (TDataSource* source : sources) {
        if (std::find(m_dataSources.begin(), m_dataSources.end(), source) != m_dataSources.end()) {
            source->dataEvent(event, field, info);
        }
    }
}

void TDataSet::addField(std::unique_ptr<TField> field) {
    m_fields.push_back(std::move(field));
}

void TDataSet::destroyFields() noexcept {
    // Last made, first destroyed.
    while (!m_fields.empty()) {
        m_fields.pop_back();
    }
}

// With no rows it refers to one shared empty record, so the reference stays valid and its size is
// 0.
const engine::Record& TDataSet::currentRecord() const {
    static const engine::Record none;
    return m_window.empty() ? none : m_window.current().record;
}

// A seq of 0 or less means the number is not known, and the row keeps the one it had.
void TDataSet::setCurrentRecord(engine::Record record, std::int64_t seq) {
    if (m_window.empty()) {
        return;  // the rebuild that follows reads the window
    }
    WindowRow& row = m_window.current();
    row.record = std::move(record);
    if (seq > 0) {
        row.seq = seq;
    }
}

// Attaching the window to the cursor it already has empties it without moving to another cursor.
void TDataSet::clearCurrentRecord() {
    m_window.attach(m_window.cursor());
}

// m_keyRecord only points at a key held elsewhere, so it is dropped here and not freed.
void TDataSet::clearRecordBuffers() noexcept {
    clearCurrentRecord();
    m_working.clear();
    m_keyRecord = nullptr;
    m_modified = false;
}

void TDataSet::addDataSource(TDataSource* source) {
    if (std::find(m_dataSources.begin(), m_dataSources.end(), source) == m_dataSources.end()) {
        m_dataSources.push_back(source);
    }
}

void TDataSet::removeDataSource(TDataSource* source) {
    m_dataSources.erase(std::remove(m_dataSources.begin(), m_dataSources.end(), source),
                        m_dataSources.end());
}

// ======================================================================== TTable

TTable::TTable(TComponent* owner)
    : TDataSet(owner), m_masterLink(std::make_unique<TMasterDataLink>(*this)) {}

// The table closes here because the base destructor can no longer reach closeCursor() of this
// class. The master link is detached last: should that call back into masterDisabled(), it finds a
// closed table and returns at once.
TTable::~TTable() {
    beginDestroy();
    try {
        close();
    } catch (...) {
        // Destroying closes without posting and without reporting.
    }
    m_masterLink->setDataSource(nullptr);
}

TSession& TTable::effectiveSession() const {
    return m_session != nullptr ? *m_session : TSession::defaultSession();
}

void TTable::checkInactive() const {
    if (active()) {
        databaseError("Cannot perform this operation on an open dataset");
    }
}

// The comparison comes before checkInactive(), so setting the value already in force is allowed on
// an open table and only a real change raises. The setters for table name, read-only, exclusive
// and session work the same way.
void TTable::setDatabaseName(std::string name) {
    if (name == m_databaseName) {
        return;
    }
    checkInactive();
    m_databaseName = std::move(name);
}

void TTable::setTableName(std::string name) {
    if (name == m_tableName) {
        return;
    }
    checkInactive();
    m_tableName = std::move(name);
}

void TTable::setReadOnly(bool on) {
    if (on == m_readOnly) {
        return;
    }
    checkInactive();
    m_readOnly = on;
}

void TTable::setExclusive(bool on) {
    if (on == m_exclusive) {
        return;
    }
    checkInactive();
    m_exclusive = on;
}

void TTable::setSession(TSession* session) {
    if (session == m_session) {
        return;
    }
    checkInactive();
    m_session = session;
}

// On a closed table the name is only kept, and openTableCursor() applies it. On an open one the
// engine has to accept the index before m_indexName changes, so a refused switch leaves the old
// name.
void TTable::setIndexName(std::string name) {
    if (name == m_indexName) {
        return;
    }
    if (!active()) {
        m_indexName = std::move(name);
        return;
    }
    // Switching an open table: the new order is read from its start.
    TSession& session = effectiveSession();
    checkEngine(session, m_cursor->switchIndex(name));
    m_indexName = std::move(name);
    m_index = m_cursor->currentIndex();
    // The old range was built on the old index's key columns. Blanking the applied keys makes the
    // link's key differ from them, so applyPendingKeys() sets the range again instead of taking it
    // as unchanged.
    m_appliedStart = m_appliedEnd = blankKey();
    if (m_masterLink->active() && !m_masterLink->fields().empty()) {
        applyMasterRange();
    }
    readFirst();
    dataEvent(DataEvent::DataSetChanged);
}

TDataSource* TTable::masterSource() const {
    return m_masterLink->dataSource();
}

// The free notification moves along with the source: notification() clears the link when that
// component goes, so the link does not keep a dangling pointer. A table cannot be its own master,
// as each move would then change the range it moves in.
void TTable::setMasterSource(TDataSource* source) {
    if (source == masterSource()) {
        return;
    }
    if (source != nullptr && source->dataSet() == this) {
        databaseError("Circular datalinks are not allowed");
    }
    if (TDataSource* old = masterSource()) {
        old->removeFreeNotification(this);
    }
    if (source != nullptr) {
        source->freeNotification(this);
    }
    m_masterLink->setDataSource(source);
}

const std::string& TTable::masterFields() const {
    return m_masterLink->fieldNames();
}

void TTable::setMasterFields(std::string names) {
    m_masterLink->setFieldNames(std::move(names));
}

// Goes by the text from the last dot on, ignoring letter case: "orders.dbf" is XBase, "list.2.txt"
// is Ascii, and "orders" or an unknown extension is Native.
TTable::TableType TTable::tableTypeFor(std::string_view tableName) {
    const auto dot = tableName.rfind('.');
    if (dot == std::string_view::npos) {
        return TableType::Native;
    }
    const std::string_view ext = tableName.substr(dot);
    if (sameText(ext, ".DBF")) {
        return TableType::XBase;
    }
    if (sameText(ext, ".TXT")) {
        return TableType::Ascii;
    }
    return TableType::Native;
}

// Values go through the ordinary setters, so their rules hold for loaded properties too. False
// means that the value is of the wrong kind; a name not handled here, such as "Active", is passed
// to the base class.
bool TTable::setStoredProperty(std::string_view name, const StoredValue& value) {
    std::string s;
    bool b = false;
    if (sameText(name, "DatabaseName")) {
        if (!storedString(value, &s)) {
            return false;
        }
        setDatabaseName(std::move(s));
        return true;
    }
    if (sameText(name, "TableName")) {
        if (!storedString(value, &s)) {
            return false;
        }
        setTableName(std::move(s));
        return true;
    }
    if (sameText(name, "IndexName")) {
        if (!storedString(value, &s)) {
            return false;
        }
        setIndexName(std::move(s));
        return true;
    }
    if (sameText(name, "MasterFields")) {
        if (!storedString(value, &s)) {
            return false;
        }
        setMasterFields(std::move(s));
        return true;
    }
    if (sameText(name, "ReadOnly")) {
        if (!storedBool(value, &b)) {
            return false;
        }
        setReadOnly(b);
        return true;
    }
    if (sameText(name, "Exclusive")) {
        if (!storedBool(value, &b)) {
            return false;
        }
        setExclusive(b);
        return true;
    }
    return TDataSet::setStoredProperty(name, value);
}

// A null target is accepted and clears the master source, whereas a component that is not a data
// source is refused without changing anything.
bool TTable::setStoredReference(std::string_view name, TComponent* target) {
    if (sameText(name, "MasterSource")) {
        auto* source = dynamic_cast<TDataSource*>(target);
        if (target != nullptr && source == nullptr) {
            return false;
        }
        setMasterSource(source);
        return true;
    }
    return TDataSet::setStoredReference(name, target);
}

void TTable::notification(TComponent* component) {
    TDataSet::notification(component);
    if (component != nullptr && component == masterSource()) {
        m_masterLink->setDataSource(nullptr);
    }
}

// ---------------------------------------------------------------- opening

void TTable::openCursor() {
    if (m_tableName.empty()) {
        databaseError("Missing TableName property");
    }
    TSession& session = effectiveSession();
    // Step 2: the database, counted for this table; a failure leaves nothing to undo.
    m_database = &session.openDatabase(m_databaseName, this);
    try {
        openTableCursor();
        buildFieldDefs();
        createFields();
        // Step 6: the start of the order; the master's range before the first row is read.
        checkEngine(session, m_cursor->first());
        // Blank applied keys stand for "no range set". They have to be in place before
        // applyMasterRange() compares against them, and blankKey() needs the open cursor to know
        // the number of columns.
        m_pendingStart = m_pendingEnd = m_appliedStart = m_appliedEnd = blankKey();
        if (m_masterLink->active() && !m_masterLink->fields().empty()) {
            // The table is not yet in Browse: the key is built in SetKey from here too.
            applyMasterRange();
        }
        readFirst();
        startLiveView();
    } catch (...) {
        // The state is still Inactive here, so no data source has to be told. closeCursor() copes
        // with a half-opened table and also takes this table off the database's users.
        clearRecordBuffers();
        destroyFields();
        closeCursor();
        throw;
    }
}

// Tries until the engine opens the table or the failure is final. The fall to read-only can happen
// once at most, because it needs mode to be ReadWrite; the password prompt comes back after each
// refusal until the user cancels.
void TTable::openTableCursor() {
    TSession& session = effectiveSession();
    engine::OpenMode mode = m_readOnly ? engine::OpenMode::ReadOnly : engine::OpenMode::ReadWrite;
    const engine::ShareMode share =
        m_exclusive ? engine::ShareMode::Exclusive : engine::ShareMode::Shared;
    for (;;) {
        std::unique_ptr<engine::Cursor> cursor;
        const engine::Status st = m_database->handle().openTable(m_tableName, mode, share, &cursor);
        if (st.isOk()) {
            m_cursor = std::move(cursor);
            break;
        }
        if (st.code() == engine::Code::ReadOnlyTable && mode == engine::OpenMode::ReadWrite) {
            mode = engine::OpenMode::ReadOnly;  // silently: the table cannot be modified
            continue;
        }
        const bool refused = st.code() == engine::Code::NeedPassword ||
                             st.code() == engine::Code::WrongPassword;
        if (refused && session.promptForPassword()) {
            continue;
        }
        if (refused) {
            // Given up: the report is that the table needs a password, whatever was tried.
            engine::Status need = engine::Status::error(engine::Code::NeedPassword);
            // The other entries of the failure and their contexts are carried over; only
            // WrongPassword is turned into NeedPassword.
            for (const auto& e : st.entries()) {
                need.with(e.code == engine::Code::WrongPassword ? engine::Code::NeedPassword
                                                                 : e.code,
                          e.context);
            }
            raiseEngineError(session, need);
        }
        raiseEngineError(session, st);
    }
    // Native tables are UTF-8, the program's own character set: names and texts pass unchanged.
    if (!m_indexName.empty()) {
        checkEngine(session, m_cursor->switchIndex(m_indexName));
    }
}

void TTable::buildFieldDefs() {
    const engine::TableInfo& info = m_cursor->info();
    // Goes by the mode the cursor really got, so a table that fell back to read-only is not
    // modifiable although m_readOnly is false.
    m_canModify = info.openMode == engine::OpenMode::ReadWrite && !info.temporary && !m_readOnly;
    m_numbering = info.numbering;

    m_fieldDefs.clear();
    m_fieldDefs.reserve(info.columns.size());
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
        const engine::ColumnDesc& col = info.columns[i];
        // A column without a number of its own takes its position, counted from 1.
        const int fieldNo = col.number > 0 ? col.number : static_cast<int>(i) + 1;

        TTableFieldDef d;
        d.column = col;
        d.kind = fieldKindFor(col);

        // A unique name: "%s_%d" with the first free number.
        const auto taken = [this](const std::string& n) {
            return std::any_of(m_fieldDefs.begin(), m_fieldDefs.end(),
                               [&](const TTableFieldDef& e) { return sameText(e.def.name, n); });
        };
        // The comparison ignores letter case and sees the names already given out. Columns "Name",
        // "NAME" and "name" become "Name", "NAME_1" and "name_2", since "name_1" already matches
        // the second.
        std::string name = col.name;
        for (int k = 1; taken(name); ++k) {
            name = col.name + "_" + std::to_string(k);
        }
        d.def.name = std::move(name);

        // A column whose type has no field kind keeps its definition, so indexField() can still
        // name it in an error, but it gets no field.
        if (d.kind) {
            d.def.kind = *d.kind;
            fieldSizeFor(col, *d.kind, d.def.size, d.def.precision);
        }
        bool required = false;
        for (const auto& check : info.checks) {
            if (check.column == fieldNo) {
                // A default satisfies the check by itself, so only a required column without one
                // is marked; auto-increment columns are exempt below.
                required = check.required && !check.hasDefault;
            }
        }
        const bool autoInc =
            (col.type == engine::FieldType::Int32 && col.subType == engine::SubType::AutoInc) ||
            (d.kind && *d.kind == FieldKind::AutoInc);
        d.def.required = required && !autoInc;
        d.def.readOnly = col.readOnly;
        d.def.fixedLength =
            col.type == engine::FieldType::String && col.subType == engine::SubType::Fixed;
        d.def.fieldNo = fieldNo;
        m_fieldDefs.push_back(std::move(d));
    }
    m_index = m_cursor->currentIndex();
}

void TTable::createFields() {
    for (const auto& d : m_fieldDefs) {
        if (d.kind) {
            addField(createField(*this, d.def));
        }
    }
}

void TTable::readFirst() {
    // A new order or range: the window is read from its start, the number of rows is unknown.
    m_window.attach(m_cursor.get());
    (void)m_window.setCapacity(requestedBufferCount());  // empty: nothing is read here
    checkEngine(effectiveSession(), m_window.first());
}

// One Null for each column lets storeValue() address the key by column number, just like a data
// record. Without a cursor the record is empty.
TKeyBuffer TTable::blankKey() const {
    // All Null: a key starts empty, whatever defaults the table's new records get.
    TKeyBuffer key;
    if (m_cursor) {
        key.record.assign(m_cursor->info().columns.size(), engine::Value{});
    }
    return key;
}

// Here i counts the current index's key columns from 0. With key columns {3, 1}, indexField(0) is
// the field of column 3 and indexField(1) that of column 1. A key column without a field raises,
// because a link could not write to it.
TField& TTable::indexField(int i) const {
    if (i < 0 || i >= indexFieldCount()) {
        databaseError("Field index out of range");
    }
    const int column = m_index.keyColumns[static_cast<std::size_t>(i)];
    TField* f = fieldForColumn(column);
    if (f == nullptr) {
        std::string columnName;
        for (const auto& d : m_fieldDefs) {
            if (d.def.fieldNo == column) {
                columnName = d.column.name;
            }
        }
        databaseError("Cannot access index field '" + columnName + "'");
    }
    return *f;
}

// ---------------------------------------------------------------- the link range

bool TTable::applyMasterRange() {
    buildMasterKey();
    return applyPendingKeys();
}

// Pairs the link's fields with the index columns by position: the first link field fills the first
// key column, and so on. More link fields than key columns raises through indexField(). Only the
// pending keys change here; the engine is not called.
void TTable::buildMasterKey() {
    const std::vector<TField*> links = m_masterLink->fields();
    const int n = static_cast<int>(links.size());

    // Build the start key in SetKey, which sends no notices; back to the previous state after.
    TKeyBuffer key = blankKey();
    const DataSetState before = state();
    // Puts the state back and drops the key pointer also when an assignment throws. Otherwise
    // m_keyRecord would go on pointing at the local key after it is gone.
    struct Restore {
        TTable& t;
        DataSetState s;
        ~Restore() {
            t.setStateQuietly(s);
            t.m_keyRecord = nullptr;
        }
    };
    {
        m_keyRecord = &key.record;
        setStateQuietly(DataSetState::SetKey);
        Restore restore{*this, before};
        for (int i = 0; i < n; ++i) {
            TField& keyField = indexField(i);
            const TField* value = links[static_cast<std::size_t>(i)];
            // No record in hand on the master (an empty table) reads as null too; a new
            // master row counts with its working copy.
            if (value->isNull()) {
                storeValue(keyField.fieldNo(), engine::Null{});
            } else {
                keyField.assign(*value);
            }
        }
    }
    key.fieldCount = n;
    key.modified = true;
    // Equal start and end keys over the first n key columns limit the table to rows that match the
    // master in all n.
    m_pendingStart = key;
    m_pendingEnd = key;
}

// Returns true only when the engine was given a new range, and the caller must then read the
// window again. Comparing first spares a detail table the re-read, and the loss of its current
// row, when the master changes in something other than the link fields.
bool TTable::applyPendingKeys() {
    const int n = m_pendingStart.fieldCount;
    if (m_pendingStart == m_appliedStart && m_pendingEnd == m_appliedEnd) {
        return false;  // same key: the table keeps its rows and its current row
    }

    // The bounds in the index's own form; either failing, both go as records.
    engine::KeyRange range;
    range.fields = n;
    range.lowInclusive = !m_pendingStart.exclusive;
    range.highInclusive = !m_pendingEnd.exclusive;
    std::vector<engine::Value> low;
    std::vector<engine::Value> high;
    if (m_cursor->extractKey(m_pendingStart.record, n, &low).isOk() &&
        m_cursor->extractKey(m_pendingEnd.record, n, &high).isOk() &&
        static_cast<int>(low.size()) >= n && static_cast<int>(high.size()) >= n) {
        range.low = blankKey().record;
        range.high = range.low;
        // The extracted values come in index order and are put back at their column positions.
        // With key columns {3, 1} and n = 2, low[0] goes to range.low[2] and low[1] to
        // range.low[0]; the other columns stay Null.
        for (int i = 0; i < n; ++i) {
            const auto col =
                static_cast<std::size_t>(m_index.keyColumns[static_cast<std::size_t>(i)] - 1);
            range.low[col] = low[static_cast<std::size_t>(i)];
            range.high[col] = high[static_cast<std::size_t>(i)];
        }
    } else {
        range.low = m_pendingStart.record;
        range.high = m_pendingEnd.record;
    }
    checkEngine(effectiveSession(), m_cursor->setRange(range));
    // Noted only after the engine took the range. If setRange() fails, the keys still differ and
    // the next call tries again.
    m_appliedStart = m_pendingStart;
    m_appliedEnd = m_pendingEnd;
    return true;
}

// The detail's own edit is settled before the key is built, since changing the range gives up the
// current row. An exception from settling leaves both the pending and the applied keys untouched.
void TTable::masterChanged() {
    if (!active() || isDestroying()) {
        return;
    }
    settleForMaster();  // a refused post stops here: the range stays as it was
    buildMasterKey();
    settleForMaster();  // normally nothing is left to settle
    if (applyPendingKeys()) {
        readFirst();
        dataEvent(DataEvent::DataSetChanged);
    }
}

void TTable::masterDisabled() {
    if (!active() || isDestroying()) {
        return;
    }
    settleForMaster();
    // buildMasterKey() marks its keys as modified and blankKey() does not, so an unmarked key
    // means that no master range is in force and the rows can stay.
    if (!m_appliedStart.modified) {
        return;
    }
    TSession& session = effectiveSession();
    const engine::Bookmark here = m_cursor->bookmark();
    checkEngine(session, m_cursor->resetRange());
    m_appliedStart = m_appliedEnd = blankKey();
    m_pendingStart = m_pendingEnd = blankKey();
    // With the range lifted, the table stays on its record if the bookmark, taken before the
    // reset, can still be reached, and the record keeps its place in the window. The row count is
    // dropped because it covered the range only. Otherwise reading starts at the first row.
    if (hasCurrentRecord() && m_cursor->gotoBookmark(here).isOk()) {
        m_window.invalidateCount();
        checkEngine(session, m_window.rebuild(m_window.currentRow()));
    } else {
        readFirst();
    }
    dataEvent(DataEvent::DataSetChanged);
}

// ---------------------------------------------------------------- a new detail row

void TTable::initNewRecord() {
    // Fills the key columns of a new row from the master, so that the row belongs to the range
    // being shown. A table without a link keeps its new row as it is.
    if (!m_masterLink->active() || m_masterLink->fields().empty()) {
        return;
    }
    // Posted or not, the master's current row; no row at all reads as null.
    const std::vector<TField*>& links = m_masterLink->fields();
    for (std::size_t i = 0; i < links.size(); ++i) {
        TField& keyField = indexField(static_cast<int>(i));
        if (links[i]->isNull()) {
            keyField.clear();
        } else {
            keyField.assign(*links[i]);
        }
    }
}

// ---------------------------------------------------------------- closing

void TTable::closeCursor() noexcept {
    stopLiveView();    // before the cursor it watches goes
    m_window.reset();  // before the cursor it reads goes
    // The cursor can be missing here, as this also cleans up after an opening that failed before
    // it was made.
    if (m_cursor) {
        (void)m_cursor->releaseLock();
        m_cursor.reset();
    }
    m_fieldDefs.clear();
    m_index = engine::IndexDesc{};
    m_numbering = engine::RecordNumbering::None;
    m_canModify = false;
    m_pendingStart = m_pendingEnd = m_appliedStart = m_appliedEnd = TKeyBuffer{};
    if (m_database != nullptr) {
        // m_database is cleared before the call, so this table no longer refers to a database
        // whose connection the session may be closing.
        TDatabase* db = m_database;
        m_database = nullptr;
        try {
            db->session().closeDatabase(*db, this);
        } catch (...) {
            // Closing a connection never fails the table's close.
        }
    }
}

bool TTable::checkInvariants() const {
    if (!TDataSet::checkInvariants()) {
        return false;
    }
    if (state() == DataSetState::Inactive) {
        return !m_cursor && m_database == nullptr && m_fieldDefs.empty();
    }
    if (!m_cursor || m_database == nullptr) {
        return false;
    }
    // The link must hold from both sides: the table knows its database, and the database lists the
    // table among its users. closeDatabase() relies on that list to tell when nobody is left.
    const auto& users = m_database->dataSets();
    if (std::find(users.begin(), users.end(), this) == users.end()) {
        return false;
    }
    const std::size_t columns = m_cursor->info().columns.size();
    for (int i = 0; i < fieldCount(); ++i) {
        const int no = field(i).fieldNo();
        if (no < 1 || static_cast<std::size_t>(no) > columns) {
            return false;
        }
    }
    // recordValue() and storeValue() index records by column number, so both the current record
    // and a working copy in use need exactly one value for each column.
    if (hasCurrentRecord() && currentRecord().size() != columns) {
        return false;
    }
    if ((state() == DataSetState::Edit || state() == DataSetState::Insert) &&
        m_working.size() != columns) {
        return false;
    }
    return true;
}

}  // namespace firma
