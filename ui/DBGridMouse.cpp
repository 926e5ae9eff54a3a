// The grid and the mouse: presses on cells and on the title row, column resizing by the sizing
// zone of a boundary (3 pixels left of the line to 4 right of it), column moving with its drop
// line and 60 ms timer, and the wheel (one row per notch of 120 units).
//
// Presses and the in-place editor: a press in the title row writes the pending text and hides
// the editor; a press outside every cell only hides it (its text stays pending); a press on a
// data row writes the pending text, closes the editor, moves there, and opens the editor when the
// left button hit the cell that was already current. A refused text raises its message and the
// press does nothing more.
#include <QMouseEvent>
#include <QWheelEvent>

#include <algorithm>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/DBGrid.h"

namespace firma::ui {

namespace {
constexpr int kZoneLeft = 3;   // pixels left of a boundary line
constexpr int kZoneRight = 4;  // pixels right of it
constexpr int kNotch = 120;
}  // namespace

// ---------------------------------------------------------------- hit testing

int TDBGrid::gridColumnAt(int x) const {
    const int last = indicatorOffset() + static_cast<int>(m_columns.size()) - 1;
    const int width = viewport()->width();
    for (int g = 0; g < indicatorOffset(); ++g) {
        const int left = gridColumnX(g);
        if (x >= left && x < left + gridColumnWidth(g) + kLineWidth) {
            return g;
        }
    }
    for (int g = m_leftCol; g <= last; ++g) {
        const int left = gridColumnX(g);
        if (left >= width) {
            break;
        }
        if (x >= left && x < left + gridColumnWidth(g) + kLineWidth) {
            return g;
        }
    }
    return -1;
}

int TDBGrid::dataRowAt(int y) const {
    const int top = rowTop(0);
    if (y < top) {
        return -1;
    }
    const int row = (y - top) / rowPitch();
    return row < m_rowCount ? row : -1;
}

int TDBGrid::sizingColumnAt(int x, int y) const {
    if (!(m_options & dgColumnResize) || !(m_options & dgTitles) || y < 0 ||
        y >= m_titleRowHeight + kLineWidth) {
        return -1;
    }
    const int last = indicatorOffset() + static_cast<int>(m_columns.size()) - 1;
    const int width = viewport()->width();
    int fixedRight = 0;
    for (int g = 0; g < indicatorOffset(); ++g) {
        fixedRight += gridColumnWidth(g) + kLineWidth;
    }
    if (x < fixedRight) {
        return -1;
    }
    for (int g = m_leftCol; g <= last; ++g) {
        const int boundary = gridColumnX(g) + gridColumnWidth(g);
        if (boundary - kZoneLeft > width) {
            // The partly visible last column: the client area's right edge is its boundary.
            return x >= width - kZoneLeft ? g : -1;
        }
        if (x >= boundary - kZoneLeft && x <= boundary + kZoneRight) {
            return g;
        }
    }
    return -1;
}

// ---------------------------------------------------------------- presses

void TDBGrid::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton && event->button() != Qt::RightButton) {
        return;
    }
    if (!takeFocus()) {
        return;  // the focus stayed elsewhere: the press is ignored
    }
    const QPoint pos = event->position().toPoint();
    const bool left = event->button() == Qt::LeftButton;
    TDataSet* ds = dataSet();

    // The title row: sizing zones and column moves.
    if ((m_options & dgTitles) && pos.y() < m_titleRowHeight + kLineWidth) {
        writePendingText();
        hideEditor();
        const int sizing = sizingColumnAt(pos.x(), pos.y());
        if (sizing >= 0) {
            if (left) {
                m_drag = Drag::Resize;
                m_dragColumn = sizing;
                const int boundary =
                    std::min(gridColumnX(sizing) + gridColumnWidth(sizing), viewport()->width());
                m_dragOffset = boundary - pos.x();
                m_dragX = boundary;
                viewport()->update();
            }
            return;
        }
        const int g = gridColumnAt(pos.x());
        if (left && g >= indicatorOffset() && ds != nullptr && (m_options & dgColumnResize)) {
            m_drag = Drag::Move;
            m_dragColumn = g;
            m_moveTarget = g;
            m_pointerX = pos.x();
            m_dragX = gridColumnX(g);
            m_moveTimer.start();
            viewport()->update();
        }
        return;
    }

    // A data row: its data cell or its indicator cell.
    const int row = dataRowAt(pos.y());
    const int g = gridColumnAt(pos.x());
    if (row < 0 || g < 0) {
        // Outside every cell: the editor is hidden, its text stays pending.
        m_editorMode = false;
        updateEditor();
        return;
    }
    if (ds == nullptr) {
        return;
    }
    const bool onCurrentCell = row == m_currentRow && g == m_currentCol;
    writePendingText();  // a refusal: the press does nothing more
    hideEditor();
    ++m_actionDepth;
    try {
        if (row != m_currentRow) {
            ds->moveBy(row - m_currentRow);
        }
    } catch (...) {
        --m_actionDepth;
        invalidateRow(m_currentRow);
        throw;
    }
    --m_actionDepth;
    if (g >= indicatorOffset() && g != m_currentCol) {
        invalidateRow(m_currentRow);
        m_currentCol = g;
        scrollToShowCurrentColumn();
    }
    invalidateRow(m_currentRow);
    if (left && onCurrentCell && g >= indicatorOffset()) {
        showEditor(EditorSelection::All);
    }
}

void TDBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    // The second press of a double-click does nothing more.
    event->accept();
}

void TDBGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint pos = event->position().toPoint();
    switch (m_drag) {
    case Drag::None:
        viewport()->setCursor(sizingColumnAt(pos.x(), pos.y()) >= 0 ? Qt::SplitHCursor
                                                                     : Qt::ArrowCursor);
        break;
    case Drag::Resize:
        m_dragX = pos.x() + m_dragOffset;
        viewport()->update();
        break;
    case Drag::Move:
        m_pointerX = pos.x();
        if (pos.y() >= rowTop(0)) {
            updateMoveTarget(pos.x());
        }
        break;
    }
}

void TDBGrid::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    const QPoint pos = event->position().toPoint();
    if (m_drag == Drag::Resize) {
        endResize(pos.x() + m_dragOffset);
    } else if (m_drag == Drag::Move) {
        endMove();
    }
}

// ---------------------------------------------------------------- resizing

void TDBGrid::endResize(int x) {
    const int column = m_dragColumn;
    cancelDrag();
    const int width = x - gridColumnX(column);
    if (width <= 1 || column < indicatorOffset()) {
        return;  // too narrow: ignored
    }
    GridColumn& c = m_columns[static_cast<std::size_t>(column - indicatorOffset())];
    c.width = width;
    c.customWidth = true;
    writeBackWidths();
    updateHorizontalBar();
    viewport()->update();
    placeEditor();
}

// ---------------------------------------------------------------- moving

void TDBGrid::updateMoveTarget(int x) {
    const int fixed = indicatorOffset();
    const int last = fixed + static_cast<int>(m_columns.size()) - 1;
    int g = gridColumnAt(x);
    if (g < 0) {
        g = x < 0 ? m_leftCol : std::min(last, lastFullyVisibleColumn() + 1);
    }
    g = std::clamp(g, fixed, last);
    m_moveTarget = g;
    m_dragX = g > m_dragColumn ? gridColumnX(g) + gridColumnWidth(g) : gridColumnX(g);
    viewport()->update();
}

void TDBGrid::moveTimerTick() {
    if (m_drag != Drag::Move) {
        m_moveTimer.stop();
        return;
    }
    const int fixed = indicatorOffset();
    int fixedRight = 0;
    for (int g = 0; g < fixed; ++g) {
        fixedRight += gridColumnWidth(g) + kLineWidth;
    }
    const int lastVisible = lastFullyVisibleColumn();
    if (fixed > 0 && m_pointerX < fixedRight && m_leftCol > fixed) {
        setLeftColumn(m_leftCol - 1);
    } else if (m_pointerX >= gridColumnX(lastVisible) + gridColumnWidth(lastVisible) &&
               m_leftCol < lastPossibleLeftColumn()) {
        setLeftColumn(m_leftCol + 1);
    }
    updateMoveTarget(m_pointerX);
}

void TDBGrid::endMove() {
    const int from = m_dragColumn;
    const int to = m_moveTarget;
    cancelDrag();
    TDataSet* ds = dataSet();
    if (ds == nullptr || from == to || from < indicatorOffset() || to < indicatorOffset()) {
        return;
    }
    const std::size_t fromIndex = static_cast<std::size_t>(from - indicatorOffset());
    const std::size_t toIndex = static_cast<std::size_t>(to - indicatorOffset());
    TField* moved = m_columns[fromIndex].field;
    TField* target = m_columns[toIndex].field;
    TField* currentField =
        m_columns[static_cast<std::size_t>(m_currentCol - indicatorOffset())].field;
    // The columns in between shift by one.
    GridColumn column = m_columns[fromIndex];
    m_columns.erase(m_columns.begin() + static_cast<std::ptrdiff_t>(fromIndex));
    m_columns.insert(m_columns.begin() + static_cast<std::ptrdiff_t>(toIndex), column);
    if (moved != nullptr && target != nullptr) {
        int targetIndex = -1;
        for (int i = 0; i < ds->fieldCount(); ++i) {
            if (&ds->field(i) == target) {
                targetIndex = i;
            }
        }
        if (targetIndex >= 0) {
            ds->moveField(*moved, targetIndex);  // announced as a change of the field layout
        }
    }
    // The current cell stays on the same field.
    for (std::size_t i = 0; i < m_columns.size(); ++i) {
        if (m_columns[i].field == currentField) {
            m_currentCol = static_cast<int>(i) + indicatorOffset();
        }
    }
    writeBackWidths();
    updateHorizontalBar();
    viewport()->update();
}

void TDBGrid::cancelDrag() {
    m_moveTimer.stop();
    m_drag = Drag::None;
    m_dragColumn = -1;
    m_moveTarget = -1;
    m_dragX = -1;
    viewport()->update();
}

// ---------------------------------------------------------------- the wheel

void TDBGrid::wheelEvent(QWheelEvent* event) {
    event->accept();
    TDataSet* ds = dataSet();
    if (ds == nullptr) {
        return;
    }
    // One notch moves the current record by one row, so the grid's current row always stays on
    // the dataset's current record.
    m_wheelRest += event->angleDelta().y();
    const int notches = m_wheelRest / kNotch;
    m_wheelRest -= notches * kNotch;
    if (notches != 0) {
        ds->moveBy(-notches);
    }
}

}  // namespace firma::ui
