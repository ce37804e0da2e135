// What the user reads when a server refuses: the server's own reason (its JSON message) or the
// status in words, never a bare "网络错误"; and the message board's length limit, shown while
// writing and enforced before anything is sent. Against a loopback responder that answers as told.
#include "account/background_call.h"
#include "account/login_dialog.h"
#include "account/message_board_client.h"
#include "account/message_board_dialog.h"
#include "account/toast.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "local_http.h"
#include "net/http_client.h"
#include "platform/fake_platform.h"
#include "test_box.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace vexlo;
using namespace vexlo::account;

namespace {

// The list answer hands this address out, the responder matches posts by it and the tests count by
// it, so one change here moves all three together.
const QByteArray POST_TARGET = "/message.php?action=post";

// The board's list answer: an empty first page with its posting address.
QByteArray list_answer(const QString &base)
{
    // The posting address is absolute and points back to the responder, so a post from the dialog
    // lands where the tests count it. With "has_more" false the board has no second page to ask
    // for.
    return QJsonDocument(QJsonObject{{QStringLiteral("code"), 1},
                                     {QStringLiteral("list_html"), QString()},
                                     {QStringLiteral("post_url"), base + QString::fromLatin1(POST_TARGET)},
                                     {QStringLiteral("has_more"), false}})
        .toJson(QJsonDocument::Compact);
}

// The type defaults to JSON because nearly all answers here are; the HTML and plain bodies of the
// reason rows also go out under it. Other fields, such as the delay, keep their defaults and may
// be set on the returned value.
LocalReply reply(int status, const QByteArray &body, const QByteArray &type = "application/json")
{
    LocalReply r;
    r.status = status;
    r.body = body;
    r.content_type = type;
    return r;
}

} // namespace

// The cases climb from one answer to the whole dialog: first the text drawn from a single
// HttpResult, then the toasts built on it, then the limit that must stop a post before it reaches
// the responder. They share one fake platform, the settings and the saved user, so cleanup() has
// to leave no thread and no user behind for the next row.
class TestServerAnswers : public QObject
{
    Q_OBJECT

    platform::FakePlatform m_platform;

    // A board whose posts are answered with `post`; list and banner as a real board would.
    static std::unique_ptr<LocalHttp> board(const LocalReply &post)
    {
        // The responder needs its handler before its address is known, while the list answer must
        // contain that address. The shared string solves this: the handler keeps a pointer to it
        // and reads it at request time, after it was filled below. Capturing the text itself would
        // freeze it empty and give a "post_url" without a host.
        auto base = std::make_shared<QString>();
        auto server = std::make_unique<LocalHttp>([base, post](const QByteArray &target, const QByteArray &) {
            if (target.startsWith("/message.php?action=list"))
                return reply(200, list_answer(*base));
            // Matched by prefix, so parameters added after action=post still reach the wanted
            // answer.
            if (target.startsWith(POST_TARGET))
                return post;
            // Whatever else the dialog asks for gets an empty 404, which must not disturb the
            // test.
            return reply(404, QByteArray(), "text/plain");
        });
        *base = server->base();
        return server;
    }

    // A logged-in message board on `server`, its first page loaded.
    static std::unique_ptr<MessageBoardDialog> open_board(const LocalHttp &server)
    {
        // Address and user are set before the dialog exists, so that its first list request goes
        // to this responder and it starts out logged in.
        ConfigManager::instance().set_value(QStringLiteral("content_base"), server.base());
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("tester")},
                              {QStringLiteral("token"), QStringLiteral("0123456789abcdef0123456789abcdef")}});
        auto d = std::make_unique<MessageBoardDialog>();
        // QSignalSpy::wait() returns true only for an emission that comes while it waits. Nothing
        // that runs the event loop may therefore be put between the set-up of the spy and the
        // wait.
        QSignalSpy loaded(d.get(), &MessageBoardDialog::page_loaded);
        d->resize(700, 700);
        d->show();
        // The signal's first argument tells whether the page loaded. Failure is handed back as a
        // null pointer because QVERIFY contains a plain return and cannot be used in a function
        // with a result; each caller checks the pointer instead.
        if (!loaded.wait(20000) || !loaded.last().at(0).toBool())
            return nullptr;
        // The dialog does not own the server. Callers declare the server first, so the dialog is
        // destroyed before the address it talks to goes away.
        return d;
    }

