/*
 * Creates, fills, imports, exports, generates and copies tables, either in a directory of table
 * files or on a database server. A Place says where a table lives; resolvePlace and logIn complete
 * it, and it must be complete before it is turned into table locations or handed to OpenTable.
 * Bulk work runs through a callback that yields one record at a time to bulkInsert. When such a
 * callback meets bad input, it notes the reason in a variable outside itself and yields an empty
 * record, so that the load fails and the noted reason is reported. Outcomes come back in a
 * WorkResult, whose row count sits beside either an engine status or a message about the input.
 */
#include "tools/TableWork.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "tools/BulkLoad.h"
#include "tools/Csv.h"
#include "tools/ValueText.h"

namespace firma::tools {

using engine::Code;
using engine::Status;

namespace {

// Milliseconds on the steady clock, which does not jump when the system time is changed. Only the
// difference between two readings means anything.
std::int64_t nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Compares names without regard to case for ASCII letters only. Bytes from 0x80 up, such as those
// of Cyrillic letters in UTF-8, must match exactly: "PRICE" equals "price", but "Цена" does not
// equal "ЦЕНА". The size check comes first, so the loop can index both strings.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x < 0x80 && y < 0x80 ? std::tolower(x) != std::tolower(y) : x != y) {
            return false;
        }
    }
    return true;
}

// The path operator puts in a separator where one is needed. An absolute name replaces the
// directory altogether, as std::filesystem defines it.
std::string joinPath(const std::string& dir, const std::string& name) {
    return (std::filesystem::path(dir) / name).string();
}

// Text-form rows to records of the given columns.
bool rowToRecord(const std::vector<engine::ColumnDesc>& cols, const TextRow& row,
                 engine::Record* rec, std::string* error) {
    // Everything starts as null, so a null cell, or a row shorter than the column list, needs no
    // further work. Cells beyond the last column are ignored.
    rec->assign(cols.size(), engine::Null{});
    for (std::size_t i = 0; i < cols.size() && i < row.size(); ++i) {
        if (!row[i]) {
            continue;
        }
        std::string why;
        if (!textToValue(cols[i], *row[i], &(*rec)[i], &why)) {
            *error = "field '" + cols[i].name + "': '" + *row[i] + "' is " + why;
            return false;
        }
    }
    return true;
}

}  // namespace

// Key columns enter the primary key in the order in which they appear in the column list, so for a
// composite key that order matters.
engine::TableDef tableDefOf(const std::vector<ColumnSpec>& columns) {
    engine::TableDef def;
    int number = 0;
    for (const auto& c : columns) {
        ++number;
        engine::ColumnDef col;
        col.name = c.name;
        col.type = c.type;
        col.subType = c.subType;
        col.units1 = c.size;
        col.units2 = c.decimals;
        col.required = c.required;
        if (c.defaultValue) {
            // Handed over in its canonical text, which both sides read the same way.
            col.defaultValue = valueToText(*c.defaultValue);
        }
        def.columns.push_back(std::move(col));
        if (c.key) {
            def.primaryKey.push_back(c.name);
        }
    }
    return def;
}

Place Place::directory(std::string dir) {
    Place p;
    p.dir = std::move(dir);
    return p;
}

Place Place::server(std::string alias, std::string configPath) {
    Place p;
    p.alias = std::move(alias);
    p.configPath = std::move(configPath);
    return p;
}

// The server form carries a copy of the current login, so logIn has to run before locations are
// made from the place; one made earlier lacks a name or password filled in later.
engine::TableLocation Place::table(const std::string& name) const {
    if (!onServer()) {
        return engine::TableLocation::file(joinPath(dir, name));
    }
    return engine::TableLocation::server(configPath, alias, name, login);
}

std::string Place::tableText(const std::string& name) const {
    return table(name).text();
}

// Also false when the engine does not start with this configuration, so a false result does not
// prove that the alias is absent.
bool aliasDefined(const std::string& name, const std::string& configPath) {
    auto engine = engine::createEngine(configPath);
    engine::AliasInfo alias;
    const bool defined = engine->start() && engine->describeAlias(name, &alias);
    if (engine->started()) {
        engine->end();
    }
    return defined;
}

