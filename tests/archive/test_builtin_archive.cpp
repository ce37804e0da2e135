// Built-in extraction and ZIP writing: archives made here with libarchive, including hostile ones
// whose entries try to leave the target folder.
#include "archive/builtin_archive.h"
#include "archive/entry_paths.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>

#include <clocale>

using namespace vexlo;

// Drives extraction, zip writing and the entry name checks from Qt Test tables and compares the
// resulting folder trees with lists worked out by hand. A test builds its fixture from a list of
// entries in a temporary folder, calls the code under test, then inspects the disk, the result
// fields and the notes. Data methods fill the rows that the test of the same name fetches. The
// tests share only the helpers in the unnamed namespace, so they can run in any order, each with
// its own temporary folder where it needs one.
struct Entry
{
    // Raw bytes and not a QString, so a fixture can hold a name that is not valid UTF-8.
    QByteArray name;
    char type = 'f'; // f file, d folder, l symbolic link, h hard link
    QByteArray data; // file content or link target
};
using Entries = QList<Entry>;
// Lets a whole entry list travel through a QVariant, which QTest::addColumn and QFETCH need for
// the "entries" column.
Q_DECLARE_METATYPE(Entries)

namespace {

// Writes an archive; `format` is "zip" or "tar", `filter` "none", "gzip", "bzip2" or "xz".
bool make_archive(const QString &path, const QString &format, const QString &filter, const Entries &entries,
                  const char *zip_charset = nullptr)
{
    archive *a = archive_write_new();
    if (format == "zip") {
        archive_write_set_format_zip(a);
        if (zip_charset)
            archive_write_set_format_option(a, "zip", "hdrcharset", zip_charset);
    } else {
        // Pax headers carry what the plain tar header cannot hold, such as long or non-ASCII
        // names, and are written only where an entry needs them.
        archive_write_set_format_pax_restricted(a);
    }
    if (filter == "gzip")
        archive_write_add_filter_gzip(a);
    else if (filter == "bzip2")
        archive_write_add_filter_bzip2(a);
    else if (filter == "xz")
        archive_write_add_filter_xz(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK)
        return false;
    for (const Entry &e : entries) {
        archive_entry *ae = archive_entry_new();
        archive_entry_set_pathname(ae, e.name.constData());
        // A default for files and links. Folders replace it below, because without the execute bit
        // an extracted folder could not be entered.
        archive_entry_set_perm(ae, 0644);
        if (e.type == 'd') {
            archive_entry_set_filetype(ae, AE_IFDIR);
            archive_entry_set_perm(ae, 0755);
        } else if (e.type == 'l') {
            archive_entry_set_filetype(ae, AE_IFLNK);
            archive_entry_set_symlink(ae, e.data.constData());
        } else if (e.type == 'h') {
            // A hard link is a regular entry that names an earlier path. No size is set, as its
            // content belongs to the entry it names.
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_hardlink(ae, e.data.constData());
        } else {
            // The size must be known before the header is written: the tar header records it, and
            // libarchive accepts no more body bytes than it announces.
            archive_entry_set_filetype(ae, AE_IFREG);
            archive_entry_set_size(ae, e.data.size());
        }
        // A name that cannot be converted is stored as its bytes, with a warning.
        if (archive_write_header(a, ae) < ARCHIVE_WARN)
            return false;
        // Only files have a body. For links, `data` went into the header as the target, so writing
        // it here as well would be wrong. An empty file is complete with its header.
        if (e.type == 'f' && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(ae);
    }
    // Closing writes the end of the archive, for a zip the central directory, and flushes the
    // filter. The file can be read back only after this.
    archive_write_close(a);
    archive_write_free(a);
    return true;
}

// Entry names as stored (raw bytes), read back to make sure a fixture holds what the test means.
QList<QByteArray> stored_names(const QString &path)
{
    // Stays empty if the file cannot be opened, so callers that expect a name or a count fail
    // clearly.
    QList<QByteArray> out;
    archive *a = archive_read_new();
    archive_read_support_format_all(a);
    archive_read_support_filter_all(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 65536) == ARCHIVE_OK) {
        archive_entry *e = nullptr;
        // Any status but ARCHIVE_OK ends the list: the end of the archive, but also a warning or
        // an error. Bodies need no reading, as libarchive skips them on the way to the next
        // header.
        while (archive_read_next_header(a, &e) == ARCHIVE_OK)
            out << QByteArray(archive_entry_pathname(e));
    }
    archive_read_free(a);
    return out;
}

// Gives the relative path of everything below `dir`, folders included. Links are listed but not
// entered, because the iterator is not told to follow them. The System flag also brings in links
// whose target is missing, so a stray link cannot hide from a comparison.
QStringList tree(const QString &dir)
{
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << QDir(dir).relativeFilePath(it.filePath());
    }
    // The iterator promises no order, so expected lists must be sorted the same way.
    out.sort();
    return out;
}

