// The texts of the application title and of the two error boxes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/ErrorBoxes.h"
#include "data/Errors.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in the global
// namespace beside QString. Inside firma::app a failing EXPECT_EQ would not find it and would
// print the strings less readably.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace firma::app {
namespace {

// The cases fix the order of the rules: the part after the last "/" is taken, cut at its first
// ".", and lowered from the second character on. So "/opt/firm/STOCK.EXE" becomes "STOCK" and then
// "Stock".
TEST(TitleTest, ComesFromTheExecutablesFileName) {
    struct Case {
        const char* path;
        const char* title;
    };
    const Case cases[] = {
        {"/opt/firm/STOCK.EXE", "Stock"},
        {"/opt/firm/my.data.exe", "my"},
        {"/usr/bin/firma", "firma"},       // the first character keeps its case
        {"firma", "firma"},
        {"/a.b/c", "c"},                 // the directory's dot does not count
        {"/x/.hidden", ""},              // cut at the first "."
        {"/x/ÜBER.BIN", "Über"},         // letters beyond ASCII go to lower case too
        {"/x/Q", "Q"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(titleFromExecutablePath(QString::fromUtf8(c.path)), QString::fromUtf8(c.title))
            << c.path;
    }
    // 300 letters must come out as 255: the first "A" as it was and 254 lowered ones.
    QString longName = "/bin/" + QString(300, QLatin1Char('A'));
    QString title = titleFromExecutablePath(longName);
    EXPECT_EQ(title.size(), 255);
    EXPECT_EQ(title, "A" + QString(254, QLatin1Char('a')));
}

// The last character is compared with "." (0x2E) by its code. "!", ")", "," and "-" lie below it
// and get nothing, while "/", ":", "?", digits and letters lie above it and get the period. An
// equal "." is not doubled, and an empty message stays empty.
TEST(RuntimeErrorTextTest, AddsAPeriodOnlyAfterACharacterThatSortsAfterIt) {
    struct Case {
        const char* message;
        const char* shown;
    };
    const Case cases[] = {
        {"Record locked by another user", "Record locked by another user."},
        {"Done!", "Done!"},           {"Really?", "Really?."},  {"Ends.", "Ends."},
        {"(in brackets)", "(in brackets)"}, {"a, b,", "a, b,"}, {"Value: 5", "Value: 5."},
        {"Key:", "Key:."},           {"dash-", "dash-"},     {"slash/", "slash/."},
        {"", ""},                    {"Нет товара", "Нет товара."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(runtimeErrorText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown))
            << c.message;
    }
}

// The address is padded to eight upper-case hexadecimal digits, so 0x1A2B3C reads 001A2B3C.
TEST(StartupErrorTextTest, FollowsTheFormat) {
    EXPECT_EQ(startupErrorText("EDBEngineError", "firma", 0x1A2B3C, "Table does not exist"),
              "Exception EDBEngineError in module firma at 001A2B3C.\nTable does not exist.");
    EXPECT_EQ(startupErrorText("EDatabaseError", "firma", 0xABCDEF, "Stopped."),
              "Exception EDatabaseError in module firma at 00ABCDEF.\nStopped.");
    // Unlike the run-time box, "!" and "?" get the period too.
    EXPECT_EQ(startupErrorText("EAbort", "firma", 0, "Operation aborted!"),
              "Exception EAbort in module firma at 00000000.\nOperation aborted!.");
    // Decimal 16 shows as 00000010. An empty message leaves the line break as the last character,
    // with no lone period after it.
    EXPECT_EQ(startupErrorText("int", "firma", 16, ""),
              "Exception int in module firma at 00000010.\n");
    // Placeholders in the message are shown as they are.
    EXPECT_EQ(startupErrorText("E", "m", 1, "%1 %2"), "Exception E in module m at 00000001.\n%1 %2.");
}

TEST(StartupErrorTextTest, IsCutTo1023Characters) {
    // The heading with its line break takes 54 characters, so 969 of the 2000 letters fit and the
    // closing period is cut off. The letter needs two bytes in UTF-8, which shows that the limit
    // counts characters and not bytes.
    QString text = startupErrorText("EDBEngineError", "firma", 1, QString(2000, QChar(0x0416)));
    EXPECT_EQ(text.size(), 1023);
    EXPECT_TRUE(text.startsWith("Exception EDBEngineError in module firma at 00000001.\n"));
    EXPECT_FALSE(text.endsWith("."));
}

TEST(DescribeThrownTest, TellsTheErrorFamilyFromOtherObjects) {
    ThrownError db = describeThrown(std::make_exception_ptr(EDBEngineError("No table")));
    EXPECT_TRUE(db.family);
    EXPECT_FALSE(db.silent);
    EXPECT_EQ(db.kind, "EDBEngineError");
    EXPECT_EQ(db.message, "No table");
    EXPECT_EQ(db.module, "app_tests");
    EXPECT_NE(db.offset, 0u);

    // EAbort belongs to the family too, but it alone among these cases is expected to be silent.
    ThrownError abort = describeThrown(std::make_exception_ptr(EAbort("")));
    EXPECT_TRUE(abort.family);
    EXPECT_TRUE(abort.silent);
    EXPECT_EQ(abort.kind, "EAbort");

    // The variable may be called std because a name before "::" is looked up among namespaces and
    // types only, so std::make_exception_ptr still works below. The kind is expected without its
    // namespace.
    ThrownError std = describeThrown(std::make_exception_ptr(std::runtime_error("boom")));
    EXPECT_FALSE(std.family);
    EXPECT_EQ(std.kind, "runtime_error");
    EXPECT_EQ(std.message, "boom");
    EXPECT_EQ(std.module, "app_tests");

    // A thrown int has a type but no text, hence the empty message.
    ThrownError number = describeThrown(std::make_exception_ptr(42));
    EXPECT_FALSE(number.family);
    EXPECT_EQ(number.kind, "int");
    EXPECT_TRUE(number.message.empty());
}

}  // namespace
}  // namespace firma::app
