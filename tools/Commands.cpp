/*
 * Carries out the command line of firma-admin, from the raw arguments to an exit code. runAdmin
 * finds the command in its table, has parseLine sort the arguments into positionals and options,
 * and hands them to the cmd function of that command. Each cmd function checks its arguments,
 * turns table and place names into a Place, logs in where needed and calls the engine or a work
 * function. Faults travel up as two thrown types, UsageError and Failure, which runAdmin alone
 * turns into a message and an exit code. Input, output, progress and password prompts go through
 * the caller's AdminIo.
 */
#include "tools/Commands.h"

#include <sys/stat.h>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tools/ColumnSpec.h"

namespace firma::tools {

namespace fs = std::filesystem;
using engine::Code;
using engine::Status;

namespace {

// A fault in the command line: one line, exit code 2.
struct UsageError {
    // Printed after the command's name and followed by a pointer to its --help, so it is a phrase
    // without a full stop.
    std::string message;
};

// A refusal by the engine or by the data: its message, exit code 1.
struct Failure {
    // Printed after the command's name without the pointer to --help, since the command line
    // itself was understood.
    std::string message;
};

// The arguments behind the command name, sorted by parseLine. Positionals keep their order;
// options are keyed by their full name, dashes included, and each name occurs at most once.
struct CommandLine {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // "--goods" -> "1000"; flags -> ""
    // Tests presence, not value: a flag is stored with an empty text and still counts as given.
    bool has(const std::string& name) const { return options.count(name) != 0; }
};

// Options a command knows, with whether each takes a value.
using OptionSpec = std::map<std::string, bool>;

// Walks the arguments once from `from` (runAdmin passes 1, behind the command name). `known`
// decides whether an option takes a value, so the same word can be valid for one command and
// unknown for another. `*help` is only ever set to true here; the caller must start it at false.
// Throws UsageError at the first fault, even when --help was already seen.
CommandLine parseLine(const std::vector<std::string>& args, std::size_t from,
                      const OptionSpec& known, bool* help) {
    CommandLine line;
    bool optionsEnded = false;
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        // The size test comes first, so an empty argument is not indexed and a lone "-" counts as
        // a positional. Import and export rely on that: "-" is their name for standard input and
        // output.
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            line.positional.push_back(a);
            continue;
        }
        // Everything behind a bare "--" is positional, which lets a file or table name begin with
        // a dash.
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            *help = true;
            // Parsing goes on after --help, so the arguments behind it are still checked.
            continue;
        }
        std::string name = a;
        std::optional<std::string> value;
        std::size_t eq = a.find('=');
        // Only the form with two dashes is split, and at the first '='.
        // "--columns=Kolvo:int32:default=0" gives the name "--columns" and the value
        // "Kolvo:int32:default=0"; the second '=' stays in the value.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
        }
        auto it = known.find(name);
        if (it == known.end()) {
            throw UsageError{"unknown option '" + name + "'"};
        }
        if (it->second) {
            if (!value) {
                // No "=VALUE" was attached, so the next argument is the value.
                if (i + 1 >= args.size()) {
                    throw UsageError{"option " + name + " needs a value"};
                }
                // The next argument is taken whatever it looks like, and the increment keeps the
                // loop from reading it again. In "--goods -5" the value is "-5", which parseCount
                // then refuses; in "--columns --help" the value is "--help" and no help is shown.
                value = args[++i];
            }
        } else if (value) {
            // Reached by "--unique=yes" and also by "--unique=": an attached empty value is still
            // a value.
            throw UsageError{"option " + name + " takes no value"};
        }
        // A repeated option is refused rather than letting the later one win unnoticed.
        if (line.options.count(name)) {
            throw UsageError{"option " + name + " is given twice"};
        }
        line.options[name] = value.value_or("");
    }
    return line;
}

// Requires exactly `count` positionals. `what` names all of them for the message about missing
// ones; when there are too many, the first surplus one is quoted, which is the element at index
// `count`. After this call the indexes 0 to count - 1 can be read without a further check.
void expectPositional(const CommandLine& line, std::size_t count, const char* what) {
    if (line.positional.size() < count) {
        throw UsageError{std::string("missing ") + what};
    }
    if (line.positional.size() > count) {
        throw UsageError{"unexpected argument '" + line.positional[count] + "'"};
    }
}

