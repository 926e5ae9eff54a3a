// An in-memory engine for the data layer's tests: tables are vectors of records, orders are
// sorted copies, and every fault a test needs can be switched on (FakeWorld's fields).
// Everything the data layer asks of it is written to FakeWorld::log, so that tests can check
// the order of openings and closings.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "data/Component.h"
#include "engine/Engine.h"

namespace firma::test {

using engine::Code;
using engine::Status;

// One table as a test sets it up. Cursors and databases refer to it in place, so it must stay
// where it is in FakeWorld::tables while a cursor on it lives.
struct FakeTable {
    std::string name;  // file name, matched with letter case ignored
    std::vector<engine::ColumnDesc> columns;
    std::vector<engine::ValidityCheck> checks;
    // FakeCursor looks for the primary index in the first place only. A table without one there is
    // walked in the order of its rows until an index is chosen.
    std::vector<engine::IndexDesc> indexes;  // the primary first, if any
    std::vector<engine::Record> rows;
    // Counts down by one at each refused read-write open: with 2, the first two fail and the third
    // succeeds. Read-only opens neither fail by it nor use it up.
    int readOnlyReports = 0;  // report ReadOnlyTable this many times for read-write opens
    std::string password;     // NeedPassword until the session holds it
    // Checked before the password and the read-only count, so while it is set neither of those is
    // reached.
    Status openFailure;       // any other failure of openTable
};

// The state shared by the fake engine, its databases and its cursors, which hold references to it.
// The test owns it and must keep it alive until the last of them is destroyed, since their
// destructors still write to the log and the counters.
struct FakeWorld {
    Status startStatus;         // what start() reports
    bool factoryFails = false;  // the engine cannot be made ("library missing")
    std::map<std::string, engine::AliasInfo> aliases;
    std::vector<FakeTable> tables;
    std::vector<std::string> passwords;  // the engine's session passwords
    std::string lastDatabasePassword;    // the password handed to openDatabase
    std::string lastDatabaseUser;        // the user name of the last login
    // When set, a login with another password is refused as a server refuses it.
    std::string serverPassword;
    std::map<Code, std::string> texts;   // errorText overrides; others use the default below
    std::vector<std::string> log;
    // Raised in the constructor and lowered in the destructor of a cursor, so a value above 0 at
    // the end of a test means that a cursor was left open. liveDatabases works in the same way.
    int liveCursors = 0;
    int liveDatabases = 0;
    // Counts attempts, the failed ones included.
    int starts = 0;

    // The pointer leads into the vector, so adding a table afterwards may leave it dangling. Gives
    // null when no name matches.
    FakeTable* table(const std::string& name) {
        for (auto& t : tables) {
            if (sameText(t.name, name)) {
                return &t;
            }
        }
        return nullptr;
    }
    bool logged(const std::string& line) const {
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    // Position of the first occurrence of `line`, or -1.
    int indexOf(const std::string& line) const {
        // Only the first occurrence counts: a table opened, closed and opened again is found at
        // its first opening, so comparing positions suits events that happen once.
        auto it = std::find(log.begin(), log.end(), line);
        return it == log.end() ? -1 : static_cast<int>(it - log.begin());
    }
};

// Fills in the length that goes with the type, so that tests need not give it. units1 matters to
// the length of text only.
inline engine::ColumnDesc column(int number, std::string name, engine::FieldType type,
                                 int units1 = 0, engine::SubType sub = engine::SubType::None) {
    engine::ColumnDesc c;
    c.number = number;
    c.name = std::move(name);
    c.type = type;
    c.subType = sub;
    c.units1 = units1;
    switch (type) {
        case engine::FieldType::String:
            // One more than the units: a text column of 30 units has length 31.
            c.length = units1 + 1;
            break;
        case engine::FieldType::Int16:
            c.length = 2;
            break;
        case engine::FieldType::Int32:
            c.length = 4;
            break;
        case engine::FieldType::Float:
            c.length = 8;
            break;
        default:
            c.length = 8;
            break;
    }
    return c;
}

// Order of values in the fake's indexes: Null first, then by alternative, then by value (the
// alternatives the tests use: text, integers, floats, booleans).
inline bool lessValue(const engine::Value& a, const engine::Value& b) {
    // Values of different kinds are ordered by their place in the variant, so the std::get calls
    // below always meet the same alternative on both sides and cannot throw.
    if (a.index() != b.index()) {
        return a.index() < b.index();
    }
    if (const auto* s = std::get_if<std::string>(&a)) {
        return *s < std::get<std::string>(b);
    }
    if (const auto* n = std::get_if<std::int64_t>(&a)) {
        return *n < std::get<std::int64_t>(b);
    }
    if (const auto* d = std::get_if<double>(&a)) {
        return *d < std::get<double>(b);
    }
    if (const auto* f = std::get_if<bool>(&a)) {
        // False sorts before true; equal values give false both ways, as a sort needs.
        return !*f && std::get<bool>(b);
    }
    // Two Nulls arrive here and count as equal, which keeps the order strict.
    return false;
}

// Compares column by column, and a key that is the beginning of a longer one comes first.
inline bool lessKey(const std::vector<engine::Value>& a, const std::vector<engine::Value>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), lessValue);
}

