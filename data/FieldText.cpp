// String, Boolean, and the byte-string and large-object kinds.
#include <cctype>
#include <cmath>

#include "data/Field.h"
#include "data/FieldSupport.h"
#include "data/NumberText.h"
#include "data/Regional.h"

namespace firma {

using namespace fieldsupport;

namespace {

// Whether `text` is, ignoring case, the first text.size() characters of `word`.
bool isPrefixOf(const std::string& text, const char* word) {
    std::string w = word;
    // Refusing the longer text first keeps w[i] below within the word. An empty text passes the
    // loop and counts as a prefix, which is why both callers test for empty text beforehand.
    if (text.size() > w.size()) {
        return false;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) !=
            std::tolower(static_cast<unsigned char>(w[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- String ---------------------------------------------------------------------------------
// The store's character set is UTF-8, the program's too: reading and writing copy the text.

std::string TStringField::formatValue(const engine::Value& v, bool) const {
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    return valueText(v);
}

engine::Value TStringField::textToValue(const std::string& text) const {
    // A size of 0 or less means no limit. The cut counts characters, not bytes, so a multi-byte
    // character is not split: with size 3, "héllo" keeps "hél", which is 4 bytes.
    if (size() > 0) {
        return firstChars(text, static_cast<std::size_t>(size()));
    }
    return text;
}

bool TStringField::convertValue(const engine::Value& in, engine::Value& out) const {
    // Whatever kind of value comes in, it is turned into text first and then gets the same cut as
    // entered text.
    out = textToValue(valueText(in));
    return true;
}

bool TStringField::asBoolean() const {
    std::string s = asString();
    // Has to come before the prefix tests, since an empty text is a prefix of both words. "t" or
    // "TRU" gives true; "Truer" is longer than the word and ends in the access error.
    if (s.empty()) {
        return false;
    }
    if (isPrefixOf(s, "False")) {
        return false;
    }
    if (isPrefixOf(s, "True")) {
        return true;
    }
    accessError("Boolean");
}

std::int64_t TStringField::asLargeInt() const {
    std::string s = asString();
    if (s.empty()) {
        return 0;
    }
    std::int64_t v = 0;
    // Leading blanks, a sign and hexadecimal such as "$1F" (31) are accepted; a trailing blank or
    // a value outside the signed 64-bit range raises.
    if (!scanInteger64(s, v)) {
        fail(invalidValue(s, "integer", fieldName()));
    }
    return v;
}

double TStringField::asFloat() const {
    std::string s = asString();
    if (s.empty()) {
        return 0;
    }
    TDecimal d;
    long double ld = 0;
    // Text that is not a number fails in the scan, a number too large for long double in the
    // conversion; both raise the same message.
    if (!scanFloatText(s, regionalSettings().decimalSeparator, d) || !decimalToLongDouble(d, ld)) {
        fail(invalidValue(s, "floating point", fieldName()));
    }
    return static_cast<double>(ld);
}

// ---- Boolean --------------------------------------------------------------------------------


std::string TBooleanField::formatValue(const engine::Value& v, bool) const {
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? "True" : "False";
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i != 0 ? "True" : "False";
    }
    return valueText(v);
}

engine::Value TBooleanField::textToValue(const std::string& text) const {
    // Empty text clears the field to null instead of storing False.
    if (text.empty()) {
        return engine::Value();
    }
    if (isPrefixOf(text, "False")) {
        return false;
    }
    if (isPrefixOf(text, "True")) {
        return true;
    }
    fail(invalidValue(text, "boolean", fieldName()));
}

bool TBooleanField::convertValue(const engine::Value& in, engine::Value& out) const {
    if (const auto* b = std::get_if<bool>(&in)) {
        out = *b;
        return true;
    }
    if (const auto* i = std::get_if<std::int64_t>(&in)) {
        out = *i != 0;
        return true;
    }
    if (const auto* d = std::get_if<double>(&in)) {
        // NaN compares unequal to 0, so without this test it would be stored as True.
        if (std::isnan(*d)) {
            return false;
        }
        out = *d != 0;
        return true;
    }
    if (const auto* s = std::get_if<std::string>(&in)) {
        // textToValue would turn empty text into null and the conversion would report success;
        // here it is refused.
        if (s->empty()) {
            return false;
        }
        // textToValue reports unusable text by throwing; that becomes a plain false here.
        try {
            out = textToValue(*s);
            return true;
        } catch (const EDatabaseError&) {
            return false;
        }
    }
    return false;
}

bool TBooleanField::asBoolean() const {
    const engine::Value v = value();
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b;
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return *i != 0;
    }
    return false;
}

// ---- Byte strings and large objects ---------------------------------------------------------

namespace {

bool holdsText(FieldKind kind) { return kind == FieldKind::Memo || kind == FieldKind::FmtMemo; }

std::string upper(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return s;
}

}  // namespace

std::string TBinaryField::formatValue(const engine::Value&, bool) const {
    return "(" + upper(fieldKindName(kind())) + ")";
}

std::string TBinaryField::nullText() const { return "(" + std::string(fieldKindName(kind())) + ")"; }

bool TBinaryField::valueIsNull(const engine::Value& v) const { return engine::isNull(v); }

engine::Value TBinaryField::textToValue(const std::string&) const {
    // Values get in through convertValue, which does not pass through here, so text is refused
    // whatever it holds.
    fail("Cannot access field '" + fieldName() + "' as type Text");
}

// Once written, a large object is null exactly when it is empty: an empty value is stored as
// null. A value read from the store counts as null when the store reports it blank.
bool TBinaryField::convertValue(const engine::Value& in, engine::Value& out) const {
    std::string bytes;
    if (const auto* s = std::get_if<std::string>(&in)) {
        bytes = *s;
    } else if (const auto* b = std::get_if<engine::ByteString>(&in)) {
        bytes = b->bytes;
    } else {
        return false;
    }
    // Byte strings are cut to size() bytes, so 12 bytes in a field of size 10 lose the last two;
    // shorter ones are not padded. An empty one stays an empty ByteString, unlike the large
    // objects below.
    if (kind() == FieldKind::Bytes || kind() == FieldKind::VarBytes) {
        if (size() > 0 && bytes.size() > static_cast<std::size_t>(size())) {
            bytes.resize(static_cast<std::size_t>(size()));
        }
        out = engine::ByteString{bytes};
        return true;
    }
    if (bytes.empty()) {
        out = engine::Value();
    } else if (holdsText(kind())) {
        // The field's kind decides how the bytes are held, not the kind of the incoming value;
        // asString reads both forms back.
        out = bytes;
    } else {
        out = engine::ByteString{bytes};
    }
    return true;
}

std::string TBinaryField::asString() const {
    const engine::Value v = value();
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* b = std::get_if<engine::ByteString>(&v)) {
        return b->bytes;
    }
    return std::string();
}

}  // namespace firma
