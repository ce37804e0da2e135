// Auto extract widget: the shared controller and the view.
#include "auto_extract_widget.h"

#include "core/config_manager.h"
#include "core/paths.h"
#include "platform/platform.h"
#include "ui/theme.h"

#include <QAction>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>
#include <QUrl>
#include <QVBoxLayout>

#include <map>

namespace vexlo {

namespace {

// Registry of controllers by record address. It holds weak pointers, so it does not keep a
// controller alive; the controller's destructor removes the entry.
std::map<const WidgetRecord *, std::weak_ptr<ExtractController>> &controllers()
{
    static std::map<const WidgetRecord *, std::weak_ptr<ExtractController>> map;
    return map;
}

QString archive_filter()
{
    return QStringLiteral(
        "压缩包 (*.zip *.7z *.rar *.exe *.tar *.gz *.bz2 *.xz *.iso *.cab *.arj);;所有文件 (*)");
}

} // namespace

// ---------------------------------------------------------------- controller

std::shared_ptr<ExtractController> ExtractController::for_record(const WidgetRecordPtr &record)
{
    // Both views of a record get the same controller here, and with it the same extraction, log
    // and page. An entry whose controller is already gone fails to lock and is replaced by a new
    // one.
    auto &map = controllers();
    auto it = map.find(record.get());
    if (it != map.end()) {
        if (auto existing = it->second.lock())
            return existing;
    }
    std::shared_ptr<ExtractController> ctl(new ExtractController(record));
    map[record.get()] = ctl;
    return ctl;
}

// Sets up two timers. m_return is a single shot that brings the idle page back after a result.
// m_poll runs once install_seven_zip has opened the installer and looks for 7-Zip until it is
// found or 60 ticks have passed.
ExtractController::ExtractController(const WidgetRecordPtr &record)
    : m_record(record), m_tools(ExtractTools::detect())
{
    m_return.setSingleShot(true);
    connect(&m_return, &QTimer::timeout, this, &ExtractController::to_idle);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        const ExtractTools found = detector();
        // Sixty fruitless ticks end the search and leave m_tools as it was. `changed` is sent on
        // the last tick alone, so waiting does not redraw the views.
        if (!found.seven_zip.isEmpty() || ++m_polls >= 60) {
            m_poll.stop();
            if (!found.seven_zip.isEmpty()) {
                m_tools = found;
                log(QStringLiteral("✅ 已检测到 7-Zip：") + QDir::toNativeSeparators(found.seven_zip));
            }
            Q_EMIT changed();
        }
    });
}

// Looks in the `tools` folder of the app directory for a name that starts with "7z" and ends in
// ".exe", ignoring case; the first by name wins. Empty means there is none, which hides the
// install button and changes the advice extract gives.
QString ExtractController::installer() const
{
    const QDir tools(get_app_dir() + QStringLiteral("/tools"));
    for (const QString &name : tools.entryList(QDir::Files, QDir::Name)) {
        const QString lower = name.toLower();
        if (lower.startsWith(QLatin1String("7z")) && lower.endsWith(QLatin1String(".exe")))
            return tools.filePath(name);
    }
    return QString();
}

void ExtractController::install_seven_zip()
{
    const QString file = installer();
    if (file.isEmpty())
        return;
    // The user goes through the installer's own dialogs; we only watch for the result.
    platform::current().open_url(QUrl::fromLocalFile(file));
    log(QStringLiteral("📥 已打开 7-Zip 安装程序"));
    m_polls = 0;
    m_poll.start(poll_ms);
    Q_EMIT changed();
}

ExtractController::~ExtractController()
{
    // Deleted here and not left to the QObject parent, which would delete it after this class's
    // own members are gone. The worker's destructor joins its thread, so this may wait briefly.
    delete m_worker.data(); // cancels and waits for its thread
    auto &map = controllers();
    auto it = map.find(m_record.get());
    // The last shared pointer is already gone when this runs, so this controller's own entry is
    // expired. An entry that is not expired belongs to a newer controller of the same record and
    // must stay.
    if (it != map.end() && it->second.expired())
        map.erase(it);
}

