#include "app/Startup.h"

#include "app/Application.h"
#include "app/LiveViewPump.h"
#include "data/Session.h"
#include "ui/SessionPrompts.h"

namespace firma::app {

void connectDataLayer(TApplication& application) {
    TSession& session = TSession::defaultSession();
    ui::connectSession(session, application.title());
    // The live view's watches wait in the event loop; the pump outlives the tables, which the
    // end of the session closes at the latest.
    new LiveViewPump(session, &application);
    application.addFinishStep([&session] { session.end(); });
}

}  // namespace firma::app
