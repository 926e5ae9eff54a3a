/*
 * Turns a column list such as "Naim:string(40):key, Cena:money:required" into ColumnSpec records,
 * and engine column descriptions back into type words. Parsing goes from the outside in: the list
 * is cut at its commas, each piece at its colons, and the type word is looked up in a table that
 * also serves the way back. The pieces are views into the caller's text, which must stay alive
 * during the call; what reaches the result is copied. A failure travels as false plus a message,
 * in front of which parseColumn() puts the column's name. A default is converted last, because its
 * reading depends on the type and size.
 */
#include "tools/ColumnSpec.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "tools/ValueText.h"

namespace firma::tools {

using engine::FieldType;
using engine::SubType;

namespace {

// What may stand in parentheses after a type word. None refuses parentheses, One demands a number
// of at least 1, and DigitsDecimals demands digits and accepts decimals after a comma, so bcd(10)
// is the same as bcd(10,0).
enum class Sizes { None, One, DigitsDecimals };

// One row of the table that both directions use. Words must be in lower case here, since
// parseType() lowers the user's word before it compares; several words may share one type and
// subtype, as int32 and integer do.
struct TypeWord {
    const char* word;
    FieldType type;
    SubType subType;
    Sizes sizes;
};

// The first word of each type is the one typeWordOf() gives back.
const TypeWord kTypeWords[] = {
    {"string", FieldType::String, SubType::None, Sizes::One},
    {"char", FieldType::String, SubType::Fixed, Sizes::One},
    {"date", FieldType::Date, SubType::None, Sizes::None},
    {"time", FieldType::Time, SubType::None, Sizes::None},
    {"timestamp", FieldType::Timestamp, SubType::None, Sizes::None},
    {"datetime", FieldType::Timestamp, SubType::None, Sizes::None},
    {"sqltimestamp", FieldType::SqlTimestamp, SubType::None, Sizes::None},
    {"bool", FieldType::Bool, SubType::None, Sizes::None},
    {"logical", FieldType::Bool, SubType::None, Sizes::None},
    {"int16", FieldType::Int16, SubType::None, Sizes::None},
    {"smallint", FieldType::Int16, SubType::None, Sizes::None},
    {"int32", FieldType::Int32, SubType::None, Sizes::None},
    {"integer", FieldType::Int32, SubType::None, Sizes::None},
    {"autoinc", FieldType::Int32, SubType::AutoInc, Sizes::None},
    {"uint16", FieldType::UInt16, SubType::None, Sizes::None},
    {"word", FieldType::UInt16, SubType::None, Sizes::None},
    {"uint32", FieldType::UInt32, SubType::None, Sizes::None},
    {"int64", FieldType::Int64, SubType::None, Sizes::None},
    {"largeint", FieldType::Int64, SubType::None, Sizes::None},
    {"uint64", FieldType::UInt64, SubType::None, Sizes::None},
    {"float", FieldType::Float, SubType::None, Sizes::None},
    {"money", FieldType::Float, SubType::Money, Sizes::None},
    {"bcd", FieldType::Bcd, SubType::None, Sizes::DigitsDecimals},
    {"bytes", FieldType::Bytes, SubType::None, Sizes::One},
    {"varbytes", FieldType::VarBytes, SubType::None, Sizes::One},
    {"memo", FieldType::Blob, SubType::Memo, Sizes::None},
    {"fmtmemo", FieldType::Blob, SubType::FmtMemo, Sizes::None},
    {"binary", FieldType::Blob, SubType::Binary, Sizes::None},
    {"blob", FieldType::Blob, SubType::Binary, Sizes::None},
    {"graphic", FieldType::Blob, SubType::Graphic, Sizes::None},
    {"ole", FieldType::Blob, SubType::Ole, Sizes::None},
    {"typedbinary", FieldType::Blob, SubType::TypedBinary, Sizes::None},
};

// The check and its message both use this limit, but columnSpecHelp() spells out "1 to 32" by
// itself and has to be changed along with it.
constexpr int kMaxBcdDigits = 32;

// Folds case byte by byte. The cast to unsigned char is needed because tolower() is undefined for
// most negative values, and the bytes of non-ASCII UTF-8 letters are negative where char is
// signed.
std::string lowered(std::string_view s) {
    std::string out;
    for (char c : s) {
        out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    }
    return out;
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

// Splits at `sep` outside parentheses and double quotes.
bool splitTopLevel(std::string_view s, char sep, std::vector<std::string_view>* parts,
                   std::string* error) {
    // The depth keeps the comma in bcd(10,2) from splitting, as it is met at depth 1. A doubled
    // quote inside a quoted text needs no case of its own: the first one ends the quoted state and
    // the second starts it again, with nothing in between.
    int depth = 0;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (quoted) {
            if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            ++depth;
        } else if (c == ')') {
            --depth;
        } else if (c == sep && depth == 0) {
            parts->push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (quoted) {
        *error = "a quoted default value is not closed";
        return false;
    }
    if (depth != 0) {
        *error = "unbalanced parentheses";
        return false;
    }
    // The last piece has no separator after it and is added even when empty, so success gives at
    // least one piece: an empty text gives one empty piece, "A:date," gives two.
    parts->push_back(s.substr(start));
    return true;
}

// from_chars() stops at the first character it cannot use, so "12x" would pass as 12 without the
// comparison of end. A number too large for int is reported in ec.
bool parseNumber(std::string_view s, int* out) {
    s = trimmed(s);
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// Finds the word in kTypeWords and fills type, subtype, size and decimals. On failure col may
// already be partly filled, so it must not be used then.
bool parseType(std::string_view text, ColumnSpec* col, std::string* error) {
    std::string_view word = text;
    std::string_view args;
    bool hasArgs = false;
    std::size_t open = text.find('(');
    if (open != std::string_view::npos) {
        // The text holds at least the '(' here, so back() is valid. With ')' as the last character
        // the cut below is exact: in "string(40)" the '(' is at 6 and the length is 10, so args
        // gets 10 - 6 - 2 = 2 characters, "40".
        if (text.back() != ')') {
            *error = "type '" + std::string(text) + "' should end with ')'";
            return false;
        }
        word = trimmed(text.substr(0, open));
        args = text.substr(open + 1, text.size() - open - 2);
        hasArgs = true;
    }
    std::string key = lowered(word);
    const TypeWord* found = nullptr;
    for (const auto& t : kTypeWords) {
        if (key == t.word) {
            found = &t;
        }
    }
    if (!found) {
        *error = "unknown type '" + std::string(word) + "'";
        return false;
    }
    col->type = found->type;
    col->subType = found->subType;
    switch (found->sizes) {
        case Sizes::None:
            if (hasArgs) {
                *error = "type " + key + " takes no size";
                return false;
            }
            return true;
        case Sizes::One:
            if (!hasArgs || !parseNumber(args, &col->size) || col->size < 1) {
                *error = "type " + key + " needs a size of at least 1, as in " + key + "(20)";
                return false;
            }
            return true;
        case Sizes::DigitsDecimals: {
            // Without a comma, substr() takes all the arguments and decimals keeps its default of
            // 0. With one, all that follows the first comma must be a single number, so
            // bcd(10,2,1) fails on "2,1".
            std::size_t comma = args.find(',');
            bool ok = hasArgs && parseNumber(args.substr(0, comma), &col->size);
            if (ok && comma != std::string_view::npos) {
                ok = parseNumber(args.substr(comma + 1), &col->decimals);
            }
            if (!ok || col->size < 1 || col->size > kMaxBcdDigits || col->decimals < 0 ||
                col->decimals > col->size) {
                *error = "type bcd needs digits from 1 to " + std::to_string(kMaxBcdDigits) +
                         " and decimals from 0 to the digits, as in bcd(10,2)";
                return false;
            }
            return true;
        }
    }
    return true;
}

// A default value: a double-quoted text (quotes inside doubled) or the bare rest.
bool unquoteDefault(std::string_view raw, std::string* out, std::string* error) {
    raw = trimmed(raw);
    out->clear();
    if (raw.empty() || raw.front() != '"') {
        out->assign(raw);
        return true;
    }
    for (std::size_t i = 1; i < raw.size(); ++i) {
        // A quote belongs to the text only when another follows it. In "a""b" the quote at index 2
        // sees the one at 3, adds one quote and skips both; the quote at 5 then closes the value,
        // which is a"b.
        if (raw[i] == '"') {
            if (i + 1 < raw.size() && raw[i + 1] == '"') {
                out->push_back('"');
                ++i;
                continue;
            }
            if (!trimmed(raw.substr(i + 1)).empty()) {
                *error = "text after the closing quote of a default value";
                return false;
            }
            return true;
        }
        out->push_back(raw[i]);
    }
    *error = "a quoted default value is not closed";
    return false;
}

// Works in three passes: cut the text, read the type and flags, convert the default. The number
// counts columns from 1; it replaces the name in the message when there is none, and goes into the
// description that the default is converted with.
bool parseColumn(std::string_view item, int number, ColumnSpec* col, std::string* error) {
    std::size_t colon = item.find(':');
    col->name = std::string(trimmed(item.substr(0, colon)));
    if (col->name.empty()) {
        *error = "column " + std::to_string(number) + ": the name is missing";
        return false;
    }
    const std::string where = "column '" + col->name + "': ";
    if (col->name.find('"') != std::string::npos || utf8Length(col->name) < 0) {
        *error = where + "a name may not hold a double quote and must be UTF-8";
        return false;
    }
    if (colon == std::string_view::npos) {
        *error = where + "the type is missing (NAME:TYPE)";
        return false;
    }
    std::string_view rest = item.substr(colon + 1);
    // The type, then flags up to an unquoted default, which takes the rest of the column.
    std::vector<std::string_view> parts;
    std::string_view defaultRaw;
    bool hasDefault = false;
    // Each turn takes the text up to the next colon outside quotes: "string(40):key" gives the
    // parts string(40) and key, the first being the type and the others flags. A quoted default is
    // cut out and the loop goes on behind it, while a bare one ends the loop.
    for (;;) {
        std::size_t next = std::string_view::npos;
        bool quoted = false;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i] == '"') {
                quoted = !quoted;
            } else if (rest[i] == ':' && !quoted) {
                next = i;
                break;
            }
        }
        std::string_view part = trimmed(rest.substr(0, next));
        if (!parts.empty() &&
            lowered(part.substr(0, std::min<std::size_t>(8, part.size()))) == "default=") {
            // The value is taken from rest and not from part, because a bare default may hold
            // colons: in "default=14:05:00" part ends after 14, while rest has the whole time. The
            // 8 is the length of "default="; both views are trimmed, so they start at the same
            // character.
            std::string_view value = trimmed(rest).substr(8);
            if (!value.empty() && value.front() == '"') {
                // A quoted value ends at its closing quote; flags may follow.
                std::size_t close = 1;
                while (close < value.size()) {
                    if (value[close] == '"') {
                        if (close + 1 < value.size() && value[close + 1] == '"') {
                            close += 2;
                            continue;
                        }
                        break;
                    }
                    ++close;
                }
                std::string_view after =
                    close < value.size() ? value.substr(close + 1) : std::string_view();
                // Doubled quotes stay doubled here, as unquoteDefault() reduces them. When no
                // closing quote was found, close equals value.size() and min() keeps the cut
                // within the text.
                defaultRaw = value.substr(0, std::min(close + 1, value.size()));
                hasDefault = true;
                after = trimmed(after);
                if (after.empty()) {
                    break;
                }
                if (after.front() != ':') {
                    *error = where + "text after the closing quote of a default value";
                    return false;
                }
                rest = after.substr(1);
                continue;
            }
            defaultRaw = value;
            hasDefault = true;
            break;
        }
        parts.push_back(part);
        if (next == std::string_view::npos) {
            break;
        }
        rest = rest.substr(next + 1);
    }
    if (parts.empty() || parts[0].empty()) {
        *error = where + "the type is missing (NAME:TYPE)";
        return false;
    }
    std::string typeError;
    if (!parseType(parts[0], col, &typeError)) {
        *error = where + typeError;
        return false;
    }
    for (std::size_t i = 1; i < parts.size(); ++i) {
        std::string flag = lowered(parts[i]);
        if (flag == "key") {
            col->key = true;
        } else if (flag == "required") {
            col->required = true;
        } else if (flag.empty()) {
            *error = where + "an empty flag";
            return false;
        } else {
            *error = where + "unknown flag '" + std::string(parts[i]) +
                     "' (key, required or default=VALUE)";
            return false;
        }
    }
    // Checked only now because the flag and the type must both be known, and it holds for each
    // subtype of Blob.
    if (col->key && col->type == FieldType::Blob) {
        *error = where + "a large object cannot be part of the primary key";
        return false;
    }
    if (hasDefault) {
        if (col->subType == SubType::AutoInc) {
            *error = where + "an autoincrement column cannot have a default";
            return false;
        }
        std::string text, valueError;
        if (!unquoteDefault(defaultRaw, &text, &valueError)) {
            *error = where + valueError;
            return false;
        }
        engine::Value value;
        // The conversion needs the type and sizes, so parseType() must have filled col before this
        // point.
        if (!textToValue(columnDescOf(*col, number), text, &value, &valueError)) {
            *error = where + "default '" + text + "' is " + valueError;
            return false;
        }
        col->defaultValue = std::move(value);
    }
    return true;
}

}  // namespace

// Columns are added one at a time, so after a failure out may hold those before the faulty one;
// callers must go by the return value.
bool parseColumnSpec(std::string_view text, std::vector<ColumnSpec>* out, std::string* error) {
    out->clear();
    std::vector<std::string_view> items;
    if (!splitTopLevel(text, ',', &items, error)) {
        return false;
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
        // An empty list arrives as one blank item and a trailing comma as a blank last one, so
        // "A:date," is refused with "column 2 is empty".
        if (trimmed(items[i]).empty()) {
            if (items.size() == 1) {
                *error = "no columns given";
            } else {
                *error = "column " + std::to_string(i + 1) + " is empty";
            }
            return false;
        }
        ColumnSpec col;
        if (!parseColumn(items[i], static_cast<int>(i + 1), &col, error)) {
            return false;
        }
        for (const auto& earlier : *out) {
            if (lowered(earlier.name) == lowered(col.name)) {
                *error = "column '" + col.name + "' is given twice";
                return false;
            }
        }
        out->push_back(std::move(col));
    }
    return true;
}

// Carries over what describes the values: the size becomes units1 and the decimals units2, both 0
// for types without sizes. The key and required marks and the default are not carried over.
engine::ColumnDesc columnDescOf(const ColumnSpec& column, int number) {
    engine::ColumnDesc d;
    d.number = number;
    d.name = column.name;
    d.type = column.type;
    d.subType = column.subType;
    d.units1 = column.size;
    d.units2 = column.decimals;
    return d;
}

// The first row that fits wins, so the order of kTypeWords decides the word: Blob with subtype
// Binary comes back as binary, not blob. A pair without a row ends as plain "blob" or as "type"
// and a number, and parseType() would not accept the latter.
std::string typeWordOf(const engine::ColumnDesc& col) {
    for (const auto& t : kTypeWords) {
        if (t.type == col.type && t.subType == col.subType) {
            std::string word = t.word;
            if (t.sizes == Sizes::One) {
                word += "(" + std::to_string(col.units1) + ")";
            } else if (t.sizes == Sizes::DigitsDecimals) {
                word += "(" + std::to_string(col.units1) + "," + std::to_string(col.units2) + ")";
            }
            return word;
        }
    }
    if (col.type == FieldType::Blob) {
        return "blob";
    }
    return "type " + std::to_string(static_cast<int>(col.type));
}

// The text is a literal with static lifetime, so nobody frees it. It lists the type words by hand,
// and a row added to kTypeWords has to be written in here too.
const char* columnSpecHelp() {
    return R"(Columns are given as NAME:TYPE[:FLAG]..., separated by commas:
  --columns "Naim:string(40):key, Cena:money:required, Kolvo:int32:default=0"

Types (words are read without regard to letter case):
  string(N)      text of up to N characters     char(N)        fixed-length text of N
  date           2024-03-15                     time           14:05:00 or 14:05:00.250
  timestamp      2024-03-15 14:05:00            sqltimestamp   as timestamp
  bool           true or false (logical)
  int16          16-bit signed (smallint)       uint16         16-bit unsigned (word)
  int32          32-bit signed (integer)        uint32         32-bit unsigned
  int64          64-bit signed (largeint)       uint64         0 to 9223372036854775807
  autoinc        number from 1 to 2147483647 that the table assigns
  float          floating point                 money          floating point holding money
  bcd(P,S)       exact decimal of P digits (1 to 32), S of them after the point
  bytes(N)       N bytes                        varbytes(N)    up to N bytes
  memo           long text                      fmtmemo        formatted long text
  binary         large binary object (blob)     graphic        picture
  ole            embedded object                typedbinary    typed binary object
Flags:
  key            part of the primary key (several key columns form it in the order given)
  required       a row must give this column a value
  default=VALUE  the value a new row gets; quote it ("...") if it holds a comma or
                 a colon, or put it last: a bare value runs to the end of its column
Values are written as in CSV files: '.' for decimals, true/false, hexadecimal bytes.
)";
}

}  // namespace firma::tools
