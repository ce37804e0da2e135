// Resumable downloads against the stand-in (resume, restart, truncation, HTTP errors, catalog size
// and hash), cancellation and stall retries against a stalling server, staged extraction with the
// built-in reader and 7-Zip, refusal of escaping entries, and the whole install sequence.
#include "software/software_install.h"

#include "net/http_client.h"
#include "stall_server.h"
#ifdef VEXLO_HAVE_STANDIN
#include "standin_process.h"
#endif

#include <archive.h>
#include <archive_entry.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace vexlo;

namespace {

QByteArray read_all(const QString &path)
{
    QFile f(path);
    // A file that cannot be opened reads as empty, so tests that must tell missing from empty ask
    // QFile::exists as well.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns a result instead of using QVERIFY itself, so that a QVERIFY around the call ends the
// test and not just this helper.
bool write_all(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write, for example on a full disk, counts as a failure too.
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// One member of a test archive. When link is set, data is ignored and no content is written.
struct Entry
{
    QByteArray name;
    QByteArray data;
    QByteArray link; // symbolic link target when set
};

// Archives with any entry names, including ones our own writer would never produce.
bool make_archive(const QString &path, const QList<Entry> &entries, bool tar)
{
    struct archive *a = archive_write_new();
    // The format has to be chosen before the archive is opened, because opening already prepares
    // the output for it.
    if (tar)
        archive_write_set_format_pax_restricted(a);
    else
        archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const Entry &e : entries) {
        struct archive_entry *en = archive_entry_new();
        // The name is stored byte for byte, so "..", a leading slash or backslashes reach the
        // extractor unchanged.
        archive_entry_set_pathname(en, e.name.constData());
        if (!e.link.isEmpty()) {
            archive_entry_set_filetype(en, AE_IFLNK);
            archive_entry_set_symlink(en, e.link.constData());
            archive_entry_set_perm(en, 0777);
        } else {
            archive_entry_set_filetype(en, AE_IFREG);
            archive_entry_set_perm(en, 0644);
            // The size must be known before the header is written: the header records it, and
            // libarchive cuts off data beyond it.
            archive_entry_set_size(en, e.data.size());
        }
        archive_write_header(a, en);
        if (e.link.isEmpty())
            archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size()));
        archive_entry_free(en);
    }
    // Closing writes the end of the archive, such as the ZIP directory, so it has to come before
    // the size is read below.
    archive_write_close(a);
    archive_write_free(a);
    return QFileInfo(path).size() > 0;
}

} // namespace

class TestSoftwareDownload : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void resume_and_restart_data();
    void resume_and_restart();
    void failures_are_not_complete_data();
    void failures_are_not_complete();
    void catalog_integrity_data();
    void catalog_integrity();
    void cancel_keeps_resumable_part();
    void stalled_attempt_is_retried_with_resume();
    void worker_gone_mid_download();
    void extract_into_folder_keeps_user_files();
    void escaping_entries_are_confined_data();
    void escaping_entries_are_confined();
    void seven_zip_extraction();
    void unsupported_format();
    void install_from_catalog_entry();

private:
#ifdef VEXLO_HAVE_STANDIN
    std::unique_ptr<StandinProcess> start_standin(const QStringList &faults);
    // Lives as long as the test object, because the other tests use its address, its data folder
    // and its certificate authority.
    std::unique_ptr<StandinProcess> m_standin;
#endif
    QByteArray m_zip; // demo_note.zip as served
    QString m_zip_url;
};

#ifdef VEXLO_HAVE_STANDIN
// Needs m_standin to be running, since the new process uses its data folder. Each fault has the
// form path:fault, for example "/downloads/demo_note.zip:status=404", and becomes one --fault
// option. Returns null if the process does not start; otherwise the caller owns it, and it has to
// outlive the download.
std::unique_ptr<StandinProcess> TestSoftwareDownload::start_standin(const QStringList &faults)
{
    QStringList args;
    for (const QString &f : faults)
        args << QStringLiteral("--fault") << f;
    // Shares the data folder (and with it the certificate authority and the packages).
    auto s = std::make_unique<StandinProcess>(args, m_standin->data_dir());
    if (!s->start())
        return nullptr;
    return s;
}
#endif

