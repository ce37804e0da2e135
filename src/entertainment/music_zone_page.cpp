// The music zone page (see music_zone_page.h).
#include "music_zone_page.h"

#include "ui/theme.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo::games {

namespace {

// Lays out the music page and ties its life cycle to the player engine it owns. The constructor
// builds a backdrop with the title and list, then a button bar, and hands those widgets to the
// engine, which drives them; the page itself handles only adding files, new backdrop pictures,
// search hits and visibility. The first show schedules an online fetch, and leaving the page
// pauses playback unless the keep button is checked. Search hits go through the engine's list, so
// a file must be an entry there before it can be selected or played.
const char *const BUTTON_STYLE =
    "QPushButton { background: rgba(25,118,210,0.8); color: white; border: 2px solid rgba(255,255,255,0.3);"
    " border-radius: 28px; font-size: 22px; }"
    "QPushButton:hover { background: #1565C0; border: 2px solid white; }"
    "QPushButton:pressed { background: #0D47A1; }"
    "QPushButton:checked { background: #0D47A1; border: 2px solid white; }"
    "QToolTip { background: white; color: #111; border: 2px solid #1565C0; border-radius: 6px;"
    " font-size: 13px; font-weight: bold; }";

QPushButton *round_button(const QString &text, const QString &tip, bool checkable, QWidget *parent)
{
    auto *b = new QPushButton(text, parent);
    // The fixed 56 px square and the 28 px border radius in BUTTON_STYLE together make a circle;
    // change one and the other has to follow.
    b->setFixedSize(56, 56);
    b->setToolTip(tip);
    b->setCheckable(checkable);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QString::fromUtf8(BUTTON_STYLE));
    return b;
}

} // namespace

MusicZonePage::MusicZonePage(const NavItemPtr &nav, const QString &content_base, const QString &box_dir,
                             QWidget *parent)
    : QWidget(parent), m_nav(nav), m_box(box_dir)
{
    setObjectName(QStringLiteral("MusicZonePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    m_area = new MusicBackdrop(this);
    m_area->set_fallback(QColor(0x26, 0x32, 0x38));
    auto *area = new QVBoxLayout(m_area);
    area->setContentsMargins(20, 20, 20, 20);
    area->setSpacing(12);
    m_title = new QLabel(QStringLiteral("未播放"), m_area);
    m_title->setObjectName(QStringLiteral("MusicTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    QFont tf(QStringLiteral("Microsoft YaHei"), 16);
    tf.setBold(true);
    m_title->setFont(tf);
    // The palette's text colour is dark; over the dark ground (or a picture) the title is white.
    m_title->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    area->addWidget(m_title);

    m_list = new QListWidget(m_area);
    m_list->setObjectName(QStringLiteral("MusicList"));
    m_list->setFont(QFont(QStringLiteral("Microsoft YaHei"), 14));
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setStyleSheet(QStringLiteral(
        "QListWidget { background: transparent; color: rgba(255,255,255,0.8); border: none; }"
        "QListWidget::item { padding: 6px 0px; }"
        "QListWidget::item:selected { background: rgba(76,175,80,0.5); color: white; font-weight: bold; }"));
    area->addWidget(m_list, 1);
    outer->addWidget(m_area, 1);

    auto *bar = new QWidget(this);
    // m_bar has to be set before refresh_theme is called a few lines below, because that method
    // styles the bar through the member.
    m_bar = bar;
    bar->setObjectName(QStringLiteral("MusicBar"));
    bar->setAttribute(Qt::WA_StyledBackground);
    refresh_theme();
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(14);
    row->addStretch(1);
    m_add = round_button(QStringLiteral("+"), QStringLiteral("添加本地音乐"), false, bar);
    m_play = round_button(QStringLiteral("▶"), QStringLiteral("播放 / 暂停"), false, bar);
    m_next = round_button(QStringLiteral("⏭"), QStringLiteral("下一曲"), false, bar);
    m_online = round_button(QStringLiteral("🌐"), QStringLiteral("在线随机播放"), true, bar);
    m_keep = round_button(QStringLiteral("🔊"), QStringLiteral("离开后继续播放"), true, bar);
    for (QPushButton *b : {m_add, m_play, m_next, m_online, m_keep})
        row->addWidget(b);
    auto *speaker = new QLabel(QStringLiteral("🔊"), bar);
    row->addWidget(speaker);
    m_volume = new QSlider(Qt::Horizontal, bar);
    m_volume->setMaximumWidth(80);
    row->addWidget(m_volume);
    row->addStretch(1);
    outer->addWidget(bar);

    // The engine gets every control except the keep button, which matters only to the page:
    // hideEvent reads it. The widgets must exist before the engine is built on them.
    MusicControls c;
    c.list = m_list;
    c.title = m_title;
    c.play = m_play;
    c.next = m_next;
    c.add = m_add;
    c.online = m_online;
    c.volume = m_volume;
    m_engine = new MusicEngine(c, zone_flavor(), content_base, box_dir, this);
    connect(m_add, &QPushButton::clicked, this, [this] {
        const QString dir = m_box + QStringLiteral("/用户音乐");
        QDir().mkpath(dir);
        m_engine->open_file_chooser(this, dir);
    });
    connect(m_engine, &MusicEngine::background_wanted, this,
            [this] { m_area->pick_from(m_box + QStringLiteral("/用户图库/弹窗")); });
}

// Tries the track as given first, which covers online addresses and files already in the list.
// Only when that fails is the track treated as a path that may be added; a hit that passes neither
// test changes nothing.
void MusicZonePage::highlight_tool(const QString &track)
{
    if (m_engine->select_entry(track))
        return;
    // Both sides are cleaned before they are compared, so a path with ".." is judged by where it
    // leads: "用户音乐/../a.mp3" becomes "a.mp3" beside the folder and is refused. The trailing slash
    // keeps out a sibling such as "用户音乐2".
    const QString root = QDir::cleanPath(m_box + QStringLiteral("/用户音乐")) + QLatin1Char('/');
    const QString path = QDir::cleanPath(track);
    // Only files of the box's music folder are listed from a search hit.
    if (!path.startsWith(root) || !is_music_file(path) || !QFileInfo(path).isFile())
        return;
    m_engine->add_local_files({path});
    m_engine->select_entry(path);
}

// highlight_tool returns nothing, so the second select_entry is what tells whether the track is in
// the list now. It also makes that entry current, which is why the list's current row is the one
// to play. The first argument is not used.
void MusicZonePage::open_item_by_id(const QString &, const QString &track)
{
    highlight_tool(track);
    if (m_engine->select_entry(track))
        m_engine->play_row(m_list->currentRow());
}

void MusicZonePage::refresh_theme()
{
    m_bar->setStyleSheet(
        QStringLiteral("#MusicBar { background: %1; }").arg(tc().value(QStringLiteral("dialog_bg"))));
}

void MusicZonePage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_shown_once)
        return;
    // The flag is set when the timer is started, not when it fires, so hiding and showing the page
    // again within the 300 ms does not queue a second fetch. With the page as its context, the
    // timer is dropped if the page is destroyed first.
    m_shown_once = true;
    QTimer::singleShot(300, this, [this] { m_engine->fetch_online(); });
}

void MusicZonePage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Minimising the window (a spontaneous hide) is not leaving the page.
    if (!event->spontaneous() && !m_keep->isChecked())
        m_engine->pause();
}

} // namespace vexlo::games
