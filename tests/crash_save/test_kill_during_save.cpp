// A child process saves the configuration over and over (each save one generation further, with a
// payload large enough that a save takes a while) and is killed with SIGKILL at a random moment,
// VEXLO_KILL_ROUNDS times (50 by default). After every kill both files must parse and each hold a
// whole generation (its payload intact), the navigation's never newer than the settings' (settings
// are written first), and neither older than after the previous kill.
#include "core/config_manager.h"
#include "core/nav_model.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

using namespace vexlo;

namespace {

const char *const CHILD_ENV = "VEXLO_KILL_TEST_CONFIG_DIR";
const QString KEY = QStringLiteral("kill_test_generation");
const QString NAV_ID = QStringLiteral("kill-test");

QString payload(int generation)
{
    return QString(64 * 1024, QChar(u'数')) + QString::number(generation);
}

// The child: saves generation after generation until it is killed.
int run_child(const QString &config_dir)
{
    ConfigManager cm(config_dir, {});
    int generation = cm.value(KEY).toInt();
    NavItemPtr nav = cm.get_nav(NAV_ID);
    if (!nav) {
        nav = std::make_shared<NavItem>();
        nav->id = NAV_ID;
        QList<NavItemPtr> all = cm.nav_items();
        all << nav;
        cm.set_nav_items(all);
    }
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    while (true) {
        ++generation;
        cm.set_value(KEY, generation);
        cm.set_value(QStringLiteral("kill_test_payload"), payload(generation));
        nav->name = QString::number(generation);
        nav->memo = payload(generation);
        if (!cm.save())
            return 2;
    }
}

QJsonDocument read_json(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open ") + path;
        return {};
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (pe.error != QJsonParseError::NoError)
        *error = path + QStringLiteral(": ") + pe.errorString();
    return doc;
}

} // namespace

class TestKillDuringSave : public QObject
{
    Q_OBJECT

private slots:
    void files_stay_whole_when_killed_while_saving()
    {
        QTemporaryDir box;
        const QString config = box.path() + QStringLiteral("/config");
        {
            ConfigManager cm(config, {});
            auto nav = std::make_shared<NavItem>();
            nav->id = NAV_ID;
            nav->name = QStringLiteral("0");
            nav->memo = payload(0);
            QList<NavItemPtr> all = cm.nav_items();
            all << nav;
            cm.set_nav_items(all);
            cm.set_value(KEY, 0);
            cm.set_value(QStringLiteral("kill_test_payload"), payload(0));
            QVERIFY(cm.save());
        }
        const int rounds = qEnvironmentVariableIsSet("VEXLO_KILL_ROUNDS")
                               ? qEnvironmentVariableIntValue("VEXLO_KILL_ROUNDS")
                               : 50;
        int last_settings = 0;
        int last_nav = 0;
        int advanced = 0;
        for (int round = 0; round < rounds; ++round) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(CHILD_ENV), config);
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), QStringList());
            QVERIFY(child.waitForStarted(10000));
            QVERIFY(child.waitForReadyRead(20000)); // "ready": loaded, saving from now on
            QThread::msleep(QRandomGenerator::global()->bounded(1, 120));
            QCOMPARE(child.state(), QProcess::Running); // still saving, not failed
            child.kill();                               // SIGKILL: no chance to finish a write
            QVERIFY(child.waitForFinished(10000));

            QString error;
            const QJsonDocument settings = read_json(config + QStringLiteral("/settings.json"), &error);
            QVERIFY2(error.isEmpty() && settings.isObject(), qPrintable(error));
            const QJsonDocument nav = read_json(config + QStringLiteral("/nav_items.json"), &error);
            QVERIFY2(error.isEmpty() && nav.isArray(), qPrintable(error));

            const int s = settings.object().value(KEY).toInt(-1);
            QCOMPARE(settings.object().value(QStringLiteral("kill_test_payload")).toString(), payload(s));
            int n = -1;
            for (const QJsonValue &v : nav.array()) {
                const QJsonObject o = v.toObject();
                if (o.value(QStringLiteral("id")).toString() == NAV_ID) {
                    n = o.value(QStringLiteral("name")).toString().toInt();
                    QCOMPARE(o.value(QStringLiteral("memo")).toString(), payload(n));
                }
            }
            // Settings are written first, so the navigation is never ahead of them; neither file
            // falls back behind what it held after the previous kill.
            QVERIFY2(n >= 0 && n <= s,
                     qPrintable(QStringLiteral("round %1: settings %2, nav %3").arg(round).arg(s).arg(n)));
            QVERIFY2(s >= last_settings && n >= last_nav,
                     qPrintable(QStringLiteral("round %1 went back").arg(round)));
            if (s > last_settings)
                ++advanced;
            last_settings = s;
            last_nav = n;
        }
        // The kills came while saving went on, not before the first save each time.
        QVERIFY2(advanced > rounds / 2, qPrintable(QString::number(advanced)));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString child_dir = qEnvironmentVariable(CHILD_ENV);
    if (!child_dir.isEmpty())
        return run_child(child_dir);
    TestKillDuringSave t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_kill_during_save.moc"
