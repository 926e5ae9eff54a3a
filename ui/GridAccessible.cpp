/*
 * Presents a data grid to accessibility clients as a table of column headers, row headers and
 * cells, plus the in-place editor while it is shown. Children store just a kind, a row and a
 * column, and read the rest through the table's interface when asked. gridAccessibleChanged()
 * schedules an announcement, in which announce() compares a new snapshot with the previous one and
 * sends events for the differences. gridAccessibleGone() cuts the interface and its children off
 * from the grid. The editor has its own interface, which finds the table's through the same
 * registry.
 */
#include "ui/GridAccessible.h"

#include <QFontMetrics>
#include <QMetaObject>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <exception>
#include <unordered_map>

#include "data/Field.h"
#include "data/Table.h"
#include "ui/Accessibility.h"
#include "ui/DBGrid.h"
#include "ui/InplaceEditor.h"
#include "ui/WindowAccessible.h"

namespace firma::ui {

namespace {

// At most one announcement per this many milliseconds: every key of a held key repeating up to
// 40 times a second is announced, a faster burst by where it stopped.
constexpr qint64 kAnnounceInterval = 25;

// The live grids' interfaces.
std::unordered_map<const TDBGrid*, GridAccessible*>& registry() {
    // The map does not own the interfaces. Each GridAccessible enters itself in its constructor
    // and is taken out by gone() or by its destructor.
    static std::unordered_map<const TDBGrid*, GridAccessible*> map;
    return map;
}

// Runs `read` and answers `fallback` should it raise: nothing may escape into the bridge.
template <typename T, typename F>
T guarded(T fallback, F&& read) noexcept {
    try {
        return read();
    } catch (...) {
        return fallback;
    }
}

}  // namespace

// ================================================================== hooks

void gridAccessibleChanged(TDBGrid& grid) noexcept {
    // A grid without an interface costs one map lookup here and nothing more.
    if (GridAccessible* table = GridAccessible::find(grid)) {
        table->changed();
    }
}

void gridAccessibleGone(TDBGrid& grid) noexcept {
    if (GridAccessible* table = GridAccessible::find(grid)) {
        table->gone();
    }
}

// ================================================================== the table's children

GridChildAccessible::GridChildAccessible(GridAccessible& table, Kind kind, int row, int column)
    : m_table(&table), m_kind(kind), m_row(row), m_column(column) {}

// Marks the child as a place outside the table. Nothing resets the mark, so isValid() stays false
// even if the row and column later come into range.
void GridChildAccessible::placeSpare(int row, int column) {
    m_spare = true;
    m_row = row;
    m_column = column;
}

// The place is checked against the present counts, so a child turns invalid without being told. A
// cell on row 4 is valid while there are 5 rows and invalid once there are 3.
bool GridChildAccessible::isValid() const {
    if (m_table == nullptr || m_spare || !m_table->isValid()) {
        return false;
    }
    const int rows = m_table->rowCountNow();
    const int columns = m_table->columnCountNow();
    switch (m_kind) {
    case Kind::ColumnHeader: return m_column >= 0 && m_column < columns;
    case Kind::RowHeader: return m_row >= 0 && m_row < rows;
    case Kind::Cell: return m_row >= 0 && m_row < rows && m_column >= 0 && m_column < columns;
    }
    return false;
}

QWindow* GridChildAccessible::window() const {
    return m_table != nullptr ? m_table->window() : nullptr;
}

QAccessibleInterface* GridChildAccessible::childAt(int x, int y) const {
    (void)x;
    (void)y;
    return nullptr;
}

QAccessibleInterface* GridChildAccessible::parent() const { return m_table; }

QAccessibleInterface* GridChildAccessible::child(int index) const {
    (void)index;
    return nullptr;
}

int GridChildAccessible::childCount() const { return 0; }

int GridChildAccessible::indexOfChild(const QAccessibleInterface* child) const {
    (void)child;
    return -1;
}

QString GridChildAccessible::text(QAccessible::Text t) const {
    if (!isValid()) {
        return {};
    }
    switch (m_kind) {
    case Kind::ColumnHeader:
        return t == QAccessible::Name ? m_table->columnTitle(m_column) : QString();
    case Kind::RowHeader:
        // The row's state is the header's name and the record number its description, which is why
        // announce() reports a change of state as NameChanged on the row header.
        if (t == QAccessible::Name) {
            return m_table->rowState(m_row);
        }
        return t == QAccessible::Description ? m_table->recordText(m_row) : QString();
    case Kind::Cell:
        return (t == QAccessible::Name || t == QAccessible::Value)
                   ? m_table->cellText(m_row, m_column)
                   : QString();
    }
    return {};
}

void GridChildAccessible::setText(QAccessible::Text t, const QString& text) {
    // The cells change only by the keys, through the grid's checks.
    (void)t;
    (void)text;
}

QRect GridChildAccessible::rect() const {
    if (!isValid()) {
        return {};
    }
    switch (m_kind) {
    // Row -1 stands for the title line, and column -1 below for the strip with the row headers.
    case Kind::ColumnHeader: return m_table->cellScreenRect(-1, m_column);
    case Kind::RowHeader: return m_table->cellScreenRect(m_row, -1);
    case Kind::Cell: return m_table->cellScreenRect(m_row, m_column);
    }
    return {};
}

QAccessible::Role GridChildAccessible::role() const {
    switch (m_kind) {
    case Kind::ColumnHeader: return QAccessible::ColumnHeader;
    case Kind::RowHeader: return QAccessible::RowHeader;
    case Kind::Cell: return QAccessible::Cell;
    }
    return QAccessible::Cell;
}

QAccessible::State GridChildAccessible::state() const {
    QAccessible::State s;
    if (!isValid()) {
        s.invalid = true;
        return s;
    }
    const QRect r = rect();
    const QRect view = m_table->cellScreenRect(-2, -2);  // the grid's viewport
    // Both rectangles are in screen coordinates. A cell that is partly scrolled out still
    // intersects the viewport and so stays visible.
    if (!view.intersects(r)) {
        s.invisible = true;
        s.offscreen = true;
    }
    if (m_kind != Kind::Cell) {
        s.readOnly = true;
        return s;
    }
    s.focusable = true;
    s.selectable = true;
    const bool current = m_table->isCurrentCell(m_row, m_column);
    // Focus and selection differ: while the in-place editor has the keyboard, the current cell is
    // still selected but no longer focused.
    s.focused = current && m_table->cellFocused();
    s.selected = current && m_table->cellHighlighted();
    if (m_table->columnEditable(m_column)) {
        s.editable = true;
    } else {
        s.readOnly = true;
    }
    return s;
}

void* GridChildAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableCellInterface && m_kind == Kind::Cell) {
        // The cast is needed because the result travels as a void pointer: the client reads it as
        // this base class, whose address within the object may differ from that of the child
        // itself.
        return static_cast<QAccessibleTableCellInterface*>(this);
    }
    return nullptr;
}

