// Sidebar widget: column buttons, their menus and the operations behind them.
#include "sidebar.h"

#include "bookmark_io.h"
#include "sidebar_rules.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "library/favicon.h"
#include "library/icon_utils.h"
#include "ui/action_toast.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QIcon>
#include <QInputDialog>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>
#include <QVBoxLayout>
#include <QtConcurrentRun>

#include <algorithm>

namespace vexlo {

namespace {

// Kept to plain ASCII, since new_menu() reads it with fromLatin1(). A colour or font name outside
// that range would need another conversion there.
const char *const MENU_STYLE =
    "QMenu { background: #ffffff; color: #333333; border: 1px solid #dddddd;"
    " border-radius: 8px; padding: 4px; }"
    "QMenu::item { padding: 6px 22px 6px 14px; border-radius: 4px; color: #333333; }"
    "QMenu::item:selected { background: #4CAF50; color: #ffffff; }"
    "QMenu::item:disabled { color: #aaaaaa; }"
    "QMenu::separator { height: 1px; background: #eeeeee; margin: 4px 8px; }";

// The parent owns the menu: the sidebar for a top-level menu, the outer menu for a submenu. No
// button is ever the parent, so a menu survives a rebuild() that its own action sets off.
QMenu *new_menu(QWidget *parent, const QString &title = QString())
{
    auto *m = new QMenu(title, parent);
    // The frameless hint and the translucent background belong together with the style sheet's 8
    // px border radius: without them the square window would show behind the rounded corners.
    m->setWindowFlags(m->windowFlags() | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint);
    m->setAttribute(Qt::WA_TranslucentBackground);
    m->setStyleSheet(QString::fromLatin1(MENU_STYLE));
    return m;
}

// Fetches website icons one after another on its own thread; each icon found is reported by a
// queued signal, so only the GUI thread edits the configuration.
class FaviconBatch : public QObject
{
    Q_OBJECT
public:
    // The cancel flag is shared with the sidebar and with its other batches, so one store stops
    // them all. Holding it by shared_ptr keeps it valid for as long as a batch still polls it.
    FaviconBatch(QList<QPair<QString, QString>> jobs, QString folder,
                 std::shared_ptr<std::atomic_bool> cancel)
        : m_jobs(std::move(jobs)), m_folder(std::move(folder)), m_cancel(std::move(cancel))
    {
    }

    // Runs in the worker thread, started by QThread::started. The flag is read before each job and
    // is also handed to the fetch itself, so cancelling need not wait for the remaining jobs.
    // `finished` is emitted after a cancel too, with the icons found so far: with five jobs, one
    // hit in the first two and a cancel before the third, it reports 1.
    void run()
    {
        int fetched = 0;
        for (const auto &job : qAsConst(m_jobs)) {
            if (m_cancel->load())
                break;
            const QString path = fetch_favicon(job.first, job.second, m_folder, m_cancel.get());
            if (!path.isEmpty()) {
                ++fetched;
                Q_EMIT icon_ready(job.first, path);
            }
        }
        Q_EMIT finished(fetched);
    }

Q_SIGNALS:
    // `url` is the job's first string, passed back unchanged so that the receiver can find the
    // entries the icon belongs to.
    void icon_ready(const QString &url, const QString &path);
    void finished(int fetched);

private:
    QList<QPair<QString, QString>> m_jobs;
    QString m_folder;
    std::shared_ptr<std::atomic_bool> m_cancel;
};

} // namespace

Sidebar::Sidebar(ConfigManager &config, QWidget *parent)
    : QWidget(parent), m_config(config), m_cancel(std::make_shared<std::atomic_bool>(false))
{
    setObjectName(QStringLiteral("Sidebar"));
    // A plain QWidget subclass does not paint a style sheet background unless this attribute is
    // set.
    setAttribute(Qt::WA_StyledBackground, true);
    setFixedWidth(220);
    m_root = new QVBoxLayout(this);
    m_root->setContentsMargins(0, 0, 0, 0);
    m_root->setSpacing(0);
    m_root->addSpacing(8);
    // Column buttons get a layout of their own, so rebuild() can append to it without disturbing
    // the spacing, the stretch and the footer widgets held by m_root.
    m_list = new QVBoxLayout();
    m_list->setContentsMargins(0, 0, 0, 2);
    m_list->setSpacing(0);
    m_root->addLayout(m_list);
    m_root->addStretch(1);
    m_root->addSpacing(6);
    // Reached only for right clicks outside the column buttons. Those have their own custom
    // context menu policy and open the column menu instead.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint &pos) {
        QMenu *m = build_area_menu();
        m->setAttribute(Qt::WA_DeleteOnClose);
        m->popup(mapToGlobal(pos));
    });
}

