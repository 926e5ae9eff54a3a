#include "engine/Admin.h"

#include <charconv>

#include "engine/core/Values.h"

namespace firma::engine {

using namespace detail;

namespace {

struct TypeName {
    const char* name;
    FieldType type;
    SubType sub;
};

const TypeName kTypeNames[] = {
    {"string", FieldType::String, SubType::None},
    {"fixedstring", FieldType::String, SubType::Fixed},
    {"date", FieldType::Date, SubType::None},
    {"time", FieldType::Time, SubType::None},
    {"timestamp", FieldType::Timestamp, SubType::None},
    {"bool", FieldType::Bool, SubType::None},
    {"int16", FieldType::Int16, SubType::None},
    {"int32", FieldType::Int32, SubType::None},
    {"uint16", FieldType::UInt16, SubType::None},
    {"uint32", FieldType::UInt32, SubType::None},
    {"int64", FieldType::Int64, SubType::None},
    {"uint64", FieldType::UInt64, SubType::None},
    {"autoinc", FieldType::Int32, SubType::AutoInc},
    {"float", FieldType::Float, SubType::None},
    {"money", FieldType::Float, SubType::Money},
    {"bcd", FieldType::Bcd, SubType::None},
    {"bytes", FieldType::Bytes, SubType::None},
    {"varbytes", FieldType::VarBytes, SubType::None},
    {"memo", FieldType::Blob, SubType::Memo},
    {"blob", FieldType::Blob, SubType::Binary},
    {"fmtmemo", FieldType::Blob, SubType::FmtMemo},
    {"graphic", FieldType::Blob, SubType::Graphic},
    {"ole", FieldType::Blob, SubType::Ole},
    {"typedbinary", FieldType::Blob, SubType::TypedBinary},
};

bool isBinaryBlob(const ColumnDesc& c) {
    return c.type == FieldType::Blob && c.subType != SubType::Memo && c.subType != SubType::FmtMemo;
}

std::string toHex(const std::string& bytes) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

bool fromHex(std::string_view text, std::string* out) {
    if (text.size() % 2 != 0) {
        return false;
    }
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        auto nib = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        const int h = nib(text[i]), l = nib(text[i + 1]);
        if (h < 0 || l < 0) {
            return false;
        }
        *out += static_cast<char>(h * 16 + l);
    }
    return true;
}

}  // namespace

bool fieldTypeFromName(std::string_view name, FieldType* type, SubType* subType) {
    for (const auto& t : kTypeNames) {
        if (equalsNoCase(name, t.name)) {
            *type = t.type;
            *subType = t.sub;
            return true;
        }
    }
    return false;
}

std::string fieldTypeName(FieldType type, SubType subType) {
    for (const auto& t : kTypeNames) {
        if (t.type == type && t.sub == subType) {
            return t.name;
        }
    }
    for (const auto& t : kTypeNames) {
        if (t.type == type) {
            return t.name;
        }
    }
    return "unknown";
}

ColumnDesc columnDescFor(const ColumnDef& def) {
    return makeColumnDesc(0, def.name, def.type, def.subType, def.units1, def.units2);
}

Status valueFromText(const ColumnDesc& col, std::string_view text, Value* out) {
    *out = Null{};
    if (text.empty()) {
        return Status::ok();
    }
    auto bad = [&]() {
        return Status::error(Code::InvalidValue,
                             "Field: " + col.name + " ('" + std::string(text) + "' is not a valid value)");
    };
    switch (col.type) {
    case FieldType::String: *out = std::string(text); break;
    case FieldType::Blob:
        if (isBinaryBlob(col)) {
            std::string b;
            if (!fromHex(text, &b)) {
                return bad();
            }
            *out = ByteString{b};
        } else {
            *out = std::string(text);
        }
        break;
    case FieldType::Bytes:
    case FieldType::VarBytes: {
        std::string b;
        if (!fromHex(text, &b)) {
            return bad();
        }
        *out = ByteString{b};
        break;
    }
    case FieldType::Bool:
        if (text == "1" || equalsNoCase(text, "true")) {
            *out = true;
        } else if (text == "0" || equalsNoCase(text, "false")) {
            *out = false;
        } else {
            return bad();
        }
        break;
    case FieldType::Int16:
    case FieldType::Int32:
    case FieldType::UInt16:
    case FieldType::UInt32:
    case FieldType::Int64:
    case FieldType::UInt64: {
        std::int64_t v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
            return bad();
        }
        *out = v;
        break;
    }
    case FieldType::Float: {
        double v = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), v);
        if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
            return bad();
        }
        *out = v;
        break;
    }
    case FieldType::Bcd: *out = Bcd{std::string(text)}; break;
    case FieldType::Date: {
        Date d;
        if (!parseDate(text, &d)) {
            return bad();
        }
        *out = d;
        break;
    }
    case FieldType::Time: {
        Time t;
        if (!parseTime(text, &t)) {
            return bad();
        }
        *out = t;
        break;
    }
    case FieldType::Timestamp:
    case FieldType::SqlTimestamp: {
        DateTime t;
        if (!parseDateTime(text, &t)) {
            return bad();
        }
        *out = t;
        break;
    }
    default: return bad();
    }
    // Check range, size and decimals the way a write would, and normalise (BCD).
    SqlVal sv;
    Status s = toSql(col, *out, &sv);
    if (!s) {
        return s;
    }
    *out = fromSql(col, sv);
    return Status::ok();
}

std::string valueToText(const ColumnDesc& col, const Value& v) {
    if (isNull(v)) {
        return {};
    }
    if (const auto* s = std::get_if<std::string>(&v)) {
        return *s;
    }
    if (const auto* b = std::get_if<ByteString>(&v)) {
        return toHex(b->bytes);
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        return *b ? "true" : "false";
    }
    if (const auto* i = std::get_if<std::int64_t>(&v)) {
        return std::to_string(*i);
    }
    if (const auto* d = std::get_if<double>(&v)) {
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, *d);
        return std::string(buf, r.ptr);
    }
    if (const auto* b = std::get_if<Bcd>(&v)) {
        return b->text;
    }
    if (const auto* d = std::get_if<Date>(&v)) {
        return formatDate(*d);
    }
    if (const auto* t = std::get_if<Time>(&v)) {
        return formatTime(*t);
    }
    if (const auto* t = std::get_if<DateTime>(&v)) {
        return formatDateTime(*t);
    }
    (void)col;
    return {};
}
}  // namespace firma::engine