QString ExtractController::out_dir() const
{
    // A folder inside the box is kept relative to it, so that it follows the box when the box moves
    // or its data is imported elsewhere.
    return resolve_box_path(m_record->settings.value(QStringLiteral("out_dir")).toString());
}

void ExtractController::set_out_dir(const QString &chosen)
{
    const QString dir = box_relative_path(chosen, get_app_dir());
    m_record->settings.insert(QStringLiteral("out_dir"), dir);
    ConfigManager &config = ConfigManager::instance();
    for (const WidgetRecordPtr &stored : config.get_home_widgets()) {
        // The configuration may hold another record object for the same widget; without copying
        // the value there, save would write the old folder. Records are matched by id, and an
        // empty id is left out because records without one would all match each other.
        if (stored && stored != m_record && !m_record->id.isEmpty() && stored->id == m_record->id)
            stored->settings.insert(QStringLiteral("out_dir"), dir);
    }
    config.save();
    Q_EMIT changed();
}

QString ExtractController::drop_text() const
{
    const QString dir = QDir::toNativeSeparators(out_dir());
    if (dir.isEmpty())
        return QStringLiteral("📦\n拖入压缩包\n→ 解压到压缩包所在目录");
    // A path of 30 characters or more keeps its last 28 behind an ellipsis, 29 in all, because the
    // end names the folder. A 40-character path loses its first 12.
    return QStringLiteral("📦\n拖入压缩包\n→ ") +
           (dir.size() >= 30 ? QStringLiteral("…") + dir.right(28) : dir);
}

QString ExtractController::tool_line() const
{
    QStringList found;
    if (!m_tools.seven_zip.isEmpty())
        found << QStringLiteral("7-Zip");
    if (!m_tools.unrar.isEmpty())
        found << QStringLiteral("WinRAR");
    if (found.isEmpty())
        return QStringLiteral("内置 ZIP/TAR 解压");
    return found.join(QStringLiteral("、"));
}

// Newest line first, at most 300; the oldest falls off the end. It sends no signal, so callers
// emit `changed` or call to_idle afterwards to show the line.
void ExtractController::log(const QString &line)
{
    m_log.prepend(QStringLiteral("[") + QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) +
                  QStringLiteral("] ") + line);
    while (m_log.size() > 300)
        m_log.removeLast();
}

// Just raises the worker's flag and returns. The page changes when the worker answers with
// `failed`, which also starts the way back to idle.
void ExtractController::cancel()
{
    if (m_worker)
        m_worker->cancel();
}

