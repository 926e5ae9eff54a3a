// Fields: one object per column of an open table. A field knows its column's kind, size and
// flags, reads the value of the owner's record in hand, turns it into the display text (grid
// cell) and the edit text (in-place editor), and turns typed text back into a value.
//
// A field holds no value: reads go to TFieldOwner::recordValue, writes to storeValue. Every
// write (setText, setValue, clear, assign, setAs...) runs these steps in order and stops at the
// first failure, leaving record and state untouched:
//   1. convert the text or value to the kind          (the kind's conversion message)
//   2. range check (SmallInt, Word, Integer, AutoInc)  "%g is not a valid value for field ..."
//   3. owner in Edit or Insert                         "<component>: Dataset not in edit or ..."
//   4. field not read-only                             "Field '%s' cannot be modified"
//   5. owner.storeValue(fieldNo, value)                (working copy, modified flag)
//   6. owner.fieldChanged(*this)                       (the field-changed notice)
//
// Texts follow the regional settings in force when they are produced (Regional.h), except the
// decimal separator accepted by isValidChar, which is the one in force when the field was made.
//
// Failures are raised as EDatabaseError, or EConvertError for date, time and overflow texts.
#pragma once

#include <cstdint>
#include <string>

#include "data/FieldKind.h"
#include "engine/Types.h"

namespace firma {

class TFieldOwner;

enum class TAlignment { LeftJustify, RightJustify, Center };

class TField {
public:
    TField(const TField&) = delete;
    TField& operator=(const TField&) = delete;
    virtual ~TField();

    // Identity and flags, from the field definition.
    const std::string& fieldName() const { return m_name; }
    // A field has no display label: its name is its display name.
    const std::string& displayName() const { return m_name; }
    FieldKind kind() const { return m_kind; }
    int size() const { return m_size; }
    int precision() const { return m_precision; }
    bool required() const { return m_required; }
    bool readOnly() const { return m_readOnly; }
    bool fixedLength() const { return m_fixedLength; }
    int fieldNo() const { return m_fieldNo; }
    bool visible() const { return true; }
    TFieldOwner& owner() const { return m_owner; }

    // Width in characters: the set width, or the kind's default when none (or 0 or less) is set.
    int displayWidth() const;
    void setDisplayWidth(int width);
    virtual int defaultWidth() const { return 10; }
    virtual TAlignment alignment() const { return TAlignment::LeftJustify; }

    // The value in the record in hand; Null when there is no record in hand.
    engine::Value value() const;
    bool isNull() const;

    // Texts of the value. asString is the value as plain text; it equals displayText except for
    // Currency (no currency format), Bytes/VarBytes and large objects (their contents).
    std::string displayText() const { return getText(true); }
    std::string editText() const { return getText(false); }
    virtual std::string asString() const { return getText(false); }

    // Typed values. Null reads as 0, 0.0, false. A kind that has no such reading fails with
    // "Cannot access field '%s' as type %s".
    virtual bool asBoolean() const;
    virtual std::int64_t asLargeInt() const;
    std::int32_t asInteger() const;
    virtual double asFloat() const;

    // Writes: all go through the write steps above.
    void setText(const std::string& text);
    void setValue(const engine::Value& value);
    void clear();
    void setAsInteger(std::int64_t value) { setValue(engine::Value(value)); }
    void setAsFloat(double value) { setValue(engine::Value(value)); }
    void setAsBoolean(bool value) { setValue(engine::Value(value)); }
    // Copies the value of `source`: null makes this null; any other value is converted to this
    // kind (to text for a String field, cut like set text); failing that, "Invalid value for
    // field '%s'".
    void assign(const TField& source);

    // Whether the in-place editor may take the typed character.
    virtual bool isValidChar(char32_t c) const;
    // The character that typing `key` enters in the in-place editor: `key` itself, except in the
    // number kinds (Float, Currency, BCD) where the regional decimal separator is not "." and "."
    // is not the thousands separator: there "." enters the decimal separator, as the numeric
    // keypad's decimal key does in a spreadsheet. Like the accepted characters, fixed when the
    // field is made. (Set text itself still refuses "1.5" there: only the key is translated.)
    virtual char32_t typedCharacter(char32_t key) const { return key; }
    // The maximum number of characters typed into the editor; 0 means no limit.
    virtual int maxInputLength() const { return 0; }
    // Not read-only and the owner can be modified.
    bool canModify() const;

