// The random game picker: one game picked at random from the content server's game list, reached by
// three painted modes (bamboo buckets, face-down cards, dice) that share one result dialog.
//
// The geometry and tables are pure functions so that they can be checked without painting. The game
// list and covers are fetched on worker threads; results reach the page by queued calls and are
// dropped when the page is gone. Every animation pauses while its page is hidden.
#pragma once

#include "core/nav_model.h"
#include "thread_reaper.h"

#include <QColor>
#include <QDialog>
#include <QImage>
#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QVector>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QLabel;
class QStackedWidget;
class QTimer;
class QVariantAnimation;

namespace vexlo::games {

using GameEntry = QJsonObject;
using PickFunction = std::function<std::optional<GameEntry>()>;

// ---- tables and pure geometry ----

// The two entries picked from until (and whenever) the server gives no usable list.
QVector<GameEntry> lot_fallback();
// The seven result colours, in order.
const QVector<QColor> &lot_colors();
// The result colour of a game id: the id modulo 7, kept positive for negative ids; an id that is not
// a number gives the first colour.
QColor lot_color_for(const QJsonValue &id);
// The entries of a game list answer (UTF-8, undecodable bytes dropped): the `data` list of a JSON
// object. Any other shape, an empty list or entries that are not objects give an empty result.
QVector<GameEntry> parse_game_list(const QByteArray &body);
// A game's shown name: "?" when empty.
QString game_display_name(const GameEntry &game);

struct LotBucket
{
    int index = 0;
    double theta = 0;
    QPointF pos;
    double scale = 1;
    bool dark = false;  // scaled below 0.95: painted at 72 % of its colours
    bool front = false; // |θ − π/2| modulo 2π below 0.09
};
// The three buckets for a page size and rotation angle, in painting order (increasing sin θ).
QVector<LotBucket> lot_buckets(const QSize &size, double rotation);
// A bucket's body: 88 × 112 pixels at scale 1, centred on its position.
QRectF lot_bucket_body(const LotBucket &bucket);
// The top of the idle hint's line (24 pixels high): between the buckets and `button` (at 0.68 of the
// height when there is room), never across a bucket or the button; below the button when the gap
// between them is too small.
double lot_hint_top(const QSize &size, double rotation, const QRectF &button);
// The idle hint's words: they point at the button from where the hint stands (above or below it).
QString lot_hint_text(double hint_top, const QRectF &button);
// The rising lot stick at a timer tick (1..18): height and the front bucket's hop. Tick 18 ends.
struct LotStickStep
{
    double height = 0;
    double hop = 0;
    bool done = false;
};
LotStickStep lot_stick_step(int tick);

// The three cards of the flip mode.
QVector<QRect> flip_card_rects(const QSize &size);
// The horizontal squeeze of a card turned by p (0..1): |cos(π p)|, at least 0.05.
double flip_squeeze(double p);

// The two dice of the dice mode (86 × 86 cells).
QVector<QRect> dice_rects(const QSize &size);
// Pip centres of a die face (1..6) on a grid of ±17 px about the die centre.
QVector<QPointF> die_pips(int face);
// The shaking schedule at a tick (1..28): the wait before the next tick and the offset and tilt
// ranges; tick 28 is the last.
struct DiceTick
{
    int interval_ms = 0;
    int dx = 0;
    int dy = 0;
    int tilt = 0;
    bool last = false;
};
DiceTick dice_tick(int tick);

// ---- widgets ----

// The shared look of the modes: background, glow, title and the round start button.
class PickModePage : public QWidget
{
    Q_OBJECT
public:
    PickModePage(const QString &title, const QString &button_text, PickFunction pick,
                 QWidget *parent = nullptr);
    virtual void reset() = 0;
    virtual void start() = 0;
    bool is_busy() const { return m_busy; }
    QRectF button_rect() const;

Q_SIGNALS:
    // The picked game, or nothing picked.
    void finished(const std::optional<vexlo::games::GameEntry> &game);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *) override;
    // Draws the mode's own content over the background and under the button.
    virtual void paint_content(class QPainter &p) = 0;
    std::optional<GameEntry> pick() const;

