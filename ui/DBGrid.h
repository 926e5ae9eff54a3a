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
    void recordChanged() override;
    void fieldChanged(TField& field) override;
    void stateChanged() override;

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

    void loaded() override;
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;
    bool setStoredReference(std::string_view name, TComponent* target) override;

    // --- notices from the link
    void linkActiveChanged();
    void linkDataSetChanged();
    void linkLayoutChanged();
    void linkScrolled(int distance);
    void linkRecordChanged(TField* field);
    void linkStateChanged();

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
    bool takeFocus();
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
