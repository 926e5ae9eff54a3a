/*
 * Turns a character stream into CSV records and writes records of optional texts back out.
 * readRecord walks the input character by character through get and peek, and the reader keeps the
 * line count and the error text between calls. A false return has two meanings, so a caller must
 * look at error() to tell the end of the input from a malformed record.
 */
#include "tools/Csv.h"

namespace firma::tools {

CsvReader::CsvReader(std::istream& in) : m_in(in) {}

int CsvReader::get() {
    int c = m_in.get();
    // Counts LF alone, so a CRLF adds one line, and so does a line break inside a quoted field.
    if (c == '\n') {
        ++m_line;
    }
    return c;
}

int CsvReader::peek() {
    return m_in.peek();
}

bool CsvReader::readRecord(std::vector<CsvCell>* cells) {
    cells->clear();
    m_error.clear();
    if (!m_started) {
        m_started = true;
        // A UTF-8 byte order mark before the header is not part of the first name.
        if (peek() == 0xEF) {
            char bom[3];
            m_in.read(bom, 3);
            if (m_in.gcount() != 3 || bom[1] != '\xBB' || bom[2] != '\xBF') {
                // A short read leaves the stream failed, and unget would then do nothing, so the
                // state is cleared first. The loop takes its count once, because unget resets
                // gcount().
                m_in.clear();
                for (std::streamsize i = m_in.gcount(); i > 0; --i) {
                    m_in.unget();
                }
            }
        }
    }
    if (peek() == std::char_traits<char>::eof()) {
        return false;
    }
    m_recordLine = m_line;
    CsvCell cell;
    for (;;) {
        int c = get();
        // A quote opens a quoted field only as its first character: "a,b" is one cell, while ab"c
        // runs on to the error further down.
        if (c == '"' && cell.text.empty() && !cell.quoted) {
            cell.quoted = true;
            long openedOn = m_line;
            for (;;) {
                c = get();
                if (c == std::char_traits<char>::eof()) {
                    m_error = "line " + std::to_string(openedOn) +
                              ": a quoted field is not closed before the end of the file";
                    return false;
                }
                if (c == '"') {
                    if (peek() == '"') {
                        get();
                        cell.text.push_back('"');
                        continue;
                    }
                    break;
                }
                cell.text.push_back(static_cast<char>(c));
            }
            c = get();
            if (c != ',' && c != '\n' && c != '\r' && c != std::char_traits<char>::eof()) {
                m_error = "line " + std::to_string(m_line) +
                          ": unexpected character after a closing quote";
                return false;
            }
        }
        if (c == ',') {
            cells->push_back(std::move(cell));
            // The moved-from cell would keep its quoted flag, so the next field starts from a
            // fresh one.
            cell = CsvCell();
            continue;
        }
        if (c == '\r') {
            if (peek() == '\n') {
                get();
            }
            cells->push_back(std::move(cell));
            return true;
        }
        // Input that ends right after a comma still yields a last, null cell: "a," gives two
        // cells.
        if (c == '\n' || c == std::char_traits<char>::eof()) {
            cells->push_back(std::move(cell));
            return true;
        }
        if (c == '"') {
            m_error = "line " + std::to_string(m_line) + ": a quote inside an unquoted field";
            return false;
        }
        cell.text.push_back(static_cast<char>(c));
    }
}

namespace {

bool needsQuotes(const std::string& text) {
    if (text.empty()) {
        return true;
    }
    if (text.front() == ' ' || text.back() == ' ' || text.front() == '\t' || text.back() == '\t') {
        return true;
    }
    return text.find_first_of(",\"\r\n") != std::string::npos;
}

}  // namespace

void writeCsvRecord(std::ostream& out, const std::vector<std::optional<std::string>>& cells) {
    bool firstCell = true;
    for (const auto& cell : cells) {
        if (!firstCell) {
            out.put(',');
        }
        firstCell = false;
        if (!cell) {
            continue;
        }
        if (!needsQuotes(*cell)) {
            out << *cell;
            continue;
        }
        out.put('"');
        for (char c : *cell) {
            if (c == '"') {
                out.put('"');
            }
            out.put(c);
        }
        out.put('"');
    }
    out << "\r\n";
}

}  // namespace firma::tools
