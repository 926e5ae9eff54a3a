// What only a server has: its own error messages and codes, logins, users' rights, and a
// connection that can break. (Skipped on table files.)
#include <gtest/gtest.h>

#include "TestSupport.h"
#include <cctype>

#include "engine/core/Keyset.h"
#include "engine/pg/Connection.h"
#include "engine/pg/Schema.h"
#include "engine/pg/ColumnTypes.h"

namespace firma::engine::test {
namespace {

using firma::test::TestCluster;

// Each test starts with NAIM holding three rows, Chai, Kofe and Sahar, all with Kod 1 and Cena
// 2.5, and with m_cur open on it for writing. The expected counts, duplicates and key order below
// rest on these rows.
class ServerTest : public EngineFixture {
protected:
    void SetUp() override {
        // The skip returns from here before the base class sets anything up. GoogleTest still
        // calls TearDown after a skipped SetUp, so TearDown has to cope with a null m_cur and an
        // empty m_reader.
        if (!onServer()) {
            GTEST_SKIP() << "about a database server";
        }
        EngineFixture::SetUp();
        makeGoods();
        m_cur = open("NAIM.db");
        for (const char* n : {"Chai", "Kofe", "Sahar"}) {
            ASSERT_TRUE(m_cur->insert(row({std::string(n), std::int64_t(1), 2.5})).isOk());
        }
    }
    // Searches the whole text that describe() builds, so a match shows that the words occur
    // somewhere in it, not in which entry.
    static bool mentions(const Status& s, const std::string& what) {
        return describe(s).find(what) != std::string::npos;
    }
    // Ends every server session of the test database but the owner's own.
    void dropConnections() {
        // The pid condition spares the session that runs this very statement, and the datname
        // condition leaves the sessions of other databases alone.
        ASSERT_EQ(m_dir.serverSql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                                  "WHERE datname = current_database() AND pid <> pg_backend_pid()"),
                  "");
    }
    // A second user who may only read NAIM, with a password.
    void addReader(const std::string& password) {
        // Roles belong to the whole PostgreSQL cluster, not to one database, so the name is built
        // from the test's database name to keep tests with different databases apart. The password
        // goes between single quotes as it is, so it must not contain one.
        const std::string role = m_dir.database() + "_reader";
        ASSERT_EQ(m_dir.serverSql("CREATE ROLE \"" + role + "\" LOGIN PASSWORD '" + password +
                                  "'; GRANT SELECT ON \"NAIM\", firma_tables, firma_columns, "
                                  "firma_indexes TO \"" + role + "\""),
                  "");
        // Set only once the role exists: a failed ASSERT above returns first, and TearDown then
        // has no role to drop.
        m_reader = role;
    }
    // The cursor goes before the base class takes down what it was opened from. The role comes
    // last and needs a step of its own, because dropping a database does not drop roles. DROP
    // OWNED takes back the grants first, since PostgreSQL refuses to drop a role that still holds
    // privileges.
    void TearDown() override {
        m_cur.reset();
        EngineFixture::TearDown();
        if (!m_reader.empty()) {
            m_dir.serverSql("DROP OWNED BY \"" + m_reader + "\"; DROP ROLE \"" + m_reader + "\"");
        }
    }
    // Opens the same alias as the fixture, but under another login. The outcome is written to *s,
    // which must not be null; the returned pointer stays null when the login fails.
    std::unique_ptr<Database> connectAs(const std::string& user, const std::string& password,
                                        Status* s) {
        std::unique_ptr<Database> db;
        *s = m_engine->openDatabaseAs("TESTDB", OpenMode::ReadWrite, ShareMode::Shared,
                                      Login{user, password}, &db);
        return db;
    }
    // Walks from the first row until the first column equals naim and leaves the cursor there,
    // ready for getCurrent. Any status other than ok ends the loop, so a read error is also
    // reported as a missing row. FAIL returns only from this helper; the calling test goes on.
    void standOn(Cursor& c, const std::string& naim) {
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
    std::unique_ptr<Cursor> m_cur;
    std::string m_reader;
};

TEST_F(ServerTest, ARefusalKeepsTheServersMessageAndSqlstate) {
    // Kofe is already there from SetUp, so the primary key on Naim refuses the row.
    const Status s = m_cur->insert(row({std::string("Kofe"), Null{}, Null{}}));
    EXPECT_EQ(s.code(), Code::KeyViolation);
    ASSERT_FALSE(s.entries().empty());
    const ErrorEntry& server = s.entries().front();
    EXPECT_TRUE(server.serverCode);
    // The five characters of the SQLSTATE are packed into a number; this line and the next check
    // both directions of the conversion.
    EXPECT_EQ(server.nativeCode, detail::sqlstateNumber("23505"));
    EXPECT_EQ(detail::sqlstateText(server.nativeCode), "23505");
    EXPECT_NE(server.context.find("(SQLSTATE 23505)"), std::string::npos) << server.context;
    // This is PostgreSQL's own detail text, so the check holds only while the server's messages
    // are in English.
    EXPECT_NE(server.context.find("Key (\"Naim\")=(Kofe) already exists"), std::string::npos)
        << server.context;
    EXPECT_TRUE(mentions(s, "Table: " + where("NAIM.db").text())) << describe(s);
    // The engine's error stack holds the same.
    EXPECT_TRUE(m_engine->errorStack().front().serverCode);
}

TEST_F(ServerTest, TablesAreNamedWithoutExtensionAndLetterCase) {
    std::unique_ptr<Cursor> c;
    EXPECT_TRUE(m_db->openTable("naim.DB", OpenMode::ReadWrite, ShareMode::Shared, &c).isOk());
    EXPECT_TRUE(m_db->openTable("NAIM", OpenMode::ReadWrite, ShareMode::Shared, &c).isOk());
    const Status missing = m_db->openTable("NALICH.DB", OpenMode::ReadWrite, ShareMode::Shared, &c);
    EXPECT_EQ(missing.code(), Code::TableNotFound);
    EXPECT_TRUE(mentions(missing, "Table: TESTDB:NALICH.DB")) << describe(missing);
    EXPECT_TRUE(mentions(missing, "Alias: TESTDB")) << describe(missing);
    // The name NAIM is taken as well, yet the answer is UnsupportedFormat: the extension is judged
    // before the name. In the next test "naim.other" gets as far as the name and yields
    // TableExists.
    EXPECT_EQ(createTable(where("naim.TXT"), TableDef{{col("A", FieldType::Int32)}, {}}).code(),
              Code::UnsupportedFormat);
    EXPECT_EQ(m_db->driverType(), "POSTGRES");
    EXPECT_EQ(m_db->setDirectory(m_dir.path()).code(), Code::InvalidParameter);
}

TEST_F(ServerTest, CreationRefusesWhatATableFileRefusesAndTakenNames) {
    const TableDef def{{col("A", FieldType::Int32)}, {}};
    EXPECT_EQ(createTable(where("NAIM.db"), def).code(), Code::TableExists);
    EXPECT_EQ(createTable(where("naim.other"), def).code(), Code::TableExists);
    // A table of the server's that is not one of ours keeps its name too.
    ASSERT_EQ(m_dir.serverSql("CREATE TABLE \"OTHER\" (x integer)"), "");
    EXPECT_EQ(createTable(where("OTHER.db"), def).code(), Code::TableExists);
    // The second case differs only in letter case, so column names must be compared without regard
    // to it. The last one names a key field that is not among the columns.
    const std::vector<std::pair<const char*, TableDef>> bad = {
        {"no columns", TableDef{}},
        {"twice", TableDef{{col("A", FieldType::Int32), col("a", FieldType::Int32)}, {}}},
        {"the row number's name", TableDef{{col("firma_rowid", FieldType::Int32)}, {}}},
        {"bcd without digits", TableDef{{col("B", FieldType::Bcd, 0)}, {}}},
        {"unknown key", TableDef{{col("A", FieldType::Int32)}, {"B"}}},
    };
    for (const auto& [why, d] : bad) {
        EXPECT_EQ(createTable(where("BAD.db"), d).code(), Code::InvalidParameter) << why;
    }
    // None of the refused definitions may leave a table behind under the name they shared.
    std::unique_ptr<Cursor> c;
    EXPECT_EQ(m_db->openTable("BAD.db", OpenMode::ReadWrite, ShareMode::Shared, &c).code(),
              Code::TableNotFound);
    EXPECT_EQ(createIndex(where("NAIM.db"), IndexDef{"X", {"Nope"}, false}).code(),
              Code::InvalidParameter);
    ASSERT_TRUE(createIndex(where("NAIM.db"), IndexDef{"Kod", {"Kod"}, false}).isOk());
    // The name differs only in letter case from the index just made; that is enough for a refusal,
    // although the field is another one.
    EXPECT_EQ(createIndex(where("NAIM.db"), IndexDef{"KOD", {"Naim"}, false}).code(),
              Code::IndexExists);
    // A unique index that the rows already break is refused, and nothing of it stays.
    const Status dup = createIndex(where("NAIM.db"), IndexDef{"OneKod", {"Kod"}, true});
    // All three rows have Kod 1, so a unique index on Kod cannot be built.
    EXPECT_EQ(dup.code(), Code::KeyViolation) << describe(dup);
    ASSERT_TRUE(m_db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &c).isOk());
    EXPECT_EQ(c->switchIndex("OneKod").code(), Code::IndexNotFound);
}

TEST_F(ServerTest, AUserWhoMayOnlyReadOpensTheTableReadOnly) {
    addReader("read only 1");
    Status s;
    auto db = connectAs(m_reader, "read only 1", &s);
    ASSERT_TRUE(s.isOk()) << describe(s);
    std::unique_ptr<Cursor> c;
    s = db->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &c);
    // The refusal comes at opening, not at the first write. Asking for a write lock through a
    // cursor opened read-only gives a different code, TableReadOnly, as the end of this test
    // shows.
    EXPECT_EQ(s.code(), Code::ReadOnlyTable);
    ASSERT_TRUE(db->openTable("NAIM.db", OpenMode::ReadOnly, ShareMode::Shared, &c).isOk());
    Record r;
    std::int64_t seq = 0;
    // No first() is needed: a newly opened cursor stands before the first row, which is Chai in
    // key order.
    ASSERT_TRUE(c->getNext(&r, &seq).isOk());
    EXPECT_EQ(text(r[0]), "Chai");
    EXPECT_EQ(c->getCurrent(&r, &seq, LockMode::Write).code(), Code::TableReadOnly);
}

