// Trusted release keys and the acceptance rule for one-click update.
#include "release_check.h"

#include "release_signature.h"
#include "updater.h"

#include "core/config_manager.h"
#include "core/paths.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <cstdio>

namespace vexlo {

// The private half is held by the maker, never in this repository.
const char *const PRODUCT_UPDATE_KEY = "ADUK4x7BJ09DATR1OXMUfHKRwJ2icbCzSYgl0tZCeng=";

namespace {

// The text is turned into UTF-8 for stderr; the temporary byte array lives until the call ends, so
// its pointer stays valid.
void diagnostic(const QString &text)
{
    std::fprintf(stderr, "[Vexlo] %s\n", text.toUtf8().constData());
    std::fflush(stderr);
}

} // namespace

// Tries the text as a key first and as a path second, so a text that parses as a key is never
// looked up on disk. Failure of either kind gives an empty array, which trusted_update_keys
// reports and skips.
QByteArray load_update_key(const QString &text)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return QByteArray();
    const QByteArray direct = parse_public_key(t.toUtf8());
    if (!direct.isEmpty())
        return direct;
    const QString path = resolve_box_path(t);
    QFile f(path);
    // The checks run before the read, so a folder or a large file is refused without being loaded:
    // 65536 bytes still pass, 65537 do not.
    if (!QFileInfo(path).isFile() || f.size() > 64 * 1024 || !f.open(QIODevice::ReadOnly))
        return QByteArray();
    return parse_public_key(f.readAll());
}

// Gathers raw keys in a fixed order, built-in first. Comparison is on the decoded bytes, so the
// same key given once as Base64 and once as PEM is kept once.
QList<QByteArray> trusted_update_keys(const QJsonValue &setting, const QByteArray &env_value)
{
    QList<QByteArray> keys;
    auto add = [&keys](const QByteArray &k) {
        if (!k.isEmpty() && !keys.contains(k))
            keys.append(k);
    };
    add(parse_public_key(PRODUCT_UPDATE_KEY));
    QStringList texts;
    if (setting.isString())
        texts << setting.toString();
    // For a string setting toArray() is empty, so this loop adds nothing. An element that is not a
    // string becomes an empty text and is reported below as unreadable.
    for (const QJsonValue &v : setting.toArray())
        texts << v.toString();
    if (!env_value.isEmpty())
        texts << QString::fromLocal8Bit(env_value);
    for (const QString &t : texts) {
        const QByteArray k = load_update_key(t);
        if (k.isEmpty())
            diagnostic(QStringLiteral("更新签名公钥无法读取，已忽略: ") + t.left(120));
        add(k);
    }
    return keys;
}

QList<QByteArray> trusted_update_keys()
{
    return trusted_update_keys(ConfigManager::instance().value(QStringLiteral("update_trusted_keys")),
                               qgetenv("VEXLO_EXTRA_UPDATE_KEY"));
}

bool is_sha256_hex(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^[0-9a-f]{64}$"));
    return re.match(text).hasMatch();
}

ReleaseVerdict check_release(const VersionRecord &record, int own_code, const QList<QByteArray> &keys)
{
    ReleaseVerdict v;
    // Equal codes are refused too: with own_code 12, a record with 12 stops here and 13 goes on.
    if (record.version_code <= own_code) {
        v.message = QStringLiteral("服务器上的版本 v%1 不比当前版本新，不能一键更新。").arg(record.version);
        return v;
    }
    if (keys.isEmpty()) {
        v.ok = true;
        return v;
    }
    if (record.signature.isEmpty() || !is_sha256_hex(record.sha256)) {
        v.message = QStringLiteral("此更新没有可信的签名，不能一键更新。请使用“手动下载”。");
        return v;
    }
    // Decoding skips characters outside the Base64 alphabet instead of failing; a result that is
    // not 64 bytes long is turned down by ed25519_verify.
    const QByteArray sig = QByteArray::fromBase64(record.signature.toLatin1());
    // The bytes are rebuilt from the record's own fields, so a change to the code, version or hash
    // after signing makes verification fail.
    const QByteArray message = release_signed_bytes(record.version_code, record.version, record.sha256);
    // One matching key is enough, which lets a release signed by an added key pass beside the
    // built-in one.
    for (const QByteArray &k : keys) {
        if (ed25519_verify(k, message, sig)) {
            v.ok = true;
            return v;
        }
    }
    v.message = QStringLiteral("此更新的签名校验失败（可能已被篡改），不能一键更新。请使用“手动下载”。");
    return v;
}

} // namespace vexlo
