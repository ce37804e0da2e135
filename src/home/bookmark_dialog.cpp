// Add/edit bookmark dialog.
#include "bookmark_dialog.h"

#include "core/paths.h"
#include "library/favicon.h"
#include "library/icon_utils.h"
#include "ui/dialog_buttons.h"
#include "ui/theme.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace vexlo {

namespace {
// Creates the folder on demand, so callers can write into the returned path directly. mkpath also
// succeeds when the folder is already there.
QString icon_folder()
{
    const QString dir = dated_user_folder(QStringLiteral("用户图标"));
    QDir().mkpath(dir);
    return dir;
}
} // namespace

BookmarkDialog::BookmarkDialog(Mode mode, const QString &message_title, Apply apply, NameTaken name_taken,
                               QWidget *parent)
    : QDialog(parent), m_mode(mode), m_title(message_title), m_apply(std::move(apply)),
      m_name_taken(std::move(name_taken)), m_cancel(std::make_shared<std::atomic_bool>(false))
{
    // Beyond the title, the mode only decides whether start_fetch checks the name for duplicates.
    setWindowTitle(mode == Mode::Add ? QStringLiteral("添加书签") : QStringLiteral("编辑书签"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(450, 350);
    const Palette c = tc();

    auto *form = new QFormLayout(this);
    m_url = new QLineEdit(this);
    m_name = new QLineEdit(this);
    m_memo = new QLineEdit(this);
    m_memo->setPlaceholderText(QStringLiteral("选填"));
    form->addRow(QStringLiteral("网站地址:"), m_url);
    form->addRow(QStringLiteral("名称:"), m_name);
    form->addRow(QStringLiteral("备注:"), m_memo);

    auto *icon_row = new QHBoxLayout();
    m_fetch = new QPushButton(QStringLiteral("拉取网站图标"), this);
    m_browse = new QPushButton(QStringLiteral("浏览本地图标"), this);
    icon_row->addWidget(m_fetch);
    icon_row->addWidget(m_browse);
    form->addRow(QStringLiteral("图标:"), icon_row);

    m_icon_path = new QLineEdit(this);
    // Read-only because the path is filled in by code alone: by prefill, by a finished fetch or by
    // a finished local copy.
    m_icon_path->setReadOnly(true);
    m_icon_path->setPlaceholderText(QStringLiteral("拉取后显示路径"));
    form->addRow(QStringLiteral("图标路径:"), m_icon_path);

    m_preview = new QLabel(QStringLiteral("无"), this);
    m_preview->setFixedSize(48, 48);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setStyleSheet(
        QStringLiteral("border: 1px solid %1; background: %2;")
            .arg(c.value(QStringLiteral("border")), c.value(QStringLiteral("input_bg"))));
    form->addRow(QStringLiteral("预览:"), m_preview);

    const OkCancelRow buttons = make_ok_cancel_row(this);
    m_ok = buttons.ok;
    QPushButton *cancel = buttons.cancel;
    form->addRow(buttons.layout);

    m_watcher = new QFutureWatcher<QString>(this);
    // The watcher lives in the dialog's thread, so fetch_done runs there and may touch the widgets
    // although the fetch ran on a worker.
    connect(m_watcher, &QFutureWatcher<QString>::finished, this, &BookmarkDialog::fetch_done);
    connect(m_fetch, &QPushButton::clicked, this, [this] { start_fetch(); });
    connect(m_browse, &QPushButton::clicked, this, [this] {
        auto *fd = new QFileDialog(this, QStringLiteral("选择图标"), QString(),
                                   QStringLiteral("Images (*.png *.ico *.jpg);;All (*.*)"));
        fd->setFileMode(QFileDialog::ExistingFile);
        fd->setAttribute(Qt::WA_DeleteOnClose);
        connect(fd, &QFileDialog::fileSelected, this, [this](const QString &path) { use_local_icon_async(path); });
        // open() returns at once and the choice arrives through fileSelected; cancelling emits
        // nothing and leaves the icon as it was.
        fd->open();
    });
    connect(m_ok, &QPushButton::clicked, this, &BookmarkDialog::try_accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

BookmarkDialog::~BookmarkDialog()
{
    // The fetch polls the flag, so this wait is short; the worker never outlives the dialog.
    m_cancel->store(true);
    // The watcher is a child object and is deleted only after this body, so it can still be waited
    // on here. The thread of use_local_icon_async is not waited for, as it works only on its own
    // copies.
    if (m_watcher)
        m_watcher->waitForFinished();
}

void BookmarkDialog::prefill(const Bookmark &bookmark)
{
    m_url->setText(bookmark.url);
    m_name->setText(bookmark.name);
    m_memo->setText(bookmark.memo);
    m_icon_path->setText(bookmark.icon_path);
    // The resolved path serves the preview only. The field keeps the stored text, so accepting the
    // dialog unchanged hands back the same icon path even if the picture is not found.
    const QString path = resolve_box_path(bookmark.icon_path);
    if (!path.isEmpty() && QFileInfo(path).isFile())
        show_icon(path);
    else
        m_preview->setText(QStringLiteral("无"));
}

// Returns the text as typed, with surrounding spaces; trimming is left to whoever applies the
// fields.
BookmarkFields BookmarkDialog::fields() const
{
    return BookmarkFields{m_name->text(), m_url->text(), m_memo->text(), m_icon_path->text()};
}

// Does not block: the box is opened and the caller continues. Selecting the whole text lets the
// user type a new name straight over the rejected one.
void BookmarkDialog::warn(const QString &text, QLineEdit *focus, bool select_all)
{
    m_last_warning = text;
    auto *box = new QMessageBox(QMessageBox::Warning, m_title, text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    if (focus) {
        focus->setFocus();
        if (select_all)
            focus->selectAll();
    }
}

namespace {
QString duplicate_text(const QString &name)
{
    return QStringLiteral("书签 \"") + name + QStringLiteral("\" 已存在。");
}
} // namespace

// Checks the name before the address, then hands the work to the thread pool. The result comes
// back through the watcher in fetch_done, which undoes the disabling done here.
bool BookmarkDialog::start_fetch()
{
    if (fetch_running())
        return false;
    const QString name = m_name->text().trimmed();
    const QString url = m_url->text().trimmed();
    if (name.isEmpty()) {
        warn(QStringLiteral("请先填写名称。"), m_name);
        return false;
    }
    if (url.isEmpty()) {
        warn(QStringLiteral("请先输入网站地址。"), m_url);
        return false;
    }
    // Left out when editing, where the bookmark's own unchanged name could count as used.
    if (m_mode == Mode::Add && m_name_taken && m_name_taken(name)) {
        warn(duplicate_text(name), m_name, true);
        return false;
    }
    m_fetch->setEnabled(false);
    // Keeps the fields from being applied before the icon path is known.
    m_ok->setEnabled(false);
    m_preview->setText(QStringLiteral("…"));
    const QString folder = icon_folder();
    // The worker's lambda holds its own reference to the flag, so the raw pointer passed to
    // fetch_favicon stays valid for the whole fetch.
    const std::shared_ptr<std::atomic_bool> cancel = m_cancel;
    m_watcher->setFuture(QtConcurrent::run(
        [url, name, folder, cancel] { return fetch_favicon(url, name, folder, cancel.get()); }));
    return true;
}

bool BookmarkDialog::fetch_running() const
{
    return m_watcher && m_watcher->isRunning();
}

void BookmarkDialog::fetch_done()
{
    m_fetch->setEnabled(true);
    m_ok->setEnabled(true);
    // Does not wait, since the future has finished by now. An empty path means that no icon was
    // found; the path field then keeps its earlier value, and only the preview reports the
    // failure.
    const QString path = m_watcher->result();
    if (path.isEmpty()) {
        m_preview->setPixmap(QPixmap());
        m_preview->setText(QStringLiteral("拉取失败"));
    } else {
        m_icon_path->setText(path);
        show_icon(path);
    }
    Q_EMIT fetch_finished(!path.isEmpty());
}

// Copies on the calling thread and reports the outcome directly, unlike use_local_icon_async,
// which must build the target name in the same way.
bool BookmarkDialog::use_local_icon(const QString &source)
{
    const QFileInfo src(source);
    if (!src.isFile())
        return false;
    // The name becomes a file name: reduced to one safe component so that it stays in the folder.
    QString target = icon_folder() + QLatin1Char('/') + safe_filename(m_name->text(), QStringLiteral("icon"));
    // suffix() is the part after the last dot, so "logo.min.png" adds ".png" to the bookmark's
    // name. A source without a suffix adds nothing, which avoids a trailing dot.
    if (!src.suffix().isEmpty())
        target += QLatin1Char('.') + src.suffix();
    QString error;
    if (!copy_file_replacing(src.absoluteFilePath(), target, &error)) {
        warn(QStringLiteral("复制图标失败: ") + error, nullptr);
        return false;
    }
    m_icon_path->setText(target);
    show_icon(target);
    return true;
}

void BookmarkDialog::use_local_icon_async(const QString &source)
{
    const QFileInfo src(source);
    if (!src.isFile())
        return;
    // Settled before the thread starts, because the worker must not read widgets. Editing the name
    // during the copy therefore does not change the target.
    QString target = icon_folder() + QLatin1Char('/') + safe_filename(m_name->text(), QStringLiteral("icon"));
    if (!src.suffix().isEmpty())
        target += QLatin1Char('.') + src.suffix();
    // A large picture takes a while to copy: on a thread of its own, taken by the dialog when done
    // (dropped when the dialog is gone).
    auto error = std::make_shared<QString>();
    // Both results are shared by the worker and the handler below. They need no lock: the worker
    // writes them before finished is emitted, and the handler reads them afterwards.
    auto ok = std::make_shared<bool>(false);
    const QString from = src.absoluteFilePath();
    QThread *thread =
        QThread::create([from, target, error, ok] { *ok = copy_file_replacing(from, target, error.get()); });
    // Two separate connections: the thread deletes itself in either case, while the handler below
    // is tied to the dialog and disappears with it. The thread has no parent, so closing the
    // dialog does not destroy it while it runs.
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QThread::finished, this, [this, target, error, ok] {
        if (!*ok) {
            warn(QStringLiteral("复制图标失败: ") + *error, nullptr);
            return;
        }
        m_icon_path->setText(target);
        show_icon(target);
        // Emitted on success only; a failed copy ends with the warning instead.
        Q_EMIT local_icon_copied(target);
    });
    thread->start();
}

void BookmarkDialog::show_icon(const QString &path)
{
    const QPixmap pm(path);
    if (pm.isNull()) {
        m_preview->setPixmap(QPixmap());
        m_preview->setText(QStringLiteral("无"));
        return;
    }
    // The text has to be cleared before the picture is set, because setText on a label drops its
    // pixmap.
    m_preview->setText(QString());
    // Fits the picture inside the 48 pixel label with its border and keeps the proportions: 256 x
    // 128 becomes 44 x 22.
    m_preview->setPixmap(pm.scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

void BookmarkDialog::try_accept()
{
    // Repeats the guard of the disabled button for direct calls.
    if (fetch_running())
        return;
    const BookmarkFields f = fields();
    // Without a callback the fields count as accepted. Any error leaves the dialog open with its
    // contents, and the focus moves to the field to correct where there is one.
    const BookmarkError e = m_apply ? m_apply(f) : BookmarkError::None;
    switch (e) {
    case BookmarkError::None:
        accept();
        return;
    case BookmarkError::MissingName:
        warn(QStringLiteral("请先填写名称。"), m_name);
        return;
    case BookmarkError::MissingUrl:
        warn(QStringLiteral("请先输入网站地址。"), m_url);
        return;
    case BookmarkError::DuplicateName:
        warn(duplicate_text(f.name.trimmed()), m_name, true);
        return;
    case BookmarkError::NotFound:
        warn(QStringLiteral("书签已不存在。"), nullptr);
        return;
    }
}

} // namespace vexlo
