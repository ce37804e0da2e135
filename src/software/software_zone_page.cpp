// The software zone page: catalog refresh, card grid, install, launch and the uninstall watch.
#include "software_zone_page.h"

#include "core/config_manager.h"
#include "library/icon_utils.h"
#include "net/http_client.h"
#include "platform/platform.h"
#include "software_card.h"
#include "software_state.h"
#include "ui/plain_label.h"

#include <QButtonGroup>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace vexlo {

namespace {

// Drives the software page: a background job fetches the catalog, its items become cards of one
// category at a time, and each card's look is worked out from the saved state in m_state. A
// download runs in a single worker whose outcome is written to that state before the card is
// redrawn. An uninstall passes through a queue, a yes/no question, then either a timer that
// watches the uninstaller or a clean-up job. Cards are destroyed whenever the grid is rebuilt, so
// pending work keeps item keys or item copies and looks the card up again afterwards. Each way an
// uninstall can end has to reach next_in_queue(), or the queue stays busy.
const char *const REFRESH_TEXT = "🔄 刷新列表";
const char *const FIRST_NOTICE = "双击灰色卡片下载 · 下载后自动解压并找到启动程序 · 右键可更新/删除";

// Returns the path of a picture file, or an empty string when there is none. The download is tried
// first; a failed request, an unknown format or a failed write falls through to the icon of the
// program file. It works only on its arguments, as it runs inside a background job.
QString fetch_picture(const QString &url, const QString &icon_dir, const QString &fallback_exe,
                      const std::atomic_bool *cancel)
{
    if (!url.isEmpty()) {
        HttpRequest req =
            HttpRequest::get(QUrl(encode_url(url), QUrl::StrictMode), HttpCaller::Catalog, 5000);
        req.max_body_bytes = 8LL * 1024 * 1024;
        const HttpResult r = http_fetch_blocking(req, cancel);
        // A body of 50 bytes or fewer is not taken for a picture. The file extension comes from
        // the content, not from the address, so an error page sent in place of an image gives no
        // extension unless it looks like one.
        const QString ext = r.ok && r.body.size() > 50 ? sniff_ext(r.body) : QString();
        if (!ext.isEmpty()) {
            const QString path = icon_dir + QLatin1Char('/') + icon_file_name(url, ext);
            QDir().mkpath(icon_dir);
            QSaveFile f(path);
            // QSaveFile puts the file in place only on commit, so a short write or a full disk
            // leaves no half-written icon under the final name.
            if (f.open(QIODevice::WriteOnly) && f.write(r.body) == r.body.size() && f.commit())
                return path;
        }
    }
    // A cancelled job stops here, so that closing the page does not wait for an icon extraction as
    // well.
    if (cancel && cancel->load())
        return QString();
    return fallback_exe.isEmpty() ? QString() : extract_exe_icon(fallback_exe);
}

} // namespace

// The state has to be loaded before the first cards are made, because apply_card_state() reads it,
// and the widgets must exist before refresh(), which changes the refresh button at once.
SoftwareZonePage::SoftwareZonePage(const NavItemPtr &nav, const QString &cache_root, QWidget *parent)
    : QWidget(parent), m_nav(nav), m_root(cache_root.isEmpty() ? software_cache_root() : cache_root)
{
    m_state = load_state(software_state_path(m_root));
    m_watch = new QTimer(this);
    connect(m_watch, &QTimer::timeout, this, &SoftwareZonePage::watch_tick);
    build_ui();
    refresh();
}

// Done in the destructor body, while the page's members still exist; left to the base class, the
// child jobs would be deleted only after those members are gone.
SoftwareZonePage::~SoftwareZonePage()
{
    // Cancel every job first so that they wind down together, then wait for each.
    const QList<BackgroundJob *> jobs = findChildren<BackgroundJob *>();
    for (BackgroundJob *j : jobs)
        j->cancel();
    for (BackgroundJob *j : jobs)
        delete j;
}

