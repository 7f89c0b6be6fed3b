/*
 * Runs GatewayAwg against a device source held by the test and checks what becomes of proxies that
 * carry a device recipe. The recipe gives way to an address and a public key in the config, while
 * the private key comes back apart, keyed by proxy name. A result stays tied to the account it was
 * prepared for, and refused input ends in an AwgConfigError whose text is compared.
 */
#include <gtest/gtest.h>

#include "account/awg_runtime_config.h"
#include "support/harness.h"

namespace {

class Devices final : public AwgDeviceSource {
public:
    qint64 accountId() const override { return account; }
    QCoro::Task<AwgDevice> device(QString proxyName, Json /*recipe*/) override {
        // Both keys carry the proxy name, so a key handed to the wrong proxy would show up: W must
        // get pub-W and priv-W.
        co_return AwgDevice{QStringLiteral("10.0.0.2"), QStringLiteral("pub-") + proxyName, QStringLiteral("priv-") + proxyName};
    }
    qint64 account = 3;
};

Json proxyWithRecipe(Json name, Json recipe = Json{{"region", "x"}}) {
    return Json{{"name", std::move(name)}, {"type", "wireguard"}, {AWG_DEVICE_KEY, std::move(recipe)}};
}

// Gives the text of the AwgConfigError, or an empty string when the preparation succeeds. Another
// kind of exception is not caught and fails the test.
std::string failureOf(GatewayAwg& gateway, Json config, bool gatewayProfile) {
    try {
        runTask(gateway.prepareAwgConfiguration(std::move(config), gatewayProfile));
    } catch (const AwgConfigError& error) {
        return error.what();
    }
    return {};
}

TEST(AwgPreparation, RecipesBecomeAddressesAndKeysOrFailByTheirRules) {
    Devices devices;
    GatewayAwg gateway(devices);
    const Json plain = Json{{"proxies", Json::array({Json{{"name", "A"}, {"type", "ss"}}})}};
    const auto unchanged = runTask(gateway.prepareAwgConfiguration(plain, false));
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->config, plain);
    EXPECT_TRUE(unchanged->privateKeys.empty());

    const auto prepared = runTask(gateway.prepareAwgConfiguration(Json{{"proxies", Json::array({proxyWithRecipe("W")})}}, true));
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->config["proxies"][0],
              (Json{{"name", "W"}, {"type", "wireguard"}, {"ip", "10.0.0.2"}, {"x-vemra-awg-public-key", "pub-W"}}));
    EXPECT_EQ(prepared->privateKeys.value(QStringLiteral("W")), QStringLiteral("priv-W"));
    EXPECT_NO_THROW(prepared->ensureCurrent());
    // The same result that passed under account 3 must throw once the source reports account 4.
    devices.account = 4;
    EXPECT_THROW(prepared->ensureCurrent(), AwgConfigError);

    struct Case {
        Json proxies;
        bool gatewayProfile;
        std::string error;
    };
    const Case cases[] = {
        {Json::array({proxyWithRecipe("W")}), false, "AWG device recipes require a gateway profile"},
        {Json::array({proxyWithRecipe("W"), proxyWithRecipe("W")}), true, "Invalid AWG profile proxy names"},
        {Json::array({proxyWithRecipe(5)}), true, "Invalid AWG profile proxy names"},
        {Json::array({proxyWithRecipe("W", "text")}), true, "Invalid AWG device recipe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(failureOf(gateway, Json{{"proxies", c.proxies}}, c.gatewayProfile), c.error) << c.proxies.dump();
    }
}

}  // namespace
