// The add-on panel's installation stays with the record it was started for: with a game-folder
// lookup that answers only when the test lets it, showing another record before the lookup answers,
// after its answer is on its way, or while the preview is open runs nothing (neither record's steps,
// in neither folder), and that other record then installs its own steps into its own folder. Without
// a switch, confirming runs the first record's steps against its folder.
#include "workbench/dlc_tested_detail.h"
#include "workbench/workbench_jobs.h"

#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QWaitCondition>

#include <memory>

using namespace vexlo::workbench;

namespace {

DlcRecord rec(const QString &id, const QString &appid, const QString &content)
{
    DlcRecord r;
    r[QStringLiteral("id")] = id;
    r[QStringLiteral("title")] = QStringLiteral("DLC ") + id;
    r[QStringLiteral("appid")] = appid;
    r[QStringLiteral("content")] = content;
    r[QStringLiteral("full_content")] = content;
    return r;
}

// Game folders by AppID, answered on the worker thread only while the gate is open.
class GatedLookup
{
public:
    explicit GatedLookup(QMap<QString, QString> folders) : m_gate(std::make_shared<Gate>())
    {
        m_gate->folders = std::move(folders);
    }
    // Lookups still waiting are let go, so no worker thread outlives the test.
    ~GatedLookup() { set_open(true); }

    void set_open(bool open)
    {
        QMutexLocker lock(&m_gate->mutex);
        m_gate->open = open;
        m_gate->changed.wakeAll();
    }

    DlcTestedDetail::GameLookup function() const
    {
        std::shared_ptr<Gate> gate = m_gate;
        return [gate](const QString &appid) {
            QMutexLocker lock(&gate->mutex);
            while (!gate->open)
                gate->changed.wait(&gate->mutex);
            return gate->folders.value(appid);
        };
    }

private:
    struct Gate
    {
        QMutex mutex;
        QWaitCondition changed;
        bool open = true;
        QMap<QString, QString> folders;
    };
    std::shared_ptr<Gate> m_gate;
};

// Waits for every workbench job thread to end without turning the event loop, so that a finished
// lookup's answer is posted but not yet delivered.
bool jobs_ended_without_events(int msec)
{
    QDeadlineTimer deadline(msec);
    while (JobLink::running() > 0) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(5);
    }
    return true;
}

enum class Switch { Never, WhileLookingUp, AfterLookupAnswered, WhilePreviewOpen };

} // namespace

Q_DECLARE_METATYPE(Switch)

