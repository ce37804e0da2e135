// Substring and pinyin matching of names.
#include "pinyin.h"

#include "pinyin_table.h"

#include <algorithm>
#include <vector>

namespace vexlo {

namespace {

// Most names use the basic CJK blocks; their table positions are looked up directly instead of
// by binary search (measured: a keystroke over 10,000 names halves).
constexpr char32_t DIRECT_FIRST = 0x3400;
constexpr char32_t DIRECT_END = 0xA000;

const std::vector<int> &direct_index()
{
    static const std::vector<int> index = [] {
        using namespace pinyin_table;
        std::vector<int> v(DIRECT_END - DIRECT_FIRST, -1);
        for (int i = 0; i < CODE_POINT_COUNT; ++i)
            if (CODE_POINTS[i] >= DIRECT_FIRST && CODE_POINTS[i] < DIRECT_END)
                v[CODE_POINTS[i] - DIRECT_FIRST] = i;
        return v;
    }();
    return index;
}

// The run of syllable indices of a code point, or an empty run.
std::pair<const unsigned short *, const unsigned short *> readings_of(char32_t cp)
{
    using namespace pinyin_table;
    // Below the first CJK block nothing has a reading; this keeps Latin names off the search.
    if (cp < 0x2E80)
        return {nullptr, nullptr};
    long i = -1;
    if (cp >= DIRECT_FIRST && cp < DIRECT_END) {
        i = direct_index()[cp - DIRECT_FIRST];
    } else {
        const char32_t *end = CODE_POINTS + CODE_POINT_COUNT;
        const char32_t *it = std::lower_bound(CODE_POINTS, end, cp);
        if (it != end && *it == cp)
            i = it - CODE_POINTS;
    }
    if (i < 0)
        return {nullptr, nullptr};
    return {READINGS + READING_STARTS[i], READINGS + READING_STARTS[i + 1]};
}

} // namespace

QStringList pinyin_readings(char32_t code_point)
{
    QStringList out;
    const auto run = readings_of(code_point);
    for (const unsigned short *r = run.first; r != run.second; ++r)
        out << QString::fromLatin1(pinyin_table::SYLLABLES[*r]);
    return out;
}

TextMatcher::TextMatcher(const QString &query) : m_query(query)
{
    int length = 0;
    bool letter = false;
    for (const QChar ch : query) {
        if (ch.isSpace())
            continue;
        const ushort u = ch.toLower().unicode();
        const bool alpha = u >= 'a' && u <= 'z';
        const bool digit = u >= '0' && u <= '9';
        if ((!alpha && !digit) || length >= int(m_pinyin.size()) - 1) {
            length = 0;
            break;
        }
        letter = letter || alpha;
        m_positions[u] |= std::uint64_t(1) << length;
        m_pinyin[length++] = char(u);
    }
    m_pinyin_length = letter ? length : 0;
}

TextMatcher::Match TextMatcher::match(const QString &name) const
{
    if (name.contains(m_query, Qt::CaseInsensitive))
        return Substring;
    if (m_pinyin_length > 0 && pinyin_match(name))
        return Pinyin;
    return NoMatch;
}

// A walk over the name with the set of query positions reached so far as bits: every character
// may start a match; a Chinese character consumes any non-empty prefix of one of its readings, a
// Latin letter or digit consumes itself, spaces and punctuation consume nothing.
bool TextMatcher::pinyin_match(const QString &name) const
{
    const int length = m_pinyin_length;
    const std::uint64_t done = std::uint64_t(1) << length;
    std::uint64_t reached = 0;
    const int size = name.size();
    for (int i = 0; i < size; ++i) {
        char32_t cp = name.at(i).unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < size && name.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(name.at(i).unicode(), name.at(i + 1).unicode());
            ++i;
        }
        reached |= 1;
        std::uint64_t next = 0;
        if (cp < 128) {
            const char c = char(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
            const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
            next = alnum ? (reached & m_positions[uchar(c)]) << 1 : reached;
        } else {
            const auto run = readings_of(cp);
            if (run.first != run.second) {
                for (std::uint64_t bits = reached; bits; bits &= bits - 1) {
                    int q = 0;
                    while (!(bits & (std::uint64_t(1) << q)))
                        ++q;
                    for (const unsigned short *r = run.first; r != run.second; ++r) {
                        const char *syllable = pinyin_table::SYLLABLES[*r];
                        for (int k = 0; syllable[k] && q + k < length && m_pinyin[q + k] == syllable[k]; ++k)
                            next |= std::uint64_t(1) << (q + k + 1);
                    }
                }
            } else if (!QChar::isLetterOrNumber(cp)) {
                next = reached;
            }
        }
        if (next & done)
            return true;
        reached = next;
    }
    return false;
}

} // namespace vexlo
