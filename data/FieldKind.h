// The kinds of fields, which engine column types give which kind, and the factory that makes a
// field of a kind.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engine/Types.h"

namespace firma {

class TField;
class TFieldOwner;

enum class FieldKind {
    String,
    SmallInt,
    Word,
    Integer,
    AutoInc,
    LargeInt,
    Float,
    Currency,
    BCD,
    Boolean,
    Date,
    Time,
    DateTime,
    SQLTimeStamp,
    Bytes,
    VarBytes,
    Blob,
    Memo,
    Graphic,
    FmtMemo,
    NativeOle,
    XBaseOle,
    TypedBinary,
    OraBlob,
    OraClob,
};

// The kind's name as messages and the "(%s)" texts of large objects use it: "Memo", "Blob".
const char* fieldKindName(FieldKind kind);

// The kinds without a text form: Bytes, VarBytes and every large-object kind. They are never
// edited as text (a grid's editor shows their text but takes no change), and the one list of
// them is this.
bool isBinaryKind(FieldKind kind);
// The large-object kinds only (Blob, Memo, Graphic, ...).
bool isBlobKind(FieldKind kind);

// The kind a column becomes, or nullopt when the column gets no field: a character string or
// byte column of size 0, a 16-bit integer whose stored length is not 2 bytes, the structured
// types and every unknown type.
std::optional<FieldKind> fieldKindFor(const engine::ColumnDesc& column);

// What a field is made from (the table's field definition).
struct TFieldDef {
    std::string name;   // unique within the table, already in the program's character set
    FieldKind kind = FieldKind::String;
    int size = 0;       // String: characters; BCD: decimal places; Bytes/VarBytes: bytes
    int precision = 0;  // BCD: total digits
    bool required = false;
    bool readOnly = false;
    bool fixedLength = false;  // fixed-length character column
    int fieldNo = 0;           // 1-based column number in the owner's records
};

// The size and precision a column's field gets, by the kind table: characters or bytes from
// units1; for BCD the decimal places (units2) as size and the total digits (units1) as precision.
void fieldSizeFor(const engine::ColumnDesc& column, FieldKind kind, int& size, int& precision);

// Makes the field object of `def.kind`. The field keeps a reference to `owner`.
std::unique_ptr<TField> createField(TFieldOwner& owner, const TFieldDef& def);

}  // namespace firma