class TestInstallRecordSwitch : public QObject
{
    Q_OBJECT

private slots:
    void run_belongs_to_its_record_data()
    {
        QTest::addColumn<Switch>("when");
        QTest::newRow("no switch: A's steps in A's folder") << Switch::Never;
        QTest::newRow("switch while the folder is looked up") << Switch::WhileLookingUp;
        QTest::newRow("switch after the lookup answered") << Switch::AfterLookupAnswered;
        QTest::newRow("switch while the preview is open") << Switch::WhilePreviewOpen;
    }
    void run_belongs_to_its_record()
    {
        QFETCH(Switch, when);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString game_a = dir.filePath(QStringLiteral("game_a"));
        const QString game_b = dir.filePath(QStringLiteral("game_b"));
        QVERIFY(QDir().mkpath(game_a));
        QVERIFY(QDir().mkpath(game_b));
        const QString package = dir.filePath(QStringLiteral("package.bin"));
        QFile pkg(package);
        QVERIFY(pkg.open(QIODevice::WriteOnly));
        pkg.write("package");
        pkg.close();
        auto made = [](const QString &game, const char *name) {
            return QFileInfo::exists(game + QLatin1Char('/') + QLatin1String(name));
        };

        const DlcRecord a =
            rec(QStringLiteral("1"), QStringLiteral("1001"), QStringLiteral("mkdir: {game}made_by_a"));
        const DlcRecord b =
            rec(QStringLiteral("2"), QStringLiteral("1002"), QStringLiteral("mkdir: {game}made_by_b"));
        GatedLookup lookup({{QStringLiteral("1001"), game_a}, {QStringLiteral("1002"), game_b}});

        DlcTestedDetail panel;
        panel.set_game_lookup(lookup.function());
        panel.resize(700, 900);
        panel.show();
        QSignalSpy finished(&panel, &DlcTestedDetail::install_finished);

        panel.set_dlc(a);
        QTRY_COMPARE_WITH_TIMEOUT(panel.game_text(),
                                  QStringLiteral("✅ Steam 游戏目录: ") + QDir::toNativeSeparators(game_a),
                                  10000);
        QVERIFY(jobs_ended_without_events(10000));
        panel.package_edit()->setText(package);

        lookup.set_open(false);
        panel.install_button()->click();
        QVERIFY(!panel.install_button()->isEnabled()); // the lookup is on its way

        switch (when) {
        case Switch::Never: {
            lookup.set_open(true);
            QTRY_VERIFY_WITH_TIMEOUT(panel.preview_dialog(), 10000);
            const QString preview = panel.preview_dialog()->findChild<QPlainTextEdit *>()->toPlainText();
            QVERIFY2(preview.contains(QDir::toNativeSeparators(game_a + QStringLiteral("/made_by_a"))),
                     qPrintable(preview));
            panel.preview_dialog()->accept();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
            QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(panel.steps_text()));
            QVERIFY(made(game_a, "made_by_a"));
            QVERIFY(!made(game_a, "made_by_b"));
            QVERIFY(!made(game_b, "made_by_a"));
            QVERIFY(!made(game_b, "made_by_b"));
            return;
        }
        case Switch::WhileLookingUp:
            panel.set_dlc(b);
            lookup.set_open(true);
            break;
        case Switch::AfterLookupAnswered:
            lookup.set_open(true);
            QVERIFY(jobs_ended_without_events(10000));
            panel.set_dlc(b);
            break;
        case Switch::WhilePreviewOpen:
            lookup.set_open(true);
            QTRY_VERIFY_WITH_TIMEOUT(panel.preview_dialog(), 10000);
            panel.set_dlc(b);
            break;
        }

        // Every lookup has answered and its answer has had the chance to arrive.
        QTRY_COMPARE_WITH_TIMEOUT(JobLink::running(), 0, 10000);
        QTest::qWait(100);
        // A user confirming whatever preview is still on screen.
        const bool preview_left = panel.preview_dialog() != nullptr;
        if (preview_left) {
            panel.preview_dialog()->accept();
            QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        }
        QVERIFY2(!made(game_a, "made_by_b"), "B's steps ran against A's game folder");
        QVERIFY2(!made(game_a, "made_by_a"), "A's run went on after B was shown");
        QVERIFY(!made(game_b, "made_by_a"));
        QVERIFY(!made(game_b, "made_by_b"));
        QCOMPARE(finished.size(), 0);
        QVERIFY2(!preview_left, "the preview of A outlived the switch to B");
        QVERIFY(panel.install_button()->isEnabled());

        // B, now shown, installs its own steps into its own folder.
        QTRY_COMPARE_WITH_TIMEOUT(panel.game_text(),
                                  QStringLiteral("✅ Steam 游戏目录: ") + QDir::toNativeSeparators(game_b),
                                  10000);
        panel.install_button()->click();
        QTRY_VERIFY_WITH_TIMEOUT(panel.preview_dialog(), 10000);
        panel.preview_dialog()->accept();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QVERIFY2(finished.at(0).at(0).toBool(), qPrintable(panel.steps_text()));
        QVERIFY(made(game_b, "made_by_b"));
        QVERIFY(!made(game_a, "made_by_b"));
        QVERIFY(!made(game_a, "made_by_a"));
    }
};

QTEST_MAIN(TestInstallRecordSwitch)
#include "test_install_record_switch.moc"
