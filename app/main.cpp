// The entry point: initialise the application object, create the main window, run the event
// loop, end the process. Before them: --help and --version, and the refusal of any other
// argument.
#include <exception>
#include <iostream>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/Startup.h"
#include "ui/Unit1.h"

int main(int argc, char** argv) {
    if (auto code = firma::app::answerInformationRequest(argc, argv, std::cout)) {
        return *code;
    }
    firma::app::prepareProcess();
    firma::app::TApplication application(argc, argv);
    // The toolkit has taken its own options out of argv; what is left is not the program's.
    if (auto code = firma::app::refuseArguments(argc, argv, std::cerr)) {
        return *code;
    }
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
