// Process trees (Linux process groups), the uninstaller search, removal of program folders that never
// reaches outside the software cache, the uninstall queue, and the software zone page against the
// stand-in with a fake platform for the uninstaller runs.
#include "platform/fake_platform.h"
#include "platform/platform.h"
#include "software/software_card.h"
#include "software/software_state.h"
#include "software/software_uninstall.h"
#include "software/software_zone_page.h"

#include "net/http_client.h"
#include "test_box.h"
#ifdef VEXLO_HAVE_STANDIN
#include "standin_process.h"
#endif

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

using namespace vexlo;

namespace {

// Creates the parent folders first, so callers can name nested paths in a fresh temporary folder.
// An existing file is overwritten, and a short write counts as failure.
bool write_all(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The one open message box of the page (they open without blocking), or null.
QMessageBox *open_box(QWidget *page)
{
    // The search is recursive, and an answered box may still exist as a hidden child, so
    // visibility decides which one is open.
    const auto boxes = page->findChildren<QMessageBox *>();
    for (QMessageBox *b : boxes) {
        if (b->isVisible())
            return b;
    }
    return nullptr;
}

// Answers the open box and returns its title and text.
QString answer(QWidget *page, QMessageBox::StandardButton button)
{
    // With no open box the result is an empty string, so a caller's comparison fails with a
    // readable difference instead of crashing on null.
    QMessageBox *b = open_box(page);
    if (!b)
        return QString();
    // The text is copied before done(), because closing the box runs the page's handlers, which
    // may delete it or open the next one.
    const QString text = b->windowTitle() + QLatin1Char('|') + b->text();
    b->done(button);
    return text;
}

} // namespace

class TestSoftwareUninstall : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void tree_hand_over_is_watched();
    void tree_terminate_ends_every_process();
    void tree_start_details();
    void find_uninstaller_data();
    void find_uninstaller();
    void remove_only_program_folders_data();
    void remove_only_program_folders();
    void queue_takes_each_program_once();
    void uninstall_finished_needs_tree_and_folder();
    void page_catalog_failure_keeps_cards();
    void page_download_install_and_launch();
    void page_uninstall_watch_and_timeout();

private:
#ifdef VEXLO_HAVE_STANDIN
    // Held by the test object so that the server and its base URL stay valid across all page
    // tests.
    std::unique_ptr<StandinProcess> m_standin;
#endif
};

void TestSoftwareUninstall::initTestCase()
{
#ifdef VEXLO_HAVE_STANDIN
    // The delay on this one package keeps its download running long enough for
    // page_download_install_and_launch() to see the downloading state and try a second download.
    m_standin = std::make_unique<StandinProcess>(
        QStringList{QStringLiteral("--fault"), QStringLiteral("/downloads/demo_viewer.zip:delay=1500")});
    // The certificate path is used only after a successful start, and it has to be registered
    // before a page makes its first request. A failure here makes Qt Test skip every test of the
    // class.
    QVERIFY2(m_standin->start(), qPrintable(m_standin->error()));
    QVERIFY(set_extra_ca_file(m_standin->ca_path()));
#endif
}

// An uninstaller that starts a copy of itself and exits at once: the tree is not over until the copy
// has ended too.
void TestSoftwareUninstall::tree_hand_over_is_watched()
{
#ifndef Q_OS_LINUX
    // QSKIP leaves the function at run time, so the code below must still compile on the other
    // platforms.
    QSKIP("process groups are the Linux form");
#endif
    QString error;
    // The shell puts the sleep in the background and exits at once. The leader is therefore gone
    // almost immediately, while the group keeps one member for about 1.5 seconds.
    auto tree = platform::native().start_process_tree(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 1.5 & exit 0")}, QString(),
        &error);
    QVERIFY2(tree, qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!tree->leader_running(), 3000);
    QCOMPARE(tree->active_processes(), 1); // the copy, and nothing else of this machine
    // The short wait has to expire while the sleep is still running; the long one has to notice
    // its end and return early with true.
    QVERIFY(!tree->wait_finished(100));
    QVERIFY(tree->wait_finished(5000));
    QCOMPARE(tree->active_processes(), 0);
}

