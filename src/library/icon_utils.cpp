// Icons from executables and image files, stored under the user icon folder.
#include "icon_utils.h"

#include "pe_icon_reader.h"

#include "core/paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSaveFile>
#include <QStringList>

namespace vexlo {

namespace {

// Both places that use this name decode it with QString::fromUtf8, so the literal has to stay
// UTF-8.
const char *const USER_ICON_FOLDER = "用户图标";
// Caps a file copy, and in extract_exe_icon the read into memory when mapping fails. A mapped
// executable may be larger.
constexpr qint64 MAX_COPY_BYTES = 256LL * 1024 * 1024;
constexpr int MAX_EXE_ICON_SIDE = 512;

// Finds images that would draw as nothing. The first pixel with non-zero alpha ends the scan, and
// an image without an alpha channel counts as visible.
bool alpha_all_zero(const QImage &img)
{
    if (!img.hasAlphaChannel())
        return false;
    const QImage a = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < a.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(a.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            if (qAlpha(row[x]) != 0)
                return false;
    }
    return true;
}

// The source's extension as ".ext" when it is a short plain word, else ".png".
QString safe_extension(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    if (suffix.isEmpty() || suffix.size() > 10)
        return QStringLiteral(".png");
    // isLetterOrNumber accepts letters of every script, so the range check is what limits the
    // suffix to ASCII.
    for (const QChar c : suffix)
        if (!(c.isLetterOrNumber() && c.unicode() < 128))
            return QStringLiteral(".png");
    return QLatin1Char('.') + suffix;
}

// Windows reserves device names even when an extension follows, so just the part before the first
// dot is compared: "con.tar" is tested as "CON".
bool is_reserved_windows_name(const QString &name)
{
    const QString base = name.section(QLatin1Char('.'), 0, 0).trimmed().toUpper();
    static const QStringList reserved = {QStringLiteral("CON"), QStringLiteral("PRN"), QStringLiteral("AUX"),
                                         QStringLiteral("NUL")};
    if (reserved.contains(base))
        return true;
    // Exactly one digit must follow the prefix: "com1" matches, while "com10" has five characters
    // and does not.
    return base.size() == 4 &&
           (base.startsWith(QLatin1String("COM")) || base.startsWith(QLatin1String("LPT"))) &&
           base.at(3).isDigit();
}

} // namespace

// Builds the path without creating the folder; set_custom_icon and get_icon_path call mkpath
// before they use it.
QString user_icon_root()
{
    return get_app_dir() + QLatin1Char('/') + QString::fromUtf8(USER_ICON_FOLDER);
}

// The result of mkpath is not checked here. If the folder cannot be made, the caller notices when
// its own write into it fails.
QString get_icons_dir()
{
    const QString dir = dated_user_folder(QString::fromUtf8(USER_ICON_FOLDER));
    QDir().mkpath(dir);
    return dir;
}

QString safe_filename(const QString &name, const QString &fallback)
{
    QString kept;
    // Working on code points keeps characters outside the 16-bit range whole, both in the filter
    // and in the cut to 40 below.
    const QVector<uint> cps = name.toUcs4();
    for (uint cp : cps) {
        const bool cjk = cp >= 0x4E00 && cp <= 0x9FFF;
        const bool other = cp == '.' || cp == '_' || cp == '-' || cp == ' ';
        if (cjk || other || QChar::isLetterOrNumber(cp))
            kept += QString::fromUcs4(&cp, 1);
    }
    kept = kept.trimmed();
    // A leading dot would hide the file or make ".." (the parent folder).
    while (kept.startsWith(QLatin1Char('.')))
        kept.remove(0, 1);
    // Removing dots can expose a blank: ". a" becomes " a" and needs a second trim.
    kept = kept.trimmed();
    const QVector<uint> out = kept.toUcs4();
    if (out.size() > 40)
        kept = QString::fromUcs4(out.constData(), 40).trimmed();
    // Windows drops trailing dots and blanks, which could make two names one.
    while (kept.endsWith(QLatin1Char('.')) || kept.endsWith(QLatin1Char(' ')))
        kept.chop(1);
    if (kept.isEmpty())
        return fallback;
    // Comes after trailing dots are dropped, because that can produce a reserved name: "nul."
    // shrinks to "nul" and is returned as "nul_".
    if (is_reserved_windows_name(kept))
        kept += QLatin1Char('_');
    return kept;
}

// Returns true when the copy is in place or both paths resolve to the same file. `error` may be
// null and is written on failure alone.
bool copy_file_replacing(const QString &src, const QString &target, QString *error)
{
    const QFileInfo si(src), ti(target);
    if (!si.isFile()) {
        if (error)
            *error = QStringLiteral("源文件不存在");
        return false;
    }
    // Copying a file onto itself would first empty it.
    if (ti.exists() && si.canonicalFilePath() == ti.canonicalFilePath())
        return true;
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly) || in.size() > MAX_COPY_BYTES) {
        if (error)
            *error = in.errorString();
        return false;
    }
    // QSaveFile replaces the target at commit(), so a read or write that fails midway leaves the
    // previous target as it was.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly)) {
        if (error)
            *error = out.errorString();
        return false;
    }
    while (!in.atEnd()) {
        // Reading 1 MiB at a time keeps memory use independent of the file size.
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() && in.error() != QFile::NoError) {
            out.cancelWriting();
            if (error)
                *error = in.errorString();
            return false;
        }
        if (out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            if (error)
                *error = out.errorString();
            return false;
        }
    }
    if (!out.commit()) {
        if (error)
            *error = out.errorString();
        return false;
    }
    // Owner read and write are added because a read-only source would otherwise give a copy that
    // cannot be opened for the time stamp below.
    QFile done(target);
    done.setPermissions(si.permissions() | QFileDevice::WriteOwner | QFileDevice::ReadOwner);
    // setFileTime needs an open file, and Append opens it without truncating what was just
    // written. Failing to set the time does not fail the copy.
    if (done.open(QIODevice::Append))
        done.setFileTime(si.lastModified(), QFileDevice::FileModificationTime);
    return true;
}

