// Inside the engine: the alias configuration file.
//
// Format: sections "[NAME]" (one per alias, names compared without regard to letter case),
// lines "KEY = VALUE" (keys may hold blanks, e.g. "SERVER NAME"; each at most once in a
// section, letter case ignored), blank lines, and comment lines starting with ';' or '#'.
// The file may begin with a UTF-8 byte order mark. A missing file is an empty configuration.
// The engine and the alias writer read it with the same parser, so that a file one of them
// refuses the other refuses too.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Status.h"

namespace firma::engine::detail {

struct AliasSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;  // file order
    int line = 0;                                             // of the header
    std::vector<int> paramLines;                              // of each setting
};

// ConfigError naming the file and the line for a malformed file.
Status readConfig(const std::string& path, std::vector<AliasSection>* out);
// The same for the text of the file `path` (only named in messages).
Status parseConfig(std::string_view text, const std::string& path, std::vector<AliasSection>* out);

// Further settings of an alias section, NAME = VALUE in order (e.g. LIVE VIEW = TRUE).
using AliasSettings = std::vector<std::pair<std::string, std::string>>;

// The text of the configuration `text` (of the file `path`, named in messages) with the
// section [name] set to TYPE = STANDARD, PATH = dir and then `settings`: replaced where the
// file has it, added at the end otherwise; every other line is kept as it is, with the file's
// line ends and byte order mark. ConfigError, as parseConfig gives it, for a text that the
// engine refuses.
Status editAlias(std::string_view text, const std::string& path, const std::string& name,
                 const std::string& dir, std::string* out, const AliasSettings& settings = {});

// "Engine configuration: /path", the context of errors about the file as a whole.
std::string configContext(const std::string& path);

// The value of `key` (letter case ignored), or empty.
std::string paramValue(const AliasSection& section, const std::string& key);

}  // namespace firma::engine::detail
