/*
 * Turns the device recipes in a profile's proxies into filled WireGuard entries.
 * prepareAwgRuntimeConfig reads the recipes from a copy, registers one device per product and
 * node, and writes the address and public key into the proxies, while the private keys are
 * returned beside the config. GatewayAwg supplies the registration through one session per
 * product, which calls the gateway. Account checks stand before and after the steps that can
 * suspend, so a result made for one account is not handed on under another.
 */
#include "account/awg_runtime_config.h"

#include <algorithm>
#include <set>
#include <vector>

#include "account/account_wire.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"

namespace {

constexpr auto PUBLIC_KEY = "x-vemra-awg-public-key";
constexpr auto ACCOUNT_CHANGED = "AWG configuration account changed";
constexpr auto INVALID_RECIPE = "Invalid AWG device recipe";
// A recipe names exactly these members.
constexpr std::size_t RECIPE_MEMBERS = 3;
constexpr int RECIPE_VERSION = 1;
constexpr int AMNEZIA_OPTION_VERSION = 3;
constexpr qint64 MAX_PORT = 65535;
// A filled proxy carries these; a recipe must not.
constexpr const char* FILLED_KEYS[] = {"private-key", "ip", "ipv6", "peers", PUBLIC_KEY};
// The gateway path of device operations.
constexpr auto AWG_PATH = "/awg/device/";
// Device operations go to one pair, not raced.
constexpr int AWG_FANOUT = 1;

struct AwgRecipe {
    std::size_t index = 0;
    QString product;
    qint64 nodeId = 0;
};

bool awgText(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found != map.end() && found->is_string() && !found->get<std::string>().empty();
}

AwgRecipe readRecipe(const Json& proxy, std::size_t index, const QStringList& products) {
    // Throws, so the code after each check can dereference what the check found.
    const auto fail = [] { throw AwgFormatError(INVALID_RECIPE); };
    const Json& recipe = proxy[AWG_DEVICE_KEY];
    // Three members in all, and version, node-id and product are each required, so an extra member
    // makes the recipe fail.
    if (!recipe.is_object() || recipe.size() != RECIPE_MEMBERS || account_wire::integerAt(recipe, "version") != RECIPE_VERSION) {
        fail();
    }
    const auto node = account_wire::integerAt(recipe, "node-id");
    const auto product = recipe.find("product");
    if (!node || *node < 1 || product == recipe.end() || !product->is_string() ||
        !products.contains(QString::fromStdString(product->get<std::string>()))) {
        fail();
    }
    const auto type = proxy.find("type");
    const auto option = proxy.find("amnezia-wg-option");
    const auto port = account_wire::integerAt(proxy, "port");
    if (type == proxy.end() || *type != "wireguard" || option == proxy.end() || !option->is_object() ||
        account_wire::integerAt(*option, "version") != AMNEZIA_OPTION_VERSION || !awgText(proxy, "server") || !port || *port < 1 ||
        *port > MAX_PORT || !proxy.contains("public-key") || !proxy["public-key"].is_string()) {
        fail();
    }
    const auto serverKey = awg::decodeKey32(QString::fromStdString(proxy["public-key"].get<std::string>()));
    if (!serverKey || *serverKey == QByteArray(serverKey->size(), '\0')) {
        fail();
    }
    // The ip and PUBLIC_KEY members are written during preparation, so a recipe that has them
    // already is refused rather than overwritten.
    for (const char* key : FILLED_KEYS) {
        if (proxy.contains(key)) {
            fail();
        }
    }
    return AwgRecipe{index, QString::fromStdString(product->get<std::string>()), *node};
}

}  // namespace

void AwgRuntimeConfig::ensureCurrent() const {
    // A config with no check set passes.
    if (isCurrent && !isCurrent()) {
        throw AwgStateError(ACCOUNT_CHANGED);
    }
}

