// Big text files in the text viewer: shown read-only a page at a time (start, middle and end), searched
// on a worker with progress and cancel, decoded without splitting a character at a page boundary in
// any of the detected encodings; small files are still edited and saved whole.
#include "library/content_types.h"
#include "library/text_pages.h"
#include "library/text_viewer.h"

#include "test_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCodec>
#include <QtTest>

using namespace vexlo;

namespace {

// QVERIFY and QCOMPARE leave the enclosing function with a plain return when they fail, so this
// helper has to return void.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// A missing file reads as empty bytes, so a comparison with the expected content fails for it as
// well.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Closing a window may only schedule its deletion, and no event loop runs between tests to carry
// that out. Sending the deferred deletes by hand destroys such viewers now, so none is left over
// for the next row.
void close_all()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Every line has the same length in bytes and in characters, so where a page begins can be worked
// out from the line length alone.
QString line(int n, const QString &word = QStringLiteral("brown"))
{
    // The number is padded to eight digits, and "brown" and "ZEBRA" are both five ASCII letters.
    // Each line is therefore 33 characters and 47 bytes in UTF-8: 23 bytes for the seven Chinese
    // characters and the two spaces around "fox" with its letters and more would vary only if a
    // word of another length were passed.
    return QStringLiteral("第%1行 quick %2 fox 敏捷的狐狸\n").arg(n, 8, 10, QLatin1Char('0')).arg(word);
}

// A generated file together with the two numbers needed to work out what a page should show,
// without searching the bytes.
struct Lines
{
    QByteArray bytes;
    int count = 0;
    int line_bytes = 0;
};

Lines make_lines(qint64 at_least, int marked = -1)
{
    Lines l;
    l.line_bytes = line(0).toUtf8().size();
    // Adding one after the rounded-down division makes the file at least as long as asked. For 6
    // MiB and 47-byte lines, 6291456 / 47 gives 133860, so 133861 lines are written, 6291467 bytes
    // in all.
    l.count = int(at_least / l.line_bytes) + 1;
    l.bytes.reserve(l.count * l.line_bytes);
    for (int i = 0; i < l.count; ++i)
        l.bytes += line(i, i == marked ? QStringLiteral("ZEBRA") : QStringLiteral("brown")).toUtf8();
    return l;
}

// A page after the first begins after the first line end at or past its nominal byte.
int first_line_of(int page, int line_bytes)
{
    return page == 0 ? 0 : int(qint64(page) * TextPages::default_page_bytes / line_bytes) + 1;
}

// The content field holds the path of the file and not its text, as it does for an item stored by
// the content page.
ItemPtr text_item(const QString &file)
{
    auto it = std::make_shared<Item>();
    it->content_type = QStringLiteral("text");
    it->name = QStringLiteral("大文件");
    it->content = file;
    return it;
}

// No half of a character at either end and nothing undecodable.
bool whole_characters(const QString &page)
{
    // The empty check has to come first, because front() and back() need at least one character.
    // The replacement character is what a decoder leaves for bytes it cannot read, and a lone
    // surrogate at an end means that a pair was cut in two.
    return !page.isEmpty() && !page.contains(QChar::ReplacementCharacter) && !page.front().isLowSurrogate() &&
           !page.back().isHighSurrogate();
}

TextViewer *open_viewer(const QString &file)
{
    // The cast gives null if some other kind of widget was opened, so callers test the pointer
    // before they use it.
    return qobject_cast<TextViewer *>(open_text_viewer(text_item(file)));
}

bool wait_for_page(TextViewer *v, int page)
{
    // Pages arrive later than the call that asks for them, so the event loop has to run meanwhile.
    // The wait ends as soon as the page is current and gives false after ten seconds.
    return QTest::qWaitFor([&] { return v->current_page() == page; }, 10000);
}

} // namespace

class TestBigText : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this after each test function and each data row, also when one has failed, so
    // viewers do not pile up.
    void cleanup() { close_all(); }
    void pages_show_start_middle_end_data();
    void pages_show_start_middle_end();
    void search_goes_beyond_first_page_and_cancels();
    void page_search_finds_across_boundaries_data();
    void page_search_finds_across_boundaries();
    void characters_across_page_boundaries_data();
    void characters_across_page_boundaries();
    void small_files_edit_and_save_data();
    void small_files_edit_and_save();
};

