// Fuzz target: the engine configuration as any text. The parser and the alias writer must agree:
// a text the parser refuses, the writer's editing refuses with the same message (file and line);
// a text it reads comes back from the editing with the alias [FUZZ] set, every other section
// and setting as it was, and unchanged by a second editing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/AliasSettings.h"
#include "engine/Config.h"

namespace {

using namespace firma::engine;
using detail::AliasSection;

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s (input of %zu bytes)\n", what, text.size());
    std::abort();
}

bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string path = "/fuzz/engine.ini";
    std::vector<AliasSection> before;
    const Status parsed = detail::parseConfig(text, path, &before);
    std::string edited;
    const Status s = detail::editAlias(text, path, "FUZZ", "/fuzz/dir", &edited);
    if (!parsed) {
        if (s || describe(s) != describe(parsed)) {
            fail("the writer and the parser disagree about a refused text", text);
        }
        if (describe(parsed).find("File: " + path + ", line ") == std::string::npos) {
            fail("a refusal that names no line", text);
        }
        return 0;
    }
    // A text the parser reads with an alias the engine could not open (FUZZ aside, which the
    // editing replaces) is refused with the engine's own words for the first such alias.
    Status unopenable;
    for (const auto& section : before) {
        if (unopenable && !sameName(section.name, "FUZZ")) {
            unopenable = detail::checkAlias(section, path);
        }
    }
    if (!unopenable) {
        if (s || describe(s).find(describe(unopenable)) != 0) {
            fail("the writer and the engine disagree about an alias it cannot open", text);
        }
        return 0;
    }
    if (!s) {
        fail("the writer refuses a text the parser reads", text);
    }
    std::vector<AliasSection> after;
    if (!detail::parseConfig(edited, path, &after)) {
        fail("the writer made a text the parser refuses", text);
    }
    std::size_t k = 0;
    bool seen = false;
    for (const auto& old : before) {
        if (k >= after.size() || !sameName(after[k].name, old.name)) {
            fail("a section was lost or moved", text);
        }
        if (sameName(old.name, "FUZZ")) {
            seen = true;
        } else if (after[k].params != old.params) {
            fail("another section's settings changed", text);
        }
        ++k;
    }
    if (!seen) {
        if (k + 1 != after.size() || after[k].name != "FUZZ") {
            fail("the new section is not the last", text);
        }
    } else if (k != after.size()) {
        fail("a section too many", text);
    }
    for (const auto& a : after) {
        if (a.name == "FUZZ" && (detail::paramValue(a, "TYPE") != "STANDARD" ||
                                 detail::paramValue(a, "PATH") != "/fuzz/dir" || a.params.size() != 2)) {
            fail("the alias is not as written", text);
        }
    }
    std::string again;
    if (!detail::editAlias(edited, path, "FUZZ", "/fuzz/dir", &again) || again != edited) {
        fail("a second writing changed the text", text);
    }
    return 0;
}
