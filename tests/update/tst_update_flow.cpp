// One-click update: the signature rule, trusted keys, the package preparation against the stand-in
// (signed, tampered, unsigned), the change list, the dialog's states, "跳过此版本", and the
// helper's copy with backup and restore.
#include "core/config_manager.h"
#include "core/json_file.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "platform/fake_platform.h"
#include "standin_process.h"
#include "test_box.h"
#include "update/apply_helper.h"
#include "update/release_check.h"
#include "update/release_signature.h"
#include "update/release_version.h"
#include "update/update_package.h"
#include "update/updater.h"

#include <QCryptographicHash>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QtTest>

using namespace vexlo;

namespace {

// Creates the parent folders first, so a test can name a deep path such as sub/new/e.txt in one
// call. An existing file is overwritten. QVERIFY2 returns from this helper only: a failed open
// marks the test as failed, but the calling test still runs on.
void write_file(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
    f.write(bytes);
}

// Gives a marker text when the file can't be opened, so a comparison with expected content tells
// an absent file from an empty one.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// The two halves in the forms the update code takes: PEM text for signing, and raw key bytes for
// the trusted list and for comparison with parsed keys.
struct KeyPair
{
    QByteArray private_pem;
    QByteArray public_raw;
};

// Callers rely on two calls giving different pairs; the untrusted-key row in signature_rule means
// nothing otherwise.
KeyPair make_key()
{
    KeyPair k;
    ed25519_generate(&k.private_pem, &k.public_raw);
    return k;
}

// One signature covers the code, the version text and the hash together, and is stored as Base64.
// A caller that changes one of these fields afterwards keeps the old signature, which is how
// signature_rule builds its altered records.
VersionRecord signed_record(const KeyPair &key, int code, const QString &version, const QString &sha)
{
    VersionRecord r;
    r.version_code = code;
    r.version = version;
    r.sha256 = sha;
    r.signature = QString::fromLatin1(
        ed25519_sign(key.private_pem, release_signed_bytes(code, version, sha)).toBase64());
    return r;
}

} // namespace

class TestUpdateFlow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void signature_rule_data();
    void signature_rule();
    void trusted_keys_from_setting_file_and_environment();
    void archive_extension_data();
    void archive_extension();
    void change_list_skips_user_data_and_limits_lines();
    void seven_zip_package_is_extracted();
    void prepare_signed_package_keeps_user_data_out();
    void prepare_refuses_tampered_package();
    void dialog_one_click_to_confirm();
    void dialog_refuses_unsigned_and_tampered();
    void skip_this_version_is_stored();
    void helper_copy_restores_on_failure_data();
    void helper_copy_restores_on_failure();
    void helper_copy_keeps_user_data_and_exec_bit();
    void wait_for_process_end_waits();
    void finished_update_shows_its_change_log_once();

private:
    void publish(const QByteArray &spec);
    std::unique_ptr<StandinProcess> m_server;
    QString m_release_key; // the stand-in's public key file
};

// Prepares what the network and dialog tests depend on: a running server, its CA known to the HTTP
// client, and its signing key known to the update code. The paths are read from the server object
// after the start. If a check fails here, Qt Test runs none of the test functions.
void TestUpdateFlow::initTestCase()
{
    // The package is built from this test program (any executable does).
    m_server = std::make_unique<StandinProcess>(
        QStringList{"--release", "newer", "--release-program", QCoreApplication::applicationFilePath()});
    QVERIFY2(m_server->start(), qPrintable(m_server->error()));
    QVERIFY(set_extra_ca_file(m_server->ca_path()));
    m_release_key = m_server->data_dir() + "/tls/update_signing.pub.pem";
    QVERIFY(QFileInfo::exists(m_release_key));
    // The private key belongs in update_signing.key, so no second key file may appear under the
    // public file's name with .key added.
    QVERIFY(!QFileInfo::exists(m_server->data_dir() + "/tls/update_signing.pub.pem.key"));
    // The private half is owner-only.
    const QFile::Permissions p = QFileInfo(m_server->data_dir() + "/tls/update_signing.key").permissions();
    QVERIFY(!(p & (QFile::ReadGroup | QFile::ReadOther)));
    qputenv("VEXLO_EXTRA_UPDATE_KEY", m_release_key.toLocal8Bit());
}

