// Moves through a table's orders: start and end, next and previous at the cracks, sequence
// numbers, switching index, ranges, going to a sequence number and bookmarks.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

class NavigationTest : public EngineFixture {
protected:
    // Reads the whole current order forwards: column `c` of each row, and the sequence numbers.
    std::vector<std::string> forward(Cursor& cur, std::vector<std::int64_t>* seqs = nullptr,
                                     std::size_t c = 0) {
        std::vector<std::string> out;
        EXPECT_TRUE(cur.first().isOk());
        Record r;
        std::int64_t seq = 0;
        Status s;
        while ((s = cur.getNext(&r, &seq)).isOk()) {
            out.push_back(text(r[c]));
            if (seqs) {
                seqs->push_back(seq);
            }
        }
        EXPECT_EQ(s.code(), Code::Eof);
        return out;
    }
    std::vector<std::string> backward(Cursor& cur, std::size_t c = 0) {
        std::vector<std::string> out;
        EXPECT_TRUE(cur.last().isOk());
        Record r;
        std::int64_t seq = 0;
        Status s;
        while ((s = cur.getPrior(&r, &seq)).isOk()) {
            out.push_back(text(r[c]));
        }
        EXPECT_EQ(s.code(), Code::Bof);
        return out;
    }
    void fillStock(Cursor& cur) {
        // Inserted out of order; NULL Naim sorts first in the index order.
        for (auto [n, k] : std::vector<std::pair<const char*, int>>{
                 {"Sahar", 1}, {"Chai", 2}, {"Sahar", 3}, {nullptr, 4}, {"Kofe", 5}, {"Chai", 6}}) {
            Record r = {n ? Value(std::string(n)) : Value(Null{}), Value(std::int64_t(k))};
            Status s = cur.insert(r);
            ASSERT_TRUE(s.isOk()) << describe(s);
        }
    }
};

TEST_F(NavigationTest, EmptyTableReportsBofAndEof) {
    makeGoods();
    auto cur = open("NAIM.db");
    Record r;
    std::int64_t seq = 0, n = -1;
    EXPECT_EQ(cur->getNext(&r, &seq).code(), Code::Eof);
    EXPECT_EQ(cur->getPrior(&r, &seq).code(), Code::Bof);
    EXPECT_EQ(cur->getCurrent(&r, &seq).code(), Code::Bof);
    ASSERT_TRUE(cur->last().isOk());
    EXPECT_EQ(cur->getCurrent(&r, &seq).code(), Code::Eof);
    EXPECT_EQ(cur->getPrior(&r, &seq).code(), Code::Bof);
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 0);
}

TEST_F(NavigationTest, PrimaryKeyOrderWithSequenceNumbersAndCracks) {
    makeGoods();
    auto cur = open("NAIM.db");
    for (const char* n : {"Sahar", "Chai", "Kofe", "Muka"}) {
        ASSERT_TRUE(cur->insert(row({std::string(n), Null{}, Null{}})).isOk());
    }
    std::vector<std::int64_t> seqs;
    EXPECT_EQ(forward(*cur, &seqs), (std::vector<std::string>{"Chai", "Kofe", "Muka", "Sahar"}));
    EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(backward(*cur), (std::vector<std::string>{"Sahar", "Muka", "Kofe", "Chai"}));

    // Past the end: Eof, and the cursor stays on the crack after the last row.
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(cur->last().isOk());
    ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Sahar");
    EXPECT_EQ(seq, 4);  // the end's number is known once the rows were counted on the way
    EXPECT_EQ(cur->getNext(&r, &seq).code(), Code::Eof);
    EXPECT_EQ(cur->getNext(&r, &seq).code(), Code::Eof);
    ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Sahar");

    // Before the start likewise.
    ASSERT_TRUE(cur->first().isOk());
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    EXPECT_EQ(cur->getPrior(&r, &seq).code(), Code::Bof);
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    EXPECT_EQ(seq, 1);

    std::int64_t n = 0;
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 4);
}

TEST_F(NavigationTest, StringKeysKeepTheirText) {
    makeGoods();
    auto cur = open("NAIM.db");
    for (const char* n : {"007", "7", "0070", "10"}) {
        ASSERT_TRUE(cur->insert(row({std::string(n), Null{}, Null{}})).isOk());
    }
    EXPECT_EQ(forward(*cur), (std::vector<std::string>{"007", "0070", "10", "7"}));
}