void TestSoftwareDownload::initTestCase()
{
#ifndef VEXLO_HAVE_STANDIN
    QSKIP("the stand-in is not built");
#else
    m_standin = std::make_unique<StandinProcess>();
    QVERIFY2(m_standin->start(), qPrintable(m_standin->error()));
    QVERIFY(set_extra_ca_file(m_standin->ca_path()));
    m_zip_url = m_standin->base_url() + QStringLiteral("/downloads/demo_note.zip");
    // The reference copy is fetched with the plain HTTP client and not with download_file, so the
    // code under test does not supply its own expected result.
    const HttpResult r = http_fetch_blocking(HttpRequest::get(QUrl(m_zip_url), HttpCaller::Catalog, 15000));
    QVERIFY2(r.ok, qPrintable(r.error));
    m_zip = r.body;
    // The rows below use prefixes of 100 bytes and a cut at 120 bytes, which only make sense if
    // the real file is longer.
    QVERIFY(m_zip.size() > 200);
#endif
}

// A ".part" file of `prefix` bytes is there before the download starts.
void TestSoftwareDownload::resume_and_restart_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("prefix");
    QTest::addColumn<bool>("garbage"); // the prefix is not the file's start
    QTest::newRow("fresh") << QString() << 0 << false;
    QTest::newRow("resume with 206") << QString() << 100 << false;
    // The prefix is 100 letters G. If the full answer were appended to it, the file would begin
    // with them; only a restart from zero gives the real content.
    QTest::newRow("200 to a Range restarts the file") << QStringLiteral("norange") << 100 << true;
}

void TestSoftwareDownload::resume_and_restart()
{
#ifdef VEXLO_HAVE_STANDIN
    QFETCH(QString, fault);
    QFETCH(int, prefix);
    QFETCH(bool, garbage);
    std::unique_ptr<StandinProcess> faulty;
    QString url = m_zip_url;
    if (!fault.isEmpty()) {
        faulty = start_standin({QStringLiteral("/downloads/demo_note.zip:") + fault});
        QVERIFY(faulty);
        url = faulty->base_url() + QStringLiteral("/downloads/demo_note.zip");
    }
    QTemporaryDir tmp;
    DownloadRequest req;
    req.url = url;
    // The folder "sub" does not exist yet, so the download has to create it; the file name also
    // covers non-ASCII paths.
    req.destination = tmp.path() + QStringLiteral("/sub/演示.zip");
    if (prefix > 0)
        QVERIFY(write_all(req.destination + QStringLiteral(".part"),
                          garbage ? QByteArray(prefix, 'G') : m_zip.left(prefix)));
    QList<QPair<qint64, qint64>> seen;
    const DownloadOutcome o =
        download_file(req, nullptr, [&](qint64 got, qint64 total) { seen << qMakePair(got, total); });
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(o.path, req.destination);
    // Even the restart takes one request: the 200 answer already carries the whole file and is
    // used directly.
    QCOMPARE(o.requests, 1);
    QCOMPARE(read_all(req.destination), m_zip);
    // The .part file must be gone once the finished file is in place, or the next download would
    // try to resume from it.
    QVERIFY(!QFile::exists(req.destination + QStringLiteral(".part")));
    QVERIFY(!seen.isEmpty());
    // The total is the whole file: the bytes already there plus the answer's length.
    QCOMPARE(seen.last(), qMakePair(qint64(m_zip.size()), qint64(m_zip.size())));
    // A resumed download counts what is already on disk: with 100 bytes present, the first report
    // is above 100, so the progress does not jump back to the start.
    if (prefix > 0 && !garbage)
        QVERIFY(seen.first().first > prefix);
#endif
}

void TestSoftwareDownload::failures_are_not_complete_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("error_start");
    QTest::addColumn<int>("requests");
    // A cut body is worth another try, so all three attempts are used, each ending early again. An
    // HTTP error status is taken as final and costs one request.
    QTest::newRow("truncated body") << QStringLiteral("truncate=120") << QStringLiteral("下载失败：") << 3;
    QTest::newRow("404 ends at once")
        << QStringLiteral("status=404") << QStringLiteral("下载失败 HTTP 404") << 1;
    QTest::newRow("500 ends at once")
        << QStringLiteral("status=500") << QStringLiteral("下载失败 HTTP 500") << 1;
}