void TestUpdateFlow::publish(const QByteArray &spec)
{
    HttpRequest r =
        HttpRequest::get(QUrl(m_server->base_url() + "/__admin/release"), HttpCaller::CmsList, 60000);
    // The request is built as a GET and turned into a POST here, before it is sent.
    r.method = "POST";
    r.body = spec;
    const HttpResult res = http_fetch_blocking(r);
    // The response body is added to the failure text, so that the server's own explanation shows
    // up in the test log.
    QVERIFY2(res.ok, qPrintable(res.error + QString::fromUtf8(res.body)));
}

// The refusals fall into three groups by message: the signature doesn't match the fields, the
// signature or the hash is absent, or the record is validly signed but not newer. Accepted rows
// leave message_part empty because signature_rule then demands an empty message.
void TestUpdateFlow::signature_rule_data()
{
    QTest::addColumn<int>("case_id");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("message_part");
    QTest::newRow("valid") << 0 << true << QString();
    QTest::newRow("signed by an untrusted key") << 1 << false << "签名校验失败";
    QTest::newRow("hash changed after signing") << 2 << false << "签名校验失败";
    QTest::newRow("version code changed after signing") << 3 << false << "签名校验失败";
    QTest::newRow("version text changed after signing") << 4 << false << "签名校验失败";
    QTest::newRow("no signature with a trusted key") << 5 << false << "没有可信的签名";
    QTest::newRow("signature but no hash") << 6 << false << "没有可信的签名";
    QTest::newRow("older version code, validly signed") << 7 << false << "不比当前版本新";
    QTest::newRow("equal version code, validly signed") << 8 << false << "不比当前版本新";
    QTest::newRow("garbage signature") << 9 << false << "签名校验失败";
    QTest::newRow("second trusted key signs") << 10 << true << QString();
}

void TestUpdateFlow::signature_rule()
{
    QFETCH(int, case_id);
    QFETCH(bool, accepted);
    QFETCH(QString, message_part);
    // Static, because this function runs once per row: the three pairs are made on the first row
    // and reused by the others.
    static const KeyPair trusted = make_key();
    static const KeyPair other = make_key();
    static const KeyPair second = make_key();
    // A real SHA-256 in hex, so the record is well formed. The check works on the record alone,
    // and no package file exists here.
    const QString sha =
        QString::fromLatin1(QCryptographicHash::hash("package", QCryptographicHash::Sha256).toHex());
    const int own = 10;
    // The base record is acceptable: code 11 against our own 10, signed by a trusted key. Each
    // refusing case departs from it in one respect, so its message can be tied to one cause.
    VersionRecord r = signed_record(trusted, 11, "1.1", sha);
    switch (case_id) {
    case 1:
        // The signature is correct for these fields; what is wrong is that its key is not in the
        // list given to check_release.
        r = signed_record(other, 11, "1.1", sha);
        break;
    case 2:
        // Swaps the first hex digit for a different one: a hash starting with 3 now starts with a,
        // and one starting with a now starts with b. The length stays 64, so the refusal comes
        // from the content and not from the form.
        r.sha256 = QString(sha).replace(0, 1, sha.at(0) == 'a' ? "b" : "a");
        break;
    case 3:
        // 12 is still newer than 10, so the age rule would let it pass and the signature has to
        // catch the change.
        r.version_code = 12;
        break;
    case 4:
        // A trailing line break alone must break the signature: the version text is checked
        // exactly as it stands, without trimming.
        r.version = "1.1\n";
        break;
    case 5:
        r.signature.clear();
        break;
    case 6:
        // The signature stays in place, yet the record counts as unsigned: without a hash there is
        // nothing that ties a package to it.
        r.sha256.clear();
        break;
    case 7:
        // Signed afresh over code 9, so the signature holds and the refusal is due to age alone.
        // This keeps a genuine old release from being offered as an update.
        r = signed_record(trusted, 9, "0.9", sha);
        break;
    case 8:
        // Code 10 against our own 10: the new code must be strictly greater.
        r = signed_record(trusted, 10, "1.0", sha);
        break;
    case 9:
        // 64 bytes is the length of an Ed25519 signature, so this decodes to the right size and
        // fails in the verification itself.
        r.signature = QString::fromLatin1(QByteArray(64, 'x').toBase64());
        break;
    case 10:
        // A match with one key of the list is enough, whatever its position.
        r = signed_record(second, 11, "1.1", sha);
        break;
    default:
        break;
    }
    const ReleaseVerdict v = check_release(r, own, {trusted.public_raw, second.public_raw});
    QCOMPARE(v.ok, accepted);
    if (!accepted)
        QVERIFY2(v.message.contains(message_part), qPrintable(v.message));
    else
        QVERIFY(v.message.isEmpty());
}

