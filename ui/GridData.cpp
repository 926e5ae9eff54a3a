/*
 * Lists the names and current texts of a linked dataset's fields for display. Both functions skip
 * invisible fields in the same order, so with a current record the two lists match entry by entry.
 */
#include "ui/GridData.h"

#include "data/DataSource.h"
#include "data/Field.h"
#include "data/Table.h"

namespace firma::ui {

QStringList gridFieldNames(const TDataLink& link) {
    QStringList names;
    // An inactive link counts as having no dataset, so one null test covers both.
    TDataSet* dataSet = link.active() ? link.dataSet() : nullptr;
    if (dataSet == nullptr) {
        return names;
    }
    for (int i = 0; i < dataSet->fieldCount(); ++i) {
        if (dataSet->field(i).visible()) {
            names << QString::fromStdString(dataSet->field(i).displayName());
        }
    }
    return names;
}

QStringList gridCurrentTexts(const TDataLink& link) {
    QStringList texts;
    TDataSet* dataSet = link.active() ? link.dataSet() : nullptr;
    if (dataSet == nullptr || !dataSet->hasCurrentRecord()) {
        return texts;
    }
    for (int i = 0; i < dataSet->fieldCount(); ++i) {
        if (dataSet->field(i).visible()) {
            texts << QString::fromStdString(dataSet->field(i).displayText());
        }
    }
    return texts;
}

}  // namespace firma::ui
