// Fixtures shared by the engine tests: the tables of one test (table files in a temporary
// directory, or a database of its own on the test server: TestBackend.h), an engine started on
// a configuration file in that directory, and small helpers to build tables.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "TestBackend.h"
#include "engine/Admin.h"
#include "engine/Engine.h"

namespace firma::engine::test {

// A fresh directory under the system's temporary directory, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

ColumnDef col(const std::string& name, FieldType type, int units1 = 0, SubType sub = SubType::None,
              int units2 = 0);

using firma::test::onServer;

// An engine on a configuration in the test's directory, with the alias TESTDB for its tables.
class EngineFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<Cursor> open(const std::string& table, OpenMode mode = OpenMode::ReadWrite);
    // Where the table `name` of TESTDB lives (for the administration functions).
    TableLocation where(const std::string& name) const;
    // Creates a table of goods: Naim string(40) primary key, Kod int32, Cena money.
    void makeGoods(const std::string& table = "NAIM.db");
    // Creates a table of stock: Naim string(40), Kol int32, with the index "Naim" on Naim.
    void makeStock(const std::string& table = "NALICH.DB");

    firma::test::TestTables m_dir;
    std::string m_config;
    std::unique_ptr<Engine> m_engine;
    std::unique_ptr<Database> m_db;
};

Record row(std::initializer_list<Value> values);
std::string text(const Value& v);  // the string a value holds, or "<null>" / "<other>"

}  // namespace firma::engine::test
