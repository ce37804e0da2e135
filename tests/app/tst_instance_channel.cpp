// The door between a second start and the running instance: a show request is confirmed and
// reported once, a socket left by a killed instance does not keep the door shut, and nothing else
// (silence, other words, no listener) shows the window.
#include "app/instance_channel.h"

#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <future>

using namespace vexlo;

class TestInstanceChannel : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString name(const QString &base) const { return m_dir.path() + QLatin1Char('/') + base + ".sock"; }

    // The asking side blocks, so it runs on a thread of its own while this one serves.
    static bool ask_from_other_thread(const QString &name, int timeout_ms)
    {
        auto asked = std::async(std::launch::async, [name, timeout_ms] {
            return ask_running_instance_to_show(name, timeout_ms);
        });
        while (asked.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        return asked.get();
    }

private slots:
    void show_request_is_confirmed_once()
    {
        InstanceChannel channel(name("a"));
        QVERIFY(channel.listen());
        QSignalSpy shown(&channel, &InstanceChannel::show_requested);
        QVERIFY(ask_from_other_thread(name("a"), 3000));
        QCOMPARE(shown.count(), 1);
        QVERIFY(ask_from_other_thread(name("a"), 3000));
        QCOMPARE(shown.count(), 2);
    }

    void socket_of_a_killed_instance_is_replaced()
    {
        // A plain file where the socket was: what a killed instance leaves behind.
        QFile stale(name("b"));
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        InstanceChannel channel(name("b"));
        QVERIFY(channel.listen());
        QSignalSpy shown(&channel, &InstanceChannel::show_requested);
        QVERIFY(ask_from_other_thread(name("b"), 3000));
        QCOMPARE(shown.count(), 1);
    }

    // An instance that only starts listening a moment later (its window was still being built) is
    // still reached.
    void instance_still_starting_is_waited_for()
    {
        InstanceChannel channel(name("late"));
        QSignalSpy shown(&channel, &InstanceChannel::show_requested);
        QTimer::singleShot(700, &channel, [&channel] { QVERIFY(channel.listen()); });
        QVERIFY(ask_from_other_thread(name("late"), 5000));
        QCOMPARE(shown.count(), 1);
    }

    void nothing_listening_is_a_no()
    {
        QVERIFY(!ask_running_instance_to_show(name("nobody"), 500));
        QVERIFY(!ask_running_instance_to_show(QString(), 500));
        InstanceChannel unnamed{QString()};
        QVERIFY(!unnamed.listen());
    }

    void other_words_do_not_show_the_window()
    {
        InstanceChannel channel(name("c"));
        QVERIFY(channel.listen());
        QSignalSpy shown(&channel, &InstanceChannel::show_requested);
        for (const QByteArray &words : {QByteArray("hide\n"), QByteArray("show"), QByteArray(200, 'x')}) {
            QLocalSocket socket;
            socket.connectToServer(name("c"));
            QTRY_VERIFY(socket.state() == QLocalSocket::ConnectedState);
            socket.write(words);
            socket.flush();
            // The channel answers nothing and closes the connection (at once, or after its wait).
            QTRY_VERIFY_WITH_TIMEOUT(socket.state() == QLocalSocket::UnconnectedState, 5000);
            QVERIFY(!socket.readAll().contains("ok"));
        }
        QCOMPARE(shown.count(), 0);
    }
};

QTEST_GUILESS_MAIN(TestInstanceChannel)
#include "tst_instance_channel.moc"
