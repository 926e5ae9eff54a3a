// What the grid reads of its dataset through its link.
#pragma once

#include <QStringList>

namespace firma {
class TDataLink;
}

namespace firma::ui {

// The names of the dataset's visible fields in column order; empty while the link is inactive.
QStringList gridFieldNames(const TDataLink& link);
// The display texts of the current record's visible fields; empty when there is no record.
QStringList gridCurrentTexts(const TDataLink& link);

}  // namespace firma::ui
