// The order of the write steps (conversion, range, state, read-only, store, notice), the
// messages of each step, and copying a value from another field.
#include <gtest/gtest.h>

#include "data/DateText.h"
#include "field_fake_owner.h"

namespace firma::test {
namespace {

using Log = std::vector<std::string>;

// One row of the table below. The error text is compared whole, so a case pins down which step
// refused the write as well as the exact wording.
struct StepCase {
    const char* name;
    FieldKind kind;
    DataSetState state;
    bool readOnly;
    const char* text;
    const char* error;  // "" when the write goes through
};

// Each case fails at exactly one step; an earlier step's failure hides every later one.
TEST(WriteSteps, FirstFailingStepWins) {
    // Most refused rows break more than one rule on purpose. In "range before state", 40000
    // converts to an integer but exceeds 32767, while Browse and the read-only flag would refuse
    // it too; getting the range message shows that the range is checked first. A new row should
    // likewise leave a later step failing, or it says nothing about order.
    const StepCase cases[] = {
        {"conversion before state", FieldKind::Integer, DataSetState::Browse, true, "x",
         "'x' is not a valid integer value for field 'Kol'"},
        {"conversion before read-only", FieldKind::Integer, DataSetState::Edit, true, "x",
         "'x' is not a valid integer value for field 'Kol'"},
        {"range before state", FieldKind::SmallInt, DataSetState::Browse, true, "40000",
         "40000 is not a valid value for field 'Kol'. The allowed range is -32768 to 32767"},
        {"state before read-only", FieldKind::Integer, DataSetState::Browse, true, "5",
         "Table2: Dataset not in edit or insert mode"},
        {"inactive", FieldKind::Integer, DataSetState::Inactive, false, "5",
         "Table2: Dataset not in edit or insert mode"},
        {"read-only in edit", FieldKind::Integer, DataSetState::Edit, true, "5",
         "Field 'Kol' cannot be modified"},
        {"read-only in insert", FieldKind::String, DataSetState::Insert, true, "abc",
         "Field 'Kol' cannot be modified"},
        {"empty text to a read-only field", FieldKind::Float, DataSetState::Insert, true, "",
         "Field 'Kol' cannot be modified"},
        {"blob text before state", FieldKind::Memo, DataSetState::Browse, false, "abc",
         "Cannot access field 'Kol' as type Text"},
        {"date before state", FieldKind::Date, DataSetState::Browse, false, "32.1.2000",
         "'32.1.2000' is not a valid date"},
        {"edit", FieldKind::Integer, DataSetState::Edit, false, "5", ""},
        {"insert", FieldKind::Integer, DataSetState::Insert, false, "5", ""},
    };
    // Must be in force before the first setText, because reading a date text such as 32.1.2000
    // depends on the regional settings.
    SettingsScope scope(ruSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new owner for each case: the log is compared as a whole, so entries left by an earlier
        // case would break the next one.
        FakeOwner owner;
        owner.name = "Table2";
        owner.st = c.state;
        owner.record[0] = engine::Null{};
        auto field = owner.make(c.kind, "Kol", 10, 0, c.readOnly);
        // Copied after the column is set to null and the field is made, so that a later difference
        // can come only from setText.
        engine::Record before = owner.record;
        // One comparison serves both outcomes, since errorOf gives an empty text when nothing was
        // thrown.
        EXPECT_EQ(errorOf([&] { field->setText(c.text); }), c.error);
        if (*c.error != '\0') {
            EXPECT_EQ(owner.record, before);
            // An empty log means that neither the store nor the notice was reached, so a refused
            // write is invisible to the owner.
            EXPECT_EQ(owner.log, Log{});
            EXPECT_FALSE(owner.modified);
        } else {
            // The exact list also checks the order: the value is stored before the notice goes
            // out, so whoever hears the notice can read the new value.
            EXPECT_EQ(owner.log, (Log{"store 1", "changed Kol"}));
            EXPECT_TRUE(owner.modified);
        }
    }
}

// The messages come as database errors, dates and overflows as conversion errors.
TEST(WriteSteps, ErrorKinds) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    auto integer = owner.make(FieldKind::Integer, "Kol");
    auto date = owner.make(FieldKind::Date, "D");
    auto number = owner.make(FieldKind::Float, "F");
    EXPECT_THROW(integer->setText("x"), EDatabaseError);
    // Eleven digits fit in 64 bits but not in 32 (at most 2147483647). This is still a database
    // error, unlike the float overflow below.
    EXPECT_THROW(integer->setText("99999999999"), EDatabaseError);
    // The same bad text "x" gives a different exception class for a date than for an integer,
    // which matters to callers that catch only one of them.
    EXPECT_THROW(date->setText("x"), EConvertError);
    // 1e400 is beyond the range of a double, which ends near 1.8e308.
    EXPECT_THROW(number->setText("1e400"), EConvertError);
    owner.st = DataSetState::Browse;
    // "1" converts and is in range, so in Browse only the state step can throw here.
    EXPECT_THROW(integer->setText("1"), EDatabaseError);
}

// Every write sends the notice, even of an equal value, and goes to the field's own column.
TEST(WriteSteps, StoreThenNoticeForEveryWrite) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    // The last argument is the column number counted from 1, while the record is indexed from 0:
    // column 2 is record[1] and column 5 is record[4].
    auto a = owner.make(FieldKind::Integer, "A", 0, 0, false, 2);
    auto b = owner.make(FieldKind::String, "B", 10, 0, false, 5);
    a->setText("5");
    // Writing 5 over 5 is not skipped; it adds its own store and notice to the log.
    a->setText("5");
    b->setText("x");
    a->clear();
    a->setAsInteger(9);
    // Five writes give ten entries. clear() and setAsInteger() leave the same pair as setText(),
    // so they take the same store and notice steps.
    EXPECT_EQ(owner.log, (Log{"store 2", "changed A", "store 2", "changed A", "store 5",
                              "changed B", "store 2", "changed A", "store 2", "changed A"}));
    // The last write wins: 5, 5, null, then 9.
    EXPECT_EQ(owner.record[1], engine::Value(std::int64_t{9}));
    EXPECT_EQ(owner.record[4], engine::Value(std::string("x")));
}

