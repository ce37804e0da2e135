// The image batch widget: settings surviving a restart, the aspect lock, runs with progress, cancel
// and errors, and the hand-over of a running batch between the card and the enlarged view.
#include "imaging/image_batch_widget.h"

#include "core/config_manager.h"
#include "test_box.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

using namespace vexlo;

namespace {

// Operates the batch widget through its named controls and checks what it shows, what it stores
// and which files it writes. Each test opens a TestBox, appends a record to the shared
// ConfigManager and builds a widget on it; build() comes first, and show_full_view() before the
// controls are used. Runs go on in the background, so the tests keep the event loop turning until
// running() turns false. The record's fixed id lets the restart test recognise it after loading.
WidgetRecordPtr add_record()
{
    ConfigManager &config = ConfigManager::instance();
    QList<WidgetRecordPtr> list = config.get_home_widgets();
    auto r = std::make_shared<WidgetRecord>();
    r->id = QStringLiteral("w-0000beef");
    r->type = QStringLiteral("imagebatch");
    list.append(r);
    config.set_home_widgets(list);
    return r;
}

QStringList make_images(const QString &dir, int n, QSize size)
{
    QStringList out;
    for (int i = 0; i < n; ++i) {
        QImage img(size, QImage::Format_RGB888);
        // The product is taken first, then the remainder, so red stays below 255 for any number of
        // images: i = 13 gives 260 % 255 = 5.
        img.fill(QColor(20 * i % 255, 100, 200));
        const QString p = QDir(dir).filePath(QStringLiteral("img%1.png").arg(i));
        img.save(p);
        out << p;
    }
    return out;
}

void close_message_boxes()
{
    // A message box is a window of its own even when it has a parent, so it turns up among the
    // top-level widgets.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (auto *box = qobject_cast<QMessageBox *>(w))
            box->close();
}

} // namespace

class TestImageBatchWidget : public QObject
{
    Q_OBJECT
private slots:
    void settings_survive_restart();
    void percent_lock_follows_width();
    void empty_list_warns();
    void run_reports_errors_and_finishes();
    void cancel_shows_cancelled_and_zero();
    void running_batch_moves_to_enlarged_view();
};

void TestImageBatchWidget::settings_survive_restart()
{
    TestBox box;
    const WidgetRecordPtr rec = add_record();
    const QStringList files = make_images(box.path(), 2, QSize(40, 20));
    {
        // The inner scope destroys the first widget before the store is reset, so two widgets
        // never work on the record in this test.
        ImageBatchWidget w(rec);
        w.build();
        w.show_full_view();
        // The text file is turned down by add_files, which returns the number actually added: 2 of
        // 3.
        QCOMPARE(w.add_files(files + QStringList{box.file(QStringLiteral("notes.txt"))}), 2);
        qobject_cast<QComboBox *>(w.control(QStringLiteral("format")))
            ->setCurrentText(QStringLiteral("WebP"));
        qobject_cast<QLineEdit *>(w.control(QStringLiteral("prefix")))->setText(QStringLiteral("旅行"));
        qobject_cast<QComboBox *>(w.control(QStringLiteral("stitch_mode")))->setCurrentIndex(3);
        qobject_cast<QSpinBox *>(w.control(QStringLiteral("stitch_cols")))->setValue(5);
        qobject_cast<QLineEdit *>(w.control(QStringLiteral("wm_text")))->setText(QStringLiteral("© 我"));
        QCOMPARE(w.add_files({files.first()}), 0); // no duplicates
        QVERIFY(w.start_run());
        // Without this loop the end of the scope would destroy the widget while its batch is still
        // running.
        while (w.running())
            QTest::qWait(20);
        close_message_boxes();
    }
    // A fresh store reads what was written.
    ConfigManager::reset_instance();
    // add_record appended the record, so it is the last one; the id check confirms that it is the
    // same.
    const WidgetRecordPtr again = ConfigManager::instance().get_home_widgets().last();
    QCOMPARE(again->id, QStringLiteral("w-0000beef"));
    ImageBatchWidget w(again);
    w.build();
    w.show_full_view();
    QCOMPARE(w.file_list(), files);
    const imaging::BatchSettings s = w.current_settings();
    QCOMPARE(s.format, QStringLiteral("WebP"));
    QCOMPARE(s.rename_prefix, QStringLiteral("旅行"));
    QCOMPARE(s.stitch_mode, 3);
    QCOMPARE(s.stitch_cols, 5);
    QCOMPARE(s.wm_text, QStringLiteral("© 我"));
    // The window is never shown, so isVisible() would be false for both controls. isHidden() tells
    // whether a control itself was hidden: the grid needs the column count, while splitting is
    // off.
    QVERIFY(!w.control(QStringLiteral("stitch_cols"))->isHidden());
    QVERIFY(w.control(QStringLiteral("split_count"))->isHidden());
    QVERIFY(w.rename_preview().contains(QStringLiteral("旅行img0_001")));
}

void TestImageBatchWidget::percent_lock_follows_width()
{
    TestBox box;
    ImageBatchWidget w(add_record());
    w.build();
    w.show_full_view();
    // The lock takes its proportions from this 400x100 image, a ratio of 4 to 1.
    w.add_files(make_images(box.path(), 1, QSize(400, 100)));
    auto *mode = qobject_cast<QComboBox *>(w.control(QStringLiteral("resize_mode")));
    auto *width = qobject_cast<QSpinBox *>(w.control(QStringLiteral("resize_w")));
    auto *height = qobject_cast<QSpinBox *>(w.control(QStringLiteral("resize_h")));
    // Index 2 switches the fields to percentages, starting at 50. There the lock copies the
    // number, because equal percentages keep the proportions.
    mode->setCurrentIndex(2);
    QCOMPARE(width->value(), 50);
    width->setValue(40);
    QCOMPARE(height->value(), 40);
    mode->setCurrentIndex(1);
    width->setValue(800);
    QCOMPARE(height->value(), 200); // 800 × 100 / 400
    height->setValue(50);
    // The lock works in the other direction too: 50 × 400 / 100 = 200.
    QCOMPARE(width->value(), 200);
    qobject_cast<QCheckBox *>(w.control(QStringLiteral("aspect_lock")))->setChecked(false);
    width->setValue(333);
    QCOMPARE(height->value(), 50);
}

