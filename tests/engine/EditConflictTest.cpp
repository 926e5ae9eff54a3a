// Two ways of editing one record at once that the record lock does not keep apart by itself:
// a writer that takes no locks (the sqlite3 shell, psql) changing the record between the lock
// and the post, which refuses the post and writes nothing; and a lock that refuses, whose
// refusal names who holds it (the lock file's entries on table files, the holder's session on
// the server), including what a hostile lock file may say.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <regex>

#include "TestSupport.h"

namespace firma::engine::test {
namespace {

std::string loginName() {
    const passwd* pw = ::getpwuid(::geteuid());
    return pw != nullptr ? pw->pw_name : std::to_string(::geteuid());
}

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The seconds since 1970 of a local "YYYY-MM-DD HH:MM:SS", -1 when it is not one.
std::time_t localTime(const std::string& text) {
    struct tm t {};
    if (::strptime(text.c_str(), "%Y-%m-%d %H:%M:%S", &t) == nullptr) {
        return -1;
    }
    t.tm_isdst = -1;
    return std::mktime(&t);
}

class EditConflictTest : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        makeGoods();
        m_cur = open("NAIM.db");
        for (const char* n : {"Chai", "Kofe", "Sahar"}) {
            ASSERT_TRUE(m_cur->insert(row({std::string(n), std::int64_t(1), 2.5})).isOk());
        }
    }
    void TearDown() override {
        m_cur.reset();
        EngineFixture::TearDown();
    }
    // SQL run past the engine and its locks: the sqlite3 shell on the file, psql on the server.
    void outsideWrite(const std::string& table, const std::string& sql) {
        if (onServer()) {
            ASSERT_EQ(m_dir.serverSql(sql), "") << sql;
            return;
        }
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(m_dir.file(table).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        char* err = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        const std::string message = err != nullptr ? err : "";
        sqlite3_free(err);
        sqlite3_close(db);
        ASSERT_EQ(rc, SQLITE_OK) << sql << ": " << message;
    }
    static void standOn(Cursor& c, const std::string& naim) {
        ASSERT_TRUE(c.first().isOk());
        Record r;
        std::int64_t seq = 0;
        while (c.getNext(&r, &seq).isOk()) {
            if (text(r[0]) == naim) {
                return;
            }
        }
        FAIL() << "no row " << naim;
    }
    // A table's rows as the engine reads them afresh: "Naim|Kod|Cena" in the default order.
    std::vector<std::string> stored(const std::string& table = "NAIM.db") {
        std::vector<std::string> out;
        auto c = open(table);
        Record r;
        std::int64_t seq = 0;
        while (c->getNext(&r, &seq).isOk()) {
            std::string line;
            for (const Value& v : r) {
                char num[64];
                std::string item;
                if (isNull(v)) {
                    item = "<null>";
                } else if (const auto* i = std::get_if<std::int64_t>(&v)) {
                    item = std::to_string(*i);
                } else if (const auto* d = std::get_if<double>(&v)) {
                    std::snprintf(num, sizeof num, "%g", *d);
                    item = num;
                } else {
                    item = text(v);
                }
                line += (line.empty() ? "" : "|") + item;
            }
            out.push_back(line);
        }
        return out;
    }
    // Checks that `line` names `user` on this machine since a time from `before` to now.
    static void expectHolder(const std::string& line, const std::string& user,
                             std::time_t before) {
        const std::regex form("Held by (\\S+) on (\\S+) since "
                              "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})");
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, form)) << line;
        EXPECT_EQ(m[1], user);
        EXPECT_EQ(m[2], hostName());
        const std::time_t since = localTime(m[3]);
        EXPECT_GE(since, before - 1) << line;
        EXPECT_LE(since, std::time(nullptr) + 1) << line;
    }
    std::unique_ptr<Cursor> m_cur;
};

// ---------------------------------------------------------------- a writer without locks

