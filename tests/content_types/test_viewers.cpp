// The text viewer (source, find, replace, save) and the gallery viewer (entries, navigation,
// rotation, keys), opened through open_content as the content page does.
#include "library/content_types.h"
#include "library/gallery_viewer.h"
#include "library/text_viewer.h"

#include "core/config_manager.h"

#include "test_box.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>

using namespace vexlo;

namespace {

// Writes the bytes exactly as given, so a test can also store broken images or text in another
// encoding.
void write_file(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(data);
}

// A file that cannot be opened gives the same empty result as an empty file, so callers compare
// with content that is not empty.
QByteArray read_file(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QImage::save picks the format from the suffix. The WebP case therefore needs Qt's plugin for
// that format, or the check here fails.
void save_image(const QString &path, QSize size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::green);
    QVERIFY(img.save(path));
}

// T must be a class with Q_OBJECT for the cast to work. Hidden windows are skipped because a
// closed dialog may still be waiting for its deletion.
template <typename T> QList<T *> visible_top_levels()
{
    QList<T *> out;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        if (auto *t = qobject_cast<T *>(w); t && t->isVisible())
            out << t;
    }
    return out;
}

// The loop walks a copy of the widget list. Widgets that delete themselves on close are only
// marked for deletion, so the pointers in the copy stay valid until the posted deletions run after
// the loop.
void close_all()
{
    for (QWidget *w : QApplication::topLevelWidgets())
        w->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds a record with only type and name set. Leaving the name out lets a test check the title
// used for an unnamed item.
ItemPtr item(const QString &type, const QString &name = QString())
{
    auto it = std::make_shared<Item>();
    it->content_type = type;
    it->name = name;
    return it;
}

} // namespace

// The tests may leave viewers and message boxes open, because Qt Test calls cleanup after each
// test function and each data row, also when a check has failed.
class TestViewers : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { close_all(); }
    void text_sources_data();
    void text_sources();
    void text_find_and_replace();
    void text_save_writes_back_and_keeps_content();
    void text_inline_save_goes_to_chosen_file();
    void text_that_is_not_utf8_is_not_overwritten();
    void gallery_entries();
    void gallery_navigation_and_keys();
    void gallery_without_images();
};

void TestViewers::text_sources_data()
{
    QTest::addColumn<QString>("content"); // "@file" = a file holding "你好 World"
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("text");
    QTest::newRow("file") << "@file"
                          << "@path" << QStringLiteral("你好 World");
    // Content that does not name a file is shown as the text itself, and the header says so in
    // place of a path.
    QTest::newRow("inline text") << QStringLiteral("直接的文字") << QStringLiteral("直接输入")
                                 << QStringLiteral("直接的文字");
    QTest::newRow("empty") << "" << QStringLiteral("空白文档") << "";
}

void TestViewers::text_sources()
{
    QFETCH(QString, content);
    QFETCH(QString, header);
    QFETCH(QString, text);
    TestBox box;
    // The folder name is not ASCII on purpose, so the path has to survive the trip through item,
    // viewer and header unchanged.
    const QString file = box.file(QStringLiteral("用户文本/20240101/a.txt"));
    write_file(file, QStringLiteral("你好 World").toUtf8());
    auto it = item(QStringLiteral("text"), QStringLiteral("笔记"));
    it->content = content == QLatin1String("@file") ? file : content;
    open_content(it);
    // The viewer is fetched from the visible windows because this test goes through open_content,
    // as a click would, and uses no return value from it.
    const auto viewers = visible_top_levels<TextViewer>();
    QCOMPARE(viewers.size(), 1);
    TextViewer *v = viewers[0];
    QCOMPARE(v->windowTitle(), QStringLiteral("笔记"));
    QCOMPARE(v->size(), QSize(650, 550));
    QCOMPARE(v->header_label()->text(),
             QStringLiteral("路径: ") + (header == QLatin1String("@path") ? file : header));
    QCOMPARE(v->editor()->toPlainText(), text);
    // The count is in QString units, not bytes: the file row holds 8 characters in 12 bytes of
    // UTF-8 and must show 8.
    QCOMPARE(v->count_label()->text(), QStringLiteral("字数: ") + QString::number(text.size()));
    // The counter must follow edits. On the file row the appended paragraph adds a line break and
    // one character, so 8 becomes 10; the empty document gains no line break, which is why the
    // expected number is taken from the editor.
    v->editor()->appendPlainText(QStringLiteral("加"));
    QCOMPARE(v->count_label()->text(),
             QStringLiteral("字数: ") + QString::number(v->editor()->toPlainText().size()));
}