// Decides what may stand before the colon in ALIAS:TABLE as well as what the alias command
// accepts, so both follow one rule. Because '/' is not allowed, a path such as "./FIRMA" is not
// taken for an alias name.
bool isAliasName(const std::string& name) {
    if (name.empty()) {
        return false;
    }
    for (char c : name) {
        // The cast matters: std::isalnum is undefined for negative values, which the bytes of
        // non-ASCII UTF-8 letters have where char is signed.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return true;
}

// A table named on the command line: DIR/TABLE (a table file), or ALIAS:TABLE (a table on the
// server of that alias).
struct TablePath {
    // Changed after parsing: logInTo and resolvePlace are given a pointer to it, so a table
    // location is taken from it only after they have run.
    Place place;
    std::string table;
    // For "FIRMA:NAIM.db" the argument as typed; for a file the directory and name joined, so a
    // bare "NAIM.db" is reported as "./NAIM.db".
    std::string full;  // as messages name it
};

// Tells the two forms apart by text alone, without looking at the disk or the configuration.
// "FIRMA:NAIM.db" is a table of an alias; "data/a:b" is a path, since "data/a" is no alias name. A
// file in the current directory whose name holds a colon can be reached as "./a:b".
TablePath splitTablePath(const std::string& arg) {
    TablePath t;
    const std::size_t colon = arg.find(':');
    // A slash anywhere behind the colon makes the argument a path too, so "a:b/NAIM.db" means the
    // directory "a:b".
    if (colon != std::string::npos && isAliasName(arg.substr(0, colon)) &&
        arg.find('/', colon) == std::string::npos) {
        t.place = Place::server(arg.substr(0, colon));
        t.table = arg.substr(colon + 1);
        if (t.table.empty()) {
            throw UsageError{"'" + arg + "' names no table after the alias (ALIAS:TABLE)"};
        }
        t.full = arg;
        return t;
    }
    fs::path p(arg);
    t.table = p.filename().string();
    // "data/" has an empty last part, while "." and ".." name directories; none of them names a
    // table file.
    if (t.table.empty() || t.table == "." || t.table == "..") {
        throw UsageError{"'" + arg +
                         "' is not DIR/TABLE (a table file such as data/NAIM.db) or ALIAS:TABLE"};
    }
    // A bare file name has no parent path; "." stands in for it, so that the place is a real
    // directory.
    t.place = Place::directory(p.has_parent_path() ? p.parent_path().string() : std::string("."));
    t.full = (fs::path(t.place.dir) / t.table).string();
    return t;
}

// Where demo and generate make their tables: DIR, or ALIAS: (the server of that alias).
Place splitPlace(const std::string& arg) {
    // The colon has to be the last character with a valid name before it: "FIRMA:" is the alias
    // FIRMA. A lone ":" fails the size test and is taken as a directory name, like every other
    // text.
    if (arg.size() > 1 && arg.back() == ':' && isAliasName(arg.substr(0, arg.size() - 1))) {
        return Place::server(arg.substr(0, arg.size() - 1));
    }
    return Place::directory(arg);
}

// Reads a decimal whole number of at least `min`, with nothing around it. `option` is used only in
// the message.
std::int64_t parseCount(const std::string& option, const std::string& text, std::int64_t min) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // std::from_chars stops at the first character that does not fit, so the end pointer must be
    // checked as well: "1e6" yields 1 and stops at 'e', and is refused. It skips no blanks and
    // takes no '+', and reports a number too large for 64 bits through `ec`.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v < min) {
        throw UsageError{option + " needs a whole number of at least " + std::to_string(min) +
                         ", not '" + text + "'"};
    }
    return v;
}

// Gives one line without trailing line ends or blanks, as runAdmin adds its own newline and, for
// some messages, more text.
std::string engineMessage(const Status& st) {
    std::string text = engine::describe(st);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.empty()) {
        char buf[32];
        // With no text to show, the bare code is better than an empty message. It is printed as at
        // least four hexadecimal digits: code 42 becomes "$002A".
        std::snprintf(buf, sizeof buf, "Engine error $%.4X", static_cast<unsigned>(st.code()));
        text = buf;
    }
    return text;
}

// Lets the commands call the engine in sequence without testing each result: a failed status
// leaves the command at once, with exit code 1. Steps that must run after a failure, such as
// removing a temporary file, have to come before the call.
void check(const Status& st) {
    if (!st) {
        throw Failure{engineMessage(st)};
    }
}

// A fault found in the input is reported in its own words and goes before the engine's status,
// which is looked at only when there is no such fault.
void check(const WorkResult& r) {
    if (!r.inputError.empty()) {
        throw Failure{r.inputError};
    }
    check(r.status);
}

// --- help texts --------------------------------------------------------------------------

const char* const kMainHelp =
    R"(Usage: firma-admin COMMAND [ARGUMENTS]
       firma-admin --help | --version

Administration of Firma's tables and of the engine configuration.

A TABLE is a table file, DIR/TABLE (data/NAIM.db), or a table of an alias, ALIAS:TABLE
(FIRMA:NAIM.db): for an alias of a database server the server's table, for an alias of a
directory of table files (TYPE = STANDARD) the file in its PATH. A PLACE is a directory, DIR,
or the place of an alias, ALIAS: (with the colon). A PLACE written as a bare NAME that is
also an alias's name is refused: NAME: is the alias, ./NAME a directory.

Commands:
  alias NAME DIR                     name the tables in DIR in the engine configuration
  alias NAME --server HOST ...       name the tables on a PostgreSQL server
  live-view ALIAS:[TABLE]            make server tables tell watching windows of changes
  create TABLE --columns LIST        create a table
  index TABLE NAME FIELDS            add a named index to a table
  password TABLE set|clear           protect a table with a password, or remove it
  trust-triggers TABLE [TRIGGER...]  let the table's own triggers run in the engine's writes
  keep-count TABLE                   make a table keep its number of rows, counted once now
  import TABLE FILE.csv              add the rows of a CSV file to a table
  export TABLE FILE.csv              write the rows of a table to a CSV file
  copy SOURCE TARGET                 copy a table, with its indexes and rows, to a new table
  demo PLACE                         create the demo tables NAIM.db and NALICH.DB
  generate PLACE --goods N --stock M create large goods and stock tables for benchmarks

'firma-admin COMMAND --help' tells more about a command.
On a server, the alias's USER NAME connects; its password comes from the user's libpq password
file (~/.pgpass, $PGPASSFILE) or service file, else it is asked for as the password command
asks (never from the command line, never stored).
Exit codes: 0 done, 1 refused by the engine, the server or the data, 2 a wrong command line.
)";

// This text and the ones below are printed exactly as they stand, so each begins right behind the
// opening parenthesis and ends with its own line break. runAdmin's table ties each text to its
// command.
const char* const kAliasHelp =
    R"(Usage: firma-admin alias NAME DIR [--live-view]
       firma-admin alias NAME --server HOST [--port PORT] [--database DB] [--user USER]
                         [--live-view]

Writes the alias NAME into the engine configuration: the file that $FIRMA_ENGINE_CONFIG
names, else $XDG_CONFIG_HOME/firma/engine.ini, else ~/.config/firma/engine.ini. The file and
its directory are created when missing; an alias of the same name is replaced, other aliases
and comments are kept. The file is replaced in one step and keeps its rights
and owner; a symbolic link stays, and the file it names is rewritten. A configuration that the
engine would refuse is left as it is, and the line at fault named.

