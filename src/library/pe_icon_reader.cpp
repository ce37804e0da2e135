// PE resource reader for icons. Offsets are carried as 64-bit values and every access goes through
// the bounds-checked readers of Bytes, so arithmetic on hostile 32-bit fields cannot wrap.
#include "pe_icon_reader.h"

#include <QHash>
#include <algorithm>
#include <cstring>

namespace vexlo {

namespace {

// Resource type ids, matched against the top level of the resource tree in read_pe_icons.
constexpr quint32 RT_ICON = 3;
constexpr quint32 RT_GROUP_ICON = 14;
constexpr int MAX_GROUPS = 256;
constexpr int MAX_IMAGES = 1024;
// Bounds the image bytes copied out by one read_pe_icons call, since many group entries may refer
// to the same large image.
constexpr qint64 MAX_TOTAL_BYTES = 64LL * 1024 * 1024;
// A directory with more entries is rejected as a whole, not cut short.
constexpr quint32 MAX_DIR_ENTRIES = 4096;

// A view of memory owned by the caller, which must outlive it. A failed read returns false and
// leaves `v` unchanged, so callers must test the result or check the range first.
struct Bytes
{
    const uchar *p;
    quint64 n;

    // Compares by subtraction because off + len could wrap. The first test keeps n - off from
    // going below zero: with n = 10, off = 8 and len = 4, 4 <= 2 fails.
    bool has(quint64 off, quint64 len) const { return off <= n && len <= n - off; }
    bool u8(quint64 off, quint32 &v) const
    {
        if (!has(off, 1))
            return false;
        v = p[off];
        return true;
    }
    bool u16(quint64 off, quint32 &v) const
    {
        if (!has(off, 2))
            return false;
        // Assembling single bytes gives the little-endian value on any host and needs no
        // alignment.
        v = quint32(p[off]) | (quint32(p[off + 1]) << 8);
        return true;
    }
    bool u32(quint64 off, quint32 &v) const
    {
        if (!has(off, 4))
            return false;
        v = quint32(p[off]) | (quint32(p[off + 1]) << 8) | (quint32(p[off + 2]) << 16) |
            (quint32(p[off + 3]) << 24);
        return true;
    }
    bool i32(quint64 off, qint32 &v) const
    {
        quint32 u;
        if (!u32(off, u))
            return false;
        v = qint32(u);
        return true;
    }
};

struct Section
{
    quint32 va, vsize, raw_ptr, raw_size;
};

struct Pe
{
    Bytes b;
    QList<Section> sections;
    quint64 rsrc = 0; // file offset of the resource directory

