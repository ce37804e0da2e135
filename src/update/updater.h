// The program's own version, the check against the product site's version record and the update
// dialog: the change log, the manual download, "跳过此版本", and one-click update (signed
// releases only; see release_check.h, update_package.h and apply_helper.h).
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QDialog;
class QWidget;

namespace vexlo {

// Read anew at every call from "app_version.json" beside the executable (the file an update
// brings), else from the box directory's, else the version built in (release_version.h):
// `version` and `version_code`.
QString app_version(const QString &box_dir = QString());
int app_version_code(const QString &box_dir = QString());

// A version record as read from the server, with defaults for missing keys (`direct_url` falls
// back to `download_url` and the reverse).
struct VersionRecord
{
    int version_code = 0;
    QString version = QStringLiteral("?");
    QString changelog = QStringLiteral("无更新日志");
    QString download_url;
    QString direct_url;
    bool force_update = false;
    // Signed releases: the package's SHA-256 (lower-case hex) and the Base64 Ed25519 signature
    // over the code, the version and that hash.
    QString sha256;
    QString signature;

    static VersionRecord from_json(const QJsonObject &o);
    QJsonObject to_json() const;
};

// Asks the product site for "/updates/version.json" (8 s) and compares it with the local version.
class Updater : public QObject
{
    Q_OBJECT
public:
    explicit Updater(const QString &product_base, QObject *parent = nullptr);

    // Starts the check and returns at once; exactly one check_done follows, preceded by
    // update_available when the server has a higher version code.
    void check_updates_only();
    bool last_check_failed() const { return m_failed; }
    QString last_error() const { return m_error; }

Q_SIGNALS:
    void update_available(const QJsonObject &record);
    void check_done(bool has_update);

private:
    QString m_base;
    bool m_failed = false;
    QString m_error;
};

// The update dialog (window-modal, does not block the event loop).
QDialog *show_update_dialog(QWidget *parent, const QJsonObject &record, const QString &box_dir = QString());

// Shown once after a self-update took effect: "已更新到 v…" with the new version's change log (as
// plain text) and one button. Not modal; deletes itself when closed.
QDialog *show_update_finished_dialog(QWidget *parent, const QString &message, const QString &changelog);

// The settings key of the version code the user chose to skip ("跳过此版本").
extern const char *const SKIPPED_VERSION_KEY;

// The check at start-up: a newer release opens the update dialog over `window`, unless the user
// skipped that version code (a forced update is shown anyway).
void start_update_check(QWidget *window, const QString &product_base);

} // namespace vexlo
