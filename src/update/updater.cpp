#include "updater.h"

#include "core/json_file.h"
#include "core/nav_model.h"
#include "core/paths.h"
#include "net/http_client.h"
#include "platform/platform.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "vexlo_version.h"

namespace vexlo {

namespace {
QJsonObject local_version_object(const QString &box_dir)
{
    const QString box = box_dir.isEmpty() ? get_app_dir() : box_dir;
    const JsonReadResult r = read_json_file(box + QStringLiteral("/app_version.json"));
    return r.ok ? r.value.toObject() : QJsonObject();
}
} // namespace

QString app_version(const QString &box_dir)
{
    return json_string(local_version_object(box_dir).value(QLatin1String("version")), QStringLiteral(VEXLO_VERSION));
}

int app_version_code(const QString &box_dir)
{
    return json_int(local_version_object(box_dir).value(QLatin1String("version_code")), 3);
}

VersionRecord VersionRecord::from_json(const QJsonObject &o)
{
    VersionRecord r;
    r.version_code = json_int(o.value(QLatin1String("version_code")), 0);
    r.version = json_string(o.value(QLatin1String("version")), QStringLiteral("?"));
    r.changelog = json_string(o.value(QLatin1String("changelog")), QStringLiteral("无更新日志"));
    if (r.changelog.isEmpty())
        r.changelog = QStringLiteral("无更新日志");
    r.download_url = json_string(o.value(QLatin1String("download_url")));
    r.direct_url = json_string(o.value(QLatin1String("direct_url")), r.download_url);
    if (r.direct_url.isEmpty())
        r.direct_url = r.download_url;
    if (r.download_url.isEmpty())
        r.download_url = r.direct_url;
    r.force_update = json_bool(o.value(QLatin1String("force_update")));
    return r;
}

QJsonObject VersionRecord::to_json() const
{
    return QJsonObject{{QStringLiteral("version_code"), version_code}, {QStringLiteral("version"), version},
                       {QStringLiteral("changelog"), changelog},       {QStringLiteral("download_url"), download_url},
                       {QStringLiteral("direct_url"), direct_url},     {QStringLiteral("force_update"), force_update}};
}

Updater::Updater(const QString &product_base, QObject *parent) : QObject(parent), m_base(product_base) {}

void Updater::check_updates_only()
{
    HttpRequest req = HttpRequest::get(QUrl(m_base + QStringLiteral("/updates/version.json")), HttpCaller::CmsList,
                                       8000);
    req.expect_json = true;
    // The answer arrives on this object's thread; if the updater is gone it is dropped.
    HttpClient::start(req, this, [this](const HttpResult &r) {
        m_failed = !r.ok;
        m_error = r.error;
        // Without an answer the local record stands in, which never announces an update.
        const QJsonObject record = r.ok ? r.json : local_version_object(QString());
        const VersionRecord v = VersionRecord::from_json(record);
        const bool newer = r.ok && v.version_code > app_version_code();
        if (newer)
            Q_EMIT update_available(v.to_json());
        Q_EMIT check_done(newer);
    });
}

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
    auto *title = new QLabel(QStringLiteral("🎉 发现新版本 v") + v.version, dlg);
    title->setStyleSheet(QStringLiteral("font-size: 18pt; font-weight: bold; color: #2E7D32;"));
    lay->addWidget(title);
    auto *versions = new QLabel(
        QStringLiteral("当前版本：v%1  →  最新版本：v%2").arg(app_version(box_dir), v.version), dlg);
    versions->setObjectName(QStringLiteral("UpdateVersions"));
    versions->setStyleSheet(QStringLiteral("color: #888; font-size: 12px;"));
    lay->addWidget(versions);
    lay->addWidget(new QLabel(QStringLiteral("更新内容："), dlg));
    auto *log = new QLabel(v.changelog, dlg);
    log->setObjectName(QStringLiteral("UpdateChangelog"));
    log->setWordWrap(true);
    log->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    log->setStyleSheet(QStringLiteral("color: #555; font-size: 13px; background: #f9f9f9; padding: 6px;"));
    lay->addWidget(log, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    if (!v.force_update) {
        auto *later = new QPushButton(QStringLiteral("暂不更新"), dlg);
        QObject::connect(later, &QPushButton::clicked, dlg, &QDialog::close);
        buttons->addWidget(later);
    }
    auto *manual = new QPushButton(QStringLiteral("手动下载"), dlg);
    manual->setObjectName(QStringLiteral("UpdateManual"));
    const QUrl download(v.download_url);
    manual->setEnabled(download.isValid() &&
                       (download.scheme() == QLatin1String("https") || download.scheme() == QLatin1String("http")));
    QObject::connect(manual, &QPushButton::clicked, dlg, [dlg, download] {
        platform::current().open_url(download);
        dlg->close();
    });
    buttons->addWidget(manual);
    lay->addLayout(buttons);
    dlg->open();
    return dlg;
}

} // namespace vexlo
