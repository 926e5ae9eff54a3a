// TDatabase: one connection to the engine for a database name. A session makes one implicitly
// the first time a table opens with that name (temporary(): made by the session) and finds it
// again for later tables, the name compared without regard to letter case.
//
// Connecting (open()):
//   - the engine describes the name as an alias; only when the alias's parameters contain
//     "USER NAME" and the login prompt is on, the session's login prompt is shown (the user name
//     filled from the alias); OK connects with the user name and password given; a login that
//     the server refuses is reported with the server's message and the prompt is shown again;
//     Cancel raises EDatabaseError "Cannot connect to database '<name>'". The password is kept
//     only while connecting, then wiped;
//   - a name that is empty or contains ':', '\' or '/' is a directory path: the engine's nameless
//     local database is opened and its directory set to the path; any other name is an alias;
//   - open mode read-write, share mode shared; the driver type is read.
// Engine failures raise EDBEngineError (EngineError.h); the object then stays disconnected.
//
// The count of open tables (dataSetCount) is kept by TSession::openDatabase/closeDatabase.
// close() and the destructor first close the tables still open on it, the most recently opened
// first, then the engine database.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Engine.h"

namespace firma {

class TSession;
class TDataSet;

class TDatabase {
  public:
    TDatabase(TSession& session, std::string databaseName, bool temporary);
    ~TDatabase();
    TDatabase(const TDatabase&) = delete;
    TDatabase& operator=(const TDatabase&) = delete;

    const std::string& databaseName() const { return m_name; }
    TSession& session() const { return m_session; }
    bool temporary() const { return m_temporary; }

    bool keepConnection() const { return m_keepConnection; }
    void setKeepConnection(bool keep) { m_keepConnection = keep; }
    bool loginPrompt() const { return m_loginPrompt; }
    void setLoginPrompt(bool on) { m_loginPrompt = on; }

    bool connected() const { return m_handle != nullptr; }
    void open();
    void close();

    // The tables open on this database, in the order they opened.
    int dataSetCount() const { return static_cast<int>(m_dataSets.size()); }
    const std::vector<TDataSet*>& dataSets() const { return m_dataSets; }

    // The engine database; only while connected.
    engine::Database& handle() const { return *m_handle; }
    const std::string& driverType() const { return m_driverType; }
    // The alias has LIVE VIEW = TRUE: its tables show others' posts as they come (LiveView.h).
    bool liveView() const { return m_liveView; }
    // Whether the name is taken as a directory path rather than as an alias.
    bool isDirectoryPath() const { return isDirectoryPathName(m_name); }
    static bool isDirectoryPathName(std::string_view name);

  private:
    friend class TSession;
    void addDataSet(TDataSet* dataSet);
    void removeDataSet(TDataSet* dataSet);
    void closeDataSets();

    TSession& m_session;
    std::string m_name;
    std::unique_ptr<engine::Database> m_handle;
    std::vector<TDataSet*> m_dataSets;
    std::string m_driverType;
    bool m_temporary;
    bool m_keepConnection = true;
    bool m_loginPrompt = true;
    bool m_liveView = false;
};

}  // namespace firma
