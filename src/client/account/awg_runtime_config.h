#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <memory>

#include <qcoro/qcorotask.h>

#include "account/awg_device_session.h"
#include "account/awg_device_vault.h"
#include "common/json_value.h"
#include "common/record.h"

class GatewayCaller;
class GatewayClient;

// The AmneziaWG devices of a gateway profile. A proxy of the configuration may carry a device
// recipe under "x-vemra-awg-device" instead of an address and keys; one device per account,
// product and node is registered for it. The configuration written to disk gets the device's
// address and public key only: private keys travel to the core in memory.

// The proxy key of a device recipe.
inline constexpr auto AWG_DEVICE_KEY = "x-vemra-awg-device";

// The prepared configuration: the map to write, the private keys by proxy name (empty without
// recipes) and the check that the account it was prepared for is still signed in.
struct AwgRuntimeConfig {
    Json config;
    OrderedMap<QString, QString> privateKeys;
    std::function<bool()> isCurrent;

    // Throws AwgStateError("AWG configuration account changed") once the account changed.
    void ensureCurrent() const;
    QString toString() const { return QStringLiteral("AwgRuntimeConfig(redacted)"); }
};

// Registers the device of a product and node.
using AwgRegister = std::function<QCoro::Task<AwgRegisteredDevice>(QString product, qint64 nodeId)>;

// Without recipes the map comes back unchanged, without keys and with a check that always
// holds. Otherwise a deep copy in which every recipe (checked against `products`) is replaced by
// its device's "ip" and "x-vemra-awg-public-key", one registration per product and node. Fails
// with AwgStateError "AWG device recipes require a gateway profile" or "AWG configuration
// account changed" (the check failed before or after a registration), AwgFormatError "Invalid
// AWG profile proxy names" (a proxy without a unique non-empty text name) or "Invalid AWG
// device recipe"; the register function's failures pass through.
QCoro::Task<AwgRuntimeConfig> prepareAwgRuntimeConfig(Json config, bool isGatewayProfile, std::function<bool()> isCurrent,
                                                      AwgRegister registerDevice, QStringList products);

// What the profile application asks of the AWG devices while it sets up the core.
class AwgConfigurationSource {
public:
    virtual ~AwgConfigurationSource() = default;
    // The configuration with its recipes resolved for the account signed in now.
    virtual QCoro::Task<AwgRuntimeConfig> prepareAwgConfiguration(Json config, bool isGatewayProfile) = 0;
};

// The gateway's AWG operations, over its user-signed call: the device sessions of the
// signed-in account, one per product namespace, dropped whenever the account changes. One per
// process, made by the AppContext; the gateway client and the vault outlive it.
class GatewayAwg final : public AwgConfigurationSource {
public:
    // `products`: the operator's four product namespaces, the client's own first.
    GatewayAwg(GatewayClient& gateway, AwgDeviceVault& vault, QStringList products);

    QCoro::Task<AwgRuntimeConfig> prepareAwgConfiguration(Json config, bool isGatewayProfile) override;
    // The device of the node on the product's session.
    QCoro::Task<AwgRegisteredDevice> registerAwgDevice(qint64 nodeId, QString product);
    // The product's session, made on first use. Throws GatewayError "not logged in" without a
    // full session and std::invalid_argument("Unsupported AWG product namespace").
    std::shared_ptr<AwgDeviceSession> _awgSession(const QString& product);
    // Deactivates and forgets every session (the gateway calls it on account changes).
    void invalidateSessions();

    const QStringList& products() const { return _products; }

private:
    static QCoro::Task<Json> _request(GatewayCaller* gateway, std::function<bool()> sameAccount, QString operation,
                                      Json payload);

    GatewayClient& _gateway;
    AwgDeviceVault& _vault;
    QStringList _products;
    std::map<QString, std::shared_ptr<AwgDeviceSession>> _sessions;
};