With DIR: the directory of table files DIR (TYPE = STANDARD); it must exist and is stored as
an absolute path.
With --server: a PostgreSQL server (TYPE = POSTGRES): SERVER NAME is HOST (a host name, or the
directory of the server's Unix socket), PORT the port (default 5432), DATABASE NAME the
database (default: the user's name), USER NAME the user who connects (the program asks for
the password at login). No password is ever written.

  --live-view   LIVE VIEW = TRUE: the windows of firma on this alias show the posts of
                other programs (another firma, firma-admin, the sqlite3 shell, psql) as they
                are made, without the user doing anything. Without it the alias has no
                LIVE VIEW setting, which is FALSE: a window reads others' posts only when it
                moves to them. On a server, tables made by firma-admin tell of their changes
                from the start; 'firma-admin live-view' makes older tables do so.

NAME is made of letters, digits, '_', '-' and '.'.

Examples: firma-admin alias FIRMA ~/firma/data --live-view
          firma-admin alias FIRMA --server db.example.org --database firma --user ivan
)";

const char* const kLiveViewHelp =
    R"(Usage: firma-admin live-view ALIAS:[TABLE]

Makes the tables on the server of ALIAS tell every firma window that watches them (an alias
with LIVE VIEW = TRUE, see 'firma-admin alias --help') of each change that any program commits:
it puts the trigger firma_table_changed on the table, which notifies without telling anything of
the rows. Tables that firma-admin creates on a server have it from the start; this is for tables
made before, or restored from a dump without it. Without TABLE, every Firma table of the alias.
Needs the tables' owner. Table files need nothing of the kind: their windows watch the files.

Example: firma-admin live-view FIRMA:
)";

const char* const kIndexHelp =
    R"(Usage: firma-admin index TABLE NAME FIELDS [--unique]

Adds the index NAME to the table, over FIELDS: one field name, or several separated by
commas in key order.

  --unique   no two rows may have the same key

Example: firma-admin index data/NALICH.DB Naim Naim
)";

// The limit of 255 is enforced in cmdPassword; the two must be changed together. So must the order
// of the lines read from standard input, which follows from the order of the prompts there.
const char* const kPasswordHelp =
    R"(Usage: firma-admin password TABLE set|clear

set     protects the table with a password (1 to 255 characters)
clear   removes the protection

The password is never taken from the command line. On a terminal it is asked for with echo
off (a new one twice); otherwise it is read as a line from standard input. A table that is
already protected asks for its current password first (from standard input: the first line,
and the new password on the second). Only a salted hash of the password is stored.
On a server the table's rights are the server's; the password is kept for the program's
"Enter password" dialog.

What a password protects: firma and firma-admin ask for it before they open the table. The
file is not encrypted: it stays readable with any SQLite tool (the sqlite3 shell shows every
row), and anyone who may write the file can remove the password. Keep a table private by the
permissions of its file and directory (for example chmod 600 NAIM.db, or a group of its own).

Example: printf '%s\n' "$PASSWORD" | firma-admin password data/NAIM.db set
)";

const char* const kTrustHelp =
    R"(Usage: firma-admin trust-triggers TABLE [TRIGGER...] [--list | --none]

A table file may hold SQLite triggers that Firma did not make (an audit log that a firm keeps,
or something planted by whoever could write the file). Such a trigger runs inside every post,
delete and import, and can change any row; so while a table has one that is not trusted,
firma and firma-admin read the table as usual but write nothing to it, naming the trigger.

trust-triggers marks the table's triggers as trusted: all of them, or the TRIGGERs named. Each
is recorded in the table's description with its SQL text; a trigger changed or added later is
not trusted until it is marked again. The triggers and their SQL are printed: read them first.
No trigger runs during this command.

  --list   print the table's triggers and whether each is trusted; change nothing
  --none   no trigger of the table stays trusted

On a server the tables' triggers are the server's, guarded by its rights; this command is for
table files.
)";

const char* const kKeepCountHelp =
    R"(Usage: firma-admin keep-count TABLE

Makes the table keep its number of rows, so that firma counts it in one step whatever its
size (the scroll bar, going to a record number): the rows are counted once now, in one
transaction, and triggers keep the number from then on, for every program that writes the
table. A table file keeps it already after its first write; on a server, firma-admin makes
every new table keep it, and this command is for the tables made before (or to count afresh
after a program wrote with the triggers switched off). Writers of the table wait while it runs.
)";

const char* const kImportHelp =
    R"(Usage: firma-admin import TABLE FILE.csv

Adds the rows of a CSV file (RFC 4180, UTF-8) to the table. The first row names the fields,
in any order and letter case; fields left out are null or get their default. An empty cell is
null, a quoted empty cell ("") an empty text. FILE '-' reads standard input.

Values: numbers with '.' (12.5), logicals true/false, dates 2024-03-15, times 14:05:00,
timestamps 2024-03-15 14:05:00, bytes and binary objects in hexadecimal.
All rows are added in one transaction: a faulty line, or a row that the table refuses (a
duplicate key, a missing required value), is named and leaves the table as it was.
A protected table asks for its password as the password command does.
)";

const char* const kExportHelp =
    R"(Usage: firma-admin export TABLE FILE.csv

Writes the rows of the table, in its default order, to a CSV file (RFC 4180, UTF-8, CRLF line
ends) whose first row names the fields. Null is an empty cell, an empty text is "". Values are
written in the forms that import reads. FILE '-' writes to standard output.
A protected table asks for its password as the password command does.
)";

const char* const kCopyHelp =
    R"(Usage: firma-admin copy SOURCE TARGET

