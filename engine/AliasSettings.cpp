#include "engine/AliasSettings.h"

#include <charconv>

#include "engine/core/Values.h"

namespace firma::engine::detail {

namespace {

int lineOf(const AliasSection& alias, const std::string& key) {
    for (std::size_t i = 0; i < alias.params.size() && i < alias.paramLines.size(); ++i) {
        if (equalsNoCase(alias.params[i].first, key)) {
            return alias.paramLines[i];
        }
    }
    return alias.line;
}

Status refused(const AliasSection& alias, const std::string& configPath, int line,
               const std::string& what) {
    return Status::error(Code::ConfigError, "File: " + configPath + ", line " +
                                                std::to_string(line) + ": the alias " +
                                                alias.name + " " + what)
        .with("Alias: " + alias.name);
}

bool milliseconds(const std::string& text, int* out) {
    int v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size() || v < 1 ||
        v > kMaxTimeoutMs) {
        return false;
    }
    *out = v;
    return true;
}

const char* const kTimeouts[] = {"STATEMENT TIMEOUT", "LOCK TIMEOUT"};

}  // namespace

Status checkAlias(const AliasSection& alias, const std::string& configPath) {
    const std::string type = paramValue(alias, "TYPE");
    if (!equalsNoCase(type, "STANDARD") && !equalsNoCase(type, "POSTGRES")) {
        return refused(alias, configPath, lineOf(alias, "TYPE"),
                       "has TYPE " + (type.empty() ? std::string("(none)") : type) +
                           "; this engine opens TYPE = STANDARD and TYPE = POSTGRES");
    }
    if (equalsNoCase(type, "STANDARD") && paramValue(alias, "PATH").empty()) {
        return refused(alias, configPath, lineOf(alias, "PATH"), "has no PATH");
    }
    for (const char* key : kTimeouts) {
        int ms = 0;
        const std::string value = paramValue(alias, key);
        if (lineOf(alias, key) != alias.line && !milliseconds(value, &ms)) {
            return refused(alias, configPath, lineOf(alias, key),
                           "has " + std::string(key) + " = " + value +
                               "; it is a number of milliseconds from 1 to " +
                               std::to_string(kMaxTimeoutMs));
        }
    }
    const std::string journal = paramValue(alias, "JOURNAL MODE");
    if (lineOf(alias, "JOURNAL MODE") != alias.line && !equalsNoCase(journal, "WAL") &&
        !equalsNoCase(journal, "DELETE")) {
        return refused(alias, configPath, lineOf(alias, "JOURNAL MODE"),
                       "has JOURNAL MODE = " + journal + "; it is WAL or DELETE");
    }
    const std::string live = paramValue(alias, "LIVE VIEW");
    if (lineOf(alias, "LIVE VIEW") != alias.line && !equalsNoCase(live, "TRUE") &&
        !equalsNoCase(live, "FALSE")) {
        return refused(alias, configPath, lineOf(alias, "LIVE VIEW"),
                       "has LIVE VIEW = " + live + "; it is TRUE or FALSE");
    }
    return Status::ok();
}

Limits aliasLimits(const AliasSection& alias) {
    Limits limits;
    milliseconds(paramValue(alias, "STATEMENT TIMEOUT"), &limits.statementMs);
    milliseconds(paramValue(alias, "LOCK TIMEOUT"), &limits.lockMs);
    limits.writeAheadLog = equalsNoCase(paramValue(alias, "JOURNAL MODE"), "WAL");
    return limits;
}

}  // namespace firma::engine::detail