void TestSoftwareDownload::failures_are_not_complete()
{
#ifdef VEXLO_HAVE_STANDIN
    QFETCH(QString, fault);
    QFETCH(QString, error_start);
    QFETCH(int, requests);
    auto faulty = start_standin({QStringLiteral("/downloads/demo_note.zip:") + fault});
    QVERIFY(faulty);
    QTemporaryDir tmp;
    DownloadRequest req;
    req.url = faulty->base_url() + QStringLiteral("/downloads/demo_note.zip");
    req.destination = tmp.path() + QStringLiteral("/a.zip");
    const DownloadOutcome o = download_file(req);
    QVERIFY(!o.ok);
    // A failure must not look like a cancellation, because callers tell the two apart by this
    // flag.
    QVERIFY(!o.cancelled);
    QVERIFY2(o.error.startsWith(error_start), qPrintable(o.error));
    QCOMPARE(o.requests, requests);
    QVERIFY(!QFile::exists(req.destination));
    // Whatever arrived is kept only as a prefix of the real file, for a later resume.
    const QByteArray part = read_all(req.destination + QStringLiteral(".part"));
    QVERIFY(part.size() < m_zip.size());
    // In the 404 and 500 rows this also shows that the body of the error answer did not get into
    // the .part file.
    QCOMPARE(part, m_zip.left(part.size()));
#endif
}

void TestSoftwareDownload::catalog_integrity_data()
{
    QTest::addColumn<qint64>("size_delta"); // added to the real size; no size given when < -1000
    QTest::addColumn<bool>("hash_right");   // the catalog's hash is the real one (or none when size_delta is)
    QTest::addColumn<bool>("give_hash");
    // A ".part" is there already: -1 the complete file, N > 0 its first N bytes (or N wrong bytes).
    QTest::addColumn<int>("prefix");
    QTest::addColumn<bool>("wrong_prefix");
    QTest::addColumn<bool>("ok");
    // Only the flags that matter differ from row to row. A delta of 0 gives the true size, and
    // -2000 leaves the size out.
    QTest::newRow("size and hash right") << qint64(0) << true << true << 0 << false << true;
    QTest::newRow("size wrong") << qint64(7) << true << false << 0 << false << false;
    QTest::newRow("hash wrong") << qint64(0) << false << true << 0 << false << false;
    // The part is already the whole file, so the resume asks for bytes past its end and gets 416.
    // This has to end as success and not as an HTTP error.
    QTest::newRow("complete part, 416, size known") << qint64(0) << true << false << -1 << false << true;
    QTest::newRow("complete part, 416, nothing known")
        << qint64(-2000) << true << false << -1 << false << true;
    // The file on disk is 10 bytes longer than the catalog says. More data cannot repair that, so
    // the download fails and the part is removed.
    QTest::newRow("part longer than the catalog size")
        << qint64(-10) << true << false << -1 << false << false;
    // The hash covers the bytes already on disk as well as those of the resumed answer.
    QTest::newRow("resumed, hash right") << qint64(0) << true << true << 100 << false << true;
    QTest::newRow("complete part, 416, hash right") << qint64(0) << true << true << -1 << false << true;
    // 100 letters G followed by the true rest have exactly the right length. With no size given,
    // the hash is the only thing that can reveal the wrong start.
    QTest::newRow("resumed onto wrong bytes, no size")
        << qint64(-2000) << true << true << 100 << true << false;
}