void SoftwareZonePage::build_ui()
{
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(16, 12, 16, 12);
    lay->setSpacing(10);

    auto *title_row = new QHBoxLayout;
    auto *title = new QLabel(QStringLiteral("📦 软件下载区"), this);
    title->setStyleSheet(QStringLiteral("font-size:18px;font-weight:bold;"));
    m_refresh = new QPushButton(QString::fromUtf8(REFRESH_TEXT), this);
    m_refresh->setFixedWidth(100);
    connect(m_refresh, &QPushButton::clicked, this, &SoftwareZonePage::refresh);
    title_row->addWidget(title);
    title_row->addStretch(1);
    title_row->addWidget(m_refresh);
    lay->addLayout(title_row);

    m_category_row = new QHBoxLayout;
    m_category_row->setSpacing(8);
    // The stretch stays the last entry of the row and pushes the category buttons to the left;
    // apply_catalog() inserts in front of it.
    m_category_row->addStretch(1);
    m_category_group = new QButtonGroup(this);
    m_category_group->setExclusive(true);
    lay->addLayout(m_category_row);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    m_grid_host = new QWidget(scroll);
    m_grid = new QGridLayout(m_grid_host);
    m_grid->setSpacing(12);
    // Without this alignment a few cards would be spread over the whole width and height of the
    // page.
    m_grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    scroll->setWidget(m_grid_host);
    lay->addWidget(scroll, 1);

    // A plain text label, since the notice also shows error texts that must not be read as markup.
    m_notice = plain_label(QString::fromUtf8(FIRST_NOTICE), this);
    m_notice->setStyleSheet(QStringLiteral("color:#6a6a7a;font-size:12px;"));
    m_notice->setWordWrap(true);
    lay->addWidget(m_notice);
}

QString SoftwareZonePage::notice_text() const
{
    return m_notice->text();
}

QStringList SoftwareZonePage::category_names() const
{
    return m_category_order;
}

// Keeps the values usable: a tick is at least 1 ms, the limit at least one tick, the pause not
// negative. For example (500, 100, -5) becomes 500, 500 and 0. Call it while no watch runs:
// watch_tick() adds m_tick_ms per timeout, but the timer keeps the interval it was started with,
// so the counted time would drift.
void SoftwareZonePage::set_uninstall_timing(int tick_ms, int limit_ms, int cleanup_pause_ms)
{
    m_tick_ms = qMax(1, tick_ms);
    m_limit_ms = qMax(m_tick_ms, limit_ms);
    m_cleanup_pause_ms = qMax(0, cleanup_pause_ms);
}

void SoftwareZonePage::set_download_idle_timeout(int first_ms, int step_ms)
{
    m_idle_first_ms = first_ms;
    m_idle_step_ms = step_ms;
}

// ---- catalog ------------------------------------------------------------------------------------

void SoftwareZonePage::refresh()
{
    // One fetch at a time: a second call while the job lives is dropped, not queued.
    if (m_catalog_job)
        return;
    m_refresh->setEnabled(false);
    m_refresh->setText(QStringLiteral("加载中…"));
    // An address set on the navigation item wins; the configured base address is looked up only
    // when that one is blank.
    const QString override_url = m_nav ? m_nav->remote_url.trimmed() : QString();
    const QString url = software_json_url(
        override_url.isEmpty() ? ConfigManager::instance().product_base() : QString(), override_url);
    auto *job = new ResultJob(
        [url](const std::atomic_bool *cancel) {
            return QVariant::fromValue(fetch_software_json(url, cancel));
        },
        this);
    m_catalog_job = job;
    connect(job, &ResultJob::finished, this, [this, job](const QVariant &result) {
        // Cleared before the result is applied, so that is_refreshing() is already false for
        // whoever handles catalog_loaded. The job is deleted later because this code runs inside
        // its own signal.
        m_catalog_job = nullptr;
        job->deleteLater();
        apply_catalog(result.value<SoftwareCatalog>());
    });
    job->start();
}

