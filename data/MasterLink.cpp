/*
 * Keeps a detail table in step with its master. One path turns the link field names into field
 * pointers whenever the names, the activation or the layout change, and then tells the detail to
 * apply or drop its range. The other path takes the master's events and passes them through a
 * common guard to the detail, which does the selecting itself.
 */
#include "data/MasterLink.h"

#include <algorithm>

#include "data/Table.h"

namespace firma {

TMasterDataLink::TMasterDataLink(TTable& detail) : TDataLink(false), m_detail(detail) {}

void TMasterDataLink::setFieldNames(std::string names) {
    if (names == m_fieldNames) {
        return;
    }
    m_fieldNames = std::move(names);
    updateFields();
}

std::vector<std::string> TMasterDataLink::splitFieldNames(std::string_view names) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    // The <= lets a position equal to the size through, where substr gives an empty part. For "A;
    // b" the parts are "A" and " b"; then end is 4, pos becomes 5 and the loop ends.
    while (pos <= names.size()) {
        std::size_t end = names.find(';', pos);
        if (end == std::string_view::npos) {
            end = names.size();
        }
        std::string_view part = names.substr(pos, end - pos);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) {
            part.remove_prefix(1);
        }
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t')) {
            part.remove_suffix(1);
        }
        if (!part.empty()) {
            out.emplace_back(part);
        }
        pos = end + 1;
    }
    return out;
}

void TMasterDataLink::activeChanged() {
    updateFields();
}

void TMasterDataLink::layoutChanged() {
    updateFields();
}

void TMasterDataLink::updateFields() {
    m_fields.clear();
    if (active()) {
        // Collected in a local list, so a name that raises halfway leaves m_fields empty and not
        // partly filled.
        std::vector<TField*> found;
        for (const auto& name : splitFieldNames(m_fieldNames)) {
            found.push_back(&dataSet()->fieldByName(name));  // raises when not found
        }
        m_fields = std::move(found);
    }
    if (!m_detail.active() || m_detail.isDestroying()) {
        return;
    }
    if (active() && !m_fields.empty()) {
        m_detail.masterChanged();
    } else {
        m_detail.masterDisabled();
    }
}

bool TMasterDataLink::following() const {
    return active() && dataSource()->state() != DataSetState::SetKey && m_detail.active() &&
           !m_detail.isDestroying();
}

void TMasterDataLink::reselect() {
    if (following() && !m_fields.empty()) {
        m_detail.masterChanged();
    }
}

void TMasterDataLink::settlePendingRows() {
    // Unlike reselect(), this does not ask for link fields: an open detail without them is settled
    // too.
    if (following()) {
        m_detail.settleForMaster();
    }
}

void TMasterDataLink::recordChanged() {
    reselect();
}

void TMasterDataLink::fieldChanged(TField& field) {
    // Compared by address, so the pointers must be those of the master's present layout;
    // layoutChanged() looks them up again.
    if (std::find(m_fields.begin(), m_fields.end(), &field) != m_fields.end()) {
        reselect();
    }
}

void TMasterDataLink::dataSetChanged() {
    reselect();
}

void TMasterDataLink::rowsRefreshed() {
    // Only a master in Browse with the detail in Browse had its current record read again;
    // otherwise nothing of the current record changed and nothing may be settled.
    if (dataSource()->state() == DataSetState::Browse && m_detail.state() == DataSetState::Browse) {
        reselect();
    }
}

void TMasterDataLink::dataSetScrolled(int distance) {
    (void)distance;
    reselect();
}

}  // namespace firma
