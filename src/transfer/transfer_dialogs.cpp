/*
 * Exports the data under a box path to a ZIP file and imports such a file back, keeping the GUI
 * thread free. A dialog hands its job to QtConcurrent::run as a lambda of copies, and the result
 * returns through a QFutureWatcher that is a child of the dialog. During export and inspection,
 * progress flows through a mutex-guarded SharedProgress sampled by a timer, while cancelling flows
 * the other way through a shared atomic flag. Importing takes two jobs in order: inspection yields
 * a preview with a staging folder, and apply hands that preview to a second job. A job is refused
 * while m_running is set.
 */
#include "transfer_dialogs.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <mutex>

namespace vexlo {

namespace {

// Progress written by the worker and read by the dialog's timer.
struct SharedProgress
{
    // Guards value: it holds a string as well as a number, so an unlocked copy during a write
    // could read it half changed.
    std::mutex lock;
    TransferProgress value;

    // Overwrites the previous state, nothing is queued: if the worker reports 10, 11 and 12
    // percent between two timer ticks, the dialog shows only 12.
    void set(const TransferProgress &p)
    {
        std::lock_guard<std::mutex> g(lock);
        value = p;
    }
    TransferProgress get()
    {
        std::lock_guard<std::mutex> g(lock);
        return value;
    }
};

void show_progress(QProgressBar *bar, QLabel *label, const TransferProgress &p)
{
    // A negative percent means the amount of work is unknown; the range 0 to 0 turns the bar into
    // Qt's moving busy indicator.
    if (p.percent < 0) {
        bar->setRange(0, 0);
    } else {
        // The range is set again each time because an earlier negative percent may have left it at
        // 0 to 0.
        bar->setRange(0, 100);
        bar->setValue(p.percent);
    }
    // An empty stage keeps the text already shown, so a report may change the percent alone.
    if (!p.stage.isEmpty())
        label->setText(p.stage);
}

// Samples the shared progress on the GUI thread, as widgets must not be touched from the worker.
// The caller has to stop the returned timer when the job ends, or it goes on painting the last
// sample over the result.
QTimer *poll_progress(QObject *owner, QProgressBar *bar, QLabel *label,
                      const std::shared_ptr<SharedProgress> &shared)
{
    auto *timer = new QTimer(owner);
    timer->setInterval(150);
    // The owner is the connection's context, so no tick reaches the bar or label once the dialog
    // is destroyed. The lambda holds its own reference to the shared progress.
    QObject::connect(timer, &QTimer::timeout, owner,
                     [bar, label, shared] { show_progress(bar, label, shared->get()); });
    timer->start();
    return timer;
}

// Returns at once, since open() does not wait for an answer; the box deletes itself when closed.
// Code after a call therefore runs while the message is still on screen.
void message(QWidget *parent, QMessageBox::Icon icon, const QString &text)
{
    auto *box = new QMessageBox(icon, QStringLiteral("Vexlo"), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace

ExportDialog::ExportDialog(QString box, QWidget *parent) : QDialog(parent), m_box(std::move(box))
{
    setObjectName(QStringLiteral("ExportDialog"));
    setWindowTitle(QStringLiteral("导出全部数据"));
    setMinimumWidth(520);
    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("把栏目、项目、小组件、书签和用户文件夹导出为一个 ZIP 文件，"
                                             "可在另一台电脑上用“导入数据…”载入。"),
                              this));
    auto *row = new QHBoxLayout;
    m_path = new QLineEdit(this);
    // The suggested name carries the current day, so a second export on the same day is offered
    // the same name again.
    m_path->setText(QDir::homePath() + QStringLiteral("/Vexlo数据-") +
                    QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd")) +
                    QStringLiteral(".zip"));
    auto *browse = new QPushButton(QStringLiteral("浏览…"), this);
    row->addWidget(m_path, 1);
    row->addWidget(browse);
    lay->addLayout(row);
    m_caches = new QCheckBox(QStringLiteral("同时导出缓存（文件会大很多）"), this);
    lay->addWidget(m_caches);
    m_bar = new QProgressBar(this);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    lay->addWidget(m_bar);
    m_status = new QLabel(this);
    lay->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(this);
    // The role only places the button. Its click goes to start(), not accept(), so the dialog
    // stays open while the export runs.
    m_start = buttons->addButton(QStringLiteral("导出"), QDialogButtonBox::AcceptRole);
    auto *cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    lay->addWidget(buttons);

    connect(browse, &QPushButton::clicked, this, [this] {
        auto *fd = new QFileDialog(this, QStringLiteral("导出到"), m_path->text(),
                                   QStringLiteral("ZIP 文件 (*.zip)"));
        fd->setAttribute(Qt::WA_DeleteOnClose);
        fd->setAcceptMode(QFileDialog::AcceptSave);
        // Added when the name typed in the file dialog has no suffix: "backup" becomes
        // "backup.zip".
        fd->setDefaultSuffix(QStringLiteral("zip"));
        connect(fd, &QFileDialog::fileSelected, this, [this](const QString &f) { m_path->setText(f); });
        fd->open();
    });
    connect(m_start, &QPushButton::clicked, this, &ExportDialog::start);
    // While an export runs this only raises the flag; the dialog stays open until the worker
    // returns and the finished handler unlocks it. With no export running it closes the dialog.
    // start() creates m_cancel before control returns to the event loop, so it is not null here
    // when m_running is set.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (m_running)
            m_cancel->store(true);
        else
            reject();
    });
}

