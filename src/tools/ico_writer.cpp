// ICO writing with PNG entries (readable by every Windows since Vista and by Qt's ICO plugin).
#include "ico_writer.h"

#include <QBuffer>
#include <QPainter>
#include <QSaveFile>

namespace vexlo {

namespace {
// Builds an ICO file in memory and reads the declared sizes back from one. A size label is first
// turned into a list of sides, write_ico renders one PNG per side, and then header, directory and
// image data are appended in that order. Numbers are stored low byte first by the put helpers, and
// get16 reads them the same way, so both must change together.
void put16(QByteArray &b, quint32 v)
{
    b.append(char(v & 0xff));
    b.append(char((v >> 8) & 0xff));
}
void put32(QByteArray &b, quint32 v)
{
    put16(b, v & 0xffff);
    put16(b, v >> 16);
}
quint32 get16(const QByteArray &b, int o)
{
    // Through uchar, because char may be signed and a byte of 0x80 or more would otherwise spread
    // its sign bit. The caller checks the length first.
    return quint32(uchar(b[o])) | (quint32(uchar(b[o + 1])) << 8);
}
} // namespace

const QStringList &icon_size_choices()
{
    static const QStringList choices = {QStringLiteral("16×16"),   QStringLiteral("32×32"),
                                        QStringLiteral("48×48"),   QStringLiteral("64×64"),
                                        QStringLiteral("128×128"), QStringLiteral("256×256"),
                                        QStringLiteral("全部尺寸")};
    return choices;
}

int icon_side_for_choice(const QString &choice)
{
    // Runs parallel to the first six labels; the seventh and an unknown label (index -1) fall
    // through to 128.
    static const int sides[] = {16, 32, 48, 64, 128, 256};
    const int i = icon_size_choices().indexOf(choice);
    return i >= 0 && i < 6 ? sides[i] : 128;
}

QList<int> ico_sizes_for_choice(const QString &choice)
{
    // Relies on the all-sizes label staying last in the list.
    if (choice == icon_size_choices().constLast())
        return {16, 32, 48, 64, 128, 256};
    return {icon_side_for_choice(choice)};
}

bool write_ico(const QString &path, const QImage &source, const QList<int> &sizes, QString *error)
{
    if (source.isNull() || sizes.isEmpty()) {
        if (error)
            *error = QStringLiteral("没有可保存的图标");
        return false;
    }
    QList<QByteArray> pngs;
    for (const int s : sizes) {
        // A directory entry holds a side in one byte, with 0 standing for 256, so nothing larger
        // can be declared.
        if (s < 1 || s > 256) {
            if (error)
                *error = QStringLiteral("图标尺寸无效: %1").arg(s);
            return false;
        }
        // A 256×128 source at s = 64 becomes 64×32 and is drawn 16 pixels down.
        const QImage scaled = source.scaled(s, s, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        QImage square(s, s, QImage::Format_ARGB32);
        square.fill(Qt::transparent);
        {
            // The inner block ends the painter before the image is encoded.
            QPainter p(&square);
            p.drawImage((s - scaled.width()) / 2, (s - scaled.height()) / 2, scaled);
        }
        QByteArray png;
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        if (!square.save(&buf, "PNG")) {
            if (error)
                *error = QStringLiteral("PNG 编码失败");
            return false;
        }
        pngs << png;
    }
    QByteArray out;
    put16(out, 0);
    put16(out, 1); // icon
    put16(out, quint32(pngs.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with three
    // images, at 54.
    quint32 offset = quint32(6 + 16 * pngs.size());
    for (int i = 0; i < pngs.size(); ++i) {
        const int s = sizes.at(i);
        out.append(char(s >= 256 ? 0 : s));
        out.append(char(s >= 256 ? 0 : s));
        out.append(char(0)); // no palette
        out.append(char(0));
        put16(out, 1);  // planes
        put16(out, 32); // bits per pixel
        put32(out, quint32(pngs.at(i).size()));
        put32(out, offset);
        offset += quint32(pngs.at(i).size());
    }
    for (const QByteArray &png : qAsConst(pngs))
        out += png;
    // The target is replaced only by commit(), so a failed write leaves an earlier file as it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(out) != out.size() || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

QList<int> read_ico_sizes(const QByteArray &ico)
{
    if (ico.size() < 6 || get16(ico, 0) != 0 || get16(ico, 2) != 1)
        return {};
    const int n = int(get16(ico, 4));
    // The whole directory must be present before the loop indexes into it.
    if (ico.size() < 6 + 16 * n)
        return {};
    QList<int> sizes;
    for (int i = 0; i < n; ++i) {
        const int w = uchar(ico[6 + 16 * i]);
        sizes << (w == 0 ? 256 : w);
    }
    return sizes;
}

} // namespace vexlo