bool GridChildAccessible::isSelected() const {
    return isValid() && m_kind == Kind::Cell && m_table->isCurrentCell(m_row, m_column) &&
           m_table->cellHighlighted();
}

QList<QAccessibleInterface*> GridChildAccessible::columnHeaderCells() const {
    if (m_table == nullptr || m_kind != Kind::Cell) {
        return {};
    }
    // childFor() hands out the same cached object that child() returns, so a client can match the
    // header it gets here with the one it met while walking the table. For a column that does not
    // exist it gives nullptr, and the list stays empty.
    if (QAccessibleInterface* header =
            m_table->childFor(Kind::ColumnHeader, 0, m_column)) {
        return {header};
    }
    return {};
}

QList<QAccessibleInterface*> GridChildAccessible::rowHeaderCells() const {
    if (m_table == nullptr || m_kind != Kind::Cell) {
        return {};
    }
    if (QAccessibleInterface* header = m_table->childFor(Kind::RowHeader, m_row, 0)) {
        return {header};
    }
    return {};
}

QAccessibleInterface* GridChildAccessible::table() const { return m_table; }

// ================================================================== the table

GridAccessible::GridAccessible(TDBGrid* grid)
    : QAccessibleWidget(grid, QAccessible::Table), m_grid(grid) {
    registry()[grid] = this;
    changed();  // the first announcement takes what the grid shows now
}

GridAccessible::~GridAccessible() {
    dropChildren();
    auto& map = registry();
    // Searched by value, not by grid: after gone() the entry is already out, and an entry that
    // meanwhile belongs to another interface of the same grid must stay.
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second == this) {
            map.erase(it);
            break;
        }
    }
}

GridAccessible* GridAccessible::find(const TDBGrid& grid) {
    auto& map = registry();
    const auto it = map.find(&grid);
    return it == map.end() ? nullptr : it->second;
}

// The methods below go through this accessor, so after gone() they see nullptr and give their
// empty answers even if the widget still exists.
TDBGrid* GridAccessible::grid() const { return m_gone ? nullptr : m_grid.data(); }

void GridAccessible::gone() {
    // Set before the children are dropped: childFor() then refuses to make new ones if a client
    // asks during the deletion.
    m_gone = true;
    dropChildren();
    // Reads m_grid directly, because grid() already answers nullptr at this point.
    registry().erase(m_grid.data());
}

bool GridAccessible::isValid() const {
    return !m_gone && m_grid != nullptr && QAccessibleWidget::isValid();
}

