#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/string_extension.h"

// The gateway's cryptography: the MAC that signs requests and checks replies, digests for body
// hashes and identifiers, the key derivation of encrypted rescue blobs and the AES-GCM opening
// of sealed subscriptions. Texts go in as their UTF-8 bytes; hex comes out in lower case.
namespace GatewayCrypto {

// The info label of the rescue key derivation.
inline constexpr char RESCUE_INFO[] = "tolvane-rescue";

// HMAC-SHA256 of data under key: 32 bytes.
QByteArray hmac(const QByteArray& key, const QByteArray& data);
// The same MAC as 64 hexadecimal digits.
QString hmacHex(const QByteArray& key, const QByteArray& data);
// SHA-256 as 64 hexadecimal digits: the kit's one helper.
using StringExtension::sha256Hex;
// HKDF-SHA256 (RFC 5869) of the input key material with a salt of 32 zero bytes and the given
// info label: 32 bytes.
QByteArray hkdf(const QByteArray& inputKeyMaterial, const QByteArray& info = RESCUE_INFO);

// Opens AES-256-GCM cipher text: a 32-byte key, a nonce of any length the cipher takes, the
// 16-byte tag apart from the cipher text, additional data authenticated but not encrypted.
// Cipher texts above 1 MiB are opened on a worker. Any wrong input (key, nonce, tag, additional
// data, cipher text, a key or tag of another length) fails with GatewayAuthenticationFailure
// and gives no plaintext.
QCoro::Task<QByteArray> aesGcmDecrypt(QByteArray additionalData, QByteArray cipherText, QByteArray nonce,
                                      QByteArray key, QByteArray tag);

// The back end binds the compression choice into the authenticated data with this suffix.
inline constexpr char SUBSCRIPTION_GZIP_MARKER[] = "|subscription-gzip-v1";
// A sealed subscription never opens to more than this many bytes.
inline constexpr qsizetype SUBSCRIPTION_INFLATE_LIMIT = 8 * 1024 * 1024;
// The gzip member is fed to the decoder in slices of this size.
inline constexpr qsizetype SUBSCRIPTION_INFLATE_SLICE = 1024;

// Opens a sealed subscription (and, with the additional data "rescue" and no compression, an
// encrypted rescue blob): nonce, cipher text and tag in standard Base64, AES-256-GCM under the
// 32-byte key with the UTF-8 bytes of `aad`, then, for compression "gzip" (which `aad` must
// confirm with SUBSCRIPTION_GZIP_MARKER), one gzip member inflated into a collector bounded
// by SUBSCRIPTION_INFLATE_LIMIT with its trailer checked; none or "identity" take the plaintext
// as it is. Answers the UTF-8 text. A failed tag raises GatewayAuthenticationFailure; every
// other refusal (Base64, compression, gzip header, trailer or limit, UTF-8) a format failure
// with the refusal's text. Runs on a worker.
QCoro::Task<QString> openSubscription(QString aad, QByteArray key, QString cipherText, QString nonce, QString tag,
                                      std::optional<QString> compression = std::nullopt);
// The same, on the calling thread.
QString openSubscriptionNow(const QString& aad, const QByteArray& key, const QString& cipherText, const QString& nonce,
                            const QString& tag, const std::optional<QString>& compression = std::nullopt);
// The bounded inflation of one gzip member, as openSubscription does it.
QByteArray inflateSubscriptionGzip(const QByteArray& member);

}  // namespace GatewayCrypto

// Sealed data that does not open under the given key, nonce, tag and additional data.
class GatewayAuthenticationFailure : public std::runtime_error {
public:
    GatewayAuthenticationFailure() : std::runtime_error("sealed data failed authentication") {}
};
