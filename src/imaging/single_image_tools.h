// Tools of the single-image tab: the output folder rule, the 3 × 3 cut, EXIF listing and stripping
// (exiv2), and blending two images. Plain functions on files; the tab wires them to buttons.
#pragma once

#include <QString>
#include <QStringList>

namespace vexlo::imaging {

// The tab's own folder when set, else the batch output folder, else the source's folder.
QString single_output_folder(const QString &tab_folder, const QString &batch_folder, const QString &src);
// `<folder>/<base of src><suffix>.png`, the folder created when missing.
QString edit_output_path(const QString &folder, const QString &src, const QString &suffix);

// Cuts the image into 3 × 3 PNG pieces `<base>_<row><column>.png` in `<folder>/<base>_九宫格`.
// Returns the grid folder, or an empty string when the image could not be read or a piece written.
QString cut_nine(const QString &src, const QString &folder, QStringList *written = nullptr);

struct ExifListing
{
    bool ok = false;
    QString error;
    QStringList lines; // "<tag name>: <value>", at most `max_lines`
};
ExifListing read_exif_lines(const QString &path, int max_lines = 30);
// Writes only the pixels as JPEG (quality 75) to `<src without extension>_noexif.jpg`. Images with
// transparency cannot be held by JPEG and fail.
bool strip_exif(const QString &src, QString *out_path, QString *error);
// Both images resized (Lanczos) to the greater width × the greater height, blended half and half
// in RGB, written as JPEG (quality 75) to `out`.
bool blend_images(const QString &first, const QString &second, const QString &out, QString *error);

} // namespace vexlo::imaging