void TestSoftwareDownload::catalog_integrity()
{
#ifdef VEXLO_HAVE_STANDIN
    QFETCH(qint64, size_delta);
    QFETCH(bool, hash_right);
    QFETCH(bool, give_hash);
    QFETCH(int, prefix);
    QFETCH(bool, wrong_prefix);
    QFETCH(bool, ok);
    QTemporaryDir tmp;
    DownloadRequest req;
    req.url = m_zip_url;
    req.destination = tmp.path() + QStringLiteral("/a.zip");
    // Separates the real deltas 0, 7 and -10 from the marker -2000, for which expected_size keeps
    // its default.
    if (size_delta > -1000)
        req.expected_size = m_zip.size() + size_delta;
    if (give_hash) {
        QByteArray data = m_zip;
        // One more byte gives a well-formed hash of different data, so the download fails on the
        // comparison and not on the form of the hash.
        if (!hash_right)
            data += 'x';
        req.expected_sha256 =
            QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
    }
    if (prefix == -1)
        QVERIFY(write_all(req.destination + QStringLiteral(".part"), m_zip));
    else if (prefix > 0)
        QVERIFY(write_all(req.destination + QStringLiteral(".part"),
                          wrong_prefix ? QByteArray(prefix, 'G') : m_zip.left(prefix)));
    const DownloadOutcome o = download_file(req);
    // The same condition holds for all rows: either the destination is the real file, or neither
    // it nor a .part exists.
    QCOMPARE(o.ok, ok);
    if (ok) {
        QCOMPARE(read_all(req.destination), m_zip);
    } else {
        QVERIFY(!QFile::exists(req.destination));
        QVERIFY2(o.error.startsWith(QStringLiteral("下载失败：")), qPrintable(o.error));
        // A file that contradicts the catalog is not kept for resuming.
        QVERIFY(!QFile::exists(req.destination + QStringLiteral(".part")));
    }
#endif
}

void TestSoftwareDownload::cancel_keeps_resumable_part()
{
    // 200002 bytes in all, of which the server sends 70000 before it goes silent.
    const QByteArray body = QByteArray("PK") + QByteArray(200000, 'z');
    StallServer server(body, 70000);
    QTemporaryDir tmp;
    DownloadRequest req;
    req.url = server.url();
    req.destination = tmp.path() + QStringLiteral("/p.zip");
    DownloadWorker worker(req);
    // The spies are attached before start(), otherwise early signals could be missed.
    QSignalSpy progress(&worker, &DownloadWorker::progress);
    QSignalSpy finished(&worker, &DownloadWorker::finished);
    worker.start();
    // Waits until every byte the server will send has been counted; cancelling earlier would make
    // the length of the .part file a matter of timing.
    QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty() && progress.last().at(0).toLongLong() == 70000, 10000);
    // The whole size, or 0 while the client has not told the length yet.
    QVERIFY(progress.last().at(1).toLongLong() == body.size() || progress.last().at(1).toLongLong() == 0);
    worker.cancel();
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 5000);
    // finished carries the path and the error text. A cancelled download has no path, and the text
    // says that it was cancelled.
    QCOMPARE(finished.first().at(0).toString(), QString());
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("已取消"));
    QVERIFY(!QFile::exists(req.destination));
    QCOMPARE(read_all(req.destination + QStringLiteral(".part")), body.left(70000));

    // The next download of the same program continues where the cancelled one stopped.
    const DownloadOutcome o = download_file(req);
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(read_all(req.destination), body);
    // The first request has no Range, and the second starts at 70000, so only the remaining 130002
    // bytes are sent again.
    QCOMPARE(server.ranges(), (QList<QByteArray>{QByteArray(), QByteArray("70000")}));
    // Lets the event loop run, so that a second finished signal still on its way would arrive and
    // be counted.
    QTest::qWait(50);
    QCOMPARE(finished.size(), 1); // exactly once
}

void TestSoftwareDownload::stalled_attempt_is_retried_with_resume()
{
    const QByteArray body(50000, 's');
    StallServer server(body, 1000);
    QTemporaryDir tmp;
    DownloadRequest req;
    req.url = server.url();
    req.destination = tmp.path() + QStringLiteral("/p.zip");
    // Short limits keep the test quick; the server never closes the connection, so only the idle
    // timeout can end the first attempt.
    req.idle_timeout_ms = 400;
    req.idle_timeout_step_ms = 100;
    QElapsedTimer t;
    t.start();
    const DownloadOutcome o = download_file(req);
    QVERIFY2(o.ok, qPrintable(o.error));
    // Request one delivers 1000 bytes and stalls; request two asks for the rest from 1000 and
    // completes the file.
    QCOMPARE(o.requests, 2);
    QCOMPARE(read_all(req.destination), body);
    QCOMPARE(server.ranges(), (QList<QByteArray>{QByteArray(), QByteArray("1000")}));
    // Shows that the second request came after the idle limit had passed and not because of some
    // earlier error.
    QVERIFY(t.elapsed() >= 400);

    // Stalling on every attempt: all attempts are used, and the error says why.
    StallServer stuck(body, 0);
    req.url = stuck.url();
    req.destination = tmp.path() + QStringLiteral("/q.zip");
    req.idle_timeout_ms = 200;
    req.idle_timeout_step_ms = 0;
    req.attempts = 2;
    const DownloadOutcome stalled = download_file(req);
    QVERIFY(!stalled.ok);
    QCOMPARE(stalled.requests, 2);
    QVERIFY2(stalled.error.contains(QStringLiteral("没有收到数据")), qPrintable(stalled.error));
}