TEST_F(NavigationTest, NamedIndexOrderWithDuplicatesAndNulls) {
    makeStock();
    auto cur = open("NALICH.DB");
    fillStock(*cur);
    // Default order: no primary key, so the order of insertion.
    EXPECT_EQ(forward(*cur), (std::vector<std::string>{"Sahar", "Chai", "Sahar", "<null>", "Kofe", "Chai"}));
    ASSERT_TRUE(cur->switchIndex("Naim").isOk());
    EXPECT_EQ(cur->currentIndex().name, "Naim");
    EXPECT_EQ(cur->currentIndex().keyColumns, (std::vector<int>{1}));
    std::vector<std::int64_t> seqs;
    EXPECT_EQ(forward(*cur, &seqs),
              (std::vector<std::string>{"<null>", "Chai", "Chai", "Kofe", "Sahar", "Sahar"}));
    EXPECT_EQ(seqs, (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(backward(*cur),
              (std::vector<std::string>{"Sahar", "Sahar", "Kofe", "Chai", "Chai", "<null>"}));
    // Duplicates come in insertion order, both ways.
    ASSERT_TRUE(cur->first().isOk());
    Record r;
    std::int64_t seq;
    std::vector<std::int64_t> kol;
    while (cur->getNext(&r, &seq).isOk()) {
        kol.push_back(std::get<std::int64_t>(r[1]));
    }
    EXPECT_EQ(kol, (std::vector<std::int64_t>{4, 2, 6, 5, 1, 3}));
    // The index name is found without regard to letter case.
    EXPECT_TRUE(cur->switchIndex("NAIM").isOk());
}

TEST_F(NavigationTest, UnknownIndexNamesTheIndexAndTable) {
    makeStock();
    auto cur = open("NALICH.DB");
    Status s = cur->switchIndex("Nope");
    EXPECT_EQ(s.code(), Code::IndexNotFound);
    const std::string d = describe(s);
    EXPECT_NE(d.find("Index: Nope"), std::string::npos) << d;
    EXPECT_NE(d.find("NALICH.DB"), std::string::npos) << d;
    const auto stack = m_engine->errorStack();
    ASSERT_FALSE(stack.empty());
    EXPECT_EQ(stack.front().context, "Index: Nope");
}

struct RangeCase {
    const char* name;
    const char* low;   // nullptr: NULL
    const char* high;
    bool lowInclusive, highInclusive;
    std::vector<std::int64_t> kol;  // expected rows, by Kol, in order
};

class RangeTest : public NavigationTest, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(RangeTest, RowsBetweenTheBoundsInIndexOrder) {
    const RangeCase& rc = GetParam();
    makeStock();
    auto cur = open("NALICH.DB");
    fillStock(*cur);
    ASSERT_TRUE(cur->switchIndex("Naim").isOk());
    KeyRange range;
    auto v = [](const char* s) { return s ? Value(std::string(s)) : Value(Null{}); };
    range.low = {v(rc.low), Null{}};
    range.high = {v(rc.high), Null{}};
    range.fields = 1;
    range.lowInclusive = rc.lowInclusive;
    range.highInclusive = rc.highInclusive;
    ASSERT_TRUE(cur->setRange(range).isOk());

    Record r;
    std::int64_t seq = 0;
    std::vector<std::int64_t> kol, seqs;
    while (cur->getNext(&r, &seq).isOk()) {
        kol.push_back(std::get<std::int64_t>(r[1]));
        seqs.push_back(seq);
    }
    EXPECT_EQ(kol, rc.kol);
    std::vector<std::int64_t> expectSeq;
    for (std::size_t i = 0; i < rc.kol.size(); ++i) {
        expectSeq.push_back(static_cast<std::int64_t>(i) + 1);
    }
    EXPECT_EQ(seqs, expectSeq);

    std::vector<std::int64_t> back;
    ASSERT_TRUE(cur->last().isOk());
    while (cur->getPrior(&r, &seq).isOk()) {
        back.insert(back.begin(), std::get<std::int64_t>(r[1]));
    }
    EXPECT_EQ(back, rc.kol);

    std::int64_t n = -1;
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, static_cast<std::int64_t>(rc.kol.size()));
    if (!rc.kol.empty()) {
        ASSERT_TRUE(cur->setToSeqNo(n).isOk());
        ASSERT_TRUE(cur->getCurrent(&r, &seq).isOk());
        EXPECT_EQ(std::get<std::int64_t>(r[1]), rc.kol.back());
        EXPECT_EQ(seq, n);
    }
    EXPECT_EQ(cur->setToSeqNo(n + 1).code(), Code::Eof);

    // Resetting gives the whole order back.
    ASSERT_TRUE(cur->resetRange().isOk());
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 6);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, RangeTest,
    ::testing::Values(RangeCase{"one_product", "Chai", "Chai", true, true, {2, 6}},
                      RangeCase{"several", "Chai", "Kofe", true, true, {2, 6, 5}},
                      RangeCase{"no_such_product", "Hleb", "Hleb", true, true, {}},
                      RangeCase{"bounds_between_values", "D", "L", true, true, {5}},
                      RangeCase{"empty_because_reversed", "Sahar", "Chai", true, true, {}},
                      RangeCase{"null_key", nullptr, nullptr, true, true, {4}},
                      RangeCase{"from_null", nullptr, "Chai", true, true, {4, 2, 6}},
                      RangeCase{"exclusive_low", "Chai", "Sahar", false, true, {5, 1, 3}},
                      RangeCase{"exclusive_high", "Chai", "Sahar", true, false, {2, 6, 5}},
                      RangeCase{"last_product", "Sahar", "Sahar", true, true, {1, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NavigationTest, RangeOverFirstFieldOfTwoFieldKey) {
    TableDef def;
    def.columns = {col("Grp", FieldType::String, 10), col("Nom", FieldType::Int32),
                   col("Naim", FieldType::String, 20)};
    def.primaryKey = {"Grp", "Nom"};
    ASSERT_TRUE(createTable(where("T2.db"), def).isOk());
    auto cur = open("T2.db");
    for (auto [g, n] : std::vector<std::pair<const char*, int>>{
             {"b", 2}, {"a", 9}, {"b", 1}, {"c", 1}, {"a", 1}, {"b", 3}}) {
        ASSERT_TRUE(cur->insert(row({std::string(g), std::int64_t(n), Null{}})).isOk());
    }
    KeyRange range;
    range.low = {std::string("b"), Null{}, Null{}};
    range.high = {std::string("b"), Null{}, Null{}};
    range.fields = 1;  // fewer than the key's two fields
    ASSERT_TRUE(cur->setRange(range).isOk());
    EXPECT_EQ(forward(*cur, nullptr, 0), (std::vector<std::string>{"b", "b", "b"}));
    ASSERT_TRUE(cur->first().isOk());
    Record r;
    std::int64_t seq;
    std::vector<std::int64_t> nom;
    while (cur->getNext(&r, &seq).isOk()) {
        nom.push_back(std::get<std::int64_t>(r[1]));
    }
    EXPECT_EQ(nom, (std::vector<std::int64_t>{1, 2, 3}));

    // Two fields: from (a,5) to (b,2).
    range.low = {std::string("a"), std::int64_t(5), Null{}};
    range.high = {std::string("b"), std::int64_t(2), Null{}};
    range.fields = 2;
    ASSERT_TRUE(cur->setRange(range).isOk());
    std::int64_t n = 0;
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 3);  // (a,9) (b,1) (b,2)
    range.fields = 3;
    EXPECT_EQ(cur->setRange(range).code(), Code::InvalidParameter);
}

TEST_F(NavigationTest, SetToSeqNoAndBookmarks) {
    makeGoods();
    auto cur = open("NAIM.db");
    for (const char* n : {"e", "d", "c", "b", "a"}) {
        ASSERT_TRUE(cur->insert(row({std::string(n), Null{}, Null{}})).isOk());
    }
    ASSERT_TRUE(cur->setToSeqNo(3).isOk());
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(cur->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "c");
    EXPECT_EQ(seq, 3);
    Bookmark bm = cur->bookmark();
    EXPECT_TRUE(bm.valid);
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "d");
    EXPECT_EQ(seq, 4);
    ASSERT_TRUE(cur->gotoBookmark(bm).isOk());
    ASSERT_TRUE(cur->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "c");
    EXPECT_EQ(seq, 3);
    ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "b");
    EXPECT_EQ(seq, 2);
    EXPECT_EQ(cur->setToSeqNo(0).code(), Code::InvalidParameter);
    EXPECT_EQ(cur->setToSeqNo(6).code(), Code::Eof);

    // A bookmark of a row that is gone: RecordNotFound, and the cursor stands where it was.
    ASSERT_TRUE(cur->gotoBookmark(bm).isOk());
    ASSERT_TRUE(cur->deleteCurrent().isOk());
    EXPECT_EQ(cur->gotoBookmark(bm).code(), Code::RecordNotFound);
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "d");
}