// Turns an alias of a table directory into that directory, and leaves a server alias as it is. A
// place that is already a directory returns at once, and then info is not written. Otherwise info
// is written even on failure, with whatever describeAlias had filled in by then.
Status resolvePlace(Place* place, engine::AliasInfo* info) {
    if (!place->onServer()) {
        return Status::ok();
    }
    auto engine = engine::createEngine(place->configPath);
    Status st = engine->start();
    engine::AliasInfo alias;
    if (st) {
        st = engine->describeAlias(place->alias, &alias);
    }
    if (st && !sameName(alias.type, "POSTGRES")) {
        // An alias of a directory of table files: the place is that directory, as the engine
        // opens it (its PATH, a relative one read from the configuration's directory). Any other
        // TYPE, a missing PATH or directory: the engine's own message, which names the alias.
        std::unique_ptr<engine::Database> db;
        // Opening the database is the way to learn the directory: the engine interprets the alias,
        // and only the resulting path is kept once the engine ends.
        st = engine->openDatabase(place->alias, engine::OpenMode::ReadWrite,
                                  engine::ShareMode::Shared, "", &db);
        if (st) {
            place->dir = db->directory();
        }
    }
    if (engine->started()) {
        engine->end();
    }
    if (info != nullptr) {
        *info = alias;
    }
    return st;
}

// A trial connection that fills in place->login and is then closed; later opens reuse the user
// name and password stored there. Directory places need no login and return early.
Status logIn(Place* place, const SecretSource& secrets) {
    engine::AliasInfo alias;
    Status st = resolvePlace(place, &alias);
    // This test has to follow resolvePlace, which may just have given the place a directory.
    if (!st || !place->onServer()) {
        return st;
    }
    auto engine = engine::createEngine(place->configPath);
    st = engine->start();
    if (!st) {
        return st;
    }
    // A user name that is already set wins over the alias's USER NAME. It is settled before the
    // first attempt, so the prompt below can show it.
    if (place->login.userName.empty()) {
        for (const auto& [key, value] : alias.params) {
            if (sameName(key, "USER NAME")) {
                place->login.userName = value;
            }
        }
    }
    std::unique_ptr<engine::Database> db;
    st = engine->openDatabaseAs(place->alias, engine::OpenMode::ReadWrite,
                                engine::ShareMode::Shared, place->login, &db);
    // The question is asked only after the server has refused a login without a password, so a
    // connection that succeeds by other means never prompts. A password supplied beforehand that
    // fails is not asked for again, and a typed one gets a single try.
    if (st.code() == Code::LoginFailed && secrets && place->login.password.empty()) {
        std::optional<std::string> password =
            secrets("Password for " + place->alias + " (user " + place->login.userName + "): ");
        if (password) {
            place->login.password = *password;
            std::fill(password->begin(), password->end(), '\0');
            st = engine->openDatabaseAs(place->alias, engine::OpenMode::ReadWrite,
                                        engine::ShareMode::Shared, place->login, &db);
        }
    }
    const char* environmentPassword = std::getenv("PGPASSWORD");
    if (st.code() == Code::LoginFailed && place->login.password.empty() &&
        environmentPassword != nullptr && *environmentPassword != '\0') {
        // No password typed: libpq sent the one in the environment, which it takes before the
        // password file (an administrator's own, say, for another role).
        st.with("PGPASSWORD is set in the environment: libpq sends it before ~/.pgpass and the "
                "service file");
    }
    // The database object came from the local engine, so it is released before that engine ends.
    db.reset();
    engine->end();
    return st;
}

// Releases in the reverse order of opening: cursor, database, then engine. The engine may be
// unset, or may have failed to start, if open() was never called or returned early, hence both
// tests.
OpenTable::~OpenTable() {
    std::fill(m_password.begin(), m_password.end(), '\0');
    m_cursor.reset();
    m_db.reset();
    if (m_engine && m_engine->started()) {
        m_engine->end();
    }
}

