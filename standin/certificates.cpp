// Certificate generation for the stand-in server.
#include "certificates.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace standin {

namespace {

// Succeeds only when openssl starts within 10 seconds, ends within 60 and exits normally with code
// 0. On success `error` is left untouched.
bool run_openssl(const QStringList &args, std::string *error)
{
    QProcess proc;
    // Merging stderr into stdout lets the readAll() below pick up openssl's own diagnostics.
    proc.setProcessChannelMode(QProcess::MergedChannels);
    proc.start(QStringLiteral("openssl"), args);
    if (!proc.waitForStarted(10000)) {
        *error = "openssl not started: " + proc.errorString().toStdString();
        return false;
    }
    // A timeout also makes waitForFinished false. The exit status is tested before the exit code
    // because the code means nothing after a crash.
    if (!proc.waitForFinished(60000) || proc.exitStatus() != QProcess::NormalExit || proc.exitCode() != 0) {
        proc.kill();
        *error =
            "openssl " + args.value(0).toStdString() + " failed: " + proc.readAll().left(500).toStdString();
        return false;
    }
    return true;
}

} // namespace

// Builds the chain in dependency order: a self-signed authority, then a server key with its
// signing request, then the certificate signed by that authority.
bool ensure_certificates(const std::string &dir_text, CertificatePaths *paths, std::string *error)
{
    const QString dir = QString::fromStdString(dir_text) + QStringLiteral("/tls");
    QDir().mkpath(dir);
    const QString ca_key = dir + QStringLiteral("/ca.key"), ca = dir + QStringLiteral("/ca.pem");
    const QString key = dir + QStringLiteral("/server.key"), csr = dir + QStringLiteral("/server.csr");
    const QString cert = dir + QStringLiteral("/server.pem"), ext = dir + QStringLiteral("/server.ext");
    // Filled in before the early return, so a caller gets the paths on a run that makes nothing.
    paths->ca = ca.toStdString();
    paths->cert = cert.toStdString();
    paths->key = key.toStdString();
    // One missing file remakes all three, the authority included; clients then need the new
    // ca.pem.
    if (QFileInfo::exists(ca) && QFileInfo::exists(cert) && QFileInfo::exists(key))
        return true;

    // With -nodes the keys are written without a passphrase; otherwise openssl would prompt for
    // one with nobody to answer.
    const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                         QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    if (!run_openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                         QStringList{QStringLiteral("-keyout"), ca_key, QStringLiteral("-out"), ca,
                                     QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-subj"),
                                     QStringLiteral("/CN=Vexlo Stand-in Local CA"), QStringLiteral("-addext"),
                                     QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                     QStringLiteral("-addext"),
                                     QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                     error))
        return false;
    // Without -x509 this yields only a signing request, not a certificate.
    if (!run_openssl(QStringList{QStringLiteral("req")} + ec +
                         QStringList{QStringLiteral("-keyout"), key, QStringLiteral("-out"), csr,
                                     QStringLiteral("-subj"), QStringLiteral("/CN=localhost")},
                     error))
        return false;
    QFile f(ext);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        *error = "cannot write " + ext.toStdString();
        return false;
    }
    // Clients match the host against subjectAltName, so each name or address used to reach the
    // server has to be listed here.
    f.write("basicConstraints=CA:FALSE\n"
            "keyUsage=critical,digitalSignature,keyEncipherment\n"
            "extendedKeyUsage=serverAuth\n"
            "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n");
    // Flushes the text to disk before openssl reads it; `f` itself stays in scope until the
    // function returns.
    f.close();
    if (!run_openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), csr,
                      QStringLiteral("-CA"), ca, QStringLiteral("-CAkey"), ca_key,
                      QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), cert,
                      QStringLiteral("-days"), QStringLiteral("825"), QStringLiteral("-sha256"),
                      QStringLiteral("-extfile"), ext},
                     error))
        return false;
    // Only the two private keys are narrowed to the owner; the certificates keep their
    // permissions.
    for (const QString &secret : {ca_key, key})
        QFile::setPermissions(secret, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

} // namespace standin