    // The focus request (the check before a post uses it).
    void focusControl();

protected:
    TField(TFieldOwner& owner, const TFieldDef& def);

    // The stored value, or nullptr when the owner has no record in hand.
    const engine::Value* rawValue() const;

    // Display text (display = true) or edit text of a non-null value; the null text is "".
    virtual std::string formatValue(const engine::Value& v, bool display) const = 0;
    // Step 1 for text: the value to store (Null for a null field) or a raised message.
    virtual engine::Value textToValue(const std::string& text) const = 0;
    // Step 1 for values (setValue, assign): converts to this kind's stored alternative; returns
    // false when it cannot.
    virtual bool convertValue(const engine::Value& in, engine::Value& out) const = 0;
    // Step 2.
    virtual void checkRange(const engine::Value&) const {}
    // Whether the stored value counts as null.
    virtual bool valueIsNull(const engine::Value& v) const { return engine::isNull(v); }
    // Display and edit text of a null value.
    virtual std::string nullText() const { return std::string(); }

    // Raises "Cannot access field '%s' as type %s".
    [[noreturn]] void accessError(const char* typeName) const;

private:
    std::string getText(bool display) const;
    void write(engine::Value value);  // steps 2 to 6

    TFieldOwner& m_owner;
    std::string m_name;
    FieldKind m_kind;
    int m_size;
    int m_precision;
    bool m_required;
    bool m_readOnly;
    bool m_fixedLength;
    int m_fieldNo;
    int m_displayWidth = 0;
};

// ---- The kinds ------------------------------------------------------------------------------

// Text of at most size characters. Set text cuts the text to the size without a message and
// never makes the field null; empty text stores an empty string.
class TStringField : public TField {
public:
    TStringField(TFieldOwner& owner, const TFieldDef& def) : TField(owner, def) {}
    int defaultWidth() const override { return size() > 0 ? size() : 20; }
    int maxInputLength() const override { return size(); }
    bool isValidChar(char32_t) const override { return true; }
    bool asBoolean() const override;
    std::int64_t asLargeInt() const override;
    double asFloat() const override;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;
};

// The 16- and 32-bit integer kinds: integer text, and a range check on every write.
class TIntegerField : public TField {
public:
    TIntegerField(TFieldOwner& owner, const TFieldDef& def);
    TAlignment alignment() const override { return TAlignment::RightJustify; }
    bool isValidChar(char32_t c) const override;
    std::int64_t asLargeInt() const override;
    double asFloat() const override;
    std::int64_t minValue() const { return m_min; }
    std::int64_t maxValue() const { return m_max; }

protected:
    TIntegerField(TFieldOwner& owner, const TFieldDef& def, std::int64_t min, std::int64_t max);
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;
    void checkRange(const engine::Value& v) const override;

private:
    std::int64_t m_min, m_max;
};

class TSmallintField : public TIntegerField {
public:
    TSmallintField(TFieldOwner& owner, const TFieldDef& def);
};

class TWordField : public TIntegerField {
public:
    TWordField(TFieldOwner& owner, const TFieldDef& def);
};

class TAutoIncField : public TIntegerField {
public:
    TAutoIncField(TFieldOwner& owner, const TFieldDef& def) : TIntegerField(owner, def) {}
};

class TLargeintField : public TField {
public:
    TLargeintField(TFieldOwner& owner, const TFieldDef& def) : TField(owner, def) {}
    int defaultWidth() const override { return 15; }
    TAlignment alignment() const override { return TAlignment::RightJustify; }
    bool isValidChar(char32_t c) const override;
    std::int64_t asLargeInt() const override;
    double asFloat() const override;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;
};

// 64-bit floating point; general format with 15 significant digits.
class TFloatField : public TField {
public:
    TFloatField(TFieldOwner& owner, const TFieldDef& def);
    TAlignment alignment() const override { return TAlignment::RightJustify; }
    bool isValidChar(char32_t c) const override;
    char32_t typedCharacter(char32_t key) const override;
    std::int64_t asLargeInt() const override;
    double asFloat() const override;
    // The value in general format, also for Currency.
    std::string asString() const override;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;

