// Pages with work under way survive everything that rebuilds pages: a theme change lets go of the
// pages out of sight, a data import builds every page anew. For each kind of running work the real
// page is put to work, both rebuilds happen, and the same page object must still be there with its
// work going on to its end; an idle page beside it is rebuilt as before.
#include "app/pages.h"
#include "archive/builtin_archive.h"
#include "core/config_manager.h"
#include "entertainment/media_player.h"
#include "entertainment/music_box_widget.h"
#include "entertainment/music_player.h"
#include "entertainment/music_zone_page.h"
#include "entertainment/video_converter_widget.h"
#include "home/home_page.h"
#include "home/widget_card.h"
#include "library/content_page.h"
#include "local_http.h"
#include "net/http_client.h"
#include "platform/steam_library.h"
#include "shell/main_window.h"
#include "shell/settings_dialog.h"
#include "software/software_card.h"
#include "software/software_catalog.h"
#include "software/software_state.h"
#include "software/software_zone_page.h"
#include "standin_process.h"
#include "test_box.h"
#include "tools/auto_extract_widget.h"
#include "ui/theme.h"
#include "workbench/dlc_tested_detail.h"
#include "workbench/dlc_workbench_page.h"

#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QtTest>

#include <functional>
#include <memory>

using namespace vexlo;
using namespace vexlo::games;

namespace {

// Playback without a sound device: the state the engine asked for.
class SilentPlayer : public MediaPlayer
{
public:
    using MediaPlayer::MediaPlayer;
    bool available() const override { return true; }
    QWidget *video_widget(QWidget *) override { return nullptr; }
    void set_source(const QUrl &url) override { m_source = url; }
    void play() override { set(State::Playing); }
    void pause() override { set(State::Paused); }
    void stop() override { set(State::Stopped); }
    void set_volume(int) override {}
    void set_position(qint64) override {}
    State state() const override { return m_state; }
    QUrl source() const override { return m_source; }

private:
    void set(State s)
    {
        m_state = s;
        Q_EMIT state_changed(s);
    }
    QUrl m_source;
    State m_state = State::Stopped;
};

QString write_file(const QString &path, int bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(QByteArray(bytes, 'x'));
    return path;
}

// An add-on's 7-Zip that holds its extraction until `gate` exists, then leaves a marker in the
// target folder: the installation is under way for exactly as long as the test wants. Found first
// on PATH while the object lives.
class GatedSevenZip
{
public:
    GatedSevenZip(const QString &dir, const QString &gate) : m_path(qgetenv("PATH"))
    {
        QDir().mkpath(dir);
        QFile f(dir + QStringLiteral("/7zz"));
        if (f.open(QIODevice::WriteOnly)) {
            f.write("#!/bin/sh\n"
                    "while [ ! -e '" +
                    QFile::encodeName(gate) +
                    "' ]; do sleep 0.05; done\n"
                    "for a in \"$@\"; do case \"$a\" in -o*) out=\"${a#-o}\" ;; esac; done\n"
                    "mkdir -p \"$out\" && echo unpacked > \"$out/unpacked.txt\"\n");
            f.close();
            f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
        }
        qputenv("PATH", QFile::encodeName(dir) + ':' + m_path);
    }
    ~GatedSevenZip() { qputenv("PATH", m_path); }

private:
    QByteArray m_path;
};

// One kind of running work: `start` puts the real page to work and returns the page key; `check`
// runs after both rebuilds and waits for the work to have gone on to its end (or to be still on).
struct Work
{
    std::function<QString()> start;
    std::function<void()> check;
    // The page object that must survive.
    QPointer<QWidget> page;
    // `check` has also seen the kept page let go once its work had ended (it was built from the
    // records before the import).
    bool let_go_when_done = false;
};

} // namespace

class TestBusyPages : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        register_pages();
        set_media_player_factory([](QObject *parent) { return new SilentPlayer(parent); });
    }
    void busy_page_survives_rebuilds_data();
    void busy_page_survives_rebuilds();
};

void TestBusyPages::busy_page_survives_rebuilds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("content page: item copy") << "copy";
    QTest::newRow("music zone: keeps playing") << "music_zone";
    QTest::newRow("home: music box playing") << "music_box";
    QTest::newRow("home: extraction") << "extract";
    QTest::newRow("home: video conversion") << "convert";
    QTest::newRow("software zone: download") << "software";
    QTest::newRow("workbench: add-on installation") << "workbench";
}

