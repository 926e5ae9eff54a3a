// The live view of a table: its watch on the store and the reading again after another
// program's posts (LiveView.h has the whole story).
#include "data/Database.h"
#include "data/EngineError.h"
#include "data/Invariants.h"
#include "data/LiveView.h"
#include "data/MasterLink.h"
#include "data/Session.h"
#include "data/Table.h"

namespace firma {

namespace {

bool isEditing(DataSetState s) { return s == DataSetState::Edit || s == DataSetState::Insert; }

}  // namespace

void TTable::startLiveView() {
    TLiveViewHost* host = effectiveSession().liveViewHost();
    if (host == nullptr || m_database == nullptr || !m_database->liveView()) {
        return;
    }
    // A table that cannot be watched still opens; it then shows others' posts as without the
    // live view, when it reads its rows again.
    if (!m_cursor->watchChanges(&m_watch) || !m_watch) {
        m_watch.reset();
        return;
    }
    host->watchTable(*this, m_watch->descriptor(), m_watch->pollInterval());
}

void TTable::stopLiveView() noexcept {
    if (!m_watch) {
        return;
    }
    if (TLiveViewHost* host = effectiveSession().liveViewHost()) {
        host->unwatchTable(*this);
    }
    m_watch.reset();
    m_liveOwed = false;
}

bool TTable::detailPending() const {
    for (const TDataSource* source : dataSources()) {
        for (const TDataLink* link : source->links()) {
            const auto* master = dynamic_cast<const TMasterDataLink*>(link);
            if (master == nullptr || !master->active()) {
                continue;
            }
            const TTable& detail = master->detail();
            if (isEditing(detail.state()) || detail.detailPending()) {
                return true;
            }
        }
    }
    return false;
}

void TTable::checkLiveView() {
    if (!m_watch || !active() || isDestroying() || state() == DataSetState::SetKey) {
        return;
    }
    if (effectiveSession().inEngineWait()) {
        // Called from within a statement of the engine (its wait hook's events): later.
        if (TLiveViewHost* host = effectiveSession().liveViewHost()) {
            host->lookAgainSoon(*this);
        }
        return;
    }
    bool changed = false;
    if (!m_watch->check(&changed)) {
        changed = false;  // a watch reports nothing; the next statement will
    }
    if (changed) {
        readAgainFromStore();
        return;
    }
    if (!m_liveOwed) {
        return;
    }
    // A reading of the current record waits for the detail's pending row.
    if (isEditing(state())) {
        m_liveOwed = false;  // the post or cancel reads it again anyway
    } else if (detailPending()) {
        if (TLiveViewHost* host = effectiveSession().liveViewHost()) {
            host->lookAgainSoon(*this);
        }
    } else {
        readAgainFromStore();
    }
}

void TTable::numberLiveView() {
    if (!m_watch || !active() || isDestroying() || state() == DataSetState::SetKey) {
        return;
    }
    if (effectiveSession().inEngineWait()) {
        // Called from within a statement of the engine (its wait hook's events): later.
        if (TLiveViewHost* host = effectiveSession().liveViewHost()) {
            host->numberSoon(*this);
        }
        return;
    }
    checkEngine(effectiveSession(), m_window.renumber());
    dataEvent(DataEvent::RowsRefreshed);
    FIRMA_INVARIANT(checkInvariants());
}

void TTable::readAgainFromStore() {
    TSession& session = effectiveSession();
    if (TLiveViewHost* host = session.liveViewHost()) {
        host->numberSoon(*this);
    }
    m_liveOwed = false;
    if (isEditing(state()) || detailPending()) {
        // The record being edited (here or, through the link, in a detail) is not touched:
        // only the rows around it are read again.
        const bool waitForDetail = !isEditing(state());
        checkEngine(session, m_window.refreshAroundCurrent());
        if (waitForDetail) {
            m_liveOwed = true;
            if (TLiveViewHost* host = session.liveViewHost()) {
                host->lookAgainSoon(*this);
            }
        }
        dataEvent(DataEvent::RowsRefreshed);
        FIRMA_INVARIANT(checkInvariants());
        return;
    }
    const engine::Bookmark before =
        hasCurrentRecord() ? m_window.current().bookmark : engine::Bookmark{};
    checkEngine(session, m_window.refresh());
    const bool same = before.valid && hasCurrentRecord() &&
                      m_window.current().bookmark.rowid == before.rowid;
    dataEvent(same ? DataEvent::RowsRefreshed : DataEvent::DataSetChanged);
    FIRMA_INVARIANT(checkInvariants());
}

}  // namespace firma
