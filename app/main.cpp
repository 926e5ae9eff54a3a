// The entry point: initialise the application object, create the main window, run the event
// loop, end the process.
#include <exception>

#include "app/Application.h"
#include "app/Startup.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    firma::app::prepareProcess();
    firma::app::TApplication application(argc, argv);
    firma::app::connectDataLayer(application);
    try {
        application.initialize();
        application.createForm(&Form1);
        application.run();
    } catch (...) {
        Form1 = nullptr;
        return application.reportStartupFailure(std::current_exception());
    }
    application.finish();
    Form1 = nullptr;
    return 0;
}
