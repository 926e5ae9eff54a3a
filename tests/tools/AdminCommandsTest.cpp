// firma-admin as a user runs it: the real executable, its exit codes, its output and the files
// it leaves.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "AdminRun.h"
#include "tools/Csv.h"
#include "tools/DemoData.h"
#include "tools/TableWork.h"

namespace firma::tools::test {
namespace {

// Runs firma-admin as a separate process and judges it by exit code, by the text on both output
// streams and by what it leaves on disk. GoogleTest builds a new fixture for each test, so tests
// share no tables, configuration or output files. Tables are made and filled through the commands
// themselves, then read back by exporting them to CSV or, for counts and indexes, by opening them
// with a cursor. The exit codes follow one scheme: 0 for done, 1 for a command that was understood
// but refused, 2 for a command line that is not accepted.
class AdminCommands : public ::testing::Test {
  protected:
    // Hands every run the same configuration path, so an alias written by one run is there for the
    // next. The file need not exist. `input` becomes the standard input, where passwords go one to
    // a line; left out, it is empty, which is how the tests try a locked table without a password.
    RunResult run(const std::vector<std::string>& args, const std::string& input = {}) {
        return runAdmin(args, m_dir / "engine.ini", input);
    }
    // The name may have directories in it: "demo/NAIM.db" gives the table that `demo` made in its
    // own directory.
    std::string path(const std::string& name) const { return m_dir / name; }

    // Rows of an exported CSV file, header first.
    std::vector<std::vector<std::string>> exported(const std::string& table,
                                                   const std::string& input = {}) {
        // The CSV lands beside the table under its full name, so "data/NALICH.DB" leaves
        // data/NALICH.DB.csv. The alias test reads that file afterwards, so the name matters
        // outside this method.
        const std::string csv = path(table + ".csv");
        RunResult r = run({"export", path(table), csv}, input);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a
        // method that returns rows. After a failed export the method therefore goes on with
        // whatever the file holds.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::istringstream in(readFile(csv));
        CsvReader reader(in);
        std::vector<std::vector<std::string>> rows;
        std::vector<CsvCell> cells;
        while (reader.readRecord(&cells)) {
            std::vector<std::string> row;
            for (const auto& c : cells) {
                // Only the text of a cell is kept, so a null shows up as an empty string. A table
                // without rows still gives one record, the header, which is why the tests expect a
                // size of 1 for an empty table.
                row.push_back(c.text);
            }
            rows.push_back(row);
        }
        return rows;
    }

    TempDir m_dir;
};

// Tests rely on details of this list: Kod holds 6 characters and is the key, Naim must have a
// value, and the positions count from 1, so Naim is column 2 and Den column 6.
const char* const kColumns =
    "Kod:string(6):key, Naim:string(40):required, Summa:bcd(20,4), Cena:money, Qty:int32, "
    "Den:date, Flag:bool, Note:memo";

TEST_F(AdminCommands, ImportAndExportKeepCodesDecimalsAndQuotingExactly) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    // Each value is one that a careless conversion would spoil: leading zeros in Kod, a Summa of
    // 18 digits, which is more than a double holds exactly, the smallest step of four decimals
    // with a minus sign, a leap day, and a memo with doubled quotes and a bare line feed inside.
    // The rows stand in the wrong key order on purpose.
    const std::string csv =
        "Kod,Naim,Summa,Cena,Qty,Den,Flag,Note\r\n"
        "010,Хлеб ржаной,-0.0001,54.3,0,2024-02-29,false,\r\n"
        "007,\"Молоко 3,2%\",12345678901234.5678,78.9,12,2024-03-15,true,"
        "\"Пакет \"\"Тетра\"\"\n900 мл, 3 шт.\"\r\n";
    writeFile(path("in.csv"), csv);
    RunResult imp = run({"import", path("GOODS.db"), path("in.csv")});
    ASSERT_EQ(imp.exitCode, 0) << imp.err;
    EXPECT_EQ(imp.out, "Imported 2 rows into " + path("GOODS.db") + "\n");

