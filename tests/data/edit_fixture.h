// Shared by the editing-cycle and master-link tests: the goods and stock tables as real tables
// (table files in a fresh directory, or a database of the test's own on the test server:
// TestBackend.h), the alias FIRMA in a configuration of the test's own, the two
// tables wired as in the main window (Table1 -> DataSource1 -> master of Table2 -> DataSource2),
// a link that records the notices it hears, and a peer process standing for another user.
//
//   NAIM.db    Naim string(30) primary key, Price money
//              Bread 1.0, Milk 0.9, Soap 2.5
//   NALICH.DB  Naim string(30), Kol int32 (required), Place string(10); index "Naim" on Naim
//              Bread 3 A, Bread 4 B, Milk 7 A, Soap 1 C
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "TestBackend.h"
#include "test_login.h"
#include "data/DataSource.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/MasterLink.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "engine/Engine.h"

namespace firma::test {

inline engine::ColumnDef column(std::string name, engine::FieldType type, int units1 = 0,
                                engine::SubType sub = engine::SubType::None,
                                bool required = false) {
    engine::ColumnDef c;
    c.name = std::move(name);
    c.type = type;
    c.subType = sub;
    c.units1 = units1;
    c.required = required;
    return c;
}

// Records "<tag>: <notice>" for every notice; "<tag>: field <name>" for field notices.
class Recorder : public TDataLink {
  public:
    Recorder(std::vector<std::string>& log, std::string tag, bool visual = true)
        : TDataLink(visual), m_log(log), m_tag(std::move(tag)) {}
    void stateChanged() override { add("state changed"); }
    void recordChanged() override { add("record changed"); }
    void fieldChanged(TField& f) override { add("field " + f.fieldName()); }
    void dataSetChanged() override { add("data set changed"); }
    void dataSetScrolled(int) override { add("scrolled"); }
    void settlePendingRows() override { add("settle pending rows"); }
    void writePendingTexts() override {
        add("write pending texts");
        if (onWritePendingTexts) {
            onWritePendingTexts();
        }
    }
    bool focusField(TField& f) override {
        add("focus " + f.fieldName());
        return true;
    }
    // Runs when the pending texts are asked for (a grid writing its editor's text).
    std::function<void()> onWritePendingTexts;

