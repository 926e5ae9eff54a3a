#include "engine/core/EngineShared.h"

#include <sodium.h>

namespace firma::engine::detail {

bool EngineShared::opens(const std::string& hash) {
    if (verified.count(hash) != 0) {
        return true;
    }
    if (sodium_init() < 0) {
        return false;
    }
    for (const auto& pw : passwords) {
        if (crypto_pwhash_str_verify(hash.c_str(), pw.data(), pw.size()) == 0) {
            verified[hash] = true;
            return true;
        }
    }
    return false;
}

}  // namespace firma::engine::detail