Sidebar::~Sidebar()
{
    // Icon batches end promptly once cancelled (their requests poll the flag); wait so that no
    // thread outlives the objects it reports to.
    m_cancel->store(true);
    for (const QPointer<QThread> &t : qAsConst(m_jobs))
        if (t)
            t->wait();
}

void Sidebar::set_footer_widget(QWidget *w)
{
    if (!w)
        return;
    // Before the trailing 6 px gap.
    m_root->insertWidget(m_root->count() - 1, w);
}

// The new buttons all start unchecked and no signal is emitted, so the caller marks the current
// column with set_active_nav() afterwards.
void Sidebar::show_module(const QString &module)
{
    m_module = module;
    rebuild();
}

// Throws away all buttons and creates them again from the configuration, for the current module
// only. The check mark is lost on the way; rebuild_keeping_check() is the variant that carries it
// over.
void Sidebar::rebuild()
{
    for (QPushButton *b : qAsConst(m_buttons))
        delete b;
    m_buttons.clear();
    const QFont font(QStringLiteral("Microsoft YaHei"), 16);
    for (const NavItemPtr &n : module_columns(m_config.nav_items(), m_module)) {
        const ColumnLabel label = column_label(*n);
        auto *b = new QPushButton(label.text, this);
        b->setObjectName(QStringLiteral("SidebarBtn"));
        b->setFont(font);
        b->setCursor(Qt::PointingHandCursor);
        b->setCheckable(true);
        b->setFixedHeight(42);
        // The note doubles as the tooltip, and a column without one shows its name.
        b->setToolTip(n->memo.isEmpty() ? n->name : n->memo);
        if (!label.icon_file.isEmpty()) {
            b->setIcon(QIcon(QPixmap(label.icon_file)));
            b->setIconSize(QSize(31, 31));
        }
        // The handlers below capture the id and look the column up again when they run, so they
        // don't depend on the record that was current when the button was built.
        const QString id = n->id;
        b->setProperty("nav_id", id);
        b->setProperty("nav_name", n->name);
        // Read back by rename_column(), which needs the icon to compose the new label without
        // rebuilding the list.
        b->setProperty("nav_icon", n->icon);
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(b, &QPushButton::clicked, this, [this, id] {
            // A checkable button toggles itself on every click, so clicking the current column
            // would uncheck it. Setting all the buttons again restores the check and clears the
            // previous one before nav_clicked goes out.
            set_active_nav(id);
            Q_EMIT nav_clicked(id);
        });
        connect(b, &QWidget::customContextMenuRequested, this,
                [this, id, b](const QPoint &pos) { show_column_menu(id, b->mapToGlobal(pos)); });
        m_list->addWidget(b);
        m_buttons.insert(id, b);
    }
}

// Exactly the button with this id ends up checked. An empty or unknown id unchecks them all, which
// rebuild_keeping_check() relies on when no column was checked or the checked one is gone.
void Sidebar::set_active_nav(const QString &id)
{
    for (auto it = m_buttons.constBegin(); it != m_buttons.constEnd(); ++it)
        it.value()->setChecked(it.key() == id);
}

