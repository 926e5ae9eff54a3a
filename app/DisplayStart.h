// Starting the toolkit where there may be no display.
//
// The toolkit ends the process by abort() (exit code 134, and a core dump where they are kept)
// when its platform cannot start, typically when there is no display to connect to: firma
// started over ssh without X forwarding, in a text console, or with DISPLAY naming a display
// that is gone. firma ends instead as for any other start-up failure, with exit code 1 and one
// line on standard error, "firma: cannot start: ...":
//   - refuseWithoutDisplay(), before the application object exists, when there is no display
//     at all: neither DISPLAY nor WAYLAND_DISPLAY is set and nothing chooses another platform;
//   - a ToolkitStartWatch, while the application object is built, when the toolkit gives up:
//     the toolkit's warnings are held back while it starts, and its fatal message ends the
//     process with the first of them (as "could not connect to display :5"). When the start
//     succeeds, the held warnings are printed as they would have been.
//
// Threads: the main thread, before the toolkit's own threads matter.
#pragma once

#include <optional>
#include <ostream>

namespace firma::app {

// Exit code of a start that fails.
inline constexpr int kExitCannotStart = 1;

// Refuses, on `err`, a start with no display to show the window on and returns
// kExitCannotStart; nothing when there may be one (the toolkit then finds out). Looks at
// DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM and the -platform and -display options in argv.
std::optional<int> refuseWithoutDisplay(int argc, char** argv, std::ostream& err);

// Watches the toolkit's start (see the top of this file) from its construction until
// started() or its destruction.
class ToolkitStartWatch {
public:
    ToolkitStartWatch();
    ~ToolkitStartWatch();
    ToolkitStartWatch(const ToolkitStartWatch&) = delete;
    ToolkitStartWatch& operator=(const ToolkitStartWatch&) = delete;

    // The toolkit has started: the usual message handling again, the held warnings printed.
    void started();

private:
    bool m_watching = true;
};

}  // namespace firma::app