void GridAccessible::dropChildren() {
    std::map<Key, GridChildAccessible*> children;
    // The map is emptied before anything is deleted, so a request that comes in during the
    // deletion fills a new map and not the one being walked.
    children.swap(m_children);
    if (m_spare != nullptr) {
        // childFor() stores no negative row or column, so this key cannot collide with a real
        // child's.
        children[Key(-1, -1, -1)] = m_spare;
        m_spare = nullptr;
    }
    for (auto& [key, child] : children) {
        // Cut off first: a child that is asked something while it is being deleted finds no table
        // and reports itself invalid.
        child->m_table = nullptr;
        if (const QAccessible::Id id = QAccessible::uniqueId(child)) {
            // Registered interfaces belong to Qt's accessibility cache, so they are deleted
            // through their id and never with a plain delete.
            QAccessible::deleteAccessibleInterface(id);
        }
    }
}

// Merges bursts of changes: while one announcement is pending, further calls return at once, and
// announce() reads the state that holds when it runs.
void GridAccessible::changed() {
    TDBGrid* g = grid();
    if (g == nullptr || m_scheduled) {
        return;
    }
    m_scheduled = true;
    // In the next turn of the event loop, or once the interval since the last announcement is
    // over.
    const qint64 since = m_lastAnnounced.isValid() ? m_lastAnnounced.elapsed() : kAnnounceInterval;
    // If the last announcement was 10 ms ago, the wait is 25 - 10 = 15 ms. After 40 ms the
    // difference is -15, which becomes 0. Before the first announcement the interval counts as
    // already over, which also gives 0.
    const int wait = static_cast<int>(std::max<qint64>(0, kAnnounceInterval - since));
    QPointer<TDBGrid> target(g);
    // The timer holds the grid and not this interface, which may be deleted or replaced before the
    // timer fires; the current one is looked up then. With the grid as context, the timer is also
    // dropped when the grid is destroyed.
    QTimer::singleShot(wait, g, [target] {
        if (target != nullptr) {
            if (GridAccessible* table = find(*target)) {
                table->announce();
            }
        }
    });
}

GridAccessible::Shown GridAccessible::shownNow() const {
    Shown now;
    TDBGrid* g = grid();
    if (g == nullptr) {
        return now;
    }
    // Columns are compared by their field pointers, so a changed order or a swapped field counts
    // as a changed window.
    for (const GridColumn& column : g->columns()) {
        now.columns.push_back(column.field);
    }
    TDataSet* ds = g->dataSet();
    now.open = ds != nullptr;
    if (ds == nullptr) {
        return now;
    }
    const RecordWindow& window = ds->recordWindow();
    const int rows = rowCountNow();
    for (int r = 0; r < rows; ++r) {
        const WindowRow& row = window.row(r);
        // Rows are identified by record and not by text. Scrolling from rowids 1, 2, 3 to 2, 3, 4
        // changes the list although the row count stays the same, whereas an edit in place does
        // not.
        now.rows.emplace_back(row.bookmark.rowid, row.isNew());
    }
    now.state = ds->state();
    // Without rows there is no current cell to describe, and announce() stops early because no row
    // number lies below a count of 0.
    if (rows > 0) {
        now.currentRow = g->currentRow();
        now.currentColumn = g->currentColumn();
        now.currentText = cellText(now.currentRow, now.currentColumn);
    }
    now.focused = cellFocused();
    return now;
}

void GridAccessible::send(QAccessibleInterface* iface, QAccessible::Event type) const {
    // Callers pass the result of childFor() straight on, and that is nullptr for a place that does
    // not exist.
    if (iface == nullptr) {
        return;
    }
    QAccessibleEvent event(iface, type);
    QAccessible::updateAccessibility(&event);
}

void GridAccessible::announce() {
    // Cleared first, so that a change reported while this announcement is being sent schedules the
    // next one and is not lost.
    m_scheduled = false;
    m_lastAnnounced.start();
    if (grid() == nullptr) {
        return;
    }
    // If reading the dataset raises, the snapshot is an empty one without rows, and the comparison
    // below goes on with that.
    Shown now = guarded(Shown{}, [this] { return shownNow(); });
    const bool windowChanged =
        now.open != m_shown.open || now.rows != m_shown.rows || now.columns != m_shown.columns;
    if (windowChanged) {
        dropChildren();  // other records stand on the rows now: a reader meets new cells
    }
    const Shown before = std::move(m_shown);
    m_shown = now;
    // Tested only after the snapshot is stored and old children are dropped. A client that
    // connects later is therefore not told of changes from before its time.
    if (!QAccessible::isActive()) {
        return;
    }
    // The snapshot's position is checked against the live counts, because childFor() will look it
    // up in the grid as it is now.
    const bool hasCurrent = now.currentRow >= 0 && now.currentRow < rowCountNow() &&
                            now.currentColumn >= 0 && now.currentColumn < columnCountNow();
    if (!hasCurrent) {
        return;
    }
    using Kind = GridChildAccessible::Kind;
    // The row header's name follows the grid's glyph, for instance from "current" to "being
    // edited" when an edit begins.
    if (now.state != before.state) {
        send(childFor(Kind::RowHeader, now.currentRow, 0), QAccessible::NameChanged);
    }
    // A changed window counts as a move even if the numbers are equal: after scrolling, row 2 may
    // still be current but show another record, and its child object is a new one.
    const bool moved = windowChanged || now.currentRow != before.currentRow ||
                       now.currentColumn != before.currentColumn;
    GridChildAccessible* cell = childFor(Kind::Cell, now.currentRow, now.currentColumn);
    if (now.focused != before.focused) {
        // The highlight comes and goes with the focus: the current cell is selected or not.
        send(cell, now.focused ? QAccessible::SelectionAdd : QAccessible::SelectionRemove);
    }
    // A move within a focused grid sends Focus alone. Gaining the focus in place sends
    // SelectionAdd above and then Focus. A move in a grid without the focus sends neither.
    if (now.focused && (moved || !before.focused)) {
        // The new cell has the focus; that the old one lost it (and the highlight with it), the
        // focus change itself tells, without a further event on every move.
        send(cell, QAccessible::Focus);
    } else if (!moved && now.currentText != before.currentText) {
        send(cell, QAccessible::NameChanged);  // a post, a cancel or a written cell
    }
}