struct OutsideChange {
    const char* name;
    const char* sql;      // run between the lock and the post
    Code post;            // what the post reports
    const char* storedKofe;  // Kofe's row afterwards, as the engine reads it; "" when gone
    friend void PrintTo(const OutsideChange& c, std::ostream* os) { *os << c.name; }
};

class WriterWithoutLocks : public EditConflictTest,
                           public ::testing::WithParamInterface<OutsideChange> {};

TEST_P(WriterWithoutLocks, BetweenTheLockAndThePost) {
    const OutsideChange& c = GetParam();
    standOn(*m_cur, "Kofe");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    outsideWrite("NAIM.db", c.sql);
    r[2] = 9.75;  // the edit: a new price
    const Status s = m_cur->modify(r);
    EXPECT_EQ(s.code(), c.post) << describe(s);
    std::vector<std::string> want = {"Chai|1|2.5", "Sahar|1|2.5"};
    if (*c.storedKofe != '\0') {
        want.insert(want.begin() + 1, c.storedKofe);
    }
    EXPECT_EQ(stored(), want);
    if (c.post == Code::RecordChanged) {
        // The message names the record; the lock stays with this cursor.
        const std::string message = describe(s);
        EXPECT_EQ(message.rfind(statusText(Code::RecordChanged), 0), 0u) << message;
        EXPECT_NE(message.find("Record: Naim = Kofe"), std::string::npos) << message;
        auto other = open("NAIM.db");
        standOn(*other, "Kofe");
        EXPECT_EQ(other->getCurrent(&r, &seq, LockMode::Write).code(), Code::RecordLocked);
        // The post is refused again until the row is read again under the lock; then it goes.
        r[2] = 9.75;
        EXPECT_EQ(m_cur->modify(r).code(), Code::RecordChanged);
        ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
        r[2] = 9.75;
        ASSERT_TRUE(m_cur->modify(r).isOk());
        EXPECT_EQ(stored()[1], std::string(c.storedKofe).substr(0, std::string(c.storedKofe).rfind('|')) +
                                   "|9.75");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriterWithoutLocks,
    ::testing::Values(
        OutsideChange{"AnotherColumnChanged", "UPDATE \"NAIM\" SET \"Kod\" = 7 WHERE \"Naim\" = 'Kofe'",
                      Code::RecordChanged, "Kofe|7|2.5"},
        OutsideChange{"TheSameColumnChanged",
                      "UPDATE \"NAIM\" SET \"Cena\" = 3.25 WHERE \"Naim\" = 'Kofe'",
                      Code::RecordChanged, "Kofe|1|3.25"},
        OutsideChange{"ANullWritten", "UPDATE \"NAIM\" SET \"Kod\" = NULL WHERE \"Naim\" = 'Kofe'",
                      Code::RecordChanged, "Kofe|<null>|2.5"},
        OutsideChange{"TheSameValuesWrittenAgain",
                      "UPDATE \"NAIM\" SET \"Kod\" = 1, \"Cena\" = 2.5 WHERE \"Naim\" = 'Kofe'",
                      Code::Ok, "Kofe|1|9.75"},
        OutsideChange{"AnotherRowChanged",
                      "UPDATE \"NAIM\" SET \"Kod\" = 1 WHERE \"Naim\" = 'Chai'", Code::Ok,
                      "Kofe|1|9.75"},
        OutsideChange{"TheRowDeleted", "DELETE FROM \"NAIM\" WHERE \"Naim\" = 'Kofe'",
                      Code::RecordNotFound, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Values of every kind that the engine stores, read under the lock and posted back with one
// column changed: none of them may look changed to the post.
TEST_F(EditConflictTest, NoValueOfAnyKindLooksChangedWhenNoOneChangedIt) {
    TableDef def;
    def.columns = {col("Id", FieldType::Int32),
                   col("S", FieldType::String, 20),
                   col("F", FieldType::Float),
                   col("M", FieldType::Float, 0, SubType::Money),
                   col("B", FieldType::Bcd, 12, SubType::None, 4),
                   col("D", FieldType::Date),
                   col("T", FieldType::Time),
                   col("TS", FieldType::Timestamp),
                   col("L", FieldType::Bool),
                   col("I64", FieldType::Int64),
                   col("Memo", FieldType::Blob, 0, SubType::Memo),
                   col("Bin", FieldType::Blob, 0, SubType::Binary),
                   col("VB", FieldType::VarBytes, 8),
                   col("Touched", FieldType::Int32)};
    def.primaryKey = {"Id"};
    ASSERT_TRUE(createTable(where("KINDS.db"), def).isOk());
    auto c = open("KINDS.db");
    const std::vector<Record> rows = {
        row({std::int64_t(1), std::string("007 Кофе"), 0.1, 1e300, Bcd{"-12345678.1234"},
             Date{738000}, Time{45296789}, DateTime{63850000000123}, true,
             std::int64_t(9223372036854775807), std::string("line 1\nline 2\ttab"),
             ByteString{std::string("\0\x01\xff", 3)}, ByteString{"ab"}, std::int64_t(0)}),
        row({std::int64_t(2), Null{}, -0.0, 2.2250738585072014e-308, Null{}, Null{}, Null{}, Null{}, false,
             std::int64_t(-9223372036854775807 - 1), Null{}, Null{}, ByteString{""},
             std::int64_t(0)}),
        row({std::int64_t(3), std::string(""), 1.0 / 3.0, -2.5, Bcd{"0.0000"}, Date{1}, Time{0},
             DateTime{86400000}, false, std::int64_t(0), std::string(""), ByteString{""},
             Null{}, std::int64_t(0)})};
    for (const Record& r : rows) {
        ASSERT_TRUE(c->insert(r).isOk());
    }
    ASSERT_TRUE(c->first().isOk());
    Record r;
    std::int64_t seq = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(c->getNext(&r, &seq).isOk());
        ASSERT_TRUE(c->getCurrent(&r, &seq, LockMode::Write).isOk());
        r.back() = std::int64_t(1);
        const Status s = c->modify(r);
        EXPECT_TRUE(s.isOk()) << "row " << i + 1 << ": " << describe(s);
    }
    // Read back: every row posted, nothing else changed.
    auto again = open("KINDS.db");
    for (std::size_t i = 0; i < rows.size(); ++i) {
        ASSERT_TRUE(again->getNext(&r, &seq).isOk());
        Record want = rows[i];
        want.back() = std::int64_t(1);
        for (std::size_t k = 0; k + 1 < want.size(); ++k) {
            if (const auto* d = std::get_if<double>(&want[k]); d != nullptr && *d == 0.0) {
                continue;  // -0.0 may come back as 0.0: equal, and not what this is about
            }
            EXPECT_TRUE(r[k] == want[k]) << "row " << i + 1 << ", column " << k + 1;
        }
        EXPECT_TRUE(r.back() == Value(std::int64_t(1))) << "row " << i + 1;
    }
}

TEST_F(EditConflictTest, ARecordOfATableWithoutAKeyIsNamedByItsRowNumber) {
    TableDef def;
    def.columns = {col("Naim", FieldType::String, 10), col("Kol", FieldType::Int32)};
    ASSERT_TRUE(createTable(where("HEAP.db"), def).isOk());
    auto c = open("HEAP.db");
    ASSERT_TRUE(c->insert(row({std::string("a"), std::int64_t(1)})).isOk());
    ASSERT_TRUE(c->first().isOk());
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(c->getNext(&r, &seq).isOk());
    ASSERT_TRUE(c->getCurrent(&r, &seq, LockMode::Write).isOk());
    outsideWrite("HEAP.db", "UPDATE \"HEAP\" SET \"Kol\" = 2");
    r[1] = std::int64_t(5);
    const Status s = c->modify(r);
    ASSERT_EQ(s.code(), Code::RecordChanged);
    EXPECT_NE(describe(s).find("Record: row "), std::string::npos) << describe(s);
    EXPECT_EQ(stored("HEAP.db"), (std::vector<std::string>{"a|2"}));
}

// ---------------------------------------------------------------- who holds the lock

TEST_F(EditConflictTest, ARefusedLockNamesTheOtherCursorsUserHostAndTime) {
    const std::time_t before = std::time(nullptr);
    auto other = open("NAIM.db");
    standOn(*other, "Kofe");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
    standOn(*m_cur, "Kofe");
    const Status s = m_cur->getCurrent(&r, &seq, LockMode::Write);
    ASSERT_EQ(s.code(), Code::RecordLocked);
    // The refusal itself is the engine's own; the holder is found when asked.
    EXPECT_EQ(describe(s).find("Held by"), std::string::npos) << describe(s);
    const std::string user = onServer() ? firma::test::testCluster().user : loginName();
    expectHolder(m_cur->lockHolder(), user, before);
    EXPECT_EQ(m_cur->deleteCurrent().code(), Code::RecordLocked);
    expectHolder(m_cur->lockHolder(), user, before);
    // Given back: nothing names the old holder any more, and the lock is this cursor's.
    ASSERT_TRUE(other->releaseLock().isOk());
    EXPECT_EQ(m_cur->lockHolder(), "");
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    EXPECT_EQ(m_cur->lockHolder(), "");  // nothing refused this time
    const Status again = other->getCurrent(&r, &seq, LockMode::Write);
    ASSERT_EQ(again.code(), Code::RecordLocked);
    expectHolder(other->lockHolder(), user, before);
}

TEST_F(EditConflictTest, ASecondConnectionsLockIsNamedByItsSession) {
    // On the server the other cursor's own connection (its own session) holds the lock: the
    // holder comes from the server. On table files this is another cursor's lock file entry.
    const std::time_t before = std::time(nullptr);
    std::unique_ptr<Database> second;
    ASSERT_TRUE(
        m_engine->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "", &second).isOk());
    std::unique_ptr<Cursor> other;
    ASSERT_TRUE(second->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &other).isOk());
    standOn(*other, "Sahar");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
    standOn(*m_cur, "Sahar");
    const Status s = m_cur->getCurrent(&r, &seq, LockMode::Write);
    ASSERT_EQ(s.code(), Code::RecordLocked);
    expectHolder(m_cur->lockHolder(), onServer() ? firma::test::testCluster().user : loginName(),
                 before);
    other.reset();
    second.reset();
    // The holder gone: the lock is free.
    EXPECT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
}

TEST_F(EditConflictTest, AnotherLoginsLockNamesThatLogin) {
    if (!onServer()) {
        GTEST_SKIP() << "a server's login name";
    }
    const std::string role = m_dir.database() + "_clerk";
    const std::string password = "clerk-password-1";
    ASSERT_EQ(m_dir.serverSql("CREATE ROLE \"" + role + "\" LOGIN PASSWORD '" + password +
                              "'; GRANT SELECT, UPDATE ON \"NAIM\", firma_tables, firma_columns, "
                              "firma_indexes TO \"" + role + "\""),
              "");
    const std::time_t before = std::time(nullptr);
    {
        std::unique_ptr<Database> clerk;
        Status s = m_engine->openDatabaseAs("TESTDB", OpenMode::ReadWrite, ShareMode::Shared,
                                            Login{role, password}, &clerk);
        ASSERT_TRUE(s.isOk()) << describe(s);
        std::unique_ptr<Cursor> other;
        s = clerk->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &other);
        ASSERT_TRUE(s.isOk()) << describe(s);
        standOn(*other, "Chai");
        Record r;
        std::int64_t seq = 0;
        ASSERT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
        standOn(*m_cur, "Chai");
        s = m_cur->getCurrent(&r, &seq, LockMode::Write);
        ASSERT_EQ(s.code(), Code::RecordLocked);
        const std::string holder = m_cur->lockHolder();
        expectHolder(holder, role, before);
        EXPECT_EQ(holder.find(password), std::string::npos);
    }
    m_dir.serverSql("DROP OWNED BY \"" + role + "\"; DROP ROLE \"" + role + "\"");
}

