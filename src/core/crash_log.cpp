/*
 * Keeps one process-wide log file behind a mutex: open_crash_log replaces the current handle,
 * append_crash_log writes through it, and text is dropped while no file is open. Each write is
 * flushed at once, so it has left the C buffer even if the process dies right after.
 */
#include "crash_log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#endif

namespace vexlo {

namespace {
QMutex g_mutex;
std::FILE *g_file = nullptr;
QString g_path;
} // namespace

bool open_crash_log(const QString &path)
{
    QMutexLocker lock(&g_mutex);
    if (g_file) {
        std::fclose(g_file);
        g_file = nullptr;
    }
    // Stored before the open, so crash_log_path() names the requested file even when opening it
    // fails.
    g_path = path;
#ifdef Q_OS_WIN
    g_file = _wfopen(reinterpret_cast<const wchar_t *>(path.utf16()), L"ab");
#else
    g_file = std::fopen(QFile::encodeName(path).constData(), "ab");
#endif
    if (!g_file)
        return false;
    const QByteArray header =
        "\n===== " + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toUtf8() +
        " =====\n";
    std::fwrite(header.constData(), 1, static_cast<size_t>(header.size()), g_file);
    std::fflush(g_file);
    return true;
}

void append_crash_log(const QString &text)
{
    QMutexLocker lock(&g_mutex);
    if (!g_file)
        return;
    QByteArray bytes = text.toUtf8();
    if (!bytes.endsWith('\n'))
        bytes += '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), g_file);
    std::fflush(g_file);
}

int crash_log_fd()
{
    // Reads the handle without the mutex: locking is not async-signal-safe, and the interrupted
    // thread may already hold the lock.
    if (!g_file)
        return -1;
#ifdef Q_OS_WIN
    return _fileno(g_file);
#else
    return fileno(g_file);
#endif
}

QString crash_log_path()
{
    QMutexLocker lock(&g_mutex);
    return g_path;
}

} // namespace vexlo