// --- what the children read

int GridAccessible::columnCountNow() const {
    TDBGrid* g = grid();
    return g != nullptr ? static_cast<int>(g->columns().size()) : 0;
}

// The smaller of the records in the dataset's window and the grid's own row count: with 10 records
// and 7 grid rows it is 7. Row numbers throughout this interface count from the top of that window
// and not from the start of the table.
int GridAccessible::rowCountNow() const {
    TDBGrid* g = grid();
    TDataSet* ds = g != nullptr ? g->dataSet() : nullptr;
    if (ds == nullptr) {
        return 0;
    }
    return std::max(0, std::min(ds->windowRowCount(), g->rowCount()));
}

QString GridAccessible::columnTitle(int column) const {
    TDBGrid* g = grid();
    // The range check matters because clients may pass any number and the vector access below does
    // not check it. A column without a field has an empty title.
    if (g == nullptr || column < 0 || column >= columnCountNow()) {
        return {};
    }
    const TField* field = g->columns()[static_cast<std::size_t>(column)].field;
    return field != nullptr ? QString::fromStdString(field->displayName()) : QString();
}

QString GridAccessible::cellText(int row, int column) const {
    TDBGrid* g = grid();
    if (g == nullptr || row < 0 || row >= rowCountNow() || column < 0 ||
        column >= columnCountNow()) {
        return {};
    }
    TDataSet* ds = g->dataSet();
    const TField* field = g->columns()[static_cast<std::size_t>(column)].field;
    if (ds == nullptr || field == nullptr) {
        return {};
    }
    // Clients call this directly, so a value that cannot be read becomes an empty text and the
    // exception stops here.
    return guarded(QString(), [&] { return QString::fromStdString(ds->displayTextAt(*field, row)); });
}

QString GridAccessible::rowState(int row) const {
    TDBGrid* g = grid();
    // The glyph belongs to the current record, so every other row has an empty state.
    if (g == nullptr || row < 0 || row >= rowCountNow() || row != g->currentRow()) {
        return {};
    }
    switch (g->currentGlyph()) {
    case TDBGrid::Glyph::Arrow: return QStringLiteral("current");
    case TDBGrid::Glyph::Edit: return QStringLiteral("being edited");
    case TDBGrid::Glyph::Insert: return QStringLiteral("being inserted");
    case TDBGrid::Glyph::None: break;
    }
    return {};
}

QString GridAccessible::recordText(int row) const {
    TDBGrid* g = grid();
    TDataSet* ds = g != nullptr ? g->dataSet() : nullptr;
    if (ds == nullptr || row < 0 || row >= rowCountNow()) {
        return {};
    }
    const WindowRow& windowRow = ds->recordWindow().row(row);
    if (windowRow.isNew()) {
        return QStringLiteral("new record");
    }
    // A dataset that is not sequenced, or a row without a positive number, has no position worth
    // telling, so the text stays empty.
    if (!ds->isSequenced() || windowRow.seq <= 0) {
        return {};
    }
    const std::int64_t count = ds->knownRecordCount();
    // The count is added only when it is known: row number 3 gives "record 3 of 12" with a count
    // of 12 and just "record 3" with a count of 0.
    if (count <= 0) {
        return QStringLiteral("record %1").arg(windowRow.seq);
    }
    return QStringLiteral("record %1 of %2").arg(windowRow.seq).arg(count);
}

QRect GridAccessible::cellScreenRect(int row, int column) const {
    TDBGrid* g = grid();
    if (g == nullptr) {
        return {};
    }
    QWidget* view = g->viewport();
    // The pair (-2, -2) selects the whole viewport. Both branches give viewport coordinates, so
    // one mapping to the screen serves headers, cells and the viewport, and state() can compare
    // the results.
    const QRect local = (row == -2 && column == -2) ? view->rect() : g->cellRect(row, column);
    return QRect(view->mapToGlobal(local.topLeft()), local.size());
}

