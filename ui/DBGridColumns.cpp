/*
 * Turns field display widths into pixel column widths and back. syncColumns rebuilds the column
 * list from the dataset's visible fields, carrying over entries whose field is still there.
 * writeBackWidths goes the other way, storing pixel widths as character counts in the fields and
 * marking the widths that such a count cannot reproduce.
 */
#include "ui/DBGridColumns.h"

#include <QFontMetrics>

#include <algorithm>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/DBGrid.h"

namespace firma::ui {

namespace {
// Qt draws upright fonts without overhang; italic synthesis has none in its metrics either.
constexpr int kOverhang = 0;
}  // namespace

int defaultColumnWidth(const TField* field, const QFont& font, const QFont& titleFont, bool titles) {
    if (field == nullptr) {
        return TDBGrid::kNoFieldWidth;
    }
    const QFontMetrics metrics(font);
    const int w0 = metrics.horizontalAdvance(QStringLiteral("0"));
    // With a "0" 7 pixels wide and a display width of 10, this gives 7 * 10 + 4 = 74.
    int width = (w0 - kOverhang) * field->displayWidth() + kOverhang + 4;
    if (titles) {
        const QFontMetrics titleMetrics(titleFont);
        const int caption =
            titleMetrics.horizontalAdvance(QString::fromStdString(field->displayName())) + 4;
        width = std::max(width, caption);
    }
    return width;
}

int displayWidthForPixels(int width, const QFont& font) {
    const QFontMetrics metrics(font);
    const int a = std::max(1, metrics.averageCharWidth());
    // Adding a / 2 rounds to the nearest character: for a = 7, 74 pixels give 74 / 7 = 10, and 78
    // give 78 / 7 = 11.
    return (width + a / 2 - kOverhang - 3) / a;
}

int TDBGrid::defaultWidthFor(const GridColumn& column) const {
    return defaultColumnWidth(column.field, font(), m_titleFont, (m_options & dgTitles) != 0);
}

int TDBGrid::columnWidth(int dataColumn) const {
    // A negative index converts to a huge unsigned one, so at() throws for it too.
    return m_columns.at(static_cast<std::size_t>(dataColumn)).width;
}

void TDBGrid::syncColumns() {
    TDataSet* ds = dataSet();
    std::vector<GridColumn> next;
    if (ds != nullptr) {
        for (int i = 0; i < ds->fieldCount(); ++i) {
            TField& f = ds->field(i);
            if (!f.visible()) {
                continue;
            }
            // Keep the column that shows this field, with its width.
            auto kept = std::find_if(m_columns.begin(), m_columns.end(),
                                     [&](const GridColumn& c) { return c.field == &f; });
            GridColumn column;
            if (kept != m_columns.end()) {
                column = *kept;
            } else {
                column.field = &f;
                column.fieldName = f.fieldName();
            }
            next.push_back(column);
        }
    }
    if (next.empty()) {
        next.push_back(GridColumn{});
    }
    for (GridColumn& c : next) {
        if (!c.customWidth) {
            c.width = defaultWidthFor(c);
        }
    }
    // Replaced only now, because the search above needs the old columns.
    m_columns = std::move(next);
}

void TDBGrid::writeBackWidths() {
    TDataSet* ds = dataSet();
    if (ds == nullptr) {
        return;
    }
    ++m_layoutLock;  // the field layout notices of every changed width fold into one pass
    try {
        for (GridColumn& c : m_columns) {
            if (c.field == nullptr) {
                continue;
            }
            const int w = c.width;
            ds->setFieldDisplayWidth(*c.field, displayWidthForPixels(w, font()));
            c.customWidth = false;
            // If "0" and the average character are both 7 wide, 78 pixels store 11 characters,
            // whose default is 81, so 78 is kept as custom.
            c.customWidth = w != defaultWidthFor(c);
            c.width = w;
        }
    } catch (...) {
        // A count left raised would keep updateEditor from ever showing the editor again.
        --m_layoutLock;
        throw;
    }
    --m_layoutLock;
    if (m_layoutPending) {
        layoutChanged();
    }
}

}  // namespace firma::ui
