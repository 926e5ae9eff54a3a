// Joins the application to the data layer: the default session "Default" is made and its
// prompts become the program's dialogs, and ending it becomes the last step of the program's
// exit clean-up (after the main window is gone).
#pragma once

namespace firma::app {

class TApplication;

void connectDataLayer(TApplication& application);

}  // namespace firma::app
