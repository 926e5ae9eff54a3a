// A dataset's record window as the controls use it: its size from the links' buffer counts,
// the row being painted, the moves (first, last, by rows, to a record number) and the field
// layout changes that a grid makes (moving a field, setting a display width).
//
// Every move first settles the pending row (a refused post stops the move; the current record
// stays), then moves the window and tells the data sources:
//   first, last, setRecNo, and a moveBy that changed the window's row count: "data set changed";
//   any other moveBy that moved: "scrolled" by the rows the window's content moved (positive
//   towards the end of the table).
// A move never scans the table: it reads the window's rows and the few around it. Counting
// happens only for recordCount() when the number is not known yet, for last() on a numbered
// table and for setRecNo(); the whole table's count is one read of the number that the table
// file keeps, a range's count counts the range's rows.
#include <algorithm>

#include "data/EngineError.h"
#include "data/Field.h"
#include "data/Table.h"

namespace firma {

int TDataSet::requestedBufferCount() const {
    int count = 1;
    for (const TDataSource* source : m_dataSources) {
        for (const TDataLink* link : source->links()) {
            if (link->active()) {
                count = std::max(count, link->bufferCount());
            }
        }
    }
    return count;
}

void TDataSet::updateBufferCount() {
    if (!active() || m_window.cursor() == nullptr) {
        return;
    }
    const engine::Status st = m_window.setCapacity(requestedBufferCount());
    if (!st) {
        engineError(st);
    }
}

std::string TDataSet::displayTextAt(const TField& field, int row) {
    struct Restore {
        TDataSet& ds;
        int row;
        ~Restore() { ds.m_paintRow = row; }
    } restore{*this, m_paintRow};
    m_paintRow = row;
    return field.displayText();
}

void TDataSet::first() {
    checkActiveForEditing();
    settlePendingRow();
    const engine::Status st = m_window.first();
    if (!st) {
        engineError(st);
    }
    dataEvent(DataEvent::DataSetChanged);
}

void TDataSet::last() {
    checkActiveForEditing();
    settlePendingRow();
    const engine::Status st = m_window.last();
    if (!st) {
        engineError(st);
    }
    dataEvent(DataEvent::DataSetChanged);
}

int TDataSet::moveBy(int distance) {
    checkActiveForEditing();
    m_vacated = Vacated::None;
    settlePendingRow();
    // When settling posted the current record out of the range, the move counts from the place
    // where that record stood: the record now current beside that place is one step of it.
    int step = 0;
    if (m_vacated == Vacated::BeforeCurrent && distance > 0) {
        step = 1;
    } else if (m_vacated == Vacated::AfterCurrent && distance < 0) {
        step = -1;
    }
    m_vacated = Vacated::None;
    distance -= step;
    if (distance == 0) {
        return step;
    }
    MoveResult result;
    const engine::Status st = m_window.moveBy(distance, &result);
    if (!st) {
        engineError(st);
    }
    if (result.rowCountChanged) {
        dataEvent(DataEvent::DataSetChanged);
    } else if (result.moved != 0) {
        dataEvent(DataEvent::DataSetScrolled, nullptr, result.scrolled);
    }
    return result.moved + step;
}

bool TDataSet::isSequenced() const {
    const engine::Cursor* cursor = m_window.cursor();
    return active() && cursor != nullptr &&
           cursor->info().numbering == engine::RecordNumbering::SequenceNumber;
}

std::int64_t TDataSet::recordCount() {
    if (!active()) {
        return 0;
    }
    return m_window.recordCount();
}

void TDataSet::setRecNo(std::int64_t number) {
    checkActiveForEditing();
    settlePendingRow();
    if (!isSequenced() || number == m_window.recNo()) {
        return;
    }
    const engine::Status st = m_window.moveToSeqNo(number);
    if (st.code() == engine::Code::Eof || st.code() == engine::Code::Bof ||
        st.code() == engine::Code::InvalidParameter) {
        return;  // no such record: nothing moves
    }
    if (!st) {
        engineError(st);
    }
    dataEvent(DataEvent::DataSetChanged);
}

void TDataSet::moveField(TField& field, int index) {
    auto it = std::find_if(m_fields.begin(), m_fields.end(),
                           [&](const std::unique_ptr<TField>& f) { return f.get() == &field; });
    if (it == m_fields.end()) {
        return;
    }
    const int from = static_cast<int>(it - m_fields.begin());
    index = std::clamp(index, 0, fieldCount() - 1);
    if (from == index) {
        return;
    }
    std::unique_ptr<TField> moved = std::move(*it);
    m_fields.erase(it);
    m_fields.insert(m_fields.begin() + index, std::move(moved));
    dataEvent(DataEvent::LayoutChanged);
}

void TDataSet::setFieldDisplayWidth(TField& field, int width) {
    const int before = field.displayWidth();
    field.setDisplayWidth(width);
    if (field.displayWidth() != before) {
        dataEvent(DataEvent::LayoutChanged);
    }
}

}  // namespace firma
