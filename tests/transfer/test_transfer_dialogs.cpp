// The export dialog and the import preview dialog driven as a user would: the work runs on worker
// threads, the preview shows what the archive holds, "合并" applies it, a bad archive is refused,
// trust settings of the file are named as left out and only ticked server addresses are taken.
#include "core/json_file.h"
#include "transfer/transfer_dialogs.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace vexlo;

// Each slot builds its own folders, drives the dialogs through their widgets, and then waits up to
// 20 seconds for a signal count or a widget state, because results come back through the event
// loop. The slots share no members, so none depends on another having run. Data goes from a source
// folder into a zip, from the zip into the preview by start_inspection(), and on into a target
// folder by the merge button.
class TestTransferDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void export_then_import_by_the_dialogs();
    void bad_archive_is_refused_in_the_preview();
    void preview_offers_server_addresses_and_never_trust();
};

void TestTransferDialogs::export_then_import_by_the_dialogs()
{
    // Declared first so that it is destroyed last: the folder is removed only after the dialogs
    // and files that use it are gone.
    QTemporaryDir tmp;
    const QString box = tmp.path() + QStringLiteral("/box");
    QVERIFY(QDir().mkpath(box + QStringLiteral("/config")));
    // One item holding one bookmark, so the preview has exactly one bookmark to count further
    // down.
    QVERIFY(write_json_file(
        box + QStringLiteral("/config/nav_items.json"),
        QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("c1")},
                               {QStringLiteral("bookmarks"),
                                QJsonArray{QJsonObject{{QStringLiteral("id"), QStringLiteral("b1")}}}}}}));
    QVERIFY(QDir().mkpath(box + QStringLiteral("/用户音乐")));
    QFile song(box + QStringLiteral("/用户音乐/歌.mp3"));
    QVERIFY(song.open(QIODevice::WriteOnly));
    song.write("la la la");
    song.close();

    ExportDialog exp(box);
    const QString zip = tmp.path() + QStringLiteral("/out.zip");
    exp.path_edit()->setText(zip);
    // Caches must be left out unless the user ticks the box, so the default is checked before
    // anything starts.
    QVERIFY(!exp.caches_box()->isChecked());
    // The spy is attached before start(), otherwise an early finish could be missed. Argument 0 of
    // the signal is the success flag and argument 1 the text printed if the check fails.
    QSignalSpy exported(&exp, &ExportDialog::finished_export);
    exp.start();
    QTRY_COMPARE_WITH_TIMEOUT(exported.count(), 1, 20000);
    QVERIFY2(exported.at(0).at(0).toBool(), qPrintable(exported.at(0).at(1).toString()));
    QVERIFY(QFileInfo::exists(zip));

    // This folder is not created here, so the import has to cope with a target that does not exist
    // yet.
    const QString fresh = tmp.path() + QStringLiteral("/fresh");
    // The callback captures this counter by reference, so it has to be declared before the dialog
    // in order to outlive it.
    int imported_calls = 0;
    ImportPreviewDialog dlg(fresh, zip, [&imported_calls] { ++imported_calls; });
    QVERIFY(!dlg.merge_button()->isEnabled());
    dlg.start_inspection();
    // The merge button starts disabled, so its becoming enabled serves as the sign that the
    // inspection has succeeded.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.merge_button()->isEnabled(), 20000);
    QVERIFY(dlg.replace_button()->isEnabled());
    // The label and the bold 1 are looked for separately; their position relative to each other is
    // not checked.
    const QString summary = dlg.summary_label()->text();
    QVERIFY2(summary.contains(QStringLiteral("书签")) && summary.contains(QStringLiteral("<b>1</b>")),
             qPrintable(summary));
    QSignalSpy done(&dlg, &ImportPreviewDialog::finished_import);
    dlg.merge_button()->click();
    // click() runs the connected handler before it returns, so the button must already be off
    // here. This keeps a second click from starting another import while the first is running.
    QVERIFY(!dlg.merge_button()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QVERIFY2(done.at(0).at(0).toBool(), qPrintable(done.at(0).at(1).toString()));
    // The callback must have run by the time finished_import is seen, and only once.
    QCOMPARE(imported_calls, 1);
    QFile copied(fresh + QStringLiteral("/用户音乐/歌.mp3"));
    QVERIFY(copied.open(QIODevice::ReadOnly));
    QCOMPARE(copied.readAll(), QByteArray("la la la"));
    QVERIFY(!dlg.merge_button()->isEnabled()); // applied once only
}

