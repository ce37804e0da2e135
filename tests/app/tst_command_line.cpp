// The command line: a table of arguments and what they ask for, and the executable's answers
// (--version, --help, an unknown option, --box with --export and --import, an import that must not
// take the file's trust or, unless asked, its server addresses).
#include "app/command_line.h"
#include "vexlo_version.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

// Checks the command line on two levels: parse_command_line is called directly with argument
// lists, and the built program is started as a child process whose exit code and output are read
// back. Apart from the plain export and import run, each test has a _data slot that fills a table,
// and the slot of the same name then runs once per row. The tests on boxes export from one box,
// start the program again to import into another, and judge the result by the files found there.
// The metatype declaration lets an Action value pass through a table column and QFETCH.
Q_DECLARE_METATYPE(CommandLine::Action)

namespace {

// What one child process left behind, with both streams decoded as UTF-8.
struct Run
{
    // Stands for "no usable exit code". It stays when run_vexlo gives up waiting, so a comparison
    // with 0, 1 or 2 then fails.
    int code = -1;
    QString out;
    QString err;
};

// Runs the program to its end and blocks meanwhile. Settings, runtime files and the default box
// are pointed into home, so a test does not touch the user's own data. Two calls with the same
// home see each other's files, which the export and import tests rely on.
Run run_vexlo(const QTemporaryDir &home, const QStringList &args)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Set to a folder that no test passes as --box, so files appearing here show that the option
    // was ignored.
    env.insert(QStringLiteral("VEXLO_BOX_DIR"), home.path() + QStringLiteral("/env-box"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/cfg"));
    // Lets the program start on a machine without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    // The XDG rules want the runtime folder open to its owner alone, and Qt checks this and warns
    // on stderr. With the umask's usual permissions that warning would mix with the text the tests
    // read.
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VEXLO_BIN), args);
    Run r;
    // False after 60 seconds and also when the program could not be started. The second wait lets
    // the killed process end before the QProcess is destroyed, and the caller gets code -1 with
    // empty texts.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1.
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parse_data();
    void parse();
    void executable_answers_data();
    void executable_answers();
    void export_and_import_with_box();
    void server_settings_option_data();
    void server_settings_option();
    void import_keeps_trust_and_servers_data();
    void import_keeps_trust_and_servers();
};

