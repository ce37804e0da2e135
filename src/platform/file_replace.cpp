// Durable copies and one-step replacing renames, for both systems.
#include "file_replace.h"

#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <io.h>      // _get_osfhandle
#include <windows.h> // MoveFileExW, FlushFileBuffers, GetLastError
#else
#include <cerrno>
#include <cstdio>   // std::rename
#include <cstring>  // std::strerror
#include <fcntl.h>  // open
#include <unistd.h> // fsync, close
#endif

namespace vexlo::platform {

namespace {

// Two steps are needed: flush() only hands Qt's buffer to the system, and the native call then
// pushes the system's cached data to the disk.
bool sync_open_file(QFile &file)
{
    if (!file.flush())
        return false;
#ifdef Q_OS_WIN
    const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(file.handle()));
    return h != INVALID_HANDLE_VALUE && FlushFileBuffers(h);
#else
    return ::fsync(file.handle()) == 0;
#endif
}

void set_error(QString *error, const QString &text)
{
    if (error)
        *error = text;
}

} // namespace

// Copies in chunks of up to 1 MiB, so memory use stays bounded for large files; one failed read,
// write or sync ends in the shared clean-up below.
bool copy_file_synced(const QString &from, const QString &to, QString *error)
{
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly)) {
        set_error(error, in.errorString());
        return false;
    }
    QFile out(to);
    // NewOnly: a name that exists already (a link planted there, say) is never written through.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        set_error(error, out.errorString());
        return false;
    }
    QByteArray chunk;
    bool ok = true;
    while (ok && !in.atEnd()) {
        chunk = in.read(1 << 20);
        // An empty read counts as a failure only when the file reports an error; otherwise zero
        // bytes are written and the loop tests atEnd() again.
        if (chunk.isEmpty() && in.error() != QFileDevice::NoError)
            ok = false;
        else if (out.write(chunk) != chunk.size())
            ok = false;
    }
    if (ok)
        ok = sync_open_file(out);
    if (!ok) {
        // The message is taken before close(), which can reset the file's error state.
        set_error(error, out.error() != QFileDevice::NoError ? out.errorString() : in.errorString());
        // Closed before removal because Windows does not normally delete a file that is still
        // open.
        out.close();
        QFile::remove(to);
        return false;
    }
    out.close();
    QFile::setPermissions(to, QFileInfo(from).permissions());
    return true;
}

// Neither branch falls back to copying, so a move across volumes fails and leaves the target as it
// was.
bool replace_file_atomically(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    const std::wstring f =
        QFileInfo(from).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    const std::wstring t =
        QFileInfo(to).absoluteFilePath().replace(QLatin1Char('/'), QLatin1Char('\\')).toStdWString();
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    set_error(error, QStringLiteral("无法替换文件（错误 %1）").arg(GetLastError()));
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    set_error(error, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
#endif
}

// On POSIX a rename changes the folder, not the file's data, so the folder itself needs an fsync
// after replace_file_atomically. Failures are not reported.
void sync_folder(const QString &path)
{
#ifndef Q_OS_WIN
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(path); // MOVEFILE_WRITE_THROUGH has already flushed the rename
#endif
}

} // namespace vexlo::platform
