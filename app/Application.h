// TApplication: the program's one application object.
//
// It derives the title from the executable's file name when it is made, owns the main window
// (the first form made through createForm), runs the event loop, and is the one place that
// reports errors: every exception that escapes the handling of an event is caught in notify()
// and handed to handleError(), so none crosses Qt's event dispatch. An error that escapes the
// building of the main window is reported by reportStartupFailure() in the start-up error box.
//
// Shutdown: closing the main window calls terminate(), which queues the quit request behind the
// events already queued; so does SIGTERM, SIGINT or SIGHUP. When run() returns, finish() destroys the main window (its controls
// last to first, then its other components last to first) and then ends the database session.
//
// Threads: the main thread only.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include <QApplication>
#include <QIcon>
#include <QPointer>
#include <QString>

#include "app/ErrorBoxes.h"

namespace firma::app {

class AutomationHook;
class QuitSignals;

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    ~TApplication() override;

    static TApplication* instance();

    const QString& title() const { return m_title; }
    QWidget* mainForm() const { return m_mainForm.get(); }
    bool terminated() const { return m_terminated; }
    AutomationHook* automationHook() const { return m_hook.get(); }
    // The signal (SIGTERM, SIGINT, SIGHUP) that asked the program to end, 0 when none: it then
    // ends as by closing its window (QuitSignals.h).
    int endingSignal() const;

    // Runs the chained initialisation steps (none of this program's needs anything there).
    void initialize();

    // Builds a form of class F into `*reference`. The first form made this way becomes the
    // main window, which the application owns. On failure `*reference` is cleared, the partly
    // built form is already gone, and the error is passed on.
    template <class F>
    void createForm(F** reference) {
        *reference = nullptr;
        auto form = std::make_unique<F>();
        *reference = form.get();
        if (!m_mainForm) {
            adoptMainForm(std::unique_ptr<QWidget>(form.release()));
        } else {
            form.release()->setParent(m_mainForm.get(), Qt::Window);
        }
    }

    // Shows the main window and runs the event loop until the quit request is taken.
    void run();
    // Queues the quit request.
    void terminate();

    // The one place where an error that escaped an event is reported.
    void handleError(QObject* sender, const std::exception_ptr& error);
    // The run-time error box for an error of the error family.
    void showException(const ThrownError& error);

    // Start-up failure: the start-up error box (text also to standard error), then finish().
    // Returns the exit code, 1.
    int reportStartupFailure(const std::exception_ptr& error);

    // Exit clean-up: destroys the main window, then runs the finishing steps in reverse order of
    // registration (the data layer ends its session there). Each step runs once.
    void finish();
    void addFinishStep(std::function<void()> step);

    bool notify(QObject* receiver, QEvent* event) override;

private:
    void adoptMainForm(std::unique_ptr<QWidget> form);

    QString m_title;
    std::unique_ptr<QWidget> m_mainForm;
    std::unique_ptr<AutomationHook> m_hook;
    std::unique_ptr<QuitSignals> m_signals;
    std::vector<std::function<void()>> m_finishSteps;
    bool m_terminated = false;
};

// Prepares the process before the application object exists: the window's own scaling rule
// replaces the toolkit's automatic scaling; an X display is preferred where there is one; an
// unset XDG_RUNTIME_DIR gets a private directory (RuntimeDirectory.h); the desktop entry's name.
void prepareProcess();

// The program's main icon: the images stored among the resources under MAINICON (the PNG sizes
// of packaging/icons); an empty icon when there are none.
QIcon mainIcon();

}  // namespace firma::app
