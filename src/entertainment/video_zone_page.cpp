// Video zone page, rows, cards and the full-screen playlist.
#include "video_zone_page.h"

#include "game_center_page.h"
#include "media_player.h"
#include "platform/platform.h"
#include "ui/full_screen.h"
#include "ui/plain_label.h"
#include "ui/theme.h"
#include "ui/tool_card.h"
#include "video_pipeline.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QRunnable>
#include <QScrollArea>
#include <QScrollBar>
#include <QThreadPool>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo::games {

namespace {

// Thumbnails are grabbed one at a time (each an ffmpeg run of up to 30 s), never on the GUI thread.
QThreadPool &thumb_pool()
{
    static QThreadPool pool;
    // A function-local static is initialised once, on the first call, so the limit is in place
    // before a caller gets the pool. With one thread, further grabs wait in the pool's queue.
    static const bool configured = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    Q_UNUSED(configured);
    return pool;
}

// Joins size and modification time, for example "2048|1700000000000". A file rewritten with
// another size or time gives a different stamp, which is how thumb_failed() notices that a retry
// is worthwhile.
QString file_stamp(const QString &path)
{
    const QFileInfo fi(path);
    return QString::number(fi.size()) + QLatin1Char('|') +
           QString::number(fi.lastModified().toMSecsSinceEpoch());
}

QString zone_qss()
{
    // The colours are read when the page is built and fixed into the string; the second argument
    // of each lookup is used when the palette lacks the key.
    const Palette pal = tc();
    return QStringLiteral("#GCRoot { background: transparent; }"
                          "QLabel[gcrole=\"title\"] { color: %1; font-size: 15px; font-weight: bold; }"
                          "QLabel[gcrole=\"sub\"] { color: %2; font-size: 9px; }")
        .arg(pal.value(QStringLiteral("text"), QStringLiteral("#333333")),
             pal.value(QStringLiteral("sub_text"), QStringLiteral("#888888")));
}

} // namespace

// ---- VideoCard --------------------------------------------------------------------------------------

VideoCard::VideoCard(const QJsonObject &item, const VzCategory &category, QWidget *parent)
    : QFrame(parent), m_item(item), m_category(category)
{
    setObjectName(QStringLiteral("VideoCard"));
    setFixedSize(category.card);
    setCursor(Qt::PointingHandCursor);
    setToolTip(plain_tooltip(json_string(item.value(QStringLiteral("title")))));
    set_highlighted(false);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(2, 2, 2, 2);
    m_picture = new QLabel(this);
    m_picture->setObjectName(QStringLiteral("VideoCardPicture"));
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setStyleSheet(QStringLiteral("QLabel { background: #1a1a1a; border-radius: 6px; color: #888;"
                                            " font-size: 32px; }"));
    lay->addWidget(m_picture);
    // Must come after m_picture is created, since set_cover() writes to it. It passes the item's
    // own "cover_local" back in to start the first load.
    set_cover(cover());
}

void VideoCard::set_highlighted(bool on)
{
    // The border is 2 px wide in both states. When off it has the card's background colour, so
    // marking a card changes the colour without moving the picture.
    setStyleSheet(
        QStringLiteral("#VideoCard { background: #2a2a2a; border-radius: 8px; border: 2px solid %1; }")
            .arg(on ? tc().value(QStringLiteral("accent"), QStringLiteral("#4CAF50"))
                    : QStringLiteral("#2a2a2a")));
}

