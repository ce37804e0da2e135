// Entering the software module syncs its two mirrored columns from the content server (the local
// stand-in), and a later sync with the server gone leaves the cached copies in place. A sync that
// lands while the software zone downloads keeps the zone page and lets the download finish.
#include "app/background_jobs.h"
#include "app/pages.h"
#include "core/config_manager.h"
#include "net/http_client.h"
#include "remote/remote_cache.h"
#include "shell/main_window.h"
#include "software/software_card.h"
#include "software/software_state.h"
#include "software/software_zone_page.h"
#include "standin_process.h"
#include "test_box.h"

#include <QStackedWidget>
#include <QtTest>

using namespace vexlo;

class TestColumnSync : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void entering_software_module_fills_columns();
    void sync_during_download_lets_it_finish();
};

void TestColumnSync::entering_software_module_fills_columns()
{
    StandinProcess server;
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(set_extra_ca_file(server.ca_path()));

    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("content_base", server.base_url());
    cfg.save();
    auto find = [&](const QString &name) -> NavItemPtr {
        for (const NavItemPtr &n : cfg.nav_items())
            if (n->name == name && n->module == "软件工具")
                return n;
        return nullptr;
    };
    const NavItemPtr news = find("软件资讯");
    const NavItemPtr saved = find("文章收藏");
    QVERIFY(news && saved);
    QVERIFY(!news->is_protected);

    {
        MainWindow w(cfg);
        connect_column_sync(&w);
        w.switch_module("软件工具");
        w.show_page(news->id);
        QPointer<QWidget> before = w.cached_page(news->id);
        QTRY_VERIFY_WITH_TIMEOUT(news->is_protected && saved->is_protected, 60000);
        QVERIFY(!news->has_posts && news->has_l3_tabs);
        // The visible page of the module was rebuilt from the fresh cache.
        QVERIFY(w.cached_page(news->id) != before.data());
        QCOMPARE(w.content_area()->currentWidget(), w.cached_page(news->id));
    }
    const QJsonArray news_posts = load_posts_for_column("软件资讯", box.path());
    const QJsonArray saved_posts = load_posts_for_column("文章收藏", box.path());
    QVERIFY(!news_posts.isEmpty());
    QVERIFY(!saved_posts.isEmpty());
    QVERIFY(news_posts.first().toObject().value("id").toString().startsWith("sync-"));

    // Server gone: the next sync fails and both columns keep their cached posts.
    server.stop();
    {
        MainWindow w(cfg);
        connect_column_sync(&w);
        QSignalSpy applied(&w, &MainWindow::column_sync_requested);
        w.switch_module("软件工具");
        QCOMPARE(applied.count(), 1);
        QTest::qWait(1500); // the failing requests are refused at once
    }
    QCOMPARE(load_posts_for_column("软件资讯", box.path()), news_posts);
    QCOMPARE(load_posts_for_column("文章收藏", box.path()), saved_posts);
    QVERIFY(news->is_protected);
}

void TestColumnSync::sync_during_download_lets_it_finish()
{
    // The viewer's package is answered only after 8 s: long enough for a sync to land meanwhile.
    StandinProcess server({QStringLiteral("--fault"), QStringLiteral("/downloads/demo_viewer.zip:delay=8000")});
    QVERIFY2(server.start(), qPrintable(server.error()));
    QVERIFY(set_extra_ca_file(server.ca_path()));

    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("content_base", server.base_url());
    cfg.set_value("product_base", server.base_url());
    cfg.save();
    register_pages();
    NavItemPtr news, zone;
    for (const NavItemPtr &n : cfg.nav_items()) {
        if (n->module == "软件工具" && n->name == "软件资讯")
            news = n;
        if (n->module == "软件工具" && n->page_type == "software_zone")
            zone = n;
    }
    QVERIFY(news && zone);

    MainWindow w(cfg);
    connect_column_sync(&w);
    w.switch_module("软件工具"); // the first sync of the module
    QTRY_VERIFY_WITH_TIMEOUT(news->is_protected, 60000);
    w.show_page(news->id);
    QPointer<QWidget> news_page = w.cached_page(news->id);
    QVERIFY(news_page);

    w.show_page(zone->id);
    QPointer<SoftwareZonePage> page = qobject_cast<SoftwareZonePage *>(w.content_area()->currentWidget());
    QVERIFY(page);
    QSignalSpy loaded(page.data(), &SoftwareZonePage::catalog_loaded);
    QSignalSpy installed(page.data(), &SoftwareZonePage::install_finished);
    QTRY_VERIFY_WITH_TIMEOUT(loaded.size() == 1 && page->cards().size() == 2, 30000);
    SoftwareCard *viewer = page->cards().at(1); // "图片查看器", the slow package
    // Once the install has finished the window may rebuild the page at any moment: keep what is
    // asked of it afterwards.
    const QString cache_root = page->cache_root();
    page->on_card_double(viewer);
    QVERIFY(page->is_downloading());

    // A second sync lands while the package is still on its way: the other pages of the module are
    // rebuilt, the zone page stays, shown, with its download.
    Q_EMIT w.column_sync_requested();
    QTRY_VERIFY_WITH_TIMEOUT(news_page.isNull(), 30000);
    QVERIFY2(page, "the sync dropped the zone page and its download");
    QVERIFY2(page->is_downloading(), "the download ended before the sync landed; nothing was shown");
    QCOMPARE(w.content_area()->currentWidget(), page.data());
    QCOMPARE(viewer->state(), SoftwareCard::Downloading);

    // The download completes and installs.
    QTRY_COMPARE_WITH_TIMEOUT(installed.size(), 1, 60000);
    QCOMPARE(installed.first().first().toBool(), true);
    const SoftwareStateEntry e =
        state_entry(load_state(software_state_path(cache_root)), QStringLiteral("图片查看器"));
    QCOMPARE(e.version, QStringLiteral("2.0.1"));
    QVERIFY(QFileInfo::exists(e.exe));

    // Idle again: the page is rebuilt from the synced column, and the new page knows the program.
    QTRY_VERIFY_WITH_TIMEOUT(page.isNull(), 5000);
    auto *fresh = qobject_cast<SoftwareZonePage *>(w.content_area()->currentWidget());
    QVERIFY(fresh);
    QCOMPARE(w.cached_page(zone->id), fresh);
    QTRY_VERIFY_WITH_TIMEOUT(fresh->cards().size() == 2, 30000);
    QCOMPARE(fresh->cards().at(1)->status_text(), QStringLiteral("已下载 v2.0.1"));
}

QTEST_MAIN(TestColumnSync)
#include "tst_column_sync.moc"