// Asks a running export to stop but does not wait for it. The worker can outlive the dialog
// because it holds copies and shared pointers, not the dialog itself. m_cancel is null if no
// export was ever started.
ExportDialog::~ExportDialog()
{
    if (m_cancel)
        m_cancel->store(true);
}

void ExportDialog::start()
{
    if (m_running)
        return;
    // Trimmed first, so a path of blanks counts as empty and is refused before any state changes.
    const QString output = m_path->text().trimmed();
    if (output.isEmpty()) {
        m_status->setText(QStringLiteral("请选择导出文件"));
        return;
    }
    m_running = true;
    m_start->setEnabled(false);
    m_caches->setEnabled(false);
    m_path->setEnabled(false);
    // A new flag for each run: reusing the old one after a cancelled export would cancel the next
    // export at once.
    m_cancel = std::make_shared<std::atomic_bool>(false);
    auto shared = std::make_shared<SharedProgress>();
    QTimer *timer = poll_progress(this, m_bar, m_status, shared);
    auto *watcher = new QFutureWatcher<ExportResult>(this);
    // Connected before setFuture, so that even a very short job cannot finish unnoticed. The path
    // is captured by value to name the file that was really written.
    connect(watcher, &QFutureWatcher<ExportResult>::finished, this, [this, watcher, timer, output] {
        // Stopped before the final text is set; a later tick would replace it with the last
        // progress sample.
        timer->stop();
        const ExportResult r = watcher->result();
        watcher->deleteLater();
        m_running = false;
        m_start->setEnabled(true);
        m_caches->setEnabled(true);
        m_path->setEnabled(true);
        QString text;
        // Success closes the dialog further down; failure or cancelling leaves it open with the
        // fields unlocked for another try.
        if (r.ok) {
            show_progress(m_bar, m_status, {QStringLiteral("导出完成"), 100});
            // The two-argument arg() fills both places in one pass, so a "%2" inside the path
            // itself is not taken for a placeholder.
            text = QStringLiteral("已导出到 %1\n%2")
                       .arg(QDir::toNativeSeparators(output), counts_text(r.counts));
        } else {
            // Sets the bar back to 0 and shows the error as the stage; with an empty error the
            // last stage text stays.
            show_progress(m_bar, m_status, {r.error, 0});
            text = r.cancelled ? QStringLiteral("导出已取消") : QStringLiteral("导出失败：") + r.error;
        }
        Q_EMIT finished_export(r.ok, text);
        // Placed on the parent where there is one, because accept() follows immediately and would
        // take a message box owned by this dialog down with it.
        message(parentWidget() ? parentWidget() : this,
                r.ok ? QMessageBox::Information : QMessageBox::Warning, text);
        if (r.ok)
            accept();
    });
    // Widgets and members are read here, on the GUI thread; the worker's lambda must not capture
    // the dialog, which may be gone before it ends.
    const QString box = m_box;
    const bool caches = m_caches->isChecked();
    const auto cancel = m_cancel;
    watcher->setFuture(QtConcurrent::run([box, output, caches, cancel, shared] {
        ExportOptions o;
        o.include_caches = caches;
        // The options hold a bare pointer; the shared pointer captured by the lambda keeps the
        // flag alive until export_data returns.
        o.cancel = cancel.get();
        o.progress = [shared](const TransferProgress &p) { shared->set(p); };
        return export_data(box, output, o);
    }));
}

