// The shared music player (see music_player.h).
#include "music_player.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLabel>
#include <QLinearGradient>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>

namespace vexlo::games {

namespace {

// The list holds QPointers, which turn null when an engine is destroyed, so engines need not sign
// off. It has no lock; touch it only from the thread the engines live in.
QList<QPointer<MusicEngine>> &zone_engines()
{
    static QList<QPointer<MusicEngine>> list;
    return list;
}

bool is_address(const QString &data)
{
    return data.startsWith(QLatin1String("http://")) || data.startsWith(QLatin1String("https://"));
}

} // namespace

MusicFlavor zone_flavor()
{
    return MusicFlavor{QStringLiteral("加载中…"), QStringLiteral("缓冲中…"), true, true};
}

MusicFlavor box_flavor()
{
    return MusicFlavor{QStringLiteral("加载中..."), QStringLiteral("缓冲中..."), false, false};
}

// Skips the null entries of destroyed engines; those are removed for good when the next zone
// engine is constructed.
QList<MusicEngine *> live_zone_engines()
{
    QList<MusicEngine *> out;
    for (const QPointer<MusicEngine> &e : qAsConst(zone_engines()))
        if (e)
            out.append(e.data());
    return out;
}

MusicEngine::MusicEngine(const MusicControls &controls, const MusicFlavor &flavor,
                         const QString &content_base, const QString &box_dir, QObject *parent)
    : QObject(parent), m_c(controls), m_flavor(flavor), m_base(content_base), m_box(box_dir),
      m_cancel(std::make_shared<std::atomic_bool>(false))
{
    m_player = create_media_player(this);
    // m_player may be null or present but unusable. Methods that start playback test m_available
    // first, while pause() and set_volume() must also work without a player.
    m_available = m_player && m_player->available();
    if (m_flavor.zone) {
        auto &list = zone_engines();
        list.erase(
            std::remove_if(list.begin(), list.end(), [](const QPointer<MusicEngine> &e) { return !e; }),
            list.end());
        list.append(this);
    }
    m_lyric_timer.setInterval(MUSIC_LYRIC_INTERVAL_MS);
    m_poll.setInterval(MUSIC_POLL_INTERVAL_MS);
    m_skip.setSingleShot(true);
    m_skip.setInterval(MUSIC_SKIP_DELAY_MS);
    connect(&m_lyric_timer, &QTimer::timeout, this, &MusicEngine::follow_lyrics);
    connect(&m_poll, &QTimer::timeout, this, &MusicEngine::poll_end);
    // The delay started by failed() ends here. The mode is read now, not when the failure
    // happened, so switching online mode in between takes effect.
    connect(&m_skip, &QTimer::timeout, this, [this] {
        if (m_online)
            fetch_online();
        else
            advance();
    });
    if (m_player)
        connect(m_player, &MediaPlayer::error, this, [this](const QString &text) {
            // failed() clears m_file, so further errors reported for the same broken source are
            // ignored and do not count as more failures.
            if (m_file.isEmpty())
                return;
            failed(QStringLiteral("加载失败: ") + (text.isEmpty() ? QFileInfo(m_file).fileName() : text));
        });

    if (m_c.volume) {
        m_c.volume->setRange(0, 100);
        // The value is set before the signal is connected, so the slider's first value does not
        // run set_volume.
        m_c.volume->setValue(m_volume);
        connect(m_c.volume, &QSlider::valueChanged, this, &MusicEngine::set_volume);
    }
    if (m_c.play)
        connect(m_c.play, &QPushButton::clicked, this, &MusicEngine::toggle);
    if (m_c.next)
        connect(m_c.next, &QPushButton::clicked, this, &MusicEngine::next);
    // Once take_over has set m_copy, flipping the button only changes the mode; without it,
    // switching on also fetches a track at once.
    if (m_c.online)
        connect(m_c.online, &QPushButton::toggled, this, [this](bool on) { set_online(on, !m_copy); });
    if (m_c.list) {
        m_c.list->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(m_c.list, &QListWidget::customContextMenuRequested, this, &MusicEngine::show_menu);
        connect(m_c.list, &QListWidget::itemDoubleClicked, this,
                [this](QListWidgetItem *item) { play_row(m_c.list->row(item)); });
    }
    if (!m_available)
        set_title(QStringLiteral("多媒体不可用"));
}

MusicEngine::~MusicEngine()
{
    // The jobs hold their own shared_ptr to this flag, so it outlives the engine. A result already
    // queued finds its QPointer null and does nothing.
    m_cancel->store(true);
    for (JobThread &t : m_threads)
        abandon_thread(std::move(t));
}

QList<MusicEntry> MusicEngine::entries() const
{
    QList<MusicEntry> out;
    if (!m_c.list)
        return out;
    for (int i = 0; i < m_c.list->count(); ++i) {
        const QListWidgetItem *it = m_c.list->item(i);
        out.append(MusicEntry{it->text(), it->data(MUSIC_DATA_ROLE).toString(),
                              it->data(MUSIC_NAME_ROLE).toString()});
    }
    return out;
}

void MusicEngine::set_title(const QString &text)
{
    if (m_c.title) {
        m_c.title->setTextFormat(Qt::PlainText); // track names come from servers and file names
        m_c.title->setText(text);
    }
}

void MusicEngine::set_play_text(bool playing)
{
    if (m_c.play)
        m_c.play->setText(playing ? QStringLiteral("⏸") : QStringLiteral("▶"));
}

// Rows without data are lyric lines: the empty role is how playback, row_of and next_playable_row
// tell them from tracks.
QListWidgetItem *MusicEngine::make_item(const QString &text, const QString &data, const QString &name)
{
    auto *item = new QListWidgetItem(text);
    if (!data.isEmpty())
        item->setData(MUSIC_DATA_ROLE, data);
    if (!name.isEmpty())
        item->setData(MUSIC_NAME_ROLE, name);
    if (m_flavor.centre_entries)
        item->setTextAlignment(Qt::AlignCenter);
    return item;
}

void MusicEngine::set_online(bool on, bool fetch)
{
    m_online = on;
    if (m_c.online && m_c.online->isChecked() != on) {
        // Without the blocker, setChecked would emit toggled, and the handler from the constructor
        // would call back into here and could start a fetch the caller did not ask for.
        const QSignalBlocker block(m_c.online);
        m_c.online->setChecked(on);
    }
    if (on && fetch)
        fetch_online();
}

void MusicEngine::fetch_online()
{
    // One request at a time: pressing the button repeatedly while one is on its way changes
    // nothing.
    if (!m_available || m_fetching)
        return;
    m_fetching = true;
    set_title(m_flavor.loading);
    // The worker gets copies of all it needs and never touches the engine. The generation lets
    // on_fetched recognise an answer that was asked for before a hand_over.
    const quint64 gen = m_generation;
    const QString base = m_base;
    auto cancel = m_cancel;
    QPointer<MusicEngine> self(this);
    prune_finished(m_threads);
    m_threads.emplace_back([base, cancel, self, gen] {
        const MusicAnswer answer = base.isEmpty() ? MusicAnswer{false, {}, {}, {}, QStringLiteral("加载失败")}
                                                  : fetch_random_track(base, cancel.get());
        // No answer is posted after cancelling. m_fetching does not stay stuck, because hand_over
        // clears it when it cancels.
        if (cancel->load())
            return;
        // The result goes through the event loop to qApp's thread, because the engine and its
        // widgets may be used only there. The QPointer is tested there too, right before use.
        QMetaObject::invokeMethod(
            qApp,
            [self, gen, answer] {
                if (self)
                    self->on_fetched(gen, answer);
            },
            Qt::QueuedConnection);
    });
}

void MusicEngine::on_fetched(quint64 generation, const MusicAnswer &answer)
{
    // Tested before m_fetching is cleared: the flag may by now belong to a newer request, which a
    // late answer must not mark as finished.
    if (generation != m_generation)
        return; // handed over meanwhile: the other player goes on
    m_fetching = false;
    // A failed fetch changes the title only; the list and a track that is playing stay as they
    // are.
    if (!answer.ok) {
        set_title(answer.error.isEmpty() ? QStringLiteral("加载失败") : answer.error);
        return;
    }
    set_title(answer.name);
    emit background_wanted();
    m_lyrics = parse_lrc(answer.lyric);
    m_lyrics_track = answer.url;
    m_lyric_timer.stop();
    // The new track replaces the previous online track's lines; the user's local files stay listed
    // (after the lyrics, whose rows follow the lyric times).
    QList<MusicEntry> local;
    // The entries are copied out before clear(), which deletes the items. Lyric lines have no data
    // and the old online track has an address, so both drop out.
    for (const MusicEntry &e : entries())
        if (!e.data.isEmpty() && !is_address(e.data))
            local.append(e);
    m_c.list->clear();
    if (m_lyrics.isEmpty()) {
        m_c.list->addItem(make_item(QStringLiteral("🎵 ") + answer.name, QString(), QString()));
    } else {
        for (const LrcLine &l : qAsConst(m_lyrics))
            m_c.list->addItem(make_item(l.second, QString(), QString()));
    }
    // Row 0 serves as both the first lyric line and the track's entry. With 3 lyric lines and 2
    // local files, rows 0 to 2 are lyrics, row 0 carries the address, and rows 3 and 4 are the
    // files.
    QListWidgetItem *first = m_c.list->item(0);
    first->setData(MUSIC_DATA_ROLE, answer.url);
    first->setData(MUSIC_NAME_ROLE, answer.name);
    for (const MusicEntry &e : qAsConst(local))
        m_c.list->addItem(make_item(e.text, e.data, e.name));
    m_c.list->setCurrentRow(0);
    emit entries_changed();
    play_current();
}

void MusicEngine::toggle()
{
    if (!m_available)
        return;
    if (m_playing) {
        pause();
        return;
    }
    // Resuming needs a loaded file that is really paused. After a failure m_file is empty, and
    // after the end of a track the state is Stopped, so both fall through to a fresh start below.
    if (!m_file.isEmpty() && m_player->state() == MediaPlayer::State::Paused) {
        m_player->play();
        m_playing = true;
        set_play_text(true);
        m_poll.start();
        // Lyrics of an online track stay in m_lyrics while a local file plays; the timer runs only
        // when the loaded entry is the one they belong to.
        if (!m_lyrics.isEmpty() && m_file_entry == m_lyrics_track)
            m_lyric_timer.start();
        return;
    }
    if (m_c.list->count() == 0) {
        if (m_online)
            fetch_online();
        return;
    }
    if (m_c.list->currentRow() < 0)
        m_c.list->setCurrentRow(0);
    play_current();
}

void MusicEngine::pause()
{
    // hand_over calls this without a usable player too; m_playing is true only after a successful
    // start, so m_player is not touched then.
    if (m_playing)
        m_player->pause();
    m_playing = false;
    // Clearing this keeps poll_end from taking the interruption for the natural end of the track.
    m_was_playing = false;
    set_play_text(false);
    m_poll.stop();
    m_lyric_timer.stop();
}

void MusicEngine::play_row(int row)
{
    // The row may come from a context menu that was open while the list was refilled, so its range
    // is checked again here.
    if (!m_available || !m_c.list || row < 0 || row >= m_c.list->count())
        return;
    const QString data = m_c.list->item(row)->data(MUSIC_DATA_ROLE).toString();
    m_c.list->setCurrentRow(row);
    // A double-click on another track plays it; on the playing one (or a lyric line) it toggles.
    if (!data.isEmpty() && data != m_file_entry) {
        pause();
        play_current();
        return;
    }
    toggle();
}

void MusicEngine::play_current()
{
    QListWidgetItem *item = m_c.list->currentItem();
    if (!item)
        return;
    const QString data = item->data(MUSIC_DATA_ROLE).toString();
    if (data.isEmpty())
        return; // a lyric line is not a track
    // For an online track with lyrics the row's text is the first lyric line, so the stored name
    // is preferred as the title.
    const QString name = item->data(MUSIC_NAME_ROLE).toString().isEmpty()
                             ? item->text()
                             : item->data(MUSIC_NAME_ROLE).toString();
    if (!is_address(data)) {
        if (!QFileInfo(data).isFile()) {
            // Remembered as the entry in turn, so that moving on goes past it.
            m_file_entry = data;
            failed(QStringLiteral("加载失败: ") + QFileInfo(data).fileName());
            return;
        }
        start_media(data, data, name);
        return;
    }
    // Looked up on every start, so a track downloaded earlier plays without a request.
    const QString cached = music_cache_path(m_box, data);
    if (usable_cached_track(cached)) {
        start_media(cached, data, name);
        return;
    }
    if (m_buffering)
        return;
    // The old track does not go on under the new one's download.
    if (m_playing)
        pause();
    m_buffering = true;
    set_title(m_flavor.buffering);
    const quint64 gen = m_generation;
    const QString base = m_base;
    const QString box = m_box;
    auto cancel = m_cancel;
    QPointer<MusicEngine> self(this);
    prune_finished(m_threads);
    m_threads.emplace_back([base, box, cancel, self, gen, data, cached] {
        const TrackDownload result = download_track(data, cached, base, cancel.get());
        // Pruning comes after the file is complete and runs on the worker because it blocks; the
        // new track is passed as the one to keep.
        if (result.ok)
            prune_music_cache(box, cached);
        if (cancel->load())
            return;
        QMetaObject::invokeMethod(
            qApp,
            [self, gen, data, result] {
                if (self)
                    self->on_downloaded(gen, data, result);
            },
            Qt::QueuedConnection);
    });
}

void MusicEngine::on_downloaded(quint64 generation, const QString &entry, const TrackDownload &result)
{
    if (generation != m_generation)
        return;
    m_buffering = false;
    if (!result.ok) {
        // The failed address becomes the current entry, so that advance() starts from it and does
        // not try it again straight away.
        m_file_entry = entry;
        failed(QStringLiteral("下载失败: ") + result.error);
        return;
    }
    // Rows may have shifted during the download, so the entry is found again by its address and
    // not by a remembered row.
    const int row = row_of(entry);
    if (row < 0)
        return; // removed while it downloaded
    QListWidgetItem *item = m_c.list->item(row);
    const QString name = item->data(MUSIC_NAME_ROLE).toString().isEmpty()
                             ? item->text()
                             : item->data(MUSIC_NAME_ROLE).toString();
    start_media(result.path, entry, name);
}

// file is what the player opens, entry is the list data it belongs to. They are equal for a local
// file; for an online track they are the cached path and the address.
void MusicEngine::start_media(const QString &file, const QString &entry, const QString &title)
{
    // A skip still pending from an earlier failure would otherwise replace this track shortly
    // after it starts.
    m_skip.stop();
    m_file = file;
    m_file_entry = entry;
    m_player->set_source(QUrl::fromLocalFile(file));
    m_player->set_volume(m_volume);
    m_player->play();
    m_playing = true;
    // The player may report Stopped while it loads. poll_end accepts an end only after it has seen
    // Playing, so the flag starts as false for each track.
    m_was_playing = false;
    set_play_text(true);
    set_title(title);
    m_poll.start();
    if (!m_lyrics.isEmpty() && entry == m_lyrics_track)
        m_lyric_timer.start();
    else
        m_lyric_timer.stop();
    emit background_wanted();
}

void MusicEngine::failed(const QString &text)
{
    // Say so, then move on; a list where nothing plays stops after one round.
    m_player->stop();
    m_playing = false;
    m_was_playing = false;
    m_poll.stop();
    m_lyric_timer.stop();
    set_play_text(false);
    set_title(text);
    m_file.clear();
    ++m_failures;
    int playable = 0;
    // Only rows with data count, so lyric lines do not lengthen the round.
    for (int i = 0; i < m_c.list->count(); ++i)
        playable += m_c.list->item(i)->data(MUSIC_DATA_ROLE).toString().isEmpty() ? 0 : 1;
    // Moving on means another online track, or another entry of the list (not the same one again).
    if ((m_online || playable > 1) && m_failures < qMax(3, playable))
        m_skip.start();
}

int MusicEngine::row_of(const QString &data) const
{
    // Lyric lines have empty data, and m_file_entry is empty before the first track; without this
    // test the two would match. If the data is listed twice, the first row is returned.
    if (data.isEmpty())
        return -1;
    for (int i = 0; i < m_c.list->count(); ++i)
        if (m_c.list->item(i)->data(MUSIC_DATA_ROLE).toString() == data)
            return i;
    return -1;
}

int MusicEngine::next_playable_row(int from) const
{
    const int n = m_c.list->count();
    for (int k = 1; k <= n; ++k) {
        // From row 2 of 4 the order is 3, 0, 1, 2: the starting row comes last, so a single track
        // follows itself. With from = -1 the search begins at row 0. An empty list never reaches
        // the division.
        const int row = ((from + k) % n + n) % n;
        if (!m_c.list->item(row)->data(MUSIC_DATA_ROLE).toString().isEmpty())
            return row;
    }
    return -1;
}

void MusicEngine::advance()
{
    if (m_c.list->count() == 0)
        return;
    // The search starts at the entry that was played, because the selection may have been moved by
    // the user meanwhile. The selection is used only when that entry has left the list.
    int from = row_of(m_file_entry);
    if (from < 0)
        from = m_c.list->currentRow();
    const int row = next_playable_row(from);
    if (row < 0)
        return;
    m_c.list->setCurrentRow(row);
    play_current();
}

void MusicEngine::next()
{
    if (!m_available)
        return;
    if (m_online) {
        fetch_online();
        return;
    }
    if (m_c.list->count() == 0)
        return;
    int from = row_of(m_file_entry);
    if (from < 0)
        from = m_c.list->currentRow();
    const int row = next_playable_row(from);
    if (row < 0)
        return;
    m_c.list->setCurrentRow(row);
    if (m_playing) {
        // Stops the sound, the timers and the end detection of the old track before the newly
        // selected row is started.
        pause();
        play_current();
    }
}

void MusicEngine::poll_end()
{
    if (!m_playing) {
        m_was_playing = false;
        return;
    }
    const MediaPlayer::State st = m_player->state();
    // A position above zero proves that something plays, which ends the run of failures counted by
    // failed().
    if (m_player->position() > 0)
        m_failures = 0;
    // The end is a change from Playing on the previous tick to Stopped now, with a known duration.
    // A source that never got going therefore does not count as finished.
    if (st == MediaPlayer::State::Stopped && m_was_playing && m_player->duration() > 0) {
        m_playing = false;
        m_was_playing = false;
        set_play_text(false);
        m_poll.stop();
        m_lyric_timer.stop();
        if (m_online)
            fetch_online();
        else
            advance();
        return;
    }
    m_was_playing = st == MediaPlayer::State::Playing;
}

void MusicEngine::follow_lyrics()
{
    if (!m_playing || m_lyrics.isEmpty() || m_file_entry != m_lyrics_track)
        return;
    const double pos = double(m_player->position()) / 1000.0;
    int line = -1;
    for (int i = 0; i < m_lyrics.size() && m_lyrics.at(i).first <= pos; ++i)
        line = i;
    // Lyric index and row are the same number, as on_fetched lists the lyrics first. The upper
    // test covers a list that has become shorter.
    if (line < 0 || line >= m_c.list->count())
        return;
    if (m_c.list->currentRow() != line)
        m_c.list->setCurrentRow(line);
    m_c.list->scrollToItem(m_c.list->item(line), QAbstractItemView::PositionAtCenter);
}

void MusicEngine::add_local_files(const QStringList &paths)
{
    int added = 0;
    for (const QString &p : paths) {
        if (p.isEmpty())
            continue;
        // The files are not opened or checked here; play_current tests whether a file exists when
        // its turn comes.
        m_c.list->addItem(make_item(QFileInfo(p).fileName(), QDir::cleanPath(p), QFileInfo(p).fileName()));
        ++added;
    }
    if (!added)
        return;
    // This selects a row without starting it. If nothing is selected, toggle() picks row 0 itself.
    if (m_flavor.zone ? m_c.list->currentRow() < 0 : m_c.list->count() == 1)
        m_c.list->setCurrentRow(0);
    emit entries_changed();
}

void MusicEngine::remove_row(int row)
{
    if (row < 0 || row >= m_c.list->count())
        return;
    // The playing track goes on; only its entry leaves the list.
    delete m_c.list->takeItem(row);
    emit entries_changed();
}

bool MusicEngine::select_entry(const QString &data)
{
    const int row = row_of(data);
    if (row < 0)
        return false;
    m_c.list->setCurrentRow(row);
    m_c.list->scrollToItem(m_c.list->item(row), QAbstractItemView::PositionAtCenter);
    return true;
}

void MusicEngine::set_volume(int volume)
{
    // An input of 150 becomes 100. The value is kept even without a player, and start_media
    // applies it to each new source.
    m_volume = qBound(0, volume, 100);
    if (m_c.volume && m_c.volume->value() != m_volume) {
        // Prevents the corrected slider value from calling set_volume a second time.
        const QSignalBlocker block(m_c.volume);
        m_c.volume->setValue(m_volume);
    }
    if (m_player)
        m_player->set_volume(m_volume);
}

void MusicEngine::open_file_chooser(QWidget *parent, const QString &start_dir)
{
    auto *dlg = new QFileDialog(parent, QStringLiteral("选择音乐"), start_dir);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setFileMode(QFileDialog::ExistingFiles);
    dlg->setNameFilters(
        {QStringLiteral("Audio (*.mp3 *.wav *.flac *.ogg *.m4a)"), QStringLiteral("All (*.*)")});
    QPointer<MusicEngine> self(this);
    connect(dlg, &QFileDialog::filesSelected, this, [self](const QStringList &files) {
        if (self)
            self->add_local_files(files);
    });
    // open() returns at once; the choice arrives later through the signal, and the dialog deletes
    // itself when it closes.
    dlg->open();
}

void MusicEngine::show_menu(const QPoint &pos)
{
    QListWidgetItem *item = m_c.list->itemAt(pos);
    if (!item)
        return;
    const int row = m_c.list->row(item);
    auto *menu = new QMenu(m_c.list);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu->addAction(QStringLiteral("▶ 播放")), &QAction::triggered, this,
            [this, row] { play_row(row); });
    if (m_online)
        connect(menu->addAction(QStringLiteral("🔄 换一曲")), &QAction::triggered, this,
                &MusicEngine::fetch_online);
    connect(menu->addAction(QStringLiteral("🗑️ 删除")), &QAction::triggered, this, [this, item] {
        // The list may have been refilled while the menu was open: only a still-listed entry goes.
        for (int r = 0; r < m_c.list->count(); ++r)
            if (m_c.list->item(r) == item)
                remove_row(r);
    });
    menu->popup(m_c.list->viewport()->mapToGlobal(pos));
}

