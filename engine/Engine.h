// The database engine's interface: the only door through which the data layer reaches tables.
//
// Ownership: the caller owns what open...() hands out (std::unique_ptr). A Cursor must be
// destroyed before the Database it came from, and every Database before the Engine is ended.
// Threads: one engine object is used from one thread at a time.
// Errors: every operation returns a Status; nothing throws across this interface.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/ChangeWatch.h"
#include "engine/Status.h"
#include "engine/Types.h"

namespace firma::engine {

enum class OpenMode { ReadWrite, ReadOnly };
enum class ShareMode { Shared, Exclusive };
enum class LockMode { None, Write };

// What a table cursor says about itself.
struct TableInfo {
    std::string name;      // table name as given to openTable, e.g. "NAIM.db"
    std::string path;      // full path of the table file
    std::string charset;   // always "UTF-8" for native tables
    OpenMode openMode = OpenMode::ReadWrite;
    bool temporary = false;
    RecordNumbering numbering = RecordNumbering::SequenceNumber;
    std::vector<ColumnDesc> columns;
    std::vector<ValidityCheck> checks;
    std::vector<IndexDesc> indexes;  // every index the table has (primary first, if any)
};

// A remembered position: opaque to callers.
struct Bookmark {
    std::vector<Value> key;  // the current order's key values
    std::int64_t rowid = 0;
    std::int64_t seq = 0;    // sequence number at the time, 0 when unknown
    bool valid = false;
    std::string order;       // name of the order it was taken in
    std::string range;       // the range in force then, in the cursor's own form; empty: none
};

// A key range over the first `fields` key columns of the current index, bounds as records
// shaped like the table's records (only the key columns are read).
struct KeyRange {
    Record low;
    Record high;
    int fields = 0;
    bool lowInclusive = true;
    bool highInclusive = true;
};

// Where a cursor stands, kept to come back to exactly (Cursor::place): opaque to callers.
class CursorPlace {
public:
    virtual ~CursorPlace() = default;
};

// A position in a table's current order. Positions are either on a row or on a crack:
// before the first row (after first()), after the last (after last()), or between two rows
// (after deleting the current row, or after placeBetween()).
class Cursor {
public:
    virtual ~Cursor() = default;
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    virtual const TableInfo& info() const = 0;

    // Switches the order. An empty name is the default order (primary key, else row order).
    // The cursor then stands before the first row. IndexNotFound for an unknown name.
    virtual Status switchIndex(std::string_view name) = 0;
    virtual const IndexDesc& currentIndex() const = 0;

    virtual Status first() = 0;  // before the first row
    virtual Status last() = 0;   // after the last row
    virtual Bookmark bookmark() const = 0;
    // Stands on the bookmark's row; RecordNotFound when it is gone or outside the range (also a
    // row whose values were changed so), and then, when the bookmark was taken in the current
    // order, the cursor stands on the crack where the row stood, so that the next and the
    // previous row are its former neighbours. The row's sequence number is the bookmark's only
    // under the order and range it was taken in.
    virtual Status gotoBookmark(const Bookmark& bm) = 0;

    // Reads. `seq` receives the row's 1-based sequence number in the current order and range
    // (or -1 when not known). Bof / Eof are reported when there is no such row; the position
    // then stays on the crack at that end.
    virtual Status getCurrent(Record* out, std::int64_t* seq, LockMode lock = LockMode::None) = 0;
    virtual Status getNext(Record* out, std::int64_t* seq) = 0;
    virtual Status getPrior(Record* out, std::int64_t* seq) = 0;
    virtual Status releaseLock() = 0;  // of the current row; Ok if none is held
    // Who holds the record lock that refused this cursor's last getCurrent with a write lock or
    // deleteCurrent (RecordLocked): "Held by LOGIN on HOST since YYYY-MM-DD HH:MM:SS" in this
    // machine's local time, with what is not known left out; empty when the driver cannot tell
    // or the holder has let go meanwhile. Asked apart from the refusal, because finding the
    // holder can cost far more than being refused (on a server it reads the server's lock
    // table): a caller that shows the refusal asks at once, one that only tries again does not
    // pay for it. Only what identifies the holder is told: never a password or a query.
    virtual std::string lockHolder() { return {}; }

    // Number of rows in the current range (the whole table without one).
    virtual Status count(std::int64_t* out) = 0;
    // Stands on the row with that 1-based sequence number.
    virtual Status setToSeqNo(std::int64_t seq) = 0;

    // Writes. modify replaces the current row (which this cursor must have locked) and releases
    // the lock; insert adds a row. Both leave the cursor on the written row at its place in the
    // order. deleteCurrent leaves the cursor between the neighbours; a row already gone gives
    // RecordNotFound.
    virtual Status modify(const Record& rec) = 0;
    virtual Status insert(const Record& rec) = 0;
    virtual Status deleteCurrent() = 0;

    // A new record: Null in every column, except the default value where a column has one.
    virtual Record blankRecord() const = 0;
    // Positions the cursor on the crack where `rec` would stand in the current order.
    virtual Status placeBetween(const Record& rec) = 0;
    // The key values of `rec` for the first `fields` key columns of the current index, in the
    // index's own form.
    virtual Status extractKey(const Record& rec, int fields, std::vector<Value>* key) const = 0;

    virtual Status setRange(const KeyRange& range) = 0;  // then stands before the range's first row
    virtual Status resetRange() = 0;

