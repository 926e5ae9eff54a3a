// The goods grid driven offscreen on goods tables of growing size: start-up to the first painted
// window, the vertical bar's line down and page down repeated, its bottom action, and a thumb
// release in the middle. Each benchmark also reports the process's peak resident memory.
//
// window/key_down: the same in the program's own window (Form1, both grids), on goods tables of
// growing size with as many stock rows spread over them: each Down also moves the stock grid.
// window/key_down_paced: the same, one Down each 40 ms as a held key repeats it (the pause is not
// timed), so that every move is announced (the announcements of faster moves are coalesced).
//
// grid/key_down: the Down key on the grid, each press followed by the event loop's turn in which
// the grid announces the move to an accessibility client, as bench/accessibility.sh measures it
// without a client, with an in-process reader and with a real AT-SPI client. With
// FIRMA_BENCH_READER=1 every accessibility event is read as a screen reader reads the object it
// names (its name, role and state, its place in its parent, the row and column headers of a
// cell); the counter events_per_move tells how many it read. FIRMA_BENCH_NO_ACCESSIBILITY=1 leaves
// the window's accessibility factory out (the grid's hooks then find nothing to tell).
//
// Tables are generated once into $FIRMA_BENCH_DIR/grid-goods-N (default /tmp/firma-bench) and
// kept. $FIRMA_BENCH_SIZES picks the sizes (default 1000,100000,1000000). Run one size per
// process to compare peak memory:
//   FIRMA_BENCH_SIZES=1000000 build-bench/bin/firma_bench_grid
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/DataSource.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "tools/TableWork.h"
#include "BenchSupport.h"
#include "ui/Accessibility.h"
#include "ui/DBGrid.h"
#include "ui/Fonts.h"
#include "ui/Unit1.h"

namespace {

namespace fs = std::filesystem;
using firma::bench::sizes;
// isComplete and markComplete must be given the same tag, or a finished directory would not be
// recognised on the next run.
constexpr const char* kCacheTag = "firma-bench grid goods 1";

// Returns the directory for this many rows, generating it only when no finished one is kept. A
// failure to write the alias ends the process, since no benchmark could open its table.
std::string tableDir(std::int64_t rows) {
    const fs::path dir =
        fs::path(firma::bench::benchRoot()) / ("grid-goods-" + std::to_string(rows));
    if (firma::bench::isComplete(dir, kCacheTag)) {
        return dir.string();
    }
    firma::bench::freshDir(dir);
    std::cerr << "Generating " << rows << " goods rows in " << dir.string() << std::endl;
    firma::bench::requireGenerated(firma::tools::generateTables(dir.string(), rows, 0, nullptr));
    if (!firma::engine::writeAlias((dir / "engine.ini").string(), "FIRMA", dir.string())) {
        std::cerr << "no alias" << std::endl;
        std::exit(1);
    }
    // Marked last, so a run that stops during generation leaves no finished mark behind.
    firma::bench::markComplete(dir, kCacheTag);
    return dir.string();
}

// The goods grid as the main window has it: 297 x 121 on the window's font.
struct GridWindow {
    std::unique_ptr<firma::TTable> table;
    std::unique_ptr<firma::TDataSource> source;
    std::unique_ptr<QWidget> window;
    // Not owned here: it is created as a child of the window and dangles once the window is reset.
    firma::ui::TDBGrid* grid = nullptr;

