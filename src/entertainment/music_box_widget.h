// "musicbox": the home widget "🎵 音乐盒". A small player (title, a short list, 28 px buttons and the
// volume) that starts online playback 500 ms after it is built when the music source is "remote".
// Its enlarged view is a second instance in the large layout; the state moves between the two
// (copy_state_to), so that exactly one of them plays.
#pragma once

#include "home/base_content_widget.h"
#include "music_player.h"

class QLabel;
class QListWidget;
class QPushButton;
class QSlider;

namespace vexlo::games {

class MusicBoxWidget : public BaseContentWidget
{
    Q_OBJECT
public:
    static constexpr const char *TYPE_NAME = "musicbox";
    static constexpr const char *DISPLAY_NAME = "🎵 音乐盒";
    static constexpr const char *ICON = "🎵";

    using BaseContentWidget::BaseContentWidget;

    void copy_state_to(BaseContentWidget *target, bool fullscreen) override;
    void copy_state_from(BaseContentWidget *source) override;
    bool is_busy() const override { return m_engine && m_engine->is_playing(); }
    void set_fullscreen_mode();
    bool is_fullscreen() const { return m_full; }

    Q_INVOKABLE void filter_by_text(const QString &) {}

    MusicEngine *engine() const { return m_engine; }
    QListWidget *list() const { return m_list; }
    QLabel *title() const { return m_title; }
    QPushButton *play_button() const { return m_play; }
    QPushButton *next_button() const { return m_next; }
    QPushButton *online_button() const { return m_online; }
    MusicBackdrop *backdrop() const { return m_area; }

protected:
    void init_ui() override;

private:
    void apply_small_style();
    void apply_online_style();
    QString background_dir() const;

    MusicBackdrop *m_area = nullptr;
    QLabel *m_title = nullptr;
    QListWidget *m_list = nullptr;
    QPushButton *m_play = nullptr;
    QPushButton *m_next = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_online = nullptr;
    QSlider *m_volume = nullptr;
    QList<QPushButton *> m_buttons;
    MusicEngine *m_engine = nullptr;
    bool m_full = false;
};

} // namespace vexlo::games
