/*
 * Draws one random game from a list and shows it in a result dialog, after one of three animated
 * runs: spinning buckets, flipped cards or shaken dice. The page owns the list and hands every
 * mode the same picker; a mode calls it, then emits finished with the choice, and the page opens
 * the dialog. Closing the dialog resets the modes. A run freezes while its mode is hidden and goes
 * on when it is shown again. List and cover pictures load on worker threads that post results back
 * to the GUI thread, which alone touches widgets and the list.
 */
#include "lucky_wheel.h"

#include "net/http_client.h"
#include "ui/plain_label.h"

#include <QApplication>
#include <QButtonGroup>
#include <QDateTime>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace vexlo::games {

namespace {

constexpr double PI = 3.14159265358979323846;

// Each colour channel is cut to 72 percent and truncated, while alpha stays. Red 216 becomes 155,
// for instance.
QColor darker72(const QColor &c)
{
    return QColor(int(c.red() * 0.72), int(c.green() * 0.72), int(c.blue() * 0.72), c.alpha());
}

// Fits `inner` centred into the area between the top and bottom margins of `size`.
QVector<QRect> row_of(const QSize &size, int count, int w, int h, int gap, int top, int bottom)
{
    // Three cards of 112 with gaps of 34 need 404 pixels, so in a 600 by 500 area the first starts
    // at x 98 and y is 66 + (258 - 156) / 2 = 117. When the free area is lower than the row, the
    // difference turns negative and the row moves up into the top margin instead of down over the
    // button.
    const int total = count * w + (count - 1) * gap;
    const int x0 = (size.width() - total) / 2;
    const int area = std::max(0, size.height() - top - bottom);
    const int y = top + (area - h) / 2;
    QVector<QRect> out;
    for (int i = 0; i < count; ++i)
        out.append(QRect(x0 + i * (w + gap), y, w, h));
    return out;
}

// generateDouble lies in [0, 1), so the result lies between -r and r, and an r of 0 gives no
// displacement.
double rand_range(double r)
{
    return (QRandomGenerator::global()->generateDouble() * 2 - 1) * r;
}

// The upper bound of bounded is exclusive, so this yields 1 to 6.
int rand_face()
{
    return QRandomGenerator::global()->bounded(1, 7);
}

} // namespace

// ---- tables and geometry ----

QVector<GameEntry> lot_fallback()
{
    // Both entries have an empty image, so a result drawn from them keeps the dialog's placeholder
    // picture and starts no download.
    return {
        GameEntry{{QStringLiteral("id"), 1},
                  {QStringLiteral("name"), QStringLiteral("抽个游戏玩玩")},
                  {QStringLiteral("image"), QString()}},
        GameEntry{{QStringLiteral("id"), 2},
                  {QStringLiteral("name"), QStringLiteral("不知道玩什么？")},
                  {QStringLiteral("image"), QString()}},
    };
}

const QVector<QColor> &lot_colors()
{
    static const QVector<QColor> colors{QColor(0xff4757), QColor(0xff9f1a), QColor(0xffd32a),
                                        QColor(0x2e86de), QColor(0x00d8d6), QColor(0x9b59b6),
                                        QColor(0xff6b81)};
    return colors;
}

// Maps a game id to a fixed colour, so the same game gets the same frame each time. An id that is
// not a JSON number, such as the string "3", takes the first colour.
QColor lot_color_for(const QJsonValue &id)
{
    const auto &colors = lot_colors();
    if (!id.isDouble() || !std::isfinite(id.toDouble()))
        return colors.first();
    // Fractions are cut off; the modulo is kept positive so that a negative id still picks a colour.
    const double whole = std::trunc(id.toDouble());
    // The modulo runs on doubles because a large id would not fit an int. With seven colours 9.7
    // is cut to 9 and gives index 2, while -1 gives -1 and then 6 after the correction.
    double m = std::fmod(whole, double(colors.size()));
    if (m < 0)
        m += colors.size();
    return colors.at(int(m) % colors.size());
}

// Returns an empty list for broken JSON, a root that is not an object or a "data" that is not an
// array. set_games answers an empty list with the fallback, so no separate error is reported.
QVector<GameEntry> parse_game_list(const QByteArray &body)
{
    // Invalid UTF-8 decodes to replacement characters, which are then dropped. Without this round
    // trip one bad byte in a name would make the JSON parser reject the whole list.
    QString text = QString::fromUtf8(body);
    text.remove(QChar::ReplacementCharacter);
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject())
        return {};
    const QJsonValue data = doc.object().value(QStringLiteral("data"));
    if (!data.isArray())
        return {};
    QVector<GameEntry> out;
    for (const QJsonValue &v : data.toArray()) {
        // Entries that are not objects are skipped and the remaining ones are still used.
        if (v.isObject())
            out.append(v.toObject());
    }
    return out;
}

// A missing name, one of another type or one of blanks only ends up empty here and is shown as
// "?".
QString game_display_name(const GameEntry &game)
{
    const QString name = game.value(QStringLiteral("name")).toString().trimmed();
    return name.isEmpty() ? QStringLiteral("?") : name;
}

