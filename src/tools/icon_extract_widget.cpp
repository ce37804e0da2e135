// The icon extract widget and its dialog.
#include "icon_extract_widget.h"

#include "ico_writer.h"
#include "library/icon_utils.h"
#include "ui/theme.h"

#include <QComboBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo {

// Extracts the icon of an executable, shows it on a card or in a dialog and saves it as ICO or
// PNG. A drop on the card extracts at once at 128 pixels, while a left click opens the dialog,
// which extracts at the chosen size and again whenever the size changes. The dialog reports back
// through exe_chosen and icon_saved, from which the card updates its remembered path and picture.
// Both sides load icons through extract_scaled, and the dialog saves through save_icon.
QString first_exe_in(const QMimeData *mime)
{
    if (!mime || !mime->hasUrls())
        return QString();
    for (const QUrl &url : mime->urls()) {
        if (url.isLocalFile() && url.toLocalFile().endsWith(QStringLiteral(".exe"), Qt::CaseInsensitive))
            return url.toLocalFile();
    }
    return QString();
}

QString proposed_icon_path(const QString &exe_path, bool ico)
{
    // completeBaseName drops only the last suffix, so "app.v2.exe" gives "app.v2_icon.ico".
    const QFileInfo fi(exe_path);
    return fi.absolutePath() + QLatin1Char('/') + fi.completeBaseName() +
           (ico ? QStringLiteral("_icon.ico") : QStringLiteral("_icon.png"));
}

bool save_icon(const QPixmap &icon, const QString &size_choice, bool ico, const QString &path, QString *error)
{
    if (icon.isNull()) {
        if (error)
            *error = QStringLiteral("没有可保存的图标");
        return false;
    }
    if (ico) {
        // Bringing the longer side to 256 first means write_ico never has to enlarge, whatever
        // size the pixmap came in.
        const QImage big = icon.toImage().scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        return write_ico(path, big, ico_sizes_for_choice(size_choice), error);
    }
    const int side = icon_side_for_choice(size_choice);
    // Unlike the ICO images, the PNG is not padded to a square: a 64×32 icon at side 128 is saved
    // as 128×64.
    const QImage img = icon.toImage().scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (!img.save(path, "PNG")) {
        if (error)
            *error = QStringLiteral("无法写入 ") + path;
        return false;
    }
    return true;
}

namespace {
// Extracts and loads the icon scaled to side × side; null with `error` set on failure.
QPixmap extract_scaled(const QString &exe, int side, QString *error)
{
    // The extractor hands back the path of a PNG file, with an empty path meaning failure; the
    // pixmap is then loaded from that file.
    const QString png = extract_exe_icon(exe, error);
    if (png.isEmpty())
        return QPixmap();
    const QPixmap pm(png);
    if (pm.isNull())
        return QPixmap();
    return pm.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}
} // namespace