void VideoCard::set_cover(const QString &path)
{
    // The path goes into the item before the load starts, because the callback below compares it
    // with cover() to tell whether its result is still wanted.
    m_item.insert(QStringLiteral("cover_local"), path);
    const QFileInfo fi(path);
    if (path.isEmpty() || !fi.isFile() || fi.size() <= 500) {
        m_has_picture = false;
        m_picture->setPixmap(QPixmap());
        m_picture->setText(QStringLiteral("🎬"));
        return;
    }
    // Until the new image arrives the card keeps what it was showing; m_has_picture turns true
    // only once a decoded image is set.
    load_image_async(m_picture, path, m_category.thumb, ImageFit::KeepAspect,
                     [this, path](const QImage &img) {
                         // If the cover was changed from A to B while A was loading, A's late
                         // result is dropped here. An image that failed to decode leaves the card
                         // as it was.
                         if (img.isNull() || cover() != path)
                             return;
                         m_has_picture = true;
                         m_picture->setText(QString());
                         m_picture->setPixmap(QPixmap::fromImage(img));
                     });
}

void VideoCard::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing outside the card cancels the click. The signal runs its directly connected slots
    // before the base handler below, so a slot must not delete the card on the spot.
    if (e->button() == Qt::LeftButton && rect().contains(e->pos()))
        emit clicked(m_item);
    QFrame::mouseReleaseEvent(e);
}

// ---- VideoRow ---------------------------------------------------------------------------------------

