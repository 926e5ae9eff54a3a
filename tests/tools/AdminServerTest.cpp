// firma-admin on a server alias, as a user runs it: the real executable against a database of
// the test's own on the test cluster (TestBackend.h). Skipped without a cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

#include "AdminRun.h"
#include "TestBackend.h"
#include "tools/Csv.h"
#include "tools/TableWork.h"

namespace firma::tools::test {
namespace {

// Gives each test a temporary directory with its own engine.ini, and the alias SRV for the
// database of m_tables. Since run() passes the same configuration file each time, an alias made by
// one run is known to the later runs of that test.
class AdminOnServer : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp and the test body does not run, so no test meets the null
        // m_tables.
        if (!firma::test::onServer()) {
            GTEST_SKIP() << "about a database server";
        }
        m_tables = std::make_unique<firma::test::TestTables>();
        const firma::test::TestCluster& c = firma::test::testCluster();
        // The alias is made by the tool itself. If that fails, the fatal assertion in SetUp keeps
        // the test body from running without a usable SRV.
        RunResult r = run({"alias", "SRV", "--server", c.host, "--port", c.port, "--database",
                           m_tables->database(), "--user", c.user});
        ASSERT_EQ(r.exitCode, 0) << r.err;
    }
    // `input` holds the answers to password questions, one line each; when it is empty, the child
    // finds end of file at once.
    RunResult run(const std::vector<std::string>& args, const std::string& input = {}) {
        return runAdmin(args, config(), input);
    }
    std::string config() const { return m_dir / "engine.ini"; }
    std::string path(const std::string& name) const { return m_dir / name; }
    // The exported CSV text of a table (file or ALIAS:TABLE).
    std::string exported(const std::string& table) {
        // The target "-" sends the CSV to standard output, where RunResult picks it up. The check
        // below is an EXPECT because ASSERT macros cannot be used in a function that returns a
        // value.
        RunResult r = run({"export", table, "-"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        return r.out;
    }

    TempDir m_dir;
    std::unique_ptr<firma::test::TestTables> m_tables;
};

TEST_F(AdminOnServer, AliasWritesTheServerWithoutAPassword) {
    const std::string ini = readFile(config());
    EXPECT_NE(ini.find("TYPE = POSTGRES"), std::string::npos) << ini;
    EXPECT_NE(ini.find("DATABASE NAME = " + m_tables->database()), std::string::npos) << ini;
    // The name is written out here while SetUp passes c.user, so this holds only for a cluster
    // user whose name begins with "firma".
    EXPECT_NE(ini.find("USER NAME = firma"), std::string::npos) << ini;
    EXPECT_EQ(ini.find(firma::test::testCluster().password), std::string::npos);
    // Exit code 2 marks a command line that is refused, here a directory combined with --user and
    // a port that is not a number. Work that was tried and failed gives 1 in the other tests.
    EXPECT_EQ(run({"alias", "X", path(""), "--user", "ivan"}).exitCode, 2);
    EXPECT_EQ(run({"alias", "X", "--server", "h", "--port", "none"}).exitCode, 2);
}

TEST_F(AdminOnServer, LiveViewPutsTheChangeTriggerOnTablesThatLackIt) {
    ASSERT_EQ(run({"demo", "SRV:"}).exitCode, 0);
    // pg_trigger covers the whole database, so the count is 2 when both demo tables have the
    // trigger, whichever table name is passed to rows().
    const std::string has =
        "SELECT count(*) FROM pg_trigger WHERE tgname = 'firma_table_changed'";
    // Made by firma-admin: both demo tables have it.
    EXPECT_EQ(m_tables->rows("NAIM.db", has), (std::vector<std::string>{"2"}));
    // Dropping the triggers by plain SQL leaves tables as they would be if something other than
    // firma-admin had made them.
    ASSERT_EQ(m_tables->serverSql("DROP TRIGGER firma_table_changed ON \"NAIM\"; DROP TRIGGER "
                                  "firma_table_changed ON \"NALICH\""),
              "");
    // With a table named, only that table gets its trigger, hence the count of 1 below. The
    // message gives the name without its extension.
    RunResult r = run({"live-view", "SRV:NAIM.db"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Live view: SRV:NAIM tells of its changes\n");
    EXPECT_EQ(m_tables->rows("NAIM.db", has), (std::vector<std::string>{"1"}));
    // With only the alias given, both tables are handled. NAIM already has its trigger: it is
    // reported again, yet the count ends at 2 and not 3, so repeating the command adds no second
    // one.
    r = run({"live-view", "SRV:"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Live view: SRV:NAIM tells of its changes\nLive view: SRV:NALICH tells of "
                     "its changes\n");
    EXPECT_EQ(m_tables->rows("NAIM.db", has), (std::vector<std::string>{"2"}));
    EXPECT_EQ(run({"live-view", "SRV:NOSUCH"}).exitCode, 1);
    // And the alias with --live-view.
    const firma::test::TestCluster& c = firma::test::testCluster();
    // SRV exists already; giving the alias again is accepted and updates its entry in the
    // configuration file.
    r = run({"alias", "SRV", "--server", c.host, "--port", c.port, "--database",
             m_tables->database(), "--user", c.user, "--live-view"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(readFile(config()).find("LIVE VIEW = TRUE"), std::string::npos);
}

TEST_F(AdminOnServer, DemoOnTheServerHoldsWhatDemoInADirectoryHolds) {
    ASSERT_EQ(run({"demo", path("data")}).exitCode, 0);
    RunResult r = run({"demo", "SRV:"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Created NAIM.db and NALICH.DB in SRV:\n");
    for (const char* table : {"NAIM.db", "NALICH.DB"}) {
        // Comparing the exported CSV texts checks column names, row order and values at once,
        // whatever the storage behind them.
        EXPECT_EQ(exported(std::string("SRV:") + table), exported(path("data/") + table)) << table;
    }
    EXPECT_EQ(run({"demo", "SRV:"}).exitCode, 1);  // never over existing tables
}

TEST_F(AdminOnServer, CopyToTheServerAndBackKeepsRowsIndexesAndPassword) {
    ASSERT_EQ(run({"demo", path("data")}).exitCode, 0);
    // A single line is enough because standard input is a file here; on a terminal the new
    // password is asked for twice.
    ASSERT_EQ(run({"password", path("data/NAIM.db"), "set"}, "kopia\n").exitCode, 0);
    RunResult up = run({"copy", path("data/NALICH.DB"), "SRV:NALICH.DB"});
    ASSERT_EQ(up.exitCode, 0) << up.err;
    EXPECT_EQ(up.out, "Copied 71 rows from " + path("data/NALICH.DB") + " to SRV:NALICH.DB\n");
    // The source is protected, so this copy needs its password, while the copy of NALICH.DB above
    // needed no input.
    RunResult goods = run({"copy", path("data/NAIM.db"), "SRV:NAIM.db"}, "kopia\n");
    ASSERT_EQ(goods.exitCode, 0) << goods.err;
    RunResult down = run({"copy", "SRV:NALICH.DB", path("back.DB")});
    ASSERT_EQ(down.exitCode, 0) << down.err;
    // The way back is compared with the original first, then the server table itself, so a loss on
    // either leg shows up.
    EXPECT_EQ(exported(path("back.DB")), exported(path("data/NALICH.DB")));
    EXPECT_EQ(exported("SRV:NALICH.DB"), exported(path("data/NALICH.DB")));
    // The index came along, and the copy of the protected table is protected by the same password.
    OpenTable t;
    // CSV shows neither indexes nor protection, so the tables are opened through the engine in
    // this process, using the alias from the same engine.ini.
    Place server = Place::server("SRV", config());
    ASSERT_TRUE(t.open(server, "NALICH.DB", engine::OpenMode::ReadOnly, nullptr).isOk());
    ASSERT_TRUE(t.cursor().switchIndex("Naim").isOk());
    OpenTable p;
    EXPECT_EQ(p.open(server, "NAIM.db", engine::OpenMode::ReadOnly, nullptr).code(),
              engine::Code::NeedPassword);
    // The same typed line opens both tables, and equal output shows that the rows of the protected
    // one were copied unchanged.
    EXPECT_EQ(run({"export", "SRV:NAIM.db", "-"}, "kopia\n").out,
              run({"export", path("data/NAIM.db"), "-"}, "kopia\n").out);
    // A target that exists is refused before anything is written.
    EXPECT_EQ(run({"copy", path("data/NALICH.DB"), "SRV:NALICH.DB"}).exitCode, 1);
}

TEST_F(AdminOnServer, ImportIsAllOrNothingAndNamesTheRefusedLine) {
    ASSERT_EQ(run({"create", "SRV:GOODS.db", "--columns",
                   "Kod:string(6):key, Naim:string(40):required, Cena:money, Den:date"})
                  .exitCode,
              0);
    ASSERT_EQ(run({"index", "SRV:GOODS.db", "ByName", "Naim"}).exitCode, 0);
    // Index names are compared without regard to case: "byname" collides with "ByName" although it
    // is on another column.
    EXPECT_EQ(run({"index", "SRV:GOODS.db", "byname", "Kod"}).exitCode, 1);
    // The comma inside the name forces the quotes, so this row also tests quoting on the way in
    // and out.
    writeFile(path("ok.csv"), "Kod,Naim,Cena,Den\r\n007,\"Молоко 3,2%\",78.9,2024-03-15\r\n");
    RunResult r = run({"import", "SRV:GOODS.db", path("ok.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string before = exported("SRV:GOODS.db");
    // The row 010 is good by itself and comes first; 007 then repeats the key imported from
    // ok.csv. If rows were kept one by one, 010 would remain and the export would differ from
    // `before`.
    writeFile(path("bad.csv"), "Kod,Naim\r\n010,Хлеб\r\n007,Дубль\r\n");
    r = run({"import", "SRV:GOODS.db", path("bad.csv")});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Key violation."), std::string::npos) << r.err;
    // 23505 is PostgreSQL's code for a unique violation; it must appear beside the tool's own
    // wording.
    EXPECT_NE(r.err.find("SQLSTATE 23505"), std::string::npos) << r.err;
    EXPECT_EQ(exported("SRV:GOODS.db"), before);
    // The export gives back ok.csv byte for byte: CRLF line ends, the leading zeros of 007, and
    // 78.9 without added decimals.
    EXPECT_EQ(before, "Kod,Naim,Cena,Den\r\n007,\"Молоко 3,2%\",78.9,2024-03-15\r\n");
}

TEST_F(AdminOnServer, GenerateFillsServerTablesOfTheAskedSizes) {
    RunResult r = run({"generate", "SRV:", "--goods", "150", "--stock", "400"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The two sizes differ, so swapped --goods and --stock values would be noticed.
    for (const auto& [table, rows] :
         std::vector<std::pair<std::string, std::int64_t>>{{"NAIM.db", 150}, {"NALICH.DB", 400}}) {
        OpenTable t;
        ASSERT_TRUE(t.open(Place::server("SRV", config()), table, engine::OpenMode::ReadOnly,
                           nullptr)
                        .isOk());
        // Starting at -1 makes a count that was never stored differ from both expected sizes.
        std::int64_t count = -1;
        ASSERT_TRUE(t.cursor().count(&count).isOk());
        EXPECT_EQ(count, rows) << table;
    }
}

TEST_F(AdminOnServer, AWrongPasswordIsTheServersRefusalAndNeverShown) {
    // The tables are made while the password file still answers for the login. The child inherits
    // this process's environment, so unsetting the variable below affects the runs after it.
    ASSERT_EQ(run({"demo", "SRV:"}).exitCode, 0);
    ::unsetenv("PGPASSFILE");  // the child asks for the password on its standard input
    RunResult r = run({"export", "SRV:NAIM.db", "-"}, "not-the-password-42\n");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("The database server refused the login."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("password authentication failed"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not-the-password-42"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    // The same command with the right password succeeds, which shows that the password alone
    // caused the refusal.
    r = run({"export", "SRV:NAIM.db", "-"}, firma::test::testCluster().password + "\n");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 matches only at the start, so the output must begin with the header
    // line.
    EXPECT_EQ(r.out.rfind("Naim,Kod", 0), 0u) << r.out;
    ::setenv("PGPASSFILE", firma::test::testCluster().passfile.c_str(), 1);  // for the next tests
}

// A database name that the server does not have is said as such, with the server's message and
// SQLSTATE, whether the password came from the password file or was typed: no password mends it.
// A PGPASSWORD in the environment is what libpq sends before the password file; a refusal of it
// says so.
TEST_F(AdminOnServer, AWrongDatabaseNameIsSaidAsSuchAndAPasswordFromTheEnvironmentIsNamed) {
    const firma::test::TestCluster& c = firma::test::testCluster();
    const std::string missing = m_tables->database() + "_missing";
    ::unsetenv("PGPASSWORD");
    // The alias is accepted although its database does not exist; the error comes only when a
    // table is opened through it.
    ASSERT_EQ(run({"alias", "BAD", "--server", c.host, "--port", c.port, "--database", missing,
                   "--user", c.user})
                  .exitCode,
              0);
    const std::string& passfile = c.passfile;
    ASSERT_FALSE(passfile.empty());
    ::setenv("PGPASSFILE", passfile.c_str(), 1);
    for (const bool typed : {false, true}) {
        SCOPED_TRACE(typed ? "password typed" : "password from the password file");
        if (typed) {
            ::unsetenv("PGPASSFILE");
        }
        // In the first round the input is empty, so the login can only come from the password
        // file.
        RunResult r = run({"export", "BAD:NAIM.db", "-"}, typed ? c.password + "\n" : "");
        EXPECT_EQ(r.exitCode, 1);
        // The message must be the very first thing on standard error, so not even a prompt may
        // come before it in the typed round.
        EXPECT_EQ(r.err.rfind("firma-admin export: The database server has no database of that "
                              "name.\n",
                              0),
                  0u)
            << r.err;
        EXPECT_NE(r.err.find("database \"" + missing + "\" does not exist (SQLSTATE 3D000)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("refused the login"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(c.password), std::string::npos);
        EXPECT_EQ(r.out, "");
        // The checks above are EXPECTs, which do not leave the body, so the variable is put back
        // even when one fails.
        if (typed) {
            ::setenv("PGPASSFILE", passfile.c_str(), 1);
        }
    }

    // The right database, the password file right, and a wrong PGPASSWORD: refused, and named.
    ASSERT_EQ(run({"demo", "SRV:"}).exitCode, 0);
    ::setenv("PGPASSWORD", "an-administrators-own", 1);
    // PGPASSWORD is unset as soon as the child has ended and before the checks, so a failing check
    // cannot leave it set for later tests.
    RunResult r = run({"export", "SRV:NAIM.db", "-"});
    ::unsetenv("PGPASSWORD");
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("The database server refused the login."), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("PGPASSWORD is set in the environment: libpq sends it before ~/.pgpass"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("an-administrators-own"), std::string::npos) << r.err;
    // With the variable gone the same command succeeds through the password file, so PGPASSWORD
    // was the cause of the refusal.
    r = run({"export", "SRV:NAIM.db", "-"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
}

}  // namespace
}  // namespace firma::tools::test