// A file that cannot be opened gives a marker and not an empty array, so it is not mistaken for an
// empty file in a comparison.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

// Qt Test calls each private slot as a test and, where a slot with the same name plus "_data"
// exists, runs the test once for each row that slot adds. Renaming one of a pair therefore means
// renaming the other.
class TestBuiltinArchive : public QObject
{
    Q_OBJECT

private slots:
    void entry_names_data();
    void entry_names();
    void symlink_targets_data();
    void symlink_targets();
    void confined_names_data();
    void confined_names();
    void hostile_archives_data();
    void hostile_archives();
    void link_chain_pointing_out_is_removed();
    void formats_data();
    void formats();
    void gbk_names();
    void non_utf8_locale();
    void cancel_and_progress();
    void refusal_leaves_nothing_data();
    void refusal_leaves_nothing();
    void into_existing_folder();
    void zip_writer();
    void zip_writer_cancel_leaves_nothing();
};

// Rows for safe_entry_path, which either normalises a name or refuses it whole. Separators of both
// kinds count on every platform, so "a\b\c.txt" becomes "a/b/c.txt".
void TestBuiltinArchive::entry_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: refused
    QTest::newRow("plain") << "a/b.txt"
                           << "a/b.txt";
    QTest::newRow("dots and doubled separators") << "./a//./b.txt"
                                                 << "a/b.txt";
    QTest::newRow("backslashes") << "a\\b\\c.txt"
                                 << "a/b/c.txt";
    // Only a part that is exactly ".." counts as climbing. Searching the text for ".." would
    // refuse these valid names.
    QTest::newRow("dots inside names") << "a..b/..c"
                                       << "a..b/..c";
    QTest::newRow("folder entry") << "dir/"
                                  << "dir";
    QTest::newRow("dot dot") << "../evil"
                             << "";
    QTest::newRow("dot dot inside") << "a/../../evil"
                                    << "";
    // This would resolve to "b", inside the target, and is still refused: the rule is that no ".."
    // part is accepted, wherever the path ends up.
    QTest::newRow("dot dot even when it stays inside") << "a/../b"
                                                       << "";
    QTest::newRow("backslash dot dot") << "a\\..\\..\\evil"
                                       << "";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "";
    QTest::newRow("backslash absolute") << "\\windows\\x"
                                        << "";
    QTest::newRow("drive") << "C:\\x"
                           << "";
    // Without a separator after the colon, Windows reads this as relative to the current folder of
    // that drive, so the prefix alone must be enough to refuse it.
    QTest::newRow("drive relative") << "c:x"
                                    << "";
    QTest::newRow("unc") << "\\\\server\\share\\x"
                         << "";
    QTest::newRow("unc forward") << "//server/share/x"
                                 << "";
    // Every part is dropped and no name remains, which gives the same empty result as a refusal.
    QTest::newRow("only dots") << "./."
                               << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestBuiltinArchive::entry_names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(safe_entry_path(name), expected);
}

// Rows for symlink_stays_inside, which gets the entry path and the link text, both relative to an
// unnamed root. The link text is resolved from the folder that holds the link, not from the root.
void TestBuiltinArchive::symlink_targets_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("inside");
    QTest::newRow("sibling") << "a/l"
                             << "b" << true;
    // The link lies in "a", so one ".." reaches the root and the result is "x". The next row
    // climbs once more and leaves.
    QTest::newRow("up to root") << "a/l"
                                << "../x" << true;
    QTest::newRow("up and out") << "a/l"
                                << "../../x" << false;
    // The check does not know what the target folder is called, so a path that leaves the root
    // counts as outside even if it names a folder that might be the target.
    QTest::newRow("out and back in") << "l"
                                     << "../target/x" << false;
    QTest::newRow("absolute") << "l"
                              << "/etc" << false;
    QTest::newRow("drive") << "l"
                           << "C:\\Windows" << false;
    QTest::newRow("unc") << "l"
                         << "\\\\host\\share" << false;
    QTest::newRow("backslash up") << "a/l"
                                  << "..\\..\\x" << false;
    QTest::newRow("empty") << "l"
                           << "" << false;
}

void TestBuiltinArchive::symlink_targets()
{
    QFETCH(QString, entry);
    QFETCH(QString, link);
    QFETCH(bool, inside);
    QCOMPARE(symlink_stays_inside(entry, link), inside);
}

