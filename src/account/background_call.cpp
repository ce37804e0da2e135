// Threads of BackgroundCall: one QThread per call, tracked process-wide so that the program can stop
// them before it exits (no thread outlives the application object).
#include "background_call.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <exception>

namespace vexlo::account {

// What the call's thread and the call object share. The mutex makes "post the result" and
// "the call object is being destroyed" exclusive, so the thread never posts to a freed object.
struct BackgroundCall::Shared
{
    QMutex mutex;
    BackgroundCall *owner = nullptr; // null once the call object is gone
    std::atomic_bool cancel{false};
};

namespace {

thread_local const std::atomic_bool *t_cancel = nullptr;

struct Registry
{
    QMutex mutex;
    QSet<QThread *> threads;
    QSet<std::atomic_bool *> flags;
    bool hooked = false;
};

Registry &registry()
{
    static Registry r;
    return r;
}

void shut_down_at_exit()
{
    BackgroundCall::shut_down();
}

} // namespace

BackgroundCall::BackgroundCall(Function fn, Callback on_done, QObject *parent)
    : QObject(parent), m_shared(std::make_shared<Shared>()), m_on_done(std::move(on_done))
{
    m_shared->owner = this;
    std::shared_ptr<Shared> shared = m_shared;
    QThread *thread = QThread::create([fn = std::move(fn), shared] {
        t_cancel = &shared->cancel;
        QVariant result;
        QString error;
        try {
            result = fn();
        } catch (const std::exception &e) {
            error = QString::fromUtf8(e.what());
            if (error.isEmpty())
                error = QStringLiteral("未知错误");
        } catch (...) {
            error = QStringLiteral("未知错误");
        }
        t_cancel = nullptr;
        QMutexLocker lock(&shared->mutex);
        if (shared->owner && !shared->cancel.load()) {
            BackgroundCall *owner = shared->owner;
            // Queued to the owner's thread; Qt drops it if the owner is deleted before it runs.
            QMetaObject::invokeMethod(
                owner, [owner, result, error] { owner->deliver(result, error); }, Qt::QueuedConnection);
        }
    });
    thread->setObjectName(QStringLiteral("vexlo-call"));
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        r.threads.insert(thread);
        r.flags.insert(&shared->cancel);
        if (!r.hooked && QCoreApplication::instance()) {
            r.hooked = true;
            qAddPostRoutine(shut_down_at_exit);
        }
    }
    // The thread object is removed from the registry and freed by the thread that finished, so
    // nothing here depends on the GUI event loop still running.
    connect(
        thread, &QThread::finished, thread,
        [thread, shared] {
            Registry &r = registry();
            QMutexLocker lock(&r.mutex);
            r.threads.remove(thread);
            r.flags.remove(&shared->cancel);
            thread->deleteLater();
        },
        Qt::DirectConnection);
    thread->start();
}

BackgroundCall::~BackgroundCall()
{
    if (Shared *shared = m_shared.get()) {
        QMutexLocker lock(&shared->mutex);
        shared->owner = nullptr;
        shared->cancel.store(true);
    }
}

void BackgroundCall::deliver(const QVariant &result, const QString &error)
{
    {
        QMutexLocker lock(&m_shared->mutex);
        m_shared->owner = nullptr;
    }
    // The callback may destroy the parent (and with it this object), e.g. by closing a dialog.
    const QPointer<BackgroundCall> self(this);
    const Callback on_done = m_on_done;
    emit done(result, error);
    if (on_done && self) {
        try {
            on_done(result, error);
        } catch (...) {
            // A failing callback must not take the event loop down with it.
        }
    }
    if (self)
        deleteLater();
}

const std::atomic_bool *BackgroundCall::current_cancel_flag()
{
    return t_cancel;
}

void BackgroundCall::shut_down(int msec)
{
    QList<QThread *> threads;
    {
        Registry &r = registry();
        QMutexLocker lock(&r.mutex);
        for (std::atomic_bool *flag : qAsConst(r.flags))
            flag->store(true);
        threads = r.threads.values();
    }
    QDeadlineTimer deadline(msec);
    for (QThread *t : threads) {
        // Waiting on a thread that finished meanwhile is fine: the object is freed only by a later
        // deleteLater, which cannot run while we are in here on the GUI thread.
        t->wait(deadline);
    }
}

int BackgroundCall::running_threads()
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    return r.threads.size();
}

} // namespace vexlo::account
