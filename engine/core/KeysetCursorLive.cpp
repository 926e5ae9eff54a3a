// What the cursors of every driver do alike after another program's writes.
#include "engine/core/KeysetCursor.h"

namespace firma::engine::detail {

namespace {

// Wraps the keyset's place in the general CursorPlace, so callers can keep it without knowing its
// content; returnTo recovers it by its type.
struct KeysetPlace final : CursorPlace {
    Keyset::Place place;
};

}  // namespace

Status KeysetCursor::resync(const Bookmark& bm) {
    // Rows read ahead, samples and the count go first, so that the bookmark is sought without
    // them. An invalid bookmark then leaves the position as it was.
    m_keyset->forgetReads();
    if (!bm.valid) {
        return Status::ok();
    }
    return note(m_keyset->gotoBookmark(bm, false));
}

Status KeysetCursor::number(std::int64_t* seq) {
    *seq = -1;
    // Counts afresh: with 4 rows before the current one the number becomes 5. On failure the
    // caller keeps the -1.
    const Status s = m_keyset->renumber();
    if (!s) {
        return note(s);
    }
    *seq = m_keyset->seq();
    return Status::ok();
}

std::unique_ptr<CursorPlace> KeysetCursor::place() const {
    auto p = std::make_unique<KeysetPlace>();
    p->place = m_keyset->place();
    return p;
}

Status KeysetCursor::returnTo(const CursorPlace& place, std::int64_t seq) {
    const auto* p = dynamic_cast<const KeysetPlace*>(&place);
    if (p == nullptr) {
        return note(Status::error(Code::InvalidParameter, "a place of another cursor"));
    }
    // A `seq` above 0 replaces the number kept in the place; with 0 or less the kept number
    // returns.
    m_keyset->returnTo(p->place, seq);
    return Status::ok();
}

}  // namespace firma::engine::detail