// Rows for confine_entry_path, which repairs a name where safe_entry_path refuses it. The result
// is always a relative path, or empty if no part survives.
void TestBuiltinArchive::confined_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // empty: skipped
    QTest::newRow("plain") << "a/b.txt"
                           << "a/b.txt";
    QTest::newRow("climbing") << "../../evil.txt"
                              << "evil.txt";
    // A ".." part is dropped, not resolved: it does not cancel the "a" before it. The result is
    // "a/b/c.txt" and not "b/c.txt".
    QTest::newRow("climbing inside") << "a/../../b/c.txt"
                                     << "a/b/c.txt";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "etc/passwd";
    QTest::newRow("backslash climbing") << "..\\..\\x.txt"
                                        << "x.txt";
    QTest::newRow("drive") << "C:\\Windows\\x.dll"
                           << "Windows/x.dll";
    QTest::newRow("drive relative") << "c:x"
                                    << "x";
    // The drive shows only once the leading separator is gone, so looking for it just at the start
    // of the name would leave "C:" in the path.
    QTest::newRow("separator then drive") << "/C:/x"
                                          << "x";
    QTest::newRow("unc") << "\\\\server\\share\\x"
                         << "server/share/x";
    QTest::newRow("dots inside names stay") << "a..b/..c"
                                            << "a..b/..c";
    QTest::newRow("nothing left") << "../.."
                                  << "";
    QTest::newRow("empty") << ""
                           << "";
}

void TestBuiltinArchive::confined_names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(confine_entry_path(name), expected);
}

// Each row gives the entries, the tree expected in the target and the notes in the order they
// arise. A renamed entry is still extracted; a link that leads out is skipped.
void TestBuiltinArchive::hostile_archives_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("tree");  // what the target holds afterwards
    QTest::addColumn<QStringList>("notes"); // "<name> -> <stored as>" or "<name> -> skipped"

    // The archive is extracted into <base>/target; <base>/outside is the folder it must not reach.
    // "@OUT@" stands for the absolute path of that folder; "@OUTREL@" for it without its leading "/".
    QTest::newRow("dot dot (zip)") << "zip"
                                   << Entries{{"ok.txt", 'f', "ok"}, {"../outside/evil.txt", 'f', "x"}}
                                   << QStringList{"ok.txt", "outside", "outside/evil.txt"}
                                   << QStringList{"../outside/evil.txt -> outside/evil.txt"};
    // The leading "a" survives because the two ".." parts are dropped without cancelling it, so
    // the file lands one folder deeper than in the zip row above.
    QTest::newRow("dot dot (tar)") << "tar" << Entries{{"a/../../outside/evil.txt", 'f', "x"}}
                                   << QStringList{"a", "a/outside", "a/outside/evil.txt"}
                                   << QStringList{"a/../../outside/evil.txt -> a/outside/evil.txt"};
    // The expected note uses forward slashes, since the test converts the separators in reported
    // names before comparing.
    QTest::newRow("backslash dot dot")
        << "zip" << Entries{{"..\\outside\\evil.txt", 'f', "x"}} << QStringList{"outside", "outside/evil.txt"}
        << QStringList{"../outside/evil.txt -> outside/evil.txt"};
    QTest::newRow("absolute") << "tar" << Entries{{"@OUT@/evil.txt", 'f', "x"}, {"ok.txt", 'f', "ok"}}
                              << QStringList{"@OUTREL@/evil.txt", "ok.txt"}
                              << QStringList{"@OUT@/evil.txt -> @OUTREL@/evil.txt"};
    QTest::newRow("drive letter") << "zip" << Entries{{"C:\\x.txt", 'f', "x"}, {"ok.txt", 'f', "ok"}}
                                  << QStringList{"ok.txt", "x.txt"} << QStringList{"C:/x.txt -> x.txt"};
    QTest::newRow("unc") << "zip" << Entries{{"\\\\server\\share\\x.txt", 'f', "x"}}
                         << QStringList{"server", "server/share", "server/share/x.txt"}
                         << QStringList{"//server/share/x.txt -> server/share/x.txt"};
    // The link is refused, so "link" does not exist when the second entry arrives. It is then
    // created as an ordinary folder and the file stays in the target. Only the link gets a note,
    // as the file keeps its name.
    QTest::newRow("symlink out, then a file through it")
        << "tar" << Entries{{"link", 'l', "../outside"}, {"link/evil.txt", 'f', "x"}, {"ok.txt", 'f', "ok"}}
        << QStringList{"link", "link/evil.txt", "ok.txt"} << QStringList{"link -> skipped"};
    QTest::newRow("absolute symlink, then a file through it")
        << "tar" << Entries{{"link", 'l', "@OUT@"}, {"link/evil.txt", 'f', "x"}}
        << QStringList{"link", "link/evil.txt"} << QStringList{"link -> skipped"};
    // From "d" the first ".." reaches the target and the second its parent, where "outside" lies.
    // Zip stores links in its own way, so this covers a second path for the same rule.
    QTest::newRow("symlink out in a zip")
        << "zip" << Entries{{"d/link", 'l', "../../outside"}, {"d/link/evil.txt", 'f', "x"}}
        << QStringList{"d", "d/link", "d/link/evil.txt"} << QStringList{"d/link -> skipped"};
    // A hard link would share its content with the file outside, so later writes to "h" would
    // change that file. No replacement is made, hence "h" is missing from the tree.
    QTest::newRow("hard link out") << "tar"
                                   << Entries{{"h", 'h', "../outside/secret.txt"}, {"ok.txt", 'f', "ok"}}
                                   << QStringList{"ok.txt"} << QStringList{"h -> skipped"};
    // The counterpart to the rows above: a link that stays inside is kept and produces no note, so
    // refusing all links would fail here.
    QTest::newRow("harmless link kept") << "tar" << Entries{{"ok.txt", 'f', "ok"}, {"l", 'l', "ok.txt"}}
                                        << QStringList{"l", "ok.txt"} << QStringList{};
}

