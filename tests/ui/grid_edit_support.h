// What the editing and keyboard tests of the data grid share: keys and text sent to the widget
// that has the keyboard focus (as a user's keyboard does), the beep heard through the beep seam,
// the error boxes recorded by the dialog service, tables of any columns, and the table files read
// back with SQLite itself.
#pragma once

#include <sqlite3.h>

#include <QApplication>
#include <QTest>

#include <string>
#include <vector>

#include "data/Errors.h"
#include "data/Field.h"
#include "grid_support.h"
#include "ui/DialogService.h"
#include "ui/InplaceEditor.h"

namespace firma::test {

// Rows of a query on a table file, every value as text ("NULL" for null).
inline std::vector<std::vector<std::string>> queryFile(const std::string& path,
                                                       const std::string& sql) {
    std::vector<std::vector<std::string>> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << "cannot open " << path;
        sqlite3_close(db);
        return rows;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        ADD_FAILURE() << sqlite3_errmsg(db);
        sqlite3_close(db);
        return rows;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            const unsigned char* text = sqlite3_column_text(st, i);
            row.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "NULL");
        }
        rows.push_back(row);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return rows;
}

// One column of one query, as a list.
inline std::vector<std::string> columnOf(const std::string& path, const std::string& sql) {
    std::vector<std::string> out;
    for (const auto& row : queryFile(path, sql)) {
        out.push_back(row.at(0));
    }
    return out;
}

class GridEditTest : public GridTest {
protected:
    void SetUp() override {
        GridTest::SetUp();
        ui::DialogService::clearAnswers();
        ui::DialogService::clearShown();
        ui::setBeepFunction([this] { ++m_beeps; });
    }
    void TearDown() override {
        ui::setBeepFunction({});
        ui::DialogService::clearAnswers();
        ui::DialogService::clearShown();
        GridTest::TearDown();
    }

    std::string goodsPath() const { return m_dir.path().toStdString() + "/NAIM.db"; }

    // A table file NAME in the alias's directory.
    void makeTable(const std::string& file, const std::vector<engine::ColumnDef>& columns,
                   const std::vector<std::string>& key, const std::vector<engine::Record>& rows) {
        engine::TableDef def;
        def.columns = columns;
        def.primaryKey = key;
        ASSERT_TRUE(engine::createTable(m_dir.path().toStdString() + "/" + file, def).isOk());
        auto eng = engine::createEngine(m_config);
        ASSERT_TRUE(eng->start().isOk());
        {
            std::unique_ptr<engine::Database> db;
            ASSERT_TRUE(eng->openDatabase("FIRMA", engine::OpenMode::ReadWrite,
                                          engine::ShareMode::Shared, "", &db)
                            .isOk());
            std::unique_ptr<engine::Cursor> cur;
            ASSERT_TRUE(db->openTable(file, engine::OpenMode::ReadWrite,
                                      engine::ShareMode::Shared, &cur)
                            .isOk());
            for (const engine::Record& r : rows) {
                ASSERT_TRUE(cur->insert(r).isOk());
            }
        }
        (void)eng->end();
    }

    // Shows the grid on `file` instead of NAIM.db.
    void showTable(const std::string& file, int width = 500, int height = 121) {
        showGrid(width, height, false);
        m_table->setTableName(file);
        m_table->open();
        m_grid->setFocus();
        QApplication::processEvents();
    }

    // A key pressed and released on the focused widget, then the queued events.
    static void key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QWidget* target = QApplication::focusWidget();
        ASSERT_NE(target, nullptr) << "nothing has the keyboard focus";
        QTest::keyClick(target, static_cast<Qt::Key>(k), mods);
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // Text typed one character at a time into whatever has the focus.
    static void type(const QString& text) {
        for (QChar c : text) {
            QWidget* target = QApplication::focusWidget();
            ASSERT_NE(target, nullptr) << "nothing has the keyboard focus";
            QTest::keyClick(target, c.toLatin1());
            QApplication::processEvents();
            QApplication::processEvents();
        }
    }

    ui::TInplaceEdit* editor() const { return m_grid->inplaceEditor(); }
    bool editorOpen() const { return m_grid->editorShown(); }
    QString editorText() const { return editor() != nullptr ? editor()->text() : QString(); }

    // The texts of the error boxes shown so far.
    static std::vector<std::string> errors() {
        std::vector<std::string> out;
        for (const auto& box : ui::DialogService::shown()) {
            if (box.kind == ui::DialogKind::ErrorBox) {
                out.push_back(box.text.toStdString());
            }
        }
        return out;
    }
    static int confirmations() {
        int n = 0;
        for (const auto& box : ui::DialogService::shown()) {
            n += box.kind == ui::DialogKind::ConfirmBox ? 1 : 0;
        }
        return n;
    }
    static void answer(ui::DialogAnswer::Button button) {
        ui::DialogAnswer a;
        a.button = button;
        ui::DialogService::setNextAnswer(a);
    }

    DataSetState state() const { return m_table->state(); }
    std::string fieldText(const char* name) const {
        return m_table->fieldByName(name).displayText();
    }

    int m_beeps = 0;
};

}  // namespace firma::test
