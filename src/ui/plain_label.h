// Text that came from a server (titles, names, nicknames, version strings) shown as the text it
// is. QLabel and tooltips guess: text that looks like HTML is rendered as rich text, so a title
// such as "<img src=/dev/zero>" would load a local file and "<b>" would change the look.
#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace vexlo {

// A label that shows `text` literally (Qt::PlainText).
QLabel *plain_label(const QString &text, QWidget *parent = nullptr);

// A tooltip that shows `text` literally: unchanged when Qt would take it as plain text anyway,
// otherwise escaped inside a paragraph (tooltips have no text format of their own).
QString plain_tooltip(const QString &text);

} // namespace vexlo