TEST_F(ServerTest, AWrongPasswordIsALoginFailureWithTheServersMessageAndNoPassword) {
    addReader("right one");
    Status s;
    auto db = connectAs(m_reader, "wrong secret 77", &s);
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(s.code(), Code::LoginFailed);
    EXPECT_TRUE(mentions(s, "password authentication failed")) << describe(s);
    EXPECT_TRUE(mentions(s, "Alias: TESTDB")) << describe(s);
    EXPECT_FALSE(mentions(s, "wrong secret 77")) << describe(s);
    // The password must be absent from the error stack too, not only from the returned status.
    for (const auto& e : m_engine->errorStack()) {
        EXPECT_EQ(e.context.find("wrong secret 77"), std::string::npos) << e.context;
    }
    // A failed login must not spoil the alias for the next attempt.
    db = connectAs(m_reader, "right one", &s);
    EXPECT_TRUE(s.isOk()) << describe(s);
}

TEST_F(ServerTest, NoServerIsAnErrorNamingTheAlias) {
    ASSERT_TRUE(writeServerAlias(m_config, "GONE", {{"SERVER NAME", m_dir.file("no-server")},
                                                    {"USER NAME", "firma"}})
                    .isOk());
    // The fixture's engine was started before GONE was written to the configuration, so the test
    // starts another one.
    auto engine = createEngine(m_config);
    ASSERT_TRUE(engine->start().isOk());
    std::unique_ptr<Database> db;
    const Status s = engine->openDatabase("GONE", OpenMode::ReadWrite, ShareMode::Shared, "", &db);
    EXPECT_EQ(s.code(), Code::ServerUnreachable);
    EXPECT_TRUE(mentions(s, "Alias: GONE")) << describe(s);
    EXPECT_TRUE(mentions(s, "Server: ")) << describe(s);
}