// Builds the archive of one row, extracts it next to a folder that must stay untouched, and checks
// three things: the notes, the target's tree and the surroundings.
void TestBuiltinArchive::hostile_archives()
{
    QFETCH(QString, format);
    QFETCH(Entries, entries);
    QFETCH(QStringList, tree);
    QFETCH(QStringList, notes);

    QTemporaryDir base;
    // The two folders are siblings, so "../outside" seen from the target names a real folder and
    // an escape would leave a trace there.
    const QString outside = base.filePath("outside");
    const QString target = base.filePath("target");
    QDir().mkpath(outside);
    QFile secret(outside + "/secret.txt");
    QVERIFY(secret.open(QIODevice::WriteOnly));
    secret.write("secret");
    secret.close();

    // The temporary folder has a new path on each run, so the placeholders can only be filled in
    // here, both in names and in link targets.
    for (Entry &e : entries) {
        e.name.replace("@OUT@", QFile::encodeName(outside));
        e.data.replace("@OUT@", QFile::encodeName(outside));
    }
    QStringList expected_tree;
    for (QString t : tree) {
        if (t.startsWith("@OUTREL@")) {
            // Every folder on the confined way is created inside the target.
            const QString rel = outside.mid(1);
            QString step;
            // With outside at "/tmp/t/outside", this adds "tmp", "tmp/t" and "tmp/t/outside"; the
            // line after the block then adds "tmp/t/outside/evil.txt".
            for (const QString &part : rel.split('/')) {
                step = step.isEmpty() ? part : step + "/" + part;
                expected_tree << step;
            }
        }
        expected_tree << t.replace("@OUTREL@", outside.mid(1));
    }
    // Several placeholder paths in one row would add the same parent folders more than once, while
    // the tree on disk lists each folder once.
    expected_tree.removeDuplicates();
    expected_tree.sort();
    for (QString &n : notes)
        n.replace("@OUTREL@", outside.mid(1)).replace("@OUT@", outside);
    const QString path = base.filePath("hostile." + format);
    QVERIFY(make_archive(path, format, "none", entries));

    const ExtractResult r = extract_builtin(path, target);
    // Renamed or skipped entries do not make the extraction fail. They are reported through the
    // notes alone.
    QVERIFY2(r.ok, qPrintable(r.error));
    QStringList got_notes;
    for (const EntryNote &n : r.notes) {
        QString name = n.name;
        name.replace('\\', '/');
        got_notes << name + " -> " + (n.skipped() ? QString("skipped") : n.stored_as);
        // The prefixes mean "skipped:" and "renamed:". A note must show the user the same outcome
        // that its fields give to code.
        QVERIFY(n.text().startsWith(n.skipped() ? QStringLiteral("已跳过：") : QStringLiteral("已改名：")));
    }
    QCOMPARE(got_notes, notes);
    // The qualified name is needed because the local variable `tree` from QFETCH hides the helper
    // function.
    QCOMPARE(::tree(target), expected_tree);
    // Links that remain do not lead out.
    for (const QString &t : expected_tree)
        if (QFileInfo(target + "/" + t).isSymLink())
            QVERIFY(QFileInfo(target + "/" + t)
                        .canonicalFilePath()
                        .startsWith(QFileInfo(target).canonicalFilePath()));
    // Nothing outside changes.
    QCOMPARE(::tree(outside), QStringList{"secret.txt"});
    QCOMPARE(read_all(outside + "/secret.txt"), QByteArray("secret"));
    QVERIFY(!QFileInfo::exists(base.path() + "/evil.txt"));
    // Compares the whole top level of the base folder, so a working folder left beside the target
    // would show up as a fourth name.
    QCOMPARE(QDir(base.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             (QStringList{"hostile." + format, "outside", "target"}));
}

// The escape appears only when links are followed on disk. "x" points to the target itself and "s"
// to "x", so "s/.." is the target's parent. Read as text, "s/.." from "d1/d2" is just "d1/d2",
// which is why a check of each link alone lets it pass.
void TestBuiltinArchive::link_chain_pointing_out_is_removed()
{
    // Each link looks harmless alone; together d1/d2/a leads to the target's parent.
    QTemporaryDir base;
    const QString target = base.filePath("target");
    const QString path = base.filePath("chain.tar");
    QVERIFY(make_archive(path, "tar", "none",
                         {{"d1/d2/a", 'l', "s/.."},
                          {"d1/d2/s", 'l', "../../x"},
                          {"x", 'l', "."},
                          {"d1/file.txt", 'f', "kept"}}));
    const ExtractResult r = extract_builtin(path, target);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(r.notes.size(), 1);
    QCOMPARE(r.notes.first().name, QStringLiteral("d1/d2/a"));
    QVERIFY(r.notes.first().skipped());
    // Both checks are needed: exists() follows links and is false for a dangling one, so it alone
    // could miss a link that is still there.
    QVERIFY(!QFileInfo(target + "/d1/d2/a").isSymLink());
    QVERIFY(!QFileInfo::exists(target + "/d1/d2/a"));
    // The harmless links and the rest stay.
    QVERIFY(QFileInfo(target + "/d1/d2/s").isSymLink());
    QCOMPARE(read_all(target + "/d1/file.txt"), QByteArray("kept"));

    // The same check after an external tool: remove_escaping_links finds the chain.
    const QString manual = base.filePath("manual");
    // QFile::link does not create parent folders. The links below rebuild the same chain without
    // an archive.
    QDir().mkpath(manual + "/d1/d2");
    QVERIFY(QFile::link("s/..", manual + "/d1/d2/a"));
    QVERIFY(QFile::link("../../x", manual + "/d1/d2/s"));
    QVERIFY(QFile::link(".", manual + "/x"));
    const QList<EntryNote> removed = remove_escaping_links(manual);
    QCOMPARE(removed.size(), 1);
    // The name is relative to the folder passed in, in the same form as an entry name.
    QCOMPARE(removed.first().name, QStringLiteral("d1/d2/a"));
}

void TestBuiltinArchive::formats_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("filter");
    QTest::newRow("zip") << "zip"
                         << "none";
    QTest::newRow("tar") << "tar"
                         << "none";
    QTest::newRow("tar.gz") << "tar"
                            << "gzip";
    QTest::newRow("tar.bz2") << "tar"
                             << "bzip2";
    QTest::newRow("tar.xz") << "tar"
                            << "xz";
}