    explicit GridWindow(std::int64_t rows) {
        // Set before the table opens, because this table is given no session of its own with a
        // configuration path.
        qputenv("FIRMA_ENGINE_CONFIG", QByteArray::fromStdString(tableDir(rows) + "/engine.ini"));
        window = std::make_unique<QWidget>();
        // Set before the grid exists, as a Qt child takes its font from its parent.
        window->setFont(firma::ui::standInFont(QStringLiteral("MS Sans Serif"), -11, false));
        window->resize(320, 150);
        table = std::make_unique<firma::TTable>();
        table->setName("Table1");
        table->setDatabaseName("FIRMA");
        table->setTableName("NAIM.db");
        source = std::make_unique<firma::TDataSource>();
        source->setDataSet(table.get());
        grid = new firma::ui::TDBGrid(nullptr, window.get());
        grid->setGeometry(8, 8, 297, 121);
        grid->setDataSource(source.get());
        // Opened only after the grid and source are connected, so the start-up cost includes the
        // grid's response to the opening.
        table->open();
        window->show();
        window->activateWindow();
        // Focus needs an active window; repeat() refuses to measure a grid without it.
        QApplication::setActiveWindow(window.get());
        grid->setFocus();
        QCoreApplication::processEvents();
        // repaint() paints before it returns, while update() would only queue the work and leave
        // it out of the measured time.
        grid->viewport()->repaint();  // the first painted window
    }
    ~GridWindow() {
        // Users go before what they use: the window with its grid, then the source, then the
        // table.
        window.reset();
        source.reset();
        table.reset();
    }
    // Drives the bar as a user's click would and paints at once, so a timed call covers both the
    // move and the drawing.
    void act(QAbstractSlider::SliderAction action) {
        grid->verticalScrollBar()->triggerAction(action);
        grid->viewport()->repaint();
    }
};

void peakMemory(benchmark::State& state) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kilobytes, so 204800 becomes 200 MB. It is the peak of the whole
    // process and never falls, so a later benchmark reports at least what an earlier one reached.
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_StartUp(benchmark::State& state) {
    const std::int64_t rows = state.range(0);
    // Generates the tables before timing starts; the constructor's own call then finds them ready.
    tableDir(rows);
    for (auto _ : state) {
        // The optional lets the window be destroyed while the timer is paused, so only
        // construction is measured.
        std::optional<GridWindow> w;
        w.emplace(rows);
        benchmark::DoNotOptimize(w->grid);
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
    }
    peakMemory(state);
}

void repeat(benchmark::State& state, QAbstractSlider::SliderAction action) {
    GridWindow w(state.range(0));
    const std::int64_t before = w.table->recNo();
    // One untimed action proves that the bar moves the current record; otherwise the loop would
    // time actions that do nothing.
    w.act(action);
    if (!w.grid->hasFocus() || w.table->recNo() == before) {
        state.SkipWithError("the grid did not move");
        return;
    }
    for (auto _ : state) {
        // At the end of the table a further step has nowhere to go, so the grid returns to the top
        // off the clock.
        if (w.table->eof()) {
            state.PauseTiming();
            w.act(QAbstractSlider::SliderToMinimum);
            state.ResumeTiming();
        }
        w.act(action);
    }
    peakMemory(state);
}

void BM_LineDown(benchmark::State& state) { repeat(state, QAbstractSlider::SliderSingleStepAdd); }
void BM_PageDown(benchmark::State& state) { repeat(state, QAbstractSlider::SliderPageStepAdd); }

void BM_Bottom(benchmark::State& state) {
    GridWindow w(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        // Back to the top untimed, so each measured jump starts from the first row.
        w.act(QAbstractSlider::SliderToMinimum);
        state.ResumeTiming();
        w.act(QAbstractSlider::SliderToMaximum);
    }
    peakMemory(state);
}

void BM_ThumbMiddle(benchmark::State& state) {
    GridWindow w(state.range(0));
    QScrollBar* bar = w.grid->verticalScrollBar();
    int k = 0;
    for (auto _ : state) {
        bar->setSliderDown(true);
        // With 1000 rows the positions alternate 500, 501, 500. Qt ignores a position the slider
        // already has, so a constant one could leave nothing to measure.
        bar->setSliderPosition(static_cast<int>(state.range(0) / 2) + (k++ % 2));  // alternate
        bar->setSliderDown(false);
        w.grid->viewport()->repaint();
    }
    peakMemory(state);
}

// The goods and stock tables of the program's window: `rows` goods, as many stock rows.
constexpr const char* kWindowTag = "firma-bench window goods+stock 1";

std::string windowDir(std::int64_t rows) {
    const fs::path dir =
        fs::path(firma::bench::benchRoot()) / ("window-" + std::to_string(rows));
    if (firma::bench::isComplete(dir, kWindowTag)) {
        return dir.string();
    }
    firma::bench::freshDir(dir);
    std::cerr << "Generating " << rows << " goods and stock rows in " << dir.string() << std::endl;
    firma::bench::requireGenerated(firma::tools::generateTables(dir.string(), rows, rows, nullptr));
    if (!firma::engine::writeAlias((dir / "engine.ini").string(), "FIRMA", dir.string())) {
        std::cerr << "no alias" << std::endl;
        std::exit(1);
    }
    firma::bench::markComplete(dir, kWindowTag);
    return dir.string();
}

// The in-process reader: what a screen reader asks about the object that an event names.
std::int64_t g_eventsRead = 0;

void readLikeAScreenReader(QAccessibleEvent* event) {
    QAccessibleInterface* iface = event->accessibleInterface();
    if (iface == nullptr || !iface->isValid()) {
        return;
    }
    ++g_eventsRead;
    benchmark::DoNotOptimize(iface->text(QAccessible::Name));
    benchmark::DoNotOptimize(iface->text(QAccessible::Description));
    benchmark::DoNotOptimize(iface->role());
    benchmark::DoNotOptimize(iface->state());
    benchmark::DoNotOptimize(iface->rect());
    if (QAccessibleInterface* parent = iface->parent()) {
        benchmark::DoNotOptimize(parent->indexOfChild(iface));
        benchmark::DoNotOptimize(parent->text(QAccessible::Name));
        benchmark::DoNotOptimize(parent->childCount());
    }
    if (QAccessibleTableCellInterface* cell = iface->tableCellInterface()) {
        benchmark::DoNotOptimize(cell->rowIndex());
        for (QAccessibleInterface* header : cell->rowHeaderCells()) {
            benchmark::DoNotOptimize(header->text(QAccessible::Name));
            benchmark::DoNotOptimize(header->text(QAccessible::Description));
        }
        for (QAccessibleInterface* header : cell->columnHeaderCells()) {
            benchmark::DoNotOptimize(header->text(QAccessible::Name));
        }
    }
}

// Down on the grid as the keyboard sends it, then the event loop's turn.
void BM_KeyDown(benchmark::State& state) {
    GridWindow w(state.range(0));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    const auto down = [&] {
        QCoreApplication::sendEvent(w.grid, &press);
        QCoreApplication::processEvents();
        w.grid->viewport()->repaint();
    };
    const std::int64_t before = w.table->recNo();
    down();
    if (!w.grid->hasFocus() || w.table->recNo() == before) {
        state.SkipWithError("the grid did not move");
        return;
    }
    g_eventsRead = 0;
    std::int64_t moves = 0;
    for (auto _ : state) {
        if (w.table->recNo() >= w.table->recordCount() - 1) {
            state.PauseTiming();  // before the last record: Down there would append
            QCoreApplication::sendEvent(w.grid, &home);
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        down();
        ++moves;
    }
    state.counters["events_per_move"] =
        moves > 0 ? static_cast<double>(g_eventsRead) / static_cast<double>(moves) : 0.0;
    state.counters["accessibility"] = QAccessible::isActive() ? 1 : 0;
    peakMemory(state);
}

// Down in the goods grid of the program's window, then the event loop's turns (which paint both
// grids and make the announcement); with `pace`, a pause of that many milliseconds after each
// move, in which the events go on being handled, not timed.
void windowKeyDown(benchmark::State& state, int pace) {
    qputenv("FIRMA_ENGINE_CONFIG",
            QByteArray::fromStdString(windowDir(state.range(0)) + "/engine.ini"));
    firma::ui::TForm1 form;
    form.show();
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    form.DBGrid1->setFocus();
    QCoreApplication::processEvents();
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QKeyEvent home(QEvent::KeyPress, Qt::Key_Home, Qt::ControlModifier);
    const auto turns = [] {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();  // what the first turn posted (the announcement)
    };
    const std::int64_t before = form.Table1->recNo();
    QCoreApplication::sendEvent(form.DBGrid1, &press);
    turns();
    if (!form.DBGrid1->hasFocus() || form.Table1->recNo() == before) {
        state.SkipWithError("the goods grid did not move");
        return;
    }
    g_eventsRead = 0;
    std::int64_t moves = 0;
    for (auto _ : state) {
        if (form.Table1->recNo() >= form.Table1->recordCount() - 1) {
            state.PauseTiming();
            QCoreApplication::sendEvent(form.DBGrid1, &home);
            turns();
            state.ResumeTiming();
        }
        QCoreApplication::sendEvent(form.DBGrid1, &press);
        turns();
        ++moves;
        if (pace > 0) {
            state.PauseTiming();
            QElapsedTimer paused;
            paused.start();
            while (paused.elapsed() < pace) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            }
            state.ResumeTiming();
        }
    }
    state.counters["events_per_move"] =
        moves > 0 ? static_cast<double>(g_eventsRead) / static_cast<double>(moves) : 0.0;
    state.counters["accessibility"] = QAccessible::isActive() ? 1 : 0;
    peakMemory(state);
}

void BM_WindowKeyDown(benchmark::State& state) { windowKeyDown(state, 0); }
void BM_WindowKeyDownPaced(benchmark::State& state) { windowKeyDown(state, 40); }

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication app(argc, argv);
    if (qEnvironmentVariableIntValue("FIRMA_BENCH_NO_ACCESSIBILITY") == 0) {
        firma::ui::installAccessibility();  // as the program does
    }
    if (qEnvironmentVariableIntValue("FIRMA_BENCH_READER") != 0) {
        QAccessible::installUpdateHandler(readLikeAScreenReader);
    }
    for (std::int64_t n : sizes()) {
        benchmark::RegisterBenchmark("grid/startup", BM_StartUp)->Arg(n)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("grid/line_down", BM_LineDown)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("grid/page_down", BM_PageDown)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("grid/bottom", BM_Bottom)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("grid/thumb_middle", BM_ThumbMiddle)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("grid/key_down", BM_KeyDown)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("window/key_down", BM_WindowKeyDown)->Arg(n)->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark("window/key_down_paced", BM_WindowKeyDownPaced)->Arg(n)->Unit(benchmark::kMicrosecond)->Iterations(150);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    firma::TSession::defaultSession().end();
    benchmark::Shutdown();
    return 0;
}