// ---------------------------------------------------------------- a hostile lock file

// What someone who may write the table could put into its lock file: only a well-formed entry
// of a slot that a holder claims names anyone, and nothing of it but printable text.
class HostileLockFile : public EditConflictTest {
protected:
    std::string lockFile() const { return m_dir.file("NAIM.db") + ".lck"; }
    static std::string entry(const std::string& body) {
        std::uint32_t h = 2166136261u;
        for (unsigned char c : body) {
            h = (h ^ c) * 16777619u;
        }
        char check[16];
        std::snprintf(check, sizeof check, " %08x\n", static_cast<unsigned>(h));
        return body + check;
    }
    // The slot holding an entry (the holder's), found by its bytes.
    static long filledSlot(const std::string& bytes) {
        for (std::size_t at = 0; at + 256 <= bytes.size(); at += 256) {
            if (bytes[at] != '\0') {
                return static_cast<long>(at / 256);
            }
        }
        return -1;
    }
    void writeAt(long offset, const std::string& bytes) {
        std::fstream f(lockFile(), std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(f.good());
        f.seekp(offset);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    // Locks Kofe with another cursor, spoils the lock file, and tries the lock with this one:
    // the holder that this cursor is then told of.
    std::string refusedBy(const std::function<void(long slot)>& spoil) {
        auto other = open("NAIM.db");
        standOn(*other, "Kofe");
        Record r;
        std::int64_t seq = 0;
        EXPECT_TRUE(other->getCurrent(&r, &seq, LockMode::Write).isOk());
        const long slot = filledSlot(readFile(lockFile()));
        EXPECT_GE(slot, 0) << "no holder entry in the lock file";
        spoil(slot);
        standOn(*m_cur, "Kofe");
        const Status s = m_cur->getCurrent(&r, &seq, LockMode::Write);
        EXPECT_EQ(s.code(), Code::RecordLocked) << describe(s);
        return m_cur->lockHolder();
    }
};

TEST_F(HostileLockFile, TheHoldersEntryHoldsNoMoreThanItsNameHostAndTimeWhileItHoldsTheLock) {
    FIRMA_TABLE_FILES_ONLY();
    standOn(*m_cur, "Kofe");
    const std::int64_t kofe = m_cur->bookmark().rowid;
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    const std::string bytes = readFile(lockFile());
    const long slot = filledSlot(bytes);
    ASSERT_GE(slot, 0);
    const std::string line = bytes.substr(static_cast<std::size_t>(slot) * 256, 256);
    const std::regex form("firma-lock 1 ([0-9]+) [0-9]+ (\\S+) (\\S+) [0-9a-f]{8}\n\\x00+");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, form)) << line;
    EXPECT_EQ(m[1], std::to_string(kofe));
    EXPECT_EQ(m[2], loginName());
    EXPECT_EQ(m[3], hostName());
    // Given back, the entry is gone.
    ASSERT_TRUE(m_cur->releaseLock().isOk());
    EXPECT_EQ(filledSlot(readFile(lockFile())), -1);
}