// A key being entered may set any key field, read-only or not.
TEST(WriteSteps, KeyEntryState) {
    FakeOwner owner;
    owner.st = DataSetState::SetKey;
    // Made read-only, which in the Insert state refuses the same kind of write with "cannot be
    // modified"; here the write must go through.
    auto field = owner.make(FieldKind::String, "Naim", 10, 0, true);
    EXPECT_EQ(errorOf([&] { field->setText("key"); }), "");
    EXPECT_EQ(field->displayText(), "key");
}

// Without a record, reading a field gives null and an empty text instead of an error, so a control
// can ask at any time.
TEST(WriteSteps, NoRecordInHand) {
    FakeOwner owner;
    owner.hasRecord = false;
    auto field = owner.make(FieldKind::Integer, "Kol");
    EXPECT_TRUE(field->isNull());
    EXPECT_EQ(field->displayText(), "");
    EXPECT_TRUE(engine::isNull(field->value()));
}

// The field does not look for a control itself; it hands the request to its owner under its own
// name.
TEST(WriteSteps, FocusRequestGoesToTheOwner) {
    FakeOwner owner;
    auto field = owner.make(FieldKind::Integer, "Kol");
    field->focusControl();
    EXPECT_EQ(owner.log, Log{"focus Kol"});
}

// ---- Copying from another field -------------------------------------------------------------

struct AssignCase {
    const char* name;
    FieldKind sourceKind;
    // The size is a length for strings and the number of decimals for BCD; kinds that need neither
    // are given 0.
    int sourceSize;
    engine::Value source;
    FieldKind targetKind;
    int targetSize;
    const char* display;  // the target's display text afterwards, nullptr when refused
};

