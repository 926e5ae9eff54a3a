// firma-admin: aliases, tables, indexes, passwords, CSV import and export, demo data.
#include <unistd.h>

#include <iostream>

#include "Version.h"
#include "tools/Commands.h"
#include "tools/Secret.h"

// Anything other than a lone --version goes to runAdmin, whose result becomes the exit status.
// With other arguments beside it, --version is passed on like the rest. argv[0] is skipped, so
// args begins with the first real argument.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "firma-admin " << firma::kVersion << "\n";
        return firma::tools::kExitOk;
    }
    firma::tools::AdminIo io{std::cin, std::cout, std::cerr,
                             [](const std::string& prompt) {
                                 return firma::tools::readSecretLine(STDIN_FILENO, std::cin,
                                                                     std::cerr, prompt);
                             },
                             firma::tools::isTerminal(STDIN_FILENO)};
    return firma::tools::runAdmin(args, io);
}