void TestBuiltinArchive::formats()
{
    QFETCH(QString, format);
    QFETCH(QString, filter);
    QTemporaryDir base;
    // The extension says nothing about the format, so extraction has to recognise it from the
    // content.
    const QString path = base.filePath("a.arc");
    const QByteArray big(300000, 'z');
    Entries entries{{"中文目录/", 'd', ""},
                    {"中文目录/文件.txt", 'f', "你好"},
                    {"empty/", 'd', ""},
                    {"bin/big.dat", 'f', big},
                    {"./dot/start.txt", 'f', "dot"}};
    // Links are tested in tar only. The symbolic link's target is relative to "bin", the hard
    // link's to the archive root, and the hard link must follow the file it names.
    if (format == "tar")
        entries << Entry{"bin/link", 'l', "big.dat"} << Entry{"hard.dat", 'h', "bin/big.dat"};
    QVERIFY(make_archive(path, format, filter, entries));

    const QString target = base.filePath("out");
    const ExtractResult r = extract_builtin(path, target);
    QVERIFY2(r.ok, qPrintable(r.error));
    // Folders and links count as entries too: 5 for the zip row, 7 for the tar rows.
    QCOMPARE(r.entries, entries.size());
    QCOMPARE(read_all(target + "/中文目录/文件.txt"), QStringLiteral("你好").toUtf8());
    QCOMPARE(read_all(target + "/bin/big.dat"), big);
    QCOMPARE(read_all(target + "/dot/start.txt"), QByteArray("dot"));
    QVERIFY(QFileInfo(target + "/empty").isDir());
    if (format == "tar") {
        QVERIFY(QFileInfo(target + "/bin/link").isSymLink());
        QCOMPARE(read_all(target + "/bin/link"), big);
        QCOMPARE(read_all(target + "/hard.dat"), big);
    }

    // Extracting again over the same files replaces them.
    const ExtractResult again = extract_builtin(path, target);
    // The second run meets existing files and folders and, for tar, both kinds of link. None of
    // them may be treated as a conflict.
    QVERIFY2(again.ok, qPrintable(again.error));
}

