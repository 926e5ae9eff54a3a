// Small goods and stock tables in a temporary directory, with an engine configuration whose
// alias FIRMA names that directory. The configuration is put in FIRMA_ENGINE_CONFIG; the
// default session is ended on teardown so that the next fixture starts afresh.
#pragma once

#include <string>
#include <vector>

#include <QTemporaryDir>

namespace firma::test {

struct GoodsRow {
    std::string naim;
    std::vector<std::pair<int, std::string>> stock;  // quantity, store
};

class TableFixture {
public:
    // Makes NAIM.db (Naim, Cena) and NALICH.DB (Naim, Kolvo, Sklad; index Naim) with `rows`.
    explicit TableFixture(const std::vector<GoodsRow>& rows = defaultRows());
    ~TableFixture();

    static std::vector<GoodsRow> defaultRows();

    std::string dir() const;
    std::string path(const std::string& table) const;
    std::string configPath() const;
    // Drops the index Naim by remaking NALICH.DB without it.
    void remakeStockWithoutIndex();

private:
    void writeTables(const std::vector<GoodsRow>& rows, bool stockIndex);

    QTemporaryDir m_dir;
    QByteArray m_oldConfig;
    bool m_hadConfig;
};

}  // namespace firma::test
