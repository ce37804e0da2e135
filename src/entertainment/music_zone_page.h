// "音乐区": the music page. A picture-backed area with the track title and the list (playlist and
// lyrics), and a bottom bar with add, play/pause, next, online and keep-playing buttons and the
// volume. The first show fetches an online track 300 ms later; hiding it pauses unless "🔊" is on.
#pragma once

#include "core/nav_model.h"
#include "music_player.h"

#include <QVariantList>
#include <QWidget>

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;

namespace vexlo::games {

class MusicZonePage : public QWidget
{
    Q_OBJECT
public:
    MusicZonePage(const NavItemPtr &nav, const QString &content_base, const QString &box_dir,
                  QWidget *parent = nullptr);

    Q_INVOKABLE void filter_by_text(const QString &) {}
    // A search hit: selects the listed track, or lists a file of the music folder and selects it.
    Q_INVOKABLE void highlight_tool(const QString &track);
    // A search hit opened directly ("▶ 直接打开"): selected as above, then played.
    Q_INVOKABLE void open_item_by_id(const QString &scode, const QString &track);
    // Playing (out of sight only when "🔊" keeps it going): rebuilding the page would stop it.
    Q_INVOKABLE bool is_busy() const { return m_engine && m_engine->is_playing(); }
    // The bar takes its colour from the theme's palette.
    Q_INVOKABLE void refresh_theme();

    MusicEngine *engine() const { return m_engine; }
    QListWidget *list() const { return m_list; }
    QLabel *title() const { return m_title; }
    QPushButton *play_button() const { return m_play; }
    QPushButton *next_button() const { return m_next; }
    QPushButton *online_button() const { return m_online; }
    QPushButton *keep_button() const { return m_keep; }
    MusicBackdrop *backdrop() const { return m_area; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    NavItemPtr m_nav;
    QString m_box;
    MusicBackdrop *m_area = nullptr;
    QLabel *m_title = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_online = nullptr;
    QPushButton *m_keep = nullptr;
    QSlider *m_volume = nullptr;
    QWidget *m_bar = nullptr;
    MusicEngine *m_engine = nullptr;
    bool m_shown_once = false;
};

} // namespace vexlo::games
