/*
 * Opens, holds and releases one engine connection, together with the list of tables that depend on
 * it. What the engine tells about the alias decides between a plain open and the login loop. The
 * connection is opened into a local handle that moves into m_handle as the last step, so
 * connected() turns true only once every step has succeeded. Closing runs the other way: tables,
 * handle, then what was read while connecting.
 */
#include "data/Database.h"

#include <algorithm>

#include "data/Component.h"
#include "data/EngineError.h"
#include "data/Errors.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma {

TDatabase::TDatabase(TSession& session, std::string databaseName, bool temporary)
    : m_session(session), m_name(std::move(databaseName)), m_temporary(temporary) {}

TDatabase::~TDatabase() {
    close();
}

// "C:\data" and "sub/dir" count as paths, "ORDERS" as an alias. An empty name is a path too, so
// open() doesn't ask the engine to describe it.
bool TDatabase::isDirectoryPathName(std::string_view name) {
    if (name.empty()) {
        return true;
    }
    // UTF-8 never puts these bytes inside a multi-byte character, so a byte scan is exact.
    return name.find_first_of(":\\/") != std::string_view::npos;
}

void TDatabase::open() {
    if (connected()) {
        return;
    }
    engine::Engine& eng = m_session.engine();

    bool login = false;
    m_liveView = false;
    engine::Login answers;
    engine::AliasInfo alias;
    // An alias the engine can't describe is no error yet: the open below is tried without a
    // prompt, and its status decides.
    if (!isDirectoryPath() && eng.describeAlias(m_name, &alias).isOk()) {
        const auto user = std::find_if(alias.params.begin(), alias.params.end(), [](const auto& p) {
            return sameText(p.first, "USER NAME");
        });
        login = user != alias.params.end() && m_loginPrompt;
        if (login) {
            answers.userName = user->second;
        }
        for (const auto& [key, value] : alias.params) {
            if (sameText(key, "LIVE VIEW")) {
                m_liveView = sameText(value, "TRUE");
            }
        }
    }

    std::unique_ptr<engine::Database> handle;
    engine::Status st;
    if (isDirectoryPath()) {
        st = eng.openDatabase({}, engine::OpenMode::ReadWrite, engine::ShareMode::Shared, {},
                              &handle);
        if (st.isOk() && !m_name.empty()) {
            st = handle->setDirectory(m_name);
        }
    } else if (!login) {
        st = eng.openDatabase(m_name, engine::OpenMode::ReadWrite, engine::ShareMode::Shared, {},
                              &handle);
    } else {
        // As often as the user answers: a refused login shows why and asks again.
        for (;;) {
            if (!m_session.promptForLogin(m_name, answers.userName, answers.password)) {
                throw EDatabaseError("Cannot connect to database '" + m_name + "'");
            }
            st = eng.openDatabaseAs(m_name, engine::OpenMode::ReadWrite, engine::ShareMode::Shared,
                                    answers, &handle);
            // clear() alone may leave the characters in the buffer, so they are overwritten first,
            // after a refused login as after a successful one. The user name stays for the next
            // prompt.
            std::fill(answers.password.begin(), answers.password.end(), '\0');
            answers.password.clear();
            if (st.code() != engine::Code::LoginFailed) {
                break;
            }
            m_session.reportLoginError(composeEngineMessage(m_session, st));
        }
    }
    checkEngine(m_session, st);
    m_driverType = handle->driverType();
    m_handle = std::move(handle);
}

void TDatabase::closeDataSets() {
    while (!m_dataSets.empty()) {
        // close() may change the list, so each pass reads the last entry afresh instead of holding
        // an iterator across the call.
        TDataSet* last = m_dataSets.back();
        try {
            last->close();
        } catch (...) {
            // Closing never posts; a notice handler that throws must not stop the teardown.
        }
        // close() takes it off the list; make sure even if it could not.
        if (!m_dataSets.empty() && m_dataSets.back() == last) {
            m_dataSets.pop_back();
        }
    }
}

void TDatabase::close() {
    closeDataSets();
    m_handle.reset();
    m_driverType.clear();
    m_liveView = false;
}

// Null and repeated tables are ignored, so each counts once; appending keeps the opening order
// that closeDataSets() walks backwards.
void TDatabase::addDataSet(TDataSet* dataSet) {
    if (dataSet != nullptr &&
        std::find(m_dataSets.begin(), m_dataSets.end(), dataSet) == m_dataSets.end()) {
        m_dataSets.push_back(dataSet);
    }
}

void TDatabase::removeDataSet(TDataSet* dataSet) {
    m_dataSets.erase(std::remove(m_dataSets.begin(), m_dataSets.end(), dataSet), m_dataSets.end());
}

}  // namespace firma
