// The account unit without a server: the stored record and where its token goes, background calls
// and their lifetimes, the check-in toast texts, the "me" merge rule and toasts.
#include "account/background_call.h"
#include "account/checkin.h"
#include "account/toast.h"
#include "account/user_store.h"
#include "core/config_manager.h"
#include "platform/fake_platform.h"
#include "test_box.h"

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QLabel>
#include <QMainWindow>
#include <QSystemTrayIcon>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace vexlo;
using namespace vexlo::account;

namespace {

// Fixed and distinctive, so a search for it in the raw bytes of the settings file shows whether
// the token reached the disk.
const QString TOKEN = QStringLiteral("6b1f0c2d9e8a7b6c5d4e3f2a1b0c9d8e");

// Reads the file itself rather than asking ConfigManager, so the checks see what was really
// written. A file that cannot be opened reads as empty.
QByteArray settings_text(const TestBox &box)
{
    QFile f(box.file(QStringLiteral("config/settings.json")));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Text that is not a JSON object gives an empty object, so a slip in a literal shows up as missing
// keys and not as a parse error.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

} // namespace

// The record tests look at three places: the record from get_user(), the raw settings file and the
// secrets of the fake platform. Secrets are written and removed on background threads, so a test
// waits for running_threads() to reach 0 before it looks at them. A slot ending in "_data" fills
// the table for the slot of the same name, which then runs once per row.
class TestAccountClient : public QObject
{
    Q_OBJECT

private:
    // The platform layer is given the address of this member, so it has to outlive every
    // background call. init() assigns a new value to it and leaves the address as it is.
    platform::FakePlatform m_platform;

private slots:
    void init()
    {
        // Runs before each test and each data row, so secrets and a changed `secrets_persist` do
        // not carry over to the next one.
        m_platform = platform::FakePlatform();
        platform::set_current(&m_platform);
    }
    void cleanup()
    {
        // Waiting comes first: a thread that is still writing a secret needs the platform, which
        // the next line withdraws.
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        platform::set_current(nullptr);
    }

    // ---- stored record -----------------------------------------------------------------------

    void token_goes_to_the_secret_store_not_the_file()
    {
        TestBox box;
        QVERIFY(!get_user());
        save_user(QJsonObject{{QStringLiteral("username"),
                               QStringLiteral("小明")}}); // a record without token: logged in without one
        // The record is returned although it has no token; the absent key reads as an empty
        // string.
        QCOMPARE(get_user()->value(QStringLiteral("token")).toString(), QString());

        QJsonObject record = obj("{\"username\":\"小明\",\"points\":\"120\",\"level\":\"Lv2\",\"uid\":7}");
        record.insert(QStringLiteral("token"), TOKEN);
        save_user(record);

        // Read straight after save_user(), before any wait: the record must already be in the file
        // by then, and the token must not be there even for the moment until the secret store has
        // it.
        const QByteArray file = settings_text(box);
        QVERIFY(file.contains("vxlo_user"));
        QVERIFY(file.contains("小明"));
        QVERIFY(!file.contains(TOKEN.toUtf8()));
        QTRY_COMPARE(BackgroundCall::running_threads(), 0); // the secret store is written in the background
        // The count is checked before first() is called, because first() on an empty list is not
        // allowed. A failing QCOMPARE leaves the function.
        QCOMPARE(m_platform.secrets.size(), 1);
        QCOMPARE(m_platform.secrets.values().first(), TOKEN);

        // A fresh start reads the record back with its token and every other key kept.
        ConfigManager::reset_instance();
        const auto user = get_user();
        QVERIFY(user);
        QCOMPARE(user->value(QStringLiteral("token")).toString(), TOKEN);
        QCOMPARE(user->value(QStringLiteral("username")).toString(), QStringLiteral("小明"));
        QCOMPARE(user->value(QStringLiteral("uid")).toInt(), 7);
        // Callers see the token itself and no "token_ref" key, so a record can be edited and
        // handed back to save_user(), as the next step does.
        QVERIFY(!user->contains(QStringLiteral("token_ref")));

        // Saving the same token again (new points) does not pile up secrets.
        QJsonObject edited = *user;
        edited.insert(QStringLiteral("points"), 130);
        save_user(edited);
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        QCOMPARE(m_platform.secrets.size(), 1);
        QCOMPARE(get_user()->value(QStringLiteral("points")).toInt(), 130);

        // A new login replaces the secret.
        edited.insert(QStringLiteral("token"), QStringLiteral("second-token-value"));
        save_user(edited);
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        // Comparing the whole list proves two things at once: the second token is stored and the
        // first one is gone.
        QCOMPARE(m_platform.secrets.values(), QStringList{QStringLiteral("second-token-value")});

        // The record disappears at once, while the removal of the secret needs the background wait
        // before it can be checked.
        clear_user();
        QVERIFY(!get_user());
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        QVERIFY(m_platform.secrets.isEmpty());
        QVERIFY(!settings_text(box).contains("vxlo_user"));
    }

