// Single-image tools (see single_image_tools.h).
#include "single_image_tools.h"

#include "batch_ops.h"
#include "image_ops.h"

#include <QDir>
#include <QFileInfo>

#include <exiv2/exiv2.hpp>

namespace vexlo::imaging {

// Chains load_image(), the pixel operations and write_image() into file-to-file tools, and works
// out where their results go. A tool stops at the first step that fails and reports it through its
// return value, with a reason where it has an error argument. No state is kept between calls, so
// the functions can be called in any order. Only the EXIF listing leaves the pixels alone and
// reads the metadata through exiv2.
QString single_output_folder(const QString &tab_folder, const QString &batch_folder, const QString &src)
{
    if (!tab_folder.trimmed().isEmpty())
        return tab_folder.trimmed();
    if (!batch_folder.trimmed().isEmpty())
        return batch_folder.trimmed();
    return QFileInfo(src).absolutePath();
}

QString edit_output_path(const QString &folder, const QString &src, const QString &suffix)
{
    QDir().mkpath(folder);
    // completeBaseName() cuts only the last extension, so "a.b.jpg" with suffix "_x" becomes
    // "a.b_x.png".
    return QDir(folder).filePath(QFileInfo(src).completeBaseName() + suffix + QStringLiteral(".png"));
}

QString cut_nine(const QString &src, const QString &folder, QStringList *written)
{
    const QImage img = load_image(src);
    if (img.isNull())
        return QString();
    const QString base = QFileInfo(src).completeBaseName();
    const QString grid = QDir(folder).filePath(base + QStringLiteral("_九宫格"));
    if (!QDir().mkpath(grid))
        return QString();
    const QList<QRect> rects = split_rects(img.size(), 3, 0, 3, 3);
    for (int i = 0; i < rects.size(); ++i) {
        // The index runs row by row: i = 5 gives row 5/3+1 = 2 and column 5%3+1 = 3, hence "_23".
        const QString path =
            QDir(grid).filePath(QStringLiteral("%1_%2%3.png").arg(base).arg(i / 3 + 1).arg(i % 3 + 1));
        QString error;
        // An empty piece counts as a failure. Pieces written before it stay on disk and in
        // `written`.
        if (rects[i].isEmpty() || !write_image(img.copy(rects[i]), path, QStringLiteral("PNG"), 0, &error))
            return QString();
        if (written)
            written->append(path);
    }
    return grid;
}

ExifListing read_exif_lines(const QString &path, int max_lines)
{
    ExifListing out;
    try {
        auto image = Exiv2::ImageFactory::open(path.toStdString());
        if (!image.get()) {
            out.error = QStringLiteral("无法打开文件");
            return out;
        }
        image->readMetadata();
        const Exiv2::ExifData &exif = image->exifData();
        for (const Exiv2::Exifdatum &d : exif) {
            if (out.lines.size() >= max_lines)
                break;
            QString name = QString::fromStdString(d.tagName());
            // A tag without a known name arrives as hexadecimal text and is listed by its decimal
            // number instead.
            if (name.startsWith(QLatin1String("0x")))
                name = QString::number(d.tag());
            QString value;
            const Exiv2::TypeId type = d.typeId();
            if (type == Exiv2::undefined || type == Exiv2::unsignedByte) {
                // Byte data is copied raw and read as UTF-8, because toString() would print it as
                // a row of numbers.
                std::string bytes(d.size(), '\0');
                if (d.size())
                    d.copy(reinterpret_cast<Exiv2::byte *>(&bytes[0]), Exiv2::invalidByteOrder);
                value = QString::fromUtf8(bytes.data(), int(bytes.size()));
            } else {
                value = QString::fromStdString(d.toString());
            }
            if (value.size() > 80)
                value = value.left(80) + QStringLiteral("...");
            out.lines << QStringLiteral("%1: %2").arg(name, value);
        }
        // Also reached when there are no tags, so `ok` with no lines means no EXIF data.
        out.ok = true;
    } catch (const std::exception &e) {
        out.error = QString::fromLocal8Bit(e.what());
    }
    return out;
}

bool strip_exif(const QString &src, QString *out_path, QString *error)
{
    QString err;
    const QImage img = load_image(src, &err);
    if (img.isNull()) {
        if (error)
            *error = err;
        return false;
    }
    if (mode_of(img) == Mode::RGBA) {
        if (error)
            *error = QStringLiteral("JPEG 无法保存透明通道");
        return false;
    }
    const QFileInfo fi(src);
    const QString path = fi.dir().filePath(fi.completeBaseName() + QStringLiteral("_noexif.jpg"));
    if (!write_image(img, path, QStringLiteral("JPG"), 75, error))
        return false;
    if (out_path)
        *out_path = path;
    return true;
}

bool blend_images(const QString &first, const QString &second, const QString &out, QString *error)
{
    QString err;
    QImage a = load_image(first, &err);
    // The second file is read only if the first loaded, so `err` holds the reason of the one that
    // failed.
    QImage b = a.isNull() ? QImage() : load_image(second, &err);
    if (a.isNull() || b.isNull()) {
        if (error)
            *error = err;
        return false;
    }
    // 800×600 and 600×900 give 800×900: each image is stretched to fit, without keeping its
    // proportions.
    const QSize size(std::max(a.width(), b.width()), std::max(a.height(), b.height()));
    a = to_rgb(resize_lanczos(a, size));
    b = to_rgb(resize_lanczos(b, size));
    // Half strength gives the truncated mean: 100 and 201 become 150.
    const QImage blended = blend_with_strength(a, b, 50);
    return write_image(blended, out, QStringLiteral("JPG"), 75, error);
}

} // namespace vexlo::imaging
