// "/updates/version.json" and "/updates/vexlo_update.zip" from the published release, and
// "/__admin/release" (loopback only) to publish another one while the server runs.
#include "demo_content.h"
#include "server_context.h"
#include "update_releases.h"

#include "update/release_signature.h"
#include "update/release_version.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QString>

#include <fstream>
#include <iterator>
#include <mutex>
#include <utility>
#include <vector>

namespace standin {

namespace {

// Everything the two public update routes need about one release. The defaults describe the
// "current" state: the built-in version, the demo package, and neither hash nor signature.
struct Release
{
    // One of the four words publish_release accepts. The version route reads it only to choose the
    // changelog; the rest follows from the other fields.
    std::string mode = "current";
    int code = VEXLO_BUILTIN_VERSION_CODE;
    QString version = QStringLiteral(VEXLO_BUILTIN_VERSION);
    std::string package; // file served as the package; empty: the demo package
    QString sha256;
    QString signature;
};

// Guards g_release alone. The two paths below are set without it by ensure_update_signing_key and
// set_release_program, so both belong before the server starts taking requests.
std::mutex g_mutex;
Release g_release;
std::string g_data_dir;
std::string g_program;

QString q(const std::string &s)
{
    return QString::fromStdString(s);
}

// Shared by the code that creates the key and the code that signs, so both use the same file.
std::string key_path(const std::string &data)
{
    return data + "/tls/update_signing.key";
}

// "0.03" -> "0.04", "1.9" -> "1.10": the last run of digits plus one, keeping its width.
QString next_version(const QString &v)
{
    // The lookahead refuses a run of digits that has another digit anywhere after it, so in
    // "1.4-rc" the match is "4", not "1".
    static const QRegularExpression re(QStringLiteral("(\\d+)(?!.*\\d)"));
    const auto m = re.match(v);
    // Without a digit there is nothing to raise, so "beta" becomes "beta.1".
    if (!m.hasMatch())
        return v + QStringLiteral(".1");
    // The width is a minimum: "0.99" gives "99", then "100", and the result is "0.100". Text after
    // the digits is kept, so "1.4-rc" becomes "1.5-rc".
    const QString digits = m.captured(1);
    const QString next =
        QString::number(digits.toLongLong() + 1).rightJustified(digits.size(), QLatin1Char('0'));
    return v.left(m.capturedStart(1)) + next + v.mid(m.capturedEnd(1));
}

// Returns false only when the file can't be opened, and then leaves *out untouched. An empty file
// counts as read and gives an empty string.
bool read_file(const std::string &path, std::string *out)
{
    std::ifstream f(path, std::ios::binary);
    if (!f)
        return false;
    out->assign((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    return true;
}

// Replaces a former file. If opening fails, the stream stays in its failed state, the write does
// nothing and the result is false.
bool write_bytes(const std::string &path, const std::string &bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

} // namespace

// Keeps an existing signing key across starts and makes a new pair only when the file is missing,
// empty or yields no public key. It also stores the data directory, so it has to run before
// publish_release builds a package.
bool ensure_update_signing_key(const std::string &data_dir, std::string *public_path, std::string *error)
{
    g_data_dir = data_dir;
    const QString dir = q(data_dir) + QStringLiteral("/tls");
    const QString priv = q(key_path(data_dir));
    const QString pub = dir + QStringLiteral("/update_signing.pub.pem");
    *public_path = pub.toStdString();
    QDir().mkpath(dir);
    QByteArray pem;
    QFile existing(priv);
    if (existing.open(QIODevice::ReadOnly))
        pem = existing.readAll();
    QByteArray raw = pem.isEmpty() ? QByteArray() : vexlo::ed25519_public_of(pem);
    if (raw.isEmpty()) {
        if (!vexlo::ed25519_generate(&pem, &raw)) {
            *error = "cannot make the release signing key";
            return false;
        }
        QFile out(priv);
        // Owner-only from the first byte.
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            !out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
            out.write(pem) != pem.size()) {
            *error = "cannot write " + priv.toStdString();
            return false;
        }
    }
    // Written on each run from the key in use, so a deleted or outdated public file is brought
    // back in line with the private one.
    QFile out(pub);
    const QByteArray pub_pem = vexlo::public_key_pem(raw);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(pub_pem) != pub_pem.size()) {
        *error = "cannot write " + pub.toStdString();
        return false;
    }
    return true;
}

// Stores just the path. The program is read at each publish, so a rebuilt executable goes into the
// next package without a restart.
void set_release_program(const std::string &program_path)
{
    g_program = program_path;
}

// Takes a mode with optional settings, such as "newer,code=7,version=1.5". The release is put
// together in a local value and assigned to g_release as the last step, so an error return leaves
// the published record as it was.
bool publish_release(const std::string &spec, std::string *error)
{
    // An empty spec gives no parts; value(0) then returns an empty string, which the mode check
    // rejects.
    const QStringList parts = q(spec).trimmed().split(QLatin1Char(','), Qt::SkipEmptyParts);
    Release r;
    r.mode = parts.value(0).trimmed().toStdString();
    if (r.mode != "current" && r.mode != "newer" && r.mode != "tampered" && r.mode != "unsigned") {
        *error = "unknown release mode: " + r.mode;
        return false;
    }
    // Returns before the options are parsed, so anything after "current" is ignored. It needs
    // neither program nor key, because the default record falls back to the demo package.
    if (r.mode == "current") {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_release = r;
        return true;
    }
    // One above the built-in code, so the release counts as newer unless an option overrides it.
    r.code = VEXLO_BUILTIN_VERSION_CODE + 1;
    r.version = next_version(QStringLiteral(VEXLO_BUILTIN_VERSION));
    for (const QString &p : parts.mid(1)) {
        const QString key = p.section(QLatin1Char('='), 0, 0).trimmed();
        // Takes everything after the first equals sign, so a value may itself contain one.
        const QString value = p.section(QLatin1Char('='), 1).trimmed();
        if (key == QLatin1String("code"))
            r.code = value.toInt();
        else if (key == QLatin1String("version"))
            r.version = value;
        else {
            *error = "unknown release option: " + key.toStdString();
            return false;
        }
    }
    std::string program;
    if (g_program.empty() || !read_file(g_program, &program)) {
        *error = "no program to package (start with --release-program PATH)";
        return false;
    }
    const QJsonObject version_file{{QStringLiteral("version"), r.version},
                                   {QStringLiteral("version_code"), r.code}};
    const std::string folder = g_data_dir + "/releases";
    QDir().mkpath(q(folder));
    const std::string package = folder + "/vexlo_release_" + std::to_string(r.code) + ".zip";
    std::vector<std::pair<std::string, std::string>> entries{
        {QFileInfo(q(g_program)).fileName().toStdString(), program},
        {"app_version.json", QJsonDocument(version_file).toJson().toStdString()},
        {"更新说明.txt", "Vexlo " + r.version.toStdString() + " 更新包（本地测试服务器生成）。\n"},
        // User data in a package is never copied over the user's own.
        {"config/settings.json", "{}\n"}};
    // Tool mode's interpreter module travels with the executable it belongs to.
    const std::string module_name = "vexlo-python.so";
    std::string module;
    // The module is optional: if it isn't beside the program, the package is made without it.
    if (read_file(QFileInfo(q(g_program)).absolutePath().toStdString() + "/" + module_name, &module))
        entries.emplace_back(module_name, module);
    if (!write_zip(package, entries, {QFileInfo(q(g_program)).fileName().toStdString()})) {
        *error = "cannot write " + package;
        return false;
    }
    // The hash must cover the finished zip as stored on disk, so the file is read back rather than
    // hashing the entries.
    std::string bytes;
    read_file(package, &bytes);
    r.sha256 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(bytes), QCryptographicHash::Sha256).toHex());
    r.package = package;
    // The signature binds code, version and hash text together. The version route sends the same
    // three values, so changing one of them alone makes verification fail.
    if (r.mode != "unsigned") {
        std::string pem;
        if (!read_file(key_path(g_data_dir), &pem)) {
            *error = "no release signing key";
            return false;
        }
        const QByteArray sig = vexlo::ed25519_sign(QByteArray::fromStdString(pem),
                                                   vexlo::release_signed_bytes(r.code, r.version, r.sha256));
        if (sig.isEmpty()) {
            *error = "signing failed";
            return false;
        }
        r.signature = QString::fromLatin1(sig.toBase64());
    } else {
        // With hash and signature both empty, the version route leaves out both keys, while the
        // package itself is still served.
        r.sha256.clear();
    }
    if (r.mode == "tampered") {
        // Same length, one byte changed after signing: only the hash check can notice.
        bytes[bytes.size() / 2] = char(bytes[bytes.size() / 2] ^ 0x5a);
        // A separate file keeps the intact package. The hash and signature in the record still
        // belong to that one, so they don't match the bytes served.
        r.package = folder + "/vexlo_release_" + std::to_string(r.code) + "_tampered.zip";
        if (!write_bytes(r.package, bytes)) {
            *error = "cannot write " + r.package;
            return false;
        }
    }
    // Taken only for the assignment, so packing and signing don't hold up requests for the current
    // release.
    std::lock_guard<std::mutex> lock(g_mutex);
    g_release = r;
    return true;
}