    // File offset of `len` bytes at `rva`, inside one section's raw data.
    bool map(quint32 rva, quint32 len, quint64 &off) const
    {
        for (const Section &s : sections) {
            // The larger size decides which section owns the address, but the bytes must also lie
            // in its raw data, because memory beyond raw_size has no counterpart in the file. With
            // va 0x1000, raw_ptr 0x400 and raw_size 0x200, rva 0x1010 maps to offset 0x410, while
            // 16 bytes at 0x11F8 end at 0x208 and are refused.
            const quint64 span = std::max(s.vsize, s.raw_size);
            if (rva < s.va || quint64(rva) - s.va >= span)
                continue;
            const quint64 delta = quint64(rva) - s.va;
            if (delta + len > s.raw_size)
                return false;
            off = quint64(s.raw_ptr) + delta;
            return b.has(off, len);
        }
        return false;
    }
};

struct DirEntry
{
    quint32 name;   // id, or (with the high bit) a string
    quint32 target; // data entry, or (with the high bit) a subdirectory; relative to the resource start
};

// Reads one directory: a 16-byte header ending in the counts of named and numbered entries, then 8
// bytes per entry. `out` is replaced on success and untouched on failure.
bool read_dir(const Pe &pe, quint32 rel, QList<DirEntry> &out)
{
    const quint64 off = pe.rsrc + rel;
    quint32 named, ids;
    if (!pe.b.u16(off + 12, named) || !pe.b.u16(off + 14, ids))
        return false;
    // Both counts are 16-bit values, so the sum cannot wrap. Three entries need 16 + 24 = 40
    // bytes.
    const quint32 count = named + ids;
    if (count > MAX_DIR_ENTRIES || !pe.b.has(off + 16, quint64(count) * 8))
        return false;
    out.clear();
    out.reserve(int(count));
    for (quint32 i = 0; i < count; ++i) {
        DirEntry e{};
        // The results can be ignored because the whole table was range-checked above.
        pe.b.u32(off + 16 + quint64(i) * 8, e.name);
        pe.b.u32(off + 20 + quint64(i) * 8, e.target);
        out << e;
    }
    return true;
}

// Follows an entry to its resource bytes: through at most one more directory level (language; the
// first entry is taken) to a data entry.
bool entry_data(const Pe &pe, const DirEntry &entry, QByteArray &bytes, qint64 budget)
{
    quint32 target = entry.target;
    // The depth limit stops a directory that refers back to itself from looping forever. A target
    // still marked as a directory afterwards is refused.
    for (int depth = 0; depth < 2 && (target & 0x80000000u); ++depth) {
        QList<DirEntry> sub;
        if (!read_dir(pe, target & 0x7fffffffu, sub) || sub.isEmpty())
            return false;
        target = sub.first().target;
    }
    if (target & 0x80000000u)
        return false;
    // Unlike the offsets inside the tree, a data entry holds an address in the loaded image, so it
    // has to go through Pe::map.
    const quint64 de = pe.rsrc + target;
    quint32 rva, size;
    if (!pe.b.u32(de, rva) || !pe.b.u32(de + 4, size))
        return false;
    // Checked before the copy, so an oversized length cannot cause a large allocation.
    if (qint64(size) > budget)
        return false;
    quint64 off;
    if (!pe.map(rva, size, off))
        return false;
    bytes = QByteArray(reinterpret_cast<const char *>(pe.b.p + off), int(size));
    return true;
}

// False means the headers are unusable, which read_pe_icons reports as NotPe. A valid file without
// usable resources returns true with rsrc set to all ones, which becomes NoIcons.
bool parse_headers(Pe &pe)
{
    const Bytes &b = pe.b;
    quint32 mz, lfanew;
    // 0x5A4D is "MZ" read as a little-endian value; the field at 0x3C gives the offset of the PE
    // signature.
    if (!b.u16(0, mz) || mz != 0x5A4D || !b.u32(0x3C, lfanew))
        return false;
    quint32 sig;
    if (!b.u32(lfanew, sig) || sig != 0x00004550)
        return false;
    const quint64 coff = quint64(lfanew) + 4;
    quint32 nsec, opt_size, magic;
    if (!b.u16(coff + 2, nsec) || !b.u16(coff + 16, opt_size))
        return false;
    const quint64 opt = coff + 20;
    if (!b.u16(opt, magic))
        return false;
    quint64 nrva_off, dd_off;
    // The 64-bit optional header has wider fields, so its directory count and table sit 16 bytes
    // further on than in the 32-bit one.
    if (magic == 0x10b) {
        nrva_off = 92;
        dd_off = 96;
    } else if (magic == 0x20b) {
        nrva_off = 108;
        dd_off = 112;
    } else {
        return false;
    }
    // The section table follows the optional header, whose length is taken from the file header
    // and not from the magic.
    const quint64 sec_table = opt + opt_size;
    if (nsec > 96 || !b.has(sec_table, quint64(nsec) * 40))
        return false;
    for (quint32 i = 0; i < nsec; ++i) {
        const quint64 s = sec_table + quint64(i) * 40;
        Section sec{};
        b.u32(s + 8, sec.vsize);
        b.u32(s + 12, sec.va);
        b.u32(s + 16, sec.raw_size);
        b.u32(s + 20, sec.raw_ptr);
        pe.sections << sec;
    }
    // Resources are the third data directory. At 8 bytes per entry its address is at +16 and its
    // size at +20, and the entry must end within the optional header, hence the + 24 test.
    quint32 nrva = 0, rva = 0, size = 0;
    // A file without a resource directory entry is a valid PE file without icons.
    if (!b.u32(opt + nrva_off, nrva) || nrva < 3 || dd_off + 24 > opt_size ||
        !b.u32(opt + dd_off + 16, rva) || !b.u32(opt + dd_off + 20, size) || rva == 0 || size < 16) {
        pe.rsrc = ~quint64(0);
        return true;
    }
    quint64 off;
    // Maps just the 16-byte directory header; read_dir checks the entries after it against the
    // file size.
    if (!pe.map(rva, 16, off)) {
        pe.rsrc = ~quint64(0);
        return true;
    }
    pe.rsrc = off;
    return true;
}

bool starts_with_png(const QByteArray &d)
{
    static const char sig[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    return d.size() >= 8 && memcmp(d.constData(), sig, 8) == 0;
}

QImage decode_png(const QByteArray &d)
{
    // Check the declared size before handing the data to the decoder.
    if (d.size() < 24)
        return QImage();
    // PNG numbers are big-endian, unlike the rest of this reader. Width starts at byte 16, after
    // the 8-byte signature and the length and type of the first chunk, 4 bytes each; height
    // follows at 20.
    const auto *p = reinterpret_cast<const uchar *>(d.constData());
    const quint32 w = (quint32(p[16]) << 24) | (quint32(p[17]) << 16) | (quint32(p[18]) << 8) | p[19];
    const quint32 h = (quint32(p[20]) << 24) | (quint32(p[21]) << 16) | (quint32(p[22]) << 8) | p[23];
    if (w == 0 || h == 0 || w > MAX_ICON_SIDE || h > MAX_ICON_SIDE)
        return QImage();
    QImage img;
    if (!img.loadFromData(d, "PNG"))
        return QImage();
    return img.convertToFormat(QImage::Format_ARGB32);
}

// Lays out header, palette, colour rows and mask in that order, each offset computed from the one
// before, then converts pixel by pixel to ARGB32.
QImage decode_dib(const QByteArray &d)
{
    const Bytes b{reinterpret_cast<const uchar *>(d.constData()), quint64(d.size())};
    quint32 hdr, planes, bpp, compression, clr_used;
    qint32 w, h2;
    if (!b.u32(0, hdr) || hdr < 40 || !b.i32(4, w) || !b.i32(8, h2) || !b.u16(12, planes) ||
        !b.u16(14, bpp) || !b.u32(16, compression) || !b.u32(32, clr_used))
        return QImage();
    // The height counts the colour bitmap and the mask.
    const qint32 h = h2 / 2;
    // A stored height of 64 gives 32 rows. Negative heights, and a height of 1, which halves to 0,
    // are refused, as is compressed data.
    if (w <= 0 || h <= 0 || w > MAX_ICON_SIDE || h > MAX_ICON_SIDE || compression != 0)
        return QImage();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)
        return QImage();
    quint32 colours = 0;
    if (bpp <= 8) {
        // Zero means a full palette, such as 16 colours at 4 bits. The count is therefore at least
        // 1, which the fallback to index 0 below relies on.
        colours = clr_used ? clr_used : (1u << bpp);
        if (colours > (1u << bpp))
            return QImage();
    }
    const quint64 pal = hdr;
    const quint64 bits = pal + quint64(colours) * 4;
    // Rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, which rounds up to 16 bytes.
    const quint64 stride = ((quint64(w) * bpp + 31) / 32) * 4;
    const quint64 mask_stride = ((quint64(w) + 31) / 32) * 4;
    if (!b.has(bits, stride * quint64(h)))
        return QImage();
    const quint64 mask = bits + stride * quint64(h);
    // The mask is optional. If it is cut off, images below 32 bits come out opaque instead of
    // failing.
    const bool has_mask = b.has(mask, mask_stride * quint64(h));

    QImage img(w, h, QImage::Format_ARGB32);
    if (img.isNull())
        return QImage();
    for (qint32 r = 0; r < h; ++r) {
        const uchar *row = b.p + bits + stride * quint64(r);
        const uchar *mrow = has_mask ? b.p + mask + mask_stride * quint64(r) : nullptr;
        auto *out = reinterpret_cast<QRgb *>(img.scanLine(h - 1 - r)); // rows are stored bottom-up
        for (qint32 x = 0; x < w; ++x) {
            QRgb px;
            if (bpp == 32) {
                // Colours are stored blue first, here and in the palette.
                const uchar *q = row + quint64(x) * 4;
                px = qRgba(q[2], q[1], q[0], q[3]);
            } else if (bpp == 24) {
                const uchar *q = row + quint64(x) * 3;
                px = qRgb(q[2], q[1], q[0]);
            } else {
                quint32 index;
                // The leftmost pixel sits in the highest bits: at 4 bits an even x takes the upper
                // half of the byte, at 1 bit x = 0 takes bit 7.
                if (bpp == 8)
                    index = row[x];
                else if (bpp == 4)
                    index = (row[x / 2] >> ((x % 2) ? 0 : 4)) & 0x0f;
                else
                    index = (row[x / 8] >> (7 - x % 8)) & 0x01;
                // A pixel may name a colour beyond a shortened palette; using entry 0 keeps the
                // lookup inside it.
                if (index >= colours)
                    index = 0;
                const uchar *c = b.p + pal + quint64(index) * 4;
                px = qRgb(c[2], c[1], c[0]);
            }
            // A set mask bit makes the pixel transparent and keeps its colour. For x = 10 it is
            // bit 5 of byte 1.
            if (bpp != 32 && mrow && ((mrow[x / 8] >> (7 - x % 8)) & 1))
                px = qRgba(qRed(px), qGreen(px), qBlue(px), 0);
            out[x] = px;
        }
    }
    return img;
}

} // namespace

// Walks the tree from types to groups, then resolves each group entry to its image by id. Images
// are copied, so the result does not depend on `data` staying valid.
PeIconSet read_pe_icons(const uchar *data, qint64 size)
{
    PeIconSet set;
    if (!data || size <= 0)
        return set;
    Pe pe{Bytes{data, quint64(size)}, {}, 0};
    if (!parse_headers(pe))
        return set; // NotPe
    set.status = PeIconStatus::NoIcons;
    if (pe.rsrc == ~quint64(0))
        return set;

    QList<DirEntry> types;
    if (!read_dir(pe, 0, types)) {
        set.status = PeIconStatus::Malformed;
        return set;
    }
    QList<DirEntry> groups, icons;
    for (const DirEntry &t : qAsConst(types)) {
        // Skips types named by a string and entries that do not lead to a subdirectory.
        if ((t.name & 0x80000000u) || !(t.target & 0x80000000u))
            continue;
        if (t.name == RT_GROUP_ICON && groups.isEmpty()) {
            if (!read_dir(pe, t.target & 0x7fffffffu, groups)) {
                set.status = PeIconStatus::Malformed;
                return set;
            }
        } else if (t.name == RT_ICON && icons.isEmpty()) {
            if (!read_dir(pe, t.target & 0x7fffffffu, icons)) {
                set.status = PeIconStatus::Malformed;
                return set;
            }
        }
    }
    if (groups.isEmpty())
        return set; // NoIcons

    // Indexes the images by id for the group entries below; with duplicate ids the first one is
    // kept.
    QHash<quint32, DirEntry> icon_by_id;
    for (const DirEntry &e : qAsConst(icons))
        if (!(e.name & 0x80000000u) && !icon_by_id.contains(e.name))
            icon_by_id.insert(e.name, e);

    // Reduced by each image collected. Group directories are tested against it but not deducted.
    qint64 budget = MAX_TOTAL_BYTES;
    int read_groups = 0;
    for (const DirEntry &g : qAsConst(groups)) {
        if (read_groups >= MAX_GROUPS || set.images.size() >= MAX_IMAGES)
            break;
        QByteArray dir;
        if (!entry_data(pe, g, dir, budget))
            continue;
        const Bytes db{reinterpret_cast<const uchar *>(dir.constData()), quint64(dir.size())};
        quint32 type, count;
        // Type 1 marks an icon group. A group with another type or a short header is skipped, and
        // the remaining groups are still read.
        if (dir.size() < 6 || !db.u16(2, type) || type != 1 || !db.u16(4, count))
            continue;
        // Each entry takes 14 bytes after the 6-byte header, so 3 entries need 48. A group that is
        // too short discards the images already collected and ends the read.
        if (!db.has(6, quint64(count) * 14)) {
            set.images.clear();
            set.status = PeIconStatus::Malformed;
            return set;
        }
        ++read_groups;
        for (quint32 i = 0; i < count && set.images.size() < MAX_IMAGES; ++i) {
            const quint64 e = 6 + quint64(i) * 14;
            quint32 w = 0, h = 0, planes = 0, bits = 0, id = 0;
            db.u8(e, w);
            db.u8(e + 1, h);
            db.u16(e + 4, planes);
            db.u16(e + 6, bits);
            db.u16(e + 12, id);
            const auto it = icon_by_id.constFind(id);
            if (it == icon_by_id.constEnd())
                continue;
            PeIconImage img;
            // An image that is unreadable or exceeds the remaining budget is skipped; a smaller
            // one later may still fit.
            if (!entry_data(pe, it.value(), img.data, budget))
                continue;
            budget -= img.data.size();
            // The size is a single byte, which cannot hold 256, so 0 stands for it.
            img.width = w ? int(w) : 256;
            img.height = h ? int(h) : 256;
            img.planes = int(planes);
            img.bit_count = int(bits);
            set.images << img;
        }
    }
    set.status = read_groups > 0 ? PeIconStatus::Ok : PeIconStatus::NoIcons;
    return set;
}

// Data without the PNG signature is tried as a DIB, and decode_dib rejects it if the header does
// not fit.
QImage decode_icon_image(const QByteArray &data)
{
    if (starts_with_png(data))
        return decode_png(data);
    return decode_dib(data);
}

QImage largest_pe_icon(const uchar *data, qint64 size, PeIconStatus *status)
{
    PeIconSet set = read_pe_icons(data, size);
    if (status)
        *status = set.status;
    if (set.status != PeIconStatus::Ok)
        return QImage();
    // Puts 256x256 (65536 pixels) ahead of 48x48 (2304). The products are 64-bit, and the stable
    // sort keeps directory order for equal sizes.
    std::stable_sort(set.images.begin(), set.images.end(), [](const PeIconImage &a, const PeIconImage &b) {
        return qint64(a.width) * a.height > qint64(b.width) * b.height;
    });
    QImage best;
    qint64 best_pixels = 0;
    // The directory sizes are mere claims, so each image is decoded and compared by its real size.
    // An entry listed as 16x16 that decodes to 256x256 can still win, and on a tie the earlier one
    // stays.
    for (const PeIconImage &e : qAsConst(set.images)) {
        const QImage img = decode_icon_image(e.data);
        const qint64 pixels = qint64(img.width()) * img.height();
        if (!img.isNull() && pixels > best_pixels) {
            best = img;
            best_pixels = pixels;
        }
    }
    return best;
}

} // namespace vexlo
