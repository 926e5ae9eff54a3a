// TDBGrid: the place of a data grid on the window. This is the grid's first form: a control that
// takes the focus, keeps the Tab key for itself, and follows its data source through a visual
// data link. It shows the dataset's field names in a title row; rows, editing and scrolling of
// the grid itself come with the full grid.
//
// Stored properties: those of TControl, "TitleFont.*"; reference "DataSource".
#pragma once

#include <QFont>
#include <QFrame>

#include "data/DataSource.h"
#include "ui/Control.h"
#include "ui/Fonts.h"

namespace firma::ui {

class TDBGrid;

// The grid's link to its data source: repaints the grid on every notice that changes what it
// shows.
class GridDataLink : public TDataLink {
public:
    explicit GridDataLink(TDBGrid& grid) : TDataLink(true), m_grid(grid) {}

    void activeChanged() override;
    void dataSetChanged() override;
    void layoutChanged() override;
    void dataSetScrolled(int distance) override;
    void recordChanged() override;

private:
    TDBGrid& m_grid;
};

class TDBGrid : public QFrame, public TControl {
    Q_OBJECT
public:
    TDBGrid(TComponent* owner, QWidget* parent);
    ~TDBGrid() override;

    QWidget* widget() override { return this; }
    bool isTabStop() const override { return true; }

    TDataSource* dataSource() const { return m_link.dataSource(); }
    void setDataSource(TDataSource* source);
    const GridDataLink& dataLink() const { return m_link; }

    QFont titleFont() const { return m_titleFont; }

    // Called by the link: the shown data changed.
    void dataChanged();

    void loaded() override;
    bool setStoredProperty(std::string_view name, const StoredValue& value) override;
    bool setStoredReference(std::string_view name, TComponent* target) override;

protected:
    void notification(TComponent* component) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    GridDataLink m_link;
    StoredFont m_storedTitleFont;
    QFont m_titleFont;
};

}  // namespace firma::ui
