// The workbench page and its panels without a server: rows tied to records under a filter, the
// no-match and more-pages rows, paging once at a time, the installed mark from a fixture Steam
// folder, the global search entry points, the add-on panel's fields and checks, the waterfall grid's
// sizes and paging, and the article dialog's text kinds.
#include "platform/steam_library.h"
#include "workbench/dlc_tested_detail.h"
#include "workbench/dlc_waterfall_detail.h"
#include "workbench/dlc_workbench_page.h"
#include "workbench/waterfall_card.h"
#include "workbench/workbench_jobs.h"

#include "test_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace vexlo;
using namespace vexlo::workbench;

namespace {

// Nothing listens here: list requests fail at once.
const QString NO_SERVER = QStringLiteral("https://127.0.0.1:1");

// The same text goes under both content and full_content, so a test that needs them to differ
// overwrites one afterwards. Omitted arguments still create their keys, holding empty strings
// rather than leaving them out.
DlcRecord rec(const QString &id, const QString &title, const QString &appid = QString(),
              const QString &content = QString())
{
    DlcRecord r;
    r[QStringLiteral("id")] = id;
    r[QStringLiteral("title")] = title;
    r[QStringLiteral("appid")] = appid;
    r[QStringLiteral("content")] = content;
    r[QStringLiteral("full_content")] = content;
    return r;
}

// Reads the texts in row order, and includes rows that stand for no record, such as the no-match
// row, so a comparison also catches stray extra rows.
QStringList rows(QListWidget *list)
{
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// A page whose own first fetches have all ended (failed), so fed data is not overwritten.
std::unique_ptr<DlcWorkbenchPage> quiet_page()
{
    auto page = std::make_unique<DlcWorkbenchPage>(NavItemPtr(), NO_SERVER);
    // Waits for the three tabs in turn, up to 20 seconds each, because a fetch that ended later
    // could undo the state a test has set up. A timeout gives nullptr, which is why callers check
    // the page before using it.
    for (const char *key : {"dlc_tested", "mod_zone", "game_saves"})
        if (!QTest::qWaitFor([&] { return !page->is_loading(QLatin1String(key)); }, 20000))
            return nullptr;
    return page;
}

} // namespace

// Qt Test runs the private slots as test functions, with init() before and cleanup() after each
// one, so no test inherits another's Steam roots or box.
class TestWorkbenchPage : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<TestBox> m_box;

private slots:
    void init()
    {
        m_box = std::make_unique<TestBox>();
        // Points the Steam lookup at a folder name inside the box that no test creates, so results
        // don't depend on games installed on the machine running the tests. A test that needs a
        // library replaces this root itself.
        steam::set_steam_roots_for_tests({m_box->file(QStringLiteral("no-steam"))});
    }
    // Runs even when a check has ended the test early. The roots are cleared while the box still
    // exists, so they don't outlive the folder they point into.
    void cleanup()
    {
        steam::set_steam_roots_for_tests({});
        m_box.reset();
    }

    void layout_and_tabs()
    {
        auto page = quiet_page();
        QVERIFY(page);
        QCOMPARE(page->objectName(), QStringLiteral("DlcWorkbenchPage"));
        QCOMPARE(page->current_tab_key(), QStringLiteral("dlc_tested"));
        QCOMPARE(page->tab_button(QStringLiteral("dlc_tested"))->text(), QStringLiteral("✅ DLC亲测可用"));
        QVERIFY(page->tab_button(QStringLiteral("dlc_tested"))->isChecked());
        QVERIFY(qobject_cast<DlcWaterfallDetail *>(page->detail(QStringLiteral("cheat_zone"))));
        QVERIFY(qobject_cast<DlcTestedDetail *>(page->detail(QStringLiteral("game_saves"))));
        // This tab hides the left side, so the later switch to mod_zone checks that the side comes
        // back and doesn't stay hidden.
        page->switch_tab(QStringLiteral("dlc_file"));
        QVERIFY(!page->left_side_visible());
        QVERIFY(!page->tab_button(QStringLiteral("dlc_tested"))->isChecked());
        page->switch_tab(QStringLiteral("mod_zone"));
        QVERIFY(page->left_side_visible());
        // A failed first fetch leaves the tab empty and stops its paging.
        QVERIFY(page->records(QStringLiteral("mod_zone")).isEmpty());
        QVERIFY(!page->has_more(QStringLiteral("mod_zone")));
    }

