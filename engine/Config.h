// Inside the engine: the alias configuration file.
//
// Format: sections "[NAME]" (one per alias, names compared without regard to letter case),
// lines "KEY = VALUE" (keys may hold blanks, e.g. "SERVER NAME"), blank lines, and comment
// lines starting with ';' or '#'. A missing file is an empty configuration.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/Status.h"

namespace firma::engine::detail {

struct AliasSection {
    std::string name;
    std::vector<std::pair<std::string, std::string>> params;  // file order
    int line = 0;
};

// ConfigError naming the file and the line for a malformed file.
Status readConfig(const std::string& path, std::vector<AliasSection>* out);

// "Engine configuration: /path", the context of errors about the file as a whole.
std::string configContext(const std::string& path);

// The value of `key` (letter case ignored), or empty.
std::string paramValue(const AliasSection& section, const std::string& key);

}  // namespace firma::engine::detail