TEST_F(ServerTest, ALostConnectionIsReportedAndTheNextReadConnectsAgain) {
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->first().isOk());
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    dropConnections();
    const Status lost = m_cur->getCurrent(&r, &seq);
    EXPECT_EQ(lost.code(), Code::ConnectionLost) << describe(lost);
    EXPECT_TRUE(mentions(lost, "Alias: TESTDB")) << describe(lost);
    // The program goes on: the next read connects again and finds its place by its key.
    ASSERT_TRUE(m_cur->getNext(&r, &seq).isOk());
    // Kofe follows Chai, so neither the broken connection nor the failed getCurrent moved the
    // cursor from its place.
    EXPECT_EQ(text(r[0]), "Kofe");
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
}

TEST_F(ServerTest, ALockLostWithTheConnectionWritesNothing) {
    standOn(*m_cur, "Kofe");
    Record mine;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&mine, &seq, LockMode::Write).isOk());
    // When a PostgreSQL session ends its row locks go with it, which is what lets the other user
    // lock Kofe below. The other connection has to be opened after this call, or it would be cut
    // as well.
    dropConnections();
    // Meanwhile another user (a connection of its own) locks the row and posts.
    std::unique_ptr<Database> otherDb;
    ASSERT_TRUE(m_engine->openDatabase("TESTDB", OpenMode::ReadWrite, ShareMode::Shared, "", &otherDb)
                    .isOk());
    std::unique_ptr<Cursor> other;
    ASSERT_TRUE(otherDb->openTable("NAIM.db", OpenMode::ReadWrite, ShareMode::Shared, &other).isOk());
    standOn(*other, "Kofe");
    Record theirs;
    ASSERT_TRUE(other->getCurrent(&theirs, &seq, LockMode::Write).isOk());
    theirs[1] = std::int64_t(20);
    ASSERT_TRUE(other->modify(theirs).isOk());
    // This copy was read before their post: it is refused, and their post stays.
    mine[1] = std::int64_t(10);
    // Kod was 1 when this copy was read and is 20 by now. Connecting again and writing silently
    // would replace 20 with 10, so modify has to report the loss instead.
    const Status s = m_cur->modify(mine);
    EXPECT_EQ(s.code(), Code::ConnectionLost) << describe(s);
    EXPECT_EQ(m_dir.rows("NAIM.db", "SELECT Naim, Kod FROM T WHERE Naim = 'Kofe'"),
              std::vector<std::string>{"Kofe|20"});
    // Editing again takes a new lock and reads their value.
    ASSERT_TRUE(m_cur->getCurrent(&mine, &seq, LockMode::Write).isOk());
    EXPECT_EQ(std::get<std::int64_t>(mine[1]), 20);
    mine[1] = std::int64_t(30);
    ASSERT_TRUE(m_cur->modify(mine).isOk());
    EXPECT_EQ(m_dir.rows("NAIM.db", "SELECT Kod FROM T WHERE Naim = 'Kofe'"),
              std::vector<std::string>{"30"});
}

