// Joins a session to the user interface: its password prompt becomes the "Enter password"
// dialog and its login prompt the "Database Login" dialog, both through the dialog service, and
// its busy hook shows the hourglass pointer while the engine starts.
#pragma once

namespace firma {
class TSession;
}

namespace firma::ui {

void connectSession(TSession& session);

}  // namespace firma::ui