    void plain_token_of_an_older_file_leaves_the_file()
    {
        TestBox box;
        // A settings file as an older version wrote it: the token in the clear inside the record.
        QVERIFY(ConfigManager::instance().save());
        // Starts from the complete file just saved and adds one key, so every other setting stays
        // as ConfigManager wrote it.
        QJsonObject settings = QJsonDocument::fromJson(settings_text(box)).object();
        settings.insert(QStringLiteral("vxlo_user"),
                        QJsonObject{{QStringLiteral("username"), QStringLiteral("old")},
                                    {QStringLiteral("points"), 5},
                                    {QStringLiteral("token"), TOKEN}});
        QFile f(box.file(QStringLiteral("config/settings.json")));
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(settings).toJson());
        // Closing flushes the buffered text; the reads that follow open the file anew and would
        // otherwise miss it.
        f.close();
        ConfigManager::reset_instance();
        // Guards the test itself: the token is in the file before get_user() runs, so its absence
        // afterwards is the work of that call.
        QVERIFY(settings_text(box).contains(TOKEN.toUtf8()));

        // Reading does the move. When get_user() returns, the file has been rewritten without the
        // token and with the other fields kept; the secret store receives the token on a
        // background thread, hence the wait further down.
        const auto user = get_user();
        QVERIFY(user);
        QCOMPARE(user->value(QStringLiteral("token")).toString(), TOKEN);
        QVERIFY(!settings_text(box).contains(TOKEN.toUtf8()));
        QVERIFY(settings_text(box).contains("old"));
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        QCOMPARE(m_platform.secrets.values(), QStringList{TOKEN});
    }

    void record_that_is_not_an_object_means_logged_out()
    {
        TestBox box;
        // A text where an object is expected. It must give no record at all, not an empty one,
        // which would count as stored.
        ConfigManager::instance().set_value(QStringLiteral("vxlo_user"), QStringLiteral("broken"));
        QVERIFY(!get_user());
        QVERIFY(user_token().isEmpty());
    }

    void without_a_persistent_store_the_token_stays_off_disk()
    {
        TestBox box;
        // Set before save_user(), because that call is what leads to the store being asked.
        m_platform.secrets_persist = false;
        QJsonObject record{{QStringLiteral("username"), QStringLiteral("u")},
                           {QStringLiteral("token"), TOKEN}};
        save_user(record);
        QTRY_VERIFY(!token_persisted()); // known once the store has answered
        QVERIFY(!settings_text(box).contains(TOKEN.toUtf8()));
        // The login still works for the running program: the token is available from memory
        // although no file holds it.
        QCOMPARE(user_token(), TOKEN);
    }

    // ---- "me" merge --------------------------------------------------------------------------

