#include "app/CommandLine.h"

#include <array>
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

The toolkit's own options are passed on to it: -display DISPLAY, -platform NAME, -style NAME,
-geometry WxH+X+Y, -reverse and the others of Qt's applications; any other argument is refused.

Exit codes: 0 after a normal close, 1 when it cannot start (no display, or the tables cannot
be opened), 2 a wrong command line.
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

int toolkitOption(const char* arg) {
    std::string_view a = arg;
    if (a.size() < 2 || a[0] != '-') {
        return 0;
    }
    a.remove_prefix(a[1] == '-' ? 2 : 1);
    // The options that the toolkit's application objects and its X platform take from argv.
    static constexpr std::array<std::string_view, 15> kWithValue = {
        "platform", "platformpluginpath", "platformtheme", "plugin",   "display",
        "name",     "qwindowgeometry",    "geometry",      "qwindowtitle", "title",
        "qwindowicon", "icon",            "session",       "style",    "stylesheet"};
    static constexpr std::array<std::string_view, 5> kAlone = {"reverse", "widgetcount",
                                                               "nograb", "dograb", "testability"};
    for (std::string_view o : kWithValue) {
        if (a == o) {
            return 2;
        }
    }
    for (std::string_view o : kAlone) {
        if (a == o) {
            return 1;
        }
    }
    for (std::string_view o : {std::string_view("style="), std::string_view("stylesheet="),
                               std::string_view("qmljsdebugger=")}) {
        if (a.substr(0, o.size()) == o) {
            return 1;
        }
    }
    return 0;
}

std::optional<int> refuseUnknownArguments(int argc, char** argv, std::ostream& err) {
    for (int i = 1; i < argc; ++i) {
        const int kind = toolkitOption(argv[i]);
        if (kind == 0) {
            err << "firma: unknown argument '" << argv[i] << "' (see 'firma --help')\n";
            return kExitUsage;
        }
        if (kind == 2) {
            if (i + 1 >= argc) {
                err << "firma: the option '" << argv[i] << "' needs a value (see 'firma --help')\n";
                return kExitUsage;
            }
            ++i;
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
