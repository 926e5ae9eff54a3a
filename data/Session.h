// TSession: the session through which tables reach the database engine. The program has one,
// named "Default" (TSession::defaultSession()); tests make their own with a fake engine.
//
// Lifecycle:
//   created   -> no engine yet; nothing has been started.
//   started   -> on first use (a table needs a database, a password is added): the engine is made
//                by the session's factory and started; an engine that reports AlreadyStarted
//                counts as started. A failure leaves the session unstarted and raises
//                EDBEngineError "An error occurred while attempting to initialize the database
//                engine (error $XXXX)"; the next use tries again.
//   ended     -> end(): every database object the session made is destroyed, newest first (each
//                closes the tables still open on it, most recently opened first, then its engine
//                database); then the engine is ended and destroyed. The session can be started
//                again afterwards. The destructor ends it too.
//
// Ownership: the session owns its database objects and its engine. Tables hold a database by
// reference only while they are open.
//
// Prompts: the user interface sets the password prompt (the "Enter password" dialog, which adds
// and removes session passwords through this object and answers OK or Cancel) and the login
// prompt ("Database Login"). Without a prompt the answer is Cancel. A login the server refuses is
// reported through the login error report (the user sees the server's message) before the
// login prompt is shown again. A busy hook, when set, is called with true before the engine
// starts and with false afterwards (the hourglass pointer).
//
// Session passwords live in the engine's memory only; this object never keeps, logs or shows them.
//
// Threads: the main thread; the lock is re-entrant and guards opening databases and changing
// passwords.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Engine.h"

namespace firma {

class TDatabase;
class TDataSet;
class TLiveViewHost;

class TSession {
  public:
    // Makes the engine. On failure returns nullptr and sets *failure to the reason.
    using EngineFactory = std::function<std::unique_ptr<engine::Engine>(engine::Status* failure)>;
    // The password dialog: true for OK (try the opening again), false for Cancel.
    using PasswordPrompt = std::function<bool(TSession& session)>;
    // The login dialog for `databaseName`; `userName` comes in with the alias's "USER NAME".
    // True for OK with the user's answers in userName and password; false for Cancel.
    using LoginPrompt = std::function<bool(const std::string& databaseName, std::string& userName,
                                           std::string& password)>;
    using BusyHook = std::function<void(bool busy)>;
    // Shows why a login was refused (the engine's message, with the server's own).
    using LoginErrorReport = std::function<void(const std::string& message)>;

    // An empty factory makes the native engine with its default configuration.
    explicit TSession(std::string name = "Default", EngineFactory factory = {});
    ~TSession();
    TSession(const TSession&) = delete;
    TSession& operator=(const TSession&) = delete;

    // The program's session "Default" (made on first call, ended by end() or at process exit).
    static TSession& defaultSession();

    const std::string& sessionName() const { return m_name; }
    // Replaces the engine factory; only while not started.
    void setEngineFactory(EngineFactory factory);

    bool active() const { return m_engine != nullptr; }
    void start();
    void end() noexcept;

    // The engine, starting the session if needed.
    engine::Engine& engine();
    // The engine if started, else nullptr.
    const engine::Engine* startedEngine() const { return m_engine.get(); }

    bool keepConnections() const { return m_keepConnections; }
    void setKeepConnections(bool keep) { m_keepConnections = keep; }

    // For a table opening on `databaseName`: starts the session if needed, finds the database
    // object of that name (letter case ignored) or makes the implicit one, connects it, and
    // counts `user` among its open tables. Raises on failure; a new object that could not
    // connect is discarded.
    TDatabase& openDatabase(const std::string& databaseName, TDataSet* user);
    // The table's use ends: its count goes down. A database without keep-connection is closed
    // at a count of 0; the implicit database keeps its connection (keep-connections is on).
    void closeDatabase(TDatabase& database, TDataSet* user);

    TDatabase* findDatabase(std::string_view databaseName) const;
    // Database objects in creation order.
    std::vector<TDatabase*> databases() const;

    // Session passwords, passed to the engine. Each starts the session if needed.
    void addPassword(const std::string& password);
    void removePassword(const std::string& password);
    void removeAllPasswords();

    void setPasswordPrompt(PasswordPrompt prompt) { m_passwordPrompt = std::move(prompt); }
    // Shows the password prompt; false (Cancel) when none is set.
    bool promptForPassword();
    void setLoginPrompt(LoginPrompt prompt) { m_loginPrompt = std::move(prompt); }
    bool promptForLogin(const std::string& databaseName, std::string& userName,
                        std::string& password);
    void setLoginErrorReport(LoginErrorReport report) { m_loginErrorReport = std::move(report); }
    void reportLoginError(const std::string& message) const {
        if (m_loginErrorReport) {
            m_loginErrorReport(message);
        }
    }
    void setBusyHook(BusyHook hook) { m_busyHook = std::move(hook); }
    // Called by the engine now and then while a statement runs long or waits (for a lock, for
    // the server): the user interface repaints its windows there, taking no input.
    using WaitHook = std::function<void()>;
    void setWaitHook(WaitHook hook);
    // True while the wait hook runs, inside an engine statement: what its events start must not
    // call the engine (the live view's looks wait, LiveView.h).
    bool inEngineWait() const { return m_inWait > 0; }
    // Who waits on the tables' change watches (LiveView.h); not owned, nullptr: nobody, and
    // tables on an alias with LIVE VIEW = TRUE then watch nothing.
    void setLiveViewHost(TLiveViewHost* host) { m_liveViewHost = host; }
    TLiveViewHost* liveViewHost() const { return m_liveViewHost; }

    std::recursive_mutex& lockObject() { return m_lock; }

  private:
    std::string m_name;
    EngineFactory m_factory;
    std::unique_ptr<engine::Engine> m_engine;
    std::vector<std::unique_ptr<TDatabase>> m_databases;
    PasswordPrompt m_passwordPrompt;
    LoginPrompt m_loginPrompt;
    LoginErrorReport m_loginErrorReport;
    BusyHook m_busyHook;
    WaitHook m_waitHook;
    int m_inWait = 0;
    std::function<void()> engineWaitHandler();
    TLiveViewHost* m_liveViewHost = nullptr;
    std::recursive_mutex m_lock;
    bool m_keepConnections = true;
};

}  // namespace firma