    void merge_user_fields_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("data");
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QString>("expected");
        // The level is skipped for being empty, so "changed" is true through the points alone (10
        // to 12).
        QTest::newRow("empty level keeps the stored one")
            << "{\"username\":\"a\",\"level\":\"Lv2\",\"points\":10}"
            << "{\"level\":\"\",\"points\":12}" << true
            << "{\"username\":\"a\",\"level\":\"Lv2\",\"points\":12}";
        // Values are compared by content and not by JSON type. The expected record still holds the
        // number 120, so an equal value does not replace the stored one either.
        QTest::newRow("number and text of the same value are no change")
            << "{\"points\":120}"
            << "{\"points\":\"120\"}" << false << "{\"points\":120}";
        QTest::newRow("missing keys and unknown keys are ignored")
            << "{\"username\":\"a\"}"
            << "{\"email\":\"x@y\"}" << false << "{\"username\":\"a\"}";
        // The four fields taken over are username, points, level and avatar. "token_like" stands
        // for any other stored key, which must survive the merge.
        QTest::newRow("all four taken")
            << "{\"token_like\":\"t\"}"
            << "{\"username\":\"b\",\"points\":3,\"level\":\"Lv1\",\"avatar\":\"https://h/a.png\"}" << true
            << "{\"token_like\":\"t\",\"username\":\"b\",\"points\":3,\"level\":\"Lv1\",\"avatar\":\"https://"
               "h/a.png\"}";
    }
    void merge_user_fields()
    {
        QFETCH(QString, stored);
        QFETCH(QString, data);
        QFETCH(bool, changed);
        QFETCH(QString, expected);
        QJsonObject record = QJsonDocument::fromJson(stored.toUtf8()).object();
        // The merge edits `record` in place and returns whether it did. Both are checked, since a
        // caller that relies on the return value would miss a change reported as none.
        QCOMPARE(account::merge_user_fields(record, QJsonDocument::fromJson(data.toUtf8()).object()),
                 changed);
        QCOMPARE(record, QJsonDocument::fromJson(expected.toUtf8()).object());
    }

    // ---- check-in texts ----------------------------------------------------------------------

    void checkin_outcome_data()
    {
        // A non-empty `error` decides the outcome before the answer is looked at. `store` is true
        // just in the rows where points were really added, and `msec` is the display time that
        // goes with each kind of text.
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("automatic");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("msec");
        QTest::addColumn<bool>("store");
        // The strip wraps the error in a phrase for a network error; the automatic check-in in the
        // next row appends the bare error to the same prefix.
        QTest::newRow("strip network error")
            << "{}"
            << "HTTP 502" << false << "签到失败：网络错误（HTTP 502）" << 3000 << false;
        QTest::newRow("automatic network error")
            << "{}"
            << "HTTP 502" << true << "签到失败：HTTP 502" << 3000 << false;
        // The level goes in brackets after the points, and the brackets vanish with an empty
        // level, as the next row shows.
        QTest::newRow("points added with level")
            << "{\"code\":1,\"points_added\":10,\"points\":110,\"level\":\"Lv2 会员\"}"
            << "" << false << "✅ 签到成功 积分+10（Lv2 会员）" << 3200 << true;
        // `code` arrives as a boolean and the numbers as text here; both must count the same as 1,
        // 12 and 122.
        QTest::newRow("points added as text, empty level")
            << "{\"code\":true,\"points_added\":\"12\",\"points\":\"122\",\"level\":\"\"}"
            << "" << true << "✅ 签到成功 积分+12" << 3200 << true;
        QTest::newRow("already checked in with points")
            << "{\"code\":1,\"points_added\":0,\"points\":120}"
            << "" << false << "✅ 今日已签到 · 当前积分 120" << 2400 << false;
        QTest::newRow("already checked in, empty points")
            << "{\"code\":\"1\",\"points_added\":0,\"points\":\"\"}"
            << "" << true << "✅ 今日已签到" << 2400 << false;
        // -5 is handled like 0: neither a success text with a negative number nor a write to the
        // record.
        QTest::newRow("negative points count as none") << "{\"code\":1,\"points_added\":-5}"
                                                       << "" << false << "✅ 今日已签到" << 2400 << false;
        QTest::newRow("refused with message")
            << "{\"code\":0,\"data\":\"登录已过期，请重新登录\"}"
            << "" << true << "签到失败：登录已过期，请重新登录" << 3200 << false;
        // The text "0" is not empty and still counts as false, so testing `code` for mere presence
        // would turn this refusal into a success.
        QTest::newRow("code as text zero is a refusal") << "{\"code\":\"0\",\"data\":\"x\"}"
                                                        << "" << false << "签到失败：x" << 3200 << false;
        QTest::newRow("refused without message") << "{\"code\":false}"
                                                 << "" << false << "签到失败：未知原因" << 3200 << false;
    }
    void checkin_outcome()
    {
        QFETCH(QString, answer);
        QFETCH(QString, error);
        QFETCH(bool, automatic);
        QFETCH(QString, text);
        QFETCH(int, msec);
        QFETCH(bool, store);
        const CheckinOutcome out =
            account::checkin_outcome(QJsonDocument::fromJson(answer.toUtf8()).object(), error,
                                     automatic ? CheckinSource::Automatic : CheckinSource::Strip);
        QCOMPARE(out.text, text);
        QCOMPARE(out.msec, msec);
        QCOMPARE(out.store_points, store);
    }

    void checkin_keeps_old_points_when_the_answer_has_none()
    {
        TestBox box;
        // Never shown; this test looks at the stored record and not at the toast.
        QWidget w;
        save_user({{QStringLiteral("points"), 77}, {QStringLiteral("token"), TOKEN}});
        // Points were added, but the balance is an empty text. The stored 77 stays: it is neither
        // set to 0 nor raised to 82 by adding the 5.
        apply_checkin_result(&w, TOKEN, QVariant(obj("{\"code\":1,\"points_added\":5,\"points\":\"\"}")),
                             QString(), CheckinSource::Strip);
        QCOMPARE(get_user()->value(QStringLiteral("points")).toInt(), 77);
        // With a balance in the answer, that figure is stored as it stands.
        apply_checkin_result(&w, TOKEN, QVariant(obj("{\"code\":1,\"points_added\":5,\"points\":82}")),
                             QString(), CheckinSource::Strip);
        QCOMPARE(get_user()->value(QStringLiteral("points")).toInt(), 82);
        // A result of an earlier login does not write into the record of the current one.
        apply_checkin_result(&w, QStringLiteral("old-token"),
                             QVariant(obj("{\"code\":1,\"points_added\":5,\"points\":999}")), QString(),
                             CheckinSource::Strip);
        QCOMPARE(get_user()->value(QStringLiteral("points")).toInt(), 82);
    }

    // ---- BackgroundCall ----------------------------------------------------------------------

    void delivers_result_and_error_on_the_gui_thread_data()
    {
        QTest::addColumn<bool>("throws");
        QTest::newRow("result") << false;
        QTest::newRow("exception") << true;
    }
    void delivers_result_and_error_on_the_gui_thread()
    {
        QFETCH(bool, throws);
        QObject owner;
        // Written by the worker and read here only after the callback has arrived. The queued
        // delivery puts the two in order, so a plain pointer is enough.
        QThread *worker_thread = nullptr;
        QThread *callback_thread = nullptr;
        QVariant got;
        // A start value that the call cannot produce, so the success row proves that an empty
        // error was really passed.
        QString got_error = QStringLiteral("unset");
        auto *call = new BackgroundCall(
            [&worker_thread, throws]() -> QVariant {
                worker_thread = QThread::currentThread();
                if (throws)
                    throw std::runtime_error("坏了");
                return QVariant(42);
            },
            [&](const QVariant &result, const QString &error) {
                callback_thread = QThread::currentThread();
                got = result;
                got_error = error;
            },
            &owner);
        // The call is never deleted here. The QPointer turns null when the object goes, which
        // makes its self-deletion visible.
        QPointer<BackgroundCall> watch(call);
        QTRY_VERIFY(callback_thread);
        QCOMPARE(callback_thread, QThread::currentThread());
        QVERIFY(worker_thread != QThread::currentThread());
        if (throws) {
            // An exception gives an invalid result together with its what() text, read as UTF-8.
            QVERIFY(!got.isValid());
            QCOMPARE(got_error, QStringLiteral("坏了"));
        } else {
            QCOMPARE(got.toInt(), 42);
            QCOMPARE(got_error, QString());
        }
        QTRY_VERIFY(!watch); // deletes itself after delivering
    }

    void result_for_a_destroyed_owner_is_dropped()
    {
        // Set by the callback on this thread alone, so a plain bool will do; the next two are set
        // by the worker and have to be atomic.
        bool called = false;
        std::atomic_bool saw_cancel{false};
        std::atomic_bool finished{false};
        auto owner = std::make_unique<QObject>();
        new BackgroundCall(
            [&]() -> QVariant {
                const std::atomic_bool *cancel = BackgroundCall::current_cancel_flag();
                // Runs for at most 300 x 10 ms, about 3 s, so the thread ends even if no cancel
                // comes. That is later than the 2000 ms allowed below, so a job that was not asked
                // to stop makes the test fail.
                for (int i = 0; i < 300 && !(cancel && cancel->load()); ++i)
                    QThread::msleep(10);
                // Stored before `finished`, so whoever sees `finished` set also sees the final
                // value of this one.
                saw_cancel = cancel && cancel->load();
                finished = true;
                return QVariant(1);
            },
            [&](const QVariant &, const QString &) { called = true; }, owner.get());
        // Lets the worker get into its loop, so that the owner dies while the job is running.
        QThread::msleep(50);
        owner.reset();
        QTRY_VERIFY_WITH_TIMEOUT(finished.load(), 2000); // the running job was asked to stop
        QVERIFY(saw_cancel.load());
        // The job holds references to locals of this function, so its thread must be gone before
        // the function returns.
        QTRY_COMPARE(BackgroundCall::running_threads(), 0);
        QTest::qWait(100);
        QVERIFY(!called);
    }

    void result_posted_just_before_the_owner_dies_is_dropped()
    {
        bool called = false;
        auto owner = std::make_unique<QObject>();
        // The wait below needs both conditions: no running thread could also mean that the thread
        // has not begun, and `returned` alone is true before the result has been posted.
        std::atomic_bool returned{false};
        new BackgroundCall(
            [&]() -> QVariant {
                returned = true;
                return QVariant(1);
            },
            [&](const QVariant &, const QString &) { called = true; }, owner.get());
        // The result is queued (no event processing yet), then the owner goes.
        while (BackgroundCall::running_threads() > 0 || !returned.load())
            QThread::msleep(5);
        // The wait above only sleeps and processes no events, so the delivery is still in the
        // queue when the owner dies.
        owner.reset();
        // Runs the event loop, so a delivery that had survived the owner would now set `called`.
        QTest::qWait(50);
        QVERIFY(!called);
    }

    // ---- toasts ------------------------------------------------------------------------------

    void second_toast_replaces_the_first()
    {
        QWidget w;
        w.resize(600, 400);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Far longer than the test needs, so the first toast can only go because the second one
        // replaces it.
        show_toast(&w, QStringLiteral("第一条"), 5000);
        QPointer<QLabel> first = current_toast();
        QVERIFY(first);
        QCOMPARE(first->text(), QStringLiteral("第一条"));
        QCOMPARE(first->parentWidget(), &w);
        // Centred, bottom edge 90 px above the window's bottom.
        QCOMPARE(first->geometry().bottom() + 1, w.height() - 90);
        // One pixel of play, since halving an odd width rounds.
        QVERIFY(qAbs(first->geometry().center().x() - w.width() / 2) <= 1);

        show_toast(&w, QStringLiteral("第二条"), 200);
        QVERIFY(current_toast() != first.data());
        // The replaced toast may be deleted already or merely hidden; the QPointer makes both
        // cases testable.
        QVERIFY(!first || !first->isVisible());
        QCOMPARE(current_toast()->text(), QStringLiteral("第二条"));
        QTRY_VERIFY_WITH_TIMEOUT(!current_toast(), 2000); // gone after its time and the fade
        QVERIFY(!first);
    }

    void toast_of_a_closed_dialog_goes_to_the_window_with_the_tray_icon()
    {
        QMainWindow main;
        // Owned by `main` through its parent, so it needs no delete.
        new QSystemTrayIcon(&main); // not shown: the window is on screen
        main.resize(500, 400);
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));
        // Declared after `main` and therefore destroyed before it; the other way round, `main`
        // would delete its child, which lives on the stack.
        QDialog dialog(&main);
        dialog.show();
        dialog.close();
        show_toast(&dialog, QStringLiteral("已关闭的对话框"), 1000);
        QVERIFY(current_toast());
        QCOMPARE(current_toast()->window(), &main);

        // Nothing visible at all: the message is dropped rather than shown on a hidden window.
        main.hide();
        show_toast(&dialog, QStringLiteral("无处可显示"), 1000);
        QVERIFY(!current_toast());
    }
};

QTEST_MAIN(TestAccountClient)
#include "test_account_client.moc"
