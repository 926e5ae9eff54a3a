/*
 * Builds two small engine tables in a temporary directory and points the process at them through
 * an environment variable while the fixture lives. The constructor saves the variable, writes the
 * alias configuration, then fills the tables with an engine of its own that is ended before the
 * constructor returns. A failed engine step becomes an exception naming that step. The destructor
 * ends the default session and puts the variable back.
 */
#include "TableFixture.h"

#include <cstdio>
#include <stdexcept>

#include "data/Session.h"
#include "engine/Admin.h"
#include "engine/Engine.h"

namespace firma::test {
namespace {

void check(const engine::Status& status, const char* what) {
    if (!status.isOk()) {
        throw std::runtime_error(std::string(what) + ": " + engine::describe(status));
    }
}

engine::ColumnDef column(const char* name, engine::FieldType type, int units = 0) {
    engine::ColumnDef c;
    c.name = name;
    c.type = type;
    c.units1 = units;
    return c;
}

}  // namespace

std::vector<GoodsRow> TableFixture::defaultRows() {
    return {{"Болт", {{10, "Склад 1"}, {4, "Склад 2"}}}, {"Гайка", {{25, "Склад 1"}}}};
}

TableFixture::TableFixture(const std::vector<GoodsRow>& rows) {
    // Whether the variable was set is kept apart from its value, because qgetenv returns an empty
    // array both for an unset and for an empty variable.
    m_hadConfig = qEnvironmentVariableIsSet("FIRMA_ENGINE_CONFIG");
    m_oldConfig = qgetenv("FIRMA_ENGINE_CONFIG");
    if (!m_dir.isValid()) {
        throw std::runtime_error("no temporary directory");
    }
    check(engine::writeAlias(configPath(), "FIRMA", dir()), "alias");
    qputenv("FIRMA_ENGINE_CONFIG", QByteArray::fromStdString(configPath()));
    writeTables(rows, true);
}

TableFixture::~TableFixture() {
    // The session ends while the directory still exists: m_dir is a member, so it removes the
    // files only after this body.
    TSession::defaultSession().end();
    if (m_hadConfig) {
        qputenv("FIRMA_ENGINE_CONFIG", m_oldConfig);
    } else {
        qunsetenv("FIRMA_ENGINE_CONFIG");
    }
}

std::string TableFixture::dir() const {
    return m_dir.path().toStdString();
}

std::string TableFixture::path(const std::string& table) const {
    return dir() + "/" + table;
}

std::string TableFixture::configPath() const {
    return dir() + "/engine.ini";
}

void TableFixture::writeTables(const std::vector<GoodsRow>& rows, bool stockIndex) {
    using engine::FieldType;
    engine::TableDef goods;
    goods.columns = {column("Naim", FieldType::String, 30), column("Cena", FieldType::Float)};
    goods.primaryKey = {"Naim"};
    check(engine::createTable(path("NAIM.db"), goods), "NAIM.db");

    engine::TableDef stock;
    // No primary key here, since a name repeats once for each store: Болт has two rows by default.
    stock.columns = {column("Naim", FieldType::String, 30), column("Kolvo", FieldType::Int32),
                     column("Sklad", FieldType::String, 20)};
    check(engine::createTable(path("NALICH.DB"), stock), "NALICH.DB");
    if (stockIndex) {
        check(engine::createIndex(path("NALICH.DB"), {"Naim", {"Naim"}, false}), "index");
    }

    auto eng = engine::createEngine(configPath());
    check(eng->start(), "start");
    {
        // Declared before the cursors, so destroyed after them; the block closes all three before
        // the engine is ended.
        std::unique_ptr<engine::Database> db;
        check(eng->openDatabase("FIRMA", engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                                "", &db),
              "database");
        std::unique_ptr<engine::Cursor> g;
        std::unique_ptr<engine::Cursor> s;
        check(db->openTable("NAIM.db", engine::OpenMode::ReadWrite, engine::ShareMode::Shared, &g),
              "open NAIM.db");
        check(db->openTable("NALICH.DB", engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                            &s),
              "open NALICH.DB");
        // The price depends on the place in `rows` alone: by default Болт gets 1.5 and Гайка 2.5,
        // however many stock rows each has.
        double price = 1.5;
        for (const GoodsRow& row : rows) {
            check(g->insert({row.naim, price}), "insert goods");
            price += 1;
            for (const auto& [quantity, store] : row.stock) {
                check(s->insert({row.naim, std::int64_t{quantity}, store}), "insert stock");
            }
        }
    }
    check(eng->end(), "end");
}

// The new table is empty as well as unindexed: the rows written by the constructor are not put
// back.
void TableFixture::remakeStockWithoutIndex() {
    std::remove(path("NALICH.DB").c_str());
    using engine::FieldType;
    engine::TableDef stock;
    stock.columns = {column("Naim", FieldType::String, 30), column("Kolvo", FieldType::Int32),
                     column("Sklad", FieldType::String, 20)};
    check(engine::createTable(path("NALICH.DB"), stock), "NALICH.DB");
}

}  // namespace firma::test
