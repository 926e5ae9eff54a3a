/*
 * Pins down the small language that describes table columns as text: comma-separated columns, each
 * a name, a type word with an optional size, and flags split off by colons. Accepted texts go
 * through parsed(), and the tests look at the resulting ColumnSpec fields; refused texts call
 * parseColumnSpec directly and compare the whole message. The last test goes the other way and
 * turns parsed columns back into type words through columnDescOf and typeWordOf.
 */
#include <gtest/gtest.h>

#include "tools/ColumnSpec.h"
#include "tools/DemoData.h"

namespace firma::tools {
namespace {

using engine::FieldType;
using engine::SubType;

// Reports a parse failure with the text and message but does not stop the test, because EXPECT
// carries on. The list may then be empty or short, so callers assert its size before they index
// it.
std::vector<ColumnSpec> parsed(const std::string& text) {
    std::vector<ColumnSpec> cols;
    std::string error;
    EXPECT_TRUE(parseColumnSpec(text, &cols, &error)) << text << ": " << error;
    return cols;
}

TEST(ColumnSpec, ReadsNamesTypesSizesAndFlags) {
    // The text has five commas but five columns, not six, because the comma inside bcd(20,4) does
    // not separate columns. Blanks around colons and after commas are dropped: " Kod : char(3) :
    // required" gives the name "Kod".
    auto cols = parsed(
        "Naim:string(40):key, Kod : char(3) : required, Summa:bcd(20,4):default=0.5,"
        "Qty:int32:required:default=0, Nomer:autoinc");
    ASSERT_EQ(cols.size(), 5u);
    EXPECT_EQ(cols[0].name, "Naim");
    EXPECT_EQ(cols[0].type, FieldType::String);
    EXPECT_EQ(cols[0].size, 40);
    EXPECT_TRUE(cols[0].key);
    EXPECT_FALSE(cols[0].required);
    EXPECT_EQ(cols[1].name, "Kod");
    EXPECT_EQ(cols[1].subType, SubType::Fixed);
    EXPECT_EQ(cols[1].size, 3);
    EXPECT_TRUE(cols[1].required);
    EXPECT_EQ(cols[2].type, FieldType::Bcd);
    EXPECT_EQ(cols[2].size, 20);
    EXPECT_EQ(cols[2].decimals, 4);
    ASSERT_TRUE(cols[2].defaultValue.has_value());
    // Defaults are already converted when the parser returns: 0.5 is a Bcd value here, and the 0
    // of the int32 column Qty is held as a 64-bit integer.
    EXPECT_EQ(*cols[2].defaultValue, engine::Value(engine::Bcd{"0.5"}));
    EXPECT_TRUE(cols[3].required);
    EXPECT_EQ(*cols[3].defaultValue, engine::Value(std::int64_t{0}));
    EXPECT_EQ(cols[4].type, FieldType::Int32);
    EXPECT_EQ(cols[4].subType, SubType::AutoInc);
    EXPECT_FALSE(cols[4].defaultValue.has_value());
}

TEST(ColumnSpec, EveryTypeWordGivesItsEngineType) {
    struct Case {
        const char* word;
        FieldType type;
        SubType sub;
    };
    // Several words share one engine type, such as int16 and smallint, and the spellings DateTime
    // and MONEY show that case does not matter. char differs from string, money from float and
    // autoinc from int32 by subtype alone, so both fields are compared. The form bcd(7) shows that
    // the decimals may be left out.
    const Case cases[] = {
        {"string(5)", FieldType::String, SubType::None},
        {"char(5)", FieldType::String, SubType::Fixed},
        {"date", FieldType::Date, SubType::None},
        {"time", FieldType::Time, SubType::None},
        {"timestamp", FieldType::Timestamp, SubType::None},
        {"DateTime", FieldType::Timestamp, SubType::None},
        {"bool", FieldType::Bool, SubType::None},
        {"logical", FieldType::Bool, SubType::None},
        {"int16", FieldType::Int16, SubType::None},
        {"smallint", FieldType::Int16, SubType::None},
        {"int32", FieldType::Int32, SubType::None},
        {"integer", FieldType::Int32, SubType::None},
        {"autoinc", FieldType::Int32, SubType::AutoInc},
        {"uint16", FieldType::UInt16, SubType::None},
        {"word", FieldType::UInt16, SubType::None},
        {"uint32", FieldType::UInt32, SubType::None},
        {"int64", FieldType::Int64, SubType::None},
        {"largeint", FieldType::Int64, SubType::None},
        {"uint64", FieldType::UInt64, SubType::None},
        {"float", FieldType::Float, SubType::None},
        {"MONEY", FieldType::Float, SubType::Money},
        {"bcd(5,2)", FieldType::Bcd, SubType::None},
        {"bcd(7)", FieldType::Bcd, SubType::None},
        {"bytes(8)", FieldType::Bytes, SubType::None},
        {"varbytes(64)", FieldType::VarBytes, SubType::None},
        {"memo", FieldType::Blob, SubType::Memo},
        {"fmtmemo", FieldType::Blob, SubType::FmtMemo},
        {"binary", FieldType::Blob, SubType::Binary},
        {"blob", FieldType::Blob, SubType::Binary},
        {"graphic", FieldType::Blob, SubType::Graphic},
        {"ole", FieldType::Blob, SubType::Ole},
        {"typedbinary", FieldType::Blob, SubType::TypedBinary},
    };
    for (const auto& c : cases) {
        auto cols = parsed(std::string("F:") + c.word);
        ASSERT_EQ(cols.size(), 1u) << c.word;
        EXPECT_EQ(cols[0].type, c.type) << c.word;
        EXPECT_EQ(cols[0].subType, c.sub) << c.word;
    }
}

TEST(ColumnSpec, DefaultsMayBeQuotedOrRunToTheEndOfTheColumn) {
    // Inside quotes a comma belongs to the value and a doubled quote stands for one, so Sklad gets
    // the text Склад, № "2" and the required flag after the closing quote is still seen. Without
    // quotes, the colons of 12:30:00 stay part of the value and do not start new flags.
    auto cols = parsed(
        "Sklad:string(30):default=\"Склад, № \"\"2\"\"\":required, Vremya:time:default=12:30:00,"
        "Den:date:default=2024-03-15, Flag:bool:default=true, Cena:money:default=12.5");
    ASSERT_EQ(cols.size(), 5u);
    EXPECT_EQ(*cols[0].defaultValue, engine::Value(std::string("Склад, № \"2\"")));
    EXPECT_TRUE(cols[0].required);
    // Time counts milliseconds since midnight: 12:30 is 750 minutes, times 60000 gives 45000000.
    EXPECT_EQ(*cols[1].defaultValue, engine::Value(engine::Time{(12 * 60 + 30) * 60000}));
    EXPECT_TRUE(std::holds_alternative<engine::Date>(*cols[2].defaultValue));
    EXPECT_EQ(*cols[3].defaultValue, engine::Value(true));
    EXPECT_EQ(*cols[4].defaultValue, engine::Value(12.5));
}

TEST(ColumnSpec, NamesTheColumnAndTheFault) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Messages are matched word for word, so a change of wording in the parser has to be made here
    // too. A column is named if it has a name and numbered from 1 otherwise, as in "column 2 is
    // empty"; unclosed quotes and parentheses name no column. "A:int32, a:int16" shows that names
    // differing only in case count as the same, and that the message quotes the second spelling.
    const Case cases[] = {
        {"", "no columns given"},
        {"Naim", "column 'Naim': the type is missing (NAME:TYPE)"},
        {":int32", "column 1: the name is missing"},
        {"A:int32,,B:int32", "column 2 is empty"},
        {"Naim:strin(3)", "column 'Naim': unknown type 'strin'"},
        {"Naim:string", "column 'Naim': type string needs a size of at least 1, as in string(20)"},
        {"Naim:string(0)",
         "column 'Naim': type string needs a size of at least 1, as in string(20)"},
        {"Qty:int32(4)", "column 'Qty': type int32 takes no size"},
        {"S:bcd(40,2)",
         "column 'S': type bcd needs digits from 1 to 32 and decimals from 0 to the "
         "digits, as in bcd(10,2)"},
        {"S:bcd(5,6)",
         "column 'S': type bcd needs digits from 1 to 32 and decimals from 0 to the "
         "digits, as in bcd(10,2)"},
        {"Naim:string(5):primary",
         "column 'Naim': unknown flag 'primary' (key, required or "
         "default=VALUE)"},
        {"A:int32, a:int16", "column 'a' is given twice"},
        {"Qty:int16:default=70000",
         "column 'Qty': default '70000' is out of range -32768 to 32767"},
        {"D:date:default=2023-02-29",
         "column 'D': default '2023-02-29' is not a date of the form "
         "2024-03-15"},
        {"S:bcd(5,2):default=1.234", "column 'S': default '1.234' is more than 2 decimal places"},
        {"N:autoinc:default=1", "column 'N': an autoincrement column cannot have a default"},
        {"M:memo:key", "column 'M': a large object cannot be part of the primary key"},
        {"S:string(5):default=\"open", "a quoted default value is not closed"},
        {"S:bcd(5,2", "unbalanced parentheses"},
    };
    // Fresh outputs for each case keep a message or column from an earlier case from hiding a
    // missing one.
    for (const auto& c : cases) {
        std::vector<ColumnSpec> cols;
        std::string error;
        EXPECT_FALSE(parseColumnSpec(c.text, &cols, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(ColumnSpec, TheDemoColumnListsParse) {
    auto goods = parsed(goodsColumns());
    ASSERT_FALSE(goods.empty());
    EXPECT_EQ(goods[0].name, "Naim");
    EXPECT_TRUE(goods[0].key);
    auto stock = parsed(stockColumns());
    // At least two columns are needed because stock[1] is read next; further columns are left
    // open.
    ASSERT_GE(stock.size(), 2u);
    EXPECT_EQ(stock[1].name, "Naim");
}

TEST(ColumnSpec, TypeWordsReadBack) {
    // These words have to come back exactly, so columnDescOf must carry size, decimals and subtype
    // along: without the subtype, char(3) could not be told from string(3). Synonyms such as
    // integer are left out, since one engine type can give back just one word.
    for (const char* word : {"string(40)", "char(3)", "bcd(10,2)", "money", "autoinc", "memo",
                             "bytes(4)", "varbytes(9)", "timestamp", "uint64"}) {
        auto cols = parsed(std::string("F:") + word);
        ASSERT_EQ(cols.size(), 1u);
        EXPECT_EQ(typeWordOf(columnDescOf(cols[0], 1)), word);
    }
}

}  // namespace
}  // namespace firma::tools