// Returns null for an unknown id and for a protected column, in which case show_column_menu()
// shows nothing. Otherwise the menu is a child of the sidebar, and the caller decides when it is
// deleted.
QMenu *Sidebar::build_column_menu(const QString &id)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return nullptr;
    // The bookmark column is recognised by its name and must be tested before is_protected(),
    // which would otherwise be able to deny it its import, export and icon menu.
    if (nav->name == QString::fromUtf8(BOOKMARK_COLUMN_NAME)) {
        QMenu *m = new_menu(this);
        connect(m->addAction(QStringLiteral("📥 导入书签…")), &QAction::triggered, this,
                [this, id] { request_import(id); });
        QMenu *sub = new_menu(m, QStringLiteral("📤 导出书签"));
        connect(sub->addAction(QStringLiteral("JSON 格式…")), &QAction::triggered, this,
                [this, id] { request_export(id, false); });
        connect(sub->addAction(QStringLiteral("HTML 格式…")), &QAction::triggered, this,
                [this, id] { request_export(id, true); });
        // addMenu() does not take ownership of the submenu; it is freed with `m` because
        // new_menu() made it a child.
        m->addMenu(sub);
        m->addSeparator();
        connect(m->addAction(QStringLiteral("🖼️ 一键拉取全部图标")), &QAction::triggered, this,
                [this, id] { fetch_all_icons(id); });
        return m;
    }
    if (is_protected(*nav))
        return nullptr;
    QMenu *m = new_menu(this);
    connect(m->addAction(QStringLiteral("✏️ 重命名")), &QAction::triggered, this,
            [this, id] { request_rename(id); });
    connect(m->addAction(QStringLiteral("🖼️ 更换图标")), &QAction::triggered, this,
            [this, id] { request_icon(id); });
    connect(m->addAction(QStringLiteral("📝 备注")), &QAction::triggered, this,
            [this, id] { request_note(id); });
    connect(m->addAction(QStringLiteral("⬆ 上移")), &QAction::triggered, this, [this, id] { move(id, -1); });
    connect(m->addAction(QStringLiteral("⬇ 下移")), &QAction::triggered, this, [this, id] { move(id, 1); });
    // One copy of the list answers all three questions below, so the delete entry, the add entry's
    // text and its enabled state agree with each other.
    const QList<NavItemPtr> all = m_config.nav_items();
    QAction *remove = m->addAction(QStringLiteral("🗑️ 删除"));
    remove->setEnabled(can_delete_column(all, id));
    connect(remove, &QAction::triggered, this, [this, id] { remove_column(id); });
    m->addSeparator();
    // Enabled exactly when a column can be added; otherwise the text says why not.
    QAction *add = m->addAction(add_entry_text(all, nav->module));
    add->setEnabled(can_add_column(all, nav->module));
    connect(add, &QAction::triggered, this, &Sidebar::request_add);
    return m;
}

QMenu *Sidebar::build_area_menu()
{
    QMenu *m = new_menu(this);
    const QList<NavItemPtr> all = m_config.nav_items();
    // A closed module gets a single disabled entry that explains the refusal. Otherwise the button
    // count decides: the entry is enabled while there are fewer than MAX_COLUMNS buttons.
    if (module_closed(all, m_module)) {
        m->addAction(QStringLiteral("此模块禁止添加栏目"))->setEnabled(false);
    } else {
        QAction *add = m->addAction(add_entry_text(int(m_buttons.size())));
        add->setEnabled(m_buttons.size() < MAX_COLUMNS);
        connect(add, &QAction::triggered, this, &Sidebar::request_add);
    }
    return m;
}

void Sidebar::show_column_menu(const QString &id, const QPoint &global_pos)
{
    QMenu *m = build_column_menu(id);
    if (!m)
        return;
    // popup() returns at once, so the menu cannot be deleted here and has to free itself when it
    // closes.
    m->setAttribute(Qt::WA_DeleteOnClose);
    m->popup(global_pos);
}

QString Sidebar::message_title() const
{
    return m_config.product_host() + QStringLiteral("提示");
}

// open() does not block: callers go on while the box is still showing, and the box deletes itself
// when closed. Code after a call must not assume that the user has read the message.
void Sidebar::show_info(const QString &text, bool warning)
{
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, message_title(),
                                text, QMessageBox::Ok, this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

bool Sidebar::save()
{
    return m_config.save();
}

// Only asks for the name and emits nav_added; the column itself is not created here. The limit is
// checked again because this slot can be called without going through a menu. A name of nothing
// but spaces is dropped silently.
void Sidebar::request_add()
{
    if (!can_add_column(m_config.nav_items(), m_module))
        return;
    auto *d = new QInputDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("添加栏目"));
    d->setLabelText(QStringLiteral("栏目名称:"));
    connect(d, &QInputDialog::textValueSelected, this, [this](const QString &text) {
        const QString name = text.trimmed();
        if (!name.isEmpty())
            Q_EMIT nav_added(name);
    });
    d->open();
}

void Sidebar::request_rename(const QString &id)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return;
    auto *d = new QInputDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setWindowTitle(QStringLiteral("重命名"));
    d->setLabelText(QStringLiteral("新名称:"));
    d->setTextValue(nav->name);
    connect(d, &QInputDialog::textValueSelected, this,
            [this, id](const QString &text) { rename_column(id, text); });
    d->open();
}