// A cursor walks m_order, a list of row numbers in the current order and range, while the records
// stay in the table. m_pos runs from -1 (before the first record) to m_order.size() (after the
// last); only the values between them name a record.
class FakeCursor : public engine::Cursor {
  public:
    FakeCursor(FakeWorld& world, FakeTable& table, engine::OpenMode mode)
        : m_world(world), m_table(table) {
        m_info.name = table.name;
        m_info.path = "/fake/" + table.name;
        m_info.charset = "UTF-8";
        m_info.openMode = mode;
        m_info.columns = table.columns;
        m_info.checks = table.checks;
        m_info.indexes = table.indexes;
        // Must come before rebuild(), which sorts by m_index. Without a primary index m_index has
        // no key columns.
        if (!table.indexes.empty() && table.indexes.front().primary) {
            m_index = table.indexes.front();
        }
        ++m_world.liveCursors;
        rebuild();
    }
    ~FakeCursor() override {
        // The closing is logged when the object is really destroyed, so the log shows whether a
        // cursor went before or after its database.
        --m_world.liveCursors;
        m_world.log.push_back("close cursor " + m_table.name);
    }

    const engine::TableInfo& info() const override { return m_info; }

    Status switchIndex(std::string_view name) override {
        // An empty name means going back to the primary order, or to the order of the rows when
        // there is no primary index.
        if (name.empty()) {
            m_index = {};
            if (!m_table.indexes.empty() && m_table.indexes.front().primary) {
                m_index = m_table.indexes.front();
            }
        } else {
            auto it = std::find_if(m_table.indexes.begin(), m_table.indexes.end(),
                                   [&](const auto& i) { return sameText(i.name, name); });
            // Returns before anything is changed, so after an unknown name the old order and
            // position still hold and nothing is logged.
            if (it == m_table.indexes.end()) {
                return Status::error(Code::IndexNotFound, "Index: " + std::string(name))
                    .with(Code::IndexNotFound, "Table: " + m_info.path);
            }
            m_index = *it;
        }
        m_world.log.push_back("switch index " + std::string(name));
        rebuild();
        // The old position means nothing in the new order, so the cursor goes before the first
        // record. A caller that wants to stay on its record takes a bookmark first.
        m_pos = -1;
        return Status::ok();
    }
    const engine::IndexDesc& currentIndex() const override { return m_index; }

