// Inside the engine: what the cursors of every driver do alike. The Cursor operations that are
// the keyset's own (moves, orders, ranges, bookmarks, sequence numbers) and the re-read of the
// current row stand here once; a driver's cursor derives from this, makes m_keyset once it has
// read the table's description, runs the keyset's statements (KeysetSource) and adds what is
// its own: opening, record locks, writes and counting.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/core/EngineShared.h"
#include "engine/core/Keyset.h"

namespace firma::engine::detail {

class KeysetCursor : public Cursor, protected KeysetSource {
public:
    Status switchIndex(std::string_view name) override;
    const IndexDesc& currentIndex() const override { return m_keyset->order(); }
    Status first() override;
    Status last() override;
    Bookmark bookmark() const override;
    Status gotoBookmark(const Bookmark& bm) override;
    Status getNext(Record* out, std::int64_t* seq) override;
    Status getPrior(Record* out, std::int64_t* seq) override;
    Status setToSeqNo(std::int64_t seq) override;
    Status placeBetween(const Record& rec) override;
    Status extractKey(const Record& rec, int fields, std::vector<Value>* key) const override;
    Status setRange(const KeyRange& range) override;
    Status resetRange() override;
    // Other programs' changes (KeysetCursorLive.cpp).
    Status resync(const Bookmark& bm) override;
    Status number(std::int64_t* seq) override;
    std::unique_ptr<CursorPlace> place() const override;
    Status returnTo(const CursorPlace& place, std::int64_t seq) override;

protected:
    KeysetCursor() = default;
    // Keeps a failure as the engine's last error (Bof and Eof are no failures).
    Status note(Status s) const;
    // For getCurrent: Ok on a row; Bof, Eof, or NoCurrentRecord naming `context` elsewhere.
    Status standsOnRow(const std::string& context) const;
    // For getCurrent: the current row read afresh into `out` and `seq`. When it is gone,
    // RecordNotFound naming `context`, and the position becomes the crack after it.
    Status readCurrentAgain(Record* out, std::int64_t* seq, const std::string& context);

    std::shared_ptr<EngineShared> m_shared;
    std::unique_ptr<Keyset> m_keyset;

private:
    Status move(bool forward, Record* out, std::int64_t* seq);
};

}  // namespace firma::engine::detail
