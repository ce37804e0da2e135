// The music box home widget (see music_box_widget.h).
#include "music_box_widget.h"

#include "core/config_manager.h"
#include "core/paths.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::games {

// Builds the controls first, then the engine, because the engine receives them as pointers in one
// MusicControls bundle. The signal connections follow once both ends exist, and the styles are
// applied last because they read the backdrop and the online button.
void MusicBoxWidget::init_ui()
{
    const QString box = get_app_dir();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_area = new MusicBackdrop(this);
    outer->addWidget(m_area);
    auto *lay = new QVBoxLayout(m_area);
    lay->setContentsMargins(8, 4, 8, 4);
    lay->setSpacing(4);

    m_title = new QLabel(QStringLiteral("未播放"), m_area);
    m_title->setObjectName(QStringLiteral("MusicBoxTitle"));
    lay->addWidget(m_title);
    m_list = new QListWidget(m_area);
    m_list->setObjectName(QStringLiteral("MusicBoxList"));
    m_list->setMaximumHeight(72);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lay->addWidget(m_list, 1);

    auto *row = new QHBoxLayout;
    row->setSpacing(4);
    m_play = new QPushButton(QStringLiteral("▶"), m_area);
    m_play->setToolTip(QStringLiteral("播放/暂停"));
    m_next = new QPushButton(QStringLiteral("⏭"), m_area);
    m_next->setToolTip(QStringLiteral("下一曲"));
    m_add = new QPushButton(QStringLiteral("+"), m_area);
    m_add->setToolTip(QStringLiteral("添加本地音乐"));
    m_online = new QPushButton(QStringLiteral("🌐"), m_area);
    m_online->setToolTip(QStringLiteral("在线音乐"));
    m_online->setCheckable(true);
    // set_fullscreen_mode() enlarges the buttons through this list, so a button left out would get
    // neither the size set here nor the larger one.
    m_buttons = {m_play, m_next, m_add, m_online};
    for (QPushButton *b : qAsConst(m_buttons)) {
        b->setFixedSize(28, 28);
        b->setCursor(Qt::PointingHandCursor);
        row->addWidget(b);
    }
    row->addWidget(new QLabel(QStringLiteral("🔊"), m_area));
    m_volume = new QSlider(Qt::Horizontal, m_area);
    m_volume->setMaximumWidth(50);
    row->addWidget(m_volume);
    row->addStretch(1);
    lay->addLayout(row);

    MusicControls c;
    c.list = m_list;
    c.title = m_title;
    c.play = m_play;
    c.next = m_next;
    c.add = m_add;
    c.online = m_online;
    c.volume = m_volume;
    m_engine = new MusicEngine(c, box_flavor(), ConfigManager::instance().content_base(), box, this);
    connect(m_online, &QPushButton::toggled, this, [this] { apply_online_style(); });
    // `box` is captured by value because the click comes long after init_ui() has returned. The
    // folder is created first so that the chooser has a place to open in.
    connect(m_add, &QPushButton::clicked, this, [this, box] {
        const QString dir = box + QStringLiteral("/用户音乐");
        QDir().mkpath(dir);
        m_engine->open_file_chooser(this, dir);
    });
    connect(m_engine, &MusicEngine::background_wanted, this, [this] { m_area->pick_from(background_dir()); });
    connect(m_area, &MusicBackdrop::picture_changed, this, [this] {
        if (!m_full)
            apply_small_style();
    });
    apply_small_style();
    apply_online_style();

    // Online playback starts by itself only in the widget the user placed, never in a copy that
    // took over another view's state nor in one that has handed its state on.
    if (ConfigManager::instance().music_source() != QLatin1String("local")) {
        // The copy and hand-over tests run when the timer fires, not now, since copy_state_to()
        // may be called during that half second. With `this` as context, the call is dropped if
        // the widget is destroyed first.
        QTimer::singleShot(500, this, [this] {
            if (!m_engine->is_copy() && !m_engine->handed_off())
                m_online->setChecked(true);
        });
    }
}

// The answer follows m_full at the moment of the call, so the flag must be set before a picture is
// picked for the full view.
QString MusicBoxWidget::background_dir() const
{
    return get_app_dir() + (m_full ? QStringLiteral("/用户图库/弹窗") : QStringLiteral("/用户图库/小窗口"));
}

