// Ed25519 through OpenSSL's EVP interface (one-shot digest sign/verify, as Ed25519 requires).
#include "release_signature.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace vexlo {

namespace {

// Wraps OpenSSL's Ed25519 so that the rest of the program handles keys and signatures as plain
// byte arrays. Public keys travel as 32 raw bytes and private keys as PEM text; both become an
// EVP_PKEY only for the length of a call. The deleters here free the OpenSSL objects on every
// return path. Signer and verifier must both pass the output of release_signed_bytes, since a
// single differing byte breaks the match. Failures come back as an empty array or false, with no
// error detail.
struct PkeyFree
{
    void operator()(EVP_PKEY *k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree
{
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};
struct BioFree
{
    void operator()(BIO *b) const { BIO_free(b); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Bio = std::unique_ptr<BIO, BioFree>;

constexpr int KEY_BYTES = 32;
constexpr int SIGNATURE_BYTES = 64;

// The length is checked first because OpenSSL is handed a bare pointer and size. A null result
// means no key, and callers test for it.
Pkey public_key_from_raw(const QByteArray &raw)
{
    if (raw.size() != KEY_BYTES)
        return Pkey();
    return Pkey(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char *>(raw.constData()), raw.size()));
}

// Accepts null, so callers can pass the result of a failed parse straight in and get an empty
// array back.
QByteArray raw_public(EVP_PKEY *key)
{
    if (!key || EVP_PKEY_id(key) != EVP_PKEY_ED25519)
        return QByteArray();
    // Goes in as the room in the buffer and comes back as the bytes written, hence the second
    // check after the call.
    size_t len = KEY_BYTES;
    QByteArray out(KEY_BYTES, '\0');
    if (EVP_PKEY_get_raw_public_key(key, reinterpret_cast<unsigned char *>(out.data()), &len) != 1 ||
        len != KEY_BYTES)
        return QByteArray();
    return out;
}

Pkey private_from_pem(const QByteArray &pem)
{
    // The BIO reads the caller's bytes in place without copying them, so pem has to outlive it.
    Bio bio(BIO_new_mem_buf(pem.constData(), pem.size()));
    if (!bio)
        return Pkey();
    // No pass phrase callback: an encrypted key is refused rather than prompting on a terminal.
    Pkey key(PEM_read_bio_PrivateKey(
        bio.get(), nullptr, [](char *, int, int, void *) { return 0; }, nullptr));
    // PEM can hold other key types, such as RSA, which parse without error and are refused here.
    if (!key || EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519)
        return Pkey();
    return key;
}

} // namespace

// Builds the exact text that is signed, one field per line with a closing newline. Code 12 and
// version 1.2.0 give "vexlo-release-v1", "12", the hash and "1.2.0". Changing the order, the first
// line or a newline invalidates existing signatures.
QByteArray release_signed_bytes(int version_code, const QString &version, const QString &sha256_hex)
{
    QByteArray out("vexlo-release-v1\n");
    out += QByteArray::number(version_code) + '\n';
    // Lower case makes the signed bytes independent of how the hash was written.
    out += sha256_hex.toLower().toLatin1() + '\n';
    out += version.toUtf8() + '\n';
    return out;
}

// Returns the raw 32 bytes for PEM and Base64 alike, which is what lets keys be compared for
// duplicates.
QByteArray parse_public_key(const QByteArray &text)
{
    const QByteArray t = text.trimmed();
    if (t.startsWith("-----BEGIN")) {
        Bio bio(BIO_new_mem_buf(t.constData(), t.size()));
        if (!bio)
            return QByteArray();
        Pkey key(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
        return raw_public(key.get());
    }
    // Strict decoding turns down text with foreign characters, such as a path with a dot, so
    // load_update_key can go on to try it as a file name. 32 bytes take 44 Base64 characters.
    const auto decoded = QByteArray::fromBase64Encoding(t, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != KEY_BYTES)
        return QByteArray();
    // Only a valid curve point counts as a key.
    return public_key_from_raw(decoded.decoded) ? decoded.decoded : QByteArray();
}

bool ed25519_verify(const QByteArray &public_key, const QByteArray &message, const QByteArray &signature)
{
    if (signature.size() != SIGNATURE_BYTES)
        return false;
    Pkey key = public_key_from_raw(public_key);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx)
        return false;
    // The digest argument stays null because Ed25519 does its own hashing; naming a digest makes
    // the call fail.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Only 1 means a match. A mismatch gives 0 and other errors may be negative, so testing for
    // non-zero would accept a failure.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char *>(signature.constData()),
                            signature.size(), reinterpret_cast<const unsigned char *>(message.constData()),
                            message.size()) == 1;
}

// Needs an unencrypted Ed25519 private key in PEM; otherwise the result is empty. The same key and
// message give the same signature, as Ed25519 uses no randomness when signing.
QByteArray ed25519_sign(const QByteArray &private_pem, const QByteArray &message)
{
    Pkey key = private_from_pem(private_pem);
    MdCtx ctx(EVP_MD_CTX_new());
    if (!key || !ctx)
        return QByteArray();
    if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return QByteArray();
    size_t len = SIGNATURE_BYTES;
    QByteArray sig(SIGNATURE_BYTES, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char *>(sig.data()), &len,
                       reinterpret_cast<const unsigned char *>(message.constData()), message.size()) != 1 ||
        len != SIGNATURE_BYTES)
        return QByteArray();
    return sig;
}

// Both pointers must be valid, as they are written without a check. They stay untouched when key
// generation or the PEM export fails.
bool ed25519_generate(QByteArray *private_pem, QByteArray *public_raw)
{
    EVP_PKEY_CTX *raw_ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
    if (!raw_ctx)
        return false;
    EVP_PKEY *raw_key = nullptr;
    const bool made = EVP_PKEY_keygen_init(raw_ctx) == 1 && EVP_PKEY_keygen(raw_ctx, &raw_key) == 1;
    EVP_PKEY_CTX_free(raw_ctx);
    // Takes ownership before the result is tested, so the key is freed on the failure path too.
    Pkey key(raw_key);
    if (!made || !key)
        return false;
    Bio bio(BIO_new(BIO_s_mem()));
    // The null cipher writes the private key unencrypted, the form private_from_pem can read back.
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    // The pointer refers to memory owned by the BIO, so the bytes are copied out while it still
    // lives.
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    *private_pem = QByteArray(data, int(n));
    *public_raw = raw_public(key.get());
    return !public_raw->isEmpty();
}

QByteArray ed25519_public_of(const QByteArray &private_pem)
{
    Pkey key = private_from_pem(private_pem);
    return raw_public(key.get());
}

// Inverse of the PEM branch of parse_public_key: the text it returns parses back to the same 32
// bytes.
QByteArray public_key_pem(const QByteArray &public_raw)
{
    Pkey key = public_key_from_raw(public_raw);
    Bio bio(BIO_new(BIO_s_mem()));
    if (!key || !bio || PEM_write_bio_PUBKEY(bio.get(), key.get()) != 1)
        return QByteArray();
    char *data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, int(n));
}

} // namespace vexlo
