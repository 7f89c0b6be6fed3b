#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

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

}  // namespace GatewayCrypto

// Sealed data that does not open under the given key, nonce, tag and additional data.
class GatewayAuthenticationFailure : public std::runtime_error {
public:
    GatewayAuthenticationFailure() : std::runtime_error("sealed data failed authentication") {}
};