    // Other programs' changes (ChangeWatch.h). A driver without them reports NotSupported.
    // A watch on this cursor's table, to be destroyed before the cursor.
    virtual Status watchChanges(std::unique_ptr<ChangeWatch>* out) {
        out->reset();
        return Status::error(Code::NotSupported, "Table: " + info().name);
    }
    // Another program may have changed the table since this cursor read it: forgets every row,
    // count and sampled position in hand, then stands on the bookmark's row read afresh, with
    // the bookmark's number (which others' writes may have made wrong: number() counts it).
    // When the row is gone, or its values now put it outside the range: RecordNotFound, and
    // the cursor stands on the crack where it stood. An invalid bookmark only forgets; the
    // position stays as it is.
    virtual Status resync(const Bookmark& bm) { return bm.valid ? gotoBookmark(bm) : Status::ok(); }
    // The position's sequence number counted afresh (the rows of the range before it, plus
    // one on a row); the moves that follow carry it. Costs a count of those rows.
    virtual Status number(std::int64_t* seq) {
        *seq = -1;
        return Status::error(Code::NotSupported, "Table: " + info().name);
    }
    // The position as it stands now, to come back to exactly with returnTo: on a row with the
    // values it was read with (even after another program has changed or deleted it since),
    // or on a crack or an end. returnTo forgets the rows read in between; a `seq` above 0 is the
    // position's number counted since.
    virtual std::unique_ptr<CursorPlace> place() const { return nullptr; }
    virtual Status returnTo(const CursorPlace& place, std::int64_t seq = -1) {
        (void)place;
        (void)seq;
        return Status::error(Code::NotSupported, "Table: " + info().name);
    }

protected:
    Cursor() = default;
};

class Database {
public:
    virtual ~Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // "STANDARD" for a directory of native tables, "POSTGRES" for a database server.
    virtual std::string driverType() const = 0;
    virtual std::string directory() const = 0;  // empty for a server
    virtual Status setDirectory(const std::string& path) = 0;

    // Opens a table. Reports ReadOnlyTable when read-write was asked of a table that can only be
    // read, and NeedPassword when the table is protected and no session password opens it.
    // The cursor starts in the default order, before the first row.
    virtual Status openTable(const std::string& tableName, OpenMode mode, ShareMode share,
                             std::unique_ptr<Cursor>* out) = 0;

protected:
    Database() = default;
};

struct AliasInfo {
    std::string name;
    std::string type;  // "STANDARD" or "POSTGRES"
    std::vector<std::pair<std::string, std::string>> params;  // NAME=VALUE in file order
};

// What a login answers for a database: who connects, and with what password.
struct Login {
    std::string userName;  // empty: the alias's USER NAME
    std::string password;
};

class Engine {
public:
    virtual ~Engine() = default;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Start reads the configuration; a second start reports AlreadyStarted.
    virtual Status start() = 0;
    virtual Status end() = 0;
    virtual bool started() const = 0;

    // Aliases from the configuration. UnknownAlias when there is none of that name.
    virtual Status describeAlias(const std::string& name, AliasInfo* out) const = 0;
    virtual std::vector<std::string> aliasNames() const = 0;

    // Opens by alias, or with an empty alias the nameless local database (then setDirectory).
    virtual Status openDatabase(const std::string& alias, OpenMode mode, ShareMode share,
                                const std::string& password, std::unique_ptr<Database>* out) = 0;
    // The same with the answers of a login, for an alias that asks for one (its parameters hold
    // "USER NAME"): a server alias connects as that user with that password (an empty
    // password leaves it to the user's standard password or service file). LoginFailed when
    // the server refuses them; a server's refusal keeps its own message and code in the error
    // stack (ErrorEntry::serverCode). The password serves this connection only: it is never
    // stored, logged or put into an error.
    virtual Status openDatabaseAs(const std::string& alias, OpenMode mode, ShareMode share,
                                  const Login& login, std::unique_ptr<Database>* out) {
        return openDatabase(alias, mode, share, login.password, out);
    }

    // Session passwords, kept in memory only. PasswordTooLong beyond 255 characters.
    virtual Status addPassword(const std::string& password) = 0;
    virtual Status removePassword(const std::string& password) = 0;
    virtual void removeAllPasswords() = 0;

    // Called now and then while a statement runs long or waits (for another program's lock, for
    // the server's answer): about every 100 ms from the first 100 ms on, on the thread that
    // called the engine, so that the caller can repaint its windows. It must not call the engine
    // and should not take user input. Each statement runs at most the alias's STATEMENT TIMEOUT
    // and waits for a lock at most its LOCK TIMEOUT (StatementTimeout, LockTimeout or Busy
    // after them, nothing of the statement written). Empty: nothing is called.
    virtual void setWaitHandler(std::function<void()> handler) { (void)handler; }

    virtual std::string errorText(Code code) const = 0;
    // The error stack of the last failed operation, innermost first.
    virtual std::vector<ErrorEntry> errorStack() const = 0;

protected:
    Engine() = default;
};

// The engine: table files for TYPE = STANDARD aliases and directories, a PostgreSQL server
// for TYPE = POSTGRES aliases. `configPath` empty: $FIRMA_ENGINE_CONFIG, else
// $XDG_CONFIG_HOME/firma/engine.ini, else ~/.config/firma/engine.ini.
std::unique_ptr<Engine> createEngine(const std::string& configPath = {});

// The configuration path that an empty configPath resolves to.
std::string defaultConfigPath();

}  // namespace firma::engine