// Starts one run: finds the first volume, picks the tool, settles the folder, then hands a Job to
// a new worker. The views learn of each step through `changed`. ask_password comes back here with
// the same archive and folder and the password added, so a retry is a complete new run.
void ExtractController::extract(const QString &archive, const QString &target, const QString &password)
{
    // One extraction at a time: the running one is cancelled and forgotten; whatever it still sends
    // goes to an object that no longer exists.
    delete m_worker.data();
    // A pending return from the previous result would otherwise fire during this run, and to_idle
    // would delete the new worker.
    m_return.stop();

    const SplitParts parts = find_split_parts(archive);
    QString program;
    const ExtractTool tool = choose_tool(parts.first, m_tools, &program);
    m_name = QFileInfo(parts.first).fileName();
    m_volumes = parts.count();
    m_failed = false;
    m_percent = 0;
    // Ends before m_last_archive is set, so the menu's second extraction keeps pointing at the
    // last archive that had a tool. The message stays for 3000 ms, three seconds, and to_idle
    // clears it.
    if (tool == ExtractTool::None) {
        m_page = Working;
        m_failed = true;
        m_status =
            QStringLiteral("❌ ") +
            (installer().isEmpty() ? QStringLiteral("未找到可用的解压工具\n请安装 7-Zip 或 WinRAR")
                                   : QStringLiteral("需要 7-Zip 才能解压此格式\n请点击卡片上的按钮安装"));
        log(QStringLiteral("❌ ") + m_name + QStringLiteral("：未找到可用的解压工具"));
        Q_EMIT changed();
        m_return.start(3000);
        return;
    }
    QString dest = target;
    // Order of preference: the folder passed in, then the default output folder, then the folder
    // the archive lies in.
    if (dest.isEmpty())
        dest = out_dir().isEmpty() ? QFileInfo(parts.first).absolutePath() : out_dir();
    // Kept after the run: both feed the retry after a password question, and the archive also
    // serves the menu's second extraction.
    m_last_archive = parts.first;
    m_pending_target = dest;
    m_page = Working;
    m_status = QStringLiteral("准备中…");
    log(QStringLiteral("📦 开始解压 ") + m_name +
        (m_volumes > 1 ? QStringLiteral("（共 %1 个分卷）").arg(m_volumes) : QString()));

    ExtractWorker::Job job;
    job.archive = parts.first;
    job.target = dest;
    job.tool = tool;
    job.program = program;
    job.password = password;
    job.volumes = parts.count();
    // Stored in m_worker before any signal can arrive, since the handlers below drop whatever does
    // not come from the current worker. Connections are made before start so that no result is
    // missed.
    auto *w = new ExtractWorker(job, this);
    m_worker = w;
    connect(w, &ExtractWorker::progress, this, [this, w](int p) {
        if (w != m_worker)
            return;
        m_percent = p;
        m_status = QStringLiteral("解压中 %1%").arg(p);
        Q_EMIT changed();
    });
    connect(w, &ExtractWorker::done, this, [this, w](const QString &folder, const QStringList &notes) {
        if (w != m_worker)
            return;
        m_percent = 100;
        m_page = Done;
        m_last_target = folder;
        for (const QString &n : notes)
            log(QStringLiteral("⚠ ") + n);
        if (QDir::cleanPath(folder) != QDir::cleanPath(m_pending_target))
            log(QStringLiteral("📁 目标中已有同名文件，已解压到新文件夹 ") + QDir::toNativeSeparators(folder));
        log(QStringLiteral("✅ 解压完成：") + m_name + QStringLiteral(" → ") +
            QDir::toNativeSeparators(folder));
        Q_EMIT changed();
        m_return.start(done_delay_ms);
    });
    connect(w, &ExtractWorker::failed, this, [this, w](const QString &text) {
        if (w != m_worker)
            return;
        m_failed = true;
        m_status = QStringLiteral("❌ ") + text;
        log(QStringLiteral("❌ ") + text);
        Q_EMIT changed();
        m_return.start(failed_delay_ms);
    });
    connect(w, &ExtractWorker::password_needed, this, [this, w](bool wrong) {
        if (w != m_worker)
            return;
        log(wrong ? QStringLiteral("🔑 密码错误：") + m_name : QStringLiteral("🔑 压缩包已加密：") + m_name);
        m_status = QStringLiteral("🔑 需要密码");
        Q_EMIT changed();
        ask_password(wrong);
    });
    Q_EMIT changed();
    w->start();
}

// Opens the dialog without blocking, so the worker's signal has been fully delivered before an
// answer leads to extract or to_idle, both of which delete that worker. A blocking dialog would
// run them inside the signal.
void ExtractController::ask_password(bool wrong)
{
    Q_EMIT password_requested(wrong);
    auto *dlg = new QInputDialog(m_asker ? m_asker->window() : nullptr);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("需要密码"));
    dlg->setLabelText((wrong ? QStringLiteral("密码不正确，请重新输入。\n") : QString()) +
                      QStringLiteral("「") + m_name + QStringLiteral("」已加密，请输入解压密码："));
    dlg->setTextEchoMode(QLineEdit::Password);
    // Copied into the handler, because the members can change while the dialog is open.
    const QString archive = m_last_archive;
    const QString target = m_pending_target;
    connect(dlg, &QInputDialog::textValueSelected, this, [this, archive, target](const QString &pw) {
        // An empty answer counts as giving up; passing it on would start a run without a password
        // and lead to the same question again.
        if (pw.isEmpty()) {
            to_idle();
            return;
        }
        extract(archive, target, pw);
    });
    connect(dlg, &QInputDialog::rejected, this, [this] {
        log(QStringLiteral("⚠ 已取消：未输入密码"));
        to_idle();
    });
    dlg->open();
}