bool GridAccessible::isCurrentCell(int row, int column) const {
    TDBGrid* g = grid();
    return g != nullptr && g->dataSet() != nullptr && row == g->currentRow() &&
           column == g->currentColumn();
}

bool GridAccessible::cellHighlighted() const {
    TDBGrid* g = grid();
    if (g == nullptr) {
        return false;
    }
    const TInplaceEdit* editor = g->inplaceEditor();
    // The editor counts too, because typing in it still works on the current cell. With
    // dgAlwaysShowSelection the cell stays highlighted wherever the focus is.
    return g->hasFocus() || (editor != nullptr && editor->hasFocus()) ||
           (g->options() & dgAlwaysShowSelection) != 0;
}

// False while the in-place editor has the keyboard; the focus is then reported by the editor's own
// interface.
bool GridAccessible::cellFocused() const {
    TDBGrid* g = grid();
    return g != nullptr && g->hasFocus();
}

bool GridAccessible::columnEditable(int column) const {
    TDBGrid* g = grid();
    TDataSet* ds = g != nullptr ? g->dataSet() : nullptr;
    // All conditions must hold together: a dataset that can be modified, an existing column that
    // is not read-only, and the grid's dgEditing option.
    return ds != nullptr && ds->canModify() && column >= 0 && column < columnCountNow() &&
           !g->columnReadOnly(column) && (g->options() & dgEditing) != 0;
}

// Makes children on demand and caches them, so a place keeps the same object until dropChildren()
// runs. Events, indexes and header lookups all rely on that identity.
GridChildAccessible* GridAccessible::childFor(GridChildAccessible::Kind kind, int row,
                                              int column) const {
    using Kind = GridChildAccessible::Kind;
    if (grid() == nullptr) {
        return nullptr;
    }
    const int rows = rowCountNow();
    const int columns = columnCountNow();
    if (kind == Kind::ColumnHeader) {
        // The coordinate a header does not use is set to 0, so that there is one key, and so one
        // object, per header.
        row = 0;
    } else if (kind == Kind::RowHeader) {
        column = 0;
    }
    // Column headers skip the row check because the titles are there even when the table has no
    // rows.
    if ((kind != Kind::ColumnHeader && (row < 0 || row >= rows)) || column < 0 ||
        column >= columns) {
        return nullptr;
    }
    const Key key(static_cast<int>(kind), row, column);
    if (const auto it = m_children.find(key); it != m_children.end()) {
        return it->second;
    }
    auto* child = new GridChildAccessible(*const_cast<GridAccessible*>(this), kind, row, column);
    // Gives the child the id by which clients refer to it, and hands its ownership to Qt's cache.
    QAccessible::registerAccessibleInterface(child);
    m_children[key] = child;
    return child;
}

// The order is: column headers, then for each row its header followed by its cells. With 3 columns
// the titles are 0 to 2, the header of row 1 is 3 + 1 * 4 = 7, and cell (1, 2) is 7 + 1 + 2 = 10.
// The arguments are not checked, so callers pass places that exist.
int GridAccessible::indexOfChildAt(GridChildAccessible::Kind kind, int row, int column) const {
    using Kind = GridChildAccessible::Kind;
    const int columns = columnCountNow();
    switch (kind) {
    case Kind::ColumnHeader: return column;
    case Kind::RowHeader: return columns + row * (columns + 1);
    case Kind::Cell: return columns + row * (columns + 1) + 1 + column;
    }
    return -1;
}

QAccessibleInterface* GridAccessible::editorInterface() const {
    TDBGrid* g = grid();
    // The editor is a child only while it is shown, so the child count changes by one when it
    // appears or disappears.
    if (g == nullptr || !g->editorShown()) {
        return nullptr;
    }
    return QAccessible::queryAccessibleInterface(g->inplaceEditor());
}

// --- QAccessibleInterface

QAccessibleInterface* GridAccessible::parent() const {
    if (TDBGrid* g = grid()) {
        // The window's interface is preferred to the Qt parent widget, which is used only when
        // there is none.
        if (QAccessibleInterface* window = windowInterfaceFor(*g)) {
            return window;
        }
    }
    return QAccessibleWidget::parent();
}

int GridAccessible::childCount() const {
    if (grid() == nullptr) {
        return 0;
    }
    const int columns = columnCountNow();
    // Must agree with child() and indexOfChild(): 3 columns and 5 rows give 3 + 5 * 4 = 23
    // children, or 24 with the editor.
    return columns + rowCountNow() * (columns + 1) + (editorInterface() != nullptr ? 1 : 0);
}

