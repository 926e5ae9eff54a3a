// The one engine: it reads the aliases of the configuration file and hands each to its driver,
// a directory of table files (engine/sqlite/Database.h) or a PostgreSQL server
// (engine/pg/Database.h), and keeps what their cursors share (the session passwords).
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "engine/AliasSettings.h"
#include "engine/Config.h"
#include "engine/Engine.h"
#include "engine/core/EngineShared.h"
#include "engine/sqlite/Database.h"
#include "engine/ServerAlias.h"
#include "engine/pg/Database.h"
#include "engine/core/Values.h"

namespace firma::engine {

using namespace detail;

namespace {

// Holds the alias list from the last start and one EngineShared that is handed to the databases it
// opens. Operations on aliases go through find and note, so a refusal both returns to the caller
// and lands in the error stack.
class DriverEngine final : public Engine {
public:
    explicit DriverEngine(std::string configPath) : m_configPathArg(std::move(configPath)) {}

    Status start() override {
        if (m_started) {
            return note(Status::error(Code::AlreadyStarted));
        }
        // The checks that can fail come before anything is stored, so a failed start leaves
        // m_started false and start may be called again.
        if (!EngineShared::startPasswordLibrary()) {
            return note(Status::error(Code::Internal, "the password library could not be started"));
        }
        m_configPath = m_configPathArg.empty() ? defaultConfigPath() : m_configPathArg;
        // A malformed file does not stop the engine: it is reported, with file and line, by
        // every operation that needs an alias, so the user sees where the fault is.
        m_configStatus = readConfig(m_configPath, &m_aliases);
        // With the list cleared, aliasNames gives an empty list and find answers with the stored
        // m_configStatus instead of half a configuration.
        if (!m_configStatus) {
            m_aliases.clear();
        }
        m_shared = std::make_shared<EngineShared>();
        // m_wait outlives m_shared: a handler set before start, or before an end and a new start,
        // is carried into the new shared state here.
        m_shared->wait = m_wait;
        m_started = true;
        return Status::ok();
    }

    Status end() override {
        if (!m_started) {
            return note(Status::error(Code::NotStarted));
        }
        // m_shared itself stays, so errorStack still answers after the end. Its passwords are
        // wiped and the alias list is kept until the next start replaces it.
        removeAllPasswords();
        m_started = false;
        return Status::ok();
    }

    bool started() const override { return m_started; }

    Status describeAlias(const std::string& name, AliasInfo* out) const override {
        const AliasSection* a = nullptr;
        Status s = find(name, &a);
        if (!s) {
            return s;
        }
        out->name = a->name;
        out->type = paramValue(*a, "TYPE");
        out->params = a->params;
        return Status::ok();
    }

    std::vector<std::string> aliasNames() const override {
        std::vector<std::string> names;
        for (const auto& a : m_aliases) {
            names.push_back(a.name);
        }
        return names;
    }

    Status openDatabase(const std::string& alias, OpenMode mode, ShareMode share,
                        const std::string& password, std::unique_ptr<Database>* out) override {
        // The empty user name leaves the choice of user to the alias, as Login describes.
        return openDatabaseAs(alias, mode, share, Login{{}, password}, out);
    }

    // The open and share modes are ignored here; openTable takes its own for each table. `out` is
    // emptied first, so after a failure before the driver is called it holds no earlier database.
    Status openDatabaseAs(const std::string& alias, OpenMode, ShareMode, const Login& login,
                          std::unique_ptr<Database>* out) override {
        out->reset();
        if (!m_started) {
            return note(Status::error(Code::NotStarted));
        }
        if (alias.empty()) {
            *out = makeDirectoryDatabase(m_shared, std::string(), std::string());
            return Status::ok();
        }
        const AliasSection* a = nullptr;
        Status s = find(alias, &a);
        if (!s) {
            return s;
        }
        // This must come before the settings are used: the code below calls dir.front() without
        // testing for an empty PATH itself.
        if (Status checked = checkAlias(*a, m_configPath); !checked) {
            return note(checked);
        }
        if (equalsNoCase(paramValue(*a, "TYPE"), "POSTGRES")) {
            return note(openServerDatabase(m_shared, serverParams(*a, login), a->name,
                                           aliasLimits(*a), out));
        }
        std::string dir = paramValue(*a, "PATH");
        std::string relative;
        if (dir.front() != '/') {
            // A relative PATH is read from the configuration file's own directory.
            relative = "PATH = " + dir + " of the alias " + a->name +
                       " is read relative to the directory of " + m_configPath;
            dir = resolvedFromConfig(dir);
        }
        // `relative` is empty for an absolute PATH. Otherwise it carries the explanation of how
        // the path was resolved, for use in a refusal.
        if (Status st = checkDirectory(dir, relative); !st) {
            return note(st.with("Alias: " + a->name));
        }
        *out = makeDirectoryDatabase(m_shared, a->name, dir, aliasLimits(*a));
        return Status::ok();
    }

