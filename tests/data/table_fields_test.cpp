// Field definitions and fields built from the column descriptors at every opening.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/Errors.h"
#include "data/Field.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma::test {
namespace {

using engine::FieldType;
using engine::SubType;

// Follows a table's columns from the engine's descriptors to field definitions and then to field
// objects, which are built at opening and discarded at closing. One deliberately awkward table
// serves the tests: clashing names, a column type without a field, and mixed rules on required and
// read-only columns. Tests that alter the index do so before open(), because the definitions and
// fields are made there.
class TableFields : public ::testing::Test {
  protected:
    TableFields() : session("Default", fakeFactory(world)) {
        FakeTable t;
        t.name = "MIXED.DB";
        // Columns 2, 3 and 6 differ in letter case alone, and column 8 already bears a name that
        // the renaming of column 3 would produce.
        t.columns = {
            column(1, "Code", FieldType::Int32, 0, SubType::AutoInc),
            column(2, "Name", FieldType::String, 20),
            column(3, "name", FieldType::String, 10),
            column(4, "Note", FieldType::String, 40),
            column(5, "Obj", FieldType::Adt),
            column(6, "NAME", FieldType::Float, 0, SubType::Money),
            column(7, "Stamp", FieldType::String, 8, SubType::Fixed),
            column(8, "Name_1", FieldType::Int16),
        };
        // The vector counts from 0 and the columns from 1, so index 6 is column 7, "Stamp".
        t.columns[6].readOnly = true;
        // Each entry gives a column number, whether a value is required and whether there is a
        // default. Column 4 is required but has a default, so its field doesn't demand a value.
        t.checks = {{1, true, false}, {2, true, false}, {3, false, false}, {4, true, true}};
        // One value per column in column order. The empty values for "Note" and "Obj" stand for
        // null.
        t.rows = {{std::int64_t(1), std::string("Bread"), std::string("b"), engine::Value{},
                   engine::Value{}, 2.5, std::string("20240101"), std::int64_t(3)}};
        world.aliases["FIRMA"] = {"FIRMA", "STANDARD", {}};
        world.tables.push_back(t);
        table.setName("Table1");
        table.setSession(&session);
        table.setDatabaseName("FIRMA");
        table.setTableName("MIXED.DB");
    }
    std::vector<std::string> fieldNames() const {
        std::vector<std::string> n;
        // Walks the field objects, not the definitions, so a column that got no field is missing
        // from the result.
        for (int i = 0; i < table.fieldCount(); ++i) {
            n.push_back(table.field(i).fieldName());
        }
        return n;
    }

