// A data grid on a real goods table, shown offscreen: a temporary directory with the alias FIRMA,
// NAIM.db (Naim string(20) key "Item 01".., Kod int32 = row number, Cena float), a table, a data
// source and a TDBGrid in a window of its own. The session ends on teardown.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <string>

#include "data/DataSource.h"
#include "data/Session.h"
#include "data/Table.h"
#include "engine/Admin.h"
#include "engine/Engine.h"
#include "ui/DBGrid.h"
#include "ui/Fonts.h"

namespace firma::test {

inline std::string itemName(int n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "Item %02d", n);
    return buf;
}

class GridTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_config = m_dir.path().toStdString() + "/engine.ini";
        ASSERT_TRUE(engine::writeAlias(m_config, "FIRMA", m_dir.path().toStdString()).isOk());
        qputenv("FIRMA_ENGINE_CONFIG", QByteArray::fromStdString(m_config));
    }
    void TearDown() override {
        m_window.reset();  // the grid first
        m_source.reset();
        m_table.reset();
        TSession::defaultSession().end();
        qunsetenv("FIRMA_ENGINE_CONFIG");
    }

    static engine::ColumnDef column(const char* name, engine::FieldType type, int units = 0) {
        engine::ColumnDef c;
        c.name = name;
        c.type = type;
        c.units1 = units;
        return c;
    }

    // NAIM.db with `rows` goods and `extraColumns` more string(12) columns X1.. (for widths).
    void makeGoods(int rows, int extraColumns = 0) {
        using engine::FieldType;
        engine::TableDef def;
        def.columns = {column("Naim", FieldType::String, 20), column("Kod", FieldType::Int32),
                       column("Cena", FieldType::Float)};
        for (int i = 1; i <= extraColumns; ++i) {
            def.columns.push_back(
                column(("X" + std::to_string(i)).c_str(), FieldType::String, 12));
        }
        def.primaryKey = {"Naim"};
        const std::string path = m_dir.path().toStdString() + "/NAIM.db";
        ASSERT_TRUE(engine::createTable(path, def).isOk());
        auto eng = engine::createEngine(m_config);
        ASSERT_TRUE(eng->start().isOk());
        {
            std::unique_ptr<engine::Database> db;
            ASSERT_TRUE(eng->openDatabase("FIRMA", engine::OpenMode::ReadWrite,
                                          engine::ShareMode::Shared, "", &db)
                            .isOk());
            std::unique_ptr<engine::Cursor> cur;
            ASSERT_TRUE(db->openTable("NAIM.db", engine::OpenMode::ReadWrite,
                                      engine::ShareMode::Shared, &cur)
                            .isOk());
            for (int n = 1; n <= rows; ++n) {
                engine::Record r = {itemName(n), std::int64_t{n}, 1.5 * n};
                for (int i = 1; i <= extraColumns; ++i) {
                    r.push_back(std::string("x"));
                }
                ASSERT_TRUE(cur->insert(r).isOk());
            }
        }
        (void)eng->end();
    }

    // The grid `width` x `height` (frame included) in a window of its own, shown and active.
    void showGrid(int width = 500, int height = 121, bool open = true) {
        m_table = std::make_unique<TTable>();
        m_table->setName("Table1");
        m_table->setDatabaseName("FIRMA");
        m_table->setTableName("NAIM.db");
        m_source = std::make_unique<TDataSource>();
        m_source->setDataSet(m_table.get());
        m_window = std::make_unique<QWidget>();
        // The window's font: the stand-in for "MS Sans Serif", height -11.
        m_window->setFont(ui::standInFont(QStringLiteral("MS Sans Serif"), -11, false));
        m_window->resize(width + 40, height + 40);
        m_grid = new ui::TDBGrid(nullptr, m_window.get());
        m_grid->setGeometry(10, 10, width, height);
        m_grid->setDataSource(m_source.get());
        if (open) {
            m_table->open();
        }
        m_window->show();
        m_window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
        m_grid->setFocus();
        QApplication::processEvents();
    }

    QImage shot() {
        QApplication::processEvents();
        return m_grid->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    // Clicks in a cell of the viewport (row -1: title row; column -1: indicator column).
    void click(int row, int column, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseClick(m_grid->viewport(), button, Qt::NoModifier,
                          m_grid->cellRect(row, column).center());
        QApplication::processEvents();
    }

    std::string currentName() { return m_table->fieldByName("Naim").displayText(); }

    QTemporaryDir m_dir;
    std::string m_config;
    std::unique_ptr<TTable> m_table;
    std::unique_ptr<TDataSource> m_source;
    std::unique_ptr<QWidget> m_window;
    ui::TDBGrid* m_grid = nullptr;  // owned by m_window
};

}  // namespace firma::test