void TestSoftwareDownload::worker_gone_mid_download()
{
    StallServer server(QByteArray(100000, 'w'), 5000);
    QTemporaryDir tmp;
    QElapsedTimer t;
    // Declared outside the block because the lambda refers to it, and it is read after the worker
    // is gone.
    bool delivered = false;
    {
        auto *worker = new DownloadWorker(server.url(), tmp.path() + QStringLiteral("/w.zip"));
        QSignalSpy progress(worker, &DownloadWorker::progress);
        // With the test object as context, a signal from another thread is queued to this one, so
        // a late delivery would only show once the event loop runs.
        connect(worker, &DownloadWorker::finished, this, [&delivered] { delivered = true; });
        worker->start();
        // The first progress signal proves that the transfer is under way; deleting the worker
        // before that would not test the interruption.
        QTRY_VERIFY_WITH_TIMEOUT(!progress.isEmpty(), 10000);
        t.start();
        delete worker; // cancels and waits for its thread
    }
    // The server would keep the connection open for as long as it runs, so a quick return shows
    // that deletion interrupts the transfer instead of waiting for data.
    QVERIFY(t.elapsed() < 3000);
    // Runs the event loop once more, so that a finished signal still in the queue would set
    // delivered.
    QTest::qWait(100);
    QVERIFY(!delivered);
}