Status OpenTable::open(const std::string& dir, const std::string& table, engine::OpenMode mode,
                       const SecretSource& secrets) {
    return open(Place::directory(dir), table, mode, secrets);
}

// Each failure returns with the members set so far still in place; the destructor cleans up
// whatever was reached. The location is recorded first, for bulk loads that work from location()
// rather than from this cursor.
Status OpenTable::open(const Place& place, const std::string& table, engine::OpenMode mode,
                       const SecretSource& secrets) {
    m_location = place.table(table);
    m_engine = engine::createEngine(place.configPath);
    Status st = m_engine->start();
    if (!st) {
        return st;
    }
    if (place.onServer()) {
        st = m_engine->openDatabaseAs(place.alias, mode, engine::ShareMode::Shared, place.login,
                                      &m_db);
    } else {
        // For table files the database is opened without an alias and then pointed at the
        // directory, so the openTable call below takes the bare table name in both cases.
        st = m_engine->openDatabase("", mode, engine::ShareMode::Shared, "", &m_db);
        if (st) {
            st = m_db->setDirectory(place.dir);
        }
    }
    if (!st) {
        return st;
    }
    st = m_db->openTable(table, mode, engine::ShareMode::Shared, &m_cursor);
    // One question at most. With no SecretSource, or with an empty or missing answer, the
    // NeedPassword status is returned unchanged.
    if (st.code() == Code::NeedPassword && secrets) {
        std::optional<std::string> password = secrets("Password for " + table + ": ");
        if (password && !password->empty()) {
            Status added = m_engine->addPassword(*password);
            if (!added) {
                return added;
            }
            st = m_db->openTable(table, mode, engine::ShareMode::Shared, &m_cursor);
            // Kept only once it has opened the table, since importCsv and copyTable pass
            // password() on to bulkInsert, and copyTable also sets it on the copy.
            if (st) {
                m_password = *password;
            }
        }
    }
    return st;
}

Progress::Progress(std::ostream* out, std::string what, std::int64_t total)
    : m_out(out), m_what(std::move(what)), m_total(total), m_lastMs(nowMs()) {}

// The clock is read only when the count is a multiple of 1024, which keeps the cost per row small.
// A line appears at such a count if at least a second has passed since the previous one: with 1024
// rows after 0.4 s and 3072 after 1.2 s, the first line reads 3072.
void Progress::step(std::int64_t done) {
    // Stored before the early return, so that finish() reports the exact count and not the last
    // multiple of 1024.
    m_done = done;
    if (!m_out || (done & 1023) != 0) {
        return;
    }
    std::int64_t now = nowMs();
    if (now - m_lastMs < 1000) {
        return;
    }
    m_lastMs = now;
    m_printed = true;
    *m_out << m_what << ": " << done;
    // A total of zero or less means unknown, as with the -1 that exportCsv passes, and the "of"
    // part is left out.
    if (m_total > 0) {
        *m_out << " of " << m_total;
    }
    *m_out << " rows" << std::endl;
}

void Progress::finish() {
    // Work that was too quick to print a progress line gets no closing line either.
    if (m_out && m_printed) {
        *m_out << m_what << ": " << m_done << " rows, done" << std::endl;
    }
}

