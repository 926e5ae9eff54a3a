#include "engine/pg/ColumnTypes.h"

#include <cstdlib>

namespace firma::engine::detail {

namespace {

bool isText(const ColumnDesc& col) {
    return col.type == FieldType::String ||
           (col.type == FieldType::Blob &&
            (col.subType == SubType::Memo || col.subType == SubType::FmtMemo));
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return 0;
}

// "HH:MM:SS" with no, or up to six, decimals -> "HH:MM:SS.mmm".
void toMilliseconds(std::string_view text, std::string* out) {
    const std::size_t dot = text.find('.');
    out->assign(text.substr(0, dot));
    std::string frac = dot == std::string_view::npos ? std::string() : std::string(text.substr(dot + 1));
    frac.resize(3, '0');
    *out += '.';
    *out += frac;
}

}  // namespace

std::string pgColumnType(const ColumnDesc& col) {
    switch (col.type) {
    case FieldType::String:
        return (col.units1 > 0 ? "varchar(" + std::to_string(col.units1) + ")" : std::string("text")) +
               " COLLATE \"C\"";
    case FieldType::Bool: return "boolean";
    case FieldType::Int16: return "smallint";
    case FieldType::Int32:
    case FieldType::UInt16: return "integer";
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: return "bigint";
    case FieldType::Float: return "double precision";
    case FieldType::Bcd:
        return col.units1 > 0
                   ? "numeric(" + std::to_string(col.units1) + ", " + std::to_string(col.units2) + ")"
                   : std::string("numeric");
    case FieldType::Date: return "date";
    case FieldType::Time: return "time(3)";
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: return "timestamp(3)";
    case FieldType::Blob: return isText(col) ? "text COLLATE \"C\"" : "bytea";
    case FieldType::Bytes:
    case FieldType::VarBytes: return "bytea";
    default: return "text";
    }
}

void pgValueInto(const ColumnDesc& col, std::string_view text, SqlVal* out) {
    switch (col.type) {
    case FieldType::Bool:
        out->kind = SqlVal::Int;
        out->i = !text.empty() && text[0] == 't' ? 1 : 0;
        return;
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64:
        out->kind = SqlVal::Int;
        out->i = std::strtoll(text.data(), nullptr, 10);  // NUL-terminated
        return;
    case FieldType::Float:
        out->kind = SqlVal::Real;
        out->d = std::strtod(text.data(), nullptr);
        return;
    case FieldType::Time:
        out->kind = SqlVal::Text;
        toMilliseconds(text, &out->s);
        return;
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp:
        out->kind = SqlVal::Text;
        toMilliseconds(text, &out->s);
        return;
    case FieldType::Blob:
    case FieldType::Bytes:
    case FieldType::VarBytes:
        if (!isText(col)) {
            // "\x" and two hexadecimal digits a byte.
            out->kind = SqlVal::Blob;
            out->s.clear();
            for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
                out->s += static_cast<char>(hexDigit(text[i]) * 16 + hexDigit(text[i + 1]));
            }
            return;
        }
        break;
    default: break;
    }
    out->kind = SqlVal::Text;
    out->s.assign(text);
}

std::string pgLiteral(const SqlVal& v) {
    static const char* hex = "0123456789abcdef";
    switch (v.kind) {
    case SqlVal::Null: return "NULL";
    case SqlVal::Int:
    case SqlVal::Real: return quoteLiteral(sqlLiteral(v));
    case SqlVal::Text: return quoteLiteral(v.s);
    case SqlVal::Blob: {
        std::string out = "'\\x";
        for (unsigned char c : v.s) {
            out += hex[c >> 4];
            out += hex[c & 15];
        }
        return out + "'";
    }
    }
    return "NULL";
}

int compareDecimal(std::string_view a, std::string_view b) {
    struct Parts {
        bool negative = false;
        std::string_view whole, fraction;
    };
    auto split = [](std::string_view t) {
        Parts p;
        if (!t.empty() && (t[0] == '-' || t[0] == '+')) {
            p.negative = t[0] == '-';
            t.remove_prefix(1);
        }
        const std::size_t dot = t.find('.');
        p.whole = t.substr(0, dot);
        p.fraction = dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1);
        while (!p.whole.empty() && p.whole.front() == '0') {
            p.whole.remove_prefix(1);
        }
        while (!p.fraction.empty() && p.fraction.back() == '0') {
            p.fraction.remove_suffix(1);
        }
        if (p.whole.empty() && p.fraction.empty()) {
            p.negative = false;  // -0 is 0
        }
        return p;
    };
    const Parts x = split(a), y = split(b);
    if (x.negative != y.negative) {
        return x.negative ? -1 : 1;
    }
    int c = 0;
    if (x.whole.size() != y.whole.size()) {
        c = x.whole.size() < y.whole.size() ? -1 : 1;
    } else if (const int w = x.whole.compare(y.whole); w != 0) {
        c = w < 0 ? -1 : 1;
    } else if (const int f = x.fraction.compare(y.fraction); f != 0) {
        c = f < 0 ? -1 : 1;  // trailing zeros are gone, so a prefix is the smaller
    }
    return x.negative ? -c : c;
}

const std::string& PgDialect::rowid() {
    static const std::string column = "firma_rowid";
    return column;
}

void PgDialect::placeholder(std::size_t n, std::string* out) const {
    *out += '$';
    *out += std::to_string(n);
}

std::string PgDialect::orderTerm(const std::string& quotedColumn, bool descending) const {
    if (quotedColumn == rowid()) {
        return descending ? quotedColumn + " DESC" : quotedColumn;  // never NULL
    }
    return quotedColumn + (descending ? " DESC NULLS LAST" : " NULLS FIRST");
}

int PgDialect::compare(const ColumnDesc& column, const SqlVal& a, const SqlVal& b) const {
    if (column.type == FieldType::Bcd && a.kind == SqlVal::Text && b.kind == SqlVal::Text) {
        return compareDecimal(a.s, b.s);
    }
    return compareSql(a, b);
}

}  // namespace firma::engine::detail
