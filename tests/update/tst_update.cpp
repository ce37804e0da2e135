// The program's version, the check against the product site's version record, the update dialog
// and the about page's tabs.
#include "vexlo_version.h"
#include "core/config_manager.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "platform/fake_platform.h"
#include "standin_process.h"
#include "test_box.h"
#include "ui/html_view.h"
#include "update/about_page.h"
#include "update/release_version.h"
#include "update/updater.h"

#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QtTest>

using namespace vexlo;

namespace {
// Opening with WriteOnly truncates, so a second write to the same path replaces the first, which
// the version tests rely on. The file closes when the function returns, so its bytes are on disk
// before the caller reads them. The parent folder must already exist, since none is made here. A
// failed QVERIFY marks the test as failed but returns only from this helper, not from the calling
// test.
void write_file(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
} // namespace

class TestUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void local_version_read_anew();
    void version_record_defaults_data();
    void version_record_defaults();
    void check_against_server_data();
    void check_against_server();
    void unreachable_server_is_no_update_and_a_failure();
    void update_dialog_content();
    void announcement_view_rules();
    void about_announcements_fetch_on_every_switch();
    void about_update_check_failure_is_reported();
    void donation_placeholders();

private:
    // Started once in initTestCase and shared by the tests that need a server that answers. Tests
    // for the failing case use a loopback address with port 1 instead.
    std::unique_ptr<StandinProcess> m_server;
};

void TestUpdate::initTestCase()
{
    // The stand-in publishes the next version (one code above the built-in one).
    m_server = std::make_unique<StandinProcess>(
        QStringList{"--release", "newer", "--release-program", QCoreApplication::applicationFilePath()});
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY(set_extra_ca_file(m_server->ca_path()));
}

// Rewrites the version file between calls with no reload step, so a value cached from an earlier
// call would fail the comparisons. The code is accepted as a string ("120") as well as a number,
// and a file that does not parse gives the built-in code.
void TestUpdate::local_version_read_anew()
{
    TestBox box;
    QCOMPARE(app_version(), QStringLiteral(VEXLO_VERSION));
    QCOMPARE(app_version_code(), VEXLO_BUILTIN_VERSION_CODE);
    write_file(box.file("app_version.json"), R"({"version": "1.2", "version_code": "120"})");
    QCOMPARE(app_version(), QString("1.2"));
    QCOMPARE(app_version_code(), 120);
    write_file(box.file("app_version.json"), "{broken");
    QCOMPARE(app_version_code(), VEXLO_BUILTIN_VERSION_CODE);

    // The file beside the executable (the one an update brings) counts before the box's.
    QTemporaryDir program;
    // The executable path is shared by the whole process, so the real one is kept here and put
    // back below.
    const QString real_exe = executable_path();
    set_executable_path(program.path() + "/vexlo");
    // The box's file still holds the broken text from above. Writing 120 here and 130 beside the
    // executable shows which of the two was read.
    write_file(box.file("app_version.json"), R"({"version": "1.2", "version_code": 120})");
    write_file(program.path() + "/app_version.json", R"({"version": "1.3", "version_code": 130})");
    QCOMPARE(app_version(), QString("1.3"));
    QCOMPARE(app_version_code(), 130);
    set_executable_path(real_exe);
    // With the real path back, the box's 120 counts again, so nothing of the 130 was remembered.
    QCOMPARE(app_version_code(), 120);
}

void TestUpdate::version_record_defaults_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("direct");
    QTest::addColumn<QString>("changelog");
    QTest::newRow("empty") << QByteArray("{}") << ""
                           << ""
                           << "无更新日志";
    QTest::newRow("direct falls back to download")
        << QByteArray(R"({"download_url": "https://a/p"})") << "https://a/p"
        << "https://a/p"
        << "无更新日志";
    QTest::newRow("download falls back to direct")
        << QByteArray(R"({"direct_url": "https://a/x.zip"})") << "https://a/x.zip"
        << "https://a/x.zip"
        << "无更新日志";
    QTest::newRow("both") << QByteArray(R"({"download_url": "https://a/p", "direct_url": "https://a/x.zip",
                                            "changelog": "修复"})")
                          << "https://a/p"
                          << "https://a/x.zip"
                          << "修复";
}

void TestUpdate::version_record_defaults()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, download);
    QFETCH(QString, direct);
    QFETCH(QString, changelog);
    const VersionRecord r = VersionRecord::from_json(QJsonDocument::fromJson(json).object());
    QCOMPARE(r.download_url, download);
    QCOMPARE(r.direct_url, direct);
    QCOMPARE(r.changelog, changelog);
    // No row's record has a version, so the expected value is "?" in each of them.
    QCOMPARE(r.version,
             QJsonDocument::fromJson(json).object().contains("version") ? QString() : QString("?"));
}