VideoRow::VideoRow(const VzCategory &category, QWidget *parent) : QWidget(parent), m_category(category)
{
    setObjectName(QStringLiteral("VideoRow"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(new SectionTitle(category.title, QString(), this));
    m_view = new QScrollArea(this);
    m_view->setFrameShape(QFrame::NoFrame);
    // The bar is hidden, not gone: tick() still uses its value and maximum to move the strip.
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setFixedHeight(category.card.height() + 4 + 20);
    m_view->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    m_strip = new QWidget;
    m_strip->setObjectName(QStringLiteral("VideoStrip"));
    m_strip->setStyleSheet(QStringLiteral("#VideoStrip { background: transparent; }"));
    // The extra 4 px are the strip layout's top and bottom margins of 2 px each.
    m_strip->setFixedHeight(category.card.height() + 4);
    m_strip_layout = new QHBoxLayout(m_strip);
    m_strip_layout->setContentsMargins(0, 2, 0, 2);
    m_strip_layout->setSpacing(10);
    // This stretch stays last in the layout and pushes the cards to the left; set_items() inserts
    // in front of it.
    m_strip_layout->addStretch(1);
    // The scroll area takes ownership of the strip here. It is not set to resize its widget, so
    // set_items() has to size the strip itself.
    m_view->setWidget(m_strip);
    v->addWidget(m_view);
    m_timer = new QTimer(this);
    // One pixel every 40 ms makes about 25 pixels a second. The timer is started by showEvent(),
    // not here.
    m_timer->setInterval(40);
    connect(m_timer, &QTimer::timeout, this, &VideoRow::tick);
}

void VideoRow::set_items(const QJsonArray &items, std::function<void(const QJsonObject &)> on_click)
{
    // The old cards are deleted at once, which also takes them out of the layout. A VideoCard
    // pointer kept across a reload must therefore be a QPointer.
    qDeleteAll(m_cards);
    m_cards.clear();
    for (const QJsonValue &v : items) {
        const QJsonObject o = v.toObject();
        // The rows were read on a worker thread, so a file may have vanished since then; its item
        // gets no card.
        if (!QFileInfo(json_string(o.value(QStringLiteral("mp4")))).isFile())
            continue;
        auto *card = new VideoCard(o, m_category, m_strip);
        connect(card, &VideoCard::clicked, this, [on_click](const QJsonObject &item) {
            if (on_click)
                on_click(item);
        });
        // The number of cards so far is the position just before the trailing stretch, so the
        // cards keep the order of the items.
        m_strip_layout->insertWidget(m_cards.size(), card);
        m_cards << card;
    }
    const int shown = m_cards.size();
    // Each card takes its width plus the 10 px spacing. Three cards 200 wide give 3 * 210 + 20 =
    // 650; an empty row gives 20, raised to 200.
    m_strip->setMinimumWidth(qMax(shown * (m_category.card.width() + 10) + 20, 200));
    // A short row is widened to the viewport, which leaves tick() nothing to scroll.
    m_strip->resize(qMax(m_strip->minimumWidth(), m_view->viewport()->width()), m_strip->height());
}

// Built from the cards rather than from the list given to set_items(), so skipped items are absent
// and covers set later are included.
QJsonArray VideoRow::items() const
{
    QJsonArray out;
    for (VideoCard *c : m_cards)
        out.append(c->item());
    return out;
}

void VideoRow::tick()
{
    QScrollBar *bar = m_view->horizontalScrollBar();
    // A strip that fits stays still. With a 650 px strip in a 400 px viewport the maximum is 250,
    // so one pass takes 250 ticks, or 10 seconds, before the jump back to 0.
    if (m_strip->width() <= m_view->viewport()->width() || bar->maximum() <= 0)
        return;
    if (bar->value() >= bar->maximum())
        bar->setValue(0);
    else
        bar->setValue(bar->value() + 1);
}

void VideoRow::ensure_visible(VideoCard *card)
{
    m_view->ensureWidgetVisible(card, 10, 0);
}

void VideoRow::showEvent(QShowEvent *)
{
    // The timer runs only while the row is shown, so a hidden page does no scrolling work.
    m_timer->start();
}

void VideoRow::hideEvent(QHideEvent *)
{
    m_timer->stop();
}

// ---- VideoPlaylistDialog --------------------------------------------------------------------------------

VideoPlaylistDialog::VideoPlaylistDialog(const Playlist &playlist, QWidget *parent)
    : QDialog(parent), m_list(playlist), m_index(qMax(0, playlist.start))
{
    setObjectName(QStringLiteral("VideoPlaylistDialog"));
    // Closing deletes the dialog, so whoever keeps a pointer to it needs a QPointer, as the page
    // does with m_dialog.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlag(Qt::FramelessWindowHint);
    setWindowTitle(QStringLiteral("视频播放"));
    setStyleSheet(QStringLiteral("#VideoPlaylistDialog { background: black; }"));
    auto *v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    m_player = create_media_player(this);
    if (QWidget *w = m_player->video_widget(this)) {
        // The video must not take the keyboard focus, or Up, Down and Escape would not go to the
        // dialog's keyPressEvent() first.
        w->setFocusPolicy(Qt::NoFocus);
        w->setStyleSheet(QStringLiteral("background: black;"));
        v->addWidget(w, 1);
    } else {
        // Without a video widget the stretch takes its place and keeps the title line at the
        // bottom.
        v->addStretch(1);
    }
    m_title = plain_label(QString(), this);
    m_title->setObjectName(QStringLiteral("VideoPlaylistTitle"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setStyleSheet(QStringLiteral("color: #777; font-size: 11px; padding: 4px; background: black;"));
    v->addWidget(m_title);
    setFocusPolicy(Qt::StrongFocus);
    // Connected before the first play_index() below, so the end of each file leads to the next,
    // and after the last one to the first again.
    connect(m_player, &MediaPlayer::ended, this, &VideoPlaylistDialog::next);
    m_player->set_volume(80);
    if (!m_list.files.isEmpty())
        play_index(m_index);
}

VideoPlaylistDialog::~VideoPlaylistDialog() = default;

bool VideoPlaylistDialog::player_available() const
{
    return m_player && m_player->available();
}

void VideoPlaylistDialog::play_index(int index)
{
    const int n = m_list.files.size();
    // The modulo below needs a non-empty list. While closing, an "ended" signal or another call
    // must not start a new file.
    if (n == 0 || m_closing)
        return;
    // Wraps in both directions. With 5 files, index 5 becomes 0, and -1 becomes (-1 + 5) % 5 = 4;
    // adding n is needed because C++ gives a negative remainder for -1.
    m_index = ((index % n) + n) % n;
    m_title->setText(QStringLiteral("%1  (%2/%3)   ↑ 上一个 | ↓ 下一个 | ESC 关闭")
                         .arg(m_list.titles.value(m_index))
                         .arg(m_index + 1)
                         .arg(n));
    m_player->set_source(QUrl::fromLocalFile(m_list.files.at(m_index)));
    m_player->play();
}

void VideoPlaylistDialog::next()
{
    play_index(m_index + 1);
}

void VideoPlaylistDialog::previous()
{
    play_index(m_index - 1);
}

void VideoPlaylistDialog::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Up:
        previous();
        return;
    case Qt::Key_Down:
        next();
        return;
    case Qt::Key_Escape:
        // Escape is handled here instead of by QDialog, so that playback stops before the window
        // goes. The flag makes a repeated Escape do nothing during the 150 ms wait.
        if (!m_closing) {
            m_closing = true;
            m_player->stop();
            QTimer::singleShot(150, this, &QDialog::close);
        }
        return;
    default:
        QDialog::keyPressEvent(e);
    }
}

// ---- VideoZonePage --------------------------------------------------------------------------------------

VideoZonePage::VideoZonePage(const NavItemPtr &nav, const QString &box_dir, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_box(box_dir)
{
    setObjectName(QStringLiteral("VideoZonePage"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *root = new QWidget;
    root->setObjectName(QStringLiteral("GCRoot"));
    root->setStyleSheet(zone_qss());
    // In the scroll area before the rows are added: a filled tree moved there would be styled twice.
    m_scroll->setWidget(root);
    auto *v = new QVBoxLayout(root);
    v->setContentsMargins(20, 8, 20, 24);
    v->setSpacing(10);
    // The row widgets are made once, in table order, and live as long as the page; later loads
    // only refill their cards.
    for (const VzCategory &c : vz_categories()) {
        auto *row = new VideoRow(c, root);
        m_rows << row;
        v->addWidget(row);
    }
    v->addStretch(1);
    outer->addWidget(m_scroll, 1);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("VideoZoneStatus"));
    m_status->setStyleSheet(QStringLiteral("color: %1; font-size: 11px; padding: 4px 10px;")
                                .arg(tc().value(QStringLiteral("sub_text"), QStringLiteral("#888888"))));
    outer->addWidget(m_status);

    m_reload = new QTimer(this);
    m_reload->setSingleShot(true);
    connect(m_reload, &QTimer::timeout, this, &VideoZonePage::load_rows);
    auto &events = TranscodeQueueEvents::instance();
    connect(&events, &TranscodeQueueEvents::progress, this, [this](const QString &text) {
        m_status->setText(text);
        // The end of the queue is recognised by this phrase in the status text, so the wording
        // must stay in step with what the queue sends.
        if (text.contains(QStringLiteral("全部转码完成")))
            schedule_reload(1200);
    });
    connect(&events, &TranscodeQueueEvents::item_done, this,
            [this](const QString &, const QString &, const QString &) {
                // A hidden page can skip this, because showEvent() loads the rows again when it
                // comes back.
                if (isVisible())
                    schedule_reload(1500);
            });
    load_rows();
    m_refresh = new QTimer(this);
    m_refresh->setInterval(3000);
    connect(m_refresh, &QTimer::timeout, this, &VideoZonePage::refresh);
    m_refresh->start();
}

VideoZonePage::~VideoZonePage() = default;

VideoRow *VideoZonePage::row(const QString &scode) const
{
    for (VideoRow *r : m_rows)
        if (r->category().scode == scode)
            return r;
    return nullptr;
}

void VideoZonePage::schedule_reload(int ms)
{
    // A pending reload is not pushed back. Videos finished at 0 ms and 1000 ms share the load at
    // 1500 ms, and a steady run of finished videos cannot delay it for ever.
    if (!m_reload->isActive())
        m_reload->start(ms);
}

void VideoZonePage::showEvent(QShowEvent *)
{
    // The constructor has already started a load, so the first show does not start a second one.
    if (m_shown_once)
        load_rows();
    m_shown_once = true;
}

void VideoZonePage::load_rows()
{
    // Raised on the GUI thread for each load. If load 2 starts before load 1 has delivered, load 1
    // no longer matches and its rows are ignored.
    const int generation = ++m_load_generation;
    QPointer<VideoZonePage> self(this);
    const QString box = m_box;
    QThreadPool::globalInstance()->start(QRunnable::create([self, box, generation] {
        const VideoRows rows = read_video_rows(box);
        if (!QCoreApplication::instance())
            return;
        // Posted to the application object because the page may be gone by now. The QPointer is
        // tested only inside the posted call, on the GUI thread where the page is deleted.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, rows, generation] {
                // Only the newest load is shown; an older one finishing late is dropped.
                if (self && generation == self->m_load_generation)
                    self->apply_rows(rows);
            },
            Qt::QueuedConnection);
    }));
}

void VideoZonePage::apply_rows(const VideoRows &rows)
{
    QPointer<VideoZonePage> self(this);
    for (const auto &r : rows.rows) {
        VideoRow *target = row(r.first);
        if (!target)
            continue;
        target->set_items(r.second, [self](const QJsonObject &item) {
            if (self)
                self->play(item);
        });
        for (VideoCard *card : target->cards()) {
            const QString mp4 = json_string(card->item().value(QStringLiteral("mp4")));
            // Only a playable MP4 without a cover is worth a grab. The request merely queues work,
            // so the card list does not change during this loop.
            if (card->cover().isEmpty() && zone_video_ready(mp4))
                request_thumb(mp4);
        }
    }
    // Counted before the signal, so a slot that reads loads_done() already sees this load.
    ++m_loads_done;
    emit rows_loaded();
}

bool VideoZonePage::thumb_failed(const QString &mp4) const
{
    // The key must be checked as well as the stamp, since value() gives an empty string for a file
    // that never failed. A changed file no longer matches and may be tried again.
    return m_thumb_failures.contains(mp4) && m_thumb_failures.value(mp4) == file_stamp(mp4);
}

void VideoZonePage::request_thumb(const QString &mp4)
{
    // Reloads and the 3-second refresh ask for the same file repeatedly; this lets one grab per
    // file wait or run, and skips files that failed unchanged.
    if (m_thumbs_running.contains(mp4) || thumb_failed(mp4))
        return;
    m_thumbs_running.insert(mp4);
    QPointer<VideoZonePage> self(this);
    thumb_pool().start(QRunnable::create([self, mp4] {
        const QString thumb = vz_thumb_path(mp4);
        // The grab counts only if it reports success and the resulting file also passes the size
        // test.
        const bool ok = generate_thumbnail(mp4, thumb) && vz_thumb_ready(thumb);
        if (!QCoreApplication::instance())
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, mp4, ok] {
                if (self)
                    self->thumb_done(mp4, ok);
            },
            Qt::QueuedConnection);
    }));
}

