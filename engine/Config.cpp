#include "engine/Config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Admin.h"
#include "engine/Engine.h"
#include "engine/Storage.h"

namespace firma::engine {

namespace {

std::string trim(const std::string& s) {
    const std::size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return {};
    }
    const std::size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

Status configError(const std::string& path, int line, const std::string& what) {
    return Status::error(Code::ConfigError,
                         "File: " + path + ", line " + std::to_string(line) + ": " + what);
}

using detail::equalsNoCase;
using detail::fileError;

bool isSectionLine(const std::string& t) { return !t.empty() && t.front() == '['; }

std::string sectionName(const std::string& t) {
    const std::size_t close = t.find(']');
    return close == std::string::npos ? std::string() : trim(t.substr(1, close - 1));
}

}  // namespace

std::string defaultConfigPath() {
    if (const char* p = std::getenv("FIRMA_ENGINE_CONFIG"); p && *p) {
        return p;
    }
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) {
        return std::string(x) + "/firma/engine.ini";
    }
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.config/firma/engine.ini";
}

namespace detail {

std::string configContext(const std::string& path) { return "Engine configuration: " + path; }

Status readConfig(const std::string& path, std::vector<AliasSection>* out) {
    out->clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return Status::ok();
        }
        return fileError(errno, Code::ConfigError, configContext(path));
    }
    if (S_ISDIR(st.st_mode)) {
        return Status::error(Code::CannotOpen, configContext(path))
            .with("it is a directory, not a file");
    }
    std::ifstream in(path);
    if (!in) {
        return fileError(errno != 0 ? errno : EIO, Code::ConfigError, configContext(path));
    }
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        const std::string t = trim(raw);
        if (t.empty() || t[0] == ';' || t[0] == '#') {
            continue;
        }
        if (isSectionLine(t)) {
            if (t.back() != ']') {
                return configError(path, lineNo, "a section header must end with ']'");
            }
            const std::string name = trim(t.substr(1, t.size() - 2));
            if (name.empty() || name.find_first_of("[]") != std::string::npos) {
                return configError(path, lineNo, "a section needs a name");
            }
            for (const auto& s : *out) {
                if (equalsNoCase(s.name, name)) {
                    return configError(path, lineNo, "the alias " + name + " is defined twice");
                }
            }
            out->push_back({name, {}, lineNo});
            continue;
        }
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) {
            return configError(path, lineNo, "expected [ALIAS] or NAME = VALUE");
        }
        const std::string key = trim(t.substr(0, eq));
        if (key.empty()) {
            return configError(path, lineNo, "a setting needs a name before '='");
        }
        if (out->empty()) {
            return configError(path, lineNo, "a setting outside any [ALIAS] section");
        }
        out->back().params.emplace_back(key, trim(t.substr(eq + 1)));
    }
    return Status::ok();
}

std::string paramValue(const AliasSection& section, const std::string& key) {
    for (const auto& [k, v] : section.params) {
        if (equalsNoCase(k, key)) {
            return v;
        }
    }
    return {};
}

}  // namespace detail

using detail::equalsNoCase;

Status writeAlias(const std::string& configPathIn, const std::string& name, const std::string& dir) {
    namespace fs = std::filesystem;
    const std::string configPath = configPathIn.empty() ? defaultConfigPath() : configPathIn;
    if (name.empty() || name.find_first_of("[]\n\r=") != std::string::npos ||
        trim(name) != name) {
        return Status::error(Code::InvalidParameter, "Alias: " + name + " (not a valid alias name)");
    }
    if (dir.empty() || dir.find_first_of("\n\r") != std::string::npos) {
        return Status::error(Code::InvalidParameter, "Directory: " + dir + " (not a valid path)");
    }
    if (struct stat st {}; ::stat(configPath.c_str(), &st) != 0 && errno != ENOENT) {
        return fileError(errno, Code::ConfigError, detail::configContext(configPath));
    }
    std::error_code ec;
    const std::string absDir = fs::absolute(dir, ec).lexically_normal().string();
    std::vector<std::string> lines;
    {
        std::ifstream in(configPath);
        std::string l;
        while (in && std::getline(in, l)) {
            lines.push_back(l);
        }
    }
    std::vector<std::string> section = {"[" + name + "]", "TYPE = STANDARD", "PATH = " + absDir};
    std::vector<std::string> outLines;
    bool replaced = false;
    for (std::size_t i = 0; i < lines.size();) {
        const std::string t = trim(lines[i]);
        if (!replaced && isSectionLine(t) && equalsNoCase(sectionName(t), name)) {
            outLines.insert(outLines.end(), section.begin(), section.end());
            replaced = true;
            ++i;
            while (i < lines.size() && !isSectionLine(trim(lines[i]))) {
                ++i;
            }
            if (i < lines.size()) {
                outLines.emplace_back();
            }
            continue;
        }
        outLines.push_back(lines[i]);
        ++i;
    }
    if (!replaced) {
        if (!outLines.empty() && !trim(outLines.back()).empty()) {
            outLines.emplace_back();
        }
        outLines.insert(outLines.end(), section.begin(), section.end());
    }
    const fs::path target(configPath);
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
    }
    const std::string tmp = configPath + ".tmp" + std::to_string(::getpid());
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& l : outLines) {
            out << l << '\n';
        }
        out.flush();
        if (!out) {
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

}  // namespace firma::engine
