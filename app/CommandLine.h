// firma's command line. The program itself takes no arguments: started without any it opens its
// window. --help and --version answer on standard output without a display. Every other argument
// must be one of the toolkit's own options (-display, -platform, -style, ...); anything else is
// refused with exit code 2, before the toolkit starts, so also where there is no display.
#pragma once

#include <optional>
#include <ostream>

namespace firma::app {

// Exit code of a wrong command line (the window is never shown).
inline constexpr int kExitUsage = 2;

// Answers --help or --version anywhere in argv (the first of them wins) and returns exit code 0;
// returns nothing when neither is there. Runs before the application object exists.
std::optional<int> answerInformationRequest(int argc, char** argv, std::ostream& out);

// Before the application object exists: refuses, on `err`, the first argument that is not one
// of the toolkit's options (toolkitOption), or such an option without the value it needs, and
// returns kExitUsage; returns nothing when every argument is the toolkit's.
std::optional<int> refuseUnknownArguments(int argc, char** argv, std::ostream& err);

// After the toolkit has removed its own options from argv: refuses the first argument left, on
// `err`, and returns kExitUsage; returns nothing when none is left. (An option of the toolkit's
// that the platform in use does not take, such as -display on a platform other than X, is left
// in argv and refused here.)
std::optional<int> refuseArguments(int argc, char** argv, std::ostream& err);

// How the toolkit reads `arg`: 0 when it is not one of its options, 1 for an option standing
// alone (-reverse), 2 for one that takes the next argument as its value (-display :1). One or
// two leading dashes; -style=NAME and -stylesheet=FILE carry their value.
int toolkitOption(const char* arg);

// The text of --help.
const char* helpText();

}  // namespace firma::app