void TestViewers::text_find_and_replace()
{
    TestBox box;
    auto it = item(QStringLiteral("text"));
    it->content = QStringLiteral("Cat cat CAT dog");
    // The QPointer turns null when the dialog is deleted, which lets the test ask later whether it
    // still exists without touching freed memory.
    QPointer<QDialog> d = open_text_viewer(it);
    auto *v = qobject_cast<TextViewer *>(d.data());
    QVERIFY(v);
    // An item without a name gets the name of its type as window title.
    QCOMPARE(v->windowTitle(), QStringLiteral("文本"));

    // Finding is case-insensitive and selects the first match.
    v->search_edit()->setText(QStringLiteral("cat"));
    // Return in a line edit normally goes on to the dialog and presses its default button, so the
    // search field needs handling of its own.
    QTest::keyClick(v->search_edit(), Qt::Key_Return);
    QCOMPARE(v->highlight_count(), 3);
    QCOMPARE(v->editor()->textCursor().selectionStart(), 0);
    QCOMPARE(v->editor()->textCursor().selectedText(), QStringLiteral("Cat"));
    QVERIFY(d); // Enter did not close the dialog

    // Nothing found: highlights cleared and the user told.
    v->search_edit()->setText(QStringLiteral("bird"));
    // find() returns the number of matches, the same figure highlight_count() reports, and the
    // highlights of the earlier search must not linger after a miss.
    QCOMPARE(v->find(), 0);
    QCOMPARE(v->highlight_count(), 0);
    // The box is a child of the viewer and does not block, since find() has already returned while
    // it is open.
    const auto boxes = v->findChildren<QMessageBox *>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->text(), QStringLiteral("未找到: \"bird\""));
    boxes[0]->close();

    // Replacing changes only the occurrences spelled exactly as searched.
    QCOMPARE(v->replace_all(QStringLiteral("cat"), QStringLiteral("狗")), 1);
    // Replacing respects case although finding does not: three matches were highlighted for "cat",
    // yet just the one in lower case changes.
    QCOMPARE(v->editor()->toPlainText(), QStringLiteral("Cat 狗 CAT dog"));
    // One undo restores the whole text.
    v->editor()->undo();
    QCOMPARE(v->editor()->toPlainText(), QStringLiteral("Cat cat CAT dog"));

    // The replace button asks first, with the search text cut to 30 characters.
    v->search_edit()->setText(QString(40, QLatin1Char('x')));
    // The button is found by its full label, so changing that label makes the click silently miss
    // and the dialog count below fail.
    for (QPushButton *b : v->findChildren<QPushButton *>()) {
        if (b->text() == QStringLiteral("替换"))
            b->click();
    }
    const auto asks = v->findChildren<QInputDialog *>();
    QCOMPARE(asks.size(), 1);
    // Forty characters were typed and the prompt quotes thirty, which keeps a long search text
    // from stretching the dialog.
    QCOMPARE(asks[0]->labelText(),
             QStringLiteral("将 \"") + QString(30, QLatin1Char('x')) + QStringLiteral("\" 替换为:"));
    asks[0]->reject();
}

void TestViewers::text_save_writes_back_and_keeps_content()
{
    TestBox box;
    const QString file = box.file(QStringLiteral("notes/n.txt"));
    write_file(file, "old");
    auto it = item(QStringLiteral("text"));
    it->content = file;
    QPointer<QDialog> d = open_text_viewer(it);
    auto *v = qobject_cast<TextViewer *>(d.data());
    // Replaces the whole text in the editor; nothing reaches the file before save().
    v->editor()->setPlainText(QStringLiteral("新的内容"));
    QVERIFY(v->save());
    QCOMPARE(QString::fromUtf8(read_file(file)), QStringLiteral("新的内容"));
    // The item keeps pointing to its file. Storing the text here would turn it into an inline item
    // and cut the link.
    QCOMPARE(it->content, file);
    // The configuration was written.
    QVERIFY(QFileInfo::exists(box.file(QStringLiteral("config/nav_items.json"))));
    // A successful save closes the dialog, but its deletion is only posted. It has to be run
    // before the QPointer can become null, and v must not be used after this.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!d);
}

