// QR code images: encoding through libqrencode (error correction H, smallest version), drawing with
// an optional centred logo, and the file names the QR widget saves under. No widgets here.
#pragma once

#include <QDateTime>
#include <QImage>
#include <QString>

namespace vexlo {

// The content reduced to a file-name part: \ / * ? : " < > | removed, the first 20 characters,
// "qrcode" when nothing remains.
QString qr_safe_text(const QString &content);
// "QR_<safe text>_<yyyyMMdd_HHmmss>.png".
QString qr_file_name(const QString &content, const QDateTime &when);

// The code drawn at its natural size: modules of max(1, size / 30) pixels, a quiet zone of two
// modules, black on white, with the logo (when `logo_path` names a readable image) pasted in the
// centre through its alpha at a side of min(logo_size, 0.3 × the code's side). A null image with
// `error` set when the content cannot be encoded. `logo_side` (when given) receives the side used,
// 0 without a logo.
QImage render_qr(const QString &data, int size = 300, const QString &logo_path = QString(),
                 int logo_size = 80, QString *error = nullptr, int *logo_side = nullptr);

// Writes the code, resized to size × size, as an RGB PNG at `path`. Returns `path`, or an empty
// string with `error` set.
QString generate_qr(const QString &data, const QString &path, const QString &logo_path = QString(),
                    int size = 300, int logo_size = 80, QString *error = nullptr);

} // namespace vexlo