void TestBuiltinArchive::gbk_names()
{
    QTemporaryDir base;
    const QString path = base.filePath("gbk.zip");
    // The charset makes libarchive convert the names to CP936 as it writes the zip headers.
    QVERIFY(make_archive(path, "zip", "none", {{"中文名.txt", 'f', "gbk"}, {"目录/子.txt", 'f', "sub"}},
                         "CP936"));
    // The fixture really holds GBK bytes, which are not UTF-8.
    const QList<QByteArray> raw = stored_names(path);
    QCOMPARE(raw.size(), 2);
    // make_archive accepts a name that could not be converted and stores its original bytes.
    // Without this check the fixture could hold UTF-8 names and the test would prove nothing.
    QVERIFY(raw.first() != QByteArray("中文名.txt"));

    const ExtractResult r = extract_builtin(path, base.filePath("out"));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(read_all(base.filePath("out/中文名.txt")), QByteArray("gbk"));
    QCOMPARE(read_all(base.filePath("out/目录/子.txt")), QByteArray("sub"));
}

void TestBuiltinArchive::non_utf8_locale()
{
    QTemporaryDir base;
    const QString path = base.filePath("u.zip");
    QVERIFY(make_archive(path, "zip", "none", {{"文件夹/数据.txt", 'f', "data"}}));
    const QString backup = base.filePath("back.zip");

    // Copied into a string because a later setlocale call may overwrite the buffer behind the
    // returned pointer.
    const std::string previous = setlocale(LC_ALL, nullptr);
    // In the "C" locale, conversions that go through the locale cannot handle the Chinese names,
    // so reading and writing must not depend on it. The fixture is made before the switch.
    setlocale(LC_ALL, "C");
    const ExtractResult r = extract_builtin(path, base.filePath("out"));
    const ZipWriteResult w = write_zip(backup, {base.filePath("out")});
    // Restored before the first check, since a failing QVERIFY returns at once and would leave the
    // "C" locale in place for the following tests.
    setlocale(LC_ALL, previous.c_str());

    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(read_all(base.filePath("out/文件夹/数据.txt")), QByteArray("data"));
    QVERIFY2(w.ok, qPrintable(w.error));
    QVERIFY(stored_names(backup).contains(QByteArray("out/文件夹/数据.txt")));
}

void TestBuiltinArchive::cancel_and_progress()
{
    QTemporaryDir base;
    const QString path = base.filePath("p.zip");
    Entries entries;
    for (int i = 0; i < 5; ++i)
        entries << Entry{QByteArray("f") + QByteArray::number(i), 'f', "x"};
    QVERIFY(make_archive(path, "zip", "none", entries));

    QList<QPair<int, int>> steps;
    ExtractOptions all;
    all.progress = [&](int done, int total) { steps << qMakePair(done, total); };
    QVERIFY(extract_builtin(path, base.filePath("all"), all).ok);
    // For a zip the total is the number of entries, known from the first call, and each call comes
    // after one more entry is done.
    QCOMPARE(steps, (QList<QPair<int, int>>{{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}}));

    std::atomic_bool cancel{false};
    ExtractOptions some;
    some.cancel = &cancel;
    // Cancels from inside the callback once the second entry is reported, so the stop point does
    // not depend on timing.
    some.progress = [&](int done, int) {
        if (done == 2)
            cancel = true;
    };
    const ExtractResult r = extract_builtin(path, base.filePath("some"), some);
    QVERIFY(!r.ok);
    QVERIFY(r.cancelled);
    QCOMPARE(r.error, QStringLiteral("已取消"));
    // A cancelled extraction keeps the entries already finished, "f0" and "f1", unlike a damaged
    // archive, which leaves nothing.
    QCOMPARE(tree(base.filePath("some")), (QStringList{"f0", "f1"}));
}

// Crosses the two kinds of damage with a target that exists or not. An empty `error` means that
// any message will do, as long as there is one.
void TestBuiltinArchive::refusal_leaves_nothing_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QByteArray>("damage"); // "name": an unreadable name; "cut": the file ends early
    QTest::addColumn<bool>("target_exists");
    QTest::addColumn<QString>("error");

    QTest::newRow("unreadable name, new target")
        << "none" << QByteArray("name") << false << "压缩包中的文件名无法识别";
    QTest::newRow("unreadable name, existing target")
        << "gzip" << QByteArray("name") << true << "压缩包中的文件名无法识别";
    QTest::newRow("cut .tar.gz, new target") << "gzip" << QByteArray("cut") << false << "";
    QTest::newRow("cut .tar, existing target") << "none" << QByteArray("cut") << true << "";
}