QAccessibleInterface* GridAccessible::child(int index) const {
    using Kind = GridChildAccessible::Kind;
    if (grid() == nullptr || index < 0) {
        return nullptr;
    }
    const int columns = columnCountNow();
    const int rows = rowCountNow();
    if (index < columns) {
        return childFor(Kind::ColumnHeader, 0, index);
    }
    // The reverse of indexOfChildAt(). With 3 columns, index 10 gives 7, so the row is 7 / 4 = 1
    // and k is 7 % 4 = 3, which is the cell in column 2; k of 0 is the row header.
    const int inRows = index - columns;
    if (inRows < rows * (columns + 1)) {
        const int row = inRows / (columns + 1);
        const int k = inRows % (columns + 1);
        return k == 0 ? childFor(Kind::RowHeader, row, 0) : childFor(Kind::Cell, row, k - 1);
    }
    // The one index after the last row belongs to the editor; the answer is nullptr while it is
    // hidden.
    if (inRows == rows * (columns + 1)) {
        return editorInterface();
    }
    return nullptr;
}

int GridAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child == nullptr || grid() == nullptr) {
        return -1;
    }
    if (const auto* own = dynamic_cast<const GridChildAccessible*>(child)) {
        // A child of another table, one cut off by dropChildren() or the spare cell has no index
        // here.
        if (own->m_table != this || !own->isValid()) {
            return -1;
        }
        return indexOfChildAt(own->kind(), own->row(), own->column());
    }
    if (child == editorInterface()) {
        return columnCountNow() + rowCountNow() * (columnCountNow() + 1);
    }
    return -1;
}

QAccessibleInterface* GridAccessible::focusChild() const {
    TDBGrid* g = grid();
    if (g == nullptr) {
        return nullptr;
    }
    // The editor is asked first: while it has the keyboard the grid itself has no focus, and the
    // next test would answer that nothing is focused.
    if (QAccessibleInterface* editor = editorInterface(); editor != nullptr && editor->state().focused) {
        return editor;
    }
    if (!g->hasFocus()) {
        return nullptr;
    }
    return childFor(GridChildAccessible::Kind::Cell, g->currentRow(), g->currentColumn());
}

QList<QPair<QAccessibleInterface*, QAccessible::Relation>> GridAccessible::relations(
    QAccessible::Relation match) const {
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> list;
    TDBGrid* g = grid();
    if (g == nullptr) {
        return list;
    }
    // match is a set of flags, so a request for several relations still gets the label.
    if (match & QAccessible::Label) {
        if (QWidget* label = captionLabelFor(*g)) {
            if (QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label)) {
                list.append({iface, QAccessible::Label});
            }
        }
    }
    return list;
}

QString GridAccessible::text(QAccessible::Text t) const {
    TDBGrid* g = grid();
    if (g == nullptr) {
        return {};
    }
    // A dataset that is not a TTable leaves the table name empty, and the fallbacks below take
    // over.
    const auto* table = dynamic_cast<const TTable*>(g->dataLink().dataSet());
    const QString tableName =
        table != nullptr ? QString::fromStdString(table->tableName()) : QString();
    switch (t) {
    case QAccessible::Name: {
        // The caption label comes first, then the table's name, then the grid's component name, so
        // a grid without a label still has a name where one of these is set.
        if (QWidget* label = captionLabelFor(*g)) {
            return captionOf(*label);
        }
        return tableName.isEmpty() ? QString::fromStdString(g->name()) : tableName;
    }
    case QAccessible::Description: {
        // The table, and the current record's number and the record count where known.
        QString text = tableName;
        // For a table named Orders this gives "Orders, record 3 of 12", or "Orders, no records"
        // when it is empty. With no dataset from the grid the table name stands alone.
        if (g->dataSet() != nullptr && rowCountNow() > 0) {
            const QString record = recordText(g->currentRow());
            if (!record.isEmpty()) {
                text += (text.isEmpty() ? QString() : QStringLiteral(", ")) + record;
            }
        } else if (g->dataSet() != nullptr) {
            text += (text.isEmpty() ? QString() : QStringLiteral(", ")) +
                    QStringLiteral("no records");
        }
        return text;
    }
    default: return QAccessibleWidget::text(t);
    }
}

QAccessible::State GridAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    s.focusable = true;
    return s;
}

void* GridAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TableInterface) {
        return static_cast<QAccessibleTableInterface*>(this);
    }
    return QAccessibleWidget::interface_cast(type);
}

// --- actions

QStringList GridAccessible::actionNames() const {
    TDBGrid* g = grid();
    if (g == nullptr || !g->isEnabled() || !g->isVisible()) {
        return {};
    }
    return {QAccessibleActionInterface::setFocusAction()};
}

void GridAccessible::doAction(const QString& actionName) {
    TDBGrid* g = grid();
    if (g == nullptr || actionName != QAccessibleActionInterface::setFocusAction()) {
        return;
    }
    // In the next turn of the event loop, not inside the client's call: leaving the other grid
    // may show a message (a rejected text), and the client should have its answer first.
    QPointer<TDBGrid> target(g);
    QMetaObject::invokeMethod(
        g,
        [target] {
            // Checked again, because the grid may have been destroyed, disabled or hidden between
            // the client's request and this turn of the event loop.
            if (target != nullptr && target->isEnabled() && target->isVisible()) {
                // A widget holds the keyboard only in the active window, so the window is
                // activated before the focus is set.
                target->activateWindow();
                target->setFocus(Qt::OtherFocusReason);
            }
        },
        Qt::QueuedConnection);
}

