// The kinds: which engine column becomes which kind, each kind's defaults (width, alignment,
// accepted characters, input length), String, Boolean and the byte and large-object kinds.
#include <gtest/gtest.h>

#include "field_fake_owner.h"

namespace firma::test {
namespace {

using engine::FieldType;
using engine::SubType;

// Type alone does not settle the kind. The subtype can, as when Money turns a Float column into
// Currency, while a Blob column with that same Money subtype falls back to plain Blob. Unsigned
// columns share kinds with signed ones: UInt32 gives Integer and UInt64 gives LargeInt.
TEST(FieldKinds, EngineTypeMapping) {
    struct {
        FieldType type;
        SubType sub;
        // For String, Bytes and VarBytes this is the declared size, and a size of 0 yields no
        // kind. A VarBytes of 16 comes with length 18, and one of 0 with length 2, so it is this
        // number and not the length that shows the column is empty.
        int units1;
        // Integer widths have to match their type: an Int16 column of length 2 becomes SmallInt,
        // one of length 4 becomes nothing, and a UInt16 of length 1 is turned down the same way.
        int length;
        // An empty optional means that the column gets no field kind, which is the expected answer
        // for Adt, Array, Ref, Table and Unknown.
        std::optional<FieldKind> kind;
    } cases[] = {
        {FieldType::String, SubType::None, 20, 20, FieldKind::String},
        {FieldType::String, SubType::Fixed, 5, 5, FieldKind::String},
        {FieldType::String, SubType::None, 0, 0, std::nullopt},
        {FieldType::Date, SubType::None, 0, 4, FieldKind::Date},
        {FieldType::Blob, SubType::Memo, 0, 0, FieldKind::Memo},
        {FieldType::Blob, SubType::Binary, 0, 0, FieldKind::Blob},
        {FieldType::Blob, SubType::FmtMemo, 0, 0, FieldKind::FmtMemo},
        {FieldType::Blob, SubType::Ole, 0, 0, FieldKind::NativeOle},
        {FieldType::Blob, SubType::Graphic, 0, 0, FieldKind::Graphic},
        {FieldType::Blob, SubType::XBaseOle, 0, 0, FieldKind::XBaseOle},
        {FieldType::Blob, SubType::TypedBinary, 0, 0, FieldKind::TypedBinary},
        {FieldType::Blob, SubType::ServerClob, 0, 0, FieldKind::OraClob},
        {FieldType::Blob, SubType::ServerBlob, 0, 0, FieldKind::OraBlob},
        {FieldType::Blob, SubType::None, 0, 0, FieldKind::Blob},
        {FieldType::Blob, SubType::Money, 0, 0, FieldKind::Blob},
        {FieldType::Bool, SubType::None, 0, 2, FieldKind::Boolean},
        {FieldType::Int16, SubType::None, 0, 2, FieldKind::SmallInt},
        {FieldType::Int16, SubType::None, 0, 4, std::nullopt},
        {FieldType::Int32, SubType::AutoInc, 0, 4, FieldKind::AutoInc},
        {FieldType::Int32, SubType::None, 0, 4, FieldKind::Integer},
        {FieldType::Float, SubType::Money, 0, 8, FieldKind::Currency},
        {FieldType::Float, SubType::None, 0, 8, FieldKind::Float},
        {FieldType::Bcd, SubType::None, 10, 0, FieldKind::BCD},
        {FieldType::Bytes, SubType::None, 8, 8, FieldKind::Bytes},
        {FieldType::Bytes, SubType::None, 0, 0, std::nullopt},
        {FieldType::Time, SubType::None, 0, 4, FieldKind::Time},
        {FieldType::Timestamp, SubType::None, 0, 8, FieldKind::DateTime},
        {FieldType::UInt16, SubType::None, 0, 2, FieldKind::Word},
        {FieldType::UInt16, SubType::None, 0, 1, std::nullopt},
        {FieldType::UInt32, SubType::None, 0, 4, FieldKind::Integer},
        {FieldType::VarBytes, SubType::None, 16, 18, FieldKind::VarBytes},
        {FieldType::VarBytes, SubType::None, 0, 2, std::nullopt},
        {FieldType::Int64, SubType::None, 0, 8, FieldKind::LargeInt},
        {FieldType::UInt64, SubType::None, 0, 8, FieldKind::LargeInt},
        {FieldType::SqlTimestamp, SubType::None, 0, 16, FieldKind::SQLTimeStamp},
        {FieldType::Adt, SubType::None, 0, 0, std::nullopt},
        {FieldType::Array, SubType::None, 0, 0, std::nullopt},
        {FieldType::Ref, SubType::None, 0, 0, std::nullopt},
        {FieldType::Table, SubType::None, 0, 0, std::nullopt},
        {FieldType::Unknown, SubType::None, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // A fresh description per row keeps one row's numbers out of the next; units2 is not set
        // here and stays at its default.
        engine::ColumnDesc column;
        column.name = "C";
        column.type = c.type;
        column.subType = c.sub;
        column.units1 = c.units1;
        column.length = c.length;
        // Type number times 100 plus subtype number, so a failure points to its row while subtypes
        // stay below 100. Rows that differ only in size, such as the two Int16 ones, print the
        // same number.
        SCOPED_TRACE(static_cast<int>(c.type) * 100 + static_cast<int>(c.sub));
        // Both sides are optionals, so a row with nullopt fails if a kind comes back, and a row
        // with a kind fails if none does.
        EXPECT_EQ(fieldKindFor(column), c.kind);
    }
}

// For BCD the two column numbers swap places: units1 (12) is the precision and units2 (2) becomes
// the field's size. For String, units1 is the size.
TEST(FieldKinds, SizeAndPrecisionFromColumn) {
    engine::ColumnDesc bcd;
    bcd.type = FieldType::Bcd;
    bcd.units1 = 12;
    bcd.units2 = 2;
    // Both calls write into the same two variables, so what the first leaves behind is still there
    // when the second starts.
    int size = 0, precision = 0;
    fieldSizeFor(bcd, FieldKind::BCD, size, precision);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(precision, 12);
    engine::ColumnDesc text;
    text.type = FieldType::String;
    text.units1 = 40;
    // Precision holds 12 from the BCD call at this point. The 0 expected below therefore proves
    // that a String column resets it and does not just leave it alone.
    fieldSizeFor(text, FieldKind::String, size, precision);
    EXPECT_EQ(size, 40);
    EXPECT_EQ(precision, 0);
}

// Width, alignment, input length and the null texts of every kind.
TEST(FieldKinds, Defaults) {
    // Size and precision are inputs handed to the field; the remaining columns are what it must
    // answer. Only String and BCD have a width that goes with these inputs here: a String of size
    // 25 is 25 wide, a BCD of size 2 and precision 8 is 9 wide.
    struct {
        FieldKind kind;
        int size, precision;
        int width;
        TAlignment alignment;
        const char* nullText;
        // String reports its size as the input length. The other kinds report 0, BCD included,
        // although it too is made with a size.
        int maxInput;
    } cases[] = {
        {FieldKind::String, 25, 0, 25, TAlignment::LeftJustify, "", 25},
        {FieldKind::SmallInt, 0, 0, 10, TAlignment::RightJustify, "", 0},
        {FieldKind::Word, 0, 0, 10, TAlignment::RightJustify, "", 0},
        {FieldKind::Integer, 0, 0, 10, TAlignment::RightJustify, "", 0},
        {FieldKind::AutoInc, 0, 0, 10, TAlignment::RightJustify, "", 0},
        {FieldKind::LargeInt, 0, 0, 15, TAlignment::RightJustify, "", 0},
        {FieldKind::Float, 0, 0, 10, TAlignment::RightJustify, "", 0},
        {FieldKind::Currency, 0, 0, 10, TAlignment::RightJustify, "", 0},
        {FieldKind::BCD, 2, 8, 9, TAlignment::RightJustify, "", 0},
        {FieldKind::Boolean, 0, 0, 5, TAlignment::LeftJustify, "", 0},
        {FieldKind::Date, 0, 0, 10, TAlignment::LeftJustify, "", 0},
        {FieldKind::Time, 0, 0, 10, TAlignment::LeftJustify, "", 0},
        {FieldKind::DateTime, 0, 0, 18, TAlignment::LeftJustify, "", 0},
        {FieldKind::SQLTimeStamp, 0, 0, 34, TAlignment::LeftJustify, "", 0},
        {FieldKind::Bytes, 8, 0, 10, TAlignment::LeftJustify, "(Bytes)", 0},
        {FieldKind::VarBytes, 8, 0, 10, TAlignment::LeftJustify, "(VarBytes)", 0},
        {FieldKind::Blob, 0, 0, 10, TAlignment::LeftJustify, "(Blob)", 0},
        {FieldKind::Memo, 0, 0, 10, TAlignment::LeftJustify, "(Memo)", 0},
        {FieldKind::Graphic, 0, 0, 10, TAlignment::LeftJustify, "(Graphic)", 0},
        {FieldKind::FmtMemo, 0, 0, 10, TAlignment::LeftJustify, "(FmtMemo)", 0},
        {FieldKind::NativeOle, 0, 0, 10, TAlignment::LeftJustify, "(NativeOle)", 0},
        {FieldKind::XBaseOle, 0, 0, 10, TAlignment::LeftJustify, "(XBaseOle)", 0},
        {FieldKind::TypedBinary, 0, 0, 10, TAlignment::LeftJustify, "(TypedBinary)", 0},
        {FieldKind::OraBlob, 0, 0, 10, TAlignment::LeftJustify, "(OraBlob)", 0},
        {FieldKind::OraClob, 0, 0, 10, TAlignment::LeftJustify, "(OraClob)", 0},
    };
    // Regional settings are global, so they are put back by a destructor. That also covers the
    // early return of the ASSERT in the loop.
    SettingsScope scope(ruSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(fieldKindName(c.kind));
        // Declared before the field because the field is created on a reference to it: locals are
        // destroyed in reverse order, so the owner outlives the field. Its record is left
        // untouched, and the null checks below rely on that.
        FakeOwner owner;
        auto field = owner.make(c.kind, "F", c.size, c.precision);
        // An ASSERT and not an EXPECT, since the lines after it dereference the pointer.
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->kind(), c.kind);
        EXPECT_EQ(field->displayWidth(), c.width);
        EXPECT_EQ(field->alignment(), c.alignment);
        EXPECT_EQ(field->displayText(), c.nullText);
        EXPECT_EQ(field->editText(), c.nullText);
        EXPECT_TRUE(field->isNull());
        EXPECT_EQ(field->maxInputLength(), c.maxInput);
        EXPECT_TRUE(field->visible());
        field->setDisplayWidth(33);
        EXPECT_EQ(field->displayWidth(), 33);
        // Zero does not mean a column of no width; it drops the 33 set above and brings back the
        // kind's default, 25 for the String row.
        field->setDisplayWidth(0);
        EXPECT_EQ(field->displayWidth(), c.width);
        // A negative width is not taken literally either: the default stays in force.
        field->setDisplayWidth(-4);
        EXPECT_EQ(field->displayWidth(), c.width);
    }
}

// Accepted characters: the decimal separator is the one in force when the field was made.
TEST(FieldKinds, AcceptedCharacters) {
    // The order matters: accepted characters are collected in this order, so the strings in the
    // table below have to list theirs the same way.
    const char32_t probes[] = {U'0', U'9', U'+', U'-', U'E', U'e', U',', U'.', U'a', U' ', U'$',
                               U'\u0416'};
    // Under the Russian settings Float and Currency take the exponent letters and the comma but
    // not the full stop; BCD takes the comma without the exponent. Boolean and the date and time
    // kinds let all the probes through, so for them typing is not where bad text is stopped. The
    // byte and large-object kinds take none.
    struct {
        FieldKind kind;
        const char* accepted;  // the probes accepted, in order: digits 0 9 + - E e , . a blank $ Zhe
    } cases[] = {
        {FieldKind::String, "09+-Ee,.a $\u0416"},
        {FieldKind::SmallInt, "09+-"},
        {FieldKind::Word, "09+-"},
        {FieldKind::Integer, "09+-"},
        {FieldKind::AutoInc, "09+-"},
        {FieldKind::LargeInt, "09+-"},
        {FieldKind::Float, "09+-Ee,"},
        {FieldKind::Currency, "09+-Ee,"},
        {FieldKind::BCD, "09+-,"},
        {FieldKind::Boolean, "09+-Ee,.a $\u0416"},
        {FieldKind::Date, "09+-Ee,.a $\u0416"},
        {FieldKind::Time, "09+-Ee,.a $\u0416"},
        {FieldKind::DateTime, "09+-Ee,.a $\u0416"},
        {FieldKind::SQLTimeStamp, "09+-Ee,.a $\u0416"},
        {FieldKind::Bytes, ""},
        {FieldKind::VarBytes, ""},
        {FieldKind::Memo, ""},
        {FieldKind::Graphic, ""},
        {FieldKind::Blob, ""},
    };
    // Runs parallel to probes, index by index: the UTF-8 spelling of the same character. A probe
    // added there needs its name here at the same position.
    const char* names[] = {"0", "9", "+", "-", "E", "e", ",", ".", "a", " ", "$", "\u0416"};
    for (const auto& c : cases) {
        SCOPED_TRACE(fieldKindName(c.kind));
        // Has to be repeated for each row, before the field is made, because the previous pass
        // ended with the other settings in force.
        setRegionalSettings(ruSettings());
        FakeOwner owner;
        auto field = owner.make(c.kind, "F", 10, 10);
        setRegionalSettings(enSettings());  // later changes do not reach the field's set
        std::string accepted;
        for (std::size_t i = 0; i < std::size(probes); ++i) {
            if (field->isValidChar(probes[i])) {
                accepted += names[i];
            }
        }
        EXPECT_EQ(accepted, c.accepted);
    }
    // No SettingsScope is used here as the loop switches settings itself, so the defaults are
    // restored by hand for the tests that follow.
    setRegionalSettings(TRegionalSettings());
}

// The "." key in a number field enters the regional decimal separator where that is another
// character and "." does not group thousands; elsewhere, and in the other kinds, a key enters
// itself. Fixed when the field is made, as the accepted characters are.
TEST(FieldKinds, PointKeyEntersTheDecimalSeparator) {
    // The three variants change only the grouping character of a ready-made set. That isolates the
    // rule: with a decimal comma, it is the grouping that decides whether the point key is
    // translated.
    TRegionalSettings german = ruSettings();
    german.thousandSeparator = ".";
    TRegionalSettings swiss = enSettings();
    swiss.thousandSeparator = "'";
    TRegionalSettings comma = ruSettings();
    comma.thousandSeparator = "";
    const struct {
        const char* name;
        TRegionalSettings settings;
        char32_t numberPoint;  // what "." enters in Float, Currency, BCD
        // In the German row the point groups thousands, so it stays a point, and the field, whose
        // separator is the comma, refuses it. In the Russian row the point becomes a comma and is
        // accepted.
        bool accepted;         // and whether the field takes that (else: the beep)
    } regions[] = {
        {"ru: decimal comma, blank groups", ruSettings(), U',', true},
        {"de: decimal comma, point groups", german, U'.', false},
        {"en: decimal point", enSettings(), U'.', true},
        {"ch: decimal point, apostrophe groups", swiss, U'.', true},
        {"decimal comma, no grouping given", comma, U',', true},
    };
    const FieldKind number[] = {FieldKind::Float, FieldKind::Currency, FieldKind::BCD};
    const FieldKind others[] = {FieldKind::String,  FieldKind::Integer, FieldKind::SmallInt,
                                FieldKind::LargeInt, FieldKind::Date,   FieldKind::DateTime,
                                FieldKind::Time,     FieldKind::Boolean};
    for (const auto& r : regions) {
        SCOPED_TRACE(r.name);
        // Comes before any field of this region is made; a field made earlier would still answer
        // by the previous region's settings.
        setRegionalSettings(r.settings);
        FakeOwner owner;
        for (FieldKind kind : number) {
            SCOPED_TRACE(fieldKindName(kind));
            auto field = owner.make(kind, "F", 4, 10);
            EXPECT_EQ(field->typedCharacter(U'.'), r.numberPoint);
            // Translation comes first and the check is made on its result. Checking the raw key
            // would refuse the point under the Russian settings, where it is meant to work as a
            // comma.
            EXPECT_EQ(field->isValidChar(field->typedCharacter(U'.')), r.accepted);
            // Translation and acceptance are separate questions: a BCD field hands back the letter
            // e unchanged although it does not accept it.
            for (char32_t key : {U',', U'5', U'e', U'-'}) {
                EXPECT_EQ(field->typedCharacter(key), key);
            }
        }
        // These kinds keep the point even where the number kinds turn it into a comma. Integer
        // kinds have no decimals to enter, and in dates the point can be the separator itself.
        for (FieldKind kind : others) {
            SCOPED_TRACE(fieldKindName(kind));
            auto field = owner.make(kind, "F", 10, 10);
            EXPECT_EQ(field->typedCharacter(U'.'), U'.');
        }
    }
    // Made under the Russian settings, a field keeps its "." key when they change.
    setRegionalSettings(ruSettings());
    // The settings change between making the field and asking it. A lookup at the time of the key
    // press would give a point here.
    FakeOwner owner;
    auto field = owner.make(FieldKind::Float, "F");
    setRegionalSettings(enSettings());
    EXPECT_EQ(field->typedCharacter(U'.'), U',');
    setRegionalSettings(TRegionalSettings());
}

// Two switches have to agree: the field's own read-only flag and the owner's permission. The
// read-only field refuses even while the owner allows changes.
TEST(FieldKinds, CanModify) {
    FakeOwner owner;
    auto writable = owner.make(FieldKind::Integer, "A");
    auto readOnly = owner.make(FieldKind::Integer, "B", 0, 0, true);
    EXPECT_TRUE(writable->canModify());
    EXPECT_FALSE(readOnly->canModify());
    // Flipped after the fields were made, and the writable one follows at once. Unlike the
    // accepted characters, this is asked of the owner at the time of the call.
    owner.modifiable = false;
    EXPECT_FALSE(writable->canModify());
}

// The definition is filled in by hand because the owner's make() has no parameter for the required
// flag.
TEST(FieldKinds, AutoIncIsNeverRequired) {
    FakeOwner owner;
    TFieldDef def;
    def.name = "Id";
    def.kind = FieldKind::AutoInc;
    def.required = true;
    def.fieldNo = 1;
    EXPECT_FALSE(createField(owner, def)->required());
    // Only the kind changes and required is still true in the definition, so the different answer
    // comes from the kind alone.
    def.kind = FieldKind::Integer;
    EXPECT_TRUE(createField(owner, def)->required());
}

// ---- String ---------------------------------------------------------------------------------

TEST(StringField, SetTextTable) {
    // Size counts characters, not bytes. Text that is too long is cut without an error, and blanks
    // around the text are kept.
    struct {
        int size;
        const char* text;
        const char* stored;
    } cases[] = {
        {10, "abcdefghijklmno", "abcdefghij"},
        {10, "abc", "abc"},
        {10, "  padded  ", "  padded  "},
        {10, "Наименование товара", "Наименова"
                                     "н"},  // ten characters, twenty bytes
        {3, "\xFF\xFE\xFD\xFC", "\xFF\xFE\xFD"},  // a malformed byte counts as one character
        {10, "", ""},
    };
    SettingsScope scope(ruSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeOwner owner;
        // Slot 0 is column 1, the one make() uses by default. The old text makes the row with
        // empty input meaningful: had setText ignored it, "old" would still be there.
        owner.record[0] = std::string("old");
        auto field = owner.make(FieldKind::String, "Naim", c.size);
        field->setText(c.text);
        // Stops the test before std::get, which would throw on a value of another type.
        ASSERT_TRUE(std::holds_alternative<std::string>(owner.record[0]))
            << "set text never makes a String field null";
        EXPECT_EQ(std::get<std::string>(owner.record[0]), c.stored);
        EXPECT_EQ(field->displayText(), c.stored);
        EXPECT_EQ(field->editText(), c.stored);
        EXPECT_EQ(field->asString(), c.stored);
    }
}

// Clearing and setting empty text look alike on screen, both showing "", but differ in the record:
// clear() leaves null, setText("") leaves an empty string.
TEST(StringField, ClearMakesNull) {
    FakeOwner owner;
    owner.record[0] = std::string("x");
    auto field = owner.make(FieldKind::String, "Naim", 10);
    field->clear();
    EXPECT_TRUE(field->isNull());
    EXPECT_EQ(field->displayText(), "");
}

// ---- Boolean --------------------------------------------------------------------------------

TEST(BooleanField, SetTextTable) {
    // Input is matched without regard to case as a beginning of "true" or "false": "Tr" and "fAlS"
    // pass, "fu" fails at its second letter and "truex" runs past the word. Blanks are not
    // trimmed, digits are not understood, and empty text makes the field null.
    struct {
        const char* text;
        const char* display;  // nullptr when refused
    } cases[] = {
        {"t", "True"},     {"T", "True"},     {"Tr", "True"},    {"tru", "True"},
        {"TRUE", "True"},  {"true", "True"},  {"f", "False"},    {"F", "False"},
        {"FA", "False"},   {"false", "False"}, {"FALSE", "False"}, {"fAlS", "False"},
        {"", ""},          {"yes", nullptr},  {"truex", nullptr}, {"falsey", nullptr},
        {" t", nullptr},   {"t ", nullptr},   {"1", nullptr},    {"0", nullptr},
        {"fu", nullptr},
    };
    SettingsScope scope(enSettings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeOwner owner;
        // Starting from true lets the refused rows show that the old value survived.
        owner.record[0] = true;
        auto field = owner.make(FieldKind::Boolean, "Flag");
        std::string error = errorOf([&] { field->setText(c.text); });
        if (c.display == nullptr) {
            // The message quotes the input exactly as given, so " t" appears with its leading
            // blank between the quotes.
            EXPECT_EQ(error, std::string("'") + c.text +
                                 "' is not a valid boolean value for field 'Flag'");
            EXPECT_EQ(field->displayText(), "True");
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(field->displayText(), c.display);
            EXPECT_EQ(field->editText(), c.display);
            // Only the row with empty input expects an empty display, so this asks for null there
            // and for a real value in the other accepted rows.
            EXPECT_EQ(field->isNull(), *c.display == '\0');
        }
    }
}

// ---- Byte strings and large objects ---------------------------------------------------------

TEST(BinaryFields, KindNameInParentheses) {
    struct {
        FieldKind kind;
        engine::Value value;
        const char* text;
    } cases[] = {
        {FieldKind::Memo, engine::Null{}, "(Memo)"},
        {FieldKind::Memo, std::string("some notes"), "(MEMO)"},
        {FieldKind::Graphic, engine::Null{}, "(Graphic)"},
        {FieldKind::Graphic, engine::ByteString{"\x89PNG"}, "(GRAPHIC)"},
        {FieldKind::Blob, engine::ByteString{"x"}, "(BLOB)"},
        {FieldKind::FmtMemo, std::string("{\\rtf}"), "(FMTMEMO)"},
        {FieldKind::Bytes, engine::ByteString{"ab"}, "(BYTES)"},
        {FieldKind::VarBytes, engine::ByteString{"ab"}, "(VARBYTES)"},
        {FieldKind::OraClob, engine::ByteString{"ab"}, "(ORACLOB)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        FakeOwner owner;
        owner.record[0] = c.value;
        auto field = owner.make(c.kind, "Foto", 8);
        EXPECT_EQ(field->displayText(), c.text);
        EXPECT_EQ(field->editText(), c.text);
    }
}

// Empty text is refused as well, whereas a Boolean field takes it as a request for null. The
// message names the field and the type Text, and is the same for all these kinds.
TEST(BinaryFields, SetTextRefused) {
    for (FieldKind kind : {FieldKind::Bytes, FieldKind::VarBytes, FieldKind::Blob, FieldKind::Memo,
                           FieldKind::Graphic, FieldKind::FmtMemo, FieldKind::NativeOle,
                           FieldKind::XBaseOle, FieldKind::TypedBinary, FieldKind::OraBlob,
                           FieldKind::OraClob}) {
        SCOPED_TRACE(fieldKindName(kind));
        FakeOwner owner;
        auto field = owner.make(kind, "Foto", 8);
        for (const char* text : {"", "abc"}) {
            EXPECT_EQ(errorOf([&] { field->setText(text); }),
                      "Cannot access field 'Foto' as type Text");
        }
        // The owner logs stores and change notices alike, so an empty log shows that the refusal
        // came before either was sent.
        EXPECT_TRUE(owner.log.empty());
    }
}

// Once changed, a large object is null exactly when it is empty.
TEST(BinaryFields, EmptyWrittenLargeObjectIsNull) {
    FakeOwner owner;
    owner.record[0] = std::string("old notes");
    auto memo = owner.make(FieldKind::Memo, "Prim");
    // setValue() is the way in for these kinds, since setText() refuses them. An empty string
    // written this way reads back as null, unlike in a String field, where empty text is a value.
    memo->setValue(std::string());
    EXPECT_TRUE(memo->isNull());
    EXPECT_EQ(memo->displayText(), "(Memo)");
    memo->setValue(std::string("new"));
    EXPECT_EQ(memo->displayText(), "(MEMO)");
    // The content comes back through asString(), while displayText() still gives only the kind's
    // name.
    EXPECT_EQ(memo->asString(), "new");
}

}  // namespace
}  // namespace firma::test