TEST_F(ServerTest, AnAcknowledgedPostSurvivesTheConnection) {
    standOn(*m_cur, "Sahar");
    Record r;
    std::int64_t seq = 0;
    ASSERT_TRUE(m_cur->getCurrent(&r, &seq, LockMode::Write).isOk());
    r[2] = 9.75;
    // An ok from modify means the change is already committed, so ending the session right after
    // cannot undo it.
    ASSERT_TRUE(m_cur->modify(r).isOk());
    dropConnections();
    EXPECT_EQ(m_dir.rows("NAIM.db", "SELECT Cena FROM T WHERE Naim = 'Sahar'"),
              std::vector<std::string>{"9.75"});
    // A write after the loss reports it and is not done.
    Status s = m_cur->insert(row({std::string("Sol"), Null{}, Null{}}));
    EXPECT_EQ(s.code(), Code::ConnectionLost);
    s = m_cur->insert(row({std::string("Sol"), Null{}, Null{}}));
    EXPECT_TRUE(s.isOk()) << describe(s);
    // Three rows from SetUp and Sol once. Had the insert that reported the loss been carried out
    // after all, the second would have failed on the key.
    EXPECT_EQ(m_dir.rows("NAIM.db", "SELECT count(*) FROM T"), std::vector<std::string>{"4"});
}