// A sequence number counts the rows of one range: a bookmark taken inside a range gives its
// row's number back under that range only.
TEST_F(NavigationTest, ABookmarkNumbersItsRowOnlyUnderTheRangeItWasTakenIn) {
    makeStock();
    auto cur = open("NALICH.DB");
    for (const char* n : {"a", "a", "b", "b", "b", "c"}) {
        ASSERT_TRUE(cur->insert(row({std::string(n), Null{}})).isOk());
    }
    ASSERT_TRUE(cur->switchIndex("Naim").isOk());
    auto rangeOf = [](const char* low, const char* high) {
        KeyRange range;
        range.low = row({std::string(low), Null{}});
        range.high = row({std::string(high), Null{}});
        range.fields = 1;
        return range;
    };
    ASSERT_TRUE(cur->setRange(rangeOf("b", "b")).isOk());
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    ASSERT_EQ(seq, 2);  // the second "b" of the range, the fourth row of the table
    const Bookmark bm = cur->bookmark();

    struct Case {
        const char* name;
        std::function<Status()> range;
    };
    const Case cases[] = {
        {"no range", [&] { return cur->resetRange(); }},
        {"a wider range", [&] { return cur->setRange(rangeOf("a", "b")); }},
        {"the same bounds again", [&] { return cur->setRange(rangeOf("b", "b")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.range().isOk());
        ASSERT_TRUE(cur->gotoBookmark(bm).isOk());
        ASSERT_TRUE(cur->getCurrent(&r, &seq).isOk());
        EXPECT_EQ(text(r[0]), "b");
        if (std::string(c.name) == "the same bounds again") {
            EXPECT_EQ(seq, 2);
        } else {
            EXPECT_TRUE(seq == -1 || seq == 4) << seq;  // unknown, or right: never 2
            ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
            EXPECT_TRUE(seq == -1 || seq == 3) << seq;
        }
    }
    ASSERT_TRUE(cur->setRange(rangeOf("c", "c")).isOk());
    EXPECT_EQ(cur->gotoBookmark(bm).code(), Code::RecordNotFound);
}

// A row written with values that put it outside the range is no longer found by its bookmark,
// neither by the one taken just after the write nor by the one taken before; the cursor then
// stands where the row stood, so that the next and the previous rows are its former neighbours.
TEST_F(NavigationTest, ARowWrittenOutsideTheRangeLeavesItsPlaceBetweenItsNeighbours) {
    makeStock();
    auto cur = open("NALICH.DB");
    for (auto [n, k] : std::vector<std::pair<const char*, int>>{
             {"a", 1}, {"b", 2}, {"b", 3}, {"b", 4}, {"c", 5}}) {
        ASSERT_TRUE(cur->insert(row({std::string(n), std::int64_t(k)})).isOk());
    }
    ASSERT_TRUE(cur->switchIndex("Naim").isOk());
    KeyRange range;
    range.low = row({std::string("b"), Null{}});
    range.high = range.low;
    range.fields = 1;
    ASSERT_TRUE(cur->setRange(range).isOk());
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    ASSERT_EQ(std::get<std::int64_t>(r[1]), 3);  // the middle "b"
    const Bookmark before = cur->bookmark();
    ASSERT_TRUE(cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    r[0] = std::string("c");
    ASSERT_TRUE(cur->modify(r).isOk());

    EXPECT_EQ(cur->gotoBookmark(cur->bookmark()).code(), Code::RecordNotFound);
    const auto kol = [](const Record& rec) { return std::get<std::int64_t>(rec[1]); };
    EXPECT_EQ(cur->gotoBookmark(before).code(), Code::RecordNotFound);
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(kol(r), 4);
    EXPECT_EQ(cur->gotoBookmark(before).code(), Code::RecordNotFound);
    ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(kol(r), 2);
    EXPECT_EQ(cur->getPrior(&r, &seq).code(), Code::Bof);
    std::int64_t n = -1;
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 2);
}

// Going back to a bookmark of a row that the moves in hand have read, in the whole order and in
// a range, after walks that stopped anywhere (at the end too): the row, its number and its
// neighbours are those of the table.
TEST_F(NavigationTest, BookmarksOfRowsJustReadLeadToTheRightRowAndNeighbours) {
    makeGoods();
    auto cur = open("NAIM.db");
    auto name = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "G%03d", i);
        return std::string(buf);
    };
    for (int i = 1; i <= 80; ++i) {
        ASSERT_TRUE(cur->insert(row({name(i), std::int64_t(i), Null{}})).isOk());
    }
    struct Case {
        const char* what;
        int low, high;  // rows of the order (1-based) that the walk sees
    };
    for (const Case& c : {Case{"whole table", 1, 80}, Case{"range G011..G070", 11, 70}}) {
        const int size = c.high - c.low + 1;
        for (int walked : {1, 3, 20, 45, size, size + 1}) {  // size + 1: up to Eof
            for (bool turned : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + ", walked " + std::to_string(walked) +
                             (turned ? ", turned round" : ""));
                if (c.low == 1) {
                    ASSERT_TRUE(cur->resetRange().isOk());
                } else {
                    KeyRange range;
                    range.low = {name(c.low), Null{}, Null{}};
                    range.high = {name(c.high), Null{}, Null{}};
                    range.fields = 1;
                    ASSERT_TRUE(cur->setRange(range).isOk());
                }
                Record r;
                std::int64_t seq = 0;
                std::vector<Bookmark> marks;
                for (int i = 0; i < walked; ++i) {
                    const Status st = cur->getNext(&r, &seq);
                    if (i == size) {
                        ASSERT_EQ(st.code(), Code::Eof);
                        break;
                    }
                    ASSERT_TRUE(st.isOk());
                    marks.push_back(cur->bookmark());
                }
                if (turned && walked <= size && walked > 1) {
                    ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
                    EXPECT_EQ(text(r[0]), name(c.low + walked - 2));
                    EXPECT_EQ(seq, walked - 1);
                }
                for (std::size_t k : {std::size_t(0), marks.size() / 2, marks.size() - 1}) {
                    const int at = static_cast<int>(k) + 1;  // number in the range
                    ASSERT_TRUE(cur->gotoBookmark(marks[k]).isOk());
                    ASSERT_TRUE(cur->getCurrent(&r, &seq).isOk());
                    EXPECT_EQ(text(r[0]), name(c.low + at - 1));
                    EXPECT_EQ(seq, at);
                    const Status next = cur->getNext(&r, &seq);
                    if (at == size) {
                        EXPECT_EQ(next.code(), Code::Eof);
                    } else {
                        ASSERT_TRUE(next.isOk());
                        EXPECT_EQ(text(r[0]), name(c.low + at));
                        EXPECT_EQ(seq, at + 1);
                    }
                    ASSERT_TRUE(cur->gotoBookmark(marks[k]).isOk());
                    const Status prior = cur->getPrior(&r, &seq);
                    if (at == 1) {
                        EXPECT_EQ(prior.code(), Code::Bof);
                    } else {
                        ASSERT_TRUE(prior.isOk());
                        EXPECT_EQ(text(r[0]), name(c.low + at - 2));
                        EXPECT_EQ(seq, at - 1);
                    }
                }
            }
        }
    }
    // A row of the run deleted by another cursor: the current read reports it gone.
    ASSERT_TRUE(cur->resetRange().isOk());
    Record r;
    std::int64_t seq = 0;
    std::vector<Bookmark> marks;
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
        marks.push_back(cur->bookmark());
    }
    {
        auto other = open("NAIM.db");
        ASSERT_TRUE(other->gotoBookmark(marks[1]).isOk());
        ASSERT_TRUE(other->deleteCurrent().isOk());
    }
    const Status st = cur->gotoBookmark(marks[1]);
    if (st.isOk()) {
        EXPECT_EQ(cur->getCurrent(&r, &seq).code(), Code::RecordNotFound);
    } else {
        EXPECT_EQ(st.code(), Code::RecordNotFound);
    }
}