// Builds a tree of three processes, the shell and two sleeps, and checks that one terminate() call
// ends them all, not just the leader.
void TestSoftwareUninstall::tree_terminate_ends_every_process()
{
#ifndef Q_OS_LINUX
    QSKIP("process groups are the Linux form");
#endif
    QTemporaryDir tmp;
    const QString pids = tmp.path() + QStringLiteral("/pids");
    // `$!` is the process id of the latest background job. The first echo creates the file and the
    // second appends to it; the final `wait` keeps the shell alive as leader, so the count can
    // reach 3.
    auto tree = platform::native().start_process_tree(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("sleep 60 & echo $! > '%1'; sleep 60 & echo $! >> '%1'; wait").arg(pids)},
        QString());
    QVERIFY(tree);
    QTRY_COMPARE_WITH_TIMEOUT(tree->active_processes(), 3, 3000);
    // A file that cannot be opened yet gives an empty list, and an empty file gives one blank
    // element, so neither can be mistaken for the two ids expected below.
    auto pid_lines = [&pids] {
        QFile f(pids);
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().split('\n') : QList<QByteArray>();
    };
    // The third process can exist before the shell has written its id, so the file is polled
    // separately from the process count.
    QTRY_COMPARE(pid_lines().size(), 2);
    const QList<QByteArray> children = pid_lines();
    QVERIFY(tree->terminate(1));
    // Checked without polling: when terminate() returns, the tree must already be empty.
    QCOMPARE(tree->active_processes(), 0);
    QVERIFY(!tree->leader_running());
    for (const QByteArray &pid : children) {
        // Gone (or at most a zombie waiting for init): no signal can reach a live process.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(pid)));
        // A file that does not open means the process is gone. Otherwise the state letter follows
        // the name in parentheses, as in "123 (sleep) Z 1", so the search text includes the
        // closing bracket.
        if (stat.open(QIODevice::ReadOnly))
            QVERIFY2(stat.readAll().contains(") Z "), pid.constData());
    }
}

void TestSoftwareUninstall::tree_start_details()
{
#ifndef Q_OS_LINUX
    QSKIP("process groups are the Linux form");
#endif
    // With `sh -c`, the first argument after the script becomes `$0` and the next one `$1`. The
    // extra "sh" fills `$0`, so the text with blanks and quotes arrives as `$1`. The relative
    // out.txt lands in this folder only if the working folder was applied.
    QTemporaryDir tmp;
    // Working folder and arguments are passed as they are, blanks and quotes included.
    auto tree = platform::native().start_process_tree(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("pwd > out.txt; printf '%s' \"$1\" >> out.txt"),
         QStringLiteral("sh"), QStringLiteral("a \"b\" c")},
        tmp.path());
    QVERIFY(tree);
    QVERIFY(tree->wait_finished(5000));
    QFile out(tmp.path() + QStringLiteral("/out.txt"));
    QVERIFY(out.open(QIODevice::ReadOnly));
    // pwd ends its line with a newline and printf adds none, hence the single break. The canonical
    // path is used because the temporary folder may itself be reached through a link.
    QCOMPARE(QString::fromUtf8(out.readAll()),
             QDir(tmp.path()).canonicalPath() + QStringLiteral("\na \"b\" c"));

    QString error;
    // A program that cannot be started must give a null tree and a message at once, not a tree
    // that ends right away, or callers would take it for a finished run.
    QVERIFY(!platform::native().start_process_tree(tmp.path() + QStringLiteral("/missing"), {}, QString(),
                                                   &error));
    QVERIFY(!error.isEmpty());
}