void TestImageBatchWidget::empty_list_warns()
{
    TestBox box;
    ImageBatchWidget w(add_record());
    w.build();
    w.show_full_view();
    QVERIFY(!w.start_run());
    // start_run has already returned while the box is open, so the warning must not block in a
    // loop of its own; otherwise the test would hang one call earlier.
    QMessageBox *warning = w.findChild<QMessageBox *>();
    QVERIFY(warning);
    QCOMPARE(warning->text(), QStringLiteral("请先添加图片文件"));
    close_message_boxes();
}

void TestImageBatchWidget::run_reports_errors_and_finishes()
{
    TestBox box;
    ImageBatchWidget w(add_record());
    w.build();
    w.show_full_view();
    QStringList files = make_images(box.path(), 3, QSize(64, 48));
    QFile bad(box.file(QStringLiteral("bad.png")));
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("garbage");
    bad.close();
    w.add_files(files + QStringList{bad.fileName()});
    qobject_cast<QLineEdit *>(w.control(QStringLiteral("out_dir")))->setText(box.file(QStringLiteral("out")));
    QVERIFY(w.start_run());
    // isVisibleTo asks whether the button would show if the widget did, which works although the
    // widget is never shown.
    QVERIFY(w.control(QStringLiteral("cancel"))->isVisibleTo(&w));
    // Waits for the status text as well as for the end of the run, since the checks below read
    // what the widget displays after finishing.
    QTRY_VERIFY_WITH_TIMEOUT(!w.running() && w.status_text().startsWith(QStringLiteral("完成")), 20000);
    QCOMPARE(w.status_text(), QStringLiteral("完成（1错误）"));
    // A file that fails still counts as handled, so the bar reaches the end: 4 of 4, with 3
    // written.
    QCOMPARE(w.progress_value(), 100);
    QVERIFY(!w.control(QStringLiteral("cancel"))->isVisibleTo(&w));
    QMessageBox *errors = w.findChild<QMessageBox *>();
    QVERIFY(errors);
    QVERIFY(errors->text().contains(QStringLiteral("bad.png：")));
    QCOMPARE(QDir(box.file(QStringLiteral("out"))).entryList(QDir::Files).size(), 3);
    close_message_boxes();
}

void TestImageBatchWidget::cancel_shows_cancelled_and_zero()
{
    TestBox box;
    ImageBatchWidget w(add_record());
    w.build();
    w.show_full_view();
    w.add_files(make_images(box.path(), 30, QSize(400, 400)));
    qobject_cast<QComboBox *>(w.control(QStringLiteral("effect")))->setCurrentIndex(11); // focus: slow
    qobject_cast<QLineEdit *>(w.control(QStringLiteral("out_dir")))->setText(box.file(QStringLiteral("out")));
    QVERIFY(w.start_run());
    // Lets the batch get under way before it is cancelled. No minimum number of files is checked,
    // because 150 ms may not be enough for even one.
    QTest::qWait(150);
    w.cancel_run();
    QTRY_VERIFY_WITH_TIMEOUT(!w.running() && w.status_text() == QStringLiteral("已取消"), 30000);
    // A cancelled run sets the bar back to zero and does not leave it where it stopped.
    QCOMPARE(w.progress_value(), 0);
    QVERIFY(QDir(box.file(QStringLiteral("out"))).entryList(QDir::Files).size() < 30);
}

void TestImageBatchWidget::running_batch_moves_to_enlarged_view()
{
    TestBox box;
    const WidgetRecordPtr rec = add_record();
    ImageBatchWidget card(rec);
    card.build();
    card.add_files(make_images(box.path(), 12, QSize(300, 300)));
    // The card stays in its compact view, so the settings are put straight into the record; the
    // second widget is built on that same record.
    rec->settings.insert(QStringLiteral("effect_idx"), 11);
    rec->settings.insert(QStringLiteral("out_dir"), box.file(QStringLiteral("out")));
    QVERIFY(card.start_run()); // the compact view runs on the stored settings
    QVERIFY(card.running());
    ImageBatchWidget enlarged(rec);
    enlarged.build();
    // Hands over the file list and the running batch. From here on the enlarged widget reports
    // progress and the card no longer counts as running.
    card.copy_state_to(&enlarged, true);
    QVERIFY(enlarged.is_full_view());
    QVERIFY(enlarged.running());
    QVERIFY(!card.running()); // one run, held by one instance
    QCOMPARE(enlarged.file_list(), card.file_list());
    QVERIFY(!enlarged.start_run()); // never a second run
    QTRY_VERIFY_WITH_TIMEOUT(!enlarged.running(), 60000);
    QCOMPARE(enlarged.status_text(), QStringLiteral("完成"));
    // One output for each of the 12 images: the hand-over in mid-run lost none.
    QCOMPARE(QDir(box.file(QStringLiteral("out"))).entryList(QDir::Files).size(), 12);
}

QTEST_MAIN(TestImageBatchWidget)
#include "test_image_batch_widget.moc"
