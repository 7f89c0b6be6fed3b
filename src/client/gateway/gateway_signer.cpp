/*
 * Signs gateway requests, checks reply signatures, makes nonces and parses the application key.
 * For a request, sign hashes the body into the canonical text and takes its MAC; verifyResponse
 * rebuilds the reply's shorter text and compares MACs. AppSecret parses its text on first use and
 * keeps the result.
 */
#include "gateway/gateway_signer.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <openssl/crypto.h>

#include "common/secure_random.h"
#include "gateway/gateway_crypto.h"

namespace {

// x-proto and the first line of both canonical texts.
constexpr auto SIGNER_PROTOCOL = "1";
constexpr int SIGNER_NONCE_BYTES = 16;
constexpr int SIGNER_KEY_HEX_DIGITS = 64;

}  // namespace

namespace GatewaySigner {

QString canonical(const QString& bodyText, const QString& nonce, const QString& path, const QString& timestamp,
                  qint64 uid) {
    return QStringList{QString::fromLatin1(SIGNER_PROTOCOL),
                       QStringLiteral("POST"),
                       path,
                       timestamp,
                       nonce,
                       QString::number(uid),
                       GatewayCrypto::sha256Hex(bodyText.toUtf8())}
        .join(u'\n');
}

QString sign(const QString& bodyText, const QByteArray& key, const QString& nonce, const QString& path,
             const QString& timestamp, qint64 uid) {
    return GatewayCrypto::hmacHex(key, canonical(bodyText, nonce, path, timestamp, uid).toUtf8());
}

bool verifyResponse(const QByteArray& body, const QByteArray& key, const QString& serverTimestamp,
                    const QString& signature) {
    const QString text = QStringList{QString::fromLatin1(SIGNER_PROTOCOL), serverTimestamp,
                                     GatewayCrypto::sha256Hex(body)}
                             .join(u'\n');
    const QByteArray expected = GatewayCrypto::hmacHex(key, text.toUtf8()).toUtf8();
    const QByteArray given = signature.toUtf8();
    // The sizes are compared first because CRYPTO_memcmp reads expected.size() bytes from both
    // buffers and would run past a shorter one.
    return given.size() == expected.size() && CRYPTO_memcmp(given.constData(), expected.constData(), expected.size()) == 0;
}

QString newNonce(SecureRandom& random) { return QString::fromLatin1(random.bytes(SIGNER_NONCE_BYTES).toHex()); }

}  // namespace GatewaySigner

const GwKey& AppSecret::bytes() {
    if (!_parsed) {
        // Set before the check, so that a malformed text is also examined only once and stays
        // without a key.
        _parsed = true;
        static const QRegularExpression lowerHex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]+")));
        // fromHex skips characters that are not hexadecimal, so an unchecked text with one bad
        // digit would give a different key rather than none.
        if (_hex.size() == SIGNER_KEY_HEX_DIGITS && lowerHex.match(_hex).hasMatch()) {
            _bytes = std::make_shared<const QByteArray>(QByteArray::fromHex(_hex.toLatin1()));
        }
    }
    return _bytes;
}
