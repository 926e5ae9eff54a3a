// The entry point: initialise the application object, create the main window, run the event
// loop, end the process (by the signal that asked it to end, if one did, after the same
// shutdown as a normal close). Before them, and before the toolkit needs a display: --help and
// --version, the refusal of any argument that is not the toolkit's (exit code 2), and of a start
// without a display (exit code 1, DisplayStart.h).
#include <exception>
#include <iostream>

#include "app/Application.h"
#include "app/CommandLine.h"
#include "app/DisplayStart.h"
#include "app/QuitSignals.h"
#include "app/Startup.h"
#include "ui/Unit1.h"

namespace {

int runProgram(int argc, char** argv, int* signal) {
    firma::app::ToolkitStartWatch watch;
    firma::app::TApplication application(argc, argv);
    watch.started();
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
        const int code = application.reportStartupFailure(std::current_exception());
        *signal = application.endingSignal();
        return code;
    }
    application.finish();
    Form1 = nullptr;
    *signal = application.endingSignal();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto code = firma::app::answerInformationRequest(argc, argv, std::cout)) {
        return *code;
    }
    if (auto code = firma::app::refuseUnknownArguments(argc, argv, std::cerr)) {
        return *code;
    }
    if (auto code = firma::app::refuseWithoutDisplay(argc, argv, std::cerr)) {
        return *code;
    }
    firma::app::prepareProcess();
    int signal = 0;
    const int code = runProgram(argc, argv, &signal);
    firma::app::endBySignal(signal);
    return code;
}