// Maps the header to table columns, then loads the rows through a callback. Faults in the text go
// to inputError with the status left alone; refusals by the engine go to status. Callers have to
// look at both to know whether the import succeeded.
WorkResult importCsv(OpenTable& table, std::istream& in, const std::string& fileName,
                     std::ostream* progress) {
    engine::Cursor& cursor = table.cursor();
    WorkResult result;
    const auto& cols = cursor.info().columns;
    CsvReader reader(in);
    std::vector<CsvCell> cells;
    if (!reader.readRecord(&cells)) {
        result.inputError = fileName + ": " +
                            (reader.error().empty() ? "the file is empty; it needs a header row "
                                                      "of field names"
                                                    : reader.error());
        return result;
    }
    // The header: each name must be a field of the table, at most once.
    std::vector<int> target;  // per CSV column, the table column index
    for (const auto& cell : cells) {
        int found = -1;
        for (std::size_t i = 0; i < cols.size(); ++i) {
            if (sameName(cols[i].name, cell.text)) {
                found = static_cast<int>(i);
            }
        }
        if (found < 0) {
            result.inputError = fileName + ": line 1: the table has no field '" + cell.text + "'";
            return result;
        }
        // Compares column indexes and not the header texts, so "price,PRICE" also counts as naming
        // one field twice.
        for (int t : target) {
            if (t == found) {
                result.inputError = fileName + ": line 1: field '" + cell.text + "' is named twice";
                return result;
            }
        }
        target.push_back(found);
    }
    // All rows go in one transaction: a fault in any line, or a row the table refuses, leaves
    // the table as it was.
    const engine::Record blank = cursor.blankRecord();
    // Lives outside the callback so that, after a refusal, it still holds the line of the last
    // record read. It stays 0 if no data record was read, and then no line is named.
    long line = 0;
    auto next = [&](engine::Record* rec) {
        for (;;) {
            if (!reader.readRecord(&cells)) {
                if (!reader.error().empty()) {
                    result.inputError = fileName + ": " + reader.error();
                    // Returning true with an empty record, instead of false, is what tells a fault
                    // from a normal end: false would end the load as complete and keep the rows
                    // before the fault.
                    rec->clear();  // refused by the load, which then rolls back
                    return true;
                }
                return false;
            }
            line = reader.recordLine();
            // An empty line reads as one null cell. Under a header of three names it is skipped;
            // under a header of one name it is a genuine row whose single field is empty, so it
            // must go through.
            if (!(cells.size() == 1 && cells[0].isNull() && target.size() > 1)) {
                break;  // not a blank line
            }
        }
        const std::string where = fileName + ": line " + std::to_string(line) + ": ";
        if (cells.size() != target.size()) {
            result.inputError = where + std::to_string(cells.size()) +
                                " fields where the header has " + std::to_string(target.size());
            rec->clear();
            return true;
        }
        *rec = blank;
        // The record begins as a copy of the cursor's blank record, the same one copyTable reads
        // column defaults from. Columns missing from the header and bare empty cells therefore
        // keep that value, while a quoted "" goes through textToValue.
        for (std::size_t k = 0; k < cells.size(); ++k) {
            if (cells[k].isNull()) {
                continue;
            }
            const auto& col = cols[target[k]];
            std::string why;
            if (!textToValue(col, cells[k].text, &(*rec)[target[k]], &why)) {
                result.inputError =
                    where + "field '" + col.name + "': '" + cells[k].text + "' is " + why;
                rec->clear();
                return true;
            }
        }
        return true;
    };
    Status st = bulkInsert(table.location(), next, -1, progress, &result.rows, table.password());
    // When inputError is set, the load failed only because of the emptied record, and its status
    // would say nothing useful; it is dropped in favour of the message with the line number.
    if (!st && result.inputError.empty()) {
        // The line is named where its row was refused; a disk that filled, a busy or damaged
        // file, a lock or a lost server is no fault of the line that happened to be the last.
        const Code code = st.code();
        const bool rowAtFault = code == Code::InvalidValue || code == Code::InvalidParameter ||
                                code == Code::RequiredValueMissing ||
                                code == Code::KeyViolation || code == Code::ConstraintFailed ||
                                code == Code::TriggerRefused || code == Code::StatementTimeout;
        if (rowAtFault && line > 0) {
            st.with(fileName + ": line " + std::to_string(line));
        }
        result.status = st;
    }
    return result;
}

