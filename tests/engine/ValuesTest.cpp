// Every engine column type: a value written and read back is the same value, and the store
// holds it in a form its own tools show as it is: a table file as the sqlite3 shell shows it
// (text stays text), a server table in a column of the PostgreSQL type that fits it.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// One column type with a value and what each kind of store must hold for it. The file branch of
// the test uses storedType, the server branch uses serverType, and both use storedText. A null
// storedText skips only the text comparison; the type and the round trip are still checked.
struct TypeCase {
    const char* name;
    ColumnDef column;
    Value value;
    const char* storedType;  // typeof() in the file
    const char* storedText;  // CAST(... AS TEXT) in the file (also the server's text), nullptr for blobs
    const char* serverType;  // the server column's type
};

// Builds the string byte by byte so that zeros inside it survive; a string made from a plain
// literal would end at the first zero.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) {
        s += static_cast<char>(c);
    }
    return s;
}

// Reads what the file holds in column "V" of its one row, as the sqlite3 shell would.
void stored(const std::string& path, std::string* type, std::string* textOut) {
    // This connection is separate from the engine's and read-only, so it sees what has reached the
    // file and cannot alter it.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT typeof(V), CAST(V AS TEXT) FROM T", -1, &st, nullptr),
              SQLITE_OK);
    // One step is enough because the test inserts a single row.
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    *type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    // SQLite returns a null pointer for a NULL value, which becomes an empty string here; typeof
    // still tells the two apart, giving "null" or "text".
    const auto* t = sqlite3_column_text(st, 1);
    *textOut = t ? reinterpret_cast<const char*>(t) : "";
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // unfinalized statements.
    sqlite3_finalize(st);
    sqlite3_close(db);
}

// Adds a TypeCase parameter to the engine fixture. The TEST_F tests below share this class but
// have no parameter, so they must not call GetParam().
class ValuesTest : public EngineFixture, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(ValuesTest, RoundTripKeepsTheValue) {
    const TypeCase& tc = GetParam();
    TableDef def;
    // Id comes first, so the value under test is at index 1 in the definition, in the cursor's
    // column information and in each record.
    def.columns = {col("Id", FieldType::Int32), tc.column};
    // stored() and the server query select V by name, so the column must have this name whatever
    // the case supplies.
    def.columns[1].name = "V";
    Status s = createTable(where("T.db"), def);
    ASSERT_TRUE(s.isOk()) << describe(s);
    {
        auto cur = open("T.db");
        // The type and subtype must survive creation and reopening, since several engine types
        // share one stored type: a date, a string and a Bcd are all "text" in the file.
        ASSERT_EQ(cur->info().columns[1].type, tc.column.type);
        ASSERT_EQ(cur->info().columns[1].subType, tc.column.subType);
        s = cur->insert(row({std::int64_t(1), tc.value}));
        ASSERT_TRUE(s.isOk()) << describe(s);
    }
    // Read back through a new cursor, so nothing comes from memory.
    auto cur = open("T.db");
    Record r;
    std::int64_t seq;
    // A newly opened cursor stands before the first row, so the first getNext returns the inserted
    // one.
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_TRUE(r[1] == tc.value) << "read back: " << valueToText(cur->info().columns[1], r[1]);

    // The tests run against either kind of store, and only the matching half of the expectations
    // applies.
    if (onServer()) {
        EXPECT_EQ(m_dir.columnType("T.db", "V"), tc.serverType);
        if (tc.storedText) {
            EXPECT_EQ(m_dir.rows("T.db", "SELECT V FROM T"), std::vector<std::string>{tc.storedText});
        }
    } else {
        std::string type, txt;
        stored(m_dir.file("T.db"), &type, &txt);
        EXPECT_EQ(type, tc.storedType);
        if (tc.storedText) {
            EXPECT_EQ(txt, tc.storedText);
        }
    }
    // The text form reads back to the same value too.
    Value again;
    // The conversion starts from the original value, not from the record read back, so this check
    // depends on the two text functions and the column definition alone.
    ASSERT_TRUE(valueFromText(cur->info().columns[1], valueToText(cur->info().columns[1], tc.value), &again).isOk());
    EXPECT_TRUE(again == tc.value);
}