void VideoZonePage::thumb_done(const QString &mp4, bool ok)
{
    m_thumbs_running.remove(mp4);
    if (!ok) {
        m_thumb_failures.insert(mp4, file_stamp(mp4));
    } else {
        m_thumb_failures.remove(mp4);
        const QString thumb = vz_thumb_path(mp4);
        // Cards are looked up by MP4 path because a reload may have replaced them while the grab
        // ran. Cards that already have this cover are not loaded again.
        for (VideoRow *r : qAsConst(m_rows))
            for (VideoCard *c : r->cards())
                if (json_string(c->item().value(QStringLiteral("mp4"))) == mp4 && c->cover() != thumb)
                    c->set_cover(thumb);
    }
    emit thumb_finished(mp4, ok);
}

void VideoZonePage::refresh()
{
    if (!isVisible())
        return;
    for (VideoRow *r : qAsConst(m_rows)) {
        for (VideoCard *c : r->cards()) {
            const QString mp4 = json_string(c->item().value(QStringLiteral("mp4")));
            if (!c->cover().isEmpty() || !zone_video_ready(mp4))
                continue;
            const QString thumb = vz_thumb_path(mp4);
            if (vz_thumb_ready(thumb))
                c->set_cover(thumb); // made meanwhile (by the queue): only the picture changes
            else
                request_thumb(mp4);
        }
    }
}