void TestViewers::text_inline_save_goes_to_chosen_file()
{
    TestBox box;
    auto it = item(QStringLiteral("text"), QStringLiteral("a/b"));
    it->content = QStringLiteral("inline");
    QPointer<QDialog> d = open_text_viewer(it);
    auto *v = qobject_cast<TextViewer *>(d.data());
    // False means that nothing has been written yet: the file dialog has been opened and save()
    // returned without waiting for a choice.
    QVERIFY(!v->save()); // no file yet: asks where to save
    const auto dialogs = v->findChildren<QFileDialog *>();
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0]->windowTitle(), QStringLiteral("另存为"));
    QCOMPARE(dialogs[0]->acceptMode(), QFileDialog::AcceptSave);
    dialogs[0]->reject();

    const QString target = box.file(QStringLiteral("chosen.txt"));
    // Calls the writing step directly with a path, in place of operating the file dialog. On
    // success the item's content changes from the text to the path, so from now on it is backed by
    // a file.
    QVERIFY(v->save_to(target));
    QCOMPARE(read_file(target), QByteArray("inline"));
    QCOMPARE(it->content, target);

    // A folder that does not exist: the error is shown and the dialog stays.
    QPointer<QDialog> d2 = open_text_viewer(it);
    auto *v2 = qobject_cast<TextViewer *>(d2.data());
    // Missing parent folders are not created, so the write fails.
    QVERIFY(!v2->save_to(box.file(QStringLiteral("no/such/dir/x.txt"))));
    // The item is changed only after a successful write and still names the earlier file.
    QCOMPARE(it->content, target);
    QCOMPARE(v2->findChildren<QMessageBox *>().size(), 1);
    QVERIFY(v2->isVisible());
}

void TestViewers::text_that_is_not_utf8_is_not_overwritten()
{
    TestBox box;
    const QString file = box.file(QStringLiteral("gbk.txt"));
    // The length is given explicitly: four bytes for the two Chinese characters plus nine for "
    // GBK text" make 13. The first pair is not valid UTF-8, because 0xC4 must be followed by a
    // byte from 0x80 to 0xBF.
    const QByteArray gbk("\xc4\xe3\xba\xc3 GBK text", 13);
    write_file(file, gbk);
    auto it = item(QStringLiteral("text"));
    it->content = file;
    auto *v = qobject_cast<TextViewer *>(open_text_viewer(it));
    // Text that cannot be decoded is shown as an empty editor. Writing that back would wipe the
    // file, so save() must refuse and ask for another file instead.
    QVERIFY(v->editor()->toPlainText().isEmpty());
    QVERIFY(!v->save());
    QCOMPARE(read_file(file), gbk);
    QCOMPARE(v->findChildren<QFileDialog *>().size(), 1);
}

void TestViewers::gallery_entries()
{
    TestBox box;
    const QString dir = box.file(QStringLiteral("pics"));
    save_image(dir + QStringLiteral("/b.png"), {4, 4});
    save_image(dir + QStringLiteral("/A.jpg"), {4, 4});
    save_image(dir + QStringLiteral("/C.WEBP"), {4, 4});
    write_file(dir + QStringLiteral("/notes.txt"), "n");
    // An image in a subfolder is not listed; a folder entry covers only the files directly inside
    // it.
    save_image(dir + QStringLiteral("/sub/deep.png"), {4, 4});
    const QString single = box.file(QStringLiteral("one.gif"));
    // Just the signature, with no picture data: entries are picked by suffix and not by decoding
    // them.
    write_file(single, "GIF89a");

    // One string with the awkward cases: blanks around an entry, an empty entry between two
    // semicolons, a missing file, and a path relative to the box.
    const QString paths = QStringLiteral(" ") + dir + QStringLiteral(" ;;") + single + QStringLiteral("; ") +
                          box.file(QStringLiteral("missing.png")) + QStringLiteral(";pics/b.png");
    // The folder is sorted by character code, so capitals come first: A, C, b. Suffixes match in
    // any case. A file named twice stays twice, here b.png through its folder and again on its
    // own.
    QCOMPARE(gallery_image_files(paths),
             (QStringList{dir + "/A.jpg", dir + "/C.WEBP", dir + "/b.png", single, dir + "/b.png"}));
    QVERIFY(gallery_image_files(QString()).isEmpty());
}