// Places three buckets 120 degrees apart on a circle and derives size, shading and painting order
// from the angle. Widget y grows downwards, so a sine of 1 is the lowest point and stands for
// nearest to the viewer.
QVector<LotBucket> lot_buckets(const QSize &size, double rotation)
{
    const QPointF centre(size.width() / 2.0, 0.42 * size.height());
    const double radius = std::min(0.24 * size.width(), 0.19 * size.height());
    QVector<LotBucket> out;
    for (int i = 0; i < 3; ++i) {
        LotBucket b;
        b.index = i;
        b.theta = rotation + PI / 2 + i * 2 * PI / 3;
        b.pos = QPointF(centre.x() + radius * std::cos(b.theta), centre.y() + radius * std::sin(b.theta));
        const double s = std::sin(b.theta);
        // The scale runs from 0.86 at the back to 1.12 at the front. At rotation 0 bucket 0 has
        // sine 1 and scale 1.12, while the other two have sine -0.5 and scale 0.925, which is
        // below 0.95 and so drawn dark.
        b.scale = 0.86 + 0.26 * (s + 1) / 2;
        b.dark = b.scale < 0.95;
        // Whole turns are taken out of the distance from the front position. At rotation 0 bucket
        // 0 gives 0 and counts as front; the others give about 2.09 and 4.19 and do not.
        double d = std::fmod(std::abs(b.theta - PI / 2), 2 * PI);
        b.front = d < 0.09;
        out.append(b);
    }
    // Sorted from back to front, because paint_content draws in this order and nearer buckets must
    // cover farther ones. Use the index field, not the position in the list, to tell which bucket
    // is which.
    std::stable_sort(out.begin(), out.end(), [](const LotBucket &a, const LotBucket &b) {
        return std::sin(a.theta) < std::sin(b.theta);
    });
    return out;
}

QRectF lot_bucket_body(const LotBucket &bucket)
{
    const double w = 88 * bucket.scale, h = 112 * bucket.scale;
    return QRectF(bucket.pos.x() - w / 2, bucket.pos.y() - h / 2, w, h);
}

// Finds the top of the 24 pixel hint line: between the lowest bucket and the button if it fits,
// otherwise 8 pixels under the button. At 800 by 900 the lowest body ends at 611.7 and the button
// starts at 658, so the hint sits at 613.7. At 800 by 600 the body ends at 428.7, already past the
// button top of 418, so the hint goes to 542 + 8 = 550.
double lot_hint_top(const QSize &size, double rotation, const QRectF &button)
{
    double lowest = 0;
    for (const LotBucket &b : lot_buckets(size, rotation))
        lowest = std::max(lowest, lot_bucket_body(b).bottom());
    const double between = std::max(lowest + 2, std::min(0.68 * size.height() - 12, button.top() - 26));
    if (between + 24 <= button.top())
        return between;
    return button.bottom() + 8;
}

// The wording must agree with the place chosen by lot_hint_top: a hint above the button speaks of
// the button below, and one under it of the button above.
QString lot_hint_text(double hint_top, const QRectF &button)
{
    return hint_top < button.top() ? QStringLiteral("点击下方按钮，三只竹桶转圈抽签")
                                   : QStringLiteral("点击上方按钮，三只竹桶转圈抽签");
}

// Height of the drawn stick by tick, counted from 1. It rises from 23 to 72 at tick 8, stays at 72
// for tick 9, sinks to 54.4 at tick 17 and settles at 52 on tick 18, which ends the run. With the
// 60 ms timer that takes about 1.1 seconds.
LotStickStep lot_stick_step(int tick)
{
    LotStickStep s;
    if (tick <= 8) {
        s.height = 16 + 7 * tick;
        s.hop = std::sin(1.1 * tick) * 4;
    } else if (tick <= 17) {
        s.height = 72 - (tick - 9) * 2.2;
    } else {
        s.height = 52;
        s.done = true;
    }
    return s;
}

QVector<QRect> flip_card_rects(const QSize &size)
{
    return row_of(size, 3, 112, 156, 34, 66, 176);
}

// Horizontal scale of a turning card: 1 at rest, narrowest at half way, 1 again at the end. The
// absolute value keeps the second half from being mirrored, and the floor of 0.05 keeps the scale
// from reaching zero, where the transform could not be inverted.
double flip_squeeze(double p)
{
    return std::max(0.05, std::abs(std::cos(PI * p)));
}

QVector<QRect> dice_rects(const QSize &size)
{
    return row_of(size, 2, 86, 86, 38, 62, 176);
}

// Pip centres relative to the middle of the die. With a step of 17 and the painted pip radius of
// 8.5 they reach 25.5 from the centre, inside the half width of 36. A face outside 1 to 6 gives no
// pips.
QVector<QPointF> die_pips(int face)
{
    const double g = 17;
    const QPointF c(0, 0), tl(-g, -g), tr(g, -g), bl(-g, g), br(g, g), ml(-g, 0), mr(g, 0);
    switch (face) {
    case 1:
        return {c};
    case 2:
        return {tl, br};
    case 3:
        return {tl, c, br};
    case 4:
        return {tl, tr, bl, br};
    case 5:
        return {tl, tr, c, bl, br};
    case 6:
        return {tl, tr, ml, mr, bl, br};
    default:
        return {};
    }
}

// Timing of the shake: 15 quick ticks, 8 slower ones, 4 slow ones without movement, then the last
// at tick 28. Counting the first wait, that is 16 * 50 + 8 * 110 + 4 * 160 = 2320 ms until the
// dice lie still.
DiceTick dice_tick(int tick)
{
    DiceTick t;
    if (tick <= 15) {
        t = {50, 7, 5, 12, false};
    } else if (tick <= 23) {
        t = {110, 3, 2, 5, false};
    } else if (tick <= 27) {
        t = {160, 0, 0, 0, false};
    } else {
        t = {0, 0, 0, 0, true};
    }
    return t;
}

// ---- common mode look ----

PickModePage::PickModePage(const QString &title, const QString &button_text, PickFunction pick,
                           QWidget *parent)
    : QWidget(parent), m_pick(std::move(pick)), m_title(title), m_button_text(button_text)
{
    // Without tracking, move events arrive only while a button is held, and the hover colour would
    // not follow the pointer.
    setMouseTracking(true);
    setMinimumSize(480, 340);
}

