/*
 * Turns the data link's notices and the widget's own events into row counts, cell geometry,
 * repaints and editor updates. A setting, font or field change goes through layoutChanged() to
 * buildLayout(), which measures the rows and sizes the dataset's record window. A move of the
 * dataset goes through followDataSet(), which shifts the pixels already painted and marks the
 * remaining rows for painting. The paths share m_rowCount, m_currentRow, the pending flag and the
 * layout lock. The row count stays at 1 until the first show event, and it has to be current
 * before rows are invalidated, because invalidation drops rows outside it.
 */
#include "ui/DBGrid.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QScrollBar>

#include <algorithm>
#include <cstdlib>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/Accessibility.h"
#include "ui/InplaceEditor.h"

namespace firma::ui {

// ---------------------------------------------------------------- the link

// Each notice first tells the accessibility layer, which announces the outcome once the event
// that caused it is done (ui/Accessibility.h).
void GridDataLink::activeChanged() {
    gridAccessibleChanged(m_grid);
    m_grid.linkActiveChanged();
}
void GridDataLink::dataSetChanged() {
    gridAccessibleChanged(m_grid);
    m_grid.linkDataSetChanged();
}
void GridDataLink::layoutChanged() {
    gridAccessibleChanged(m_grid);
    m_grid.linkLayoutChanged();
}
void GridDataLink::dataSetScrolled(int distance) {
    gridAccessibleChanged(m_grid);
    m_grid.linkScrolled(distance);
}
void GridDataLink::rowsRefreshed() {
    gridAccessibleChanged(m_grid);
    m_grid.linkRowsRefreshed();
}
// The null field stands for the whole record; fieldChanged() passes the one field that changed
// instead.
void GridDataLink::recordChanged() {
    gridAccessibleChanged(m_grid);
    m_grid.linkRecordChanged(nullptr);
}
void GridDataLink::fieldChanged(TField& field) {
    gridAccessibleChanged(m_grid);
    m_grid.linkRecordChanged(&field);
}
void GridDataLink::stateChanged() {
    gridAccessibleChanged(m_grid);
    m_grid.linkStateChanged();
}
// An exception from a refused text passes through here to whoever asked for the write.
void GridDataLink::writePendingTexts() { m_grid.writePendingText(); }
bool GridDataLink::focusField(TField& field) {
    gridAccessibleChanged(m_grid);
    return m_grid.linkFocusField(field);
}

// ---------------------------------------------------------------- construction, settings

TDBGrid::TDBGrid(TComponent* owner, QWidget* parent)
    : QAbstractScrollArea(parent), TControl(owner), m_link(*this) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setFrameStyle(QFrame::WinPanel | QFrame::Sunken);  // the 2-pixel sunken client edge
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setAutoFillBackground(false);
    // Qt no longer clears the viewport before painting, so the paint code has to cover every pixel
    // of the area it is given.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setMouseTracking(true);
    // With tracking off, dragging the slider changes the bar's value on release, while
    // actionTriggered is still emitted for the moves in between.
    verticalScrollBar()->setTracking(false);
    horizontalScrollBar()->setTracking(false);
    verticalScrollBar()->setRange(0, 0);
    horizontalScrollBar()->setRange(0, 0);
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { verticalAction(action); });
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { horizontalAction(action); });
    m_moveTimer.setInterval(60);
    connect(&m_moveTimer, &QTimer::timeout, this, [this] { moveTimerTick(); });
    // Set before buildLayout(), which measures the title row with this font.
    m_titleFont = font();
    buildLayout();
}

TDBGrid::~TDBGrid() {
    gridAccessibleGone(*this);
    beginDestroy();
    delete m_editor;  // before the link goes, so that no notice reaches it
    m_editor = nullptr;
    m_link.setDataSource(nullptr);
    destroyComponents();
}

// A closed dataset also gives nullptr, so callers need one test for "nothing to show".
TDataSet* TDBGrid::dataSet() const {
    return m_link.active() ? m_link.dataSet() : nullptr;
}

void TDBGrid::setDataSource(TDataSource* source) {
    if (source == m_link.dataSource()) {
        return;
    }
    // The old source must stop reporting its destruction to this grid before the link lets go of
    // it.
    if (TDataSource* old = m_link.dataSource()) {
        old->removeFreeNotification(this);
    }
    m_link.setDataSource(source);
    if (source != nullptr) {
        source->freeNotification(this);
    }
    layoutChanged();
}

