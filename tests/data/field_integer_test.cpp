// Integer text: reading with blanks, signs and the hexadecimal prefixes, the 32-bit two's
// complement, and the range message of each integer kind.
#include <gtest/gtest.h>

#include "field_fake_owner.h"

namespace firma::test {
namespace {

// Marks a row that must end in null. nullptr already means failure, and the display text of an
// integer field cannot look like this.
constexpr const char* kNull = "<null>";

// In each row exactly one of display and error is set; the test chooses its branch by display
// alone.
struct IntegerCase {
    // Decides the reader as well as the range: SmallInt, Word, Integer and AutoInc read 32 bits,
    // LargeInt reads 64 with rules of its own.
    FieldKind kind;
    const char* text;
    const char* display;  // the display text afterwards, kNull for null, or nullptr on failure
    const char* error;    // the message on failure
};

// GoogleTest prints the parameters of a failed test with this operator. It has to stay in the
// namespace of IntegerCase to be found; without it the struct would print as bytes.
std::ostream& operator<<(std::ostream& os, const IntegerCase& c) {
    return os << fieldKindName(c.kind) << " '" << c.text << "'";
}

// Pairs a row with a flag for the settings, because integer texts must read and show the same
// under both.
class IntegerText : public ::testing::TestWithParam<std::tuple<IntegerCase, bool>> {};

TEST_P(IntegerText, SetTextThenDisplay) {
    const IntegerCase& c = std::get<0>(GetParam());
    const bool russian = std::get<1>(GetParam());
    SettingsScope scope(russian ? ruSettings() : enSettings());
    FakeOwner owner;
    // No accepted row displays 77, and it is not null, so a value wrongly kept or wrongly replaced
    // shows up.
    owner.record[0] = std::int64_t{77};
    auto field = owner.make(c.kind, "Kol");
    std::string error = errorOf([&] { field->setText(c.text); });
    if (c.display == nullptr) {
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(field->displayText(), "77") << "a refused text leaves the value";
        // storeValue and fieldChanged both write to the log, so an empty log means that the
        // refused text caused neither a store nor a notice.
        EXPECT_TRUE(owner.log.empty());
        // The test has to leave here: the code below builds a std::string from display, which must
        // not be nullptr.
        return;
    }
    ASSERT_EQ(error, "");
    // Compared as a string, since comparing two const char* would compare addresses.
    if (std::string(c.display) == kNull) {
        EXPECT_TRUE(field->isNull());
        EXPECT_EQ(field->displayText(), "");
    } else {
        EXPECT_FALSE(field->isNull());
        EXPECT_EQ(field->displayText(), c.display);
        EXPECT_EQ(field->editText(), c.display);
    }
}

// Integer takes blanks in front but not behind, and the prefixes $, x and 0x without a sign.
// Hexadecimal digits are a 32-bit pattern: $FFFFFFFF is -1 and $100000000 is too wide, though
// leading zeros do not count. SmallInt and Word are read as 32 bits first and checked for range
// after that, so $FFFF is 65535 and too large for SmallInt, while $FFFFFFFF is -1, which passes
// there but fails for Word. LargeInt allows a sign before the prefix, refuses the bare x, and does
// not wrap: $8000000000000000 is refused.
const IntegerCase kIntegerCases[] = {
    {FieldKind::Integer, "", kNull, nullptr},
    {FieldKind::Integer, "12", "12", nullptr},
    {FieldKind::Integer, "  12", "12", nullptr},
    {FieldKind::Integer, "12 ", nullptr, "'12 ' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, " ", nullptr, "' ' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "+7", "7", nullptr},
    {FieldKind::Integer, "-7", "-7", nullptr},
    {FieldKind::Integer, "- 7", nullptr, "'- 7' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "007", "7", nullptr},
    {FieldKind::Integer, "$FF", "255", nullptr},
    {FieldKind::Integer, "$ff", "255", nullptr},
    {FieldKind::Integer, "xFF", "255", nullptr},
    {FieldKind::Integer, "XfF", "255", nullptr},
    {FieldKind::Integer, "0xFF", "255", nullptr},
    {FieldKind::Integer, "0X1a", "26", nullptr},
    {FieldKind::Integer, "  $10", "16", nullptr},
    {FieldKind::Integer, "-$FF", nullptr, "'-$FF' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "+0x10", nullptr, "'+0x10' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "$", nullptr, "'$' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "0x", nullptr, "'0x' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "$FG", nullptr, "'$FG' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "$FFFFFFFF", "-1", nullptr},
    {FieldKind::Integer, "$80000000", "-2147483648", nullptr},
    {FieldKind::Integer, "$7FFFFFFF", "2147483647", nullptr},
    {FieldKind::Integer, "$000000000FF", "255", nullptr},
    {FieldKind::Integer, "$100000000", nullptr,
     "'$100000000' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "2147483647", "2147483647", nullptr},
    {FieldKind::Integer, "-2147483648", "-2147483648", nullptr},
    {FieldKind::Integer, "2147483648", nullptr,
     "'2147483648' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "-2147483649", nullptr,
     "'-2147483649' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "99999999999999999999999", nullptr,
     "'99999999999999999999999' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "1.5", nullptr, "'1.5' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "1,5", nullptr, "'1,5' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "1e3", nullptr, "'1e3' is not a valid integer value for field 'Kol'"},
    {FieldKind::Integer, "1 000", nullptr, "'1 000' is not a valid integer value for field 'Kol'"},
    {FieldKind::AutoInc, "2147483647", "2147483647", nullptr},
    {FieldKind::AutoInc, "2147483648", nullptr,
     "'2147483648' is not a valid integer value for field 'Kol'"},
    {FieldKind::SmallInt, "32767", "32767", nullptr},
    {FieldKind::SmallInt, "-32768", "-32768", nullptr},
    {FieldKind::SmallInt, "32768", nullptr,
     "32768 is not a valid value for field 'Kol'. The allowed range is -32768 to 32767"},
    {FieldKind::SmallInt, "-32769", nullptr,
     "-32769 is not a valid value for field 'Kol'. The allowed range is -32768 to 32767"},
    {FieldKind::SmallInt, "$FFFF", nullptr,
     "65535 is not a valid value for field 'Kol'. The allowed range is -32768 to 32767"},
    {FieldKind::SmallInt, "$FFFFFFFF", "-1", nullptr},
    {FieldKind::SmallInt, "x", nullptr, "'x' is not a valid integer value for field 'Kol'"},
    {FieldKind::Word, "65535", "65535", nullptr},
    {FieldKind::Word, "0", "0", nullptr},
    {FieldKind::Word, "-1", nullptr,
     "-1 is not a valid value for field 'Kol'. The allowed range is 0 to 65535"},
    {FieldKind::Word, "65536", nullptr,
     "65536 is not a valid value for field 'Kol'. The allowed range is 0 to 65535"},
    {FieldKind::Word, "$FFFFFFFF", nullptr,
     "-1 is not a valid value for field 'Kol'. The allowed range is 0 to 65535"},
    {FieldKind::Word, "-2147483648", nullptr,
     "-2147483648 is not a valid value for field 'Kol'. The allowed range is 0 to 65535"},
    {FieldKind::LargeInt, "9223372036854775807", "9223372036854775807", nullptr},
    {FieldKind::LargeInt, "-9223372036854775808", "-9223372036854775808", nullptr},
    {FieldKind::LargeInt, "9223372036854775808", nullptr,
     "'9223372036854775808' is not a valid integer value for field 'Kol'"},
    {FieldKind::LargeInt, "  -12", "-12", nullptr},
    {FieldKind::LargeInt, "-12 ", nullptr, "'-12 ' is not a valid integer value for field 'Kol'"},
    {FieldKind::LargeInt, "$FFFFFFFF", "4294967295", nullptr},
    {FieldKind::LargeInt, "-$FF", "-255", nullptr},
    {FieldKind::LargeInt, "0x7FFFFFFFFFFFFFFF", "9223372036854775807", nullptr},
    {FieldKind::LargeInt, "$8000000000000000", nullptr,
     "'$8000000000000000' is not a valid integer value for field 'Kol'"},
    {FieldKind::LargeInt, "xFF", nullptr, "'xFF' is not a valid integer value for field 'Kol'"},
    {FieldKind::LargeInt, "", kNull, nullptr},
};

// Each row runs twice, once per flag value. The tests are numbered by position, so a row put in
// the middle shifts the numbers of those after it.
INSTANTIATE_TEST_SUITE_P(Cases, IntegerText,
                         ::testing::Combine(::testing::ValuesIn(kIntegerCases), ::testing::Bool()));

// Display of stored values: decimal digits, "-" in front, no grouping in either locale.
TEST(IntegerDisplay, NoGroupingAndMinusInFront) {
    for (bool russian : {true, false}) {
        SettingsScope scope(russian ? ruSettings() : enSettings());
        FakeOwner owner;
        // One field serves all the rows: it takes its text from the record at each call, so
        // changing the record under it is enough.
        auto field = owner.make(FieldKind::Integer, "Kol");
        struct {
            engine::Value stored;
            const char* text;
        } cases[] = {{std::int64_t{1234567}, "1234567"},
                     {std::int64_t{-1234567}, "-1234567"},
                     {std::int64_t{0}, "0"},
                     {std::int64_t{4000000000}, "4000000000"},  // a 32-bit unsigned column
                     {engine::Null{}, ""}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.text);
            // Goes past setText and its range check, which is why 4000000000, more than Integer
            // accepts as text, can stand in the record and is shown in full.
            owner.record[0] = c.stored;
            EXPECT_EQ(field->displayText(), c.text);
            EXPECT_EQ(field->editText(), c.text);
        }
    }
}

// The range check also guards values written other than as text.
TEST(IntegerRange, AppliesToValuesAndCopies) {
    SettingsScope scope(ruSettings());
    FakeOwner owner;
    auto small = owner.make(FieldKind::SmallInt, "Kol");
    EXPECT_EQ(errorOf([&] { small->setAsInteger(40000); }),
              "40000 is not a valid value for field 'Kol'. The allowed range is -32768 to 32767");
    // The value is rounded to a whole number before the range check: 32767.4 becomes 32767 and
    // passes, and -0.6 below becomes -1 and fails for Word.
    EXPECT_EQ(errorOf([&] { small->setAsFloat(32767.4); }), "");
    EXPECT_EQ(small->displayText(), "32767");
    auto word = owner.make(FieldKind::Word, "W", 0, 0, false, 2);
    EXPECT_EQ(errorOf([&] { word->setAsFloat(-0.6); }),
              "-1 is not a valid value for field 'W'. The allowed range is 0 to 65535");
    auto integer = owner.make(FieldKind::Integer, "I", 0, 0, false, 3);
    // The message gives the number in full, so the value is not cut to 32 bits before the check.
    EXPECT_EQ(errorOf([&] { integer->setAsFloat(1e10); }),
              "10000000000 is not a valid value for field 'I'. The allowed range is -2147483648 "
              "to 2147483647");
}

}  // namespace
}  // namespace firma::test