void TestSoftwareDownload::extract_into_folder_keeps_user_files()
{
    QTemporaryDir tmp;
    const QString archive = tmp.path() + QStringLiteral("/pkg.zip");
    QVERIFY(make_archive(
        archive,
        {{"App/App.exe", "new program", {}}, {"App/说明.txt", "新版", {}}, {"App/lib/a.dll", "a", {}}},
        false));
    // The archive has a top folder of its own, which is kept, so files end up under App/App.
    const QString dest = tmp.path() + QStringLiteral("/cache/tools/App");
    // Simulates an earlier install: one file that the archive replaces and one that it does not
    // contain.
    QVERIFY(write_all(dest + QStringLiteral("/App/App.exe"), "old program"));
    QVERIFY(write_all(dest + QStringLiteral("/App/user.ini"), "mine"));
    // extract_archive returns the error text, and an empty string means success.
    QCOMPARE(extract_archive(archive, dest), QString());
    QCOMPARE(read_all(dest + QStringLiteral("/App/App.exe")), QByteArray("new program"));
    QCOMPARE(read_all(dest + QStringLiteral("/App/说明.txt")), QStringLiteral("新版").toUtf8());
    QCOMPARE(read_all(dest + QStringLiteral("/App/lib/a.dll")), QByteArray("a"));
    // A file that is not in the archive survives, so extraction merges into the folder; replacing
    // the folder as a whole would lose the user's settings.
    QCOMPARE(read_all(dest + QStringLiteral("/App/user.ini")), QByteArray("mine"));
    // No staging folder is left beside the program.
    QCOMPARE(QDir(tmp.path() + QStringLiteral("/cache/tools"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("App")});
}

void TestSoftwareDownload::escaping_entries_are_confined_data()
{
    QTest::addColumn<bool>("tar");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("link");
    QTest::addColumn<QString>("inside"); // where the entry lands inside the program folder; empty: skipped
    // Parts that are ".." are dropped, not resolved, so "../../outside.txt" becomes outside.txt in
    // the program folder.
    QTest::newRow("zip climbing") << false << QByteArray("../../outside.txt") << QByteArray()
                                  << "outside.txt";
    QTest::newRow("zip absolute") << false << QByteArray("/tmp/vexlo_outside_abs.txt") << QByteArray()
                                  << "tmp/vexlo_outside_abs.txt";
    // Backslashes count as separators as well, although Linux would accept them as ordinary
    // characters in a file name.
    QTest::newRow("zip backslash climbing")
        << false << QByteArray("..\\..\\outside.txt") << QByteArray() << "outside.txt";
    // Dropping the ".." parts leaves "a", which gives a/outside.txt. Resolving them first would
    // have removed "a" and gone on climbing.
    QTest::newRow("tar climbing") << true << QByteArray("a/../../../outside.txt") << QByteArray()
                                  << "a/outside.txt";
    // Seen from App/ inside the program folder, three steps up is the cache folder, so the link
    // points outside and has to be left out.
    QTest::newRow("tar link out") << true << QByteArray("App/out") << QByteArray("../../..") << "";
}

void TestSoftwareDownload::escaping_entries_are_confined()
{
    QFETCH(bool, tar);
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, link);
    QFETCH(QString, inside);
    QTemporaryDir tmp;
    const QString archive = tmp.path() + (tar ? QStringLiteral("/p.tar") : QStringLiteral("/p.zip"));
    // The ordinary entry comes with the odd one, which shows that one bad name does not stop the
    // rest of the archive.
    QVERIFY(make_archive(archive, {{"App/App.exe", "program", {}}, {name, "escaped", link}}, tar));
    const QString dest = tmp.path() + QStringLiteral("/cache/tools/App");
    QVERIFY(write_all(dest + QStringLiteral("/keep.txt"), "before"));
    const QString error = extract_archive(archive, dest);
    // Success is expected for every row: the odd entry is renamed or skipped, and the extraction
    // as a whole does not fail.
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Nothing was written outside the program folder; the harmless entry is there, and the odd one
    // inside it under its confined name (or not at all when it is a link that points out).
    QVERIFY(!QFile::exists(tmp.path() + QStringLiteral("/outside.txt")));
    // This is where "../../outside.txt" leads from the program folder when it is followed
    // literally.
    QVERIFY(!QFile::exists(tmp.path() + QStringLiteral("/cache/outside.txt")));
    QVERIFY(!QFile::exists(QStringLiteral("/tmp/vexlo_outside_abs.txt")));
    QCOMPARE(read_all(dest + QStringLiteral("/App/App.exe")), QByteArray("program"));
    QCOMPARE(read_all(dest + QStringLiteral("/keep.txt")), QByteArray("before"));
    if (inside.isEmpty()) {
        // Both checks are needed: exists() follows links and is false for a dangling one, so a
        // link left behind could go unnoticed.
        QVERIFY(!QFileInfo(dest + QStringLiteral("/App/out")).isSymLink());
        QVERIFY(!QFileInfo::exists(dest + QStringLiteral("/App/out")));
    } else {
        QCOMPARE(read_all(dest + QLatin1Char('/') + inside), QByteArray("escaped"));
    }
    // Hidden entries are listed too, so a leftover working folder beside the program would be
    // found whatever its name is.
    QCOMPARE(QDir(tmp.path() + QStringLiteral("/cache/tools"))
                 .entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("App")});
}