// Builds the dialog in its waiting state: both import buttons are off and the explanation and
// address group hidden until show_preview has a checked archive to offer.
ImportPreviewDialog::ImportPreviewDialog(QString box, QString archive, std::function<void()> on_imported,
                                         QWidget *parent)
    : QDialog(parent), m_box(std::move(box)), m_archive(std::move(archive)),
      m_on_imported(std::move(on_imported))
{
    setObjectName(QStringLiteral("ImportPreviewDialog"));
    setWindowTitle(QStringLiteral("导入数据"));
    setMinimumWidth(560);
    auto *lay = new QVBoxLayout(this);
    auto *file = new QLabel(QStringLiteral("数据文件：") + QDir::toNativeSeparators(m_archive), this);
    file->setWordWrap(true);
    lay->addWidget(file);
    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    // Read as HTML, so text that comes from the archive or from an error must be escaped before it
    // is put in.
    m_summary->setTextFormat(Qt::RichText);
    lay->addWidget(m_summary, 1);
    m_explain = new QLabel(this);
    m_explain->setWordWrap(true);
    m_explain->hide();
    lay->addWidget(m_explain);
    // The file's server addresses, beside the box's: only a ticked one is taken.
    m_servers = new QGroupBox(QStringLiteral("服务器地址（勾选后才采用数据文件中的地址）"), this);
    m_servers->setObjectName(QStringLiteral("server_addresses"));
    // The layout installs itself on the group box; show_preview reaches it again through layout().
    new QVBoxLayout(m_servers);
    m_servers->hide();
    lay->addWidget(m_servers);
    m_bar = new QProgressBar(this);
    lay->addWidget(m_bar);
    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    lay->addWidget(m_status);
    auto *buttons = new QDialogButtonBox(this);
    m_merge = buttons->addButton(QStringLiteral("合并"), QDialogButtonBox::AcceptRole);
    m_merge->setToolTip(QStringLiteral("保留现有数据，只添加尚不存在的栏目、项目、小组件、书签和文件"));
    m_replace = buttons->addButton(QStringLiteral("替换"), QDialogButtonBox::DestructiveRole);
    m_replace->setToolTip(
        QStringLiteral("用导入的数据替换现有数据；现有数据先保存在“<数据文件夹>.before-import-<时间>”"));
    m_cancel_button = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    lay->addWidget(buttons);
    m_merge->setEnabled(false);
    m_replace->setEnabled(false);
    connect(m_merge, &QPushButton::clicked, this, [this] { apply(ImportMode::Merge); });
    connect(m_replace, &QPushButton::clicked, this, [this] { apply(ImportMode::Replace); });
    // During inspection this raises the flag and waits for the worker's result; otherwise it
    // closes the dialog.
    connect(m_cancel_button, &QPushButton::clicked, this, [this] {
        if (m_running && m_cancel)
            m_cancel->store(true);
        else
            reject();
    });
}

