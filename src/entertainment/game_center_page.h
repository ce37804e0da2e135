// The game center page: heading, the endless cover marquee and five category tabs of three-column
// card grids. It shows the cached marquee at once and syncs on its first show and then at most once
// every 600 s; a click on a card opens the article viewer.
#pragma once

#include "core/nav_model.h"
#include "game_cache.h"

#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QButtonGroup;
class QGridLayout;
class QPushButton;
class QStackedWidget;
class QTimer;
class QVariantAnimation;

namespace vexlo::games {

class GameCenterWorker;
class CategoryLatestWorker;

class SectionTitle : public QWidget
{
    Q_OBJECT
public:
    explicit SectionTitle(const QString &title, const QString &caption = QString(),
                          QWidget *parent = nullptr);
};

// One card of a category row (a widget, so that the grid lays it out).
class GameCard : public QWidget
{
    Q_OBJECT
public:
    explicit GameCard(QWidget *parent = nullptr);
    void set_data(const QJsonObject &slide);
    void set_cover(const QString &path);
    void set_card_size(int w, int h);
    const QJsonObject &data() const { return m_slide; }

Q_SIGNALS:
    void clicked(const QJsonObject &slide);

protected:
    void paintEvent(QPaintEvent *) override;
    void enterEvent(QEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void load_cover();
    QJsonObject m_slide;
    QPixmap m_cover;
    QString m_cover_for; // the path and size m_cover was made for
    bool m_hover = false;
};

// The marquee: painted, moved by a 16 ms timer; cards are rendered once into pixmaps and only drawn
// at new places on a tick.
class CoverMarquee : public QWidget
{
    Q_OBJECT
public:
    explicit CoverMarquee(QWidget *parent = nullptr);
    void set_slides(const QJsonArray &slides);
    void update_cover(const QString &cover_url, const QString &path);
    void update_content(const QString &id, const QString &html);
    void pause();
    void resume();
    bool is_running() const;
    int card_count() const { return m_count; }
    double offset() const { return m_offset; }
    const QJsonArray &slides() const { return m_slides; }
    QPushButton *left_arrow() const { return m_left; }
    QPushButton *right_arrow() const { return m_right; }
    // Advances the motion by one tick (the timer's slot; tests call it directly).
    void tick();
    // The record of the card at a point (empty when none).
    QJsonObject slide_at(const QPoint &pos) const;

Q_SIGNALS:
    void slide_clicked(const QJsonObject &slide);

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void enterEvent(QEvent *) override;
    void leaveEvent(QEvent *) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void rebuild();
    void place_arrows();
    void step(int direction);
    void render_card(int slide_index);
    void request_cover(int slide_index);
    void update_timer();

    QJsonArray m_slides;
    QVector<QPixmap> m_rendered; // one per slide
    QVector<QPixmap> m_covers;   // scaled covers, one per slide
    QPixmap m_placeholder;
    int m_count = 0;
    double m_offset = 0;
    int m_hover_card = -1;
    bool m_mouse_inside = false;
    bool m_paused = false;
    QTimer *m_timer = nullptr;
    QVariantAnimation *m_anim = nullptr;
    QPushButton *m_left = nullptr;
    QPushButton *m_right = nullptr;
};

class CategoryRow : public QWidget
{
    Q_OBJECT
public:
    explicit CategoryRow(QWidget *parent = nullptr);
    void set_items(const QJsonArray &slides);
    void update_cover(const QString &cover_url, const QString &path);
    void update_content(const QString &id, const QString &html);
    QList<GameCard *> cards() const { return m_cards; }

Q_SIGNALS:
    void slide_clicked(const QJsonObject &slide);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void rebuild();
    QJsonArray m_slides;
    QList<GameCard *> m_cards;
    QGridLayout *m_grid = nullptr;
    int m_card_width = 0;
};

class CategoryTabs : public QWidget
{
    Q_OBJECT
public:
    explicit CategoryTabs(QWidget *parent = nullptr);
    CategoryRow *row(const QString &scode) const { return m_rows.value(scode); }
    QList<QPushButton *> buttons() const;
    void select(int index);

private:
    QHash<QString, CategoryRow *> m_rows;
    QButtonGroup *m_group = nullptr;
    QStackedWidget *m_stack = nullptr;
};

class GameCenterPage : public QWidget
{
    Q_OBJECT
public:
    GameCenterPage(const NavItemPtr &nav, const SyncEnv &env, QWidget *parent = nullptr);

    Q_INVOKABLE void filter_by_text(const QString &) {}
    CoverMarquee *marquee() const { return m_marquee; }
    CategoryTabs *tabs() const { return m_tabs; }
    int sync_count() const { return m_syncs; }
    // Pretends the last sync was this many seconds ago (tests of the 600 s rule).
    void age_last_sync(int seconds);

Q_SIGNALS:
    void article_opened(QWidget *dialog);

protected:
    void showEvent(QShowEvent *) override;
    void hideEvent(QHideEvent *) override;

private:
    void start_sync();
    void open_article(const QJsonObject &slide);
    void apply_content(const QString &id, const QString &html);

    NavItemPtr m_nav;
    SyncEnv m_env;
    CoverMarquee *m_marquee = nullptr;
    CategoryTabs *m_tabs = nullptr;
    QPointer<GameCenterWorker> m_worker;
    QHash<QString, QPointer<CategoryLatestWorker>> m_cat_workers;
    QElapsedTimer m_since_sync;
    qint64 m_age_offset_ms = 0;
    int m_syncs = 0;
};

} // namespace vexlo::games
