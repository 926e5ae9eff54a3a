// Number texts: integer text, the general format with 15 significant digits, currency and fixed
// texts, and reading of floating point texts. Independent of the C library's locale: the
// separators are passed in.
#pragma once

#include <cstdint>
#include <string>

#include "data/Regional.h"

namespace firma {

// Integer text as the 16- and 32-bit kinds read it: leading blanks; then an optional sign and
// decimal digits within the 32-bit range, or (no sign) "$", "x", "X", "0x", "0X" and up to
// FFFFFFFF hexadecimal, read as two's complement. Nothing may follow. False when not readable.
bool scanInteger32(const std::string& text, std::int64_t& value);
// The same for 64 bits: leading blanks, an optional sign, decimal digits or "$"/"0x"/"0X" and
// hexadecimal digits, within the 64-bit range.
bool scanInteger64(const std::string& text, std::int64_t& value);

// A decimal number read from text: value = (negative ? -1 : 1) * digits * 10^exponent, digits
// without leading zeros ("" for zero).
struct TDecimal {
    bool negative = false;
    std::string digits;
    std::int64_t exponent = 0;
};

// Floating point text: blanks, optional sign, digits, optionally the decimal separator and
// digits, optionally "E"/"e", an optional sign and digits, blanks; at least one digit or the
// decimal separator before the exponent part. False when the text breaks these rules.
bool scanFloatText(const std::string& text, const std::string& decimalSeparator, TDecimal& out);

// The value in extended precision; false when it is too large to compute.
bool decimalToLongDouble(const TDecimal& d, long double& out);

// The value rounded to `decimals` decimals, halves to the even neighbour, as a count of
// 10^-decimals units; false when the count does not fit in 64 bits.
bool decimalToScaled(const TDecimal& d, int decimals, std::int64_t& out);

// General format with 15 significant digits: plain notation for exponents -3 to 15, otherwise
// scientific ("1E15", "1.5E20", "1E-5"). "NAN", "INF", "-INF" for the non-numbers.
std::string formatGeneral(double value, const std::string& decimalSeparator);

// The value rounded to `decimals` decimals: "-" for negative values, integer digits grouped by
// `thousandSeparator` when it is not empty, the decimal separator and exactly `decimals` digits.
std::string formatFixed(double value, int decimals, const std::string& decimalSeparator,
                        const std::string& thousandSeparator);

// Display text of a Currency value and its edit text, by the settings.
std::string formatCurrency(double value, const TRegionalSettings& settings);
std::string formatCurrencyEdit(double value, const TRegionalSettings& settings);

// A count of 10^-scale units as plain decimal, trailing fraction zeros dropped.
std::string formatScaled(std::int64_t count, int scale, const std::string& decimalSeparator);

}  // namespace firma
