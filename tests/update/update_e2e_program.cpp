// A small program of version N for the end-to-end update test. Like the real executable it has the
// update helper mode as its first branch; otherwise it checks the product site, and when a newer
// release is offered it drives the real update dialog (one-click update, then "确认替换并重启")
// the way a user would. Every start appends a line to the file named by VEXLO_E2E_REPORT with
// the version this process reads for itself, so the test sees what the restarted process reports.
#include "core/config_manager.h"
#include "core/paths.h"
#include "core/resources.h"
#include "platform/platform.h"
#include "update/apply_helper.h"
#include "update/updater.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace vexlo;

namespace {

void report(const QString &line)
{
    QFile f(qEnvironmentVariable("VEXLO_E2E_REPORT"));
    if (f.open(QIODevice::WriteOnly | QIODevice::Append))
        f.write(line.toUtf8() + '\n');
}

} // namespace

int main(int argc, char **argv)
{
    if (is_update_helper_mode(argc, argv))
        return run_update_helper(argc, argv);
    set_executable_path(platform::native().executable_path());
    QApplication app(argc, argv);
    init_resources();
    report(QStringLiteral("started version=%1 code=%2 pid=%3 after_update=%4")
               .arg(app_version())
               .arg(app_version_code())
               .arg(QCoreApplication::applicationPid())
               .arg(finished_update_report()));

    Updater updater(ConfigManager::instance().product_base());
    QPointer<QDialog> dialog;
    QObject::connect(&updater, &Updater::update_available, &app,
                     [&dialog](const QJsonObject &record) { dialog = show_update_dialog(nullptr, record); });
    QObject::connect(&updater, &Updater::check_done, &app, [&dialog, &updater](bool has_update) {
        if (!has_update) {
            report(updater.last_check_failed() ? QStringLiteral("check failed: ") + updater.last_error()
                                               : QStringLiteral("no update"));
            QCoreApplication::quit();
            return;
        }
        if (dialog)
            dialog->findChild<QPushButton *>(QStringLiteral("UpdateOneClick"))->click();
    });
    // Confirms as soon as the change list is shown.
    QTimer poll;
    bool confirmed = false;
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        if (!dialog || confirmed)
            return;
        auto *confirm = dialog->findChild<QPushButton *>(QStringLiteral("UpdateConfirm"));
        if (confirm && !confirm->isHidden()) {
            confirmed = true;
            report(QStringLiteral("confirming"));
            confirm->click();
        }
    });
    poll.start(100);
    QTimer::singleShot(90000, &app, [&dialog] {
        const auto *status = dialog ? dialog->findChild<QLabel *>(QStringLiteral("UpdateStatus")) : nullptr;
        report(QStringLiteral("timeout: ") + (status ? status->text() : QString()));
        QCoreApplication::exit(3);
    });
    updater.check_updates_only();
    return app.exec();
}
