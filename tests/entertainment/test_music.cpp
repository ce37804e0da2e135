// The music zone and the music box: the API answer, lyrics address and replacement rule, the names
// of downloaded tracks, the fetches against a loopback server, the player's rules with a fake media
// player (lyric follow, failures moving on, hide, next, delete), the music box's hand-over to and
// from its enlarged view (one player plays at a time) and the music search source.
#include "entertainment/music_box_widget.h"
#include "entertainment/music_logic.h"
#include "entertainment/music_player.h"
#include "entertainment/music_search.h"
#include "entertainment/music_zone_page.h"
#include "entertainment/thread_reaper.h"
#include "entertainment/video_converter_widget.h"
#include "home/widget_card.h"
#include "home/widget_registry.h"
#include "local_http.h"
#include "test_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::games;

namespace {

// Tests the music zone and music box from pure rules up to whole widgets, with sound replaced by
// this in-memory player, whose position, end and errors the tests set by hand. initTestCase
// installs a factory that hands it to every engine, and each instance adds itself to a shared
// list, so the hand-over tests can count how many play at once. Each test gets a fresh TestBox
// folder, and cleanup joins leftover threads before that folder goes. Network tests answer the
// API, lyrics and audio requests from one LocalHttp handler that decides by address. Engine tests
// then start playback, wait for it or for a title, and compare list, source and position.
class FakePlayer : public MediaPlayer
{
public:
    // Shared by all instances, so a test has to set it before it builds a page. init() puts it
    // back to true for the next test.
    static inline bool s_available = true;
    // Holds QPointers because players die with their widgets; a dead one reads as null and can be
    // skipped instead of being touched.
    static inline QList<QPointer<FakePlayer>> s_all;
    explicit FakePlayer(QObject *parent) : MediaPlayer(parent) { s_all.append(this); }
    bool available() const override { return s_available; }
    QWidget *video_widget(QWidget *) override { return nullptr; }
    // Resets position and state the way loading a new track does, but sends no state_changed. Code
    // that moves a track to another player therefore has to set the position after the source, or
    // it is lost.
    void set_source(const QUrl &url) override
    {
        m_source = url;
        m_position = 0;
        m_state = State::Stopped;
    }
    void play() override
    {
        // Counts calls and not tracks, so a value of 0 proves that playback was never attempted,
        // even if the state looks stopped for another reason.
        ++plays;
        set(State::Playing);
    }
    void pause() override { set(State::Paused); }
    void stop() override { set(State::Stopped); }
    void set_volume(int v) override { volume = v; }
    // Takes the value as it is, without holding it to the duration and without a signal, so a test
    // reads back exactly what the engine asked for.
    void set_position(qint64 ms) override { m_position = ms; }
    State state() const override { return m_state; }
    QUrl source() const override { return m_source; }
    qint64 position() const override { return m_position; }
    qint64 duration() const override { return m_duration; }
    // The track plays to its end: the back end stops by itself.
    void finish()
    {
        // The position moves to the end before the state changes, so a slot that runs on
        // state_changed already sees a finished track.
        m_position = m_duration;
        set(State::Stopped);
    }
    // Reports the error and leaves state and position alone; what happens to playback afterwards
    // is up to the engine.
    void fail(const QString &text) { emit error(text); }

    int plays = 0;
    // -1 lies outside the volume range and means that no volume has been set yet.
    int volume = -1;
    // Public so that a test can move the playhead without going through the engine.
    qint64 m_position = 0;
    qint64 m_duration = 6000;

private:
    // Stores the state before it signals, so a slot that calls state() gets the new value. It
    // signals on every call, even when the state stays the same.
    void set(State s)
    {
        m_state = s;
        emit state_changed(s);
    }
    QUrl m_source;
    State m_state = State::Stopped;
};

// The cast is unchecked. It holds because the factory set in initTestCase creates nothing but
// FakePlayer objects.
FakePlayer *fake(MusicEngine *e)
{
    return static_cast<FakePlayer *>(e->player());
}

// Counts over every player created since init(), including those of widgets a test no longer looks
// at. This is how a track sounding in two places at once is noticed.
int players_playing()
{
    int n = 0;
    for (const QPointer<FakePlayer> &p : qAsConst(FakePlayer::s_all))
        n += (p && p->state() == MediaPlayer::State::Playing) ? 1 : 0;
    return n;
}

// A null lyric leaves the key out of the answer, while an empty but non-null one would be sent as
// an empty text. Pass QString() to imitate a server that says nothing about lyrics.
QByteArray answer_json(const QString &url, const QString &name, const QString &lyric)
{
    QJsonObject o{{"success", true}, {"url", url}, {"name", name}};
    if (!lyric.isNull())
        o.insert("lyric", lyric);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// Creates the folder as well and returns the path, so that a call can stand inside an argument
// list. The content is just repeated letters: these tests depend on a file's size and name, not on
// playable audio.
QString write_file(const QString &path, int bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(QByteArray(bytes, 'a'));
    return path;
}

// Every call makes a new item with the same id, so pages and search sources built from separate
// calls still belong to the same column.
NavItemPtr zone_nav()
{
    auto n = std::make_shared<NavItem>();
    n->id = QStringLiteral("nav-music");
    n->name = QStringLiteral("音乐区");
    n->module = QStringLiteral("娱乐中心");
    n->page_type = QStringLiteral("music_zone");
    return n;
}

WidgetRecordPtr box_record()
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-music01");
    r->type = QStringLiteral("musicbox");
    return r;
}

} // namespace

