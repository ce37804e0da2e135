// The message board against the stand-in: reading pages as a guest, posting, replies three deep,
// form fields that must survive encoding, uploads (refused before sending when they are no picture
// or too large), the "need login" answers, pictures through the proxy, and the dialog itself. Every
// request address is logged (category vexlo.board) and checked for tokens at the end.
#include "account/account_http.h"
#include "account/background_call.h"
#include "account/emoji_picker.h"
#include "account/message_board_client.h"
#include "account/message_board_dialog.h"
#include "account/message_render.h"
#include "account/msg_browser.h"
#include "account/toast.h"
#include "account/user_center_bar.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "local_http.h"
#include "net/http_client.h"
#include "platform/fake_platform.h"
#include "standin_process.h"
#include "test_box.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLoggingCategory>
#include <QMutex>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QToolButton>
#include <QUuid>
#include <QtTest>

#include <memory>

using namespace vexlo;
using namespace vexlo::account;

namespace {

const QString DEMO_PASSWORD = QStringLiteral("board-Pass 1");

// Guards g_log. The dialogs make their requests on background threads, so messages can arrive
// while the test thread is reading the list.
QMutex g_log_mutex;
QStringList g_log;
// The handler that was active before keep_message; null until initTestCase has run, hence the
// check before it is called.
QtMessageHandler g_previous = nullptr;

// Runs on whichever thread logs. Every message is kept for the later checks, but debug messages
// are not passed on, so the request addresses are recorded without filling the test output.
void keep_message(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        // The inner block frees the lock before the earlier handler runs, so slow output there
        // does not hold up other threads that log.
        QMutexLocker lock(&g_log_mutex);
        g_log << text;
    }
    if (g_previous && type != QtDebugMsg)
        g_previous(type, context, text);
}

// Counts lines, not occurrences, over the whole run so far. A caller that wants the requests of
// one step has to compare the count before and after it.
int logged_requests(const QString &part)
{
    QMutexLocker lock(&g_log_mutex);
    int n = 0;
    for (const QString &l : qAsConst(g_log))
        n += l.contains(part) ? 1 : 0;
    return n;
}

// Encodes a real one-colour square picture, so that it passes the check made before an upload. The
// buffer writes straight into b, which is complete once save() returns.
QByteArray png_bytes(int size, QColor colour)
{
    QImage img(size, size, QImage::Format_RGB32);
    img.fill(colour);
    QByteArray b;
    QBuffer buf(&b);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return b;
}

// The QFile closes when the function returns, so the bytes are on disk before the caller uses the
// path. The file lives only as long as the caller's QTemporaryDir. If it can't be opened the path
// is returned all the same, and the caller's own checks have to notice.
QString write_file(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// Searches depth first, a node before its replies, and returns the first exact match or null. The
// result points into the given vector, so it is invalid once that vector is replaced or destroyed.
const CommentNode *find_by_text(const std::vector<CommentNode> &nodes, const QString &text)
{
    for (const CommentNode &n : nodes) {
        if (n.text == text)
            return &n;
        if (const CommentNode *c = find_by_text(n.children, text))
            return c;
    }
    return nullptr;
}

} // namespace

class TestMessageBoardServer : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<StandinProcess> m_server;
    QString m_base;
    // Registered by address in initTestCase and unregistered in cleanupTestCase, before this
    // object goes. Tests share its state, so one that changes secrets_persist or reads opened has
    // to reset it.
    platform::FakePlatform m_platform;
    // The tokens that must not appear in any logged line; cleanupTestCase checks them against the
    // whole of g_log.
    QStringList m_tokens;

    // Returns an empty string when the login is refused. An empty token is not recorded, because
    // every string contains the empty string and the check at the end would then fail on the first
    // line.
    QString login()
    {
        const QJsonObject answer = http_post(m_base, QStringLiteral("/auth.php?action=login"),
                                             {{QStringLiteral("username"), QStringLiteral("demo")},
                                              {QStringLiteral("password"), DEMO_PASSWORD}},
                                             40);
        const QString token = answer.value(QStringLiteral("token")).toString();
        if (!token.isEmpty())
            m_tokens << token;
        return token;
    }
    // The dialog's constructor takes no server address, so content_base has to be set before one
    // is built. The caller keeps the returned box for the length of the test.
    std::unique_ptr<TestBox> box()
    {
        auto b = std::make_unique<TestBox>();
        ConfigManager::instance().set_value(QStringLiteral("content_base"), m_base);
        ConfigManager::instance().save();
        return b;
    }
    // Waits for a page_loaded that comes after this call, so it must follow the triggering action
    // directly, with no event loop run in between. For the second page the spy already holds 1,
    // and only a count of 2 with the dialog idle is accepted.
    static bool wait_loaded(MessageBoardDialog &d, QSignalSpy &spy)
    {
        const int before = spy.count();
        // The condition is looked at once more after the 60 seconds, so a load that finishes right
        // at the deadline still counts.
        return QTest::qWaitFor([&] { return spy.count() > before && !d.busy(); }, 60000) ||
               (spy.count() > before && !d.busy());
    }

