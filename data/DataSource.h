// TDataSource and TDataLink: how a dataset's notices reach the controls and detail tables that
// follow it.
//
// A dataset (TDataSet) sends every notice to each data source whose `DataSet` it is; the data
// source passes it to its links: first to the non-visual links (a detail table's master link),
// then to the visual ones (grids and other data-aware controls); within each group the link
// attached last is served first. So a detail table has followed its master before the master's
// grid redraws.
//
// While the dataset is inactive (or the data source is disabled) only the notice that it became
// inactive is passed on; every other notice stops at the data source.
//
// Ownership: a link does not own its data source, nor a data source its dataset. A link detaches
// itself when destroyed; a data source detaches its links (they see activeChanged with
// active() false) and itself from its dataset when destroyed; a dataset being destroyed clears
// the `DataSet` of its data sources.
//
// Errors: a link's handler may throw; the notice then stops there and the exception reaches the
// operation that sent it (a refused post of a detail row stops the master's move).
#pragma once

#include <string_view>
#include <vector>

#include "data/Component.h"
#include "data/DataSetState.h"

namespace firma {

class TDataSet;
class TDataSource;
class TField;

// The notices, as the dataset sends them.
enum class DataEvent {
    ActiveChanged,      // the dataset opened or closed (also: the data source was enabled or
                        // disabled, or its DataSet changed)
    StateChanged,       // after every change of state
    RecordChanged,      // after the start of editing; no field named
    FieldChanged,       // a value was stored into a field of the current record
    DataSetChanged,     // the record window was rebuilt or its number of rows changed
    DataSetScrolled,    // a move kept the number of rows; info = rows the content moved
    RowsRefreshed,      // the rows were read again after another program's writes; the
                        // current record is the one it was (in Edit and Insert untouched)
    LayoutChanged,      // the field list changed
    SettlePendingRows,  // every link settles its own pending row (detail tables post/cancel)
    WritePendingTexts,  // every control writes the text it still holds into its field
    FocusField,         // a control that shows the field takes the focus
};

class TDataLink {
  public:
    // `visual`: a control (grid, edit box) rather than a non-visual link (master link).
    explicit TDataLink(bool visual) : m_visual(visual) {}
    virtual ~TDataLink();
    TDataLink(const TDataLink&) = delete;
    TDataLink& operator=(const TDataLink&) = delete;

    bool isVisual() const { return m_visual; }

    TDataSource* dataSource() const { return m_dataSource; }
    // Attaches to `source` (nullptr detaches). Calls activeChanged() when active() changes.
    void setDataSource(TDataSource* source);

    // The data source's dataset, or nullptr.
    TDataSet* dataSet() const;
    // True while attached to an enabled data source whose dataset is open.
    bool active() const { return m_active; }

    // How many consecutive records this link wants the dataset to keep (a grid: its visible
    // rows; at least 1). Setting it on an active link resizes the dataset's record window.
    int bufferCount() const { return m_bufferCount; }
    void setBufferCount(int count);

    // Notices. Defaults do nothing; the data source calls them in the order told above.
    virtual void activeChanged() {}
    virtual void stateChanged() {}
    virtual void recordChanged() {}
    virtual void fieldChanged(TField& field) { (void)field; }
    virtual void dataSetChanged() {}
    virtual void dataSetScrolled(int distance) { (void)distance; }
    // By default as any change of the records as a whole.
    virtual void rowsRefreshed() { dataSetChanged(); }
    virtual void layoutChanged() {}
    virtual void settlePendingRows() {}
    virtual void writePendingTexts() {}
    // Returns true when this link took the focus for the field; the data source then stops.
    virtual bool focusField(TField& field) {
        (void)field;
        return false;
    }

  private:
    friend class TDataSource;
    void updateActive();  // recomputes m_active and calls activeChanged() on a change

    TDataSource* m_dataSource = nullptr;
    bool m_visual;
    bool m_active = false;
    int m_bufferCount = 1;
};

class TDataSource : public TComponent {
  public:
    explicit TDataSource(TComponent* owner = nullptr);
    ~TDataSource() override;

    TDataSet* dataSet() const { return m_dataSet; }
    void setDataSet(TDataSet* dataSet);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);

    // Inactive while there is no dataset or the data source is disabled; otherwise the dataset's.
    DataSetState state() const;

    // Start editing on behalf of a control: passed on to the dataset only in Browse state.
    void edit();

    // Links in attachment order.
    const std::vector<TDataLink*>& links() const { return m_links; }

    // Stored properties: "Enabled" (bool); reference "DataSet" (a TDataSet).
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;
    bool setStoredReference(std::string_view name, TComponent* target) override;

    // Called by the dataset: passes a notice to the links in the fixed order. `field` is set for
    // FieldChanged and FocusField, `info` for DataSetScrolled.
    void dataEvent(DataEvent event, TField* field = nullptr, int info = 0);

  protected:
    void notification(TComponent* component) override;

  private:
    friend class TDataLink;
    friend class TDataSet;
    void addLink(TDataLink* link);
    void removeLink(TDataLink* link);
    void updateLinks();  // after the dataset's Active, Enabled or DataSet changed
    // The links in serving order: non-visual last-attached first, then visual likewise.
    std::vector<TDataLink*> servingOrder() const;

    TDataSet* m_dataSet = nullptr;
    std::vector<TDataLink*> m_links;
    bool m_enabled = true;
};

}  // namespace firma
