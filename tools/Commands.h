// firma-admin's commands: argument parsing, help texts and exit codes.
//
// Exit codes: 0 done; 1 the engine or the input data refused (the engine's message follows);
// 2 a wrong command line (one line on the error stream naming what is wrong).
#pragma once

#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "tools/TableWork.h"

namespace firma::tools {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct AdminIo {
    std::istream& in;                  // CSV from "-"
    std::ostream& out;                 // results, help, CSV to "-"
    std::ostream& err;                 // errors and progress
    SecretSource secrets;              // passwords; never taken from the command line
    bool secretsFromTerminal = false;  // a new password is then asked for twice
};

// Runs one command line (without the program name).
int runAdmin(const std::vector<std::string>& args, AdminIo& io);

}  // namespace firma::tools