// The path is applied last, because set_exe() runs extract(), which uses the size box, the preview
// and the save button. It also emits exe_chosen at that point, before the creator can have
// connected to it.
IconExtractDialog::IconExtractDialog(const QString &exe_path, QWidget *parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("提取EXE图标"));
    resize(420, 400);
    const Palette c = tc();
    setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }")
                      .arg(c.value(QStringLiteral("dialog_bg")), c.value(QStringLiteral("text"))));
    auto *lay = new QVBoxLayout(this);

    auto *exe_row = new QHBoxLayout;
    m_name = new QLabel(QStringLiteral("未选择"), this);
    auto *browse = new QPushButton(QStringLiteral("浏览EXE..."), this);
    browse->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; padding: 4px 12px; border-radius: "
                       "4px; } QPushButton:hover { background: %3; }")
            .arg(c.value(QStringLiteral("accent")), c.value(QStringLiteral("accent_text")),
                 c.value(QStringLiteral("accent_hover"))));
    exe_row->addWidget(m_name, 1);
    exe_row->addWidget(browse);
    lay->addLayout(exe_row);

    auto *opt_row = new QHBoxLayout;
    opt_row->addWidget(new QLabel(QStringLiteral("尺寸："), this));
    m_size = new QComboBox(this);
    m_size->addItems(icon_size_choices());
    m_size->setCurrentIndex(DEFAULT_ICON_SIZE_INDEX);
    opt_row->addWidget(m_size);
    opt_row->addWidget(new QLabel(QStringLiteral("格式："), this));
    m_format = new QComboBox(this);
    m_format->addItems({QStringLiteral("ICO"), QStringLiteral("PNG")});
    opt_row->addWidget(m_format);
    opt_row->addStretch();
    lay->addLayout(opt_row);

    m_preview = new QLabel(QStringLiteral("选择EXE后自动提取"), this);
    m_preview->setMinimumSize(180, 180);
    m_preview->setAlignment(Qt::AlignCenter);
    lay->addWidget(m_preview, 1);

    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(QStringLiteral("💾 保存图标"), this);
    m_save->setStyleSheet(
        QStringLiteral("QPushButton { background: #2196F3; color: white; padding: 6px 16px; "
                       "border-radius: 4px; } QPushButton:hover { background: #42A5F5; } "
                       "QPushButton:disabled { background: #bbb; }"));
    m_save->setEnabled(false);
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    lay->addLayout(buttons);

    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, &IconExtractDialog::ask_save_path);
    // A different size needs a fresh reduction from the source; the format only matters on saving.
    connect(m_size, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // Without a chosen executable, extract() would only report a failure.
        if (!m_exe.isEmpty())
            extract();
    });
    connect(browse, &QPushButton::clicked, this, [this] {
        auto *fd = new QFileDialog(this, QStringLiteral("选择EXE"), QString(),
                                   QStringLiteral("EXE (*.exe);;所有 (*.*)"));
        // open() returns at once, so the file dialog has to live on the heap and delete itself on
        // closing. The same holds for the message boxes and the save dialog below.
        fd->setAttribute(Qt::WA_DeleteOnClose);
        fd->setFileMode(QFileDialog::ExistingFile);
        connect(fd, &QFileDialog::fileSelected, this, &IconExtractDialog::set_exe);
        fd->open();
    });
    if (!exe_path.isEmpty())
        set_exe(exe_path);
}

// An empty path leaves the current choice alone. The path is kept even if extraction then fails,
// so picking another size tries the same executable again.
void IconExtractDialog::set_exe(const QString &path)
{
    if (path.isEmpty())
        return;
    m_exe = path;
    m_name->setText(QFileInfo(path).fileName());
    emit exe_chosen(path);
    extract();
}

