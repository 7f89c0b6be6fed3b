#pragma once

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include <memory>

#include <openssl/evp.h>

// AES-256-GCM encryption by OpenSSL itself: the reference the client's decryption has to agree
// with, and how tests seal what a back end would send.
struct Sealed {
    QByteArray cipherText;
    QByteArray tag;
};

inline Sealed seal(const QByteArray& key, const QByteArray& nonce, const QByteArray& additionalData,
                   const QByteArray& plain) {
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
    EXPECT_TRUE(ok);
    return sealed;
}
