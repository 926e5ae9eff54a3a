// Messages and small helpers shared by the field kinds' files. Not for use outside data/.
#pragma once

#include <string>

#include "data/Errors.h"
#include "engine/Types.h"

namespace firma::fieldsupport {

[[noreturn]] inline void fail(std::string message) { throw EDatabaseError(std::move(message)); }
[[noreturn]] inline void failConvert(std::string message) {
    throw EConvertError(std::move(message));
}

inline std::string invalidValue(const std::string& text, const char* what,
                                const std::string& field) {
    return "'" + text + "' is not a valid " + what + " value for field '" + field + "'";
}

// The text of any value, as a String field takes it when the value is copied into it.
std::string valueText(const engine::Value& v);

// Number of characters of a UTF-8 text, and its first `count` characters; a malformed byte
// counts as one character.
std::size_t charCount(const std::string& s);
std::string firstChars(const std::string& s, std::size_t count);

}  // namespace firma::fieldsupport