    RunResult exp = run({"export", path("GOODS.db"), path("out.csv")});
    ASSERT_EQ(exp.exitCode, 0) << exp.err;
    // In key order, "007" still "007", the BCD digit for digit, the memo with its quotes,
    // comma and line break; the null memo stays an empty cell.
    EXPECT_EQ(readFile(path("out.csv")),
              "Kod,Naim,Summa,Cena,Qty,Den,Flag,Note\r\n"
              "007,\"Молоко 3,2%\",12345678901234.5678,78.9,12,2024-03-15,true,"
              "\"Пакет \"\"Тетра\"\"\n900 мл, 3 шт.\"\r\n"
              "010,Хлеб ржаной,-0.0001,54.3,0,2024-02-29,false,\r\n");
    // After a successful export nothing may remain under the name with ".part" added.
    EXPECT_FALSE(fileExists(path("out.csv.part")));
}

TEST_F(AdminCommands, ImportOfAHeaderOnlyLeavesTheFileAsItWas) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    writeFile(path("empty.csv"), "Kod,Naim\r\n");
    // The whole file is compared, not its rows, so an import that opened a write and changed only
    // SQLite's own bookkeeping would fail here too.
    const std::string before = readFile(path("GOODS.db"));
    RunResult r = run({"import", path("GOODS.db"), path("empty.csv")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Imported 0 rows into " + path("GOODS.db") + "\n");
    EXPECT_EQ(readFile(path("GOODS.db")), before);
}

TEST_F(AdminCommands, ImportReadsHeaderNamesInAnyOrderAndCase) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    // The columns come in the opposite order to the table's, in another case and with bare line
    // feeds. The export puts them back in table order, so Kod is cell 0 and Naim cell 1, and the
    // Kod "1" is not padded to its six characters.
    writeFile(path("in.csv"), "naim,KOD\nСоль,1\n");
    ASSERT_EQ(run({"import", path("GOODS.db"), path("in.csv")}).exitCode, 0);
    auto rows = exported("GOODS.db");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1][0], "1");
    EXPECT_EQ(rows[1][1], "Соль");
    EXPECT_EQ(rows[1][2], "");  // not given: null
}

TEST_F(AdminCommands, AFaultyCsvFileNamesItsLineAndChangesNothing) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    struct Case {
        std::string csv;
        std::string message;
    };
    const Case cases[] = {
        {"Kod,Naim,Qty\r\n001,Сахар,5\r\n002,Соль,пять\r\n",
         "line 3: field 'Qty': 'пять' is not a whole number"},
        {"Kod,Naim,Colour\r\n001,Сахар,red\r\n", "line 1: the table has no field 'Colour'"},
        {"Kod,Naim\r\n001,Сахар,лишнее\r\n", "line 2: 3 fields where the header has 2"},
        {"Kod,Naim\r\n001,\"Сахар\r\n", "line 2: a quoted field is not closed"},
        {"Kod,Naim,Den\r\n001,Сахар,2024-13-01\r\n",
         "line 2: field 'Den': '2024-13-01' is not a date"},
        {"Kod,Naim\r\n0000001,Сахар\r\n",
         "line 2: field 'Kod': '0000001' is more than 6 characters"},
    };
    // All cases use the same table one after another. That works only because each import leaves
    // it empty, and the single check after the loop covers them all.
    for (const auto& c : cases) {
        writeFile(path("bad.csv"), c.csv);
        RunResult r = run({"import", path("GOODS.db"), path("bad.csv")});
        EXPECT_EQ(r.exitCode, 1) << c.csv;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("bad.csv"), std::string::npos) << r.err;
    }
    EXPECT_EQ(exported("GOODS.db").size(), 1u);  // the header only
}

TEST_F(AdminCommands, ARowTheTableRefusesNamesItsLineAndAddsNothing) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    writeFile(path("first.csv"), "Kod,Naim\r\n001,Сахар\r\n");
    ASSERT_EQ(run({"import", path("GOODS.db"), path("first.csv")}).exitCode, 0);
    const std::pair<std::string, std::string> cases[] = {
        {"Kod,Naim\r\n002,Соль\r\n001,Мука\r\n", "line 3"},  // duplicate key
        {"Kod,Naim\r\n003,Соль\r\n004,\r\n", "line 3"},      // Naim is required
    };
    for (const auto& [csv, line] : cases) {
        writeFile(path("bad.csv"), csv);
        RunResult r = run({"import", path("GOODS.db"), path("bad.csv")});
        EXPECT_EQ(r.exitCode, 1) << csv;
        EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        // No "Imported" line may appear for an import that was undone.
        EXPECT_EQ(lineCount(r.out), 0);
    }
    auto rows = exported("GOODS.db");
    ASSERT_EQ(rows.size(), 2u);
    // Two records are the header and row 001. Its name must still be the first one, which shows
    // that the duplicate key did not overwrite the row with "Мука".
    EXPECT_EQ(rows[1][1], "Сахар");
}

