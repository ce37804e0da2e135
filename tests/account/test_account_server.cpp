// The account unit against the stand-in server: the "/auth.php" actions (login, me, check-in per
// day, expired and invalid tokens, the picture proxy), the request headers and form encoding, the
// login dialog, the account strip and the automatic check-in. Every Qt message of the run is kept
// and checked for tokens at the end.
#include "account/account_http.h"
#include "account/background_call.h"
#include "account/checkin.h"
#include "account/login_dialog.h"
#include "account/toast.h"
#include "account/user_center_bar.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "net/http_client.h"
#include "platform/fake_platform.h"
#include "standin_process.h"
#include "test_box.h"

#include <QDialog>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMutex>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QtTest>

#include <memory>
#include <optional>

using namespace vexlo;
using namespace vexlo::account;

namespace {

// Form encoding must keep "&", "=", blanks and non-ASCII characters of a password intact.
const QString DEMO_PASSWORD = QStringLiteral("p&ss=wörd 1+%");

// Qt messages can come from worker threads as well, so each access to `g_log` takes this lock.
QMutex g_log_mutex;
QStringList g_log;
QtMessageHandler g_previous = nullptr;

// Keeps the text, then passes the message on to the handler that was installed before. The lock is
// released first: QMutex is not recursive, and a handler that logs something itself would
// otherwise block here.
void keep_message(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    {
        QMutexLocker lock(&g_log_mutex);
        g_log << text;
    }
    if (g_previous)
        g_previous(type, context, text);
}

// What one action delivered. `error` is filled when the call failed; a refusal by the server is no
// error and arrives in `answer`.
struct Outcome
{
    QJsonObject answer;
    QString error;
};

// Runs one action through a BackgroundCall and waits for its delivery on this thread.
Outcome await(const std::function<BackgroundCall *(DoneCallback, QObject *)> &start)
{
    // On a timeout this object is destroyed on return, and with it the pending delivery is
    // dropped, so the callback cannot write into `got` once that is gone.
    QObject owner;
    // Optional, because an empty answer with an empty error is a valid delivery and must differ
    // from none so far.
    std::optional<Outcome> got;
    start([&got](const QVariant &r, const QString &e) { got = Outcome{r.toJsonObject(), e}; }, &owner);
    // Runs the event loop while it waits, without which the queued delivery would never arrive on
    // this thread.
    if (!QTest::qWaitFor([&] { return got.has_value(); }, 60000))
        return Outcome{{}, QStringLiteral("timed out in the test")};
    return *got;
}

} // namespace

// One server process serves the whole run, so points, check-in days and sessions carry over from
// test to test. The tests therefore fetch tokens of their own, move the server's day on before a
// check-in that must add points, and compare balances with one read beforehand. The tokens they
// obtain gather in `m_tokens`, which cleanupTestCase() holds against every message kept.
class TestAccountServer : public QObject
{
    Q_OBJECT

private:
    // Created in initTestCase() and not with the object, since the demo password has to be in the
    // environment before the server starts.
    std::unique_ptr<StandinProcess> m_server;
    // The settings used by tests that make no box of their own.
    std::unique_ptr<TestBox> m_case_box;
    QString m_base;
    platform::FakePlatform m_platform;
    QStringList m_tokens; // every token seen, for the log check

