// TDBGrid: a data grid. It shows the records of its data source's dataset as rows and the
// dataset's visible fields as columns, with a title row on top and an indicator column on the
// left that marks the current record (arrow, I-beam while editing, star while inserting).
//
// The grid's work is split by feature:
//   DBGrid.cpp         construction, stored properties, the data link's notices, building the
//                      layout, counting rows and sizing the dataset's record window, following
//                      the dataset's moves (shifting painted rows)
//   DBGridColumns.cpp  columns: default widths from font metrics, width write-back
//   DBGridPaint.cpp    painting: fixed cells as raised buttons, grid lines, glyphs, cell texts
//   DBGridScroll.cpp   the vertical bar (numbered or five-step) and horizontal column scrolling
//   DBGridMouse.cpp    presses, column resizing and moving (with its timer), the wheel
//   DBGridKeys.cpp     the keyboard: moves, column changes, Tab, insert, append, delete with
//                      its confirmation, Esc, F2, Enter and typing
//   DBGridEditing.cpp  the grid's side of editing: the change test, the in-place editor's
//                      opening, closing and reloading, writing the pending text, focus field,
//                      leaving the grid
//   DBGridLive.cpp     following rows read again after others' posts (the live view)
//   InplaceEditor.cpp  the in-place editor itself (TInplaceEdit)
//
// Geometry (pixels of the viewport, the client area inside the sunken edge and the bars):
//   grid column 0 is the indicator column (11 wide), data column i is grid column i + 1; every
//   cell is followed by its 1-pixel grid line. Row 0 is the title row (text height + 4), data
//   row r is grid row r + 1 (text height + 3 + line width). The visible row count is
//   (client height - title height) div (data row height + line width), at least 1.
//
// Data rows are the rows of the dataset's record window (sized to the visible row count); the
// grid's current row is the window's current row. The grid never keeps record values itself: it
// paints each row by making it the dataset's record in hand.
//
// Editing. The grid keeps a copy of the in-place editor's text (the cell text) and the pending
// flag: set once the change test let the user change the current cell's text, cleared when the
// text was written into the field, when the cell is reset, and on every notice that the current
// record, its fields, the records as a whole or the field layout changed. Errors (a rejected
// text, a refused post, a record locked elsewhere) are raised out of the event handler that met
// them; the application's event dispatch shows them. The grid shows no box itself, except the
// delete confirmation (DialogService::confirmBox).
//
// Threads: the main thread only. Layout passes nest (m_layoutLock); changes during a pass are
// applied once at its end.
//
// Stored properties: those of TControl, "TitleFont.*"; reference "DataSource".
#pragma once

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <string>
#include <vector>

#include "data/DataSource.h"
#include "ui/Control.h"
#include "ui/DBGridColumns.h"
#include "ui/Fonts.h"

namespace firma {
class TDataSet;
class TField;
}  // namespace firma

namespace firma::ui {

class TDBGrid;
class TInplaceEdit;

// The grid's options; the defaults are the grid's settings.
enum GridOption : unsigned {
    dgEditing = 1u << 0,
    dgAlwaysShowEditor = 1u << 1,
    dgTitles = 1u << 2,
    dgIndicator = 1u << 3,
    dgColumnResize = 1u << 4,
    dgColLines = 1u << 5,
    dgRowLines = 1u << 6,
    dgTabs = 1u << 7,
    dgRowSelect = 1u << 8,
    dgAlwaysShowSelection = 1u << 9,
    dgConfirmDelete = 1u << 10,
    dgCancelOnExit = 1u << 11,
    dgMultiSelect = 1u << 12,
};
inline constexpr unsigned kDefaultGridOptions = dgEditing | dgTitles | dgIndicator |
                                                dgColumnResize | dgColLines | dgRowLines | dgTabs |
                                                dgConfirmDelete | dgCancelOnExit;

// The grid's link to its data source: a visual link whose buffer count is the grid's visible
// row count.
class GridDataLink : public TDataLink {
public:
    explicit GridDataLink(TDBGrid& grid) : TDataLink(true), m_grid(grid) {}

    void activeChanged() override;
    void dataSetChanged() override;
    void layoutChanged() override;
    void dataSetScrolled(int distance) override;
    void rowsRefreshed() override;
    void recordChanged() override;
    void fieldChanged(TField& field) override;
    void stateChanged() override;
    void writePendingTexts() override;
    bool focusField(TField& field) override;

private:
    TDBGrid& m_grid;
};

class TDBGrid : public QAbstractScrollArea, public TControl {
    Q_OBJECT
public:
    static constexpr int kIndicatorWidth = 11;
    static constexpr int kLineWidth = 1;
    static constexpr int kNoFieldWidth = 64;
    // The three indicator glyphs, 6 by 11 pixels, black on white.
    enum class Glyph { None, Arrow, Edit, Insert };
    static const QImage& glyphImage(Glyph glyph);

    TDBGrid(TComponent* owner, QWidget* parent);
    ~TDBGrid() override;