    void filtered_rows_select_their_records()
    {
        auto page = quiet_page();
        QVERIFY(page);
        const QString tab = QStringLiteral("dlc_tested");
        // The last two arguments are the page number and whether more pages follow; with false, no
        // more-pages row joins the four records. The second record has an empty title and must
        // still get a row, with placeholder text.
        page->on_data(tab,
                      {rec(QStringLiteral("1_a"), QStringLiteral("Alpha one")),
                       rec(QStringLiteral("1_b"), QString()),
                       rec(QStringLiteral("1_c"), QStringLiteral("Beta one")),
                       rec(QStringLiteral("1_d"), QStringLiteral("Beta two"))},
                      1, false);
        QListWidget *list = page->list_widget(tab);
        QCOMPARE(rows(list), (QStringList{QStringLiteral("Alpha one"), QStringLiteral("未命名"),
                                          QStringLiteral("Beta one"), QStringLiteral("Beta two")}));
        // The padding and lower case check that the filter is trimmed and ignores case: "  beta "
        // has to find "Beta one" and "Beta two".
        page->filter_by_text(QStringLiteral("  beta "));
        QCOMPARE(rows(list), (QStringList{QStringLiteral("Beta one"), QStringLiteral("Beta two")}));
        // Row 1 of the filtered list is the fourth record. Using the row number as an index into
        // the unfiltered records would pick the untitled second one instead, so the panel title
        // tells the two apart.
        emit list->itemClicked(list->item(1));
        auto *panel = qobject_cast<DlcTestedDetail *>(page->detail(tab));
        QCOMPARE(panel->title_text(), QStringLiteral("Beta two"));

        page->filter_by_text(QStringLiteral("Zeta"));
        QCOMPARE(rows(list), QStringList{QStringLiteral("未找到匹配 'zeta' 的内容")});
        // The no-match text is an ordinary list item that can be clicked, but it has no record
        // behind it, so the click must leave the panel as it was.
        emit list->itemClicked(list->item(0));
        QCOMPARE(panel->title_text(), QStringLiteral("Beta two")); // nothing new shown
    }

    void more_row_and_paging_once()
    {
        auto page = quiet_page();
        QVERIFY(page);
        const QString tab = QStringLiteral("game_saves");
        DlcRecords fifty;
        for (int i = 0; i < 50; ++i)
            fifty << rec(QStringLiteral("9_%1").arg(i), QStringLiteral("存档 %1").arg(i));
        page->on_data(tab, fifty, 1, true);
        QListWidget *list = page->list_widget(tab);
        // Fifty records plus the more-pages row, which sits at index 50, after the last record.
        QCOMPARE(list->count(), 51);
        QCOMPARE(list->item(50)->text(), QStringLiteral("▼ 加载更多...（已有 50 条）"));
        // Every title contains this text, so the filter drops no record and the fall from 51 rows
        // to 50 is due to the more-pages row alone.
        page->filter_by_text(QStringLiteral("存档"));
        QCOMPARE(list->count(), 50); // no more-pages row while filtering
        // Clearing the filter brings the more-pages row back at index 50, which the click below
        // needs.
        page->filter_by_text(QString());

        // Compared as a difference, since workers from the page's first fetches may still be its
        // children. The test runs no event loop between the two counts, so a deferred deletion
        // can't distort them.
        const int workers = page->findChildren<DlcFetchWorker *>().size();
        emit list->itemClicked(list->item(50));
        QVERIFY(page->is_loading(tab));
        page->fetch_more(tab); // a second request during the fetch starts nothing
        QCOMPARE(page->findChildren<DlcFetchWorker *>().size(), workers + 1);
        // The failed page 2 stops the paging and keeps the records of page 1.
        QTRY_VERIFY_WITH_TIMEOUT(!page->is_loading(tab), 20000);
        QCOMPARE(page->records(tab).size(), 50);
        QVERIFY(!page->has_more(tab));
        // With no further page to ask for, the more-pages row is gone as well, leaving just the
        // fifty records.
        QCOMPARE(list->count(), 50);
    }

