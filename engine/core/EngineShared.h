// Inside the engine: what every database and cursor of one engine shares, whatever its driver.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/Status.h"

namespace firma::engine::detail {

struct EngineShared {
    std::vector<std::string> passwords;       // session passwords, in memory only
    std::map<std::string, bool> verified;     // password hash -> opened by a session password
    Status last;                              // the last failed operation
    std::function<void()> wait;               // Engine::setWaitHandler's, may be empty
    void note(const Status& s) {
        if (!s.isOk() && s.code() != Code::Bof && s.code() != Code::Eof) {
            last = s;
        }
    }
    // Whether a session password opens a table protected by the argon2id hash `hash`
    // (remembered once found, until the passwords change). False when the password library
    // cannot be started.
    bool opens(const std::string& hash);
    // Starts the password library; false when it cannot be started.
    static bool startPasswordLibrary();
    // Overwrites a password in memory before it is dropped.
    static void wipe(std::string* password);
};

}  // namespace firma::engine::detail