void TestBigText::pages_show_start_middle_end_data()
{
    QTest::addColumn<QString>("where");
    QTest::newRow("start") << "start";
    QTest::newRow("middle") << "middle";
    QTest::newRow("end") << "end";
}

void TestBigText::pages_show_start_middle_end()
{
    QFETCH(QString, where);
    TestBox box;
    const QString file = box.file(QStringLiteral("用户文本/big.txt"));
    const Lines l = make_lines(6 * 1024 * 1024 + 12345);
    write_file(file, l.bytes);

    // QPointer turns null when the viewer is destroyed, which a plain pointer would not show.
    QPointer<TextViewer> v = open_viewer(file);
    QVERIFY(v);
    QVERIFY(v->is_paged());
    QVERIFY(v->notice_label());
    QCOMPARE(v->notice_label()->text(), QStringLiteral("文件较大（%1 MB），以只读方式分段显示")
                                            .arg(QString::number(l.bytes.size() / 1048576.0, 'f', 1)));
    QVERIFY(v->editor()->isReadOnly());
    // The encoding and the text are checked only after the first page has arrived.
    QVERIFY(wait_for_page(v, 0));
    QCOMPARE(v->encoding().codec, QByteArray("UTF-8"));

    // Division rounded up: a last page that is only partly filled still counts as one.
    const int pages =
        int((l.bytes.size() + TextPages::default_page_bytes - 1) / TextPages::default_page_bytes);
    QCOMPARE(v->page_count(), pages);
    const int page = where == QLatin1String("start")    ? 0
                     : where == QLatin1String("middle") ? pages / 2
                                                        : pages - 1;
    // Opening the viewer already shows page 0, so only the other rows have to ask for a page.
    if (page != 0) {
        v->show_page(page);
        QVERIFY(wait_for_page(v, page));
    }
    const int first = first_line_of(page, l.line_bytes);
    // A page ends where the next one begins, so neighbours share no line and skip none. The last
    // page has no successor and runs to the end of the file.
    const int end = page == pages - 1 ? l.count : first_line_of(page + 1, l.line_bytes);
    QString expected;
    for (int i = first; i < end; ++i)
        expected += line(i);
    // The lengths are compared first, so a mismatch prints two numbers. The texts themselves go
    // through QVERIFY, which does not print them.
    QCOMPARE(v->editor()->toPlainText().size(), expected.size());
    QVERIFY(v->editor()->toPlainText() == expected);
    // The view holds one page, not the file.
    QVERIFY(v->editor()->toPlainText().size() < TextPages::default_page_bytes);
    // The page label has no accessor here, so it is looked for by its text among the viewer's
    // labels. Pages count from 0 in the code and from 1 on screen, hence page + 1.
    bool labelled = false;
    for (QLabel *label : v->findChildren<QLabel *>())
        labelled = labelled || label->text() == QStringLiteral("第 %1 / %2 段").arg(page + 1).arg(pages);
    QVERIFY(labelled);
    // Read-only: nothing is written back.
    QVERIFY(!v->save());
    QCOMPARE(read_file(file).size(), l.bytes.size());
}