// The archive is read once: entries before the fault are already written when it shows, and still
// nothing of them stays.
void TestBuiltinArchive::refusal_leaves_nothing()
{
    QFETCH(QString, filter);
    QFETCH(QByteArray, damage);
    QFETCH(bool, target_exists);
    QFETCH(QString, error);

    QTemporaryDir base;
    QByteArray noise(400000, Qt::Uninitialized); // does not compress
    // The fixed seed gives the same bytes on each run. The size is a multiple of four, so the
    // 100000 numbers fill the whole uninitialised buffer.
    QRandomGenerator(42).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
    Entries entries{{"first/", 'd', ""}, {"first/a.bin", 'f', noise}, {"b.txt", 'f', "b"}};
    // The unreadable name comes after valid entries, so the fault shows only once those have been
    // processed, and another valid entry follows it.
    if (damage == "name")
        entries << Entry{"bad\xff\xfe.txt", 'f', "x"} << Entry{"after.txt", 'f', "after"};
    else
        entries << Entry{"big.bin", 'f', noise + noise};
    const QString path = base.filePath("a.tar");
    QVERIFY(make_archive(path, "tar", filter, entries));
    if (damage == "cut") {
        QFile f(path);
        // The files hold about 1.2 million bytes that do not compress, so the cut falls near
        // 900000, inside "big.bin" and well after "first/a.bin" and "b.txt".
        QVERIFY(f.resize(f.size() * 3 / 4));
    } else {
        QVERIFY(stored_names(path).contains(QByteArray("bad\xff\xfe.txt")));
    }

    // The parent "deep" does not exist either, so a failed run into a new target must also remove
    // the folder it made on the way.
    const QString target = base.filePath("deep/target");
    if (target_exists) {
        QDir().mkpath(target);
        // Has the same name as an archive entry that comes before the fault. If files were
        // replaced while reading, "mine" would be lost.
        QFile keep(target + "/b.txt");
        QVERIFY(keep.open(QIODevice::WriteOnly));
        keep.write("mine");
    }
    int calls = 0;
    ExtractOptions opt;
    opt.progress = [&](int done, int total) {
        ++calls;
        QVERIFY(total == 1000 && done >= 0 && done <= 1000); // a TAR counts thousandths of the file
    };
    const ExtractResult r = extract_builtin(path, target, opt);
    QVERIFY(!r.ok);
    QVERIFY(!r.cancelled);
    QVERIFY(!r.error.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(r.error, error);
    QVERIFY(calls >= 2); // entries were written before the fault showed
    if (target_exists) {
        QCOMPARE(tree(base.path()), (QStringList{"a.tar", "deep", "deep/target", "deep/target/b.txt"}));
        QCOMPARE(read_all(target + "/b.txt"), QByteArray("mine"));
    } else {
        QCOMPARE(tree(base.path()), QStringList{"a.tar"});
    }
}

// Into a folder that already holds things: folders merge, files are replaced, the user's other files
// stay, and a link already there is not written through.
void TestBuiltinArchive::into_existing_folder()
{
    // Sets up one conflict of each kind: a file to replace, a file the archive does not know, an
    // empty file where the archive has a folder, and a link where the archive has a folder.
    QTemporaryDir base;
    const QString target = base.filePath("target");
    const QString outside = base.filePath("outside");
    QDir().mkpath(target + "/sub");
    QDir().mkpath(outside);
    auto put = [](const QString &p, const QByteArray &d) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(d);
    };
    put(target + "/sub/old.txt", "old");
    put(target + "/sub/mine.txt", "mine");
    put(target + "/empty_file", "");
    // If extraction followed this link, "out/evil.txt" would land in the outside folder.
    QVERIFY(QFile::link(outside, target + "/out"));
    const QString path = base.filePath("a.tar");
    QVERIFY(make_archive(path, "tar", "gzip",
                         {{"sub/old.txt", 'f', "new"},
                          {"sub/deeper/n.txt", 'f', "n"},
                          {"out/evil.txt", 'f', "x"},
                          {"empty_file/", 'd', ""},
                          {"link", 'l', "sub/old.txt"}}));

    const ExtractResult r = extract_builtin(path, target);
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(read_all(target + "/sub/old.txt"), QByteArray("new"));
    QCOMPARE(read_all(target + "/sub/mine.txt"), QByteArray("mine"));
    QCOMPARE(read_all(target + "/sub/deeper/n.txt"), QByteArray("n"));
    // Read through the new link, which shows that it resolves to the replaced "sub/old.txt".
    QCOMPARE(read_all(target + "/link"), QByteArray("new"));
    QVERIFY(QFileInfo(target + "/empty_file").isDir());
    QCOMPARE(tree(outside), QStringList());
    QCOMPARE(r.notes.size(), 1);
    // The note names "out", the place that blocks the way, and not the file below it.
    QCOMPARE(r.notes.first().name, QStringLiteral("out"));
    QVERIFY(r.notes.first().skipped());
    // Nothing of the staging is left in the target.
    QCOMPARE(tree(target), (QStringList{"empty_file", "link", "out", "sub", "sub/deeper", "sub/deeper/n.txt",
                                        "sub/mine.txt", "sub/old.txt"}));
}

