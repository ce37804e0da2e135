// Which releases one-click update may install: the trusted release keys (the product's own key,
// built in, plus keys named by the setting `update_trusted_keys` or the environment variable
// VEXLO_EXTRA_UPDATE_KEY) and the verdict on a version record.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

namespace vexlo {

struct VersionRecord;

// The product's release key (raw Ed25519 public key, Base64).
extern const char *const PRODUCT_UPDATE_KEY;

// One key text: Base64 of the raw key, a PEM public key, or the path of a file holding either
// (relative paths are taken against the box directory). Empty when it names no usable key.
QByteArray load_update_key(const QString &text);

// The built-in key, then every key of `setting` (a string or an array of strings), then the one of
// `env_value`; duplicates once. Unusable entries are skipped with a diagnostic line.
QList<QByteArray> trusted_update_keys(const QJsonValue &setting, const QByteArray &env_value);
// The same with the live settings and the process environment.
QList<QByteArray> trusted_update_keys();

struct ReleaseVerdict
{
    bool ok = false;
    QString message; // why one-click update refuses the record; empty when ok
};

// One-click update accepts a record only when its version code is higher than `own_code` (no
// rollback) and, with at least one trusted key, when it carries a package hash and a signature by
// one of the keys over the code, the version and that hash.
ReleaseVerdict check_release(const VersionRecord &record, int own_code, const QList<QByteArray> &keys);

// Lower-case hex SHA-256 with 64 digits.
bool is_sha256_hex(const QString &text);

} // namespace vexlo