ImportPreviewDialog::~ImportPreviewDialog()
{
    if (m_cancel)
        m_cancel->store(true);
    // A checked preview that was never applied still has its staging folder, which is removed
    // here. While a job runs the folder is left to the worker, and after apply() m_preview has
    // been emptied.
    if (!m_running && m_preview.ok)
        discard_import(m_preview);
}

// Switches the controls between working and waiting. It reads m_preview, so a new preview must be
// stored before set_busy(false) is called, or the buttons follow the old one.
void ImportPreviewDialog::set_busy(bool busy, const QString &text)
{
    m_running = busy;
    const bool can_apply = !busy && m_preview.ok;
    m_merge->setEnabled(can_apply);
    m_replace->setEnabled(can_apply);
    // The ticks are locked along with the buttons, so what is shown during an import stays what
    // was sent to the worker.
    for (QCheckBox *b : qAsConst(m_server_boxes))
        b->setEnabled(can_apply);
    m_status->setText(text);
}

void ImportPreviewDialog::start_inspection()
{
    if (m_running)
        return;
    m_cancel = std::make_shared<std::atomic_bool>(false);
    set_busy(true, QStringLiteral("正在检查数据文件…"));
    m_summary->setText(QStringLiteral("正在检查数据文件，请稍候…"));
    auto shared = std::make_shared<SharedProgress>();
    QTimer *timer = poll_progress(this, m_bar, m_status, shared);
    auto *watcher = new QFutureWatcher<ImportPreview>(this);
    connect(watcher, &QFutureWatcher<ImportPreview>::finished, this, [this, watcher, timer] {
        timer->stop();
        // Copied out of the future, as the watcher is about to be deleted.
        const ImportPreview p = watcher->result();
        watcher->deleteLater();
        m_running = false;
        show_preview(p);
    });
    const QString box = m_box;
    const QString archive = m_archive;
    const auto cancel = m_cancel;
    watcher->setFuture(QtConcurrent::run([box, archive, cancel, shared] {
        ImportOptions o;
        o.cancel = cancel.get();
        o.progress = [shared](const TransferProgress &p) { shared->set(p); };
        ImportPreview p = inspect_import(archive, box, o);
        // Also covers a click on cancel that came too late for inspect_import to notice: the
        // dialog is still open then and gets a cancelled result instead of a preview.
        if (p.ok && cancel->load()) {
            // The dialog was closed meanwhile: nothing will apply this.
            discard_import(p);
            // Replaced as a whole, so the returned preview no longer refers to the staging folder
            // just discarded.
            p = ImportPreview();
            p.cancelled = true;
            p.error = QStringLiteral("已取消");
        }
        return p;
    }));
}

