/*
 * Converts between numbers and their text for integers, floating-point values, currency amounts
 * and scaled 64-bit counts. The scan functions accept a text only when it is used up to its end,
 * and report failure by returning false. Floating text is read in two steps: scanFloatText
 * produces a normalized decimal, which is then turned into a long double or, without passing
 * through binary, into a scaled integer. Formatting of a double starts from its 15 significant
 * decimal digits, and rounding and layout work on that digit string. Separators come in as
 * parameters, so the process locale plays no part.
 */
#include "data/NumberText.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace firma {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Reads digits of `base` from s[i]; at least one; stops at the first other character. The
// magnitude saturates at `limit + 1` so that a long text cannot overflow.
bool readMagnitude(const std::string& s, std::size_t& i, int base, std::uint64_t limit,
                   std::uint64_t& mag) {
    std::size_t start = i;
    mag = 0;
    while (i < s.size()) {
        int d = base == 16 ? hexValue(s[i]) : (isDigit(s[i]) ? s[i] - '0' : -1);
        if (d < 0) {
            break;
        }
        // Once the magnitude is limit + 1 it stays there, yet further digits are still consumed,
        // so the callers' test for the end of the text keeps its meaning. With limit 2147483647
        // and 214748364 read so far, a 7 fits exactly and an 8 saturates.
        if (mag <= limit) {
            // limit + 1 cannot overflow (limit < 2^64 - 1) and marks "too large"
            if (mag > (limit - static_cast<std::uint64_t>(d)) / static_cast<std::uint64_t>(base)) {
                mag = limit + 1;
            } else {
                mag = mag * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(d);
            }
        }
        ++i;
    }
    return i > start;
}

locale_t cLocale() {
    // Created on first use and kept for the life of the program, so a changed global locale cannot
    // affect how strtold_l reads a number.
    static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Value = 0.D x 10^e with D the 15 significant digits of `value` (finite, non-zero).
void significant15(double value, std::string& digits, int& e) {
    char buf[64];
    // One digit before the point and 14 after it make the 15. For 1234.5 the text is
    // "1.23450000000000e+03", giving the digits 123450000000000 and e = 4, since 0.12345 x 10^4 is
    // 1234.5.
    auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific, 14);
    std::string s(buf, res.ptr);  // d.ddddddddddddddde[+-]XX
    auto epos = s.find('e');
    digits = s.substr(0, 1) + s.substr(2, epos - 2);
    e = std::atoi(s.c_str() + epos + 1) + 1;
}

// Rounds 0.D x 10^e to `dec` decimals, halves away from zero; the result as integer digits
// and exactly `dec` fraction digits.
void roundDigits(std::string digits, int e, int dec, std::string& intPart, std::string& frac) {
    // Number of leading digits that survive the rounding. Below 0 the value is under a tenth of
    // the last decimal's unit and becomes 0.
    long keep = static_cast<long>(e) + dec;
    std::string k;
    if (keep < 0) {
        k = "0";
    } else if (keep >= static_cast<long>(digits.size())) {
        k = digits + std::string(static_cast<std::size_t>(keep) - digits.size(), '0');
    } else {
        k = digits.substr(0, static_cast<std::size_t>(keep));
        // Decided on decimal digits, not on the binary value: 1.005 is held as slightly less than
        // 1.005, but its 15 digits are 100500000000000, so two decimals give 1.01.
        bool up = digits[static_cast<std::size_t>(keep)] >= '5';
        // With keep = 0 no digit survives, but the first one can still round up: 0.005 at two
        // decimals becomes "1" here and 0.01 after the padding below.
        if (k.empty()) {
            k = "0";
        }
        if (up) {
            std::size_t p = k.size();
            while (p > 0) {
                --p;
                if (k[p] == '9') {
                    k[p] = '0';
                } else {
                    ++k[p];
                    break;
                }
                // The carry ran through a row of nines: 9.996 at two decimals keeps "999" and
                // becomes "1000", that is 10.00.
                if (p == 0) {
                    k.insert(k.begin(), '1');
                    break;
                }
            }
        }
    }
    // At least dec + 1 digits are needed so that the split below leaves one for the integer part.
    if (k.size() < static_cast<std::size_t>(dec) + 1) {
        k.insert(0, static_cast<std::size_t>(dec) + 1 - k.size(), '0');
    }
    intPart = k.substr(0, k.size() - static_cast<std::size_t>(dec));
    frac = k.substr(k.size() - static_cast<std::size_t>(dec));
    auto nz = intPart.find_first_not_of('0');
    intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
}

