#include "gateway/gateway_crypto.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "common/async/run_on_worker.h"

namespace {

constexpr int KEY_BYTES = 32;                        // AES-256
constexpr int TAG_BYTES = 16;                        // the full GCM tag; shorter ones are refused
constexpr int DIGEST_BYTES = 32;                     // SHA-256
constexpr qsizetype WORKER_THRESHOLD = 1024 * 1024;  // larger inputs would stall the loop

template <typename T, void (*Free)(T*)>
struct OpenSslDeleter {
    void operator()(T* p) const { Free(p); }
};
using MacPtr = std::unique_ptr<EVP_MAC, OpenSslDeleter<EVP_MAC, EVP_MAC_free>>;
using MacCtxPtr = std::unique_ptr<EVP_MAC_CTX, OpenSslDeleter<EVP_MAC_CTX, EVP_MAC_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, OpenSslDeleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtxPtr = std::unique_ptr<EVP_KDF_CTX, OpenSslDeleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, OpenSslDeleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;

char SHA256_NAME[] = "SHA256";  // OSSL_PARAM wants a mutable name

unsigned char* bytesOf(QByteArray& data) { return reinterpret_cast<unsigned char*>(data.data()); }
const unsigned char* bytesOf(const QByteArray& data) {
    return reinterpret_cast<const unsigned char*>(data.constData());
}

[[noreturn]] void openSslFailed(const char* step) { throw std::runtime_error(std::string("OpenSSL failed: ") + step); }

QByteArray openSealed(const QByteArray& additionalData, const QByteArray& cipherText, const QByteArray& nonce,
                      const QByteArray& key, QByteArray tag) {
    if (key.size() != KEY_BYTES || tag.size() != TAG_BYTES || nonce.isEmpty()) {
        throw GatewayAuthenticationFailure();
    }
    CipherCtxPtr ctx{EVP_CIPHER_CTX_new()};
    if (!ctx) {
        openSslFailed("EVP_CIPHER_CTX_new");
    }
    int length = 0;
    QByteArray plain(cipherText.size(), Qt::Uninitialized);
    const bool opened =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
        (additionalData.isEmpty() || EVP_DecryptUpdate(ctx.get(), nullptr, &length, bytesOf(additionalData),
                                                       static_cast<int>(additionalData.size())) == 1) &&
        EVP_DecryptUpdate(ctx.get(), bytesOf(plain), &length, bytesOf(cipherText),
                          static_cast<int>(cipherText.size())) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_BYTES, bytesOf(tag)) == 1;
    int tail = 0;
    // The final call checks the tag; nothing of the plaintext leaves before it has passed.
    if (!opened || EVP_DecryptFinal_ex(ctx.get(), bytesOf(plain) + length, &tail) != 1) {
        throw GatewayAuthenticationFailure();
    }
    plain.truncate(length + tail);
    return plain;
}

}  // namespace

namespace GatewayCrypto {

QByteArray hmac(const QByteArray& key, const QByteArray& data) {
    MacPtr mac{EVP_MAC_fetch(nullptr, "HMAC", nullptr)};
    MacCtxPtr ctx{mac ? EVP_MAC_CTX_new(mac.get()) : nullptr};
    if (!ctx) {
        openSslFailed("EVP_MAC_fetch");
    }
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, SHA256_NAME, 0),
                                 OSSL_PARAM_construct_end()};
    QByteArray out(DIGEST_BYTES, Qt::Uninitialized);
    size_t written = 0;
    if (EVP_MAC_init(ctx.get(), bytesOf(key), static_cast<size_t>(key.size()), params) != 1 ||
        EVP_MAC_update(ctx.get(), bytesOf(data), static_cast<size_t>(data.size())) != 1 ||
        EVP_MAC_final(ctx.get(), bytesOf(out), &written, static_cast<size_t>(out.size())) != 1 ||
        written != DIGEST_BYTES) {
        openSslFailed("HMAC");
    }
    return out;
}

QString hmacHex(const QByteArray& key, const QByteArray& data) { return QString::fromLatin1(hmac(key, data).toHex()); }

QByteArray hkdf(const QByteArray& inputKeyMaterial, const QByteArray& info) {
    KdfPtr kdf{EVP_KDF_fetch(nullptr, "HKDF", nullptr)};
    KdfCtxPtr ctx{kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr};
    if (!ctx) {
        openSslFailed("EVP_KDF_fetch");
    }
    QByteArray salt(DIGEST_BYTES, '\0');
    QByteArray key = inputKeyMaterial;
    QByteArray label = info;
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, SHA256_NAME, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key.data(), static_cast<size_t>(key.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), static_cast<size_t>(salt.size())),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label.data(), static_cast<size_t>(label.size())),
        OSSL_PARAM_construct_end()};
    QByteArray out(DIGEST_BYTES, Qt::Uninitialized);
    if (EVP_KDF_derive(ctx.get(), bytesOf(out), static_cast<size_t>(out.size()), params) != 1) {
        openSslFailed("HKDF");
    }
    return out;
}

QCoro::Task<QByteArray> aesGcmDecrypt(QByteArray additionalData, QByteArray cipherText, QByteArray nonce,
                                      QByteArray key, QByteArray tag) {
    if (cipherText.size() <= WORKER_THRESHOLD) {
        co_return openSealed(additionalData, cipherText, nonce, key, std::move(tag));
    }
    // Named before the co_await: GCC 12 mishandles a capturing temporary there.
    auto work = [additionalData = std::move(additionalData), cipherText = std::move(cipherText),
                 nonce = std::move(nonce), key = std::move(key),
                 tag = std::move(tag)]() { return openSealed(additionalData, cipherText, nonce, key, tag); };
    co_return co_await runOnWorker(std::move(work));
}

}  // namespace GatewayCrypto