Copies the table SOURCE to the new table TARGET: its columns (types, sizes, required fields,
defaults), primary key, named indexes and password protection, then all its rows in its
default order, in one transaction. Each is a table file DIR/TABLE or a server table
ALIAS:TABLE, so a table moves from a directory to a server and back. TARGET must not exist;
when the rows cannot be written, TARGET stays without rows.
A protected SOURCE asks for its password as the password command does.

Examples: firma-admin copy data/NAIM.db FIRMA:NAIM.db
          firma-admin copy FIRMA:NALICH.DB backup/NALICH.DB
)";

// The refusal of a bare NAME that is also an alias is made in readyPlace, which generate uses as
// well.
const char* const kDemoHelp =
    R"(Usage: firma-admin demo PLACE

Creates the demo tables in PLACE: a directory (made if missing), or ALIAS: for the place of an
alias (its server, or the directory of its PATH). A bare NAME that is also an alias's name is
refused, as it could mean either: write NAME: for the alias, ./NAME for a directory.
The tables:
  NAIM.db    goods, primary key Naim; code, unit, price (money), unit weight (bcd), date,
             sold by weight (logical), description (memo)
  NALICH.DB  stock, an autoincrement number, the index Naim on Naim; quantity, warehouse,
             date, weight (float), time of receipt (timestamp)
The goods are everyday Russian groceries; every product has stock rows but one, "Пряники
тульские". Neither table may exist yet.
)";

// The defaults 1000 and 3000 are written again in cmdGenerate; a change belongs in both.
const char* const kGenerateHelp =
    R"(Usage: firma-admin generate PLACE [--goods N] [--stock M]

Creates NAIM.db and NALICH.DB in PLACE (a directory, made if missing, or ALIAS: for the place
of an alias: its server or the directory of its PATH; a bare NAME that is also an alias's name
is refused) with the demo columns, filled with N products (default 1000) named "Товар
0000001" and so on, and M stock rows (default 3000) spread over them. Progress goes to
standard error. Neither table may exist yet.
)";

// Put together at run time, unlike the other help texts, because the part on columns comes from
// columnSpecHelp(), beside the parser it describes.
std::string createHelp() {
    return std::string(
               "Usage: firma-admin create TABLE --columns LIST\n\n"
               "Creates the table TABLE: a table file DIR/TABLE (any extension but .DBF and .TXT,\n"
               "e.g. NAIM.db), or ALIAS:TABLE on the server of an alias. Primary key columns are\n"
               "required. The table must not exist yet.\n\n") +
           columnSpecHelp();
}

// Asks for one secret and throws Failure when there is no way to ask or no answer comes. An empty
// answer is passed on as it is; the caller decides whether that is acceptable.
std::string readSecret(AdminIo& io, const std::string& prompt) {
    std::optional<std::string> s = io.secrets ? io.secrets(prompt) : std::nullopt;
    if (!s) {
        throw Failure{"no password given"};
    }
    return *s;
}

// Logs in to a server place (asking for the password when the server wants one).
void logInTo(Place* place, AdminIo& io) {
    // A refused login throws Failure. The place is passed by pointer because the login is kept in
    // it: cmdCopy takes it from there for a second table on the same server.
    check(logIn(place, [&io](const std::string& prompt) { return io.secrets(prompt); }));
}

// --- commands ------------------------------------------------------------------------------

std::string cleanSetting(const CommandLine& line, const std::string& option) {
    // An absent option gives an empty text, while one given with an empty value is refused below.
    // For the caller, empty therefore means "not given" and nothing else.
    if (!line.has(option)) {
        return {};
    }
    const std::string& v = line.options.at(option);
    // The value goes into a configuration file made of lines, where a line break inside it could
    // begin another setting. The empty test must come first, as front() and back() need at least
    // one character.
    if (v.empty() || v.find_first_of("\r\n") != std::string::npos || v.front() == ' ' ||
        v.back() == ' ') {
        throw UsageError{option + " needs a value without line breaks or blanks at its ends"};
    }
    return v;
}

// Has two forms, told apart by --server: with it NAME alone is expected, without it NAME and DIR.
// Everything is checked before the configuration is written.
int cmdAlias(const CommandLine& line, AdminIo& io) {
    const bool server = line.has("--server");
    if (server) {
        expectPositional(line, 1, "NAME");
    } else {
        // Refused rather than ignored, so that someone who forgot --server does not end up with a
        // directory alias without noticing. This runs before the positionals are counted, which
        // makes it the message shown.
        for (const char* o : {"--port", "--database", "--user"}) {
            if (line.has(o)) {
                throw UsageError{std::string(o) + " is for a server alias (--server HOST)"};
            }
        }
        expectPositional(line, 2, "NAME and DIR");
    }
    const std::string& name = line.positional[0];
    if (!isAliasName(name)) {
        throw UsageError{"an alias name is made of letters, digits, '_', '-' and '.', not '" +
                         name + "'"};
    }
    const std::string config = engine::defaultConfigPath();
    const bool liveView = line.has("--live-view");
    if (server) {
        const std::string port = cleanSetting(line, "--port");
        if (!port.empty()) {
            // Called for its check alone; the port is written as the text that was typed.
            parseCount("--port", port, 1);
        }
        // Empty texts stand for settings that were not given: PORT, DATABASE NAME and USER NAME
        // without their options, LIVE VIEW without its flag.
        check(engine::writeServerAlias(config, name,
                                       {{"SERVER NAME", cleanSetting(line, "--server")},
                                        {"PORT", port},
                                        {"DATABASE NAME", cleanSetting(line, "--database")},
                                        {"USER NAME", cleanSetting(line, "--user")},
                                        {"LIVE VIEW", liveView ? "TRUE" : ""}}));
        io.out << "Alias " << name << " = server " << line.options.at("--server")
               << (liveView ? " (live view)" : "") << " written to " << config << "\n";
        return kExitOk;
    }
    if (line.positional[1].find_first_of("\r\n") != std::string::npos) {
        throw UsageError{"DIR may not hold a line break"};
    }
    std::error_code ec;
    // Made absolute because the configuration is read later by programs started in other
    // directories. The normalizing works on the text alone: "." and ".." are folded, symbolic
    // links are not followed.
    fs::path dir = fs::absolute(line.positional[1], ec).lexically_normal();
    // `ec` still holds the result of fs::absolute when it is tested first; only then does
    // is_directory reuse it.
    if (ec || !fs::is_directory(dir, ec)) {
        throw Failure{"no directory " + line.positional[1]};
    }
    std::string dirText = dir.string();
    // Normalizing keeps a trailing slash: from /home, "u/./data/" becomes "/home/u/data/" and is
    // stored as "/home/u/data". The size test spares the root directory "/".
    if (dirText.size() > 1 && dirText.back() == '/') {
        dirText.pop_back();
    }
    // Left empty without --live-view, so no LIVE VIEW setting is handed over at all.
    std::vector<std::pair<std::string, std::string>> settings;
    if (liveView) {
        settings.emplace_back("LIVE VIEW", "TRUE");
    }
    check(engine::writeAlias(config, name, dirText, settings));
    io.out << "Alias " << name << " = " << dirText << (liveView ? " (live view)" : "")
           << " written to " << config << "\n";
    return kExitOk;
}

