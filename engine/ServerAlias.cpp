// Server aliases: written into the engine configuration, and read into the parameters that the
// server driver connects with.
#include "engine/ServerAlias.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <sstream>

#include "engine/Admin.h"
#include "engine/AliasSettings.h"
#include "engine/Config.h"
#include "engine/core/Values.h"
#include "engine/pg/Connection.h"

namespace firma::engine {

namespace {

// Carriage return counts as blank, so lines from a file with CRLF endings compare like the others.
std::string trimmed(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return {};
    }
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Expects a line that is already trimmed.
bool isSection(const std::string& t) { return !t.empty() && t.front() == '['; }

// "[ Sales ]" gives "Sales"; a heading without its closing bracket gives an empty name.
std::string sectionName(const std::string& t) {
    const std::size_t close = t.find(']');
    return close == std::string::npos ? std::string() : trimmed(t.substr(1, close - 1));
}

// Replaces the section [name] (or appends it) with `section`, keeping every other line, and
// writes the file anew under a temporary name that is then renamed over it.
Status replaceSection(const std::string& configPath, const std::string& name,
                      const std::vector<std::string>& section) {
    namespace fs = std::filesystem;
    std::vector<std::string> lines;
    {
        std::ifstream in(configPath);
        std::string l;
        // A file that cannot be opened yields no lines, and the section then becomes the whole new
        // file.
        while (in && std::getline(in, l)) {
            lines.push_back(l);
        }
    }
    std::vector<std::string> out;
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string t = trimmed(lines[i]);
        // Only the first section of that name is replaced; a later one with the same name is
        // copied like any other line.
        if (!replaced && isSection(t) && detail::equalsNoCase(sectionName(t), name)) {
            out.insert(out.end(), section.begin(), section.end());
            replaced = true;
            ++i;
            // Drops the old body up to the next heading, with the comments and blank lines inside
            // it. Settings that are not in the new section are therefore gone, not merged.
            while (i < lines.size() && !isSection(trimmed(lines[i]))) {
                ++i;
            }
            // The blank line before the next heading went with the old body, so one is put back;
            // at the end of the file none is needed.
            if (i < lines.size()) {
                out.emplace_back();
            }
            continue;
        }
        out.push_back(lines[i]);
        ++i;
    }
    if (!replaced) {
        if (!out.empty() && !trimmed(out.back()).empty()) {
            out.emplace_back();
        }
        out.insert(out.end(), section.begin(), section.end());
    }
    std::error_code ec;
    const fs::path target(configPath);
    if (target.has_parent_path()) {
        // The error code is not looked at here: if the directory is missing after this, opening
        // the temporary file fails and is reported below.
        fs::create_directories(target.parent_path(), ec);
    }
    // The temporary file lies in the same directory, so that the rename stays within one file
    // system and replaces the old file in one step. The process id keeps two processes from
    // writing to the same name.
    const std::string tmp = configPath + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream file(tmp, std::ios::trunc);
        for (const auto& l : out) {
            file << l << '\n';
        }
        // Pushes the buffered text out, so that a full disk shows in the stream's state before the
        // old file is replaced. The block then closes the file ahead of the rename.
        file.flush();
        if (!file) {
            fs::remove(tmp, ec);
            return Status::error(Code::IoError, "File: " + configPath + " (cannot be written)");
        }
    }
    if (std::rename(tmp.c_str(), configPath.c_str()) != 0) {
        fs::remove(tmp, ec);
        return Status::error(Code::IoError,
                             "File: " + configPath + " (" + std::strerror(errno) + ")");
    }
    return Status::ok();
}

}  // namespace

