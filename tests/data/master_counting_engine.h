// The native engine with every cursor wrapped, so that a test can count what a table asks of
// the engine: reads and positionings ("queries") per table name. Everything is passed through.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "engine/Engine.h"
#include "forwarding_cursor.h"

namespace firma::test {

// One tally shared by the whole chain: the engine wraps each database it opens, the database wraps
// each cursor, and the cursor adds to the entry of its table. They all hold a plain reference to
// it, so it must outlive them. The numbers only grow; a test takes the value before a step and
// compares it afterwards.
struct EngineCounts {
    std::map<std::string, int> queries;  // per table name: reads, moves, ranges, counts
    // Uses find() because operator[] would add an entry and cannot be used in a const method. A
    // table that was never queried gives 0.
    int of(const std::string& table) const {
        const auto it = queries.find(table);
        return it == queries.end() ? 0 : it->second;
    }
};

// Every read, positioning, range and count counts as one query of its table.
class CountingCursor final : public ForwardingCursor {
  public:
    // The base is built first and has already taken over the cursor, so the name must be read
    // through info(); the parameter inner is empty by then.
    CountingCursor(std::unique_ptr<engine::Cursor> inner, EngineCounts& counts)
        : ForwardingCursor(std::move(inner)), m_counts(counts), m_name(info().name) {}

  protected:
    // The first call for a table creates its entry at 0 and makes it 1. Two cursors open on the
    // same table add to the same number, and failed calls count as well.
    void onCall(Call) override { ++m_counts.queries[m_name]; }

  private:
    EngineCounts& m_counts;
    std::string m_name;
};

class CountingDatabase final : public engine::Database {
  public:
    CountingDatabase(std::unique_ptr<engine::Database> inner, EngineCounts& counts)
        : m_inner(std::move(inner)), m_counts(counts) {}
    std::string driverType() const override { return m_inner->driverType(); }
    std::string directory() const override { return m_inner->directory(); }
    engine::Status setDirectory(const std::string& path) override {
        return m_inner->setDirectory(path);
    }
    engine::Status openTable(const std::string& tableName, engine::OpenMode mode,
                             engine::ShareMode share,
                             std::unique_ptr<engine::Cursor>* out) override {
        // The real cursor goes into a local pointer first, so the caller never receives one that
        // is not counted.
        std::unique_ptr<engine::Cursor> c;
        engine::Status s = m_inner->openTable(tableName, mode, share, &c);
        // Wrapped only on success, since the wrapper needs a real cursor to read the table name
        // from. On failure the caller's pointer is left as it was and the status tells why.
        if (s.isOk()) {
            *out = std::make_unique<CountingCursor>(std::move(c), m_counts);
        }
        return s;
    }

  private:
    std::unique_ptr<engine::Database> m_inner;
    EngineCounts& m_counts;
};

// Has to stand in place of the real engine from the start: only databases opened through it are
// wrapped, and so only their tables are counted.
class CountingEngine final : public engine::Engine {
  public:
    CountingEngine(std::unique_ptr<engine::Engine> inner, EngineCounts& counts)
        : m_inner(std::move(inner)), m_counts(counts) {}
    engine::Status start() override { return m_inner->start(); }
    engine::Status end() override { return m_inner->end(); }
    bool started() const override { return m_inner->started(); }
    engine::Status describeAlias(const std::string& name, engine::AliasInfo* out) const override {
        return m_inner->describeAlias(name, out);
    }
    std::vector<std::string> aliasNames() const override { return m_inner->aliasNames(); }
    engine::Status openDatabase(const std::string& alias, engine::OpenMode mode,
                                engine::ShareMode share, const std::string& password,
                                std::unique_ptr<engine::Database>* out) override {
        std::unique_ptr<engine::Database> db;
        engine::Status s = m_inner->openDatabase(alias, mode, share, password, &db);
        // As with tables, a failed opening leaves the caller's pointer untouched.
        if (s.isOk()) {
            *out = std::make_unique<CountingDatabase>(std::move(db), m_counts);
        }
        return s;
    }
    // The opening with a login needs the same wrapping as the one with a password; without it,
    // tables reached this way would show 0 queries.
    engine::Status openDatabaseAs(const std::string& alias, engine::OpenMode mode,
                                  engine::ShareMode share, const engine::Login& login,
                                  std::unique_ptr<engine::Database>* out) override {
        std::unique_ptr<engine::Database> db;
        engine::Status s = m_inner->openDatabaseAs(alias, mode, share, login, &db);
        if (s.isOk()) {
            *out = std::make_unique<CountingDatabase>(std::move(db), m_counts);
        }
        return s;
    }
    engine::Status addPassword(const std::string& p) override { return m_inner->addPassword(p); }
    engine::Status removePassword(const std::string& p) override {
        return m_inner->removePassword(p);
    }
    void removeAllPasswords() override { m_inner->removeAllPasswords(); }
    std::string errorText(engine::Code code) const override { return m_inner->errorText(code); }
    std::vector<engine::ErrorEntry> errorStack() const override { return m_inner->errorStack(); }

  private:
    std::unique_ptr<engine::Engine> m_inner;
    EngineCounts& m_counts;
};

}  // namespace firma::test