TEST_F(NavigationTest, PlaceBetweenAndExtractKey) {
    makeGoods();
    auto cur = open("NAIM.db");
    for (const char* n : {"a", "c", "e"}) {
        ASSERT_TRUE(cur->insert(row({std::string(n), Null{}, Null{}})).isOk());
    }
    Record probe = row({std::string("d"), std::int64_t(1), Null{}});
    ASSERT_TRUE(cur->placeBetween(probe).isOk());
    Record r;
    std::int64_t seq;
    EXPECT_EQ(cur->getCurrent(&r, &seq).code(), Code::NoCurrentRecord);
    ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "e");
    ASSERT_TRUE(cur->placeBetween(probe).isOk());
    ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "c");

    std::vector<Value> key;
    ASSERT_TRUE(cur->extractKey(probe, 0, &key).isOk());
    ASSERT_EQ(key.size(), 1u);
    EXPECT_EQ(text(key[0]), "d");
    EXPECT_EQ(cur->extractKey(probe, 2, &key).code(), Code::InvalidParameter);
}

TEST_F(NavigationTest, LongWalksBothWaysAndWritesInBetween) {
    makeStock();
    auto cur = open("NALICH.DB");
    // 200 rows over 20 products, inserted out of order.
    for (int i = 0; i < 200; ++i) {
        const int p = (i * 7) % 20;
        char name[16];
        std::snprintf(name, sizeof name, "P%02d", p);
        ASSERT_TRUE(cur->insert(row({std::string(name), std::int64_t(i)})).isOk());
    }
    ASSERT_TRUE(cur->switchIndex("Naim").isOk());
    std::vector<std::int64_t> order;  // Kol in index order
    ASSERT_TRUE(cur->first().isOk());
    Record r;
    std::int64_t seq = 0;
    while (cur->getNext(&r, &seq).isOk()) {
        order.push_back(std::get<std::int64_t>(r[1]));
        ASSERT_EQ(seq, static_cast<std::int64_t>(order.size()));
    }
    ASSERT_EQ(order.size(), 200u);
    // Forward 120, back 45, forward 10: every row and number as in the full walk.
    ASSERT_TRUE(cur->first().isOk());
    std::size_t at = 0;
    auto step = [&](bool fwd, int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE((fwd ? cur->getNext(&r, &seq) : cur->getPrior(&r, &seq)).isOk());
            at = fwd ? at + 1 : at - 1;
            ASSERT_EQ(std::get<std::int64_t>(r[1]), order[at - 1]) << "at " << at;
            ASSERT_EQ(seq, static_cast<std::int64_t>(at));
        }
    };
    step(true, 120);
    step(false, 45);
    step(true, 10);
    // A row inserted by this cursor is seen by the next moves at once.
    ASSERT_TRUE(cur->insert(row({std::string("P05"), std::int64_t(1000)})).isOk());
    std::int64_t n = 0;
    ASSERT_TRUE(cur->count(&n).isOk());
    EXPECT_EQ(n, 201);
    // The new row is the last of P05, just before the first P06.
    ASSERT_TRUE(cur->first().isOk());
    std::int64_t before = 0;
    bool seen = false;
    while (cur->getNext(&r, &seq).isOk()) {
        if (std::get<std::int64_t>(r[1]) == 1000) {
            seen = true;
            ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
            EXPECT_EQ(text(r[0]), "P06");
            break;
        }
        ++before;
    }
    EXPECT_TRUE(seen);
    EXPECT_EQ(before, 60);  // P00..P05: 6 products of 10 rows
    // A range over three products, walked both ways.
    KeyRange range;
    range.low = {std::string("P03"), Null{}};
    range.high = {std::string("P05"), Null{}};
    range.fields = 1;
    ASSERT_TRUE(cur->setRange(range).isOk());
    int inRange = 0;
    while (cur->getNext(&r, &seq).isOk()) {
        ++inRange;
        EXPECT_EQ(seq, inRange);
    }
    EXPECT_EQ(inRange, 31);
    int back = 0;
    while (cur->getPrior(&r, &seq).isOk()) {
        ++back;
        EXPECT_EQ(seq, 32 - back);
    }
    EXPECT_EQ(back, 31);
}