void SoftwareZonePage::apply_catalog(const SoftwareCatalog &catalog)
{
    m_refresh->setEnabled(true);
    m_refresh->setText(QString::fromUtf8(REFRESH_TEXT));
    if (!catalog.ok()) {
        // The cards on show stay usable; only a category change shows the empty list.
        m_items.clear();
        m_notice->setText(QStringLiteral("清单加载失败：") + strip_query(catalog.error));
        emit catalog_loaded(false);
        return;
    }
    m_items = catalog.flattened();
    // The old buttons leave the group now but are deleted later from the event loop; the group
    // must not count them as members beside the new ones.
    for (QPushButton *b : qAsConst(m_category_buttons)) {
        m_category_group->removeButton(b);
        b->deleteLater();
    }
    m_category_buttons.clear();
    m_category_order.clear();
    for (const SoftwareCategory &c : catalog.categories) {
        auto *b = new QPushButton(c.name.isEmpty() ? QStringLiteral("分类") : c.name, this);
        b->setCheckable(true);
        b->setStyleSheet(QStringLiteral(
            "QPushButton{border:1px solid #3a3a48;border-radius:14px;color:#9a9aaa;padding:4px 14px;}"
            "QPushButton:checked{background:#4CAF50;color:white;}"));
        // The handler keeps the catalog's own name, not the button text: an unnamed category shows
        // a substitute label but still has to match items whose category is empty.
        const QString name = c.name;
        connect(b, &QPushButton::clicked, this, [this, name] { show_category(name); });
        m_category_group->addButton(b);
        // The index is the number of buttons added so far, so the third one goes in at index 2,
        // behind its two predecessors and ahead of the stretch.
        m_category_row->insertWidget(m_category_buttons.size(), b);
        m_category_buttons << b;
        m_category_order << c.name;
    }
    if (m_category_order.isEmpty()) {
        m_notice->setText(QStringLiteral("服务器还没有配置软件（software.json 为空）"));
    } else {
        m_notice->setText(QString::fromUtf8(FIRST_NOTICE));
        // setChecked() does not emit clicked, so the first category has to be shown by an explicit
        // call.
        m_category_buttons.first()->setChecked(true);
        show_category(m_category_order.first());
    }
    emit catalog_loaded(true);
}

void SoftwareZonePage::clear_grid()
{
    // takeAt() hands over the layout item but not the widget in it, so both are freed separately.
    // The widget goes through deleteLater() because a rebuild may start while a card is still
    // handling an event.
    while (QLayoutItem *li = m_grid->takeAt(0)) {
        if (QWidget *w = li->widget())
            w->deleteLater();
        delete li;
    }
    // Emptied at once, although the widgets live until the event loop runs: card_for() must not
    // return a card that is waiting for deletion.
    m_cards.clear();
}

void SoftwareZonePage::show_category(const QString &name)
{
    m_current_category = name;
    clear_grid();
    int i = 0;
    for (const SoftwareItem &item : qAsConst(m_items)) {
        if (item.cat != name)
            continue;
        auto *card = new SoftwareCard(item, m_grid_host);
        connect(card, &SoftwareCard::double_clicked, this, &SoftwareZonePage::on_card_double);
        connect(card, &SoftwareCard::action_download, this, &SoftwareZonePage::on_card_double);
        connect(card, &SoftwareCard::action_run, this, &SoftwareZonePage::run_program);
        connect(card, &SoftwareCard::action_open_dir, this, &SoftwareZonePage::open_program_dir);
        // Passes the item rather than the card on, since an uninstall can outlast the card that
        // asked for it.
        connect(card, &SoftwareCard::action_delete, this,
                [this](SoftwareCard *c) { request_uninstall(c->item()); });
        // Four cards per row, filled from the left: the sixth card has i = 5 and lands in row 1,
        // column 1, both counted from 0.
        m_grid->addWidget(card, i / 4, i % 4);
        m_cards << card;
        apply_card_state(card);
        ++i;
    }
    if (i == 0) {
        auto *empty = new QLabel(
            QStringLiteral(
                "该分类暂无软件\n（在管理工具里为该分类添加软件，重新上传 software.json 后点刷新）"),
            m_grid_host);
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color:#6a6a7a;font-size:13px;padding:60px;"));
        m_grid->addWidget(empty, 0, 0, 1, 4);
    }
}

// Null is a normal result: the item's category may not be on show, or a refresh may have dropped
// the item. Callers have to check for it. The key is the one of the card, which is not the key
// used in m_state.
SoftwareCard *SoftwareZonePage::card_for(const QString &item_key) const
{
    for (SoftwareCard *c : m_cards) {
        if (c->item_key() == item_key)
            return c;
    }
    return nullptr;
}

