/*
 * Carries a termination signal from the handler into the event loop through a pipe. onSignal()
 * writes one byte, the notifier wakes readSignal(), and that calls the stored function for the
 * first signal only. The pipe and the previous handlers are globals, which is why just one object
 * may exist at a time.
 */
#include "app/QuitSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <QSocketNotifier>

namespace firma::app {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

int g_pipe[2] = {-1, -1};
struct sigaction g_previous[sizeof kSignals / sizeof kSignals[0]];

void onSignal(int signal) {
    // The handler may interrupt code that is about to read errno, so write() must leave no trace
    // in it.
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (::write(g_pipe[1], &byte, 1) < 0) {
        // The pipe is full: a signal is already waiting to be read.
    }
    errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onSignalFn, QObject* parent)
    : QObject(parent), m_onSignal(std::move(onSignalFn)) {
    // The pipe has to exist before the handlers are installed. Non-blocking ends keep the handler
    // from stalling on a full pipe and let readSignal() stop at an empty one.
    if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        std::perror("firma: signals cannot be caught");
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::readSignal);
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(kSignals[i], &action, &g_previous[i]);
    }
}

QuitSignals::~QuitSignals() {
    if (g_pipe[0] < 0) {
        return;
    }
    // The handlers go back before the pipe closes; otherwise a late signal would write to a closed
    // descriptor.
    for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
        ::sigaction(kSignals[i], &g_previous[i], nullptr);
    }
    delete m_notifier;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::readSignal() {
    unsigned char byte = 0;
    while (::read(g_pipe[0], &byte, 1) == 1) {
        if (m_received == 0) {
            m_received = byte;
            if (m_onSignal) {
                m_onSignal(m_received);
            }
        }
    }
}

void endBySignal(int signal) {
    if (signal == 0) {
        return;
    }
    // The default action ends the process without the usual exit flush, so buffered output is
    // written first.
    std::fflush(nullptr);
    std::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    // A blocked signal would only stay pending when raised.
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    std::raise(signal);
}

}  // namespace firma::app
