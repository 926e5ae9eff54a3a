/*
 * Maps engine columns to field kinds, creates the matching field objects and carries the reading
 * and writing that all kinds share. Reads fetch the value from the owner each time and pass it to
 * the kind's virtual formatting. Writes convert first, through textToValue or convertValue, and
 * then meet in write, the one place that stores a value and sends the change notice. The owner
 * holds the record and the dataset state, so a field works only while its owner is alive. The
 * fieldsupport helpers at the end count and cut UTF-8 text and turn any engine value into plain
 * text.
 */
#include "data/Field.h"

#include <cmath>
#include <limits>

#include "data/DateText.h"
#include "data/FieldOwner.h"
#include "data/FieldSupport.h"
#include "data/NumberText.h"
#include "data/Regional.h"
#include "data/Utf8.h"

namespace firma {

using namespace fieldsupport;

// ---- Kinds ----------------------------------------------------------------------------------

const char* fieldKindName(FieldKind kind) {
    switch (kind) {
        case FieldKind::String: return "String";
        case FieldKind::SmallInt: return "SmallInt";
        case FieldKind::Word: return "Word";
        case FieldKind::Integer: return "Integer";
        case FieldKind::AutoInc: return "AutoInc";
        case FieldKind::LargeInt: return "LargeInt";
        case FieldKind::Float: return "Float";
        case FieldKind::Currency: return "Currency";
        case FieldKind::BCD: return "BCD";
        case FieldKind::Boolean: return "Boolean";
        case FieldKind::Date: return "Date";
        case FieldKind::Time: return "Time";
        case FieldKind::DateTime: return "DateTime";
        case FieldKind::SQLTimeStamp: return "SQLTimeStamp";
        case FieldKind::Bytes: return "Bytes";
        case FieldKind::VarBytes: return "VarBytes";
        case FieldKind::Blob: return "Blob";
        case FieldKind::Memo: return "Memo";
        case FieldKind::Graphic: return "Graphic";
        case FieldKind::FmtMemo: return "FmtMemo";
        case FieldKind::NativeOle: return "NativeOle";
        case FieldKind::XBaseOle: return "XBaseOle";
        case FieldKind::TypedBinary: return "TypedBinary";
        case FieldKind::OraBlob: return "OraBlob";
        case FieldKind::OraClob: return "OraClob";
    }
    return "Unknown";
}

bool isBlobKind(FieldKind kind) {
    switch (kind) {
        case FieldKind::Blob:
        case FieldKind::Memo:
        case FieldKind::Graphic:
        case FieldKind::FmtMemo:
        case FieldKind::NativeOle:
        case FieldKind::XBaseOle:
        case FieldKind::TypedBinary:
        case FieldKind::OraBlob:
        case FieldKind::OraClob:
            return true;
        default:
            return false;
    }
}

bool isBinaryKind(FieldKind kind) {
    return kind == FieldKind::Bytes || kind == FieldKind::VarBytes || isBlobKind(kind);
}

// Gives no kind for a column that cannot be shown as a field: an unsupported type, a string or
// byte column with zero units1, or a 16-bit integer whose length is not 2. Several engine types
// share a kind, so the kind alone does not tell the column type: UInt32 becomes Integer like
// Int32, and UInt64 becomes LargeInt like Int64.
std::optional<FieldKind> fieldKindFor(const engine::ColumnDesc& c) {
    using engine::FieldType;
    using engine::SubType;
    switch (c.type) {
        case FieldType::String:
            return c.units1 == 0 ? std::nullopt : std::optional(FieldKind::String);
        case FieldType::Date: return FieldKind::Date;
        case FieldType::Blob:
            switch (c.subType) {
                case SubType::Memo: return FieldKind::Memo;
                case SubType::Binary: return FieldKind::Blob;
                case SubType::FmtMemo: return FieldKind::FmtMemo;
                case SubType::Ole: return FieldKind::NativeOle;
                case SubType::Graphic: return FieldKind::Graphic;
                case SubType::XBaseOle: return FieldKind::XBaseOle;
                case SubType::TypedBinary: return FieldKind::TypedBinary;
                case SubType::ServerClob: return FieldKind::OraClob;
                case SubType::ServerBlob: return FieldKind::OraBlob;
                // A large object with an unlisted subtype is still usable, as plain bytes.
                default: return FieldKind::Blob;
            }
        case FieldType::Bool: return FieldKind::Boolean;
        case FieldType::Int16:
            return c.length == 2 ? std::optional(FieldKind::SmallInt) : std::nullopt;
        case FieldType::Int32:
            return c.subType == SubType::AutoInc ? FieldKind::AutoInc : FieldKind::Integer;
        case FieldType::Float:
            return c.subType == SubType::Money ? FieldKind::Currency : FieldKind::Float;
        case FieldType::Bcd: return FieldKind::BCD;
        case FieldType::Bytes:
            return c.units1 == 0 ? std::nullopt : std::optional(FieldKind::Bytes);
        case FieldType::Time: return FieldKind::Time;
        case FieldType::Timestamp: return FieldKind::DateTime;
        case FieldType::UInt16:
            return c.length == 2 ? std::optional(FieldKind::Word) : std::nullopt;
        case FieldType::UInt32: return FieldKind::Integer;
        case FieldType::VarBytes:
            return c.units1 == 0 ? std::nullopt : std::optional(FieldKind::VarBytes);
        case FieldType::Int64:
        case FieldType::UInt64: return FieldKind::LargeInt;
        case FieldType::SqlTimestamp: return FieldKind::SQLTimeStamp;
        default: return std::nullopt;  // structures, arrays, references, nested tables, unknown
    }
}

// For BCD the two units swap roles against the other kinds: units1 is the total of digits and
// units2 the decimals. A column with units1 18 and units2 4 gives size 4 and precision 18, while a
// String with units1 30 gives size 30 and precision 0.
void fieldSizeFor(const engine::ColumnDesc& c, FieldKind kind, int& size, int& precision) {
    size = 0;
    precision = 0;
    switch (kind) {
        case FieldKind::String:
        case FieldKind::Bytes:
        case FieldKind::VarBytes:
            size = c.units1;
            break;
        case FieldKind::BCD:
            size = c.units2;
            precision = c.units1;
            break;
        default:
            break;
    }
}

// The class follows def.kind alone. Kinds without a class of their own share TBlobField and stay
// distinguishable through kind(). A kind with no case gives a null pointer.
std::unique_ptr<TField> createField(TFieldOwner& owner, const TFieldDef& def) {
    switch (def.kind) {
        case FieldKind::String: return std::make_unique<TStringField>(owner, def);
        case FieldKind::SmallInt: return std::make_unique<TSmallintField>(owner, def);
        case FieldKind::Word: return std::make_unique<TWordField>(owner, def);
        case FieldKind::Integer: return std::make_unique<TIntegerField>(owner, def);
        case FieldKind::AutoInc: return std::make_unique<TAutoIncField>(owner, def);
        case FieldKind::LargeInt: return std::make_unique<TLargeintField>(owner, def);
        case FieldKind::Float: return std::make_unique<TFloatField>(owner, def);
        case FieldKind::Currency: return std::make_unique<TCurrencyField>(owner, def);
        case FieldKind::BCD: return std::make_unique<TBCDField>(owner, def);
        case FieldKind::Boolean: return std::make_unique<TBooleanField>(owner, def);
        case FieldKind::Date: return std::make_unique<TDateField>(owner, def);
        case FieldKind::Time: return std::make_unique<TTimeField>(owner, def);
        case FieldKind::DateTime: return std::make_unique<TDateTimeField>(owner, def);
        case FieldKind::SQLTimeStamp: return std::make_unique<TSQLTimeStampField>(owner, def);
        case FieldKind::Bytes: return std::make_unique<TBytesField>(owner, def);
        case FieldKind::VarBytes: return std::make_unique<TVarBytesField>(owner, def);
        case FieldKind::Memo: return std::make_unique<TMemoField>(owner, def);
        case FieldKind::FmtMemo: return std::make_unique<TFmtMemoField>(owner, def);
        case FieldKind::Graphic: return std::make_unique<TGraphicField>(owner, def);
        case FieldKind::Blob:
        case FieldKind::NativeOle:
        case FieldKind::XBaseOle:
        case FieldKind::TypedBinary:
        case FieldKind::OraBlob:
        case FieldKind::OraClob:
            return std::make_unique<TBlobField>(owner, def);
    }
    return nullptr;
}

// ---- The base -------------------------------------------------------------------------------

TField::TField(TFieldOwner& owner, const TFieldDef& def)
    : m_owner(owner),
      m_name(def.name),
      m_kind(def.kind),
      m_size(def.size),
      m_precision(def.precision),
      m_required(def.required && def.kind != FieldKind::AutoInc),
      m_readOnly(def.readOnly),
      m_fixedLength(def.fixedLength),
      m_fieldNo(def.fieldNo) {}

TField::~TField() = default;

int TField::displayWidth() const { return m_displayWidth > 0 ? m_displayWidth : defaultWidth(); }

// Zero stands for no set width, so a negative width such as -5 is stored as 0 and displayWidth
// falls back to the kind's default.
void TField::setDisplayWidth(int width) { m_displayWidth = width > 0 ? width : 0; }

const engine::Value* TField::rawValue() const { return m_owner.recordValue(m_fieldNo); }

// Returns a copy, unlike rawValue, whose pointer leads into the owner's data. With no record in
// hand the result is the default engine value, which is Null.
engine::Value TField::value() const {
    const engine::Value* v = rawValue();
    return v != nullptr ? *v : engine::Value();
}

bool TField::isNull() const {
    const engine::Value* v = rawValue();
    // The virtual valueIsNull is used rather than engine::isNull because the binary kinds have
    // their own idea of null.
    return v == nullptr || valueIsNull(*v);
}

std::string TField::getText(bool display) const {
    const engine::Value* v = rawValue();
    // Null has to be settled here, since formatValue is written for non-null values only.
    if (v == nullptr || valueIsNull(*v)) {
        return nullText();
    }
    return formatValue(*v, display);
}

// These base readings serve the kinds that do not override them. accessError does not return, so
// no value is needed after it.
bool TField::asBoolean() const { accessError("Boolean"); }
std::int64_t TField::asLargeInt() const { accessError("Integer"); }
double TField::asFloat() const { accessError("Float"); }

std::int32_t TField::asInteger() const { return static_cast<std::int32_t>(asLargeInt()); }

void TField::accessError(const char* typeName) const {
    fail("Cannot access field '" + m_name + "' as type " + typeName);
}

bool TField::isValidChar(char32_t) const { return true; }

// A hint for callers; write does not consult it but tests the state and the read-only flag itself.
bool TField::canModify() const { return !m_readOnly && m_owner.canModify(); }

void TField::focusControl() { m_owner.focusField(*this); }

// The text is converted before write looks at the dataset, so badly typed text gives its
// conversion message even when the dataset is not being edited.
void TField::setText(const std::string& text) { write(textToValue(text)); }

void TField::setValue(const engine::Value& value) {
    // Null skips convertValue, so the kinds need not handle it there, and it can be written to a
    // field of any kind.
    if (engine::isNull(value)) {
        write(engine::Value());
        return;
    }
    engine::Value converted;
    if (!convertValue(value, converted)) {
        fail("Invalid value for field '" + m_name + "'");
    }
    write(std::move(converted));
}

void TField::clear() { write(engine::Value()); }

void TField::assign(const TField& source) {
    // Asks the source's own null test, so a value that the source's kind counts as null is stored
    // here as a real Null.
    if (source.isNull()) {
        write(engine::Value());
        return;
    }
    engine::Value in = source.value();
    // Only a String target takes the text form. A Currency source gives its plain number here,
    // because asString leaves out the currency format.
    if (m_kind == FieldKind::String) {
        in = source.asString();  // the source's text, cut like set text below
    }
    engine::Value converted;
    if (!convertValue(in, converted)) {
        fail("Invalid value for field '" + m_name + "'");
    }
    write(std::move(converted));
}

// Nothing is stored until every check has passed, so a failure leaves the record as it was. The
// order also decides which message the user sees: a value out of range is reported before a wrong
// dataset state, and that before a read-only field.
void TField::write(engine::Value value) {
    // Null has no range to check, which lets clear work on the integer kinds.
    if (!engine::isNull(value)) {
        checkRange(value);
    }
    const DataSetState state = m_owner.state();
    if (state != DataSetState::Edit && state != DataSetState::Insert &&
        state != DataSetState::SetKey) {
        fail(m_owner.componentName() + ": Dataset not in edit or insert mode");
    }
    // A key being entered may name a read-only column; only record writes are refused.
    if (m_readOnly && state != DataSetState::SetKey) {
        fail("Field '" + m_name + "' cannot be modified");
    }
    // The value must be stored before the notice goes out, because whoever reads the field during
    // fieldChanged gets it from the owner.
    m_owner.storeValue(m_fieldNo, std::move(value));
    m_owner.fieldChanged(*this);
}

// ---- Helpers --------------------------------------------------------------------------------

namespace fieldsupport {

// Counts characters, not bytes, by stepping from one UTF-8 sequence to the next: "né" has three
// bytes and counts as 2. The loop relies on utf8CharLength being at least 1.
std::size_t charCount(const std::string& s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); i += utf8CharLength(s, i)) {
        ++count;
    }
    return count;
}