// Derives the whole look of a card from m_state, the running download and the item, so it can be
// called again after any of them changes. Callers update those first.
void SoftwareZonePage::apply_card_state(SoftwareCard *card)
{
    const SoftwareItem &item = card->item();
    const SoftwareStateEntry entry = state_entry(m_state, item.state_key());
    const bool downloaded = is_downloaded(m_state, item.state_key());
    // A running download comes first, so that a card rebuilt during it shows as downloading even
    // if an older version is installed. The bar starts at zero and catches up with the next
    // progress signal.
    if (m_download && card->item_key() == m_download_key) {
        card->set_state(SoftwareCard::Downloading);
        card->show_progress(0, 0);
    } else if (downloaded && !item.version.isEmpty() && item.version != entry.version) {
        card->set_state(SoftwareCard::Update, item.version);
    } else if (downloaded) {
        card->set_state(SoftwareCard::Normal, entry.version);
    } else {
        card->set_state(SoftwareCard::Off);
    }

    // The program's own icon can serve as a fallback only once the program is installed.
    const QString fallback = downloaded ? entry.exe : QString();
    // A picture found earlier is reused while its file exists; if the file was removed, a new
    // request is made.
    if (!item.local_icon.isEmpty() && QFileInfo(item.local_icon).isFile())
        card->set_picture(item.local_icon);
    else if (!item.icon_url.isEmpty() || !fallback.isEmpty())
        request_picture(card, fallback);
}

void SoftwareZonePage::request_picture(SoftwareCard *card, const QString &fallback_exe)
{
    const QString key = card->item_key();
    // Switching between categories rebuilds cards while their pictures may still be loading; the
    // pending key keeps a second job from being started for the same item.
    if (m_pictures_pending.contains(key))
        return;
    m_pictures_pending.insert(key);
    const QString url = card->item().icon_url;
    const QString icon_dir = software_icon_dir(m_root);
    auto *job = new ResultJob(
        [url, icon_dir, fallback_exe](const std::atomic_bool *cancel) {
            return QVariant(fetch_picture(url, icon_dir, fallback_exe, cancel));
        },
        this);
    connect(job, &ResultJob::finished, this, [this, job, key](const QVariant &path) {
        job->deleteLater();
        picture_ready(key, path.toString());
    });
    job->start();
}

void SoftwareZonePage::picture_ready(const QString &item_key, const QString &path)
{
    // Released even when no picture was found, so that a later rebuild of the card can try again.
    m_pictures_pending.remove(item_key);
    if (path.isEmpty())
        return;
    // Stored in the item list too, because the next cards are built from it and would otherwise
    // ask for the picture again.
    for (SoftwareItem &it : m_items) {
        if (it.cat_dir + QLatin1Char('/') + it.dir == item_key)
            it.local_icon = path;
    }
    // The grid may have been rebuilt meanwhile: the card showing the item now gets the picture.
    if (SoftwareCard *card = card_for(item_key)) {
        card->item().local_icon = path;
        if (QFileInfo(path).isFile())
            card->set_picture(path);
    }
}

// ---- download, install, launch ------------------------------------------------------------------

void SoftwareZonePage::on_card_double(SoftwareCard *card)
{
    if (m_download) {
        inform(QStringLiteral("提示"), QStringLiteral("有下载正在进行，请稍候。"));
        return;
    }
    const SoftwareItem item = card->item();
    if (is_downloaded(m_state, item.state_key())) {
        const SoftwareStateEntry entry = state_entry(m_state, item.state_key());
        if (!item.version.isEmpty() && item.version != entry.version) {
            const QString key = card->item_key();
            ask(QStringLiteral("发现新版本"),
                QStringLiteral("%1 有新版本 v%2，是否下载更新？\n（本地文件将被替换）")
                    .arg(item.display_name(), item.version),
                [this, key, entry](bool yes) {
                    SoftwareCard *c = card_for(key);
                    if (yes && c && !m_download)
                        start_download(c);
                    else if (!yes)
                        launch(entry.exe);
                });
            return;
        }
        launch(entry.exe);
        return;
    }
    if (item.url.trimmed().isEmpty()) {
        inform(QStringLiteral("提示"), QStringLiteral("该软件没有配置下载地址。"), true);
        return;
    }
    start_download(card);
}

