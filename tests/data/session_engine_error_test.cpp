// Composing the message of an engine error from the engine's texts and its error stack.
#include <gtest/gtest.h>

#include "FakeEngine.h"
#include "data/EngineError.h"
#include "data/Errors.h"
#include "data/Session.h"

namespace firma::test {
namespace {

// Checks how the text of an engine error is put together: the text of the status code, then for
// each stack entry the text of its code and its context, one to a line. A table of cases runs
// statuses through the composing function, with a fake engine supplying the texts. The remaining
// tests take the overloads for a bare code with entries and for a session, then the check that
// turns a failed status into an exception. In the session tests the result depends on whether
// start() has been called.
struct Case {
    const char* story;
    Status status;
    std::map<Code, std::string> texts;
    std::string expected;
};

// Carries over code and context alone, so the flag and the number of an entry are lost on the way.
// A test that depends on them has to pass its entries directly, as the server code test does.
Status stack(Code code, std::vector<engine::ErrorEntry> entries) {
    Status s = Status::error(code);
    for (auto& e : entries) {
        s.with(e.code, e.context);
    }
    return s;
}

class EngineMessage : public ::testing::TestWithParam<Case> {};

TEST_P(EngineMessage, Composed) {
    FakeWorld world;
    world.texts = GetParam().texts;
    FakeEngine eng(world);
    EXPECT_EQ(composeEngineMessage(&eng, GetParam().status), GetParam().expected)
        << GetParam().story;
}

// In the third case "   " trims to nothing and adds no line, Busy adds its text, and the last
// context loses its blanks and tab at both ends. In the fifth case neither text nor context is
// left, so the code itself is printed.
INSTANTIATE_TEST_SUITE_P(
    Cases, EngineMessage,
    ::testing::Values(
        Case{"code text, then entry code text (a duplicate, dropped) and its context",
             stack(Code::TableNotFound, {{Code::TableNotFound, false, 0, "Table: /d/NAIM.db"}}),
             {{Code::TableNotFound, "Table does not exist."}},
             "Table does not exist.\nTable: /d/NAIM.db"},
        Case{"duplicates are found with letter case ignored",
             stack(Code::IndexNotFound, {{Code::IndexNotFound, false, 0, "INDEX DOES NOT EXIST."},
                                         {Code::IndexNotFound, false, 0, "Index: Naim"}}),
             {{Code::IndexNotFound, "Index does not exist."}},
             "Index does not exist.\nIndex: Naim"},
        Case{"context blanks are trimmed, blank contexts dropped",
             stack(Code::IoError, {{Code::IoError, false, 0, "   "},
                                   {Code::Busy, false, 0, "  Table: /d/NALICH.DB \t"}}),
             {{Code::IoError, "I/O error."}, {Code::Busy, "Busy."}},
             "I/O error.\nBusy.\nTable: /d/NALICH.DB"},
        Case{"an empty engine text is left out",
             stack(Code::Internal, {{Code::Internal, false, 0, "Alias: FIRMA"}}),
             {{Code::Internal, ""}},
             "Alias: FIRMA"},
        Case{"no lines at all: the code in hexadecimal, upper case",
             stack(Code::NeedPassword, {{Code::NeedPassword, false, 0, ""}}),
             {{Code::NeedPassword, ""}},
             "Engine error $210A"},
        Case{"a code without entries",
             Status::error(Code::KeyViolation),
             {{Code::KeyViolation, "Key violation."}},
             "Key violation."}));

TEST(EngineMessageServer, EntryWithServerCodeGivesOnlyItsContext) {
    FakeWorld world;
    world.texts = {{Code::IoError, "I/O error."}, {Code::Busy, "Busy."}};
    FakeEngine eng(world);
    // The first entry is flagged and numbered 40001, so its "Busy." is withheld and its context
    // follows the main text directly. The second has the same code without the flag, and there
    // "Busy." does appear.
    const std::vector<engine::ErrorEntry> entries = {
        {Code::Busy, true, 40001, "server: could not serialize access"},
        {Code::Busy, false, 0, "Table: /d/NAIM.db"}};
    EXPECT_EQ(composeEngineMessage(&eng, Code::IoError, entries),
              "I/O error.\nserver: could not serialize access\nBusy.\nTable: /d/NAIM.db");
}

TEST(EngineMessageSession, UnstartedSessionGivesTheInitializeMessage) {
    FakeWorld world;
    TSession session("Default", fakeFactory(world));
    // Until start() has run, the passed status plays no part: the message names $2105, not the
    // missing table. The same call after start() gives the normal text.
    EXPECT_EQ(composeEngineMessage(session, Status::error(Code::TableNotFound, "Table: x")),
              "An error occurred while attempting to initialize the database engine "
              "(error $2105)");
    session.start();
    EXPECT_EQ(composeEngineMessage(session, Status::error(Code::TableNotFound, "Table: x")),
              "Table does not exist.\nTable: x");
}

TEST(EngineMessageSession, RaisedAsEDBEngineError) {
    FakeWorld world;
    TSession session("Default", fakeFactory(world));
    session.start();
    try {
        checkEngine(session, Status::error(Code::UnknownAlias, "Alias: NOPE"));
        // FAIL() returns from the test instead of throwing, so the handler below can't swallow it.
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_STREQ(e.kindName(), "EDBEngineError");
        EXPECT_EQ(e.message(), "Unknown database alias.\nAlias: NOPE");
    }
    // An ok status must come back without an exception, since callers wrap plain engine calls in
    // this check.
    EXPECT_NO_THROW(checkEngine(session, Status::ok()));
}

}  // namespace
}  // namespace firma::test
