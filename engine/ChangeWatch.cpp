// What a cursor of a driver without watches answers.
#include "engine/ChangeWatch.h"

#include "engine/Engine.h"

namespace firma::engine {

Status Cursor::watchChanges(std::unique_ptr<ChangeWatch>* out) {
    out->reset();
    return Status::error(Code::NotSupported, "Table: " + info().name);
}

Status Cursor::resync(const Bookmark& bm) {
    return bm.valid ? gotoBookmark(bm) : Status::ok();
}

Status Cursor::number(std::int64_t* seq) {
    *seq = -1;
    return Status::error(Code::NotSupported, "Table: " + info().name);
}

std::unique_ptr<CursorPlace> Cursor::place() const { return nullptr; }

Status Cursor::returnTo(const CursorPlace&, std::int64_t) {
    return Status::error(Code::NotSupported, "Table: " + info().name);
}

}  // namespace firma::engine