// Walks of every length up to past the third read-ahead window from either end, in the whole
// order and in a range, each turned round after its last row: the turn gives the row before,
// with its number, whichever window the walk stopped in.
TEST_F(NavigationTest, WalksFromEitherEndTurnRoundAtAnyLength) {
    makeGoods();
    auto cur = open("NAIM.db");
    for (int i = 1; i <= 80; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "G%03d", i);
        ASSERT_TRUE(cur->insert(row({std::string(name), std::int64_t(i), Null{}})).isOk());
    }
    auto name = [](int i) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "G%03d", i);
        return std::string(buf);
    };
    struct Case {
        const char* what;
        int low, high;  // rows in the order (1-based); a range when not the whole table
    };
    for (const Case& c : {Case{"whole table", 1, 80}, Case{"range G011..G070", 11, 70}}) {
        SCOPED_TRACE(c.what);
        const int size = c.high - c.low + 1;
        auto start = [&] {
            if (c.low == 1 && c.high == 80) {
                ASSERT_TRUE(cur->resetRange().isOk());
                return;
            }
            KeyRange range;
            range.fields = 1;
            range.low = {name(c.low), Null{}, Null{}};
            range.high = {name(c.high), Null{}, Null{}};
            ASSERT_TRUE(cur->setRange(range).isOk());
        };
        for (int n = 2; n <= size; ++n) {
            SCOPED_TRACE("walk of " + std::to_string(n) + " rows");
            Record r;
            std::int64_t seq = 0;
            start();
            ASSERT_TRUE(cur->first().isOk());
            for (int i = 1; i <= n; ++i) {
                ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
                ASSERT_EQ(text(r[0]), name(c.low + i - 1));
                ASSERT_EQ(seq, i);
            }
            ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
            EXPECT_EQ(text(r[0]), name(c.low + n - 2));
            EXPECT_EQ(seq, n - 1);

            ASSERT_TRUE(cur->last().isOk());
            for (int i = 1; i <= n; ++i) {
                ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
                ASSERT_EQ(text(r[0]), name(c.high - i + 1));
            }
            ASSERT_TRUE(cur->getNext(&r, &seq).isOk());
            EXPECT_EQ(text(r[0]), name(c.high - n + 2));
        }
        // Past the end the walk reports Eof, and the count it learned on the way is right.
        Record r;
        std::int64_t seq = 0;
        start();
        while (cur->getNext(&r, &seq).isOk()) {
        }
        ASSERT_TRUE(cur->getPrior(&r, &seq).isOk());
        EXPECT_EQ(text(r[0]), name(c.high));
        EXPECT_EQ(seq, size);
    }
}

