// The add-on detail panel.
#include "dlc_tested_detail.h"

#include "platform/platform.h"
#include "platform/steam_library.h"
#include "ui/html_view.h"
#include "ui/open_address.h"
#include "ui/plain_label.h"
#include "workbench/workbench_jobs.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QUrl>
#include <QVBoxLayout>

namespace vexlo::workbench {

const QString DISCLAIMER =
    QStringLiteral("📢 免责声明：\n"
                   "1. 本内容纯无偿分享，非盈利目的。\n"
                   "2. 由于补丁特殊及用户本地环境的各种情况，不保证且不负责肯定成功。\n"
                   "3. 补丁可能会被识别为病毒，但本人测试确保安全无毒，可加入白名单使用。\n"
                   "4. 担心电脑及账户安全，或未准备好安装补丁的玩家请另谋打算。\n"
                   "5. 如果觉得本人及软件给你省心了、省钱还实用，欢迎大家打赏支持~");

namespace {

struct Drive
{
    const char *link_key;
    const char *qr_key;
    const char *name;
};
const Drive DRIVES[] = {{"pan_quark", "qr_quark", "夸克网盘"},
                        {"pan_baidu", "qr_baidu", "百度网盘"},
                        {"pan_xunlei", "qr_xunlei", "迅雷网盘"}};

QLabel *banner(const QString &text, const char *fg, const char *bg)
{
    auto *l = new QLabel(text);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; font-size: 14px; font-weight: bold;"
                                    " border-radius: 6px; padding: 8px 10px; }")
                         .arg(QLatin1String(fg), QLatin1String(bg)));
    return l;
}

void open_link(const QString &href)
{
    const QUrl u(href);
    if (is_openable_link(u))
        open_web_address(u, nullptr);
}

} // namespace