std::optional<GameEntry> PickModePage::pick() const
{
    if (!m_pick)
        return std::nullopt;
    return m_pick();
}

// Single source for the button circle: painting, hit tests and the placing of the lot hint all use
// it, so a change here moves them together.
QRectF PickModePage::button_rect() const
{
    const QPointF c(width() / 2.0, 0.8 * height());
    return QRectF(c.x() - 62, c.y() - 62, 124, 124);
}

// Common frame of the modes: background and title first, then the subclass's paint_content, then
// the button on top. An empty button text, as the card mode passes, removes the button here as
// well as in the hover and click tests.
void PickModePage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(width() / 2.0, height() / 2.0);
    QRadialGradient bg(centre, 0.72 * std::max(width(), height()));
    bg.setColorAt(0, QColor(0x6b1a10));
    bg.setColorAt(0.45, QColor(0x330b07));
    bg.setColorAt(0.8, QColor(0x1a0404));
    bg.setColorAt(1, QColor(0x040000));
    p.fillRect(rect(), bg);
    const QPointF glow_c(width() / 2.0, 0.4 * height());
    // A page without width would give the gradient a radius of 0, so at least 1 is used.
    QRadialGradient glow(glow_c, std::max(1.0, 0.3 * width()));
    glow.setColorAt(0, QColor(255, 130, 70, 46));
    glow.setColorAt(1, QColor(255, 130, 70, 0));
    p.fillRect(rect(), glow);

    QFont title_font = font();
    title_font.setPointSize(15);
    title_font.setBold(true);
    p.setFont(title_font);
    p.setPen(QColor(0xffd54f));
    p.drawText(QRect(0, 14, width(), 40), Qt::AlignCenter, m_title);

    paint_content(p);

    if (!m_button_text.isEmpty()) {
        const QRectF r = button_rect();
        p.setBrush(m_hover ? QColor(0xa83522) : QColor(0x8e2a1c));
        p.setPen(QPen(QColor(0xff8a65), 2));
        p.drawEllipse(r);
        QFont bf(QStringLiteral("Microsoft YaHei"));
        bf.setPointSize(15);
        bf.setBold(true);
        p.setFont(bf);
        p.setPen(Qt::white);
        p.drawText(r, Qt::AlignCenter, m_button_text);
    }
}

// Compares squared distances, so no root is needed. The radius comes from the width alone, which
// requires a square rectangle. With radius 62 the offset (40, 40) gives 3200 and hits, while (50,
// 50) gives 5000 against 3844 and misses although it lies inside the rectangle.
static bool in_circle(const QRectF &r, const QPointF &pt)
{
    const QPointF d = pt - r.center();
    return d.x() * d.x() + d.y() * d.y() <= (r.width() / 2) * (r.width() / 2);
}

void PickModePage::mouseMoveEvent(QMouseEvent *e)
{
    const bool hover = !m_button_text.isEmpty() && in_circle(button_rect(), e->pos());
    if (hover != m_hover) {
        m_hover = hover;
        update();
    }
}

void PickModePage::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && !m_button_text.isEmpty() && in_circle(button_rect(), e->pos()))
        start();
}

// No move event follows once the pointer has left, so the highlight has to be cleared here.
void PickModePage::leaveEvent(QEvent *)
{
    if (m_hover) {
        m_hover = false;
        update();
    }
}

// ---- 抽签 ----

LotPage::LotPage(PickFunction pick, QWidget *parent)
    : PickModePage(QStringLiteral("🎋 三桶转圈 · 竹签定乾坤"), QStringLiteral("抽 签"), std::move(pick),
                   parent)
{
    m_anim = new QVariantAnimation(this);
    m_anim->setStartValue(0.0);
    // Three whole turns, so the buckets end where they look the same as at rotation 0 and
    // rotation_done can set 0 without a visible jump.
    m_anim->setEndValue(6 * PI);
    m_anim->setDuration(2400);
    m_anim->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        m_rotation = v.toDouble();
        update();
    });
    connect(m_anim, &QVariantAnimation::finished, this, &LotPage::rotation_done);
    m_stick_timer = new QTimer(this);
    m_stick_timer->setInterval(60);
    connect(m_stick_timer, &QTimer::timeout, this, &LotPage::stick_tick);
}

// A paused animation also counts as rotating. That is how a spin frozen by hiding still blocks a
// second start.
bool LotPage::is_rotating() const
{
    return m_anim->state() != QAbstractAnimation::Stopped;
}

// Begins a run: spin, then rotation_done, then stick_tick until it emits the result. m_busy stays
// set through both phases, so clicks in between are ignored.
void LotPage::start()
{
    if (m_busy || is_rotating())
        return;
    m_busy = true;
    m_stick = 0;
    m_hop = 0;
    m_tick = 0;
    m_anim->start();
    // A run started on a hidden page is paused at once and left for showEvent to resume.
    if (!isVisible())
        m_anim->pause();
}

void LotPage::rotation_done()
{
    m_rotation = 0;
    m_tick = 0;
    // If the page is hidden at this moment, the timer stays off and showEvent starts it, since
    // m_busy is set and nothing rotates.
    if (isVisible())
        m_stick_timer->start();
    update();
}

void LotPage::stick_tick()
{
    ++m_tick;
    const LotStickStep s = lot_stick_step(m_tick);
    m_stick = s.height;
    m_hop = s.hop;
    update();
    if (s.done) {
        // The timer stops and m_busy is cleared before the signal, because listeners run inside
        // emit and reset would ignore a page that is still busy. The game is picked only now, so a
        // list that arrived during the spin is already used.
        m_stick_timer->stop();
        m_busy = false;
        emit finished(pick());
    }
}

