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

}  // namespace firma