MusicHandover MusicEngine::hand_over()
{
    MusicHandover s;
    s.online = m_online;
    s.volume = m_volume;
    s.lyrics = m_lyrics;
    s.lyrics_track = m_lyrics_track;
    s.entries = entries();
    s.current_row = m_c.list ? m_c.list->currentRow() : -1;
    s.title = m_c.title ? m_c.title->text() : QString();
    // A file that has vanished from the cache is left out, so the other player does not try to
    // load it.
    if (!m_file.isEmpty() && QFileInfo(m_file).isFile()) {
        s.file = m_file;
        s.file_entry = m_file_entry;
        s.position = m_player->position();
    }
    // These flags must be read before pause() and the resets below, which clear them.
    s.playing = m_playing;
    s.fetching = m_fetching;
    s.buffering = m_buffering;

    // From here on this player is quiet: no sound, no timers, and results still on their way are
    // dropped (their generation is over).
    pause();
    m_handed_off = true;
    m_skip.stop();
    m_fetching = false;
    m_buffering = false;
    ++m_generation;
    // The old jobs see their flag set, and the engine then gets a fresh one. Setting the same flag
    // back to false would let those jobs carry on.
    m_cancel->store(true);
    m_cancel = std::make_shared<std::atomic_bool>(false);
    return s;
}