void MusicBoxWidget::apply_small_style()
{
    if (m_full)
        return;
    // Over a picture the list gets dark text on a transparent ground; without one, the empty sheet
    // removes those rules again. This must therefore run whenever the picture comes or goes.
    if (m_area->has_picture()) {
        m_title->setStyleSheet(
            QStringLiteral("color: #333; font-size: 11px; font-weight: bold; background: transparent;"));
        m_list->setStyleSheet(
            QStringLiteral("QListWidget { color: #333; background: transparent; border: none; }"
                           "QListWidget::item:selected { background: rgba(76,175,80,0.55); color: #333; }"));
    } else {
        m_title->setStyleSheet(QStringLiteral("color: #888; font-size: 11px; font-weight: bold;"));
        m_list->setStyleSheet(QString());
    }
}

void MusicBoxWidget::apply_online_style()
{
    const int radius = m_full ? 6 : 3;
    // The checked look is 13px text with a 3px radius, or 26px and 6px in the full view.
    // Unchecking clears the sheet, so the font set on the button itself applies again.
    m_online->setStyleSheet(
        m_online->isChecked()
            ? QStringLiteral("QPushButton { background: #4CAF50; color: white; font-size: %1px;"
                             " border-radius: %2px; }")
                  .arg(m_full ? 26 : 13)
                  .arg(radius)
            : QString());
}

void MusicBoxWidget::set_fullscreen_mode()
{
    if (!m_engine || m_full)
        return;
    // Set before the styling below, because apply_online_style() and background_dir() choose their
    // values by it, and the picture_changed handler uses it to leave the full view's colours
    // alone.
    m_full = true;
    m_engine->set_centre_entries(true);
    m_area->set_fallback(QColor(0x26, 0x32, 0x38));
    m_area->layout()->setContentsMargins(24, 16, 24, 16);
    // Lifts the 72 pixel cap from init_ui(), so the list's stretch factor can take up the free
    // height.
    m_list->setMaximumHeight(QWIDGETSIZE_MAX);
    m_list->setFont(QFont(QStringLiteral("Microsoft YaHei"), 16));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget { color: rgba(255,255,255,0.85); background: transparent; border: none; }"
        "QListWidget::item { padding: 6px 0px; }"
        "QListWidget::item:selected { background: rgba(76,175,80,0.5); color: white; font-weight: bold; }"));
    // Alignment belongs to each item, so this loop reaches only the rows present now.
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setTextAlignment(Qt::AlignCenter);
    QFont tf(QStringLiteral("Microsoft YaHei"), 14);
    m_title->setFont(tf);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    for (QPushButton *b : qAsConst(m_buttons)) {
        b->setFixedSize(84, 84);
        QFont bf = b->font();
        bf.setPointSize(22);
        b->setFont(bf);
    }
    m_volume->setMaximumWidth(160);
    apply_online_style();
    m_area->pick_from(background_dir());
}

void MusicBoxWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    auto *other = qobject_cast<MusicBoxWidget *>(target);
    // A target of another type casts to null, and a widget must not hand its state to itself.
    if (!other || other == this || !m_engine || !other->m_engine)
        return;
    other->m_engine->set_copy(true);
    if (fullscreen)
        other->set_fullscreen_mode();
    other->m_engine->take_over(m_engine->hand_over());
    // The take-over may have put in rows after set_fullscreen_mode() aligned the earlier ones.
    // Testing m_full also covers a target that was already full.
    if (other->m_full)
        for (int i = 0; i < other->m_list->count(); ++i)
            other->m_list->item(i)->setTextAlignment(Qt::AlignCenter);
    other->apply_online_style();
    // The view that takes over dresses itself from its own picture folder.
    if (!fullscreen && !other->m_area->has_picture())
        other->m_area->pick_from(other->background_dir());
}

// Pulls by letting the source push, so both directions share one order of steps. Passing false
// leaves this widget's size mode as it is.
void MusicBoxWidget::copy_state_from(BaseContentWidget *source)
{
    auto *other = qobject_cast<MusicBoxWidget *>(source);
    if (other)
        other->copy_state_to(this, false);
}

} // namespace vexlo::games