    void installed_mark()
    {
        // Builds the smallest library the lookup needs: a steamapps folder with one manifest. The
        // number 4242 appears in the file name and not in the contents.
        const QString root = m_box->file(QStringLiteral("steam"));
        QDir().mkpath(root + QStringLiteral("/steamapps"));
        QFile f(root + QStringLiteral("/steamapps/appmanifest_4242.acf"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("\"AppState\" { \"installdir\" \"G\" }");
        // Closing flushes the text to disk before anything scans the folder.
        f.close();
        // Replaces the empty root from init() before the page is built, so whatever the page looks
        // up from here on sees the fixture.
        steam::set_steam_roots_for_tests({root});
        auto page = quiet_page();
        QVERIFY(page);
        QSignalSpy updated(page.get(), &DlcWorkbenchPage::installed_updated);
        // The spaces around 4242 check that the id is trimmed before it is matched; installed()
        // then holds it without them. 4343 has no manifest and serves as the counterexample.
        page->on_data(QStringLiteral("mod_zone"),
                      {rec(QStringLiteral("1_a"), QStringLiteral("有"), QStringLiteral(" 4242 ")),
                       rec(QStringLiteral("1_b"), QStringLiteral("无"), QStringLiteral("4343"))},
                      1, false);
        // The installed set is filled some time after the data arrives, hence the wait. The row
        // marks are read straight afterwards, so they must be in place by the time the set
        // contains the id.
        QTRY_VERIFY_WITH_TIMEOUT(page->installed().contains(QStringLiteral("4242")), 10000);
        QListWidget *list = page->list_widget(QStringLiteral("mod_zone"));
        QCOMPARE(list->item(0)->data(DlcWorkbenchPage::InstalledRole).toBool(), true);
        QCOMPARE(list->item(1)->data(DlcWorkbenchPage::InstalledRole).toBool(), false);
        QVERIFY(!page->installed().contains(QStringLiteral("4343")));
    }

    void global_search()
    {
        auto page = quiet_page();
        QVERIFY(page);
        DlcRecord withlink = rec(QStringLiteral("5_x"), QStringLiteral("Gamma"));
        // The searched word occurs in this link and not in the title "Gamma", so a hit proves that
        // link fields are searched. The query is lower case, which also checks that case is
        // ignored.
        withlink[QStringLiteral("pan_baidu")] = QStringLiteral("https://pan.example/s/UniqueCode");
        // Fed before mod_zone on purpose: the order of these two calls is what the result order is
        // checked against further down.
        page->on_data(QStringLiteral("game_saves"), {rec(QStringLiteral("5_y"), QStringLiteral("Delta"))}, 1,
                      false);
        page->on_data(QStringLiteral("mod_zone"), {withlink}, 1, false);
        // A query of blanks counts as empty and finds nothing, rather than matching every record.
        QVERIFY(page->collect_search_results(QStringLiteral("   ")).isEmpty());
        const QVariantList hits = page->collect_search_results(QStringLiteral("uniquecode"));
        QCOMPARE(hits.size(), 1);
        const QVariantMap hit = hits.first().toMap();
        QCOMPARE(hit.value(QStringLiteral("name")).toString(), QStringLiteral("Gamma"));
        QCOMPARE(hit.value(QStringLiteral("detail")).toString(), QStringLiteral("游戏工作台 · MOD区"));
        QCOMPARE(hit.value(QStringLiteral("nav_id")).toString(), QStringLiteral("nav-workbench"));
        QCOMPARE(hit.value(QStringLiteral("tab_key")).toString(), QStringLiteral("mod_zone"));
        QCOMPARE(hit.value(QStringLiteral("item_id")).toString(), QStringLiteral("5_x"));
        QCOMPARE(hit.value(QStringLiteral("type")).toString(), QStringLiteral("dlc"));
        // Tabs in the order they first received data.
        const QVariantList all = page->collect_search_results(QStringLiteral("a"));
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.at(0).toMap().value(QStringLiteral("tab_key")).toString(), QStringLiteral("game_saves"));
        // Reachable by name, as the main window calls it.
        QVariantList by_name;
        // The name and argument types are resolved at run time, so renaming the method or changing
        // its signature would still compile here; the call would return false and fail this check.
        QVERIFY(QMetaObject::invokeMethod(page.get(), "collect_search_results",
                                          Q_RETURN_ARG(QVariantList, by_name),
                                          Q_ARG(QString, QStringLiteral("Delta"))));
        QCOMPARE(by_name.size(), 1);

        // One call has to do three things: switch the tab, make the record's row current and show
        // the record in the panel.
        page->select_item_by_id(QStringLiteral("mod_zone"), QStringLiteral("5_x"));
        QCOMPARE(page->current_tab_key(), QStringLiteral("mod_zone"));
        QCOMPARE(page->list_widget(QStringLiteral("mod_zone"))->currentRow(), 0);
        QCOMPARE(qobject_cast<DlcTestedDetail *>(page->detail(QStringLiteral("mod_zone")))->title_text(),
                 QStringLiteral("Gamma"));
        // game_saves exists and holds a record, but not this id, so the page must stay on the
        // current tab instead of switching and then finding nothing.
        page->select_item_by_id(QStringLiteral("game_saves"), QStringLiteral("nope"));
        QCOMPARE(page->current_tab_key(), QStringLiteral("mod_zone"));
    }

    void tested_panel_fields()
    {
        DlcTestedDetail panel;
        // The panel is never shown, so isVisible() would be false for all its children. isHidden()
        // reports whether the button itself was hidden, which is what these checks need.
        QVERIFY(panel.install_button()->isHidden());
        DlcRecord r = rec(QStringLiteral("1"), QStringLiteral("T"));
        r[QStringLiteral("qr_quark")] = QStringLiteral("http://127.0.0.1:1/qr.png");
        r[QStringLiteral("content")] = QStringLiteral("把文件复制到游戏目录即可。");
        // The AppID line and the QR address line must be left out of the description, so of these
        // three lines just the middle one is expected back.
        r[QStringLiteral("full_content")] =
            QStringLiteral("AppID：1\n说明文字\n夸克二维码：http://127.0.0.1:1/qr.png");
        r[QStringLiteral("remarks")] = QStringLiteral("注意");
        panel.set_dlc(r);
        QVERIFY(panel.download_frame()->isHidden()); // a QR address without links: no download frame
        // This content has no operation lines, so it appears unchanged under the instructions
        // heading instead of as a list of steps.
        QCOMPARE(panel.steps_text(), QStringLiteral("安装说明:\n把文件复制到游戏目录即可。"));
        QCOMPARE(panel.description_text(), QStringLiteral("说明文字"));
        QCOMPARE(panel.game_text(), QStringLiteral("⚠ 未配置 Steam AppID"));
        QVERIFY(!panel.install_button()->isHidden());
        // The failed code picture shows the failure mark.
        QTRY_COMPARE_WITH_TIMEOUT(panel.qr_box(QStringLiteral("pan_quark"))->text(), QStringLiteral("❌"),
                                  10000);

        // The record is reused with its QR address still set, so the second set_dlc() checks that
        // old panel state is replaced. The new link brings up the download frame, while the
        // pan_quark label stays hidden because that entry has a QR picture but no link.
        r[QStringLiteral("pan_baidu")] = QStringLiteral("https://pan.example/b");
        r[QStringLiteral("appid")] = QStringLiteral("777");
        // Steps are parsed from HTML-like text: "-&gt;" becomes "->" and "<br>" separates the two
        // steps. The delete step has no target, so its displayed line ends with an arrow and a
        // space. {game} is shown as written.
        r[QStringLiteral("content")] = QStringLiteral("copy: a.dll -&gt; {game}Bin\\<br>delete: {game}x.dll");
        panel.set_dlc(r);
        QVERIFY(!panel.download_frame()->isHidden());
        QVERIFY(!panel.link_label(QStringLiteral("pan_baidu"))->isHidden());
        QVERIFY(panel.link_label(QStringLiteral("pan_quark"))->isHidden());
        QCOMPARE(panel.steps_text(),
                 QStringLiteral("📋 安装操作:\n  copy: a.dll -> {game}Bin\\\n  delete: {game}x.dll -> "));
        // The lookup finishes later, so the text is waited for. The root set in init() holds no
        // games, so 777 can't be found.
        QTRY_COMPARE_WITH_TIMEOUT(panel.game_text(), QStringLiteral("⚠ 未找到 AppID=777 的游戏"), 10000);
    }

    // Supplies the rows for install_checks(), which runs once per row. Each row's values must
    // follow the order of the addColumn() calls.
    void install_checks_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<QString>("appid");
        QTest::addColumn<bool>("package");
        QTest::addColumn<QString>("message");
        // The rows also fix the order of the checks. This one lacks an AppID too, yet the package
        // message is expected; the next lacks steps and AppID, and the steps message is expected.
        // The game folder is therefore looked for last.
        QTest::newRow("no package") << QStringLiteral("mkdir: {game}x") << QString() << false
                                    << QStringLiteral("请先选择安装包文件");
        QTest::newRow("no steps") << QStringLiteral("说明") << QString() << true
                                  << QStringLiteral("没有可执行的操作指令");
        QTest::newRow("game not found") << QStringLiteral("mkdir: {game}x") << QStringLiteral("31337") << true
                                        << QStringLiteral("未找到 AppID=31337 的游戏目录");
    }
    void install_checks()
    {
        QFETCH(QString, content);
        QFETCH(QString, appid);
        QFETCH(bool, package);
        QFETCH(QString, message);
        DlcTestedDetail panel;
        panel.start_install(); // no record: nothing
        QVERIFY(!panel.last_message());
        panel.set_dlc(rec(QStringLiteral("1"), QStringLiteral("T"), appid, content));
        // A folder path is enough here, because each row that sets it is stopped by a later check.
        if (package)
            panel.package_edit()->setText(m_box->path());
        panel.start_install();
        // The message may appear after start_install() has returned, so it is waited for before
        // its text is read.
        QTRY_VERIFY_WITH_TIMEOUT(panel.last_message(), 10000);
        QCOMPARE(panel.last_message()->text(), message);
        // A refused install must stop before the preview dialog in all three cases.
        QVERIFY(!panel.preview_dialog());
    }

