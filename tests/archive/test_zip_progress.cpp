// The progress reports of the ZIP writer: one report per stored file, counted against totals that
// match what the archive really holds under each of the writer's choices (excluded extensions, dot
// folders, excluded folders, the output inside the folder being packed, links to folders).
#include "archive/builtin_archive.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

using namespace vexlo;

namespace {

// One call of the progress callback, kept in call order. The first of each pair is the running
// count and the second the total announced with it.
struct Report
{
    int files, total_files;
    qint64 bytes, total_bytes;
};

// Creates missing parent folders first. QVERIFY expands to a plain return, so the helper must
// return void, and a failed open leaves only this helper while the test goes on.
void put(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// Files and their bytes as stored in the archive, read back with libarchive.
bool stored_files(const QString &zip, int *files, qint64 *bytes)
{
    // The counts are added to the caller's variables, so both must start at zero.
    archive *a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(zip).constData(), 10240) != ARCHIVE_OK) {
        archive_read_free(a);
        return false;
    }
    // The entry belongs to the reader and is reused by each header read, so it must not be freed
    // or kept.
    archive_entry *e = nullptr;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        // Folder entries are passed over, which makes the count comparable with the writer's count
        // of files.
        if (archive_entry_filetype(e) == AE_IFREG) {
            ++*files;
            *bytes += archive_entry_size(e);
        }
        archive_read_data_skip(a);
    }
    archive_read_free(a);
    return true;
}

} // namespace

// Qt Test runs the slot once per row of the slot that has the same name plus "_data".
class TestZipProgress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reports_each_file_against_the_totals_data();
    void reports_each_file_against_the_totals();
    void empty_files_and_empty_folders();
};

void TestZipProgress::reports_each_file_against_the_totals_data()
{
    QTest::addColumn<QStringList>("excluded_exts");
    QTest::addColumn<bool>("skip_dot_folders");
    QTest::addColumn<bool>("exclude_cache");
    QTest::addColumn<bool>("output_inside");
    QTest::addColumn<int>("expected_files");
    // Seven files: a.txt, b.bin, tool.EXE, .hidden, c1, c2 and single.exe. Only .git/config is
    // left out, since a dot file outside a dot folder still counts.
    QTest::newRow("defaults") << QStringList() << true << false << false << 7;
    // tool.EXE goes despite its upper case, while single.exe stays because it is named directly: 7
    // - 1 = 6. The older out.zip must not raise the count.
    QTest::newRow("excluded extension, output inside the folder")
        << QStringList{".exe"} << true << false << true << 6;
    // .git/config joins the seven default files.
    QTest::newRow("dot folders kept") << QStringList() << false << false << false << 8;
    // c1 and c2 go with their folder: 7 - 2 = 5.
    QTest::newRow("excluded folder") << QStringList() << true << true << false << 5;
}

void TestZipProgress::reports_each_file_against_the_totals()
{
    QFETCH(QStringList, excluded_exts);
    QFETCH(bool, skip_dot_folders);
    QFETCH(bool, exclude_cache);
    QFETCH(bool, output_inside);
    QFETCH(int, expected_files);

    QTemporaryDir base;
    const QString src = base.filePath("数据");
    put(src + "/a.txt", "a");
    put(src + "/sub/b.bin", QByteArray(150000, 'b'));
    put(src + "/sub/tool.EXE", "MZ");
    put(src + "/sub/.hidden", "hidden file, kept");
    put(src + "/.git/config", "in a dot folder");
    put(src + "/cache/c1", QByteArray(3000, 'c'));
    put(src + "/cache/c2", QByteArray(5000, 'c'));
    QDir().mkpath(src + "/empty");
    // If the link were followed, the three files of sub would be stored twice and the count would
    // be too high.
    QVERIFY(QFile::link(src + "/sub", src + "/loop")); // a link to a folder is not followed
    put(base.filePath("single.exe"), "a single file is stored whatever its extension");
    const QString out = output_inside ? src + "/out.zip" : base.filePath("out.zip");
    if (output_inside)
        put(out, "an older archive of the same name, replaced and never stored in itself");

    ZipWriteOptions opt;
    opt.excluded_exts = excluded_exts;
    opt.skip_dot_folders = skip_dot_folders;
    if (exclude_cache)
        opt.excluded_dirs = QStringList{src + "/cache"};
    QList<Report> reports;
    // The list is captured by reference, so it must outlive every write that uses these options.
    opt.progress = [&reports](int files, int total_files, qint64 bytes, qint64 total_bytes) {
        reports.append({files, total_files, bytes, total_bytes});
    };
    const ZipWriteResult w = write_zip(out, {src, base.filePath("single.exe")}, opt);
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(w.files, expected_files);

    int files = 0;
    qint64 bytes = 0;
    // The expected totals come from the finished archive, not from the writer's own result, so a
    // wrong total cannot confirm itself.
    QVERIFY(stored_files(out, &files, &bytes));
    QCOMPARE(files, expected_files);
    QCOMPARE(reports.size(), files);
    // Totals must be right from the first report on, not grow along the way. In the defaults row
    // every report carries 7 files and 158066 bytes, while the running count goes from 1 to 7.
    for (int i = 0; i < reports.size(); ++i) {
        const Report &r = reports.at(i);
        QCOMPARE(r.files, i + 1);
        QCOMPARE(r.total_files, files);
        QCOMPARE(r.total_bytes, bytes);
        QVERIFY(r.bytes <= r.total_bytes);
        if (i > 0)
            QVERIFY(r.bytes >= reports.at(i - 1).bytes);
    }
    QCOMPARE(reports.last().bytes, bytes);
}

void TestZipProgress::empty_files_and_empty_folders()
{
    QTemporaryDir base;
    put(base.filePath("src/a"), {});
    put(base.filePath("src/sub/b"), {});
    QDir().mkpath(base.filePath("only_folders/x/y"));
    QList<Report> reports;
    ZipWriteOptions opt;
    // The same options serve both writes below, so the list has to be cleared between them.
    opt.progress = [&reports](int files, int total_files, qint64 bytes, qint64 total_bytes) {
        reports.append({files, total_files, bytes, total_bytes});
    };

    ZipWriteResult w = write_zip(base.filePath("empty_files.zip"), {base.filePath("src")}, opt);
    QVERIFY2(w.ok, qPrintable(w.error));
    QCOMPARE(reports.size(), 2);
    QCOMPARE(reports.last().files, 2);
    QCOMPARE(reports.last().total_files, 2);
    // A byte total of zero is legal while files are still reported, so a consumer that divides by
    // it needs a guard.
    QCOMPARE(reports.last().total_bytes, qint64(0));

    reports.clear();
    // An input holding nothing but folders is a success, not an error, and the callback is never
    // called.
    w = write_zip(base.filePath("folders.zip"), {base.filePath("only_folders")}, opt);
    QVERIFY2(w.ok, qPrintable(w.error));
    QVERIFY(reports.isEmpty()); // no file stored, nothing to report
}

QTEST_GUILESS_MAIN(TestZipProgress)
#include "test_zip_progress.moc"
