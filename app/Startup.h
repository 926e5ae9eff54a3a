// Joins the application to the data layer: the default session "Default" is made, its password
// and login prompts become the dialogs of the dialog service, its busy hook shows the hourglass,
// and ending it becomes the last step of the program's exit clean-up (after the main window is
// gone).
#pragma once

namespace firma {
class TSession;
}

namespace firma::app {

class TApplication;

void connectSession(TSession& session);
void connectDataLayer(TApplication& application);

}  // namespace firma::app