TEST(Assign, ConversionsTable) {
    engine::Date day;
    // Year, month, day: 1 February 2003. Day and month differ, so swapping them would show in the
    // text 01.02.2003.
    encodeDate(2003, 2, 1, day);
    // Some rows show a loss that is accepted silently: ten letters become "abcd" in a field of
    // size 4, 2.5 becomes 2 and not 3, and 0.125 with two decimals becomes 0,12. Texts that cannot
    // be converted, and kinds that do not fit such as a date into an integer, are refused instead.
    const AssignCase cases[] = {
        {"string to string", FieldKind::String, 20, std::string("Гвозди"), FieldKind::String, 20,
         "Гвозди"},
        {"string cut to size", FieldKind::String, 20, std::string("abcdefghij"), FieldKind::String,
         4, "abcd"},
        {"null makes null", FieldKind::String, 20, engine::Null{}, FieldKind::Integer, 0, ""},
        {"integer to string", FieldKind::Integer, 0, std::int64_t{-42}, FieldKind::String, 10,
         "-42"},
        {"float to string", FieldKind::Float, 0, 1.5, FieldKind::String, 10, "1,5"},
        {"currency to string", FieldKind::Currency, 0, 1234.5, FieldKind::String, 10, "1234,5"},
        {"boolean to string", FieldKind::Boolean, 0, true, FieldKind::String, 10, "True"},
        {"date to string", FieldKind::Date, 0, day, FieldKind::String, 20, "01.02.2003"},
        {"string to integer", FieldKind::String, 10, std::string("12"), FieldKind::Integer, 0, "12"},
        {"string to integer refused", FieldKind::String, 10, std::string("abc"),
         FieldKind::Integer, 0, nullptr},
        {"string to float", FieldKind::String, 10, std::string("2,5"), FieldKind::Float, 0, "2,5"},
        {"string to boolean", FieldKind::String, 10, std::string("t"), FieldKind::Boolean, 0,
         "True"},
        {"string to date", FieldKind::String, 10, std::string("1.2.3"), FieldKind::Date, 0,
         "01.02.2003"},
        {"string to date refused", FieldKind::String, 10, std::string("soon"), FieldKind::Date, 0,
         nullptr},
        {"float to integer rounds", FieldKind::Float, 0, 2.5, FieldKind::Integer, 0, "2"},
        {"integer to float", FieldKind::Integer, 0, std::int64_t{7}, FieldKind::Float, 0, "7"},
        {"integer to BCD", FieldKind::Integer, 0, std::int64_t{7}, FieldKind::BCD, 2, "7"},
        {"float to BCD", FieldKind::Float, 0, 0.125, FieldKind::BCD, 2, "0,12"},
        {"date to date-time", FieldKind::Date, 0, day, FieldKind::DateTime, 0, "01.02.2003"},
        {"date to integer refused", FieldKind::Date, 0, day, FieldKind::Integer, 0, nullptr},
        {"blob to integer refused", FieldKind::Blob, 0, engine::ByteString{"x"},
         FieldKind::Integer, 0, nullptr},
        {"memo to string", FieldKind::Memo, 0, std::string("notes"), FieldKind::String, 10,
         "notes"},
    };
    // The texts in the table rely on these settings: a decimal comma, as in "2,5", and dates
    // written day.month.year.
    SettingsScope scope(ruSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOwner owner;
        owner.record[0] = c.source;
        owner.record[1] = std::int64_t{1};  // something else in the target column
        // Both fields belong to one owner, source in column 1 and target in column 2, so "store 2"
        // in the log shows that only the target was written.
        auto source = owner.make(c.sourceKind, "Naim", c.sourceSize, 10, false, 1);
        auto target = owner.make(c.targetKind, "Kod", c.targetSize, 10, false, 2);
        // The integer 1 is no value for a string or date column, so these start from null. The
        // other kinds keep it, which is how "null makes null" proves that the old 1 is really
        // replaced.
        if (c.targetKind == FieldKind::String || c.targetKind == FieldKind::DateTime ||
            c.targetKind == FieldKind::Date) {
            owner.record[1] = engine::Null{};
        }
        // Read after the adjustment above, so that a refused copy is compared with what the column
        // really held.
        engine::Value before = owner.record[1];
        std::string error = errorOf([&] { target->assign(*source); });
        if (c.display == nullptr) {
            // Each refusal gives this one message naming the target field, even for the text
            // "abc", where setText would quote the text instead.
            EXPECT_EQ(error, "Invalid value for field 'Kod'");
            EXPECT_EQ(owner.record[1], before);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(target->displayText(), c.display);
            EXPECT_EQ(owner.log, (Log{"store 2", "changed Kod"}));
        }
    }
}

// A copied value still passes the range, state and read-only steps.
TEST(Assign, LaterStepsStillApply) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    owner.name = "Table2";
    // 70000 is fine for the Integer source but above the SmallInt limit of 32767, so only the
    // target's range step can refuse it.
    owner.record[0] = std::int64_t{70000};
    auto source = owner.make(FieldKind::Integer, "Big", 0, 0, false, 1);
    auto small = owner.make(FieldKind::SmallInt, "Small", 0, 0, false, 2);
    EXPECT_EQ(errorOf([&] { small->assign(*source); }),
              "70000 is not a valid value for field 'Small'. The allowed range is -32768 to 32767");
    // 7 passes the range step, which leaves the state as the only reason to refuse.
    owner.record[0] = std::int64_t{7};
    owner.st = DataSetState::Browse;
    EXPECT_EQ(errorOf([&] { small->assign(*source); }),
              "Table2: Dataset not in edit or insert mode");
}

}  // namespace
}  // namespace firma::test
