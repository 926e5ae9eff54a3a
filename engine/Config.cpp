#include "engine/Config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/Admin.h"
#include "engine/AliasSettings.h"
#include "engine/Engine.h"
#include "engine/core/Values.h"

namespace firma::engine {

namespace {

// Counting CR as blank lets CRLF files parse like LF files. A text of blanks only becomes empty.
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

// Expects trimmed text and looks at the first character only, so the closing bracket is still
// unchecked.
bool isSectionLine(const std::string& t) { return !t.empty() && t.front() == '['; }

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Gives the trimmed text up to the first ']', so "[ Data ]" yields "Data"; without a ']' the
// result is empty.
std::string sectionName(const std::string& t) {
    const std::size_t close = t.find(']');
    return close == std::string::npos ? std::string() : trim(t.substr(1, close - 1));
}

}  // namespace

// The first variable that is set and not empty decides; an empty one counts as unset. Without HOME
// the path is relative to the current directory.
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

// A file that does not exist is an empty configuration, not an error: the result is Ok with no
// sections.
Status readConfig(const std::string& path, std::vector<AliasSection>* out) {
    out->clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            return Status::ok();
        }
        return fileError(errno, Code::ConfigError, configContext(path));
    }
    // Checked before opening, because opening a directory for reading can succeed and fail only at
    // the first read.
    if (S_ISDIR(st.st_mode)) {
        return Status::error(Code::CannotOpen, configContext(path))
            .with("it is a directory, not a file");
    }
    std::ifstream in(path);
    if (!in) {
        // A stream need not set errno when it fails to open, so EIO stands in when there is none.
        return fileError(errno != 0 ? errno : EIO, Code::ConfigError, configContext(path));
    }
    std::ostringstream text;
    text << in.rdbuf();
    return parseConfig(text.str(), path, out);
}

Status parseConfig(std::string_view text, const std::string& path, std::vector<AliasSection>* out) {
    out->clear();
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        text.remove_prefix(kByteOrderMark.size());
    }
    int lineNo = 0;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        const std::string raw(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        ++lineNo;
        for (char c : raw) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t' && c != '\r') || u == 0x7F) {
                char code[8];
                std::snprintf(code, sizeof code, "0x%02X", u);
                return configError(path, lineNo, std::string("the line holds the control character ") +
                                                     code);
            }
        }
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
            out->push_back({name, {}, lineNo, {}});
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
        AliasSection& section = out->back();
        for (std::size_t i = 0; i < section.params.size(); ++i) {
            if (equalsNoCase(section.params[i].first, key)) {
                return configError(path, lineNo,
                                   "the setting " + key + " is given twice in [" + section.name +
                                       "] (first on line " +
                                       std::to_string(section.paramLines[i]) + ")");
            }
        }
        const std::string value = trim(t.substr(eq + 1));
        section.params.emplace_back(key, value);
        section.paramLines.push_back(lineNo);
    }
    return Status::ok();
}

Status editAlias(std::string_view text, const std::string& path, const std::string& name,
                 const std::string& dir, std::string* out, const AliasSettings& settings) {
    std::vector<AliasSection> sections;
    Status s = parseConfig(text, path, &sections);
    for (std::size_t i = 0; s && i < sections.size(); ++i) {
        if (!equalsNoCase(sections[i].name, name)) {
            s = checkAlias(sections[i], path);  // the one rewritten may be as wrong as it likes
        }
    }
    if (!s) {
        return s;
    }
    std::string bom;
    if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
        bom = kByteOrderMark;
        text.remove_prefix(kByteOrderMark.size());
    }
    // A file whose every line ends with CRLF is kept so; any other gets LF for its new lines.
    bool crlf = text.find('\n') != std::string_view::npos;
    for (std::size_t p = text.find('\n'); crlf && p != std::string_view::npos;
         p = text.find('\n', p + 1)) {
        crlf = p > 0 && text[p - 1] == '\r';
    }
    const std::string eol = crlf ? "\r\n" : "\n";
    // Lines without their line ends: the CR of a CRLF file's line ends goes with them (and comes
    // back with the file's line end); any other CR stays where it is.
    std::vector<std::string> lines;
    for (std::size_t p = 0; p < text.size();) {
        std::size_t nl = text.find('\n', p);
        const bool ended = nl != std::string::npos;
        if (!ended) {
            nl = text.size();
        }
        std::string line(text.substr(p, nl - p));
        if (ended && eol == "\r\n" && !line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        p = nl + 1;
    }
    std::vector<std::string> section = {"[" + name + "]", "TYPE = STANDARD", "PATH = " + dir};
    for (const auto& [key, value] : settings) {
        section.push_back(key + " = " + value);
    }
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
    *out = bom;
    for (const auto& l : outLines) {
        *out += l + eol;
    }
    return Status::ok();
}

// A missing setting and one with an empty value both give an empty string; callers cannot tell
// them apart here.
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

