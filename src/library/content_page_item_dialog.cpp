// The add/edit dialog of a content page item.
#include "content_page_item_dialog.h"

#include "content_page_jobs.h"
#include "content_types.h"
#include "core/config_manager.h"
#include "core/paths.h"
#include "favicon.h"
#include "icon_utils.h"
#include "ui/dialog_buttons.h"
#include "ui/theme.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <memory>

namespace vexlo {

QString content_message_title()
{
    return ConfigManager::instance().product_host() + QStringLiteral("提示");
}

// The box opens window-modal through open(), so this returns at once instead of waiting for an
// answer. The box deletes itself when closed, so a caller may use the returned pointer only while
// the box is still open.
QMessageBox *show_content_warning(QWidget *parent, const QString &text)
{
    auto *box = new QMessageBox(QMessageBox::Warning, content_message_title(), text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

namespace {

// A file dialog shown without a nested event loop; `chosen` runs only when the user picks something.
QFileDialog *open_file_dialog(QWidget *parent, const QString &title, const QString &filter,
                              QFileDialog::FileMode mode, std::function<void(const QStringList &)> chosen)
{
    // The dialog runs through open() and deletes itself on close, so the returned pointer does not
    // outlive the user's choice. Code after a call to this function runs before anything has been
    // picked, which is why follow-up work belongs in `chosen`.
    auto *d = new QFileDialog(parent, title, QString(), filter);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(mode);
    if (mode == QFileDialog::Directory)
        d->setOption(QFileDialog::ShowDirsOnly, true);
    // `parent` is the context object of this connection: once it is destroyed the lambda is not
    // called any more, which matters because the callbacks passed in capture the content dialog.
    // The empty check lets those callbacks use files.first() without a test of their own.
    QObject::connect(d, &QFileDialog::filesSelected, parent, [chosen](const QStringList &files) {
        if (!files.isEmpty())
            chosen(files);
    });
    d->open();
    return d;
}

// Shows an image file scaled into `box` keeping its aspect; otherwise `missing` or `undecodable`.
void preview_into(QLabel *label, const QString &path, int box, const QString &missing,
                  const QString &undecodable)
{
    // The old picture is dropped first, so that neither of the early returns below can leave a
    // previous image showing.
    label->setPixmap(QPixmap());
    if (path.isEmpty()) {
        label->setText(missing);
        return;
    }
    // The path goes through resolve_box_path before loading, so `path` itself may be kept in the
    // form in which it is stored. A missing file and a file that is no readable image both give a
    // null QImage and show the same `undecodable` text.
    const QImage image(resolve_box_path(path));
    if (image.isNull()) {
        label->setText(undecodable);
        return;
    }
    // A QLabel holds either text or a pixmap, and setting the text clears the picture, so the text
    // has to be emptied before the pixmap is set. The scaling fits the longer side to `box`: with
    // 76, a 200x100 image becomes 76x38, and a 16x16 icon is enlarged to 76x76.
    label->setText(QString());
    label->setPixmap(
        QPixmap::fromImage(image.scaled(box, box, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

} // namespace

ContentItemDialog::ContentItemDialog(const QString &type, const TabPtr &tab, const ItemPtr &edit,
                                     QWidget *parent)
    : QDialog(parent), m_tab(tab), m_edit(edit), m_jobs(new ContentPageJobs(this))
{
    // An edited item keeps its own content type and `type` is then ignored; an empty type from
    // either source falls back to "tool". The rest of the constructor and build_form choose by
    // m_type, so it has to be settled first.
    m_type = edit ? edit->content_type : type;
    if (m_type.isEmpty())
        m_type = QStringLiteral("tool");
    // A new item starts with the default cover of its type. An edited one takes over its stored
    // icon_path even when that is empty, so an item without a cover does not gain the default by
    // being edited.
    m_cover = edit ? edit->icon_path : get_default_cover(m_type);
    if (edit)
        m_site_icon = edit->icon_url;
    const TypeDef &def = type_def_or_tool(m_type);
    setWindowTitle((edit ? QStringLiteral("编辑") : QStringLiteral("添加")) + def.name);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFixedSize(450, 350);
    // Comes last because build_form reads m_type, m_edit, m_cover and m_site_icon to choose the
    // rows and fill them.
    build_form();
}

ContentItemDialog::~ContentItemDialog() = default;

// Compares m_type with each listed name, exactly and case-sensitively. build_form uses it to
// decide which rows a type gets.
bool ContentItemDialog::has(std::initializer_list<const char *> types) const
{
    for (const char *t : types)
        if (m_type == QLatin1String(t))
            return true;
    return false;
}

// Builds only the rows that the content type needs. A video, for example, gets name, memo, path,
// an unticked copy box and a cover without the extract button. Fields of other types are not
// created, so code shared by several types, such as draft(), tests those pointers before using
// them, while the type-specific slots rely on being connected only where their fields exist.
void ContentItemDialog::build_form()
{
    auto *root = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    root->addLayout(form);
    const bool website = has({"website"});

    // Puts a field and its buttons on one form row. The field has stretch 1 and takes the spare
    // width. Adding the widgets to this layout also reparents them from the dialog to the row
    // widget, which then owns them.
    auto row_with_buttons = [this](QLineEdit *edit, std::initializer_list<QPushButton *> buttons) {
        auto *w = new QWidget(this);
        auto *h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(edit, 1);
        for (QPushButton *b : buttons)
            h->addWidget(b);
        return w;
    };

    if (website) {
        m_url = new QLineEdit(this);
        m_url->setObjectName(QStringLiteral("url_edit"));
        if (m_edit)
            m_url->setText(m_edit->url);
        form->addRow(QStringLiteral("网站地址:"), m_url);
    }
    m_name = new QLineEdit(this);
    m_name->setObjectName(QStringLiteral("name_edit"));
    m_memo = new QLineEdit(this);
    m_memo->setObjectName(QStringLiteral("memo_edit"));
    m_memo->setPlaceholderText(QStringLiteral("选填"));
    if (m_edit) {
        m_name->setText(m_edit->name);
        m_memo->setText(m_edit->memo);
    }
    form->addRow(QStringLiteral("名称:"), m_name);
    form->addRow(QStringLiteral("备注:"), m_memo);

    if (has({"tool", "video", "music"})) {
        m_path = new QLineEdit(this);
        m_path->setObjectName(QStringLiteral("path_edit"));
        if (m_edit)
            m_path->setText(m_edit->path);
        auto *browse = new QPushButton(QStringLiteral("浏览..."), this);
        connect(browse, &QPushButton::clicked, this, &ContentItemDialog::browse_path);
        form->addRow(QStringLiteral("路径:"), row_with_buttons(m_path, {browse}));
    }
    if (has({"text"})) {
        m_text = new QLineEdit(this);
        m_text->setObjectName(QStringLiteral("text_edit"));
        m_text->setPlaceholderText(QStringLiteral("直接输入文本内容"));
        if (m_edit)
            m_text->setText(m_edit->content);
        auto *load = new QPushButton(QStringLiteral("从文件加载"), this);
        connect(load, &QPushButton::clicked, this, &ContentItemDialog::browse_text_file);
        form->addRow(QStringLiteral("内容:"), row_with_buttons(m_text, {load}));
    }
    if (has({"gallery"})) {
        m_images = new QLineEdit(this);
        m_images->setObjectName(QStringLiteral("images_edit"));
        m_images->setPlaceholderText(QStringLiteral("多图用;分隔"));
        if (m_edit)
            m_images->setText(m_edit->image_paths);
        auto *files = new QPushButton(QStringLiteral("选图片"), this);
        auto *folder = new QPushButton(QStringLiteral("选文件夹"), this);
        connect(files, &QPushButton::clicked, this, &ContentItemDialog::browse_gallery_files);
        connect(folder, &QPushButton::clicked, this, &ContentItemDialog::browse_gallery_folder);
        form->addRow(QStringLiteral("图片:"), row_with_buttons(m_images, {files, folder}));
        m_copy = new QCheckBox(QStringLiteral("复制到软件目录 (不勾选只记录路径)"), this);
        // Copying is preselected for galleries but not for video and music below, whose files tend
        // to be large. The box starts the same way when an item is edited; it is not filled from
        // the item.
        m_copy->setChecked(true);
        form->addRow(QString(), m_copy);
    }
    if (has({"video", "music"})) {
        m_copy = new QCheckBox(QStringLiteral("复制到软件目录 (不勾选只记录路径，文件较大建议不复制)"), this);
        m_copy->setChecked(false);
        form->addRow(QString(), m_copy);
    }
    // m_copy exists only for gallery, video and music. The two blocks above exclude each other, so
    // it is created at most once and can be named here for both.
    if (m_copy)
        m_copy->setObjectName(QStringLiteral("copy_box"));

    const Palette c = tc();
    if (website) {
        auto *icon_row = new QWidget(this);
        auto *h = new QHBoxLayout(icon_row);
        h->setContentsMargins(0, 0, 0, 0);
        m_fetch_button = new QPushButton(QStringLiteral("拉取网站图标"), this);
        auto *local = new QPushButton(QStringLiteral("浏览本地图标"), this);
        h->addWidget(m_fetch_button);
        h->addWidget(local);
        h->addStretch(1);
        connect(m_fetch_button, &QPushButton::clicked, this, &ContentItemDialog::fetch_site_icon);
        connect(local, &QPushButton::clicked, this, &ContentItemDialog::browse_local_icon);
        form->addRow(QStringLiteral("网站图标:"), icon_row);
        m_icon_path = new QLineEdit(this);
        m_icon_path->setObjectName(QStringLiteral("icon_path_field"));
        m_icon_path->setReadOnly(true);
        m_icon_path->setPlaceholderText(QStringLiteral("拉取后显示路径"));
        // The field is read-only, so its text changes only together with m_site_icon, after a
        // successful fetch or a local copy. draft() reads m_site_icon and not this field.
        m_icon_path->setText(m_site_icon);
        form->addRow(QStringLiteral("图标路径:"), m_icon_path);
        m_icon_preview = new QLabel(this);
        m_icon_preview->setObjectName(QStringLiteral("icon_preview"));
        m_icon_preview->setFixedSize(48, 48);
        m_icon_preview->setAlignment(Qt::AlignCenter);
        m_icon_preview->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid %1; background: %2; }")
                .arg(c.value(QStringLiteral("border")), c.value(QStringLiteral("input_bg"))));
        form->addRow(QStringLiteral("预览:"), m_icon_preview);
        // Needs m_icon_preview, so it can run only after the label has been created; the cover
        // branch keeps the same order.
        show_icon_preview();
    } else {
        auto *cover_row = new QWidget(this);
        auto *h = new QHBoxLayout(cover_row);
        h->setContentsMargins(0, 0, 0, 0);
        m_cover_marker = new QLineEdit(this);
        m_cover_marker->setObjectName(QStringLiteral("cover_marker"));
        m_cover_marker->setReadOnly(true);
        m_cover_marker->setMaximumWidth(60);
        m_cover_marker->setText(m_cover.isEmpty() ? QStringLiteral("无") : QStringLiteral("有封面"));
        auto *browse = new QPushButton(QStringLiteral("浏览封面"), this);
        connect(browse, &QPushButton::clicked, this, &ContentItemDialog::browse_cover);
        h->addWidget(m_cover_marker);
        h->addWidget(browse);
        // Extraction takes the program from m_path and is offered for tools only; m_extract_button
        // is not created for other types.
        if (has({"tool"})) {
            m_extract_button = new QPushButton(QStringLiteral("提取图标"), this);
            connect(m_extract_button, &QPushButton::clicked, this, &ContentItemDialog::extract_icon);
            h->addWidget(m_extract_button);
        }
        h->addStretch(1);
        form->addRow(QStringLiteral("封面:"), cover_row);
        m_cover_preview = new QLabel(this);
        m_cover_preview->setObjectName(QStringLiteral("cover_preview"));
        m_cover_preview->setFixedSize(80, 80);
        m_cover_preview->setAlignment(Qt::AlignCenter);
        m_cover_preview->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid #ddd; background: #fafafa; border-radius: 4px; }"));
        form->addRow(QString(), m_cover_preview);
        show_cover_preview();
    }

    const OkCancelRow buttons = make_ok_cancel_row(this);
    root->addLayout(buttons.layout);
    // OK is connected to try_accept and not to accept(), so the dialog closes as accepted only
    // after the name has been checked.
    connect(buttons.ok, &QPushButton::clicked, this, &ContentItemDialog::try_accept);
    connect(buttons.cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString ContentItemDialog::tab_id() const
{
    return m_tab ? m_tab->id : QString();
}

// Counts the work started through m_jobs, that is the website icon fetch and the program icon
// extraction, until m_jobs no longer reports it as pending.
bool ContentItemDialog::busy() const
{
    return m_jobs->pending() > 0;
}

// Takes a snapshot of the form without changing the item or the tab. An empty id marks a new item,
// and fields that the type does not have come out as empty strings.
ItemDraft ContentItemDialog::draft() const
{
    ItemDraft d;
    d.id = m_edit ? m_edit->id : QString();
    d.content_type = m_type;
    d.name = m_name->text().trimmed();
    d.memo = m_memo->text().trimmed();
    d.icon_text = type_def_or_tool(m_type).icon;
    d.cover = m_cover;
    d.path = m_path ? m_path->text().trimmed() : QString();
    d.url = m_url ? m_url->text().trimmed() : QString();
    // icon_url depends on the type. A website gives the icon shown in the dialog. Other types give
    // the icon_path that the edited item had when this is called, next to the possibly new choice
    // in d.cover; for a new item it is empty.
    if (m_type == QLatin1String("website"))
        d.icon_url = m_site_icon;
    else
        d.icon_url = m_edit ? m_edit->icon_path : QString();
    // Unlike the other fields the text is not trimmed, so leading and trailing spaces of the
    // content are kept.
    d.text = m_text ? m_text->text() : QString();
    // Stays set after load_text_file has read a file, because the field holds at most the first
    // 500 characters and the draft has to name the whole file.
    d.text_source = m_text_source;
    d.image_paths = m_images ? m_images->text().trimmed() : QString();
    d.copy_files = m_copy && m_copy->isChecked();
    return d;
}

// Keeps the text in m_last_warning as well as showing it. The box does not block, so callers have
// to return by themselves after warning.
void ContentItemDialog::warn(const QString &text)
{
    m_last_warning = text;
    show_content_warning(this, text);
}

// An empty or blank name keeps the dialog open without a message. A name already used in the tab
// brings a warning and is selected for retyping. Without a tab there is nothing to compare with
// and the check is skipped.
void ContentItemDialog::try_accept()
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty())
        return;
    // The id of the edited item goes along with the name, so that the item can be told apart from
    // the others and may keep its own name; for a new item the id is empty.
    if (m_tab && name_taken(*m_tab, name, m_edit ? m_edit->id : QString())) {
        warn(QStringLiteral("名称 \"") + name + QStringLiteral("\" 已存在，请重新输入。"));
        m_name->setFocus();
        m_name->selectAll();
        return;
    }
    accept();
}

void ContentItemDialog::browse_path()
{
    // The default filter is the one for tools, and video and music replace it. The parts between
    // ";;" become separate choices, so each type starts with its usual extensions and still offers
    // all files.
    QString filter = QStringLiteral("*.exe *.py *.pyw;;*.*");
    if (m_type == QLatin1String("video"))
        filter = QStringLiteral("*.mp4 *.avi *.mkv;;*.*");
    else if (m_type == QLatin1String("music"))
        filter = QStringLiteral("*.mp3 *.wav *.flac;;*.*");
    open_file_dialog(this, QStringLiteral("选择"), filter, QFileDialog::ExistingFile,
                     [this](const QStringList &files) { m_path->setText(files.first()); });
}

void ContentItemDialog::browse_text_file()
{
    open_file_dialog(this, QStringLiteral("选择文本"), QStringLiteral("Text (*.txt *.md);;All (*.*)"),
                     QFileDialog::ExistingFile,
                     [this](const QStringList &files) { load_text_file(files.first()); });
}

// A file that cannot be opened puts its path into the field as text and leaves m_text_source as it
// was.
void ContentItemDialog::load_text_file(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        m_text->setText(file);
        return;
    }
    // Only the head is shown; at most four bytes per character cover the first 500.
    const QByteArray head = f.read(4 * 500 + 4);
    // The 2004 bytes read hold at least 500 whole UTF-8 characters when the file is longer than
    // that, so a character cut in two at the end of the read lies beyond the 500 kept here.
    m_text->setText(QString::fromUtf8(head).left(500));
    m_text_source = file;
}

void ContentItemDialog::browse_gallery_files()
{
    open_file_dialog(this, QStringLiteral("选择"), QStringLiteral("Images (*.png *.jpg *.jpeg);;*.*"),
                     QFileDialog::ExistingFiles,
                     [this](const QStringList &files) { set_gallery_files(files); });
}

// A new choice of files replaces the whole list, while add_gallery_folder appends to it. An empty
// choice leaves the field alone.
void ContentItemDialog::set_gallery_files(const QStringList &files)
{
    if (!files.isEmpty())
        m_images->setText(files.join(QLatin1Char(';')));
}

void ContentItemDialog::browse_gallery_folder()
{
    open_file_dialog(this, QStringLiteral("选择图片文件夹"), QString(), QFileDialog::Directory,
                     [this](const QStringList &dirs) { add_gallery_folder(dirs.first()); });
}

void ContentItemDialog::add_gallery_folder(const QString &folder)
{
    // Without this check an empty folder would add a stray separator to the list.
    if (folder.isEmpty())
        return;
    const QString current = m_images->text();
    // Files and folders share one list separated by semicolons: "a.png;b.png" followed by the
    // folder "D:/pics" becomes "a.png;b.png;D:/pics".
    m_images->setText(current.isEmpty() ? folder : current + QLatin1Char(';') + folder);
}

void ContentItemDialog::browse_cover()
{
    open_file_dialog(this, QStringLiteral("选择封面"), QStringLiteral("Images (*.png *.jpg *.ico);;*.*"),
                     QFileDialog::ExistingFile,
                     [this](const QStringList &files) { set_cover_file(files.first()); });
}

// The picture is copied as soon as it is chosen, not when the dialog is accepted, and m_cover
// refers to the copy. The copy is named after the item, or after its type while the name is still
// empty. If copying fails the preview says so, but m_cover and its marker keep the earlier cover.
void ContentItemDialog::set_cover_file(const QString &file)
{
    const QString name = m_name->text().trimmed();
    const QString copy = copy_icon_file(file, name.isEmpty() ? m_type : name);
    if (copy.isEmpty()) {
        m_cover_preview->setPixmap(QPixmap());
        m_cover_preview->setText(QStringLiteral("加载失败"));
        return;
    }
    m_cover = copy;
    m_cover_marker->setText(QStringLiteral("已选"));
    show_cover_preview();
}

void ContentItemDialog::browse_local_icon()
{
    open_file_dialog(this, QStringLiteral("选择图标"),
                     QStringLiteral("Images (*.png *.ico *.jpg);;All (*.*)"), QFileDialog::ExistingFile,
                     [this](const QStringList &files) { set_local_icon_file(files.first()); });
}

void ContentItemDialog::set_local_icon_file(const QString &file)
{
    // The target keeps the extension of the source, that is the part after its last dot:
    // "logo.big.png" gives ".png", and a file without an extension gives a target without one.
    const QFileInfo source(file);
    const QString folder = dated_user_folder(QStringLiteral("用户图标"));
    // The typed name becomes a file name: only its safe characters are used.
    const QString target = folder + QLatin1Char('/') +
                           safe_filename(m_name->text().trimmed(), QStringLiteral("icon")) +
                           (source.suffix().isEmpty() ? QString() : QLatin1Char('.') + source.suffix());
    // A large picture takes a while to copy: the copy runs on a thread of its own and the dialog
    // takes the icon when it is done (nothing is delivered once the dialog is gone).
    auto error = std::make_shared<QString>();
    auto ok = std::make_shared<bool>(false);
    QThread *thread = QThread::create([file, folder, target, error, ok] {
        *ok = QFileInfo(file).isFile() && QDir().mkpath(folder) && copy_file_replacing(file, target, error.get());
    });
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // With the dialog as context this handler runs on the dialog's thread, where widgets may be
    // touched. The thread object has no parent and is deleted by the connection above, so closing
    // the dialog does not destroy it while it is running.
    connect(thread, &QThread::finished, this, [this, file, target, error, ok] {
        if (!*ok) {
            warn(QStringLiteral("图标复制失败: ") + (error->isEmpty() ? file : *error));
            return;
        }
        // The icon becomes both the site icon and the cover, so draft() gives the same path in
        // icon_url and in cover. A successful fetch does the same.
        m_site_icon = target;
        m_cover = target;
        m_icon_path->setText(target);
        show_icon_preview();
    });
    thread->start();
}

// Checks name and address before any work starts, because the name is handed to the fetch together
// with the target folder. The fetch itself runs in the background and ends in the second lambda,
// which updates the form and emits icon_job_finished for every outcome. Failures change only the
// preview text; the earlier icon stays in m_site_icon and m_cover.
void ContentItemDialog::fetch_site_icon()
{
    const QString name = m_name->text().trimmed();
    if (name.isEmpty()) {
        warn(QStringLiteral("请先填写名称。"));
        m_name->setFocus();
        return;
    }
    if (m_tab && name_taken(*m_tab, name, m_edit ? m_edit->id : QString())) {
        warn(QStringLiteral("名称 \"") + name + QStringLiteral("\" 已存在，请重新输入名称。"));
        m_name->setFocus();
        m_name->selectAll();
        return;
    }
    const QString url = m_url->text().trimmed();
    if (url.isEmpty()) {
        warn(QStringLiteral("请先输入网站地址。"));
        return;
    }
    const QString folder = dated_user_folder(QStringLiteral("用户图标"));
    QDir().mkpath(folder);
    // Disabled while the fetch runs, so that a second one cannot be started from this button; the
    // result handler enables it again before it looks at the outcome.
    m_fetch_button->setEnabled(false);
    m_icon_preview->setPixmap(QPixmap());
    m_icon_preview->setText(QStringLiteral("拉取中..."));
    // The job captures copies of the address, name and folder, since widgets must not be read from
    // a background thread. It also hands the cancel flag on, so that the fetch can notice a
    // cancellation.
    m_jobs->run<QString>(
        [url, name, folder](const std::atomic_bool &cancel) {
            return fetch_favicon(url, name, folder, &cancel);
        },
        [this](const QString &path, const QString &error) {
            m_fetch_button->setEnabled(true);
            if (!error.isEmpty()) {
                m_icon_preview->setPixmap(QPixmap());
                // Only the first ten characters of the error are shown, as the preview is just 48
                // pixels wide.
                m_icon_preview->setText(QStringLiteral("失败:") + error.left(10));
            } else if (path.isEmpty()) {
                m_icon_preview->setPixmap(QPixmap());
                m_icon_preview->setText(QStringLiteral("拉取失败，请手动添加图标"));
            } else {
                m_site_icon = path;
                m_cover = path;
                m_icon_path->setText(path);
                show_icon_preview();
            }
            Q_EMIT icon_job_finished();
        });
}

// Uses the cover marker as its status line: no program chosen, extracting, failed or extracted.
// The path is read and resolved here, before the job starts, so the worker touches no widget. An
// empty result leaves m_cover and the preview as they were, and icon_job_finished follows in
// either case.
void ContentItemDialog::extract_icon()
{
    const QString path = m_path->text().trimmed();
    if (path.isEmpty()) {
        m_cover_marker->setText(QStringLiteral("先选程序"));
        return;
    }
    m_cover_marker->setText(QStringLiteral("提取中..."));
    m_extract_button->setEnabled(false);
    const QString exe = resolve_box_path(path);
    m_jobs->run<QString>([exe](const std::atomic_bool &) { return extract_exe_icon(exe); },
                         [this](const QString &icon, const QString &) {
                             m_extract_button->setEnabled(true);
                             if (icon.isEmpty()) {
                                 m_cover_marker->setText(QStringLiteral("提取失败"));
                             } else {
                                 m_cover = icon;
                                 m_cover_marker->setText(QStringLiteral("已提取"));
                                 show_cover_preview();
                             }
                             Q_EMIT icon_job_finished();
                         });
}

void ContentItemDialog::show_cover_preview()
{
    // The box of 76 fits inside the 80 pixel label with its 1 pixel border and leaves a pixel free
    // on each side; 44 in the 48 pixel icon label works out the same.
    preview_into(m_cover_preview, m_cover, 76, QStringLiteral("无封面"), QStringLiteral("无预览"));
}

void ContentItemDialog::show_icon_preview()
{
    preview_into(m_icon_preview, m_site_icon, 44, QStringLiteral("无"), QStringLiteral("无预览"));
}

} // namespace vexlo
