// From the stand-in to the game folder: the workbench page fetches the add-on articles, the game is
// found through a fixture Steam folder by its AppID (and marked installed), the package is
// downloaded from the article's link, the panel previews the steps and, once confirmed, installs
// into the game folder with a live log and a truthful summary.
#include "archive/archiver.h"
#include "net/http_client.h"
#include "platform/steam_library.h"
#include "workbench/dlc_tested_detail.h"
#include "workbench/dlc_workbench_page.h"

#include "test_box.h"

#ifdef VEXLO_HAVE_STANDIN
#include "standin_process.h"
#endif

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

using namespace vexlo;
using namespace vexlo::workbench;

// A single long scenario, because each stage needs what the one before it left: records from the
// server, the game found on disk, the package file, the preview, then the installed files.
class TestWorkbenchInstallE2e : public QObject
{
    Q_OBJECT

private slots:
    void install_from_standin_package()
    {
#ifndef VEXLO_HAVE_STANDIN
        QSKIP("the stand-in is not built");
#else
        // The install extracts an archive through 7-Zip, so without it the test is skipped before
        // a server is started.
        if (find_seven_zip(ArchiverCaller::InstallStep).isEmpty())
            QSKIP("7-Zip is not installed");
        TestBox box;
        StandinProcess server;
        QVERIFY2(server.start(), qPrintable(server.error()));
        QVERIFY(set_extra_ca_file(server.ca_path()));

        // Article 3 of "DLC亲测可用" (AppID 269003) extracts the package into {game}dlc, copies and
        // renames inside it.
        const QString appid = QStringLiteral("269003");
        const QString root = box.file(QStringLiteral("home/.local/share/Steam"));
        const QString game = root + QStringLiteral("/steamapps/common/Demo Game");
        // No libraryfolders.vdf is written, so the root itself has to count as a library.
        QVERIFY(QDir().mkpath(game));
        QFile manifest(root + QStringLiteral("/steamapps/appmanifest_%1.acf").arg(appid));
        QVERIFY(manifest.open(QIODevice::WriteOnly));
        manifest.write("\"AppState\"\n{\n\t\"appid\"\t\"269003\"\n\t\"installdir\"\t\"Demo Game\"\n}\n");
        // Closing writes the buffered text out, so the lookup finds a complete manifest.
        manifest.close();
        // Has to come before the page is built, since the page looks for installed games by itself
        // once records arrive.
        steam::set_steam_roots_for_tests({root});

        DlcWorkbenchPage page(NavItemPtr(), server.base_url());
        const QString tab = QStringLiteral("dlc_tested");
        // The page fetches without being asked. The macro keeps the event loop running until
        // records are there or 30 seconds have passed.
        QTRY_VERIFY_WITH_TIMEOUT(!page.records(tab).isEmpty(), 30000);
        QVERIFY(page.has_more(tab)); // 55 articles, pages of 50
        DlcRecord record;
        for (const DlcRecord &r : page.records(tab))
            if (r.value(QStringLiteral("appid")) == appid) {
                record = r;
                break;
            }
        QVERIFY(!record.isEmpty());
        // The installed marks come from a separate lookup and may follow the records later, hence
        // a wait of their own.
        QTRY_VERIFY_WITH_TIMEOUT(page.installed().contains(appid), 10000);

        // The package is what the article's Quark link serves.
        const QString link = record.value(QStringLiteral("pan_quark"));
        QVERIFY2(link.startsWith(server.base_url()), qPrintable(link));
        const HttpResult got = http_fetch_blocking(HttpRequest::get(QUrl(link), HttpCaller::None, 15000));
        QVERIFY2(got.ok, qPrintable(got.error));
        const QString downloads = box.file(QStringLiteral("下载"));
        QDir().mkpath(downloads);
        const QString package = downloads + QStringLiteral("/dlc_pack.zip");
        QFile pkg(package);
        QVERIFY(pkg.open(QIODevice::WriteOnly));
        pkg.write(got.body);
        // The file must be complete on disk before 7-Zip opens it.
        pkg.close();

        page.select_item_by_id(tab, record.value(QStringLiteral("id")));
        auto *panel = qobject_cast<DlcTestedDetail *>(page.detail(tab));
        QVERIFY(panel);
        QCOMPARE(panel->title_text(), record.value(QStringLiteral("title")));
        // The lookup for the panel runs on after the selection. Installing needs its result, so
        // the test waits for the folder to be shown.
        QTRY_COMPARE_WITH_TIMEOUT(
            panel->game_text(), QStringLiteral("✅ Steam 游戏目录: ") + QDir::toNativeSeparators(game), 10000);
        panel->package_edit()->setText(package);
        panel->start_install();
        // start_install must return with the dialog still open, otherwise the test could never
        // reach accept() below.
        QTRY_VERIFY_WITH_TIMEOUT(panel->preview_dialog(), 10000);
        const QString preview = panel->preview_dialog()->findChild<QPlainTextEdit *>()->toPlainText();
        QVERIFY2(preview.contains(QStringLiteral("解压 dlc_pack.zip 到: ") + QDir::toNativeSeparators(game) +
                                  QStringLiteral("/dlc")),
                 qPrintable(preview));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/dlc"))); // nothing done before confirming

        // Connected before accept(), so even an install that ends at once is recorded.
        QSignalSpy finished(panel, &DlcTestedDetail::install_finished);
        panel->preview_dialog()->accept();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 60000);
        const QString log = panel->steps_text();
        // The signal carries success first and the summary second. On failure the step log is
        // printed, which names the step that went wrong.
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(log));
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("完成 4/4 步操作"));
        QVERIFY(log.contains(QStringLiteral("[2/4] extract: dlc_pack.zip")));
        QVERIFY(log.contains(QStringLiteral("  解压完成")));
        QCOMPARE(panel->last_message()->windowTitle(), QStringLiteral("完成"));

        // A file that can't be opened reads as "<missing>", so the comparison with the expected
        // content fails with a readable message.
        auto read = [](const QString &path) {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        };
        QCOMPARE(read(game + QStringLiteral("/dlc/data/dlc1.pak")), QByteArray("DEMO-PAK-1\n"));
        // The readme was copied under a new name, so both files must exist with the same content.
        // The notes file below was renamed, so only its new name may remain.
        QCOMPARE(read(game + QStringLiteral("/readme_dlc.txt")),
                 read(game + QStringLiteral("/dlc/readme.txt")));
        QVERIFY(QFileInfo::exists(game + QStringLiteral("/dlc/config/notes_old.txt")));
        QVERIFY(!QFileInfo::exists(game + QStringLiteral("/dlc/config/notes.txt")));
        steam::set_steam_roots_for_tests({});
#endif
    }
};

// The page and its dialogs are widgets, so this test needs a full QApplication, unlike the two
// that run without a GUI.
QTEST_MAIN(TestWorkbenchInstallE2e)
#include "test_workbench_install_e2e.moc"
