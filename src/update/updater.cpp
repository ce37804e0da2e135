/*
 * Works out the running version, asks the product site whether a newer one exists and leads the
 * user through installing it. start_update_check creates an Updater; its update_available signal
 * opens the update dialog unless that version was skipped, and check_done disposes of it. In the
 * dialog a record must pass check_release before the one-click button works; do_update then
 * prepares the package, and apply_and_restart takes it over after confirmation. The button
 * handlers share one DialogState, which owns the prepared folder until that hand-over succeeds.
 */
#include "updater.h"

#include "apply_helper.h"
#include "release_check.h"
#include "release_version.h"
#include "update_package.h"

#include "core/config_manager.h"
#include "core/json_file.h"
#include "core/nav_model.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "platform/platform.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/html_sanitizer.h"
#include "ui/open_address.h"
#include "vexlo_version.h"
#include <memory>

namespace vexlo {

namespace {
// The first file that exists decides alone. If it cannot be read or parsed, the result is an empty
// object and the callers use the built-in values; the second folder is not tried.
QJsonObject local_version_object(const QString &box_dir)
{
    // On Linux the box directory is usually not the program folder; the file that an update
    // brings lies beside the executable, so that one counts first.
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    for (const QString &dir : {get_exe_dir(), box}) {
        const QString path = dir + QStringLiteral("/app_version.json");
        if (!QFileInfo::exists(path))
            continue;
        const JsonReadResult r = read_json_file(path);
        return r.ok ? r.value.toObject() : QJsonObject();
    }
    return QJsonObject();
}
} // namespace

// Text and code are looked up separately, each with its own default: a file with only "version"
// gives that text together with the built-in code.
QString app_version(const QString &box_dir)
{
    return json_string(local_version_object(box_dir).value(QLatin1String("version")),
                       QStringLiteral(VEXLO_BUILTIN_VERSION));
}

int app_version_code(const QString &box_dir)
{
    return json_int(local_version_object(box_dir).value(QLatin1String("version_code")),
                    VEXLO_BUILTIN_VERSION_CODE);
}

Updater::Updater(const QString &product_base, QObject *parent) : QObject(parent), m_base(product_base) {}

void Updater::check_updates_only()
{
    HttpRequest req =
        HttpRequest::get(QUrl(m_base + QStringLiteral("/updates/version.json")), HttpCaller::CmsList, 8000);
    req.expect_json = true;
    // The answer arrives on this object's thread; if the updater is gone it is dropped.
    HttpClient::start(req, this, [this](const HttpResult &r) {
        // Stored before either signal so that a slot can ask last_check_failed() and last_error().
        m_failed = !r.ok;
        m_error = r.error;
        // Without an answer the local record stands in, which never announces an update.
        const QJsonObject record = r.ok ? r.json : local_version_object(QString());
        const VersionRecord v = VersionRecord::from_json(record);
        // Only the number counts, not the version text, and it must be strictly higher: local 12
        // and server 12 is no update.
        const bool newer = r.ok && v.version_code > app_version_code();
        if (newer)
            Q_EMIT update_available(v.to_json());
        Q_EMIT check_done(newer);
    });
}

// Written by the dialog's skip button and read by start_update_check. The choice is stored under
// this string, so changing it forgets what users have skipped.
const char *const SKIPPED_VERSION_KEY = "update_skipped_version_code";

namespace {

// What one dialog knows while it lives: the prepared package, and whether it was handed over.
struct DialogState
{
    // Empty until the ready callback fills it; an empty work_dir tells the destructor that there
    // is nothing to delete.
    UpdatePreparation prepared;
    bool handed_over = false;
    // Runs when the last handler holding the shared state is destroyed, which happens with the
    // dialog's widgets.
    ~DialogState()
    {
        // A package that was downloaded but not applied is not left in the temporary folder.
        if (!handed_over && !prepared.work_dir.isEmpty())
            QDir(prepared.work_dir).removeRecursively();
    }
};

} // namespace

// The returned pointer dies when the dialog is closed, so a caller that keeps it needs a QPointer.
QDialog *show_update_finished_dialog(QWidget *parent, const QString &message, const QString &changelog)
{
    auto *dlg = new QDialog(parent);
    dlg->setObjectName(QStringLiteral("UpdateFinishedDialog"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("Vexlo — ") + message);
    dlg->setWindowFlags(dlg->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    dlg->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    dlg->resize(420, 360);
    auto *lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(10);
    auto *title = new QLabel(QStringLiteral("✅ ") + message, dlg);
    title->setTextFormat(Qt::PlainText);
    title->setObjectName(QStringLiteral("UpdateFinishedTitle"));
    title->setStyleSheet(QStringLiteral("font-size: 16pt; font-weight: bold; color: #2E7D32;"));
    lay->addWidget(title);
    lay->addWidget(new QLabel(QStringLiteral("更新内容："), dlg));
    // The change log came from the server: plain text in a read-only box that scrolls.
    auto *log = new QPlainTextEdit(dlg);
    log->setObjectName(QStringLiteral("UpdateFinishedChangelog"));
    log->setReadOnly(true);
    log->setPlainText(server_text_to_plain(changelog));
    log->setStyleSheet(QStringLiteral("color: #555; font-size: 13px; background: #f9f9f9; border: none;"));
    lay->addWidget(log, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *ok = new QPushButton(QStringLiteral("知道了"), dlg);
    ok->setObjectName(QStringLiteral("UpdateFinishedOk"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, dlg, &QDialog::close);
    buttons->addWidget(ok);
    lay->addLayout(buttons);
    dlg->show();
    return dlg;
}

// Builds the whole dialog with the later stages hidden: progress bar, file list and confirm button
// appear as the update advances. The function returns at once; the rest happens in the button
// handlers, which therefore capture copies. The returned pointer is invalid once the dialog is
// closed.
QDialog *show_update_dialog(QWidget *parent, const QJsonObject &record, const QString &box_dir)
{
    const VersionRecord v = VersionRecord::from_json(record);
    auto *dlg = new QDialog(parent);
    dlg->setObjectName(QStringLiteral("UpdateDialog"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setWindowTitle(QStringLiteral("Vexlo — 发现新版本"));
    dlg->setFixedSize(420, 420);
    dlg->setStyleSheet(QStringLiteral("QDialog { background: white; }"));
    Qt::WindowFlags flags = dlg->windowFlags() & ~Qt::WindowContextHelpButtonHint;
    if (v.force_update)
        flags |= Qt::WindowStaysOnTopHint;
    dlg->setWindowFlags(flags);
    auto *lay = new QVBoxLayout(dlg);
    lay->setContentsMargins(20, 16, 20, 16);
    lay->setSpacing(10);
    // Version and change log come from the server: shown as text, never as rich text.
    auto *title = new QLabel(QStringLiteral("🎉 发现新版本 v") + v.version.left(40), dlg);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #2E7D32;"));
    lay->addWidget(title);
    // The two-argument arg() replaces both places in one pass, so a "%2" inside the local version
    // text stays as it is. The new version is cut to 40 characters, as the dialog has a fixed
    // width.
    auto *versions = new QLabel(
        QStringLiteral("当前版本：v%1  →  最新版本：v%2").arg(app_version(box_dir), v.version.left(40)), dlg);
    versions->setTextFormat(Qt::PlainText);
    versions->setObjectName(QStringLiteral("UpdateVersions"));
    versions->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    lay->addWidget(versions);
    lay->addWidget(new QLabel(QStringLiteral("更新内容："), dlg));
    auto *log = new QLabel(server_text_to_plain(v.changelog), dlg);
    log->setTextFormat(Qt::PlainText);
    log->setObjectName(QStringLiteral("UpdateChangelog"));
    log->setWordWrap(true);
    log->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    log->setStyleSheet(QStringLiteral("color: #555; font-size: 13px; background: #f9f9f9; padding: 6px;"));
    lay->addWidget(log, 1);

    auto *bar = new QProgressBar(dlg);
    bar->setObjectName(QStringLiteral("UpdateProgress"));
    bar->setRange(0, 100);
    bar->setStyleSheet(QStringLiteral("QProgressBar::chunk { background: #4CAF50; }"));
    bar->hide();
    lay->addWidget(bar);
    auto *status = new QLabel(dlg);
    status->setObjectName(QStringLiteral("UpdateStatus"));
    status->setWordWrap(true);
    status->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    lay->addWidget(status);
    auto *files = new QPlainTextEdit(dlg);
    files->setObjectName(QStringLiteral("UpdateFileList"));
    files->setReadOnly(true);
    files->setMaximumHeight(120);
    files->setStyleSheet(QStringLiteral("font-size: 11px;"));
    files->hide();
    lay->addWidget(files);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    // A forced update offers neither postponing nor skipping, so code below must not assume that
    // these two buttons exist.
    if (!v.force_update) {
        auto *later = new QPushButton(QStringLiteral("暂不更新"), dlg);
        later->setObjectName(QStringLiteral("UpdateLater"));
        QObject::connect(later, &QPushButton::clicked, dlg, &QDialog::close);
        buttons->addWidget(later);
        auto *skip = new QPushButton(QStringLiteral("跳过此版本"), dlg);
        skip->setObjectName(QStringLiteral("UpdateSkip"));
        const int code = v.version_code;
        QObject::connect(skip, &QPushButton::clicked, dlg, [dlg, code] {
            ConfigManager &config = ConfigManager::instance();
            config.set_value(QString::fromLatin1(SKIPPED_VERSION_KEY), code);
            config.save();
            dlg->close();
        });
        buttons->addWidget(skip);
    }
    auto *manual = new QPushButton(QStringLiteral("手动下载"), dlg);
    manual->setObjectName(QStringLiteral("UpdateManual"));
    const QUrl download(v.download_url);
    const bool manual_ok = download.isValid() && (download.scheme() == QLatin1String("https") ||
                                                  download.scheme() == QLatin1String("http"));
    // Only web addresses go to the browser; an empty address or another scheme leaves the button
    // disabled.
    manual->setEnabled(manual_ok);
    QObject::connect(manual, &QPushButton::clicked, dlg, [dlg, download] {
        open_web_address(download, nullptr);
        dlg->close();
    });
    buttons->addWidget(manual);
    auto *one_click = new QPushButton(QStringLiteral("一键更新"), dlg);
    one_click->setObjectName(QStringLiteral("UpdateOneClick"));
    one_click->setStyleSheet(
        QStringLiteral("QPushButton { background: #4CAF50; color: white; padding: 4px 10px; }"
                       "QPushButton:disabled { background: #9e9e9e; }"));
    buttons->addWidget(one_click);
    auto *confirm = new QPushButton(QStringLiteral("确认替换并重启"), dlg);
    confirm->setObjectName(QStringLiteral("UpdateConfirm"));
    confirm->setStyleSheet(
        QStringLiteral("QPushButton { background: #FF5722; color: white; padding: 4px 10px; }"));
    confirm->hide();
    buttons->addWidget(confirm);
    lay->addLayout(buttons);

    // Whether this record may be installed by one click at all; "手动下载" stays in every case.
    const ReleaseVerdict verdict = check_release(v, app_version_code(box_dir), trusted_update_keys());
    if (!verdict.ok) {
        // The button stays disabled for good: the only place that enables it again is the error
        // callback of a click, which cannot happen here.
        one_click->setEnabled(false);
        status->setText(verdict.message);
    }

    auto state = std::make_shared<DialogState>();
    const QString direct = v.direct_url;
    QObject::connect(one_click, &QPushButton::clicked, dlg, [=] {
        const QUrl url(direct);
        if (url.scheme() != QLatin1String("https")) {
            // Only an encrypted address is downloaded; anything else goes to the browser.
            if (url.isValid() && url.scheme() == QLatin1String("http"))
                open_web_address(url, nullptr);
            dlg->close();
            return;
        }
        // Both stay disabled while the job runs, so a second click cannot start another download.
        one_click->setEnabled(false);
        manual->setEnabled(false);
        bar->setValue(0);
        bar->show();
        status->setText(QStringLiteral("正在下载更新包..."));
        UpdateRequest req;
        req.url = direct;
        req.sha256 = v.sha256;
        // The executable's folder, not box_dir: the program files may lie elsewhere than the box
        // directory.
        req.program_dir = get_exe_dir();
        // The dialog is the context, so closing it destroys the job, which cancels the work and
        // waits for its thread.
        do_update(
            dlg, req,
            [bar, status](int percent) {
                bar->setValue(percent);
                status->setText(QStringLiteral("正在下载... %1%").arg(percent));
            },
            [=](const UpdatePreparation &p) {
                // From here the state owns the folder on disk; closing the dialog without
                // confirming deletes it.
                state->prepared = p;
                bar->setValue(100);
                bar->hide();
                status->setText(QStringLiteral("下载完成，以下文件将被替换（对这些文件的本地改动会丢失）："));
                files->setPlainText(change_list_lines(p.changes).join(QLatin1Char('\n')));
                files->show();
                one_click->hide();
                // Room for the confirmation; neither the manual download nor skipping applies now.
                manual->hide();
                // Looked up by name because a forced update has no such button. Otherwise "暂不更新"
                // remains as the way to decline.
                if (auto *skip = dlg->findChild<QPushButton *>(QStringLiteral("UpdateSkip")))
                    skip->hide();
                confirm->show();
            },
            [=](const QString &error) {
                bar->hide();
                // The download's own texts already say "下载失败".
                status->setText(error.startsWith(QStringLiteral("下载失败"))
                                    ? error
                                    : QStringLiteral("下载失败: ") + error);
                // Another try is possible: prepare_update has removed its folder and the next
                // click makes a new one. The manual button returns only if its address was usable.
                one_click->setEnabled(true);
                manual->setEnabled(manual_ok);
            });
    });
    QObject::connect(confirm, &QPushButton::clicked, dlg, [=] {
        // Keeps a second click from applying the same package twice; after an error the button
        // returns and the prepared package can be tried again.
        confirm->setEnabled(false);
        const QString error =
            apply_and_restart(state->prepared, v.version, v.version_code, box_dir, v.changelog);
        if (!error.isEmpty()) {
            status->setText(error);
            confirm->setEnabled(true);
            return;
        }
        // Must precede close(): the dialog's deletion runs ~DialogState, which would otherwise
        // remove the folder while the update still needs it.
        state->handed_over = true;
        dlg->close();
    });
    dlg->open();
    return dlg;
}

// `window` must not be null, since it is the context of the update_available connection. It also
// owns the updater, so destroying the window ends a running check without a dialog.
void start_update_check(QWidget *window, const QString &product_base)
{
    auto *updater = new Updater(product_base, window);
    QObject::connect(updater, &Updater::update_available, window, [window](const QJsonObject &record) {
        const VersionRecord v = VersionRecord::from_json(record);
        const int skipped =
            json_int(ConfigManager::instance().value(QString::fromLatin1(SKIPPED_VERSION_KEY)), 0);
        // With 120 skipped, an offer of 120 stays quiet and 121 is shown. Zero stands for no
        // choice made, so it never suppresses anything.
        if (!v.force_update && skipped > 0 && skipped == v.version_code)
            return;
        show_update_dialog(window, record);
    });
    // deleteLater rather than a direct delete, because the updater is still inside its own
    // emission at this moment.
    QObject::connect(updater, &Updater::check_done, updater, &QObject::deleteLater);
    updater->check_updates_only();
}

} // namespace vexlo
