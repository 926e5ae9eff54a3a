// The demo database: the goods table NAIM.db and the stock table NALICH.DB, their columns and
// rows. Values are in the text form of ValueText.h, one per column; nullopt is null.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace firma::tools {

using TextRow = std::vector<std::optional<std::string>>;

struct DemoTable {
    std::string fileName;   // "NAIM.db"
    std::string columns;    // in the syntax of `create --columns`
    std::string indexName;  // a named index to add, empty for none
    std::vector<std::string> indexColumns;
    std::vector<TextRow> rows;
};

inline constexpr const char* kGoodsTable = "NAIM.db";
inline constexpr const char* kStockTable = "NALICH.DB";

// The column lists of both tables (also used by `generate`).
const char* goodsColumns();
const char* stockColumns();

DemoTable demoGoods();
DemoTable demoStock();

// The product in demoGoods() that has no stock rows.
const char* demoProductWithoutStock();

}  // namespace firma::tools
