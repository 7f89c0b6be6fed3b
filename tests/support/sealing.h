#pragma once

#include <QtCore/QByteArray>

#include <zlib.h>

#include <memory>
#include <optional>

#include <openssl/evp.h>

// What a back end does to a subscription before it sends it, free of any test framework so the
// test back end and the benchmarks share it: AES-256-GCM by OpenSSL itself and gzip members made
// by zlib.
namespace sealing {

struct Sealed {
    QByteArray cipherText;
    QByteArray tag;
};

// `plain` sealed under `key` and `nonce`; none when OpenSSL refuses (a key of the wrong size).
inline std::optional<Sealed> aesGcmSeal(const QByteArray& key, const QByteArray& nonce,
                                        const QByteArray& additionalData, const QByteArray& plain) {
    if (key.size() != 32) {
        return std::nullopt;
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
    const auto bytes = [](const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); };
    Sealed sealed{QByteArray(plain.size(), '\0'), QByteArray(16, '\0')};
    int length = 0;
    int tail = 0;
    const bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()), nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, bytes(key), bytes(nonce)) == 1 &&
        EVP_EncryptUpdate(ctx.get(), nullptr, &length, bytes(additionalData),
                          static_cast<int>(additionalData.size())) == 1 &&
        EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(sealed.cipherText.data()), &length, bytes(plain),
                          static_cast<int>(plain.size())) == 1 &&
        EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(sealed.cipherText.data()) + length, &tail) ==
            1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data()) == 1;
    return ok ? std::optional(std::move(sealed)) : std::nullopt;
}

// One gzip member of `data` as zlib writes it.
inline QByteArray gzip(const QByteArray& data, int level = Z_BEST_SPEED) {
    z_stream stream{};
    deflateInit2(&stream, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    QByteArray out(qsizetype(deflateBound(&stream, uLong(data.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = uInt(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.truncate(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

}  // namespace sealing
