// A desktop keyring that takes seconds to answer: the account strip and the automatic check-in
// read the token off the GUI thread, the event loop keeps turning meanwhile, and a login the store
// could not keep shows as 未登录 after a restart, without the earlier user's avatar.
#include "account/background_call.h"
#include "account/checkin.h"
#include "account/user_center_bar.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "local_http.h"
#include "platform/fake_platform.h"
#include "test_box.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

using namespace vexlo;
using namespace vexlo::account;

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
        QVERIFY(!token_persisted());
        // The next run: the record is in the settings, its token is nowhere.
        m_fake->secrets.clear();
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
