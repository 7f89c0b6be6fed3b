/*
 * Creates, stores and reloads the key pair and id of one device per scope. loadOrCreate queues its
 * work on one chain; the queued step reads the record under the scope's hashed key and either
 * checks and returns it, or makes a new identity and writes it before handing it out. A record
 * that is present but fails a check ends in an error, so generation is reached just when the read
 * found nothing.
 */
#include "account/awg_device_vault.h"

#include <QtCore/QRegularExpression>

#include <memory>

#include <openssl/evp.h>

#include "common/secure_random.h"
#include "common/string_extension.h"

namespace {

constexpr auto STORAGE_KEY_PREFIX = "awg_device_v1_";
constexpr int AWG_KEY_BYTES = 32;
constexpr int DEVICE_ID_BYTES = 16;
constexpr auto STORED_INVALID = "Stored AWG identity is invalid; explicit recovery required";

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

QByteArray rawKey(EVP_PKEY* key, bool isPrivate) {
    QByteArray bytes(AWG_KEY_BYTES, '\0');
    size_t length = size_t(bytes.size());
    auto* out = reinterpret_cast<unsigned char*>(bytes.data());
    const int ok = isPrivate ? EVP_PKEY_get_raw_private_key(key, out, &length) : EVP_PKEY_get_raw_public_key(key, out, &length);
    // A failed call or a length other than 32 gives an empty array, not a partly filled one.
    if (ok != 1 || length != size_t(AWG_KEY_BYTES)) {
        return {};
    }
    return bytes;
}

bool storedText(const Json& map, const char* key) { return map.contains(key) && map[key].is_string(); }

}  // namespace

namespace awg {

std::optional<QByteArray> decodeKey32(const QString& text) {
    const QByteArray encoded = text.toLatin1();
    // toLatin1 replaces characters outside Latin-1, so the way back shows whether the text was
    // changed.
    if (QString::fromLatin1(encoded) != text) {
        return std::nullopt;
    }
    auto decoded = QByteArray::fromBase64Encoding(encoded, QByteArray::AbortOnBase64DecodingErrors);
    // Encoding again leaves one accepted spelling per key: 32 bytes take 43 digits and one =, so
    // text without the padding, or with stray low bits in its last digit, is refused.
    if (!decoded || decoded.decoded.size() != AWG_KEY_BYTES || decoded.decoded.toBase64() != encoded) {
        return std::nullopt;
    }
    return decoded.decoded;
}

QByteArray x25519PublicKey(const QByteArray& privateKey) {
    if (privateKey.size() != AWG_KEY_BYTES) {
        return {};
    }
    const PkeyPtr key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr,
                                                   reinterpret_cast<const unsigned char*>(privateKey.constData()),
                                                   size_t(privateKey.size())));
    return key ? rawKey(key.get(), false) : QByteArray();
}

}  // namespace awg

AwgIdentityScope::AwgIdentityScope(QString product_, qint64 userId_, qint64 nodeId_, QString applicationId_)
    : product(std::move(product_)), applicationId(std::move(applicationId_)), userId(userId_), nodeId(nodeId_) {
    if (product.isEmpty() || userId < 1 || nodeId < 1) {
        throw std::invalid_argument("Invalid AWG identity scope");
    }
}

QString AwgIdentityScope::storageKey() const {
    // A JSON list quotes its strings, so different scopes cannot run together into the same text
    // before hashing. Changing the order or form of its members would give other keys, and stored
    // identities would no longer be found.
    const Json list = Json::array({product.toStdString(), applicationId.toStdString(), userId, nodeId});
    return QLatin1String(STORAGE_KEY_PREFIX) + StringExtension::sha256Hex(QByteArray::fromStdString(list.dump()));
}

Json AwgLocalIdentity::registrationPayload() const {
    Json payload;
    payload["node_id"] = nodeId;
    payload["device_id"] = deviceId.toStdString();
    payload["public_key"] = publicKey.toStdString();
    return payload;
}

QCoro::Task<AwgLocalIdentity> AwgDeviceVault::loadOrCreate(AwgIdentityScope scope) {
    // Being queued, a second caller for a new scope reads the record the first one wrote instead
    // of generating a rival pair.
    return _chain.run([this, scope = std::move(scope)] { return _loadOrCreate(scope); });
}

QCoro::Task<AwgLocalIdentity> AwgDeviceVault::_loadOrCreate(AwgIdentityScope scope) {
    const QString key = scope.storageKey();
    std::optional<QString> stored;
    try {
        auto reading = _storage.read(key);
        stored = co_await std::move(reading);
    } catch (...) {
        // A failed read must not pass for a missing key, or the code below would generate a new
        // identity and write it over the stored one.
        throw AwgStateError("AWG secure storage unavailable");
    }
    if (stored) {
        static const QRegularExpression deviceIdPattern(QStringLiteral("\\A[a-f0-9]{32}\\z"));
        const Json map = Json::parse(stored->toStdString(), nullptr, false);
        // Parsing without exceptions turns broken text into a value that is no object, so it fails
        // here too. The stored scope must equal the key it was read under, which refuses a record
        // copied from another scope.
        if (!map.is_object() || !map.contains("version") || !map["version"].is_number_integer() || map["version"] != 1 ||
            !storedText(map, "scope") || map["scope"] != key.toStdString() || !storedText(map, "device_id") ||
            !storedText(map, "public_key") || !storedText(map, "private_key")) {
            throw AwgStateError(STORED_INVALID);
        }
        AwgLocalIdentity identity{scope.nodeId, QString::fromStdString(map["device_id"].get<std::string>()),
                                  QString::fromStdString(map["public_key"].get<std::string>()),
                                  QString::fromStdString(map["private_key"].get<std::string>())};
        const auto privateKey = awg::decodeKey32(identity.privateKey);
        const auto publicKey = awg::decodeKey32(identity.publicKey);
        // The public key is derived again from the private one, so two valid keys that are not a
        // pair are refused.
        if (!deviceIdPattern.match(identity.deviceId).hasMatch() || !privateKey || !publicKey ||
            awg::x25519PublicKey(*privateKey) != *publicKey) {
            throw AwgStateError(STORED_INVALID);
        }
        co_return identity;
    }

    const std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> context(EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr));
    EVP_PKEY* made = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) != 1 || EVP_PKEY_keygen(context.get(), &made) != 1) {
        throw AwgStateError("AWG key pair could not be generated");
    }
    const PkeyPtr pair(made);
    // 16 random bytes give the 32 lowercase hexadecimal digits that the check on loading expects.
    AwgLocalIdentity identity{scope.nodeId, QString::fromLatin1(_random.bytes(DEVICE_ID_BYTES).toHex()),
                              QString::fromLatin1(rawKey(pair.get(), false).toBase64()),
                              QString::fromLatin1(rawKey(pair.get(), true).toBase64())};
    Json record;
    record["version"] = 1;
    record["scope"] = key.toStdString();
    record["device_id"] = identity.deviceId.toStdString();
    record["public_key"] = identity.publicKey.toStdString();
    record["private_key"] = identity.privateKey.toStdString();
    try {
        // The identity is returned after the write has succeeded, so a caller does not register
        // keys that could not be loaded again.
        auto writing = _storage.write(key, QString::fromStdString(record.dump()));
        co_await std::move(writing);
    } catch (...) {
        throw AwgStateError("AWG identity could not be persisted");
    }
    co_return identity;
}
