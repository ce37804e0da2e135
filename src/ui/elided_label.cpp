// One-line label with "…" where its text is cut.
#include "elided_label.h"

#include "plain_label.h"

#include <QEvent>
#include <QFontMetrics>

namespace vexlo {

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent) : QLabel(parent)
{
    // Keeps text such as "<b>" literal instead of letting the label guess that it is markup.
    setTextFormat(Qt::PlainText);
    set_full_text(text);
}

void ElidedLabel::set_full_text(const QString &text)
{
    m_full = text;
    setToolTip(plain_tooltip(text));
    update_shown();
    // Needed even if the shown text stays the same, because sizeHint() depends on `m_full`.
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(QStringLiteral("…")) * 2, fm.height()};
}

QSize ElidedLabel::sizeHint() const
{
    // Measured from the whole text: with the cut text, a label once shortened would never ask for
    // its width back.
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(m_full) + 2, fm.height()};
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    update_shown();
}

void ElidedLabel::changeEvent(QEvent *event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        update_shown();
}

void ElidedLabel::showEvent(QShowEvent *event)
{
    QLabel::showEvent(event);
    // Resizes while hidden leave the text whole, so the first cut happens here.
    update_shown();
}

void ElidedLabel::update_shown()
{
    const QString shown =
        isVisible() ? QFontMetrics(font()).elidedText(m_full, Qt::ElideRight, qMax(0, contentsRect().width()))
                    : m_full;
    // Skipping equal text avoids a needless relayout, which could resize the label and come back
    // here.
    if (shown != text())
        QLabel::setText(shown);
}

} // namespace vexlo