namespace {

// Takes the error number as an argument, so a caller can save errno before clean-up calls change
// it.
Status configFileError(const std::string& path, const std::string& what, int err) {
    return Status::error(detail::codeForErrno(err, Code::IoError),
                         "File: " + path + " (" + what + ": " + std::strerror(err) + ")");
}

// The file that `path` names, through symbolic links (a dangling one names its target).
Status linkTarget(const std::string& path, std::string* out) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) {
        return configFileError(path, "cannot be found", ec.value());
    }
    // The limit ends link cycles: a pointing to b and b back to a would otherwise loop forever,
    // and now gives ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *out = p.string();
            return Status::ok();
        }
        const fs::path next = fs::read_symlink(p, ec);
        if (ec) {
            return configFileError(p.string(), "cannot be followed", ec.value());
        }
        p = next.is_absolute() ? next : p.parent_path() / next;
    }
    return configFileError(path, "cannot be followed", ELOOP);
}

// Writes `text` as the new content of `target` in one step: a temporary file beside it, made
// with the rights and owner of the file it replaces (new files get the usual rights), synced,
// and renamed onto it. On failure the old file stays as it was and the temporary one is gone.
Status replaceFile(const std::string& target, const std::string& text) {
    namespace fs = std::filesystem;
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    const fs::path dir = fs::path(target).parent_path();
    std::string tmp;
    int fd = -1;
    // For engine.ini and process 42 the first name is ".engine.ini.firma-42-0". It lies in the
    // target's directory because rename does not work across file systems. A name already taken
    // moves on to the next number.
    for (int n = 0; fd < 0 && n < 100; ++n) {
        tmp = (dir / ("." + fs::path(target).filename().string() + ".firma-" +
                      std::to_string(::getpid()) + "-" + std::to_string(n)))
                  .string();
        // O_EXCL makes sure the file is a new one. When replacing, it stays private to its owner
        // until the old rights are copied; a new file gets 0666 less the umask.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    exists ? 0600 : 0666);
        if (fd < 0 && errno != EEXIST) {
            return configFileError(target, "cannot be written", errno);
        }
    }
    if (fd < 0) {
        return configFileError(target, "cannot be written", EEXIST);
    }
    // For failures while fd is still open. err is passed by value, so close and unlink cannot
    // alter the error reported.
    auto fail = [&](const std::string& what, int err) {
        ::close(fd);
        ::unlink(tmp.c_str());
        return configFileError(target, what, err);
    };
    if (exists) {
        // The owner first: changing it may clear set-id bits, which the mode then restores.
        if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
            ::fchown(fd, old.st_uid, old.st_gid) != 0) {
            return fail("its owner and group cannot be kept", errno);
        }
        // The mask drops the file type bits of st_mode and keeps the permission, set-id and sticky
        // bits.
        if (::fchmod(fd, old.st_mode & 07777) != 0) {
            return fail("its rights cannot be kept", errno);
        }
    }
    // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
    // is simply repeated.
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail("cannot be written", errno);
        }
        done += static_cast<std::size_t>(n);
    }
    // Synced before the rename, so that after a crash the target's name does not stand for content
    // that never reached the disk.
    if (::fsync(fd) != 0) {
        return fail("cannot be written", errno);
    }
    // Does not go through fail, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return configFileError(target, "cannot be written", err);
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return configFileError(target, "cannot be replaced", err);
    }
    // Syncing the directory makes the rename itself durable. Its failure is not reported, because
    // the new file is already in place.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return Status::ok();
}

}  // namespace

Status writeAlias(const std::string& configPathIn, const std::string& name, const std::string& dir,
                  const std::vector<std::pair<std::string, std::string>>& settings) {
    namespace fs = std::filesystem;
    const std::string configPath = configPathIn.empty() ? defaultConfigPath() : configPathIn;
    if (name.empty() || name.find_first_of("[]\n\r=") != std::string::npos ||
        trim(name) != name) {
        return Status::error(Code::InvalidParameter, "Alias: " + name + " (not a valid alias name)");
    }
    if (dir.empty() || dir.find_first_of("\n\r") != std::string::npos) {
        return Status::error(Code::InvalidParameter, "Directory: " + dir + " (not a valid path)");
    }
    std::error_code ec;
    const std::string absDir = fs::absolute(dir, ec).lexically_normal().string();
    // The file the path names (a link is kept, its target rewritten), read whole; a file that
    // cannot be read, or that the engine would refuse, is not touched.
    std::string target;
    Status s = linkTarget(configPath, &target);
    if (!s) {
        return s;
    }
    std::string text;
    if (::access(target.c_str(), F_OK) == 0) {
        std::ifstream in(target, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        if (!in || fs::is_directory(target, ec)) {
            return configFileError(configPath, "cannot be read", errno ? errno : EISDIR);
        }
        text = content.str();
    } else if (errno != ENOENT) {
        return configFileError(configPath, "cannot be read", errno);
    }
    std::string out;
    for (const auto& [key, value] : settings) {
        if (key.empty() || key.find_first_of("[]=\n\r") != std::string::npos ||
            value.find_first_of("\n\r") != std::string::npos || trim(value) != value ||
            equalsNoCase(key, "TYPE") || equalsNoCase(key, "PATH")) {
            return Status::error(Code::InvalidParameter, "Alias: " + name)
                .with("not a valid setting: " + key);
        }
    }
    s = detail::editAlias(text, configPath, name, absDir, &out, settings);
    if (!s) {
        return s.with("the configuration is left as it is");
    }
    const fs::path parent = fs::path(target).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent, ec);
    }
    return replaceFile(target, out);
}

}  // namespace firma::engine
