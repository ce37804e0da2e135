// The embedded interpreter of tool mode (built as the module vexlo-python, loaded on demand).
// Python.h must come before any other header.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "python_tool.h"

#include <cstdio>
#include <string>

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

bool configure(PyConfig *config, int argc, char **argv)
{
    PyStatus st = PyConfig_SetBytesArgv(config, argc, argv);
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

extern "C" int vexlo_run_python_tool(int argc, char **argv, const char *script, const char *script_dir,
                                     const char *box_dir, const char *crash_log_path, vexlo_crash_log_fn log)
{
    PyPreConfig pre;
    PyPreConfig_InitPythonConfig(&pre);
    pre.utf8_mode = 1;
    PyStatus st = Py_PreInitialize(&pre);
    if (PyStatus_Exception(st)) {
        log("[Vexlo] Python 初始化失败");
        return 1;
    }

    PyConfig config;
    PyConfig_InitPythonConfig(&config);
    if (!configure(&config, argc, argv)) {
        PyConfig_Clear(&config);
        log("[Vexlo] Python 配置失败");
        return 1;
    }
    st = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    if (PyStatus_Exception(st)) {
        log((std::string("[Vexlo] Python 初始化失败: ") + (st.err_msg ? st.err_msg : "")).c_str());
        return 1;
    }

    // sys.argv[0] is the script path as given on the command line, like a direct interpreter start.
    PyObject *main_module = PyImport_AddModule("__main__"); // borrowed
    PyObject *globals = PyModule_GetDict(main_module);      // borrowed
    PyObject *ran = PyRun_String(BOOTSTRAP, Py_file_input, globals, globals);
    Py_XDECREF(ran);
    PyObject *install = ran ? PyDict_GetItemString(globals, "_vx_install") : nullptr; // borrowed
    if (install) {
        PyObject *a = PyUnicode_FromString(script_dir);
        PyObject *b = PyUnicode_FromString(box_dir);
        PyObject *c = PyUnicode_FromString(crash_log_path);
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

    std::FILE *fp = std::fopen(script, "rb");
    if (!fp) {
        Py_FinalizeEx();
        return -1; // the caller reports the unreadable script
    }
    PyCompilerFlags flags = _PyCompilerFlags_INIT;
    // Runs as __main__, handles .pyc files, prints an uncaught error through sys.excepthook and
    // ends the process itself on SystemExit with its status.
    const int rc = PyRun_SimpleFileExFlags(fp, script, 1, &flags);
    if (Py_FinalizeEx() < 0)
        return 120;
    return rc == 0 ? 0 : 1;
}
