// Writing ICO files that hold one PNG-compressed image per size, and the size choices of the icon
// extract widget.
#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

namespace vexlo {

// "16×16" … "256×256", then "全部尺寸".
const QStringList &icon_size_choices();
// Index of "128×128", the default choice.
constexpr int DEFAULT_ICON_SIZE_INDEX = 4;
// The side of a choice; "全部尺寸" (and anything unknown) counts as 128.
int icon_side_for_choice(const QString &choice);
// The sizes an ICO gets: all six for "全部尺寸", else the chosen one.
QList<int> ico_sizes_for_choice(const QString &choice);

// Writes `source` as an ICO with one square PNG image per size (each reduced smoothly from the
// source; non-square sources are centred on transparency). False with `error` set on failure.
bool write_ico(const QString &path, const QImage &source, const QList<int> &sizes, QString *error = nullptr);

// The sides of the images an ICO file declares in its directory (256 for a 0 byte); empty when the
// file is not an ICO.
QList<int> read_ico_sizes(const QByteArray &ico);

} // namespace vexlo