void TDBGrid::notification(TComponent* component) {
    // The null test matters: a grid without a source would otherwise match a null component.
    if (component != nullptr && component == m_link.dataSource()) {
        m_link.setDataSource(nullptr);
        layoutChanged();
    }
}

void TDBGrid::setOptions(unsigned options) {
    if (options == m_options) {
        return;
    }
    m_options = options;
    layoutChanged();
}

void TDBGrid::setReadOnly(bool on) {
    if (on == m_readOnly) {
        return;
    }
    m_readOnly = on;
    layoutChanged();  // tab stops and the editor's read-only flag
}

void TDBGrid::setTitleFont(const QFont& font) {
    m_titleFont = font;
    layoutChanged();
}

void TDBGrid::loaded() {
    TControl::loaded();
    layoutChanged();
}

bool TDBGrid::setStoredProperty(std::string_view name, const StoredValue& value) {
    // The prefix is 10 characters with its dot, so "TitleFont.Size" hands "Size" to the stored
    // font, while a bare "TitleFont" goes to the base class.
    if (name.substr(0, 10) == "TitleFont.") {
        if (!m_storedTitleFont.set(name.substr(10), value)) {
            return false;
        }
        setTitleFont(m_storedTitleFont.font());
        return true;
    }
    return TControl::setStoredProperty(name, value);
}

bool TDBGrid::setStoredReference(std::string_view name, TComponent* target) {
    if (name == "DataSource") {
        auto* source = dynamic_cast<TDataSource*>(target);
        // A component of another kind is rejected, whereas a null target is accepted and clears
        // the data source.
        if (target != nullptr && source == nullptr) {
            return false;
        }
        setDataSource(source);
        return true;
    }
    return TControl::setStoredReference(name, target);
}

void TDBGrid::changeEvent(QEvent* event) {
    // The grid uses its parent's font; the title font follows it whenever it is applied.
    if (event->type() == QEvent::FontChange) {
        // This replaces a title font set earlier, so a title font of its own has to be set after
        // the grid's font.
        m_titleFont = font();
        layoutChanged();
    } else if (event->type() == QEvent::EnabledChange) {
        viewport()->update();
    }
    QAbstractScrollArea::changeEvent(event);
}

// ---------------------------------------------------------------- notices

void TDBGrid::linkActiveChanged() {
    if (!m_link.active()) {
        hideEditor();  // closing: the editor goes first
    }
    clearPending();
    cancelDrag();
    // Forgetting the bar's last values makes the next update see a change and set the bar afresh.
    m_vMin = m_vMax = m_vPage = m_vPos = -1;
    layoutChanged();
}

void TDBGrid::linkLayoutChanged() {
    clearPending();
    layoutChanged();
}

void TDBGrid::linkDataSetChanged() {
    clearPending();
    // The record window is resized first; the bar and the current row are then taken from it.
    updateRowCount();
    updateVerticalBar();
    syncCurrentRow();
    viewport()->update();
    // The records changed as a whole: an open editor is reloaded with all its text selected.
    if (editorShown()) {
        TField* field = currentField();
        loadEditor(field != nullptr ? QString::fromStdString(field->editText()) : QString(),
                   EditorSelection::All);
    }
}

void TDBGrid::linkScrolled(int distance) { followDataSet(distance); }

void TDBGrid::linkRecordChanged(TField* field) {
    clearPending();
    if (field == nullptr) {
        viewport()->update();
    } else {
        // The loop runs to the end because several columns may show the same field.
        for (std::size_t i = 0; i < m_columns.size(); ++i) {
            if (m_columns[i].field == field) {
                invalidateColumn(static_cast<int>(i));
            }
        }
    }
    // The current field (or the whole record) changed: an open editor follows the field when
    // its edit text now differs from the cell text.
    TField* current = currentField();
    if (editorShown() && current != nullptr && (field == nullptr || field == current)) {
        const QString text = QString::fromStdString(current->editText());
        // When the texts are equal the editor is left alone, which keeps its caret and selection.
        if (text != m_cellText) {
            loadEditor(text, EditorSelection::CaretAtEnd);
        }
    }
}

void TDBGrid::linkStateChanged() { invalidateIndicator(m_currentRow); }

// ---------------------------------------------------------------- layout

void TDBGrid::layoutChanged() {
    // A change made during a pass is just noted; the loop in buildLayout() then runs again, so
    // passes don't recurse.
    if (m_layoutLock > 0) {
        m_layoutPending = true;
        return;
    }
    buildLayout();
}