void TestBuiltinArchive::zip_writer()
{
    QTemporaryDir base;
    const QString src = base.filePath("源文件夹");
    auto put = [](const QString &p, const QByteArray &d) {
        QDir().mkpath(QFileInfo(p).absolutePath());
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(d);
    };
    put(src + "/a.txt", "a");
    put(src + "/sub/b.TXT", QByteArray(100000, 'b'));
    // Upper case on purpose: the exclusion ".exe" must match whatever the case.
    put(src + "/sub/tool.EXE", "MZ");
    put(src + "/.git/config", "secret");
    put(src + "/sub/.hidden.txt", "hidden file, kept");
    QDir().mkpath(src + "/emptydir");
    // Named directly in the call below, so it is stored although its extension is excluded. The
    // exclusion applies to what is found inside folders.
    put(base.filePath("single.exe"), "single");
    QVERIFY(QFile::link(src + "/sub", src + "/loop")); // a link to a folder is not followed
    // The output lies inside the folder being packed.
    const QString out = src + "/backup_1.zip";

    ZipWriteOptions opt;
    opt.excluded_exts = QStringList{".exe"};
    QList<QList<qint64>> steps;
    opt.progress = [&](int files, int all_files, qint64 bytes, qint64 all_bytes) {
        steps << QList<qint64>{files, all_files, bytes, all_bytes};
    };
    const ZipWriteResult w = write_zip(out, {src, base.filePath("single.exe")}, opt);
    QVERIFY2(w.ok, qPrintable(w.error));
    // The four are "a.txt", "b.TXT", ".hidden.txt" and "single.exe". Folders are not counted.
    QCOMPARE(w.files, 4);
    // One call per stored file, the totals known from the first call on.
    const qint64 all_bytes = 1 + 100000 + 17 + 6;
    QCOMPARE(steps.size(), 4);
    for (int i = 0; i < steps.size(); ++i) {
        QCOMPARE(steps[i][0], qint64(i + 1));
        QCOMPARE(steps[i][1], qint64(4));
        // Checks only that the byte count does not fall or pass the total, so the order in which
        // files are packed stays free.
        QVERIFY(steps[i][2] <= all_bytes && (i == 0 || steps[i][2] >= steps[i - 1][2]));
        QCOMPARE(steps[i][3], all_bytes);
    }
    QCOMPARE(steps.last()[2], all_bytes);
    QCOMPARE(w.size, QFileInfo(out).size());

    QList<QByteArray> names = stored_names(out);
    std::sort(names.begin(), names.end());
    // The list is as telling for what it lacks: ".git", "loop", "tool.EXE" and the output archive
    // itself. Folders have entries of their own ending in "/", which is how "emptydir" survives.
    QCOMPARE(names, (QList<QByteArray>{"single.exe", "源文件夹/", "源文件夹/a.txt", "源文件夹/emptydir/",
                                       "源文件夹/sub/", "源文件夹/sub/.hidden.txt", "源文件夹/sub/b.TXT"}));

    const ExtractResult r = extract_builtin(out, base.filePath("back"));
    QVERIFY2(r.ok, qPrintable(r.error));
    QCOMPARE(read_all(base.filePath("back/源文件夹/sub/b.TXT")), QByteArray(100000, 'b'));

    // An independent reader agrees that the archive is sound.
    const QString seven = QStandardPaths::findExecutable("7zz");
    // Runs only where the 7zz program is installed; elsewhere this step is passed over and the
    // test still counts. The "t" command tests the archive, and exit code 0 means no errors.
    if (!seven.isEmpty()) {
        QProcess p;
        p.start(seven, {"t", out});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
    }
}

void TestBuiltinArchive::zip_writer_cancel_leaves_nothing()
{
    QTemporaryDir base;
    QFile f(base.filePath("src/a.bin"));
    // Must come before open(), which does not create the missing folder.
    QDir().mkpath(base.filePath("src"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(200000, 'a'));
    f.close();
    // Set before the call, so the writer has to notice it without any progress callback and must
    // not leave a partial zip behind.
    std::atomic_bool cancel{true};
    ZipWriteOptions opt;
    opt.cancel = &cancel;
    const ZipWriteResult w = write_zip(base.filePath("out.zip"), {base.filePath("src")}, opt);
    QVERIFY(!w.ok);
    QVERIFY(w.cancelled);
    QVERIFY(!QFile::exists(base.filePath("out.zip")));
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestBuiltinArchive)
#include "test_builtin_archive.moc"