struct Spoiling {
    const char* name;
    std::function<std::string()> slot;  // what the holder's slot holds instead
    const char* shown;                  // the holder's line then, "" for none
    friend void PrintTo(const Spoiling& c, std::ostream* os) { *os << c.name; }
};

class HostileEntry : public HostileLockFile, public ::testing::WithParamInterface<Spoiling> {};

TEST_P(HostileEntry, IsNotShownAsItStands) {
    FIRMA_TABLE_FILES_ONLY();
    const Spoiling& c = GetParam();
    std::int64_t kofe = 0;
    {
        auto probe = open("NAIM.db");
        standOn(*probe, "Kofe");
        kofe = probe->bookmark().rowid;
    }
    const std::string line = refusedBy([&](long slot) {
        std::string bytes = c.slot();
        const std::string rowid = std::to_string(kofe);
        for (std::size_t at; (at = bytes.find("ROWID")) != std::string::npos;) {
            bytes.replace(at, 5, rowid);
        }
        if (bytes.rfind("SUM ", 0) == 0) {
            bytes = entry(bytes.substr(4));
        }
        bytes.resize(256, '\0');
        writeAt(slot * 256, bytes);
    });
    if (*c.shown == '\0') {
        EXPECT_EQ(line, "");
    } else {
        EXPECT_EQ(line.rfind(c.shown, 0), 0u) << line;
    }
    for (char ch : line) {
        EXPECT_TRUE(ch >= ' ' && ch <= '~') << "a byte " << int(static_cast<unsigned char>(ch))
                                            << " in " << line;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileEntry,
    ::testing::Values(
        Spoiling{"AWellFormedEntryIsShown",
                 [] { return std::string("SUM firma-lock 1 ROWID 1700000000 mallory pc-7"); },
                 "Held by mallory on pc-7 since "},
        Spoiling{"AWrongCheckSum",
                 [] { return std::string("firma-lock 1 ROWID 1700000000 mallory pc-7 00000000\n"); },
                 ""},
        Spoiling{"AControlCharacterInTheName",
                 [] { return std::string("SUM firma-lock 1 ROWID 1700000000 mal\x1b[2Jlory pc-7"); },
                 ""},
        Spoiling{"ALineBreakInTheHost",
                 [] { return std::string("SUM firma-lock 1 ROWID 1700000000 mallory pc\n7"); },
                 ""},
        Spoiling{"BytesBeyondAscii",
                 [] { return std::string("SUM firma-lock 1 ROWID 1700000000 \xd0\x98\xd0\xb2 pc-7"); },
                 ""},
        Spoiling{"ANameTooLong",
                 [] { return "SUM firma-lock 1 ROWID 1700000000 " + std::string(100, 'm') + " pc-7"; },
                 ""},
        Spoiling{"AnotherRowsEntry",
                 [] { return std::string("SUM firma-lock 1 999999 1700000000 mallory pc-7"); }, ""},
        Spoiling{"NoLineEnd", [] { return std::string(256, 'f'); }, ""},
        Spoiling{"Zeros", [] { return std::string(256, '\0'); }, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HostileLockFile, AnEntryInASlotNoOneClaimsNamesNoOne) {
    FIRMA_TABLE_FILES_ONLY();
    std::int64_t kofe = 0;
    {
        auto probe = open("NAIM.db");
        standOn(*probe, "Kofe");
        kofe = probe->bookmark().rowid;
    }
    const std::time_t before = std::time(nullptr);
    const std::string line = refusedBy([&](long slot) {
        // Every other slot says that mallory holds Kofe, newer than anyone.
        std::string forged = entry("firma-lock 1 " + std::to_string(kofe) + " 4000000000 mallory x");
        forged.resize(256, '\0');
        const std::string holders = readFile(lockFile());
        std::string all;
        for (long i = 0; i < 1024; ++i) {
            all += i == slot ? holders.substr(static_cast<std::size_t>(slot) * 256, 256) : forged;
        }
        writeAt(0, all);
    });
    expectHolder(line, loginName(), before);
}

TEST_F(HostileLockFile, AHugeLockFileIsReadNoFurtherThanItsSlots) {
    FIRMA_TABLE_FILES_ONLY();
    const std::string line = refusedBy([&](long) {
        // A gigabyte of holes after the slots: finding the holder does not read it.
        ASSERT_EQ(::truncate(lockFile().c_str(), 1L << 30), 0);
    });
    EXPECT_EQ(line.rfind("Held by " + loginName() + " on ", 0), 0u) << line;
}

}  // namespace
}  // namespace firma::engine::test