QStringList GridAccessible::keyBindingsForAction(const QString& actionName) const {
    (void)actionName;
    return {};
}

// --- QAccessibleTableInterface

QAccessibleInterface* GridAccessible::caption() const {
    TDBGrid* g = grid();
    QWidget* label = g != nullptr ? captionLabelFor(*g) : nullptr;
    return label != nullptr ? QAccessible::queryAccessibleInterface(label) : nullptr;
}

QAccessibleInterface* GridAccessible::cellAt(int row, int column) const {
    if (GridChildAccessible* cell = childFor(GridChildAccessible::Kind::Cell, row, column)) {
        return cell;
    }
    // A place outside the table: the spare cell, so that a caller that does not check gets an
    // answer that says nothing.
    if (m_spare == nullptr) {
        m_spare = new GridChildAccessible(*const_cast<GridAccessible*>(this),
                                          GridChildAccessible::Kind::Cell, -1, -1);
        QAccessible::registerAccessibleInterface(m_spare);
    }
    // One object serves all places outside the table, so an earlier answer moves along: after
    // asking for two such places, both pointers show the second.
    m_spare->placeSpare(row, column);
    return m_spare;
}

int GridAccessible::selectedCellCount() const { return selectedCells().size(); }

QList<QAccessibleInterface*> GridAccessible::selectedCells() const {
    TDBGrid* g = grid();
    // The list holds at most the current cell, and only while it is highlighted, in line with the
    // selected state that the cell itself reports.
    if (g == nullptr || rowCountNow() == 0 || !cellHighlighted()) {
        return {};
    }
    if (QAccessibleInterface* cell =
            childFor(GridChildAccessible::Kind::Cell, g->currentRow(), g->currentColumn())) {
        return {cell};
    }
    return {};
}

QString GridAccessible::columnDescription(int column) const { return columnTitle(column); }

QString GridAccessible::rowDescription(int row) const { return recordText(row); }

// The selection is a single cell, so a column never counts as selected, not even in a table with
// one row.
bool GridAccessible::isColumnSelected(int column) const {
    (void)column;
    return false;
}

bool GridAccessible::isRowSelected(int row) const {
    (void)row;
    return false;
}

// Selecting through the interface would move the current record without the keys; the grid
// selects only its current cell, so these do nothing.
bool GridAccessible::selectRow(int row) {
    (void)row;
    return false;
}

bool GridAccessible::selectColumn(int column) {
    (void)column;
    return false;
}

bool GridAccessible::unselectRow(int row) {
    (void)row;
    return false;
}

bool GridAccessible::unselectColumn(int column) {
    (void)column;
    return false;
}

void GridAccessible::modelChange(QAccessibleTableModelChangeEvent* event) {
    (void)event;
    // The cached children may now stand for other rows or columns, so they are dropped, and the
    // next request makes new ones.
    dropChildren();
}

// ================================================================== the in-place editor

InplaceEditAccessible::InplaceEditAccessible(TInplaceEdit* editor)
    : QAccessibleWidget(editor, QAccessible::EditableText), m_grid(&editor->grid()) {}

TInplaceEdit* InplaceEditAccessible::editor() const {
    // The constructor accepts only a TInplaceEdit, so the cast fits. widget() turns null when the
    // editor is destroyed, which is why callers test isValid() first.
    return static_cast<TInplaceEdit*>(widget());
}

GridAccessible* InplaceEditAccessible::gridInterface() const {
    if (m_grid == nullptr) {
        return nullptr;
    }
    if (GridAccessible* table = GridAccessible::find(*m_grid)) {
        return table;
    }
    // Not asked for yet: make it (the factory registers it).
    return dynamic_cast<GridAccessible*>(QAccessible::queryAccessibleInterface(m_grid.data()));
}

bool InplaceEditAccessible::isValid() const {
    // The grid pointer is tested before gridInterface() is used. An editor whose table is no
    // longer valid counts as invalid too, even if its own widget still exists.
    return QAccessibleWidget::isValid() && m_grid != nullptr && gridInterface() != nullptr &&
           gridInterface()->isValid();
}

QAccessibleInterface* InplaceEditAccessible::parent() const {
    // Names the table as parent, to match GridAccessible::child(), which lists the editor as the
    // table's last child.
    if (GridAccessible* table = gridInterface()) {
        return table;
    }
    return QAccessibleWidget::parent();
}

QString InplaceEditAccessible::text(QAccessible::Text t) const {
    if (!isValid()) {
        return {};
    }
    switch (t) {
    // Read at the time of the call, so the editor takes the title of whichever column is current.
    case QAccessible::Name: return gridInterface()->columnTitle(m_grid->currentColumn());
    case QAccessible::Value: return editor()->text();
    default: return QAccessibleWidget::text(t);
    }
}

