// The GUI tests' entry point: one QApplication on the offscreen platform for every test.
#include <gtest/gtest.h>

#include <QApplication>

#include "data/Errors.h"
#include "data/Session.h"
#include "ui/DialogService.h"
#include "ui/SessionPrompts.h"

namespace {

// Like the program's application object, it catches every error of the error family that
// escapes an event and shows it in the run-time error box, answered at once so that no test
// waits; the box is recorded in DialogService::shown() with the error's message as its text.
class GuiTestApplication : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        try {
            return QApplication::notify(receiver, event);
        } catch (const firma::EAbort&) {
            return false;
        } catch (const firma::Exception& error) {
            firma::ui::DialogService::setNextAnswer({});
            firma::ui::DialogService::errorBox(QStringLiteral("tests"),
                                               QString::fromStdString(error.message()));
            return false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
    GuiTestApplication application(argc, argv);
    firma::ui::connectSession(firma::TSession::defaultSession());
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