void TestBusyPages::busy_page_survives_rebuilds()
{
    QFETCH(QString, kind);
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    // No online playback starts by itself.
    cfg.set_music_source("local");
    cfg.save();
    MainWindow w(cfg);
    const QString home_id = cfg.get_home_nav()->id;
    auto *home = qobject_cast<HomePage *>(w.cached_page(home_id));
    QVERIFY(home);
    LocalHttp http([](const QByteArray &, const QByteArray &) {
        LocalReply r;
        r.delay_ms = 1500; // still downloading while the pages are rebuilt
        r.content_type = "video/mp4";
        r.body = QByteArray(5000, 'v');
        return r;
    });

    // The software catalog and its packages; the picture viewer's package comes slowly, so that its
    // download is still running while the pages are rebuilt.
    std::unique_ptr<StandinProcess> server;
    if (kind == "software") {
        server = std::make_unique<StandinProcess>(
            QStringList{QStringLiteral("--fault"), QStringLiteral("/downloads/demo_viewer.zip:delay=4000")});
        QVERIFY2(server->start(), qPrintable(server->error()));
        QVERIFY(set_extra_ca_file(server->ca_path()));
        cfg.get_nav("nav-3c1f0a15")->remote_url = server->base_url() + QStringLiteral("/software.json");
        cfg.save();
    }
    // The workbench lists come from nowhere (their requests fail at once) and no Steam library of
    // this machine is read; the add-on is shown from a record handed to the page.
    std::unique_ptr<GatedSevenZip> seven_zip;
    struct SteamRoots
    {
        ~SteamRoots() { steam::set_steam_roots_for_tests({}); }
    };
    std::unique_ptr<SteamRoots> steam_roots;
    if (kind == "workbench") {
#ifndef Q_OS_UNIX
        QSKIP("the held 7-Zip is a shell script");
#endif
        cfg.set_value(QStringLiteral("content_base"), QStringLiteral("https://127.0.0.1:1"));
        cfg.save();
        steam::set_steam_roots_for_tests({box.file("no-steam")});
        steam_roots = std::make_unique<SteamRoots>();
        seven_zip = std::make_unique<GatedSevenZip>(box.file("bin"), box.file("let-go"));
    }

    Work work;
    QPointer<BaseContentWidget> widget;
    if (kind == "copy") {
        const QString song = write_file(box.file("outside/song.mp3"), 100000);
        auto stored = std::make_shared<QSignalSpy *>(nullptr);
        work.start = [&, song, stored] {
            w.show_page("nav-3c1f0a02");
            auto *page = qobject_cast<ContentPage *>(w.cached_page("nav-3c1f0a02"));
            if (!page || !page->current_tab())
                return QString();
            work.page = page;
            *stored = new QSignalSpy(page, &ContentPage::item_stored);
            ItemDraft d;
            d.content_type = "music";
            d.name = "歌";
            d.path = song;
            d.copy_files = true;
            page->store_item(d, page->current_tab()->id);
            return QStringLiteral("nav-3c1f0a02");
        };
        work.check = [&, stored] {
            QSignalSpy *spy = *stored;
            QTRY_COMPARE(spy->count(), 1);
            QCOMPARE(spy->at(0).at(1).toBool(), true);
            // The item is in the column's record of the store as it is after the import.
            const NavItemPtr nav = cfg.get_nav("nav-3c1f0a02");
            bool found = false;
            for (const TabPtr &t : nav->l3_tabs)
                for (const ItemPtr &it : t->tools)
                    found = found || it->name == QStringLiteral("歌");
            QVERIFY(found);
            delete spy;
        };
    } else if (kind == "music_zone") {
        const QString song = write_file(box.file("outside/a.mp3"), 3000);
        work.start = [&, song] {
            w.switch_module("娱乐中心");
            w.show_page("nav-musiczone");
            auto *page = qobject_cast<MusicZonePage *>(w.cached_page("nav-musiczone"));
            if (!page)
                return QString();
            work.page = page;
            page->keep_button()->setChecked(true);
            page->engine()->add_local_files({song});
            page->list()->setCurrentRow(0);
            page->engine()->toggle();
            return QStringLiteral("nav-musiczone");
        };
        work.check = [&] {
            auto *page = static_cast<MusicZonePage *>(work.page.data());
            QVERIFY(page->engine()->is_playing());
            QCOMPARE(page->engine()->player()->state(), MediaPlayer::State::Playing);
        };
    } else if (kind == "software") {
        auto installed = std::make_shared<std::unique_ptr<QSignalSpy>>();
        work.let_go_when_done = true;
        work.start = [&, installed] {
            w.switch_module(QStringLiteral("软件工具"));
            w.show_page("nav-3c1f0a15");
            auto *page = qobject_cast<SoftwareZonePage *>(w.cached_page("nav-3c1f0a15"));
            if (!page)
                return QString();
            work.page = page;
            if (!QTest::qWaitFor([page] { return !page->is_refreshing() && !page->items().isEmpty(); },
                                 30000))
                return QString();
            SoftwareCard *viewer = nullptr;
            for (SoftwareCard *card : page->cards())
                if (card->item().name == QStringLiteral("图片查看器"))
                    viewer = card;
            if (!viewer)
                return QString();
            *installed = std::make_unique<QSignalSpy>(page, &SoftwareZonePage::install_finished);
            page->on_card_double(viewer);
            return page->is_downloading() ? QStringLiteral("nav-3c1f0a15") : QString();
        };
        work.check = [&, installed] {
            auto *page = static_cast<SoftwareZonePage *>(work.page.data());
            const QString root = page->cache_root();
            QSignalSpy *spy = installed->get();
            QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 1, 30000);
            QCOMPARE(spy->at(0).at(0).toBool(), true);
            const SoftwareStateEntry e =
                state_entry(load_state(software_state_path(root)), QStringLiteral("图片查看器"));
            QCOMPARE(e.version, QStringLiteral("2.0.1"));
            QVERIFY2(QFileInfo(e.exe).isFile(), qPrintable(e.exe));
            // Idle now: the page built from the records before the import is let go; the column is
            // built anew from the current ones at its next visit.
            QTRY_VERIFY_WITH_TIMEOUT(work.page.isNull(), 5000);
            QVERIFY(!w.cached_page("nav-3c1f0a15"));
        };
    } else if (kind == "workbench") {
        const QString tab = QStringLiteral("dlc_tested");
        const QString game = box.file("game");
        QVERIFY(QDir().mkpath(game));
        const QString package = write_file(box.file("downloads/pack.zip"), 300);
        workbench::DlcRecord record;
        record[QStringLiteral("id")] = QStringLiteral("7");
        record[QStringLiteral("title")] = QStringLiteral("扩展包");
        record[QStringLiteral("appid")] = QStringLiteral("4242");
        record[QStringLiteral("content")] =
            QStringLiteral("extract: pack.zip -> {game}dlc\nmkdir: {game}dlc/after");
        record[QStringLiteral("full_content")] = record.value(QStringLiteral("content"));
        auto finished = std::make_shared<std::unique_ptr<QSignalSpy>>();
        work.let_go_when_done = true;
        work.start = [&, tab, game, package, record, finished] {
            w.switch_module(QStringLiteral("游戏工作台"));
            w.show_page("nav-workbench");
            auto *page = qobject_cast<workbench::DlcWorkbenchPage *>(w.cached_page("nav-workbench"));
            if (!page)
                return QString();
            work.page = page;
            if (!QTest::qWaitFor([page, tab] { return !page->is_loading(tab); }, 20000))
                return QString();
            page->on_data(tab, {record}, 1, false);
            auto *panel = qobject_cast<workbench::DlcTestedDetail *>(page->detail(tab));
            if (!panel)
                return QString();
            panel->set_game_lookup(
                [game](const QString &appid) { return appid == QLatin1String("4242") ? game : QString(); });
            page->select_item_by_id(tab, QStringLiteral("7"));
            panel->package_edit()->setText(package);
            panel->start_install();
            if (!QTest::qWaitFor([panel] { return panel->preview_dialog() != nullptr; }, 10000))
                return QString();
            *finished = std::make_unique<QSignalSpy>(panel, &workbench::DlcTestedDetail::install_finished);
            panel->preview_dialog()->accept();
            return panel->is_installing() ? QStringLiteral("nav-workbench") : QString();
        };
        work.check = [&, game, finished] {
            // The installation was held in its extraction step all along; it goes on now.
            QVERIFY(!write_file(box.file("let-go"), 1).isEmpty());
            QSignalSpy *spy = finished->get();
            QTRY_COMPARE_WITH_TIMEOUT(spy->count(), 1, 20000);
            QVERIFY2(spy->at(0).at(0).toBool(), qPrintable(spy->at(0).at(1).toString()));
            QCOMPARE(spy->at(0).at(1).toString(), QStringLiteral("完成 2/2 步操作"));
            QVERIFY(QFileInfo::exists(game + QStringLiteral("/dlc/unpacked.txt")));
            QVERIFY(QFileInfo(game + QStringLiteral("/dlc/after")).isDir());
            QTRY_VERIFY_WITH_TIMEOUT(work.page.isNull(), 5000);
            QVERIFY(!w.cached_page("nav-workbench"));
        };
    } else {
        // The home page's widgets: the page is left for a column while the widget works.
        const QString type = kind == "music_box" ? "musicbox"
                             : kind == "extract" ? "autoextract"
                                                 : "videoconvert";
        QVERIFY(home->add_widget(type));
        for (WidgetCard *card : home->widget_cards())
            if (card->type_name() == type)
                widget = card->content_widget();
        QVERIFY(widget);
        const QString song = write_file(box.file("outside/b.mp3"), 3000);
        const QString zip = box.file("outside/pack.zip");
        QVERIFY(!write_file(box.file("outside/pack/inside.txt"), 2000).isEmpty());
        QVERIFY(write_zip(zip, {box.file("outside/pack")}).ok);
        const QString url = http.base() + "/clip.mp4";
        work.start = [&, song, zip, url] {
            work.page = home;
            if (auto *music = qobject_cast<MusicBoxWidget *>(widget)) {
                music->engine()->add_local_files({song});
                music->list()->setCurrentRow(0);
                music->engine()->toggle();
            } else if (auto *extract = qobject_cast<AutoExtractWidget *>(widget)) {
                extract->controller()->extract(zip, box.file("unpacked"));
            } else if (auto *convert = qobject_cast<VideoConverterWidget *>(widget)) {
                VideoConvertDialog *dlg = convert->open_dialog();
                dlg->address_edit()->setText(url);
                dlg->start();
            }
            return home_id;
        };
        work.check = [&] {
            if (auto *music = qobject_cast<MusicBoxWidget *>(widget)) {
                QVERIFY(music->engine()->is_playing());
            } else if (auto *extract = qobject_cast<AutoExtractWidget *>(widget)) {
                QTRY_COMPARE(extract->controller()->page(), ExtractController::Done);
                QVERIFY(QFile::exists(box.file("unpacked/pack/inside.txt")));
            } else if (auto *convert = qobject_cast<VideoConverterWidget *>(widget)) {
                QTRY_VERIFY_WITH_TIMEOUT(convert->tile()->text().startsWith(QStringLiteral("✅")), 15000);
            }
        };
    }

    const QString key = work.start();
    QVERIFY(!key.isEmpty());
    QVERIFY(work.page);
    // Out of sight while it works: an idle content column is shown, another one was visited.
    w.switch_module("首页");
    w.show_page("nav-3c1f0a03");
    QPointer<QWidget> idle = w.cached_page("nav-3c1f0a03");
    w.show_page("nav-3c1f0a04");
    QVERIFY(idle && w.content_area()->currentWidget() != work.page.data());

    // A theme change: hidden pages are let go, the busy one stays with its work.
    w.release_hidden_pages();
    apply_theme(&w, theme_name_from_value(current_theme_value()) == "red" ? "teal" : "red");
    w.refresh_theme_everywhere();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(idle.isNull());
    QVERIFY2(work.page, "the busy page was deleted by the theme change");
    QCOMPARE(w.cached_page(key), work.page.data());
    if (widget)
        QVERIFY(widget);

    // A data import: every page is built anew from the records read back, except the busy one.
    w.show_page("nav-3c1f0a03");
    idle = w.cached_page("nav-3c1f0a03");
    w.show_page("nav-3c1f0a04");
    auto *dlg = qobject_cast<SettingsDialog *>(w.open_settings());
    QVERIFY(dlg);
    dlg->take_imported_data();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(idle.isNull());
    QVERIFY2(work.page, "the busy page was deleted by the data import");
    QCOMPARE(w.cached_page(key), work.page.data());
    if (widget)
        QVERIFY2(widget, "the working widget was deleted with its page");
    dlg->close();

    // The work goes on to its end in the page that was kept.
    work.check();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(work.page || kind == "copy" || work.let_go_when_done);
}

QTEST_MAIN(TestBusyPages)
#include "tst_busy_pages.moc"
