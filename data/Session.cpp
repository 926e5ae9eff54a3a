/*
 * Gives tables their way to the engine: the engine is made on first need, and database objects are
 * found or made by name and kept here until the session ends. Being active means only that
 * m_engine is set, and start() sets it as its last step but the wait handler, so a failed start
 * leaves nothing behind. openDatabase() and closeDatabase() bracket one table's use of a database,
 * and the count of its users decides when a connection may go. These methods call one another
 * while holding m_lock, which is why it has to be re-entrant.
 */
#include "data/Session.h"

#include <algorithm>

#include "data/Component.h"
#include "data/Database.h"
#include "data/EngineError.h"
#include "data/Table.h"

namespace firma {

namespace {

std::unique_ptr<engine::Engine> nativeEngine(engine::Status* failure) {
    auto e = engine::createEngine();
    if (!e) {
        *failure = engine::Status::error(engine::Code::NotStarted);
    }
    return e;
}

}  // namespace

TSession::TSession(std::string name, EngineFactory factory)
    : m_name(std::move(name)), m_factory(std::move(factory)) {
    if (!m_factory) {
        m_factory = nativeEngine;
    }
}

TSession::~TSession() {
    end();
}

TSession& TSession::defaultSession() {
    static TSession session("Default");
    return session;
}

// Does nothing on a started session. An empty factory brings back nativeEngine, so start() can
// call m_factory without testing it.
void TSession::setEngineFactory(EngineFactory factory) {
    if (active()) {
        return;
    }
    m_factory = factory ? std::move(factory) : EngineFactory(nativeEngine);
}

// The new engine stays in a local until it has started, so an error leaves active() false and a
// later call tries again. The busy hook gets its false on each way out, also when the factory
// throws, and before the failure is raised.
void TSession::start() {
    std::lock_guard guard(m_lock);
    if (active()) {
        return;
    }
    if (m_busyHook) {
        m_busyHook(true);
    }
    engine::Status failure;
    std::unique_ptr<engine::Engine> made;
    try {
        made = m_factory(&failure);
        if (made) {
            engine::Status st = made->start();
            if (!st.isOk() && st.code() != engine::Code::AlreadyStarted) {
                failure = st;
                made.reset();
            }
        } else if (failure.isOk()) {
            // A factory may return nullptr without giving a reason; the raise below still needs an
            // error to report.
            failure = engine::Status::error(engine::Code::NotStarted);
        }
    } catch (...) {
        if (m_busyHook) {
            m_busyHook(false);
        }
        throw;
    }
    if (m_busyHook) {
        m_busyHook(false);
    }
    if (!made) {
        // Not started: the message is the start-failure text of rule 1.
        raiseEngineError(*this, failure);
    }
    m_engine = std::move(made);
    if (m_waitHook) {
        m_engine->setWaitHandler(engineWaitHandler());
    }
}

std::function<void()> TSession::engineWaitHandler() {
    // The hook runs inside an engine statement: while it does, the session says so
    // (inEngineWait), so that nothing started from the hook's events calls the engine again.
    return [this] {
        // A counter, not a flag, so that a wait nested in another leaves inEngineWait() true until
        // the outer one ends. Out takes the count back even when the hook throws.
        ++m_inWait;
        struct Out {
            int& n;
            ~Out() { --n; }
        } out{m_inWait};
        m_waitHook();
    };
}

// The installed handler reads m_waitHook at each call. An empty hook therefore has to replace the
// handler too, since calling an empty std::function throws.
void TSession::setWaitHook(WaitHook hook) {
    m_waitHook = std::move(hook);
    if (m_engine) {
        m_engine->setWaitHandler(m_waitHook ? engineWaitHandler() : std::function<void()>());
    }
}

void TSession::end() noexcept {
    std::lock_guard guard(m_lock);
    // Newest first; each database closes its open tables, most recently opened first.
    while (!m_databases.empty()) {
        // Taken off the list before it is destroyed, so findDatabase() no longer returns it while
        // its tables close. They come back through closeDatabase() on this thread, with m_lock
        // already held.
        std::unique_ptr<TDatabase> db = std::move(m_databases.back());
        m_databases.pop_back();
        db.reset();
    }
    if (m_engine) {
        m_engine->removeAllPasswords();
        (void)m_engine->end();
        m_engine.reset();
    }
}

engine::Engine& TSession::engine() {
    if (!active()) {
        start();
    }
    return *m_engine;
}

TDatabase* TSession::findDatabase(std::string_view databaseName) const {
    for (const auto& db : m_databases) {
        if (sameText(db->databaseName(), databaseName)) {
            return db.get();
        }
    }
    return nullptr;
}

std::vector<TDatabase*> TSession::databases() const {
    std::vector<TDatabase*> out;
    out.reserve(m_databases.size());
    for (const auto& db : m_databases) {
        out.push_back(db.get());
    }
    return out;
}

// A new object joins the list only after open() succeeds, and the user is counted last. A failed
// opening thus leaves neither a dead entry nor a count that closeDatabase() would have to take
// back.
TDatabase& TSession::openDatabase(const std::string& databaseName, TDataSet* user) {
    std::lock_guard guard(m_lock);
    if (!active()) {
        start();
    }
    TDatabase* db = findDatabase(databaseName);
    if (db == nullptr) {
        auto made = std::make_unique<TDatabase>(*this, databaseName, true);
        made->setKeepConnection(m_keepConnections);
        made->open();  // on failure `made` is discarded as the exception leaves
        m_databases.push_back(std::move(made));
        db = m_databases.back().get();
    } else if (!db->connected()) {
        db->open();
    }
    db->addDataSet(user);
    return *db;
}

void TSession::closeDatabase(TDatabase& database, TDataSet* user) {
    std::lock_guard guard(m_lock);
    database.removeDataSet(user);
    if (database.dataSetCount() == 0 && !database.keepConnection() && database.connected()) {
        database.close();
    }
}

void TSession::addPassword(const std::string& password) {
    std::lock_guard guard(m_lock);
    checkEngine(*this, engine().addPassword(password));
}

void TSession::removePassword(const std::string& password) {
    std::lock_guard guard(m_lock);
    checkEngine(*this, engine().removePassword(password));
}

void TSession::removeAllPasswords() {
    std::lock_guard guard(m_lock);
    engine().removeAllPasswords();
}

bool TSession::promptForPassword() {
    return m_passwordPrompt ? m_passwordPrompt(*this) : false;
}

bool TSession::promptForLogin(const std::string& databaseName, std::string& userName,
                              std::string& password) {
    return m_loginPrompt ? m_loginPrompt(databaseName, userName, password) : false;
}

}  // namespace firma