void VideoZonePage::play(const QJsonObject &item)
{
    const QString mp4 = json_string(item.value(QStringLiteral("mp4")));
    // The category comes from the first card with the same MP4, and is empty if no card has it. It
    // is needed only to queue the conversion below.
    const QString scode = [&] {
        for (VideoRow *r : qAsConst(m_rows))
            for (VideoCard *c : r->cards())
                if (json_string(c->item().value(QStringLiteral("mp4"))) == mp4)
                    return r->category().scode;
        return QString();
    }();
    if (!zone_video_ready(mp4)) {
        auto *box = new QMessageBox(QMessageBox::Information, QStringLiteral("提示"),
                                    QStringLiteral("视频正在后台转码中，请稍后再试…"), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // open() returns at once, unlike exec(), so the video is queued while the notice is still
        // on screen.
        box->open();
        emit notice_shown(box);
        const QString address = json_string(item.value(QStringLiteral("video_url")));
        enqueue_transcode(address, scode, json_string(item.value(QStringLiteral("id"))), mp4);
        return;
    }
    QList<QJsonArray> rows;
    for (VideoRow *r : qAsConst(m_rows))
        rows << r->items();
    const Playlist list = build_playlist(rows, item);
    if (list.start < 0)
        return;
    auto *dialog = new VideoPlaylistDialog(list, window());
    // This dialog was never shown, so it is deleted directly instead of through close().
    if (!dialog->player_available()) {
        // Without Qt Multimedia the system's own player takes the file.
        delete dialog;
        platform::current().open_url(QUrl::fromLocalFile(mp4));
        return;
    }
    // An earlier playlist is closed before the new one takes its place, so two do not play
    // together. The QPointer is null if that dialog has already gone.
    if (m_dialog)
        m_dialog->close();
    m_dialog = dialog;
    show_full_screen(dialog);
    dialog->activateWindow();
    dialog->setFocus();
}

VideoCard *VideoZonePage::find_card(const QString &scode, const QString &id) const
{
    for (VideoRow *r : m_rows) {
        // An empty category number searches every row; the first card with the id wins.
        if (!scode.isEmpty() && r->category().scode != scode)
            continue;
        for (VideoCard *c : r->cards())
            if (json_string(c->item().value(QStringLiteral("id"))) == id)
                return c;
    }
    return nullptr;
}

void VideoZonePage::select_item_by_id(const QString &scode, const QString &id)
{
    VideoCard *card = find_card(scode, id);
    if (!card)
        return;
    for (VideoRow *r : qAsConst(m_rows)) {
        // The loop runs over the cards of all rows, so a mark left by an earlier selection is
        // removed.
        for (VideoCard *c : r->cards())
            c->set_highlighted(c == card);
        if (r->cards().contains(card)) {
            // Two scroll areas are involved: the row moves sideways to the card, then the page
            // moves up or down to the row.
            r->ensure_visible(card);
            m_scroll->ensureWidgetVisible(r);
        }
    }
    // A reload within the 2.5 seconds deletes the card, and the QPointer then turns the delayed
    // unmarking into a no-op.
    QPointer<VideoCard> c(card);
    QTimer::singleShot(2500, this, [c] {
        if (c)
            c->set_highlighted(false);
    });
}

void VideoZonePage::open_item_by_id(const QString &scode, const QString &id)
{
    // Works on the cards present now: before the first load has been applied, or with an unknown
    // id, nothing happens.
    if (VideoCard *card = find_card(scode, id))
        play(card->item());
}

} // namespace vexlo::games