std::string group(const std::string& intPart, const std::string& sep) {
    if (sep.empty() || intPart.size() <= 3) {
        return intPart;
    }
    std::string out;
    // The leading group takes what does not fill a group of three: 1234567 starts with "1", 123456
    // with "123".
    std::size_t first = intPart.size() % 3;
    if (first == 0) {
        first = 3;
    }
    out = intPart.substr(0, first);
    for (std::size_t i = first; i < intPart.size(); i += 3) {
        out += sep;
        out += intPart.substr(i, 3);
    }
    return out;
}

int clampDecimals(int d) { return std::clamp(d, 0, 18); }

}  // namespace

bool scanInteger32(const std::string& s, std::int64_t& value) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    if (i >= s.size()) {
        return false;
    }
    bool negative = false;
    bool hex = false;
    // A sign and a hexadecimal prefix exclude each other here: "-$1F" goes on to the decimal
    // reading and fails at the '$'. scanInteger64 does accept that form.
    if (s[i] == '+' || s[i] == '-') {
        negative = s[i] == '-';
        ++i;
    } else if (s[i] == '$' || s[i] == 'x' || s[i] == 'X') {
        hex = true;
        ++i;
    } else if (s[i] == '0' && i + 1 < s.size() && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    std::uint64_t mag = 0;
    if (hex) {
        if (!readMagnitude(s, i, 16, 0xFFFFFFFFull, mag) || i != s.size() || mag > 0xFFFFFFFFull) {
            return false;
        }
        // Hexadecimal names the 32-bit pattern, so "$FFFFFFFF" gives -1.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(mag));
        return true;
    }
    // The negative range reaches one further, so "-2147483648" is accepted and "2147483648" is
    // not.
    std::uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    if (!readMagnitude(s, i, 10, limit, mag) || i != s.size() || mag > limit) {
        return false;
    }
    value = negative ? -static_cast<std::int64_t>(mag) : static_cast<std::int64_t>(mag);
    return true;
}