void MusicEngine::take_over(const MusicHandover &s)
{
    m_copy = true;
    m_handed_off = false;
    // No fetch here: whether a request has to be repeated is decided at the end from s.fetching,
    // after the list and the track are restored.
    set_online(s.online, false);
    set_volume(s.volume);
    m_lyrics = s.lyrics;
    m_lyrics_track = s.lyrics_track;
    m_c.list->clear();
    for (const MusicEntry &e : s.entries)
        m_c.list->addItem(make_item(e.text, e.data, e.name));
    if (s.current_row >= 0 && s.current_row < m_c.list->count())
        m_c.list->setCurrentRow(s.current_row);
    if (m_available && !s.file.isEmpty() && QFileInfo(s.file).isFile()) {
        m_file = s.file;
        m_file_entry = s.file_entry;
        m_player->set_source(QUrl::fromLocalFile(s.file));
        m_player->set_volume(m_volume);
        // The position can only be set once the source is, and it comes before play() so that
        // playback continues from the same place.
        m_player->set_position(s.position);
        if (s.playing) {
            m_player->play();
            m_playing = true;
            m_was_playing = false;
            set_play_text(true);
            m_poll.start();
            if (!m_lyrics.isEmpty() && m_file_entry == m_lyrics_track) {
                m_lyric_timer.start();
                // Marks the current line immediately instead of waiting for the first timer tick.
                follow_lyrics();
            }
        } else {
            // Loaded and waiting at the same place: "▶" resumes there.
            m_player->pause();
        }
    }
    if (!s.title.isEmpty() && m_available)
        set_title(s.title);
    emit entries_changed();
    if (!m_available)
        return;
    // The jobs of the other player were cancelled, so the unfinished one is started again here.
    // play_current works from the row restored above and needs no download if the file has reached
    // the cache.
    if (s.fetching)
        fetch_online();
    else if (s.buffering)
        play_current();
}