void TestSoftwareUninstall::find_uninstaller_data()
{
    QTest::addColumn<QStringList>("files"); // inside the program folder
    QTest::addColumn<QString>("unins");
    // The name "x" occurs in neither installed entry, so the rows about files cannot succeed
    // through the installed list.
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // relative to the folder; "@sys" the installed entry's program
    // Both files would qualify; the catalog's choice wins over the search by name.
    QTest::newRow("catalog's uninstaller")
        << QStringList{"bin/remove.exe", "unins000.exe"} << "bin/remove.exe"
        << "x"
        << "bin/remove.exe";
    // The test really creates outside.exe next to the program folder, so the name is rejected for
    // where it leads, not because the file is absent. The search then goes on inside the folder.
    QTest::newRow("catalog's name climbing out is ignored") << QStringList{"unins001.exe"} << "../outside.exe"
                                                            << "x"
                                                            << "unins001.exe";
    // Case is ignored for matching but not for sorting: "U" (85) comes before "u" (117). Sorted
    // without case, "0" would precede "t" and unins000.exe would be the result.
    QTest::newRow("first by name order, any case")
        << QStringList{"Uninstall.EXE", "unins000.exe", "readme.txt"} << ""
        << "x"
        << "Uninstall.EXE";
    QTest::newRow("chinese name") << QStringList{"卸载程序.exe"} << ""
                                  << "x"
                                  << "卸载程序.exe";
    // app.exe beside the sub-folder means this is not the layout with a single top folder, so sub
    // is not entered.
    QTest::newRow("sub-folders beside files are not searched") << QStringList{"sub/unins000.exe", "app.exe"} << ""
                                                               << "x"
                                                               << "";
    // An archive packed with one top folder extracts as <folder>/<top>/...
    QTest::newRow("one top folder") << QStringList{"DemoNote/DemoNote.exe", "DemoNote/unins000.exe"} << ""
                                    << "x"
                                    << "DemoNote/unins000.exe";
    // The catalog's relative name is also tried below the single top folder: tools/remove.exe
    // becomes DemoNote/tools/remove.exe.
    QTest::newRow("catalog's uninstaller under the top folder")
        << QStringList{"DemoNote/DemoNote.exe", "DemoNote/tools/remove.exe"} << "tools/remove.exe"
        << "x"
        << "DemoNote/tools/remove.exe";
    // The step into a single top folder is taken once: a is entered, b is not.
    QTest::newRow("two levels down is not searched") << QStringList{"a/b/unins000.exe"} << ""
                                                     << "x"
                                                     << "";
    // "demo" matches part of "  Demo Suite ", without regard to case. The folder itself has no
    // uninstaller, so the installed entry supplies it.
    QTest::newRow("installed entry by name") << QStringList{"app.exe"} << ""
                                             << "demo"
                                             << "@sys";
    // "d" also occurs in "Demo Suite", so only its length keeps it from matching an unrelated
    // program.
    QTest::newRow("too short a name") << QStringList{"app.exe"} << ""
                                      << "d"
                                      << "";
}

void TestSoftwareUninstall::find_uninstaller()
{
    QFETCH(QStringList, files);
    QFETCH(QString, unins);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/prog");
    QDir().mkpath(folder);
    QVERIFY(write_all(tmp.path() + QStringLiteral("/outside.exe"), "x"));
    for (const QString &f : files)
        QVERIFY(write_all(folder + QLatin1Char('/') + f, "MZ"));
    const QString sys = tmp.path() + QStringLiteral("/sys/uninst.exe");
    QVERIFY(write_all(sys, "MZ"));
    // The command lines are quoted and carry an argument, so a result equal to the bare path
    // proves that both the quotes and "/S" were taken off.
    QList<platform::InstalledProgram> installed{
        {QStringLiteral("Other"), QStringLiteral("\"") + sys + QStringLiteral("\" /S")},
        {QStringLiteral("  Demo Suite "), QStringLiteral("\"") + sys + QStringLiteral("\" /S")},
    };
    SoftwareItem item;
    item.name = name;
    item.unins = unins;
    const QString got = vexlo::find_uninstaller(item, folder, installed);
    // The installed entry's program lies outside the folder and is compared as a full path. Other
    // results are made relative to the canonical folder, so a temporary path that goes through a
    // link does not disturb the comparison.
    if (expected == QLatin1String("@sys"))
        QCOMPARE(got, sys);
    else
        QCOMPARE(got.isEmpty() ? QString() : QDir(QDir(folder).canonicalPath()).relativeFilePath(got),
                 expected);
    // Without quotes the command is cut at the first blank, so a path containing one is shortened
    // to "C:\a". With quotes the whole path between them is kept.
    QCOMPARE(uninstall_program_of(QStringLiteral("C:\\a b\\u.exe /x")), QStringLiteral("C:\\a"));
    QCOMPARE(uninstall_program_of(QStringLiteral("\"C:\\a b\\u.exe\" /x")), QStringLiteral("C:\\a b\\u.exe"));
}