  private:
    void add(const std::string& what) { m_log.push_back(m_tag + ": " + what); }
    std::vector<std::string>& m_log;
    std::string m_tag;
};

// Another program on the same tables, in a process of its own: commands over a pipe, one line
// each, answered "ok" or the engine's code in hex ("2301").
//   lock TABLE NAIM     finds the first row with that Naim and takes its write lock
//   release             ends the lock
//   delete TABLE NAIM   deletes the first row with that Naim
//   price NAIM VALUE    stores a new Price into the goods row (locks, modifies)
class Peer {
  public:
    // Forks at once: call before this process opens any table.
    explicit Peer(const std::string& config) {
        int toChild[2];
        int fromChild[2];
        if (::pipe(toChild) != 0 || ::pipe(fromChild) != 0) {
            std::abort();
        }
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(toChild[1]);
            ::close(fromChild[0]);
            serve(config, toChild[0], fromChild[1]);
            ::_exit(0);
        }
        ::close(toChild[0]);
        ::close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
    }
    ~Peer() {
        ask("quit");
        ::close(m_to);
        ::close(m_from);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
    std::string ask(const std::string& line) {
        const std::string out = line + "\n";
        if (::write(m_to, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
            return "dead";
        }
        return readLine(m_from);
    }

  private:
    static std::string readLine(int fd) {
        std::string s;
        char c = 0;
        while (::read(fd, &c, 1) == 1 && c != '\n') {
            s += c;
        }
        return s;
    }
    static void reply(int fd, const engine::Status& st) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04X\n", static_cast<unsigned>(st.code()));
        const std::string s = st.isOk() ? std::string("ok\n") : std::string(buf);
        (void)!::write(fd, s.data(), s.size());
    }
    static engine::Status find(engine::Cursor& c, const std::string& naim) {
        engine::Status st = c.first();
        engine::Record rec;
        while ((st = c.getNext(&rec, nullptr)).isOk()) {
            if (std::get<std::string>(rec[0]) == naim) {
                return st;
            }
        }
        return st;
    }
    static void serve(const std::string& config, int in, int out) {
        auto e = engine::createEngine(config);
        (void)e->start();
        std::unique_ptr<engine::Database> db;
        (void)e->openDatabase("FIRMA", engine::OpenMode::ReadWrite, engine::ShareMode::Shared, {},
                              &db);
        std::map<std::string, std::unique_ptr<engine::Cursor>> cursors;
        const auto cursor = [&](const std::string& table) -> engine::Cursor& {
            auto& c = cursors[table];
            if (!c) {
                (void)db->openTable(table, engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                                    &c);
            }
            return *c;
        };
        engine::Cursor* locked = nullptr;
        for (;;) {
            const std::string line = readLine(in);
            char a[64] = {}, b[64] = {}, c[64] = {};
            std::sscanf(line.c_str(), "%63s %63s %63s", a, b, c);
            const std::string cmd = a;
            if (cmd == "quit" || line.empty()) {
                break;
            }
            engine::Status st;
            if (cmd == "lock") {
                engine::Cursor& cur = cursor(b);
                st = find(cur, c);
                if (st.isOk()) {
                    engine::Record rec;
                    st = cur.getCurrent(&rec, nullptr, engine::LockMode::Write);
                    locked = &cur;
                }
            } else if (cmd == "release") {
                if (locked != nullptr) {
                    st = locked->releaseLock();
                }
            } else if (cmd == "delete") {
                engine::Cursor& cur = cursor(b);
                st = find(cur, c);
                if (st.isOk()) {
                    st = cur.deleteCurrent();
                }
            } else if (cmd == "price") {
                engine::Cursor& cur = cursor("NAIM.db");
                st = find(cur, b);
                engine::Record rec;
                if (st.isOk()) {
                    st = cur.getCurrent(&rec, nullptr, engine::LockMode::Write);
                }
                if (st.isOk()) {
                    rec[1] = std::atof(c);
                    st = cur.modify(rec);
                }
            }
            reply(out, st);
        }
        cursors.clear();
        db.reset();
        (void)e->end();
    }

    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};

class TwoTables : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = tables.dir();
        config = dir + "/engine.ini";
        ASSERT_TRUE(tables.writeAlias(config, "FIRMA").isOk());
        using engine::FieldType;
        ASSERT_TRUE(engine::createTable(goodsPath(), goodsTableDef()).isOk());
        engine::TableDef stockDef;
        stockDef.columns = {column("Naim", FieldType::String, 30),
                            column("Kol", FieldType::Int32, 0, engine::SubType::None, true),
                            column("Place", FieldType::String, 10)};
        ASSERT_TRUE(engine::createTable(stockPath(), stockDef).isOk());
        ASSERT_TRUE(
            engine::createIndex(stockPath(), engine::IndexDef{"Naim", {"Naim"}, false}).isOk());
        addRows("NAIM.db", goodsRows());
        addRows("NALICH.DB", stockRows());
    }
    void TearDown() override { closeAll(); }

    virtual engine::TableDef goodsTableDef() {
        engine::TableDef goodsDef;
        goodsDef.columns = {column("Naim", engine::FieldType::String, 30),
                            column("Price", engine::FieldType::Float, 0, engine::SubType::Money)};
        goodsDef.primaryKey = {"Naim"};
        return goodsDef;
    }
    virtual std::vector<engine::Record> goodsRows() {
        return {{std::string("Bread"), 1.0}, {std::string("Milk"), 0.9}, {std::string("Soap"), 2.5}};
    }
    virtual std::vector<engine::Record> stockRows() {
        using S = std::string;
        using I = std::int64_t;
        return {{S("Bread"), I(3), S("A")},
                {S("Bread"), I(4), S("B")},
                {S("Milk"), I(7), S("A")},
                {S("Soap"), I(1), S("C")}};
    }

    // The window's components, as the stored description wires them.
    void makeTables() {
        session = std::make_unique<TSession>("Default", [this](engine::Status*) {
            auto native = engine::createEngine(config);
            return wrapEngine ? wrapEngine(std::move(native)) : std::move(native);
        });
        answerTestLogins(*session);
        goods = std::make_unique<TTable>();
        setUp(*goods, "Table1", "NAIM.db");
        source1 = std::make_unique<TDataSource>();
        source1->setName("DataSource1");
        source1->setDataSet(goods.get());
        stock = std::make_unique<TTable>();
        setUp(*stock, "Table2", "NALICH.DB");
        stock->setIndexName("Naim");
        stock->setMasterSource(source1.get());
        stock->setMasterFields("Naim");
        source2 = std::make_unique<TDataSource>();
        source2->setName("DataSource2");
        source2->setDataSet(stock.get());
    }
    void openBoth() {
        makeTables();
        goods->open();
        stock->open();
    }
    void closeAll() {
        source2.reset();
        stock.reset();
        source1.reset();
        goods.reset();
        session.reset();
    }
    void setUp(TTable& t, const char* name, const char* tableName) {
        t.setName(name);
        t.setSession(session.get());
        t.setDatabaseName("FIRMA");
        t.setTableName(tableName);
    }
    void addRows(const std::string& table, const std::vector<engine::Record>& rows) {
        auto e = engine::createEngine(config);
        ASSERT_TRUE(e->start().isOk());
        std::unique_ptr<engine::Database> db;
        ASSERT_TRUE(e->openDatabase("FIRMA", engine::OpenMode::ReadWrite,
                                    engine::ShareMode::Shared, {}, &db)
                        .isOk());
        std::unique_ptr<engine::Cursor> c;
        ASSERT_TRUE(
            db->openTable(table, engine::OpenMode::ReadWrite, engine::ShareMode::Shared, &c)
                .isOk());
        for (const auto& r : rows) {
            const engine::Status st = c->insert(r);
            ASSERT_TRUE(st.isOk()) << engine::describe(st);
        }
        c.reset();
        db.reset();
        (void)e->end();
    }

    engine::TableLocation goodsPath() const { return tables.location(config, "FIRMA", "NAIM.db"); }
    engine::TableLocation stockPath() const {
        return tables.location(config, "FIRMA", "NALICH.DB");
    }
    // What a table holds, read past the engine (TestTables::rows).
    std::vector<std::string> tableRows(const std::string& table, const std::string& sql) const {
        return tables.rows(table, sql);
    }
    std::vector<std::string> goodsFile() {
        return tableRows("NAIM.db", "SELECT Naim, Price FROM T ORDER BY Naim");
    }
    std::vector<std::string> stockFile() {
        return tableRows("NALICH.DB", "SELECT Naim, Kol, Place FROM T ORDER BY Naim, Kol");
    }
    static std::string text(const TTable& t, const char* field) {
        return t.fieldByName(field).displayText();
    }
    // The Naim of the current record, or "-" when there is none.
    static std::string current(const TTable& t) {
        return t.hasCurrentRecord() || t.state() == DataSetState::Insert ||
                       t.state() == DataSetState::Edit
                   ? t.fieldByName("Naim").asString()
                   : std::string("-");
    }
    // A grid's link on `source`, tagged `tag` in the log, asking for `rows` rows; the table's
    // record window is sized to it at once.
    std::unique_ptr<Recorder> attachGrid(TDataSource& source, const char* tag, int rows) {
        auto grid = std::make_unique<Recorder>(log, tag);
        grid->setBufferCount(rows);
        grid->setDataSource(&source);
        source.dataSet()->updateBufferCount();
        return grid;
    }
    // Messages of a failing call: the exception's message, or "" when nothing was raised.
    template <class F>
    static std::string failure(F&& f) {
        try {
            f();
        } catch (const Exception& e) {
            return e.message();
        }
        return {};
    }

    TestTables tables;
    std::string dir;
    std::string config;
    std::unique_ptr<TSession> session;
    std::unique_ptr<TTable> goods;
    std::unique_ptr<TDataSource> source1;
    std::unique_ptr<TTable> stock;
    std::unique_ptr<TDataSource> source2;
    std::vector<std::string> log;
    // When set, the session's engine is passed through it (a counting wrapper).
    std::function<std::unique_ptr<engine::Engine>(std::unique_ptr<engine::Engine>)> wrapEngine;
};

}  // namespace firma::test
