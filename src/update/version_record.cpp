// The product site's version record, read with a default for every key. Kept apart from the
// update dialog so that the reader is tested and fuzzed on its own.
#include "updater.h"

#include "core/nav_model.h"

namespace vexlo {

// The defaults cover a missing key; the extra isEmpty() tests cover a key that is present but
// blank. With only "direct_url" given, both addresses end up equal.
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
    // Comes after the opposite fallback; if both addresses are empty, both stay empty.
    if (r.download_url.isEmpty())
        r.download_url = r.direct_url;
    r.force_update = json_bool(o.value(QLatin1String("force_update")));
    // Lower case suits an exact comparison of hex digits. The signature below is only trimmed,
    // because upper and lower case differ in Base64.
    r.sha256 = json_string(o.value(QLatin1String("sha256"))).trimmed().toLower();
    r.signature = json_string(o.value(QLatin1String("signature"))).trimmed();
    return r;
}

// Writes the same keys that from_json reads, so a record sent through update_available is read
// back unchanged. A new field has to be added in both places.
QJsonObject VersionRecord::to_json() const
{
    return QJsonObject{{QStringLiteral("version_code"), version_code},
                       {QStringLiteral("version"), version},
                       {QStringLiteral("changelog"), changelog},
                       {QStringLiteral("download_url"), download_url},
                       {QStringLiteral("direct_url"), direct_url},
                       {QStringLiteral("force_update"), force_update},
                       {QStringLiteral("sha256"), sha256},
                       {QStringLiteral("signature"), signature}};
}

} // namespace vexlo
