// The native Linux secret store on a machine without a reachable secret service: the secret is kept
// for this run only and no file anywhere under the user's folders receives it.
#include "platform/platform.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using vexlo::platform::native;

class TestSecretFallback : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_home;

    QStringList files_containing(const QByteArray &needle)
    {
        QStringList hits;
        QDirIterator it(m_home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
                hits << f.fileName();
        }
        return hits;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        qputenv("HOME", m_home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (m_home.path() + QStringLiteral("/.config")).toUtf8());
        qputenv("XDG_DATA_HOME", (m_home.path() + QStringLiteral("/.local/share")).toUtf8());
        // No session bus: what CI machines and bare servers look like.
        qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + m_home.path().toUtf8() + "/no-bus");
    }

    void kept_for_this_run_only()
    {
        const QString key = QStringLiteral("vxlo_user.token.test");
        const QString secret = QStringLiteral("tok-4f1c9e0d7a5b");
        QElapsedTimer timer;
        timer.start();
        QVERIFY(!native().store_secret(key, secret)); // not persisted
        QVERIFY2(timer.elapsed() < 15000, "an unreachable secret service must fail within the time-out");
        QCOMPARE(native().load_secret(key), secret);
        QVERIFY(native().load_secret(QStringLiteral("other")).isEmpty());

        // A second secret does not ask the unreachable service again (no second wait).
        timer.restart();
        QVERIFY(!native().store_secret(key + QStringLiteral("2"), secret + QStringLiteral("2")));
        QVERIFY(timer.elapsed() < 1000);

        native().remove_secret(key);
        QVERIFY(native().load_secret(key).isEmpty());
        QCOMPARE(native().load_secret(key + QStringLiteral("2")), secret + QStringLiteral("2"));

        QCOMPARE(files_containing(secret.toUtf8()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestSecretFallback)
#include "test_secret_fallback.moc"
