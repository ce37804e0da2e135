// BackgroundCall: runs one function on a thread of its own and hands its result (or the text of the
// exception it threw) back to the GUI thread. Every account and community request goes through it.
//
// The call is a child of its parent (a window or dialog). When the parent is destroyed first, the
// call is destroyed with it: the running request is asked to stop and its result is dropped, never
// delivered to freed memory. After delivering, the call deletes itself.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>

namespace vexlo::account {

class BackgroundCall : public QObject
{
    Q_OBJECT
public:
    using Function = std::function<QVariant()>;
    using Callback = std::function<void(const QVariant &result, const QString &error)>;

    // Starts `fn` at once. Create on the GUI thread. `on_done` runs on this object's thread (its
    // exceptions are swallowed); an empty error means success.
    BackgroundCall(Function fn, Callback on_done, QObject *parent);
    ~BackgroundCall() override;

    // Set when the call's owner is gone or the program quits; the account helpers running on the
    // call's thread poll it, so a request in flight ends promptly.
    static const std::atomic_bool *current_cancel_flag();

    // Asks every running call to stop and waits up to `msec` for their threads (program exit).
    static void shut_down(int msec = 5000);
    // Number of threads still running (tests).
    static int running_threads();

Q_SIGNALS:
    void done(const QVariant &result, const QString &error);

private:
    struct Shared;
    void deliver(const QVariant &result, const QString &error);

    std::shared_ptr<Shared> m_shared;
    Callback m_on_done;
};

} // namespace vexlo::account
