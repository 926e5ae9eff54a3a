// The grid's scroll bars.
//
// Vertical: driven by the dataset, never by pixels. A numbered dataset gives the bar minimum 1,
// page = visible row count, maximum = records + page - 1 and position = the current record's
// number; in Qt's terms (whose maximum is the last position, not the last page row) that is the
// range 1 .. records with that page step. A dataset that cannot number its records gets the
// five-step bar 0 .. 4: 0 at its beginning, 4 at its end, 2 anywhere else. The bar is set only
// when one of its values changed. Actions move the current record (see verticalAction).
//
// Horizontal: by whole columns. Hidden while all data columns fit; otherwise the range 0 .. 127
// with the position (first visible column - 1) * 127 / (last possible first column - 1).
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <exception>

#include "data/Table.h"
#include "ui/DBGrid.h"

namespace firma::ui {

namespace {
constexpr int kHorizontalSteps = 127;

// Divides in floating point and rounds halves away from zero, so 381 / 6 = 63.5 gives 64. b must
// not be zero: updateHorizontalBar() returns early when its divisor would be zero or less, and
// horizontalAction() divides by kHorizontalSteps.
int roundDiv(long long a, long long b) {
    return static_cast<int>(std::llround(static_cast<double>(a) / static_cast<double>(b)));
}
}  // namespace

// ---------------------------------------------------------------- column geometry

int TDBGrid::gridColumnWidth(int gridColumn) const {
    if (gridColumn < indicatorOffset()) {
        return kIndicatorWidth;
    }
    const auto i = static_cast<std::size_t>(gridColumn - indicatorOffset());
    return i < m_columns.size() ? m_columns[i].width : 0;
}

// Left edge of a column in the viewport. Data columns start after the fixed ones with m_leftCol,
// so the answer changes with m_leftCol.
int TDBGrid::gridColumnX(int gridColumn) const {
    int x = 0;
    for (int g = 0; g < indicatorOffset() && g < gridColumn; ++g) {
        x += gridColumnWidth(g) + kLineWidth;
    }
    if (gridColumn < indicatorOffset()) {
        return x;
    }
    if (gridColumn >= m_leftCol) {
        for (int g = m_leftCol; g < gridColumn; ++g) {
            x += gridColumnWidth(g) + kLineWidth;
        }
    } else {
        // A column scrolled off to the left is measured backwards from the place of m_leftCol, so
        // its x is smaller than the fixed width and may be negative.
        for (int g = gridColumn; g < m_leftCol; ++g) {
            x -= gridColumnWidth(g) + kLineWidth;
        }
    }
    return x;
}

// Starts from m_leftCol and returns it even when that column alone is too wide, so the result is
// not below m_leftCol. The grid line to the right of a column does not count: a column ending
// exactly at the viewport's edge is still fully visible.
int TDBGrid::lastFullyVisibleColumn() const {
    const int last = indicatorOffset() + static_cast<int>(m_columns.size()) - 1;
    const int width = viewport()->width();
    int result = m_leftCol;
    for (int g = m_leftCol; g <= last; ++g) {
        if (gridColumnX(g) + gridColumnWidth(g) > width) {
            break;
        }
        result = g;
    }
    return result;
}

// Fills the room from the last column backwards. With room 300, line width 1 and data columns 100,
// 120 and 150 wide, used goes 150, then 271; the next 101 would make 372, so the second column is
// the answer. The last column is accepted whatever its width. Without data columns the result is
// fixed - 1, which callers must allow for.
int TDBGrid::lastPossibleLeftColumn() const {
    const int fixed = indicatorOffset();
    const int last = fixed + static_cast<int>(m_columns.size()) - 1;
    int fixedWidth = 0;
    for (int g = 0; g < fixed; ++g) {
        fixedWidth += gridColumnWidth(g) + kLineWidth;
    }
    const int room = viewport()->width() - fixedWidth;
    int left = last;
    int used = gridColumnWidth(last);
    while (left - 1 >= fixed && used + gridColumnWidth(left - 1) + kLineWidth <= room) {
        used += gridColumnWidth(left - 1) + kLineWidth;
        --left;
    }
    return left;
}

void TDBGrid::setLeftColumn(int gridColumn) {
    const int fixed = indicatorOffset();
    // The inner max keeps the upper bound from falling below the lower one when there are no data
    // columns; std::clamp is undefined for such bounds.
    gridColumn = std::clamp(gridColumn, fixed, std::max(fixed, lastPossibleLeftColumn()));
    if (gridColumn == m_leftCol) {
        return;
    }
    // m_leftCol must change first: the bar's position, the repaint and the editor's place follow
    // from it.
    m_leftCol = gridColumn;
    updateHorizontalBar();
    viewport()->update();
    placeEditor();
}

void TDBGrid::scrollToShowCurrentColumn() {
    if (m_currentCol < m_leftCol) {
        setLeftColumn(m_currentCol);
        return;
    }
    // Steps right one column at a time, as the widths decide how many must go. The loop ends at
    // the latest when the current column is itself the first one, since lastFullyVisibleColumn()
    // is at least m_leftCol.
    while (m_currentCol > lastFullyVisibleColumn() && m_leftCol < lastPossibleLeftColumn()) {
        setLeftColumn(m_leftCol + 1);
    }
}

// ---------------------------------------------------------------- the bars

void TDBGrid::updateVerticalBar() {
    QScrollBar* bar = verticalScrollBar();
    TDataSet* ds = dataSet();
    int min = 0;
    int max = 0;
    int page = 1;
    int pos = 0;
    if (ds != nullptr) {
        if (ds->isSequenced()) {
            min = 1;
            page = visibleRowCount();
            // An empty dataset gives the range 1 .. 1, so the maximum does not drop below the
            // minimum.
            max = static_cast<int>(std::max<std::int64_t>(1, ds->recordCount()));
            if (ds->state() == DataSetState::Insert && m_vPos >= min) {
                pos = m_vPos;  // a new record keeps the position where it was
            } else {
                pos = static_cast<int>(std::max<std::int64_t>(1, ds->recNo()));
            }
        } else {
            max = 4;
            pos = ds->bof() ? 0 : (ds->eof() ? 4 : 2);
        }
    }
    if (min == m_vMin && max == m_vMax && page == m_vPage && pos == m_vPos) {
        return;
    }
    m_vMin = min;
    m_vMax = max;
    m_vPage = page;
    m_vPos = pos;
    // The range goes before the value, because setValue() cuts the value to the range in force.
    bar->setRange(min, max);
    bar->setPageStep(page);
    bar->setSingleStep(1);
    bar->setValue(pos);
}

void TDBGrid::updateHorizontalBar() {
    QScrollBar* bar = horizontalScrollBar();
    const int fixed = indicatorOffset();
    const int lastLeft = lastPossibleLeftColumn();
    if (lastLeft <= fixed) {
        bar->setRange(0, 0);  // all data columns fit: hidden
        return;
    }
    bar->setRange(0, kHorizontalSteps);
    bar->setPageStep(1);
    bar->setSingleStep(1);
    // With fixed 1, last first column 7 and m_leftCol 4, the position is 3 * 127 / 6 = 63.5,
    // rounded to 64. horizontalAction() turns 64 back into 64 * 6 / 127 = 3 columns, so the two
    // conversions agree here.
    bar->setValue(std::clamp(roundDiv(static_cast<long long>(m_leftCol - fixed) * kHorizontalSteps,
                                      lastLeft - fixed),
                             0, kHorizontalSteps));
}

void TDBGrid::verticalAction(int action) {
    QScrollBar* bar = verticalScrollBar();
    if (action == QAbstractSlider::SliderMove && bar->isSliderDown()) {
        return;  // dragging the thumb: nothing until it is released
    }
    TDataSet* ds = dataSet();
    if (ds == nullptr || !takeFocus()) {
        // The action is refused: putting the slider position back to the value undoes the thumb's
        // move.
        bar->setSliderPosition(bar->value());
        return;
    }
    // Counts running actions while the dataset moves; both ways out, normal and by exception,
    // lower it again.
    ++m_actionDepth;
    try {
        const int visible = visibleRowCount();
        switch (action) {
        case QAbstractSlider::SliderSingleStepSub:
            // A line step starts from the window's edge, not from the current record. With
            // activeRow() 3 in a window of 10 rows, up moves by -4, one record above the top row,
            // and down by 7, one below the bottom row.
            ds->moveBy(-ds->activeRow() - 1);
            break;
        case QAbstractSlider::SliderSingleStepAdd:
            ds->moveBy(ds->windowRowCount() - ds->activeRow());
            break;
        case QAbstractSlider::SliderPageStepSub: ds->moveBy(-visible); break;
        case QAbstractSlider::SliderPageStepAdd: ds->moveBy(visible); break;
        case QAbstractSlider::SliderToMinimum: ds->first(); break;
        case QAbstractSlider::SliderToMaximum: ds->last(); break;
        case QAbstractSlider::SliderMove: {
            const int p = bar->sliderPosition();
            if (ds->isSequenced()) {
                // The ends go through first() and last() instead of a record number. An empty
                // dataset ends up here too, as its thumb stands at 1.
                if (p <= 1) {
                    ds->first();
                } else if (p >= ds->recordCount()) {
                    ds->last();
                } else {
                    ds->setRecNo(p);
                }
            } else {
                // On the five-step bar, 1 and 3 mean a page back or forward, and 2, the resting
                // place, moves nothing.
                switch (p) {
                case 0: ds->first(); break;
                case 1: ds->moveBy(-visible); break;
                case 3: ds->moveBy(visible); break;
                case 4: ds->last(); break;
                default: break;
                }
            }
            break;
        }
        default: break;
        }
    } catch (...) {
        --m_actionDepth;
        // The dataset may have moved before it failed, so the bar is set from where it stands now
        // before the exception goes on.
        updateVerticalBar();
        bar->setSliderPosition(bar->value());
        throw;
    }
    --m_actionDepth;
    updateVerticalBar();
    // Needed when updateVerticalBar() found nothing changed: a thumb dropped at 3 on the five-step
    // bar must return to 2 if the dataset is still between its ends.
    bar->setSliderPosition(bar->value());
    viewport()->update(QRect(0, rowTop(m_currentRow), viewport()->width(), rowPitch()));
}

void TDBGrid::horizontalAction(int action) {
    QScrollBar* bar = horizontalScrollBar();
    if (action == QAbstractSlider::SliderMove && bar->isSliderDown()) {
        return;
    }
    if (!takeFocus()) {
        bar->setSliderPosition(bar->value());
        return;
    }
    const int fixed = indicatorOffset();
    const int lastLeft = lastPossibleLeftColumn();
    // Zero-width columns are stepped over.
    const auto step = [&](int from, int dir) {
        int g = from + dir;
        while (g > fixed && g < lastLeft && gridColumnWidth(g) == 0) {
            g += dir;
        }
        return g;
    };
    int left = m_leftCol;
    switch (action) {
    case QAbstractSlider::SliderSingleStepSub: left = step(m_leftCol, -1); break;
    case QAbstractSlider::SliderSingleStepAdd: left = step(m_leftCol, +1); break;
    case QAbstractSlider::SliderPageStepSub: {
        // The current first column becomes the last fully visible one.
        const int keep = m_leftCol;
        while (left > fixed) {
            const int saved = m_leftCol;
            // lastFullyVisibleColumn() reads m_leftCol, so the candidate is put there for the
            // measurement and taken out again at once. With room for three columns and column 8
            // first, candidates 7 and 6 still show column 8 and 5 does not, so 6 is chosen.
            m_leftCol = left - 1;
            const bool fits = lastFullyVisibleColumn() >= keep;
            m_leftCol = saved;
            if (!fits) {
                break;
            }
            --left;
        }
        // No earlier column fits beside the current first one; without this single step the page
        // action would stand still.
        if (left == m_leftCol) {
            left = step(m_leftCol, -1);
        }
        break;
    }
    case QAbstractSlider::SliderPageStepAdd: {
        const int last = lastFullyVisibleColumn();
        // The last fully visible column becomes the first. If that is the present first column,
        // one step is taken instead so that the grid still moves.
        left = last > m_leftCol ? last : step(m_leftCol, +1);
        break;
    }
    case QAbstractSlider::SliderToMinimum: left = fixed; break;
    case QAbstractSlider::SliderToMaximum: left = lastLeft; break;
    case QAbstractSlider::SliderMove:
        left = fixed + roundDiv(static_cast<long long>(bar->sliderPosition()) * (lastLeft - fixed),
                                kHorizontalSteps);
        break;
    default: break;
    }
    setLeftColumn(left);
    // setLeftColumn() returns early when the column is unchanged, so the bar is set again here.
    // With six column steps, a thumb dropped at 70 means column step 3 and snaps back to 64.
    updateHorizontalBar();
    bar->setSliderPosition(bar->value());
}

}  // namespace firma::ui
