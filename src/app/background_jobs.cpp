#include "background_jobs.h"

#include "account/checkin.h"
#include "account/toast.h"
#include "account/user_center_bar.h"
#include "core/config_manager.h"
#include "remote/sync_worker.h"
#include "shell/main_window.h"
#include "shell/sidebar.h"
#include "update/apply_helper.h"
#include "update/updater.h"

#include <QTimer>

namespace vexlo {

void connect_column_sync(MainWindow *window)
{
    QObject::connect(window, &MainWindow::column_sync_requested, window, [window] {
        // Settings are read here, on the GUI thread; the worker only gets plain values.
        auto *worker = new SyncWorker(window->config().content_base(), QString(), window);
        QObject::connect(worker, &SyncWorker::finished, window,
                         [window, worker](const QJsonObject &data, const QString &error) {
                             worker->deleteLater();
                             if (error.isEmpty() && !data.isEmpty())
                                 window->apply_column_sync(data);
                         });
        worker->start();
    });
}

void start_background_jobs(MainWindow *window)
{
    window->sidebar()->set_footer_widget(account::create_account_bar());
    // The daily check-in of a logged-in user, a moment after the window is up.
    account::schedule_auto_checkin(window);

    // After a self-update: say whether the new version is the one running.
    const QString update_report = finished_update_report();
    if (!update_report.isEmpty())
        QTimer::singleShot(800, window,
                           [window, update_report] { account::show_toast(window, update_report, 5000); });
    start_update_check(window, window->config().product_base());
}

} // namespace vexlo
