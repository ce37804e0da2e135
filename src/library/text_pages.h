// Big text files read a page at a time: the encoding guessed from samples of the file, page
// boundaries that never split a character, reading one page and a forward search with progress and
// cancel. Nothing here holds more than a page or two of the file, and every call opens the file
// itself, so any of it may run on a worker thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace vexlo {

// How a file's bytes become text.
struct TextEncoding
{
    QByteArray codec = "UTF-8"; // "UTF-8", "UTF-16LE", "UTF-16BE" or "GB18030"
    int bom = 0;                // bytes of the byte-order mark in front of the text

    bool is_utf16() const { return codec.startsWith("UTF-16"); }
    bool operator==(const TextEncoding &o) const { return codec == o.codec && bom == o.bom; }
};

// The encoding from the byte-order mark at the start of `head`; without one, UTF-8 when `head` and
// every other sample (taken from anywhere in the file) are valid UTF-8, else GB18030. A sample may
// begin or end in the middle of a character.
TextEncoding detect_text_encoding(const QByteArray &head, const QList<QByteArray> &samples = {});
// The same from 64 KB samples at the start, the middle and the end of the file.
TextEncoding detect_file_encoding(const QString &path);

// Where, in `window` (the bytes that follow a nominal page boundary), the next page may begin: just
// after a line end within the first 4 KB, else at the first character boundary. -1 when the window
// holds no boundary that is certain.
int page_break_in(const QByteArray &window, const TextEncoding &encoding);

// A match of a search: page, character offset in that page's text and length. A match may run on
// into the next page.
struct TextHit
{
    int page = -1;
    int offset = -1;
    int length = 0;
    bool found() const { return page >= 0; }
};

class TextPages
{
public:
    static constexpr qint64 default_page_bytes = 128 * 1024;

    TextPages() = default;
    // Pages of about `page_bytes` each; the file's size is taken now.
    TextPages(const QString &path, const TextEncoding &encoding, qint64 page_bytes = default_page_bytes);

    bool is_valid() const { return !m_path.isEmpty(); }
    QString path() const { return m_path; }
    TextEncoding encoding() const { return m_encoding; }
    qint64 file_size() const { return m_size; }
    qint64 page_bytes() const { return m_page_bytes; }
    int count() const;

    // The byte where `page` begins (the file's size for count()). Reads a few KB of the file.
    qint64 start_of(int page) const;
    // The decoded text of `page`; empty with *ok false when the file cannot be read.
    QString read(int page, bool *ok = nullptr) const;

    // Searches case-insensitively from character `from` of `page` to the end of the file, then from
    // the start back to there. `progress` (may be empty) gets the percentage searched after each
    // page; a set `cancel` stops the search within one page and gives no hit.
    TextHit find(const QString &needle, int page, int from, const std::atomic_bool &cancel,
                 const std::function<void(int)> &progress = {}) const;

private:
    QString decode(qint64 start, qint64 end, bool *ok) const;

    QString m_path;
    TextEncoding m_encoding;
    qint64 m_size = 0;
    qint64 m_page_bytes = default_page_bytes;
};

} // namespace vexlo
