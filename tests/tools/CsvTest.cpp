/*
 * Exercises the CSV reader and writer separately and then against each other. Reading goes through
 * readAll(), which pulls records from a CsvReader until it stops and passes on the cells, the
 * error text and the line of each record. Whether a cell was quoted matters throughout, because
 * that is what separates a null from an empty text.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "tools/Csv.h"

namespace firma::tools {
namespace {

struct Cell {
    std::string text;
    bool quoted;
};

// readRecord returns false both at the end of the input and at a malformed record, so the error is
// fetched after the loop, and an empty one means the input was read to its end. Both output
// pointers may be null.
std::vector<std::vector<Cell>> readAll(const std::string& text, std::string* error = nullptr,
                                       std::vector<long>* lines = nullptr) {
    std::istringstream in(text);
    CsvReader reader(in);
    std::vector<std::vector<Cell>> records;
    std::vector<CsvCell> cells;
    while (reader.readRecord(&cells)) {
        std::vector<Cell> r;
        for (const auto& c : cells) {
            r.push_back({c.text, c.quoted});
        }
        records.push_back(r);
        if (lines) {
            // Taken right after the record is read, while the reader still refers to it.
            lines->push_back(reader.recordLine());
        }
    }
    if (error) {
        *error = reader.error();
    }
    return records;
}

std::vector<std::string> texts(const std::vector<Cell>& r) {
    std::vector<std::string> out;
    for (const auto& c : r) {
        out.push_back(c.text);
    }
    return out;
}

TEST(CsvReader, ReadsTheQuotingCasesOfTheFormat) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<std::vector<std::string>> records;
    };
    // Line breaks inside quotes are kept byte for byte, so a CRLF there is not turned into LF.
    // Four quotes in a row are one cell holding a single quote: the outer two delimit it and the
    // inner pair stands for one.
    const Case cases[] = {
        {"plain CRLF", "a,b,c\r\n1,2,3\r\n", {{"a", "b", "c"}, {"1", "2", "3"}}},
        {"LF and no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
        {"comma inside quotes", "\"Молоко 3,2%\",x\r\n", {{"Молоко 3,2%", "x"}}},
        {"doubled quote", "\"say \"\"hi\"\"\",\"\"\"\"\r\n", {{"say \"hi\"", "\""}}},
        {"line break inside quotes",
         "\"one\r\ntwo\nthree\",z\r\nnext,row\r\n",
         {{"one\r\ntwo\nthree", "z"}, {"next", "row"}}},
        {"empty cells", "a,,\"\"\r\n", {{"a", "", ""}}},
        {"byte order mark", "\xEF\xBB\xBFNaim,Kod\r\n", {{"Naim", "Kod"}}},
        {"blanks are kept", " a , b \r\n", {{" a ", " b "}}},
    };
    for (const auto& c : cases) {
        std::string error;
        auto records = readAll(c.input, &error);
        ASSERT_EQ(records.size(), c.records.size()) << c.name;
        for (std::size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(texts(records[i]), c.records[i]) << c.name << ", record " << i;
        }
        EXPECT_EQ(error, "") << c.name;
    }
}

TEST(CsvReader, TellsAnEmptyBareCellFromAQuotedOne) {
    auto records = readAll("a,,\"\"\r\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_FALSE(records[0][1].quoted);  // null
    EXPECT_TRUE(records[0][2].quoted);   // empty text
}

TEST(CsvReader, CountsLinesAcrossQuotedLineBreaks) {
    std::vector<long> lines;
    readAll("h\r\n\"a\nb\nc\"\r\nd\r\n", nullptr, &lines);
    EXPECT_EQ(lines, (std::vector<long>{1, 2, 5}));
}

TEST(CsvReader, NamesTheLineOfAMalformedRecord) {
    struct Case {
        std::string input;
        std::string error;
    };
    const Case cases[] = {
        {"h\r\nok\r\n\"never closed\r\nmore\r\n",
         "line 3: a quoted field is not closed before the end of the file"},
        {"h\r\nab\"c\r\n", "line 2: a quote inside an unquoted field"},
        {"h\r\n\"ab\"c\r\n", "line 2: unexpected character after a closing quote"},
    };
    for (const auto& c : cases) {
        std::string error;
        readAll(c.input, &error);
        EXPECT_EQ(error, c.error) << c.input;
    }
}

TEST(CsvWriter, QuotesOnlyWhatNeedsIt) {
    std::ostringstream out;
    // A null is written as nothing and an empty text as two quotes, which keeps them apart. The
    // leading blank also forces quotes, while 007 stays bare.
    writeCsvRecord(out,
                   {std::string("007"), std::nullopt, std::string(""), std::string("Молоко 3,2%"),
                    std::string("say \"hi\""), std::string("two\nlines"), std::string(" padded")});
    EXPECT_EQ(out.str(),
              "007,,\"\",\"Молоко 3,2%\",\"say \"\"hi\"\"\",\"two\nlines\",\" padded\"\r\n");
}

TEST(CsvWriter, WhatItWritesReadsBackTheSame) {
    const std::vector<std::optional<std::string>> cells = {
        std::string("a,b"),  std::nullopt,          std::string(""),
        std::string("\"\""), std::string("x\r\ny"), std::string("Хлеб ржаной")};
    std::ostringstream out;
    writeCsvRecord(out, cells);
    // A second copy shows that the reader finds the true record end after a cell that itself
    // contains CRLF.
    writeCsvRecord(out, cells);
    auto records = readAll(out.str());
    ASSERT_EQ(records.size(), 2u);
    for (const auto& r : records) {
        ASSERT_EQ(r.size(), cells.size());
        for (std::size_t i = 0; i < cells.size(); ++i) {
            // The reader has no null of its own, so it is derived here: no quotes and no text. The
            // cell holding two quote characters has text and is not mistaken for one.
            bool isNull = !r[i].quoted && r[i].text.empty();
            EXPECT_EQ(isNull, !cells[i].has_value()) << i;
            EXPECT_EQ(r[i].text, cells[i].value_or("")) << i;
        }
    }
}

}  // namespace
}  // namespace firma::tools