void TestViewers::gallery_navigation_and_keys()
{
    TestBox box;
    const QString dir = box.file(QStringLiteral("pics"));
    // The 2:1 shape makes it visible which side limits the scaling, both in the thumbnails and
    // before and after turning.
    save_image(dir + QStringLiteral("/1.png"), {400, 200});
    save_image(dir + QStringLiteral("/2.png"), {30, 30});
    write_file(dir + QStringLiteral("/3.png"), "broken");
    auto it = item(QStringLiteral("gallery"), QStringLiteral("相册"));
    it->image_paths = dir;
    open_content(it);
    const auto viewers = visible_top_levels<GalleryViewer>();
    QCOMPARE(viewers.size(), 1);
    GalleryViewer *g = viewers[0];
    QCOMPARE(g->windowTitle(), QStringLiteral("相册"));
    // One thumbnail per file exists at once, including the broken one; the pictures are filled in
    // later, which is why the checks below wait.
    QCOMPARE(g->thumbnails().size(), 3);
    QVERIFY(!g->single_view_shown());

    // Thumbnails: scaled into 130 x 110, or the file name when undecodable.
    QTRY_COMPARE(g->thumbnails()[0]->pixmap(Qt::ReturnByValue).size(), QSize(130, 65));
    QTRY_COMPARE(g->thumbnails()[2]->text(), QStringLiteral("3.png"));

    QTest::mouseClick(g->thumbnails()[0], Qt::LeftButton);
    QVERIFY(g->single_view_shown());
    // The counter shown starts at 1, while current_index() starts at 0.
    QCOMPARE(g->counter_label()->text(), QStringLiteral("1/3"));
    // Small pictures are enlarged to fit. Width is the limit here: 780 / 400 = 1.95, and 200 x
    // 1.95 = 390.
    QTRY_COMPARE(g->image_label()->pixmap(Qt::ReturnByValue).size(), QSize(780, 390));
    g->rotate();
    QCOMPARE(g->rotation(), 90);
    // Turned, the picture is 200 x 400 and height is the limit: 520 / 400 = 1.3, and 200 x 1.3 =
    // 260. No waiting is needed, so the turn has to use the picture already loaded.
    QCOMPARE(g->image_label()->pixmap(Qt::ReturnByValue).size(), QSize(260, 520));

    // Arrow keys act while the single view is shown; moving resets the rotation; ends stop.
    QTest::keyClick(g->image_label(), Qt::Key_Left);
    // Left on the first picture stays there and does not wrap round to the last.
    QCOMPARE(g->current_index(), 0);
    QTest::keyClick(g->image_label(), Qt::Key_Right);
    QCOMPARE(g->current_index(), 1);
    QCOMPARE(g->rotation(), 0);
    QTest::keyClick(g->image_label(), Qt::Key_Right);
    QCOMPARE(g->counter_label()->text(), QStringLiteral("3/3"));
    // The single view shows an error text for an undecodable file, where the thumbnail shows the
    // file name.
    QTRY_COMPARE(g->image_label()->text(), QStringLiteral("无法加载"));
    g->show_next();
    QCOMPARE(g->current_index(), 2);

    // Escape goes back to the thumbnails without closing; a second one closes the dialog.
    QPointer<GalleryViewer> alive(g);
    // The key goes to the label, yet the viewer acts on it, so key handling must not depend on
    // which child has the focus.
    QTest::keyClick(g->image_label(), Qt::Key_Escape);
    QVERIFY(alive && alive->isVisible());
    QVERIFY(!g->single_view_shown());
    QTest::keyClick(g, Qt::Key_Escape);
    // Runs the posted deletion of the closed dialog; g is dangling from here on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!alive);

    // With the dialog gone, arrow keys elsewhere are not consumed by anyone.
    QLineEdit other;
    other.setText(QStringLiteral("ab"));
    other.setCursorPosition(2);
    QTest::keyClick(&other, Qt::Key_Left);
    // Had the viewer's key handling outlived it, the key would have been swallowed and the cursor
    // would still stand at 2.
    QCOMPARE(other.cursorPosition(), 1);
}

void TestViewers::gallery_without_images()
{
    TestBox box;
    auto it = item(QStringLiteral("gallery"));
    it->image_paths = box.file(QStringLiteral("nothing-here"));
    // With nothing to show there is no viewer and a null result, so the message has to be looked
    // for among the top-level windows.
    QVERIFY(!open_gallery_viewer(it));
    const auto boxes = visible_top_levels<QMessageBox>();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0]->text(), QStringLiteral("没有图片"));
}

QTEST_MAIN(TestViewers)
#include "test_viewers.moc"
