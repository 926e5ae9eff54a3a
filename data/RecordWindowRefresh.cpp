// The record window read again after another program's writes (RecordWindow.h).
//
// refresh() is a rebuild around the current record, read afresh: it costs the window's rows
// and a few more, whatever the table's size. refreshAroundCurrent() leaves the current row as
// it is, with its working copy: it reads up to a window of rows on each side of it and keeps
// what fits, the current row on its screen row where enough rows come before it. Both leave
// the numbers as they were; renumber() counts them afresh, which costs a count of the rows
// before the cursor (and the next recordCount() one of the range), so the caller may show the
// rows first and number them a moment later.
#include <algorithm>
#include <vector>

#include "data/Invariants.h"
#include "data/RecordWindow.h"

namespace firma {

using engine::Code;
using engine::Status;

Status RecordWindow::refresh(RebuiltOn* on) {
    if (m_cursor == nullptr) {
        return Status::ok();
    }
    if (m_rows.empty() || m_current < 0 || current().isNew()) {
        Status s = m_cursor->resync(engine::Bookmark{});
        if (!s) {
            return s;
        }
        if (on != nullptr) {
            *on = RebuiltOn::Next;
        }
        return first();
    }
    const int keepRow = m_current;
    Status s = m_cursor->resync(current().bookmark);
    if (!s && s.code() != Code::RecordNotFound) {
        return s;
    }
    return rebuildAt(keepRow, on);
}

Status RecordWindow::refreshAroundCurrent() {
    if (m_cursor == nullptr || m_rows.empty() || m_current < 0) {
        return Status::ok();
    }
    const std::unique_ptr<engine::CursorPlace> here = m_cursor->place();
    if (!here) {
        return Status::error(Code::NotSupported);
    }
    WindowRow kept = current();
    const int keepRow = m_current;
    // Where the cursor stood among a new row's neighbours: on the record it stands before, or
    // elsewhere. (An edited record is where the start of editing left the cursor.)
    const bool onBelow = m_cursorRow == m_current + 1;
    const int side = m_capacity - 1;  // rows wanted at most on either side
    std::vector<WindowRow> above, below;  // nearest first
    Status s;
    auto readRun = [&](bool forward, std::vector<WindowRow>* out) {
        while (static_cast<int>(out->size()) < side) {
            WindowRow r;
            Status step = readStep(forward, &r);
            if (isEnd(step)) {
                return Status::ok();
            }
            if (!step) {
                return step;
            }
            out->push_back(std::move(r));
        }
        return Status::ok();
    };
    bool anchorFound = false;
    std::int64_t anchorSeq = -1;
    if (kept.flag == WindowRowFlag::Stored || kept.flag == WindowRowFlag::New) {
        // Around the edited record, or the record a new one stands before.
        s = m_cursor->resync(kept.bookmark);
        anchorFound = s.isOk();
        if (!s && s.code() != Code::RecordNotFound) {
            return s;
        }
        const std::unique_ptr<engine::CursorPlace> anchor = m_cursor->place();
        WindowRow at;
        if (anchorFound) {
            at.bookmark = m_cursor->bookmark();
            anchorSeq = at.bookmark.seq > 0 ? at.bookmark.seq : -1;
        }
        s = readRun(false, &above);
        if (s) {
            s = m_cursor->returnTo(*anchor);
        }
        if (s && anchorFound && kept.flag == WindowRowFlag::New) {
            // The record the new one stands before is the first row below it.
            std::int64_t seq = -1;
            s = m_cursor->getCurrent(&at.record, &seq);
            at.seq = seq > 0 ? seq : -1;
            at.bookmark = m_cursor->bookmark();
            if (s) {
                below.push_back(std::move(at));
            }
        }
        if (s) {
            s = readRun(true, &below);
        }
    } else if (kept.flag == WindowRowFlag::NewBeforeFirst) {
        s = m_cursor->resync(engine::Bookmark{});
        if (s) {
            s = m_cursor->first();
        }
        if (s) {
            s = readRun(true, &below);
        }
    } else {  // NewAfterLast
        s = m_cursor->resync(engine::Bookmark{});
        if (s) {
            s = m_cursor->last();
        }
        if (s) {
            s = readRun(false, &above);
        }
    }
    // Whatever happened, the cursor goes back to where it stood.
    const Status back = m_cursor->returnTo(*here);
    if (!s) {
        m_cursorRow = -1;
        return s;
    }
    if (!back) {
        return back;
    }
    // What fits: the current row on its screen row where enough rows come before it.
    int nAbove = std::min(static_cast<int>(above.size()), keepRow);
    int nBelow = std::min(static_cast<int>(below.size()), m_capacity - 1 - nAbove);
    nAbove = std::min(static_cast<int>(above.size()), m_capacity - 1 - nBelow);
    if (kept.flag == WindowRowFlag::Stored) {
        kept.seq = nAbove > 0 && above.front().seq > 0 ? above.front().seq + 1 : anchorSeq;
        (void)m_cursor->returnTo(*here, kept.seq);
    }
    std::deque<WindowRow> rows;
    for (int i = nAbove - 1; i >= 0; --i) {
        rows.push_back(std::move(above[static_cast<std::size_t>(i)]));
    }
    rows.push_back(std::move(kept));
    for (int i = 0; i < nBelow; ++i) {
        rows.push_back(std::move(below[static_cast<std::size_t>(i)]));
    }
    m_rows = std::move(rows);
    m_current = nAbove;
    // The cursor stands on the edited record, or on the record a new one stands before (the
    // row below it, when that record is still there), or at an end.
    if (current().flag == WindowRowFlag::Stored) {
        m_cursorRow = m_current;
    } else if (current().flag == WindowRowFlag::New && onBelow && anchorFound && nBelow > 0) {
        m_cursorRow = m_current + 1;
    } else {
        m_cursorRow = -1;
    }
    m_bof = m_eof = false;
    FIRMA_INVARIANT(checkInvariants());
    return Status::ok();
}

Status RecordWindow::renumber() {
    m_count = -1;
    if (m_cursor == nullptr || m_cursorRow < 0 || m_cursorRow >= rowCount() ||
        row(m_cursorRow).isNew()) {
        return Status::ok();  // nothing known to count from: the numbers stay as they are
    }
    std::int64_t at = -1;
    Status s = m_cursor->number(&at);
    if (!s) {
        return s;
    }
    // The stored rows are consecutive records; a new row among them has no number.
    std::int64_t n = at;
    for (int i = m_cursorRow; i >= 0; --i) {
        if (!row(i).isNew()) {
            row(i).seq = n > 0 ? n : -1;
            row(i).bookmark.seq = n > 0 ? n : 0;
            --n;
        }
    }
    n = at + 1;
    for (int i = m_cursorRow + 1; i < rowCount(); ++i) {
        if (!row(i).isNew()) {
            row(i).seq = at > 0 ? n : -1;
            row(i).bookmark.seq = at > 0 ? n : 0;
            ++n;
        }
    }
    return Status::ok();
}

}  // namespace firma