void LotPage::reset()
{
    if (m_busy)
        return; // a run in progress ends on its own and emits its result
    m_stick = 0;
    m_hop = 0;
    update();
}

// Continues a frozen run in whichever phase it stopped: a paused spin resumes, and a busy page
// without a spin goes on with the stick. m_tick survives hiding, so the stick continues from its
// last height.
void LotPage::showEvent(QShowEvent *)
{
    if (m_anim->state() == QAbstractAnimation::Paused)
        m_anim->resume();
    else if (m_busy && !is_rotating() && !m_stick_timer->isActive())
        m_stick_timer->start();
}

void LotPage::hideEvent(QHideEvent *)
{
    if (m_anim->state() == QAbstractAnimation::Running)
        m_anim->pause();
    m_stick_timer->stop();
}

// Draws from back to front: loose sticks, the drawn stick, the body, its lines and finally the
// opening. The sticks reach a few pixels below the rim, and the body and opening painted later
// cover their feet. Jiggle and hop move the whole bucket through top_left.
void LotPage::paint_bucket(QPainter &p, const LotBucket &b, double jiggle)
{
    const double s = b.scale;
    const QRectF extent = lot_bucket_body(b);
    const double w = extent.width(), h = extent.height();
    double hop = (b.front && m_stick > 0) ? m_hop : 0;
    const QPointF top_left(b.pos.x() - w / 2, b.pos.y() - h / 2 + jiggle - hop);
    auto col = [&](const QColor &c) { return b.dark ? darker72(c) : c; };

    // Sticks behind the opening.
    const double stick_x[5] = {0.16, 0.36, 0.55, 0.74, 0.86};
    for (int i = 0; i < 5; ++i) {
        // Before scaling the heights repeat as 24, 37, 50, 24, 37. The second stick stands 6
        // pixels higher during the spin.
        double sh = (24 + (i % 3) * 13) * s;
        if (i == 1 && is_rotating())
            sh += 6;
        const double x = top_left.x() + stick_x[i] * w;
        p.setPen(Qt::NoPen);
        p.setBrush(col(QColor(0xd8ab63)));
        p.drawRect(QRectF(x - 2.5 * s, top_left.y() - sh, 5 * s, sh + 4));
        p.setBrush(col(QColor(0xc0392b)));
        p.drawRect(QRectF(x - 2.5 * s, top_left.y() - sh, 5 * s, 5 * s));
    }

    // m_stick rises above 0 only after the spin, when the rotation is 0 again, so it is bucket 0
    // that shows the stick.
    if (b.front && m_stick > 0) {
        const double sw = 9 * s, sh = m_stick * s;
        const QRectF bar(b.pos.x() - sw / 2, top_left.y() - sh, sw, sh + 6);
        p.setPen(QPen(QColor(0x8a5a1c), 1));
        p.setBrush(QColor(0xe6b968));
        p.drawRoundedRect(bar, sw / 2, sw / 2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xc0392b));
        p.drawRoundedRect(QRectF(bar.x(), bar.y(), sw, 6 * s), 3, 3);
        QFont f = font();
        f.setBold(true);
        f.setPointSizeF(std::max(7.0, 10 * s));
        p.setFont(f);
        p.setPen(QColor(0x5a1c0c));
        const QString text = QStringLiteral("上上签");
        const QFontMetricsF fm(f);
        // The label runs downwards, one character per line. Characters whose baseline would come
        // within 2 pixels of the bar's lower end are left out, so the text appears bit by bit as
        // the stick grows.
        double y = bar.y() + 8 * s + fm.ascent();
        for (const QChar ch : text) {
            if (y > bar.bottom() - 2)
                break;
            p.drawText(QPointF(bar.center().x() - fm.horizontalAdvance(ch) / 2, y), QString(ch));
            y += fm.height() * 0.9;
        }
    }

    const double inset = 0.14 * w;
    QPainterPath body;
    // The body is a trapezoid whose bottom is drawn in by 14 percent of the width on each side,
    // about 13.8 pixels for the front bucket of 98.56.
    body.moveTo(top_left);
    body.lineTo(top_left.x() + w, top_left.y());
    body.lineTo(top_left.x() + w - inset, top_left.y() + h);
    body.lineTo(top_left.x() + inset, top_left.y() + h);
    body.closeSubpath();
    QLinearGradient g(top_left, QPointF(top_left.x() + w, top_left.y()));
    g.setColorAt(0, col(QColor(0x9cba6a)));
    g.setColorAt(0.5, col(QColor(0x7a9a4a)));
    g.setColorAt(1, col(QColor(0x4d6b2e)));
    p.setBrush(g);
    p.setPen(QPen(col(QColor(0x3c5226)), 1.5));
    p.drawPath(body);
    // Grain lines and two rings.
    p.setPen(QPen(col(QColor(0x3c5226)), 1));
    // The same fraction is taken along the top and the narrower bottom edge, so the grain lines
    // converge like the sides.
    for (double fx : {0.3, 0.5, 0.7}) {
        const double xt = top_left.x() + fx * w;
        const double xb = top_left.x() + inset + fx * (w - 2 * inset);
        p.drawLine(QPointF(xt, top_left.y() + 6 * s), QPointF(xb, top_left.y() + h - 4 * s));
    }
    // The sides move inwards in proportion to the depth, so a ring at fraction fy starts inset *
    // fy from the left and ends on both edges.
    for (double fy : {0.34, 0.64}) {
        const double y = top_left.y() + fy * h;
        const double in = inset * fy;
        p.setPen(QPen(col(QColor(0x3c5226)), 3 * s));
        p.drawLine(QPointF(top_left.x() + in, y), QPointF(top_left.x() + w - in, y));
    }
    // Opening.
    p.setPen(QPen(col(QColor(0x8a6a35)), 2));
    p.setBrush(col(QColor(0x241608)));
    p.drawEllipse(QRectF(top_left.x() + 2, top_left.y() - 6 * s, w - 4, 12 * s));
}