QAccessible::State InplaceEditAccessible::state() const {
    QAccessible::State s = QAccessibleWidget::state();
    if (!isValid()) {
        return s;
    }
    s.focusable = true;
    s.selectableText = true;
    if (editor()->isReadOnly()) {
        s.readOnly = true;
    } else {
        s.editable = true;
    }
    return s;
}

void* InplaceEditAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface) {
        return static_cast<QAccessibleTextInterface*>(this);
    }
    // No editable-text interface and no actions: the text changes by the keys only.
    return nullptr;
}

void InplaceEditAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    // Both offsets are already 0 here, so a refused request reads as an empty selection. A line
    // edit has at most one selection, hence index 0 only. The end is exclusive: "bc" selected in
    // "abcd" gives 1 and 3.
    if (!isValid() || selectionIndex != 0 || !editor()->hasSelectedText()) {
        return;
    }
    *startOffset = editor()->selectionStart();
    *endOffset = editor()->selectionEnd();
}

int InplaceEditAccessible::selectionCount() const {
    return isValid() && editor()->hasSelectedText() ? 1 : 0;
}

void InplaceEditAccessible::addSelection(int startOffset, int endOffset) {
    // There can be just one selection, so adding one replaces the present one.
    setSelection(0, startOffset, endOffset);
}

void InplaceEditAccessible::removeSelection(int selectionIndex) {
    if (isValid() && selectionIndex == 0) {
        editor()->deselect();
    }
}

void InplaceEditAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (!isValid() || selectionIndex != 0) {
        return;
    }
    const int length = editor()->text().size();
    // Offsets come from the client and are brought into the text first. With 5 characters, a
    // request for 2 to 9 becomes 2 to 5.
    startOffset = std::clamp(startOffset, 0, length);
    endOffset = std::clamp(endOffset, 0, length);
    // The box takes a start and a length, so 2 to 5 is passed as 2 and 3. If the end lies before
    // the start, the length is negative and the selection runs backwards.
    editor()->setSelection(startOffset, endOffset - startOffset);
}

int InplaceEditAccessible::cursorPosition() const {
    return isValid() ? editor()->cursorPosition() : 0;
}

void InplaceEditAccessible::setCursorPosition(int position) {
    if (isValid()) {
        editor()->setCursorPosition(std::clamp(position, 0, int(editor()->text().size())));
    }
}

QString InplaceEditAccessible::text(int startOffset, int endOffset) const {
    if (!isValid()) {
        return {};
    }
    const QString all = editor()->text();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    // A negative or too large end means the end of the text: in "hello", 1 to -1 gives "ello". An
    // end at or before the start gives an empty string.
    if (endOffset < 0 || endOffset > all.size()) {
        endOffset = int(all.size());
    }
    return endOffset > startOffset ? all.mid(startOffset, endOffset - startOffset) : QString();
}

int InplaceEditAccessible::characterCount() const {
    return isValid() ? int(editor()->text().size()) : 0;
}

QRect InplaceEditAccessible::characterRect(int offset) const {
    if (!isValid()) {
        return {};
    }
    // From the caret's rectangle, which the box tells, and the font's advances.
    const QString all = editor()->text();
    offset = std::clamp(offset, 0, int(all.size()));
    const QFontMetrics metrics(editor()->font());
    // The caret's rectangle already includes the box's horizontal scrolling, so positions are
    // measured from it. With characters 8 pixels wide and the caret at x 40 after 4 characters,
    // offset 1 lies at 40 + 8 - 32 = 16.
    const QRect caret = editor()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const int caretPos = editor()->cursorPosition();
    const int x = caret.x() + metrics.horizontalAdvance(all.left(offset)) -
                  metrics.horizontalAdvance(all.left(caretPos));
    // The position after the last character has no glyph to measure, so it gets a strip one pixel
    // wide.
    const int width = offset < all.size() ? metrics.horizontalAdvance(all.mid(offset, 1)) : 1;
    const QRect local(x, caret.y(), width, caret.height());
    return QRect(editor()->mapToGlobal(local.topLeft()), local.size());
}

int InplaceEditAccessible::offsetAtPoint(const QPoint& point) const {
    if (!isValid()) {
        return -1;
    }
    const int length = characterCount();
    // Tries the characters one by one in screen coordinates, as characterRect() returns them. The
    // end position is left out, so a point beyond the last character gives -1.
    for (int i = 0; i < length; ++i) {
        if (characterRect(i).contains(point)) {
            return i;
        }
    }
    return -1;
}

void InplaceEditAccessible::scrollToSubstring(int startIndex, int endIndex) {
    (void)startIndex;
    (void)endIndex;
}

// Reports the whole text as one run without attributes, so a client that steps from run to run
// gets from 0 to the end in one step.
QString InplaceEditAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    (void)offset;
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
}

}  // namespace firma::ui