    Status first() override {
        // Only places the cursor before the first record; getNext then reads it. last() likewise
        // needs a getPrior.
        m_pos = -1;
        return Status::ok();
    }
    Status last() override {
        m_pos = static_cast<int>(m_order.size());
        return Status::ok();
    }
    engine::Bookmark bookmark() const override {
        engine::Bookmark b;
        if (m_pos >= 0 && m_pos < static_cast<int>(m_order.size())) {
            // The bookmark holds the row's number in the table and not its position, so it still
            // finds the record after a change of index. Before the first record and after the
            // last, it stays invalid.
            b.rowid = static_cast<std::int64_t>(m_order[static_cast<std::size_t>(m_pos)]);
            b.valid = true;
        }
        return b;
    }
    // A row outside the current range is not in m_order and is reported as not found. The position
    // is then left as it was.
    Status gotoBookmark(const engine::Bookmark& bm) override {
        for (std::size_t i = 0; i < m_order.size(); ++i) {
            if (static_cast<std::int64_t>(m_order[i]) == bm.rowid && bm.valid) {
                m_pos = static_cast<int>(i);
                return Status::ok();
            }
        }
        return Status::error(Code::RecordNotFound);
    }
    // Reads the row from the table itself and gives its number counted from 1 within the current
    // order and range. The lock mode plays no part.
    Status getCurrent(engine::Record* out, std::int64_t* seq, engine::LockMode) override {
        if (m_pos < 0 || m_pos >= static_cast<int>(m_order.size())) {
            return Status::error(Code::NoCurrentRecord);
        }
        *out = m_table.rows[m_order[static_cast<std::size_t>(m_pos)]];
        *seq = m_pos + 1;
        return Status::ok();
    }
    Status getNext(engine::Record* out, std::int64_t* seq) override {
        if (m_pos + 1 >= static_cast<int>(m_order.size())) {
            // Stepping past the end leaves the cursor after the last record, so a getPrior that
            // follows reads the last record again.
            m_pos = static_cast<int>(m_order.size());
            return Status::error(Code::Eof);
        }
        ++m_pos;
        // Written only for a successful step forward; getPrior and getCurrent leave no line, so
        // "read" lines count the records fetched by getNext.
        m_world.log.push_back("read " + m_table.name);
        return getCurrent(out, seq, engine::LockMode::None);
    }
    Status getPrior(engine::Record* out, std::int64_t* seq) override {
        if (m_pos <= 0) {
            // The mirror of getNext: from the first record the cursor moves before it, and the
            // next getNext reads that first record again.
            m_pos = -1;
            return Status::error(Code::Bof);
        }
        --m_pos;
        return getCurrent(out, seq, engine::LockMode::None);
    }
    Status releaseLock() override { return Status::ok(); }
    // Counts the rows within the range, not those of the whole table.
    Status count(std::int64_t* out) override {
        *out = static_cast<std::int64_t>(m_order.size());
        return Status::ok();
    }
    Status setToSeqNo(std::int64_t) override { return Status::error(Code::InvalidParameter); }
    // Changes are refused whatever mode the table was opened in. The rows therefore never change
    // through a cursor, and m_order needs rebuilding only for a new index or range.
    Status modify(const engine::Record&) override { return Status::error(Code::TableReadOnly); }
    Status insert(const engine::Record&) override { return Status::error(Code::TableReadOnly); }
    Status deleteCurrent() override { return Status::error(Code::TableReadOnly); }
    engine::Record blankRecord() const override {
        // One default value for each column, so that positions match the column numbers.
        return engine::Record(m_info.columns.size(), engine::Value{});
    }
    Status placeBetween(const engine::Record&) override { return Status::ok(); }
    Status extractKey(const engine::Record& rec, int fields,
                      std::vector<engine::Value>* key) const override {
        key->clear();
        // Asking for more fields than the index has gives the whole key. Column numbers count from
        // 1 and record positions from 0, hence the -1.
        for (int i = 0; i < fields && i < static_cast<int>(m_index.keyColumns.size()); ++i) {
            key->push_back(
                rec[static_cast<std::size_t>(m_index.keyColumns[static_cast<std::size_t>(i)] - 1)]);
        }
        return Status::ok();
    }
    // The bounds are whole records of which only the key columns are read. range.fields must not
    // exceed the number of key columns of the current index, as it is not limited here.
    Status setRange(const engine::KeyRange& range) override {
        m_range = range;
        m_hasRange = true;
        std::string key;
        for (int i = 0; i < range.fields; ++i) {
            const auto& v = range.low[static_cast<std::size_t>(
                m_index.keyColumns[static_cast<std::size_t>(i)] - 1)];
            // The log line takes text and Null only; std::get throws on a key value of another
            // type, so ranges in tests are set on text columns.
            key += engine::isNull(v) ? std::string("<null>") : std::get<std::string>(v);
        }
        m_world.log.push_back("set range " + m_table.name + " " + key);
        // Has to follow the storing of the range, which rebuild() reads.
        rebuild();
        m_pos = -1;
        return Status::ok();
    }
    Status resetRange() override {
        m_hasRange = false;
        m_world.log.push_back("reset range " + m_table.name);
        rebuild();
        return Status::ok();
    }

  private:
    // The first n key columns of a record, in the order of the index. n must not exceed the number
    // of key columns.
    std::vector<engine::Value> keyOf(const engine::Record& r, int n) const {
        std::vector<engine::Value> k;
        for (int i = 0; i < n; ++i) {
            k.push_back(
                r[static_cast<std::size_t>(m_index.keyColumns[static_cast<std::size_t>(i)] - 1)]);
        }
        return k;
    }
    // Makes m_order anew from the rows, the range and the index. It leaves m_pos alone.
    void rebuild() {
        m_order.clear();
        for (std::size_t i = 0; i < m_table.rows.size(); ++i) {
            if (m_hasRange) {
                const auto k = keyOf(m_table.rows[i], m_range.fields);
                // Both bounds belong to the range. With low and high both "Bread" on the stock
                // table's index "Naim", rows 1 and 3 stay and Milk and Soap are left out.
                if (lessKey(k, keyOf(m_range.low, m_range.fields)) ||
                    lessKey(keyOf(m_range.high, m_range.fields), k)) {
                    continue;
                }
            }
            m_order.push_back(i);
        }
        const int n = static_cast<int>(m_index.keyColumns.size());
        // Sorts by the full key even when the range uses fewer fields. Being stable, it keeps rows
        // with equal keys as stored: the stock table by "Naim" gives 1, 3, 0, 2, with Bread 3
        // before Bread 4. With no key columns nothing moves.
        std::stable_sort(m_order.begin(), m_order.end(), [&](std::size_t a, std::size_t b) {
            return lessKey(keyOf(m_table.rows[a], n), keyOf(m_table.rows[b], n));
        });
    }

