/*
 * Records how the process dies, and keeps it running when an exception escapes an event handler.
 * Fatal signals are written straight to the crash log's descriptor, while C++ exceptions are
 * formatted as text for both standard error and the log. An exception that reaches std::terminate
 * ends in abort, so where the signal handlers are installed its text is followed by a stack
 * report. The log has to be open before a signal arrives, because the handler skips the report
 * when it has no valid descriptor.
 */
#include "crash_handler.h"

#include "core/crash_log.h"
#include "latency_probe.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <typeinfo>

#if defined(__GLIBC__)
#include <execinfo.h>
#include <unistd.h>
#define VEXLO_HAVE_BACKTRACE 1
#endif

namespace vexlo {

namespace {

#ifdef VEXLO_HAVE_BACKTRACE
void write_fd(int fd, const char *text)
{
    const ssize_t n = ::write(fd, text, std::strlen(text));
    (void)n;
}

// Fills the digits in from the end of the buffer, since printf-style formatting is not
// async-signal-safe. For 11, a '1' lands in slots 22 and 21 and the write starts at slot 21; the
// do-while still gives 0 its one digit.
void write_number(int fd, long v)
{
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = '\0';
    const bool neg = v < 0;
    unsigned long u = neg ? static_cast<unsigned long>(-v) : static_cast<unsigned long>(v);
    do {
        buf[--i] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u && i > 1);
    if (neg)
        buf[--i] = '-';
    write_fd(fd, buf + i);
}

// Only async-signal-safe calls here: write(2) and backtrace_symbols_fd.
void fatal_signal_handler(int sig)
{
    const int fd = crash_log_fd();
    if (fd >= 0) {
        write_fd(fd, "Fatal signal ");
        write_number(fd, sig);
        write_fd(fd, " (");
        write_fd(fd, sig == SIGSEGV   ? "SIGSEGV"
                     : sig == SIGABRT ? "SIGABRT"
                     : sig == SIGBUS  ? "SIGBUS"
                     : sig == SIGFPE  ? "SIGFPE"
                                      : "SIGILL");
        write_fd(fd, ") in thread ");
        write_number(fd, static_cast<long>(gettid()));
        write_fd(fd, ", stack:\n");
        void *frames[128];
        const int n = backtrace(frames, 128);
        backtrace_symbols_fd(frames, n, fd);
        write_fd(fd, "\n");
        fsync(fd);
    }
    // With the default action restored first, the raised signal ends the process with its real
    // signal status instead of entering this handler again.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
#endif

void terminate_handler()
{
    QString text = QStringLiteral("Uncaught exception: ");
    if (std::exception_ptr p = std::current_exception()) {
        try {
            std::rethrow_exception(p);
        } catch (const std::exception &e) {
            text += QString::fromUtf8(typeid(e).name()) + QStringLiteral(": ") + QString::fromUtf8(e.what());
        } catch (...) {
            text += QStringLiteral("(unknown type)");
        }
    } else {
        text = QStringLiteral("std::terminate called without an active exception");
    }
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    append_crash_log(text);
    std::abort();
}

} // namespace

void install_crash_handlers()
{
#ifdef VEXLO_HAVE_BACKTRACE
    // Load the unwinder now: its first use may allocate, which a signal handler must not do.
    void *warm[2];
    backtrace(warm, 2);
    for (int sig : {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL})
        std::signal(sig, fatal_signal_handler);
#endif
    std::set_terminate(terminate_handler);
}

void log_uncaught_exception(const char *where, const char *what)
{
    // The two-argument arg() substitutes in a single pass, so a "%1" inside either text is left as
    // it is.
    const QString text =
        QStringLiteral("Uncaught exception in %1: %2").arg(QString::fromUtf8(where), QString::fromUtf8(what));
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
    append_crash_log(text);
}

VexloApplication::VexloApplication(int &argc, char **argv) : QApplication(argc, argv) {}

bool VexloApplication::notify(QObject *receiver, QEvent *event)
{
    // Times the dispatch when the latency probe runs (a no-op otherwise).
    const LatencyDispatch timed(receiver, event);
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &e) {
        const QByteArray where = receiver ? QByteArray(receiver->metaObject()->className()) : QByteArray("?");
        log_uncaught_exception(where.constData(), e.what());
    } catch (...) {
        log_uncaught_exception("event handler", "unknown exception");
    }
    // After an exception the event is reported to the caller as not handled, and the event loop
    // carries on.
    return false;
}

} // namespace vexlo
