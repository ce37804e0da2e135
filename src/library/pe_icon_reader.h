// Reads the icon resources of a Windows PE executable (32- and 64-bit) from its bytes, on any
// platform: every RT_GROUP_ICON directory with the RT_ICON images it names, and decodes those images
// (PNG, or DIB with an AND mask). Every read is bounds-checked: the input is a file the user picked
// and may be truncated or hostile. Sizes and counts are capped so that memory stays bounded.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace vexlo {

struct PeIconImage
{
    int width = 0; // from the group directory (0 in the file means 256)
    int height = 0;
    int planes = 0;
    int bit_count = 0;
    QByteArray data; // the RT_ICON resource bytes
};

enum class PeIconStatus {
    Ok,        // at least one group was read (images may still be empty)
    NotPe,     // not a PE file, or its headers are cut off or inconsistent
    NoIcons,   // a PE file without resources or without any icon group
    Malformed, // a group directory runs past the end of its resource, or the resource tree is broken
};

struct PeIconSet
{
    PeIconStatus status = PeIconStatus::NotPe;
    QList<PeIconImage> images; // every entry of every group, in the order collected
};

// Largest side accepted for an icon image; larger ones are skipped.
constexpr int MAX_ICON_SIDE = 2048;

PeIconSet read_pe_icons(const uchar *data, qint64 size);

// Decodes one icon image: PNG data, or a DIB (BITMAPINFOHEADER, colour bits, AND mask) with 1, 4, 8,
// 24 or 32 bits per pixel. 32-bit images keep their alpha; lower depths take transparency from the
// mask. Returns a null image for anything it cannot decode.
QImage decode_icon_image(const QByteArray &data);

// The decoded image with the most pixels among all icon images, trying the entries largest first (by
// directory size; ties keep their order). Null when there is none; `status` says why.
QImage largest_pe_icon(const uchar *data, qint64 size, PeIconStatus *status = nullptr);

} // namespace vexlo