// The state file or the catalog may name any folder; only "<cache>/<category>/<program>" is deleted,
// and nothing behind a link.
void TestSoftwareUninstall::remove_only_program_folders_data()
{
    QTest::addColumn<QString>("target"); // relative to the cache root
    QTest::addColumn<bool>("removed");
    // Depth below the cache decides: tools/Demo is two levels down and may go, while "." is zero
    // levels and tools is one.
    QTest::newRow("program folder") << "tools/Demo" << true;
    QTest::newRow("the cache") << "." << false;
    QTest::newRow("a category") << "tools" << false;
    QTest::newRow("outside") << "../victim" << false;
    // The text begins inside the cache, but resolving it leads from software_cache/tools up two
    // levels to victim. A plain prefix comparison would accept it.
    QTest::newRow("outside by a catalog-like name") << "tools/../../victim" << false;
    // The depth is right here, so it is the link itself that has to cause the refusal.
    QTest::newRow("program folder that is a link") << "tools/Linked" << false;
}

void TestSoftwareUninstall::remove_only_program_folders()
{
    QFETCH(QString, target);
    QFETCH(bool, removed);
    QTemporaryDir tmp;
    const QString root = tmp.path() + QStringLiteral("/software_cache");
    const QString victim = tmp.path() + QStringLiteral("/victim");
    // The victim folder stands beside the cache, and its file must survive every row. Other is a
    // neighbour in the same category that must survive too.
    QVERIFY(write_all(victim + QStringLiteral("/precious.txt"), "keep"));
    QVERIFY(write_all(root + QStringLiteral("/tools/Demo/Demo.exe"), "MZ"));
    QVERIFY(write_all(root + QStringLiteral("/tools/Other/Other.exe"), "MZ"));
    // A link inside the program folder to the outside: the link goes, what it points to stays.
    QVERIFY(QFile::link(victim, root + QStringLiteral("/tools/Demo/data")));
    QVERIFY(QFile::link(victim, root + QStringLiteral("/tools/Linked")));

    // The cleaned path serves only the checks below. The function gets the raw joined path, so it
    // has to resolve the ".." parts itself.
    const QString folder = QDir::cleanPath(root + QLatin1Char('/') + target);
    const RemoveOutcome r = remove_program_folder(root, root + QLatin1Char('/') + target, 2, 0);
    QCOMPARE(r.removed, removed);
    // Each row must end either removed or refused, never both and never with neither flag set.
    QCOMPARE(r.refused, !removed);
    QVERIFY(QFile::exists(victim + QStringLiteral("/precious.txt")));
    QVERIFY(QFile::exists(root + QStringLiteral("/tools/Other/Other.exe")));
    QVERIFY(QFile::exists(root + QStringLiteral("/tools")));
    // After a refusal the named folder must still exist. The linked row is left out of that check
    // because the file behind the link was already checked above.
    if (removed)
        QVERIFY(!QFileInfo::exists(folder));
    else if (target != QLatin1String("tools/Linked"))
        QVERIFY(QFileInfo::exists(folder));
}