// Updates the button in place and announces the new name, but does not write it to the
// configuration: that is left to the receiver of nav_renamed. A blank name or a column deleted
// while the dialog was open changes nothing.
void Sidebar::rename_column(const QString &id, const QString &text)
{
    const QString name = text.trimmed();
    if (name.isEmpty() || !m_config.get_nav(id))
        return;
    // The column may belong to a module that is not on display, in which case it has no button and
    // only the signal is sent.
    if (QPushButton *b = m_buttons.value(id)) {
        NavItem shown;
        shown.name = name;
        shown.icon = b->property("nav_icon").toString();
        b->setText(column_label(shown).text);
        b->setProperty("nav_name", name);
    }
    Q_EMIT nav_renamed(id, name);
}

void Sidebar::request_icon(const QString &id)
{
    if (!m_config.get_nav(id))
        return;
    // The icons folder is created by the first icon copy, so before that the dialog opens in the
    // program folder.
    QString start = get_app_dir() + QStringLiteral("/icons");
    if (!QFileInfo(start).isDir())
        start = get_app_dir();
    auto *d = new QFileDialog(this, QStringLiteral("选择图标"), start,
                              QStringLiteral("Images (*.png *.ico *.jpg);;All (*.*)"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(QFileDialog::ExistingFile);
    connect(d, &QFileDialog::fileSelected, this,
            [this, id](const QString &file) { set_column_icon_async(id, file); });
    d->open();
}

namespace {

// The id comes from the configuration file; it only ever names one file in the icons folder.
QString column_icon_target(const QString &id)
{
    return get_app_dir() + QStringLiteral("/icons/") + safe_filename(id, QStringLiteral("column")) +
           QStringLiteral(".png");
}

// Touches only its two arguments and the disk, no widget or configuration, which is what lets
// set_column_icon_async() run it on a pool thread. If the folder cannot be created the copy is not
// tried.
bool copy_column_icon(const QString &source_file, const QString &target)
{
    return QDir().mkpath(QFileInfo(target).absolutePath()) && copy_file_replacing(source_file, target);
}

} // namespace

// column_icon_set is emitted once for each call, with false for an unknown column, an empty file
// name or a failed copy. The first two are reported before this method returns, the rest later
// from the event loop.
void Sidebar::set_column_icon_async(const QString &id, const QString &source_file)
{
    if (!m_config.get_nav(id) || source_file.isEmpty()) {
        Q_EMIT column_icon_set(id, false);
        return;
    }
    const QString target = column_icon_target(id);
    // A large picture takes a while to copy: the copy runs off the GUI thread, and its result is
    // dropped when the sidebar is gone.
    auto *watcher = new QFutureWatcher<bool>(this);
    // Connected before setFuture(), so that even a copy that ends immediately is noticed.
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, id, target] {
        watcher->deleteLater();
        // The copy may succeed for a column that was deleted meanwhile; use_column_icon() looks
        // the id up again and then reports failure.
        const bool ok = watcher->result() && use_column_icon(id, target);
        if (!ok)
            show_info(QStringLiteral("图标设置失败。"), true);
        Q_EMIT column_icon_set(id, ok);
    });
    watcher->setFuture(
        QtConcurrent::run([source_file, target] { return copy_column_icon(source_file, target); }));
}

// The blocking counterpart of set_column_icon_async(): it does the same two steps in the calling
// thread and returns the result, without a message box or column_icon_set.
bool Sidebar::set_column_icon(const QString &id, const QString &source_file)
{
    if (!m_config.get_nav(id) || source_file.isEmpty())
        return false;
    const QString target = column_icon_target(id);
    return copy_column_icon(source_file, target) && use_column_icon(id, target);
}

// Second half of setting an icon, to be called on the GUI thread once the file is in place, since
// it edits the configuration and recreates the buttons.
bool Sidebar::use_column_icon(const QString &id, const QString &target)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return false;
    // Relative to the box, so that the icon is still found when the box moves or is imported.
    nav->icon =
        QStringLiteral("file:") + box_relative_path(QFileInfo(target).absoluteFilePath(), get_app_dir());
    save();
    rebuild();
    Q_EMIT nav_changed(id);
    return true;
}