void TDBGrid::buildLayout() {
    ++m_layoutLock;
    do {
        m_layoutPending = false;
        syncColumns();
        const int dataColumns = static_cast<int>(m_columns.size());
        // Needs at least one column after syncColumns(), since std::clamp requires ordered bounds.
        // With the indicator and 3 columns the range is 1 to 3, so a current column of 5 becomes
        // 3.
        m_currentCol = std::clamp(m_currentCol, indicatorOffset(),
                                  indicatorOffset() + dataColumns - 1);
        m_leftCol = std::clamp(m_leftCol, indicatorOffset(), indicatorOffset() + dataColumns - 1);
        const QFontMetrics metrics(font());
        // A text height of 13 with row lines gives 13 + 3 + 1 = 17, and rowPitch() adds the line
        // below for 18.
        m_dataRowHeight = metrics.height() + 3 + ((m_options & dgRowLines) ? kLineWidth : 0);
        m_titleRowHeight = (m_options & dgTitles) ? QFontMetrics(m_titleFont).height() + 4 : 0;
        updateRowCount();
    } while (m_layoutPending);
    // The lock is released before the steps below, so a layout change they cause starts a pass of
    // its own.
    --m_layoutLock;
    syncCurrentRow();
    updateVerticalBar();
    updateHorizontalBar();
    viewport()->update();
    updateEditor();
}

// With a title height of 17 and a pitch of 18, row 2 starts at 18 + 2 * 18 = 54.
int TDBGrid::rowTop(int row) const {
    const int top = (m_options & dgTitles) ? m_titleRowHeight + kLineWidth : 0;
    return top + row * rowPitch();
}

int TDBGrid::visibleRowCount() const {
    const int height = viewport()->height();
    // The line under the title is not subtracted, so a last row counts even when just its bottom
    // line is cut off. At height 197, (197 - 17) / 18 = 10, and row 9 fills pixels 180 to 196. The
    // minimum of 1 covers a viewport too low for any row.
    return std::max(1, (height - m_titleRowHeight) / rowPitch());
}

void TDBGrid::updateRowCount() {
    const int before = m_rowCount;
    TDataSet* ds = dataSet();
    if (ds != nullptr && !ds->isEmpty() && m_windowShown) {
        // The buffer count is set before windowRowCount() is read, so the count reflects the new
        // window size.
        m_link.setBufferCount(visibleRowCount());
        m_rowCount = std::max(1, ds->windowRowCount());
        syncCurrentRow();
    } else {
        m_rowCount = 1;
        m_currentRow = 0;
    }
    if (m_rowCount != before) {
        viewport()->update();
    }
}

void TDBGrid::syncCurrentRow() {
    TDataSet* ds = dataSet();
    // A negative active row, like a closed dataset, counts as row 0.
    const int row = (ds != nullptr && ds->activeRow() >= 0) ? ds->activeRow() : 0;
    if (row != m_currentRow) {
        hideEditor();  // the current cell changed
        invalidateRow(m_currentRow);
        m_currentRow = row;
        invalidateRow(m_currentRow);
    }
}

// A positive distance means the window moved towards later records, so the painted rows shift up;
// 0 means that just the current row may have changed.
void TDBGrid::followDataSet(int distance) {
    TDataSet* ds = dataSet();
    if (ds == nullptr) {
        return;
    }
    if (ds->windowRowCount() > m_rowCount) {
        updateRowCount();
    }
    updateVerticalBar();
    const int oldRow = m_currentRow;
    syncCurrentRow();
    // syncCurrentRow() repaints nothing when the row index is unchanged, yet the record in that
    // row may differ, so both rows are marked here.
    invalidateRow(oldRow);
    invalidateRow(m_currentRow);
    if (distance == 0) {
        return;
    }
    // Scrolling a rectangle of the viewport does not move child widgets, so an open editor would
    // stay over the wrong record.
    hideEditor();
    // After such a move no painted row can be reused.
    if (std::abs(distance) >= visibleRowCount() || std::abs(distance) >= m_rowCount) {
        viewport()->update();
        return;
    }
    // Shift what is painted and paint only the rows that came into view, and the rows that
    // held and now hold the glyph and the highlight.
    const QRect rows(0, rowTop(0), viewport()->width(), m_rowCount * rowPitch());
    viewport()->scroll(0, -distance * rowPitch(), rows);
    if (distance > 0) {
        // For 10 rows and a distance of 1, the pixels move up 18 and row 9 is painted anew.
        for (int r = m_rowCount - distance; r < m_rowCount; ++r) {
            invalidateRow(r);
        }
    } else {
        for (int r = 0; r < -distance; ++r) {
            invalidateRow(r);
        }
    }
    // The old highlight moved with the pixels: drawn in row 9, after a distance of 1 it stands in
    // row 8. A result outside the rows is ignored by invalidateRow().
    invalidateRow(oldRow - distance);
    invalidateRow(m_currentRow);
}

