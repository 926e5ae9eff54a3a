// The live view's place in the event loop (data/LiveView.h): the change watches of the open
// tables wait in the event loop, each table's descriptor in a socket notifier, and one timer
// serves every slow look (the shortest interval asked for), so that an idle window wakes only
// when the store changes, or at most once per slow look.
//
// A look (TTable::checkLiveView) is held back while a modal dialog or a popup is open, and
// while the engine waits for a statement (its wait hook lets the window system's events and
// timers through, TSession::inEngineWait): the
// table's notifier is switched off meanwhile (a readable descriptor would otherwise wake the
// loop at once, again and again) and the look is tried again after kRetry milliseconds. A
// table that asks to be looked at again soon (its detail holds a pending row) is looked at
// after kRetry too. The numbers of rows read again are counted kNumbering milliseconds after
// the reading, when the rows have been painted, and, since counting grows with the table (on a
// server) or the position (on table files), never sooner than three times its last duration
// after the last counting ended: under a stream of others' posts the window keeps showing rows
// at once and spends at most a quarter of its time counting. Failures of a look escape into
// the application's event handling, which shows them as any run-time error.
//
// Threads: the main thread.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <vector>

#include "data/LiveView.h"

namespace firma {
class TSession;
}

namespace firma::app {

class LiveViewPump final : public QObject, public TLiveViewHost {
    Q_OBJECT
public:
    static constexpr int kRetry = 300;
    // The rows read again are painted by then; their numbers follow (data/LiveView.h).
    static constexpr int kNumbering = 15;

    // Becomes the session's live view host until destroyed.
    LiveViewPump(TSession& session, QObject* parent = nullptr);
    ~LiveViewPump() override;

    void watchTable(TTable& table, int descriptor, int pollInterval) override;
    void unwatchTable(TTable& table) override;
    void lookAgainSoon(TTable& table) override;
    void numberSoon(TTable& table) override;

private:
    struct Watch {
        TTable* table = nullptr;
        std::unique_ptr<QSocketNotifier> notifier;
        int interval = 0;
    };
    Watch* find(TTable* table);
    void lookAt(TTable* table);
    void slowLook();
    void retry();
    void number();
    void updateSlowTimer();

    TSession& m_session;
    std::vector<Watch> m_watches;
    std::vector<TTable*> m_waiting;    // to look at when the retry timer fires
    std::vector<TTable*> m_numbering;  // to number when the numbering timer fires
    QTimer m_slow;
    QTimer m_retry;
    QTimer m_number;
    QElapsedTimer m_sinceNumbered;  // since the last counting ended
    qint64 m_numberingTook = 0;     // milliseconds
    bool m_looking = false;
};

}  // namespace firma::app
