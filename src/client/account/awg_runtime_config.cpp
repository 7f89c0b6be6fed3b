#include "account/awg_runtime_config.h"

#include <set>

namespace {

constexpr auto PUBLIC_KEY = "x-vemra-awg-public-key";

const char* const ACCOUNT_CHANGED = "AWG configuration account changed";

}  // namespace

void AwgRuntimeConfig::ensureCurrent() const {
    if (isCurrent && !isCurrent()) {
        throw AwgConfigError(ACCOUNT_CHANGED);
    }
}

QCoro::Task<AwgRuntimeConfig> GatewayAwg::prepareAwgConfiguration(Json config, bool isGatewayProfile) {
    const qint64 account = _devices.accountId();
    AwgRuntimeConfig prepared;
    prepared.isCurrent = [devices = &_devices, account] { return devices->accountId() == account; };

    std::vector<std::size_t> recipes;
    auto proxies = config.find("proxies");
    if (proxies != config.end() && proxies->is_array()) {
        for (std::size_t i = 0; i < proxies->size(); ++i) {
            const Json& proxy = (*proxies)[i];
            if (proxy.is_object() && proxy.contains(AWG_DEVICE_KEY)) {
                recipes.push_back(i);
            }
        }
    }
    if (recipes.empty()) {
        prepared.config = std::move(config);
        co_return prepared;
    }
    if (!isGatewayProfile) {
        throw AwgConfigError("AWG device recipes require a gateway profile");
    }
    std::set<std::string> names;
    for (const std::size_t i : recipes) {
        const Json& proxy = (*proxies)[i];
        const auto name = proxy.find("name");
        if (name == proxy.end() || !name->is_string() || name->get<std::string>().empty() ||
            !names.insert(name->get<std::string>()).second) {
            throw AwgConfigError("Invalid AWG profile proxy names");
        }
        if (!proxy[AWG_DEVICE_KEY].is_object()) {
            throw AwgConfigError("Invalid AWG device recipe");
        }
    }
    for (const std::size_t i : recipes) {
        Json proxy = config["proxies"][i];  // a copy: the config may not be touched across the wait
        const QString name = QString::fromStdString(proxy["name"].get<std::string>());
        auto fetching = _devices.device(name, proxy[AWG_DEVICE_KEY]);
        const AwgDevice device = co_await std::move(fetching);
        if (!prepared.isCurrent()) {
            throw AwgConfigError(ACCOUNT_CHANGED);
        }
        proxy.erase(AWG_DEVICE_KEY);
        proxy["ip"] = device.ip.toStdString();
        proxy[PUBLIC_KEY] = device.publicKey.toStdString();
        config["proxies"][i] = std::move(proxy);
        prepared.privateKeys[name] = device.privateKey;
    }
    prepared.config = std::move(config);
    co_return prepared;
}
