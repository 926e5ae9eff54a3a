// firma's command line before the toolkit starts: the toolkit's own options pass with their
// values, anything else is refused with one line and exit code 2.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/CommandLine.h"

namespace firma::app {
namespace {

// One command line without the program name, which the test puts in front itself.
struct LineCase {
    std::vector<std::string> args;
    const char* refusal;  // the line on standard error; nullptr when the line passes
};

TEST(CommandLine, TheToolkitsOptionsPassAndAnythingElseIsRefusedBeforeTheToolkitStarts) {
    // The refused lines show how words are paired: in "-platform xcb extra" the option takes xcb,
    // so only extra is left over, while -reverse takes no value and leaves -style as an option
    // lacking its own. "-stylex" shows that a known option's name as a mere prefix is not enough.
    const LineCase cases[] = {
        {{}, nullptr},
        {{"-platform", "xcb"}, nullptr},
        {{"--platform", "offscreen"}, nullptr},
        {{"-display", ":1", "-reverse"}, nullptr},
        {{"-style=Fusion", "-stylesheet", "a.qss", "-geometry", "700x500+0+0"}, nullptr},
        {{"-name", "firma", "-qwindowtitle", "Firma"}, nullptr},
        {{"--bogus"}, "firma: unknown argument '--bogus' (see 'firma --help')\n"},
        {{"NAIM.db"}, "firma: unknown argument 'NAIM.db' (see 'firma --help')\n"},
        {{"-"}, "firma: unknown argument '-' (see 'firma --help')\n"},
        {{"-platform", "xcb", "extra"}, "firma: unknown argument 'extra' (see 'firma --help')\n"},
        {{"-display"}, "firma: the option '-display' needs a value (see 'firma --help')\n"},
        {{"-reverse", "-style"}, "firma: the option '-style' needs a value (see 'firma --help')\n"},
        {{"-stylex"}, "firma: unknown argument '-stylex' (see 'firma --help')\n"},
    };
    for (const LineCase& c : cases) {
        std::string shown = "firma";
        std::vector<std::string> owned = {"firma"};
        for (const std::string& a : c.args) {
            owned.push_back(a);
            shown += " " + a;
        }
        SCOPED_TRACE(shown);
        // Pointers are taken only once owned is complete, because a later push_back could move the
        // strings and leave them dangling.
        std::vector<char*> argv;
        for (std::string& a : owned) {
            argv.push_back(a.data());
        }
        // The closing null follows the argv convention and is not counted: the size passed is that
        // of owned.
        argv.push_back(nullptr);
        std::ostringstream err;
        const auto code = refuseUnknownArguments(static_cast<int>(owned.size()), argv.data(), err);
        if (c.refusal == nullptr) {
            EXPECT_FALSE(code.has_value());
            EXPECT_EQ(err.str(), "");
        } else {
            EXPECT_EQ(code, std::optional<int>(kExitUsage));
            // The whole text is compared, so a second line of output would fail too.
            EXPECT_EQ(err.str(), c.refusal);
        }
    }
}

}  // namespace
}  // namespace firma::app
