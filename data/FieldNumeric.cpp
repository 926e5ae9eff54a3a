// The integer kinds, Float, Currency and BCD.
#include <cmath>
#include <limits>

#include "data/Field.h"
#include "data/FieldSupport.h"
#include "data/NumberText.h"
#include "data/Regional.h"

namespace firma {

using namespace fieldsupport;

namespace {

// Only ASCII signs and digits pass. This judges one character at a time, so a misplaced sign such
// as "1-2" is left for the scanners to judge when the whole text is converted.
bool isSignOrDigit(char32_t c) { return c == U'+' || c == U'-' || (c >= U'0' && c <= U'9'); }

const std::string& decimalSeparator() { return regionalSettings().decimalSeparator; }

// What the "." key enters in a number field: the regional decimal separator when that is another
// character and "." is not the thousands separator (a "." there could only be dropped, and the
// numeric keypad's decimal key gives "." whatever the regional settings say); else ".".
char32_t pointKeyCharacter() {
    const TRegionalSettings& st = regionalSettings();
    const char32_t separator = firstCodePoint(st.decimalSeparator);
    // With "," as decimal separator and a space for thousands the key enters ","; with "," and "."
    // it stays ".", which isValidChar then refuses. An empty separator, where firstCodePoint gives
    // 0, also leaves the key alone.
    if (separator == 0 || separator == U'.' || firstCodePoint(st.thousandSeparator) == U'.') {
        return U'.';
    }
    return separator;
}

// A double rounded to a whole number (halves to even) within the 64-bit range.
bool wholeNumber(double d, std::int64_t& out) {
    // NaN and the infinities must go first: NaN compares false with both limits below and would
    // reach the cast, whose result is then undefined.
    if (!std::isfinite(d)) {
        return false;
    }
    double r = std::nearbyint(d);
    // The limits are -2^63, which is allowed, and 2^63, which is not. The largest 64-bit integer,
    // 2^63 - 1, has no exact double, so the upper test has to be "not below 2^63". It runs on the
    // rounded value, the one that is cast.
    if (r < -9223372036854775808.0 || r >= 9223372036854775808.0) {
        return false;
    }
    out = static_cast<std::int64_t>(r);
    return true;
}

using IntegerScanner = bool (*)(const std::string&, std::int64_t&);

// Shared by the 32-bit kinds and LargeInt, which differ only in the text they read.
std::string integerText(const engine::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    return valueText(v);
}

// Empty text clears the field: it gives a default-constructed value and no error. Text the scanner
// refuses throws through fail, so the return at the end is reached only with a scanned number.
engine::Value integerFromText(const std::string& text, IntegerScanner scan,
                              const std::string& field) {
    if (text.empty()) {
        return engine::Value();
    }
    std::int64_t v = 0;
    if (!scan(text, v)) {
        fail(invalidValue(text, "integer", field));
    }
    return v;
}

// Writes `out` only on success. The scanner is used for strings alone: an integer or a double is
// held just to 64 bits here, and the narrower limits of a kind are the business of checkRange. A
// Bcd value, like a value of no listed type, is refused.
bool integerFromValue(const engine::Value& in, IntegerScanner scan, engine::Value& out) {
    std::int64_t v = 0;
    if (const auto* i = std::get_if<std::int64_t>(&in)) {
        v = *i;
    } else if (const auto* d = std::get_if<double>(&in)) {
        // Fractions are rounded, not refused: 2.5 gives 2 and 3.5 gives 4.
        if (!wholeNumber(*d, v)) {
            return false;
        }
    } else if (const auto* b = std::get_if<bool>(&in)) {
        v = *b ? 1 : 0;
    } else if (const auto* s = std::get_if<std::string>(&in)) {
        // Here an empty string is a failed conversion, while integerFromText takes empty text as
        // clearing the field.
        if (s->empty() || !scan(*s, v)) {
            return false;
        }
    } else {
        return false;
    }
    out = v;
    return true;
}

// Null, or a value of another type, reads as 0, so a caller who must tell null from zero has to
// ask isNull.
std::int64_t integerOrZero(const engine::Value& v) {
    const auto* i = std::get_if<std::int64_t>(&v);
    return i != nullptr ? *i : 0;
}

// Float text to a 64-bit float: the floating point message when not readable or too large to
// compute, "Floating point overflow" beyond the range of a 64-bit float.
double floatFromText(const std::string& text, const std::string& field) {
    TDecimal d;
    long double ld = 0;
    if (!scanFloatText(text, decimalSeparator(), d) || !decimalToLongDouble(d, ld)) {
        fail(invalidValue(text, "floating point", field));
    }
    double v = static_cast<double>(ld);
    // The test has to follow the narrowing: where long double has the wider range, 1e400 is finite
    // in `ld` and becomes infinite only as a double.
    if (std::isinf(v)) {
        failConvert("Floating point overflow");
    }
    return v;
}

}  // namespace

// ---- SmallInt, Word, Integer, AutoInc -------------------------------------------------------

TIntegerField::TIntegerField(TFieldOwner& owner, const TFieldDef& def)
    : TIntegerField(owner, def, std::numeric_limits<std::int32_t>::min(),
                    std::numeric_limits<std::int32_t>::max()) {}

// The limits are inclusive and held as 64-bit numbers, so the signed and the unsigned 16-bit range
// go through the same comparison in checkRange.
TIntegerField::TIntegerField(TFieldOwner& owner, const TFieldDef& def, std::int64_t min,
                             std::int64_t max)
    : TField(owner, def), m_min(min), m_max(max) {}

TSmallintField::TSmallintField(TFieldOwner& owner, const TFieldDef& def)
    : TIntegerField(owner, def, -32768, 32767) {}

TWordField::TWordField(TFieldOwner& owner, const TFieldDef& def)
    : TIntegerField(owner, def, 0, 65535) {}

// The limits of the kind play no part here: a Word field lets "-" be typed as well, and a negative
// number is caught by checkRange.
bool TIntegerField::isValidChar(char32_t c) const { return isSignOrDigit(c); }

std::string TIntegerField::formatValue(const engine::Value& v, bool) const {
    return integerText(v);
}

engine::Value TIntegerField::textToValue(const std::string& text) const {
    return integerFromText(text, scanInteger32, fieldName());
}

bool TIntegerField::convertValue(const engine::Value& in, engine::Value& out) const {
    return integerFromValue(in, scanInteger32, out);
}

// A value that holds no integer, null among them, passes unchecked. For a Word field 65535 passes,
// while 70000 is above m_max and throws with the allowed range in the message.
void TIntegerField::checkRange(const engine::Value& v) const {
    const auto* i = std::get_if<std::int64_t>(&v);
    if (i == nullptr || (*i >= m_min && *i <= m_max)) {
        return;
    }
    const std::string& ds = decimalSeparator();
    fail(formatGeneral(static_cast<double>(*i), ds) + " is not a valid value for field '" +
         fieldName() + "'. The allowed range is " + formatGeneral(static_cast<double>(m_min), ds) +
         " to " + formatGeneral(static_cast<double>(m_max), ds));
}

std::int64_t TIntegerField::asLargeInt() const { return integerOrZero(value()); }

double TIntegerField::asFloat() const { return static_cast<double>(asLargeInt()); }

// ---- LargeInt -------------------------------------------------------------------------------

bool TLargeintField::isValidChar(char32_t c) const { return isSignOrDigit(c); }

std::string TLargeintField::formatValue(const engine::Value& v, bool) const {
    return integerText(v);
}

engine::Value TLargeintField::textToValue(const std::string& text) const {
    return integerFromText(text, scanInteger64, fieldName());
}

bool TLargeintField::convertValue(const engine::Value& in, engine::Value& out) const {
    return integerFromValue(in, scanInteger64, out);
}

std::int64_t TLargeintField::asLargeInt() const { return integerOrZero(value()); }

// Above 2^53 a double cannot hold every integer: 9007199254740993 comes back as 9007199254740992.
// Code that needs the exact number uses asLargeInt.
double TLargeintField::asFloat() const { return static_cast<double>(asLargeInt()); }

// ---- Float and Currency ---------------------------------------------------------------------

TFloatField::TFloatField(TFieldOwner& owner, const TFieldDef& def)
    : TField(owner, def),
      m_decimalSeparator(firstCodePoint(decimalSeparator())),
      m_pointKey(pointKeyCharacter()) {}

// The thousands separator is not accepted as a typed character unless it equals the decimal
// separator. With "," as decimal separator a plain "." is refused, so a key has to go through
// typedCharacter before it is tested here.
bool TFloatField::isValidChar(char32_t c) const {
    return isSignOrDigit(c) || c == U'E' || c == U'e' || c == m_decimalSeparator;
}

char32_t TFloatField::typedCharacter(char32_t key) const { return key == U'.' ? m_pointKey : key; }

std::string TFloatField::formatValue(const engine::Value& v, bool) const {
    if (const auto* d = std::get_if<double>(&v)) {
        return formatGeneral(*d, decimalSeparator());
    }
    return valueText(v);
}

// Formats the value directly and not through formatValue, so a derived class that overrides
// formatValue does not change this text. Null gives an empty string.
std::string TFloatField::asString() const {
    const engine::Value v = value();
    if (const auto* d = std::get_if<double>(&v)) {
        return formatGeneral(*d, decimalSeparator());
    }
    return isNull() ? std::string() : valueText(v);
}

engine::Value TFloatField::textToValue(const std::string& text) const {
    if (text.empty()) {
        return engine::Value();
    }
    return floatFromText(text, fieldName());
}

// Bool is not accepted, unlike in the integer kinds. Integers beyond 2^53 are rounded to the
// nearest double without failing.
bool TFloatField::convertValue(const engine::Value& in, engine::Value& out) const {
    if (const auto* d = std::get_if<double>(&in)) {
        out = *d;
    } else if (const auto* i = std::get_if<std::int64_t>(&in)) {
        out = static_cast<double>(*i);
    } else if (const auto* b = std::get_if<engine::Bcd>(&in)) {
        TDecimal dec;
        long double ld = 0;
        // Bcd text is scanned with "." whatever the regional settings say, because
        // fromTenThousandths writes it that way; the string branch below uses the regional
        // separator. The infinity test rejects numbers that are finite only as long double.
        if (!scanFloatText(b->text, ".", dec) || !decimalToLongDouble(dec, ld) ||
            std::isinf(static_cast<double>(ld))) {
            return false;
        }
        out = static_cast<double>(ld);
    } else if (const auto* s = std::get_if<std::string>(&in)) {
        TDecimal dec;
        long double ld = 0;
        if (s->empty() || !scanFloatText(*s, decimalSeparator(), dec) ||
            !decimalToLongDouble(dec, ld) || std::isinf(static_cast<double>(ld))) {
            return false;
        }
        out = static_cast<double>(ld);
    } else {
        return false;
    }
    return true;
}

// Rounds halves to even through wholeNumber and throws when the result does not fit 64 bits. Null
// gives 0, since asFloat reads it as 0.0.
std::int64_t TFloatField::asLargeInt() const {
    std::int64_t v = 0;
    if (!wholeNumber(asFloat(), v)) {
        fail("Value of field '" + fieldName() + "' is out of range");
    }
    return v;
}

double TFloatField::asFloat() const {
    const engine::Value v = value();
    const auto* d = std::get_if<double>(&v);
    return d != nullptr ? *d : 0.0;
}

std::string TCurrencyField::formatValue(const engine::Value& v, bool display) const {
    const auto* d = std::get_if<double>(&v);
    if (d == nullptr) {
        return valueText(v);
    }
    const TRegionalSettings& st = regionalSettings();
    // `display` chooses between the two currency formats: the one for showing and the one for the
    // text being edited.
    return display ? formatCurrency(*d, st) : formatCurrencyEdit(*d, st);
}

// ---- BCD ------------------------------------------------------------------------------------

TBCDField::TBCDField(TFieldOwner& owner, const TFieldDef& def)
    : TField(owner, def),
      m_decimalSeparator(firstCodePoint(decimalSeparator())),
      m_pointKey(pointKeyCharacter()) {}

bool TBCDField::isValidChar(char32_t c) const {
    return isSignOrDigit(c) || c == m_decimalSeparator;
}

char32_t TBCDField::typedCharacter(char32_t key) const { return key == U'.' ? m_pointKey : key; }

// The common reading step of the BCD accessors: the value as a whole number of ten-thousandths, so
// "12.5" gives 125000. With 64 bits the largest value is 922337203685477.5807; a larger one
// returns false.
bool TBCDField::asTenThousandths(std::int64_t& count) const {
    const engine::Value v = value();
    const auto* b = std::get_if<engine::Bcd>(&v);
    if (b == nullptr) {
        count = 0;
        // Null counts as a readable zero; a value that is neither null nor Bcd is a failure.
        // Callers that must show null as empty text test isNull themselves.
        return !isNull() ? false : true;
    }
    TDecimal d;
    return scanFloatText(b->text, ".", d) && decimalToScaled(d, 4, count);
}

// Returns a text instead of throwing when the value cannot be read as ten-thousandths, whereas
// asString throws for such a value.
std::string TBCDField::formatValue(const engine::Value& v, bool) const {
    const auto* b = std::get_if<engine::Bcd>(&v);
    TDecimal d;
    std::int64_t count = 0;
    if (b == nullptr || !scanFloatText(b->text, ".", d) || !decimalToScaled(d, 4, count)) {
        return "BCD overflow";
    }
    return formatScaled(count, 4, decimalSeparator());
}

std::string TBCDField::asString() const {
    std::int64_t count = 0;
    if (!asTenThousandths(count)) {
        fail("Value of field '" + fieldName() + "' is out of range");
    }
    return isNull() ? std::string() : formatScaled(count, 4, decimalSeparator());
}

// With size 0 the count 9223372036854775807 rounds to 922337203685478 whole units, and that times
// 10000 exceeds 64 bits, so the value is refused although the count itself was valid.
bool TBCDField::fitsColumn(std::int64_t count) const {
    // Rounding to fewer decimals can carry the value past what reads back as ten-thousandths.
    std::int64_t scaled = roundToColumn(count);
    for (int k = std::min(std::max(size(), 0), 4); k < 4; ++k) {
        // Comparing with a tenth of the limits before multiplying keeps the signed product from
        // overflowing, which would be undefined.
        if (scaled > std::numeric_limits<std::int64_t>::max() / 10 ||
            scaled < std::numeric_limits<std::int64_t>::min() / 10) {
            return false;
        }
        scaled *= 10;
    }
    return true;
}

// The unit of the result depends on the column: 10^-size below four decimals, ten-thousandths
// otherwise. With size 2, 123450 (12.3450) becomes 1234 and 123550 becomes 1236.
std::int64_t TBCDField::roundToColumn(std::int64_t count) const {
    const int decimals = std::max(size(), 0);
    std::int64_t scaled = count;
    if (decimals < 4) {
        // The column keeps fewer decimals: round again, halves to even.
        TDecimal d;
        d.negative = count < 0;
        // The magnitude is formed in unsigned arithmetic because the smallest 64-bit integer has
        // no positive counterpart; negating it as a signed number would overflow.
        std::uint64_t mag =
            count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
        d.digits = mag == 0 ? std::string() : std::to_string(mag);
        d.exponent = -4;
        decimalToScaled(d, decimals, scaled);  // a smaller count always fits
    }
    return scaled;
}

// Builds the text from the digits of the rounded count. With size 2, -500 (-0.05) rounds to -5,
// its digit "5" is padded to "005", and the result is "-0.05". Callers first check the count with
// fitsColumn, so that the text can be read back.
engine::Value TBCDField::fromTenThousandths(std::int64_t count) const {
    const int decimals = std::max(size(), 0);
    const int scale = std::min(decimals, 4);
    const std::int64_t scaled = roundToColumn(count);
    bool negative = scaled < 0;
    std::uint64_t mag =
        negative ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
    std::string digits = std::to_string(mag);
    // Pads to at least one digit before the point. With fewer digits than `scale` the unsigned
    // subtractions below would wrap around, and the second substr would throw.
    if (digits.size() < static_cast<std::size_t>(scale) + 1) {
        digits.insert(0, static_cast<std::size_t>(scale) + 1 - digits.size(), '0');
    }
    std::string text = negative && mag != 0 ? "-" : "";
    text += digits.substr(0, digits.size() - static_cast<std::size_t>(scale));
    if (scale > 0) {
        text += "." + digits.substr(digits.size() - static_cast<std::size_t>(scale));
    }
    // The count carries four decimals, so a wider column is filled with zeros: with size 6, 12.5
    // becomes "12.500000".
    if (decimals > 4) {
        text += std::string(static_cast<std::size_t>(decimals - 4), '0');
    }
    return engine::Bcd{text};
}

engine::Value TBCDField::textToValue(const std::string& text) const {
    if (text.empty()) {
        return engine::Value();
    }
    TDecimal d;
    std::int64_t count = 0;
    // Unreadable text, a number too large for ten-thousandths and one that rounding carries too
    // far all give the same message.
    if (!scanFloatText(text, decimalSeparator(), d) || !decimalToScaled(d, 4, count) ||
        !fitsColumn(count)) {
        fail(invalidValue(text, "floating point", fieldName()));
    }
    return fromTenThousandths(count);
}

// Each branch only fills `d`; the scaling, the fit test and the building of the text are shared
// below. `out` is written only on success, and bool is refused.
bool TBCDField::convertValue(const engine::Value& in, engine::Value& out) const {
    TDecimal d;
    std::int64_t count = 0;
    if (const auto* b = std::get_if<engine::Bcd>(&in)) {
        if (!scanFloatText(b->text, ".", d)) {
            return false;
        }
    } else if (const auto* f = std::get_if<double>(&in)) {
        if (!std::isfinite(*f)) {
            return false;
        }
        // The double's 15 significant digits, as the general format writes them.
        if (!scanFloatText(formatGeneral(*f, "."), ".", d)) {
            return false;
        }
    } else if (const auto* i = std::get_if<std::int64_t>(&in)) {
        if (!scanFloatText(std::to_string(*i), ".", d)) {
            return false;
        }
    } else if (const auto* s = std::get_if<std::string>(&in)) {
        if (s->empty() || !scanFloatText(*s, decimalSeparator(), d)) {
            return false;
        }
    } else {
        return false;
    }
    // An integer can fail here too: 1000000000000000 times 10000 is beyond 64 bits.
    if (!decimalToScaled(d, 4, count) || !fitsColumn(count)) {
        return false;
    }
    out = fromTenThousandths(count);
    return true;
}

std::int64_t TBCDField::asLargeInt() const {
    std::int64_t count = 0;
    if (!asTenThousandths(count)) {
        fail("Value of field '" + fieldName() + "' is out of range");
    }
    TDecimal d;
    d.negative = count < 0;
    std::uint64_t mag =
        count < 0 ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    d.digits = mag == 0 ? std::string() : std::to_string(mag);
    d.exponent = -4;
    std::int64_t whole = 0;
    // The result needs no test: the count is divided by 10000, so its magnitude is at most
    // 922337203685478. Halves go to even, so 2.5 gives 2 and 3.5 gives 4.
    decimalToScaled(d, 0, whole);
    return whole;
}

double TBCDField::asFloat() const {
    std::int64_t count = 0;
    if (!asTenThousandths(count)) {
        fail("Value of field '" + fieldName() + "' is out of range");
    }
    // Dividing by 10000.0, which a double holds exactly, avoids the extra error of multiplying by
    // 0.0001, which it does not. Null gives 0.0.
    return static_cast<double>(count) / 10000.0;
}

}  // namespace firma
