// Labels and tooltips for server text.
#include "plain_label.h"

#include <QLabel>
#include <QTextDocument>

namespace vexlo {

QLabel *plain_label(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString plain_tooltip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    // convertFromPlainText escapes and wraps in <p>, which marks the result as rich text whose
    // only content is the original characters.
    return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace vexlo