    FakeWorld world;
    TSession session;
    TTable table;
};

TEST_F(TableFields, DuplicateNamesGetTheFirstFreeSuffix) {
    table.open();
    std::vector<std::string> defs;
    for (const auto& d : table.fieldDefs()) {
        defs.push_back(d.def.name);
    }
    // Names are settled from left to right, ignoring case and keeping each column's own spelling.
    // "name" clashes with "Name" and becomes "name_1"; "NAME" finds _1 taken and becomes "NAME_2";
    // "Name_1" now clashes with "name_1" and becomes "Name_1_1".
    EXPECT_EQ(defs, (std::vector<std::string>{"Code", "Name", "name_1", "Note", "Obj", "NAME_2",
                                              "Stamp", "Name_1_1"}));
}

TEST_F(TableFields, ColumnsOfNoSupportedKindGetNoField) {
    table.open();
    EXPECT_EQ(table.fieldDefs().size(), 8u);
    // The definition of "Obj" is kept with an empty kind, so there are 8 definitions but 7 fields.
    // Positions in the two lists therefore part after "Note".
    EXPECT_FALSE(table.fieldDefs()[4].kind.has_value());
    EXPECT_EQ(fieldNames(), (std::vector<std::string>{"Code", "Name", "name_1", "Note", "NAME_2",
                                                      "Stamp", "Name_1_1"}));
    EXPECT_EQ(table.findField("Obj"), nullptr);
    // The two lookups differ on a missing field: findField gives null, while fieldByName throws
    // with the table's name in front.
    try {
        table.fieldByName("Obj");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table1: Field 'Obj' not found");
    }
}

TEST_F(TableFields, RequiredReadOnlyAndFixedLengthFlags) {
    table.open();
    struct Expect {
        const char* name;
        bool required;
        bool readOnly;
        bool fixed;
    };
    const Expect expected[] = {
        {"Code", false, false, false},    // auto-increment: never required
        {"Name", true, false, false},     // required, no default
        {"name_1", false, false, false},  // not required
        {"Note", false, false, false},    // required but has a default
        {"NAME_2", false, false, false},
        {"Stamp", false, true, true},  // read-only rights; fixed-length string
        {"Name_1_1", false, false, false},
    };
    EXPECT_FALSE(table.fieldDefs()[0].def.required);  // the definition already says so
    EXPECT_TRUE(table.fieldDefs()[1].def.required);
    for (const auto& e : expected) {
        const TField& f = table.fieldByName(e.name);
        EXPECT_EQ(f.required(), e.required) << e.name;
        EXPECT_EQ(f.readOnly(), e.readOnly) << e.name;
        EXPECT_EQ(f.fixedLength(), e.fixed) << e.name;
    }
}

TEST_F(TableFields, KindsSizesAndColumnNumbers) {
    table.open();
    EXPECT_EQ(table.fieldByName("Code").kind(), FieldKind::AutoInc);
    EXPECT_EQ(table.fieldByName("Name").kind(), FieldKind::String);
    EXPECT_EQ(table.fieldByName("Name").size(), 20);
    EXPECT_EQ(table.fieldByName("NAME_2").kind(), FieldKind::Currency);
    // The number is that of the table column, not the place in the field list, where "NAME_2"
    // stands at index 4 because "Obj" was skipped.
    EXPECT_EQ(table.fieldByName("NAME_2").fieldNo(), 6);
    EXPECT_EQ(table.fieldByName("Name_1_1").kind(), FieldKind::SmallInt);
}

TEST_F(TableFields, FieldsReadTheCurrentRecordAndAreFoundIgnoringCase) {
    table.open();
    // "NAME" is the exact spelling of column 6, but that one was renamed, so the lookup lands on
    // the first column, "Name".
    EXPECT_EQ(&table.fieldByName("NAME"), &table.fieldByName("Name"));
    EXPECT_EQ(std::get<std::string>(table.fieldByName("name").value()), "Bread");
    EXPECT_EQ(std::get<std::string>(table.fieldByName("NAME_1").value()), "b");
    EXPECT_TRUE(table.fieldByName("Note").isNull());
    EXPECT_DOUBLE_EQ(std::get<double>(table.fieldByName("name_2").value()), 2.5);
}

TEST_F(TableFields, BrowseStateRefusesFieldWrites) {
    table.open();
    try {
        table.fieldByName("Name").setValue(engine::Value(std::string("x")));
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table1: Dataset not in edit or insert mode");
    }
    // The refused write must not have touched the record before it threw.
    EXPECT_EQ(std::get<std::string>(table.fieldByName("Name").value()), "Bread");
}

TEST_F(TableFields, ReopeningMakesNewFieldObjects) {
    table.open();
    table.fieldByName("Name").setDisplayWidth(42);
    table.close();
    EXPECT_EQ(table.fieldCount(), 0);
    EXPECT_TRUE(table.fieldDefs().empty());
    table.open();
    // The width set before closing is lost with the old field object. Comparing addresses would
    // prove nothing, since a new field may be placed in the freed memory.
    EXPECT_NE(table.fieldByName("Name").displayWidth(), 42);
    EXPECT_EQ(table.fieldCount(), 7);
}

TEST_F(TableFields, KeyColumnWithoutAFieldCannotBeAccessed) {
    // The 5 is the column number of "Obj", the column without a field. The index itself opens
    // normally, and the error comes when its key field is asked for.
    world.tables[0].indexes = {{"ByObj", {5}, false, false}};
    table.setIndexName("ByObj");
    table.open();
    try {
        table.indexField(0);
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.message(), "Table1: Cannot access index field 'Obj'");
    }
    // The index has a single key column, so position 1 is past its end and throws too.
    EXPECT_THROW(table.indexField(1), EDatabaseError);
}

}  // namespace
}  // namespace firma::test
