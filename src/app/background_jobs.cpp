#include "background_jobs.h"

#include "account/checkin.h"
#include "account/user_center_bar.h"
#include "core/config_manager.h"
#include "remote/remote_cache.h"
#include "remote/sync_worker.h"
#include "shell/main_window.h"
#include "shell/sidebar.h"
#include "update/updater.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <memory>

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

void connect_search_sources(MainWindow *window)
{
    // The sync cache is parsed once per version of the file, not at every search.
    struct Cache
    {
        QDateTime modified;
        qint64 size = -1;
        QHash<QString, QJsonArray> posts;
    };
    auto cache = std::make_shared<Cache>();
    window->set_synced_posts_lookup([cache](const QString &column) {
        const QFileInfo file(remote_cache_path());
        if (file.lastModified() != cache->modified || file.size() != cache->size) {
            cache->modified = file.lastModified();
            cache->size = file.size();
            cache->posts.clear();
        }
        auto it = cache->posts.find(column);
        if (it == cache->posts.end())
            it = cache->posts.insert(column, load_posts_for_column(column));
        return *it;
    });
}

void start_background_jobs(MainWindow *window)
{
    window->sidebar()->set_footer_widget(account::create_account_bar());
    // The daily check-in of a logged-in user, a moment after the window is up.
    account::schedule_auto_checkin(window);

    auto *updater = new Updater(window->config().product_base(), window);
    QObject::connect(updater, &Updater::update_available, window,
                     [window](const QJsonObject &record) { show_update_dialog(window, record); });
    QObject::connect(updater, &Updater::check_done, updater, &QObject::deleteLater);
    updater->check_updates_only();
}

} // namespace vexlo