void TestUpdateFlow::trusted_keys_from_setting_file_and_environment()
{
    TestBox box;
    const KeyPair a = make_key(), b = make_key(), c = make_key();
    write_file(box.file("keys/b.pem"), public_key_pem(b.public_raw));
    // Four entries: a key as Base64 text, a PEM file by relative path, text that is neither, and a
    // repeat of the first. The broken entry must not stop the ones after it from being read.
    const QJsonArray setting{QString::fromLatin1(a.public_raw.toBase64()), "keys/b.pem", "no such key",
                             QString::fromLatin1(a.public_raw.toBase64())};
    const QList<QByteArray> keys =
        trusted_update_keys(setting, QString::fromLatin1(c.public_raw.toBase64()).toLatin1());
    QCOMPARE(keys.size(), 4); // built-in, a, b, c; the duplicate and the broken entry are left out
    QCOMPARE(keys.at(0), parse_public_key(PRODUCT_UPDATE_KEY));
    QCOMPARE(keys.at(1), a.public_raw);
    QCOMPARE(keys.at(2), b.public_raw);
    QCOMPARE(keys.at(3), c.public_raw);
    // A string setting and a PEM file named by the environment.
    const QList<QByteArray> more =
        trusted_update_keys(QJsonValue("keys/b.pem"), box.file("keys/b.pem").toLocal8Bit());
    QCOMPARE(more.size(), 2);
    // Valid Base64, but it decodes to 3 bytes where an Ed25519 public key has 32.
    QVERIFY(parse_public_key("AAAA").isEmpty());
    // 32 bytes encode to 44 characters ending in one padding sign. The extra character after the
    // padding must make the whole text invalid rather than be ignored.
    QVERIFY(parse_public_key(QByteArray(32, 'k').toBase64() + "x").isEmpty());
}

// The extension comes from the URL's path, in lower case, with query and fragment left out. What
// is not a known archive form counts as .zip.
void TestUpdateFlow::archive_extension_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("ext");
    QTest::newRow("zip with a query") << "https://h/x/pkg.zip?token=1&v=2"
                                      << ".zip";
    QTest::newRow("7z") << "https://h/pkg.7Z"
                        << ".7z";
    QTest::newRow("rar") << "https://h/a/pkg.rar#frag"
                         << ".rar";
    QTest::newRow("exe becomes zip") << "https://h/setup.exe"
                                     << ".zip";
    // The path here ends in get, without an extension; the .7z in the query must not be picked up.
    QTest::newRow("zip only in the query") << "https://h/get?name=a.7z"
                                           << ".zip";
}

void TestUpdateFlow::archive_extension()
{
    QFETCH(QString, url);
    QFETCH(QString, ext);
    QCOMPARE(update_archive_extension(url), ext);
}

// Of the 49 files in the package folder, two are user data (config/settings.json and
// resources/defaults/a.json), which leaves 47 changes: 45 under lib, style.qss and
// configuration.txt.
void TestUpdateFlow::change_list_skips_user_data_and_limits_lines()
{
    QTemporaryDir extract, program;
    // Numbers are padded to two digits, f00 to f44, so that sorting by text gives the same order
    // as counting.
    for (int i = 0; i < 45; ++i)
        write_file(extract.path() + QString("/lib/f%1.dat").arg(i, 2, 10, QChar('0')), "x");
    write_file(extract.path() + "/config/settings.json", "{}");
    write_file(extract.path() + "/resources/defaults/a.json", "{}");
    write_file(extract.path() + "/resources/style.qss", "x"); // "resources" itself is not user data
    write_file(extract.path() + "/configuration.txt", "x");   // nor a name that only starts like one
    // The one file that the program folder already has, so f00.dat is a replacement and f01.dat an
    // addition.
    write_file(program.path() + "/lib/f00.dat", "old");
    const QList<FileChange> changes = collect_changes(extract.path(), program.path());
    QCOMPARE(changes.size(), 47);
    // The list is sorted by path. The positions used below depend on that: configuration.txt, then
    // lib/f00.dat, then lib/f01.dat.
    QCOMPARE(changes.first().path, QString("configuration.txt"));
    QCOMPARE(changes.at(1).path, QString("lib/f00.dat"));
    QVERIFY(changes.at(1).replaces);
    QVERIFY(!changes.at(2).replaces);
    for (const FileChange &c : changes)
        QVERIFY2(!c.path.startsWith("config/") && !c.path.startsWith("resources/defaults"),
                 qPrintable(c.path));
    const QStringList lines = change_list_lines(changes);
    // At most 30 files are listed, and one more line counts the rest: 47 - 30 = 17, so 31 lines in
    // all.
    QCOMPARE(lines.size(), 31);
    QCOMPARE(lines.at(1), QString("替换  lib/f00.dat"));
    QCOMPARE(lines.at(2), QString("新增  lib/f01.dat"));
    QCOMPARE(lines.last(), QString("... 还有 17 个文件"));
    QCOMPARE(change_list_lines(changes.mid(0, 30)).size(), 30); // exactly 30: no extra line
}