    FakeWorld& m_world;
    FakeTable& m_table;
    engine::TableInfo m_info;
    engine::IndexDesc m_index;
    std::vector<std::size_t> m_order;
    engine::KeyRange m_range;
    bool m_hasRange = false;
    int m_pos = -1;
};

// Gives out cursors on the tables of FakeWorld. The alias serves the log only, and the directory
// is kept but not used to find tables.
class FakeDatabase : public engine::Database {
  public:
    FakeDatabase(FakeWorld& world, std::string alias) : m_world(world), m_alias(std::move(alias)) {
        ++m_world.liveDatabases;
    }
    ~FakeDatabase() override {
        --m_world.liveDatabases;
        m_world.log.push_back("close database " + m_alias);
    }
    std::string driverType() const override { return "STANDARD"; }
    std::string directory() const override { return m_dir; }
    Status setDirectory(const std::string& path) override {
        m_dir = path;
        m_world.log.push_back("set directory " + path);
        return Status::ok();
    }
    Status openTable(const std::string& tableName, engine::OpenMode mode, engine::ShareMode,
                     std::unique_ptr<engine::Cursor>* out) override {
        const bool rw = mode == engine::OpenMode::ReadWrite;
        // Written before the checks, so refused openings are in the log as well, and a retry as
        // read-only shows as an "rw" line followed by an "ro" line.
        m_world.log.push_back("open table " + tableName + (rw ? " rw" : " ro"));
        FakeTable* t = m_world.table(tableName);
        if (t == nullptr) {
            return Status::error(Code::TableNotFound, "Table: /fake/" + tableName);
        }
        if (!t->openFailure.isOk()) {
            return t->openFailure;
        }
        // One matching password among those of the session is enough. This comes before the
        // read-only check, so a missing password does not use up readOnlyReports.
        if (!t->password.empty() && std::find(m_world.passwords.begin(), m_world.passwords.end(),
                                              t->password) == m_world.passwords.end()) {
            return Status::error(Code::NeedPassword, "Table: /fake/" + tableName);
        }
        if (rw && t->readOnlyReports > 0) {
            --t->readOnlyReports;
            return Status::error(Code::ReadOnlyTable, "Table: /fake/" + tableName);
        }
        *out = std::make_unique<FakeCursor>(m_world, *t, mode);
        return Status::ok();
    }

  private:
    FakeWorld& m_world;
    std::string m_alias;
    std::string m_dir;
};