void LotPage::paint_content(QPainter &p)
{
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    for (const LotBucket &b : lot_buckets(size(), m_rotation)) {
        // The wobble follows the clock, with a phase shift per bucket so they do not move in step.
        // The repaints come from the spin's valueChanged.
        const double jiggle = is_rotating() ? std::sin(now * 10 + 2.1 * b.index) * 2.4 : 0;
        paint_bucket(p, b, jiggle);
    }
    // The stick stays visible after a run until reset sets it to 0, so the hint returns only then.
    if (!m_busy && m_stick <= 0) {
        QFont f = font();
        f.setPointSize(12);
        f.setBold(false);
        p.setFont(f);
        p.setPen(QColor(0xe0e0e0));
        const QRectF button = button_rect();
        const double top = lot_hint_top(size(), m_rotation, button);
        p.drawText(QRectF(0, top, width(), 24), Qt::AlignCenter, lot_hint_text(top, button));
    }
}

// ---- 翻牌 ----

static const char *FLIP_HINT_IDLE = "🂠 点击任意一张牌，翻出你的游戏";

FlipPage::FlipPage(PickFunction pick, QWidget *parent)
    : PickModePage(QStringLiteral("🃏 翻牌 · 三选一翻好运"), QString(), std::move(pick), parent),
      m_hint(QString::fromUtf8(FLIP_HINT_IDLE))
{
    for (int i = 0; i < 3; ++i) {
        auto *a = new QVariantAnimation(this);
        a->setStartValue(0.0);
        a->setEndValue(1.0);
        a->setDuration(560);
        a->setEasingCurve(QEasingCurve::OutCubic);
        connect(a, &QVariantAnimation::valueChanged, this, [this, i](const QVariant &v) {
            m_progress[i] = v.toDouble();
            update();
        });
        // m_done_timer is created after this loop; the lambda reads the member when it runs, which
        // is after construction. A card that ends while hidden leaves the timer to showEvent.
        connect(a, &QVariantAnimation::finished, this, [this] {
            if (isVisible())
                m_done_timer->start();
        });
        m_anims.append(a);
    }
    m_done_timer = new QTimer(this);
    m_done_timer->setSingleShot(true);
    m_done_timer->setInterval(240);
    // The short delay leaves the turned card in view before the result opens. It reports the game
    // chosen at the click, which is the one named on the card.
    connect(m_done_timer, &QTimer::timeout, this, [this] {
        m_busy = false;
        m_hint = QStringLiteral("🎉 翻出结果啦！关闭弹窗后可继续");
        update();
        emit finished(m_picked);
    });
}

// Turns one card if no other is turning. Unlike the other modes the game is picked at the start,
// because its name appears on the card half way through the turn. Without a game the card stays
// closed and nothing changes.
void FlipPage::click_card(int i)
{
    if (i < 0 || i >= 3 || m_busy)
        return;
    if (m_progress[i] > 0 || m_anims[i]->state() != QAbstractAnimation::Stopped)
        return; // already turned or turning
    const std::optional<GameEntry> g = pick();
    if (!g)
        return;
    m_busy = true;
    m_picked = g;
    m_names[i] = game_display_name(*g);
    m_hint = QStringLiteral("翻牌中…");
    m_anims[i]->start();
    if (!isVisible())
        m_anims[i]->pause();
    update();
}

// Unlike the other modes this also cancels a run in progress, and that run reports no result. stop
// does not emit finished, so no new delay starts. Progress is cleared after the stop so that no
// animation value overwrites the 0.
void FlipPage::reset()
{
    for (int i = 0; i < 3; ++i) {
        m_anims[i]->stop();
        m_progress[i] = 0;
        m_names[i].clear();
    }
    m_done_timer->stop();
    m_busy = false;
    m_picked.reset();
    m_hint = QString::fromUtf8(FLIP_HINT_IDLE);
    update();
}

// Replaces the base class's button handling. The test uses the resting rectangles, so the squeeze
// of a turning card does not matter.
void FlipPage::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    const QVector<QRect> cards = flip_card_rects(size());
    for (int i = 0; i < cards.size(); ++i) {
        if (cards[i].contains(e->pos())) {
            click_card(i);
            return;
        }
    }
}

void FlipPage::showEvent(QShowEvent *)
{
    bool turning = false;
    for (auto *a : m_anims) {
        if (a->state() == QAbstractAnimation::Paused) {
            a->resume();
            turning = true;
        } else if (a->state() == QAbstractAnimation::Running) {
            turning = true;
        }
    }
    // Busy with no card turning means the page was hidden between the end of the turn and the
    // report; the delay then starts over so the result is not lost.
    if (m_busy && !turning && !m_done_timer->isActive())
        m_done_timer->start();
}

void FlipPage::hideEvent(QHideEvent *)
{
    for (auto *a : m_anims) {
        if (a->state() == QAbstractAnimation::Running)
            a->pause();
    }
    m_done_timer->stop();
}

