// Tool mode: loads the interpreter module (vexlo-python) and hands the script over to it. The GUI
// executable itself does not link libpython; only a tool-mode start pays for loading it.
#include "tool_mode.h"

#include "python_tool.h"

#include "core/crash_log.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QLibrary>
#include <cstdio>
#include <cstring>

#ifndef VEXLO_TOOL_MODULE_RELDIR
#define VEXLO_TOOL_MODULE_RELDIR "../lib/vexlo"
#endif

namespace vexlo {

namespace {

void log_to_crash_log(const char *utf8)
{
    append_crash_log(QString::fromUtf8(utf8));
}

void report(const QString &msg)
{
    std::fprintf(stderr, "%s\n", msg.toUtf8().constData());
    std::fflush(stderr);
    append_crash_log(msg);
}

} // namespace

QStringList tool_module_candidates()
{
    const QString dir = QFileInfo(executable_path()).absolutePath();
    QStringList names;
    // Beside the executable (the build folder, a portable copy), then the installed layout.
    for (const QString &folder : {dir, QDir::cleanPath(dir + QStringLiteral("/" VEXLO_TOOL_MODULE_RELDIR))})
        names << folder + QStringLiteral("/vexlo-python");
    return names;
}

bool is_tool_mode(int argc, char **argv)
{
    return argc >= 3 && std::strcmp(argv[1], "--run-tool") == 0;
}

int run_tool(int argc, char **argv)
{
    const QString script = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    const QString script_dir = QFileInfo(script).absolutePath();
    const QString box_dir = get_app_dir();

    QLibrary module;
    // Global symbols: the interpreter's extension modules (lib-dynload) take libpython's symbols
    // from the global scope. The module stays loaded until the process ends.
    module.setLoadHints(QLibrary::ExportExternalSymbolsHint | QLibrary::PreventUnloadHint);
    QStringList errors;
    vexlo_run_python_tool_fn run = nullptr;
    for (const QString &name : tool_module_candidates()) {
        module.setFileName(name);
        run = reinterpret_cast<vexlo_run_python_tool_fn>(module.resolve("vexlo_run_python_tool"));
        if (run)
            break;
        errors << module.errorString();
    }
    if (!run) {
        report(QStringLiteral("[Vexlo] Python 工具模块无法加载: ") + errors.join(QStringLiteral("; ")));
        return 1;
    }
    const QByteArray path = QFile::encodeName(script);
    const int rc =
        run(argc - 2, argv + 2, path.constData(), script_dir.toUtf8().constData(),
            box_dir.toUtf8().constData(), crash_log_path().toUtf8().constData(), &log_to_crash_log);
    if (rc == -1) {
        report(QStringLiteral("[Vexlo] 无法打开工具脚本: ") + script);
        return 2;
    }
    return rc;
}

} // namespace vexlo