ColumnDef c(FieldType t, int u1 = 0, SubType sub = SubType::None, int u2 = 0) {
    return col("V", t, u1, sub, u2);
}

// Dates count days with 1 as 0001-01-01, so 738000 is 2021-07-29. A timestamp counts milliseconds
// from the start of day 1, hence (738000 - 1) * 86400000 + 1000 is one second past midnight on
// that date. The time is 47109 seconds and 7 ms, or 13:05:09.007. String sizes count characters:
// the five Cyrillic letters fill size 5 although UTF-8 needs ten bytes. Unsigned types take a
// wider server type where the signed one is too small: 65535 exceeds smallint, 4294967295 exceeds
// integer. Case names become test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, ValuesTest,
    ::testing::Values(
        TypeCase{"string_code_007", c(FieldType::String, 10), std::string("007"), "text", "007",
                 "character varying(10) COLLATE \"C\""},
        TypeCase{"string_cyrillic_at_size", c(FieldType::String, 5), std::string("Сахар"), "text", "Сахар",
                 "character varying(5) COLLATE \"C\""},
        TypeCase{"fixed_string", c(FieldType::String, 4, SubType::Fixed), std::string("AB  "), "text", "AB  ",
                 "character varying(4) COLLATE \"C\""},
        TypeCase{"date", c(FieldType::Date), Date{738000}, "text", "2021-07-29",
                 "date"},
        TypeCase{"date_first_day", c(FieldType::Date), Date{1}, "text", "0001-01-01",
                 "date"},
        TypeCase{"time_ms", c(FieldType::Time), Time{(13 * 3600 + 5 * 60 + 9) * 1000 + 7}, "text", "13:05:09.007",
                 "time(3) without time zone"},
        TypeCase{"timestamp", c(FieldType::Timestamp), DateTime{(738000LL - 1) * 86400000 + 1000}, "text", "2021-07-29 00:00:01.000",
                 "timestamp(3) without time zone"},
        TypeCase{"bool_true", c(FieldType::Bool), true, "integer", "1",
                 "boolean"},
        TypeCase{"bool_false", c(FieldType::Bool), false, "integer", "0",
                 "boolean"},
        TypeCase{"int16_min", c(FieldType::Int16), std::int64_t(-32768), "integer", "-32768",
                 "smallint"},
        TypeCase{"uint16_max", c(FieldType::UInt16), std::int64_t(65535), "integer", "65535",
                 "integer"},
        TypeCase{"int32_min", c(FieldType::Int32), std::int64_t(-2147483648LL), "integer", "-2147483648",
                 "integer"},
        TypeCase{"uint32_max", c(FieldType::UInt32), std::int64_t(4294967295LL), "integer", "4294967295",
                 "bigint"},
        TypeCase{"autoinc_given", c(FieldType::Int32, 0, SubType::AutoInc), std::int64_t(41), "integer", "41",
                 "integer"},
        TypeCase{"int64_max", c(FieldType::Int64), std::int64_t(9223372036854775807LL), "integer", "9223372036854775807",
                 "bigint"},
        TypeCase{"uint64", c(FieldType::UInt64), std::int64_t(1) << 62, "integer", "4611686018427387904",
                 "bigint"},
        TypeCase{"float_tenth", c(FieldType::Float), 0.1, "real", nullptr,
                 "double precision"},
        TypeCase{"money", c(FieldType::Float, 0, SubType::Money), 1234.56, "real", nullptr,
                 "double precision"},
        TypeCase{"bcd_exact_digits", c(FieldType::Bcd, 32, SubType::None, 2), Bcd{"123456789012345678901234567890.12"}, "text", "123456789012345678901234567890.12",
                 "numeric(32,2)"},
        TypeCase{"bcd_negative", c(FieldType::Bcd, 10, SubType::None, 4), Bcd{"-0.0001"}, "text", "-0.0001",
                 "numeric(10,4)"},
        TypeCase{"bytes_with_zero", c(FieldType::Bytes, 4), ByteString{bytes({0, 1, 0xFF, 0})}, "blob", nullptr,
                 "bytea"},
        TypeCase{"varbytes", c(FieldType::VarBytes, 10), ByteString{"abc"}, "blob", nullptr,
                 "bytea"},
        TypeCase{"memo", c(FieldType::Blob, 0, SubType::Memo), std::string("line 1\nline 2, \"quoted\""), "text", "line 1\nline 2, \"quoted\"",
                 "text COLLATE \"C\""},
        TypeCase{"fmtmemo", c(FieldType::Blob, 0, SubType::FmtMemo), std::string("{\\rtf1 x}"), "text", "{\\rtf1 x}",
                 "text COLLATE \"C\""},
        TypeCase{"binary", c(FieldType::Blob, 0, SubType::Binary), ByteString{bytes({0, 0, 7})}, "blob", nullptr,
                 "bytea"},
        TypeCase{"graphic", c(FieldType::Blob, 0, SubType::Graphic), ByteString{"\x89PNG"}, "blob", nullptr,
                 "bytea"},
        TypeCase{"ole", c(FieldType::Blob, 0, SubType::Ole), ByteString{"ole"}, "blob", nullptr,
                 "bytea"},
        TypeCase{"typed_binary", c(FieldType::Blob, 0, SubType::TypedBinary), ByteString{"tb"}, "blob", nullptr,
                 "bytea"},
        TypeCase{"null_string", c(FieldType::String, 10), Null{}, "null", nullptr,
                 "character varying(10) COLLATE \"C\""}),
    [](const auto& info) { return std::string(info.param.name); });