void FlipPage::paint_content(QPainter &p)
{
    const QVector<QRect> cards = flip_card_rects(size());
    for (int i = 0; i < cards.size(); ++i) {
        const QRectF r = cards[i];
        const double prog = m_progress[i];
        p.save();
        // The origin moves to the card's centre so that the horizontal squeeze closes towards the
        // middle instead of the left edge.
        p.translate(r.center());
        p.scale(flip_squeeze(prog), 1);
        const QRectF local(-r.width() / 2, -r.height() / 2, r.width(), r.height());
        // The face replaces the back at the narrowest point, 112 * 0.05 = 5.6 pixels, so the
        // switch is hardly seen. Because of the easing, half the progress is reached after about a
        // fifth of the 560 ms.
        if (prog >= 0.5) {
            p.setBrush(QColor(0xf7efdc));
            p.setPen(QPen(QColor(0xc9a227), 2));
            p.drawRoundedRect(local, 10, 10);
            QFont ef = font();
            ef.setPointSize(24);
            p.setFont(ef);
            p.setPen(QColor(0xa07a10));
            p.drawText(QRectF(local.x(), local.y() + 12, local.width(), 48), Qt::AlignCenter,
                       QStringLiteral("🎮"));
            QFont nf = font();
            nf.setPointSize(10);
            nf.setBold(true);
            p.setFont(nf);
            p.setPen(QColor(0x3a2f10));
            p.drawText(QRectF(local.x() + 8, local.y() + 66, local.width() - 16, local.height() - 74),
                       Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_names[i]);
        } else {
            QLinearGradient g(local.topLeft(), local.bottomRight());
            g.setColorAt(0, QColor(0x8e2430));
            g.setColorAt(1, QColor(0x54121e));
            p.setBrush(g);
            p.setPen(QPen(QColor(0xffd54f), 2));
            p.drawRoundedRect(local, 10, 10);
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(QColor(255, 255, 255, 60), 1));
            p.drawRoundedRect(local.adjusted(7, 7, -7, -7), 6, 6);
            QFont qf = font();
            qf.setPointSize(30);
            qf.setBold(true);
            p.setFont(qf);
            p.setPen(QColor(0xffd54f));
            p.drawText(local, Qt::AlignCenter, QStringLiteral("?"));
        }
        p.restore();
    }
    if (!cards.isEmpty()) {
        QFont hf = font();
        hf.setPixelSize(13);
        hf.setBold(false);
        p.setFont(hf);
        p.setPen(QColor(0xe0d5b8));
        p.drawText(QRectF(0, cards.first().bottom() + 16, width(), 24), Qt::AlignCenter, m_hint);
    }
}

// ---- 摇色子 ----

DicePage::DicePage(PickFunction pick, QWidget *parent)
    : PickModePage(QStringLiteral("🎲 摇色子 · 摇出好运"), QStringLiteral("摇色子"), std::move(pick), parent)
{
    m_dice[0].face = 5;
    m_dice[1].face = 2;
    m_timer = new QTimer(this);
    // Single shot because shake_tick sets a new interval after each tick to slow the dice down.
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &DicePage::shake_tick);
    m_done_timer = new QTimer(this);
    m_done_timer->setSingleShot(true);
    m_done_timer->setInterval(260);
    connect(m_done_timer, &QTimer::timeout, this, [this] {
        m_busy = false;
        emit finished(this->pick());
    });
}

void DicePage::start()
{
    if (m_busy)
        return;
    m_busy = true;
    m_tick = 0;
    // The interval is set even on a hidden page, since showEvent starts the timer with whatever
    // interval is stored.
    m_timer->setInterval(dice_tick(1).interval_ms);
    if (isVisible())
        m_timer->start();
}

// Rolls new faces and offsets and schedules the next tick. On the last tick the ranges are 0, so
// the dice land straight in their cells. The faces are decoration only: the game is picked
// separately when m_done_timer fires.
void DicePage::shake_tick()
{
    ++m_tick;
    const DiceTick t = dice_tick(m_tick);
    for (Die &d : m_dice) {
        d.face = rand_face();
        d.offset = QPointF(rand_range(t.dx), rand_range(t.dy));
        d.tilt = rand_range(t.tilt);
    }
    update();
    if (t.last) {
        if (isVisible())
            m_done_timer->start();
        return;
    }
    m_timer->setInterval(t.interval_ms);
    if (isVisible())
        m_timer->start();
}

// Straightens the dice but leaves the faces of the last throw showing.
void DicePage::reset()
{
    if (m_busy)
        return;
    for (Die &d : m_dice) {
        d.offset = QPointF();
        d.tilt = 0;
    }
    update();
}

void DicePage::showEvent(QShowEvent *)
{
    if (!m_busy)
        return;
    // m_tick tells which timer was cut off by hiding: after the last tick only the closing delay
    // is left, before it the shake goes on.
    if (dice_tick(m_tick).last)
        m_done_timer->start();
    else
        m_timer->start();
}

void DicePage::hideEvent(QHideEvent *)
{
    m_timer->stop();
    m_done_timer->stop();
}

void DicePage::paint_content(QPainter &p)
{
    const QVector<QRect> cells = dice_rects(size());
    for (int i = 0; i < 2 && i < cells.size(); ++i) {
        const Die &d = m_dice[i];
        p.save();
        // The die is 72 wide in a cell of 86, which leaves 7 pixels on each side for the shake.
        p.translate(QPointF(cells[i].center()) + d.offset);
        p.rotate(d.tilt);
        p.setBrush(QColor(0xf6f1e3));
        p.setPen(QPen(QColor(0x3d3d3d), 2));
        p.drawRoundedRect(QRectF(-36, -36, 72, 72), 14, 14);
        p.setPen(Qt::NoPen);
        p.setBrush((d.face == 1 || d.face == 4) ? QColor(0xc0392b) : QColor(0x2b2b2b));
        for (const QPointF &pip : die_pips(d.face))
            p.drawEllipse(pip, 8.5, 8.5);
        p.restore();
    }
}

