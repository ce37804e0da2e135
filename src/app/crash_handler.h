// Fatal faults and uncaught exceptions end up in the crash log.
#pragma once

#include <QApplication>

namespace vexlo {

// Writes a stack report to the crash log on SIGSEGV, SIGABRT, SIGBUS, SIGFPE and SIGILL, and the
// exception text of an uncaught C++ exception, then lets the default handling end the process.
void install_crash_handlers();

// Formats and logs an exception that escaped a slot or an event handler.
void log_uncaught_exception(const char *where, const char *what);

// The application object: exceptions escaping slots and event handlers are logged and dropped
// instead of unwinding through Qt's event loop.
class VexloApplication : public QApplication
{
public:
    VexloApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace vexlo