// The header row is written before the cursor is touched, so an empty table still yields its field
// names. A read error ends the export with the rows so far already in the stream and counted.
WorkResult exportCsv(engine::Cursor& cursor, std::ostream& out, std::ostream* progress) {
    WorkResult result;
    const auto& cols = cursor.info().columns;
    std::vector<std::optional<std::string>> cells;
    for (const auto& c : cols) {
        cells.emplace_back(c.name);
    }
    writeCsvRecord(out, cells);
    Status st = cursor.first();
    if (!st) {
        result.status = st;
        return result;
    }
    Progress bar(progress, "export", -1);
    engine::Record rec;
    std::int64_t seq = 0;
    for (;;) {
        st = cursor.getNext(&rec, &seq);
        if (st.code() == Code::Eof) {
            break;
        }
        if (!st) {
            result.status = st;
            return result;
        }
        cells.clear();
        for (const auto& v : rec) {
            cells.push_back(valueToText(v));
        }
        writeCsvRecord(out, cells);
        ++result.rows;
        bar.step(result.rows);
    }
    bar.finish();
    // Stream error flags stay set once raised, so one test after the loop covers the header and
    // all records.
    if (!out) {
        result.status = Status::error(Code::IoError, "writing the CSV file failed");
    }
    return result;
}

// Feeds the table's own rows to the general overload through an index that lives on this stack
// frame; the callback is used only during the call. Rows go in one at a time, not in one
// transaction.
WorkResult createAndFill(const Place& place, const DemoTable& table, std::ostream* progress) {
    std::size_t next = 0;
    return createAndFill(
        place, table,
        [&table, &next](TextRow* row) {
            if (next >= table.rows.size()) {
                return false;
            }
            *row = table.rows[next++];
            return true;
        },
        static_cast<std::int64_t>(table.rows.size()), progress, false);
}

// Creates the table, then its optional index, then the rows, stopping at the first failure. With
// oneTransaction the rows go through bulkInsert and a bad row rolls the load back; without it they
// are inserted through an open cursor, and result.rows counts those inserted before a failure.
WorkResult createAndFill(const Place& place, const DemoTable& table, const RowSource& rows,
                         std::int64_t total, std::ostream* progress, bool oneTransaction) {
    WorkResult result;
    std::vector<ColumnSpec> parsedColumns;
    std::string error;
    if (!parseColumnSpec(table.columns, &parsedColumns, &error)) {
        result.status =
            Status::error(Code::Internal, "columns of " + table.fileName + ": " + error);
        return result;
    }
    const engine::TableLocation path = place.table(table.fileName);
    result.status = engine::createTable(path, tableDefOf(parsedColumns));
    if (!result.status) {
        return result;
    }
    if (!table.indexName.empty()) {
        result.status =
            engine::createIndex(path, engine::IndexDef{table.indexName, table.indexColumns, false});
        if (!result.status) {
            return result;
        }
    }
    std::vector<engine::ColumnDesc> cols;
    for (std::size_t i = 0; i < parsedColumns.size(); ++i) {
        // Column numbers given to columnDescOf start at 1, while the vector starts at 0.
        cols.push_back(columnDescOf(parsedColumns[i], static_cast<int>(i + 1)));
    }
    engine::Record rec;
    TextRow row;
    if (oneTransaction) {
        std::string rowError;
        result.status = bulkInsert(
            path,
            [&](engine::Record* out) {
                if (!rows(&row)) {
                    return false;
                }
                if (!rowToRecord(cols, row, out, &rowError)) {
                    out->clear();  // refused by the load, which then rolls back
                }
                return true;
            },
            total, progress, &result.rows);
        // The load's own status only reflects the emptied record, so the conversion error replaces
        // it.
        if (!rowError.empty()) {
            result.status = Status::error(Code::Internal, table.fileName + ": " + rowError);
        }
        return result;
    }
    OpenTable open;
    // No SecretSource is needed, because the table was created just above without a password.
    result.status = open.open(place, table.fileName, engine::OpenMode::ReadWrite, nullptr);
    if (!result.status) {
        return result;
    }
    Progress bar(progress, table.fileName, total);
    while (rows(&row)) {
        if (!rowToRecord(cols, row, &rec, &error)) {
            result.status = Status::error(Code::Internal, table.fileName + ": " + error);
            return result;
        }
        result.status = open.cursor().insert(rec);
        if (!result.status) {
            return result;
        }
        bar.step(++result.rows);
    }
    bar.finish();
    return result;
}

// The stock table is attempted only if the goods table succeeded. On success, and also when the
// stock table fails, the row count covers both tables.
WorkResult createDemo(const Place& place, std::ostream* progress) {
    WorkResult goods = createAndFill(place, demoGoods(), progress);
    if (!goods.ok()) {
        return goods;
    }
    WorkResult stock = createAndFill(place, demoStock(), progress);
    stock.rows += goods.rows;
    return stock;
}