bool scanInteger64(const std::string& s, std::int64_t& value) {
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    int base = 10;
    if (i < s.size() && s[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // The limit applies to hexadecimal as well: a pattern with the top bit set, such as
    // "$FFFFFFFFFFFFFFFF", is refused and not read as -1.
    const std::uint64_t limit = negative ? 9223372036854775808ull : 9223372036854775807ull;
    std::uint64_t mag = 0;
    if (!readMagnitude(s, i, base, limit, mag) || i != s.size() || mag > limit) {
        return false;
    }
    if (negative) {
        // 2^63 does not fit a positive int64_t, so it cannot be converted first and negated
        // afterwards.
        value = mag == 9223372036854775808ull ? std::numeric_limits<std::int64_t>::min()
                                              : -static_cast<std::int64_t>(mag);
    } else {
        value = static_cast<std::int64_t>(mag);
    }
    return true;
}

bool scanFloatText(const std::string& s, const std::string& ds, TDecimal& out) {
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::size_t intStart = i;
    while (i < n && isDigit(s[i])) {
        ++i;
    }
    std::string digits = s.substr(intStart, i - intStart);
    bool separator = false;
    std::size_t fracCount = 0;
    // The separator may be several bytes long. An empty one would match at any position, hence the
    // test before the comparison.
    if (!ds.empty() && s.compare(i, ds.size(), ds) == 0) {
        separator = true;
        i += ds.size();
        std::size_t fracStart = i;
        while (i < n && isDigit(s[i])) {
            ++i;
        }
        fracCount = i - fracStart;
        digits += s.substr(fracStart, fracCount);
    }
    // A separator without digits passes and reads as zero; "5." and ".5" pass too when '.' is the
    // separator.
    if (digits.empty() && !separator) {
        return false;
    }
    std::int64_t exp = 0;
    if (i < n && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        while (i < n && isDigit(s[i])) {
            // Stops the exponent from growing long before it could overflow, while the remaining
            // digits are still consumed. An 'E' without digits after it counts as exponent 0.
            if (exp < 1000000000) {
                exp = exp * 10 + (s[i] - '0');
            }
            ++i;
        }
        if (expNegative) {
            exp = -exp;
        }
    }
    while (i < n && s[i] == ' ') {
        ++i;
    }
    if (i != n) {
        return false;
    }
    auto nz = digits.find_first_not_of('0');
    if (nz == std::string::npos) {
        out = TDecimal{};
        return true;
    }
    digits.erase(0, nz);
    // Moves the fraction into the exponent, then strips trailing zeros. "12.50E3" has the digits
    // 1250 and exponent 3 - 2 = 1; dropping one zero leaves 125 with exponent 2, which is 12500.
    exp -= static_cast<std::int64_t>(fracCount);
    auto last = digits.find_last_not_of('0');
    exp += static_cast<std::int64_t>(digits.size() - 1 - last);
    digits.erase(last + 1);
    out.negative = negative;
    out.digits = digits;
    out.exponent = exp;
    return true;
}

bool decimalToLongDouble(const TDecimal& d, long double& out) {
    if (d.digits.empty()) {
        out = 0;
        return true;
    }
    // The value is 0.DIGITS x 10^magnitude, so digit count and exponent together decide about the
    // range. Extreme values are settled here without building a text.
    std::int64_t magnitude = static_cast<std::int64_t>(d.digits.size()) + d.exponent;
    if (magnitude > 4933) {
        return false;
    }
    if (magnitude < -4960) {
        out = 0;
        return true;
    }
    // Digits and exponent alone, as in "-125e2", so no decimal separator is needed.
    std::string text = (d.negative ? "-" : "") + d.digits + "e" + std::to_string(d.exponent);
    out = strtold_l(text.c_str(), nullptr, cLocale());
    return !std::isinf(out);
}

bool decimalToScaled(const TDecimal& d, int decimals, std::int64_t& out) {
    if (d.digits.empty()) {
        out = 0;
        return true;
    }
    const std::uint64_t limit = d.negative ? 9223372036854775808ull : 9223372036854775807ull;
    // Rounding is half to even, unlike roundDigits. With two decimals 12.345 has k = -1: "1234" is
    // kept, the dropped 5 is exactly half and the 4 is even, so the result is 1234; 12.355 keeps
    // "1235", which is odd, and gives 1236.
    std::int64_t k = d.exponent + decimals;  // value = digits x 10^k units
    std::string kept;
    bool up = false;
    const auto len = static_cast<std::int64_t>(d.digits.size());
    if (k >= 0) {
        // An int64_t has at most 19 digits. The test must come before the zeros are appended,
        // because k can run into the billions.
        if (len + k > 19) {
            return false;
        }
        kept = d.digits + std::string(static_cast<std::size_t>(k), '0');
    } else if (len + k <= 0) {
        // Everything is dropped; only a value above half a unit rounds up.
        if (len + k == 0) {
            char first = d.digits[0];
            bool rest = d.digits.find_first_not_of('0', 1) != std::string::npos;
            up = first > '5' || (first == '5' && rest);  // exactly half goes to the even 0
        }
    } else {
        // Here k is negative and len + k positive, so at least one digit is kept and at least one
        // dropped; kept.back() and d.digits[cut] both exist.
        auto cut = static_cast<std::size_t>(len + k);
        kept = d.digits.substr(0, cut);
        char first = d.digits[cut];
        bool rest = d.digits.find_first_not_of('0', cut + 1) != std::string::npos;
        bool odd = (kept.back() - '0') % 2 == 1;
        up = first > '5' || (first == '5' && (rest || odd));
        if (kept.size() > 19) {
            return false;
        }
    }
    std::uint64_t mag = 0;
    for (char c : kept) {
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, so mag cannot pass the limit of its sign.
        if (mag > (limit - digit) / 10) {
            return false;
        }
        mag = mag * 10 + digit;
    }
    if (up) {
        // Rounding up can be the step that leaves the range, so it needs its own test.
        if (mag >= limit) {
            return false;
        }
        ++mag;
    }
    if (d.negative) {
        out = mag == 9223372036854775808ull ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(mag);
    } else {
        out = static_cast<std::int64_t>(mag);
    }
    return true;
}

std::string formatGeneral(double value, const std::string& ds) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    // Also catches negative zero, which thus shows no sign, and keeps zero away from
    // significant15.
    if (value == 0) {
        return "0";
    }
    std::string digits;
    int e = 0;
    significant15(value, digits, e);
    auto last = digits.find_last_not_of('0');
    digits.erase(last + 1);
    std::string out = value < 0 ? "-" : "";
    // Plain notation covers 0.0001 (e = -3) up to 15 integer digits. Beyond that comes the
    // exponent form: 0.00001 gives "1E-5" and 1e15 gives "1E15".
    if (e >= -3 && e <= 15) {
        if (e <= 0) {
            out += "0" + ds + std::string(static_cast<std::size_t>(-e), '0') + digits;
        } else {
            auto ue = static_cast<std::size_t>(e);
            // No fraction left: 1200 has the digits "12" and e = 4, so two zeros are filled in and
            // no separator is written.
            if (digits.size() <= ue) {
                out += digits + std::string(ue - digits.size(), '0');
            } else {
                out += digits.substr(0, ue) + ds + digits.substr(ue);
            }
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) {
            out += ds + digits.substr(1);
        }
        out += "E";
        out += std::to_string(e - 1);  // carries its own "-"
    }
    return out;
}

std::string formatFixed(double value, int decimals, const std::string& ds, const std::string& ts) {
    if (!std::isfinite(value)) {
        return formatGeneral(value, ds);
    }
    int dec = clampDecimals(decimals);
    std::string intPart = "0", frac(static_cast<std::size_t>(dec), '0');
    if (value != 0) {
        std::string digits;
        int e = 0;
        significant15(value, digits, e);
        roundDigits(digits, e, dec, intPart, frac);
    }
    // The sign depends on the rounded digits, so -0.001 at two decimals shows as 0.00 without a
    // minus.
    bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
    std::string out = (value < 0 && !zero) ? "-" : "";
    out += group(intPart, ts);
    if (dec > 0) {
        out += ds + frac;
    }
    return out;
}

std::string formatCurrency(double value, const TRegionalSettings& s) {
    // From 1e15 on the integer part has more digits than the 15 that significant15 delivers; such
    // amounts appear in general form without the currency string.
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        return formatGeneral(value, s.decimalSeparator);
    }
    std::string number =
        formatFixed(std::fabs(value), s.currencyDecimals, s.decimalSeparator, s.thousandSeparator);
    const std::string& c = s.currencyString;
    // The number was made from the absolute value, so the sign has to come from the layout below.
    // An amount that rounds to zero takes the positive layout.
    bool negative = value < 0 && number.find_first_of("123456789") != std::string::npos;
    if (!negative) {
        switch (std::clamp(s.currencyFormat, 0, 3)) {
            case 0: return c + number;
            case 1: return number + c;
            case 2: return c + " " + number;
            default: return number + " " + c;
        }
    }
    const std::string& n = number;
    // The clamp sends larger settings to 15, the default case. With "$" and two decimals, -5 gives
    // "($5.00)" for 0, "-$5.00" for 1 and "5.00- $" for 13.
    switch (std::clamp(s.negCurrFormat, 0, 15)) {
        case 0: return "(" + c + n + ")";
        case 1: return "-" + c + n;
        case 2: return c + "-" + n;
        case 3: return c + n + "-";
        case 4: return "(" + n + c + ")";
        case 5: return "-" + n + c;
        case 6: return n + "-" + c;
        case 7: return n + c + "-";
        case 8: return "-" + n + " " + c;
        case 9: return "-" + c + " " + n;
        case 10: return n + " " + c + "-";
        case 11: return c + " " + n + "-";
        case 12: return c + " -" + n;
        case 13: return n + "- " + c;
        case 14: return "(" + c + " " + n + ")";
        default: return "(" + n + " " + c + ")";
    }
}

