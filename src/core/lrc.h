// LRC lyrics: time-tagged lines ("[mm:ss.xx]text") turned into a sorted list of (seconds, text).
#pragma once

#include <QList>
#include <QPair>
#include <QString>

namespace vexlo {

using LrcLine = QPair<double, QString>;

// One pair per time tag of every line that has both a time tag and text; sorted by time, then text.
QList<LrcLine> parse_lrc(const QString &text);

} // namespace vexlo
