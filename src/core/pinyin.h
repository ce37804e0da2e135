// Name matching for search boxes: a case-insensitive substring, and for a query in Latin letters
// also the pinyin of Chinese names, by full syllables, initials or any mix ("wangzhi", "wzsc" and
// "wangzsc" all find "网址收藏"), without tones or spaces. A character with several readings
// matches by any of them. The readings come from the Unihan database (see pinyin_table.h).
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>

namespace vexlo {

// The toneless readings of one character ("v" stands for "ü"; such syllables are also listed
// with "u"), most common first; empty for a character without Mandarin readings.
QStringList pinyin_readings(char32_t code_point);

class TextMatcher
{
public:
    enum Match { NoMatch = 0, Substring, Pinyin };

    // `query` is used as given (callers trim it); an empty query matches everything as a substring.
    explicit TextMatcher(const QString &query = QString());

    const QString &query() const { return m_query; }
    // Whether Latin-letter queries are also tried against pinyin (letters and digits only, at
    // least one letter, spaces ignored, at most 63 characters).
    bool uses_pinyin() const { return m_pinyin_length > 0; }

    Match match(const QString &name) const;
    bool matches(const QString &name) const { return match(name) != NoMatch; }

private:
    bool pinyin_match(const QString &name) const;

    QString m_query;
    // Lower-case query letters for the pinyin path, and for each ASCII character the bit set of
    // query positions holding it.
    std::array<char, 64> m_pinyin{};
    int m_pinyin_length = 0;
    std::array<std::uint64_t, 128> m_positions{};
};

} // namespace vexlo