// A value that its column must refuse. It needs no stored form, because nothing may reach the
// table.
struct BadCase {
    const char* name;
    ColumnDef column;
    Value value;
};

class BadValueTest : public EngineFixture, public ::testing::WithParamInterface<BadCase> {};

// The insert must fail with InvalidValue, name the column in its message and leave the table
// empty. The message check relies on c() naming each column V.
TEST_P(BadValueTest, RefusedWithTheFieldNamedAndNothingWritten) {
    const BadCase& bc = GetParam();
    TableDef def;
    def.columns = {bc.column};
    ASSERT_TRUE(createTable(where("T.db"), def).isOk());
    auto cur = open("T.db");
    Status s = cur->insert(row({bc.value}));
    EXPECT_EQ(s.code(), Code::InvalidValue);
    EXPECT_NE(describe(s).find("Field: V"), std::string::npos) << describe(s);
    // Starts at -1 so that a count that never wrote its result could not pass for an empty table.
    std::int64_t n = -1;
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 0);
}

// The numeric cases lie just outside the range: 32768 is one above the int16 maximum, 4294967296
// one above uint32, and 86400000 ms is a full day, one past the last valid time. For Bcd(5,2)
// three digits are left before the point, so 1234.5 has one too many, while 1.234 has one decimal
// too many. The string "12" is refused for an int32 column, so a value of the wrong kind is not
// converted even when its text is a number.
INSTANTIATE_TEST_SUITE_P(
    Refused, BadValueTest,
    ::testing::Values(
        BadCase{"string_too_long", c(FieldType::String, 3), std::string("Чайник")},
        BadCase{"int16_too_big", c(FieldType::Int16), std::int64_t(32768)},
        BadCase{"uint16_negative", c(FieldType::UInt16), std::int64_t(-1)},
        BadCase{"uint32_too_big", c(FieldType::UInt32), std::int64_t(4294967296LL)},
        BadCase{"bcd_too_many_digits", c(FieldType::Bcd, 5, SubType::None, 2), Bcd{"1234.5"}},
        BadCase{"bcd_too_many_decimals", c(FieldType::Bcd, 5, SubType::None, 2), Bcd{"1.234"}},
        BadCase{"bcd_not_a_number", c(FieldType::Bcd, 5, SubType::None, 2), Bcd{"1,5"}},
        BadCase{"bytes_too_long", c(FieldType::Bytes, 2), ByteString{"abc"}},
        BadCase{"wrong_kind", c(FieldType::Int32), std::string("12")},
        BadCase{"time_past_midnight", c(FieldType::Time), Time{86400000}},
        BadCase{"float_nan", c(FieldType::Float), std::numeric_limits<double>::quiet_NaN()}),
    [](const auto& info) { return std::string(info.param.name); });