void TestUpdateFlow::seven_zip_package_is_extracted()
{
    // Forms other than ZIP go through 7-Zip (the distribution's 7zz).
    const QString seven = QStandardPaths::findExecutable("7zz");
    // QSKIP leaves the function and reports the test as skipped, so a machine without the tool
    // doesn't fail the run.
    if (seven.isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir dir;
    write_file(dir.path() + "/pkg/app_version.json", R"({"version_code": 9})");
    // The name outside ASCII checks that file names survive the way through the external tool.
    write_file(dir.path() + "/pkg/lib/新.dat", "data");
    QProcess p;
    // Packing "." from inside the folder gives paths such as lib/..., without a leading pkg/, so
    // they unpack directly below out.
    p.setWorkingDirectory(dir.path() + "/pkg");
    p.start(seven, {"a", "-bd", dir.path() + "/update.7z", "."});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // An empty string means success; otherwise the return value is the error text.
    QCOMPARE(extract_update_archive(dir.path() + "/update.7z", dir.path() + "/out"), QString());
    QCOMPARE(read_file(dir.path() + "/out/lib/新.dat"), QByteArray("data"));
    // A broken archive is an error with 7-Zip's own text, not a success.
    write_file(dir.path() + "/broken.7z", "7z but not really");
    const QString error = extract_update_archive(dir.path() + "/broken.7z", dir.path() + "/out2");
    QVERIFY2(error.startsWith("解压失败: "), qPrintable(error));
}

// Takes the same steps as a real update: fetch the record, check it against the trusted keys, then
// download and unpack. Only app_version.json exists in the program folder beforehand, so it is the
// one expected replacement.
void TestUpdateFlow::prepare_signed_package_keeps_user_data_out()
{
    publish("newer");
    QTemporaryDir program, temp;
    write_file(program.path() + "/app_version.json", "{}");
    HttpRequest r =
        HttpRequest::get(QUrl(m_server->base_url() + "/updates/version.json"), HttpCaller::CmsList, 10000);
    r.expect_json = true;
    const HttpResult res = http_fetch_blocking(r);
    QVERIFY(res.ok);
    const VersionRecord rec = VersionRecord::from_json(res.json);
    // One above the built-in code is the smallest value that passes the strictly-newer rule.
    QCOMPARE(rec.version_code, VEXLO_BUILTIN_VERSION_CODE + 1);
    QVERIFY(check_release(rec, VEXLO_BUILTIN_VERSION_CODE,
                          trusted_update_keys(QJsonValue(), m_release_key.toLocal8Bit()))
                .ok);
    // Not trusted without the stand-in's key: only the product key is built in.
    QVERIFY(
        !check_release(rec, VEXLO_BUILTIN_VERSION_CODE, trusted_update_keys(QJsonValue(), QByteArray())).ok);

    // The fields are filled by position: download URL, expected hash, program folder, and the
    // folder in which the working folder is made.
    UpdateRequest req{rec.direct_url, rec.sha256, program.path(), temp.path()};
    QList<int> percents;
    const UpdatePreparation p = prepare_update(req, nullptr, [&percents](int v) { percents << v; });
    QVERIFY2(p.ok, qPrintable(p.error));
    QVERIFY(p.work_dir.startsWith(temp.path() + "/vexlo-update-"));
    QVERIFY(!percents.isEmpty());
    QCOMPARE(percents.last(), 100);
    // The server built the package around this test program, so the new executable bears its file
    // name and must match it byte for byte below.
    const QString exe_name = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    QStringList paths;
    for (const FileChange &c : p.changes)
        paths << c.path;
    // The whole list is compared, so an extra path, such as one from user data, would fail here
    // too.
    QCOMPARE(paths, (QStringList{"app_version.json", exe_name, "更新说明.txt"}));
    QVERIFY(p.changes.at(0).replaces);
    QVERIFY(!p.changes.at(1).replaces);
    QVERIFY(!QFileInfo::exists(p.extract_dir + "/config")); // removed from the extraction folder
    QCOMPARE(read_file(p.extract_dir + "/" + exe_name), read_file(QCoreApplication::applicationFilePath()));
    // The bit must survive unpacking, or the replaced program couldn't be started again.
    QVERIFY(QFileInfo(p.extract_dir + "/" + exe_name).permissions() & QFile::ExeOwner);
    // After a success the working folder stays for the caller to use and remove; after a refusal
    // nothing is left, as the tampered case checks.
    QVERIFY(QDir(p.work_dir).removeRecursively());
}

// The record alone can't show the swap. The mismatch appears when the downloaded file is compared
// with the signed hash, and the program folder must still be untouched at that point.
void TestUpdateFlow::prepare_refuses_tampered_package()
{
    publish("tampered");
    QTemporaryDir program, temp;
    HttpRequest r =
        HttpRequest::get(QUrl(m_server->base_url() + "/updates/version.json"), HttpCaller::CmsList, 10000);
    r.expect_json = true;
    const VersionRecord rec = VersionRecord::from_json(http_fetch_blocking(r).json);
    // The record itself is intact and signed; the package is not the one signed.
    QVERIFY(check_release(rec, VEXLO_BUILTIN_VERSION_CODE,
                          trusted_update_keys(QJsonValue(), m_release_key.toLocal8Bit()))
                .ok);
    const UpdatePreparation p = prepare_update({rec.direct_url, rec.sha256, program.path(), temp.path()});
    QVERIFY(!p.ok);
    QVERIFY2(p.error.startsWith("更新包校验失败"), qPrintable(p.error));
    QVERIFY(QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()); // nothing left
    QVERIFY(QDir(program.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// Follows the dialog from the first click to the start of the helper, then plays the restarted
// program reading the note. The fake platform records the start request, so no helper runs and no
// program file changes.
void TestUpdateFlow::dialog_one_click_to_confirm()
{
    publish("newer");
    TestBox box;
    platform::FakePlatform fake;
    platform::set_current(&fake);
    HttpRequest r =
        HttpRequest::get(QUrl(m_server->base_url() + "/updates/version.json"), HttpCaller::CmsList, 10000);
    r.expect_json = true;
    const QJsonObject record = http_fetch_blocking(r).json;
    QWidget parent;
    // The dialog deletes itself after closing. QPointer then turns null, which the wait further
    // down uses to see that it is gone.
    QPointer<QDialog> dlg = show_update_dialog(&parent, record, box.path());
    auto *one_click = dlg->findChild<QPushButton *>("UpdateOneClick");
    auto *confirm = dlg->findChild<QPushButton *>("UpdateConfirm");
    auto *status = dlg->findChild<QLabel *>("UpdateStatus");
    QVERIFY(one_click->isEnabled());
    QVERIFY(confirm->isHidden());
    one_click->click();
    // click() runs its handler before returning, so both buttons are already locked here, before
    // the download can make progress. This prevents a second download from starting alongside the
    // first.
    QVERIFY(!one_click->isEnabled());
    QVERIFY(!dlg->findChild<QPushButton *>("UpdateManual")->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(!confirm->isHidden(), 60000);
    QCOMPARE(status->text(), QString("下载完成，以下文件将被替换（对这些文件的本地改动会丢失）："));
    const QString list = dlg->findChild<QPlainTextEdit *>("UpdateFileList")->toPlainText();
    // Either word is right: it depends on whether the folder this test runs from already has an
    // app_version.json.
    QVERIFY2(list.contains("新增  app_version.json") || list.contains("替换  app_version.json"),
             qPrintable(list));
    QVERIFY(list.contains("  更新说明.txt"));
    QVERIFY(!list.contains("config/"));
    QVERIFY(one_click->isHidden());

    int quits = 0;
    // Confirming asks the program to quit, which would end the test run. The replacement counts
    // the request instead, and is reset below because it refers to a local variable.
    update_quit_handler() = [&quits] { ++quits; };
    confirm->click();
    QCOMPARE(quits, 1);
    update_quit_handler() = nullptr;
    // The helper is our own executable, copied into the update's working folder, started with an
    // argument list that names the running process, the folders and the program to restart.
    QCOMPARE(fake.started.size(), 1);
    const auto &s = fake.started.first();
    QVERIFY(s.program.contains("/vexlo-update-"));
    // The helper runs from a copy, so it isn't executing the very file it has to replace.
    QVERIFY(s.program.endsWith("/helper/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName()));
    QCOMPARE(read_file(s.program), read_file(QCoreApplication::applicationFilePath()));
    QCOMPARE(s.args.first(), QString(UPDATE_HELPER_ARG));
    // Each value is the argument after its flag. If a flag were absent, indexOf would give -1 and
    // the lookup would land on argument 0, the helper's mode word, so the comparison would fail
    // rather than read out of range.
    QCOMPARE(s.args.at(s.args.indexOf("--pid") + 1), QString::number(QCoreApplication::applicationPid()));
    QCOMPARE(s.args.at(s.args.indexOf("--target") + 1), get_exe_dir());
    QCOMPARE(s.args.at(s.args.indexOf("--restart") + 1), executable_path());
    QCOMPARE(s.args.at(s.args.indexOf("--box") + 1), box.path());
    const QString source = s.args.at(s.args.indexOf("--source") + 1);
    QVERIFY(QFileInfo::exists(source + "/app_version.json"));
    QTRY_VERIFY(dlg.isNull()); // closed; the prepared folder is kept for the helper
    QVERIFY(QFileInfo::exists(source + "/app_version.json"));
    QVERIFY(QFileInfo::exists(update_pending_path(box.path())));
    // The note carries the new version's change log for the restarted program.
    QCOMPARE(read_json_file(update_pending_path(box.path())).value.toObject().value("changelog").toString(),
             record.value("changelog").toString());
    QVERIFY(!record.value("changelog").toString().isEmpty());
    // With the fake platform no helper will use or clear this folder, so the test removes it.
    QVERIFY(QDir(s.working_dir).removeRecursively());

    // The restarted program reads the note: the version did not change here, so it says so.
    const QString report = finished_update_report(box.path());
    QVERIFY2(report.startsWith("更新未完成"), qPrintable(report));
    QVERIFY(!QFileInfo::exists(update_pending_path(box.path())));
    QVERIFY(read_file(update_log_path(box.path())).contains("版本仍是"));
    QVERIFY(finished_update_report(box.path()).isEmpty());
    // The fake is a local object, so it has to be unregistered before it goes out of scope.
    platform::set_current(nullptr);
}

// After the restart: the update took effect, so its change log is shown once, as text (the server's
// markup does not become rich text and loads nothing); the note is gone after one reading.
void TestUpdateFlow::finished_update_shows_its_change_log_once()
{
    TestBox box;
    const QString changelog = "<p>修复<b>下载</b>问题</p><img src=\"/etc/hostname\"><script>x()</script>";
    // The note names the version that is already running, which is how an update that took effect
    // looks after the restart.
    QVERIFY(write_json_file(update_pending_path(box.path()),
                            QJsonObject{{"to_version", app_version(box.path())},
                                        {"to_version_code", app_version_code(box.path())},
                                        {"changelog", changelog}}));
    const FinishedUpdate finished = read_finished_update(box.path());
    QVERIFY(finished.took_effect);
    QVERIFY(!finished.rollback);
    QCOMPARE(finished.message, QString("已更新到 v%1").arg(app_version(box.path())));
    QCOMPARE(finished.changelog, changelog);
    QVERIFY(read_finished_update(box.path()).message.isEmpty());

    QWidget parent;
    QPointer<QDialog> dlg = show_update_finished_dialog(&parent, finished.message, finished.changelog);
    QVERIFY(dlg->isVisible());
    QVERIFY(!dlg->isModal());
    const QString shown = dlg->findChild<QPlainTextEdit *>("UpdateFinishedChangelog")->toPlainText();
    // Tags vanish without leaving gaps, so the bold word joins its neighbours. The script's
    // content must go as well, not just its tags.
    QVERIFY2(shown.contains("修复下载问题"), qPrintable(shown));
    QVERIFY2(!shown.contains('<') && !shown.contains("x()"), qPrintable(shown));
    QVERIFY(dlg->findChild<QLabel *>("UpdateFinishedTitle")->text().contains(finished.message));
    dlg->findChild<QPushButton *>("UpdateFinishedOk")->click();
    QTRY_VERIFY(dlg.isNull());
}

// The two refusals come at different moments: an unsigned record is turned down when the dialog
// opens, a tampered package after its download. Manual download stays available in both.
void TestUpdateFlow::dialog_refuses_unsigned_and_tampered()
{
    TestBox box;
    platform::FakePlatform fake;
    platform::set_current(&fake);
    QWidget parent;
    // One request object serves both fetches. Each is sent right after its publish, so it returns
    // the matching record.
    HttpRequest r =
        HttpRequest::get(QUrl(m_server->base_url() + "/updates/version.json"), HttpCaller::CmsList, 10000);
    r.expect_json = true;

    publish("unsigned");
    QDialog *dlg = show_update_dialog(&parent, http_fetch_blocking(r).json, box.path());
    QVERIFY(!dlg->findChild<QPushButton *>("UpdateOneClick")->isEnabled());
    QVERIFY(dlg->findChild<QPushButton *>("UpdateManual")->isEnabled());
    QVERIFY(dlg->findChild<QLabel *>("UpdateStatus")->text().contains("没有可信的签名"));
    dlg->close();

    publish("tampered");
    dlg = show_update_dialog(&parent, http_fetch_blocking(r).json, box.path());
    auto *one_click = dlg->findChild<QPushButton *>("UpdateOneClick");
    auto *status = dlg->findChild<QLabel *>("UpdateStatus");
    // The record is properly signed, so the dialog has no ground to refuse before the file has
    // arrived.
    QVERIFY(one_click->isEnabled());
    one_click->click();
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("下载失败: "), 60000);
    QCOMPARE(status->text(),
             QString("下载失败: 更新包校验失败：文件与签名记录不符（可能已被篡改）。请使用“手动下载”。"));
    QVERIFY(one_click->isEnabled()); // a new try is possible, and the manual download too
    QVERIFY(dlg->findChild<QPushButton *>("UpdateManual")->isEnabled());
    QVERIFY(dlg->findChild<QPushButton *>("UpdateConfirm")->isHidden());
    dlg->close();
    // Neither refusal may get as far as starting the helper.
    QVERIFY(fake.started.isEmpty());
    platform::set_current(nullptr);
}

// The skip is stored by version code, not by version text, and reaches the settings file at once.
// The record has no signature, so skipping doesn't depend on whether one-click update is possible.
void TestUpdateFlow::skip_this_version_is_stored()
{
    TestBox box;
    QWidget parent;
    QDialog *dlg =
        show_update_dialog(&parent, QJsonObject{{"version", "2.0"}, {"version_code", 200}}, box.path());
    dlg->findChild<QPushButton *>("UpdateSkip")->click();
    QCOMPARE(ConfigManager::instance().value(SKIPPED_VERSION_KEY).toInt(), 200);
    QVERIFY(read_file(box.file("config/settings.json")).contains("\"update_skipped_version_code\": 200"));
    // A forced update has neither "暂不更新" nor "跳过此版本".
    QDialog *forced = show_update_dialog(&parent, QJsonObject{{"version_code", 201}, {"force_update", true}});
    QVERIFY(!forced->findChild<QPushButton *>("UpdateSkip"));
    QVERIFY(!forced->findChild<QPushButton *>("UpdateLater"));
}

void TestUpdateFlow::helper_copy_restores_on_failure_data()
{
    // Copy order: a.txt (replaces), b.txt (new), c.txt (replaces), d.txt (replaces), sub/new/e.txt (new
    // in a new folder). A failure at any of them leaves the old files.
    QTest::addColumn<QString>("failing");
    // How many files are attempted up to and including the failing one. New files count too: c.txt
    // is third because b.txt comes before it.
    QTest::addColumn<int>("position");
    QTest::newRow("third file") << "c.txt" << 3;
    QTest::newRow("first file") << "a.txt" << 1;
    QTest::newRow("last file, in a new folder") << "sub/new/e.txt" << 5;
}

void TestUpdateFlow::helper_copy_restores_on_failure()
{
    QFETCH(QString, failing);
    QFETCH(int, position);
    QTemporaryDir source, target, work;
    for (const char *name : {"a.txt", "c.txt", "d.txt"})
        write_file(target.path() + "/" + name, QByteArray("old ") + name);
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt", "sub/new/e.txt"})
        write_file(source.path() + "/" + name, QByteArray("new ") + name);
    // This file is not in the package, so neither the copy nor the restore may touch it.
    write_file(target.path() + "/keep.txt", "untouched");
    QStringList log;
    int calls = 0;
    ApplyOptions options;
    options.log = [&log](const QString &l) { log << l; };
    // Called with each file's relative path before it counts as copied. An empty answer lets the
    // copy go on; other text is taken as that file's error.
    options.fault = [&](const QString &rel) {
        ++calls;
        return rel == failing ? QStringLiteral("磁盘已满（测试）") : QString();
    };
    const ApplyOutcome o = apply_update_files(source.path(), target.path(), work.path() + "/backup", options);
    QVERIFY(!o.ok);
    QVERIFY(o.error.contains(failing));
    // The first failure ends the copying: with c.txt failing there are 3 calls, and d.txt and
    // sub/new/e.txt are not attempted.
    QCOMPARE(calls, position);
    for (const char *name : {"a.txt", "c.txt", "d.txt"})
        QCOMPARE(read_file(target.path() + "/" + name), QByteArray("old ") + name);
    QVERIFY(!QFileInfo::exists(target.path() + "/b.txt")); // new files are removed again
    QVERIFY(!QFileInfo::exists(target.path() + "/sub"));   // and the folders made for them
    QCOMPARE(read_file(target.path() + "/keep.txt"), QByteArray("untouched"));
    // Exactly a.txt, c.txt, d.txt and keep.txt, so no temporary copy is left beside them either.
    QCOMPARE(QDir(target.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size(), 4);
    // The new copies are written beside their targets before any is renamed: a failed copy leaves
    // the program folder as it was, and neither the journal nor a backup stays behind.
    QVERIFY(log.join('\n').contains("程序文件未改动"));
    QVERIFY(!QFileInfo::exists(update_journal_path(work.path())));
    QVERIFY(!QFileInfo::exists(work.path() + "/backup"));
}

// The package holds four files, but two lie in user data folders (config and 用户图标). Those are
// neither overwritten nor created, which leaves 2 copied: vexlo and lib/deep/libx.so.
void TestUpdateFlow::helper_copy_keeps_user_data_and_exec_bit()
{
    QTemporaryDir source, target, work;
    write_file(source.path() + "/vexlo", "#!/bin/sh\n");
    QFile::setPermissions(source.path() + "/vexlo", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    write_file(source.path() + "/config/settings.json", "{\"from\": \"package\"}");
    write_file(source.path() + "/用户图标/x.png", "package");
    write_file(source.path() + "/lib/deep/libx.so", "new lib");
    write_file(target.path() + "/vexlo", "old");
    write_file(target.path() + "/config/settings.json", "{\"mine\": true}");
    // Empty options are allowed: without a log or fault function the copy runs normally.
    const ApplyOutcome o = apply_update_files(source.path(), target.path(), work.path() + "/backup", {});
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.copied, 2);
    QCOMPARE(read_file(target.path() + "/vexlo"), QByteArray("#!/bin/sh\n"));
    QVERIFY(QFileInfo(target.path() + "/vexlo").permissions() & QFile::ExeOwner);
    QCOMPARE(read_file(target.path() + "/lib/deep/libx.so"), QByteArray("new lib"));
    QCOMPARE(read_file(target.path() + "/config/settings.json"), QByteArray("{\"mine\": true}"));
    QVERIFY(!QFileInfo::exists(target.path() + "/用户图标"));
    // After a success the backup is kept, with the old files below files/ under their relative
    // paths. After a failed copy it is removed.
    QCOMPARE(read_file(work.path() + "/backup/files/vexlo"), QByteArray("old"));
}

void TestUpdateFlow::wait_for_process_end_waits()
{
    QProcess sleeper;
    // Sleeps far longer than the 300 ms wait below, so that wait must run out and return false
    // while the process is still alive.
    sleeper.start("sleep", {"30"});
    QVERIFY(sleeper.waitForStarted());
    QVERIFY(!wait_for_process_end(sleeper.processId(), 300));
    sleeper.kill();
    QVERIFY(sleeper.waitForFinished());
    QVERIFY(wait_for_process_end(sleeper.processId(), 3000));
}

// Supplies main() with the application object that the dialogs and the applicationFilePath() calls
// need.
QTEST_MAIN(TestUpdateFlow)
#include "tst_update_flow.moc"
