// UTF-8 steps for the text rules: a malformed byte counts as one character of its own.
#pragma once

#include <cstddef>
#include <string>

namespace firma {

// Length in bytes of the UTF-8 character starting at s[i]; 1 for a malformed byte.
inline std::size_t utf8CharLength(const std::string& s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    if (i + n > s.size()) {
        return 1;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
            return 1;
        }
    }
    return n;
}

}  // namespace firma
