// Ed25519 signatures of release records (OpenSSL): the exact bytes that are signed, key parsing and
// the signature check. Depends on Qt Core and OpenSSL only, so that the stand-in server can build
// the same file to sign its test releases.
#pragma once

#include <QByteArray>
#include <QString>

namespace vexlo {

// The bytes a release signature covers: a fixed first line, then the version code, the package's
// SHA-256 (lower-case hex) and the version text (UTF-8), each on its own line. The free-form text
// comes last, so a line break inside it cannot pose as another field.
QByteArray release_signed_bytes(int version_code, const QString &version, const QString &sha256_hex);

// A 32-byte raw Ed25519 public key from its text form: standard Base64 of the 32 bytes, or a PEM
// "PUBLIC KEY" block. Empty when the text is neither.
QByteArray parse_public_key(const QByteArray &text);

// Whether `signature` (64 raw bytes) is a valid Ed25519 signature of `message` by `public_key`
// (32 raw bytes). Any malformed input is simply not valid.
bool ed25519_verify(const QByteArray &public_key, const QByteArray &message, const QByteArray &signature);

// Signing, for the stand-in's releases and for tests. `private_pem` is a PKCS#8 PEM private key.
// Empty on failure.
QByteArray ed25519_sign(const QByteArray &private_pem, const QByteArray &message);

// A new key pair: the private key as PKCS#8 PEM and the raw 32-byte public key.
bool ed25519_generate(QByteArray *private_pem, QByteArray *public_raw);

// The public key of a private PEM key (raw 32 bytes), empty on failure.
QByteArray ed25519_public_of(const QByteArray &private_pem);

// PEM "PUBLIC KEY" text of a raw 32-byte public key.
QByteArray public_key_pem(const QByteArray &public_raw);

} // namespace vexlo
