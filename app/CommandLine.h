// firma's command line. The program itself takes no arguments: started without any it opens its
// window. --help and --version answer on standard output without a display; any other argument
// that the toolkit did not take for itself (-display, -platform, ...) is refused.
#pragma once

#include <optional>
#include <ostream>

namespace firma::app {

// Exit code of a wrong command line (the window is never shown).
inline constexpr int kExitUsage = 2;

// Answers --help or --version anywhere in argv (the first of them wins) and returns exit code 0;
// returns nothing when neither is there. Runs before the application object exists.
std::optional<int> answerInformationRequest(int argc, char** argv, std::ostream& out);

// After the toolkit has removed its own options from argv: refuses the first argument left, on
// `err`, and returns kExitUsage; returns nothing when none is left.
std::optional<int> refuseArguments(int argc, char** argv, std::ostream& err);

// The text of --help.
const char* helpText();

}  // namespace firma::app
