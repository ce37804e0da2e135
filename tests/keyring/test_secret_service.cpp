// The Linux secret store with a real secret service (run by with_keyring.sh inside dbus-run-session):
// a stored secret is kept by the service (another process reads it back), removal removes it there,
// and no file under the home folder holds it in the clear.
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <cstdio>

using vexlo::platform::native;

namespace {

const char *const CHILD_ENV = "VEXLO_SECRET_CHILD_KEY";

// The secret of `key` as a fresh process reads it (empty when there is none).
QString read_in_other_process(const QString &key)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD_ENV), key);
    p.setProcessEnvironment(env);
    p.start(QCoreApplication::applicationFilePath(), QStringList());
    if (!p.waitForFinished(30000))
        return QStringLiteral("<no answer>");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

class TestSecretService : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (qEnvironmentVariableIsEmpty("VEXLO_KEYRING_HOME"))
            QSKIP("needs a secret service: run through with_keyring.sh inside dbus-run-session");
    }

    void stored_in_the_secret_service()
    {
        const QString key = QStringLiteral("vxlo_user.token.keyring");
        const QString secret = QStringLiteral("tok-9b3e61c0d2a4 登录");
        QVERIFY2(native().store_secret(key, secret), "the secret service must accept the secret");
        QCOMPARE(native().load_secret(key), secret);
        // Kept by the service, not only for this run.
        QCOMPARE(read_in_other_process(key), secret);

        // Nothing under the home folder (keyring files included) holds it in the clear.
        const QString home = qEnvironmentVariable("VEXLO_KEYRING_HOME");
        QDirIterator it(home, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        int files = 0;
        while (it.hasNext()) {
            QFile f(it.next());
            if (!f.open(QIODevice::ReadOnly))
                continue;
            ++files;
            const QByteArray data = f.readAll();
            QVERIFY2(!data.contains("tok-9b3e61c0d2a4"), qPrintable(f.fileName()));
        }
        QVERIFY(files > 0); // the keyring file itself

        native().remove_secret(key);
        QVERIFY(native().load_secret(key).isEmpty());
        QCOMPARE(read_in_other_process(key), QString());
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QByteArray child_key = qgetenv(CHILD_ENV);
    if (!child_key.isEmpty()) {
        const QByteArray value = native().load_secret(QString::fromUtf8(child_key)).toUtf8();
        std::fwrite(value.constData(), 1, size_t(value.size()), stdout);
        return 0;
    }
    TestSecretService t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_secret_service.moc"
