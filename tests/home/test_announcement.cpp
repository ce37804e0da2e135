// The announcement widget: fetched page, local fallback file, the "no announcement" text, and the
// refresh button disabled while a fetch is under way.
#include "home/announcement_widget.h"
#include "home/widget_registry.h"
#include "home/home_widgets.h"
#include "local_http.h"
#include "test_box.h"
#include "ui/html_view.h"

#include <QFile>
#include <QPushButton>
#include <QtTest>

using namespace vexlo;

namespace {

// The type decides which widget create_widget() builds from this record.
WidgetRecordPtr record()
{
    auto r = std::make_shared<WidgetRecord>();
    r->id = "w-0000aaaa";
    r->type = "announcement";
    return r;
}

} // namespace

// The choice between page, local file and fixed text is checked on its own through
// announcement_result(). The last two tests then run a widget through a whole fetch, one answered
// by a local server and one that fails.
class TestAnnouncement : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void result_rules_data();
    void result_rules();
    void registered_kind();
    void shows_fetched_page();
    void falls_back_to_local_file();
};

// The order of preference is a fetched page that is not blank, then the local file, then the
// built-in text. The last two rows have the same input and look for two different parts of that
// text.
void TestAnnouncement::result_rules_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("fetched");
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QString>("expected_part");
    QTest::newRow("fetched") << QByteArray("<b>新版本</b>") << true << QByteArray("本地") << "<b>新版本</b>";
    QTest::newRow("blank answer uses the local file") << QByteArray(" \n") << true << QByteArray("本地公告") << "本地公告";
    QTest::newRow("failure uses the local file") << QByteArray() << false << QByteArray("本地公告") << "本地公告";
    QTest::newRow("nothing anywhere") << QByteArray() << false << QByteArray() << "暂无公告";
    QTest::newRow("hint line") << QByteArray() << false << QByteArray() << "请将 announce.html 上传到服务器";
}

void TestAnnouncement::result_rules()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, fetched);
    QFETCH(QByteArray, local);
    QFETCH(QString, expected_part);
    QTemporaryDir dir;
    const QString file = dir.path() + "/announce.html";
    // With empty local bytes no file is created, so those rows test a missing file. The block
    // closes the file before it is read.
    if (!local.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(local);
    }
    QVERIFY(announcement_result(body, fetched, file).contains(expected_part));
}

void TestAnnouncement::registered_kind()
{
    // Must come before create_widget(), which finds the class by the type in the record.
    register_home_widgets();
    QCOMPARE(get_type_name("announcement"), QString("📢 公告中心"));
    TestBox box;
    BaseContentWidget *w = create_widget(record());
    QVERIFY(qobject_cast<AnnouncementWidget *>(w));
    delete w;
}

void TestAnnouncement::shows_fetched_page()
{
    TestBox box;
    LocalHttp server([](const QByteArray &, const QByteArray &) {
        LocalReply r;
        r.content_type = "text/html; charset=utf-8";
        r.body = "<h3>服务器公告</h3>";
        return r;
    });
    AnnouncementWidget w(record());
    // The address and the spy are set before build(), because build() starts the fetch.
    w.set_address(server.base() + "/updates/announce.html");
    QSignalSpy loaded(&w, &AnnouncementWidget::loaded);
    w.build();
    QVERIFY(!w.refresh_button()->isEnabled()); // disabled while fetching
    QVERIFY(loaded.wait(10000));
    QVERIFY(w.view()->toPlainText().contains("服务器公告"));
    QVERIFY(w.refresh_button()->isEnabled());
}

void TestAnnouncement::falls_back_to_local_file()
{
    TestBox box;
    QFile f(box.file("announce.html"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("<p>离线公告</p>");
    // Closing writes the buffered text to disk before the widget looks for the file.
    f.close();
    AnnouncementWidget w(record());
    // Port 1 on this machine normally has no listener, so the connection is refused quickly and no
    // outside network is needed.
    w.set_address("http://127.0.0.1:1/updates/announce.html");
    QSignalSpy loaded(&w, &AnnouncementWidget::loaded);
    w.build();
    QVERIFY(loaded.wait(10000));
    QVERIFY(w.view()->toPlainText().contains("离线公告"));
}

QTEST_MAIN(TestAnnouncement)
#include "test_announcement.moc"
