// The GUI tests' entry point: one QApplication on the offscreen platform for every test.
#include <gtest/gtest.h>

#include <QApplication>

#include "data/Session.h"
#include "ui/SessionPrompts.h"

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    QApplication application(argc, argv);
    firma::ui::connectSession(firma::TSession::defaultSession());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
