// Process entry: tool mode or the GUI, crash log, single instance, first-run set-up, main window.
#include "background_jobs.h"
#include "command_line.h"
#include "crash_handler.h"
#include "first_paint.h"
#include "first_run.h"
#include "instance_channel.h"
#include "latency_probe.h"
#include "pages.h"
#include "tool_mode.h"
#include "tour.h"

#include "core/config_manager.h"
#include "core/crash_log.h"
#include "core/paths.h"
#include "core/resources.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "platform/thread_priority.h"
#include "shell/app_locale.h"
#include "shell/main_window.h"
#include "ui/theme.h"
#include "update/apply_helper.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>

using namespace vexlo;

namespace {

void set_env_default(const char *name, const char *value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

// "module/column" of what the window shows, for the latency probe's reports.
QString describe_view(const MainWindow *window)
{
    const QString module = window->config().active_module();
    const QWidget *current = window->content_area()->currentWidget();
    const QStringList keys = window->cached_keys();
    for (const QString &key : keys) {
        if (window->cached_page(key) != current)
            continue;
        const NavItemPtr nav = window->config().get_nav(key);
        return module + QLatin1Char('/') + (nav ? nav->name : key);
    }
    return module;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer since_start;
    since_start.start();
    // The self-update's helper mode: replaces the program's files from a copy of this executable.
    if (is_update_helper_mode(argc, argv))
        return run_update_helper(argc, argv);

    set_env_default("QT_MULTIMEDIA_PREFERRED_PLUGINS", "windowsmediafoundation");
    set_env_default("QTWEBENGINE_CHROMIUM_FLAGS", "--ignore-gpu-blocklist");

    set_executable_path(platform::native().executable_path());
    // --help, --version, --box, --export, --import (tool mode keeps its own arguments).
    if (!is_tool_mode(argc, argv)) {
        const int status = run_command_line(argc, argv);
        if (status >= 0)
            return status;
    }
    const QString box = get_app_dir();
    QDir().mkpath(box);
    open_crash_log(box + QStringLiteral("/crash_log.txt"));
    install_crash_handlers();

    if (is_tool_mode(argc, argv))
        return run_tool(argc, argv);

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling, true);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps, true);
    QApplication::setAttribute(Qt::AA_ShareOpenGLContexts, true);
    VexloApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vexlo"));
    // Syncs, downloads and cache writes run below the window's priority.
    set_background_thread_hook([] { platform::lower_current_thread_priority(); });
    QApplication::setQuitOnLastWindowClosed(false);
    init_resources();
    install_font_substitutions();
    apply_app_font();
    install_qt_translations(app);
    install_file_dialog_start_folders(app);

    const QString lock_name = QStringLiteral("VXLO_App_Mutex");
    const auto lock = platform::current().acquire_instance_lock(lock_name);
    const QString channel_name = platform::current().instance_channel_name(lock_name);
    if (!lock) {
        std::fprintf(stderr, "[Vexlo] %s\n", QStringLiteral("Vexlo已在运行中。").toUtf8().constData());
        std::fflush(stderr);
        // The running instance brings its window forward; only when it cannot be reached is there
        // anything to tell the user.
        if (ask_running_instance_to_show(channel_name)) {
            std::fprintf(stderr, "[Vexlo] %s\n", QStringLiteral("已切换到正在运行的窗口。").toUtf8().constData());
            return 0;
        }
        QMessageBox::warning(nullptr, QStringLiteral("Vexlo"), QStringLiteral("Vexlo已在运行中。"));
        return 0;
    }

    // An update or roll-back that a kill interrupted is finished or undone before anything else
    // reads the program's files (the update log says which).
    {
        QFile update_log(update_log_path(box));
        recover_interrupted_update(box, [&update_log](const QString &line) {
            if (update_log.isOpen() || update_log.open(QIODevice::WriteOnly | QIODevice::Append))
                update_log.write(
                    QDateTime::currentDateTime().toString(QStringLiteral("[yyyy-MM-dd HH:mm:ss] ")).toUtf8() +
                    line.toUtf8() + '\n');
        });
    }
    run_first_run_setup(platform::current());
    register_pages();

    std::unique_ptr<MainWindow> window;
    try {
        ConfigManager &config = ConfigManager::instance();
        // An extra certificate authority to trust (e.g. a local server's); verification stays on.
        const QString extra_ca = json_string(config.value(QStringLiteral("extra_ca_file")));
        if (!extra_ca.isEmpty())
            set_extra_ca_file(resolve_box_path(extra_ca));
        preload_trusted_certificates(); // on a loader thread while the window is built
        window = std::make_unique<MainWindow>(config);
        MainWindow *w = window.get();
        start_latency_probe_if_asked(w, w, [w] { return describe_view(w); });
        connect_column_sync(w);
        connect_search_sources(w);
        add_window_parts(w);
        // Nothing in the background competes with the first paint: the jobs start on the turn after
        // the event loop first runs dry once the window has painted (a window that never paints,
        // e.g. on a display that maps nothing, still gets them after a few seconds).
        after_first_paint(
            w,
            [w] {
                when_event_loop_idle([w] {
                    QTimer::singleShot(0, w, [w] {
                        start_background_jobs(w);
                        start_tour_if_asked(w);
                    });
                });
            },
            5000);
        exit_when_idle_if_asked(w, since_start);
        // A second start hands over to this window.
        auto *channel = new InstanceChannel(channel_name, w);
        QObject::connect(channel, &InstanceChannel::show_requested, w, [w] {
            if (!w->isVisible() || w->isMinimized()) {
                w->restore_from_tray();
            } else {
                w->raise();
                w->activateWindow();
            }
        });
        if (!channel->listen() && !channel_name.isEmpty())
            std::fprintf(stderr, "[Vexlo] %s\n", qUtf8Printable(QStringLiteral("无法打开实例通道: ") + channel_name));
        window->show();
    } catch (const std::exception &e) {
        log_uncaught_exception("MainWindow", e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Vexlo"),
                              QStringLiteral("启动失败: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    return QApplication::exec();
}