void TDBGrid::invalidateRow(int row) {
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    viewport()->update(QRect(0, rowTop(row), viewport()->width(), rowPitch()));
}

void TDBGrid::invalidateIndicator(int row) {
    if (row < 0 || row >= m_rowCount) {
        return;
    }
    viewport()->update(QRect(0, rowTop(row), kIndicatorWidth + kLineWidth, rowPitch()));
}

void TDBGrid::invalidateColumn(int dataColumn) {
    const int g = dataColumn + indicatorOffset();
    // Covers the full height, title included, and the grid line to the right of the column.
    viewport()->update(QRect(gridColumnX(g), 0, gridColumnWidth(g) + kLineWidth,
                             viewport()->height()));
}

TDBGrid::Glyph TDBGrid::currentGlyph() const {
    TDataSet* ds = dataSet();
    if (ds == nullptr) {
        return Glyph::None;
    }
    switch (ds->state()) {
    case DataSetState::Edit: return Glyph::Edit;
    case DataSetState::Insert: return Glyph::Insert;
    default: return Glyph::Arrow;
    }
}

QRect TDBGrid::cellRect(int row, int column) const {
    // Column -1 maps to grid column 0, which is the indicator when that option is on. The returned
    // rectangle leaves out the grid lines.
    const int g = column < 0 ? 0 : column + indicatorOffset();
    const int x = gridColumnX(g);
    const int w = gridColumnWidth(g);
    if (row < 0) {
        return QRect(x, 0, w, m_titleRowHeight);
    }
    return QRect(x, rowTop(row), w, m_dataRowHeight);
}

// ---------------------------------------------------------------- events

bool TDBGrid::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Resize:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: gridAccessibleChanged(*this); break;
    default: break;
    }
    // The row count comes first because the bars and the editor's place depend on it.
    if (event->type() == QEvent::Resize) {
        updateRowCount();
        updateVerticalBar();
        updateHorizontalBar();
        placeEditor();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void TDBGrid::resizeEvent(QResizeEvent* event) { QAbstractScrollArea::resizeEvent(event); }

void TDBGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Later shows skip this, as resize events keep the count current from then on.
    if (!m_windowShown) {
        // The grid's window exists now: count the rows and size the record window.
        m_windowShown = true;
        updateRowCount();
        updateVerticalBar();
        updateHorizontalBar();
        syncCurrentRow();
    }
}

bool TDBGrid::focusNextPrevChild(bool next) {
    (void)next;
    // Returning false makes Qt deliver Tab to keyPressEvent() instead of moving the focus.
    return false;  // Tab stays in the grid
}

void TDBGrid::focusInEvent(QFocusEvent* event) {
    gridAccessibleChanged(*this);
    QAbstractScrollArea::focusInEvent(event);
    invalidateRow(m_currentRow);
    if (m_editorMode) {
        updateEditor();  // editor mode is on: the editor comes back over the current cell
    }
}

void TDBGrid::focusOutEvent(QFocusEvent* event) {
    gridAccessibleChanged(*this);
    QAbstractScrollArea::focusOutEvent(event);
    invalidateRow(m_currentRow);
    // Switching windows or opening a popup does not count as leaving, so focusLeaving() isn't
    // called then. Otherwise Qt has already set the new focus widget, which may be null.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason) {
        focusLeaving(QApplication::focusWidget());
    }
}

// Left empty so that a change of a bar's value moves no pixels; the bars' actions arrive through
// the connections made in the constructor.
void TDBGrid::scrollContentsBy(int dx, int dy) {
    // The bars are driven by the dataset and by columns, never by pixel offsets.
    (void)dx;
    (void)dy;
}

bool TDBGrid::takeFocus() {
    const auto focused = [this] {
        QWidget* f = QApplication::focusWidget();
        // The first test also keeps a missing editor from matching when no widget has the focus.
        return f != nullptr && (f == this || f == static_cast<QWidget*>(m_editor));
    };
    if (!focused()) {
        if (focusRefusedJustNow(this)) {
            return false;  // the other grid has just refused (the click's own focus change)
        }
        setFocus(Qt::MouseFocusReason);
    }
    // Asked again because a focus handler may have sent the focus elsewhere during setFocus().
    return focused();
}

}  // namespace firma::ui
