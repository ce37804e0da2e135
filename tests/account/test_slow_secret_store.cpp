// A desktop keyring that takes seconds to answer: the account strip and the automatic check-in
// read the token off the GUI thread, the event loop keeps turning meanwhile, and a login the store
// could not keep shows as 未登录 after a restart, without the earlier user's avatar. With a keyring
// whose every call takes 2 s, a login (its token stored) and every user_token() or get_user() call
// made on the GUI thread return at once, and the token still ends up in the store and is read back
// from there after a restart.
#include "account/background_call.h"
#include "account/checkin.h"
#include "account/login_dialog.h"
#include "account/user_center_bar.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "local_http.h"
#include "platform/fake_platform.h"
#include "test_box.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QMutex>
#include <QMutexLocker>
#include <QPushButton>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::account;

namespace {

const int KEYRING_MS = 2000;
// Generous against a 2 s keyring: what this checks is that nothing waits for it, not speed.
const qint64 GUI_CALL_LIMIT_MS = 200;

// A keyring whose every call (store, read, removal) takes KEYRING_MS on the caller's thread, safe
// to call from any thread.
class SlowKeyring : public platform::FakePlatform
{
public:
    bool store_secret(const QString &key, const QString &value) override
    {
        QThread::msleep(KEYRING_MS);
        QMutexLocker lock(&m_mutex);
        return FakePlatform::store_secret(key, value);
    }
    QString load_secret(const QString &key) override
    {
        QThread::msleep(KEYRING_MS);
        QMutexLocker lock(&m_mutex);
        return secrets.value(key);
    }
    void remove_secret(const QString &key) override
    {
        QThread::msleep(KEYRING_MS);
        QMutexLocker lock(&m_mutex);
        secrets.remove(key);
    }
    QStringList stored() const
    {
        QMutexLocker lock(&m_mutex);
        return secrets.values();
    }

private:
    mutable QMutex m_mutex;
};

// The longest pause of the GUI thread's event loop while it runs, by a 10 ms ticker.
class LoopWatch : public QObject
{
public:
    LoopWatch()
    {
        connect(&m_ticker, &QTimer::timeout, this,
                [this] { m_longest = qMax(m_longest, m_since.restart()); });
        m_since.start();
        m_ticker.start(10);
    }
    qint64 longest_pause() const { return qMax(m_longest, m_since.elapsed()); }

private:
    QTimer m_ticker;
    QElapsedTimer m_since;
    qint64 m_longest = 0;
};

} // namespace

class TestSlowSecretStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_box = std::make_unique<TestBox>();
        m_fake = std::make_unique<platform::FakePlatform>();
        platform::set_current(m_fake.get());
    }
    void cleanup()
    {
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 10000);
        platform::set_current(nullptr);
        m_box.reset();
    }

    void strip_and_checkin_keep_the_event_loop_turning()
    {
        save_user(QJsonObject{{"username", "demo"}, {"token", "tok-slow"}});
        m_fake->secret_delay_ms = 2000;

        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(20);

        QElapsedTimer t;
        t.start();
        UserCenterBar bar(nullptr, true);
        bar.show();
        QWidget window;
        window.show();
        run_auto_checkin(&window);
        // Nothing above waited for the keyring.
        QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(bar.status_button()->text(), QStringLiteral("✅ 已登录"));

        // Two seconds of keyring time pass with the loop turning all along.
        QTest::qWait(2300);
        QVERIFY2(ticks >= 60, qPrintable(QString::number(ticks)));

        // A click on 签到 answers at once as well.
        t.restart();
        QTest::mouseClick(bar.checkin_button(), Qt::LeftButton);
        QVERIFY(t.elapsed() < 1000);
        QCOMPARE(bar.checkin_button()->text(), QStringLiteral("签到中…"));
    }

    void login_stores_the_token_off_the_gui_thread()
    {
        LocalHttp server([](const QByteArray &target, const QByteArray &) {
            LocalReply r;
            if (target.contains("action=login"))
                r.body = R"({"code":1,"data":{"username":"demo","points":"5"},"token":"tok-login-2s"})";
            else
                r.body = R"({"code":0,"data":"no"})";
            return r;
        });
        ConfigManager::instance().set_value(QStringLiteral("content_base"), server.base());
        SlowKeyring keyring;
        platform::set_current(&keyring);

        LoginDialog dialog;
        dialog.account_edit()->setText(QStringLiteral("demo"));
        dialog.password_edit()->setText(QStringLiteral("secret-pass"));
        QSignalSpy accepted(&dialog, &QDialog::accepted);
        dialog.open();
        LoopWatch watch;
        dialog.login_button()->click();
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 10000);

        // Right after the login, while the keyring is still busy storing: the token is at hand.
        QElapsedTimer t;
        t.start();
        const QString token = user_token();
        QVERIFY2(t.elapsed() < GUI_CALL_LIMIT_MS, qPrintable(QString::number(t.elapsed())));
        QCOMPARE(token, QStringLiteral("tok-login-2s"));
        t.restart();
        const auto user = get_user();
        QVERIFY2(t.elapsed() < GUI_CALL_LIMIT_MS, qPrintable(QString::number(t.elapsed())));
        QVERIFY(user);
        QCOMPARE(user->value(QStringLiteral("token")).toString(), QStringLiteral("tok-login-2s"));

        // The token is stored in the end, and the loop kept turning all the while.
        QTRY_COMPARE_WITH_TIMEOUT(keyring.stored(), QStringList{QStringLiteral("tok-login-2s")}, 10000);
        QVERIFY2(watch.longest_pause() < GUI_CALL_LIMIT_MS,
                 qPrintable(QString::number(watch.longest_pause())));
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 10000);
        QVERIFY(token_persisted());

        // A logout removes it from the keyring, again without waiting for it.
        t.restart();
        clear_user();
        QVERIFY2(t.elapsed() < GUI_CALL_LIMIT_MS, qPrintable(QString::number(t.elapsed())));
        QVERIFY(user_token().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(keyring.stored().isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 10000);
        platform::set_current(m_fake.get());
    }

    void token_callers_after_a_restart_do_not_wait()
    {
        SlowKeyring keyring;
        platform::set_current(&keyring);
        save_user(QJsonObject{{"username", "demo"}, {"token", "tok-restart"}});
        QTRY_COMPARE_WITH_TIMEOUT(keyring.stored(), QStringList{QStringLiteral("tok-restart")}, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 10000);
        // The next run: the record is in the settings, the token only in the keyring.
        forget_loaded_token();

        // A caller that needs the token waits for it by callback...
        QString waited;
        with_user_token(this, [&waited](const QString &token) { waited = token; });
        // ...and every direct call on the GUI thread answers at once, "not read yet" meanwhile.
        LoopWatch watch;
        QElapsedTimer t;
        qint64 longest = 0;
        int calls = 0;
        QString token;
        QElapsedTimer total;
        total.start();
        while (token.isEmpty() && total.elapsed() < 10000) {
            t.start();
            token = user_token();
            const auto user = get_user();
            longest = qMax(longest, t.elapsed());
            ++calls;
            QVERIFY(user);
            QCOMPARE(user->value(QStringLiteral("token")).toString(), token);
            QTest::qWait(20);
        }
        QCOMPARE(token, QStringLiteral("tok-restart"));
        QVERIFY2(longest < GUI_CALL_LIMIT_MS, qPrintable(QString::number(longest)));
        QVERIFY2(calls > 10, qPrintable(QString::number(calls))); // the read took its 2 s in the background
        QVERIFY2(watch.longest_pause() < GUI_CALL_LIMIT_MS,
                 qPrintable(QString::number(watch.longest_pause())));
        QTRY_COMPARE(waited, QStringLiteral("tok-restart"));
        QTRY_COMPARE_WITH_TIMEOUT(BackgroundCall::running_threads(), 0, 10000);
        platform::set_current(m_fake.get());
    }

    void token_read_in_the_background()
    {
        save_user(QJsonObject{{"username", "demo"}, {"token", "tok-bg"}});
        m_fake->secret_delay_ms = 500;
        QObject context;
        QString got;
        bool called = false;
        load_token_async(&context, [&](const QString &token) {
            got = token;
            called = true;
        });
        QVERIFY(!called);
        QTRY_VERIFY(called);
        QCOMPARE(got, QStringLiteral("tok-bg"));

        // The receiver goes first: the answer is dropped.
        auto *gone = new QObject;
        bool late = false;
        load_token_async(gone, [&late](const QString &) { late = true; });
        delete gone;
        QTest::qWait(800);
        QVERIFY(!late);
    }

    void login_not_kept_shows_logged_out_after_restart()
    {
        // No secret store: the token lives in memory for this run only.
        m_fake->secrets_persist = false;
        LocalHttp pictures([](const QByteArray &, const QByteArray &) {
            QByteArray png;
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            QImage(8, 8, QImage::Format_RGB32).save(&buffer, "PNG");
            LocalReply r;
            r.content_type = "image/png";
            r.body = png;
            r.delay_ms = 500;
            return r;
        });
        ConfigManager::instance().set_value(QStringLiteral("content_base"), pictures.base());
        save_user(QJsonObject{{"username", "demo"}, {"avatar", "/a.png"}, {"token", "tok-lost"}});
        QTRY_VERIFY(!token_persisted()); // known once the store has answered
        // The next run: the record is in the settings, its token is nowhere (not even in memory).
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        m_fake->secrets.clear();
        forget_loaded_token();
        UserCenterBar bar(nullptr, true);
        bar.show();
        QTRY_COMPARE(bar.status_button()->text(), QStringLiteral("🔐 未登录"));
        // The avatar asked for while the strip still looked logged in arrives afterwards: it is
        // kept, but the 未登录 button does not wear the earlier user's picture.
        QTRY_VERIFY_WITH_TIMEOUT(!bar.avatar().isNull(), 20000);
        QVERIFY(bar.status_button()->icon().isNull());
        // 签到 asks for a login instead of failing at the server.
        QTest::mouseClick(bar.checkin_button(), Qt::LeftButton);
        QVERIFY(bar.login_dialog());
        bar.login_dialog()->close();
    }

private:
    std::unique_ptr<TestBox> m_box;
    std::unique_ptr<platform::FakePlatform> m_fake;
};

QTEST_MAIN(TestSlowSecretStore)
#include "test_slow_secret_store.moc"
