// Native tables for the record window tests: a temporary directory, the native engine on it,
// and a cursor wrapper that counts what the window asks of the engine.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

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

// A directory of native tables for one test, and the engine's nameless database on it.
class NativeTables {
public:
    NativeTables() {
        std::random_device rd;
        m_dir = std::filesystem::temp_directory_path() /
                ("firma-rw-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(m_dir);
        m_engine = engine::createNativeEngine((m_dir / "none.ini").string());
        EXPECT_TRUE(m_engine->start().isOk());
        EXPECT_TRUE(m_engine
                        ->openDatabase("", engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                                       "", &m_db)
                        .isOk());
        EXPECT_TRUE(m_db->setDirectory(m_dir.string()).isOk());
    }
    ~NativeTables() {
        m_db.reset();
        if (m_engine) {
            (void)m_engine->end();
        }
        std::error_code ec;
        std::filesystem::remove_all(m_dir, ec);
    }

    // NUMS.db: No int32 (primary key) holding 1..rows, Naim string(20) "item <No>".
    void makeNumbers(int rows) {
        engine::TableDef def;
        def.columns.push_back(column("No", engine::FieldType::Int32));
        def.columns.push_back(column("Naim", engine::FieldType::String, 20));
        def.primaryKey = {"No"};
        ASSERT_TRUE(engine::createTable((m_dir / "NUMS.db").string(), def).isOk());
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
        EXPECT_TRUE(s.isOk());
        return cur;
    }
    std::unique_ptr<CountingCursor> openCounting(const std::string& table) {
        return std::make_unique<CountingCursor>(open(table));
    }

    const std::filesystem::path& dir() const { return m_dir; }

private:
    std::filesystem::path m_dir;
    std::unique_ptr<engine::Engine> m_engine;
    std::unique_ptr<engine::Database> m_db;
};

}  // namespace firma::test