// Traces one queue through: A runs, B and C wait, B is taken, A is asked for again and goes behind
// C, so the rest come out as C, then A.
void TestSoftwareUninstall::queue_takes_each_program_once()
{
    UninstallQueue q;
    SoftwareItem a, b, c;
    a.name = QStringLiteral("A");
    b.name = QStringLiteral("B");
    c.name = QStringLiteral("C");
    // A request on an idle queue makes that program the current one at once; it never enters the
    // waiting list, so the count below is 2 and not 3.
    QCOMPARE(q.request(a), UninstallQueue::Begin);
    QCOMPARE(q.request(a), UninstallQueue::Ignored); // the running one
    QCOMPARE(q.request(b), UninstallQueue::Queued);
    QCOMPARE(q.request(b), UninstallQueue::Ignored);
    QCOMPARE(q.request(c), UninstallQueue::Queued);
    QCOMPARE(q.waiting(), 2);
    SoftwareItem next;
    // Nothing is handed out until finish_current() is called, which keeps two uninstallers from
    // running at the same time.
    QVERIFY(!q.take_next(&next)); // still busy
    q.finish_current();
    QVERIFY(q.take_next(&next));
    QCOMPARE(next.name, QStringLiteral("B"));
    QCOMPARE(q.request(a), UninstallQueue::Queued); // a finished one may come again
    q.finish_current();
    QVERIFY(q.take_next(&next));
    QCOMPARE(next.name, QStringLiteral("C"));
    q.finish_current();
    QVERIFY(q.take_next(&next));
    QCOMPARE(next.name, QStringLiteral("A"));
    q.finish_current();
    // Taking from an empty queue returns false and leaves it idle, so the next request could begin
    // directly.
    QVERIFY(!q.take_next(&next));
    QVERIFY(!q.busy());
}

void TestSoftwareUninstall::uninstall_finished_needs_tree_and_folder()
{
    QTemporaryDir tmp;
    const QString folder = tmp.path() + QStringLiteral("/p");
    QVERIFY(write_all(folder + QStringLiteral("/left.txt"), "x"));
    // The test and the fake tree share this state, so changing a field here changes what the tree
    // reports on the next call.
    auto state = std::make_shared<platform::FakeTreeState>();
    platform::FakeProcessTree tree(state);
    QVERIFY(!uninstall_finished(&tree, folder));
    state->leader_alive = false; // handed over to a copy that still runs
    QVERIFY(!uninstall_finished(&tree, folder));
    state->active = 0;
    // An ended tree is not enough: an uninstaller that was cancelled by the user also ends, but
    // leaves its files behind.
    QVERIFY(!uninstall_finished(&tree, folder)); // files remain
    QFile::remove(folder + QStringLiteral("/left.txt"));
    // The folder still exists but is empty, and that counts as uninstalled.
    QVERIFY(uninstall_finished(&tree, folder));
    // Without a tree there is no process to wait for, so the folder alone decides; below, a
    // missing folder counts the same as an empty one.
    QVERIFY(uninstall_finished(nullptr, folder));
    QDir(folder).removeRecursively();
    QVERIFY(uninstall_finished(nullptr, folder));
}

void TestSoftwareUninstall::page_catalog_failure_keeps_cards()
{
#ifdef VEXLO_HAVE_STANDIN
    TestBox box;
    // The page keeps this shared item, so changing its URL later and calling refresh() makes the
    // same page load another address.
    auto nav = std::make_shared<NavItem>();
    nav->remote_url = m_standin->base_url() + QStringLiteral("/software.json");
    SoftwareZonePage page(nav, box.file(QStringLiteral("software_cache")));
    // The spy can be attached after construction because the load completes through the event
    // loop, which first runs in the wait below.
    QSignalSpy loaded(&page, &SoftwareZonePage::catalog_loaded);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    QCOMPARE(loaded.first().first().toBool(), true);
    QCOMPARE(page.category_names(), (QStringList{QStringLiteral("常用工具"), QStringLiteral("开发工具")}));
    QCOMPARE(page.cards().size(), 2);
    QCOMPARE(page.cards().first()->status_text(), QStringLiteral("未下载 · 双击下载"));

    // An HTML page where the catalog should be.
    nav->remote_url = m_standin->base_url() + QStringLiteral("/updates/announce.html");
    // This transfer itself succeeds; it is the content that cannot be read as a catalog, and the
    // page must report that as a failed load.
    page.refresh();
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 30000);
    QCOMPARE(loaded.last().first().toBool(), false);
    QVERIFY2(page.notice_text().startsWith(QStringLiteral("清单加载失败：")), qPrintable(page.notice_text()));
    QCOMPARE(page.cards().size(), 2); // still shown
    // The item list is emptied while the old cards stay on screen. Choosing a category rebuilds
    // the cards from that empty list, so even the category shown before ends up with none.
    QVERIFY(page.items().isEmpty());
    page.show_category(QStringLiteral("常用工具"));
    QCOMPARE(page.cards().size(), 0);