void TestBigText::search_goes_beyond_first_page_and_cancels()
{
    TestBox box;
    const QString file = box.file(QStringLiteral("big.txt"));
    const Lines probe = make_lines(6 * 1024 * 1024);
    const int marked = probe.count * 7 / 10;
    const Lines l = make_lines(6 * 1024 * 1024, marked);
    write_file(file, l.bytes);
    QPointer<TextViewer> v = open_viewer(file);
    QVERIFY(wait_for_page(v, 0));

    // Case-insensitive, like the small view; Enter starts it and the progress shows at once.
    QSignalSpy finished(v.data(), &TextViewer::search_finished);
    v->search_edit()->setText(QStringLiteral("zebra"));
    QTest::keyClick(v->search_edit(), Qt::Key_Return);
    QVERIFY(v->search_running());
    QVERIFY(v->search_progress()->isVisibleTo(v));
    QVERIFY(finished.wait(20000));
    // The signal carries two flags: the first says whether something was found, the second whether
    // the search was cancelled.
    QCOMPARE(finished.last().at(0).toBool(), true);
    QVERIFY(!v->search_progress()->isVisibleTo(v));
    // Works out the page that holds the marked line: the last one whose first line is not past it.
    // The check that follows makes sure the hit really lies beyond the first page.
    int page = 0;
    while (first_line_of(page + 1, l.line_bytes) <= marked)
        ++page;
    QVERIFY(page > 0);
    QCOMPARE(v->current_page(), page);
    QCOMPARE(v->editor()->textCursor().selectedText(), QStringLiteral("ZEBRA"));
    const int line_chars = line(0).size();
    // The position counts from the start of the page, not of the file: the full lines before the
    // marked one, 33 characters each, plus the 17 characters that stand before the word in its own
    // line.
    QCOMPARE(v->editor()->textCursor().selectionStart(),
             (marked - first_line_of(page, l.line_bytes)) * line_chars +
                 line(0).indexOf(QLatin1String("brown")));

    // Something absent, cancelled at once: the search ends, nothing is said, the view stays.
    v->search_edit()->setText(QStringLiteral("absent words"));
    // In a paged file the answer is not known when find() returns, so it gives a negative value
    // and the result comes by signal. The small view answers directly, as the last test shows.
    QVERIFY(v->find() < 0);
    QVERIFY(v->search_running());
    finished.clear();
    v->cancel_button()->click();
    // Checked right after the click with no event loop in between, so the cancel itself has to
    // report the end of the search and not wait for the worker.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.last().at(1).toBool(), true);
    QVERIFY(!v->search_running());
    QVERIFY(!v->search_progress()->isVisibleTo(v));
    // Long enough for the whole file to have been searched had the cancel not stopped it.
    QTest::qWait(1500);
    // Still one signal: a worker that winds down after the cancel must not report the same search
    // a second time.
    QCOMPARE(finished.size(), 1);
    QVERIFY(v->findChildren<QMessageBox *>().isEmpty());
    QCOMPARE(v->current_page(), page);

    // The same search left to run says so; closing during a search is clean.
    QVERIFY(v->find() < 0);
    // This run goes through the whole file, so it must end with both flags false, and only then is
    // the user told that nothing was found.
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.last().at(0).toBool(), false);
    QCOMPARE(finished.last().at(1).toBool(), false);
    const auto boxes = v->findChildren<QMessageBox *>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->text(), QStringLiteral("未找到: \"absent words\""));
    // Starts another search so that the viewer is closed while the worker is busy. The pointer
    // being null afterwards shows that the viewer was really destroyed.
    QVERIFY(v->find() < 0);
    v->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!v);
}

// The pages are 64 bytes and the text is ASCII, so bytes and characters count alike. A word at 62
// covers 62 to 66 and so crosses the nominal boundary at 64. Page 10 nominally begins at 640, so a
// search from offset 20 starts at 660 and reaches the word at 645 only after going round the file.
void TestBigText::page_search_finds_across_boundaries_data()
{
    QTest::addColumn<int>("at");        // where ZEBRA is put, -1 for nowhere
    QTest::addColumn<int>("from_page"); // where the search starts
    QTest::addColumn<int>("from");
    QTest::newRow("first page") << 10 << 0 << 0;
    QTest::newRow("beyond the first page") << 700 << 0 << 0;
    QTest::newRow("across a page boundary") << 62 << 0 << 0;
    QTest::newRow("past the start of the search") << 900 << 3 << 5;
    QTest::newRow("before the start wraps round") << 100 << 10 << 0;
    QTest::newRow("in the start page before the cursor") << 645 << 10 << 20;
    QTest::newRow("absent") << -1 << 4 << 7;
}