QCoro::Task<AwgRuntimeConfig> prepareAwgRuntimeConfig(Json config, bool isGatewayProfile, std::function<bool()> isCurrent,
                                                      AwgRegister registerDevice, QStringList products) {
    const auto proxies = config.find("proxies");
    const bool anyRecipe = proxies != config.end() && proxies->is_array() &&
                           std::any_of(proxies->begin(), proxies->end(), [](const Json& proxy) {
                               return proxy.is_object() && proxy.contains(AWG_DEVICE_KEY);
                           });
    if (!anyRecipe) {
        // Without recipes the config goes back as it came, before the profile and account checks,
        // and its own check answers true from then on.
        co_return AwgRuntimeConfig{std::move(config), {}, [] { return true; }};
    }
    if (!isGatewayProfile) {
        throw AwgStateError("AWG device recipes require a gateway profile");
    }
    if (!isCurrent()) {
        throw AwgStateError(ACCOUNT_CHANGED);
    }
    // A deep copy through the JSON text: nothing of the caller's map is shared.
    Json copy = Json::parse(config.dump());
    Json& list = copy["proxies"];
    std::set<std::string> names;
    std::vector<AwgRecipe> recipes;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& proxy = list[i];
        // Names are checked on all proxies, not just those with recipes: private keys are handed
        // out by name, and a duplicate would leave the owner of a key unclear.
        if (!proxy.is_object() || !awgText(proxy, "name") || !names.insert(proxy["name"].get<std::string>()).second) {
            throw AwgFormatError("Invalid AWG profile proxy names");
        }
        if (proxy.contains(AWG_DEVICE_KEY)) {
            // Reading all recipes before the first registration means that one malformed recipe
            // fails the config with no device registered.
            recipes.push_back(readRecipe(proxy, i, products));
        }
    }

    AwgRuntimeConfig prepared;
    prepared.isCurrent = isCurrent;
    std::map<QString, AwgRegisteredDevice> devices;
    for (const AwgRecipe& recipe : recipes) {
        if (!isCurrent()) {
            throw AwgStateError(ACCOUNT_CHANGED);
        }
        // Two recipes for product p and node 7 share the key p:7 and so one registration. The node
        // is all digits, so the last colon separates it even when a product contains colons.
        const QString key = recipe.product + u':' + QString::number(recipe.nodeId);
        if (!devices.contains(key)) {
            auto registering = registerDevice(recipe.product, recipe.nodeId);
            AwgRegisteredDevice device = co_await std::move(registering);
            devices.emplace(key, std::move(device));
        }
        // The account may have changed while the registration was suspended; without this check
        // its address and key would still go into the config.
        if (!isCurrent()) {
            throw AwgStateError(ACCOUNT_CHANGED);
        }
        const AwgRegisteredDevice& device = devices.at(key);
        Json& proxy = list[recipe.index];
        proxy.erase(AWG_DEVICE_KEY);
        proxy["ip"] = device.address.toStdString();
        proxy[PUBLIC_KEY] = device.identity.publicKey.toStdString();
        // The private key goes beside the config, under the proxy's name, and not into the proxy.
        prepared.privateKeys[QString::fromStdString(proxy["name"].get<std::string>())] = device.identity.privateKey;
    }
    prepared.config = std::move(copy);
    co_return prepared;
}

GatewayAwg::GatewayAwg(GatewayClient& gateway, AwgDeviceVault& vault, QStringList products)
    : _gateway(gateway), _vault(vault), _products(std::move(products)) {}

QCoro::Task<AwgRuntimeConfig> GatewayAwg::prepareAwgConfiguration(Json config, bool isGatewayProfile) {
    AwgRegister registerDevice = [this](QString product, qint64 nodeId) {
        return registerAwgDevice(nodeId, std::move(product));
    };
    // The account check is taken before any registration, so a change during preparation is
    // noticed. The callback holds this object, which must therefore outlive the preparation.
    auto preparing = prepareAwgRuntimeConfig(std::move(config), isGatewayProfile,
                                             _gateway.captureSubscriptionRefreshSession(), std::move(registerDevice),
                                             _products);
    co_return co_await std::move(preparing);
}

QCoro::Task<AwgRegisteredDevice> GatewayAwg::registerAwgDevice(qint64 nodeId, QString product) {
    // This pointer keeps the session alive across the wait even if invalidateSessions clears the
    // map meanwhile.
    const std::shared_ptr<AwgDeviceSession> session = _awgSession(product);
    auto registering = session->registerDevice(nodeId);
    co_return co_await std::move(registering);
}

std::shared_ptr<AwgDeviceSession> GatewayAwg::_awgSession(const QString& product) {
    if (!_gateway.hasSession()) {
        throw GatewayError(QStringLiteral("not logged in"));
    }
    if (!_products.contains(product)) {
        throw std::invalid_argument("Unsupported AWG product namespace");
    }
    // A cached session keeps the user id and account check it was made with, so after an account
    // change invalidateSessions has to run before the product is asked for again.
    if (const auto found = _sessions.find(product); found != _sessions.end()) {
        return found->second;
    }
    // Captures the gateway and not this object, so a request made by a registration still under
    // way depends on the gateway alone.
    AwgDeviceSession::Request request = [gateway = &_gateway, sameAccount = _gateway.captureSubscriptionRefreshSession()](
                                            QString operation, Json payload) {
        return _request(gateway, sameAccount, std::move(operation), std::move(payload));
    };
    auto session = std::make_shared<AwgDeviceSession>(_gateway.uid(), product, _vault, std::move(request));
    _sessions.emplace(product, session);
    return session;
}

void GatewayAwg::invalidateSessions() {
    // Clearing the map alone would not stop registrations in flight, as they hold their session;
    // the flag makes their next check fail.
    for (const auto& [product, session] : _sessions) {
        session->deactivate();
    }
    _sessions.clear();
}

QCoro::Task<Json> GatewayAwg::_request(GatewayCaller* gateway, std::function<bool()> sameAccount, QString operation,
                                       Json payload) {
    // Asked before sending, so that the request does not go out under another account, and again
    // after the reply, which would belong to the earlier one.
    if (!sameAccount()) {
        throw GatewayError(QStringLiteral("AWG account changed"));
    }
    auto calling = gateway->call(QLatin1String(AWG_PATH) + operation, true, std::move(payload), QStringLiteral("control"),
                                 AWG_FANOUT);
    GwResult result = co_await std::move(calling);
    if (!sameAccount()) {
        throw GatewayError(QStringLiteral("AWG account changed"));
    }
    // A reply can arrive and still refuse the operation; its code travels in the error as text.
    if (result.code != 0) {
        throw GatewayError(QStringLiteral("AWG device request rejected"), GwLayer::none, QString::number(result.code));
    }
    co_return std::move(result.data);
}