// Pads the number to seven digits, or to as many as the goods count has: 42 of 1000 gives "Товар
// 0000042", 42 of 12345678 gives "Товар 00000042". Equal widths keep text order the same as number
// order. Both generated tables must pass the same goods count, or the names in the stock rows
// would not match the goods.
std::string generatedProductName(std::int64_t n, std::int64_t goods) {
    std::size_t width = std::max<std::size_t>(7, std::to_string(goods).size());
    std::string digits = std::to_string(n);
    return "Товар " + std::string(width > digits.size() ? width - digits.size() : 0, '0') + digits;
}

WorkResult generateTables(const Place& place, std::int64_t goods, std::int64_t stock,
                          std::ostream* progress) {
    static const char* const kUnits[] = {"шт", "кг", "уп", "л"};
    static const char* const kWarehouses[] = {"Основной склад", "Склад № 2", "Холодильная камера",
                                              "Магазин"};
    // The start value is a constant, so the data does not depend on the clock or on a random
    // device. It must not be zero: the shift and xor steps below would then yield zero forever.
    std::uint64_t seed = 0x9E3779B97F4A7C15ull;
    // Returns a number from 0 to bound - 1, and moves the shared state on with each call. Adding
    // or removing a call therefore changes the values that follow, in the stock table too. The
    // bound must not be zero, since it is a divisor.
    auto next = [&seed](std::uint64_t bound) -> unsigned long long {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed % bound;
    };
    char buf[64];

    DemoTable g;
    g.fileName = kGoodsTable;
    g.columns = goodsColumns();
    std::int64_t n = 0;
    WorkResult result = createAndFill(
        place, g,
        [&](TextRow* row) {
            if (n >= goods) {
                return false;
            }
            ++n;
            row->clear();
            row->push_back(generatedProductName(n, goods));
            // The number wraps at a million: row 1000000 gets "000000" and row 1000001 gets
            // "000001" again.
            std::snprintf(buf, sizeof buf, "%06lld", static_cast<long long>(n % 1000000));
            row->push_back(std::string(buf));
            row->push_back(std::string(kUnits[next(4)]));
            // Builds decimals as text from two integers, so no floating-point rounding is
            // involved. The range is 10.00 to 999.99; the %02llu keeps a fraction of 5 as ".05"
            // and not ".5".
            std::snprintf(buf, sizeof buf, "%llu.%02llu", 10 + next(990), next(100));
            row->push_back(std::string(buf));
            std::snprintf(buf, sizeof buf, "%llu.%03llu", next(5), next(1000));
            row->push_back(std::string(buf));
            // Days stop at 28, so each month and year combination is a valid date without a
            // calendar check. Years run from 2010 to 2023.
            std::snprintf(buf, sizeof buf, "20%02llu-%02llu-%02llu", 10 + next(14), 1 + next(12),
                          1 + next(28));
            row->push_back(std::string(buf));
            row->push_back(std::string(next(3) == 0 ? "true" : "false"));
            row->push_back(std::nullopt);
            return true;
        },
        goods, progress, true);
    if (!result.ok()) {
        return result;
    }

    DemoTable s;
    s.fileName = kStockTable;
    s.columns = stockColumns();
    s.indexName = "Naim";
    s.indexColumns = {"Naim"};
    std::int64_t i = 0;
    WorkResult stockResult = createAndFill(
        place, s,
        [&](TextRow* row) {
            // With no goods there is no product to refer to, and next() would be called with a
            // bound of zero, so no stock rows are made. The total passed below is zero in that
            // case as well.
            if (i >= stock || goods <= 0) {
                return false;
            }
            ++i;
            row->clear();
            row->push_back(std::nullopt);
            // Spread over the products in no particular order, several rows for most.
            auto product = static_cast<std::int64_t>(1 + next(static_cast<std::uint64_t>(goods)));
            row->push_back(generatedProductName(product, goods));
            row->push_back(std::to_string(1 + next(500)));
            row->push_back(std::string(kWarehouses[next(4)]));
            // Drawn into variables because the date and the timestamp of a row must share the same
            // month and day, for example 2024-03-05 and 2024-03-05 09:07:00. Hours run from 8 to
            // 17.
            unsigned long long m = 1 + next(12), d = 1 + next(28), h = 8 + next(10), mi = next(60);
            std::snprintf(buf, sizeof buf, "2024-%02llu-%02llu", m, d);
            row->push_back(std::string(buf));
            std::snprintf(buf, sizeof buf, "%llu.%llu", next(900), next(10));
            row->push_back(std::string(buf));
            std::snprintf(buf, sizeof buf, "2024-%02llu-%02llu %02llu:%02llu:00", m, d, h, mi);
            row->push_back(std::string(buf));
            return true;
        },
        goods > 0 ? stock : 0, progress, true);
    stockResult.rows += result.rows;
    return stockResult;
}