    void waterfall_grid()
    {
        // waterfall_pages() relies on the same figures: a grid 1030 wide has to produce cards of
        // 333 by 235.
        QCOMPARE(DlcWaterfallDetail::card_width_for(1030), 333);
        QCOMPARE(WaterfallCard::height_for_width(333), 235);
        QCOMPARE(DlcWaterfallDetail::card_width_for(300), 160);
        DlcWaterfallDetail grid(31, NO_SERVER);
        QTRY_VERIFY_WITH_TIMEOUT(!grid.is_loading(), 20000); // the failed first page ends paging
        QVERIFY(!grid.has_more());
        // The failed first page still counts as used, so the next page number is 2 rather than 1.
        QCOMPARE(grid.next_page(), 2);
    }

    void waterfall_pages()
    {
        // A grid whose first fetch is still under way receives the two pages itself.
        DlcWaterfallDetail grid(31, QStringLiteral("https://127.0.0.1:1"));
        // Set before any data arrives, so that the cards are laid out for the width whose card
        // size is known.
        grid.resize(1030, 600);
        DlcRecords thirty, twelve;
        for (int i = 0; i < 30; ++i)
            thirty << rec(QString::number(i), QStringLiteral("帖子 %1").arg(i));
        // The ids continue at 30 and run to 41, so the two pages share no record and the total
        // must be 42.
        for (int i = 30; i < 42; ++i)
            twelve << rec(QString::number(i), QStringLiteral("帖子 %1").arg(i));
        // on_data() is given no more-pages flag here, so the grid judges by the count: thirty
        // records leave paging open, while the twelve that follow end it.
        grid.on_data(thirty);
        QVERIFY(grid.has_more());
        QCOMPARE(grid.cards().size(), 30);
        QCOMPARE(grid.cards().first()->width(), 333);
        QCOMPARE(grid.cards().first()->height(), 235);
        grid.on_data(twelve);
        // The second page is added after the first instead of replacing it: 30 + 12 = 42.
        QCOMPARE(grid.cards().size(), 42);
        QVERIFY(!grid.has_more());
        QCOMPARE(grid.next_page(), 3);
    }