void Sidebar::request_note(const QString &id)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return;
    auto *d = new QInputDialog(this);
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setOption(QInputDialog::UsePlainTextEditForTextInput);
    d->setWindowTitle(QStringLiteral("备注 - ") + nav->name);
    d->setLabelText(QStringLiteral("输入备注:"));
    d->setTextValue(nav->memo);
    connect(d, &QInputDialog::textValueSelected, this,
            [this, id](const QString &text) { set_column_note(id, text); });
    d->open();
}

// The text is stored as typed, without trimming, because notes may have several lines. An empty
// note clears the old one.
void Sidebar::set_column_note(const QString &id, const QString &note)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return;
    nav->memo = note;
    save();
    Q_EMIT nav_changed(id);
}

// `direction` is -1 for up and 1 for down. move_column() works on a local copy of the list and
// returns false when there is nothing to move, so the configuration stays untouched and no signal
// is sent.
void Sidebar::move(const QString &id, int direction)
{
    QList<NavItemPtr> all = m_config.nav_items();
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav || !move_column(all, id, direction))
        return;
    // The reordered copy has to be handed back before saving. Edits to a single column need no
    // such step, as they go through the shared record.
    m_config.set_nav_items(all);
    save();
    rebuild_keeping_check();
    Q_EMIT columns_reordered(nav->module);
}

// Remembers the checked id, not the button, because rebuild() deletes every button. If that column
// no longer exists, nothing is checked afterwards.
void Sidebar::rebuild_keeping_check()
{
    QString checked;
    for (auto it = m_buttons.constBegin(); it != m_buttons.constEnd(); ++it)
        if (it.value()->isChecked())
            checked = it.key();
    rebuild();
    set_active_nav(checked);
}

bool Sidebar::remove_column(const QString &id)
{
    QList<NavItemPtr> all = m_config.nav_items();
    if (!can_delete_column(all, id))
        return false;
    // The position counts all modules' columns, not just those on display, and is what the undo
    // needs to put the column back.
    int index = -1;
    for (int i = 0; i < all.size() && index < 0; ++i)
        if (all[i] && all[i]->id == id)
            index = i;
    const NavItemPtr nav = all.takeAt(index);
    m_config.set_nav_items(all);
    save();
    rebuild_keeping_check();
    // Sent after the list is stored, saved and redrawn, so receivers already see the configuration
    // without the column.
    Q_EMIT column_removed(id, nav->module);
    // The record is kept whole for the undo: tabs, items, ids, icons and its place come back.
    ActionToast::show_toast(this, deleted_column_text(*nav), QStringLiteral("撤销"), this,
                            [this, nav, index] { restore_column(nav, index); });
    return true;
}

// Does nothing if the id is present again, so a repeated undo cannot create a duplicate.
void Sidebar::restore_column(const NavItemPtr &nav, int index)
{
    QList<NavItemPtr> all = m_config.nav_items();
    for (const NavItemPtr &n : qAsConst(all))
        if (n && n->id == nav->id)
            return;
    // The list may have shrunk since the deletion. A column removed from index 5 goes in at 3 when
    // only three are left, which appends it; in an empty list it lands at 0.
    all.insert(std::clamp(index, 0, int(all.size())), nav);
    m_config.set_nav_items(all);
    save();
    rebuild_keeping_check();
    Q_EMIT column_restored(nav->id);
}

