/*
 * Forwards cursor calls to the keyset in m_keyset, which holds the position, and passes most
 * resulting statuses through note, so that a failure also reaches the engine state in m_shared. A
 * read of the current row takes two steps: standsOnRow first, then readCurrentAgain, which relies
 * on there being a row. Both m_shared and m_keyset must be set before any of these calls, since
 * neither is tested for null.
 */
#include "engine/core/KeysetCursor.h"

namespace firma::engine::detail {

Status KeysetCursor::note(Status s) const {
    m_shared->note(s);
    return s;
}

// Either pointer may be null when the caller wants only the move. After a failure, Bof or Eof
// neither is written, so the caller's old values stay.
Status KeysetCursor::move(bool forward, Record* out, std::int64_t* seq) {
    Status s = m_keyset->move(forward);
    if (!s) {
        return s;
    }
    if (out) {
        m_keyset->recordInto(m_keyset->row(), out);
    }
    if (seq) {
        *seq = m_keyset->seq();
    }
    return Status::ok();
}

Status KeysetCursor::getNext(Record* out, std::int64_t* seq) { return note(move(true, out, seq)); }

Status KeysetCursor::getPrior(Record* out, std::int64_t* seq) {
    return note(move(false, out, seq));
}

Status KeysetCursor::first() {
    m_keyset->first();
    return Status::ok();
}

Status KeysetCursor::last() {
    m_keyset->last();
    return Status::ok();
}

// Bof and Eof go back without note because they are ordinary answers; only a crack, a position
// between rows, is recorded as an error.
Status KeysetCursor::standsOnRow(const std::string& context) const {
    switch (m_keyset->pos()) {
    case Keyset::Pos::Bof: return Status::error(Code::Bof);
    case Keyset::Pos::Eof: return Status::error(Code::Eof);
    case Keyset::Pos::Crack: return note(Status::error(Code::NoCurrentRecord, context));
    case Keyset::Pos::Row: break;
    }
    return Status::ok();
}

Status KeysetCursor::readCurrentAgain(Record* out, std::int64_t* seq, const std::string& context) {
    KeyRow row;
    bool found = false;
    // The row is looked up by its rowid, so a change to its key by another program does not hide
    // it.
    Status s = m_keyset->readByRowid(m_keyset->row().rowid, &row, &found);
    if (!s) {
        return note(s);
    }
    if (!found) {
        // The position must leave the vanished row before returning, or later calls would still
        // take it for the current one.
        m_keyset->leaveRow();
        return note(Status::error(Code::RecordNotFound, context));
    }
    // Refreshing comes before the copy below, so `out` receives the values just read and not those
    // held earlier.
    m_keyset->refresh(std::move(row));
    if (out) {
        m_keyset->recordInto(m_keyset->row(), out);
    }
    if (seq) {
        *seq = m_keyset->seq();
    }
    return Status::ok();
}

Status KeysetCursor::setToSeqNo(std::int64_t seq) { return note(m_keyset->setToSeqNo(seq)); }

Bookmark KeysetCursor::bookmark() const { return m_keyset->bookmark(); }

Status KeysetCursor::gotoBookmark(const Bookmark& bm) { return note(m_keyset->gotoBookmark(bm)); }

Status KeysetCursor::placeBetween(const Record& rec) { return note(m_keyset->placeBetween(rec)); }

Status KeysetCursor::extractKey(const Record& rec, int fields, std::vector<Value>* key) const {
    return note(m_keyset->extractKey(rec, fields, key));
}

Status KeysetCursor::setRange(const KeyRange& range) { return note(m_keyset->setRange(range)); }

Status KeysetCursor::resetRange() {
    m_keyset->resetRange();
    return Status::ok();
}

Status KeysetCursor::switchIndex(std::string_view name) {
    return note(m_keyset->switchIndex(name));
}

}  // namespace firma::engine::detail