// Keeps only its started flag; aliases, passwords and faults live in FakeWorld, so they outlast
// the engine and a test can look at them afterwards.
class FakeEngine : public engine::Engine {
  public:
    explicit FakeEngine(FakeWorld& world) : m_world(world) {}
    Status start() override {
        // Logged and counted before startStatus is looked at, so a failed start is seen too. The
        // engine then does not become started.
        m_world.log.push_back("start");
        ++m_world.starts;
        if (!m_world.startStatus.isOk()) {
            return m_world.startStatus;
        }
        m_started = true;
        return Status::ok();
    }
    Status end() override {
        m_world.log.push_back("end");
        m_started = false;
        return Status::ok();
    }
    bool started() const override { return m_started; }
    Status describeAlias(const std::string& name, engine::AliasInfo* out) const override {
        for (const auto& [key, info] : m_world.aliases) {
            if (sameText(key, name)) {
                *out = info;
                return Status::ok();
            }
        }
        return Status::error(Code::UnknownAlias, "Alias: " + name);
    }
    std::vector<std::string> aliasNames() const override {
        std::vector<std::string> names;
        for (const auto& a : m_world.aliases) {
            names.push_back(a.first);
        }
        return names;
    }
    Status openDatabase(const std::string& alias, engine::OpenMode, engine::ShareMode,
                        const std::string& password,
                        std::unique_ptr<engine::Database>* out) override {
        // An opening without an alias is logged as <local>, and its closing carries the same name.
        // The line and the password are recorded even when the alias turns out to be unknown.
        m_world.log.push_back("open database " + (alias.empty() ? std::string("<local>") : alias));
        m_world.lastDatabasePassword = password;
        if (!alias.empty()) {
            engine::AliasInfo info;
            Status st = describeAlias(alias, &info);
            if (!st.isOk()) {
                return st;
            }
        }
        *out = std::make_unique<FakeDatabase>(m_world, alias.empty() ? "<local>" : alias);
        return Status::ok();
    }
    Status openDatabaseAs(const std::string& alias, engine::OpenMode mode, engine::ShareMode share,
                          const engine::Login& login,
                          std::unique_ptr<engine::Database>* out) override {
        m_world.lastDatabaseUser = login.userName;
        // Without a serverPassword any login passes. A refused one returns before openDatabase, so
        // it leaves "login refused" but no "open database" line, and lastDatabasePassword keeps
        // its earlier value.
        if (!m_world.serverPassword.empty() && login.password != m_world.serverPassword) {
            m_world.log.push_back("login refused " + login.userName);
            Status refused = Status::error(Code::LoginFailed);
            refused.withServer(0, "Server: FATAL: password authentication failed for user \"" +
                                      login.userName + "\"");
            return refused.with("Alias: " + alias);
        }
        return openDatabase(alias, mode, share, login.password, out);
    }
    Status addPassword(const std::string& password) override {
        // 255 bytes are still accepted and 256 are refused.
        if (password.size() > 255) {
            return Status::error(Code::PasswordTooLong);
        }
        m_world.passwords.push_back(password);
        return Status::ok();
    }
    Status removePassword(const std::string& password) override {
        auto& p = m_world.passwords;
        // Takes out every copy, so a password added twice is gone after one removal.
        p.erase(std::remove(p.begin(), p.end(), password), p.end());
        return Status::ok();
    }
    void removeAllPasswords() override { m_world.passwords.clear(); }
    std::string errorText(Code code) const override {
        // A text set by the test wins over the defaults below, even when it is empty.
        auto it = m_world.texts.find(code);
        if (it != m_world.texts.end()) {
            return it->second;
        }
        switch (code) {
            case Code::UnknownAlias:
                return "Unknown database alias.";
            case Code::TableNotFound:
                return "Table does not exist.";
            case Code::IndexNotFound:
                return "Index does not exist.";
            case Code::NeedPassword:
                return "Insufficient rights: the table needs a password.";
            case Code::ReadOnlyTable:
                return "The table can only be read.";
            default:
                return "Engine failure.";
        }
    }
    std::vector<engine::ErrorEntry> errorStack() const override { return {}; }

  private:
    FakeWorld& m_world;
    bool m_started = false;
};

// A factory for TSession that makes a FakeEngine on `world`.
inline auto fakeFactory(FakeWorld& world) {
    return [&world](Status* failure) -> std::unique_ptr<engine::Engine> {
        if (world.factoryFails) {
            *failure = Status::error(Code::IoError);
            return nullptr;
        }
        return std::make_unique<FakeEngine>(world);
    };
}

// The alias FIRMA with the goods table NAIM.db (Naim, primary key) and the stock table
// NALICH.DB (Naim, Kol; index "Naim" on Naim), rows deliberately not in key order.
inline void addFirmaTables(FakeWorld& w) {
    using engine::FieldType;
    w.aliases["FIRMA"] = {"FIRMA", "STANDARD", {{"PATH", "/fake"}}};
    FakeTable goods;
    goods.name = "NAIM.db";
    goods.columns = {column(1, "Naim", FieldType::String, 30),
                     column(2, "Price", FieldType::Float)};
    goods.indexes = {{"", {1}, true, true}};
    // By the primary key the rows are read as Bread, Milk, Soap, which are row numbers 1, 2, 0. A
    // test that sees Soap first is reading in stored order.
    goods.rows = {
        {std::string("Soap"), 2.5}, {std::string("Bread"), 1.0}, {std::string("Milk"), 0.9}};
    FakeTable stock;
    stock.name = "NALICH.DB";
    stock.columns = {column(1, "Naim", FieldType::String, 30), column(2, "Kol", FieldType::Int32)};
    stock.indexes = {{"Naim", {1}, false, false}};
    // Bread occurs twice, with 3 and 4, so that a range on one name can hold more than one record.
    // The index is not primary, so a freshly opened cursor starts in stored order, with Milk
    // first.
    stock.rows = {{std::string("Milk"), std::int64_t(7)},
                  {std::string("Bread"), std::int64_t(3)},
                  {std::string("Soap"), std::int64_t(1)},
                  {std::string("Bread"), std::int64_t(4)}};
    w.tables.push_back(std::move(goods));
    w.tables.push_back(std::move(stock));
}

}  // namespace firma::test