// Rows of accepted command lines come first, then refused ones. In the rows with A::Error the box,
// file and replace columns are fillers, because parse() stops before comparing them.
void TestCommandLine::parse_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("replace");

    using A = CommandLine::Action;
    const QString none;
    QTest::newRow("nothing") << QStringList{} << A::Gui << none << none << false;
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << A::Help << none << none << false;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << A::Help << none << none << false;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << A::Version << none << none
                               << false;
    QTest::newRow("--box") << QStringList{QStringLiteral("--box"), QStringLiteral("/d/盒子")} << A::Gui
                           << QStringLiteral("/d/盒子") << none << false;
    QTest::newRow("--box=") << QStringList{QStringLiteral("--box=/d")} << A::Gui << QStringLiteral("/d")
                            << none << false;
    QTest::newRow("--export") << QStringList{QStringLiteral("--export"), QStringLiteral("a.zip")} << A::Export
                              << none << QStringLiteral("a.zip") << false;
    // The table has no column for the cache option, so this row holds that it is accepted next to
    // --export and does not disturb the file name.
    QTest::newRow("--export with caches")
        << QStringList{QStringLiteral("--export"), QStringLiteral("a.zip"), QStringLiteral("--with-caches")}
        << A::Export << none << QStringLiteral("a.zip") << false;
    QTest::newRow("--import merges by default")
        << QStringList{QStringLiteral("--import"), QStringLiteral("a.zip")} << A::Import << none
        << QStringLiteral("a.zip") << false;
    // The box and the import do not exclude each other: one command line sets box, file and
    // replace together.
    QTest::newRow("--import --mode replace")
        << QStringList{QStringLiteral("--box"), QStringLiteral("/b"),     QStringLiteral("--import"),
                       QStringLiteral("a.zip"), QStringLiteral("--mode"), QStringLiteral("replace")}
        << A::Import << QStringLiteral("/b") << QStringLiteral("a.zip") << true;
    // Options that Qt itself handles must pass, value included. Without that, "-style" would be
    // refused like "-x" below and "fusion" like the stray "file.txt".
    QTest::newRow("Qt's own option") << QStringList{QStringLiteral("-style"), QStringLiteral("fusion")}
                                     << A::Gui << none << none << false;
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate")} << A::Error << none << none
                                    << false;
    QTest::newRow("unknown short option")
        << QStringList{QStringLiteral("-x")} << A::Error << none << none << false;
    QTest::newRow("stray argument") << QStringList{QStringLiteral("file.txt")} << A::Error << none << none
                                    << false;
    QTest::newRow("--export without file")
        << QStringList{QStringLiteral("--export")} << A::Error << none << none << false;
    // An empty value is refused instead of quietly falling back to the default box.
    QTest::newRow("--box empty") << QStringList{QStringLiteral("--box=")} << A::Error << none << none
                                 << false;
    QTest::newRow("export and import") << QStringList{QStringLiteral("--export"), QStringLiteral("a"),
                                                      QStringLiteral("--import"), QStringLiteral("b")}
                                       << A::Error << none << none << false;
    // "merge" is what an import does anyway, yet naming the mode without --import is still an
    // error.
    QTest::newRow("--mode without import") << QStringList{QStringLiteral("--mode"), QStringLiteral("merge")}
                                           << A::Error << none << none << false;
    QTest::newRow("unknown mode") << QStringList{QStringLiteral("--import"), QStringLiteral("a"),
                                                 QStringLiteral("--mode"), QStringLiteral("all")}
                                  << A::Error << none << none << false;
    QTest::newRow("caches with import")
        << QStringList{QStringLiteral("--import"), QStringLiteral("a"), QStringLiteral("--with-caches")}
        << A::Error << none << none << false;
    // A repeated option is refused; neither the first nor the last value wins.
    QTest::newRow("--box twice") << QStringList{QStringLiteral("--box"), QStringLiteral("/a"),
                                                QStringLiteral("--box"), QStringLiteral("/b")}
                                 << A::Error << none << none << false;
}

void TestCommandLine::parse()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Action, action);
    QFETCH(QString, box);
    QFETCH(QString, file);
    QFETCH(bool, replace);
    // The parser expects the program's name as the first entry, as in argv, so it is put in front
    // of the row's arguments.
    const CommandLine cl = parse_command_line(QStringList{QStringLiteral("vexlo")} + args);
    QCOMPARE(cl.action, action);
    // A refused command line promises a message and nothing about the other fields, so the
    // comparisons below are skipped.
    if (action == CommandLine::Action::Error) {
        QVERIFY(!cl.error.isEmpty());
        return;
    }
    QCOMPARE(cl.box, box);
    QCOMPARE(cl.file, file);
    QCOMPARE(cl.replace, replace);
}

// The exit codes tell the outcomes apart: 0 for an answered request, 2 for a command line that is
// not understood, 1 for a valid command that failed while running.
void TestCommandLine::executable_answers_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The macro is joined to its neighbours as adjacent string literals, so it must itself be a
    // literal. The expected text follows the version header by itself.
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << 0
                               << QStringLiteral("Vexlo " VEXLO_VERSION "\n") << QString();
    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << 0 << QStringLiteral("--import FILE")
                            << QString();
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--nope")} << 2 << QString()
                                    << QStringLiteral("用法: vexlo");
    QTest::newRow("import of a missing file")
        << QStringList{QStringLiteral("--import"), QStringLiteral("/nonexistent/x.zip")} << 1 << QString()
        << QStringLiteral("无法导入");
}

