// A data grid's columns: one per visible field of the dataset, in field order, or one column
// without a field while the dataset is closed or has no visible field.
//
// Widths. The default width of a column with a field is W = (w0 - o) * d + o + 4, w0 being the
// width of "0" in the grid's font, o the font's overhang (0 for upright fonts) and d the field's
// display width in characters; with titles shown, at least the caption's width in the title font
// plus 4. A column without a field is 64 pixels wide. A width the user set stays with the column
// for as long as the column keeps its field.
//
// Write-back (after a resize or a move): each column with a field sets its field's display width
// to (W + a div 2 - o - 3) div a (a: the font's average character width) and keeps exactly W
// pixels, recording W as its own width whenever W differs from the default of the new display
// width.
#pragma once

#include <QFont>

#include <string>

namespace firma {
class TField;
}

namespace firma::ui {

struct GridColumn {
    TField* field = nullptr;  // nullptr: the column without a field
    std::string fieldName;    // the field's full name, to find it again after a layout change
    int width = 64;
    bool customWidth = false;  // the user set the width (kept while the field stays)
};

// The default width of a column for `field` (nullptr: 64), in `font`, with the caption measured
// in `titleFont` when `titles` is on.
int defaultColumnWidth(const TField* field, const QFont& font, const QFont& titleFont, bool titles);
// The display width in characters that a column `width` pixels wide gives in `font`.
int displayWidthForPixels(int width, const QFont& font);

}  // namespace firma::ui