// ---- result dialog ----

WinDialog::WinDialog(const GameEntry &game, const QColor &color, QWidget *parent) : QDialog(parent)
{
    // Frameless and translucent, so the rounded shape painted in paintEvent is the visible outline
    // of the window.
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    setModal(true);
    setFixedWidth(384);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(36, 30, 36, 28);
    lay->setSpacing(14);

    auto *title = new QLabel(QStringLiteral("🎉 恭喜抽中！"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(
        QStringLiteral("color:#ffd54f; font-size:23px; font-weight:800; background:transparent;"));
    lay->addWidget(title);

    m_name = plain_label(game_display_name(game), this);
    m_name->setObjectName(QStringLiteral("winName"));
    m_name->setAlignment(Qt::AlignCenter);
    m_name->setWordWrap(true);
    m_name->setStyleSheet(QStringLiteral("color:%1; border:2px solid %1; background:rgba(0,0,0,0.3);"
                                         "border-radius:12px; padding:14px 10px; font-size:17px;"
                                         "font-weight:800;")
                              .arg(color.name()));
    lay->addWidget(m_name);

    m_picture = new QLabel(QStringLiteral("🎮"), this);
    m_picture->setAlignment(Qt::AlignCenter);
    // The fixed height equals the height limit in set_cover, and the 300 pixel width limit fits
    // the 384 - 2 * 36 = 312 of content, so the dialog keeps its size when a cover arrives late.
    m_picture->setFixedHeight(192);
    m_picture->setStyleSheet(QStringLiteral("font-size:76px; background:transparent;"));
    lay->addWidget(m_picture);

    auto *ok = new QPushButton(QStringLiteral("确 定"), this);
    ok->setFixedHeight(42);
    ok->setCursor(Qt::PointingHandCursor);
    ok->setStyleSheet(
        QStringLiteral("QPushButton{border:none; border-radius:21px; color:white; font-weight:bold;"
                       "background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #00d8d6,stop:1 #00b8b6);}"
                       "QPushButton:hover{background:#00c2c0;}"));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    lay->addWidget(ok);
}

QString WinDialog::name_text() const
{
    return m_name->text();
}

// A null image leaves the placeholder and m_has_cover untouched, so a failed download needs no
// handling by the caller.
void WinDialog::set_cover(const QImage &cover)
{
    if (cover.isNull())
        return;
    m_picture->setText(QString());
    m_picture->setPixmap(
        QPixmap::fromImage(cover.scaled(300, 192, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    m_has_cover = true;
}

void WinDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient g(rect().topLeft(), rect().bottomRight());
    g.setColorAt(0, QColor(0x28283c));
    g.setColorAt(1, QColor(0x1e1e32));
    p.setBrush(g);
    p.setPen(QPen(QColor(255, 255, 255, 28), 1));
    // The half pixel inset puts the 1 pixel outline on pixel centres and keeps it inside the
    // window.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 24, 24);
}

// ---- page ----

LuckyWheelPage::LuckyWheelPage(const NavItemPtr &nav, const QString &content_base, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_base(content_base), m_games(lot_fallback())
{
    setMinimumSize(520, 420);
    // The tab row sits on the same dark red as the modes so that its light text stays readable.
    setObjectName(QStringLiteral("LuckyWheelPage"));
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#LuckyWheelPage{background:#1a0404;}"));
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 10, 0, 0);
    lay->setSpacing(10);

    auto *tab_row = new QHBoxLayout;
    tab_row->setSpacing(10);
    tab_row->addStretch();
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    const QString tab_style = QStringLiteral(
        "QPushButton{color:#cbb8a8; background:rgba(0,0,0,0.25); border:1px solid #6b4036;"
        "border-radius:16px; font-size:13px; padding:0 14px;}"
        "QPushButton:hover{color:#ffe9c9; border-color:#ff8a65;}"
        "QPushButton:checked{color:#ffd54f; font-weight:bold; background:#7a2a1c; border-color:#ff8a65;}");
    const QStringList names{QStringLiteral("🎋 抽签"), QStringLiteral("🃏 翻牌"), QStringLiteral("🎲 摇色子")};
    // The button id, the position in m_modes and the index in the stack must agree, because
    // select_mode uses one number for all three.
    for (int i = 0; i < names.size(); ++i) {
        auto *b = new QPushButton(names[i], this);
        b->setCheckable(true);
        b->setFixedHeight(32);
        b->setMinimumWidth(96);
        b->setCursor(Qt::PointingHandCursor);
        b->setStyleSheet(tab_style);
        m_tabs->addButton(b, i);
        tab_row->addWidget(b);
    }
    tab_row->addStretch();
    lay->addLayout(tab_row);

    m_stack = new QStackedWidget(this);
    // The modes call back into the page through this pointer; they are children of the stack and
    // so do not outlive the page's widget tree.
    PickFunction picker = [this] { return pick(); };
    m_modes = {new LotPage(picker, m_stack), new FlipPage(picker, m_stack), new DicePage(picker, m_stack)};
    for (PickModePage *m : m_modes) {
        m_stack->addWidget(m);
        connect(m, &PickModePage::finished, this, &LuckyWheelPage::show_result);
    }
    lay->addWidget(m_stack, 1);
    m_tabs->button(0)->setChecked(true);
    // idClicked reports user clicks only, so the setChecked inside select_mode does not call it
    // again.
    connect(m_tabs, &QButtonGroup::idClicked, this, &LuckyWheelPage::select_mode);

    fetch_games();
}

LuckyWheelPage::~LuckyWheelPage()
{
    // The flag is raised before the threads are given up. Each worker holds its own copy of the
    // smart pointer, so the flag stays valid after the page is gone.
    m_cancel->store(true);
    for (JobThread &t : m_threads)
        abandon_thread(std::move(t));
}

// Returns null for an index out of range.
PickModePage *LuckyWheelPage::mode(int i) const
{
    return m_modes.value(i);
}

// Changing the page hides the old mode, which freezes its run until the tab is chosen again. An
// index out of range changes nothing.
void LuckyWheelPage::select_mode(int i)
{
    if (i < 0 || i >= m_modes.size())
        return;
    m_tabs->button(i)->setChecked(true);
    m_stack->setCurrentIndex(i);
}

void LuckyWheelPage::set_games(const QVector<GameEntry> &games)
{
    // Keeps m_games from being empty, so a failed or empty download still leaves something to
    // draw.
    m_games = games.isEmpty() ? lot_fallback() : games;
}

std::optional<GameEntry> LuckyWheelPage::pick() const
{
    if (m_games.isEmpty())
        return std::nullopt;
    // The bound is exclusive, so each index from 0 to size - 1 is equally likely.
    return m_games.at(int(QRandomGenerator::global()->bounded(quint32(m_games.size()))));
}

// Loads the list in the background; without a base address the fallback list stays. A failed
// request is passed on as an empty list and ends up as the fallback too.
void LuckyWheelPage::fetch_games()
{
    if (m_base.isEmpty())
        return;
    const QUrl url(m_base + QStringLiteral("/api/get_games.php"));
    auto cancel = m_cancel;
    QPointer<LuckyWheelPage> self(this);
    m_threads.emplace_back([url, cancel, self] {
        HttpRequest req = HttpRequest::get(url, HttpCaller::Catalog, 10000);
        const HttpResult res = http_fetch_blocking(req, cancel.get());
        const QVector<GameEntry> games = res.ok ? parse_game_list(res.body) : QVector<GameEntry>();
        if (cancel->load())
            return;
        // The page lives on the GUI thread; the call is queued there and dropped when it is gone.
        QMetaObject::invokeMethod(
            qApp,
            [self, games] {
                if (self)
                    self->set_games(games);
            },
            Qt::QueuedConnection);
    });
}

void LuckyWheelPage::show_result(const std::optional<GameEntry> &game)
{
    if (!game)
        return;
    const QColor color = lot_color_for(game->value(QStringLiteral("id")));
    if (m_dialog) {
        // A result replaced by a newer one does not reset the modes.
        m_dialog->disconnect(this);
        // close emits finished, which is why the disconnect has to come first.
        m_dialog->close();
        m_dialog->deleteLater();
    }
    auto *dlg = new WinDialog(*game, color, this);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    m_dialog = dlg;
    // Runs for the OK button as well as for Escape. Modes that ignore reset while busy keep their
    // run.
    connect(dlg, &QDialog::finished, this, [this] {
        for (PickModePage *m : m_modes)
            m->reset();
    });
    // The size has to be settled before the move, since centring uses the dialog's width and
    // height.
    dlg->adjustSize();
    dlg->move(mapToGlobal(rect().center()) - QPoint(dlg->width() / 2, dlg->height() / 2));
    // open returns at once, so the cover code below runs while the dialog is already showing.
    dlg->open();

    const QString image = game->value(QStringLiteral("image")).toString().trimmed();
    if (image.isEmpty())
        return;
    // Marks which picture this dialog waits for; cover_arrived compares it before setting
    // anything.
    dlg->setProperty("cover_url", image);
    // Also covers a download still under way: no second one starts, and cover_arrived fills the
    // new dialog because it carries the same address.
    if (image == m_last_cover_url) {
        // Fetched before (even when that failed): never fetched again.
        if (!m_last_cover.isNull())
            dlg->set_cover(m_last_cover);
        return;
    }
    // Recorded before the scheme check, so a refused address also counts as tried. The old picture
    // is cleared so it cannot be shown for the new address.
    m_last_cover_url = image;
    m_last_cover = QImage();
    const QUrl url(image);
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))
        return; // only web addresses from server content are fetched
    ++m_cover_fetches;
    auto cancel = m_cancel;
    QPointer<LuckyWheelPage> self(this);
    m_threads.emplace_back([url, image, cancel, self] {
        HttpRequest req = HttpRequest::get(url, HttpCaller::Catalog, 10000);
        // Limits the body to 20 MiB, or 20971520 bytes.
        req.max_body_bytes = 20LL * 1024 * 1024;
        const HttpResult res = http_fetch_blocking(req, cancel.get());
        // A QImage may be used on a worker thread, whereas the pixmap is made later on the GUI
        // thread. On failure it stays null and is still delivered.
        QImage img;
        if (res.ok && img.loadFromData(res.body)) {
            // Decoded here at a bounded size so the GUI thread only wraps it into a pixmap.
            if (img.width() > 600 || img.height() > 384)
                img = img.scaled(600, 384, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            img = img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
        }
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self, image, img] {
                if (self)
                    self->cover_arrived(image, img);
            },
            Qt::QueuedConnection);
    });
}

// Runs on the GUI thread. A picture for an address that a newer result has replaced is dropped, so
// late downloads cannot overwrite the current cover.
void LuckyWheelPage::cover_arrived(const QString &url, const QImage &image)
{
    if (url != m_last_cover_url)
        return;
    m_last_cover = image;
    // The address is checked on the dialog too: a newer game without an image leaves
    // m_last_cover_url as it was, and its dialog would otherwise receive the previous game's
    // cover.
    if (m_dialog && !image.isNull() && m_dialog->property("cover_url").toString() == url)
        m_dialog->set_cover(image);
}

} // namespace vexlo::games
