// The QR code widget and its dialog.
#include "qr_code_widget.h"

#include "core/paths.h"
#include "qr_code.h"
#include "ui/theme.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace vexlo {

// Turns typed text into a saved QR picture and keeps the last result on the card. A left click on
// the card opens one QRCodeDialog, whose generate() checks the input, creates the target folder,
// has generate_qr write the PNG, previews it from disk and emits generated().
// QRCodeWidget::show_result receives that signal and stores content and path, which seed the next
// dialog. The folder and logo picked in a dialog belong to that dialog, so a new one starts from
// the defaults again.
QString qr_default_save_dir()
{
    return get_app_dir() + QStringLiteral("/用户图片");
}

// An empty result means "no logo": set_logo_path shows it as 无 and generate() passes it on, so a
// missing default icon does not stop the dialog.
QString qr_default_logo()
{
    const QString p = get_app_dir() + QStringLiteral("/user_ico/生成二维码.png");
    return QFileInfo::exists(p) ? p : QString();
}

namespace {
// Loads the picture from disk and fits it into the label with 16 pixels to spare; an unreadable
// file leaves the label as it was.
void set_scaled_pixmap(QLabel *label, const QString &path)
{
    const QPixmap pm(path);
    if (pm.isNull())
        return;
    // The floor of 16 keeps the target size positive for a tiny label. A 280 × 280 label gives
    // 264, so a 300 × 300 code is drawn at 264 × 264.
    const int w = qMax(16, label->width() - 16);
    const int h = qMax(16, label->height() - 16);
    label->setPixmap(pm.scaled(w, h, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QString preview_style()
{
    const Palette d = drag_colors();
    return QStringLiteral("QLabel { border: 1px solid %1; background: %2; color: %3; border-radius: 6px; }")
        .arg(d.value(QStringLiteral("idle_border")), d.value(QStringLiteral("idle_bg")),
             d.value(QStringLiteral("idle_text")));
}
} // namespace

QRCodeDialog::QRCodeDialog(const QString &content, const QString &last_image, QWidget *parent)
    : QDialog(parent), m_save_dir(qr_default_save_dir()), m_logo(qr_default_logo())
{
    setWindowTitle(QStringLiteral("生成二维码"));
    resize(480, 580);
    setMinimumWidth(400);
    const Palette c = tc();
    setStyleSheet(QStringLiteral("QDialog { background: %1; } QLabel { color: %2; }")
                      .arg(c.value(QStringLiteral("dialog_bg")), c.value(QStringLiteral("text"))));

    auto *lay = new QVBoxLayout(this);
    lay->addWidget(new QLabel(QStringLiteral("二维码内容："), this));
    m_edit = new QLineEdit(content, this);
    m_edit->setPlaceholderText(QStringLiteral("输入文字或链接…"));
    lay->addWidget(m_edit);

    auto *dir_row = new QHBoxLayout;
    m_dir_label = new QLabel(this);
    m_dir_label->setWordWrap(true);
    auto *browse = new QPushButton(QStringLiteral("浏览…"), this);
    dir_row->addWidget(m_dir_label, 1);
    dir_row->addWidget(browse);
    lay->addLayout(dir_row);

    auto *logo_row = new QHBoxLayout;
    m_logo_label = new QLabel(this);
    auto *pick_logo = new QPushButton(QStringLiteral("选Logo"), this);
    logo_row->addWidget(m_logo_label, 1);
    logo_row->addWidget(pick_logo);
    lay->addLayout(logo_row);

    m_preview = new QLabel(QStringLiteral("输入内容后点生成"), this);
    m_preview->setMinimumSize(280, 280);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setStyleSheet(preview_style());
    lay->addWidget(m_preview, 1);

    m_status = new QLabel(this);
    lay->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    auto *gen = new QPushButton(QStringLiteral("生成二维码"), this);
    gen->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; padding: 6px 16px; border-radius: "
                       "4px; } QPushButton:hover { background: %3; }")
            .arg(c.value(QStringLiteral("accent")), c.value(QStringLiteral("accent_text")),
                 c.value(QStringLiteral("accent_hover"))));
    auto *close = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addStretch();
    buttons->addWidget(gen);
    buttons->addWidget(close);
    lay->addLayout(buttons);

    // The setters receive the members' own values just to fill the two labels, so they must run
    // after the labels are created.
    set_save_dir(m_save_dir);
    set_logo_path(m_logo);
    // The earlier picture may have been deleted meanwhile; the hint text then stays.
    if (!last_image.isEmpty() && QFileInfo::exists(last_image))
        show_image(last_image);

    connect(gen, &QPushButton::clicked, this, &QRCodeDialog::generate);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(browse, &QPushButton::clicked, this, [this] {
        // open() returns at once, so the picker lives on the heap and deletes itself on closing.
        auto *fd = new QFileDialog(this, QStringLiteral("选择保存目录"), m_save_dir);
        fd->setAttribute(Qt::WA_DeleteOnClose);
        fd->setFileMode(QFileDialog::Directory);
        fd->setOption(QFileDialog::ShowDirsOnly);
        connect(fd, &QFileDialog::fileSelected, this, &QRCodeDialog::set_save_dir);
        fd->open();
    });
    connect(pick_logo, &QPushButton::clicked, this, [this] {
        auto *fd =
            new QFileDialog(this, QStringLiteral("选择Logo图片"), QString(),
                            QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.bmp *.gif);;所有文件 (*.*)"));
        fd->setAttribute(Qt::WA_DeleteOnClose);
        fd->setFileMode(QFileDialog::ExistingFile);
        connect(fd, &QFileDialog::fileSelected, this, &QRCodeDialog::set_logo_path);
        fd->open();
    });
}

void QRCodeDialog::set_save_dir(const QString &dir)
{
    if (dir.isEmpty())
        return;
    m_save_dir = dir;
    m_dir_label->setText(QStringLiteral("保存到: ") + QDir::toNativeSeparators(dir));
}

// Unlike set_save_dir, an empty path is accepted here: it clears the logo.
void QRCodeDialog::set_logo_path(const QString &path)
{
    m_logo = path;
    m_logo_label->setText(QStringLiteral("Logo: ") +
                          (path.isEmpty() ? QStringLiteral("无") : QFileInfo(path).fileName()));
}

void QRCodeDialog::set_status(const QString &text, const char *colour)
{
    m_status->setText(text);
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
}

void QRCodeDialog::show_image(const QString &path)
{
    set_scaled_pixmap(m_preview, path);
}

// Works synchronously and leaves by the first failing step with a red status; generated() is
// emitted on success alone, once the file exists, because the receiver loads it from disk.
bool QRCodeDialog::generate()
{
    // Surrounding blanks are not encoded, and blanks alone count as empty input.
    const QString content = m_edit->text().trimmed();
    if (content.isEmpty()) {
        set_status(QStringLiteral("❌ 请输入内容"), "#f44336");
        return false;
    }
    if (!QDir().mkpath(m_save_dir)) {
        set_status(QStringLiteral("❌ 失败: 无法创建目录 ") + QDir::toNativeSeparators(m_save_dir), "#f44336");
        return false;
    }
    set_status(QStringLiteral("⏳ 正在生成…"), "#FF9800");
    const QString path = QDir(m_save_dir).filePath(qr_file_name(content, QDateTime::currentDateTime()));
    QString error;
    if (generate_qr(content, path, m_logo, 300, 80, &error).isEmpty()) {
        set_status(QStringLiteral("❌ 失败: ") + error, "#f44336");
        return false;
    }
    show_image(path);
    set_status(QStringLiteral("✅ 已保存: ") + QFileInfo(path).fileName(), "#4CAF50");
    emit generated(content, path);
    return true;
}

void QRCodeWidget::init_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    m_preview = new QLabel(QStringLiteral("📱\n点击生成二维码"), this);
    m_preview->setMinimumSize(160, 160);
    m_preview->setAlignment(Qt::AlignCenter);
    m_preview->setCursor(Qt::PointingHandCursor);
    lay->addWidget(m_preview);
    refresh_theme();
}

// The null check allows a theme change before init_ui has built the preview.
void QRCodeWidget::refresh_theme()
{
    if (m_preview)
        m_preview->setStyleSheet(preview_style());
}

void QRCodeWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        open_dialog();
        return;
    }
    BaseContentWidget::mousePressEvent(event);
}

// Returns the open dialog if there is one, so repeated clicks never stack dialogs.
QRCodeDialog *QRCodeWidget::open_dialog()
{
    if (m_dialog) {
        m_dialog->raise();
        return m_dialog;
    }
    // Deletion on close resets the QPointer to null, which lets the next click build a new dialog
    // seeded with the last result.
    m_dialog = new QRCodeDialog(m_last_content, m_last_image, this);
    m_dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_dialog, &QRCodeDialog::generated, this, &QRCodeWidget::show_result);
    m_dialog->open();
    return m_dialog;
}

void QRCodeWidget::show_result(const QString &content, const QString &path)
{
    m_last_content = content;
    m_last_image = path;
    set_scaled_pixmap(m_preview, path);
}

} // namespace vexlo
