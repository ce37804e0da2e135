// Text at a readable size: runs of rich text below the smallest readable size (9 pt) are raised to
// it, whatever the HTML asked for (server pages and older entries may carry 7 px notes).
#pragma once

#include <QString>

class QFont;
class QTextDocument;

namespace vexlo {

constexpr double MIN_READABLE_PT = 9.0;

// The size in points `font` is drawn at on a screen of `dpi` dots per inch (pixel sizes converted).
double effective_point_size(const QFont &font, double dpi);

// Raises every run of `doc` drawn below `min_pt` to `min_pt`. Returns how many runs were raised.
int raise_small_text(QTextDocument *doc, double dpi, double min_pt = MIN_READABLE_PT);

// `html` rendered with `base` as its default font, with small runs raised; `html` itself when
// nothing in it is small.
QString readable_html(const QString &html, const QFont &base, double dpi, double min_pt = MIN_READABLE_PT);

} // namespace vexlo