void ImportPreviewDialog::show_preview(const ImportPreview &preview)
{
    // A replaced preview gives up its staging folder. The comparison matters when the same preview
    // is shown again: its folder is still needed and must survive.
    if (m_preview.ok && m_preview.staging != preview.staging)
        discard_import(m_preview);
    m_preview = preview;
    // Deleting the container also deletes its check boxes and takes it out of the group's layout.
    // The list is cleared right after, since its pointers now dangle. On the first preview the
    // pointer is null and the delete does nothing.
    delete m_server_rows;
    m_server_boxes.clear();
    m_server_rows = new QWidget(m_servers);
    auto *grid = new QGridLayout(m_server_rows);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(new QLabel(QStringLiteral("当前地址"), m_server_rows), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("数据文件中的地址"), m_server_rows), 0, 2);
    m_servers->layout()->addWidget(m_server_rows);
    m_servers->setVisible(preview.ok && !preview.server_changes.isEmpty());
    if (!preview.ok) {
        m_explain->hide();
        m_bar->setRange(0, 100);
        m_bar->setValue(0);
        m_summary->setText(QStringLiteral("<b>无法导入：</b>") + preview.error.toHtmlEscaped() +
                           QStringLiteral("<br>现有数据没有任何改动。"));
        // m_preview is already the failed one, so merge and replace stay disabled.
        set_busy(false, preview.cancelled ? QStringLiteral("已取消") : QStringLiteral("检查未通过"));
        m_cancel_button->setText(QStringLiteral("关闭"));
        return;
    }
    const TransferCounts &c = preview.counts;
    // A time that does not parse gives an empty string here, and the table then shows the
    // archive's raw text instead.
    const QString created = QDateTime::fromString(preview.created, Qt::ISODate)
                                .toLocalTime()
                                .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
    // Both cells are escaped, and filled in one pass, so neither markup nor a "%1" in the
    // archive's version text can alter the table.
    const auto row = [](const QString &k, const QString &v) {
        return QStringLiteral("<tr><td style='padding-right:16px'>%1</td><td><b>%2</b></td></tr>")
            .arg(k.toHtmlEscaped(), v.toHtmlEscaped());
    };
    QString html = QStringLiteral("<p>数据文件检查通过，包含：</p><table>");
    html += row(QStringLiteral("导出时间"), created.isEmpty() ? preview.created : created);
    html += row(QStringLiteral("程序版本"), preview.program_version);
    html += row(QStringLiteral("栏目"), QString::number(c.columns));
    html += row(QStringLiteral("项目"), QString::number(c.items));
    html += row(QStringLiteral("小组件"), QString::number(c.widgets));
    html += row(QStringLiteral("书签"), QString::number(c.bookmarks));
    html += row(QStringLiteral("文件"), QString::number(c.files));
    // Bytes to MB with one decimal: 1572864 / 1048576 gives "1.5 MB".
    html += row(QStringLiteral("大小"),
                QString::number(double(c.bytes) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB"));
    html += QStringLiteral("</table>");
    const QString ignored = ignored_trust_text(preview.ignored_trust_keys);
    if (!ignored.isEmpty())
        html += QStringLiteral("<p>") + ignored.toHtmlEscaped() + QStringLiteral("</p>");
    // Row 0 holds the two column headings.
    int grid_row = 1;
    for (const ServerAddressChange &change : preview.server_changes) {
        auto *box = new QCheckBox(setting_label(change.key), m_server_rows);
        // The setting's key travels in the object name; apply() reads it back from there, so it
        // must stay the exact key and not the label.
        box->setObjectName(change.key);
        box->setChecked(false);
        box->setToolTip(QStringLiteral("勾选后改用数据文件中的地址"));
        auto *now = new QLabel(change.current, m_server_rows);
        auto *incoming = new QLabel(change.incoming, m_server_rows);
        for (QLabel *l : {now, incoming}) {
            // Addresses from the file are shown as text, never as links or markup.
            l->setTextFormat(Qt::PlainText);
            l->setTextInteractionFlags(Qt::TextSelectableByMouse);
        }
        grid->addWidget(box, grid_row, 0);
        grid->addWidget(now, grid_row, 1);
        grid->addWidget(incoming, grid_row, 2);
        m_server_boxes << box;
        ++grid_row;
    }
    m_explain->setText(
        QStringLiteral("“合并”保留现有数据，只添加尚不存在的内容（按 id）；“替换”用导入的数据替换现有的"
                       "配置和用户文件夹，现有数据先另存为 “%1.before-import-<时间>”。")
            .arg(QDir::toNativeSeparators(QDir::cleanPath(m_box))));
    m_explain->show();
    m_summary->setText(html);
    m_bar->setRange(0, 100);
    m_bar->setValue(100);
    set_busy(false, QStringLiteral("请选择导入方式"));
    // The dialog opened small while checking; it grows to show the whole preview.
    adjustSize();
}

// Hands the stored preview to a worker for merging or replacing. A preview can be applied once: it
// is moved out of m_preview here, and after a failure the archive has to be inspected again.
void ImportPreviewDialog::apply(ImportMode mode)
{
    if (m_running || !m_preview.ok)
        return;
    // Collected before the worker starts, because check boxes may only be read on the GUI thread.
    ImportChoices choices;
    for (QCheckBox *b : qAsConst(m_server_boxes))
        if (b->isChecked())
            choices.server_keys << b->objectName();
    set_busy(true, mode == ImportMode::Merge ? QStringLiteral("正在合并…") : QStringLiteral("正在替换…"));
    // Busy indicator without a percent: apply_import is given no progress callback.
    m_bar->setRange(0, 0);
    // apply_import gets no cancel flag either, so the button would have nothing to stop.
    m_cancel_button->setEnabled(false);
    // Copied before m_preview is emptied on the next line; the worker's lambda needs the staging
    // folder recorded in it.
    const ImportPreview preview = m_preview;
    m_preview = ImportPreview(); // the worker owns the staging folder from now on
    auto *watcher = new QFutureWatcher<ApplyResult>(this);
    connect(watcher, &QFutureWatcher<ApplyResult>::finished, this, [this, watcher, mode] {
        const ApplyResult r = watcher->result();
        watcher->deleteLater();
        m_running = false;
        m_bar->setRange(0, 100);
        m_bar->setValue(r.ok ? 100 : 0);
        m_cancel_button->setEnabled(true);
        m_cancel_button->setText(QStringLiteral("关闭"));
        QString text;
        if (r.ok) {
            text = mode == ImportMode::Merge
                       ? QStringLiteral(
                             "合并完成：新增栏目 %1 个、项目 %2 个、小组件 %3 个、书签 %4 个、文件 %5 个；"
                             "已有的 %6 条记录和 %7 个同名文件保持不变。")
                             .arg(r.merge.columns_added)
                             .arg(r.merge.items_added)
                             .arg(r.merge.widgets_added)
                             .arg(r.merge.bookmarks_added)
                             .arg(r.files_added)
                             .arg(r.merge.kept)
                             .arg(r.files_kept)
                       : QStringLiteral("替换完成，原有数据保存在 %1。")
                             .arg(QDir::toNativeSeparators(r.backup_folder));

            // Runs before finished_import and the message, so listeners see the configuration
            // after the callback's work. An empty function is skipped, as calling one would throw.
            if (m_on_imported)
                m_on_imported();
        } else {
            text = QStringLiteral("导入失败：%1\n现有数据没有改动。").arg(r.error);
        }
        // m_preview was emptied at the start, so this leaves merge and replace off; only closing
        // remains.
        set_busy(false, text);
        Q_EMIT finished_import(r.ok, text);
        // Owned by this dialog, unlike the export's message, because this dialog stays open after
        // success.
        message(this, r.ok ? QMessageBox::Information : QMessageBox::Warning, text);
    });
    const QString box = m_box;
    watcher->setFuture(QtConcurrent::run(
        [preview, box, mode, choices] { return apply_import(preview, box, mode, choices); }));
}

// Returns while the dialog is open. Closing deletes it, and its destructor then cancels an export
// still running.
void open_export_dialog(const QString &box, QWidget *parent)
{
    auto *dlg = new ExportDialog(box, parent);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->open();
}

// Chains two dialogs without blocking: picking a file opens the preview dialog, cancelling the
// picker ends the matter. The parent must not be null, since it is the context of the connection
// below.
void open_import_dialog(const QString &box, QWidget *parent, std::function<void()> on_imported)
{
    auto *fd = new QFileDialog(parent, QStringLiteral("导入数据"), QDir::homePath(),
                               QStringLiteral("ZIP 文件 (*.zip)"));
    fd->setAttribute(Qt::WA_DeleteOnClose);
    fd->setAcceptMode(QFileDialog::AcceptOpen);
    fd->setFileMode(QFileDialog::ExistingFile);
    // The box path and callback are captured by value, as this function has returned by the time a
    // file is chosen. The new dialog belongs to the parent, not to the picker, which deletes
    // itself on closing.
    QObject::connect(fd, &QFileDialog::fileSelected, parent, [box, parent, on_imported](const QString &file) {
        auto *dlg = new ImportPreviewDialog(box, file, on_imported, parent);
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
        dlg->start_inspection();
    });
    fd->open();
}

} // namespace vexlo
