// Painting of a waterfall card.
#include "waterfall_card.h"
#include "ui/plain_label.h"

#include <QFileInfo>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace vexlo::workbench {

WaterfallCard::WaterfallCard(QWidget *parent) : QWidget(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFixedSize(m_width, height_for_width(m_width));
}

int WaterfallCard::height_for_width(int width)
{
    return int(width / (16.0 / 9.0)) + TITLE_BAR;
}

void WaterfallCard::set_card_width(int width)
{
    if (width == m_width)
        return;
    m_width = width;
    m_scaled = QPixmap();
    setFixedSize(m_width, height_for_width(m_width));
    update();
}

void WaterfallCard::set_post(const DlcRecord &post)
{
    m_post = post;
    m_has_post = true;
    m_scaled = QPixmap();
    setToolTip(plain_tooltip(post.value(QStringLiteral("title"))));
    update();
}

void WaterfallCard::set_cover_path(const QString &path)
{
    m_post[QStringLiteral("cover_local")] = path;
    m_scaled = QPixmap();
    update();
}

void WaterfallCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    const int cover_h = height() - TITLE_BAR;
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), 8, 8);
    p.setClipPath(clip);
    p.fillRect(rect(), QColor(0xe8, 0xe8, 0xe8));
    const QRect cover(0, 0, width(), cover_h);
    const QString local = m_post.value(QStringLiteral("cover_local"));
    if (m_scaled.isNull() && !local.isEmpty() && QFileInfo(local).isFile()) {
        const QPixmap pix(local);
        if (!pix.isNull())
            m_scaled = pix.scaled(cover.size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    }
    if (!m_scaled.isNull()) {
        const int x = (m_scaled.width() - cover.width()) / 2;
        p.drawPixmap(cover, m_scaled, QRect(x, 0, cover.width(), cover.height()));
    } else {
        QLinearGradient g(cover.topLeft(), cover.bottomRight());
        g.setColorAt(0, QColor(0xe0, 0xe0, 0xe0));
        g.setColorAt(1, QColor(0xcc, 0xcc, 0xcc));
        p.fillRect(cover, g);
        QFont f(QStringLiteral("Microsoft YaHei"));
        f.setPointSize(12);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(150, 150, 150));
        p.drawText(cover, Qt::AlignCenter, m_post.value(QStringLiteral("title")).left(6));
    }
    QFont tf(QStringLiteral("Microsoft YaHei"));
    tf.setPointSize(10);
    p.setFont(tf);
    p.setPen(QColor(0x33, 0x33, 0x33));
    p.drawText(QRect(6, cover_h + 4, width() - 12, 40), Qt::AlignLeft | Qt::TextWordWrap,
               m_post.value(QStringLiteral("title")));
}

void WaterfallCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_has_post)
        emit clicked(m_post);
    QWidget::mousePressEvent(event);
}

} // namespace vexlo::workbench
