// Python.h must come before any Qt header: Qt's "slots" macro clashes with it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "tool_mode.h"

#include "core/crash_log.h"
#include "core/paths.h"

#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

namespace vexlo {

namespace {

// Installs a sys.excepthook that appends the formatted trace to the crash log, then hands the
// error on to the default hook (which prints it to standard error).
const char *const BOOTSTRAP = R"PY(
import sys as _vx_sys
def _vx_install(script_dir, box_dir, log_path):
    path = _vx_sys.path
    for p in (box_dir, script_dir):
        while p in path:
            path.remove(p)
    path.insert(0, script_dir)
    path.insert(1, box_dir)
    if not log_path:
        return
    def _vx_hook(tp, value, tb, _default=_vx_sys.__excepthook__):
        try:
            import traceback
            with open(log_path, "a", encoding="utf-8") as f:
                f.write("".join(traceback.format_exception(tp, value, tb)))
        except Exception:
            pass
        _default(tp, value, tb)
    _vx_sys.excepthook = _vx_hook
)PY";

PyObject *py_str(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return PyUnicode_FromStringAndSize(utf8.constData(), utf8.size());
}

bool configure(PyConfig *config, int argc, char **argv)
{
    PyStatus st = PyConfig_SetBytesArgv(config, argc - 2, argv + 2);
    if (PyStatus_Exception(st))
        return false;
    config->parse_argv = 0;
    // The script's folder is put on sys.path by the bootstrap, in front of the box directory.
    config->safe_path = 1;
    config->install_signal_handlers = 1;
    st = PyConfig_SetBytesString(config, &config->program_name, "vexlo");
    return !PyStatus_Exception(st);
}

} // namespace

bool is_tool_mode(int argc, char **argv)
{
    return argc >= 3 && std::strcmp(argv[1], "--run-tool") == 0;
}

int run_tool(int argc, char **argv)
{
    const QString script = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    const QString script_dir = QFileInfo(script).absolutePath();
    const QString box_dir = get_app_dir();

    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;
    PyStatus st = Py_PreInitialize(&pre);
    if (PyStatus_Exception(st)) {
        append_crash_log(QStringLiteral("[Vexlo] Python 初始化失败"));
        return 1;
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    if (!configure(&config, argc, argv)) {
        PyConfig_Clear(&config);
        append_crash_log(QStringLiteral("[Vexlo] Python 配置失败"));
        return 1;
    }
    st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) {
        append_crash_log(QStringLiteral("[Vexlo] Python 初始化失败: ") +
                         QString::fromUtf8(st.err_msg ? st.err_msg : ""));
        return 1;
    }

    // sys.argv[0] is the script path as given on the command line, like a direct interpreter start.
    PyObject *main_module = PyImport_AddModule("__main__"); // borrowed
    PyObject *globals = PyModule_GetDict(main_module);      // borrowed
    PyObject *ran = PyRun_String(BOOTSTRAP, Py_file_input, globals, globals);
    Py_XDECREF(ran);
    PyObject *install = ran ? PyDict_GetItemString(globals, "_vx_install") : nullptr; // borrowed
    if (install) {
        PyObject *a = py_str(script_dir);
        PyObject *b = py_str(box_dir);
        PyObject *c = py_str(crash_log_path());
        PyObject *r = PyObject_CallFunctionObjArgs(install, a, b, c, nullptr);
        Py_XDECREF(r);
        Py_XDECREF(a);
        Py_XDECREF(b);
        Py_XDECREF(c);
    }
    if (PyErr_Occurred())
        PyErr_Print();
    // Leave __main__ as clean as a fresh interpreter's.
    PyDict_DelItemString(globals, "_vx_install");
    PyDict_DelItemString(globals, "_vx_sys");
    PyErr_Clear();

    const QByteArray path = QFile::encodeName(script);
    std::FILE *fp = std::fopen(path.constData(), "rb");
    if (!fp) {
        const QString msg = QStringLiteral("[Vexlo] 无法打开工具脚本: ") + script;
        std::fprintf(stderr, "%s\n", msg.toUtf8().constData());
        append_crash_log(msg);
        Py_FinalizeEx();
        return 2;
    }
    PyCompilerFlags flags = _PyCompilerFlags_INIT;
    // Runs as __main__, handles .pyc files, prints an uncaught error through sys.excepthook and
    // ends the process itself on SystemExit with its status.
    const int rc = PyRun_SimpleFileExFlags(fp, path.constData(), 1, &flags);
    if (Py_FinalizeEx() < 0)
        return 120;
    return rc == 0 ? 0 : 1;
}

} // namespace vexlo