void SoftwareZonePage::start_download(SoftwareCard *card)
{
    InstallRequest req;
    req.item = card->item();
    req.root = m_root;
    req.idle_timeout_ms = m_idle_first_ms;
    req.idle_timeout_step_ms = m_idle_step_ms;
    m_download_key = card->item_key();
    // A copy of the item as it was when the download began. If a refresh then raises the catalog
    // from 1.1 to 1.2, the state still records 1.1 and the card offers the update.
    m_download_item = req.item;
    auto *worker = new InstallWorker(req, this);
    m_download = worker;
    card->set_state(SoftwareCard::Downloading);
    card->show_progress(0, 0);
    card->set_status_text(QStringLiteral("下载中…"));
    connect(worker, &InstallWorker::progress, this, &SoftwareZonePage::on_install_progress);
    connect(worker, &InstallWorker::finished, this, &SoftwareZonePage::on_install_finished);
    worker->start();
}

void SoftwareZonePage::on_install_progress(InstallPhase phase, qint64 done, qint64 total)
{
    SoftwareCard *card = card_for(m_download_key);
    // The download goes on while another category is shown; there is just no card to draw on.
    if (!card)
        return;
    if (phase == InstallPhase::Download)
        card->show_progress(done, total);
    else
        card->set_status_text(QStringLiteral("解压中…"));
}

void SoftwareZonePage::on_install_finished(const InstallOutcome &outcome)
{
    if (m_download)
        m_download->deleteLater();
    // Cleared before apply_card_state() runs below, which would otherwise still see a running
    // download and put the card back to downloading.
    m_download = nullptr;
    const SoftwareItem item = m_download_item;
    SoftwareCard *card = card_for(m_download_key);
    m_download_key.clear();

    // The state entry is written only on success; after a failure or a cancel an earlier entry
    // stays, and the card returns to what that entry says.
    if (outcome.ok) {
        SoftwareStateEntry e;
        e.name = item.name;
        e.version = item.version;
        e.exe = outcome.exe;
        e.dir = outcome.dir;
        e.time = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        m_state.insert(item.state_key(), e.to_json());
        save_state_file();
    }
    if (card) {
        card->hide_progress();
        apply_card_state(card);
    }
    if (outcome.ok) {
        inform(QStringLiteral("完成"), item.display_name() + QStringLiteral(" 已就绪，双击即可启动。"));
    } else if (!outcome.cancelled) {
        switch (outcome.failed) {
        case InstallOutcome::Extract:
            inform(QStringLiteral("解压"),
                   outcome.error + QStringLiteral("\n\n压缩包已保留，安装 7-Zip 后可右键重新下载重试。"),
                   true);
            break;
        case InstallOutcome::FindExe:
            inform(QStringLiteral("提示"), outcome.error, true);
            break;
        default:
            // The error may contain the download address, so its query part is cut off before it
            // is shown.
            inform(QStringLiteral("下载"), strip_query(outcome.error), true);
            break;
        }
    }
    emit install_finished(outcome.ok);
}

void SoftwareZonePage::launch(const QString &exe)
{
    if (exe.isEmpty() || !QFileInfo(exe).isFile()) {
        inform(QStringLiteral("提示"), QStringLiteral("尚未下载，或启动程序已不存在。"));
        return;
    }
    // The program starts in its own folder, so that files it opens by relative path are found.
    if (!platform::current().start_detached(exe, QStringList(), QFileInfo(exe).absolutePath()))
        inform(QStringLiteral("启动失败"), QStringLiteral("无法启动：") + QDir::toNativeSeparators(exe),
               true);
}

// A program without a recorded path is caught by the check in launch(), which tells the user.
void SoftwareZonePage::run_program(SoftwareCard *card)
{
    launch(state_entry(m_state, card->item().state_key()).exe);
}

void SoftwareZonePage::open_program_dir(SoftwareCard *card)
{
    const QString dir = state_entry(m_state, card->item().state_key()).dir;
    if (dir.isEmpty() || !QFileInfo(dir).isDir()) {
        inform(QStringLiteral("提示"), QStringLiteral("尚未下载。"));
        return;
    }
    platform::current().open_url(QUrl::fromLocalFile(dir));
}