// Replaces m_icon in either case: after a failure it is null and saving is disabled, so an icon of
// the previous executable cannot be saved under the new name. The preview gets its own scaled
// copy, and save_to() uses m_icon.
bool IconExtractDialog::extract()
{
    QString error;
    m_icon = extract_scaled(m_exe, icon_side_for_choice(m_size->currentText()), &error);
    if (m_icon.isNull()) {
        m_preview->setPixmap(QPixmap());
        m_preview->setText(QStringLiteral("提取失败"));
        m_save->setEnabled(false);
        // Without an error text, the label alone reports the failure.
        if (!error.isEmpty()) {
            auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提取失败"), error.left(200),
                                        QMessageBox::Ok, this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        }
        return false;
    }
    // Leaves a margin of 16 pixels in total but never goes below 16: a 180×180 label gives a side
    // of 164.
    const int side = qMax(16, qMin(m_preview->width(), m_preview->height()) - 16);
    m_preview->setPixmap(m_icon.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_save->setEnabled(true);
    return true;
}

void IconExtractDialog::ask_save_path()
{
    // Index 0 is ICO, by the order in which the constructor adds the formats; save_to() relies on
    // the same order.
    const bool ico = m_format->currentIndex() == 0;
    auto *fd = new QFileDialog(this, QStringLiteral("保存图标"), proposed_icon_path(m_exe, ico),
                               ico ? QStringLiteral("ICO (*.ico)") : QStringLiteral("PNG (*.png)"));
    fd->setAttribute(Qt::WA_DeleteOnClose);
    fd->setAcceptMode(QFileDialog::AcceptSave);
    // Added when the user types a name without an extension.
    fd->setDefaultSuffix(ico ? QStringLiteral("ico") : QStringLiteral("png"));
    connect(fd, &QFileDialog::fileSelected, this, &IconExtractDialog::save_to);
    fd->open();
}

bool IconExtractDialog::save_to(const QString &path)
{
    const bool ico = m_format->currentIndex() == 0;
    // Affects only the wording of the message, and only for ICO, since a PNG holds a single image
    // even when all sizes are chosen.
    const bool all = m_size->currentIndex() == icon_size_choices().size() - 1;
    QString error;
    const bool ok = save_icon(m_icon, m_size->currentText(), ico, path, &error);
    auto *box = ok ? new QMessageBox(
                         QMessageBox::Information, QStringLiteral("完成"),
                         (ico && all ? QStringLiteral("已保存全部尺寸：\n") : QStringLiteral("已保存：\n")) +
                             QDir::toNativeSeparators(path),
                         QMessageBox::Ok, this)
                   : new QMessageBox(QMessageBox::Warning, QStringLiteral("保存失败"), error.left(200),
                                     QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    // Emitted while the message box is still showing, because open() does not wait for it.
    if (ok)
        emit icon_saved(path);
    return ok;
}

void IconExtractWidget::init_ui()
{
    setAcceptDrops(true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    m_preview = new QLabel(QStringLiteral("🎨\n拖入EXE或点击"), this);
    m_preview->setMinimumSize(120, 120);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setCursor(Qt::PointingHandCursor);
    lay->addWidget(m_preview);
    // Must follow the creation of the label, as refresh_theme() returns early without one.
    refresh_theme();
}

void IconExtractWidget::refresh_theme()
{
    if (!m_preview)
        return;
    const Palette d = drag_colors();
    // The result of the last show_icon() picks the style: a solid border after success, a dashed
    // one when idle or after a failure.
    if (m_success)
        m_preview->setStyleSheet(
            QStringLiteral("QLabel { border: 2px solid %1; background: %2; border-radius: 6px; }")
                .arg(d.value(QStringLiteral("success_border")), d.value(QStringLiteral("success_bg"))));
    else
        m_preview->setStyleSheet(
            QStringLiteral("QLabel { border: 2px dashed %1; background: %2; color: %3; border-radius: 6px; }")
                .arg(d.value(QStringLiteral("idle_border")), d.value(QStringLiteral("idle_bg")),
                     d.value(QStringLiteral("idle_text"))));
}

// Sets m_success before refresh_theme(), which reads it to choose the border. The full pixmap is
// kept in m_last_icon; the label gets a copy of at most 116 pixels, which with the 2-pixel border
// on both sides fits its 120-pixel minimum.
void IconExtractWidget::show_icon(const QPixmap &pm)
{
    m_last_icon = pm;
    m_success = !pm.isNull();
    if (m_success)
        m_preview->setPixmap(pm.scaled(116, 116, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else {
        m_preview->setPixmap(QPixmap());
        m_preview->setText(QStringLiteral("提取失败"));
    }
    refresh_theme();
}

// Remembers the path even when extraction fails, so the dialog opened next starts with it. No
// error text is requested, so a failure shows only on the card.
bool IconExtractWidget::take_exe(const QString &path)
{
    m_last_exe = path;
    show_icon(extract_scaled(path, 128, nullptr));
    return m_success;
}

void IconExtractWidget::dragEnterEvent(QDragEnterEvent *event)
{
    // Uses the same test as dropEvent, so a drag without a local .exe is refused before it can be
    // dropped.
    if (!first_exe_in(event->mimeData()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void IconExtractWidget::dropEvent(QDropEvent *event)
{
    const QString exe = first_exe_in(event->mimeData());
    if (exe.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    take_exe(exe);
}

void IconExtractWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        open_dialog();
        return;
    }
    BaseContentWidget::mousePressEvent(event);
}

// Keeps one dialog at a time. The dialog deletes itself on closing, which resets the QPointer
// m_dialog to null, so the next click builds a new one.
IconExtractDialog *IconExtractWidget::open_dialog()
{
    if (m_dialog) {
        m_dialog->raise();
        return m_dialog;
    }
    m_dialog = new IconExtractDialog(m_last_exe, this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The constructor's own exe_chosen comes too early for this connection, but it carries
    // m_last_exe itself, so nothing is lost.
    connect(m_dialog, &IconExtractDialog::exe_chosen, this, [this](const QString &p) { m_last_exe = p; });
    connect(m_dialog, &IconExtractDialog::icon_saved, this,
            [this](const QString &p) { show_icon(QPixmap(p)); });
    m_dialog->open();
    return m_dialog;
}

} // namespace vexlo