// Checks the name, then the existing configuration, then each setting, and only then touches the
// file, so a refusal at any of these points changes nothing.
Status writeServerAlias(const std::string& configPathIn, const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& params) {
    const std::string configPath = configPathIn.empty() ? defaultConfigPath() : configPathIn;
    // Brackets would end the heading early and a line break would split it. Blanks at the ends are
    // refused because section names are compared trimmed, so such a name would not be found again.
    if (name.empty() || name.find_first_of("[]\n\r=") != std::string::npos ||
        trimmed(name) != name) {
        return Status::error(Code::InvalidParameter, "Alias: " + name + " (not a valid alias name)");
    }
    {
        // A file that the engine would refuse (a line it cannot read, another alias it cannot
        // open) is left as it is, as the directory alias writer leaves it.
        std::ifstream in(configPath, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::vector<detail::AliasSection> sections;
        Status s = detail::parseConfig(text.str(), configPath, &sections);
        for (std::size_t i = 0; s && i < sections.size(); ++i) {
            // The alias being written is left out of the check, so that a section with bad
            // settings can be replaced by a good one. The file as a whole must still parse.
            if (!detail::equalsNoCase(sections[i].name, name)) {
                s = detail::checkAlias(sections[i], configPath);
            }
        }
        if (!s) {
            return s.with("the configuration is left as it is");
        }
    }
    std::vector<std::string> section = {"[" + name + "]", "TYPE = POSTGRES"};
    for (const auto& [key, value] : params) {
        // Refused in any letter case, and even with an empty value, since this test comes before
        // empty values are skipped.
        if (detail::equalsNoCase(key, "PASSWORD")) {
            return Status::error(Code::InvalidParameter, "Alias: " + name)
                .with("a password never goes into the configuration");
        }
        // A key may not hold the equals sign that separates it from its value, but a value may.
        // Neither may hold a line break, which would start a line of its own.
        if (key.empty() || key.find_first_of("[]=\n\r") != std::string::npos ||
            value.find_first_of("\n\r") != std::string::npos || trimmed(value) != value) {
            return Status::error(Code::InvalidParameter, "Alias: " + name)
                .with("not a valid setting: " + key);
        }
        // An empty value leaves the setting out: PORT with 5433 becomes "PORT = 5433", PORT with
        // nothing writes no line.
        if (!value.empty()) {
            section.push_back(key + " = " + value);
        }
    }
    return replaceSection(configPath, name, section);
}

namespace detail {

// The login's user name goes before the one in the alias, so one alias can serve several users.
// The password has no setting to fall back on.
PgParams serverParams(const AliasSection& alias, const Login& login) {
    PgParams p;
    p.host = paramValue(alias, "SERVER NAME");
    p.port = paramValue(alias, "PORT");
    p.dbname = paramValue(alias, "DATABASE NAME");
    p.user = login.userName.empty() ? paramValue(alias, "USER NAME") : login.userName;
    p.password = login.password;
    return p;
}

Status connectServerAlias(const std::string& configPath, const std::string& aliasName,
                          const Login& login, std::shared_ptr<PgConnection>* out,
                          std::string* canonical) {
    const std::string path = configPath.empty() ? defaultConfigPath() : configPath;
    std::vector<AliasSection> aliases;
    Status s = readConfig(path, &aliases);
    if (!s) {
        return s;
    }
    // Names are compared without regard to case, and the first match ends the search, whatever
    // comes of it.
    for (const auto& a : aliases) {
        if (!equalsNoCase(a.name, aliasName)) {
            continue;
        }
        // An alias of another type is an error of its own, with the file and line of its section,
        // so that it is not mistaken for an unknown name.
        if (!equalsNoCase(paramValue(a, "TYPE"), "POSTGRES")) {
            return Status::error(Code::ConfigError, "File: " + path + ", line " +
                                                        std::to_string(a.line) + ": the alias " +
                                                        a.name + " is not TYPE = POSTGRES")
                .with("Alias: " + a.name);
        }
        if (canonical) {
            *canonical = a.name;
        }
        // Not const, because the password in it is overwritten once connect has returned, whatever
        // the result.
        PgParams params = serverParams(a, login);
        s = PgConnection::connect(params, "Alias: " + a.name, aliasLimits(a), nullptr, out);
        std::fill(params.password.begin(), params.password.end(), '\0');
        return s;
    }
    // Reached only when no section has the name; the file is added so that the user sees which
    // configuration was searched.
    return Status::error(Code::UnknownAlias, "Alias: " + aliasName).with("File: " + path);
}

}  // namespace detail

}  // namespace firma::engine
