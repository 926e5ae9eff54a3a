// The accessible interfaces of a data grid: the table, its header and data cells, its in-place
// editor. Made by the factory of ui/Accessibility.h; see there for the tree and the events.
//
// Children of the table, in this order (C columns, R rows of the record window):
//   0 .. C-1                          the column headers
//   C + r*(C+1)                       the row header of row r
//   C + r*(C+1) + 1 + c               the cell (r, c)
//   C + R*(C+1)                       the in-place editor, while it is open
//
// Cells are positional: the cell (r, c) shows whatever record stands on row r of the window, so a
// cell never shows stale data. They are made on demand, kept by their (kind, row, column) and
// deleted (their ids dropped) whenever the window's records or the columns change, so that a
// reader meets a new cell when another record comes to stand there. A cell whose row or column is
// gone (the window shrank), and every interface of a grid being destroyed, answers isValid()
// false and empty texts; nothing a client asks can reach a missing row or a destroyed grid (the
// grid is held by a QPointer and checked on every call). cellAt() answers every (row, column),
// also outside the table, with a cell (a spare one, never valid, for a place outside), because
// the toolkit's bridge uses the answer without checking it.
//
// Costs: every call reads only the rows of the window (the display text of a cell, the window
// rows' sequence numbers) and the table's known record count; none reads the engine.
// Threads: the main thread only.
#pragma once

#include <QAccessible>
#include <QAccessibleWidget>
#include <QElapsedTimer>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "data/DataSetState.h"

namespace firma {
class TField;
}

namespace firma::ui {

class TDBGrid;
class TInplaceEdit;
class GridAccessible;

// One child of a grid's table: a column header, a row header or a data cell.
class GridChildAccessible : public QAccessibleInterface, public QAccessibleTableCellInterface {
public:
    enum class Kind { ColumnHeader, RowHeader, Cell };

    GridChildAccessible(GridAccessible& table, Kind kind, int row, int column);

    Kind kind() const { return m_kind; }
    int row() const { return m_row; }
    int column() const { return m_column; }
    // The spare cell answers for places outside the table (see the top of this file).
    void placeSpare(int row, int column);

    // QAccessibleInterface
    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text t, const QString& text) override;
    QRect rect() const override;
    QAccessible::Role role() const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleTableCellInterface
    bool isSelected() const override;
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override;
    // The spare cell stands nowhere: index -1, no extent.
    int columnIndex() const override {
        return (m_spare || m_kind == Kind::RowHeader) ? -1 : m_column;
    }
    int rowIndex() const override { return (m_spare || m_kind == Kind::ColumnHeader) ? -1 : m_row; }
    int columnExtent() const override { return m_spare ? 0 : 1; }
    int rowExtent() const override { return m_spare ? 0 : 1; }
    QAccessibleInterface* table() const override;

private:
    friend class GridAccessible;
    GridAccessible* m_table;  // nullptr once the table is gone
    Kind m_kind;
    int m_row;
    int m_column;
    bool m_spare = false;
};

// The grid as a table.
class GridAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit GridAccessible(TDBGrid* grid);
    ~GridAccessible() override;

    // The interface of a live grid, or nullptr (none made yet, or the grid is being destroyed).
    static GridAccessible* find(const TDBGrid& grid);

    TDBGrid* grid() const;  // nullptr once gone
    // The grid is being destroyed: every interface of it answers as gone.
    void gone();
    // Schedules the announcement of what changed (ui/Accessibility.h).
    void changed();
    // Compares what the grid shows with what was last announced, drops the cells when the window
    // or the columns changed, and sends the events (only while a client is connected).
    void announce();

    // --- what the children read
    int columnCountNow() const;
    int rowCountNow() const;
    QString columnTitle(int column) const;
    QString cellText(int row, int column) const;
    QString rowState(int row) const;       // "current", "being edited", "being inserted" or ""
    QString recordText(int row) const;     // "record 3 of 30", or "" when not numbered
    QRect cellScreenRect(int row, int column) const;  // column -1: the row header; row -1: title
    bool isCurrentCell(int row, int column) const;
    bool cellHighlighted() const;  // the current cell is shown as selected
    bool cellFocused() const;      // the grid itself (not its editor) has the keyboard focus
    bool columnEditable(int column) const;
    // A child, made when first asked for; nullptr outside the table.
    GridChildAccessible* childFor(GridChildAccessible::Kind kind, int row, int column) const;
    int indexOfChildAt(GridChildAccessible::Kind kind, int row, int column) const;
    QAccessibleInterface* editorInterface() const;  // the open editor's, or nullptr

    // QAccessibleInterface
    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* focusChild() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation match = QAccessible::AllRelations) const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    // QAccessibleActionInterface: "SetFocus" moves the keyboard focus to this grid, as a click
    // does (the other grid first writes or cancels what it holds).
    QStringList actionNames() const override;
    void doAction(const QString& actionName) override;
    QStringList keyBindingsForAction(const QString& actionName) const override;

    // QAccessibleTableInterface
    QAccessibleInterface* caption() const override;
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override;
    int selectedCellCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override { return columnCountNow(); }
    int rowCount() const override { return rowCountNow(); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

private:
    // What was last announced.
    struct Shown {
        bool open = false;
        std::vector<std::pair<std::int64_t, bool>> rows;  // each row's record id and new flag
        std::vector<const TField*> columns;
        int currentRow = -1;
        int currentColumn = -1;
        DataSetState state = DataSetState::Inactive;
        QString currentText;
        bool focused = false;  // the grid itself has the keyboard focus
        bool operator==(const Shown&) const = default;
    };
    Shown shownNow() const;
    void dropChildren();  // deletes every cached child (their ids become invalid)
    void send(QAccessibleInterface* iface, QAccessible::Event type) const;

    using Key = std::tuple<int, int, int>;  // kind, row, column
    QPointer<TDBGrid> m_grid;
    bool m_gone = false;
    bool m_scheduled = false;
    QElapsedTimer m_lastAnnounced;
    mutable std::map<Key, GridChildAccessible*> m_children;
    mutable GridChildAccessible* m_spare = nullptr;
    Shown m_shown;
};

// The in-place editor: named after its column, its text and caret read from the box. It offers no
// way to change the text other than the keys, which go through the grid's checks.
class InplaceEditAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit InplaceEditAccessible(TInplaceEdit* editor);

    bool isValid() const override;
    QAccessibleInterface* parent() const override;
    QString text(QAccessible::Text t) const override;
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QStringList actionNames() const override { return {}; }
    void doAction(const QString& actionName) override { (void)actionName; }

    // QAccessibleTextInterface
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

private:
    TInplaceEdit* editor() const;
    GridAccessible* gridInterface() const;
    QPointer<TDBGrid> m_grid;
};

}  // namespace firma::ui
