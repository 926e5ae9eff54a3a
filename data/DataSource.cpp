/*
 * Passes a dataset's events and activity on to the links attached to a data source. Attaching,
 * enabling or replacing a dataset ends in updateLinks(), where each link compares its source's
 * state with its own stored flag and reports activeChanged() only on a difference. Other events
 * arrive through dataEvent(), which calls the matching handler on the links in servingOrder().
 * Source and link point at each other without ownership, so whichever is destroyed first must
 * clear the other's pointer. Handlers may attach or detach links while an event is being
 * delivered.
 */
#include "data/DataSource.h"

#include <algorithm>

#include "data/Table.h"

namespace firma {

// ---------------------------------------------------------------- TDataLink

TDataLink::~TDataLink() {
    // Detaches directly instead of through setDataSource(nullptr): the derived part is already
    // gone here, so its activeChanged() could no longer be reached.
    if (m_dataSource != nullptr) {
        m_dataSource->removeLink(this);
        m_dataSource = nullptr;
    }
}

void TDataLink::setBufferCount(int count) {
    // Zero and negative counts become 1. An inactive link only stores the count.
    m_bufferCount = std::max(1, count);
    if (m_active) {
        if (TDataSet* ds = dataSet()) {
            ds->updateBufferCount();
        }
    }
}

void TDataLink::setDataSource(TDataSource* source) {
    if (source == m_dataSource) {
        return;
    }
    if (m_dataSource != nullptr) {
        m_dataSource->removeLink(this);
    }
    m_dataSource = source;
    if (m_dataSource != nullptr) {
        m_dataSource->addLink(this);
    }
    // Runs after the pointer has changed, so one comparison covers both detaching and attaching.
    // Moving between two active sources leaves the flag true and gives no activeChanged().
    updateActive();
}

TDataSet* TDataLink::dataSet() const {
    return m_dataSource != nullptr ? m_dataSource->dataSet() : nullptr;
}

void TDataLink::updateActive() {
    const bool now = m_dataSource != nullptr && m_dataSource->state() != DataSetState::Inactive;
    if (now != m_active) {
        // Stored before the call, so the handler sees the new value and a nested updateActive()
        // finds no difference.
        m_active = now;
        activeChanged();
    }
}

// ---------------------------------------------------------------- TDataSource

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
    beginDestroy();
    // Done while the links are still attached, so they hear of the deactivation through
    // updateLinks() in the usual serving order.
    setDataSet(nullptr);
    // Detach every link; each sees activeChanged() with active() false if it was active.
    while (!m_links.empty()) {
        TDataLink* link = m_links.back();
        m_links.pop_back();
        link->m_dataSource = nullptr;
        try {
            link->updateActive();
        } catch (...) {
            // A link's teardown must not stop the data source's.
        }
    }
}

void TDataSource::setDataSet(TDataSet* dataSet) {
    if (dataSet == m_dataSet) {
        return;
    }
    if (m_dataSet != nullptr) {
        m_dataSet->removeDataSource(this);
        // Two registrations are paired here: one for events, one for the dataset's destruction.
        // Both must be withdrawn, or the old dataset would keep a pointer to this source.
        m_dataSet->removeFreeNotification(this);
    }
    m_dataSet = dataSet;
    if (m_dataSet != nullptr) {
        m_dataSet->addDataSource(this);
        m_dataSet->freeNotification(this);
    }
    updateLinks();
}

void TDataSource::setEnabled(bool enabled) {
    if (enabled == m_enabled) {
        return;
    }
    m_enabled = enabled;
    updateLinks();
}

DataSetState TDataSource::state() const {
    // A disabled source looks closed to its links even while the dataset is open.
    if (m_dataSet == nullptr || !m_enabled) {
        return DataSetState::Inactive;
    }
    return m_dataSet->state();
}

void TDataSource::edit() {
    // Browse implies a non-null dataset, because state() gives Inactive without one. In Edit or
    // Insert the call does nothing.
    if (state() == DataSetState::Browse) {
        m_dataSet->edit();
    }
}

