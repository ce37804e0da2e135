// Background work of the content page and its dialogs (icon fetches, icon extraction, file copies):
// a job runs on the global thread pool and its result comes back to the GUI thread by a queued call,
// delivered only while the owning object still exists. Destroying the owner cancels its jobs.
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <memory>

namespace vexlo {

class ContentPageJobs : public QObject
{
public:
    explicit ContentPageJobs(QObject *parent = nullptr)
        : QObject(parent), m_cancel(std::make_shared<std::atomic_bool>(false))
    {
    }
    ~ContentPageJobs() override { m_cancel->store(true); }

    // Number of jobs started whose result has not been handled yet.
    int pending() const { return *m_pending; }

    // Runs `work` (which may poll the cancel flag) off the GUI thread; `done` gets its result on the
    // GUI thread. An exception in `work` is reported as `fallback` with its message in `error`.
    template <typename R>
    void run(std::function<R(const std::atomic_bool &cancel)> work,
             std::function<void(const R &result, const QString &error)> done)
    {
        auto cancel = m_cancel;
        auto pending = m_pending;
        // Only the GUI thread ever reads this pointer; the worker merely keeps it alive.
        auto guard = std::make_shared<QPointer<ContentPageJobs>>(this);
        ++*pending;
        QThreadPool::globalInstance()->start(
            [cancel, pending, guard, work = std::move(work), done = std::move(done)]() {
                R result{};
                QString error;
                try {
                    if (!cancel->load())
                        result = work(*cancel);
                } catch (const std::exception &e) {
                    error = QString::fromUtf8(e.what());
                    std::fprintf(stderr, "[Vexlo] 后台任务失败: %s\n", e.what());
                }
                QCoreApplication *app = QCoreApplication::instance();
                if (!app)
                    return;
                QMetaObject::invokeMethod(
                    app,
                    [cancel, pending, guard, done, result, error]() {
                        --*pending;
                        if (*guard && !cancel->load())
                            done(result, error);
                    },
                    Qt::QueuedConnection);
            });
    }

private:
    std::shared_ptr<std::atomic_bool> m_cancel;
    std::shared_ptr<std::atomic_int> m_pending = std::make_shared<std::atomic_int>(0);
};

} // namespace vexlo