TEST_F(AdminCommands, ImportIntoAProtectedTableNeedsItsPassword) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    ASSERT_EQ(run({"password", path("GOODS.db"), "set"}, "secret\n").exitCode, 0);
    writeFile(path("in.csv"), "Kod,Naim\r\n001,Сахар\r\n");
    // The wrong password comes first: had this import gone through, the next one would fail on the
    // duplicate key 001, and so would the test.
    EXPECT_EQ(run({"import", path("GOODS.db"), path("in.csv")}, "wrong\n").exitCode, 1);
    ASSERT_EQ(run({"import", path("GOODS.db"), path("in.csv")}, "secret\n").exitCode, 0);
    EXPECT_EQ(exported("GOODS.db", "secret\n").size(), 2u);
}

TEST_F(AdminCommands, AWrongCommandLineGivesOneLineAndExitCodeTwo) {
    const std::string t = path("T.db");
    // T.db is never created, yet the `index`, `password`, `import` and `export` cases must end
    // with 2 and not 1, so the arguments have to be checked before the table is opened. The alias
    // path with a line break would otherwise put a second section into the configuration, and a
    // password given as an argument is refused because it belongs on standard input.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"create", t},
        {"create", t, "--colums", "A:int32"},
        {"create", t, "--columns"},
        {"create", t, "--columns", "Naim:strin(3)"},
        {"create", t, "--columns", "Naim:string(5):primary"},
        {"create", t, "extra", "--columns", "A:int32"},
        {"create", m_dir.path() + "/", "--columns", "A:int32"},
        {"index", t, "Naim"},
        {"index", t, "Naim", "Naim,,Kod"},
        {"password", t, "reset"},
        {"password", t, "set", "hunter2"},
        {"import", t},
        {"export", t},
        {"alias", "FIR MA", m_dir.path()},
        {"alias", "FIRMA"},
        {"alias", "FIRMA", m_dir.path() + "\n[OTHER]"},
        {"generate", m_dir.path(), "--goods", "-5"},
        {"generate", m_dir.path(), "--goods", "ten"},
        {"generate", m_dir.path(), "--stock"},
        {"demo"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) {
            shown += a + " ";
        }
        RunResult r = run(args);
        EXPECT_EQ(r.exitCode, 2) << shown;
        EXPECT_EQ(lineCount(r.err), 1) << shown << "\n" << r.err;
        // rfind with position 0 can match only at the very start, so this tests for a prefix.
        EXPECT_EQ(r.err.rfind("firma-admin", 0), 0u) << r.err;
        EXPECT_EQ(r.out, "") << shown;
    }
    // None of the refused commands may have begun its work. The `generate` cases aim at the test
    // directory itself, so one that started before reading its numbers would leave NAIM.db there.
    EXPECT_FALSE(fileExists(t));
    EXPECT_FALSE(fileExists(path("engine.ini")));
    EXPECT_FALSE(fileExists(path("NAIM.db")));
}

