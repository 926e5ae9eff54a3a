/*
 * Gives the engine tests their temporary directory, file helpers, table builders and a running
 * engine. SetUp writes the TESTDB alias into a configuration file, starts an engine on it and
 * opens the database; tests then create tables through where() and read or write them through
 * open(). The administration calls work on a location and need no open database, while cursors
 * come from m_db, so open() works only after SetUp has succeeded. TearDown goes the opposite way,
 * database first and engine last.
 */
#include "TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace firma::engine::test {

TempDir::TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "firma-engine-XXXXXX").string();
    // mkdtemp replaces the six X characters in the buffer itself, so it needs writable storage. It
    // returns null on failure, which leaves the path empty.
    char* p = ::mkdtemp(tmpl.data());
    m_path = p ? p : "";
}

TempDir::~TempDir() {
    std::error_code ec;
    // Give back write permission that a test took away, so that removal works.
    for (auto& e : std::filesystem::recursive_directory_iterator(m_path, ec)) {
        std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(m_path, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    // Copying an empty or unopened file puts no characters into the stream, so both give an empty
    // string.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

ColumnDef col(const std::string& name, FieldType type, int units1, SubType sub, int units2) {
    ColumnDef c;
    c.name = name;
    c.type = type;
    c.subType = sub;
    c.units1 = units1;
    c.units2 = units2;
    return c;
}

void EngineFixture::SetUp() {
    m_config = m_dir.file("engine.ini");
    ASSERT_TRUE(m_dir.writeAlias(m_config, "TESTDB").isOk());
    m_engine = createEngine(m_config);
    ASSERT_TRUE(m_engine->start().isOk());
    Status s = m_engine->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "", &m_db);
    ASSERT_TRUE(s.isOk()) << describe(s);
}

void EngineFixture::TearDown() {
    m_db.reset();
    // googletest runs TearDown even when an assertion stopped SetUp early, so the engine may not
    // exist yet.
    if (m_engine) {
        m_engine->end();
    }
}

TableLocation EngineFixture::where(const std::string& name) const {
    return m_dir.location(m_config, "TESTDB", name);
}

std::unique_ptr<Cursor> EngineFixture::open(const std::string& table, OpenMode mode) {
    std::unique_ptr<Cursor> c;
    Status s = m_db->openTable(table, mode, ShareMode::Shared, &c);
    // ASSERT_TRUE returns without a value and so cannot be used in a function that returns a
    // cursor; after a failure here the test goes on.
    EXPECT_TRUE(s.isOk()) << describe(s);
    return c;
}

void EngineFixture::makeGoods(const std::string& table) {
    TableDef def;
    def.columns = {col("Naim", FieldType::String, 40), col("Kod", FieldType::Int32),
                   col("Cena", FieldType::Float, 0, SubType::Money)};
    def.primaryKey = {"Naim"};
    Status s = createTable(where(table), def);
    ASSERT_TRUE(s.isOk()) << describe(s);
}

void EngineFixture::makeStock(const std::string& table) {
    TableDef def;
    def.columns = {col("Naim", FieldType::String, 40), col("Kol", FieldType::Int32)};
    Status s = createTable(where(table), def);
    ASSERT_TRUE(s.isOk()) << describe(s);
    s = createIndex(where(table), IndexDef{"Naim", {"Naim"}, false});
    ASSERT_TRUE(s.isOk()) << describe(s);
}

Record row(std::initializer_list<Value> values) { return Record(values); }

std::string text(const Value& v) {
    if (isNull(v)) {
        return "<null>";
    }
    // Only a plain string matches: Bcd and ByteString are types of their own and come out as
    // "<other>".
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    return "<other>";
}

}  // namespace firma::engine::test