// Common end of a finished run, a failure or a declined password. Deleting the worker waits for
// its thread if it is still running. m_last_archive, m_last_target and the log are left alone, so
// the menu and the log view keep their contents on the idle page.
void ExtractController::to_idle()
{
    delete m_worker.data();
    m_page = Idle;
    m_failed = false;
    m_percent = 0;
    m_status.clear();
    Q_EMIT changed();
}

// ---------------------------------------------------------------- widget

AutoExtractWidget::AutoExtractWidget(WidgetRecordPtr record, QWidget *parent)
    : BaseContentWidget(std::move(record), parent)
{
    setAcceptDrops(true);
}

AutoExtractWidget::~AutoExtractWidget() = default;

void AutoExtractWidget::init_ui()
{
    if (!record())
        return;
    m_ctl = ExtractController::for_record(record());
    m_ctl->set_asker(this);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(8, 8, 8, 8);
    // refresh turns the controller's page into an index of this stack, so the order in which pages
    // are added, idle, working, done, must keep matching that enum.
    m_stack = new QStackedWidget(this);
    lay->addWidget(m_stack, 1);

    auto *idle = new QWidget(m_stack);
    auto *il = new QVBoxLayout(idle);
    il->setContentsMargins(0, 0, 0, 0);
    m_drop = new QLabel(idle);
    m_drop->setAlignment(Qt::AlignCenter);
    m_drop->setMinimumSize(180, 90);
    m_drop->setCursor(Qt::PointingHandCursor);
    m_drop->setWordWrap(true);
    il->addWidget(m_drop, 1);
    m_hint = new QLabel(idle);
    m_hint->setAlignment(Qt::AlignCenter);
    il->addWidget(m_hint);
    m_tools = new QLabel(idle);
    m_tools->setAlignment(Qt::AlignCenter);
    il->addWidget(m_tools);
    m_warn = new QLabel(QStringLiteral("⚠ 未检测到 7-Zip\n部分格式将无法解压"), idle);
    m_warn->setAlignment(Qt::AlignCenter);
    m_warn->setStyleSheet(QStringLiteral("color: #ff9800; font-family: 'Microsoft YaHei'; font-size: 9pt;"));
    il->addWidget(m_warn);
    m_install = new QPushButton(QStringLiteral("📥 一键安装 7-Zip"), idle);
    m_install->setStyleSheet(QStringLiteral("QPushButton { background: #FF9800; color: white; border: none; "
                                            "border-radius: 6px; padding: 4px 10px; }"
                                            "QPushButton:hover { background: #FFB74D; }"));
    connect(m_install, &QPushButton::clicked, this, [this] { m_ctl->install_seven_zip(); });
    il->addWidget(m_install, 0, Qt::AlignCenter);
    m_stack->addWidget(idle);

    auto *work = new QWidget(m_stack);
    auto *wl = new QVBoxLayout(work);
    m_work_name = new QLabel(work);
    m_work_name->setWordWrap(true);
    m_work_name->setAlignment(Qt::AlignCenter);
    m_work_name->setStyleSheet(
        QStringLiteral("font-family: 'Microsoft YaHei'; font-size: 10pt; font-weight: bold;"));
    wl->addStretch(1);
    wl->addWidget(m_work_name);
    m_bar = new QProgressBar(work);
    m_bar->setRange(0, 100);
    m_bar->setFixedHeight(14);
    m_bar->setTextVisible(false);
    wl->addWidget(m_bar);
    m_status = new QLabel(work);
    m_status->setWordWrap(true);
    m_status->setAlignment(Qt::AlignCenter);
    wl->addWidget(m_status);
    wl->addStretch(1);
    m_stack->addWidget(work);

    auto *done = new QWidget(m_stack);
    auto *dl = new QVBoxLayout(done);
    auto *tick = new QLabel(QStringLiteral("✅"), done);
    tick->setAlignment(Qt::AlignCenter);
    tick->setStyleSheet(QStringLiteral("font-size: 26pt;"));
    auto *done_text = new QLabel(QStringLiteral("解压完成"), done);
    done_text->setAlignment(Qt::AlignCenter);
    done_text->setObjectName(QStringLiteral("DoneText"));
    m_done_name = new QLabel(done);
    m_done_name->setAlignment(Qt::AlignCenter);
    m_done_name->setWordWrap(true);
    m_done_name->setStyleSheet(QStringLiteral("font-size: 8pt;"));
    m_open = new QPushButton(QStringLiteral("📂 打开目录"), done);
    dl->addStretch(1);
    dl->addWidget(tick);
    dl->addWidget(done_text);
    dl->addWidget(m_done_name);
    dl->addWidget(m_open, 0, Qt::AlignCenter);
    dl->addStretch(1);
    m_stack->addWidget(done);
    connect(m_open, &QPushButton::clicked, this, [this] {
        const QString dir = m_ctl->last_target();
        if (QFileInfo(dir).isDir())
            platform::current().open_url(QUrl::fromLocalFile(dir));
    });

    m_log = new QTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setPlaceholderText(QStringLiteral("解压日志"));
    m_log->setVisible(false);
    lay->addWidget(m_log, 1);

    connect(m_ctl.get(), &ExtractController::changed, this, &AutoExtractWidget::refresh);
    refresh_theme();
    refresh();
}

