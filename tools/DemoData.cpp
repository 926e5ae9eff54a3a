/*
 * Builds the rows of two related demo tables in memory, as text, without touching a database.
 * demoGoods turns the fixed product list into one row each; demoStock walks the same list and
 * derives one to four stock rows per product from a small fixed-seed generator, so both tables
 * share the same product names. The cells of a row are matched to columns by position, so the
 * column strings and the row builders must change together.
 */
#include "tools/DemoData.h"

#include <charconv>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace firma::tools {

// demoGoods() and the goods rows in generateTables() fill these columns strictly in this order.
// Naim is the key, so two entries of kProducts must not share a name.
const char* goodsColumns() {
    return "Naim:string(40):key, Kod:string(6):required, EdIzm:string(6):default=шт, "
           "Cena:money, Massa:bcd(9,3), DataPost:date, Vesovoy:bool:default=false, "
           "Opisanie:memo";
}

// Nomer is numbered by the table itself, which is why the row builders pass null for it.
const char* stockColumns() {
    return "Nomer:autoinc:key, Naim:string(40):required, Kolvo:int32:default=0, "
           "Sklad:string(24), DataPrih:date, Ves:float, Prinyat:timestamp";
}

namespace {

struct Product {
    const char* naim;
    const char* edIzm;
    const char* cena;
    const char* massa;  // net weight of one unit, kg; null when sold by weight
    const char* dataPost;
    bool vesovoy;
    const char* opisanie;
};

// Codes follow the order of this list: "001", "002", ...
const Product kProducts[] = {
    {"Молоко 3,2%", "шт", "78.9", "0.93", "2023-01-16", false,
     "Пастеризованное, пакет 900 мл. Хранить при +2…+6 °C."},
    {"Кефир 1%", "шт", "69.5", "0.9", "2023-01-16", false, "Бутылка 900 г."},
    {"Сметана 20%", "шт", "112.4", "0.315", "2023-01-16", false, nullptr},
    {"Творог 9%", "шт", "134", "0.2", "2023-02-01", false, "Брикет 200 г."},
    {"Масло сливочное 82,5%", "шт", "189.99", "0.18", "2023-02-01", false,
     "Несолёное, «Крестьянское»."},
    {"Сыр Российский", "кг", "749", nullptr, "2023-02-14", true, "Выдержка не менее 60 суток."},
    {"Хлеб ржаной", "шт", "54.3", "0.7", "2023-01-10", false, "Формовой, нарезка по заказу."},
    {"Батон нарезной", "шт", "47.6", "0.4", "2023-01-10", false, nullptr},
    {"Колбаса докторская", "кг", "689.5", nullptr, "2023-03-03", true, "ГОСТ, в оболочке."},
    {"Сосиски молочные", "кг", "512", nullptr, "2023-03-03", true, nullptr},
    {"Яйцо куриное С1", "уп", "119.9", "0.6", "2023-01-20", false, "Упаковка 10 шт."},
    {"Сахар-песок", "кг", "79.9", "1", "2023-01-12", false, nullptr},
    {"Соль поваренная", "шт", "21.4", "1", "2023-01-12", false, "Пачка 1 кг, помол № 1."},
    {"Мука пшеничная в/с", "шт", "68.3", "2", "2023-01-12", false, "Высший сорт, пакет 2 кг."},
    {"Крупа гречневая ядрица", "шт", "96.7", "0.9", "2023-01-25", false, nullptr},
    {"Рис круглозёрный", "шт", "88.1", "0.9", "2023-01-25", false, nullptr},
    {"Макароны «Рожки»", "шт", "59.9", "0.45", "2023-01-25", false, nullptr},
    {"Масло подсолнечное", "шт", "139.5", "0.92", "2023-02-08", false,
     "Рафинированное дезодорированное, 1 л."},
    {"Чай чёрный байховый", "шт", "164.2", "0.1", "2023-02-20", false, "Крупнолистовой."},
    {"Кофе растворимый", "шт", "389", "0.095", "2023-02-20", false, "Стеклянная банка 95 г."},
    {"Печенье овсяное", "кг", "219.9", nullptr, "2023-03-10", true, nullptr},
    {"Пряники тульские", "шт", "98.4", "0.14", "2023-03-10", false,
     "С повидлом. Новинка: поставок ещё не было."},
    {"Шоколад молочный", "шт", "94.9", "0.09", "2023-03-10", false, nullptr},
    {"Сельдь слабосолёная", "кг", "329.9", nullptr, "2023-03-15", true, "Атлантическая, бочковая."},
    {"Картофель", "кг", "34.9", nullptr, "2023-04-01", true, nullptr},
    {"Морковь", "кг", "39.9", nullptr, "2023-04-01", true, nullptr},
    {"Лук репчатый", "кг", "29.9", nullptr, "2023-04-01", true, nullptr},
    {"Яблоки Антоновка", "кг", "119", nullptr, "2023-09-05", true, "Урожай этого года."},
    {"Квас хлебный", "шт", "89.9", "1.5", "2023-05-12", false, "Бутылка 1,5 л."},
    {"Вода минеральная", "шт", "64.5", "0.5", "2023-05-12", false, "Газированная, 0,5 л."},
};

const char* kWarehouses[] = {"Основной склад", "Склад № 2", "Холодильная камера", "Магазин"};

// A std::string must not be built from a null pointer, so null texts become nullopt here.
std::optional<std::string> opt(const char* s) {
    return s ? std::optional<std::string>(s) : std::nullopt;
}

// Takes a zero-based position: 0 gives "001" and 29 gives "030". The padding is an unsigned
// subtraction, so the number must not grow beyond three digits.
std::string code(std::size_t i) {
    std::string n = std::to_string(i + 1);
    return std::string(3 - n.size(), '0') + n;
}

}  // namespace