void TestTransferDialogs::bad_archive_is_refused_in_the_preview()
{
    QTemporaryDir tmp;
    const QString zip = tmp.path() + QStringLiteral("/not-a-zip.zip");
    QFile f(zip);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The name ends in .zip but the content is plain text, so the refusal has to come from reading
    // the file and not from its name.
    f.write("this is not an archive");
    f.close();
    const QString box = tmp.path() + QStringLiteral("/box");
    // QFAIL records the failure and returns from the lambda only; the test body would carry on.
    ImportPreviewDialog dlg(box, zip, [] { QFAIL("nothing was imported"); });
    dlg.start_inspection();
    // The merge button stays disabled on this path, so the refusal text is what the test waits
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(dlg.summary_label()->text().contains(QStringLiteral("无法导入")), 20000);
    QVERIFY(!dlg.merge_button()->isEnabled());
    QVERIFY(!dlg.replace_button()->isEnabled());
    // The zip must still be the only entry listed: a refused archive leaves neither the target
    // folder nor a visible working folder beside it.
    QCOMPARE(QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("not-a-zip.zip")});
}

void TestTransferDialogs::preview_offers_server_addresses_and_never_trust()
{
    QTemporaryDir tmp;
    const QString src = tmp.path() + QStringLiteral("/src");
    QVERIFY(QDir().mkpath(src + QStringLiteral("/config")));
    // Two keys name trust files and two hold server addresses. The first pair must be dropped, the
    // second pair offered for choice.
    QVERIFY(write_json_file(
        src + QStringLiteral("/config/settings.json"),
        QJsonObject{{QStringLiteral("update_trusted_keys"), QStringLiteral("用户文本/attacker.pem")},
                    {QStringLiteral("extra_ca_file"), QStringLiteral("用户文本/attacker-ca.pem")},
                    {QStringLiteral("product_base"), QStringLiteral("https://product.attacker.example")},
                    {QStringLiteral("content_base"), QStringLiteral("https://content.new.example")}}));
    const QString zip = tmp.path() + QStringLiteral("/s.zip");
    QVERIFY(export_data(src, zip).ok);
    const QString box = tmp.path() + QStringLiteral("/box");
    QVERIFY(QDir().mkpath(box + QStringLiteral("/config")));
    // Both addresses differ from those in the archive, so both count as changed and two rows are
    // expected.
    QVERIFY(write_json_file(
        box + QStringLiteral("/config/settings.json"),
        QJsonObject{{QStringLiteral("product_base"), QStringLiteral("https://product.mine")},
                    {QStringLiteral("content_base"), QStringLiteral("https://content.mine")}}));

    ImportPreviewDialog dlg(box, zip, [] {});
    dlg.start_inspection();
    QTRY_VERIFY_WITH_TIMEOUT(dlg.merge_button()->isEnabled(), 20000);
    QVERIFY2(dlg.summary_label()->text().contains(
                 QStringLiteral("已忽略：更新签名密钥、证书颁发机构（出于安全考虑从不导入）")),
             qPrintable(dlg.summary_label()->text()));
    // One unticked box per changed address, the two addresses side by side in its row.
    const QList<QCheckBox *> boxes = dlg.server_boxes();
    // The size is checked before at(1) is used below, which would assert on a shorter list.
    QCOMPARE(boxes.size(), 2);
    QStringList keys;
    for (QCheckBox *b : boxes) {
        // The object name of a box carries the settings key it stands for, which is how a row is
        // tied to its address.
        keys << b->objectName();
        QVERIFY(!b->isChecked());
        QVERIFY(b->isEnabled());
    }
    // The order matters as well: content_base at index 1 is what the later steps rely on.
    QCOMPARE(keys, (QStringList{QStringLiteral("product_base"), QStringLiteral("content_base")}));
    QStringList shown;
    // The labels are found through the parent of the box, so each row needs a parent widget of its
    // own for this to read one row only.
    for (QLabel *l : boxes.at(1)->parentWidget()->findChildren<QLabel *>())
        shown << l->text();
    QVERIFY2(shown.contains(QStringLiteral("https://content.mine")) &&
                 shown.contains(QStringLiteral("https://content.new.example")),
             qPrintable(shown.join(QLatin1Char(' '))));

    boxes.at(1)->setChecked(true); // the content server only
    QSignalSpy done(&dlg, &ImportPreviewDialog::finished_import);
    dlg.merge_button()->click();
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 20000);
    QVERIFY2(done.at(0).at(0).toBool(), qPrintable(done.at(0).at(1).toString()));
    const QJsonObject after = read_json_file(box + QStringLiteral("/config/settings.json")).value.toObject();
    QCOMPARE(after.value(QStringLiteral("content_base")).toString(),
             QStringLiteral("https://content.new.example"));
    // The unticked address keeps the value the target already had, although the archive carried
    // another.
    QCOMPARE(after.value(QStringLiteral("product_base")).toString(), QStringLiteral("https://product.mine"));
    QVERIFY(!after.contains(QStringLiteral("update_trusted_keys")));
    QVERIFY(!after.contains(QStringLiteral("extra_ca_file")));
}

QTEST_MAIN(TestTransferDialogs)
#include "test_transfer_dialogs.moc"