// Takes the alias form only, so it checks the argument itself instead of using splitTablePath,
// which would accept a path and would refuse the empty table name that here means every Firma
// table of the alias.
int cmdLiveView(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 1, "ALIAS:[TABLE]");
    const std::string& arg = line.positional[0];
    const std::size_t colon = arg.find(':');
    if (colon == std::string::npos || !isAliasName(arg.substr(0, colon)) ||
        arg.find('/', colon) != std::string::npos) {
        throw UsageError{"'" + arg + "' is no server alias (ALIAS: or ALIAS:TABLE); table files "
                                     "need no live-view"};
    }
    Place place = Place::server(arg.substr(0, colon));
    // Empty for "FIRMA:"; substr at the very end of the text is valid and gives an empty string.
    const std::string table = arg.substr(colon + 1);
    logInTo(&place, io);
    std::vector<std::string> done;
    check(engine::installChangeNotices(place.table(table), &done));
    for (const auto& name : done) {
        io.out << "Live view: " << place.alias << ":" << name << " tells of its changes\n";
    }
    // Finding no table is reported but is not a failure: the exit code stays 0.
    if (done.empty()) {
        io.out << "No Firma table on " << arg << "\n";
    }
    return kExitOk;
}

// The column list is parsed before the login, so a mistake in it is reported without asking for a
// password first.
int cmdCreate(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 1, "TABLE");
    if (!line.has("--columns")) {
        throw UsageError{"missing --columns LIST"};
    }
    TablePath t = splitTablePath(line.positional[0]);
    std::vector<ColumnSpec> parsedColumns;
    std::string error;
    if (!parseColumnSpec(line.options.at("--columns"), &parsedColumns, &error)) {
        throw UsageError{"--columns: " + error};
    }
    logInTo(&t.place, io);
    check(engine::createTable(t.place.table(t.table), tableDefOf(parsedColumns)));
    io.out << "Created " << t.full << " with " << parsedColumns.size() << " columns\n";
    return kExitOk;
}

int cmdIndex(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 3, "TABLE, NAME and FIELDS");
    TablePath t = splitTablePath(line.positional[0]);
    engine::IndexDef def;
    def.name = line.positional[1];
    def.unique = line.has("--unique");
    if (def.name.empty()) {
        throw UsageError{"the index name is empty"};
    }
    std::string fields = line.positional[2];
    std::size_t start = 0;
    // Cuts FIELDS at the commas and trims the blanks around each name. "Naim, Kod" gives "Naim"
    // from position 0 to the comma at 4, then " Kod" from position 5, trimmed to "Kod". The order
    // of the names is the order of the key.
    for (;;) {
        std::size_t comma = fields.find(',', start);
        // substr takes a length, not an end position; npos as the length means the rest of the
        // text.
        std::string f = fields.substr(start, comma == std::string::npos ? comma : comma - start);
        while (!f.empty() && f.front() == ' ') {
            f.erase(f.begin());
        }
        while (!f.empty() && f.back() == ' ') {
            f.pop_back();
        }
        // Also catches a comma at the end: for "Naim," the last round starts at position 5, the
        // end of the text, and yields an empty name.
        if (f.empty()) {
            throw UsageError{"FIELDS holds an empty field name"};
        }
        def.columns.push_back(f);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    logInTo(&t.place, io);
    check(engine::createIndex(t.place.table(t.table), def));
    io.out << "Index " << def.name << " added to " << t.full << "\n";
    return kExitOk;
}

// Asks for the table's current password and checks it by opening the table with it.
void verifyCurrentPassword(const TablePath& t, AdminIo& io) {
    // Asked for once, before the table is opened; the callback below only hands the answer over. A
    // wrong password therefore ends the command instead of prompting again.
    std::string current = readSecret(io, "Current password for " + t.table + ": ");
    OpenTable probe;
    Status st = probe.open(t.place, t.table, engine::OpenMode::ReadOnly,
                           [&current](const std::string&) { return current; });
    // Both codes mean here that the password did not open the table, so they share one plain
    // message. Any other failure, such as a missing file, keeps the engine's own text through
    // check.
    if (st.code() == Code::NeedPassword || st.code() == Code::WrongPassword) {
        throw Failure{"wrong password for " + t.full};
    }
    check(st);
}

int cmdKeepCount(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 1, "TABLE");
    TablePath t = splitTablePath(line.positional[0]);
    logInTo(&t.place, io);
    check(engine::keepRowCount(t.place.table(t.table)));
    io.out << t.full << " keeps its number of rows\n";
    return kExitOk;
}

