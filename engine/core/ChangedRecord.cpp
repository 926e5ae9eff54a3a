/*
 * Compares two rows value by value in their stored form and builds the refusal that names the
 * record when they differ. sameStoredValues gives the verdict; changedMeanwhile makes the error
 * status, whose record text comes from recordContext. Nothing here reads the database or keeps
 * state.
 */
#include "engine/core/ChangedRecord.h"

#include <cstring>

#include "engine/core/LockHolder.h"

namespace firma::engine::detail {

namespace {

constexpr std::size_t kValueLimit = 40;

std::string shownValue(const SqlVal& v) {
    switch (v.kind) {
    case SqlVal::Null: return "(empty)";
    case SqlVal::Int:
    case SqlVal::Real: return sqlLiteral(v);
    case SqlVal::Text: {
        std::string text = shownText(v.s, kValueLimit);
        // The dots mark a cut: shownText gave back fewer bytes than the value has and filled the
        // limit of 40.
        return text.size() < v.s.size() && text.size() >= kValueLimit ? text + "..." : text;
    }
    case SqlVal::Blob: return "(bytes)";
    }
    return {};
}

}  // namespace

bool sameStoredValues(const std::vector<SqlVal>& a, const std::vector<SqlVal>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const SqlVal& x = a[i];
        const SqlVal& y = b[i];
        if (x.kind != y.kind) {
            return false;
        }
        switch (x.kind) {
        case SqlVal::Null: break;
        case SqlVal::Int:
            if (x.i != y.i) {
                return false;
            }
            break;
        case SqlVal::Real:
            // Comparing the bits makes a NaN equal to itself and tells 0.0 from -0.0; == would
            // decide both the other way.
            if (std::memcmp(&x.d, &y.d, sizeof x.d) != 0) {
                return false;
            }
            break;
        case SqlVal::Text:
        case SqlVal::Blob:
            if (x.s != y.s) {
                return false;
            }
            break;
        }
    }
    return true;
}

std::string recordContext(const TableMeta& meta, const LockedRow& row) {
    std::string out;
    for (int number : meta.primaryKey) {
        const std::size_t i = static_cast<std::size_t>(number - 1);
        // Key column numbers count from 1. One number without a column or value discards the parts
        // gathered so far, so half a key never names the record and the row id is used.
        if (number < 1 || i >= meta.columns.size() || i >= row.values.size()) {
            out.clear();
            break;
        }
        out += (out.empty() ? "" : ", ") + shownText(meta.columns[i].name, kValueLimit) + " = " +
               shownValue(row.values[i]);
    }
    if (out.empty()) {
        out = "row " + std::to_string(row.rowid);
    }
    return "Record: " + out;
}

Status changedMeanwhile(const TableMeta& meta, const LockedRow& row, const std::string& context) {
    Status s = Status::error(Code::RecordChanged, recordContext(meta, row));
    if (!context.empty()) {
        s.with(context);
    }
    return s;
}

}  // namespace firma::engine::detail
