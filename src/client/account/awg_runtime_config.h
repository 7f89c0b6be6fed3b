#pragma once

#include <QtCore/QString>

#include <functional>
#include <stdexcept>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "common/record.h"

// The AmneziaWG devices of a gateway profile. A proxy of the configuration may carry a device
// recipe under "x-vemra-awg-device" instead of an address and keys; the gateway registers one
// device per recipe for the signed-in account. The configuration written to disk gets the
// device's address and public key only: private keys travel to the core in memory.

// A registered device.
struct AwgDevice {
    QString ip;
    QString publicKey;
    QString privateKey;
};

// The signed-in account and its registered devices.
class AwgDeviceSource {
public:
    virtual ~AwgDeviceSource() = default;
    // The signed-in account's id, 0 without one.
    virtual qint64 accountId() const = 0;
    // The device registered for `recipe` of the proxy `proxyName`; throws when none can be had.
    virtual QCoro::Task<AwgDevice> device(QString proxyName, Json recipe) = 0;
};

// A state error of the AWG preparation ("AWG configuration account changed", ...).
class AwgConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The prepared configuration: the map to write, the private keys by proxy name (empty without
// recipes) and the check that the account it was prepared for is still signed in.
struct AwgRuntimeConfig {
    Json config;
    OrderedMap<QString, QString> privateKeys;
    std::function<bool()> isCurrent;

    // Throws AwgConfigError("AWG configuration account changed") once the account changed.
    void ensureCurrent() const;
};

// The gateway's side of the configuration build. The AWG operations stay with the account logic
// and their records, above the gateway client they will call.
class GatewayAwg {
public:
    explicit GatewayAwg(AwgDeviceSource& devices) : _devices(devices) {}

    // Without recipes the map comes back unchanged and without keys. Each recipe is replaced by
    // its device's "ip" and "x-vemra-awg-public-key" (the recipe key removed) and the device's
    // private key goes to the key map. Fails with AwgConfigError: "AWG device recipes require
    // a gateway profile", "Invalid AWG profile proxy names" (a recipe proxy without a unique
    // text name), "Invalid AWG device recipe" (a recipe that is not a map), "AWG configuration
    // account changed" (the account changed while devices were fetched); the device source's
    // own failures pass through.
    QCoro::Task<AwgRuntimeConfig> prepareAwgConfiguration(Json config, bool isGatewayProfile);

private:
    AwgDeviceSource& _devices;
};

// The proxy key of a device recipe.
inline constexpr auto AWG_DEVICE_KEY = "x-vemra-awg-device";
