// Inside the server driver: how each engine column type is kept in a PostgreSQL table, values
// to and from the server's text forms, and the SQL dialect the keyset speaks there.
//
// Column types (nothing is lost either way; sizes and kinds also stay in the metadata):
//   String (also fixed)      varchar(n) COLLATE "C"  (text COLLATE "C" without a size)
//   Memo, FmtMemo            text COLLATE "C"
//   Bool                     boolean
//   Int16                    smallint
//   Int32, AutoInc, UInt16   integer
//   UInt32, Int64, UInt64    bigint
//   Float, Money             double precision
//   Bcd (p, s)               numeric(p, s)
//   Date                     date
//   Time                     time(3)
//   Timestamp                timestamp(3) (without time zone)
//   Bytes, VarBytes, binary large objects   bytea
// Texts compare by their bytes (collation "C"), as the table-file driver compares them.
//
// Values travel in their stored forms (engine/core/Values.h): dates, times and
// timestamps as ISO texts to the millisecond, decimals as their exact text, logicals as 0 / 1,
// bytes as bytes. So both drivers check, compare and convert values with the same code.
#pragma once

#include <string>
#include <string_view>

#include "engine/core/Keyset.h"
#include "engine/core/TableDefinition.h"

namespace firma::engine::detail {

// The column's PostgreSQL type, as CREATE TABLE writes it.
std::string pgColumnType(const ColumnDesc& col);

// The stored form of a (non-NULL) value as the server writes it in text form. False when the
// text is not, exactly, a value of the column's type (a column whose type someone changed on the
// server, holding 'abc' where a number belongs, or a number a double cannot hold): such a value
// is never read as something else.
bool pgValueInto(const ColumnDesc& col, std::string_view text, SqlVal* out);

// A value as an SQL literal (for DEFAULT clauses): a quoted text the column type reads.
std::string pgLiteral(const SqlVal& v);

// Exact decimal texts compared by value ("10.00" after "9.5").
int compareDecimal(std::string_view a, std::string_view b);

// PostgreSQL's SQL: "$n" placeholders, the column firma_rowid as the row number, NULL first
// ascending by NULLS FIRST (the driver's indexes are made so), row values that seek on the
// row id, decimals compared by value.
class PgDialect final : public SqlDialect {
public:
    static const std::string& rowid();
    void placeholder(std::size_t n, std::string* out) const override;
    const std::string& rowidColumn() const override { return rowid(); }
    std::string orderTerm(const std::string& quotedColumn, bool descending) const override;
    bool rowValueSeeksRowid() const override { return true; }
    // Samples further apart than on a table file: a later jump then skips up to 4 095 rows on
    // the server (about half a millisecond), while taking the samples costs little more than
    // an OFFSET over the same rows (each sample is one seek of the order's index).
    std::int64_t sampleStep() const override { return 4096; }
    std::size_t samplesPerQuery() const override { return 32; }
    int compare(const ColumnDesc& column, const SqlVal& a, const SqlVal& b) const override;
};

}  // namespace firma::engine::detail