// `terminal` tells whether the secrets are typed by a person; it decides only whether the new
// password is asked for twice. Nothing is changed until the current password, if there is one, has
// been verified and the new one has passed its checks.
int cmdPassword(const CommandLine& line, AdminIo& io, bool terminal) {
    expectPositional(line, 2, "TABLE and set or clear");
    TablePath t = splitTablePath(line.positional[0]);
    const std::string& action = line.positional[1];
    if (action != "set" && action != "clear") {
        throw UsageError{"the action is set or clear, not '" + action + "'"};
    }
    logInTo(&t.place, io);
    // Taken after the login, since logInTo may fill in the place from which the location is made.
    const engine::TableLocation where = t.place.table(t.table);
    bool protectedNow = false;
    check(engine::tableHasPassword(where, &protectedNow));
    if (action == "clear") {
        // Clearing a table without a password is no error: the wanted state is already there, and
        // nothing is asked for.
        if (!protectedNow) {
            io.out << t.full << " has no password\n";
            return kExitOk;
        }
        verifyCurrentPassword(t, io);
        check(engine::clearTablePassword(where));
        io.out << "Password removed from " << t.full << "\n";
        return kExitOk;
    }
    // The current password has to be read before the new one: with piped input the order of the
    // prompts is the order of the lines.
    if (protectedNow) {
        verifyCurrentPassword(t, io);
    }
    std::string password = readSecret(io, "New password for " + t.table + ": ");
    if (password.empty()) {
        throw Failure{"the password is empty"};
    }
    if (password.size() > 255) {
        throw Failure{"the password is longer than 255 characters"};
    }
    // The test of `terminal` comes first so that piped input is not read for a repetition it does
    // not contain.
    if (terminal && readSecret(io, "Repeat the new password: ") != password) {
        throw Failure{"the two passwords differ; nothing was changed"};
    }
    check(engine::setTablePassword(where, password));
    io.out << "Password set for " << t.full << "\n";
    return kExitOk;
}

// Lists a table's triggers, or changes which are trusted and prints the resulting list. No TRIGGER
// name means all of them, which is why names beside --list or --none are refused instead of being
// ignored. The number of positionals is open, so expectPositional is not used.
int cmdTrustTriggers(const CommandLine& line, AdminIo& io) {
    if (line.positional.empty()) {
        throw UsageError{"missing TABLE"};
    }
    if (line.has("--list") && line.has("--none")) {
        throw UsageError{"--list and --none exclude each other"};
    }
    if ((line.has("--list") || line.has("--none")) && line.positional.size() > 1) {
        throw UsageError{"TRIGGER names go without --list and --none"};
    }
    TablePath t = splitTablePath(line.positional[0]);
    // Only finds out what the alias stands for. Using this in place of logInTo means a server
    // alias is turned down below without first asking for a server password.
    check(resolvePlace(&t.place));  // ALIAS:TABLE of a table-file alias: its directory
    if (t.place.onServer()) {
        throw Failure{"the triggers of a table on a server are the server's, guarded by its "
                      "rights: trust-triggers is for table files"};
    }
    // The range is valid because at least one positional, TABLE, was checked for above; with TABLE
    // alone it is empty.
    const std::vector<std::string> names(line.positional.begin() + 1, line.positional.end());
    // Opening the table makes a protected one ask for its password; the path and the password that
    // the trigger functions need are then taken from the open table.
    OpenTable table;
    check(table.open(t.place, t.table, engine::OpenMode::ReadOnly,
                     [&io](const std::string& prompt) { return io.secrets(prompt); }));
    const std::string path = table.location().path;
    std::vector<engine::TriggerInfo> triggers;
    if (line.has("--list")) {
        check(engine::listTriggers(path, table.password(), &triggers));
    } else {
        // `names` is empty when --none was given, as the checks above ensure. For Add, an empty
        // list stands for every trigger of the table.
        check(engine::trustTriggers(
            path, line.has("--none") ? engine::TrustChange::None : engine::TrustChange::Add, names,
            table.password(), &triggers));
    }
    if (triggers.empty()) {
        io.out << t.full << " has no triggers of its own\n";
        return kExitOk;
    }
    // The SQL of each trigger is printed with its state, so the user can see what was marked.
    for (const auto& trigger : triggers) {
        io.out << (trigger.trusted ? "trusted    " : "untrusted  ") << trigger.name << " (on "
               << trigger.table << ")\n    " << trigger.sql << "\n";
    }
    return kExitOk;
}

// The CSV file is opened before the login and the table, so a mistyped file name is reported
// before any password is asked for.
int cmdImport(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 2, "TABLE and FILE.csv");
    TablePath t = splitTablePath(line.positional[0]);
    const std::string& file = line.positional[1];
    // Declared outside the block that opens it, because `in` may point to it until the import is
    // done.
    std::ifstream stream;
    std::istream* in = &io.in;
    if (file != "-") {
        stream.open(file, std::ios::binary);
        if (!stream) {
            throw Failure{"cannot read " + file};
        }
        in = &stream;
    }
    logInTo(&t.place, io);
    OpenTable table;
    check(table.open(t.place, t.table, engine::OpenMode::ReadWrite,
                     [&io](const std::string& prompt) { return io.secrets(prompt); }));
    WorkResult r = importCsv(table, *in, file == "-" ? "standard input" : file, &io.err);
    check(r);
    io.out << "Imported " << r.rows << " rows into " << t.full << "\n";
    return kExitOk;
}

