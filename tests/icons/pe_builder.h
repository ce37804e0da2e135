// Builds small PE32 files with an .rsrc section holding RT_ICON and RT_GROUP_ICON resources, so that
// the icon reader is tested on executables whose every byte is known.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPair>

namespace pe_builder {

inline void put16(QByteArray &b, int off, quint32 v)
{
    b[off] = char(v & 0xff);
    b[off + 1] = char((v >> 8) & 0xff);
}
inline void put32(QByteArray &b, int off, quint32 v)
{
    put16(b, off, v & 0xffff);
    put16(b, off + 2, v >> 16);
}

struct GroupEntry
{
    int width, height, bit_count, icon_id;
    int size_field = -1; // bytes in resource as written in the directory; -1 = real size
};

// A group directory naming RT_ICON resources; `declared_count` overrides the entry count.
inline QByteArray group_dir(const QList<GroupEntry> &entries, const QList<QByteArray> &images,
                            int declared_count = -1)
{
    QByteArray d(6 + 14 * entries.size(), '\0');
    put16(d, 2, 1);
    put16(d, 4, quint32(declared_count >= 0 ? declared_count : entries.size()));
    for (int i = 0; i < entries.size(); ++i) {
        const GroupEntry &e = entries.at(i);
        const int o = 6 + 14 * i;
        d[o] = char(e.width >= 256 ? 0 : e.width);
        d[o + 1] = char(e.height >= 256 ? 0 : e.height);
        put16(d, o + 4, 1);
        put16(d, o + 6, quint32(e.bit_count));
        put32(d, o + 8,
              quint32(e.size_field >= 0 ? e.size_field : (i < images.size() ? images.at(i).size() : 0)));
        put16(d, o + 12, quint32(e.icon_id));
    }
    return d;
}

// The PE file. `icons` are (id, bytes) of RT_ICON; `groups` are (id, directory bytes) of RT_GROUP_ICON.
inline QByteArray build(const QList<QPair<int, QByteArray>> &icons,
                        const QList<QPair<int, QByteArray>> &groups, bool pe32_plus = false)
{
    // Resource section, laid out as: root, two type directories, one language directory per
    // resource, the data entries, then the data.
    const int n_res = icons.size() + groups.size();
    const int root = 0;
    const int icon_dir = 16 + 2 * 8;
    const int group_dir_off = icon_dir + 16 + icons.size() * 8;
    const int lang0 = group_dir_off + 16 + groups.size() * 8;
    const int data0 = lang0 + n_res * 24;
    int blob = data0 + n_res * 16;
    const quint32 rva = 0x1000;
    QByteArray r(blob, '\0');
    put16(r, root + 14, 2);
    put32(r, root + 16, 3);
    put32(r, root + 20, 0x80000000u | quint32(icon_dir));
    put32(r, root + 24, 14);
    put32(r, root + 28, 0x80000000u | quint32(group_dir_off));
    put16(r, icon_dir + 14, quint32(icons.size()));
    put16(r, group_dir_off + 14, quint32(groups.size()));
    QList<QPair<int, QByteArray>> all = icons + groups;
    for (int i = 0; i < all.size(); ++i) {
        const bool is_icon = i < icons.size();
        const int dir = is_icon ? icon_dir : group_dir_off;
        const int slot = is_icon ? i : i - icons.size();
        const int lang = lang0 + i * 24;
        const int de = data0 + i * 16;
        put32(r, dir + 16 + slot * 8, quint32(all.at(i).first));
        put32(r, dir + 20 + slot * 8, 0x80000000u | quint32(lang));
        put16(r, lang + 14, 1);
        put32(r, lang + 16, 0x409);
        put32(r, lang + 20, quint32(de));
        while (r.size() % 4)
            r.append('\0');
        put32(r, de, rva + quint32(r.size()));
        put32(r, de + 4, quint32(all.at(i).second.size()));
        r.append(all.at(i).second);
    }
    while (r.size() % 512)
        r.append('\0');

    const int opt_size = pe32_plus ? 240 : 224;
    QByteArray f(0x200, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    put32(f, 0x3C, 0x40);
    f[0x40] = 'P';
    f[0x41] = 'E';
    const int coff = 0x44;
    put16(f, coff, pe32_plus ? 0x8664 : 0x14c);
    put16(f, coff + 2, 1);
    put16(f, coff + 16, quint32(opt_size));
    put16(f, coff + 18, 0x0102);
    const int opt = coff + 20;
    put16(f, opt, pe32_plus ? 0x20b : 0x10b);
    const int nrva = pe32_plus ? 108 : 92;
    const int dd = pe32_plus ? 112 : 96;
    put32(f, opt + nrva, 16);
    put32(f, opt + dd + 16, rva);
    put32(f, opt + dd + 20, quint32(r.size()));
    const int sec = opt + opt_size;
    memcpy(f.data() + sec, ".rsrc", 5);
    put32(f, sec + 8, quint32(r.size()));
    put32(f, sec + 12, rva);
    put32(f, sec + 16, quint32(r.size()));
    put32(f, sec + 20, 0x200);
    return f + r;
}

inline QByteArray png_bytes(const QImage &img)
{
    QByteArray out;
    QBuffer buf(&out);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return out;
}

// A DIB icon image: BITMAPINFOHEADER, palette (for <= 8 bits), colour rows bottom-up, AND mask.
// `pixel(x, y)` gives the colour (ARGB; for 8 bits the palette index is x % 4); `masked(x, y)` the mask.
template <typename Pixel, typename Masked>
QByteArray dib(int w, int h, int bpp, Pixel pixel, Masked masked, const QList<QRgb> &palette = {})
{
    const int stride = ((w * bpp + 31) / 32) * 4;
    const int mstride = ((w + 31) / 32) * 4;
    QByteArray d(40, '\0');
    put32(d, 0, 40);
    put32(d, 4, quint32(w));
    put32(d, 8, quint32(h * 2));
    put16(d, 12, 1);
    put16(d, 14, quint32(bpp));
    put32(d, 32, quint32(palette.size()));
    for (QRgb c : palette) {
        d.append(char(qBlue(c)));
        d.append(char(qGreen(c)));
        d.append(char(qRed(c)));
        d.append('\0');
    }
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        QByteArray row(stride, '\0');
        for (int x = 0; x < w; ++x) {
            const QRgb c = pixel(x, y);
            if (bpp == 32) {
                row[x * 4] = char(qBlue(c));
                row[x * 4 + 1] = char(qGreen(c));
                row[x * 4 + 2] = char(qRed(c));
                row[x * 4 + 3] = char(qAlpha(c));
            } else if (bpp == 24) {
                row[x * 3] = char(qBlue(c));
                row[x * 3 + 1] = char(qGreen(c));
                row[x * 3 + 2] = char(qRed(c));
            } else if (bpp == 8) {
                row[x] = char(x % 4);
            }
        }
        d.append(row);
    }
    for (int r = 0; r < h; ++r) {
        const int y = h - 1 - r;
        QByteArray row(mstride, '\0');
        for (int x = 0; x < w; ++x)
            if (masked(x, y))
                row[x / 8] = char(row[x / 8] | (0x80 >> (x % 8)));
        d.append(row);
    }
    return d;
}

} // namespace pe_builder
