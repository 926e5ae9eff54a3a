// Ending the program by a signal as by closing its window.
//
// SIGTERM, SIGINT and SIGHUP are caught while a QuitSignals object exists. The handler only
// writes the signal's number to a pipe (about all that a handler may safely do); the event loop
// reads it and calls the given function, which asks the application to end. The normal shutdown
// then runs (the window and its tables closed, the engine ended, the automation socket removed),
// after which the entry point ends the process by the same signal (endBySignal), so that whoever
// sent it sees it obeyed. A second signal of the same kind ends the process at once: each
// handler is reset to the default when it runs.
//
// Threads: the main thread; one object at a time.
#pragma once

#include <functional>

#include <QObject>

class QSocketNotifier;

namespace firma::app {

class QuitSignals : public QObject {
    Q_OBJECT
public:
    explicit QuitSignals(std::function<void(int signal)> onSignal, QObject* parent = nullptr);
    ~QuitSignals() override;  // puts the handlers back as they were
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    // The first signal received, 0 when none.
    int received() const { return m_received; }

private:
    void readSignal();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
};

// Ends the process by `signal` with its default action; returns at once for 0.
void endBySignal(int signal);

}  // namespace firma::app