void TestUpdate::check_against_server_data()
{
    // The local "app_version.json" (none: no file) against the published code (built-in + 1).
    QTest::addColumn<QByteArray>("local_file");
    QTest::addColumn<bool>("has_update");
    // Derived from the built-in code so that the rows hold for any release. With a built-in code
    // of 100, the published code is 101, the equal row has 101 and the newer local row has 600.
    const QByteArray published = QByteArray::number(VEXLO_BUILTIN_VERSION_CODE + 1);
    QTest::newRow("built-in version, higher code published") << QByteArray() << true;
    QTest::newRow("equal code") << "{\"version\": \"x\", \"version_code\": " + published + "}" << false;
    QTest::newRow("newer local version")
        << "{\"version_code\": " + QByteArray::number(VEXLO_BUILTIN_VERSION_CODE + 500) + "}" << false;
    // Same number as the equal row, but quoted. If the string were ignored and the built-in code
    // used, the published code would be one higher and an update would be reported.
    QTest::newRow("code as a string") << "{\"version_code\": \"" + published + "\"}" << false;
    QTest::newRow("unreadable local file: built-in version") << QByteArray("{broken") << true;
}

void TestUpdate::check_against_server()
{
    QFETCH(QByteArray, local_file);
    QFETCH(bool, has_update);
    TestBox box;
    // A null array means that no file is written, which is how the first row leaves the built-in
    // version in force.
    if (!local_file.isNull())
        write_file(box.file("app_version.json"), local_file);
    Updater updater(m_server->base_url());
    // Both spies are connected before the check starts, so no emission can be missed.
    QSignalSpy available(&updater, &Updater::update_available);
    QSignalSpy done(&updater, &Updater::check_done);
    updater.check_updates_only();
    // The wait counts only emissions that come after it begins, so check_done has to arrive
    // through the event loop and not from inside check_updates_only().
    QVERIFY(done.wait(15000));
    QCOMPARE(done.first().at(0).toBool(), has_update);
    // Read as soon as check_done has arrived, so update_available must be emitted no later than
    // that signal.
    QCOMPARE(available.count(), has_update ? 1 : 0);
    QVERIFY(!updater.last_check_failed());
    if (has_update)
        QCOMPARE(available.first().at(0).toJsonObject().value("version_code").toInt(),
                 VEXLO_BUILTIN_VERSION_CODE + 1);
}

void TestUpdate::unreachable_server_is_no_update_and_a_failure()
{
    TestBox box;
    // A code this low rules out a newer local version as the reason for finding no update.
    write_file(box.file("app_version.json"), R"({"version_code": 1})");
    Updater updater("https://127.0.0.1:1");
    QSignalSpy available(&updater, &Updater::update_available);
    QSignalSpy done(&updater, &Updater::check_done);
    updater.check_updates_only();
    QVERIFY(done.wait(15000));
    // check_done carries the same false as for a program that is up to date. Only
    // last_check_failed() and last_error() tell the two apart.
    QCOMPARE(done.first().at(0).toBool(), false);
    QCOMPARE(available.count(), 0);
    QVERIFY(updater.last_check_failed());
    QVERIFY(!updater.last_error().isEmpty());
}

void TestUpdate::update_dialog_content()
{
    TestBox box;
    platform::FakePlatform fake;
    platform::set_current(&fake);
    QWidget parent;
    // The call returns while the dialog exists, so the test can read its labels and click its
    // buttons without a nested event loop.
    QDialog *dlg = show_update_dialog(&parent, QJsonObject{{"version", "2.0"},
                                                           {"version_code", 200},
                                                           {"download_url", "https://example.com/dl"},
                                                           {"changelog", "新功能"}});
    QCOMPARE(dlg->findChild<QLabel *>("UpdateVersions")->text(), QStringLiteral("当前版本：v" VEXLO_VERSION "  →  最新版本：v2.0"));
    QCOMPARE(dlg->findChild<QLabel *>("UpdateChangelog")->text(), QString("新功能"));
    dlg->findChild<QPushButton *>("UpdateManual")->click();
    // The fake platform records the address in its list, which lets the test check what the button
    // opened.
    QCOMPARE(fake.opened.size(), 1);
    QCOMPARE(fake.opened.first().toString(), QString("https://example.com/dl"));

    QDialog *forced = show_update_dialog(
        &parent, QJsonObject{{"force_update", true}, {"download_url", "javascript:alert(1)"}});
    bool has_later = false;
    for (QPushButton *b : forced->findChildren<QPushButton *>())
        has_later = has_later || b->text() == "暂不更新";
    QVERIFY(!has_later);
    QVERIFY(forced->windowFlags() & Qt::WindowStaysOnTopHint);
    QVERIFY(!forced->findChild<QPushButton *>("UpdateManual")->isEnabled()); // only web addresses open
    // The fake is a local object, so the global pointer to it is cleared before it is destroyed.
    platform::set_current(nullptr);
}

