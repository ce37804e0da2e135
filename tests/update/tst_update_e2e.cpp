// End to end on Linux: a program of version N (the built-in one) runs against the stand-in that
// publishes N+1 packaged from that program; it downloads, verifies, extracts and confirms the
// update, quits, the helper replaces its files and restarts it, and the restarted process reports
// N+1. The user's configuration in the box folder is untouched.
#include "core/config_manager.h"
#include "standin_process.h"
#include "update/release_version.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestUpdateE2e : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void version_n_updates_to_n_plus_one_and_restarts()
    {
        const QString built = QStringLiteral(VEXLO_E2E_PROGRAM);
        StandinProcess server({"--release", "newer", "--release-program", built});
        QVERIFY2(server.start(), qPrintable(server.error()));

        QTemporaryDir root;
        const QString program_dir = root.path() + "/program";
        const QString box = root.path() + "/box";
        const QString exe = program_dir + "/" + QFileInfo(built).fileName();
        QVERIFY(QDir().mkpath(program_dir));
        QVERIFY(QDir().mkpath(root.path() + "/tmp"));
        QVERIFY(QDir().mkpath(root.path() + "/run"));
        QVERIFY(QFile::setPermissions(root.path() + "/run",
                                      QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        QVERIFY(QFile::copy(built, exe));
        // The installed program is of version N: no version file, the built-in version.
        QJsonObject user_settings = vexlo::ConfigManager::seed(server.base_url());
        user_settings.insert("product_base", server.base_url());
        user_settings.insert("content_base", server.base_url());
        user_settings.insert("e2e_marker", "the user's own settings");
        const QByteArray settings = QJsonDocument(user_settings).toJson();
        write_file(box + "/config/settings.json", settings);
        write_file(box + "/用户图标/mine.png", "user data");

        const QString report = root.path() + "/report.txt";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VEXLO_BOX_DIR", box);
        env.insert("VEXLO_EXTRA_CA", server.ca_path());
        env.insert("VEXLO_EXTRA_UPDATE_KEY", server.data_dir() + "/tls/update_signing.pub.pem");
        env.insert("VEXLO_E2E_REPORT", report);
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("TMPDIR", root.path() + "/tmp");
        env.insert("XDG_RUNTIME_DIR", root.path() + "/run");
        env.insert("HOME", root.path());
        QProcess first;
        first.setProgram(exe);
        first.setProcessEnvironment(env);
        first.setWorkingDirectory(root.path());
        // Detached with its output in files: the restarted process outlives every pipe of ours.
        first.setStandardOutputFile(root.path() + "/out.txt");
        first.setStandardErrorFile(root.path() + "/err.txt");
        qint64 pid = 0;
        QVERIFY(first.startDetached(&pid));

        const int n = VEXLO_BUILTIN_VERSION_CODE;
        QTRY_VERIFY2_WITH_TIMEOUT(
            read_file(report).contains("no update") || read_file(report).contains("timeout") ||
                read_file(report).contains("check failed"),
            qPrintable(read_file(report) + read_file(root.path() + "/err.txt")), 120000);
        const QStringList lines = QString::fromUtf8(read_file(report)).split('\n', Qt::SkipEmptyParts);
        const QString diagnostics =
            lines.join('\n') + "\n--- stderr:\n" + QString::fromUtf8(read_file(root.path() + "/err.txt"));
        QVERIFY2(lines.size() == 4, qPrintable(diagnostics));
        QVERIFY2(lines.at(0).startsWith(QString("started version=%1 code=%2 pid=%3 after_update=")
                                            .arg(VEXLO_BUILTIN_VERSION)
                                            .arg(n)
                                            .arg(pid)),
                 qPrintable(diagnostics));
        QCOMPARE(lines.at(1), QString("confirming"));
        // The restarted process is another process and reads version N+1 for itself.
        QVERIFY2(lines.at(2).contains(QString(" code=%1 ").arg(n + 1)), qPrintable(diagnostics));
        QVERIFY2(!lines.at(2).contains(QString("pid=%1 ").arg(pid)), qPrintable(diagnostics));
        QVERIFY2(lines.at(2).endsWith("after_update=已更新到 v" +
                                      QJsonDocument::fromJson(read_file(program_dir + "/app_version.json"))
                                          .object()
                                          .value("version")
                                          .toString()),
                 qPrintable(diagnostics));
        QCOMPARE(lines.at(3), QString("no update"));

        // The program folder holds the release; the user's data is as it was.
        QCOMPARE(QJsonDocument::fromJson(read_file(program_dir + "/app_version.json"))
                     .object()
                     .value("version_code")
                     .toInt(),
                 n + 1);
        QCOMPARE(read_file(exe), read_file(built));
        QVERIFY(QFileInfo(exe).isExecutable());
        QVERIFY(QFileInfo::exists(program_dir + "/更新说明.txt"));
        // Tool mode's interpreter module came with the executable it belongs to.
        const QString module = QFileInfo(built).absolutePath() + "/vexlo-python.so";
        const bool with_module = QFileInfo::exists(module);
        if (with_module)
            QCOMPARE(read_file(program_dir + "/vexlo-python.so"), read_file(module));
        QVERIFY(!QFileInfo::exists(program_dir + "/config"));
        const QJsonObject settings_after =
            QJsonDocument::fromJson(read_file(box + "/config/settings.json")).object();
        QCOMPARE(settings_after.value("e2e_marker").toString(), QString("the user's own settings"));
        QCOMPARE(read_file(box + "/用户图标/mine.png"), QByteArray("user data"));
        const QString log = QString::fromUtf8(read_file(box + "/update_log.txt"));
        QVERIFY2(log.contains(QString("已复制 %1 个文件").arg(with_module ? 4 : 3)) &&
                     log.contains("已重新启动程序") && log.contains(QString("新版本已启动：v")),
                 qPrintable(log));
        // The update's working folder (with the helper copy and the backup) is gone.
        QVERIFY2(
            QDir(root.path() + "/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(),
            qPrintable(
                QDir(root.path() + "/tmp").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).join(' ')));
    }

    // The program's own executable in helper mode: the first branch of main, before any window,
    // lock or box set-up.
    void real_executable_helper_mode()
    {
#ifndef VEXLO_PROGRAM
        QSKIP("the program is not part of this build");
#else
        QTemporaryDir root;
        const QString source = root.path() + "/work/extract", target = root.path() + "/program",
                      work = root.path() + "/work", box = root.path() + "/box";
        write_file(source + "/vexlo-data.txt", "new");
        write_file(source + "/config/settings.json", "{\"from\": \"package\"}");
        write_file(target + "/vexlo-data.txt", "old");
        write_file(target + "/config/settings.json", "{\"mine\": true}");
        QVERIFY(QDir().mkpath(box));
        QProcess ended;
        ended.start("true", {});
        QVERIFY(ended.waitForFinished());
        QProcess helper;
        helper.start(QStringLiteral(VEXLO_PROGRAM),
                     {"--vexlo-apply-update", "--pid", QString::number(ended.processId()), "--source", source,
                      "--target", target, "--work", work, "--restart", "", "--box", box});
        QVERIFY(helper.waitForFinished(60000));
        const QString log = QString::fromUtf8(read_file(box + "/update_log.txt"));
        QVERIFY2(helper.exitStatus() == QProcess::NormalExit && helper.exitCode() == 0, qPrintable(log));
        QCOMPARE(read_file(target + "/vexlo-data.txt"), QByteArray("new"));
        QCOMPARE(read_file(target + "/config/settings.json"), QByteArray("{\"mine\": true}"));
        QVERIFY2(log.contains("已复制 1 个文件") && log.contains("更新完成"), qPrintable(log));
        QVERIFY(!QFileInfo::exists(work));
        // Nothing of the GUI start-up ran: no crash log or configuration in the box.
        QVERIFY(!QFileInfo::exists(box + "/config"));

        // Arguments that name no folders change nothing.
        QProcess bad;
        bad.start(QStringLiteral(VEXLO_PROGRAM), {"--vexlo-apply-update", "--source", root.path() + "/none",
                                                  "--target", target, "--work", work, "--box", box});
        QVERIFY(bad.waitForFinished(60000));
        QCOMPARE(bad.exitCode(), 2);
#endif
    }
};

QTEST_GUILESS_MAIN(TestUpdateE2e)
#include "tst_update_e2e.moc"
