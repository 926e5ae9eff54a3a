// Writes through a cursor: insert, modify under a lock, delete, key violations, required
// values, and record locks between two cursors of one process.
#include <gtest/gtest.h>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

// Each test starts with the rows Chai, Kofe and Sahar, in primary key order at positions 1 to 3,
// and m_cur open for writing in shared mode. The expected neighbours and counts below depend on
// these three rows.
class WritesTest : public EngineFixture {
protected:
    void SetUp() override {
        // The base must go first: it makes the configuration and the database that makeGoods() and
        // open() use.
        EngineFixture::SetUp();
        makeGoods();
        m_cur = open("NAIM.db");
        for (const char* n : {"Chai", "Kofe", "Sahar"}) {
            ASSERT_TRUE(m_cur->insert(row({std::string(n), std::int64_t(1), 2.5})).isOk());
        }
    }
    // A failed read comes back as the status text in angle brackets, so a comparison with a name
    // fails and shows the reason.
    std::string currentName(Cursor& c) {
        Record r;
        std::int64_t seq;
        Status s = c.getCurrent(&r, &seq);
        return s.isOk() ? text(r[0]) : "<" + statusText(s.code()) + ">";
    }
    // Stands on the row named `n` in the default order.
    void standOn(Cursor& c, const std::string& n) {
        // first() stands before the first row, so the loop sees every row, and the match stays
        // current on return. FAIL() leaves only this helper; the calling test carries on.
        ASSERT_TRUE(c.first().isOk());
        Record r;
        std::int64_t seq;
        while (c.getNext(&r, &seq).isOk()) {
            if (text(r[0]) == n) {
                return;
            }
        }
        FAIL() << "no row " << n;
    }
    std::unique_ptr<Cursor> m_cur;
};

// Muka sorts between Kofe and Sahar, so the moves that follow prove that the cursor stands at the
// key's place and not at the end.
TEST_F(WritesTest, InsertStandsOnTheNewRowAtItsPlace) {
    ASSERT_TRUE(m_cur->insert(row({std::string("Muka"), Null{}, Null{}})).isOk());
    EXPECT_EQ(currentName(*m_cur), "Muka");
    Record r;
    std::int64_t seq;
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Sahar");
    // The first step back from Sahar lands on Muka itself, the second on Kofe.
    ASSERT_TRUE(m_cur->getPrior(&r, &seq).isOk());
    ASSERT_TRUE(m_cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Kofe");
}

TEST_F(WritesTest, DuplicateKeyIsAKeyViolationAndChangesNothing) {
    Status s = m_cur->insert(row({std::string("Kofe"), std::int64_t(9), Null{}}));
    EXPECT_EQ(s.code(), Code::KeyViolation);
    std::int64_t n = 0;
    ASSERT_TRUE(m_cur->count(&n).isOk());
    EXPECT_EQ(n, 3);
}

TEST_F(WritesTest, MissingRequiredValueNamesTheField) {
    Status s = m_cur->insert(row({Null{}, std::int64_t(9), Null{}}));
    EXPECT_EQ(s.code(), Code::RequiredValueMissing);
    EXPECT_NE(describe(s).find("Field: Naim"), std::string::npos) << describe(s);
    // A record with one value for three columns is refused as a whole; the absent values are not
    // taken as nulls.
    EXPECT_EQ(m_cur->insert(row({std::string("x")})).code(), Code::InvalidParameter);
}

TEST_F(WritesTest, ModifyNeedsTheLockAndReleasesIt) {
    standOn(*m_cur, "Kofe");
    Record r;
    std::int64_t seq;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq).isOk());
    r[1] = std::int64_t(42);
    EXPECT_EQ(m_cur->modify(r).code(), Code::NotLocked);
    // Reading with a write lock fills r again from the table, so the change to r[1] has to be
    // repeated.
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    r[1] = std::int64_t(42);
    r[0] = std::string("Kakao");  // a key change moves the row in the order
    ASSERT_TRUE(m_cur->modify(r).isOk());
    EXPECT_EQ(currentName(*m_cur), "Kakao");
    // With Kofe renamed the order is Chai, Kakao, Sahar, and the cursor has followed its row.
    ASSERT_TRUE(m_cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    // The lock is gone: another cursor can lock the row now.
    auto other = open("NAIM.db");
    standOn(*other, "Kakao");
    EXPECT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
    ASSERT_TRUE(other->getCurrent(&r, &seq).isOk());
    EXPECT_TRUE(r[1] == Value(std::int64_t(42)));
}