    QWidget* widget() override { return this; }
    bool isTabStop() const override { return true; }

    TDataSource* dataSource() const { return m_link.dataSource(); }
    void setDataSource(TDataSource* source);
    const GridDataLink& dataLink() const { return m_link; }
    // The open dataset, or nullptr.
    TDataSet* dataSet() const;

    unsigned options() const { return m_options; }
    void setOptions(unsigned options);
    QFont titleFont() const { return m_titleFont; }
    void setTitleFont(const QFont& font);
    // When true, no column can be edited and no record inserted, appended or deleted.
    bool readOnly() const { return m_readOnly; }
    void setReadOnly(bool on);

    // --- what the grid shows (tests read these)
    const std::vector<GridColumn>& columns() const { return m_columns; }
    int columnWidth(int dataColumn) const;
    int dataRowHeight() const { return m_dataRowHeight; }
    int titleRowHeight() const { return m_titleRowHeight; }
    int visibleRowCount() const;          // from the client height
    int rowCount() const { return m_rowCount; }  // data rows shown
    int currentRow() const { return m_currentRow; }
    int currentColumn() const { return m_currentCol - indicatorOffset(); }  // data column index
    int leftColumn() const { return m_leftCol - indicatorOffset(); }        // first visible one
    // The viewport rectangle of a data cell (data row, data column), or of an indicator cell
    // (column -1) or a title cell (row -1).
    QRect cellRect(int row, int column) const;
    Glyph currentGlyph() const;

    // --- editing (DBGridEditing.cpp)
    // How the editor's text is selected when it opens.
    enum class EditorSelection { All, CaretAtEnd };
    // The in-place editor, nullptr until it is first needed.
    TInplaceEdit* inplaceEditor() const { return m_editor; }
    // Editor mode: the editor is requested (shown while the grid is the window's active control).
    bool editorMode() const { return m_editorMode; }
    bool editorShown() const;
    const QString& cellText() const { return m_cellText; }
    bool textPending() const { return m_pending; }
    // Opens the editor over the current cell, loaded from the field.
    void showEditor(EditorSelection selection);
    // Closes the editor (its text stays the cell text); the focus returns to the grid.
    void hideEditor();
    // Writes the pending cell text into the current column's field; raises the field's message
    // when it refuses the text (the flag, the cell and the editor then stay).
    void writePendingText();
    // Esc's first step: the editor reloaded from the field, caret at the end, nothing pending.
    void resetCell();
    // The change test, asked before every keystroke that would change the text. May start
    // editing the record (and raise when the dataset refuses to).
    bool canEditModify();
    // Whether the current column's field accepts the typed character.
    bool canEditAcceptKey(char32_t c) const;
    // The character that typing `c` enters in the current column's field (TField::typedCharacter).
    char32_t editTypedCharacter(char32_t c) const;
    // The grid or its editor is the window's focused control.
    bool isActiveControl() const;
    // Read-only: the grid's ReadOnly or the field's flag (a column without a field is too).
    bool columnReadOnly(int dataColumn) const;
    // Tab stop of a data column: shown, not read-only, the dataset open, a field that is not
    // read-only.
    bool columnTabStop(int dataColumn) const;
    // The field of the current column, or nullptr.
    TField* currentField() const;

    // --- keys (DBGridKeys.cpp)
    // A key that the open editor passes on to the grid (the last column of the key table).
    static bool editorPassesKey(const QKeyEvent& event);
    // Handles a key, from the grid itself or passed on by its editor.
    void gridKey(QKeyEvent& event);

    // The focus is leaving the grid or its editor for `next`, another control of the window.
    // Cancels an untouched new record or writes the pending text; on failure puts the focus
    // back and raises.
    void focusLeaving(QWidget* next);

    void loaded() override;
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;
    bool setStoredReference(std::string_view name, TComponent* target) override;

    // --- notices from the link
    void linkActiveChanged();
    void linkDataSetChanged();
    void linkLayoutChanged();
    void linkScrolled(int distance);
    // The rows were read again after another program's posts (DBGridLive.cpp): the current
    // record is the one it was; the rows, the bar and the editor's place follow, and the editor
    // keeps its text, selection and caret (it follows a new value only with nothing typed).
    void linkRowsRefreshed();
    void linkRecordChanged(TField* field);
    void linkStateChanged();
    bool linkFocusField(TField& field);

protected:
    void notification(TComponent* component) override;
    bool viewportEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    friend class GridDataLink;

