// Page boundaries, encoding guess, page reading and search over a big text file.
#include "text_pages.h"

#include <QFile>
#include <QTextCodec>

#include <algorithm>

namespace vexlo {

namespace {

constexpr int sample_bytes = 64 * 1024;
// A line end this close after a nominal boundary makes a nicer page end than a character boundary.
constexpr int line_window = 4 * 1024;
// GB18030 resynchronises only after a byte that is always a character of its own, which a page of
// solid Chinese text may not have for a while.
constexpr int long_window = 64 * 1024;

inline uchar at(const QByteArray &b, int i)
{
    return static_cast<uchar>(b.at(i));
}

// True when `data` is UTF-8, allowing a character cut off at either end (a sample from the middle).
bool is_utf8(const QByteArray &data, bool cut_start, bool cut_end)
{
    const int n = data.size();
    int i = 0;
    if (cut_start) {
        while (i < n && i < 3 && (at(data, i) & 0xC0) == 0x80)
            ++i;
    }
    while (i < n) {
        const uchar c = at(data, i);
        int len = 0;
        uint cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + len > n)
            return cut_end;
        for (int k = 1; k < len; ++k) {
            const uchar t = at(data, i + k);
            if ((t & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (t & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
            return false;
        i += len;
    }
    return true;
}

QByteArray read_at(QFile &f, qint64 pos, qint64 len)
{
    if (!f.seek(pos))
        return {};
    return f.read(len);
}

} // namespace

TextEncoding detect_text_encoding(const QByteArray &head, const QList<QByteArray> &samples)
{
    TextEncoding e;
    if (head.startsWith("\xEF\xBB\xBF")) {
        e.bom = 3;
        return e;
    }
    if (head.startsWith("\xFF\xFE")) {
        e.codec = "UTF-16LE";
        e.bom = 2;
        return e;
    }
    if (head.startsWith("\xFE\xFF")) {
        e.codec = "UTF-16BE";
        e.bom = 2;
        return e;
    }
    bool utf8 = is_utf8(head, false, true);
    for (const QByteArray &s : samples)
        utf8 = utf8 && is_utf8(s, true, true);
    if (!utf8)
        e.codec = "GB18030";
    return e;
}

TextEncoding detect_file_encoding(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    const QByteArray head = f.read(sample_bytes);
    QList<QByteArray> samples;
    if (size > 2 * sample_bytes)
        samples << read_at(f, size / 2, sample_bytes);
    if (size > sample_bytes)
        samples << read_at(f, std::max<qint64>(head.size(), size - sample_bytes), sample_bytes);
    return detect_text_encoding(head, samples);
}

int page_break_in(const QByteArray &window, const TextEncoding &encoding)
{
    const int n = window.size();
    if (encoding.is_utf16()) {
        const bool le = encoding.codec == "UTF-16LE";
        auto unit = [&](int i) {
            return le ? ushort(at(window, i) | (at(window, i + 1) << 8))
                      : ushort((at(window, i) << 8) | at(window, i + 1));
        };
        for (int i = 2; i + 1 < std::min(n, line_window); i += 2) {
            if (unit(i - 2) == u'\n')
                return i;
        }
        // A low surrogate is the second half of a pair.
        for (int i = 0; i + 1 < n; i += 2) {
            const ushort u = unit(i);
            if (u < 0xDC00 || u > 0xDFFF)
                return i;
        }
        return -1;
    }
    const int nl = window.indexOf('\n');
    if (nl >= 0 && nl < line_window)
        return nl + 1;
    if (encoding.codec == "UTF-8") {
        for (int i = 0; i < n; ++i) {
            if ((at(window, i) & 0xC0) != 0x80)
                return i;
        }
        return -1;
    }
    // GB18030: bytes below 0x30 are never part of a longer character.
    for (int i = 0; i < n; ++i) {
        if (at(window, i) < 0x30)
            return i + 1;
    }
    return -1;
}

TextPages::TextPages(const QString &path, const TextEncoding &encoding, qint64 page_bytes)
    : m_path(path), m_encoding(encoding), m_size(QFile(path).size()),
      m_page_bytes(std::max<qint64>(page_bytes, 16) & ~qint64(1))
{
}

int TextPages::count() const
{
    const qint64 text = std::max<qint64>(0, m_size - m_encoding.bom);
    return std::max(1, int((text + m_page_bytes - 1) / m_page_bytes));
}

qint64 TextPages::start_of(int page) const
{
    if (page <= 0)
        return std::min<qint64>(m_encoding.bom, m_size);
    if (page >= count())
        return m_size;
    const qint64 nominal = m_encoding.bom + qint64(page) * m_page_bytes;
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return nominal;
    // Windows shorter than a page keep every page's start before the next one's.
    const qint64 first = std::min<qint64>(line_window * 2, m_page_bytes / 2);
    int at_ = page_break_in(read_at(f, nominal, first), m_encoding);
    if (at_ < 0)
        at_ = page_break_in(read_at(f, nominal, std::min<qint64>(long_window, m_page_bytes - 1)), m_encoding);
    // No certain boundary: cut at the nominal point (at worst one character shows as a replacement).
    return std::min(m_size, nominal + std::max(at_, 0));
}

QString TextPages::decode(qint64 start, qint64 end, bool *ok) const
{
    QFile f(m_path);
    QByteArray bytes;
    const bool opened = f.open(QIODevice::ReadOnly) && f.seek(start);
    if (opened && end > start)
        bytes = f.read(end - start);
    if (ok)
        *ok = opened && bytes.size() == std::max<qint64>(0, end - start);
    QTextCodec *codec = QTextCodec::codecForName(m_encoding.codec);
    if (!codec)
        return QString::fromUtf8(bytes);
    // A page never begins with the byte-order mark, so a U+FEFF there is text and stays.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    return codec->toUnicode(bytes.constData(), bytes.size(), &state);
}

QString TextPages::read(int page, bool *ok) const
{
    if (page < 0 || page >= count()) {
        if (ok)
            *ok = false;
        return {};
    }
    return decode(start_of(page), start_of(page + 1), ok);
}

TextHit TextPages::find(const QString &needle, int page, int from, const std::atomic_bool &cancel,
                        const std::function<void(int)> &progress) const
{
    const int n = count();
    if (needle.isEmpty() || page < 0 || page >= n)
        return {};
    const int keep = needle.size() - 1;
    // The end of the previous page, so that a match running across a page boundary is found.
    QString carry;
    int carry_page = -1;
    int carry_page_len = 0;
    qint64 next_start = start_of(page);
    for (int step = 0; step <= n; ++step) {
        if (cancel.load())
            return {};
        const int k = (page + step) % n;
        if (k == 0) {
            carry.clear();
            next_start = start_of(0);
        }
        const qint64 start = next_start;
        next_start = start_of(k + 1);
        bool ok = false;
        const QString text = decode(start, next_start, &ok);
        if (cancel.load() || !ok)
            return {};
        const QString hay = carry + text;
        // The first pass over the starting page begins at `from`; the last one ends there.
        int pos = step == 0 ? from : 0;
        while (true) {
            const int i = hay.indexOf(needle, pos, Qt::CaseInsensitive);
            if (i < 0)
                break;
            TextHit hit;
            if (i < carry.size()) {
                hit.page = carry_page;
                hit.offset = carry_page_len - carry.size() + i;
            } else {
                hit.page = k;
                hit.offset = i - carry.size();
            }
            hit.length = needle.size();
            if (step == n && hit.page == page && hit.offset >= from)
                break;
            return hit;
        }
        if (step == n)
            break;
        carry = keep > 0 ? text.right(keep) : QString();
        carry_page = k;
        carry_page_len = text.size();
        if (progress)
            progress(int(qint64(step + 1) * 100 / (n + 1)));
    }
    return {};
}

} // namespace vexlo