class TestMusic : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestBox> m_box;

    // Call it before make_box(), as the box takes its address and start behaviour from the
    // configuration. The default source "local" keeps the box from going online by itself and
    // disturbing tests that are about something else.
    void set_base(const QString &base, const QString &source = QStringLiteral("local"))
    {
        ConfigManager::instance().set_value(QStringLiteral("content_base"), base);
        ConfigManager::instance().set_music_source(source);
    }
    // Construction and build() are two steps; the list, title and buttons are to be used after the
    // second one.
    std::unique_ptr<MusicBoxWidget> make_box()
    {
        auto w = std::make_unique<MusicBoxWidget>(box_record());
        w->build();
        return w;
    }

private slots:
    void initTestCase()
    {
        // Has to be in place before the first engine is created, otherwise that engine would get a
        // real media player and fake() would cast the wrong type.
        set_media_player_factory([](QObject *p) { return new FakePlayer(p); });
    }
    void init()
    {
        m_box = std::make_unique<TestBox>();
        FakePlayer::s_available = true;
        FakePlayer::s_all.clear();
    }
    void cleanup()
    {
        // The order matters: a worker thread may still be writing into the box's folder, so it has
        // to be finished before the box is destroyed.
        join_abandoned_threads();
        m_box.reset();
    }

    // ---- rules without a window ----

    void lyrics_address_data()
    {
        QTest::addColumn<QString>("audio");
        QTest::addColumn<QString>("lrc");
        QTest::newRow("mp3") << "https://h/m/a.mp3"
                             << "https://h/m/a.lrc";
        // The ending is recognised in any letter case and replaced inside the path, and the query
        // stays behind it, since a server may need it for the lyrics file as well.
        QTest::newRow("upper case, query kept") << "https://h/m/A.FLAC?t=1"
                                                << "https://h/m/A.lrc?t=1";
        // Only the last ending is exchanged; the earlier dot belongs to the name.
        QTest::newRow("m4a") << "http://h/a.b.m4a"
                             << "http://h/a.b.lrc";
        // An address without a known audio ending comes back unchanged. A result equal to the
        // input therefore means that there is no lyrics file to ask for.
        QTest::newRow("no audio ending") << "https://h/stream?id=3"
                                         << "https://h/stream?id=3";
        QTest::newRow("ending in a folder only") << "https://h/x.mp3/play"
                                                 << "https://h/x.mp3/play";
        QTest::newRow("unknown ending") << "https://h/a.opus"
                                        << "https://h/a.opus";
        // The ending has to be in the path. A file name inside the query says nothing about where
        // the lyrics are.
        QTest::newRow("ending only in the query") << "https://h/get?f=a.mp3"
                                                  << "https://h/get?f=a.mp3";
    }
    void lyrics_address()
    {
        QFETCH(QString, audio);
        QFETCH(QString, lrc);
        // The namespace is needed here: inside the class the plain name finds the test slot and
        // not the function under test. The same holds for choose_lyrics below.
        QCOMPARE(games::lyrics_address(audio), lrc);
    }

    void choose_lyrics_data()
    {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("fetched");
        QTest::addColumn<QString>("chosen");
        // The two texts differ in both stamp and words, so the result shows without doubt which of
        // them was taken.
        const QString own = QStringLiteral("[00:01.00]答案里的歌词");
        const QString file = QStringLiteral("[00:02.00]文件里的歌词");
        QTest::newRow("lyrics file replaces") << own << file << file;
        QTest::newRow("HTML error page is not lyrics") << own << "<html><body>404</body></html>" << own;
        QTest::newRow("audio bytes are not lyrics") << own << "ID3\x03\x01garbage" << own;
        // Letter tags alone do not make lyrics. A fetched file needs at least one timed line
        // before it may replace what the answer brought.
        QTest::newRow("only tags, no lines") << own << "[ti:x]\n[ar:y]\n" << own;
        QTest::newRow("blank") << own << "  \n" << own;
        // The answer has no lyrics at all here, so the fetched file is used without replacing
        // anything.
        QTest::newRow("file fills a missing one") << QString() << file << file;
    }
    void choose_lyrics()
    {
        QFETCH(QString, answer);
        QFETCH(QString, fetched);
        QFETCH(QString, chosen);
        QCOMPARE(games::choose_lyrics(answer, fetched), chosen);
    }

    void parse_answer_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("lyric");
        QTest::addColumn<QString>("error");
        QTest::newRow("usable") << answer_json("https://h/a.mp3", "歌", "[00:00.00]x") << true << "歌"
                                << "[00:00.00]x"
                                << "";
        // An empty name is filled with "在线音乐", and the text "暂无歌词" (no lyrics yet) counts as no
        // lyrics, so it never shows up as a lyric line.
        QTest::newRow("no name, no lyrics")
            << answer_json("https://h/a.mp3", "", "暂无歌词") << true << "在线音乐"
            << ""
            << "";
        // The server's own wording is kept because it tells the user more than the general "加载失败"
        // used when no reason is given.
        QTest::newRow("server says no")
            << QByteArray(R"({"success":false,"error":"今日次数已用完"})") << false << "在线音乐"
            << ""
            << "今日次数已用完";
        QTest::newRow("success without url") << QByteArray(R"({"success":true})") << false << "在线音乐"
                                             << ""
                                             << "加载失败";
        // "success" is not enough: an address that is not a web one turns the answer into a
        // failure, so a server cannot make the player open a file on this machine. The name is
        // still taken over.
        QTest::newRow("local file url refused")
            << answer_json("file:///etc/passwd", "x", QString()) << false << "x"
            << ""
            << "加载失败";
        QTest::newRow("not JSON") << QByteArray("<html>") << false << ""
                                  << ""
                                  << "加载失败";
    }
    void parse_answer()
    {
        QFETCH(QByteArray, body);
        const MusicAnswer a = parse_music_answer(body);
        // QTEST compares a value with the column of that name in the current row, so these columns
        // need no QFETCH.
        QTEST(a.ok, "ok");
        QTEST(a.error, "error");
        // A failed answer may leave the name empty, as the row without JSON does, and is then not
        // compared.
        if (a.ok || !a.name.isEmpty())
            QTEST(a.name, "name");
        QTEST(a.lyric, "lyric");
    }

    void cache_names_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("ext");
        QTest::newRow("mp3") << "https://h/m/track.mp3"
                             << "mp3";
        QTest::newRow("upper-case flac") << "https://h/m/t.FLAC"
                                         << "flac";
        // Decoded, %2F becomes a slash and the path would climb out of the folder. Since the file
        // name is a hash and the ending comes from a list of audio endings, neither the climb nor
        // the .exe survives.
        QTest::newRow("climbing path") << "https://h/m/..%2F..%2Fevil.exe"
                                       << "mp3";
        QTest::newRow("name in the query") << "https://h/get.php?name=../../.bashrc"
                                           << "mp3";
        QTest::newRow("no path") << "https://h/"
                                 << "mp3";
        QTest::newRow("script ending") << "https://h/a.sh"
                                       << "mp3";
    }
    void cache_names()
    {
        QFETCH(QString, url);
        QFETCH(QString, ext);
        const QString path = music_cache_path(m_box->path(), url);
        const QFileInfo fi(path);
        // The file has to lie directly in the cache folder. Comparing the absolute parent folder
        // catches a path that leaves it as well as one that adds a subfolder.
        QCOMPARE(fi.absolutePath(), QFileInfo(music_cache_dir(m_box->path())).absoluteFilePath());
        // The name is a fixed prefix, twelve hex digits and the ending. The anchors at both ends
        // make sure that nothing of the address is left over in it.
        QVERIFY2(QRegularExpression(QStringLiteral("^vxlo_music_[0-9a-f]{12}\\.") + ext + "$")
                     .match(fi.fileName())
                     .hasMatch(),
                 qPrintable(fi.fileName()));
        // Different addresses never share a file.
        QVERIFY(music_cache_path(m_box->path(), url + "x") != path);
    }

    void cache_pruning_data()
    {
        QTest::addColumn<int>("max_files");
        QTest::addColumn<qint64>("max_bytes");
        QTest::addColumn<QStringList>("left"); // newest first; "k" is the track just downloaded
        // Five tracks of 2000 bytes, "a" the oldest; "k" (the kept one) is the second oldest.
        QTest::newRow("within limits") << 10 << qint64(100000) << QStringList{"e", "d", "c", "k", "a"};
        // Two of the five have to go. "a" is the oldest, "k" comes next but is protected, so "c"
        // goes in its place.
        QTest::newRow("by count") << 3 << qint64(100000) << QStringList{"e", "d", "k"};
        // The total starts at 10000 bytes. Without "a" it is 8000, "k" is passed over, and without
        // "c" it is 6000, which fits into 6500, so removal stops there.
        QTest::newRow("by size") << 10 << qint64(6500) << QStringList{"e", "d", "k"};
        // The kept track takes 2000 bytes where 10 are allowed. It stays all the same, because it
        // is the one about to be played.
        QTest::newRow("kept even past the limits") << 1 << qint64(10) << QStringList{"k"};
    }
    void cache_pruning()
    {
        QFETCH(int, max_files);
        QFETCH(qint64, max_bytes);
        QFETCH(QStringList, left);
        const QString dir = music_cache_dir(m_box->path());
        const QStringList names{"a", "k", "c", "d", "e"};
        // Times are set by hand, 10 s apart, because files written one after another can end up
        // with equal times and then have no clear order.
        const QDateTime t0 = QDateTime::currentDateTime().addSecs(-100);
        for (int i = 0; i < names.size(); ++i) {
            const QString path = write_file(dir + "/vxlo_music_" + names.at(i) + ".mp3", 2000);
            QFile f(path);
            // setFileTime needs an open file, and ReadWrite leaves the content in place. WriteOnly
            // would empty the file and spoil the size rows.
            f.open(QIODevice::ReadWrite);
            QVERIFY(f.setFileTime(t0.addSecs(i * 10), QFileDevice::FileModificationTime));
        }
        // If its 5000 bytes were counted, the row with 6500 bytes could not keep three tracks, so
        // this also shows that foreign files stay out of the sum.
        write_file(dir + "/notes.txt", 5000); // not a track: never touched
        const int removed = prune_music_cache(m_box->path(), dir + "/vxlo_music_k.mp3", max_files, max_bytes);
        QStringList now;
        // QDir::Time lists the newest first, in the order of the expected names. The prefix
        // "vxlo_music_" is 11 characters long, and mid(11) cuts it off.
        for (const QFileInfo &fi : QDir(dir).entryInfoList({"vxlo_music_*"}, QDir::Files, QDir::Time))
            now << fi.completeBaseName().mid(11);
        QCOMPARE(now, left);
        QCOMPARE(removed, names.size() - left.size());
        QVERIFY(QFile::exists(dir + "/notes.txt"));
    }

    // ---- fetches against a loopback server ----

    void fetch_track_lyrics_data()
    {
        QTest::addColumn<QString>("track");  // path of the audio address
        QTest::addColumn<int>("lrc_status"); // 0: the lyrics file is never asked for
        QTest::addColumn<QByteArray>("lrc_body");
        QTest::addColumn<int>("lines");
        QTest::newRow("file replaces the answer's")
            << "/m/a.mp3" << 200 << QByteArray("[00:01.00]一\n[00:02.00]二\n[00:03.00]三") << 3;
        QTest::newRow("missing file keeps the answer's") << "/m/a.mp3" << 404 << QByteArray() << 1;
        QTest::newRow("non-LRC file keeps the answer's")
            << "/m/a.mp3" << 200 << QByteArray("<html>oops</html>") << 1;
        // Holds a byte order mark and two bytes that are not valid UTF-8 in front of the first
        // character. Both lines have to survive; if the bytes made the whole text fail, the single
        // line of the answer would be left.
        QTest::newRow("undecodable bytes dropped")
            << "/m/a.MP3" << 200 << QByteArray("\xef\xbb\xbf[00:01.00]\xff\xfe\xe4\xb8\x80\n[00:02.00]b")
            << 2;
        QTest::newRow("no audio ending: no lyrics request") << "/stream" << 0 << QByteArray() << 1;
    }
    void fetch_track_lyrics()
    {
        QFETCH(QString, track);
        QFETCH(int, lrc_status);
        QFETCH(QByteArray, lrc_body);
        QFETCH(int, lines);
        // The handler takes base by reference because the port is known only once the server is
        // running. It is filled in before the first request, so the handler never sees it empty.
        QString base;
        LocalHttp http([&](const QByteArray &target, const QByteArray &) {
            LocalReply r;
            if (target.startsWith("/api/messageboard-music.php?type=random_music")) {
                r.body = answer_json(base + track, QStringLiteral("歌"), QStringLiteral("[00:00.00]答案"));
            } else if (target.endsWith(".lrc")) {
                r.status = lrc_status;
                r.content_type = "text/plain";
                r.body = lrc_body;
            } else {
                r.status = 404;
            }
            return r;
        });
        base = http.base();
        const MusicAnswer a = fetch_random_track(base);
        QVERIFY(a.ok);
        QCOMPARE(parse_lrc(a.lyric).size(), lines);
        // Counts the lyrics request plus any request for the audio address in the last two rows.
        // For "/stream" the lyrics address equals the audio address, so a needless request would
        // show up here as 1 instead of 0.
        QCOMPARE(http.count("/m/a.lrc") + http.count("/m/a.MP3") + http.count("/stream"), lrc_status ? 1 : 0);
        // The API's headers.
        const QByteArray headers = http.header_blocks().value(0).toLower();
        QVERIFY(headers.contains("user-agent: mozilla/5.0 (windows nt 10.0; win64; x64) applewebkit/537.36"));
        QVERIFY(headers.contains(QByteArray("referer: ") + base.toLower().toUtf8() + "/"));
        QVERIFY(headers.contains("accept: */*"));
    }

    void download_sizes_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("error");
        QTest::newRow("track") << 200 << 5000 << "";
        // The limit itself is still too small; a track has to be larger than 1000 bytes. This
        // catches short error texts that arrive with status 200.
        QTest::newRow("1000 bytes is too small") << 200 << 1000 << "文件过小";
        // "*" stands for a failure with any text, since the wording for a server error is not
        // fixed here.
        QTest::newRow("server error") << 500 << 5000 << "*";
    }
    void download_sizes()
    {
        QFETCH(int, status);
        QFETCH(int, bytes);
        QFETCH(QString, error);
        LocalHttp http([&](const QByteArray &, const QByteArray &) {
            LocalReply r;
            r.status = status;
            r.content_type = "audio/mpeg";
            r.body = QByteArray(bytes, 'm');
            return r;
        });
        const QString url = http.base() + "/m/a.mp3";
        const QString target = music_cache_path(m_box->path(), url);
        const TrackDownload d = download_track(url, target, http.base());
        QCOMPARE(d.ok, error.isEmpty());
        // A file at the target and a successful result go together: after a failure the target
        // must not exist, or a later play would take it for a cached track.
        QCOMPARE(QFileInfo(target).isFile(), error.isEmpty());
        if (error.isEmpty())
            QCOMPARE(QFileInfo(target).size(), qint64(bytes));
        else if (error != "*")
            QCOMPARE(d.error, error);
        // Nothing half-written is left beside it.
        QCOMPARE(QDir(music_cache_dir(m_box->path())).entryList(QDir::Files).size(), error.isEmpty() ? 1 : 0);
    }

    // ---- the player with a fake media player ----

    void online_track_lyrics_follow()
    {
        // Two stamps on one line give two entries; the current line follows the position.
        const QString lrc = QStringLiteral("[00:00.00]一\n[00:02.00][00:06.00]二\n[00:04.00]三\n");
        QString base;
        LocalHttp http([&](const QByteArray &target, const QByteArray &) {
            LocalReply r;
            if (target.startsWith("/api/"))
                r.body = answer_json(base + "/media/..%2F..%2Fevil.mp3?name=../../x.sh",
                                     QStringLiteral("演示"), lrc);
            else if (target.contains(".lrc"))
                r.status = 404;
            else {
                r.content_type = "audio/mpeg";
                r.body = QByteArray(4000, 'm');
            }
            return r;
        });
        base = http.base();
        set_base(base);
        MusicZonePage page(zone_nav(), base, m_box->path());
        MusicEngine *e = page.engine();
        // A local file the user listed before stays listed, after the lyrics.
        const QString mine = write_file(m_box->file("用户音乐/mine.mp3"), 2000);
        e->add_local_files({mine});
        e->fetch_online();
        // The title changes within the call, before any answer has arrived, so it can be compared
        // without waiting.
        QCOMPARE(page.title()->text(), QStringLiteral("加载中…"));
        QTRY_VERIFY(e->is_playing());
        QCOMPARE(page.title()->text(), QStringLiteral("演示"));
        // Four lyric entries and the local file. The lyrics request gets a 404, so the lines come
        // from the answer.
        QCOMPARE(page.list()->count(), 5);
        QStringList texts;
        for (int i = 0; i < 5; ++i)
            texts << page.list()->item(i)->text();
        // The line with two stamps appears at 2 s and again at 6 s, which puts "三" from 4 s
        // between its two entries.
        QCOMPARE(texts, (QStringList{"一", "二", "三", "二", "mine.mp3"}));
        QCOMPARE(page.list()->item(4)->data(MUSIC_DATA_ROLE).toString(), mine);
        // Downloaded under a hash name with an audio ending, never the server's name.
        const QString file = fake(e)->source().toLocalFile();
        QCOMPARE(QFileInfo(file).absolutePath(),
                 QFileInfo(music_cache_dir(m_box->path())).absoluteFilePath());
        QVERIFY(QFileInfo(file).fileName().startsWith("vxlo_music_"));
        QVERIFY(file.endsWith(".mp3"));
        QCOMPARE(page.play_button()->text(), QStringLiteral("⏸"));

        // Entries begin at 0, 2, 4 and 6 s. The current one is the last that has begun, so 4.5 s
        // gives row 2.
        fake(e)->m_position = 4500;
        e->follow_lyrics();
        QCOMPARE(page.list()->currentRow(), 2);
        // Row 3 has the same text as row 1, so a search by text would stop at the wrong one.
        fake(e)->m_position = 6100;
        e->follow_lyrics();
        QCOMPARE(page.list()->currentRow(), 3);
        // One millisecond before the second entry, and behind the last position: the selection
        // also goes backwards, as it must after a seek.
        fake(e)->m_position = 1999;
        e->follow_lyrics();
        QCOMPARE(page.list()->currentRow(), 0);

        // Played again from the cache: no second download.
        const int downloads = http.count("/media/");
        // Stops the player behind the engine's back, so that toggle() has to start the track
        // again. The selected row is a lyric line, which still has to lead to the downloaded file.
        e->pause();
        fake(e)->stop();
        page.list()->setCurrentRow(0);
        e->toggle();
        QVERIFY(e->is_playing());
        QCOMPARE(http.count("/media/"), downloads);
    }

    void no_lyrics_single_entry()
    {
        QString base;
        LocalHttp http([&](const QByteArray &target, const QByteArray &) {
            LocalReply r;
            if (target.startsWith("/api/"))
                r.body = answer_json(base + "/m/a.mp3", QStringLiteral("无词"), QStringLiteral("暂无歌词"));
            else if (target.endsWith(".lrc"))
                r.status = 404;
            else
                r.body = QByteArray(3000, 'm');
            return r;
        });
        base = http.base();
        set_base(base);
        auto box = make_box();
        box->engine()->fetch_online();
        // The box writes three plain dots where the zone page uses the single character "…". The
        // two texts are compared exactly and must not be swapped.
        QCOMPARE(box->title()->text(), QStringLiteral("加载中..."));
        QTRY_VERIFY(box->engine()->is_playing());
        QCOMPARE(box->list()->count(), 1);
        QCOMPARE(box->list()->item(0)->text(), QStringLiteral("🎵 无词"));
    }

    void small_cached_track_fetched_again_data()
    {
        QTest::addColumn<int>("cached_bytes");
        QTest::addColumn<int>("downloads");
        // These two rows sit on both sides of the limit: 1000 bytes is still too small, 1001 is
        // enough. It is the same limit that a fresh download has to pass.
        QTest::newRow("1000 bytes: fetched again") << 1000 << 1;
        QTest::newRow("1001 bytes: played from the cache") << 1001 << 0;
    }
    void small_cached_track_fetched_again()
    {
        // The same rule in the music box as in the zone: a cached copy too small to be a track is
        // not played.
        QFETCH(int, cached_bytes);
        QFETCH(int, downloads);
        LocalHttp http([&](const QByteArray &, const QByteArray &) {
            LocalReply r;
            r.body = QByteArray(3000, 'm');
            return r;
        });
        set_base(http.base());
        const QString url = http.base() + "/m/a.mp3";
        write_file(music_cache_path(m_box->path(), url), cached_bytes);
        auto box = make_box();
        // The list takes ownership in addItem(), so the item is not deleted here. The engine finds
        // what to play in the item's data; the text is for display.
        QListWidgetItem *item = new QListWidgetItem(QStringLiteral("🎵 a"));
        item->setData(MUSIC_DATA_ROLE, url);
        box->list()->addItem(item);
        box->engine()->toggle();
        QTRY_VERIFY(box->engine()->is_playing());
        QCOMPARE(http.count("/m/a.mp3"), downloads);
        // After a new download the file has the served 3000 bytes, so the small copy was replaced
        // and not left beside the new one.
        QCOMPARE(QFileInfo(music_cache_path(m_box->path(), url)).size(),
                 qint64(downloads ? 3000 : cached_bytes));
    }

    void failing_tracks_move_on()
    {
        set_base(QString());
        MusicZonePage page(zone_nav(), QString(), m_box->path());
        MusicEngine *e = page.engine();
        const QString music = m_box->file("用户音乐");
        const QString good = write_file(music + "/好.mp3", 3000);
        // Neither "不存在.mp3" nor "坏.mp3" exists at this moment. Entries are listed without looking
        // at the disk, and a missing file shows itself when it is played.
        e->add_local_files({music + "/不存在.mp3", good, music + "/坏.mp3"});
        write_file(music + "/坏.mp3", 3000);
        QCOMPARE(page.list()->currentRow(), 0);
        e->toggle();
        // The missing file says so and the next one plays after a moment.
        QCOMPARE(page.title()->text(), QStringLiteral("加载失败: 不存在.mp3"));
        QVERIFY(!e->is_playing());
        QTRY_VERIFY(e->is_playing());
        QCOMPARE(fake(e)->source().toLocalFile(), good);
        // End of the track (the back end stopped by itself after playing): the next entry plays.
        e->poll_end();
        // The poll before this call lets the engine see the track playing. The end is recognised
        // as a stop that follows playing, so without that first look the next poll would have
        // nothing to compare with.
        fake(e)->finish();
        e->poll_end();
        QVERIFY(e->is_playing());
        QCOMPARE(e->current_file(), music + "/坏.mp3");
        // The back end cannot play it: says so and moves on (wrapping past the missing one).
        fake(e)->fail(QStringLiteral("格式错误"));
        QCOMPARE(page.title()->text(), QStringLiteral("加载失败: 格式错误"));
        QTRY_VERIFY(e->is_playing());
        // From row 2 the list wraps to row 0, which is missing and fails again, and then reaches
        // row 1. Two skips in a row therefore pass before this track plays.
        QCOMPARE(e->current_file(), good);
    }

    void download_failure_moves_on_online()
    {
        // Every track the server names is too small: each one says so, the player fetches another,
        // and after three in a row it rests.
        QString base;
        LocalHttp http([&](const QByteArray &target, const QByteArray &) {
            LocalReply r;
            if (target.startsWith("/api/"))
                r.body = answer_json(
                    base + "/m/tiny.mp3?n=" + QString::number(QDateTime::currentMSecsSinceEpoch()),
                    QStringLiteral("小"), QString());
            else if (target.contains(".lrc"))
                r.status = 404;
            else
                r.body = QByteArray(500, 'm');
            return r;
        });
        base = http.base();
        set_base(base);
        MusicZonePage page(zone_nav(), base, m_box->path());
        MusicEngine *e = page.engine();
        e->set_online(true, true);
        QTRY_COMPARE(page.title()->text(), QStringLiteral("下载失败: 文件过小"));
        // Three tries have two skip delays between them; the timeout allows three and two more
        // seconds for the requests.
        QTRY_COMPARE_WITH_TIMEOUT(http.count("/api/"), 3, 3 * MUSIC_SKIP_DELAY_MS + 2000);
        // Waits longer than one more skip delay. Without this wait the count of 3 could just mean
        // that the fourth try had not come yet.
        QTest::qWait(MUSIC_SKIP_DELAY_MS + 500);
        QCOMPARE(http.count("/api/"), 3);
        QCOMPARE(fake(e)->plays, 0);
        QVERIFY(QDir(music_cache_dir(m_box->path())).entryList(QDir::Files).isEmpty());
    }

    void nothing_plays_stops_trying()
    {
        MusicZonePage page(zone_nav(), QString(), m_box->path());
        MusicEngine *e = page.engine();
        // The two files are never written, so every attempt fails. With two entries, three
        // failures mean that each was tried and the first one twice.
        e->add_local_files({m_box->file("用户音乐/a.mp3"), m_box->file("用户音乐/b.mp3")});
        e->toggle();
        // Three failures (at least one round) and it rests instead of spinning.
        QTest::qWait(3 * MUSIC_SKIP_DELAY_MS + 800);
        const QString title = page.title()->text();
        QVERIFY(title.startsWith(QStringLiteral("加载失败")));
        // Gives a further attempt time to happen, so that the checks below describe a player at
        // rest and not one between two tries.
        QTest::qWait(MUSIC_SKIP_DELAY_MS + 300);
        QCOMPARE(fake(e)->plays, 0);
        QVERIFY(!e->is_playing());
    }

    void zone_rules()
    {
        MusicZonePage page(zone_nav(), QString(), m_box->path());
        MusicEngine *e = page.engine();
        // ⏭ on an empty list outside online mode does nothing.
        e->next();
        QCOMPARE(page.title()->text(), QStringLiteral("未播放"));
        QCOMPARE(fake(e)->plays, 0);

        const QString a = write_file(m_box->file("用户音乐/a.mp3"), 2000);
        const QString b = write_file(m_box->file("用户音乐/b.mp3"), 2000);
        e->add_local_files({a, b});
        e->toggle();
        QCOMPARE(e->current_file(), a);
        // Deleting the playing entry does not stop playback.
        e->remove_row(0);
        QVERIFY(e->is_playing());
        QCOMPARE(fake(e)->state(), MediaPlayer::State::Playing);

        // Hiding pauses (with "🔊" off); showing again does not resume.
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        page.hide();
        QVERIFY(!e->is_playing());
        QCOMPARE(fake(e)->state(), MediaPlayer::State::Paused);
        page.show();
        // Handles pending events first, so that a resume triggered late by the show would be
        // noticed.
        QTest::qWait(50);
        QCOMPARE(fake(e)->state(), MediaPlayer::State::Paused);
        // With "🔊" on it goes on playing.
        e->toggle();
        QVERIFY(e->is_playing());
        // With this button on, hiding the page no longer pauses, which is the opposite of the
        // result a few lines above.
        page.keep_button()->setChecked(true);
        page.hide();
        QVERIFY(e->is_playing());
    }

    void multimedia_unavailable()
    {
        // Set before the page is built, as the title checked next is expected right after
        // construction, before anything is clicked.
        FakePlayer::s_available = false;
        MusicZonePage page(zone_nav(), QString(), m_box->path());
        QCOMPARE(page.title()->text(), QStringLiteral("多媒体不可用"));
        page.engine()->add_local_files({write_file(m_box->file("用户音乐/a.mp3"), 2000)});
        page.play_button()->click();
        QCOMPARE(fake(page.engine())->plays, 0);
    }

    // ---- the music box's hand-over ----

    void handover_to_enlarged_and_back_data()
    {
        QTest::addColumn<bool>("playing");
        QTest::newRow("playing") << true;
        QTest::newRow("paused") << false;
    }
    void handover_to_enlarged_and_back()
    {
        QFETCH(bool, playing);
        // "remote" is the setting under which a box goes online by itself. It is chosen on
        // purpose, so that the end of the test can show that instances involved in a hand-over do
        // not.
        set_base(QString(), QStringLiteral("remote"));
        const QString a = write_file(m_box->file("用户音乐/a.mp3"), 2000);
        const QString b = write_file(m_box->file("用户音乐/b.mp3"), 2000);
        auto card = make_box();
        card->engine()->set_online(false, false);
        card->engine()->add_local_files({a, b});
        card->engine()->set_volume(35);
        // Plays the second row because row 0 would also be selected if the hand-over forgot to
        // pass on the row.
        card->engine()->play_row(1);
        // Set after play_row(), since loading a source puts the position back to 0.
        fake(card->engine())->m_position = 2500;
        if (!playing)
            card->engine()->toggle();
        QCOMPARE(players_playing(), playing ? 1 : 0);

        // Enlarge: the second instance takes the track, the position and the playing state.
        auto enlarged = make_box();
        // The giving side has to be silent as soon as this call returns. The checks below run
        // without waiting, so even a short overlap of two players would fail.
        card->copy_state_to(enlarged.get(), true);
        FakePlayer *big = fake(enlarged->engine());
        QVERIFY(enlarged->is_fullscreen());
        QCOMPARE(fake(card->engine())->state() == MediaPlayer::State::Playing, false);
        QVERIFY(!card->engine()->is_playing());
        QCOMPARE(big->source().toLocalFile(), b);
        QCOMPARE(big->position(), qint64(2500));
        QCOMPARE(enlarged->engine()->is_playing(), playing);
        QCOMPARE(players_playing(), playing ? 1 : 0);
        QCOMPARE(enlarged->list()->count(), 2);
        QCOMPARE(enlarged->list()->currentRow(), 1);
        QCOMPARE(enlarged->engine()->volume(), 35);
        QCOMPARE(enlarged->list()->item(0)->textAlignment(), int(Qt::AlignCenter));
        if (!playing) {
            // "▶" resumes where it stood, not from the start.
            enlarged->play_button()->click();
            QCOMPARE(big->position(), qint64(2500));
            QVERIFY(enlarged->engine()->is_playing());
        }
        big->m_position = 4200;

        // Back to the card: a fresh instance takes over from the enlarged one.
        auto fresh = make_box();
        enlarged->copy_state_from(nullptr); // nothing to take from
        fresh->copy_state_from(enlarged.get());
        QCOMPARE(fake(fresh->engine())->source().toLocalFile(), b);
        QCOMPARE(fake(fresh->engine())->position(), qint64(4200));
        // Holds for both rows: in the paused one the click on "▶" above has started the enlarged
        // player, so a playing track is taken over here either way.
        QVERIFY(fresh->engine()->is_playing());
        QVERIFY(!fresh->is_fullscreen());
        QCOMPARE(players_playing(), 1);

        // With the music source "remote", none of them starts online playback by itself: the copies
        // and the card that handed its state away.
        QTest::qWait(700);
        QVERIFY(!card->online_button()->isChecked());
        QVERIFY(!enlarged->online_button()->isChecked());
        QVERIFY(!fresh->online_button()->isChecked());
        QVERIFY(!fresh->engine()->is_fetching());
        QCOMPARE(players_playing(), 1);
    }

    void card_enlarge_and_close()
    {
        // The home card's own flow: "放大窗口" builds a second instance, closing it rebuilds the
        // card's instance; the track follows both moves and plays in one place only.
        set_base(QString());
        // Has to come before create_widget(), which can build the music box once its type is
        // registered.
        register_entertainment_widgets();
        const QString a = write_file(m_box->file("用户音乐/a.mp3"), 2000);
        const WidgetRecordPtr rec = box_record();
        WidgetCard card(rec, create_widget(rec));
        auto *small = qobject_cast<MusicBoxWidget *>(card.content_widget());
        QVERIFY(small);
        small->engine()->add_local_files({a});
        small->engine()->toggle();
        fake(small->engine())->m_position = 1500;

        EnlargedWidgetWindow *win = card.open_enlarged();
        QVERIFY(win);
        auto *big = qobject_cast<MusicBoxWidget *>(win->content_widget());
        QVERIFY(big && big != small && big->is_fullscreen());
        QCOMPARE(fake(big->engine())->state(), MediaPlayer::State::Playing);
        QCOMPARE(fake(big->engine())->position(), qint64(1500));
        QCOMPARE(players_playing(), 1);

        fake(big->engine())->m_position = 3000;
        win->close();
        // Fetched again because closing gave the card a new instance; the earlier pointer no
        // longer leads to what the card shows.
        auto *back = qobject_cast<MusicBoxWidget *>(card.content_widget());
        QVERIFY(back && back != small && back != big);
        QVERIFY(back->engine()->is_playing());
        QCOMPARE(fake(back->engine())->source().toLocalFile(), a);
        QCOMPARE(fake(back->engine())->position(), qint64(3000));
        // Objects released with deleteLater() wait for the event loop, which does not run here.
        // Delivering these events now makes the retired instances disappear before the players are
        // counted.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCOMPARE(players_playing(), 1);
    }

    void handover_drops_work_in_flight()
    {
        // A download under way in the card when it is enlarged: the enlarged view takes the track,
        // the card's late result is dropped, so the track never plays in both.
        QString base;
        LocalHttp http([&](const QByteArray &target, const QByteArray &) {
            LocalReply r;
            if (target.startsWith("/api/")) {
                r.body =
                    answer_json(base + "/m/slow.mp3", QStringLiteral("慢"), QStringLiteral("[00:00.00]慢歌"));
            } else if (target.endsWith(".lrc")) {
                r.status = 404;
            } else {
                // The delay keeps the audio request open long enough for the hand-over to happen
                // in the middle of it.
                r.delay_ms = 400;
                r.body = QByteArray(3000, 'm');
            }
            return r;
        });
        base = http.base();
        set_base(base);
        auto card = make_box();
        card->engine()->fetch_online();
        // This title marks the moment when the answer is in and the audio is on its way. Handing
        // over earlier would test a different stage.
        QTRY_COMPARE(card->title()->text(), QStringLiteral("缓冲中..."));
        auto enlarged = make_box();
        card->copy_state_to(enlarged.get(), true);
        QTRY_VERIFY(enlarged->engine()->is_playing());
        QTest::qWait(800); // the card's own download has come back by now
        // The card's play count stays 0 for good: a late result that started the track and was
        // stopped again would also be noticed.
        QCOMPARE(fake(card->engine())->plays, 0);
        QCOMPARE(players_playing(), 1);
        // The lyrics travel with the hand-over, although the track had not begun to play in the
        // card.
        QCOMPARE(enlarged->list()->item(0)->text(), QStringLiteral("慢歌"));
    }

    void auto_start_follows_music_source_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("online");
        QTest::newRow("remote") << "remote" << true;
        QTest::newRow("local") << "local" << false;
    }
    void auto_start_follows_music_source()
    {
        QFETCH(QString, source);
        QFETCH(bool, online);
        LocalHttp http([&](const QByteArray &, const QByteArray &) {
            LocalReply r;
            // A refusal with a reason is enough to show that the box asked. It brings no track, so
            // no lyrics or audio request follows.
            r.body = R"({"success":false,"error":"维护中"})";
            return r;
        });
        set_base(http.base(), source);
        auto box = make_box();
        // The box goes online a short while after it is built, so both rows wait past that moment.
        // For "local" this is what gives the count of 0 its meaning.
        QTest::qWait(650);
        QCOMPARE(box->online_button()->isChecked(), online);
        if (online)
            QTRY_COMPARE(box->title()->text(), QStringLiteral("维护中"));
        QCOMPARE(http.count("/api/"), online ? 1 : 0);
    }

    // ---- global search ----

    void search_hits()
    {
        const QString music = m_box->file("用户音乐");
        write_file(music + "/20260101/晨光.mp3", 2000);
        // Lies in the music folder but has no audio ending; the search for its name further down
        // has to stay empty.
        write_file(music + "/20260101/说明.txt", 10);
        // Downloaded tracks are the box's cache, not the user's music.
        write_file(music_cache_path(m_box->path(), "https://h/晨光.mp3"), 2000);
        auto zone = zone_nav();
        MusicSearchSource source(m_box->path(), [zone] { return QList<NavItemPtr>{zone}; });
        // Waits until the source has read the folder. A size of 1 also shows that the text file
        // and the cached track were left out.
        QTRY_COMPARE(source.library().size(), 1);

        MusicZonePage page(zone_nav(), QString(), m_box->path());
        // The first path is in the library as well, the second exists only as an entry in the open
        // page's list. A hit can come from either place, and the same path gives one result.
        page.engine()->add_local_files({music + "/20260101/晨光.mp3", "/elsewhere/晨光之歌.flac"});
        const QList<SearchResult> hits = collect_search_results(QStringLiteral("晨光"), {&source});
        QCOMPARE(hits.size(), 2); // the listed file is offered once
        QCOMPARE(hits.at(0).name, QStringLiteral("晨光.mp3"));
        QCOMPARE(hits.at(1).name, QStringLiteral("晨光之歌.flac"));
        for (const SearchResult &r : hits) {
            QCOMPARE(r.type, QStringLiteral("music"));
            QCOMPARE(r.nav_id, zone->id);
            QCOMPARE(r.module, zone->module);
        }
        QVERIFY(collect_search_results(QStringLiteral("说明"), {&source}).isEmpty());
        // Without a music zone column there is nowhere to lead: nothing.
        MusicSearchSource none(m_box->path(), [] { return QList<NavItemPtr>{}; });
        QVERIFY(collect_search_results(QStringLiteral("晨光"), {&none}).isEmpty());

        // Locating a library file lists it; a path outside the music folder is not listed.
        page.engine()->remove_row(0);
        page.highlight_tool(music + "/20260101/晨光.mp3");
        QCOMPARE(page.list()->currentItem()->data(MUSIC_DATA_ROLE).toString(), music + "/20260101/晨光.mp3");
        const int n = page.list()->count();
        // A file path from outside the music folder must not become a list entry, so the number of
        // rows has to stay as it was.
        page.highlight_tool(m_box->file("config/settings.json"));
        QCOMPARE(page.list()->count(), n);

        // "▶ 直接打开" on a hit: selected and played.
        page.open_item_by_id(QString(), music + "/20260101/晨光.mp3");
        QTRY_COMPARE(page.engine()->playing_entry(), music + "/20260101/晨光.mp3");
    }
};

QTEST_MAIN(TestMusic)
#include "test_music.moc"