// Rebuilds the definition from the source's description, creates the table, its indexes and its
// password, and only then copies the rows. The source cursor is moved and its index switched, so a
// caller cannot rely on its earlier position.
WorkResult copyTable(OpenTable& source, const Place& target, const std::string& name,
                     std::ostream* progress) {
    WorkResult result;
    engine::Cursor& from = source.cursor();
    const engine::TableInfo& info = from.info();
    // The definition: columns as the source describes them, its primary key, its defaults.
    engine::TableDef def;
    const engine::Record defaults = from.blankRecord();
    for (std::size_t i = 0; i < info.columns.size(); ++i) {
        const engine::ColumnDesc& c = info.columns[i];
        engine::ColumnDef col;
        col.name = c.name;
        col.type = c.type;
        col.subType = c.subType;
        col.units1 = c.units1;
        col.units2 = c.units2;
        col.required = i < info.checks.size() && info.checks[i].required;
        // The blank record shows the defaults as values; a null there means that the column has
        // none.
        if (i < defaults.size() && !engine::isNull(defaults[i])) {
            col.defaultValue = engine::valueToText(c, defaults[i]);
        }
        def.columns.push_back(col);
    }
    std::vector<engine::IndexDef> indexes;
    for (const auto& ix : info.indexes) {
        std::vector<std::string> names;
        for (int n : ix.keyColumns) {
            // Key columns are numbered from 1, so column 1 is info.columns[0]. With at(), a number
            // out of range throws instead of reading past the vector.
            names.push_back(info.columns.at(static_cast<std::size_t>(n - 1)).name);
        }
        if (ix.primary) {
            def.primaryKey = names;
        } else {
            indexes.push_back(engine::IndexDef{ix.name, names, ix.unique});
        }
    }
    const engine::TableLocation to = target.table(name);
    result.status = engine::createTable(to, def);
    for (std::size_t i = 0; result.status && i < indexes.size(); ++i) {
        result.status = engine::createIndex(to, indexes[i]);
    }
    // The copy is already protected when the rows are loaded, which is why the same password is
    // passed to bulkInsert below.
    if (result.status && !source.password().empty()) {
        result.status = engine::setTablePassword(to, source.password());
    }
    if (!result.status) {
        return result;
    }
    // The rows, in the source's default order, in one transaction.
    result.status = from.switchIndex("");
    if (result.status) {
        result.status = from.first();
    }
    if (!result.status) {
        return result;
    }
    // Holds an error from reading the source. Without it the caller would see only the load's
    // refusal of the emptied record, and the cause would be lost.
    Status readFailure;
    result.status = bulkInsert(
        to,
        [&](engine::Record* rec) {
            std::int64_t seq = 0;
            Status st = from.getNext(rec, &seq);
            if (st.code() == Code::Eof) {
                return false;
            }
            if (!st) {
                readFailure = st;
                rec->clear();  // refused by the load, which then rolls back
            }
            return true;
        },
        -1, progress, &result.rows, source.password());
    if (!readFailure.isOk()) {
        result.status = readFailure;
    }
    return result;
}

}  // namespace firma::tools
