#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

class SecureRandom;

// A signing key held in memory: shared and never changed, so that "the same secret" can be
// asked of the object itself (a new sign-in makes a new one even for equal bytes).
using GwKey = std::shared_ptr<const QByteArray>;

// The gateway's wire signatures. A request is signed over seven lines: "1", "POST", the request
// path, the time stamp, the nonce, the uid and the body's SHA-256; a reply over three: "1", the
// server time stamp and the body's SHA-256. HMAC-SHA256, lowercase hexadecimal throughout.
namespace GatewaySigner {

// The request's canonical text: the seven lines joined by line feeds, none after the last.
QString canonical(const QString& bodyText, const QString& nonce, const QString& path, const QString& timestamp,
                  qint64 uid);
// 64 lowercase hexadecimal digits.
QString sign(const QString& bodyText, const QByteArray& key, const QString& nonce, const QString& path,
             const QString& timestamp, qint64 uid);
// Whether `signature` is the MAC of the reply's raw body bytes, compared whole (equal length,
// then every character, without stopping early); upper-case hexadecimal never matches.
bool verifyResponse(const QByteArray& body, const QByteArray& key, const QString& serverTimestamp,
                    const QString& signature);
// 32 lowercase hexadecimal digits from 16 secure random bytes.
QString newNonce(SecureRandom& random);

}  // namespace GatewaySigner

// The application signing key of the deployment, parsed once: 32 bytes from 64 lowercase
// hexadecimal digits (most significant first). Any other text, the empty placeholder included,
// gives no key.
class AppSecret {
public:
    explicit AppSecret(QString hex) : _hex(std::move(hex)) {}
    AppSecret(const AppSecret&) = delete;
    AppSecret& operator=(const AppSecret&) = delete;

    // The key, or null without one.
    const GwKey& bytes();

private:
    QString _hex;
    bool _parsed = false;
    GwKey _bytes;
};
