// QR encoding and drawing.
#include "qr_code.h"

#include <QFile>
#include <QPainter>
#include <QSaveFile>

#include <cerrno>
#include <memory>
#include <qrencode.h>

namespace vexlo {

// Encodes text as a QR image, optionally with a logo in the middle, and saves it as PNG.
// generate_qr has render_qr draw the code with whole-pixel modules and then stretches the result
// to the requested size. File names are built separately, from the filtered text and a timestamp.
QString qr_safe_text(const QString &content)
{
    static const QString removed = QStringLiteral("\\/*?:\"<>|");
    QString out;
    for (const QChar c : content) {
        if (!removed.contains(c))
            out += c;
    }
    // Cut after filtering, so removed characters do not use up the 20 places; text with nothing
    // left becomes "qrcode".
    out = out.left(20);
    return out.isEmpty() ? QStringLiteral("qrcode") : out;
}

QString qr_file_name(const QString &content, const QDateTime &when)
{
    return QStringLiteral("QR_%1_%2.png")
        .arg(qr_safe_text(content), when.toString(QStringLiteral("yyyyMMdd_HHmmss")));
}

QImage render_qr(const QString &data, int size, const QString &logo_path, int logo_size, QString *error,
                 int *logo_side)
{
    if (logo_side)
        *logo_side = 0;
    const QByteArray utf8 = data.toUtf8();
    // Cleared so that an ERANGE left by an earlier call is not mistaken for text that is too long.
    errno = 0;
    // 8-bit mode keeps the bytes as they are (the text is UTF-8), case included.
    std::unique_ptr<QRcode, void (*)(QRcode *)> code(
        QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_H), &QRcode_free);
    if (!code) {
        if (error)
            *error = errno == ERANGE ? QStringLiteral("内容过长，无法编码为二维码")
                                     : QStringLiteral("二维码编码失败");
        return QImage();
    }
    const int modules = code->width;
    // Whole pixels keep the module edges sharp, so the side only approximates size: 300 gives a
    // box of 10, and 25 modules plus the border make 290.
    const int box = qMax(1, size / 30);
    const int border = 2;
    const int side = (modules + 2 * border) * box;
    QImage img(side, side, QImage::Format_RGB32);
    img.fill(Qt::white);
    {
        QPainter p(&img);
        for (int y = 0; y < modules; ++y) {
            for (int x = 0; x < modules; ++x) {
                // The lowest bit of a libqrencode module is its colour, 1 for black; the other
                // bits must be masked off.
                if (code->data[y * modules + x] & 1)
                    p.fillRect((x + border) * box, (y + border) * box, box, box, Qt::black);
            }
        }
        if (!logo_path.isEmpty() && QFile::exists(logo_path)) {
            const QImage logo(logo_path);
            if (!logo.isNull()) { // an unreadable logo is left out, not an error
                // The logo hides modules that error correction level H has to recover, so its side
                // is capped at 30% of the image: on 290 pixels, a logo_size of 100 becomes 87.
                const int ls = qMin(logo_size, int(0.3 * side));
                if (ls > 0) {
                    const QImage scaled =
                        logo.convertToFormat(QImage::Format_ARGB32)
                            .scaled(ls, ls, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
                    p.drawImage((side - ls) / 2, (side - ls) / 2, scaled);
                    if (logo_side)
                        *logo_side = ls;
                }
            }
        }
    }
    return img;
}

QString generate_qr(const QString &data, const QString &path, const QString &logo_path, int size,
                    int logo_size, QString *error)
{
    const QImage code = render_qr(data, size, logo_path, logo_size, error);
    if (code.isNull())
        return QString();
    // Brings the image to exactly size × size, for example from 290 to 300.
    const QImage out = code.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_RGB888);
    QSaveFile f(path);
    // commit() is reached only after the PNG is fully written, so a failure leaves an existing
    // file untouched.
    if (!f.open(QIODevice::WriteOnly) || !out.save(&f, "PNG") || !f.commit()) {
        // Encoding can fail without the file reporting an error, hence the fallback text.
        if (error)
            *error = f.errorString().isEmpty() ? QStringLiteral("无法写入 ") + path : f.errorString();
        return QString();
    }
    return path;
}

} // namespace vexlo