private slots:
    void initTestCase()
    {
        g_previous = qInstallMessageHandler(keep_message);
        // Without this rule the category's debug messages may never reach keep_message, and the
        // address count in cleanupTestCase would fall short.
        QLoggingCategory::setFilterRules(QStringLiteral("vexlo.board.debug=true"));
        qputenv("VEXLO_STANDIN_DEMO_PASSWORD", DEMO_PASSWORD.toUtf8());
        m_server = std::make_unique<StandinProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_base = m_server->base_url();
        QVERIFY(set_extra_ca_file(m_server->ca_path()));
        platform::set_current(&m_platform);
    }

    // Background calls are shut down before the log is read, so late lines are included. The lock
    // is then held to the end: nothing in the loop may log through Qt, or keep_message would wait
    // for this same thread.
    void cleanupTestCase()
    {
        platform::set_current(nullptr);
        BackgroundCall::shut_down();
        QMutexLocker lock(&g_log_mutex);
        // With no tokens the inner loop would compare nothing and pass without having tested
        // anything.
        QVERIFY(!m_tokens.isEmpty());
        int addresses = 0;
        for (const QString &line : qAsConst(g_log)) {
            addresses += line.contains(QStringLiteral("/message.php")) ? 1 : 0;
            for (const QString &token : qAsConst(m_tokens))
                QVERIFY2(!line.contains(token),
                         qPrintable(QStringLiteral("token in the log: ") + line.left(120)));
        }
        // Guards the token check in the same way: a log without addresses would contain no token
        // either.
        QVERIFY2(addresses >= 10, "the board's requests were not logged");
    }

    // ---- protocol ------------------------------------------------------------------------------

    void guest_reads_page_by_page()
    {
        // The empty token makes this a guest request.
        const QJsonObject p1 = fetch_board_list(m_base, 1, QString());
        QVERIFY(json_truthy(p1.value(QStringLiteral("code"))));
        QCOMPARE(p1.value(QStringLiteral("post_url")).toString(),
                 m_base + QStringLiteral("/message.php?action=post"));
        QVERIFY(p1.value(QStringLiteral("has_more")).toBool());
        const auto roots = parse_comments(p1.value(QStringLiteral("list_html")).toString());
        // A page holds ten top-level messages. Replies are nested inside their roots and don't add
        // to this number.
        QCOMPARE(int(roots.size()), 10);
        // The demo thread: a root with replies three deep, its avatar and reply address.
        const CommentNode &root = roots.front();
        QCOMPARE(root.name, QStringLiteral("管理员"));
        QVERIFY(root.avatar.startsWith(m_base));
        QVERIFY(root.reply_url.startsWith(m_base + QStringLiteral("/message.php")));
        QCOMPARE(int(root.children.size()), 1);
        QCOMPARE(int(root.children[0].children.size()), 1);
        QCOMPARE(int(root.children[0].children[0].children.size()), 1);
        // Depth counts the root as 1, so the third reply level is 4.
        QCOMPARE(root.children[0].children[0].children[0].depth, 4);
        QCOMPARE(root.children[0].children[0].children[0].text, QStringLiteral("收到 [汗]"));
        // Markup in a message arrives as text.
        QVERIFY(find_by_text(roots, QStringLiteral("我常用的三个小工具：<ul><li>截图</li><li>取色</li></ul> "
                                                   "这句里的尖括号只是文字。")));

        const QJsonObject p2 = fetch_board_list(m_base, 2, QString());
        QVERIFY(!p2.value(QStringLiteral("has_more")).toBool());
        const auto older = parse_comments(p2.value(QStringLiteral("list_html")).toString());
        QVERIFY(!older.empty());
        QVERIFY(older.front().name.startsWith(QStringLiteral("路人")));
    }

    // An empty token may read but not post, while an unknown token is refused even for reading.
    // Uploads answer with success and message instead of code and data.
    void need_login_answers()
    {
        const QJsonObject post = send_board_post(m_base, QString(), QStringLiteral("hi"), QString(),
                                                 m_base + QStringLiteral("/message.php?action=post"));
        QVERIFY(!json_truthy(post.value(QStringLiteral("code"))));
        QVERIFY(post.value(QStringLiteral("need_login")).toBool());
        QCOMPARE(post.value(QStringLiteral("data")).toString(), QStringLiteral("请先登录"));

        const QString stale = QStringLiteral("0123456789abcdef0123456789abcdef");
        const QJsonObject list = fetch_board_list(m_base, 1, stale);
        QVERIFY(!json_truthy(list.value(QStringLiteral("code"))));
        QVERIFY(list.value(QStringLiteral("need_login")).toBool());
        QCOMPARE(list.value(QStringLiteral("data")).toString(), QStringLiteral("登录已过期，请重新登录"));

        QTemporaryDir dir;
        // The file is a real picture so that it passes the local check and the refusal comes from
        // the server.
        const QJsonObject up =
            upload_image(m_base, stale, write_file(dir, QStringLiteral("a.png"), png_bytes(30, Qt::red)));
        QVERIFY(!up.value(QStringLiteral("success")).toBool());
        QCOMPARE(up.value(QStringLiteral("message")).toString(), QStringLiteral("请先登录"));
    }

    // Posts one message, then hangs each reply on the one before it by reading id and reply_url
    // back from the freshly fetched list.
    void post_and_reply_three_deep()
    {
        const QString token = login();
        QVERIFY(!token.isEmpty());
        const QString post_url = m_base + QStringLiteral("/message.php?action=post");
        // Characters that a careless form encoding loses.
        const QString text =
            QStringLiteral("1+1=2 & 100% 中文 [汗]\n第二行 %1").arg(QUuid::createUuid().toString());
        QJsonObject a = send_board_post(m_base, token, text, QString(), post_url);
        QVERIFY2(json_truthy(a.value(QStringLiteral("code"))),
                 qPrintable(a.value(QStringLiteral("data")).toString()));
        QCOMPARE(a.value(QStringLiteral("data")).toString(), QStringLiteral("留言成功"));

        auto roots =
            parse_comments(fetch_board_list(m_base, 1, token).value(QStringLiteral("list_html")).toString());
        // The newest message comes first, so the post just made is at the front.
        QCOMPARE(roots.front().text, text);
        QCOMPARE(roots.front().name, QStringLiteral("demo"));

        // Each reply answers the one before it.
        QString parent = roots.front().id;
        QString reply_url = roots.front().reply_url;
        for (int level = 1; level <= 3; ++level) {
            const QString reply = QStringLiteral("回复 %1 +&%").arg(level);
            a = send_board_post(m_base, token, reply, parent, reply_url);
            QVERIFY2(json_truthy(a.value(QStringLiteral("code"))),
                     qPrintable(a.value(QStringLiteral("data")).toString()));
            QCOMPARE(a.value(QStringLiteral("data")).toString(), QStringLiteral("回复成功"));
            roots = parse_comments(
                fetch_board_list(m_base, 1, token).value(QStringLiteral("list_html")).toString());
            const CommentNode *node = find_by_text(roots, reply);
            QVERIFY(node);
            // A direct reply, level 1, has depth 2; level 3 has depth 4.
            QCOMPARE(node->depth, level + 1);
            // Both values are copied out here because the next round replaces roots, and node
            // points into it.
            parent = node->id;
            reply_url = node->reply_url;
        }
        QCOMPARE(roots.front().text, text);
        QCOMPARE(roots.front().children[0].children[0].children[0].text, QStringLiteral("回复 3 +&%"));

        // Refusals.
        a = send_board_post(m_base, token, QStringLiteral("  \n "), QString(), post_url);
        // Text of nothing but spaces and line breaks counts as empty.
        QCOMPARE(a.value(QStringLiteral("data")).toString(), QStringLiteral("内容不能为空"));
        a = send_board_post(m_base, token, QStringLiteral("x"), QStringLiteral("999999"), post_url);
        // The parent id is checked too: 999999 belongs to no message.
        QCOMPARE(a.value(QStringLiteral("data")).toString(), QStringLiteral("回复的留言不存在"));
    }

    // Follows one picture up and back down, comparing bytes at each end, then tries two files that
    // must not leave the machine.
    void upload_and_pictures_through_the_proxy()
    {
        const QString token = login();
        QTemporaryDir dir;
        const QByteArray png = png_bytes(300, QColor(0x21, 0x96, 0xF3));
        qint64 most_sent = 0, most_total = 0;
        const QJsonObject up =
            upload_image(m_base, token, write_file(dir, QStringLiteral("我的 图&片.png"), png),
                         [&](qint64 sent, qint64 total) {
                             // Keeping the largest values makes the checks independent of how many
                             // progress calls come and of what the last one reports.
                             most_sent = qMax(most_sent, sent);
                             most_total = qMax(most_total, total);
                         });
        QVERIFY2(up.value(QStringLiteral("success")).toBool(),
                 qPrintable(up.value(QStringLiteral("message")).toString()));
        const QString url =
            up.value(QStringLiteral("data")).toObject().value(QStringLiteral("url")).toString();
        QVERIFY(url.startsWith(m_base + QStringLiteral("/uploads/msg/")));
        QVERIFY(url.endsWith(QStringLiteral(".png")));
        // The total covers the whole request body, the form around the file included, so it is
        // larger than the file itself.
        QVERIFY(most_total > png.size());
        QCOMPARE(most_sent, most_total);
        // Fetched directly and then through the proxy, the picture must be byte for byte the one
        // sent, so no step may re-encode it.
        QCOMPARE(http_get_bytes(m_base, url, 20), png);
        QCOMPARE(fetch_board_picture(m_base, url), png);
        // Other pictures the board shows come through the proxy too; other hosts never.
        QVERIFY(
            QImage::fromData(fetch_board_picture(m_base, m_base + QStringLiteral("/media/pic/icon_02.png")))
                .width() > 0);
        QVERIFY_EXCEPTION_THROWN(fetch_board_picture(m_base, QStringLiteral("https://example.com/a.png")),
                                 AccountError);

        // Refused before anything is sent.
        const int uploads_before = logged_requests(QStringLiteral("action=upload"));
        const QString text_file = write_file(dir, QStringLiteral("fake.png"), "not a picture at all");
        // The name ends in .png but the content is text, so the refusal has to come from looking
        // at the bytes. The catch is written out because the message is checked as well as the
        // type.
        try {
            upload_image(m_base, token, text_file);
            QFAIL("a text file was uploaded");
        } catch (const AccountError &e) {
            QVERIFY2(e.text().contains(QStringLiteral("不是图片")), qPrintable(e.text()));
        }
        // Starts with the valid PNG, so the size is what is left to object to: the limit plus
        // png.size() bytes, which is over it.
        const QString big =
            write_file(dir, QStringLiteral("big.png"), png + QByteArray(int(UPLOAD_LIMIT_BYTES), '\0'));
        QVERIFY_EXCEPTION_THROWN(upload_image(m_base, token, big), AccountError);
        QCOMPARE(logged_requests(QStringLiteral("action=upload")), uploads_before);
    }

    // The banner is checked first, so it is still tested when the emoji part is skipped for lack
    // of built pictures.
    void banner_and_emoji()
    {
        QVERIFY(!QImage::fromData(fetch_board_banner(m_base)).isNull());
        const QString built =
            qEnvironmentVariable("VEXLO_TEST_BINARY_DIR") + QStringLiteral("/bin/emoji/t_0009.gif");
        if (!QFileInfo::exists(built))
            QSKIP("the build made no emoji pictures (no ffmpeg)");
        QFile f(built);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray local = f.readAll();
        QVERIFY(local.startsWith("GIF89a"));
        // The stand-in serves the same files, directly and through the proxy.
        QCOMPARE(http_get_bytes(m_base, m_base + QStringLiteral("/static/images/t_0009.gif"), 20), local);
        QCOMPARE(fetch_board_picture(m_base, m_base + QStringLiteral("/static/images/t_0009.gif")), local);
        QVERIFY(QImage::fromData(local).width() == 48);
    }

    void failures_name_no_token()
    {
        const QString token = QStringLiteral("feedfacecafebeef0011223344556677");
        // Recorded before the call, so that whatever the failed request logs is covered by the
        // check at the end.
        m_tokens << token;
        try {
            fetch_board_list(QStringLiteral("https://127.0.0.1:1"), 2, token);
            QFAIL("a closed port answered");
        } catch (const AccountError &e) {
            QVERIFY(!e.text().contains(token));
            // The query part of the address must stay out of the error text too, not just the
            // token.
            QVERIFY(!e.text().contains(QStringLiteral("page=")));
        }
    }

    // ---- dialog --------------------------------------------------------------------------------

    void guest_reads_and_is_asked_to_log_in()
    {
        // Declared first and therefore destroyed last, after the window and the dialog that use
        // its settings.
        auto b = box();
        QWidget window;
        window.resize(900, 1000);
        window.show();
        auto *d = new MessageBoardDialog(&window);
        QSignalSpy loaded(d, &MessageBoardDialog::page_loaded);
        d->show();
        QVERIFY(wait_loaded(*d, loaded));
        QCOMPARE(loaded.last().at(0).toBool(), true);
        QVERIFY(!d->prev_button()->isEnabled());
        QVERIFY(d->next_button()->isEnabled());
        QVERIFY(d->view()->toPlainText().contains(QStringLiteral("欢迎来到留言板")));
        // The banner comes by a request of its own, so it may still be missing when the list has
        // loaded.
        QTRY_VERIFY_WITH_TIMEOUT(!d->banner()->pixmap(Qt::ReturnByValue).isNull(), 30000);

        d->next_button()->click();
        QVERIFY(wait_loaded(*d, loaded));
        QCOMPARE(d->page(), 2);
        QVERIFY(d->prev_button()->isEnabled());
        QVERIFY(!d->next_button()->isEnabled());

        // The text is not empty, so the toast can't be about missing content.
        d->input()->setPlainText(QStringLiteral("guest text"));
        d->submit_post();
        QVERIFY(current_toast());
        QCOMPARE(current_toast()->text(), QStringLiteral("请先登录"));
        // Besides the toast, a dialog has to open directly under this one; the option keeps deeper
        // children out of the search.
        QVERIFY(d->findChild<QDialog *>(QString(), Qt::FindDirectChildrenOnly));
        // For a guest, starting a reply must leave the reply bar closed.
        d->start_reply(QStringLiteral("1"), QString(), QStringLiteral("x"));
        QVERIFY(d->reply_bar()->isHidden());
        // Deleting the dialog also takes it off the window's list of children, so the window does
        // not delete it again.
        delete d;
    }

    void logged_in_posts_replies_emoji_and_pictures()
    {
        auto b = box();
        const QString token = login();
        // The user is saved before the dialog is built, so it opens with the login in place.
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")},
                              {QStringLiteral("token"), token}});
        QWidget window;
        window.resize(900, 1000);
        window.show();
        auto *d = new MessageBoardDialog(&window);
        QSignalSpy loaded(d, &MessageBoardDialog::page_loaded);
        QSignalSpy posted(d, &MessageBoardDialog::post_finished);
        QSignalSpy uploaded(d, &MessageBoardDialog::upload_finished);
        d->show();
        QVERIFY(wait_loaded(*d, loaded));

        // An emoji from the picker goes in at the cursor.
        d->input()->setPlainText(QStringLiteral("表情"));
        // setPlainText() leaves the cursor at the start; without this move the emoji would land
        // before the text.
        d->input()->moveCursor(QTextCursor::End);
        d->open_emoji_picker();
        QVERIFY(d->emoji_picker());
        QCOMPARE(d->emoji_picker()->cells().size(), 40);
        // Index 8 is the ninth cell. The button shows the bare word, and the brackets are added on
        // insertion.
        QToolButton *sweat = d->emoji_picker()->cells().at(8);
        QCOMPARE(sweat->text(), QStringLiteral("汗"));
        sweat->click();
        QCOMPARE(d->input()->toPlainText(), QStringLiteral("表情[汗]"));

        // A picture: uploaded with progress, then its mark is added to the message.
        QTemporaryDir dir;
        d->upload_picture(
            write_file(dir, QStringLiteral("shot.png"), png_bytes(240, QColor(0x4C, 0xAF, 0x50))));
        // Checked before the event loop runs again, so the bar has to appear within the call
        // itself.
        QVERIFY(!d->upload_bar()->isHidden());
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.count(), 1, 60000);
        QVERIFY(uploaded.last().at(0).toBool());
        QVERIFY(d->upload_bar()->isHidden());
        const QString input = d->input()->toPlainText();
        // Anchored at the end: the mark sits on a line of its own after the existing text, and the
        // first capture is the address up to the closing bracket.
        const auto mark =
            QRegularExpression(QStringLiteral("\\n!\\[图片\\]\\((https://[^)]+)\\)$")).match(input);
        QVERIFY2(mark.hasMatch(), qPrintable(input));
        const QString picture = mark.captured(1);

        d->submit_post();
        QTRY_COMPARE_WITH_TIMEOUT(posted.count(), 1, 60000);
        QVERIFY(posted.last().at(0).toBool());
        QVERIFY(d->input()->toPlainText().isEmpty());
        // Posting makes the dialog fetch the list again, so the new message is waited for at the
        // front and compared with the text saved before sending.
        QTRY_VERIFY_WITH_TIMEOUT(!d->roots().empty() && d->roots().front().text == input, 30000);
        // The uploaded picture lands in the cache (through the proxy) and is shown from there.
        const QString cached = QDir(board_cache_dir()).filePath(cache_file_name(picture));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(cached), 30000);
        // The address may stand in the HTML plain or percent-encoded, and either form is accepted.
        QTRY_VERIFY_WITH_TIMEOUT(
            d->view()->toHtml().contains(QUrl::fromLocalFile(cached).toString()) ||
                d->view()->toHtml().contains(QUrl::fromLocalFile(cached).toString(QUrl::FullyEncoded)),
            10000);

        // A reply link in the view opens the reply bar; the reply lands under the message.
        const QString doc =
            build_doc(d->roots(), 300, RenderContext{m_base, board_cache_dir(), board_emoji_dir()});
        // The document is built from the dialog's own messages, so its first reply link is that of
        // the message just posted. activate_link() then stands in for a click.
        const auto link = QRegularExpression(QStringLiteral("href=\"(vxloreply://[^\"]+)\"")).match(doc);
        QVERIFY(link.hasMatch());
        QVERIFY(d->view()->activate_link(link.captured(1)));
        QVERIFY(d->reply_bar()->isVisible());
        QCOMPARE(d->reply_label()->text(), QStringLiteral("↩ 回复 demo"));
        d->reply_submit_button()->click();
        // An empty reply is stopped with a toast and not sent, which is why posted goes from 1 to
        // just 2 below.
        QCOMPARE(current_toast()->text(), QStringLiteral("内容不能为空"));
        d->reply_input()->setPlainText(QStringLiteral("楼中楼 +&%"));
        d->reply_submit_button()->click();
        QTRY_COMPARE_WITH_TIMEOUT(posted.count(), 2, 60000);
        QVERIFY(posted.last().at(0).toBool());
        QVERIFY(d->reply_bar()->isHidden());
        // The newest reply is the last child, while among roots the newest is the first.
        QTRY_VERIFY_WITH_TIMEOUT(!d->roots().empty() && !d->roots().front().children.empty() &&
                                     d->roots().front().children.back().text == QStringLiteral("楼中楼 +&%"),
                                 30000);

        // Web links go to the desktop; anything else is not followed.
        m_platform.opened.clear();
        QVERIFY(d->view()->activate_link(QStringLiteral("https://example.com/x")));
        QVERIFY(!d->view()->activate_link(QStringLiteral("file:///etc/passwd")));
        QVERIFY(!d->view()->activate_link(QStringLiteral("javascript:alert(1)")));
        // Comparing the whole list shows that the two refused links did not reach the platform
        // either.
        QCOMPARE(m_platform.opened, (QList<QUrl>{QUrl(QStringLiteral("https://example.com/x"))}));
        delete d;
        // Removes the login so that the tests after this one don't inherit it.
        clear_user();
    }

    void expired_login_says_so()
    {
        auto b = box();
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")},
                              {QStringLiteral("token"), QStringLiteral("00000000000000000000000000000000")}});
        // The dialog is not shown here, because loading starts without show().
        MessageBoardDialog d;
        QSignalSpy loaded(&d, &MessageBoardDialog::page_loaded);
        QVERIFY(wait_loaded(d, loaded));
        QCOMPARE(loaded.last().at(0).toBool(), false);
        QVERIFY(d.view()->toPlainText().contains(QStringLiteral("登录已过期，请重新登录")));
        QVERIFY(d.view()->toPlainText().contains(QStringLiteral("登录会话可能已过期，请重新登录一次")));
        // After a failed load there is no page to move from, so both buttons are off.
        QVERIFY(!d.prev_button()->isEnabled());
        QVERIFY(!d.next_button()->isEnabled());
        clear_user();
    }

    // The account strip: the avatar once fetched, a login kept for this run only said in the strip,
    // and no buttons of an earlier state left behind.
    void strip_avatar_and_session_note()
    {
        auto b = box();
        QWidget window;
        window.resize(300, 700);
        auto *bar = new UserCenterBar(&window, true);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(!bar->session_note());
        // Set before the user is saved, so that the store reports a login it can't keep.
        m_platform.secrets_persist = false;
        const QString token = login();
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")},
                              {QStringLiteral("avatar"), m_base + QStringLiteral("/media/pic/icon_01.png")},
                              {QStringLiteral("token"), token}});
        // The store answers in the background; the strip then says the login is kept for this run.
        QTRY_VERIFY(bar->session_note());
        // The platform object is shared between tests, so the setting is put back as soon as the
        // note has appeared.
        m_platform.secrets_persist = true;
        QVERIFY(bar->session_note()->text().contains(QStringLiteral("仅本次有效")));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->avatar().isNull(), 30000);
        QVERIFY(!bar->status_button()->icon().isNull());
        // Runs the event loop briefly so that widgets waiting for deletion are gone;
        // findChildren() would still find them.
        QTest::qWait(50);
        int visible_buttons = 0;
        // isVisibleTo() asks whether the button would show if the strip does, so the window's own
        // state has no influence.
        for (QPushButton *p : bar->findChildren<QPushButton *>())
            visible_buttons += p->isVisibleTo(bar) ? 1 : 0;
        QCOMPARE(visible_buttons, 4);
        clear_user();
        // Checked without waiting: clearing the user has to reset the strip at once.
        QVERIFY(!bar->session_note());
        QVERIFY(bar->status_button()->icon().isNull());
    }

    // Closing the dialog while its requests hang drops their answers and ends their threads.
    void closing_mid_request_drops_the_answer()
    {
        // Accepts requests and never answers them. Declared first, so it outlives the dialog whose
        // requests are hanging on it.
        LocalHttp hanging([](const QByteArray &, const QByteArray &) {
            LocalReply r;
            r.hang = true;
            return r;
        });
        auto b = std::make_unique<TestBox>();
        ConfigManager::instance().set_value(QStringLiteral("content_base"), hanging.base());
        // The thread count is shared by the whole process; starting from zero means the later wait
        // is about this dialog's threads alone.
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 20000); // earlier tests' calls
        auto *d = new MessageBoardDialog;
        QSignalSpy loaded(d, &MessageBoardDialog::page_loaded);
        // Both requests have to reach the server before the dialog is deleted, or there would be
        // nothing in progress to drop.
        QTRY_VERIFY(hanging.targets().size() >= 2); // list and banner are on their way
        QVERIFY(d->busy());
        delete d;
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 20000);
        // The spy can still be read after the dialog is gone; zero means no answer was delivered,
        // not even as a failure.
        QCOMPARE(loaded.count(), 0);
    }
};

// Creates the application object the widgets need and runs the slots. The .moc include below is
// required because the Q_OBJECT class is defined in this .cpp.
QTEST_MAIN(TestMessageBoardServer)
#include "test_message_board_server.moc"
