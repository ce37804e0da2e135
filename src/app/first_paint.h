// The moment a top-level window has painted for the first time, and the first moment after it at
// which the event loop has nothing left to do. Header-only and Qt-only so that the start-up bench's
// reference window uses the very same definition of "shown and idle" as the program.
#pragma once

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <utility>

namespace vexlo {

namespace detail {

class FirstPaintWatcher : public QObject
{
public:
    FirstPaintWatcher(QWidget *window, std::function<void()> fn, int fallback_ms)
        : QObject(window), m_window(window), m_fn(std::move(fn))
    {
        window->installEventFilter(this);
        if (fallback_ms >= 0)
            QTimer::singleShot(fallback_ms, this, [this] { fire(); });
    }
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            fire();
        return false;
    }

private:
    void fire()
    {
        if (m_fired)
            return;
        m_fired = true;
        m_window->removeEventFilter(this);
        // Runs once the paint (and the flush to the screen that follows it) is over.
        QTimer::singleShot(0, m_window, std::move(m_fn));
        deleteLater();
    }

    QWidget *m_window;
    std::function<void()> m_fn;
    bool m_fired = false;
};

} // namespace detail

// Calls `fn` on the GUI thread right after the first paint of `window` (once the event loop has
// turned), or after `fallback_ms` when given and the window has not painted by then (a window
// that stays hidden). Nothing happens when the window goes away before.
inline void after_first_paint(QWidget *window, std::function<void()> fn, int fallback_ms = -1)
{
    new detail::FirstPaintWatcher(window, std::move(fn), fallback_ms);
}

// Calls `fn` the first time the event loop is about to wait for events (nothing posted, no timer
// due), once.
inline void when_event_loop_idle(std::function<void()> fn)
{
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection =
        QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, dispatcher, [connection, fn] {
            QObject::disconnect(*connection);
            fn();
        });
}

// For the start-up bench: with VEXLO_EXIT_WHEN_IDLE set, the process reports on standard error
// when the window first painted and when the event loop first went idle after that, and ends
// at once (no clean-up, which a normal quit would add to the measured time).
inline void exit_when_idle_if_asked(QWidget *window, const QElapsedTimer &since_start)
{
    if (!qEnvironmentVariableIsSet("VEXLO_EXIT_WHEN_IDLE"))
        return;
    after_first_paint(window, [since_start] {
        const qint64 painted = since_start.elapsed();
        when_event_loop_idle([since_start, painted] {
            std::fprintf(stderr, "[startup] first paint %lld ms, idle %lld ms\n",
                         static_cast<long long>(painted), static_cast<long long>(since_start.elapsed()));
            std::fflush(stderr);
            std::_Exit(0);
        });
    });
}

} // namespace vexlo