// ---- MusicBackdrop ----

MusicBackdrop::MusicBackdrop(QWidget *parent)
    : QWidget(parent), m_cancel(std::make_shared<std::atomic_bool>(false))
{
}

MusicBackdrop::~MusicBackdrop()
{
    // Same scheme as in MusicEngine: the shared flag outlives this widget, and a queued picture
    // finds a null QPointer.
    m_cancel->store(true);
    for (JobThread &t : m_threads)
        abandon_thread(std::move(t));
}

void MusicBackdrop::pick_from(const QString &dir)
{
    auto cancel = m_cancel;
    QPointer<MusicBackdrop> self(this);
    prune_finished(m_threads);
    m_threads.emplace_back([dir, cancel, self] {
        QStringList files;
        const QFileInfoList infos = QDir(dir).entryInfoList(QDir::Files | QDir::Readable);
        for (const QFileInfo &fi : infos)
            if (is_background_picture(fi.fileName()))
                files.append(fi.absoluteFilePath());
        // An empty list has to leave here, because the random index below needs at least one file.
        // The present picture then stays.
        if (files.isEmpty() || cancel->load())
            return;
        QImageReader reader(files.at(int(QRandomGenerator::global()->bounded(quint32(files.size())))));
        reader.setAutoTransform(true);
        // Decoded at most screen-sized: it is stretched over the area anyway.
        const QSize size = reader.size();
        if (size.isValid() && (size.width() > 1920 || size.height() > 1080))
            reader.setScaledSize(size.scaled(1920, 1080, Qt::KeepAspectRatio));
        const QImage img = reader.read();
        if (img.isNull() || cancel->load())
            return;
        // The worker passes on a QImage, which may be used in any thread; the QPixmap is made in
        // set_picture, in qApp's thread.
        QMetaObject::invokeMethod(
            qApp,
            [self, img] {
                if (self)
                    self->set_picture(img);
            },
            Qt::QueuedConnection);
    });
}

void MusicBackdrop::set_picture(const QImage &image)
{
    if (image.isNull())
        return;
    m_picture = QPixmap::fromImage(image);
    update();
    emit picture_changed();
}

void MusicBackdrop::set_fallback(const QColor &color)
{
    m_fallback = color;
    update();
}

void MusicBackdrop::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    QPainter p(this);
    if (m_picture.isNull()) {
        // Without a picture the area gets a gradient from a 30 % lighter shade at the top down to
        // the colour itself. An invalid colour leaves the plain widget background.
        if (m_fallback.isValid()) {
            QLinearGradient g(0, 0, 0, height());
            g.setColorAt(0, m_fallback.lighter(130));
            g.setColorAt(1, m_fallback);
            p.fillRect(rect(), g);
        }
        return;
    }
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Drawing into rect() fills the whole area and does not keep the picture's proportions.
    p.drawPixmap(rect(), m_picture);
}

} // namespace vexlo::games