void TestCommandLine::executable_answers()
{
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // A new folder for each row, so no answer depends on what an earlier run stored.
    QTemporaryDir home;
    const Run r = run_vexlo(home, args);
    QCOMPARE(r.code, code);
    // The version must be the whole output, line end included. The other rows look for a part of
    // the text, so the wording around it may change.
    if (args == QStringList{QStringLiteral("--version")})
        QCOMPARE(r.out, out);
    else
        QVERIFY2(r.out.contains(out), qPrintable(r.out));
    QVERIFY2(r.err.contains(err), qPrintable(r.err));
}

// Sends one file through an export from box a and an import into box b. Folder and file names are
// Chinese, so the test also fails if the archive loses names outside ASCII.
void TestCommandLine::export_and_import_with_box()
{
    QTemporaryDir home;
    const QString a = home.path() + QStringLiteral("/a");
    QVERIFY(QDir().mkpath(a + QStringLiteral("/用户文本")));
    QFile note(a + QStringLiteral("/用户文本/记.txt"));
    QVERIFY(note.open(QIODevice::WriteOnly));
    note.write("note");
    // Writes the buffered text to disk before the child process reads the file.
    note.close();
    const QString zip = home.path() + QStringLiteral("/d.zip");
    Run r = run_vexlo(home, {QStringLiteral("--box"), a, QStringLiteral("--export"), zip});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QVERIFY(QFileInfo::exists(zip));
    // The box of the environment was not used.
    QVERIFY(!QFileInfo::exists(home.path() + QStringLiteral("/env-box/用户文本")));

    // This folder is not created here: the import has to make it.
    const QString b = home.path() + QStringLiteral("/b");
    r = run_vexlo(home, {QStringLiteral("--box"), b, QStringLiteral("--import"), zip,
                         QStringLiteral("--mode"), QStringLiteral("replace")});
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QFile copied(b + QStringLiteral("/用户文本/记.txt"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("note"));
}

// The option takes no value and belongs to --import alone. Without it the flag is false, so taking
// over server addresses has to be asked for.
void TestCommandLine::server_settings_option_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<CommandLine::Action>("action");
    QTest::addColumn<bool>("with_server_settings");
    using A = CommandLine::Action;
    QTest::newRow("import keeps the servers by default")
        << QStringList{QStringLiteral("--import"), QStringLiteral("a.zip")} << A::Import << false;
    QTest::newRow("import takes them when asked")
        << QStringList{QStringLiteral("--import"), QStringLiteral("a.zip"), QStringLiteral("--mode"),
                       QStringLiteral("replace"), QStringLiteral("--with-server-settings")}
        << A::Import << true;
    QTest::newRow("only with import")
        << QStringList{QStringLiteral("--with-server-settings")} << A::Error << false;
    QTest::newRow("not with export") << QStringList{QStringLiteral("--export"), QStringLiteral("a.zip"),
                                                    QStringLiteral("--with-server-settings")}
                                     << A::Error << false;
}

void TestCommandLine::server_settings_option()
{
    QFETCH(QStringList, args);
    QFETCH(CommandLine::Action, action);
    QFETCH(bool, with_server_settings);
    const CommandLine cl = parse_command_line(QStringList{QStringLiteral("vexlo")} + args);
    QCOMPARE(cl.action, action);
    // Compared for refused command lines too, unlike in parse(): "--with-server-settings" on its
    // own must give Error and still leave the flag false.
    QCOMPARE(cl.with_server_settings, with_server_settings);
    if (action == CommandLine::Action::Error)
        QVERIFY(!cl.error.isEmpty());
    // Does not depend on the row; it keeps the option listed in the help text.
    QVERIFY(usage_text().contains(QStringLiteral("--with-server-settings")));
}