private slots:
    void initTestCase() { platform::set_current(&m_platform); }
    void cleanup()
    {
        // Runs after every data row. The user is cleared only once no background call is left
        // running; on a time-out the macro returns and the clearing is skipped.
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 20000);
        clear_user();
    }
    void cleanupTestCase()
    {
        // The background calls end before the platform pointer is taken away, since a call still
        // running could reach for it.
        BackgroundCall::shut_down();
        platform::set_current(nullptr);
    }

    // ---- the reason of one answer -------------------------------------------------------------

    void reason_of_an_answer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");

        // The reason is trimmed: the blanks around the text in "msg" do not appear in the expected
        // value.
        QTest::newRow("413 json msg")
            << 413 << QByteArray(R"({"code":0,"msg":"  留言太长了  "})") << QStringLiteral("留言太长了");
        QTest::newRow("413 no body") << 413 << QByteArray() << QStringLiteral("内容过长，服务器拒绝接收");
        // A body that is not JSON counts like an empty one, so this row expects the same words as
        // the row before it.
        QTest::newRow("413 html page")
            << 413 << QByteArray("<html><h1>413 Request Entity Too Large</h1></html>")
            << QStringLiteral("内容过长，服务器拒绝接收");
        QTest::newRow("429 no body") << 429 << QByteArray() << QStringLiteral("操作太频繁，请稍后再试");
        QTest::newRow("401") << 401 << QByteArray() << QStringLiteral("没有权限（请重新登录）");
        QTest::newRow("403 json message")
            << 403 << QByteArray(R"({"message":"账号已被禁言"})") << QStringLiteral("账号已被禁言");
        QTest::newRow("404") << 404 << QByteArray("not here")
                             << QStringLiteral("服务器上没有找到该内容（HTTP 404）");
        QTest::newRow("500") << 500 << QByteArray("<b>oops</b>") << QStringLiteral("服务器出错（HTTP 500）");
        QTest::newRow("503 json error") << 503 << QByteArray(R"({"error":"维护中，十分钟后恢复"})")
                                        << QStringLiteral("维护中，十分钟后恢复");
        // A message that is no text, or only blanks, says nothing: the status speaks.
        QTest::newRow("msg not a string") << 429 << QByteArray(R"({"msg":{"a":1},"message":"  "})")
                                          << QStringLiteral("操作太频繁，请稍后再试");
        // An echoed address loses its query (tokens travel there).
        QTest::newRow("echoed address")
            << 400 << QByteArray("{\"msg\":\"无效地址 https://h.example/a?token=abc 请重试\"}")
            << QStringLiteral("无效地址 https://h.example/a 请重试");
        // Markup from the server stays text, on one line.
        QTest::newRow("markup and lines") << 400 << QByteArray(R"({"msg":"<img src=/dev/zero>\n<b>X</b>"})")
                                          << QStringLiteral("<img src=/dev/zero> <b>X</b>");
        // 500 letters are cut to SERVER_MESSAGE_MAX_CHARS in total: one place goes to the ellipsis
        // (U+2026), the rest to letters. The row tests the cut only while that limit is below 500.
        QTest::newRow("long msg cut")
            << 400 << (R"({"msg":")" + QByteArray(500, 'a') + R"("})")
            << QString(QString(SERVER_MESSAGE_MAX_CHARS - 1, QLatin1Char('a')) + QChar(0x2026));
    }

    void reason_of_an_answer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        LocalHttp server([=](const QByteArray &, const QByteArray &) { return reply(status, body); });
        HttpRequest req;
        // The query holds a token on purpose. As the text is compared as a whole below, a reason
        // that repeated the request's address would fail.
        req.url = QUrl(server.base() + QStringLiteral("/message.php?action=post&token=secret"));
        req.set_form({{QStringLiteral("comment"), QStringLiteral("x")}});
        // Several rows answer with HTML or nothing although JSON is expected. The result must
        // still carry the server's status, not turn into a parse failure without one.
        req.expect_json = true;
        const HttpResult res = http_fetch_blocking(req);
        QVERIFY(!res.ok);
        QCOMPARE(res.status, status);
        QCOMPARE(server_error_text(res), expected);
    }

    // Without an answer there is no server reason: the call's own text, without the query.
    void no_answer_keeps_the_network_text()
    {
        // Listening once lets the system pick a free port; closing it again leaves an address
        // where nobody answers, so the connection is refused without any outside network.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        HttpRequest req = HttpRequest::get(
            QUrl(QStringLiteral("http://127.0.0.1:%1/x?token=secret").arg(port)), HttpCaller::Account, 5000);
        const HttpResult res = http_fetch_blocking(req);
        QVERIFY(!res.ok);
        // Status 0 stands for "no HTTP answer at all" and separates this case from every refusal
        // above.
        QCOMPARE(res.status, 0);
        const QString text = server_error_text(res);
        QVERIFY2(text.startsWith(QStringLiteral("网络错误")), qPrintable(text));
        QVERIFY(!text.contains(QStringLiteral("secret")));
    }

    // ---- what the user reads ------------------------------------------------------------------

    void posting_shows_the_server_reason_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("toast");

        // Each expected toast is the fixed lead-in 提交失败： followed by the reason, worded as in the
        // table above.
        QTest::newRow("413 with msg") << 413 << QByteArray(R"({"code":0,"msg":"留言不能超过 6000 字节"})")
                                      << QStringLiteral("提交失败：留言不能超过 6000 字节");
        QTest::newRow("429 without body")
            << 429 << QByteArray() << QStringLiteral("提交失败：操作太频繁，请稍后再试");
        QTest::newRow("500") << 500 << QByteArray("Internal Server Error")
                             << QStringLiteral("提交失败：服务器出错（HTTP 500）");
        // A refusal in a success answer, told in "msg" instead of "data".
        QTest::newRow("200 code 0 msg") << 200 << QByteArray(R"({"code":0,"msg":"今日留言次数已用完"})")
                                        << QStringLiteral("提交失败：今日留言次数已用完");
        // "data" also carries the success text, as in {"code":1,"data":"留言成功"}, so it is the code
        // and not the field that decides whether this is a refusal.
        QTest::newRow("200 code 0 data") << 200 << QByteArray(R"({"code":0,"data":"留言太长了"})")
                                         << QStringLiteral("提交失败：留言太长了");
        // The reason is shown as text, not rendered.
        QTest::newRow("403 markup") << 403 << QByteArray(R"({"error":"<img src=/dev/zero><b>X</b>"})")
                                    << QStringLiteral("提交失败：<img src=/dev/zero><b>X</b>");
    }

    void posting_shows_the_server_reason()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, toast);
        TestBox box;
        auto server = board(reply(status, body));
        auto d = open_board(*server);
        QVERIFY(d);
        QSignalSpy posted(d.get(), &MessageBoardDialog::post_finished);
        d->input()->setPlainText(QStringLiteral("你好"));
        d->submit_button()->click();
        QVERIFY(posted.wait(20000));
        QCOMPARE(posted.last().at(0).toBool(), false);
        // Exactly one request: a refused post is not repeated behind the user's back.
        QCOMPARE(server->count(POST_TARGET), 1);
        QVERIFY(current_toast());
        QCOMPARE(current_toast()->text(), toast);
        // text() returns the same string whether or not the label renders it, so the markup row
        // proves nothing without this check of the format.
        QCOMPARE(current_toast()->textFormat(), Qt::PlainText);
        // The message is kept for another try.
        QCOMPARE(d->input()->toPlainText(), QStringLiteral("你好"));
    }

    void login_shows_the_server_reason()
    {
        TestBox box;
        LocalHttp server([](const QByteArray &, const QByteArray &) { return reply(429, QByteArray()); });
        ConfigManager::instance().set_value(QStringLiteral("content_base"), server.base());
        LoginDialog dialog;
        dialog.show();
        const auto edits = dialog.findChildren<QLineEdit *>();
        // The fields are taken by position, account first and password second. The count guards
        // the two at() calls and fails here if a field is added.
        QCOMPARE(edits.size(), 2);
        edits.at(0)->setText(QStringLiteral("tester"));
        edits.at(1)->setText(QStringLiteral("pass word"));
        // Found by its exact caption, blank included; a changed caption ends at the null check
        // below.
        QPushButton *login = nullptr;
        for (QPushButton *b : dialog.findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("登 录"))
                login = b;
        QVERIFY(login);
        login->click();
        // The request is awaited first, because the button is also enabled before the call begins
        // and the next check alone could pass too early.
        QTRY_COMPARE_WITH_TIMEOUT(server.count("/auth.php?action=login"), 1, 10000);
        QTRY_VERIFY_WITH_TIMEOUT(login->isEnabled(), 20000);
        QVERIFY(current_toast());
        QCOMPARE(current_toast()->text(), QStringLiteral("登录失败：操作太频繁，请稍后再试"));
    }

    // ---- the length limit ---------------------------------------------------------------------

    void length_limit_before_sending_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("sent");

        // The board counts UTF-8 bytes of the trimmed text: a Chinese character takes 3.
        QTest::newRow("2000 chinese") << QString(2000, QChar(0x4E2D)) << true;
        // 2000 × 3 = 6000 bytes is exactly the limit and still goes out; one more character makes
        // 6003 and is held back.
        QTest::newRow("2001 chinese") << QString(2001, QChar(0x4E2D)) << false;
        // 6005 characters as typed, but 6000 after trimming, so the blanks must not count against
        // the writer.
        QTest::newRow("6000 ascii, blanks around")
            << (QStringLiteral("  \n") + QString(6000, QLatin1Char('a')) + QStringLiteral(" \n")) << true;
        QTest::newRow("6001 ascii") << QString(6001, QLatin1Char('a')) << false;
        QTest::newRow("10000 chars") << QString(10000, QLatin1Char('z')) << false;
    }

    void length_limit_before_sending()
    {
        QFETCH(QString, text);
        QFETCH(bool, sent);
        TestBox box;
        // Answered a moment later, so that a long form is read whole before the connection closes.
        LocalReply ok = reply(200, R"({"code":1,"data":"留言成功"})");
        ok.delay_ms = 300;
        auto server = board(ok);
        auto d = open_board(*server);
        QVERIFY(d);
        QSignalSpy posted(d.get(), &MessageBoardDialog::post_finished);

        d->input()->setPlainText(text);
        // Counted the way the form must count. For 2001 Chinese characters the label has to read
        // 6003 before the slash, not 2001.
        const int bytes = text.trimmed().toUtf8().size();
        // The count is in view while writing, red once past the limit.
        QCOMPARE(d->length_label()->text(), QStringLiteral("%1/%2").arg(bytes).arg(MAX_COMMENT_BYTES));
        QCOMPARE(d->length_label()->styleSheet().contains(QStringLiteral("#d32f2f")), !sent);

        d->submit_button()->click();
        if (sent) {
            QVERIFY(posted.wait(20000));
            QVERIFY2(posted.last().at(0).toBool(),
                     qPrintable(current_toast() ? current_toast()->text() : QString()));
            QCOMPARE(server->count(POST_TARGET), 1);
            return;
        }
        // There is no signal for "nothing was sent", so a wrongly sent post gets a moment to
        // arrive before the zeros are checked.
        QTest::qWait(300);
        QCOMPARE(posted.count(), 0);
        QCOMPARE(server->count(POST_TARGET), 0);
        QVERIFY(current_toast());
        QVERIFY2(current_toast()->text().contains(
                     QStringLiteral("内容过长：%1/%2 字节").arg(bytes).arg(MAX_COMMENT_BYTES)),
                 qPrintable(current_toast()->text()));
        // The refused text stays untouched, not even trimmed, so the user can shorten it.
        QCOMPARE(d->input()->toPlainText(), text);
    }

    // A reply is held to the same limit.
    void reply_over_the_limit_is_not_sent()
    {
        TestBox box;
        auto server = board(reply(200, R"({"code":1,"data":"回复成功"})"));
        auto d = open_board(*server);
        QVERIFY(d);
        d->start_reply(QStringLiteral("7"), QString(), QStringLiteral("someone"));
        QTRY_VERIFY(d->reply_bar()->isVisible());
        d->reply_input()->setPlainText(QString(2001, QChar(0x4E2D)));
        d->reply_submit_button()->click();
        QTest::qWait(300);
        // The responder would have accepted the reply, so a count of zero can only come from the
        // check in the dialog.
        QCOMPARE(server->count(POST_TARGET), 0);
        QVERIFY(current_toast());
        QVERIFY(current_toast()->text().contains(QStringLiteral("内容过长")));
    }
};

// The dialogs are widgets and need a QApplication, which the guiless variant would not create.
QTEST_MAIN(TestServerAnswers)
#include "test_server_answers.moc"