    void article_dialog_kinds()
    {
        // The lone "<" must not make the text count as HTML, or part of it could be lost as
        // markup. The empty title leads to the fallback window title.
        DlcRecord plain = rec(QStringLiteral("1"), QString(), QString(), QStringLiteral("纯文本 1 < 2"));
        // QPointer turns null once the dialog is destroyed, which lets the end of the test check
        // deletion without touching a dead object.
        QPointer<DlcArticleDialog> a = open_dlc_dialog(plain, NO_SERVER);
        QCOMPARE(a->windowTitle(), QStringLiteral("详情"));
        QCOMPARE(a->shown_text_kind(), QStringLiteral("plain"));
        QCOMPARE(a->content_view()->toPlainText(), QStringLiteral("纯文本 1 < 2"));
        // The picture address has no host, so it must be completed with the server address passed
        // to the dialog before it can be loaded.
        DlcRecord html = rec(QStringLiteral("2"), QStringLiteral("HTML"), QString(),
                             QStringLiteral("<p>正文<img src=\"/pic/x.png\"></p>"));
        QPointer<DlcArticleDialog> b = open_dlc_dialog(html, NO_SERVER);
        QCOMPARE(b->shown_text_kind(), QStringLiteral("html"));
        QVERIFY(b->content_view()->toHtml().contains(QStringLiteral("https://127.0.0.1:1/pic/x.png")));
        // Closing is expected to delete the dialogs, possibly not at once; the check below keeps
        // processing events until both pointers are null.
        a->close();
        b->close();
        QTRY_VERIFY(a.isNull() && b.isNull());
    }
};

// Supplies main() with a QApplication, which the widgets need. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestWorkbenchPage)
#include "test_workbench_page.moc"
