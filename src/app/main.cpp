// Process entry: tool mode or the GUI, crash log, single instance, first-run set-up, main window.
#include "background_jobs.h"
#include "command_line.h"
#include "crash_handler.h"
#include "first_run.h"
#include "pages.h"
#include "tool_mode.h"

#include "core/config_manager.h"
#include "core/crash_log.h"
#include "core/paths.h"
#include "core/resources.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "shell/app_locale.h"
#include "shell/main_window.h"
#include "ui/theme.h"
#include "update/apply_helper.h"

#include <QDir>
#include <QMessageBox>
#include <cstdio>

using namespace vexlo;

namespace {

void set_env_default(const char *name, const char *value)
{
    if (qEnvironmentVariableIsEmpty(name))
        qputenv(name, value);
}

} // namespace

int main(int argc, char **argv)
{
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
    QApplication::setQuitOnLastWindowClosed(false);
    init_resources();
    install_font_substitutions();
    apply_app_font();
    install_qt_translations(app);
    install_file_dialog_start_folders(app);

    const auto lock = platform::current().acquire_instance_lock(QStringLiteral("VXLO_App_Mutex"));
    if (!lock) {
        std::fprintf(stderr, "[Vexlo] %s\n", QStringLiteral("Vexlo已在运行中。").toUtf8().constData());
        std::fflush(stderr);
        QMessageBox::warning(nullptr, QStringLiteral("Vexlo"), QStringLiteral("Vexlo已在运行中。"));
        return 0;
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
        connect_column_sync(window.get());
        connect_search_sources(window.get());
        start_background_jobs(window.get());
        window->show();
    } catch (const std::exception &e) {
        log_uncaught_exception("MainWindow", e.what());
        QMessageBox::critical(nullptr, QStringLiteral("Vexlo"),
                              QStringLiteral("启动失败: ") + QString::fromUtf8(e.what()));
        return 1;
    }
    return QApplication::exec();
}
