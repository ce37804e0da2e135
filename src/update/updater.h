// The program's own version and the check against the product site's version record. The update
// dialog shows a newer release with its change log and the manual download; one-click download
// and replacement are not part of this build yet.
#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

class QDialog;
class QWidget;

namespace vexlo {

// From "<box>/app_version.json", read anew at every call: `version` (default: VEXLO_VERSION, the
// version the program was built as) and `version_code` (default 3).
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

} // namespace vexlo
