// CSV files as firma-admin reads and writes them: RFC 4180, UTF-8, one header row of field names.
//
// A cell that was quoted in the file stays distinguishable from a bare one, so that an empty bare
// cell can mean null while "" means an empty text. The writer mirrors that: null is written as
// nothing, an empty text as "". Records end with CRLF when written; the reader takes CRLF, LF or
// a missing line end on the last record, and skips a UTF-8 byte order mark at the start.
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace firma::tools {

struct CsvCell {
    std::string text;
    bool quoted = false;
    bool isNull() const { return !quoted && text.empty(); }
};

class CsvReader {
  public:
    explicit CsvReader(std::istream& in);

    // Reads the next record. Returns false at the end of the input, or on a malformed record,
    // in which case error() is set ("line 7: ..."). An empty line is a record of one null cell.
    bool readRecord(std::vector<CsvCell>* cells);

    const std::string& error() const { return m_error; }
    // The line on which the last record read began (1-based).
    long recordLine() const { return m_recordLine; }

  private:
    int get();
    int peek();

    std::istream& m_in;
    std::string m_error;
    long m_line = 1;
    long m_recordLine = 0;
    bool m_started = false;
};

// Writes one record. A null cell is written empty; a text that is empty, or holds a comma, a
// quote, CR or LF, or begins or ends with a blank, is quoted with inner quotes doubled.
void writeCsvRecord(std::ostream& out, const std::vector<std::optional<std::string>>& cells);

}  // namespace firma::tools