// A failed save is only logged: the state in memory stays in force for this session, and the next
// save writes all of it again.
bool SoftwareZonePage::save_state_file()
{
    QString error;
    if (save_state(software_state_path(m_root), m_state, &error))
        return true;
    qWarning("[Vexlo] 软件状态保存失败: %s", qPrintable(error));
    return false;
}

// ---- uninstall ----------------------------------------------------------------------------------

void SoftwareZonePage::request_uninstall(const SoftwareItem &item)
{
    // Without a recorded folder there is nothing to uninstall, and the request must not take up
    // the queue.
    if (state_entry(m_state, item.state_key()).dir.isEmpty())
        return;
    // Only a request that finds the queue idle starts here. A queued one is started later by
    // next_in_queue(), and a repeated one is dropped.
    if (m_uninstalls.request(item) == UninstallQueue::Begin)
        begin_uninstall(item);
}

void SoftwareZonePage::begin_uninstall(const SoftwareItem &item)
{
    // Read when the uninstall begins, not when it was requested, as the state may have changed
    // while the item waited.
    const QString folder = state_entry(m_state, item.state_key()).dir;
    // Checked before the folder is searched for an uninstaller, so that nothing from a folder
    // outside the cache is run or deleted.
    if (!is_program_folder(m_root, folder)) {
        // The state names a folder that is not one of ours: touch nothing.
        inform(QStringLiteral("卸载"),
               QStringLiteral("程序目录不在软件缓存内，已拒绝删除：\n") + QDir::toNativeSeparators(folder),
               true);
        next_in_queue();
        return;
    }
    const QString uninstaller = find_uninstaller(item, folder, platform::current().installed_programs());
    const QString name = item.display_name();
    if (!uninstaller.isEmpty()) {
        ask(QStringLiteral("卸载"),
            QStringLiteral(
                "将运行 %1 自带的卸载程序：\n%2\n\n卸载程序结束后会在后台静默清理残留文件。是否继续？")
                .arg(name, QDir::toNativeSeparators(uninstaller)),
            [this, item, folder, uninstaller](bool yes) {
                if (!yes) {
                    // Declining also ends this uninstall; without the call the queue would stay
                    // busy and later requests would wait for good.
                    next_in_queue();
                    return;
                }
                // watch_tick() takes its item and folder from these members, so they are set
                // before the timer starts.
                m_uninstall_item = item;
                m_uninstall_folder = folder;
                QString error;
                // A failed start leaves no process: the watch then only waits for the folder.
                m_uninstall_tree = platform::current().start_process_tree(
                    uninstaller, QStringList(), QFileInfo(uninstaller).absolutePath(), &error);
                if (!m_uninstall_tree)
                    qWarning("[Vexlo] 卸载程序启动失败: %s", qPrintable(error));
                // The counter is shared by successive watches and has to start from zero for each.
                m_waited_ms = 0;
                m_watch->start(m_tick_ms);
            });
    } else {
        ask(QStringLiteral("卸载"),
            QStringLiteral("未找到 %1 自带的卸载程序。\n直接删除本地文件？").arg(name),
            [this, item, folder](bool yes) {
                if (yes)
                    start_cleanup(item, folder);
                else
                    next_in_queue();
            });
    }
}

void SoftwareZonePage::watch_tick()
{
    // Time is counted in ticks. With a tick of 500 and a limit of 20000, the 40th tick reaches the
    // limit. The finish check below comes first, so an uninstall that is done by that last tick
    // still counts as finished.
    m_waited_ms += m_tick_ms;
    // The folder is left alone while the uninstaller runs: it may be removing it itself.
    if (uninstall_finished(m_uninstall_tree.get(), m_uninstall_folder)) {
        m_watch->stop();
        m_uninstall_tree.reset();
        // The folder is already gone or empty here, so one try without a pause is enough to remove
        // the empty shell. This runs in the page's own timer handler, where waiting would freeze
        // the window.
        remove_program_folder(m_root, m_uninstall_folder, 1, 0);
        uninstall_ended(m_uninstall_item, m_uninstall_item.display_name() + QStringLiteral(" 已卸载。"));
        return;
    }
    if (m_waited_ms < m_limit_ms)
        return;
    m_watch->stop();
    // The uninstaller's processes are told to end before the question is asked, so that a clean-up
    // does not compete with them for the same files.
    if (m_uninstall_tree)
        m_uninstall_tree->terminate(1);
    m_uninstall_tree.reset();
    // Copied because the answer comes later, when the members may no longer be the right source.
    const SoftwareItem item = m_uninstall_item;
    const QString folder = m_uninstall_folder;
    ask(QStringLiteral("卸载"), QStringLiteral("自卸载失败（20 秒内未完成）。\n是否尝试直接清除文件？"),
        [this, item, folder](bool yes) {
            if (yes)
                start_cleanup(item, folder);
            else
                next_in_queue();
        });
}