void AutoExtractWidget::set_full_view(bool full)
{
    m_full = full;
    if (m_drop)
        apply_idle_style(false);
    if (m_log)
        m_log->setVisible(full);
    refresh();
}

void AutoExtractWidget::refresh_theme()
{
    if (!m_drop)
        return;
    apply_idle_style(false);
    const Palette p = tc();
    const QString small = QStringLiteral("font-family: 'Microsoft YaHei'; font-size: 8pt; color: %1;")
                              .arg(p.value(QStringLiteral("sub_text"), QStringLiteral("#888")));
    m_hint->setStyleSheet(small);
    m_tools->setStyleSheet(small);
    findChild<QLabel *>(QStringLiteral("DoneText"))
        ->setStyleSheet(
            QStringLiteral("font-family: 'Microsoft YaHei'; font-size: 12pt; font-weight: bold; color: %1;")
                .arg(p.value(QStringLiteral("accent"), QStringLiteral("#4CAF50"))));
    m_open->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; "
                                         "border-radius: 6px; padding: 6px 14px; }"
                                         "QPushButton:hover { background: %2; }")
                              .arg(p.value(QStringLiteral("accent"), QStringLiteral("#4CAF50")),
                                   p.value(QStringLiteral("accent_hover"), QStringLiteral("#66BB6A"))));
    refresh();
}

// Styles the drop area from the "over_" colours while an archive hovers and from the "idle_" ones
// otherwise, with a solid or dashed border. The four texts are put in by one arg call and the font
// size by a second, which fills the remaining %5.
void AutoExtractWidget::apply_idle_style(bool over)
{
    const Palette d = drag_colors();
    const QString prefix = over ? QStringLiteral("over_") : QStringLiteral("idle_");
    m_drop->setStyleSheet(
        QStringLiteral(
            "QLabel { border: 2px %1 %2; border-radius: 8px; padding: 8px; background: %3; color: %4; "
            "font-family: 'Microsoft YaHei'; font-size: %5pt; }")
            .arg(over ? QStringLiteral("solid") : QStringLiteral("dashed"),
                 d.value(prefix + QStringLiteral("border"), QStringLiteral("#aaa")),
                 d.value(prefix + QStringLiteral("bg"), QStringLiteral("#fafafa")),
                 d.value(prefix + QStringLiteral("text"), QStringLiteral("#666")))
            .arg(m_full ? 12 : 10)); // the card is small; the enlarged view has room
}