void TestBigText::page_search_finds_across_boundaries()
{
    QFETCH(int, at);
    QFETCH(int, from_page);
    QFETCH(int, from);
    QTemporaryDir dir;
    QString whole;
    for (int i = 0; i < 2000; ++i)
        whole += QChar(u'a' + i % 26);
    // Five letters replace five, so the text stays 2000 characters long and the page count below
    // holds.
    if (at >= 0)
        whole.replace(at, 5, QStringLiteral("ZEBRA"));
    const QString path = dir.filePath(QStringLiteral("t.txt"));
    write_file(path, whole.toUtf8());
    const TextPages pages(path, TextEncoding(), 64);
    // 2000 is not a multiple of 64: 31 full pages cover 1984 bytes and the rest needs one more, 32
    // in all.
    QCOMPARE(pages.count(), 2000 / 64 + 1);

    // The starts are taken from what read() returns instead of being computed, so the check does
    // not depend on where exactly a page is cut. The joined text must equal the original, which
    // also shows that no character is lost or repeated.
    QList<int> starts; // character where each page starts
    QString joined;
    for (int k = 0; k < pages.count(); ++k) {
        starts << joined.size();
        joined += pages.read(k);
    }
    QCOMPARE(joined, whole);

    std::atomic_bool cancel{false};
    QList<int> progress;
    const TextHit hit = pages.find(QStringLiteral("zebra"), from_page, from, cancel,
                                   [&](int percent) { progress << percent; });
    const int start = starts[from_page] + from;
    // The expected hit comes from a plain search of the whole text: first from the starting point
    // to the end, then from the top if that finds nothing.
    int expected = whole.indexOf(QLatin1String("zebra"), start, Qt::CaseInsensitive);
    if (expected < 0) {
        expected = whole.indexOf(QLatin1String("zebra"), 0, Qt::CaseInsensitive);
        if (expected >= start)
            expected = -1;
    }
    QCOMPARE(hit.found(), expected >= 0);
    if (expected >= 0) {
        // The hit is given as a page and an offset inside it. Adding the start of that page turns
        // it into a position in the whole text, also when the word runs on into the next page.
        QCOMPARE(starts[hit.page] + hit.offset, expected);
        QCOMPARE(hit.length, 5);
    } else {
        // Without a hit each page is reported once, even though the search goes round past the
        // end, and the percentage must not fall on the way.
        QCOMPARE(progress.size(), pages.count());
        QVERIFY(std::is_sorted(progress.begin(), progress.end()));
    }

    // A set cancel gives no hit even where there is one.
    cancel = true;
    QVERIFY(!pages.find(QStringLiteral("zebra"), from_page, from, cancel).found());
}

// The prefix shifts the characters that follow it. With "x" and three-byte characters, these start
// at bytes 1, 4, 7 and so on; one of them covers 1999 to 2001, so a boundary at byte 2000 falls
// inside it. There are no line ends, so a page cannot simply begin at the next line.
void TestBigText::characters_across_page_boundaries_data()
{
    QTest::addColumn<QByteArray>("codec");
    QTest::addColumn<QByteArray>("bom");
    QTest::addColumn<QString>("prefix"); // puts the nominal boundaries inside a character
    QTest::addColumn<QString>("unit");   // repeated to fill the file, no line ends
    QTest::newRow("UTF-8, 3 bytes") << QByteArray("UTF-8") << QByteArray() << "x" << QStringLiteral("汉字");
    QTest::newRow("UTF-8, 4 bytes") << QByteArray("UTF-8") << QByteArray() << "xy"
                                    << QStringLiteral("\U0001F600文");
    QTest::newRow("UTF-8 with BOM") << QByteArray("UTF-8") << QByteArray("\xEF\xBB\xBF") << "x"
                                    << QStringLiteral("汉字");
    QTest::newRow("GB18030") << QByteArray("GB18030") << QByteArray() << "x"
                             << QStringLiteral("汉字中文编码测试，这是一段没有换行的文字 ");
    QTest::newRow("UTF-16LE pairs") << QByteArray("UTF-16LE") << QByteArray("\xFF\xFE") << "a"
                                    << QStringLiteral("\U0001D11E");
    QTest::newRow("UTF-16BE") << QByteArray("UTF-16BE") << QByteArray("\xFE\xFF") << "a"
                              << QStringLiteral("\U0001D11E汉");
}