std::string formatCurrencyEdit(double value, const TRegionalSettings& s) {
    if (!std::isfinite(value) || std::fabs(value) >= 1e15) {
        return formatGeneral(value, s.decimalSeparator);
    }
    // Without grouping and currency string the text stays readable for scanFloatText, which
    // accepts neither.
    return formatFixed(value, s.currencyDecimals, s.decimalSeparator, std::string());
}

std::string formatScaled(std::int64_t count, int scale, const std::string& ds) {
    bool negative = count < 0;
    // Negated as unsigned, because the smallest int64_t has no positive counterpart; its magnitude
    // comes out as 2^63.
    std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(count);
    std::string s = std::to_string(mag);
    auto us = static_cast<std::size_t>(std::max(scale, 0));
    // Leading zeros make room for the split: -5 with scale 2 becomes "005" and then "-0.05".
    if (s.size() < us + 1) {
        s.insert(0, us + 1 - s.size(), '0');
    }
    std::string intPart = s.substr(0, s.size() - us);
    std::string frac = s.substr(s.size() - us);
    // Trailing zeros of the fraction go, and the separator with them if nothing remains: with
    // scale 2, 1250 gives 12.5 and 1200 gives 12.
    auto last = frac.find_last_not_of('0');
    frac = last == std::string::npos ? std::string() : frac.substr(0, last + 1);
    std::string out = negative ? "-" : "";
    out += intPart;
    if (!frac.empty()) {
        out += ds + frac;
    }
    return out;
}

}  // namespace firma