// Redraws everything from the controller and keeps no state of its own, so it can be called at any
// time and repeatedly. All three pages are filled, whichever is showing.
void AutoExtractWidget::refresh()
{
    if (!m_ctl || !m_stack)
        return;
    const Palette p = tc();
    m_drop->setText(m_ctl->drop_text());
    m_hint->setText(m_ctl->out_dir().isEmpty() ? QStringLiteral("右键可设置默认输出目录")
                                               : QStringLiteral("右键可更改输出目录"));
    const QString tl = m_ctl->tool_line();
    // Cuts to 12 characters and an ellipsis, 13 in all. The longest text tool_line gives, the one
    // for the built-in readers, has exactly 13 and is shown whole; the tooltip carries the full
    // text.
    m_tools->setText(tl.size() > 13 ? tl.left(12) + QStringLiteral("…") : tl);
    m_tools->setToolTip(QStringLiteral("已检测: ") + tl);
    m_warn->setVisible(m_ctl->tools().seven_zip.isEmpty());
    // The button needs all three: the idle page, no 7-Zip and an installer in the `tools` folder.
    // The warning above it appears without an installer too.
    m_install->setVisible(m_ctl->page() == ExtractController::Idle && m_ctl->tools().seven_zip.isEmpty() &&
                          !m_ctl->installer().isEmpty());
    m_stack->setCurrentIndex(int(m_ctl->page()));
    m_work_name->setText(
        m_ctl->current_name() +
        (m_ctl->volumes() > 1 ? QStringLiteral("\n（共 %1 个分卷）").arg(m_ctl->volumes()) : QString()));
    m_bar->setValue(m_ctl->percent());
    const QString chunk = m_ctl->failed() ? QStringLiteral("#f44336")
                                          : p.value(QStringLiteral("accent"), QStringLiteral("#4CAF50"));
    const QString bg = m_ctl->failed() ? QStringLiteral("#eee")
                                       : p.value(QStringLiteral("progress_bg"), QStringLiteral("#eee"));
    m_bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 7px; }"
                                        "QProgressBar::chunk { background: %2; border-radius: 7px; }")
                             .arg(bg, chunk));
    m_status->setText(m_ctl->status());
    m_status->setStyleSheet(m_ctl->failed() ? QStringLiteral("color: #f44336;") : QString());
    m_done_name->setText(m_ctl->current_name());
    m_log->setPlainText(m_ctl->log_lines().join(QLatin1Char('\n')));
}

void AutoExtractWidget::dragEnterEvent(QDragEnterEvent *event)
{
    for (const QUrl &u : event->mimeData()->urls()) {
        if (u.isLocalFile() && is_archive(u.toLocalFile())) {
            event->acceptProposedAction();
            apply_idle_style(true);
            return;
        }
    }
    event->ignore();
}

void AutoExtractWidget::dragLeaveEvent(QDragLeaveEvent *event)
{
    apply_idle_style(false);
    BaseContentWidget::dragLeaveEvent(event);
}

void AutoExtractWidget::dropEvent(QDropEvent *event)
{
    apply_idle_style(false);
    for (const QUrl &u : event->mimeData()->urls()) {
        // Takes the first archive and ignores the rest. For a split set dropped together that is
        // enough, since extract looks up the set from the volume it is given.
        if (u.isLocalFile() && is_archive(u.toLocalFile())) {
            event->acceptProposedAction();
            m_ctl->set_asker(this);
            m_ctl->extract(u.toLocalFile());
            return;
        }
    }
}

