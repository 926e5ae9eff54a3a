/*
 * Checks session passwords against a table's stored hash with libsodium and remembers the hashes
 * that one of them opened.
 */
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
            // Only a match is stored; a hash that no password opens is verified again at the next
            // call.
            verified[hash] = true;
            return true;
        }
    }
    return false;
}

bool EngineShared::startPasswordLibrary() { return sodium_init() >= 0; }

void EngineShared::wipe(std::string* password) { sodium_memzero(password->data(), password->size()); }

}  // namespace firma::engine::detail
