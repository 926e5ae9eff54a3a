// A cursor that passes every call to a real one and tells a hook which call it is passing, so
// that tests can count what a table or a record window asks of the engine.
#pragma once

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Engine.h"

namespace firma::test {

// Wraps a cursor it owns and reports part of the traffic to a subclass. A reported method runs the
// inner call first, while the argument for passed() is evaluated; passed() then calls onCall() and
// hands the engine's status back unchanged. The other methods go straight to the inner cursor, so
// a subclass hears nothing of index switches, bookmarks taken, lock releases, key extraction or
// row changes.
class ForwardingCursor : public engine::Cursor {
public:
    enum class Call {
        First, Last, GotoBookmark, GetCurrent, GetNext, GetPrior, Count, SetToSeqNo, SetRange,
        ResetRange, Other
    };

    // Takes sole ownership. The pointer must not be null, since the forwarding methods dereference
    // it without a check.
    explicit ForwardingCursor(std::unique_ptr<engine::Cursor> inner) : m_inner(std::move(inner)) {}
    // Calls made through this reference bypass onCall(). It stays valid only as long as this
    // object lives.
    engine::Cursor& inner() { return *m_inner; }

    const engine::TableInfo& info() const override { return m_inner->info(); }
    engine::Status switchIndex(std::string_view name) override { return m_inner->switchIndex(name); }
    const engine::IndexDesc& currentIndex() const override { return m_inner->currentIndex(); }
    engine::Status first() override { return passed(Call::First, m_inner->first()); }
    engine::Status last() override { return passed(Call::Last, m_inner->last()); }
    // Const, so it could not go through passed(), which is non-const; going back to the bookmark
    // is reported.
    engine::Bookmark bookmark() const override { return m_inner->bookmark(); }
    engine::Status gotoBookmark(const engine::Bookmark& bm) override {
        return passed(Call::GotoBookmark, m_inner->gotoBookmark(bm));
    }
    engine::Status getCurrent(engine::Record* out, std::int64_t* seq,
                              engine::LockMode lock) override {
        return passed(Call::GetCurrent, m_inner->getCurrent(out, seq, lock));
    }
    engine::Status getNext(engine::Record* out, std::int64_t* seq) override {
        return passed(Call::GetNext, m_inner->getNext(out, seq));
    }
    engine::Status getPrior(engine::Record* out, std::int64_t* seq) override {
        return passed(Call::GetPrior, m_inner->getPrior(out, seq));
    }
    engine::Status releaseLock() override { return m_inner->releaseLock(); }
    std::string lockHolder() override { return m_inner->lockHolder(); }
    engine::Status count(std::int64_t* out) override {
        return passed(Call::Count, m_inner->count(out));
    }
    engine::Status setToSeqNo(std::int64_t seq) override {
        return passed(Call::SetToSeqNo, m_inner->setToSeqNo(seq));
    }
    // Writes return their status directly: a getNext() followed by modify() gives the hook one
    // call, GetNext.
    engine::Status modify(const engine::Record& rec) override { return m_inner->modify(rec); }
    engine::Status insert(const engine::Record& rec) override { return m_inner->insert(rec); }
    engine::Status deleteCurrent() override { return m_inner->deleteCurrent(); }
    engine::Record blankRecord() const override { return m_inner->blankRecord(); }
    engine::Status placeBetween(const engine::Record& rec) override {
        return m_inner->placeBetween(rec);
    }
    engine::Status extractKey(const engine::Record& rec, int fields,
                              std::vector<engine::Value>* key) const override {
        return m_inner->extractKey(rec, fields, key);
    }
    engine::Status setRange(const engine::KeyRange& range) override {
        return passed(Call::SetRange, m_inner->setRange(range));
    }
    engine::Status resetRange() override {
        return passed(Call::ResetRange, m_inner->resetRange());
    }

protected:
    // Told of every call that reads, positions, counts or sets a range, after it ran.
    virtual void onCall(Call call) = 0;

private:
    // The hook gets the kind of call but not its status, so a getNext() that fails is reported
    // just like one that succeeds. If the inner call throws, this body is not entered and nothing
    // is reported.
    engine::Status passed(Call call, engine::Status s) {
        onCall(call);
        return s;
    }

    std::unique_ptr<engine::Cursor> m_inner;
};

}  // namespace firma::test
