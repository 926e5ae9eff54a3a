#include "app/LiveViewPump.h"

#include <QApplication>

#include <algorithm>
#include <limits>

#include "data/Session.h"
#include "data/Table.h"

namespace firma::app {

LiveViewPump::LiveViewPump(TSession& session, QObject* parent)
    : QObject(parent), m_session(session) {
    m_slow.setTimerType(Qt::CoarseTimer);
    connect(&m_slow, &QTimer::timeout, this, [this] { slowLook(); });
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetry);
    connect(&m_retry, &QTimer::timeout, this, [this] { retry(); });
    m_number.setSingleShot(true);
    m_number.setInterval(kNumbering);
    m_number.setTimerType(Qt::PreciseTimer);
    connect(&m_number, &QTimer::timeout, this, [this] { number(); });
    m_session.setLiveViewHost(this);
}

LiveViewPump::~LiveViewPump() {
    if (m_session.liveViewHost() == this) {
        m_session.setLiveViewHost(nullptr);
    }
}

LiveViewPump::Watch* LiveViewPump::find(TTable* table) {
    for (Watch& w : m_watches) {
        if (w.table == table) {
            return &w;
        }
    }
    return nullptr;
}

void LiveViewPump::watchTable(TTable& table, int descriptor, int pollInterval) {
    unwatchTable(table);
    Watch w;
    w.table = &table;
    w.interval = pollInterval;
    if (descriptor >= 0) {
        w.notifier = std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read);
        TTable* t = &table;
        connect(w.notifier.get(), &QSocketNotifier::activated, this, [this, t] { lookAt(t); });
    }
    m_watches.push_back(std::move(w));
    updateSlowTimer();
}

void LiveViewPump::unwatchTable(TTable& table) {
    m_waiting.erase(std::remove(m_waiting.begin(), m_waiting.end(), &table), m_waiting.end());
    m_numbering.erase(std::remove(m_numbering.begin(), m_numbering.end(), &table),
                      m_numbering.end());
    auto it = std::find_if(m_watches.begin(), m_watches.end(),
                           [&](const Watch& w) { return w.table == &table; });
    if (it == m_watches.end()) {
        return;
    }
    if (it->notifier) {
        // It may be the one whose signal is being handled: it goes once that is over.
        it->notifier->setEnabled(false);
        it->notifier.release()->deleteLater();
    }
    m_watches.erase(it);
    updateSlowTimer();
}

void LiveViewPump::lookAgainSoon(TTable& table) {
    if (std::find(m_waiting.begin(), m_waiting.end(), &table) == m_waiting.end()) {
        m_waiting.push_back(&table);
    }
    if (!m_retry.isActive()) {
        m_retry.start();
    }
}

void LiveViewPump::numberSoon(TTable& table) {
    if (std::find(m_numbering.begin(), m_numbering.end(), &table) == m_numbering.end()) {
        m_numbering.push_back(&table);
    }
    if (!m_number.isActive()) {
        qint64 wait = kNumbering;
        if (m_sinceNumbered.isValid()) {
            wait = std::max(wait, 3 * m_numberingTook - m_sinceNumbered.elapsed());
        }
        m_number.start(static_cast<int>(wait));
    }
}

void LiveViewPump::number() {
    if (m_looking || m_session.inEngineWait() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        m_number.start(kRetry);  // after the question, as a look
        return;
    }
    std::vector<TTable*> tables;
    tables.swap(m_numbering);
    struct Looking {
        bool& flag;
        explicit Looking(bool& f) : flag(f) { flag = true; }
        ~Looking() { flag = false; }
    } looking(m_looking);
    QElapsedTimer took;
    took.start();
    struct Done {
        LiveViewPump& pump;
        QElapsedTimer& took;
        ~Done() {
            pump.m_numberingTook = took.elapsed();
            pump.m_sinceNumbered.start();
        }
    } done{*this, took};
    for (TTable* t : tables) {
        if (find(t) != nullptr) {
            t->numberLiveView();
        }
    }
}

void LiveViewPump::updateSlowTimer() {
    int shortest = std::numeric_limits<int>::max();
    for (const Watch& w : m_watches) {
        if (w.interval > 0) {
            shortest = std::min(shortest, w.interval);
        }
    }
    if (shortest == std::numeric_limits<int>::max()) {
        m_slow.stop();
    } else if (!m_slow.isActive() || m_slow.interval() != shortest) {
        m_slow.start(shortest);
    }
}

void LiveViewPump::lookAt(TTable* table) {
    Watch* w = find(table);
    if (w == nullptr) {
        return;
    }
    if (m_looking || m_session.inEngineWait() || QApplication::activeModalWidget() != nullptr ||
        QApplication::activePopupWidget() != nullptr) {
        // Not now: the user is answering a question, a look is under way, or the engine is
        // waiting for a statement (its wait hook handles the window system's events).
        if (w->notifier) {
            w->notifier->setEnabled(false);
        }
        lookAgainSoon(*table);
        return;
    }
    if (w->notifier) {
        w->notifier->setEnabled(true);
    }
    struct Looking {
        bool& flag;
        explicit Looking(bool& f) : flag(f) { flag = true; }
        ~Looking() { flag = false; }
    } looking(m_looking);
    table->checkLiveView();
}

void LiveViewPump::slowLook() {
    std::vector<TTable*> tables;
    for (const Watch& w : m_watches) {
        if (w.interval > 0) {
            tables.push_back(w.table);
        }
    }
    for (TTable* t : tables) {
        lookAt(t);
    }
}

void LiveViewPump::retry() {
    std::vector<TTable*> tables;
    tables.swap(m_waiting);
    for (TTable* t : tables) {
        lookAt(t);
    }
}

}  // namespace firma::app