void Sidebar::request_import(const QString &id)
{
    auto *d =
        new QFileDialog(this, QStringLiteral("导入书签"), QString(),
                        QStringLiteral("书签文件 (*.json *.html *.htm);;JSON (*.json);;HTML (*.html *.htm);;"
                                       "所有文件 (*.*)"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setFileMode(QFileDialog::ExistingFile);
    connect(d, &QFileDialog::fileSelected, this,
            [this, id](const QString &file) { import_bookmarks(id, file); });
    d->open();
}

// Returns the number of bookmarks added, or -1 when the column is unknown or the file yields no
// folders. Zero is a valid result: the file was read but added nothing, and nav_changed is then
// not sent.
int Sidebar::import_bookmarks(const QString &id, const QString &file)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return -1;
    const QList<BookmarkFolder> folders = read_bookmark_file(file);
    if (folders.isEmpty()) {
        show_info(QStringLiteral("未能从文件中解析出书签。"), true);
        return -1;
    }
    const BookmarkImportResult r = import_bookmark_folders(*nav, folders);
    // Saved before the icon jobs start, so the bookmarks are stored however long the fetching
    // takes; each icon is saved separately when it arrives.
    save();
    show_info(QStringLiteral("已导入 %1 个书签，分布在 %2 个子栏目中。\n网站图标将在后台拉取。")
                  .arg(r.added)
                  .arg(r.folders_read));
    if (r.added > 0)
        Q_EMIT nav_changed(id);
    if (!r.icon_jobs.isEmpty())
        start_icon_jobs(id, r.icon_jobs);
    return r.added;
}

void Sidebar::request_export(const QString &id, bool html)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return;
    // Collected once, before the file dialog opens, and captured by value: the file holds the
    // bookmarks as they were at that moment, even if the column changes or disappears while the
    // dialog is up.
    const QList<BookmarkEntry> entries = collect_bookmarks(*nav);
    if (entries.isEmpty()) {
        show_info(QStringLiteral("网址收藏中没有可导出的内容。"));
        return;
    }
    auto *d = new QFileDialog(this, QStringLiteral("导出书签"), QString(),
                              html ? QStringLiteral("HTML (*.html)") : QStringLiteral("JSON (*.json)"));
    d->setAttribute(Qt::WA_DeleteOnClose);
    d->setAcceptMode(QFileDialog::AcceptSave);
    d->setDefaultSuffix(html ? QStringLiteral("html") : QStringLiteral("json"));
    d->selectFile(html ? QStringLiteral("bookmarks.html") : QStringLiteral("bookmarks.json"));
    connect(d, &QFileDialog::fileSelected, this, [this, entries, html](const QString &file) {
        // QSaveFile writes to a temporary file and replaces the target only in commit(), so a
        // failed or short write leaves an existing export as it was.
        QSaveFile out(file);
        const QByteArray data = html ? bookmarks_to_html(entries) : bookmarks_to_json(entries);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit()) {
            show_info(QStringLiteral("导出失败: ") + out.errorString(), true);
            return;
        }
        show_info(QStringLiteral("已导出 %1 个书签。").arg(entries.size()));
    });
    d->open();
}

// Queues only the entries that missing_icon_jobs() returns, and says so when there are none
// instead of starting an empty batch.
void Sidebar::fetch_all_icons(const QString &id)
{
    const NavItemPtr nav = m_config.get_nav(id);
    if (!nav)
        return;
    const QList<QPair<QString, QString>> jobs = missing_icon_jobs(*nav);
    if (jobs.isEmpty()) {
        show_info(QStringLiteral("没有需要拉取图标的网站。"));
        return;
    }
    show_info(QStringLiteral("开始后台拉取 %1 个网站图标，请稍后刷新查看。").arg(jobs.size()));
    start_icon_jobs(id, jobs);
}

void Sidebar::start_icon_jobs(const QString &id, const QList<QPair<QString, QString>> &jobs)
{
    const QString folder = dated_user_folder(QStringLiteral("用户图标"));
    // Created without a parent, because moveToThread() refuses an object that has one. Its
    // deletion is tied to the thread's finished signal instead.
    auto *batch = new FaviconBatch(jobs, folder, m_cancel);
    auto *thread = new QThread;
    batch->moveToThread(thread);
    connect(thread, &QThread::started, batch, &FaviconBatch::run);
    connect(batch, &FaviconBatch::finished, thread, &QThread::quit);
    connect(thread, &QThread::finished, batch, &QObject::deleteLater);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // Queued to this widget: dropped if the sidebar is gone by then.
    connect(batch, &FaviconBatch::icon_ready, this, [this, id](const QString &url, const QString &path) {
        // Looked up anew for each icon, since the column can be deleted while the batch runs.
        // Saving and nav_changed happen only if the icon was applied to at least one entry.
        const NavItemPtr nav = m_config.get_nav(id);
        if (nav && apply_fetched_icon(*nav, url, path) > 0) {
            save();
            Q_EMIT nav_changed(id);
        }
    });
    connect(batch, &FaviconBatch::finished, this,
            [this, id](int fetched) { Q_EMIT icon_jobs_finished(id, fetched); });
    // Threads delete themselves when done, which turns their QPointer null. Removing the null
    // entries here keeps the list from growing with each batch.
    m_jobs.removeAll(QPointer<QThread>());
    m_jobs << thread;
    thread->start();
}

} // namespace vexlo

#include "sidebar.moc"