void TestUpdate::announcement_view_rules()
{
    QTemporaryDir dir;
    const QString local = dir.path() + "/announce.html";
    // No bytes, a failed fetch and no local file: the last fallback, with its own text and status.
    AnnouncementView none = announcement_view(QByteArray(), false, local);
    QVERIFY(none.html.contains("暂无公告"));
    QCOMPARE(none.status, QString("暂无数据"));
    write_file(local, "<p>本地</p>");
    // The fetch counts as successful here, but a body of blanks alone is treated as no
    // announcement and the local file is shown.
    QCOMPARE(announcement_view(" ", true, local).html, QString("<p>本地</p>"));
    // The local file still exists, so this also shows that fetched content goes before it.
    const AnnouncementView fetched = announcement_view("<p>远程</p>", true, local);
    QCOMPARE(fetched.html, QString("<p>远程</p>"));
    QCOMPARE(fetched.status, QString("已更新"));
}

void TestUpdate::about_announcements_fetch_on_every_switch()
{
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("product_base", "https://127.0.0.1:1");
    auto nav = std::make_shared<NavItem>();
    nav->name = "关于软件";
    nav->type = "about";
    AboutPage page(nav, cfg, box.path());
    QSignalSpy shown(&page, &AboutPage::announcements_shown);
    page.show_tab(1);
    QVERIFY(shown.wait(15000));
    QCOMPARE(shown.last().at(0).toString(), QString("暂无数据"));
    QVERIFY(page.announcement_view_widget()->toPlainText().contains("暂无公告"));
    // Leaving the tab and coming back starts a second fetch although the first one has ended,
    // hence the count of 2 below.
    page.show_tab(0);
    page.show_tab(1);
    QVERIFY(shown.wait(15000));
    QCOMPARE(page.announcement_fetches(), 2);
    QCOMPARE(page.current_tab(), 1);

    // The page was built with the unreachable address. The new one takes effect on the next
    // refresh, so the page must look up the setting for each fetch.
    cfg.set_value("product_base", m_server->base_url());
    page.refresh_announcements();
    QVERIFY(shown.wait(15000));
    QCOMPARE(shown.last().at(0).toString(), QString("已更新"));
}

void TestUpdate::about_update_check_failure_is_reported()
{
    TestBox box;
    ConfigManager &cfg = ConfigManager::instance();
    cfg.set_value("product_base", "https://127.0.0.1:1");
    AboutPage page(std::make_shared<NavItem>(), cfg, box.path());
    QSignalSpy finished(&page, &AboutPage::update_check_finished);
    page.check_for_updates();
    // Checked before the event loop runs again, so the button must change within the call itself.
    // Being disabled until the check ends, it cannot be clicked to start a second one.
    QCOMPARE(page.update_button()->text(), QString("检查中..."));
    QVERIFY(!page.update_button()->isEnabled());
    QVERIFY(finished.wait(15000));
    QVERIFY(finished.first().at(1).toString().startsWith("检查更新失败："));
    QVERIFY(page.update_button()->isEnabled());
    auto *failure_box = page.findChild<QMessageBox *>("UpdateCheckBox");
    QVERIFY(failure_box);
    QCOMPARE(failure_box->icon(), QMessageBox::Warning);
    // The second check's box has the same object name, so the old one is deleted to keep findChild
    // from returning it.
    delete failure_box;

    // The code lies far above the published one, so the server's answer means no update. The
    // message then shows the local version, 9.9.
    write_file(box.file("app_version.json"), R"({"version": "9.9", "version_code": 999999})");
    cfg.set_value("product_base", m_server->base_url());
    page.check_for_updates();
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.last().at(1).toString(), QString("当前已是最新版本 v9.9，无需更新。"));
    auto *box_widget = page.findChild<QMessageBox *>("UpdateCheckBox");
    QVERIFY(box_widget);
    // The title begins with the host and port of the configured address, so it follows the
    // setting.
    QCOMPARE(box_widget->windowTitle(), QUrl(m_server->base_url()).authority() + "提示");
    QCOMPARE(box_widget->icon(), QMessageBox::Information);
}

// Covers the three outcomes: a missing file gives the two-line text, a file that cannot be decoded
// as a picture gives the short one, and a readable picture gives an empty string, meaning that no
// placeholder is needed.
void TestUpdate::donation_placeholders()
{
    QTemporaryDir dir;
    QCOMPARE(donation_placeholder(dir.path() + "/donate_lunch.png"), QString("二维码\n（暂未提供）"));
    write_file(dir.path() + "/bad.png", "not a picture");
    QCOMPARE(donation_placeholder(dir.path() + "/bad.png"), QString("二维码"));
    QImage img(8, 8, QImage::Format_RGB32);
    img.fill(Qt::black);
    QVERIFY(img.save(dir.path() + "/ok.png"));
    QCOMPARE(donation_placeholder(dir.path() + "/ok.png"), QString());
}

QTEST_MAIN(TestUpdate)
#include "tst_update.moc"
