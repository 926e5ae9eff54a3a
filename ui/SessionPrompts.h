// Joins a session to the user interface: its password prompt becomes the "Enter password"
// dialog and its login prompt the "Database Login" dialog, both through the dialog service; a
// refused login is shown in the run-time error box under `errorCaption` (the application's
// title); its busy hook shows the hourglass pointer while the engine starts.
#pragma once

#include <QString>

namespace firma {
class TSession;
}

namespace firma::ui {

void connectSession(TSession& session, const QString& errorCaption = QString());

}  // namespace firma::ui
