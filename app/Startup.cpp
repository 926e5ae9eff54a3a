/*
 * Gives the default session its dialogs, then registers its end by reference, so the session must
 * outlive the finish steps.
 */
#include "app/Startup.h"

#include "app/Application.h"
#include "data/Session.h"
#include "ui/SessionPrompts.h"

namespace firma::app {

void connectDataLayer(TApplication& application) {
    TSession& session = TSession::defaultSession();
    ui::connectSession(session, application.title());
    application.addFinishStep([&session] { session.end(); });
}

}  // namespace firma::app
