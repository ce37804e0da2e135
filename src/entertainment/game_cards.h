// Painting of game cards (cover band, badge, title, date, border), the marquee's geometry and the
// off-thread loading of cover pictures. Shared by the marquee, the category rows and the favourites.
#pragma once

#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QPixmap>
#include <QRect>
#include <QSize>
#include <QString>

#include <functional>

class QPainter;

namespace vexlo::games {

constexpr int CARD_W = 256;
constexpr int CARD_H = 198;
constexpr int MARQUEE_GAP = 14;
constexpr int MARQUEE_STEP = CARD_W + MARQUEE_GAP; // 270
constexpr double MARQUEE_SPEED = 0.9;              // px per tick
constexpr int MARQUEE_TICK_MS = 16;
constexpr int MARQUEE_HEIGHT = CARD_H + 8;
constexpr int MARQUEE_CARD_Y = 4;

// Cards needed for `slides` slides in a view `width` wide: the view plus one spare card, repeating
// slides when there are few; 0 without slides.
int marquee_card_count(int slides, int width);
// The x of card `index` for an offset, wrapped so that cards leaving on the left re-enter on the right.
int marquee_card_x(int index, double offset, int card_count);
// The offset after adding `delta`, reduced into [0, strip length).
double marquee_wrap(double offset, double delta, int card_count);
// The card under x (-1 when between cards or none).
int marquee_card_at(int x, double offset, int card_count);

// Height of the cover band of a card `h` high: h - 60, at least 60.
int cover_band_height(int h);
// Card size of a three-column row `row_width` wide: width max(120, (w - 20) / 3), height w * 198 / 256.
QSize row_card_size(int row_width);

// Paints one card into `r`. `cover` is the cover already scaled to fill the band (null: gradient with
// the column name). `badge_rgb` is the badge colour.
void paint_game_card(QPainter &p, const QRect &r, const QJsonObject &slide, const QPixmap &cover, bool hover,
                     const QColor &badge = QColor(76, 175, 80, 230),
                     const QString &fallback_badge = QString());

// Scales a picture to fill `size` (keeping its aspect ratio by expanding) and crops the centre.
QImage fill_crop(const QImage &img, const QSize &size);

// Loads a picture file and fill-crops it to `size` on a pool thread; `done` runs on `context`'s thread
// unless `context` is gone (a null image when the file cannot be read).
void load_cover_async(QObject *context, const QString &path, const QSize &size,
                      std::function<void(const QImage &)> done);

} // namespace vexlo::games