    // DBGrid.cpp: layout and rows
    int indicatorOffset() const { return (m_options & dgIndicator) ? 1 : 0; }
    int titleOffset() const { return (m_options & dgTitles) ? 1 : 0; }
    void layoutChanged();  // builds the layout, folded while m_layoutLock > 0
    void buildLayout();
    void updateRowCount();  // rows and the record window
    void followDataSet(int distance);
    void syncCurrentRow();
    void invalidateRow(int row);
    void invalidateIndicator(int row);
    void invalidateColumn(int dataColumn);
    // Takes the keyboard focus unless the grid or its editor has it; false when it did not get
    // it. A control that has just refused to let the focus go to this grid (during this very
    // event) is not asked a second time.
    bool takeFocus();
    static bool focusRefusedJustNow(const QWidget* to);
    int rowPitch() const { return m_dataRowHeight + kLineWidth; }
    int rowTop(int row) const;  // viewport y of data row `row`

    // DBGridColumns.cpp
    void syncColumns();  // steps 2, 3 and 7 of building the layout
    int defaultWidthFor(const GridColumn& column) const;
    void writeBackWidths();

    // DBGridPaint.cpp
    void paintViewport(QPainter& painter, const QRect& area);
    void paintFixedCell(QPainter& painter, const QRect& cell);
    void paintTitleCell(QPainter& painter, const QRect& cell, const GridColumn& column);
    void paintIndicatorCell(QPainter& painter, const QRect& cell, int row);
    void paintDataCell(QPainter& painter, const QRect& cell, int row, int dataColumn);
    void paintDragLine(QPainter& painter);

    // DBGridScroll.cpp
    void updateVerticalBar();
    void updateHorizontalBar();
    void verticalAction(int action);
    void horizontalAction(int action);
    int lastPossibleLeftColumn() const;  // in grid columns
    int lastFullyVisibleColumn() const;  // in grid columns, from m_leftCol
    void setLeftColumn(int gridColumn);
    void scrollToShowCurrentColumn();
    int gridColumnX(int gridColumn) const;  // viewport x of a grid column's left edge
    int gridColumnWidth(int gridColumn) const;

    // DBGridKeys.cpp
    // Identifies the current cell: row, column and the record standing there.
    struct CellKey {
        int row = -1;
        int column = -1;
        std::int64_t rowid = -1;
        bool isNew = false;
        friend bool operator==(const CellKey&, const CellKey&) = default;
    };
    CellKey currentCellKey() const;
    bool newRowAtEnd() const;  // inserting a record that stands after the last one
    void priorRow();           // Up's rule
    void nextRow();            // Down's rule (may append)
    void tabKey(bool forward);
    void deleteKey();
    void insertKey();
    void escapeKey();
    // A printable key or Backspace on the grid: opens the editor and hands it the key at once.
    void typeKey(QKeyEvent& event);
    void selectColumn(int gridColumn);  // writes the pending text and closes the editor first
    int stepColumn(int gridColumn, int direction) const;  // skipping zero-width columns; -1

    // DBGridEditing.cpp
    void updateEditor();  // shows, places or hides the editor as editor mode and focus say
    // Where a key typed now would go in the editor's text: over all of it, at its start or its
    // end, or somewhere inside it.
    enum class EditorPlace { All, Start, End, Inside };
    EditorPlace editorPlace() const;
    void loadEditor(const QString& text, EditorSelection selection);
    void placeEditor();
    void clearPending() { m_pending = false; }

    // DBGridMouse.cpp
    enum class Drag { None, Resize, Move };
    int sizingColumnAt(int x, int y) const;  // grid column whose right boundary is at x, or -1
    int gridColumnAt(int x) const;           // -1 outside every column
    int dataRowAt(int y) const;              // -1 in the title row or below the last row
    void endResize(int x);
    void updateMoveTarget(int x);
    void moveTimerTick();
    void endMove();
    void cancelDrag();

    GridDataLink m_link;
    StoredFont m_storedTitleFont;
    QFont m_titleFont;
    unsigned m_options = kDefaultGridOptions;
    bool m_readOnly = false;

    // editing
    TInplaceEdit* m_editor = nullptr;  // child of the viewport, made when first needed
    bool m_editorMode = false;
    bool m_pending = false;
    QString m_cellText;

    std::vector<GridColumn> m_columns;
    int m_dataRowHeight = 17;
    int m_titleRowHeight = 17;
    int m_rowCount = 1;
    int m_currentRow = 0;
    int m_currentCol = 1;  // grid column
    int m_leftCol = 1;     // grid column
    int m_layoutLock = 0;
    bool m_layoutPending = false;
    bool m_windowShown = false;
    int m_actionDepth = 0;  // a key or mouse action of the grid is being processed

    // the vertical bar's last values (set only on a change)
    int m_vMin = -1;
    int m_vMax = -1;
    int m_vPage = -1;
    int m_vPos = -1;

    // dragging in the title row
    Drag m_drag = Drag::None;
    int m_dragColumn = -1;  // grid column resized or moved
    int m_dragOffset = 0;   // resize: boundary minus press point
    int m_dragX = -1;       // resize: x of the dotted line; move: x of the drop line
    int m_moveTarget = -1;  // grid column
    int m_pointerX = 0;
    QTimer m_moveTimer;
    int m_wheelRest = 0;  // wheel units short of a notch
};

}  // namespace firma::ui