void TestBigText::characters_across_page_boundaries()
{
    QFETCH(QByteArray, codec);
    QFETCH(QByteArray, bom);
    QFETCH(QString, prefix);
    QFETCH(QString, unit);
    TestBox box;
    QTextCodec *c = QTextCodec::codecForName(codec);
    QVERIFY(c);
    QString text = prefix;
    while (text.size() < 2400 * 1024)
        text += unit;
    // IgnoreHeader stops the codec from writing a byte order mark of its own. The mark comes from
    // the row instead, and two of them would put an extra character into the text.
    QTextCodec::ConverterState state(QTextCodec::IgnoreHeader);
    const QByteArray bytes = bom + c->fromUnicode(text.constData(), text.size(), &state);
    // A file that is not above the limit would open in the small view, and the paged reading would
    // go untested.
    QVERIFY(bytes.size() > TextViewer::big_file_bytes);
    const QString file = box.file(QStringLiteral("enc.txt"));
    write_file(file, bytes);

    // The detected encoding, through the viewer as the user opens it.
    QPointer<TextViewer> v = open_viewer(file);
    QVERIFY(v && v->is_paged());
    QVERIFY(wait_for_page(v, 0));
    QCOMPARE(v->encoding().codec, codec);
    QCOMPARE(v->encoding().bom, bom.size());
    const QString first = v->editor()->toPlainText();
    v->show_page(1);
    QVERIFY(wait_for_page(v, 1));
    const QString second = v->editor()->toPlainText();
    QVERIFY(whole_characters(first));
    QVERIFY(whole_characters(second));
    // The two pages put together must be the beginning of the text. This shows that nothing was
    // lost or doubled between them and that the byte order mark did not end up as a visible
    // character.
    QCOMPARE(first + second, text.left(first.size() + second.size()));

    // Every page, with pages small enough that many boundaries fall inside characters.
    const TextPages pages(file, v->encoding(), 1000);
    QString joined;
    for (int k = 0; k < pages.count(); ++k) {
        const QString page = pages.read(k);
        QVERIFY2(whole_characters(page), qPrintable(QString::number(k)));
        joined += page;
    }
    QCOMPARE(joined.size(), text.size());
    QVERIFY(joined == text);
}

// The second row is exactly at the limit and must still count as small, so only a file above it is
// paged.
void TestBigText::small_files_edit_and_save_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("a few bytes") << 20;
    QTest::newRow("at the limit") << int(TextViewer::big_file_bytes);
}

void TestBigText::small_files_edit_and_save()
{
    QFETCH(int, size);
    TestBox box;
    const QString file = box.file(QStringLiteral("small.txt"));
    // This line is 7 bytes and each one after it is 80, so the loop overshoots and the file is cut
    // to the exact size. Both sizes are above 7, so the cut falls among ASCII letters and splits
    // no character.
    QByteArray bytes = QStringLiteral("你好\n").toUtf8();
    while (bytes.size() < size)
        bytes += QByteArray(79, 'a') + '\n';
    bytes.truncate(size);
    write_file(file, bytes);
    // The item is kept in a variable so that it can be checked again after saving.
    auto it = text_item(file);
    QPointer<TextViewer> v = qobject_cast<TextViewer *>(open_text_viewer(it));
    QVERIFY(v);
    // Whole, at once and editable, as before.
    QVERIFY(!v->is_paged());
    QVERIFY(!v->notice_label());
    QVERIFY(!v->editor()->isReadOnly());
    QCOMPARE(v->editor()->toPlainText(), QString::fromUtf8(bytes));
    // The new character goes to the very end, so the saved file must be the old bytes followed by
    // its three bytes, with no line end added.
    v->editor()->moveCursor(QTextCursor::End);
    v->editor()->insertPlainText(QStringLiteral("尾"));
    v->search_edit()->setText(QStringLiteral("你好"));
    QCOMPARE(v->find(), 1);
    QVERIFY(v->save());
    QCOMPARE(read_file(file), bytes + QStringLiteral("尾").toUtf8());
    // Saving writes to the same file, so the item must still point to it.
    QCOMPARE(it->content, file);
}

// These tests open real widgets, so they need the full application object that QTEST_MAIN creates.
QTEST_MAIN(TestBigText)
#include "test_big_text.moc"
