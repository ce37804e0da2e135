// Card painting, marquee geometry and cover loading.
#include "game_cards.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QMetaObject>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRunnable>
#include <QThreadPool>

#include <cmath>

namespace vexlo::games {

// Places, paints and loads the cards. The marquee is a closed strip of cards spaced MARQUEE_STEP
// apart: the card count fixes its length, the offset is reduced into that length, and hit tests
// use the same position formula as painting, so all of them must be given the same count and
// offset. A picture is read, scaled and cropped on a pool thread, handed back as an image, and
// painted later as a pixmap that must already fit the cover band.
int marquee_card_count(int slides, int width)
{
    if (slides <= 0)
        return 0;
    return qMax(slides, (qMax(0, width) + CARD_W) / MARQUEE_STEP + 2);
}

// Six cards make a strip of 1620 px: at offset 600, card 0 falls at -600 and moves to 1020, while
// card 2 at -60 stays, still partly in view. The early return matters because a zero strip would
// keep the loop from ending.
int marquee_card_x(int index, double offset, int card_count)
{
    const int strip = card_count * MARQUEE_STEP;
    int x = static_cast<int>(std::lround(index * MARQUEE_STEP - offset));
    if (strip <= 0)
        return x;
    while (x < -MARQUEE_STEP)
        x += strip;
    return x;
}

// fmod keeps the sign of its dividend, so a step back past the start needs the strip added: offset
// 100 and delta -270 give -170, which becomes 1450 on a strip of 1620.
double marquee_wrap(double offset, double delta, int card_count)
{
    const double strip = card_count * MARQUEE_STEP;
    if (strip <= 0)
        return 0;
    double v = std::fmod(offset + delta, strip);
    if (v < 0)
        v += strip;
    return v;
}

int marquee_card_at(int x, double offset, int card_count)
{
    for (int j = 0; j < card_count; ++j) {
        const int cx = marquee_card_x(j, offset, card_count);
        if (x >= cx && x < cx + CARD_W)
            return j;
    }
    return -1;
}

int cover_band_height(int h)
{
    return qMax(60, h - 60);
}

QSize row_card_size(int row_width)
{
    const int w = qMax(120, (row_width - 20) / 3);
    // Multiplies before dividing, since CARD_H / CARD_W alone is 0 in integers: width 260 gives
    // height 201.
    return QSize(w, w * CARD_H / CARD_W);
}

QImage fill_crop(const QImage &img, const QSize &size)
{
    if (img.isNull() || size.isEmpty())
        return QImage();
    // A 400x300 picture for a 256x138 band is scaled to 256x192, then loses 27 px at the top and
    // 27 at the bottom.
    const QImage scaled = img.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                       size.width(), size.height());
}

void paint_game_card(QPainter &p, const QRect &r, const QJsonObject &slide, const QPixmap &cover, bool hover,
                     const QColor &badge, const QString &fallback_badge)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(r), 10, 10);
    p.setClipPath(clip);
    p.fillRect(r, QColor(0x23, 0x25, 0x2b));
    const int band = cover_band_height(r.height());
    const QRect band_rect(r.x(), r.y(), r.width(), band);
    const QString column = slide.value(QStringLiteral("column")).toString();
    const QString title = slide.value(QStringLiteral("title")).toString();
    if (!cover.isNull()) {
        p.drawPixmap(band_rect.topLeft(), cover);
    } else {
        QLinearGradient g(band_rect.topLeft(), band_rect.bottomRight());
        g.setColorAt(0, QColor(0x26, 0x32, 0x38));
        g.setColorAt(1, QColor(0x1B, 0x5E, 0x20));
        p.fillRect(band_rect, g);
        QFont f(QStringLiteral("Microsoft YaHei"), 13, QFont::Bold);
        p.setFont(f);
        p.setPen(QColor(255, 255, 255, 90));
        p.drawText(band_rect, Qt::AlignCenter, column.isEmpty() ? QStringLiteral("游戏中心") : column);
    }
    const QString badge_text = column.isEmpty() ? fallback_badge : column;
    // A slide without a title gets a badge only when the caller passes a fallback text.
    if (!badge_text.isEmpty() && (!title.isEmpty() || !fallback_badge.isEmpty())) {
        QFont f(QStringLiteral("Microsoft YaHei"), 8, QFont::Bold);
        p.setFont(f);
        const int w = QFontMetrics(f).horizontalAdvance(badge_text) + 16;
        const QRect pill(r.x() + 8, r.y() + 8, w, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(badge);
        p.drawRoundedRect(pill, 10, 10);
        p.setPen(Qt::white);
        p.drawText(pill, Qt::AlignCenter, badge_text);
    }
    QFont tf(QStringLiteral("Microsoft YaHei"), 10, QFont::Bold);
    p.setFont(tf);
    p.setPen(QColor(0xe8, 0xe8, 0xe8));
    p.drawText(r.x() + 10, r.y() + band + 22,
               QFontMetrics(tf).elidedText(title, Qt::ElideRight, r.width() - 20));
    const QString date = slide.value(QStringLiteral("date")).toString();
    if (!date.isEmpty()) {
        QFont df(QStringLiteral("Microsoft YaHei"), 8);
        p.setFont(df);
        p.setPen(QColor(0x6a, 0x6f, 0x7c));
        p.drawText(r.x() + 10, r.y() + band + 42, date);
    }
    // The clip ends before the border is drawn, or it would cut the outer edge of the 2 px hover
    // stroke.
    p.setClipping(false);
    p.setBrush(Qt::NoBrush);
    p.setPen(hover ? QPen(QColor(0x4C, 0xAF, 0x50), 2) : QPen(QColor(0x2c, 0x2e, 0x36), 1));
    p.drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.restore();
}

void load_cover_async(QObject *context, const QString &path, const QSize &size,
                      std::function<void(const QImage &)> done)
{
    // The pointer is tested inside the queued call, on the application's thread, so done is
    // skipped once its widget is gone. Loads may finish in any order; callers check that a result
    // is still wanted.
    QPointer<QObject> ctx(context);
    QThreadPool::globalInstance()->start(QRunnable::create([ctx, path, size, done] {
        const QImage img = fill_crop(QImage(path), size);
        if (!QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [ctx, img, done] {
                if (ctx)
                    done(img);
            },
            Qt::QueuedConnection);
    }));
}

} // namespace vexlo::games