TEST_F(NavigationTest, InfoDescribesColumnsChecksAndIndexes) {
    makeStock();
    auto cur = open("NALICH.DB");
    const TableInfo& info = cur->info();
    EXPECT_EQ(info.name, "NALICH.DB");
    EXPECT_EQ(info.path, where("NALICH.DB").text());
    EXPECT_EQ(info.openMode, OpenMode::ReadWrite);
    EXPECT_FALSE(info.temporary);
    EXPECT_EQ(info.numbering, RecordNumbering::SequenceNumber);
    ASSERT_EQ(info.columns.size(), 2u);
    EXPECT_EQ(info.columns[0].name, "Naim");
    EXPECT_EQ(info.columns[0].type, FieldType::String);
    EXPECT_EQ(info.columns[0].units1, 40);
    EXPECT_EQ(info.columns[1].type, FieldType::Int32);
    EXPECT_EQ(info.columns[1].length, 4);
    ASSERT_EQ(info.checks.size(), 2u);
    ASSERT_EQ(info.indexes.size(), 1u);
    EXPECT_EQ(info.indexes[0].name, "Naim");
    EXPECT_TRUE(cur->currentIndex().keyColumns.empty());  // default order: row order
}

}  // namespace
}  // namespace firma::engine::test

namespace firma::engine::test {
namespace {

// Going to a sequence number far into the order starts from sampled positions; whatever this
// cursor or another writes meanwhile, each number must land on the row that a walk from the
// start counts to.
class SeqJumpTest : public EngineFixture {
protected:
    // Kol of every row in the current order and range, walked from the start.
    std::vector<std::int64_t> walk(Cursor& cur) {
        std::vector<std::int64_t> kol;
        EXPECT_TRUE(cur.first().isOk());
        Record r;
        std::int64_t seq = 0;
        while (cur.getNext(&r, &seq).isOk()) {
            kol.push_back(std::get<std::int64_t>(r[1]));
        }
        return kol;
    }
    // Jumps to each number and compares with the walk.
    void expectJumps(Cursor& cur, const char* when) {
        const std::vector<std::int64_t> truth = walk(cur);
        const auto n = static_cast<std::int64_t>(truth.size());
        // Numbers on samples and just past them, on both drivers' sample spacings.
        for (std::int64_t at : {std::int64_t(1), std::int64_t(700), std::int64_t(1025),
                                std::int64_t(4096), std::int64_t(4097), std::int64_t(8193),
                                n / 2, n - 300, n - 1, n}) {
            if (at < 1 || at > n) {
                continue;
            }
            ASSERT_TRUE(cur.setToSeqNo(at).isOk()) << when << ": " << at;
            Record r;
            std::int64_t seq = 0;
            ASSERT_TRUE(cur.getCurrent(&r, &seq).isOk()) << when << ": " << at;
            EXPECT_EQ(std::get<std::int64_t>(r[1]), truth[static_cast<std::size_t>(at - 1)])
                << when << ": row " << at << " of " << n;
            EXPECT_EQ(seq, at) << when;
            ASSERT_TRUE(cur.getNext(&r, &seq).code() == (at == n ? Code::Eof : Code::Ok)) << when;
        }
        EXPECT_EQ(cur.setToSeqNo(n + 1).code(), Code::Eof) << when;
    }
};

TEST_F(SeqJumpTest, FarJumpsLandWhereAWalkCountsAfterEveryKindOfWrite) {
    makeStock();
    // 12 000 rows, many sharing a name (ties broken by the row id), some without one: the
    // first 4 500 and every 97th, so that samples fall among the rows without a name too.
    int k = 0;
    const RowSource rows = [&k](Record* r) {
        if (++k > 12000) {
            return false;
        }
        char name[16];
        std::snprintf(name, sizeof name, "N%03d", (k * 37) % 500);
        *r = {k <= 4500 || k % 97 == 0 ? Value(Null{}) : Value(std::string(name)),
              Value(std::int64_t(k))};
        return true;
    };
    std::int64_t inserted = 0;
    ASSERT_TRUE(insertRows(where("NALICH.DB"), rows, nullptr, &inserted).isOk());
    auto cur = open("NALICH.DB");
    ASSERT_TRUE(cur->switchIndex("Naim").isOk());
    expectJumps(*cur, "as written");

    // This cursor's own writes: rows before the middle, after it, deleted, and a key moved.
    for (int k = 0; k < 40; ++k) {
        Record r = {Value(std::string(k % 2 ? "A" : "Z")), Value(std::int64_t(50000 + k))};
        ASSERT_TRUE(cur->insert(r).isOk());
    }
    expectJumps(*cur, "after inserts");
    for (std::int64_t at : {std::int64_t(1500), std::int64_t(256), std::int64_t(2048)}) {
        ASSERT_TRUE(cur->setToSeqNo(at).isOk());
        ASSERT_TRUE(cur->deleteCurrent().isOk());
    }
    expectJumps(*cur, "after deletes");
    {
        ASSERT_TRUE(cur->setToSeqNo(9000).isOk());
        Record r;
        std::int64_t seq = 0;
        ASSERT_TRUE(cur->getCurrent(&r, &seq, LockMode::Write).isOk());
        r[0] = Value(std::string("A0"));
        ASSERT_TRUE(cur->modify(r).isOk());
    }
    expectJumps(*cur, "after a key change");

    // Another connection's writes.
    {
        auto other = open("NALICH.DB");
        for (int k = 0; k < 30; ++k) {
            ASSERT_TRUE(other->insert(row({std::string("B"), std::int64_t(70000 + k)})).isOk());
        }
    }
    expectJumps(*cur, "after another program's inserts");

    // Under a range the numbers count the range's rows.
    KeyRange range;
    range.low = row({std::string("N100"), Null{}});
    range.high = row({std::string("N400"), Null{}});
    range.fields = 1;
    ASSERT_TRUE(cur->setRange(range).isOk());
    expectJumps(*cur, "in a range");
}

}  // namespace
}  // namespace firma::engine::test