// Deletes the folder in a background job, since 30 tries with the default pause can spend up to 29
// seconds waiting. The job gets copies of root, folder and pause and does not touch the page.
void SoftwareZonePage::start_cleanup(const SoftwareItem &item, const QString &folder)
{
    const QString root = m_root;
    const int pause = m_cleanup_pause_ms;
    auto *job = new ResultJob(
        [root, folder, pause](const std::atomic_bool *cancel) {
            const RemoveOutcome r = remove_program_folder(root, folder, 30, pause, cancel);
            // One number carries the outcome back: 2 for a refused folder, 0 when all is removed,
            // 1 when something is left after the last try.
            return QVariant(r.refused ? 2 : r.removed ? 0 : 1);
        },
        this);
    m_cleanup_job = job;
    connect(job, &ResultJob::finished, this, [this, job, item](const QVariant &result) {
        job->deleteLater();
        const int code = result.toInt();
        const QString name = item.display_name();
        // A refusal keeps the state entry, because nothing was deleted. With leftovers (code 1)
        // the program still counts as uninstalled and the message mentions the remaining files.
        if (code == 2) {
            inform(QStringLiteral("卸载"), QStringLiteral("程序目录不在软件缓存内，已拒绝删除。"), true);
            next_in_queue();
            return;
        }
        uninstall_ended(
            item, code == 0 ? name + QStringLiteral(" 已卸载。")
                            : name + QStringLiteral(" 已卸载（可能有少量残留文件被占用，可稍后手动删除）"));
    });
    job->start();
}

void SoftwareZonePage::uninstall_ended(const SoftwareItem &item, const QString &message)
{
    // Removed before the cards are redrawn, since they take their look from the state. The loop
    // compares state keys, so it updates every card on show that shares this entry.
    m_state.remove(item.state_key());
    save_state_file();
    for (SoftwareCard *c : qAsConst(m_cards)) {
        if (c->item().state_key() == item.state_key())
            apply_card_state(c);
    }
    inform(QStringLiteral("完成"), message);
    emit uninstall_done(item.state_key());
    next_in_queue();
}

void SoftwareZonePage::next_in_queue()
{
    // Frees the queue first, because the uninstall that led here is over whether it succeeded, was
    // declined or was refused.
    m_uninstalls.finish_current();
    // The next one starts from the event loop, not from inside the handler that ended the last
    // one; the members that handler may still refer to are thus not overwritten under it. With the
    // page as context, the call is dropped if the page is destroyed first.
    QTimer::singleShot(300, this, [this] {
        SoftwareItem next;
        // Looks for the first waiting item that still has a recorded folder. take_next() marks
        // each one as running, so an item that is skipped has to be marked as done before the next
        // is taken.
        while (m_uninstalls.take_next(&next)) {
            if (!state_entry(m_state, next.state_key()).dir.isEmpty()) {
                begin_uninstall(next);
                return;
            }
            m_uninstalls.finish_current(); // no longer downloaded: dropped
        }
    });
}

// ---- message boxes ------------------------------------------------------------------------------

void SoftwareZonePage::inform(const QString &title, const QString &text, bool warning)
{
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // names from the catalog, error texts
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void SoftwareZonePage::ask(const QString &title, const QString &text, std::function<void(bool)> done)
{
    auto *box = new QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The answer arrives through finished, however the box is closed: Escape counts as No, so
    // `done` gets false. The uninstall steps rely on this to move the queue on. If the page is
    // destroyed first, `done` is not called.
    connect(box, &QMessageBox::finished, this, [done](int result) { done(result == QMessageBox::Yes); });
    box->open();
}

} // namespace vexlo
