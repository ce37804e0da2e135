// Qt's own texts in Chinese from the distribution's catalogues, and the start folder of file
// dialogs opened without one.
#include "shell/app_locale.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

// Qt Test runs the slots in the order declared. The translation test stands first because it needs
// Qt's English texts before the catalogue is installed on the application shared by the tests.
class TestAppLocale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void qt_texts_are_chinese();
    void start_folder_data();
    void start_folder();
    void dialogs_without_folder_start_at_home();
};

void TestAppLocale::qt_texts_are_chinese()
{
    // Without this starting point the later checks would also pass if the texts had been Chinese
    // from the beginning.
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("Cancel"));
    const QString file = install_qt_translations(*qApp);
    QVERIFY2(!file.isEmpty(), "no Qt catalogue found (package qttranslations5-l10n)");
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString("取消"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Open"), QString("打开"));
}

void TestAppLocale::start_folder_data()
{
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<bool>("pictures");
    QTest::newRow("no filter") << QStringList() << false;
    QTest::newRow("json") << QStringList{"JSON (*.json)"} << false;
    // One filter with picture patterns is enough, even next to "All (*.*)". The row below adds
    // that the case of the suffix does not matter.
    QTest::newRow("images") << QStringList{"Images (*.png *.ico *.jpg)", "All (*.*)"} << true;
    QTest::newRow("upper case") << QStringList{"图片 (*.PNG)"} << true;
}

void TestAppLocale::start_folder()
{
    QFETCH(QStringList, filters);
    QFETCH(bool, pictures);
    QTemporaryDir home;
    const QByteArray old_home = qgetenv("HOME");
    // Home and picture folder both point into the temporary directory, so the result does not
    // depend on the account running the test.
    qputenv("HOME", home.path().toUtf8());
    QDir(home.path()).mkpath("Pictures");
    qputenv("XDG_PICTURES_DIR", QString(home.path() + "/Pictures").toUtf8());
    const QString folder = default_dialog_folder(filters);
    // The environment is put back before the comparison, because a failing QCOMPARE returns at
    // once and would leave the changed values to later tests.
    qputenv("HOME", old_home);
    qunsetenv("XDG_PICTURES_DIR");
    QCOMPARE(folder, pictures ? home.path() + "/Pictures" : home.path());
}

void TestAppLocale::dialogs_without_folder_start_at_home()
{
    QTemporaryDir work;
    const QString old = QDir::currentPath();
    // Qt opens a dialog without a folder in the current directory. Moving that away from home
    // makes the two outcomes differ.
    QDir::setCurrent(work.path());
    install_file_dialog_start_folders(*qApp);
    QFileDialog plain(nullptr, "x");
    plain.setOption(QFileDialog::DontUseNativeDialog);
    plain.show();
    QCOMPARE(QDir(plain.directory()).absolutePath(), QDir::homePath());
    // A dialog given a folder keeps it; a save dialog keeps its proposed name.
    QFileDialog given(nullptr, "y", work.path() + "/..");
    given.setOption(QFileDialog::DontUseNativeDialog);
    given.show();
    QCOMPARE(QDir(given.directory()).absolutePath(), QDir(work.path() + "/..").absolutePath());
    // A bare file name carries no folder, so this dialog too must move to the home folder, yet
    // "note.txt" has to survive the move.
    QFileDialog save(nullptr, "z", "note.txt");
    save.setOption(QFileDialog::DontUseNativeDialog);
    save.setAcceptMode(QFileDialog::AcceptSave);
    save.show();
    QCOMPARE(QDir(save.directory()).absolutePath(), QDir::homePath());
    QCOMPARE(QFileInfo(save.selectedFiles().value(0)).fileName(), QString("note.txt"));
    QDir::setCurrent(old);
}

QTEST_MAIN(TestAppLocale)
#include "tst_app_locale.moc"