// Insert normalizes the digits: "007.5" loses its leading zeros and is padded to two decimals,
// giving "7.50". The Bcd values in the round-trip cases are already in this form, otherwise they
// would not compare equal when read back.
TEST_F(ValuesTest, BcdIsKeptToTheColumnsDecimals) {
    TableDef def;
    def.columns = {col("V", FieldType::Bcd, 8, SubType::None, 2)};
    ASSERT_TRUE(createTable(where("T.db"), def).isOk());
    auto cur = open("T.db");
    ASSERT_TRUE(cur->insert(row({Bcd{"007.5"}})).isOk());
    Record r;
    std::int64_t seq;
    ASSERT_TRUE(cur->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(std::get<Bcd>(r[0]).text, "7.50");
}

TEST_F(ValuesTest, DefaultsFillBlankRecordsAndMissingValues) {
    TableDef def;
    def.columns = {col("Naim", FieldType::String, 20), col("Kol", FieldType::Int32),
                   col("Nom", FieldType::Int32, 0, SubType::AutoInc)};
    // The default is given as text whatever the column type; the cursor turns it into the integer
    // 5.
    def.columns[1].defaultValue = "5";
    def.columns[1].required = true;
    ASSERT_TRUE(createTable(where("T.db"), def).isOk());
    auto cur = open("T.db");
    const auto& checks = cur->info().checks;
    EXPECT_FALSE(checks[0].required);
    EXPECT_TRUE(checks[1].required);
    EXPECT_TRUE(checks[1].hasDefault);
    EXPECT_TRUE(cur->info().columns[2].readOnly);  // autoincrement
    // A blank record has one value for each column: the default where there is one, as for Kol,
    // and null for Naim, which has none.
    Record blank = cur->blankRecord();
    ASSERT_EQ(blank.size(), 3u);
    EXPECT_TRUE(isNull(blank[0]));
    EXPECT_TRUE(blank[1] == Value(std::int64_t(5)));
    // A required column with a default takes the default when left empty.
    ASSERT_TRUE(cur->insert(row({std::string("a"), Null{}, Null{}})).isOk());
    // A value that is given wins over the default, so this row keeps 7.
    ASSERT_TRUE(cur->insert(row({std::string("b"), std::int64_t(7), Null{}})).isOk());
    Record r;
    std::int64_t seq;
    // The inserts left the cursor on a row; first() puts it before the first one, so the next
    // getNext returns row "a".
    ASSERT_TRUE(cur->first().isOk());
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_TRUE(r[1] == Value(std::int64_t(5)));
    // A null in the autoincrement column is replaced by the next number, here 1 and then 2. The
    // column is reported as read-only, yet insert accepts an explicit number, as the case
    // autoinc_given shows with 41.
    EXPECT_TRUE(r[2] == Value(std::int64_t(1)));
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_TRUE(r[1] == Value(std::int64_t(7)));
    EXPECT_TRUE(r[2] == Value(std::int64_t(2)));
}

}  // namespace
}  // namespace firma::engine::test