void register_update_routes(Registrar &r)
{
    Context *ctx = &r.context();
    r.get("/updates/version.json", [ctx](const httplib::Request &, httplib::Response &res) {
        // The whole record is copied under the lock, so code, version, hash and signature come
        // from one release even if another is published meanwhile.
        Release rel;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            rel = g_release;
        }
        QJsonObject answer{
            {QStringLiteral("version_code"), rel.code},
            {QStringLiteral("version"), rel.version},
            {QStringLiteral("changelog"),
             rel.mode == "current"
                 ? QStringLiteral("当前版本")
                 : QStringLiteral(
                       "1. 软件专区支持断点续传\n2. 一键更新：签名校验与失败回滚\n3. 修复若干显示问题")},
            {QStringLiteral("download_url"), q(ctx->base_url + "/updates/updatelog.html")},
            {QStringLiteral("direct_url"), q(ctx->base_url + "/updates/vexlo_update.zip")},
            {QStringLiteral("force_update"), false},
        };
        // Missing values are left out instead of being sent as empty strings.
        if (!rel.sha256.isEmpty())
            answer.insert(QStringLiteral("sha256"), rel.sha256);
        if (!rel.signature.isEmpty())
            answer.insert(QStringLiteral("signature"), rel.signature);
        send_json(res, QJsonDocument(answer).toJson(QJsonDocument::Compact).toStdString());
    });
    r.get("/updates/vexlo_update.zip", [ctx](const httplib::Request &, httplib::Response &res) {
        std::string path;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            path = g_release.package;
        }
        // An empty path is the "current" state, served from the demo downloads.
        if (path.empty())
            path = downloads_dir(ctx->data_dir.toStdString()) + "/vexlo_update.zip";
        std::string body;
        if (!read_file(path, &body)) {
            send_text(res, "not found\n", "text/plain; charset=utf-8", 404);
            return;
        }
        // Announces that partial downloads work; httplib cuts the requested range out of the full
        // body set below.
        res.set_header("Accept-Ranges", "bytes");
        res.set_content(std::move(body), "application/zip");
    });
    r.post("/__admin/release", [](const httplib::Request &req, httplib::Response &res) {
        if (req.remote_addr != "127.0.0.1" && req.remote_addr != "::1") {
            send_text(res, "forbidden\n", "text/plain; charset=utf-8", 403);
            return;
        }
        std::string error;
        // The request body is the spec itself, as plain text. A refused spec comes back as status
        // 400 with the reason.
        if (!publish_release(req.body, &error)) {
            send_json(
                res,
                QJsonDocument(QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), q(error)}})
                    .toJson(QJsonDocument::Compact)
                    .toStdString(),
                400);
            return;
        }
        send_json(res, "{\"ok\":true}");
    });
}

} // namespace standin