TEST_F(AdminCommands, EveryCommandExplainsItselfWithHelp) {
    for (const char* command :
         {"alias", "create", "index", "password", "import", "export", "copy", "demo",
          "generate"}) {
        RunResult r = run({command, "--help"});
        EXPECT_EQ(r.exitCode, 0) << command;
        // The command's own name is part of the expected prefix, so printing the general help for
        // it does not pass.
        EXPECT_EQ(r.out.rfind(std::string("Usage: firma-admin ") + command, 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // What a table password protects, and what it does not.
    RunResult password = run({"password", "--help"});
    // The phrases are looked up letter for letter in the help text. Rewording one, or breaking a
    // line inside it, fails the test even if the meaning stays.
    for (const char* words : {"not encrypted", "readable with any SQLite tool",
                              "anyone who may write the file can remove the password",
                              "permissions"}) {
        EXPECT_NE(password.out.find(words), std::string::npos) << words;
    }
    RunResult top = run({"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("generate PLACE --goods N --stock M"), std::string::npos);
    EXPECT_NE(top.out.find("ALIAS:TABLE"), std::string::npos);
    // The column syntax is documented with every type word.
    RunResult create = run({"create", "--help"});
    for (const char* word : {"string(N)", "char(N)", "bcd(P,S)", "money", "autoinc", "memo",
                             "graphic", "typedbinary", "key", "required", "default=VALUE"}) {
        EXPECT_NE(create.out.find(word), std::string::npos) << word;
    }
}

TEST_F(AdminCommands, APasswordComesFromStandardInputAndIsNeverStoredInTheClear) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    writeFile(path("in.csv"), "Kod,Naim\r\n001,Сахар\r\n");
    ASSERT_EQ(run({"import", path("GOODS.db"), path("in.csv")}).exitCode, 0);
    // The secret mixes Cyrillic and ASCII. The raw file is searched for the whole of it and also
    // for the ASCII tail alone, which would still be found if the Cyrillic part had been stored in
    // a different single-byte encoding.
    const std::string secret = "Тайна-42-xyzzy";

    RunResult set = run({"password", path("GOODS.db"), "set"}, secret + "\n");
    ASSERT_EQ(set.exitCode, 0) << set.err;
    EXPECT_EQ(set.out.find(secret), std::string::npos);
    EXPECT_EQ(set.err.find(secret), std::string::npos);
    EXPECT_EQ(readFile(path("GOODS.db")).find(secret), std::string::npos);
    EXPECT_EQ(readFile(path("GOODS.db")).find("xyzzy"), std::string::npos);

    // Without the password the table does not open; with it, it does.
    RunResult locked = run({"export", path("GOODS.db"), path("x.csv")});
    // Standard input is empty here, so no password is given at all; the next export gives a wrong
    // one. Neither may succeed, and the first must not leave a CSV file behind.
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_FALSE(fileExists(path("x.csv")));
    EXPECT_EQ(run({"export", path("GOODS.db"), path("x.csv")}, "wrong\n").exitCode, 1);
    // Header and one row: the row imported before the password was set is still there and readable
    // with it.
    EXPECT_EQ(exported("GOODS.db", secret + "\n").size(), 2u);

    // Clearing asks for the current password.
    RunResult wrong = run({"password", path("GOODS.db"), "clear"}, "wrong\n");
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.err.find("wrong password"), std::string::npos) << wrong.err;
    RunResult cleared = run({"password", path("GOODS.db"), "clear"}, secret + "\n");
    ASSERT_EQ(cleared.exitCode, 0) << cleared.err;
    EXPECT_EQ(exported("GOODS.db").size(), 2u);
}

TEST_F(AdminCommands, ChangingAPasswordNeedsTheCurrentOneFirst) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    ASSERT_EQ(run({"password", path("GOODS.db"), "set"}, "first\n").exitCode, 0);
    // The current password is read from the first line and the new one from the second. "guess" is
    // wrong, so "second" must not take effect; the next command proves it by still getting in with
    // "first".
    EXPECT_EQ(run({"password", path("GOODS.db"), "set"}, "guess\nsecond\n").exitCode, 1);
    ASSERT_EQ(run({"password", path("GOODS.db"), "set"}, "first\nsecond\n").exitCode, 0);
    // After the change the old password must fail and the new one work; checking only the new one
    // would miss a table that accepts both.
    EXPECT_EQ(run({"export", path("GOODS.db"), path("x.csv")}, "first\n").exitCode, 1);
    EXPECT_EQ(run({"export", path("GOODS.db"), path("x.csv")}, "second\n").exitCode, 0);
}

TEST_F(AdminCommands, AnEmptyOrMissingPasswordIsRefused) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    // Three refusals: an empty line, no input at all, and a password of 256 characters. The test
    // does not fix the longest length allowed, only that 256 is too long.
    EXPECT_EQ(run({"password", path("GOODS.db"), "set"}, "\n").exitCode, 1);
    EXPECT_EQ(run({"password", path("GOODS.db"), "set"}, "").exitCode, 1);
    EXPECT_EQ(run({"password", path("GOODS.db"), "set"}, std::string(256, 'p') + "\n").exitCode, 1);
    EXPECT_EQ(exported("GOODS.db").size(), 1u);  // still opens without one
}

TEST_F(AdminCommands, DemoCreatesGoodsAndStockWithTheIndexAndOneProductWithoutStock) {
    RunResult r = run({"demo", path("demo")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    auto goods = exported("demo/NAIM.db");
    auto stock = exported("demo/NALICH.DB");
    // The header and at least 20 products. The check also guards the access to goods[0] below.
    ASSERT_GE(goods.size(), 21u);
    ASSERT_FALSE(goods[0].empty());
    EXPECT_EQ(goods[0][0], "Naim");
    std::map<std::string, int> stockRows;
    std::set<std::string> names;
    for (std::size_t i = 1; i < goods.size(); ++i) {
        names.insert(goods[i][0]);
        // Every product starts with a count of 0, so one that never occurs in the stock table
        // stays in the map and can be found afterwards. Counting the stock rows alone would never
        // show it.
        stockRows[goods[i][0]] = 0;
    }
    EXPECT_EQ(names.count("Молоко 3,2%"), 1u);
    EXPECT_EQ(names.count("Хлеб ржаной"), 1u);
    ASSERT_GE(stock.size(), 2u);
    std::size_t naim = 0;
    // Finds the position of Naim in the stock header instead of assuming it. If the column is
    // missing, the loop stops at the header's size and the ASSERT_LT that follows ends the test
    // before the position is used.
    while (naim < stock[0].size() && stock[0][naim] != "Naim") {
        ++naim;
    }
    ASSERT_LT(naim, stock[0].size());
    for (std::size_t i = 1; i < stock.size(); ++i) {
        // Must come before the increment: operator[] would add an unknown name to the map, and a
        // stock row without a product would go unnoticed.
        ASSERT_EQ(names.count(stock[i][naim]), 1u)
            << "stock of an unknown product " << stock[i][naim];
        ++stockRows[stock[i][naim]];
    }
    std::vector<std::string> without;
    for (const auto& [name, count] : stockRows) {
        if (count == 0) {
            without.push_back(name);
        }
    }
    EXPECT_EQ(without, std::vector<std::string>{demoProductWithoutStock()});

    // The stock table reads in the order of its index Naim, whose first key field is Naim.
    OpenTable table;
    ASSERT_TRUE(table.open(path("demo"), "NALICH.DB", engine::OpenMode::ReadOnly, nullptr));
    ASSERT_TRUE(table.cursor().switchIndex("Naim"));
    const auto& index = table.cursor().currentIndex();
    ASSERT_FALSE(index.keyColumns.empty());
    // Key columns count from 1 while the column vector counts from 0, hence the minus one. A key
    // on column 2 is element 1.
    EXPECT_EQ(table.cursor().info().columns.at(index.keyColumns[0] - 1).name, "Naim");

    // A second run refuses to overwrite.
    RunResult again = run({"demo", path("demo")});
    EXPECT_EQ(again.exitCode, 1);
}

// `demo NAME` or `generate NAME` where NAME is also an alias could mean the alias or a directory
// of that name: refused with the hint at NAME: and ./NAME, and nothing is made. NAME: and
// ALIAS:TABLE work on an alias of a directory of table files: its PATH, a relative one read
// from the configuration's directory. An alias that cannot be used says what is wrong with it.
TEST_F(AdminCommands, ANameThatIsAlsoAnAliasIsRefusedAndAliasColonNamesItsDirectory) {
    const std::string config = path("engine.ini");
    // The directory is made first because `alias` refuses one that does not exist.
    ASSERT_TRUE(std::filesystem::create_directory(path("data")));
    ASSERT_EQ(run({"alias", "FIRMA", path("data")}).exitCode, 0);
    // Runs in the test directory, so a bare FIRMA would mean the directory of that name there,
    // which is what makes it ambiguous, and a relative output name such as viaalias.csv can be
    // found again through path().
    auto runHere = [&](const std::vector<std::string>& args) {
        return runAdmin(args, config, {}, m_dir.path());
    };
    // "firma" is refused as well as "FIRMA", since alias names are compared without regard to
    // case. The message repeats the name as it was typed, not as the configuration has it.
    const std::vector<std::vector<std::string>> ambiguous = {
        {"demo", "FIRMA"}, {"demo", "firma"}, {"generate", "FIRMA", "--goods", "3"}};
    for (const auto& args : ambiguous) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        RunResult r = runHere(args);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(lineCount(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("'" + args[1] + "' is also the name of an alias in " + config),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("write '" + args[1] + ":' for the alias's tables, or './" + args[1] +
                             "' for a directory"),
                  std::string::npos)
            << r.err;
        EXPECT_TRUE(r.out.empty());
        EXPECT_FALSE(fileExists(path(args[1])));
    }
    // Nothing may have been put into the alias's directory either, so neither of the two readings
    // was carried out.
    EXPECT_FALSE(fileExists(path("data/NAIM.db")));

    // The alias's place: its directory.
    RunResult r = runHere({"demo", "FIRMA:"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(path("data/NAIM.db")));
    EXPECT_TRUE(fileExists(path("data/NALICH.DB")));
    // Besides giving the rows, this call writes data/NALICH.DB.csv by the table's plain path. The
    // export through the alias is compared with that file byte for byte, so this line has to come
    // first.
    const auto stock = exported("data/NALICH.DB");
    ASSERT_GE(stock.size(), 2u);
    r = runHere({"export", "FIRMA:NALICH.DB", "viaalias.csv"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path("viaalias.csv")), readFile(path("data/NALICH.DB.csv")));
    // A directory named like the alias, written as a path.
    r = runHere({"demo", "./FIRMA"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(path("FIRMA/NAIM.db")));

    // ALIAS:TABLE for the other commands, and a relative PATH.
    writeFile(config, "[REL]\nTYPE = STANDARD\nPATH = data\n"
                      "[ODD]\nTYPE = FOO\n"
                      "[GONE]\nTYPE = STANDARD\nPATH = nowhere\n");
    // The configuration has just been replaced, so FIRMA is gone and REL points to "data". Unlike
    // runHere(), run() names no working directory, so T.db reaches the right place only if the
    // relative PATH does not depend on one.
    r = run({"create", "REL:T.db", "--columns", "A:int32:key, B:string(5)"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(fileExists(path("data/T.db")));
    writeFile(path("t.csv"), "A,B\n1,x\n");
    ASSERT_EQ(run({"import", "REL:T.db", path("t.csv")}).exitCode, 0);
    ASSERT_EQ(run({"index", "REL:T.db", "ByB", "B"}).exitCode, 0);
    ASSERT_EQ(run({"copy", "REL:T.db", "REL:U.db"}).exitCode, 0);
    r = run({"trust-triggers", "REL:T.db", "--list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "REL:T.db has no triggers of its own\n");
    // The copy is read by its path and not through the alias, which shows both that U.db lies in
    // the alias's directory and that its row came along.
    EXPECT_EQ(exported("data/U.db"), (std::vector<std::vector<std::string>>{{"A", "B"}, {"1", "x"}}));
    // Three ways an alias can be unusable: a TYPE that is not known, a PATH to a directory that
    // does not exist, and a name that the configuration lacks. Each must give its own reason, and
    // none may be put down to not being a server alias.
    const struct {
        const char* table;
        const char* says;
    } refused[] = {
        {"ODD:T.db", "the alias ODD has TYPE FOO"},
        {"GONE:T.db", "Directory does not exist.\nDirectory: " },
        {"NONE:T.db", "Unknown database alias.\nAlias: NONE"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.table);
        RunResult bad = run({"export", c.table, "-"});
        EXPECT_EQ(bad.exitCode, 1);
        EXPECT_NE(bad.err.find(c.says), std::string::npos) << bad.err;
        EXPECT_EQ(bad.err.find("not a server alias"), std::string::npos) << bad.err;
    }

    // The help says so.
    const std::string help = run({"demo", "--help"}).out;
    EXPECT_NE(help.find("write NAME: for the alias, ./NAME for a directory"), std::string::npos)
        << help;
    const std::string main = run({"--help"}).out;
    EXPECT_NE(main.find("TYPE = STANDARD) the file in its PATH"), std::string::npos) << main;
}

TEST_F(AdminCommands, IndexAddsANamedOrderAndRefusesADuplicateName) {
    ASSERT_EQ(run({"create", path("GOODS.db"), "--columns", kColumns}).exitCode, 0);
    RunResult r = run({"index", path("GOODS.db"), "ByName", "Naim, Den"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    OpenTable table;
    ASSERT_TRUE(table.open(m_dir.path(), "GOODS.db", engine::OpenMode::ReadOnly, nullptr));
    ASSERT_TRUE(table.cursor().switchIndex("ByName"));
    // "Naim, Den" becomes columns 2 and 6 of kColumns in the order given; the blank after the
    // comma is not part of the name.
    EXPECT_EQ(table.cursor().currentIndex().keyColumns, (std::vector<int>{2, 6}));
    // Qty exists, so only the name can be the reason here: "byname" equals "ByName" apart from
    // case. In the next line it is the other way round, with a free name and a field that the
    // table does not have.
    EXPECT_EQ(run({"index", path("GOODS.db"), "byname", "Qty"}).exitCode, 1);
    EXPECT_EQ(run({"index", path("GOODS.db"), "ByQty", "Quantity"}).exitCode, 1);
}

TEST_F(AdminCommands, AliasWritesTheConfigurationTheEngineReads) {
    ASSERT_EQ(run({"demo", path("data")}).exitCode, 0);
    RunResult r = run({"alias", "FIRMA", path("data")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // A path that goes up and down again is accepted. For this alias only its presence is checked
    // below, not the form in which its PATH was written.
    ASSERT_EQ(run({"alias", "SKLAD", path("data/../data")}).exitCode, 0);
    auto engine = engine::createEngine(path("engine.ini"));
    ASSERT_TRUE(engine->start());
    engine::AliasInfo info;
    ASSERT_TRUE(engine->describeAlias("FIRMA", &info));
    EXPECT_EQ(info.type, "STANDARD");
    // The comparison sits inside the loop and would never run if there were no PATH, so the flag
    // makes a missing one fail as well.
    bool pathFound = false;
    for (const auto& [name, value] : info.params) {
        if (name == "PATH") {
            EXPECT_EQ(value, path("data"));
            pathFound = true;
        }
    }
    EXPECT_TRUE(pathFound);
    EXPECT_TRUE(engine->describeAlias("SKLAD", &info));
    engine->end();
    EXPECT_EQ(run({"alias", "FIRMA", path("missing")}).exitCode, 1);
}

TEST_F(AdminCommands, AliasWithLiveViewWritesItAndWithoutLeavesItOut) {
    ASSERT_EQ(run({"demo", path("data")}).exitCode, 0);
    RunResult r = run({"alias", "FIRMA", path("data"), "--live-view"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(readFile(path("engine.ini")),
              "[FIRMA]\nTYPE = STANDARD\nPATH = " + path("data") + "\nLIVE VIEW = TRUE\n");
    auto engine = engine::createEngine(path("engine.ini"));
    ASSERT_TRUE(engine->start());
    engine::AliasInfo info;
    ASSERT_TRUE(engine->describeAlias("FIRMA", &info));
    // Depends on order: LIVE VIEW is written last in the section, and the engine must report it
    // last.
    EXPECT_EQ(info.params.back(), (std::pair<std::string, std::string>{"LIVE VIEW", "TRUE"}));
    engine->end();
    // Written again without it, the alias is back to the default (FALSE).
    ASSERT_EQ(run({"alias", "FIRMA", path("data")}).exitCode, 0);
    // Writing an existing alias again replaces its settings, so a LIVE VIEW from before must not
    // survive.
    EXPECT_EQ(readFile(path("engine.ini")).find("LIVE VIEW"), std::string::npos);
    // Table files need no live-view; the command says so and changes nothing.
    r = run({"live-view", path("data/NAIM.db")});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("table files need no live-view"), std::string::npos) << r.err;
}

// A configuration that firma refuses is refused by the alias command too, naming the line,
// and left as it is; one that firma reads is edited.
TEST_F(AdminCommands, AliasRefusesAConfigurationThatFirmaRefuses) {
    ASSERT_EQ(run({"demo", path("data")}).exitCode, 0);
    const std::string config = path("engine.ini");
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"[FIRMA]\nPATH = /a\n[Firma]\n", "line 3: the alias Firma is defined twice"},
        {"[FIRMA]\nPATH = /a\nPATH = /b\n",
         "line 3: the setting PATH is given twice in [FIRMA] (first on line 2)"},
        {"[FIRMA\nPATH = /a\n", "line 1: a section header must end with ']'"},
        {"\x7f\x45\x4c\x46\x02\x01\x01\n", "line 1: the line holds the control character 0x7F"},
    };
    for (const auto& [content, message] : refused) {
        writeFile(config, content);
        RunResult r = run({"alias", "FIRMA", path("data")});
        EXPECT_EQ(r.exitCode, 1) << content;
        EXPECT_NE(r.err.find("File: " + config + ", " + message), std::string::npos) << r.err;
        // The bytes must be the same as before, so the command has to read and judge the whole
        // configuration before it writes any of it.
        EXPECT_EQ(readFile(config), content);
    }
    writeFile(config, "\xEF\xBB\xBF; a byte order mark, as some editors write\n");
    RunResult r = run({"alias", "FIRMA", path("data")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The mark and the comment keep their place at the start, and the new section follows after
    // one blank line.
    EXPECT_EQ(readFile(config), "\xEF\xBB\xBF; a byte order mark, as some editors write\n\n"
                                "[FIRMA]\nTYPE = STANDARD\nPATH = " + path("data") + "\n");
}

TEST_F(AdminCommands, GenerateFillsTablesOfTheAskedSizes) {
    RunResult r = run({"generate", path("big"), "--goods", "150", "--stock", "400"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const auto& [table, rows] :
         std::vector<std::pair<std::string, std::int64_t>>{{"NAIM.db", 150}, {"NALICH.DB", 400}}) {
        OpenTable t;
        ASSERT_TRUE(t.open(path("big"), table, engine::OpenMode::ReadOnly, nullptr));
        // Starts at -1, a number no table can have, so a count that was never filled in cannot
        // pass for a result.
        std::int64_t count = -1;
        ASSERT_TRUE(t.cursor().count(&count));
        EXPECT_EQ(count, rows) << table;
    }
    auto goods = exported("big/NAIM.db");
    ASSERT_EQ(goods.size(), 151u);
    EXPECT_EQ(goods[1][0], "Товар 0000001");
    // goods[0] is the header, so element 150 is the last product. The numbers are padded to seven
    // digits, which makes the order of the names as text the same as their order as numbers;
    // unpadded, 10 would come before 2.
    EXPECT_EQ(goods[150][0], "Товар 0000150");
}

// The target of an export that is not a plain file is written into, never replaced: a pipe
// stays a pipe (as /dev/null or /dev/stdout must), and a link keeps naming its file.
TEST_F(AdminCommands, ExportWritesIntoPipesAndThroughLinks) {
    ASSERT_EQ(run({"demo", m_dir.path()}).exitCode, 0);
    const std::string fifo = path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string received = path("received.csv");
    // Opening a pipe blocks until the other end is opened too, so the reader must be a process of
    // its own that runs while the export writes. The child ends with _exit, so it runs neither the
    // rest of the test nor the destructor of m_dir.
    const pid_t reader = ::fork();
    if (reader == 0) {
        ::alarm(20);  // a writer that never comes ends the reader, not the test run
        const int in = ::open(fifo.c_str(), O_RDONLY);
        const int out = ::open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        char buf[4096];
        ssize_t n;
        // read gives 0 once the exporter has closed its end, which ends the loop and lets the
        // child finish.
        while ((n = ::read(in, buf, sizeof buf)) > 0) {
            (void)!::write(out, buf, static_cast<std::size_t>(n));
        }
        ::_exit(0);
    }
    RunResult r = run({"export", path("NAIM.db"), fifo});
    // The child has to be waited for before received.csv is examined, since it may still be
    // writing when the export has already returned.
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the pipe was replaced by a file";
    EXPECT_EQ(lineCount(readFile(received)), 31);  // the header and the 30 demo goods

    // The link points to a file that does not exist yet. Its target is relative and so is taken
    // from the link's own directory: the export has to create real.csv there.
    ASSERT_EQ(::symlink("real.csv", path("link.csv").c_str()), 0);
    r = run({"export", path("NAIM.db"), path("link.csv")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // lstat looks at the link itself; stat would follow it and report the plain file behind it,
    // whether or not the link was still there.
    ASSERT_EQ(::lstat(path("link.csv").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    EXPECT_EQ(lineCount(readFile(path("real.csv"))), 31);

    // A directory is no plain file either, but it cannot be written into, so this target is
    // refused.
    r = run({"export", path("NAIM.db"), m_dir.path()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("it is a directory"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace firma::tools::test