#endif
}

void TestSoftwareUninstall::page_download_install_and_launch()
{
#ifdef VEXLO_HAVE_STANDIN
    TestBox box;
    platform::FakePlatform fake;
    // Installed before a page exists, so that program starts and opened folders are recorded by
    // the fake instead of happening on this machine.
    platform::set_current(&fake);
    auto nav = std::make_shared<NavItem>();
    nav->remote_url = m_standin->base_url() + QStringLiteral("/software.json");
    const QString root = box.file(QStringLiteral("software_cache"));
    {
        // The page lives in its own block so that it is gone before the state file is edited; the
        // second page then has to read everything from disk.
        SoftwareZonePage page(nav, root);
        page.show();
        QSignalSpy loaded(&page, &SoftwareZonePage::catalog_loaded);
        QSignalSpy installed(&page, &SoftwareZonePage::install_finished);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
        SoftwareCard *note = page.cards().at(0);
        SoftwareCard *viewer = page.cards().at(1);

        // The viewer's package comes slowly: a second double click meanwhile is refused.
        page.on_card_double(viewer);
        QVERIFY(page.is_downloading());
        QCOMPARE(viewer->state(), SoftwareCard::Downloading);
        // The refusal opens a box but must not disturb the running download, which the wait below
        // still sees to its end.
        page.on_card_double(note);
        QCOMPARE(answer(&page, QMessageBox::Ok), QStringLiteral("提示|有下载正在进行，请稍候。"));
        QTRY_COMPARE_WITH_TIMEOUT(installed.size(), 1, 30000);
        QCOMPARE(installed.first().first().toBool(), true);
        QCOMPARE(answer(&page, QMessageBox::Ok), QStringLiteral("完成|图片查看器 已就绪，双击即可启动。"));
        QCOMPARE(viewer->state(), SoftwareCard::Normal);
        QCOMPARE(viewer->status_text(), QStringLiteral("已下载 v2.0.1"));
        QVERIFY(!viewer->progress_visible());

        // Read back from the file rather than from the page, since this is what the next page will
        // start from.
        const QJsonObject state = load_state(software_state_path(root));
        const SoftwareStateEntry e = state_entry(state, QStringLiteral("图片查看器"));
        QCOMPARE(e.version, QStringLiteral("2.0.1"));
        QCOMPARE(e.dir, root + QStringLiteral("/tools/DemoViewer"));
        // The name appears twice after the category because the archive has its own top folder:
        // the program folder is tools/DemoViewer, and the extracted DemoViewer/DemoViewer.exe lies
        // inside it.
        QCOMPARE(e.exe, e.dir + QStringLiteral("/DemoViewer/DemoViewer.exe"));
        QVERIFY(!e.time.isEmpty());
        QVERIFY(viewer->menu_texts().contains(QStringLiteral("▶ 运行")));
        QVERIFY(!note->menu_texts().contains(QStringLiteral("▶ 运行")));

        // A double click on a ready card starts its program in its own folder.
        page.on_card_double(viewer);
        QCOMPARE(fake.started.size(), 1);
        QCOMPARE(fake.started.first().program, e.exe);
        // The working folder is the one holding the executable, one level below e.dir, whereas the
        // menu action further down opens e.dir itself.
        QCOMPARE(fake.started.first().working_dir, QFileInfo(e.exe).absolutePath());
        viewer->trigger_menu_action(QStringLiteral("打开所在目录"));
        QCOMPARE(fake.opened, QList<QUrl>{QUrl::fromLocalFile(e.dir)});
    }
    // A newer catalog version: the card offers the update; "No" starts the installed program.
    QJsonObject state = load_state(software_state_path(root));
    // Only the version is changed, to 1.0 against the catalog's 2.0.1. Folder and executable stay
    // valid, so the old program can still be started when the update is declined.
    QJsonObject entry = state.value(QStringLiteral("图片查看器")).toObject();
    entry.insert(QStringLiteral("version"), QStringLiteral("1.0"));
    state.insert(QStringLiteral("图片查看器"), entry);
    QVERIFY(save_state(software_state_path(root), state));
    {
        SoftwareZonePage page(nav, root);
        page.show();
        QSignalSpy loaded(&page, &SoftwareZonePage::catalog_loaded);
        QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
        SoftwareCard *viewer = page.cards().at(1);
        QCOMPARE(viewer->state(), SoftwareCard::Update);
        QCOMPARE(viewer->status_text(), QStringLiteral("有更新 v2.0.1"));
        page.on_card_double(viewer);
        QCOMPARE(
            answer(&page, QMessageBox::No),
            QStringLiteral("发现新版本|图片查看器 有新版本 v2.0.1，是否下载更新？\n（本地文件将被替换）"));
        // The fake's list goes on from the first page, so 2 means exactly one more start.
        QCOMPARE(fake.started.size(), 2);
        QVERIFY(!page.is_downloading());
    }
    // Reset before the fake goes out of scope, so that the current platform never points to a
    // destroyed object.
    platform::set_current(nullptr);
#endif
}