    PickFunction m_pick;
    QString m_title;
    QString m_button_text; // empty: no round button
    bool m_busy = false;
    bool m_hover = false;
};

// 抽签: three buckets circle round and a lot stick rises from the front one.
class LotPage : public PickModePage
{
    Q_OBJECT
public:
    explicit LotPage(PickFunction pick, QWidget *parent = nullptr);
    void start() override;
    void reset() override;
    bool is_rotating() const;
    double rotation() const { return m_rotation; }
    double stick_height() const { return m_stick; }

protected:
    void paint_content(QPainter &p) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void rotation_done();
    void stick_tick();
    void paint_bucket(QPainter &p, const LotBucket &b, double jiggle);

    QVariantAnimation *m_anim = nullptr;
    QTimer *m_stick_timer = nullptr;
    double m_rotation = 0;
    double m_stick = 0; // 0: no stick
    double m_hop = 0;
    int m_tick = 0;
};

// 翻牌: three face-down cards; a click turns one over.
class FlipPage : public PickModePage
{
    Q_OBJECT
public:
    explicit FlipPage(PickFunction pick, QWidget *parent = nullptr);
    void start() override {}
    void reset() override;
    // Turns card i as a click would (tests and the mouse).
    void click_card(int i);
    QString hint() const { return m_hint; }
    double progress(int i) const { return m_progress.value(i); }

protected:
    void paint_content(QPainter &p) override;
    void mousePressEvent(QMouseEvent *e) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    QVector<double> m_progress{0, 0, 0};
    QVector<QString> m_names{QString(), QString(), QString()};
    QVector<QVariantAnimation *> m_anims;
    QTimer *m_done_timer = nullptr;
    std::optional<GameEntry> m_picked;
    QString m_hint;
};

// 摇色子: two dice shake and settle.
class DicePage : public PickModePage
{
    Q_OBJECT
public:
    explicit DicePage(PickFunction pick, QWidget *parent = nullptr);
    void start() override;
    void reset() override;
    int tick_count() const { return m_tick; }

protected:
    void paint_content(QPainter &p) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void shake_tick();
    struct Die
    {
        int face = 1;
        QPointF offset;
        double tilt = 0;
    };
    Die m_dice[2];
    QTimer *m_timer = nullptr;
    QTimer *m_done_timer = nullptr;
    int m_tick = 0;
};

// The result: the game's name in its colour and its cover.
class WinDialog : public QDialog
{
    Q_OBJECT
public:
    WinDialog(const GameEntry &game, const QColor &color, QWidget *parent = nullptr);
    void set_cover(const QImage &cover);
    bool has_cover() const { return m_has_cover; }
    QString name_text() const;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QLabel *m_name = nullptr;
    QLabel *m_picture = nullptr;
    bool m_has_cover = false;
};

class LuckyWheelPage : public QWidget
{
    Q_OBJECT
public:
    LuckyWheelPage(const NavItemPtr &nav, const QString &content_base, QWidget *parent = nullptr);
    ~LuckyWheelPage() override;

    Q_INVOKABLE void filter_by_text(const QString &) {}
    const QVector<GameEntry> &games() const { return m_games; }
    // Replaces the list with a fetched one; an empty one keeps (or restores) the fallback entries.
    void set_games(const QVector<GameEntry> &games);
    std::optional<GameEntry> pick() const;
    PickModePage *mode(int i) const;
    void select_mode(int i);
    WinDialog *dialog() const { return m_dialog; }
    int cover_fetches() const { return m_cover_fetches; }
    // Shows the result of a mode (the modes' finished signal).
    void show_result(const std::optional<GameEntry> &game);

private:
    void fetch_games();
    void cover_arrived(const QString &url, const QImage &image);

    NavItemPtr m_nav;
    QString m_base;
    QVector<GameEntry> m_games;
    QButtonGroup *m_tabs = nullptr;
    QStackedWidget *m_stack = nullptr;
    QVector<PickModePage *> m_modes;
    QPointer<WinDialog> m_dialog;
    QString m_last_cover_url;
    QImage m_last_cover;
    int m_cover_fetches = 0;
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
    std::vector<JobThread> m_threads;
};

} // namespace vexlo::games
