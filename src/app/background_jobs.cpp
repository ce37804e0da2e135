#include "background_jobs.h"

#include "account/checkin.h"
#include "account/toast.h"
#include "account/user_center_bar.h"
#include "core/config_manager.h"
#include "core/paths.h"
#include "entertainment/entertainment.h"
#include "entertainment/music_search.h"
#include "entertainment/video_pipeline.h"
#include "entertainment/video_zone.h"
#include "entertainment/video_zone_search.h"
#include "remote/remote_cache.h"
#include "remote/sync_worker.h"
#include "shell/cache_maintenance.h"
#include "shell/main_window.h"
#include "shell/settings_dialog.h"
#include "shell/sidebar.h"
#include "transfer/data_transfer.h"
#include "update/apply_helper.h"
#include "update/updater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHash>
#include <QJsonObject>
#include <QTimer>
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
    // Tracks of the music folder and of the music zone's list.
    window->add_search_source(std::make_shared<games::MusicSearchSource>(
        get_app_dir(), [window] { return window->config().nav_items(); }));
}

void add_window_parts(MainWindow *window)
{
    window->sidebar()->set_footer_widget(account::create_account_bar());
    // The settings offer the version before the last update while its backup is kept.
    set_rollback_offer_provider([] {
        RollbackOffer offer;
        const QJsonObject record = previous_version_record(get_app_dir(), get_exe_dir());
        if (record.isEmpty())
            return offer;
        const QJsonObject versions = record.value(QLatin1String("versions")).toObject();
        offer.description = QStringLiteral("当前 v%1，可回退到更新前的 v%2")
                                .arg(app_version(), versions.value(QLatin1String("from_version")).toString());
        offer.start = [] { return roll_back_and_restart(); };
        return offer;
    });
}

void start_background_jobs(MainWindow *window)
{
    // The daily check-in of a logged-in user, a moment after the window is up.
    account::schedule_auto_checkin(window);

    // After a self-update: say whether the new version is the one running.
    // After an update the new version's change log is shown once; otherwise a toast tells.
    const FinishedUpdate finished = read_finished_update();
    if (finished.took_effect && !finished.rollback && !finished.changelog.trimmed().isEmpty())
        QTimer::singleShot(800, window, [window, finished] {
            show_update_finished_dialog(window, finished.message, finished.changelog);
        });
    else if (!finished.message.isEmpty())
        QTimer::singleShot(800, window,
                           [window, finished] { account::show_toast(window, finished.message, 5000); });
    start_update_check(window, window->config().product_base());
    // Staging folders of imports that a killed program left beside the box.
    start_stale_import_cleanup(get_app_dir());

    // The game center sync (with the cache size watch 3 s later), the favourites dialog of the
    // account strip and the video queues' report in the settings dialog.
    games::install_entertainment_hooks();
    games::start_background_sync(window, games::SyncEnv{window->config().content_base(), get_app_dir()});
    // The video zone's four categories, once per start; unconverted videos go to its queue.
    games::start_video_zone_sync(window, games::SyncEnv{window->config().content_base(), get_app_dir()});
    window->add_search_source(std::make_shared<games::VideoZoneSearchSource>(
        get_app_dir(), [window] { return window->config().nav_items(); }));
    auto adapt = [](const games::VideoQueueStatus &s) {
        QueueStatus q;
        q.active = s.active;
        q.pending = s.pending;
        q.failed = s.failed;
        q.current = s.current;
        return q;
    };
    set_queue_status_providers([adapt] { return adapt(games::game_video_queue().status()); },
                               [adapt] { return adapt(games::transcode_queue().status()); });
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { games::shut_down_entertainment(); });
}

} // namespace vexlo