// demoStock() compares this with the product names byte for byte. If the product is renamed in the
// list, the text here has to follow, or that product gets stock rows too.
const char* demoProductWithoutStock() {
    return "Пряники тульские";
}

DemoTable demoGoods() {
    DemoTable t;
    t.fileName = kGoodsTable;
    t.columns = goodsColumns();
    std::size_t i = 0;
    for (const auto& p : kProducts) {
        t.rows.push_back({p.naim, code(i++), p.edIzm, p.cena, opt(p.massa), p.dataPost,
                          std::string(p.vesovoy ? "true" : "false"), opt(p.opisanie)});
    }
    return t;
}

DemoTable demoStock() {
    DemoTable t;
    t.fileName = kStockTable;
    t.columns = stockColumns();
    t.indexName = "Naim";
    t.indexColumns = {"Naim"};
    // A fixed, varied pattern: one to four stock rows per product, none for one of them.
    unsigned seed = 17;
    // A linear congruential step that relies on unsigned wrap-around. The result comes from the
    // upper 16 bits because the low bits of such a generator repeat quickly. From seed 17 the
    // first step gives 24107 up there, and 24107 % 4 = 3, so the first product gets four rows.
    auto next = [&seed](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    for (const auto& p : kProducts) {
        if (std::string(p.naim) == demoProductWithoutStock()) {
            continue;
        }
        unsigned rows = 1 + next(4);
        for (unsigned r = 0; r < rows; ++r) {
            // Sold by weight: 5 to 64; otherwise 5 to 244. Every draw advances the shared seed, so
            // adding, dropping or reordering one changes all the rows after it.
            int qty = static_cast<int>(5 + next(p.vesovoy ? 60 : 240));
            // Without a unit weight the quantity is already in kilograms, so the factor stays 1.
            // The first row has 125 units of 0.93 kg, written as "116.250".
            double unitKg = 1.0;
            if (p.massa) {
                std::from_chars(p.massa, p.massa + std::strlen(p.massa), unitKg);
            }
            int month = 4 + static_cast<int>(next(6));
            // Days stop at 28, so the date is valid in whichever month was drawn.
            int day = 1 + static_cast<int>(next(28));
            int hour = 8 + static_cast<int>(next(10));
            int minute = static_cast<int>(next(4)) * 15;
            char date[40], stamp[64];
            std::snprintf(date, sizeof date, "2024-%02d-%02d", month, day);
            std::snprintf(stamp, sizeof stamp, "2024-%02d-%02d %02d:%02d:00", month, day, hour,
                          minute);
            char ves[32];
            std::snprintf(ves, sizeof ves, "%.3f", qty * unitKg);
            // The first row of a product sold by weight goes to a fixed warehouse and makes no
            // draw; other rows pick one of the four.
            const char* sklad = p.vesovoy && r == 0 ? kWarehouses[2] : kWarehouses[next(4)];
            t.rows.push_back({std::nullopt, p.naim, std::to_string(qty), std::string(sklad),
                              std::string(date), std::string(ves), std::string(stamp)});
        }
    }
    return t;
}

}  // namespace firma::tools