bool TDataSource::setStoredProperty(std::string_view name, const StoredValue& value) {
    if (sameText(name, "Enabled")) {
        bool on = true;
        if (!storedBool(value, &on)) {
            return false;
        }
        setEnabled(on);
        return true;
    }
    return TComponent::setStoredProperty(name, value);
}

bool TDataSource::setStoredReference(std::string_view name, TComponent* target) {
    if (sameText(name, "DataSet")) {
        auto* ds = dynamic_cast<TDataSet*>(target);
        // A null target is accepted and clears the dataset; only a component of another kind is
        // refused.
        if (target != nullptr && ds == nullptr) {
            return false;
        }
        setDataSet(ds);
        return true;
    }
    return TComponent::setStoredReference(name, target);
}

void TDataSource::notification(TComponent* component) {
    if (component != nullptr && component == m_dataSet) {
        // Cleared directly, since setDataSet() would call back into a dataset that is being
        // destroyed.
        m_dataSet = nullptr;
        updateLinks();
    }
}

void TDataSource::addLink(TDataLink* link) {
    m_links.push_back(link);
}

void TDataSource::removeLink(TDataLink* link) {
    m_links.erase(std::remove(m_links.begin(), m_links.end(), link), m_links.end());
}

// Non-visual links come first, then visual ones, each group latest attached first. With A and C
// visual, B and D not, attached as A, B, C, D, the order is D, B, C, A. The result is a copy, so
// handlers can change m_links during a pass.
std::vector<TDataLink*> TDataSource::servingOrder() const {
    std::vector<TDataLink*> order;
    order.reserve(m_links.size());
    for (auto it = m_links.rbegin(); it != m_links.rend(); ++it) {
        if (!(*it)->isVisual()) {
            order.push_back(*it);
        }
    }
    for (auto it = m_links.rbegin(); it != m_links.rend(); ++it) {
        if ((*it)->isVisual()) {
            order.push_back(*it);
        }
    }
    return order;
}

void TDataSource::updateLinks() {
    for (TDataLink* link : servingOrder()) {
        // A link detached by an earlier handler is skipped.
        if (std::find(m_links.begin(), m_links.end(), link) != m_links.end()) {
            link->updateActive();
        }
    }
}

void TDataSource::dataEvent(DataEvent event, TField* field, int info) {
    if (event == DataEvent::StateChanged || event == DataEvent::ActiveChanged) {
        // Links whose activity changed hear activeChanged first (opening, closing).
        updateLinks();
    }
    if (state() == DataSetState::Inactive && event != DataEvent::StateChanged) {
        return;  // while inactive only the change into Inactive is passed on
    }
    if (event == DataEvent::ActiveChanged) {
        return;  // already served by updateLinks()
    }
    for (TDataLink* link : servingOrder()) {
        // Only the pointer value is compared, so a link destroyed by an earlier handler is never
        // dereferenced. Links added during the pass wait for the next event.
        if (std::find(m_links.begin(), m_links.end(), link) == m_links.end()) {
            continue;
        }
        switch (event) {
            case DataEvent::StateChanged:
                link->stateChanged();
                break;
            case DataEvent::RecordChanged:
                link->recordChanged();
                break;
            case DataEvent::FieldChanged:
                if (field != nullptr) {
                    link->fieldChanged(*field);
                }
                break;
            case DataEvent::DataSetChanged:
                link->dataSetChanged();
                break;
            case DataEvent::DataSetScrolled:
                link->dataSetScrolled(info);
                break;
            case DataEvent::RowsRefreshed:
                link->rowsRefreshed();
                break;
            case DataEvent::LayoutChanged:
                link->layoutChanged();
                break;
            case DataEvent::SettlePendingRows:
                link->settlePendingRows();
                break;
            case DataEvent::WritePendingTexts:
                link->writePendingTexts();
                break;
            case DataEvent::FocusField:
                // The first link that takes the focus ends the search; later links are not asked.
                if (field != nullptr && link->focusField(*field)) {
                    return;
                }
                break;
            case DataEvent::ActiveChanged:
                break;
        }
    }
}

}  // namespace firma