void TestSoftwareDownload::seven_zip_extraction()
{
    const QString seven = QStandardPaths::findExecutable(QStringLiteral("7zz"));
    // 7zz is also needed to create the test archive, so there is nothing to extract without it.
    if (seven.isEmpty())
        QSKIP("7zz is not installed");
    QTemporaryDir tmp;
    QVERIFY(write_all(tmp.path() + QStringLiteral("/src/Tool/Tool.exe"), "tool"));
    QVERIFY(write_all(tmp.path() + QStringLiteral("/src/Tool/数据.txt"), "data"));
    const QString archive = tmp.path() + QStringLiteral("/p.7z");
    QProcess p;
    // Makes the stored names start with Tool/ instead of with the path of the temporary folder.
    p.setWorkingDirectory(tmp.path() + QStringLiteral("/src"));
    p.start(seven, {QStringLiteral("a"), archive, QStringLiteral("Tool")});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);

    const QString dest = tmp.path() + QStringLiteral("/cache/c/Tool");
    QCOMPARE(extract_archive(archive, dest), QString());
    QCOMPARE(read_all(dest + QStringLiteral("/Tool/Tool.exe")), QByteArray("tool"));
    QCOMPARE(read_all(dest + QStringLiteral("/Tool/数据.txt")), QByteArray("data"));

    // A cut-off archive fails with 7-Zip's text and leaves the folder as it was.
    const QByteArray whole = read_all(archive);
    const QString cut = tmp.path() + QStringLiteral("/cut.7z");
    // A 7z file keeps its directory at the end, so half of the file has the right start but no
    // list of its contents.
    QVERIFY(write_all(cut, whole.left(whole.size() / 2)));
    const QString dest2 = tmp.path() + QStringLiteral("/cache/c/Cut");
    const QString error = extract_archive(cut, dest2);
    QVERIFY2(error.startsWith(QStringLiteral("7z 解压失败：")), qPrintable(error));
    // This holds whether the folder was created empty or not at all; what matters is that no
    // partial files are in it.
    QVERIFY(QDir(dest2).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestSoftwareDownload::unsupported_format()
{
    QTemporaryDir tmp;
    QVERIFY(write_all(tmp.path() + QStringLiteral("/a.exe"), "MZ"));
    // The format is chosen by the extension of the file name, and the message names the one that
    // was refused.
    QCOMPARE(extract_archive(tmp.path() + QStringLiteral("/a.exe"), tmp.path() + QStringLiteral("/d")),
             QStringLiteral("不支持的压缩格式：.exe"));
    // A damaged ZIP is caught by the reader before anything lands in the folder.
    QVERIFY(write_all(tmp.path() + QStringLiteral("/bad.zip"), "<html>502 Bad Gateway</html>"));
    const QString error =
        extract_archive(tmp.path() + QStringLiteral("/bad.zip"), tmp.path() + QStringLiteral("/d"));
    QVERIFY2(error.startsWith(QStringLiteral("zip 解压失败：")), qPrintable(error));
    QVERIFY(QDir(tmp.path() + QStringLiteral("/d"))
                .isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

void TestSoftwareDownload::install_from_catalog_entry()
{
#ifdef VEXLO_HAVE_STANDIN
    QTemporaryDir tmp;
    InstallRequest req;
    req.root = tmp.path() + QStringLiteral("/software_cache");
    req.item.name = QStringLiteral("演示记事本");
    req.item.url = m_zip_url;
    req.item.exe = QStringLiteral("DemoNote.exe");
    req.item.cat_dir = QStringLiteral("tools");
    // The item's dir decides the folder on disk, while its name is for display and may hold any
    // characters.
    req.item.dir = QStringLiteral("DemoNote");
    // With the size given, the download inside the install is checked against the catalog too.
    req.item.size = m_zip.size();
    QList<InstallPhase> phases;
    // The callback comes many times in each phase. Only changes are recorded, so going back to an
    // earlier phase would show up as a third element.
    const InstallOutcome o = install_software(req, nullptr, [&](InstallPhase ph, qint64, qint64) {
        if (phases.isEmpty() || phases.last() != ph)
            phases << ph;
    });
    QVERIFY2(o.ok, qPrintable(o.error));
    QCOMPARE(phases, (QList<InstallPhase>{InstallPhase::Download, InstallPhase::Extract}));
    QCOMPARE(o.dir, req.root + QStringLiteral("/tools/DemoNote"));
    // DemoNote appears twice: once as the program folder and once as the archive's own top folder,
    // in which the start program is found.
    QCOMPARE(o.exe, o.dir + QStringLiteral("/DemoNote/DemoNote.exe"));
    // The uninstaller is extracted like any other file; it is only passed over when the start
    // program is chosen.
    QVERIFY(QFile::exists(o.dir + QStringLiteral("/DemoNote/unins000.exe")));
    // After the install neither the archive nor its .part file may remain beside the extracted
    // files.
    QVERIFY(!QFile::exists(o.archive));
    QVERIFY(!QFile::exists(o.archive + QStringLiteral(".part")));

    // An archive without any program is extracted but reported.
    const QString bare = tmp.path() + QStringLiteral("/bare.zip");
    QVERIFY(make_archive(bare, {{"readme.txt", "only text", {}}}, false));
    // The added "x" gives a new folder next to the installed one; in the old folder DemoNote.exe
    // would still be found and hide the case.
    QCOMPARE(extract_archive(bare, o.dir + QStringLiteral("x")), QString());
    // An archive with no program in it still extracts without an error; the lack shows only in the
    // empty result of the search.
    QVERIFY(find_exe(o.dir + QStringLiteral("x"), QString()).isEmpty());
#endif
}

QTEST_GUILESS_MAIN(TestSoftwareDownload)
#include "test_software_download.moc"
