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

namespace firma::test {

inline engine::ColumnDef column(const std::string& name, engine::FieldType type, int units1 = 0) {
    engine::ColumnDef c;
    c.name = name;
    c.type = type;
    c.units1 = units1;
    return c;
}

// Forwards every call to a real cursor, counting the reads and the counting calls.
class CountingCursor final : public engine::Cursor {
public:
    explicit CountingCursor(std::unique_ptr<engine::Cursor> inner) : m_inner(std::move(inner)) {}

    int reads = 0;   // getNext, getPrior, getCurrent
    int counts = 0;  // count, setToSeqNo
    void resetCounters() { reads = counts = 0; }
    engine::Cursor& inner() { return *m_inner; }

    const engine::TableInfo& info() const override { return m_inner->info(); }
    engine::Status switchIndex(std::string_view name) override { return m_inner->switchIndex(name); }
    const engine::IndexDesc& currentIndex() const override { return m_inner->currentIndex(); }
    engine::Status first() override { return m_inner->first(); }
    engine::Status last() override { return m_inner->last(); }
    engine::Bookmark bookmark() const override { return m_inner->bookmark(); }
    engine::Status gotoBookmark(const engine::Bookmark& bm) override {
        ++reads;
        return m_inner->gotoBookmark(bm);
    }
    engine::Status getCurrent(engine::Record* out, std::int64_t* seq,
                              engine::LockMode lock) override {
        ++reads;
        return m_inner->getCurrent(out, seq, lock);
    }
    engine::Status getNext(engine::Record* out, std::int64_t* seq) override {
        ++reads;
        return m_inner->getNext(out, seq);
    }
    engine::Status getPrior(engine::Record* out, std::int64_t* seq) override {
        ++reads;
        return m_inner->getPrior(out, seq);
    }
    engine::Status releaseLock() override { return m_inner->releaseLock(); }
    engine::Status count(std::int64_t* out) override {
        ++counts;
        return m_inner->count(out);
    }
    engine::Status setToSeqNo(std::int64_t seq) override {
        ++counts;
        return m_inner->setToSeqNo(seq);
    }
    engine::Status modify(const engine::Record& rec) override { return m_inner->modify(rec); }
    engine::Status insert(const engine::Record& rec) override { return m_inner->insert(rec); }
    engine::Status deleteCurrent() override { return m_inner->deleteCurrent(); }
    engine::Record blankRecord() const override { return m_inner->blankRecord(); }
    engine::Status placeBetween(const engine::Record& rec) override {
        return m_inner->placeBetween(rec);
    }
    engine::Status extractKey(const engine::Record& rec, int fields,
                              std::vector<engine::Value>* key) const override {
        return m_inner->extractKey(rec, fields, key);
    }
    engine::Status setRange(const engine::KeyRange& range) override {
        return m_inner->setRange(range);
    }
    engine::Status resetRange() override { return m_inner->resetRange(); }

private:
    std::unique_ptr<engine::Cursor> m_inner;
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