DlcTestedDetail::DlcTestedDetail(QWidget *parent)
    : QScrollArea(parent), m_lookup([](const QString &appid) { return steam::find_steam_game(appid); })
{
    setObjectName(QStringLiteral("DlcTestedDetail"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    auto *inner = new QWidget;
    inner->setObjectName(QStringLiteral("dlc_detail_inner"));
    inner->setStyleSheet(QStringLiteral("#dlc_detail_inner { background: white; }"));
    setWidget(inner);
    auto *lay = new QVBoxLayout(inner);
    lay->setContentsMargins(16, 12, 16, 16);
    lay->setSpacing(10);

    m_title = plain_label(QStringLiteral("选择一个 DLC"));
    m_title->setWordWrap(true);
    m_title->setStyleSheet(QStringLiteral(
        "QLabel { font-family: 'Microsoft YaHei'; font-size: 16pt; font-weight: bold; color: #1565C0; }"));
    lay->addWidget(m_title);

    m_time = plain_label(QString());
    m_time->setStyleSheet(QStringLiteral("QLabel { color: #888; font-size: 12px; }"));
    m_time->hide();
    lay->addWidget(m_time);

    m_desc = new QLabel;
    m_desc->setWordWrap(true);
    m_desc->setTextFormat(Qt::PlainText);
    m_desc->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_desc->setStyleSheet(QStringLiteral("QLabel { color: #555; font-size: 13px; }"));
    lay->addWidget(m_desc);

    lay->addWidget(banner(QStringLiteral("📌 1. 请下载文件后执行第二步"), "#FF6D00", "#FFF3E0"));

    m_download = new QFrame;
    m_download->setObjectName(QStringLiteral("dlc_download"));
    m_download->setStyleSheet(QStringLiteral(
        "#dlc_download { background: #fafafa; border: 1px solid #e8e8e8; border-radius: 6px; }"));
    auto *dl = new QVBoxLayout(m_download);
    auto *dl_title = new QLabel(QStringLiteral("📥 下载地址"));
    dl_title->setStyleSheet(QStringLiteral("QLabel { font-size: 13px; font-weight: bold; }"));
    dl->addWidget(dl_title);
    auto *grid = new QGridLayout;
    int row = 0;
    for (const Drive &d : DRIVES) {
        grid->addWidget(new QLabel(QStringLiteral("🔗 ") + QString::fromUtf8(d.name) + QStringLiteral("：")),
                        row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        auto *link = new QLabel;
        link->setTextFormat(Qt::RichText);
        link->setWordWrap(true);
        link->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(link, &QLabel::linkActivated, this, &open_link);
        grid->addWidget(link, row, 1);
        auto *code = new QLabel;
        code->setFixedSize(124, 124);
        code->setAlignment(Qt::AlignCenter);
        code->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid #e0e0e0; background: white; color: #999; }"));
        grid->addWidget(code, row, 2);
        m_links.insert(QLatin1String(d.link_key), link);
        m_codes.insert(QLatin1String(d.link_key), code);
        ++row;
    }
    grid->setColumnStretch(1, 1);
    dl->addLayout(grid);
    m_download->hide();
    lay->addWidget(m_download);

    m_steps = new QPlainTextEdit;
    m_steps->setReadOnly(true);
    m_steps->setMinimumHeight(140);
    m_steps->setStyleSheet(QStringLiteral(
        "QPlainTextEdit { font-family: Consolas, 'DejaVu Sans Mono', monospace; font-size: 12px;"
        " background: #f5f5f5; border: 1px solid #e0e0e0; border-radius: 4px; }"));
    m_steps->hide();
    lay->addWidget(m_steps);

    lay->addWidget(
        banner(QStringLiteral("📌 2. 请选择下载的安装包文件，查看第三步检测情况，无误后点击开始安装即可"),
               "#1565C0", "#E3F2FD"));

    lay->addWidget(new QLabel(QStringLiteral("📁 安装包路径（选择文件）：")));
    auto *pick = new QHBoxLayout;
    m_package = new QLineEdit;
    m_package->setPlaceholderText(QStringLiteral("选择安装包文件（.exe/.7z/.zip/.rar）..."));
    pick->addWidget(m_package, 1);
    auto *browse = new QPushButton(QStringLiteral("浏览"));
    connect(browse, &QPushButton::clicked, this, [this] {
        auto *dialog = new QFileDialog(this, QStringLiteral("选择安装包（支持分卷）"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setFileMode(QFileDialog::ExistingFile);
        dialog->setNameFilters(
            {QStringLiteral("安装包 (*.exe *.7z *.zip *.rar *.001)"), QStringLiteral("所有文件 (*.*)")});
        const QPointer<QLineEdit> edit = m_package;
        connect(dialog, &QFileDialog::fileSelected, this, [edit](const QString &file) {
            if (edit)
                edit->setText(QDir::toNativeSeparators(file));
        });
        dialog->open();
    });
    pick->addWidget(browse);
    lay->addLayout(pick);

    m_game = plain_label(QString());
    m_game->setWordWrap(true);
    m_game->setStyleSheet(QStringLiteral("QLabel { color: #E53935; font-size: 12px; font-weight: bold; }"));
    lay->addWidget(m_game);

    m_progress = new QProgressBar;
    m_progress->setFixedHeight(4);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 0);
    m_progress->setStyleSheet(QStringLiteral("QProgressBar { border: none; background: #e0e0e0; }"
                                             " QProgressBar::chunk { background: #4CAF50; }"));
    m_progress->hide();
    lay->addWidget(m_progress);

    m_install = new QPushButton(QStringLiteral("🚀 开始安装"));
    m_install->setCursor(Qt::PointingHandCursor);
    m_install->setStyleSheet(QStringLiteral(
        "QPushButton { background: #4CAF50; color: white; border: none; border-radius: 8px; font-size: 15px;"
        " font-weight: bold; padding: 10px; } QPushButton:hover { background: #388E3C; }"
        " QPushButton:disabled { background: #ccc; }"));
    connect(m_install, &QPushButton::clicked, this, &DlcTestedDetail::start_install);
    m_install->hide();
    lay->addWidget(m_install);

    auto *disclaimer = new QLabel(DISCLAIMER);
    disclaimer->setWordWrap(true);
    disclaimer->setStyleSheet(
        QStringLiteral("QLabel { color: #999; font-size: 11px; background: #fffef5;"
                       " border: 1px solid #f0e6c0; border-radius: 4px; padding: 8px; }"));
    lay->addWidget(disclaimer);

    m_remarks = new QLabel;
    m_remarks->setWordWrap(true);
    m_remarks->setTextFormat(Qt::PlainText);
    m_remarks->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_remarks->setStyleSheet(
        QStringLiteral("QLabel { color: #333; background: #fffde7; border: 1px solid #ffe082;"
                       " border-radius: 4px; padding: 8px; }"));
    m_remarks->hide();
    lay->addWidget(m_remarks);
    lay->addStretch();
}

DlcTestedDetail::~DlcTestedDetail()
{
    if (m_game_job)
        m_game_job->detach();
    if (m_preview_job)
        m_preview_job->detach();
    // Closing mid-install never waits: the run is cancelled and its worker frees itself later.
    if (m_worker)
        m_worker->cancel_and_release();
}

QString DlcTestedDetail::title_text() const
{
    return m_title->text();
}
QString DlcTestedDetail::description_text() const
{
    return m_desc->text();
}
QString DlcTestedDetail::steps_text() const
{
    return m_steps->isHidden() ? QString() : m_steps->toPlainText();
}
QString DlcTestedDetail::game_text() const
{
    return m_game->text();
}
QLabel *DlcTestedDetail::qr_box(const QString &key) const
{
    return m_codes.value(key);
}
QLabel *DlcTestedDetail::link_label(const QString &key) const
{
    return m_links.value(key);
}

void DlcTestedDetail::set_game_lookup(GameLookup lookup)
{
    m_lookup = std::move(lookup);
}

void DlcTestedDetail::set_dlc(const DlcRecord &r)
{
    // A confirmation still to come belongs to the record shown before; it must not run this one's
    // steps (or that one's steps against this one's folder).
    cancel_pending_install();
    m_record = r;
    m_has_record = true;
    m_title->setText(r.value(QStringLiteral("title")));
    const QString time = r.value(QStringLiteral("update_time"));
    m_time->setText(QStringLiteral("🕒 更新时间：") + time);
    m_time->setVisible(!time.isEmpty());
    m_desc->setText(dlc_description(r));

    // A new loader per record: pictures of the record shown before are dropped with the old one.
    delete m_loader;
    m_loader = new QrLoader(this);
    connect(m_loader, &QrLoader::loaded, this, [this](const QString &key, const QImage &img) {
        QLabel *box = m_codes.value(key);
        if (!box)
            return;
        if (img.isNull()) {
            box->setPixmap(QPixmap());
            box->setText(QStringLiteral("❌"));
            box->setStyleSheet(
                QStringLiteral("QLabel { color: grey; font-size: 24px; border: 1px solid #e0e0e0; }"));
            return;
        }
        box->setText(QString());
        box->setPixmap(
            QPixmap::fromImage(img.scaled(120, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    });
    bool any_link = false;
    for (const Drive &d : DRIVES) {
        const QString link = r.value(QLatin1String(d.link_key));
        const QString qr = r.value(QLatin1String(d.qr_key));
        QLabel *label = m_links.value(QLatin1String(d.link_key));
        label->setText(
            QStringLiteral("<a href=\"%1\">%2</a>").arg(link.toHtmlEscaped(), link.toHtmlEscaped()));
        label->setVisible(!link.isEmpty());
        any_link = any_link || !link.isEmpty();
        QLabel *box = m_codes.value(QLatin1String(d.link_key));
        box->setPixmap(QPixmap());
        box->setText(QStringLiteral("加载中…"));
        box->setStyleSheet(
            QStringLiteral("QLabel { border: 1px solid #e0e0e0; background: white; color: #999; }"));
        box->setVisible(!qr.isEmpty());
        if (!qr.isEmpty())
            m_loader->load(QLatin1String(d.link_key), qr, 120);
    }
    m_download->setVisible(any_link);

    const QString content = r.value(QStringLiteral("content"));
    const QList<InstallStep> steps = parse_ops(content);
    if (!steps.isEmpty()) {
        QStringList lines{QStringLiteral("📋 安装操作:")};
        for (const InstallStep &s : steps)
            lines << QStringLiteral("  %1: %2 -> %3").arg(s.op, s.source, s.target);
        m_steps->setPlainText(lines.join(QLatin1Char('\n')));
        m_steps->show();
    } else if (!content.trimmed().isEmpty()) {
        m_steps->setPlainText(QStringLiteral("安装说明:\n") + content.left(500));
        m_steps->show();
    } else {
        m_steps->clear();
        m_steps->hide();
    }

    const QString remarks = r.value(QStringLiteral("remarks"));
    m_remarks->setText(QStringLiteral("📝 备注：") + remarks);
    m_remarks->setVisible(!remarks.isEmpty());
    m_install->show();
    m_progress->hide();
    look_up_game();
}

void DlcTestedDetail::look_up_game()
{
    if (m_game_job)
        m_game_job->detach();
    m_game_job.reset();
    const QString appid = m_record.value(QStringLiteral("appid")).trimmed();
    if (appid.isEmpty()) {
        m_game->setText(QStringLiteral("⚠ 未配置 Steam AppID"));
        return;
    }
    m_game->setText(QStringLiteral("正在查找 AppID=%1 的游戏…").arg(appid));
    m_game_job = JobLink::start(this, [this, appid, lookup = m_lookup](const std::atomic_bool *) {
        const QString folder = lookup(appid);
        return std::function<void()>([this, appid, folder] {
            m_game->setText(folder.isEmpty()
                                ? QStringLiteral("⚠ 未找到 AppID=%1 的游戏").arg(appid)
                                : QStringLiteral("✅ Steam 游戏目录: ") + QDir::toNativeSeparators(folder));
        });
    });
}

void DlcTestedDetail::show_message(bool warning, const QString &title, const QString &text)
{
    if (m_message)
        m_message->close();
    auto *box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information, title, text,
                                QMessageBox::Ok, this);
    box->setTextFormat(Qt::PlainText); // may name the record's files
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_message = box;
    box->open();
}

void DlcTestedDetail::start_install()
{
    if (!m_has_record)
        return;
    if (is_installing()) {
        show_message(false, QStringLiteral("提示"), QStringLiteral("已有安装正在进行，请等待其完成"));
        return;
    }
    const QString package = m_package->text().trimmed();
    if (package.isEmpty() || !QFileInfo::exists(package)) {
        show_message(true, QStringLiteral("错误"), QStringLiteral("请先选择安装包文件"));
        return;
    }
    const QList<InstallStep> steps = parse_ops(m_record.value(QStringLiteral("content")));
    if (steps.isEmpty()) {
        show_message(false, QStringLiteral("提示"), QStringLiteral("没有可执行的操作指令"));
        return;
    }
    const QString appid = m_record.value(QStringLiteral("appid")).trimmed();
    // The game folder and the preview look at the disk: done off the GUI thread. The steps travel
    // with the job to the preview and the run, so all three stay with this record.
    cancel_pending_install();
    m_install->setEnabled(false);
    m_preview_job =
        JobLink::start(this, [this, appid, steps, package, lookup = m_lookup](const std::atomic_bool *) {
            const QString game = appid.isEmpty() ? QString() : lookup(appid);
            QList<StepPreview> preview;
            if (appid.isEmpty() || !game.isEmpty())
                preview = InstallRunner(steps, game, package).preview();
            return std::function<void()>([this, appid, steps, game, preview, package] {
                m_preview_job.reset();
                m_install->setEnabled(true);
                if (!appid.isEmpty() && game.isEmpty()) {
                    show_message(true, QStringLiteral("错误"),
                                 QStringLiteral("未找到 AppID=%1 的游戏目录").arg(appid));
                    return;
                }
                show_preview(steps, game, preview, package);
            });
        });
}

void DlcTestedDetail::cancel_pending_install()
{
    if (m_preview_job) {
        m_preview_job->detach();
        m_preview_job.reset();
    }
    m_install->setEnabled(true);
    if (m_preview) {
        // Closing rejects it, so its confirmation can no longer start anything.
        QDialog *dialog = m_preview;
        m_preview = nullptr;
        dialog->close();
    }
}

void DlcTestedDetail::show_preview(const QList<InstallStep> &steps, const QString &game_folder,
                                   const QList<StepPreview> &preview, const QString &package)
{
    if (m_preview)
        m_preview->close();
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("install_preview"));
    dialog->setWindowTitle(QStringLiteral("安装前确认"));
    dialog->resize(760, 520);
    auto *lay = new QVBoxLayout(dialog);
    auto *head =
        new QLabel(QStringLiteral("将要执行以下 %1 步操作，请确认涉及的文件：\n安装包: %2\n游戏目录: %3")
                       .arg(preview.size())
                       .arg(QDir::toNativeSeparators(package), game_folder.isEmpty()
                                                                   ? QStringLiteral("（未配置）")
                                                                   : QDir::toNativeSeparators(game_folder)));
    head->setTextFormat(Qt::PlainText);
    head->setWordWrap(true);
    lay->addWidget(head);
    QStringList lines;
    int refused = 0;
    for (const StepPreview &p : preview) {
        lines << p.header;
        for (const QString &e : p.effects)
            lines << QStringLiteral("    ") + e;
        refused += p.refused ? 1 : 0;
    }
    auto *text = new QPlainTextEdit(lines.join(QLatin1Char('\n')));
    text->setObjectName(QStringLiteral("preview_text"));
    text->setReadOnly(true);
    text->setStyleSheet(
        QStringLiteral("QPlainTextEdit { font-family: Consolas, 'DejaVu Sans Mono', monospace;"
                       " font-size: 12px; background: #f5f5f5; }"));
    lay->addWidget(text, 1);
    if (refused > 0) {
        auto *warn =
            new QLabel(QStringLiteral("⚠ 其中 %1 步的路径不被允许，这些步骤不会执行。").arg(refused));
        warn->setStyleSheet(QStringLiteral("QLabel { color: #E53935; font-weight: bold; }"));
        lay->addWidget(warn);
    }
    auto *buttons = new QDialogButtonBox;
    buttons->addButton(QStringLiteral("确认安装"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    lay->addWidget(buttons);
    connect(dialog, &QDialog::accepted, this,
            [this, steps, game_folder, package] { run_install(steps, game_folder, package); });
    m_preview = dialog;
    dialog->open();
}

void DlcTestedDetail::append_log(const QString &line)
{
    m_steps->show();
    m_steps->appendPlainText(line);
    m_steps->verticalScrollBar()->setValue(m_steps->verticalScrollBar()->maximum());
}

void DlcTestedDetail::run_install(const QList<InstallStep> &steps, const QString &game_folder,
                                  const QString &package)
{
    if (is_installing())
        return;
    m_install->hide();
    m_progress->show();
    append_log(QString());
    auto *worker = new InstallWorker(steps, game_folder, package, this);
    m_worker = worker;
    connect(worker, &InstallWorker::progress, this, &DlcTestedDetail::append_log);
    connect(worker, &InstallWorker::done, this, [this, worker](bool ok, const QString &summary, int) {
        m_progress->hide();
        m_install->show();
        append_log(summary);
        show_message(false, ok ? QStringLiteral("完成") : QStringLiteral("失败"), summary);
        worker->deleteLater();
        emit install_finished(ok, summary);
    });
    worker->start();
}

} // namespace vexlo::workbench