// Reuses today's PNG if it is usable, else maps the executable, lets largest_pe_icon choose an
// image, normalises its alpha and size, and saves it. An executable without an icon gives an empty
// string and leaves `error` alone.
QString extract_exe_icon(const QString &exe_path, QString *error)
{
    if (exe_path.isEmpty() || !QFileInfo(exe_path).isFile())
        return QString();
    const QString dir = get_icons_dir();
    const QString base = safe_filename(QFileInfo(exe_path).completeBaseName(), QStringLiteral("icon"));
    const QString target = dir + QLatin1Char('/') + base + QStringLiteral("_icon_v2.png");
    QFile::remove(dir + QLatin1Char('/') + base + QStringLiteral("_icon.png"));

    // A cached file counts when it decodes, is at least 32 pixels wide and has a visible pixel;
    // otherwise the icon is extracted again.
    if (QFileInfo(target).isFile()) {
        const QImage cached(target);
        if (!cached.isNull() && cached.width() >= 32 && !alpha_all_zero(cached))
            return target;
    }

    QFile f(exe_path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    const qint64 size = f.size();
    if (size <= 0)
        return QString();
    // Mapping avoids reading a large program into memory; only the resource pages are touched.
    const uchar *data = f.map(0, size);
    // Owns the bytes when mapping fails. `data` then points into it, so it must live until the
    // icon has been decoded.
    QByteArray fallback;
    if (!data) {
        if (size > MAX_COPY_BYTES)
            return QString();
        fallback = f.readAll();
        data = reinterpret_cast<const uchar *>(fallback.constData());
    }
    QImage img = largest_pe_icon(data, fallback.isEmpty() ? size : fallback.size());
    if (img.isNull())
        return QString();

    // Some icons leave their alpha bytes at zero and would be fully transparent. Converting to
    // RGB32 discards the alpha and makes the colours opaque.
    img = img.convertToFormat(QImage::Format_ARGB32);
    if (alpha_all_zero(img))
        img = img.convertToFormat(QImage::Format_RGB32);
    const int longer = std::max(img.width(), img.height());
    if (longer > MAX_EXE_ICON_SIDE) {
        // The longer side becomes 512 and the other follows. For 2048x2 the scale is 0.25 and the
        // height would truncate to 0, so each side is held at 1 or more.
        const double f_scale = double(MAX_EXE_ICON_SIDE) / longer;
        const int w = std::max(1, int(img.width() * f_scale));
        const int h = std::max(1, int(img.height() * f_scale));
        img = img.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // The order matters: open, encode, then commit. If any step fails the target is not replaced.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || !img.save(&out, "PNG") || !out.commit()) {
        if (error)
            *error = out.errorString();
        return QString();
    }
    return target;
}

QString copy_icon_file(const QString &src_path, const QString &tool_name, QString *error)
{
    if (src_path.isEmpty() || !QFileInfo(src_path).isFile())
        return QString();
    const QString dir = get_icons_dir();
    const QString prefix =
        tool_name.isEmpty() ? QStringLiteral("icon") : safe_filename(tool_name, QStringLiteral("icon"));
    QString target = dir + QLatin1Char('/') + prefix + safe_extension(src_path);
    // A name taken by another file gets the source name appended: with tool "Foo" and source
    // "a.png", "Foo.png" becomes "Foo_a.png". If that exists too, it is overwritten. A source that
    // already is the target keeps its name, and the copy then does nothing.
    if (QFileInfo::exists(target) &&
        QFileInfo(target).canonicalFilePath() != QFileInfo(src_path).canonicalFilePath())
        target = dir + QLatin1Char('/') + prefix + QLatin1Char('_') +
                 safe_filename(QFileInfo(src_path).fileName(), QStringLiteral("icon.png"));
    if (!copy_file_replacing(src_path, target, error))
        return QString();
    return target;
}

// Stores the icon directly in the root, under the id-based name that get_icon_path probes. An
// empty or missing source is reported by copy_file_replacing.
QString set_custom_icon(const QString &bookmark_id, const QString &source_path, QString *error)
{
    const QString root = user_icon_root();
    if (!QDir().mkpath(root)) {
        if (error)
            *error = QStringLiteral("无法创建图标文件夹");
        return QString();
    }
    const QString target = root + QLatin1Char('/') + safe_filename(bookmark_id, QStringLiteral("bookmark")) +
                           safe_extension(source_path);
    if (!copy_file_replacing(source_path, target, error))
        return QString();
    return target;
}

QString get_icon_path(const QString &bookmark_id, const QString &name)
{
    const QString root = user_icon_root();
    QDir().mkpath(root);
    const QString by_id = safe_filename(bookmark_id, QStringLiteral("bookmark"));
    const QString prefix = name.isEmpty() ? by_id : safe_filename(name);
    // The extension is the outer loop, so its order outranks name against id: "<id>.ico" is found
    // before "<name>.png". Without a name both probes test the same path.
    for (const char *ext : {".ico", ".png", ".jpg", ".jpeg"}) {
        const QString a = root + QLatin1Char('/') + prefix + QLatin1String(ext);
        if (QFileInfo(a).isFile())
            return a;
        const QString b = root + QLatin1Char('/') + by_id + QLatin1String(ext);
        if (QFileInfo(b).isFile())
            return b;
    }
    return QString();
}

} // namespace vexlo
