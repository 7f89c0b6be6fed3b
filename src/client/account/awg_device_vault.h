#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/async/serial_chain.h"
#include "common/json_value.h"

class SecureRandom;

// The failures of the AmneziaWG devices: a state that forbids the step (an account change, an
// unreadable store, a stored identity that does not hold together) or input of the wrong form
// (a recipe, proxy names). Argument errors are std::invalid_argument.
class AwgError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
class AwgStateError : public AwgError {
public:
    using AwgError::AwgError;
};
class AwgFormatError : public AwgError {
public:
    using AwgError::AwgError;
};

namespace awg {
// The standard Base64 text of exactly 32 bytes that decodes and encodes back to itself; none
// otherwise.
std::optional<QByteArray> decodeKey32(const QString& text);
// The X25519 public key of a 32-byte private key; empty when OpenSSL refuses it.
QByteArray x25519PublicKey(const QByteArray& privateKey);
}  // namespace awg

// What one device identity belongs to: a product namespace, the application, a user and a node.
struct AwgIdentityScope {
    static constexpr auto APPLICATION_ID = "vemravpn-v2b";

    // Throws std::invalid_argument("Invalid AWG identity scope") for an empty product or an id
    // below 1.
    AwgIdentityScope(QString product, qint64 userId, qint64 nodeId, QString applicationId = QString::fromLatin1(APPLICATION_ID));

    // "awg_device_v1_" and the SHA-256 of the JSON list [product, application, user, node].
    QString storageKey() const;

    QString product;
    QString applicationId;
    qint64 userId = 0;
    qint64 nodeId = 0;
};

// One device: its id and an X25519 key pair (standard Base64 of 32 bytes each). Its text form
// never shows them.
struct AwgLocalIdentity {
    qint64 nodeId = 0;
    QString deviceId;  // 32 lowercase hexadecimal digits
    QString publicKey;
    QString privateKey;

    // {"node_id", "device_id", "public_key"}
    Json registrationPayload() const;
    QString toString() const { return QStringLiteral("AwgLocalIdentity(redacted)"); }
};

// Where identities are kept: text values under text keys. Both throw when the store fails.
class AwgSecretStorage {
public:
    virtual ~AwgSecretStorage() = default;
    // None for a missing key.
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
};

// Loads or creates the identity of a scope, one at a time for the whole process. A stored
// identity that does not hold together is never replaced: it needs explicit recovery.
class AwgDeviceVault {
public:
    AwgDeviceVault(AwgSecretStorage& storage, SecureRandom& random) : _storage(storage), _random(random) {}

    // Fails with AwgStateError: "AWG secure storage unavailable" (the read failed), "Stored AWG
    // identity is invalid; explicit recovery required", "AWG identity could not be persisted".
    QCoro::Task<AwgLocalIdentity> loadOrCreate(AwgIdentityScope scope);

private:
    QCoro::Task<AwgLocalIdentity> _loadOrCreate(AwgIdentityScope scope);

    AwgSecretStorage& _storage;
    SecureRandom& _random;
    SerialChain _chain;
};