// Cuts between characters, so no UTF-8 sequence is split: the first 2 characters of "née" are its
// first three bytes. A text shorter than count comes back whole, and substr limits the length
// should the last sequence claim more bytes than are left.
std::string firstChars(const std::string& s, std::size_t count) {
    std::size_t i = 0;
    for (std::size_t k = 0; k < count && i < s.size(); ++k) {
        i += utf8CharLength(s, i);
    }
    return s.substr(0, i);
}

// Each alternative of engine::Value has its own overload, and std::visit calls the one for the
// value held. The settings are read at each call, so a change of regional settings shows in the
// next text.
std::string valueText(const engine::Value& v) {
    const TRegionalSettings& st = regionalSettings();
    struct Visitor {
        const TRegionalSettings& st;
        std::string operator()(engine::Null) const { return std::string(); }
        std::string operator()(bool b) const { return b ? "True" : "False"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const { return formatGeneral(d, st.decimalSeparator); }
        std::string operator()(const std::string& s) const { return s; }
        std::string operator()(const engine::ByteString& b) const { return b.bytes; }
        std::string operator()(const engine::Bcd& b) const {
            // Works on a copy of the decimal text, so digits and trailing zeros survive exactly:
            // "1234.50" with a comma as separator becomes "1234,50". Passing through a double
            // could lose them.
            std::string t = b.text;
            auto dot = t.find('.');
            if (dot != std::string::npos) {
                t.replace(dot, 1, st.decimalSeparator);
            }
            return t;
        }
        std::string operator()(engine::Date d) const {
            return formatDateTime(st.shortDateFormat, d, 0, st);
        }
        std::string operator()(engine::Time t) const {
            // The formatter needs a date as well; dayZero fills that place for a bare time.
            return formatDateTime(st.longTimeFormat(), dayZero(), t.ms, st);
        }
        std::string operator()(engine::DateTime dt) const {
            engine::Date d;
            std::int32_t ms = 0;
            splitDateTime(dt, d, ms);
            std::string text = formatDateTime(st.shortDateFormat, d, 0, st);
            // Whole seconds decide whether the time is shown. At midnight, or at 999 ms after it,
            // the division gives 0 and the date stands alone; from 1000 ms on the time follows
            // after a blank.
            if (ms / 1000 != 0) {
                text += " " + formatDateTime(st.longTimeFormat(), d, ms, st);
            }
            return text;
        }
    };
    return std::visit(Visitor{st}, v);
}

}  // namespace fieldsupport

}  // namespace firma