    char32_t m_decimalSeparator;  // the one in force when the field was made
    char32_t m_pointKey;          // what "." typed enters (typedCharacter)
};

// Money: currency format on display, the plain fixed number for editing.
class TCurrencyField : public TFloatField {
public:
    TCurrencyField(TFieldOwner& owner, const TFieldDef& def) : TFloatField(owner, def) {}

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
};

// Exact decimal, read as a count of ten-thousandths; size is the number of decimal places,
// precision the total number of digits.
class TBCDField : public TField {
public:
    TBCDField(TFieldOwner& owner, const TFieldDef& def);
    int defaultWidth() const override { return precision() > 0 ? precision() + 1 : 10; }
    TAlignment alignment() const override { return TAlignment::RightJustify; }
    bool isValidChar(char32_t c) const override;
    char32_t typedCharacter(char32_t key) const override;
    std::int64_t asLargeInt() const override;
    double asFloat() const override;
    std::string asString() const override;
    // The stored value as a count of ten-thousandths; false when it is too large to be read.
    bool asTenThousandths(std::int64_t& count) const;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;

private:
    // The count rounded to the column's decimals (halves to even) when it has fewer than 4, as a
    // count of the column's units; whether that still reads back as ten-thousandths; the stored
    // value.
    std::int64_t roundToColumn(std::int64_t count) const;
    bool fitsColumn(std::int64_t count) const;
    engine::Value fromTenThousandths(std::int64_t count) const;
    char32_t m_decimalSeparator;
    char32_t m_pointKey;  // what "." typed enters (typedCharacter)
};

class TBooleanField : public TField {
public:
    TBooleanField(TFieldOwner& owner, const TFieldDef& def) : TField(owner, def) {}
    int defaultWidth() const override { return 5; }
    bool isValidChar(char32_t) const override { return true; }
    bool asBoolean() const override;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;
};

// Date, Time, DateTime and SQLTimeStamp.
class TDateTimeField : public TField {
public:
    TDateTimeField(TFieldOwner& owner, const TFieldDef& def) : TField(owner, def) {}
    int defaultWidth() const override;
    bool isValidChar(char32_t) const override { return true; }
    // Days since the day zero, the time as the fraction.
    double asFloat() const override;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;
};

class TDateField : public TDateTimeField {
public:
    TDateField(TFieldOwner& owner, const TFieldDef& def) : TDateTimeField(owner, def) {}
};

class TTimeField : public TDateTimeField {
public:
    TTimeField(TFieldOwner& owner, const TFieldDef& def) : TDateTimeField(owner, def) {}
};

class TSQLTimeStampField : public TDateTimeField {
public:
    TSQLTimeStampField(TFieldOwner& owner, const TFieldDef& def) : TDateTimeField(owner, def) {}
};

// Byte strings and large objects: shown as the kind's name in parentheses, upper-cased when not
// null; never edited as text.
class TBinaryField : public TField {
public:
    TBinaryField(TFieldOwner& owner, const TFieldDef& def) : TField(owner, def) {}
    bool isValidChar(char32_t) const override { return false; }
    // The contents as they are.
    std::string asString() const override;

protected:
    std::string formatValue(const engine::Value& v, bool display) const override;
    engine::Value textToValue(const std::string& text) const override;
    bool convertValue(const engine::Value& in, engine::Value& out) const override;
    bool valueIsNull(const engine::Value& v) const override;
    std::string nullText() const override;
};

class TBytesField : public TBinaryField {
public:
    TBytesField(TFieldOwner& owner, const TFieldDef& def) : TBinaryField(owner, def) {}
};

class TVarBytesField : public TBinaryField {
public:
    TVarBytesField(TFieldOwner& owner, const TFieldDef& def) : TBinaryField(owner, def) {}
};

// Every large-object kind; Memo and FmtMemo hold text, the others bytes.
class TBlobField : public TBinaryField {
public:
    TBlobField(TFieldOwner& owner, const TFieldDef& def) : TBinaryField(owner, def) {}
};

class TMemoField : public TBlobField {
public:
    TMemoField(TFieldOwner& owner, const TFieldDef& def) : TBlobField(owner, def) {}
};

class TFmtMemoField : public TMemoField {
public:
    TFmtMemoField(TFieldOwner& owner, const TFieldDef& def) : TMemoField(owner, def) {}
};

class TGraphicField : public TBlobField {
public:
    TGraphicField(TFieldOwner& owner, const TFieldDef& def) : TBlobField(owner, def) {}
};

}  // namespace firma
