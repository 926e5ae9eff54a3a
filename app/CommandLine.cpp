/*
 * Answers requests for help or the version and turns away leftover arguments, writing to the
 * stream the caller passes. Both checks share one convention: a value is the exit code to end
 * with, and an empty optional means that start-up goes on.
 */
#include "app/CommandLine.h"

#include <string_view>

#include "Version.h"

namespace firma::app {

const char* helpText() {
    return R"(Usage: firma
       firma --help | --version

Shows the goods table NAIM.db above the stock table NALICH.DB of the database alias FIRMA,
the stock following the current product by the field Naim, both editable in place.

The alias is defined in the engine configuration: the file that $FIRMA_ENGINE_CONFIG names,
else $XDG_CONFIG_HOME/firma/engine.ini, else ~/.config/firma/engine.ini, with a section
  [FIRMA]
  TYPE = STANDARD
  PATH = /dir/of/tables
'firma-admin demo DIR' makes demo tables and 'firma-admin alias FIRMA DIR' writes the alias.

  --help     show this text and exit
  --version  show the version and exit

Exit codes: 0 after a normal close, 1 when it cannot start, 2 a wrong command line.
See firma(1) and firma-admin(1).
)";
}

std::optional<int> answerInformationRequest(int argc, char** argv, std::ostream& out) {
    // Starts at 1 to pass over the program's name. The first match returns, so "firma --version
    // --help" prints only the version.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            out << helpText();
            return 0;
        }
        if (a == "--version") {
            out << "firma " << kVersion << "\n";
            return 0;
        }
    }
    return std::nullopt;
}

std::optional<int> refuseArguments(int argc, char** argv, std::ostream& err) {
    // A count of 1 is the program's name alone. With "firma x y" the message names only x, and the
    // result is 2.
    if (argc < 2) {
        return std::nullopt;
    }
    err << "firma: unknown argument '" << argv[1] << "' (see 'firma --help')\n";
    return kExitUsage;
}

}  // namespace firma::app
