// xdg-open run asynchronously, its exit status read as the answer.
#include "web_browser.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <memory>

namespace vexlo::platform {

namespace {

// Calls `done` once (later answers are dropped), never from inside the caller's own call.
class Answer
{
public:
    explicit Answer(OpenedCallback done) : m_done(std::move(done)) {}
    void operator()(bool opened)
    {
        if (m_given)
            return;
        m_given = true;
        if (m_done)
            m_done(opened);
    }

private:
    OpenedCallback m_done;
    bool m_given = false;
};

void answer_later(const std::shared_ptr<Answer> &answer, bool opened)
{
    QTimer::singleShot(0, [answer, opened] { (*answer)(opened); });
}

} // namespace

void open_url_with_xdg_open(const QUrl &url, OpenedCallback done, int settle_ms)
{
    auto answer = std::make_shared<Answer>(std::move(done));
    const QString text = url.toString(QUrl::FullyEncoded);
    // An address is one argument; one that looks like an option is not an address.
    if (!url.isValid() || text.isEmpty() || text.startsWith(QLatin1Char('-'))) {
        answer_later(answer, false);
        return;
    }
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        // Without xdg-open, Qt's desktop services try the desktop's own openers.
        answer_later(answer, QDesktopServices::openUrl(url));
        return;
    }
    // No parent: the process object stays until xdg-open ends, even when it outlives every window
    // (a parent's destructor would kill it, and with it possibly the browser it started).
    auto *proc = new QProcess;
    proc->setProgram(opener);
    proc->setArguments({text});
    proc->setStandardOutputFile(QProcess::nullDevice());
    proc->setStandardErrorFile(QProcess::nullDevice());
    QObject::connect(proc, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), proc,
                     [proc, answer](int code, QProcess::ExitStatus status) {
                         (*answer)(status == QProcess::NormalExit && code == 0);
                         proc->deleteLater();
                     });
    QObject::connect(proc, &QProcess::errorOccurred, proc, [proc, answer](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return; // a crash is followed by finished()
        (*answer)(false);
        proc->deleteLater();
    });
    auto *settle = new QTimer(proc);
    settle->setSingleShot(true);
    QObject::connect(settle, &QTimer::timeout, proc, [answer] { (*answer)(true); });
    settle->start(settle_ms);
    proc->start();
}

} // namespace vexlo::platform