    // Shares its name with the test slot login(), which takes no arguments; the parameters tell
    // them apart. Logging in through here is what puts a token on the list for the log check.
    Outcome login(const QString &account, const QString &password)
    {
        const Outcome o =
            await([&](DoneCallback cb, QObject *p) { return run_login(account, password, cb, p); });
        const QString token = o.answer.value(QStringLiteral("token")).toString();
        if (!token.isEmpty())
            m_tokens << token;
        return o;
    }
    QString demo_token()
    {
        const Outcome o = login(QStringLiteral("demo"), DEMO_PASSWORD);
        return o.answer.value(QStringLiteral("token")).toString();
    }
    // Drives the server's state from outside the account unit. The QVERIFY leaves only this
    // helper: a failed request marks the test as failed, but the caller goes on.
    void admin(const QByteArray &path, const QByteArray &body)
    {
        HttpRequest req;
        req.url = QUrl(m_base + QString::fromLatin1(path));
        req.method = "POST";
        req.body = body;
        req.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain")));
        QVERIFY(http_fetch_blocking(req).ok);
    }
    // Points of the demo member now.
    double balance(const QString &token)
    {
        // A refused token gives 0: its "data" is a text, which reads as an empty object and then
        // as the number 0. That is why `balance(token) > 0` serves elsewhere as proof that a token
        // is valid.
        const Outcome o = await([&](DoneCallback cb, QObject *p) { return run_me(token, cb, p); });
        return o.answer.value(QStringLiteral("data")).toObject().value(QStringLiteral("points")).toDouble();
    }
    // A fresh box whose settings point at the stand-in.
    std::unique_ptr<TestBox> box()
    {
        // The box comes first, so that the base address set next is saved into its settings file.
        auto b = std::make_unique<TestBox>();
        ConfigManager::instance().set_value(QStringLiteral("content_base"), m_base);
        ConfigManager::instance().save();
        return b;
    }
    QByteArray settings_text(const TestBox &b)
    {
        QFile f(b.file(QStringLiteral("config/settings.json")));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

private slots:
    void initTestCase()
    {
        // Installed before anything else, so the messages of the server start and of the first
        // requests are kept too.
        g_previous = qInstallMessageHandler(keep_message);
        // A child process gets its environment when it starts, so this must come before start().
        qputenv("VEXLO_STANDIN_DEMO_PASSWORD", DEMO_PASSWORD.toUtf8());
        m_server = std::make_unique<StandinProcess>();
        QVERIFY2(m_server->start(), qPrintable(m_server->error()));
        m_base = m_server->base_url();
        // The server's certificate comes from its own authority, which the HTTP client has to
        // accept before the first request.
        QVERIFY(set_extra_ca_file(m_server->ca_path()));
        platform::set_current(&m_platform);
        m_case_box = box();
    }

    void cleanupTestCase()
    {
        platform::set_current(nullptr);
        // Ends the background calls before the box with their settings is removed.
        BackgroundCall::shut_down();
        m_case_box.reset();
        QMutexLocker lock(&g_log_mutex);
        // With an empty list the loops below would check nothing and still pass.
        QVERIFY(!m_tokens.isEmpty());
        for (const QString &line : qAsConst(g_log)) {
            for (const QString &token : qAsConst(m_tokens))
                QVERIFY2(!line.contains(token),
                         qPrintable(QStringLiteral("token in the log: ") + line.left(80)));
            QVERIFY2(!line.contains(DEMO_PASSWORD), "password in the log");
        }
    }

    // Only the secrets are emptied between tests; the server keeps its state.
    void init() { m_platform.secrets.clear(); }

    // ---- protocol ----------------------------------------------------------------------------

    void login_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("refusal"); // empty: success
        QTest::newRow("name") << "demo" << DEMO_PASSWORD << "";
        // The e-mail address matches whatever its case.
        QTest::newRow("e-mail, other case") << "Demo@Example.com" << DEMO_PASSWORD << "";
        QTest::newRow("phone") << "13800000000" << DEMO_PASSWORD << "";
        QTest::newRow("wrong password") << "demo"
                                        << "p"
                                        << "账号或密码错误";
        // "p" is what would be left of "p&ss=wörd 1+%" if the ampersand were sent unencoded and
        // ended the field. Such a cut password must not log in.
        QTest::newRow("password cut at the ampersand") << "demo"
                                                       << "p"
                                                       << "账号或密码错误";
        // One character too many is refused, so the password is compared in full and not by its
        // beginning.
        QTest::newRow("password with one more character")
            << "demo" << DEMO_PASSWORD + QLatin1Char('x') << "账号或密码错误";
        // The same text as for a wrong password, so the answer does not reveal whether the account
        // exists.
        QTest::newRow("unknown member") << "nobody" << DEMO_PASSWORD << "账号或密码错误";
        QTest::newRow("empty password") << "demo"
                                        << ""
                                        << "请输入账号和密码";
    }
    void login()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, refusal);
        const Outcome o = login(account, password);
        // Holds for the refusal rows as well: a wrong password is an answer, not a failed call.
        QCOMPARE(o.error, QString());
        if (refusal.isEmpty()) {
            QVERIFY(json_truthy(o.answer.value(QStringLiteral("code"))));
            QVERIFY(o.answer.value(QStringLiteral("token")).toString().size() >= 32);
            const QJsonObject data = o.answer.value(QStringLiteral("data")).toObject();
            QCOMPARE(data.value(QStringLiteral("username")).toString(), QStringLiteral("demo"));
            // The token stands beside "data" and not in it, so the member's fields can be handled
            // without carrying the secret along.
            QVERIFY(!data.contains(QStringLiteral("token")));
            // The stored avatar may hold "{{BASE}}"; the answer must carry the real address in its
            // place.
            QVERIFY(data.value(QStringLiteral("avatar")).toString().startsWith(m_base));
        } else {
            QVERIFY(!json_truthy(o.answer.value(QStringLiteral("code"))));
            // "data" changes its type with the outcome: an object on success, the message text on
            // a refusal.
            QCOMPARE(o.answer.value(QStringLiteral("data")).toString(), refusal);
            QVERIFY(!o.answer.contains(QStringLiteral("token")));
        }
    }

    void every_login_gets_its_own_token()
    {
        const QString a = demo_token();
        const QString b = demo_token();
        QVERIFY(!a.isEmpty());
        QVERIFY(a != b);
        // Both sessions are valid at once (two clients of one account).
        QVERIFY(balance(a) > 0);
        // Equal balances show that both tokens lead to the same member.
        QCOMPARE(balance(a), balance(b));
    }

    void checkin_counts_once_per_day()
    {
        const QString token = demo_token();
        auto checkin = [&] {
            return await([&](DoneCallback cb, QObject *p) { return run_checkin(token, cb, p); });
        };
        // A fresh day for this test, whatever earlier tests did.
        admin("/__admin/auth", "next_day");
        // Two steps leave a whole day without a check-in. After a single step the day could follow
        // directly on a check-in of an earlier test, which would continue its streak and add more
        // than the 10 expected below.
        admin("/__admin/auth", "next_day");
        const double before = balance(token);

        const Outcome first = checkin();
        QCOMPARE(first.error, QString());
        QCOMPARE(first.answer.value(QStringLiteral("points_added")).toInt(), 10);
        QCOMPARE(first.answer.value(QStringLiteral("points")).toDouble(), before + 10);
        QVERIFY(!first.answer.value(QStringLiteral("level")).toString().isEmpty());

        // The same day from another client of the account: nothing more, balance unchanged.
        const QString other = demo_token();
        // Uses a second token, so the limit of one check-in per day is shown to hold for the
        // member and not for the session.
        const Outcome second = await([&](DoneCallback cb, QObject *p) { return run_checkin(other, cb, p); });
        QCOMPARE(second.answer.value(QStringLiteral("points_added")).toInt(), 0);
        QCOMPARE(second.answer.value(QStringLiteral("points")).toDouble(), before + 10);
        QCOMPARE(checkin_outcome(second.answer, second.error, CheckinSource::Strip).text,
                 QStringLiteral("✅ 今日已签到 · 当前积分 ") + QString::number(before + 10));

        // The next day continues the streak.
        admin("/__admin/auth", "next_day");
        const Outcome next = checkin();
        // The second day in a row adds 12 instead of 10, which makes 10 + 12 = 22 over the balance
        // at the start.
        QCOMPARE(next.answer.value(QStringLiteral("points_added")).toInt(), 12);
        QCOMPARE(balance(token), before + 22);
    }

    void refused_tokens_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("empty") << "empty";
        QTest::newRow("made up") << "made up";
        QTest::newRow("expired") << "expired";
    }
    void refused_tokens()
    {
        QFETCH(QString, kind);
        // Stays empty for the kind "empty"; the two conditions below fill it for the others.
        QString token;
        if (kind == QLatin1String("made up"))
            token = QString(64, QLatin1Char('a'));
        if (kind == QLatin1String("expired")) {
            token = demo_token();
            // Shows that the token worked, so the refusals that follow come from the expiry and
            // not from a bad login.
            QVERIFY(balance(token) > 0);
            admin("/__admin/auth", "expire_sessions");
        }
        for (const QString &action :
             {QStringLiteral("me"), QStringLiteral("checkin"), QStringLiteral("fav_list")}) {
            const QJsonObject a = http_post(m_base, QStringLiteral("/auth.php?action=") + action,
                                            {{QStringLiteral("token"), token}});
            QVERIFY2(!json_truthy(a.value(QStringLiteral("code"))), qPrintable(action));
            // Tells a refusal that a new login can cure from other refusals, which carry the same
            // false `code`.
            QVERIFY(a.value(QStringLiteral("need_login")).toBool());
            QVERIFY(!a.value(QStringLiteral("data")).toString().isEmpty());
        }
        const Outcome o = await([&](DoneCallback cb, QObject *p) { return run_checkin(token, cb, p); });
        const QString text = checkin_outcome(o.answer, o.error, CheckinSource::Strip).text;
        // The prefix is 5 characters long, so a longer text proves that a reason follows it.
        QVERIFY2(text.startsWith(QStringLiteral("签到失败：")) && text.size() > 5, qPrintable(text));
    }

    void favourites_round_trip()
    {
        const QString token = demo_token();
        auto post = [&](const QString &action, FormFields fields) {
            // `fields` is passed by value, so adding the token in front leaves the caller's list
            // alone.
            fields.prepend({QStringLiteral("token"), token});
            return http_post(m_base, QStringLiteral("/auth.php?action=") + action, fields, 40);
        };
        // The title and the address contain "&", "=" and "?", which would split the form into
        // extra fields if they were not encoded.
        QVERIFY(json_truthy(
            post(QStringLiteral("fav_add"), {{QStringLiteral("id"), QStringLiteral("41")},
                                             {QStringLiteral("title"), QStringLiteral("游戏 & 更多")},
                                             {QStringLiteral("url"), QStringLiteral("https://h/a?b=1&c=2")}})
                .value(QStringLiteral("code"))));
        QVERIFY(json_truthy(post(QStringLiteral("fav_add"), {{QStringLiteral("id"), QStringLiteral("42")}})
                                .value(QStringLiteral("code"))));
        QJsonArray items = post(QStringLiteral("fav_list"), {}).value(QStringLiteral("items")).toArray();
        // Exactly two, so the demo member must have no favourites when this test begins.
        QCOMPARE(items.size(), 2);
        QCOMPARE(items.at(0).toObject().value(QStringLiteral("id")).toString(),
                 QStringLiteral("42")); // newest first
        QCOMPARE(items.at(1).toObject().value(QStringLiteral("title")).toString(),
                 QStringLiteral("游戏 & 更多"));
        QCOMPARE(items.at(1).toObject().value(QStringLiteral("url")).toString(),
                 QStringLiteral("https://h/a?b=1&c=2"));
        QVERIFY(json_truthy(post(QStringLiteral("fav_del"), {{QStringLiteral("id"), QStringLiteral("42")}})
                                .value(QStringLiteral("code"))));
        items = post(QStringLiteral("fav_list"), {}).value(QStringLiteral("items")).toArray();
        QCOMPARE(items.size(), 1);
    }

    void requests_carry_the_account_headers()
    {
        // The echo returns the request as the server understood it, with header names in lower
        // case and the form fields decoded.
        const QJsonObject echo = http_post(
            m_base, QStringLiteral("/__admin/echo"),
            {{QStringLiteral("password"), DEMO_PASSWORD}, {QStringLiteral("k"), QStringLiteral("v")}});
        const QJsonObject headers = echo.value(QStringLiteral("headers")).toObject();
        QCOMPARE(headers.value(QStringLiteral("user-agent")).toString(),
                 QString::fromLatin1(BROWSER_USER_AGENT));
        QCOMPARE(headers.value(QStringLiteral("x-requested-with")).toString(),
                 QStringLiteral("XMLHttpRequest"));
        // Compared by its beginning, because a charset may follow the type.
        QVERIFY(headers.value(QStringLiteral("content-type"))
                    .toString()
                    .startsWith(QStringLiteral("application/x-www-form-urlencoded")));
        const QJsonObject params = echo.value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("password")).toString(), DEMO_PASSWORD);
        QCOMPARE(params.value(QStringLiteral("k")).toString(), QStringLiteral("v"));

        // A plain GET must go without the header that marks the form posts.
        const QJsonObject get = http_get_json(m_base, QStringLiteral("/__admin/echo"));
        QVERIFY(
            !get.value(QStringLiteral("headers")).toObject().contains(QStringLiteral("x-requested-with")));
    }

    void imgproxy_address_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("colon and slashes") << "https://h.example/a/b.png"
                                           << "https%3A%2F%2Fh.example%2Fa%2Fb.png";
        // "?", "=" and "&" are escaped too, so the inner query stays part of the one `url` value.
        // The blank becomes "%20" and not "+".
        QTest::newRow("query kept inside") << "http://h/p.jpg?w=1&x=a b"
                                           << "http%3A%2F%2Fh%2Fp.jpg%3Fw%3D1%26x%3Da%20b";
        // The character is three bytes in UTF-8, E5 9B BE, and each byte is escaped by itself.
        QTest::newRow("non-ASCII as UTF-8") << "https://h/图.png"
                                            << "https%3A%2F%2Fh%2F%E5%9B%BE.png";
        QTest::newRow("unreserved stay") << "a-b_c.d~e"
                                         << "a-b_c.d~e";
    }
    void imgproxy_address()
    {
        QFETCH(QString, url);
        QFETCH(QString, encoded);
        // The base ends in a slash, yet the result has a single one before "auth.php".
        QCOMPARE(imgproxy(QStringLiteral("https://s.example/"), url),
                 QStringLiteral("https://s.example/auth.php?action=imgproxy&url=") + encoded);
    }

    void imgproxy_serves_only_the_servers_pictures()
    {
        const QByteArray png =
            http_get_bytes(m_base, imgproxy(m_base, m_base + QStringLiteral("/media/pic/icon_01.png")), 20);
        // The first four bytes of the PNG signature, so an error page sent with a success status
        // would not pass.
        QVERIFY(png.startsWith("\x89PNG"));
        // A relative path is taken against the base.
        const QByteArray same = http_get_bytes(m_base, QStringLiteral("/media/pic/icon_01.png"));
        QCOMPARE(same, png);
        // The first address is on another host. The second begins with the server's own base but
        // leaves the picture folder through "..", so comparing the beginning of the address would
        // not be enough to refuse it.
        for (const QString &foreign : {QStringLiteral("https://example.com/a.png"),
                                       m_base + QStringLiteral("/media/pic/../tls/ca.pem")}) {
            // Stays empty when nothing is thrown, and the check for "404" then fails as it should.
            QString error;
            try {
                http_get_bytes(m_base, imgproxy(m_base, foreign), 20);
            } catch (const AccountError &e) {
                error = e.text();
            }
            QVERIFY2(error.contains(QStringLiteral("404")), qPrintable(error));
        }
    }

    void failures_name_no_secret()
    {
        const QString token = demo_token();
        admin("/__admin/fault", "/auth.php:status=502");
        const Outcome o = await([&](DoneCallback cb, QObject *p) { return run_checkin(token, cb, p); });
        // Cleared before the checks: a failing QVERIFY leaves the function at once, and the fault
        // would stay on for the tests that follow.
        admin("/__admin/fault", "clear");
        QVERIFY(o.error.contains(QStringLiteral("502")));
        QVERIFY(!o.error.contains(token));
        QVERIFY(!o.error.contains(QLatin1Char('?'))); // no query string
        QCOMPARE(checkin_outcome(o.answer, o.error, CheckinSource::Automatic).text,
                 QStringLiteral("签到失败：") + o.error);
    }

    // ---- dialogs and the strip ---------------------------------------------------------------

    void login_dialog_stores_the_record()
    {
        // A box of its own, so no record of another test counts as a login here.
        auto b = box();
        QWidget window;
        window.resize(800, 600);
        window.show();
        auto *dialog = new LoginDialog(&window);
        // The dialog deletes itself when it closes, so nothing after the accepted login may touch
        // the pointer.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QSignalSpy accepted(dialog, &QDialog::accepted);
        // Unlike exec(), open() returns at once, which lets the test go on and operate the dialog.
        dialog->open();
        QVERIFY(QTest::qWaitForWindowExposed(dialog));
        QVERIFY(dialog->windowTitle() == QStringLiteral("登录Vexlo会员"));

        // The blanks stay in the field for the login that succeeds further down, which shows that
        // the name is trimmed before it is sent.
        dialog->account_edit()->setText(QStringLiteral("  demo  "));
        dialog->submit();
        QCOMPARE(current_toast()->text(), QStringLiteral("请输入账号和密码"));

        dialog->password_edit()->setText(QStringLiteral("wrong"));
        QTest::keyClick(dialog->password_edit(), Qt::Key_Return);
        // Checked before any event is processed: the button must be locked within the key press
        // itself, or a second press could start another login.
        QCOMPARE(dialog->login_button()->text(), QStringLiteral("登录中…"));
        QVERIFY(!dialog->login_button()->isEnabled());
        // The button being enabled again marks the end of the refused login; the dialog stays open
        // for the next try.
        QTRY_VERIFY_WITH_TIMEOUT(dialog->login_button()->isEnabled(), 30000);
        QCOMPARE(current_toast()->text(), QStringLiteral("登录失败：账号或密码错误"));
        QCOMPARE(accepted.count(), 0);
        QVERIFY(!get_user());

        dialog->password_edit()->setText(DEMO_PASSWORD);
        QTest::mouseClick(dialog->login_button(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(accepted.count(), 1, 30000);
        const auto user = get_user();
        QVERIFY(user);
        QCOMPARE(user->value(QStringLiteral("username")).toString(), QStringLiteral("demo"));
        const QString token = user->value(QStringLiteral("token")).toString();
        QVERIFY(token.size() >= 32);
        // This token came through the dialog and not through login(), so it has to be added to the
        // log check by hand.
        m_tokens << token;
        QVERIFY(!settings_text(*b).contains(token.toUtf8()));
        QVERIFY(settings_text(*b).contains("\"demo\""));
        QVERIFY(m_platform.secrets.values().contains(token));
    }

    void strip_follows_the_login_state()
    {
        auto b = box();
        QWidget window;
        window.resize(300, 700);
        auto *bar = create_account_bar(&window);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QCOMPARE(bar->status_button()->text(), QStringLiteral("🔐 未登录"));
        QCOMPARE(bar->checkin_button()->text(), QStringLiteral("📅 签到"));

        // A record without a token is no login: shown as logged out, checking in asks for a login.
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")}});
        // No events are processed in between, so the strip must follow save_user() directly.
        QCOMPARE(bar->status_button()->text(), QStringLiteral("🔐 未登录"));
        QTest::mouseClick(bar->checkin_button(), Qt::LeftButton);
        QVERIFY(bar->login_dialog());
        bar->login_dialog()->reject();

        // A stored login with stale points and no level: the strip's refresh brings the server's.
        const QString token = demo_token();
        // 1 is a balance the server does not have, so the refresh shows in the stored record as
        // soon as it arrives.
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")},
                              {QStringLiteral("points"), 1},
                              {QStringLiteral("token"), token}});
        const double server_points = balance(token);
        // Reads the record anew on each try, since the refresh replaces it in the background.
        QTRY_COMPARE_WITH_TIMEOUT(get_user()->value(QStringLiteral("points")).toDouble(), server_points,
                                  30000);
        QVERIFY(!get_user()->value(QStringLiteral("level")).toString().isEmpty());
        QTRY_VERIFY(bar->status_button()->toolTip().contains(QStringLiteral("积分: ") +
                                                             QString::number(server_points)));
        QVERIFY(bar->status_button()->toolTip().startsWith(QStringLiteral("账号: demo\n")));

        // Check-in from the strip.
        admin("/__admin/auth", "next_day");
        // The day was moved on just before, so this check-in adds points whatever was done
        // earlier.
        QTest::mouseClick(bar->checkin_button(), Qt::LeftButton);
        QCOMPARE(bar->checkin_button()->text(), QStringLiteral("签到中…"));
        // The old label returns once the answer has been handled, so the toast and the stored
        // points can be checked from here on.
        QTRY_COMPARE_WITH_TIMEOUT(bar->checkin_button()->text(), QStringLiteral("📅 签到"), 30000);
        QVERIFY(current_toast());
        QVERIFY2(current_toast()->text().startsWith(QStringLiteral("✅ 签到成功 积分+")),
                 qPrintable(current_toast()->text()));
        QCOMPARE(get_user()->value(QStringLiteral("points")).toDouble(), balance(token));

        // The menu, and logging out.
        QVERIFY(bar->account_menu());
        QStringList entries;
        for (QAction *a : bar->account_menu()->actions())
            entries << a->text();
        // The empty entry is the separator, an action without text.
        QCOMPARE(entries, (QStringList{QStringLiteral("🔄 刷新积分"), QStringLiteral("🔐 重新登录"), QString(),
                                       QStringLiteral("🚪 退出登录")}));
        clear_user();
        QCOMPARE(bar->status_button()->text(), QStringLiteral("🔐 未登录"));
        QVERIFY(m_platform.secrets.isEmpty());

        // The message board opens over the window; the favourites say that they come later.
        QTest::mouseClick(bar->board_button(), Qt::LeftButton);
        QDialog *board = window.findChild<QDialog *>();
        QVERIFY(board);
        QCOMPARE(board->windowTitle(), QStringLiteral("📮 留言板"));
        board->close();
        QTest::mouseClick(bar->favourites_button(), Qt::LeftButton);
        QVERIFY(current_toast());
        QCOMPARE(current_toast()->text(), QStringLiteral("⭐ 我的收藏即将推出，敬请期待"));
    }

    void automatic_checkin_toasts_on_the_window()
    {
        auto b = box();
        QMainWindow window;
        window.resize(900, 600);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        // Nobody logged in: nothing happens.
        run_auto_checkin(&window);
        QTest::qWait(200);
        // The current toast is shared by the whole program, so one left over from an earlier test
        // may still be up; what counts is that none belongs to this window.
        QVERIFY(!current_toast() || current_toast()->window() != &window);

        const QString token = demo_token();
        // Stored without points, so the balance compared below can only have come from the server.
        save_user(QJsonObject{{QStringLiteral("username"), QStringLiteral("demo")},
                              {QStringLiteral("token"), token}});
        admin("/__admin/auth", "next_day");
        schedule_auto_checkin(&window, 100);
        // The toast is looked up again in each condition, as it may be missing or replaced between
        // two tries.
        QTRY_VERIFY_WITH_TIMEOUT(current_toast() && current_toast()->window() == &window &&
                                     current_toast()->text().startsWith(QStringLiteral("✅ 签到成功 积分+")),
                                 30000);
        QCOMPARE(get_user()->value(QStringLiteral("points")).toDouble(), balance(token));

        // The same day again: the server adds nothing, and the text changes to the one for a day
        // already counted.
        run_auto_checkin(&window);
        QTRY_VERIFY_WITH_TIMEOUT(
            current_toast() && current_toast()->text().startsWith(QStringLiteral("✅ 今日已签到 · 当前积分 ")),
            30000);

        // The window goes before the answer arrives: the answer is dropped.
        auto *gone = new QWidget;
        gone->show();
        run_auto_checkin(gone);
        // No events are processed between the start and this line, so the answer cannot have been
        // delivered before the window goes.
        delete gone;
        QTest::qWait(300);
        // The thread may outlast the window for a while. Waiting for it keeps a late request from
        // reaching into whatever runs next.
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
    }
};

QTEST_MAIN(TestAccountServer)
#include "test_account_server.moc"
