// Raising small runs of rich text.
#include "readable_text.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

namespace vexlo {

// A size set in points is returned as it is. A pixel size is converted at 72 points to the inch: 7
// px at 96 dpi gives 7 * 72 / 96 = 5.25 pt.
double effective_point_size(const QFont &font, double dpi)
{
    if (font.pointSizeF() > 0)
        return font.pointSizeF();
    if (font.pixelSize() > 0 && dpi > 0)
        return font.pixelSize() * 72.0 / dpi;
    return -1; // unknown: left as it is
}

int raise_small_text(QTextDocument *doc, double dpi, double min_pt)
{
    if (!doc)
        return 0;
    struct Run
    {
        int start;
        int length;
        QTextCharFormat format;
    };
    // Runs are gathered first and changed afterwards, because a format change can split or merge
    // the fragments the loop is walking over.
    QList<Run> small;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment frag = it.fragment();
            if (!frag.isValid())
                continue;
            // Properties the run does not set itself come from the document's default font, so a
            // run without a size is measured at the default size.
            const QFont f = frag.charFormat().font().resolve(doc->defaultFont());
            const double pt = effective_point_size(f, dpi);
            // The margin keeps a run already at the minimum from being raised again through
            // rounding; an unknown size (-1) is skipped.
            if (pt > 0 && pt < min_pt - 1e-6)
                small.append({frag.position(), frag.length(), frag.charFormat()});
        }
    }
    if (small.isEmpty())
        return 0;
    QTextCursor cursor(doc);
    // Only formats change inside the block, never text, so the positions gathered above stay valid
    // to the last run.
    cursor.beginEditBlock();
    for (const Run &r : qAsConst(small)) {
        cursor.setPosition(r.start);
        cursor.setPosition(r.start + r.length, QTextCursor::KeepAnchor);
        QTextCharFormat fmt = r.format;
        // A pixel size would win over the point size; it goes, and so does a relative size step.
        fmt.clearProperty(QTextFormat::FontPixelSize);
        fmt.clearProperty(QTextFormat::FontSizeAdjustment);
        fmt.setFontPointSize(min_pt);
        // This replaces the run's whole format, which is why it starts from the run's own copy:
        // colour, weight and link survive.
        cursor.setCharFormat(fmt);
    }
    cursor.endEditBlock();
    return static_cast<int>(small.size());
}

QString readable_html(const QString &html, const QFont &base, double dpi, double min_pt)
{
    QTextDocument doc;
    doc.setDefaultFont(base);
    doc.setHtml(html);
    if (raise_small_text(&doc, dpi, min_pt) == 0)
        return html;
    return doc.toHtml();
}

} // namespace vexlo
