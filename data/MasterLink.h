// TMasterDataLink: a detail table's non-visual link to its master's data source (`MasterSource`),
// with the list of link fields (`MasterFields`).
//
// Activation (activeChanged, layoutChanged, a new MasterFields): the list of link fields is
// emptied; while the link is active each name of MasterFields (';'-separated, blanks around a
// name removed) is looked up in the master table, letter case ignored, and a missing one raises
// "<master name>: Field '<name>' not found" with the list left empty. Then, when the detail
// table is open and not being destroyed: an active link with fields re-selects the detail's
// range (TTable::masterChanged), otherwise the range is removed (TTable::masterDisabled).
//
// At the detail's opening the detail table itself applies the range for the master's current
// row before reading its first row (TTable::openCursor calls applyMasterRange).
//
// Following the master (nothing while the master's data source is in SetKey or while the detail
// is closed):
//   settle pending rows            the detail's pending row is settled (TDataSet::settleForMaster)
//                                  before the master moves, edits, inserts, posts, cancels or
//                                  deletes; a refused detail post stops the master's operation.
//   scrolled, data set changed,    re-selection (TTable::masterChanged): settle, build the key
//   record changed, field changed  from the master's row (posted or not), settle again, and only
//   of a link field                when the key differs byte for byte from the applied one hand
//                                  the range to the engine and read the detail from its start.
//                                  An equal key reads nothing and keeps the detail's current row.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "data/DataSource.h"

namespace firma {

class TTable;
class TField;

class TMasterDataLink : public TDataLink {
  public:
    explicit TMasterDataLink(TTable& detail);

    TTable& detail() const { return m_detail; }

    const std::string& fieldNames() const { return m_fieldNames; }
    void setFieldNames(std::string names);
    // The link fields of the master, in the order of the names; empty while inactive.
    const std::vector<TField*>& fields() const { return m_fields; }

    // "A; b ;;C" -> {"A", "b", "C"}: names between ';' with surrounding blanks removed, empty
    // names left out.
    static std::vector<std::string> splitFieldNames(std::string_view names);

    void activeChanged() override;
    void layoutChanged() override;
    void settlePendingRows() override;
    void recordChanged() override;
    void fieldChanged(TField& field) override;
    void dataSetChanged() override;
    void dataSetScrolled(int distance) override;
    // The master's rows read again (live view): when the master was read in full, its current
    // record's link values may be new, and the detail (in Browse then) follows them.
    void rowsRefreshed() override;

  private:
    void updateFields();
    // The detail is open and the master's data source is not building a key.
    bool following() const;
    void reselect();

    TTable& m_detail;
    std::string m_fieldNames;
    std::vector<TField*> m_fields;
};

}  // namespace firma