// The file a path names once its symbolic links are followed, the last one even when its file
// does not exist yet; the path itself when it is no link (or the links go round).
std::string linkTarget(const std::string& path) {
    // Follows one link in each round and looks only at the last part of the path; links among its
    // directories are left to the system. cmdExport needs the real target because a rename onto a
    // link would replace the link itself.
    fs::path p(path);
    // The limit ends links that point at each other; the path is then returned as it was given.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        // lstat looks at the link itself, where stat would look behind it. It also fails for a
        // name that does not exist, which is how a link to a file not yet made ends here with that
        // file's path.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            return p.string();
        }
        std::error_code ec;
        const fs::path to = fs::read_symlink(p, ec);
        if (ec) {
            return p.string();
        }
        // A relative link counts from the directory that holds it: "out/a.csv" pointing to
        // "../b.csv" leads to "out/../b.csv".
        p = to.is_absolute() ? to : p.parent_path() / to;
    }
    return path;
}

// Writes in one of three ways: to the program's output for "-", straight into a device or pipe, or
// through a temporary file that replaces the target once it is complete. The table is opened
// first, so a refusal there leaves an existing file as it was.
int cmdExport(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 2, "TABLE and FILE.csv");
    TablePath t = splitTablePath(line.positional[0]);
    const std::string& file = line.positional[1];
    logInTo(&t.place, io);
    OpenTable table;
    check(table.open(t.place, t.table, engine::OpenMode::ReadOnly,
                     [&io](const std::string& prompt) { return io.secrets(prompt); }));
    if (file == "-") {
        // No closing line about the rows here: it would land among the CSV data on the same
        // stream.
        check(exportCsv(table.cursor(), io.out, &io.err));
        return kExitOk;
    }
    // A link keeps pointing where it did: the file it names is the one written.
    const std::string target = linkTarget(file);
    struct stat st {};
    // stat fails when the target does not exist yet, which is the ordinary case of a new file; the
    // code then goes on to the temporary file.
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            throw Failure{"cannot write " + file + ": it is a directory"};
        }
        if (!S_ISREG(st.st_mode)) {
            // A device, a pipe or a socket (/dev/stdout, a FIFO): written into, never replaced.
            std::ofstream out(file, std::ios::binary);
            if (!out) {
                throw Failure{"cannot write " + file};
            }
            WorkResult r = exportCsv(table.cursor(), out, &io.err);
            out.close();
            // The stream is closed first, because buffered data may fail to be written only then,
            // on a full disk for example. An error the export already reported is kept rather than
            // overwritten.
            if (r.ok() && !out) {
                r.status = Status::error(Code::IoError, "writing " + file + " failed");
            }
            check(r);
            io.out << "Exported " << r.rows << " rows to " << file << "\n";
            return kExitOk;
        }
    }
    // Written beside the target and renamed at the end, so a failure leaves no half file.
    const std::string temp = target + ".part";
    // The temporary file lies in the target's directory ("out/goods.csv.part" for
    // "out/goods.csv"), which keeps the final rename within one file system. What an earlier file
    // of that name held is discarded.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
        throw Failure{"cannot write " + file};
    }
    WorkResult r = exportCsv(table.cursor(), out, &io.err);
    // Must come before the test of the stream and before the rename: only after closing is it
    // known whether all the data was accepted.
    out.close();
    std::error_code ec;
    if (r.ok() && !out) {
        r.status = Status::error(Code::IoError, "writing " + file + " failed");
    }
    if (!r.ok()) {
        // The removal has to stand before check, which throws and so leaves the function. Its own
        // outcome in `ec` is not looked at; the export's error is the one to report.
        fs::remove(temp, ec);
        check(r);
    }
    // Takes the place of an existing target in one step, so a reader finds either the old file or
    // the complete new one.
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw Failure{"cannot write " + file};
    }
    io.out << "Exported " << r.rows << " rows to " << file << "\n";
    return kExitOk;
}

// Both names are parsed before the first login, so a fault in TARGET is found before any password
// is asked for. The source is opened before the target is made, so an unreadable source creates
// nothing.
int cmdCopy(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 2, "SOURCE and TARGET");
    TablePath from = splitTablePath(line.positional[0]);
    TablePath to = splitTablePath(line.positional[1]);
    logInTo(&from.place, io);
    // Two tables of the same server alias share one login, and the user is not asked for the same
    // password twice. The test stands behind the login of the source because the login taken over
    // in the other branch has to exist by then.
    if (!(to.place.onServer() && from.place.onServer() && to.place.alias == from.place.alias)) {
        logInTo(&to.place, io);
    } else {
        to.place.login = from.place.login;
    }
    OpenTable source;
    check(source.open(from.place, from.table, engine::OpenMode::ReadOnly,
                      [&io](const std::string& prompt) { return io.secrets(prompt); }));
    WorkResult r = copyTable(source, to.place, to.table, &io.err);
    check(r);
    io.out << "Copied " << r.rows << " rows from " << from.full << " to " << to.full << "\n";
    return kExitOk;
}

// The outcome is judged by whether a directory is there afterwards, not by the error of the
// creation. One that already exists is therefore fine, while a file of that name is reported as a
// failure.
void makeDirectory(const std::string& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir, ec)) {
        throw Failure{"cannot create the directory " + dir};
    }
}

// The place of demo and generate, made ready: a directory made, a server logged in to, the
// directory of a table-file alias found. A bare NAME that is also an alias's name is refused
// rather than guessed: the user writes NAME: for the alias, ./NAME for a directory.
Place readyPlace(const std::string& arg, AdminIo& io) {
    // With an alias FIRMA defined, "FIRMA" is refused; "./FIRMA" passes because of its slash, and
    // "FIRMA:" because a colon is not part of an alias name. Without such an alias the bare name
    // is a directory.
    if (arg.find('/') == std::string::npos && isAliasName(arg) && aliasDefined(arg)) {
        throw UsageError{"'" + arg + "' is also the name of an alias in " +
                         engine::defaultConfigPath() + ": write '" + arg +
                         ":' for the alias's tables, or './" + arg + "' for a directory"};
    }
    Place place = splitPlace(arg);
    // Tested right after splitPlace, so it is true for the form "ALIAS:" and false for a
    // directory, which is then created when missing.
    if (place.onServer()) {
        logInTo(&place, io);
    } else {
        makeDirectory(place.dir);
    }
    return place;
}

