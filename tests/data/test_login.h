// A login for the tests' server alias, which names a user and so asks for one: answered as a
// user would answer, with the alias's user and an empty password, which libpq then takes from
// the test cluster's password file. Aliases of table files ask for none.
#pragma once

#include <string>

#include "data/Session.h"

namespace firma::test {

inline void answerTestLogins(TSession& session) {
    session.setLoginPrompt([](const std::string&, std::string&, std::string& password) {
        password.clear();
        return true;
    });
}

}  // namespace firma::test
