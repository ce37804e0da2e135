// Entering the software module syncs its two mirrored columns from the content server (the local
// stand-in), and a later sync with the server gone leaves the cached copies in place.
#include "app/background_jobs.h"
#include "core/config_manager.h"
#include "net/http_client.h"
#include "remote/remote_cache.h"
#include "shell/main_window.h"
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

QTEST_MAIN(TestColumnSync)
#include "tst_column_sync.moc"
