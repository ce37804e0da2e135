// Start-up sync, size watch, hooks and shut-down of the entertainment center.
#include "entertainment.h"

#include "account/user_center_bar.h"
#include "game_favs.h"
#include "game_sync.h"
#include "media_player.h"
#include "thread_reaper.h"
#include "video_pipeline.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace vexlo::games {

namespace {

// Runs `work` on a pool thread and `done` on the GUI thread unless `context` is gone.
template <typename T>
void off_gui(QObject *context, std::function<T()> work, std::function<void(const T &)> done)
{
    // Tested only in the queued step below, since the context can be destroyed while the work
    // runs.
    QPointer<QObject> ctx(context);
    QThreadPool::globalInstance()->start(QRunnable::create([ctx, work, done] {
        const T result = work();
        // Work can outlast the application object. With no event loop left to deliver to, the
        // result is dropped.
        if (!QCoreApplication::instance())
            return;
        // Posted to the application object rather than the context, which may already be gone. The
        // queued call runs on the application's thread, so the test of ctx and the call of done
        // happen there together.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ctx, result, done] {
                if (ctx)
                    done(result);
            },
            Qt::QueuedConnection);
    }));
}

// What the pool thread hands back to the GUI thread: the settings it read and, when the watch has
// something to do, the files with their summed size.
struct WatchPlan
{
    CacheSettings settings;
    QList<WatchedFile> files;
    qint64 total = 0;
};

// Removes files on a pool thread until the total is within the limit, without reporting back.
void delete_over_limit(QObject *context, const QString &box_dir, qint64 limit)
{
    off_gui<int>(
        context,
        [box_dir, limit] {
            // Listed again: time has passed while the notice was open.
            const QList<WatchedFile> files = list_watched_files(box_dir);
            int deleted = 0;
            qint64 total = total_size(files);
            // The running total is checked before each file. With 1100 MB, a limit of 1000 MB and
            // files of 60 MB, two go and the loop stops at 980 MB.
            for (const WatchedFile &f : cleanup_order(files, limit, is_in_use)) {
                if (total <= limit)
                    break;
                // Asked again right before removal, because a file may have come into use since
                // the order was made.
                if (is_in_use(f.path))
                    continue;
                // A file that can't be removed still counts towards the total, so the loop moves
                // on to the next one.
                if (QFile::remove(f.path)) {
                    total -= f.size;
                    ++deleted;
                }
            }
            return deleted;
        },
        [](const int &) {});
}

} // namespace

void check_cache_and_cleanup(QWidget *owner, const QString &box_dir)
{
    off_gui<WatchPlan>(
        owner,
        [box_dir] {
            WatchPlan plan;
            plan.settings = read_cache_settings(box_dir);
            // Listing the files is skipped when neither a notice nor a deletion could follow.
            if (!plan.settings.readable || !plan.settings.monitor ||
                (!plan.settings.notify && !plan.settings.autoclean))
                return plan;
            plan.files = list_watched_files(box_dir);
            plan.total = total_size(plan.files);
            return plan;
        },
        [owner, box_dir](const WatchPlan &plan) {
            const CacheSettings &s = plan.settings;
            // Same test as on the pool thread: such a plan came back early, with no files and a
            // total of 0.
            if (!s.readable || !s.monitor || (!s.notify && !s.autoclean))
                return;
            const qint64 limit = s.threshold_mb * 1048576;
            // A total exactly at the limit still counts as within it.
            if (plan.total <= limit)
                return;
            // The notice takes precedence. With both options on, deletion waits until it is
            // closed, and any way of closing it will do because the result is ignored.
            if (s.notify) {
                auto *box =
                    new QMessageBox(QMessageBox::Information, QStringLiteral("缓存提醒"),
                                    cache_notice_text(plan.total, s.threshold_mb), QMessageBox::Ok, owner);
                box->setAttribute(Qt::WA_DeleteOnClose);
                const bool clean = s.autoclean;
                QPointer<QWidget> o(owner);
                QObject::connect(box, &QMessageBox::finished, box, [o, clean, box_dir, limit](int) {
                    if (clean && o)
                        delete_over_limit(o, box_dir, limit);
                });
                // Returns at once, so the box lives on the heap and deletes itself on closing.
                box->open();
            } else if (s.autoclean) {
                delete_over_limit(owner, box_dir, limit);
            }
        });
}

GameCenterWorker *start_background_sync(QWidget *owner, const SyncEnv &env)
{
    PipelineEnv penv;
    penv.box_dir = env.box_dir;
    penv.content_base = env.content_base;
    penv.ca_file = qEnvironmentVariable("VEXLO_EXTRA_CA");
    // Set before the worker below is started.
    set_pipeline_env(penv);
    transcode_queue(); // its signal object is made on the GUI thread
    for (const QString &rel :
         {QStringLiteral("用户图标/game_center_cache"), QStringLiteral("用户视频/视频区缓存/竖屏"),
          QStringLiteral("用户视频/视频区缓存/横屏"), QStringLiteral("用户视频/视频区缓存/搞笑"),
          QStringLiteral("用户视频/视频区缓存/其他"), QStringLiteral("用户图片/图片区缓存"),
          QStringLiteral("用户音乐")})
        QDir().mkpath(env.box_dir + QLatin1Char('/') + rel);
    const QString box = env.box_dir;
    QThreadPool::globalInstance()->start(QRunnable::create([box] { ensure_frame_picture(box); }));

    QPointer<QWidget> o(owner);
    // With owner as the context object, the timer doesn't fire once the owner is destroyed.
    QTimer::singleShot(3000, owner, [o, box] {
        if (o)
            check_cache_and_cleanup(o, box);
    });
    auto *worker = new GameCenterWorker(env, true, owner);
    worker->start();
    return worker;
}

void install_entertainment_hooks()
{
    account::set_favourites_opener([](QWidget *parent) -> QWidget * { return open_game_favs(parent); });
    watch_account_for_favs();
    prepare_media_backend();
}

void shut_down_entertainment()
{
    // The queues are stopped first, and only then are leftover threads waited for.
    shutdown_video_queues();
    join_abandoned_threads();
}

} // namespace vexlo::games
