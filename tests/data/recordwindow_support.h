// Real tables for the record window tests, on either driver, and a cursor wrapper that counts
// what the window asks of the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "TestBackend.h"
#include "engine/Admin.h"
#include "engine/Engine.h"
#include "forwarding_cursor.h"

namespace firma::test {

inline engine::ColumnDef column(const std::string& name, engine::FieldType type, int units1 = 0) {
    engine::ColumnDef c;
    c.name = name;
    c.type = type;
    c.units1 = units1;
    return c;
}

// Forwards every call to a real cursor, counting the reads and the counting calls.
class CountingCursor final : public ForwardingCursor {
public:
    explicit CountingCursor(std::unique_ptr<engine::Cursor> inner)
        : ForwardingCursor(std::move(inner)) {}

    int reads = 0;   // getNext, getPrior, getCurrent, gotoBookmark
    int counts = 0;  // count, setToSeqNo
    void resetCounters() { reads = counts = 0; }

protected:
    void onCall(Call call) override {
        switch (call) {
        case Call::GotoBookmark:
        case Call::GetCurrent:
        case Call::GetNext:
        case Call::GetPrior: ++reads; break;
        case Call::Count:
        case Call::SetToSeqNo: ++counts; break;
        default: break;
        }
    }
};

// The tables of one test (table files, or a database of its own on the test server:
// TestBackend.h), and the engine's database on them by the alias TESTDB.
class RealTables {
public:
    RealTables() {
        m_config = m_tables.file("engine.ini");
        EXPECT_TRUE(m_tables.writeAlias(m_config, "TESTDB").isOk());
        m_engine = engine::createEngine(m_config);
        EXPECT_TRUE(m_engine->start().isOk());
        EXPECT_TRUE(m_engine
                        ->openDatabase("TESTDB", engine::OpenMode::ReadWrite,
                                       engine::ShareMode::Shared, "", &m_db)
                        .isOk());
    }
    ~RealTables() {
        m_db.reset();
        if (m_engine) {
            (void)m_engine->end();
        }
    }

    // Where the table `name` lives, for the administration functions.
    engine::TableLocation where(const std::string& name) const {
        return m_tables.location(m_config, "TESTDB", name);
    }

    // NUMS.db: No int32 (primary key) holding 1..rows, Naim string(20) "item <No>".
    void makeNumbers(int rows) {
        engine::TableDef def;
        def.columns.push_back(column("No", engine::FieldType::Int32));
        def.columns.push_back(column("Naim", engine::FieldType::String, 20));
        def.primaryKey = {"No"};
        ASSERT_TRUE(engine::createTable(where("NUMS.db"), def).isOk());
        auto cur = open("NUMS.db");
        for (int i = 1; i <= rows; ++i) {
            ASSERT_TRUE(cur->insert({engine::Value(std::int64_t(i)),
                                     engine::Value("item " + std::to_string(i))})
                            .isOk());
        }
    }

    std::unique_ptr<engine::Cursor> open(const std::string& table) {
        std::unique_ptr<engine::Cursor> cur;
        engine::Status s = m_db->openTable(table, engine::OpenMode::ReadWrite,
                                           engine::ShareMode::Shared, &cur);
        EXPECT_TRUE(s.isOk()) << engine::describe(s);
        return cur;
    }
    std::unique_ptr<CountingCursor> openCounting(const std::string& table) {
        return std::make_unique<CountingCursor>(open(table));
    }

private:
    TestTables m_tables;
    std::string m_config;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<engine::Database> m_db;
};

}  // namespace firma::test
