// Content types, default covers and opening of library items.
#include "content_types.h"

#include "gallery_viewer.h"
#include "text_viewer.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "core/text_utils.h"
#include "platform/platform.h"
#include "ui/open_address.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QSaveFile>
#include <QUrl>
#include <algorithm>

namespace vexlo {

// Ties each content type key to its display data, its default cover and the way its item is
// opened. open_content() is the entry point for opening: it branches on the item's type, and the
// helpers turn stored paths and addresses into something that can be started, shown or handed to
// the desktop. Default covers are drawn on demand into the defaults folder and reused from there.
// The static table below is shared by the lookups, and its order matters because
// type_def_or_tool() falls back to the first entry.
const QList<TypeDef> &TYPE_DEFS()
{
    static const QList<TypeDef> defs = {
        {QStringLiteral("tool"), QStringLiteral("工具"), QStringLiteral("⚙️"), QString()},
        {QStringLiteral("website"), QStringLiteral("网站"), QStringLiteral("🌐"), QString()},
        {QStringLiteral("text"), QStringLiteral("文本"), QStringLiteral("📝"),
         QStringLiteral("文本默认图标.png")},
        {QStringLiteral("gallery"), QStringLiteral("图库"), QStringLiteral("🖼️"), QString()},
        {QStringLiteral("video"), QStringLiteral("视频"), QStringLiteral("🎬"),
         QStringLiteral("默认视频封面.png")},
        {QStringLiteral("music"), QStringLiteral("音乐"), QStringLiteral("🎵"),
         QStringLiteral("默认音乐封面.png")},
    };
    return defs;
}

// The pointer leads into the static table, so callers must not delete it. Keys are compared
// exactly, including case.
const TypeDef *find_type_def(const QString &content_type)
{
    for (const TypeDef &d : TYPE_DEFS()) {
        if (d.key == content_type)
            return &d;
    }
    return nullptr;
}

const TypeDef &type_def_or_tool(const QString &content_type)
{
    const TypeDef *d = find_type_def(content_type);
    // The fallback relies on "tool" being the first entry of the table.
    return d ? *d : TYPE_DEFS().first();
}

namespace {

QString defaults_dir()
{
    return get_app_dir() + QStringLiteral("/resources/defaults");
}

struct CoverStyle
{
    const char *type;
    QString emoji;
    QColor background;
};

// Draws a 128 x 128 cover with the emoji centred in white on the given colour and writes it to
// `path`. False means that the file could not be opened, encoded or committed.
bool draw_cover(const QString &path, const QString &emoji, const QColor &background)
{
    QImage img(128, 128, QImage::Format_ARGB32);
    img.fill(background);
    {
        // The inner block ends the painter before the image is encoded below; an image should not
        // be saved while it is still being painted on.
        QPainter p(&img);
        p.setRenderHint(QPainter::TextAntialiasing);
        QFont font(QStringLiteral("Segoe UI Emoji"));
        font.setPointSize(53);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(img.rect(), Qt::AlignCenter, emoji);
    }
    // QSaveFile puts the file in place at commit(). A failed write therefore leaves no partial
    // PNG, which the existence check in ensure_default_covers() would take for a finished cover.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly) || !img.save(&out, "PNG"))
        return false;
    return out.commit();
}

void show_message(QMessageBox::Icon icon, const QString &text)
{
    // Shown, never exec'd: opening an item must not run a nested event loop.
    auto *box = new QMessageBox(icon, ConfigManager::instance().product_host() + QStringLiteral("提示"), text,
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

// Replaces a trailing `from` (any case) by `to`; empty when `name` does not end so.
QString replace_suffix(const QString &name, const QString &from, const QString &to)
{
    if (!name.endsWith(from, Qt::CaseInsensitive))
        return {};
    return name.left(name.size() - from.size()) + to;
}

} // namespace

// Can be called repeatedly: covers that exist are left as they are, so a replaced image survives.
// The result reports the defaults folder and the drawing; creating the icons folder has no
// influence on it.
bool ensure_default_covers()
{
    const QString box = get_app_dir();
    QDir().mkpath(box + QStringLiteral("/icons"));
    const QString dir = defaults_dir();
    if (!QDir().mkpath(dir))
        return false;
    const CoverStyle styles[] = {
        {"text", QStringLiteral("📝"), QColor(0x34, 0x98, 0xdb)},
        {"video", QStringLiteral("🎬"), QColor(0xe7, 0x4c, 0x3c)},
        {"music", QStringLiteral("🎵"), QColor(0x2e, 0xcc, 0x71)},
    };
    bool ok = true;
    for (const CoverStyle &s : styles) {
        // The lookup is dereferenced unchecked, so each type listed in `styles` must be in
        // TYPE_DEFS() and should have a default_cover there.
        const QString path = dir + QLatin1Char('/') + find_type_def(QLatin1String(s.type))->default_cover;
        // draw_cover() stands left of && so that it still runs after an earlier cover has failed;
        // with `ok` first, one failure would skip the remaining covers.
        if (!QFileInfo::exists(path))
            ok = draw_cover(path, s.emoji, s.background) && ok;
    }
    return ok;
}

QString get_default_cover(const QString &content_type)
{
    const TypeDef *d = find_type_def(content_type);
    if (!d || d->default_cover.isEmpty())
        return {};
    // The result is ignored on purpose of the check below: one cover that cannot be drawn must not
    // hide another that exists.
    ensure_default_covers();
    const QString path = defaults_dir() + QLatin1Char('/') + d->default_cover;
    return QFileInfo(path).isFile() ? path : QString();
}

// Tries the path as given, then a list of alternatives in order of preference, and returns the
// first that is a file. For "tools/run.py" the alternatives are "tools/run.pyc", "apps/run.py" and
// "apps/run.pyc", all below the box directory.
QString resolve_tool_path(const QString &path)
{
    if (path.isEmpty())
        return {};
    const QString direct = resolve_box_path(path);
    if (QFileInfo(direct).isFile())
        return direct;

    // Tool scripts may exist only in compiled form, beside the named script or in "apps".
    QStringList candidates;
    // An absolute path cannot be appended to the box directory, so it gets just the "apps"
    // alternatives, which are built from its file name.
    if (!QDir::isAbsolutePath(path)) {
        candidates << replace_suffix(path, QStringLiteral(".py"), QStringLiteral(".pyc"))
                   << replace_suffix(path, QStringLiteral(".pyw"), QStringLiteral(".pyc"));
    }
    QString name = path;
    // Backslashes are turned first so that a path stored with Windows separators also yields its
    // last part on other platforms: "tools\run.py" gives "run.py".
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    name = name.section(QLatin1Char('/'), -1);
    // A path ending in a slash leaves an empty name here, and the dot names stand for folders, so
    // none of them can name a script.
    if (!name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")) {
        const QString apps = QStringLiteral("apps/");
        // The appended "c" turns "run.py" into "run.pyc", but "run.pyw" into "run.pywc"; the
        // suffix replacement below adds "run.pyc" for the latter.
        candidates << apps + name << apps + name + QLatin1Char('c');
        const QString py = replace_suffix(name, QStringLiteral(".py"), QStringLiteral(".pyc"));
        const QString pyw = replace_suffix(name, QStringLiteral(".pyw"), QStringLiteral(".pyc"));
        if (!py.isEmpty())
            candidates << apps + py;
        if (!pyw.isEmpty())
            candidates << apps + pyw;
    }
    for (const QString &c : candidates) {
        // replace_suffix() yields an empty entry when the suffix does not match, as ".pyw" does
        // for "run.py".
        if (c.isEmpty())
            continue;
        const QString full = QDir::cleanPath(get_app_dir() + QLatin1Char('/') + c);
        if (QFileInfo(full).isFile())
            return full;
    }
    return {};
}

bool is_tool_script(const QString &path)
{
    return path.endsWith(QLatin1String(".py"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".pyw"), Qt::CaseInsensitive) ||
           path.endsWith(QLatin1String(".pyc"), Qt::CaseInsensitive);
}

// Resolves the path anew at each start and works with the file found, not the one stored. An item
// naming "run.py" may thus start "apps/run.pyc", with "apps" as its working folder.
bool launch_tool(const Item &item)
{
    const QString file = resolve_tool_path(item.path);
    if (file.isEmpty())
        return false;
    // Tools start in their own folder: many look for their files beside them.
    const QString dir = QFileInfo(file).absolutePath();
    // Scripts go through this program's own executable, which receives the script path after
    // "--run-tool"; other files are started directly without arguments.
    if (is_tool_script(file))
        return platform::current().start_detached(executable_path(), {QStringLiteral("--run-tool"), file},
                                                  dir);
    return platform::current().start_detached(file, {}, dir);
}

// Changes the shared item in place, then saves. The checks come first, so a refused file leaves
// both the item and the configuration untouched.
bool relink_tool(const ItemPtr &item, const QString &file)
{
    if (!item || file.isEmpty() || !QFileInfo(file).isFile())
        return false;
    item->path = file;
    ConfigManager::instance().save();
    return true;
}

QMessageBox *report_missing_tool(const ItemPtr &item)
{
    if (!item)
        return nullptr;
    auto *box = new QMessageBox(QMessageBox::Information,
                                ConfigManager::instance().product_host() + QStringLiteral("提示"),
                                QStringLiteral("文件不存在: ") + item->path);
    // The returned pointer is valid just until the box closes, so a caller that keeps it has to
    // watch for its deletion.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton *pick = box->addButton(QStringLiteral("重新选择文件…"), QMessageBox::AcceptRole);
    box->addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box->setDefaultButton(pick);
    // The lambda holds its own ItemPtr because the click arrives after this function has returned.
    QObject::connect(pick, &QPushButton::clicked, [item] {
        // Starts where the file used to be when that folder is still there.
        QString start = QFileInfo(resolve_box_path(item->path)).absolutePath();
        if (item->path.isEmpty() || !QFileInfo(start).isDir())
            start = get_app_dir();
        // The file dialog gets no parent: the message box closes on this click and deletes itself,
        // and would take a child dialog with it.
        auto *d = new QFileDialog(nullptr, QStringLiteral("重新选择文件"), start,
                                  QStringLiteral("程序 (*.exe *.py *.pyw *.pyc);;所有文件 (*)"));
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setFileMode(QFileDialog::ExistingFile);
#ifndef Q_OS_WIN
        // Programs here have no extension.
        d->selectNameFilter(QStringLiteral("所有文件 (*)"));
#endif
        // fileSelected is emitted when a choice is confirmed, so cancelling keeps the old path.
        QObject::connect(d, &QFileDialog::fileSelected,
                         [item](const QString &file) { relink_tool(item, file); });
        // open() returns at once, which keeps this path free of a nested event loop as well.
        d->open();
    });
    box->show();
    return box;
}

QString website_address(const QString &url)
{
    const QString text = with_default_scheme(url);
    if (text.isEmpty())
        return {};
    // Parsing is used for the checks alone; the caller gets the text itself. The scheme is
    // compared too because an address with a valid host may belong to another protocol.
    const QUrl u(text);
    const QString scheme = u.scheme().toLower();
    if (!u.isValid() || u.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        return {};
    return text;
}

// Video and music take the same route, so `kind` has no effect. True means that the desktop
// accepted the address, not that playback has begun.
bool open_media_viewer(const ItemPtr &item, const QString &kind)
{
    Q_UNUSED(kind);
    if (!item)
        return false;
    const QString file = resolve_box_path(item->path);
    // exists() also accepts a folder, which is then handed to the desktop like a file.
    if (file.isEmpty() || !QFileInfo::exists(file)) {
        show_message(QMessageBox::Information, QStringLiteral("文件不存在: ") + item->path);
        return false;
    }
    if (platform::current().open_url(QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath())))
        return true;
    show_message(QMessageBox::Warning, QStringLiteral("无法打开: ") + item->path);
    return false;
}

QDialog *open_text_viewer(const ItemPtr &item)
{
    if (!item)
        return nullptr;
    auto *dlg = new TextViewer(item);
    dlg->show();
    return dlg;
}

QDialog *open_gallery_viewer(const ItemPtr &item)
{
    if (!item)
        return nullptr;
    // The list is resolved once, before the dialog exists. Files added to a folder later appear
    // when the gallery is opened again, and the viewer created here has at least one image.
    const QStringList files = gallery_image_files(item->image_paths);
    if (files.isEmpty()) {
        show_message(QMessageBox::Information, QStringLiteral("没有图片"));
        return nullptr;
    }
    auto *dlg = new GalleryViewer(item, files);
    dlg->show();
    return dlg;
}

void open_content(const ItemPtr &item)
{
    if (!item)
        return;
    const QString &type = item->content_type;
    if (type == QLatin1String("tool")) {
        // Resolving here separates a missing file, which is reported, from a failed start, which
        // is not; launch_tool() repeats the lookup for itself.
        if (resolve_tool_path(item->path).isEmpty())
            report_missing_tool(item);
        else
            launch_tool(*item);
    } else if (type == QLatin1String("website")) {
        const QString address = website_address(item->url);
        // activeWindow() is null when none of the program's windows is active.
        if (!address.isEmpty())
            open_web_address(QUrl(address), QApplication::activeWindow());
    } else if (type == QLatin1String("text")) {
        open_text_viewer(item);
    } else if (type == QLatin1String("gallery")) {
        open_gallery_viewer(item);
    } else if (type == QLatin1String("video") || type == QLatin1String("music")) {
        open_media_viewer(item, type);
    }
}

// Entries keep their order, sorting applies within one folder, and duplicates stay. With "z.png;
// ;pics" and a folder pics holding b.PNG, B.jpg and c.txt, the result is z.png, B.jpg, b.PNG as
// absolute paths.
QStringList gallery_image_files(const QString &image_paths)
{
    static const QStringList exts = {QStringLiteral("png"), QStringLiteral("jpg"), QStringLiteral("jpeg"),
                                     QStringLiteral("gif"), QStringLiteral("bmp"), QStringLiteral("webp")};
    QStringList files;
    const QStringList entries = image_paths.split(QLatin1Char(';'));
    for (const QString &raw : entries) {
        const QString entry = raw.trimmed();
        if (entry.isEmpty())
            continue;
        const QFileInfo fi(resolve_box_path(entry));
        if (fi.isDir()) {
            QFileInfoList images;
            // QDir::Files without the hidden flag leaves out subfolders and hidden files.
            for (const QFileInfo &f : QDir(fi.absoluteFilePath()).entryInfoList(QDir::Files)) {
                if (exts.contains(f.suffix().toLower()))
                    images << f;
            }
            // By file name as stored: upper case sorts before lower case.
            std::sort(images.begin(), images.end(),
                      [](const QFileInfo &a, const QFileInfo &b) { return a.fileName() < b.fileName(); });
            for (const QFileInfo &f : images)
                files << f.absoluteFilePath();
        } else if (fi.isFile()) {
            // A file listed by itself is not tested against the extensions; that filter is for
            // folders.
            files << fi.absoluteFilePath();
        }
    }
    return files;
}

} // namespace vexlo