    Status addPassword(const std::string& password) override {
        if (!m_started) {
            return note(Status::error(Code::NotStarted));
        }
        if (password.size() > 255) {
            return note(Status::error(Code::PasswordTooLong));
        }
        if (password.empty()) {
            return Status::ok();
        }
        // The list holds no duplicates, so one removePassword is enough however often the same
        // password was added.
        for (const auto& p : m_shared->passwords) {
            if (p == password) {
                return Status::ok();
            }
        }
        m_shared->passwords.push_back(password);
        return Status::ok();
    }

    Status removePassword(const std::string& password) override {
        if (!m_started) {
            return note(Status::error(Code::NotStarted));
        }
        auto& pw = m_shared->passwords;
        for (auto it = pw.begin(); it != pw.end();) {
            if (*it == password) {
                // The characters are overwritten before the erase, because erasing alone would
                // give the memory back with the password still in it.
                EngineShared::wipe(&*it);
                it = pw.erase(it);
            } else {
                ++it;
            }
        }
        // `verified` records which table hashes were opened, but not by which password. It is
        // therefore emptied whole, and a table opened later is checked against the passwords that
        // remain.
        m_shared->verified.clear();
        return Status::ok();
    }

    void removeAllPasswords() override {
        if (!m_shared) {
            return;
        }
        for (auto& p : m_shared->passwords) {
            EngineShared::wipe(&p);
        }
        m_shared->passwords.clear();
        m_shared->verified.clear();
    }

    void setWaitHandler(std::function<void()> handler) override {
        m_wait = handler;
        if (m_shared) {
            m_shared->wait = std::move(handler);
        }
    }

    std::string errorText(Code code) const override { return statusText(code); }

    std::vector<ErrorEntry> errorStack() const override {
        if (!m_shared) {
            return m_last.entries();
        }
        return m_shared->last.entries();
    }

private:
    // On success `out` points into m_aliases, so it holds only until the next start reads the file
    // again.
    Status find(const std::string& name, const AliasSection** out) const {
        if (!m_started) {
            return note(Status::error(Code::NotStarted));
        }
        if (!m_configStatus) {
            Status s = m_configStatus;
            return note(s.with("Alias: " + name));
        }
        for (const auto& a : m_aliases) {
            if (equalsNoCase(a.name, name)) {
                *out = &a;
                return Status::ok();
            }
        }
        struct stat st {};
        // errno is read straight after the failing stat. Other failures, such as a directory that
        // may not be searched, do not count as a missing file.
        const bool missing = ::stat(m_configPath.c_str(), &st) != 0 && errno == ENOENT;
        return note(Status::error(Code::UnknownAlias, "Alias: " + name)
                        .with(configContext(m_configPath) +
                              (missing ? " (there is no such file)" : "")));
    }

    std::string resolvedFromConfig(const std::string& dir) const {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::path base = fs::path(m_configPath).parent_path();
        if (base.is_relative()) {
            base = fs::absolute(base, ec);
        }
        // With the configuration in /etc/firma/engine.ini, a PATH of ../data becomes
        // /etc/firma/../data and then /etc/data. This works on the text alone and does not follow
        // symbolic links.
        return (base / dir).lexically_normal().string();
    }

    // Before the first successful start there is no shared state, so the error goes to m_last;
    // errorStack makes the same choice when it reads. m_last is mutable because const methods
    // report errors too.
    Status note(Status s) const {
        if (m_shared) {
            m_shared->note(s);
        } else {
            m_last = s;
        }
        return s;
    }

    std::string m_configPathArg;
    std::string m_configPath;
    bool m_started = false;
    Status m_configStatus;
    std::vector<AliasSection> m_aliases;
    std::shared_ptr<EngineShared> m_shared;
    std::function<void()> m_wait;
    mutable Status m_last;
};

}  // namespace

std::unique_ptr<Engine> createEngine(const std::string& configPath) {
    return std::make_unique<DriverEngine>(configPath);
}

}  // namespace firma::engine