// Records the statements of a keyset walk, answering as an empty table would.
class RecordingSource : public detail::KeysetSource {
public:
    // Keeps a copy of each statement and runs nothing. With `answer` set, an empty result gets
    // that one row, so a move finds something to stand on; without it the result stays as it came.
    Status fetchRows(const detail::SqlStatement& st, std::size_t,
                     std::vector<detail::KeyRow>* rows) override {
        statements.push_back(st);
        if (rows->empty() && answer) {
            rows->push_back(*answer);
        }
        return Status::ok();
    }
    Status fetchCount(const detail::SqlStatement& st, std::int64_t* out) override {
        statements.push_back(st);
        *out = 0;
        return Status::ok();
    }
    std::vector<detail::SqlStatement> statements;
    // Not owned: the row pointed to must outlive the walk.
    const detail::KeyRow* answer = nullptr;
};

// The statement with its parameters written in as literals, for EXPLAIN.
std::string inlined(const detail::SqlStatement& st) {
    std::string out;
    // All digits after a '$' are taken together: "$12" becomes params[11], not the first parameter
    // followed by a 2. Setting i to j - 1 lets the loop's ++i continue just behind the number. A
    // '$' with no digit after it is copied as it is. The numbers must lie between 1 and the number
    // of parameters, as nothing here checks them.
    for (std::size_t i = 0; i < st.text.size(); ++i) {
        if (st.text[i] == '$' && i + 1 < st.text.size() && std::isdigit(static_cast<unsigned char>(st.text[i + 1]))) {
            std::size_t j = i + 1;
            while (j < st.text.size() && std::isdigit(static_cast<unsigned char>(st.text[j]))) {
                ++j;
            }
            out += detail::pgLiteral(st.params[std::stoul(st.text.substr(i + 1, j - i - 1)) - 1]);
            i = j - 1;
        } else {
            out += st.text[i];
        }
    }
    return out;
}

// The count of a server table is kept by its triggers for every program that writes it
// (many rows in one statement, deletes, a key changed, the table emptied); with a trigger of
// its count dropped it is counted instead, and `keep-count` makes the table keep it again.
TEST_F(ServerTest, TheCountStaysRightWhateverProgramWrites) {
    // `counted` asks the engine, `stored` makes the server count the rows; the test compares the
    // two after every write.
    auto counted = [&]() {
        std::int64_t n = -1;
        EXPECT_TRUE(m_cur->count(&n).isOk());
        return n;
    };
    auto stored = [&]() { return std::stoll(m_dir.rows("NAIM.db", "SELECT count(*) FROM T")[0]); };
    EXPECT_EQ(counted(), 3);
    // The rows go 3, 53, 42, 42, 0, 2, 2, 3. LIKE 'X1%' matches X1 and X10 to X19, eleven rows.
    // TRUNCATE does not fire DELETE triggers in PostgreSQL, so it is a case of its own. The last
    // insert runs without the trigger for added rows, so a number kept by triggers alone would
    // stay at 2.
    const char* writes[] = {
        "INSERT INTO \"NAIM\" (\"Naim\") SELECT 'X' || g FROM generate_series(1, 50) AS g",
        "DELETE FROM \"NAIM\" WHERE \"Naim\" LIKE 'X1%'",
        "UPDATE \"NAIM\" SET \"Naim\" = 'A' || \"Naim\" WHERE \"Naim\" LIKE 'X2%'",
        "TRUNCATE \"NAIM\"",
        "INSERT INTO \"NAIM\" (\"Naim\") VALUES ('Y1'), ('Y2')",
        "DROP TRIGGER firma_rows_added ON \"NAIM\"",
        "INSERT INTO \"NAIM\" (\"Naim\") VALUES ('Y3')",
    };
    for (const char* sql : writes) {
        ASSERT_EQ(m_dir.serverSql(sql), "") << sql;
        EXPECT_EQ(counted(), stored()) << "after " << sql;
    }
    EXPECT_EQ(stored(), 3);
    // Keeping has to restart from the 3 rows there are, not from an older number: with two more
    // rows the count must be 5.
    ASSERT_TRUE(keepRowCount(where("NAIM.db")).isOk());
    ASSERT_EQ(m_dir.serverSql("INSERT INTO \"NAIM\" (\"Naim\") VALUES ('Y4'), ('Y5')"), "");
    EXPECT_EQ(counted(), 5);
    ASSERT_TRUE(m_cur->insert(row({std::string("Z"), Null{}, Null{}})).isOk());
    EXPECT_EQ(counted(), 6);
    EXPECT_EQ(stored(), 6);
}