// The closing message names the place as the user typed it, not as it was resolved.
int cmdDemo(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 1, "PLACE");
    const std::string& where = line.positional[0];
    const Place place = readyPlace(where, io);
    WorkResult r = createDemo(place, &io.err);
    check(r);
    io.out << "Created " << kGoodsTable << " and " << kStockTable << " in " << where << "\n";
    return kExitOk;
}

// The counts are read before readyPlace, so a bad number neither creates a directory nor asks for
// a password.
int cmdGenerate(const CommandLine& line, AdminIo& io) {
    expectPositional(line, 1, "PLACE");
    // At least one product is required, since stock rows are spread over the products; the stock
    // itself may be 0 rows.
    std::int64_t goods =
        line.has("--goods") ? parseCount("--goods", line.options.at("--goods"), 1) : 1000;
    std::int64_t stock =
        line.has("--stock") ? parseCount("--stock", line.options.at("--stock"), 0) : 3000;
    const std::string& where = line.positional[0];
    const Place place = readyPlace(where, io);
    WorkResult r = generateTables(place, goods, stock, &io.err);
    check(r);
    io.out << "Generated " << goods << " goods and " << stock << " stock rows in " << where
           << "\n";
    return kExitOk;
}

// One entry of the table in runAdmin. `options` is what parseLine accepts for the command, without
// --help, which it knows by itself. `help` is a std::string because the text for create is built
// at run time.
struct Command {
    const char* name;
    OptionSpec options;
    std::string help;
};

}  // namespace

// The entry point: returns the exit code and reports faults on io.err. Exceptions derived from
// std::exception, and the two fault types above, are caught around the parsing and the command, so
// they do not reach the caller.
int runAdmin(const std::vector<std::string>& args, AdminIo& io) {
    const std::vector<Command> commands = {
        {"alias",
         {{"--server", true},
          {"--port", true},
          {"--database", true},
          {"--user", true},
          {"--live-view", false}},
         kAliasHelp},
        {"live-view", {}, kLiveViewHelp},
        {"create", {{"--columns", true}}, createHelp()},
        {"index", {{"--unique", false}}, kIndexHelp},
        {"password", {}, kPasswordHelp},
        {"trust-triggers", {{"--list", false}, {"--none", false}}, kTrustHelp},
        {"keep-count", {}, kKeepCountHelp},
        {"import", {}, kImportHelp},
        {"export", {}, kExportHelp},
        {"copy", {}, kCopyHelp},
        {"demo", {}, kDemoHelp},
        {"generate", {{"--goods", true}, {"--stock", true}}, kGenerateHelp},
    };
    if (args.empty()) {
        io.err << "firma-admin: missing COMMAND (see 'firma-admin --help')\n";
        return kExitUsage;
    }
    const std::string& name = args[0];
    if (name == "--help" || name == "-h" || name == "help") {
        // "help NAME" prints the text of that command; with an unknown name it falls through to
        // the main help and still returns kExitOk.
        if (name == "help" && args.size() > 1) {
            for (const auto& c : commands) {
                if (args[1] == c.name) {
                    io.out << c.help;
                    return kExitOk;
                }
            }
        }
        io.out << kMainHelp;
        return kExitOk;
    }
    // Points into `commands`, which stays unchanged for the rest of the function.
    const Command* command = nullptr;
    for (const auto& c : commands) {
        if (name == c.name) {
            command = &c;
        }
    }
    if (!command) {
        io.err << "firma-admin: unknown command '" << name << "' (see 'firma-admin --help')\n";
        return kExitUsage;
    }
    try {
        bool help = false;
        CommandLine line = parseLine(args, 1, command->options, &help);
        // Looked at only once the whole line has been parsed, and before the command can check its
        // positionals or touch anything: "create --help" works without a TABLE.
        if (help) {
            io.out << command->help;
            return kExitOk;
        }
        // The names must match those in the table above. A command added there needs a branch of
        // its own here, because whatever matches none of them ends in cmdGenerate.
        if (name == "alias")
            return cmdAlias(line, io);
        if (name == "live-view")
            return cmdLiveView(line, io);
        if (name == "create")
            return cmdCreate(line, io);
        if (name == "index")
            return cmdIndex(line, io);
        if (name == "password")
            return cmdPassword(line, io, io.secretsFromTerminal);
        if (name == "trust-triggers")
            return cmdTrustTriggers(line, io);
        if (name == "keep-count")
            return cmdKeepCount(line, io);
        if (name == "import")
            return cmdImport(line, io);
        if (name == "export")
            return cmdExport(line, io);
        if (name == "copy")
            return cmdCopy(line, io);
        if (name == "demo")
            return cmdDemo(line, io);
        return cmdGenerate(line, io);
    } catch (const UsageError& e) {
        // Only this handler points to --help, as only here is the command line at fault.
        io.err << "firma-admin " << name << ": " << e.message << " (see 'firma-admin " << name
               << " --help')\n";
        return kExitUsage;
    } catch (const Failure& e) {
        io.err << "firma-admin " << name << ": " << e.message << "\n";
        return kExitFailed;
    } catch (const std::bad_alloc&) {
        // Must stay before the handler for std::exception, from which std::bad_alloc derives;
        // behind it, this message would not be reached.
        io.err << "firma-admin " << name << ": out of memory\n";
        return kExitFailed;
    } catch (const std::exception& e) {
        // Nothing below is meant to throw; should it, the user still learns what failed.
        io.err << "firma-admin " << name << ": unexpected failure: " << e.what() << "\n";
        return kExitFailed;
    }
}

}  // namespace firma::tools
