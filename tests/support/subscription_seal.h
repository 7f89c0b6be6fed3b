#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>

#include "common/json_value.h"
#include "support/aes_gcm_seal.h"

// How the back end seals a subscription: gzip members made by zlib (with a trailer a test may
// rewrite) and the "/subscribe" reply data around AES-256-GCM under the user's subscription key.
namespace subscription_seal {

inline constexpr auto GZIP_AAD = "sub:v1|subscription-gzip-v1";
inline constexpr auto PLAIN_AAD = "sub:v1";

using sealing::gzip;

// The member with its trailer's CRC-32 and length replaced.
inline QByteArray withTrailer(QByteArray member, std::optional<quint32> crc, std::optional<quint32> length) {
    const auto put = [&member](qsizetype at, quint32 value) {
        for (int i = 0; i < 4; ++i) {
            member[at + i] = char((value >> (8 * i)) & 0xff);
        }
    };
    if (crc) {
        put(member.size() - 8, *crc);
    }
    if (length) {
        put(member.size() - 4, *length);
    }
    return member;
}

// The sealed parts of `plain`: Base64 texts of the cipher text, the nonce and the tag.
struct Parts {
    QString ct;
    QString iv;
    QString tag;
};

inline Parts sealParts(const QByteArray& key, const QByteArray& plain, const QString& aad,
                       const QByteArray& nonce = QByteArray("twelve-bytes")) {
    const Sealed sealed = seal(key, nonce, aad.toUtf8(), plain);
    return Parts{QString::fromLatin1(sealed.cipherText.toBase64()), QString::fromLatin1(nonce.toBase64()),
                 QString::fromLatin1(sealed.tag.toBase64())};
}

// The data of a "/subscribe" reply with code 0 carrying `plain` sealed under `key`.
inline Json replyData(const QByteArray& key, const QByteArray& plain, const QString& aad,
                      std::optional<QString> compression, qint64 revision = 1,
                      std::optional<QString> userinfo = QStringLiteral("upload=1; download=2; total=3; expire=4")) {
    const Parts parts = sealParts(key, plain, aad);
    Json data{{"subscription_revision", revision},
              {"iv", parts.iv.toStdString()},
              {"ct", parts.ct.toStdString()},
              {"tag", parts.tag.toStdString()},
              {"aad", aad.toStdString()}};
    if (compression) {
        data["compression"] = compression->toStdString();
    }
    if (userinfo) {
        data["userinfo"] = userinfo->toStdString();
    }
    return data;
}

}  // namespace subscription_seal