// The options are appended to the import command. Replacing alone does not bring the servers
// along, so the second and third row differ by the one option that does.
void TestCommandLine::import_keeps_trust_and_servers_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("servers_taken");
    QTest::newRow("merge") << QStringList{} << false;
    QTest::newRow("replace") << QStringList{QStringLiteral("--mode"), QStringLiteral("replace")} << false;
    QTest::newRow("replace --with-server-settings")
        << QStringList{QStringLiteral("--mode"), QStringLiteral("replace"),
                       QStringLiteral("--with-server-settings")}
        << true;
}

// Exports box a, whose settings name keys, a certificate file and servers, into box b, which has
// settings of its own. The trust entries must come out the same for each row, while the server
// entries follow servers_taken.
void TestCommandLine::import_keeps_trust_and_servers()
{
    QFETCH(QStringList, options);
    QFETCH(bool, servers_taken);
    // Returns false if the file cannot be opened or nothing is written. The file closes when the
    // lambda returns, so the settings are on disk before the program starts.
    const auto write_settings = [](const QString &box, const QJsonObject &o) {
        QDir().mkpath(box + QStringLiteral("/config"));
        QFile f(box + QStringLiteral("/config/settings.json"));
        return f.open(QIODevice::WriteOnly) && f.write(QJsonDocument(o).toJson()) > 0;
    };
    // A missing or unreadable file gives an empty object. The comparison of extra_ca_file then
    // fails, because box b had a value for it.
    const auto read_settings = [](const QString &box) {
        QFile f(box + QStringLiteral("/config/settings.json"));
        f.open(QIODevice::ReadOnly);
        return QJsonDocument::fromJson(f.readAll()).object();
    };
    QTemporaryDir home;
    const QString a = home.path() + QStringLiteral("/a");
    // The first two entries decide whom the program trusts, the last two where it connects; the
    // import treats the pairs by different rules.
    const QJsonObject hostile{
        {QStringLiteral("update_trusted_keys"), QJsonArray{QStringLiteral("用户文本/attacker.pem")}},
        {QStringLiteral("extra_ca_file"), QStringLiteral("用户文本/attacker-ca.pem")},
        {QStringLiteral("product_base"), QStringLiteral("https://product.attacker.example")},
        {QStringLiteral("content_base"), QStringLiteral("https://content.attacker.example")}};
    QVERIFY(write_settings(a, hostile));
    const QString zip = home.path() + QStringLiteral("/d.zip");
    Run r = run_vexlo(home, {QStringLiteral("--box"), a, QStringLiteral("--export"), zip});
    QVERIFY2(r.code == 0, qPrintable(r.err));

    const QString b = home.path() + QStringLiteral("/b");
    // Box b has neither update_trusted_keys nor content_base, so either one found later can only
    // have come from the import.
    const QJsonObject own{{QStringLiteral("theme"), QStringLiteral("light")},
                          {QStringLiteral("extra_ca_file"), QStringLiteral("/etc/vexlo/my-ca.pem")},
                          {QStringLiteral("product_base"), QStringLiteral("https://product.mine")}};
    QVERIFY(write_settings(b, own));
    r = run_vexlo(home, QStringList{QStringLiteral("--box"), b, QStringLiteral("--import"), zip} + options);
    QVERIFY2(r.code == 0, qPrintable(r.err));
    const QJsonObject after = read_settings(b);
    QVERIFY(!after.contains(QStringLiteral("update_trusted_keys")));
    QCOMPARE(after.value(QStringLiteral("extra_ca_file")), own.value(QStringLiteral("extra_ca_file")));
    // A missing key reads as an undefined value, and two undefined values are equal. For
    // content_base after a plain merge, own has no entry, so the test demands that the key is
    // still absent; with --with-server-settings it demands the value from box a.
    for (const QString &key : {QStringLiteral("product_base"), QStringLiteral("content_base")})
        QCOMPARE(after.value(key), servers_taken ? hostile.value(key) : own.value(key));
    // The user is told what was left out.
    QVERIFY2(r.out.contains(QStringLiteral("已忽略：更新签名密钥、证书颁发机构")), qPrintable(r.out));
}

// A core application object is enough here, since windows would belong to the child process.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
