/*
 * Turns LRC text into (seconds, text) pairs. Each line is read twice: once with its tags removed
 * to get the text, once to collect the time tags, and every time found is paired with that same
 * text. Lines without text or without a time tag add nothing, and a final sort puts repeated lines
 * in their places.
 */
#include "lrc.h"

#include <QRegularExpression>
#include <algorithm>

namespace vexlo {

QList<LrcLine> parse_lrc(const QString &text)
{
    static const QRegularExpression time_tag(QStringLiteral("\\[(\\d+):(\\d+(?:\\.\\d+)?)\\]"));
    // Broader than time_tag: it also strips digit tags that give no time, such as [1.2.3], from
    // the text. A tag with letters, such as [ti:x], matches neither pattern.
    static const QRegularExpression any_tag(QStringLiteral("\\[[\\d.:]+\\]"));
    QList<LrcLine> out;
    QString cleaned = text;
    cleaned.remove(QLatin1Char('\r'));
    // A byte order mark (a text saved by an editor, or several files joined) is not part of any line.
    cleaned.remove(QChar(0xFEFF));
    const QStringList lines = cleaned.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        QString body = line;
        body.remove(any_tag);
        body = body.trimmed();
        if (body.isEmpty())
            continue;
        auto it = time_tag.globalMatch(line);
        while (it.hasNext()) {
            const auto m = it.next();
            // [00:10.5][01:02]la yields (10.5, la) and (62, la).
            const double seconds = m.captured(1).toDouble() * 60.0 + m.captured(2).toDouble();
            out.append(qMakePair(seconds, body));
        }
    }
    std::stable_sort(out.begin(), out.end(), [](const LrcLine &a, const LrcLine &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second < b.second;
    });
    return out;
}

} // namespace vexlo