void AutoExtractWidget::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_ctl && m_ctl->page() == ExtractController::Idle &&
        m_drop->geometry().contains(m_drop->parentWidget()->mapFrom(this, event->pos())))
        browse_and_extract();
    BaseContentWidget::mousePressEvent(event);
}

// Asks for a folder and then extracts. The dialog does not block, so the archive path is copied
// into the handler; with `this` as context the handler is dropped if the widget goes first.
void AutoExtractWidget::pick_target_then_extract(const QString &archive)
{
    const QString start = m_ctl->out_dir().isEmpty() ? QFileInfo(archive).absolutePath() : m_ctl->out_dir();
    auto *dlg = new QFileDialog(window(), QStringLiteral("解压到…"), start);
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &QFileDialog::fileSelected, this, [this, archive](const QString &dir) {
        m_ctl->set_asker(this);
        m_ctl->extract(archive, dir);
    });
    dlg->open();
}

// First of two dialogs: the chosen file goes on to pick_target_then_extract, so this way asks for
// the folder each time, whereas a drop uses the default one.
void AutoExtractWidget::browse_and_extract()
{
    auto *dlg = new QFileDialog(window(), QStringLiteral("选择压缩包"), QString(), archive_filter());
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &QFileDialog::fileSelected, this,
            [this](const QString &file) { pick_target_then_extract(file); });
    dlg->open();
}

void AutoExtractWidget::extract_last_elsewhere()
{
    const QString last = m_ctl->last_archive();
    // Falls back to choosing a file when nothing was extracted yet or the archive has been moved
    // or deleted. After a split set the path is that of its first volume.
    if (last.isEmpty() || !QFileInfo::exists(last)) {
        browse_and_extract();
        return;
    }
    pick_target_then_extract(last);
}

void AutoExtractWidget::choose_default_folder()
{
    auto *dlg = new QFileDialog(window(), QStringLiteral("设置默认解压输出目录"), m_ctl->out_dir());
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    connect(dlg, &QFileDialog::fileSelected, this, [this](const QString &dir) { m_ctl->set_out_dir(dir); });
    dlg->open();
}

void AutoExtractWidget::clear_default_folder()
{
    m_ctl->set_out_dir(QString());
}

void AutoExtractWidget::add_card_menu_entries(QMenu *menu)
{
    connect(menu->addAction(QStringLiteral("📁  选择文件解压…")), &QAction::triggered, this,
            &AutoExtractWidget::browse_and_extract);
    if (!m_ctl->last_archive().isEmpty())
        connect(menu->addAction(QStringLiteral("📂  解压到其他文件夹…")), &QAction::triggered, this,
                &AutoExtractWidget::extract_last_elsewhere);
    menu->addSeparator();
    connect(menu->addAction(QStringLiteral("⚙  设置默认输出目录…")), &QAction::triggered, this,
            &AutoExtractWidget::choose_default_folder);
    if (!m_ctl->out_dir().isEmpty())
        connect(menu->addAction(QStringLiteral("🗑  清除默认输出目录")), &QAction::triggered, this,
                &AutoExtractWidget::clear_default_folder);
}

void AutoExtractWidget::copy_state_to(BaseContentWidget *target, bool fullscreen)
{
    // The running extraction, the last archive and folder and the log are the controller's; the
    // other view shows the same.
    if (auto *other = qobject_cast<AutoExtractWidget *>(target)) {
        // Just the view mode has to be passed on. The asker moves to the other view so that a
        // password question opens over that view's window.
        other->set_full_view(fullscreen);
        other->m_ctl->set_asker(other);
    }
}

void AutoExtractWidget::copy_state_from(BaseContentWidget *source)
{
    if (auto *other = qobject_cast<AutoExtractWidget *>(source))
        other->copy_state_to(this, m_full);
}

} // namespace vexlo