// Locks belong to a cursor and not to the process, and they cover single rows. The test passes the
// lock on Kofe from m_cur to other and back.
TEST_F(WritesTest, TwoCursorsOfOneProcessConflictOnARecordLock) {
    auto other = open("NAIM.db");
    standOn(*m_cur, "Kofe");
    standOn(*other, "Kofe");
    Record r;
    std::int64_t seq;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    Status s = other->getCurrent(&r, &seq, LockMode::Write);
    EXPECT_EQ(s.code(), Code::RecordLocked);
    EXPECT_NE(describe(s).find("locked"), std::string::npos) << describe(s);
    // Deleting respects another cursor's lock even though this cursor never obtained one.
    EXPECT_EQ(other->deleteCurrent().code(), Code::RecordLocked);
    // Another row is free.
    standOn(*other, "Sahar");
    EXPECT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
    ASSERT_TRUE(other->releaseLock().isOk());
    // Released: the other cursor gets it.
    standOn(*other, "Kofe");
    ASSERT_TRUE(m_cur->releaseLock().isOk());
    EXPECT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
    EXPECT_EQ(m_cur->getCurrent(&r, &seq, LockMode::Write).code(), Code::RecordLocked);
    // Closing the holder releases its lock.
    other.reset();
    EXPECT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
}

// After the delete the cursor is in the gap between Chai and Sahar: there is no current row, but
// moving works both ways. Positions are counted anew, so Sahar goes from 3 to 2.
TEST_F(WritesTest, DeleteStandsBetweenTheNeighbours) {
    standOn(*m_cur, "Kofe");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq).isOk());
    EXPECT_EQ(seq, 2);
    ASSERT_TRUE(m_cur->deleteCurrent().isOk());
    EXPECT_EQ(m_cur->getCurrent(&r, &seq).code(), Code::NoCurrentRecord);
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Sahar");
    EXPECT_EQ(seq, 2);
    ASSERT_TRUE(m_cur->getPrior(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    EXPECT_EQ(seq, 1);
    std::int64_t n = 0;
    ASSERT_TRUE(m_cur->count(&n).isOk());
    EXPECT_EQ(n, 2);
}

TEST_F(WritesTest, DeletingARowAlreadyGoneReportsRecordNotFound) {
    auto other = open("NAIM.db");
    standOn(*m_cur, "Kofe");
    standOn(*other, "Kofe");
    ASSERT_TRUE(other->deleteCurrent().isOk());
    Status s = m_cur->deleteCurrent();
    EXPECT_EQ(s.code(), Code::RecordNotFound);
    Record r;
    std::int64_t seq;
    // The failed delete does not lose the place: the next row is still found from where Kofe was.
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Sahar");
    // Reading a row that another cursor deleted meanwhile reports it too.
    standOn(*other, "Sahar");
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq).isOk());
    ASSERT_TRUE(other->deleteCurrent().isOk());
    EXPECT_EQ(m_cur->getCurrent(&r, &seq, LockMode::Write).code(), Code::RecordNotFound);
    // The failed read left the cursor without a current row, which modify reports instead of the
    // missing lock.
    EXPECT_EQ(m_cur->modify(row({std::string("x"), Null{}, Null{}})).code(), Code::NoCurrentRecord);
}

TEST_F(WritesTest, ReadOnlyCursorRefusesWrites) {
    auto ro = open("NAIM.db", OpenMode::ReadOnly);
    EXPECT_EQ(ro->info().openMode, OpenMode::ReadOnly);
    EXPECT_EQ(ro->insert(row({std::string("x"), Null{}, Null{}})).code(), Code::TableReadOnly);
    // Reading and moving are still allowed. Standing on a row also means that the refusals below
    // cannot come from the lack of a current record.
    standOn(*ro, "Chai");
    Record r;
    std::int64_t seq;
    EXPECT_EQ(ro->getCurrent(&r, &seq, LockMode::Write).code(), Code::TableReadOnly);
    EXPECT_EQ(ro->deleteCurrent().code(), Code::TableReadOnly);
}

// Exclusive and shared opens exclude each other in both directions: first the shared m_cur blocks
// ex, then ex blocks sh. The calls go straight to openTable because open() always asks for shared
// mode and expects success.
TEST_F(WritesTest, ExclusiveOpenConflictsWithSharedOpen) {
    std::unique_ptr<Cursor> ex;
    EXPECT_EQ(m_db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Exclusive, &ex).code(),
              Code::TableLocked);
    m_cur.reset();
    ASSERT_TRUE(m_db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Exclusive, &ex).isOk());
    std::unique_ptr<Cursor> sh;
    EXPECT_EQ(m_db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &sh).code(),
              Code::TableLocked);
}

}  // namespace
}  // namespace firma::engine::test