TEST_F(ServerTest, KeysetMovesAreIndexSeeksWithLimitNeverSortsOrOffsets) {
    ASSERT_TRUE(createIndex(where("NAIM.db"), IndexDef{"Kod", {"Kod"}, false}).isOk());
    std::int64_t n = 0;
    ASSERT_TRUE(insertRows(where("NAIM.db"),
                           [&](Record* r) {
                               // n is raised before the test, so it is also the number of the row
                               // being made, 1 to 5000. Kod is n % 37, which leaves about 135 rows
                               // to each value: in the order of Kod a row's place cannot be told
                               // by Kod alone.
                               if (++n > 5000) {
                                   return false;
                               }
                               *r = row({"item " + std::to_string(n), std::int64_t(n % 37), 1.0});
                               return true;
                           },
                           {}, nullptr)
                    .isOk());
    // Gives the planner statistics of the new rows. On a table of a few rows it would prefer a
    // sequential scan whatever the statement, which is why the table is filled first.
    ASSERT_EQ(m_dir.serverSql("ANALYZE"), "");
    const TestCluster& cl = firma::test::testCluster();
    std::shared_ptr<detail::PgConnection> conn;
    ASSERT_TRUE(detail::PgConnection::connect({cl.host, cl.port, m_dir.database(), cl.user, {}},
                                              "Alias: TESTDB", &conn)
                    .isOk());
    detail::PgTable table;
    ASSERT_TRUE(detail::readPgTable(*conn, "NAIM.db", "TESTDB:NAIM.db", &table).isOk());
    detail::PgDialect dialect;
    RecordingSource source;
    // The keyset builds its statements from the real table's description but sends them to the
    // recorder; the server only gets to plan them further down.
    detail::Keyset keyset(dialect, source, table.meta, "\"NAIM\"", "Table: NAIM");
    detail::KeyRow someRow;
    someRow.rowid = 77;
    // Kod 3 agrees with item 77, since 77 % 37 is 3. The third value is left at its default, as
    // neither order tried here is by Cena.
    someRow.values = {detail::SqlVal{detail::SqlVal::Text, 0, 0, "item 77"},
                      detail::SqlVal{detail::SqlVal::Int, 3, 0, {}}, detail::SqlVal{}};
    source.answer = &someRow;
    // The empty name selects the primary key's order.
    for (const char* order : {"", "Kod"}) {
        SCOPED_TRACE(std::string("order ") + order);
        ASSERT_TRUE(keyset.switchIndex(order).isOk());
        // Drops whatever switchIndex may have recorded, so that the four moves alone are counted.
        source.statements.clear();
        keyset.first();
        ASSERT_TRUE(keyset.move(true).isOk());  // the first row
        keyset.standOn(someRow, -1);
        ASSERT_TRUE(keyset.move(true).isOk());  // the next, from a row's key
        keyset.last();
        ASSERT_TRUE(keyset.move(false).isOk());  // the last row
        keyset.standOn(someRow, -1);
        ASSERT_TRUE(keyset.move(false).isOk());  // the prior, from a row's key
        // One statement for each move: none may need a second query to find its row.
        ASSERT_EQ(source.statements.size(), 4u);
        for (const auto& st : source.statements) {
            SCOPED_TRACE(st.text);
            EXPECT_NE(st.text.find(" ORDER BY "), std::string::npos);
            EXPECT_NE(st.text.find(" LIMIT $"), std::string::npos);
            EXPECT_EQ(st.text.find("OFFSET"), std::string::npos);
            std::string plan;
            // Plain EXPLAIN plans a statement without running it. It gets literals because the
            // recorded text has '$' parameters with no values bound to them.
            for (const auto& line : m_dir.rows("NAIM.db", "EXPLAIN " + inlined(st))) {
                plan += line + "\n";
            }
            // This also matches "Index Scan Backward", the plan for moving towards the start. A
            // bitmap scan contains the same words but returns rows unordered and would need a
            // Sort, which the next check rules out.
            EXPECT_NE(plan.find("Index Scan"), std::string::npos) << plan;
            EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
            EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
        }
    }
}

}  // namespace
}  // namespace firma::engine::test
