// The grid following rows that its dataset read again after another program's posts (the live
// view, data/LiveView.h). Unlike a change of the records as a whole, the current record is the
// one it was: the editor is neither closed nor reloaded while anything is typed, so the record
// being edited keeps its text, selection and caret; the rows around it, the vertical bar and
// the editor's place follow the window.
#include <QScrollBar>

#include <algorithm>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/DBGrid.h"
#include "ui/InplaceEditor.h"

namespace firma::ui {

void TDBGrid::linkRowsRefreshed() {
    TDataSet* ds = dataSet();
    if (ds == nullptr) {
        return;
    }
    if (!ds->isEmpty() && m_windowShown) {
        m_rowCount = std::max(1, ds->windowRowCount());
    } else {
        m_rowCount = 1;
    }
    // The current record may stand on another screen row now (rows came or went above it):
    // the current cell goes with it, the editor too.
    const int row = ds->activeRow() >= 0 ? ds->activeRow() : 0;
    m_currentRow = std::min(row, m_rowCount - 1);
    placeEditor();
    updateVerticalBar();
    viewport()->update();
    // An editor holding nothing typed shows the current field's stored text, caret at its end
    // only when that text is new.
    TField* field = currentField();
    if (editorShown() && !m_pending && field != nullptr) {
        const QString text = QString::fromStdString(field->editText());
        if (text != m_cellText) {
            loadEditor(text, EditorSelection::CaretAtEnd);
        }
    }
}

}  // namespace firma::ui