void TestSoftwareUninstall::page_uninstall_watch_and_timeout()
{
#ifdef VEXLO_HAVE_STANDIN
    TestBox box;
    platform::FakePlatform fake;
    platform::set_current(&fake);
    auto nav = std::make_shared<NavItem>();
    nav->remote_url = m_standin->base_url() + QStringLiteral("/software.json");
    const QString root = box.file(QStringLiteral("software_cache"));
    // Two installed programs, and a state entry that points outside the cache.
    QJsonObject state;
    const QStringList names{QStringLiteral("演示记事本"), QStringLiteral("图片查看器")};
    const QStringList dirs{QStringLiteral("DemoNote"), QStringLiteral("DemoViewer")};
    // Each program gets an executable and an unins000.exe in its folder, plus a state entry, so
    // the page treats both as installed without a download.
    for (int i = 0; i < 2; ++i) {
        const QString dir = root + QStringLiteral("/tools/") + dirs.at(i);
        QVERIFY(write_all(dir + QStringLiteral("/") + dirs.at(i) + QStringLiteral(".exe"), "MZ"));
        QVERIFY(write_all(dir + QStringLiteral("/unins000.exe"), "MZ"));
        SoftwareStateEntry e;
        e.name = names.at(i);
        e.version = QStringLiteral("1");
        e.dir = dir;
        e.exe = dir + QStringLiteral("/") + dirs.at(i) + QStringLiteral(".exe");
        state.insert(e.name, e.to_json());
    }
    const QString outside = box.file(QStringLiteral("outside"));
    QVERIFY(write_all(outside + QStringLiteral("/校验.exe"), "MZ"));
    state.insert(QStringLiteral("校验工具"),
                 QJsonObject{{QStringLiteral("dir"), outside},
                             {QStringLiteral("exe"), outside + QStringLiteral("/校验.exe")}});
    QVERIFY(save_state(software_state_path(root), state));

    SoftwareZonePage page(nav, root);
    // Shortened timing lets the time limit pass within the waits of this test.
    page.set_uninstall_timing(20, 400, 10);
    page.show();
    QSignalSpy loaded(&page, &SoftwareZonePage::catalog_loaded);
    QSignalSpy done(&page, &SoftwareZonePage::uninstall_done);
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 1, 30000);
    // Copies, so they stay valid whatever happens to the cards while the uninstalls run.
    const SoftwareItem note = page.cards().at(0)->item();
    const SoftwareItem viewer = page.cards().at(1)->item();

    // First: the uninstaller hands over and removes the folder itself; the second request waits,
    // and asking twice queues it once.
    page.request_uninstall(note);
    page.request_uninstall(viewer);
    page.request_uninstall(viewer);
    // The first program is already current while its question is open, so only the second one
    // waits.
    QCOMPARE(page.uninstalls_waiting(), 1);
    const QString question = answer(&page, QMessageBox::Yes);
    QVERIFY2(question.startsWith(QStringLiteral("卸载|将运行 演示记事本 自带的卸载程序：")),
             qPrintable(question));
    QCOMPARE(fake.started_trees.size(), 1);
    QCOMPARE(fake.started_trees.first().program, root + QStringLiteral("/tools/DemoNote/unins000.exe"));
    // Each stage changes one condition: the leader ends, then the folder goes, then the last
    // process ends. Only the last may report completion. The 100 ms pauses give the page time to
    // poll and report too early if it were going to.
    auto tree = fake.trees.first();
    tree->leader_alive = false; // the copy in the tree still runs
    QTest::qWait(100);
    QVERIFY(done.isEmpty());
    QDir(root + QStringLiteral("/tools/DemoNote")).removeRecursively();
    QTest::qWait(100);
    QVERIFY(done.isEmpty());
    tree->active = 0;
    QTRY_COMPARE(done.size(), 1);
    QCOMPARE(answer(&page, QMessageBox::Ok), QStringLiteral("完成|演示记事本 已卸载。"));
    QCOMPARE(page.cards().at(0)->state(), SoftwareCard::Off);

    // Second: the uninstaller never finishes; after the limit its tree is ended and the files go.
    QTRY_VERIFY(open_box(&page));
    QVERIFY(answer(&page, QMessageBox::Yes).startsWith(QStringLiteral("卸载|将运行 图片查看器")));
    QCOMPARE(fake.trees.size(), 2);
    // This fake tree is never changed, so the next box can only come from the time limit.
    QTRY_VERIFY_WITH_TIMEOUT(open_box(&page), 3000);
    QCOMPARE(fake.trees.at(1)->terminated_with, 1);
    // Answering Yes switches from the program's own uninstaller to deleting the folder directly,
    // which leads to the same completion message.
    QCOMPARE(answer(&page, QMessageBox::Yes),
             QStringLiteral("卸载|自卸载失败（20 秒内未完成）。\n是否尝试直接清除文件？"));
    QTRY_COMPARE_WITH_TIMEOUT(done.size(), 2, 5000);
    QCOMPARE(answer(&page, QMessageBox::Ok), QStringLiteral("完成|图片查看器 已卸载。"));
    QVERIFY(!QFileInfo::exists(root + QStringLiteral("/tools/DemoViewer")));

    // Third: a state entry naming a folder outside the cache is refused without touching it.
    SoftwareItem hostile;
    // Only the name is given; the folder comes from the state entry saved above, which points
    // outside the cache.
    hostile.name = QStringLiteral("校验工具");
    page.request_uninstall(hostile);
    QTRY_VERIFY(open_box(&page));
    const QString refused = answer(&page, QMessageBox::Ok);
    QVERIFY2(refused.startsWith(QStringLiteral("卸载|程序目录不在软件缓存内")), qPrintable(refused));
    QVERIFY(QFile::exists(outside + QStringLiteral("/校验.exe")));
    // Still two trees: the refusal came before any uninstaller was started.
    QCOMPARE(fake.trees.size(), 2);

    const QJsonObject after = load_state(software_state_path(root));
    // A completed uninstall removes its state entry, while the refused one keeps its own. The
    // category folder also stays, although both programs in it are gone.
    QCOMPARE(after.keys(), QStringList{QStringLiteral("校验工具")});
    QVERIFY(QFileInfo::exists(root + QStringLiteral("/tools")));
    platform::set_current(nullptr);
#endif
}

// Builds a main() with a QApplication, which the widget pages need. The class is declared in a
// source file, so its moc output has to be included below.
QTEST_MAIN(TestSoftwareUninstall)
#include "test_software_uninstall.moc"
