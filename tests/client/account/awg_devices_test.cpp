/*
 * Checks how the AWG device recipes in a profile become registered devices, from the recipe in a
 * proxy to the keys handed to the core. A guest is signed in at the test back end, a small profile
 * goes through the preparation, and the tests look at the rewritten configuration, at the private
 * keys returned beside it and at the registration calls the back end recorded. Replies are
 * scripted to be wrong, refused or held back, and the secure store is made to fail. The signed-in
 * account is shared state, so the place of a logout within a test matters. The last test takes one
 * profile through the application controller to the test core.
 */
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "account/awg_runtime_config.h"
#include "app/app_context.h"
#include "controller/app_controller.h"
#include "core/core_controller.h"
#include "models/config.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"
#include "l10n/app_localizations.h"
#include "support/fake_dialog_service.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "platform/fake/fake_data_protection.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/harness.h"
#include "support/test_app.h"

namespace awg_devices_test {

constexpr auto PRODUCT = "vemravpn";
// Base64 of 32 bytes takes 44 characters: 43 that carry data and one "=". The key check of the
// recipe test relies on this length.
const QByteArray SERVER_KEY = QByteArray(32, '\x01').toBase64();

// A proxy whose device recipe names `node` of `product`.
Json recipeProxy(const std::string& name, qint64 node = 7, const std::string& product = PRODUCT) {
    // The result passes every recipe check as it stands, so a test that changes one member knows
    // which member caused the refusal. The recipe holds exactly three members; a fourth makes it
    // invalid.
    return Json{{"name", name},
                {"type", "wireguard"},
                {"server", "127.0.0.1"},
                {"port", 51820},
                {"public-key", SERVER_KEY.toStdString()},
                {"amnezia-wg-option", {{"version", 3}}},
                {"x-vemra-awg-device", {{"version", 1}, {"node-id", node}, {"product", product}}}};
}

// The argument must be a JSON array, since it becomes the profile's proxy list as it is.
Json profileOf(const Json& proxies) { return Json{{"proxies", proxies}, {"rules", Json::array({"MATCH,DIRECT"})}}; }

// A guest signed in at the test back end, whose gateway endpoints are this back end.
class AwgTest : public ::testing::Test {
protected:
    // A failed assertion here keeps the test body from running, so each test may count on a
    // signed-in guest. If the sign-in yields no value, a default result stands in for it and its
    // success flag is tested instead.
    void SetUp() override {
        testApp.context().preferences().open();
        testApp.pointGatewayAtBackend(TestApp::GatewayLists::authAndControl);
        ASSERT_TRUE(runTask(gateway().guest(), 20s).value_or(GwAuthResult{}).success);
    }

    GatewayClient& gateway() { return testApp.context().gateway(); }
    test_backend::SigningGateway& backend() { return testApp.backend()->gateway(); }
    // The list is built anew from the back end's journal on each call, in the order the calls
    // arrived. A test can therefore poll its size while a preparation is still running.
    QList<test_backend::SigningGateway::Call> registrations() {
        QList<test_backend::SigningGateway::Call> found;
        for (const auto& call : backend().calls()) {
            if (call.path.endsWith("/awg/device/register")) {
                found << call;
            }
        }
        return found;
    }
    std::optional<AwgRuntimeConfig> prepare(const Json& config, bool gatewayProfile = true) {
        return runTask(testApp.context().gatewayAwg().prepareAwgConfiguration(config, gatewayProfile), 20s);
    }
    // What the preparation fails with: the message of a GatewayError, else what().
    std::string failureOf(const Json& config, bool gatewayProfile = true) {
        // The handlers are tried from top to bottom, so the specific one has to stay first. An
        // empty string means that nothing was thrown; the prepared configuration itself is
        // dropped.
        try {
            prepare(config, gatewayProfile);
        } catch (const GatewayError& error) {
            return error.message().toStdString();
        } catch (const std::exception& error) {
            return error.what();
        }
        return {};
    }
    // The scope takes the uid of the account signed in at the moment of the call, so call this
    // before a logout.
    QString storageKey(qint64 node) { return AwgIdentityScope(PRODUCT, gateway().uid(), node).storageKey(); }

    // The controller's cells and dialogs outlive the application that uses them.
    FakeDialogService dialogs;
    // Members are destroyed in reverse order of declaration, so testApp, declared last, goes
    // first. Moving it above these two would leave the application holding cells and dialogs that
    // are already gone. The container stays null except in the test that runs the controllers.
    std::unique_ptr<ProviderContainer> cells;
    TestApp testApp{TestApp::Backend::started};
};

// Runs a profile without recipes first, then one with two recipes for the same product and node,
// and counts the registrations after each.
TEST_F(AwgTest, RecipesBecomeRegisteredDevicesOnePerProductAndNode) {
    const Json plain = profileOf(Json::array({Json{{"name", "N"}, {"type", "ss"}}}));
    const auto unchanged = prepare(plain);
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->config, plain);
    EXPECT_TRUE(unchanged->privateKeys.empty());
    // A result without device keys is not tied to the account, so it stays current after the
    // logout. The result with keys, checked at the end of this test, does not.
    runTask(gateway().logout());
    EXPECT_TRUE(unchanged->isCurrent());
    EXPECT_TRUE(registrations().isEmpty());

    // The logout above ended the session, and recipes need one.
    ASSERT_TRUE(runTask(gateway().guest(), 20s).value_or(GwAuthResult{}).success);
    const Json input = profileOf(Json::array({recipeProxy("W1"), recipeProxy("W2"), Json{{"name", "N"}, {"type", "ss"}}}));
    const auto prepared = prepare(input);
    ASSERT_TRUE(prepared);
    // W1 and W2 both name node 7 of the same product, so they share one device and one call.
    ASSERT_EQ(registrations().size(), 1);
    const auto call = registrations().front();
    EXPECT_TRUE(call.signatureValid);
    EXPECT_EQ(call.header("x-uid"), QByteArray::number(gateway().uid()));
    const Json payload = Json::parse(call.body.toStdString());
    EXPECT_EQ(payload["node_id"], 7);

    EXPECT_EQ(input["proxies"][0].count("x-vemra-awg-device"), 1u);  // the caller's map is untouched
    // Both proxies get the address from the one reply and the public key that was sent in the one
    // request. The recipe is gone from the output, and the private key is not put in its place: it
    // travels only in the map beside the configuration.
    for (const char* name : {"W1", "W2"}) {
        // The comparison goes through std::string because comparing two char pointers would
        // compare addresses. W1 gives index 0 and W2 gives index 1.
        const Json& proxy = prepared->config["proxies"][name == std::string("W1") ? 0 : 1];
        EXPECT_EQ(proxy["ip"], "10.8.0.2");
        EXPECT_EQ(proxy["x-vemra-awg-public-key"], payload["public_key"]);
        EXPECT_FALSE(proxy.contains("x-vemra-awg-device"));
        EXPECT_FALSE(proxy.contains("private-key"));
    }
    EXPECT_EQ(prepared->config["proxies"][2], input["proxies"][2]);
    ASSERT_EQ(prepared->privateKeys.size(), 2u);
    // The map is keyed by proxy name, so the shared device's key appears once for each proxy that
    // uses it.
    const QString privateKey = prepared->privateKeys.at(QStringLiteral("W1"));
    EXPECT_EQ(prepared->privateKeys.at(QStringLiteral("W2")), privateKey);
    // The public key is the private key's.
    EXPECT_EQ(awg::x25519PublicKey(*awg::decodeKey32(privateKey)).toBase64().toStdString(), payload["public_key"]);

    // The text forms give no key material even for empty objects, so printing one of these types
    // in a log line cannot reveal a key.
    EXPECT_EQ(prepared->toString(), "AwgRuntimeConfig(redacted)");
    EXPECT_EQ(AwgLocalIdentity{}.toString(), "AwgLocalIdentity(redacted)");
    EXPECT_EQ(AwgRegisteredDevice{}.toString(), "AwgRegisteredDevice(redacted)");
    // The key is searched for twice: in the log lines the test application collected and in the
    // log files on disk.
    for (const QString& line : testApp.logLines()) {
        EXPECT_FALSE(line.contains(privateKey));
    }
    for (const QString& name : QDir(testApp.context().paths().logsDirPath()).entryList(QDir::Files)) {
        QFile log(QDir(testApp.context().paths().logsDirPath()).filePath(name));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_FALSE(log.readAll().contains(privateKey.toLatin1())) << name.toStdString();
    }

    // This runs before the logout on purpose: with the guest still signed in, the missing gateway
    // profile is the only reason left to refuse.
    EXPECT_EQ(failureOf(input, false), "AWG device recipes require a gateway profile");
    runTask(gateway().logout());
    // Prepared keys belong to the account that registered them. Once it has signed out the result
    // reports itself as stale, and a new preparation is refused.
    EXPECT_FALSE(prepared->isCurrent());
    EXPECT_EQ(failureOf(input), "AWG configuration account changed");
}

// Each case breaks one thing in a valid proxy and expects the same message, and the test ends by
// showing that none of these profiles reached the back end.
TEST_F(AwgTest, RecipesAndProxyNamesAreChecked) {
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
    };
    QByteArray nonCanonical = SERVER_KEY;
    // The last two key bytes, 01 01, encode as "AQE=". "E" is 000100, of which the first four bits
    // are data and the last two are padding. "F" is 000101, so it decodes to the same key, yet it
    // is not the one accepted spelling.
    nonCanonical[42] = 'F';  // the same bytes with padding bits set
    // Ports 0 and 65536 sit just outside the valid range of 1 to 65535. The 31-byte key also
    // encodes to 44 characters, with "==" at its end, so the text length alone would not tell it
    // from a good key. The last two cases hold members that the preparation would otherwise write
    // or keep apart itself.
    const std::vector<Case> recipes{
        {"four members", [](Json& p) { p["x-vemra-awg-device"]["extra"] = 1; }},
        {"version 2", [](Json& p) { p["x-vemra-awg-device"]["version"] = 2; }},
        {"node 0", [](Json& p) { p["x-vemra-awg-device"]["node-id"] = 0; }},
        {"unknown product", [](Json& p) { p["x-vemra-awg-device"]["product"] = "elsewhere"; }},
        {"recipe not a map", [](Json& p) { p["x-vemra-awg-device"] = "node 7"; }},
        {"type missing", [](Json& p) { p.erase("type"); }},
        {"option version 2", [](Json& p) { p["amnezia-wg-option"]["version"] = 2; }},
        {"port 0", [](Json& p) { p["port"] = 0; }},
        {"port 65536", [](Json& p) { p["port"] = 65536; }},
        {"server empty", [](Json& p) { p["server"] = ""; }},
        {"31-byte key", [](Json& p) { p["public-key"] = QByteArray(31, '\x01').toBase64().toStdString(); }},
        {"zero key", [](Json& p) { p["public-key"] = QByteArray(32, '\0').toBase64().toStdString(); }},
        {"non-canonical key", [nonCanonical](Json& p) { p["public-key"] = nonCanonical.toStdString(); }},
        {"existing ip", [](Json& p) { p["ip"] = "10.8.0.9"; }},
        {"existing private key", [](Json& p) { p["private-key"] = "x"; }},
    };
    for (const Case& c : recipes) {
        // A fresh proxy for each case keeps one case's damage out of the next.
        Json proxy = recipeProxy("W");
        c.change(proxy);
        EXPECT_EQ(failureOf(profileOf(Json::array({proxy}))), "Invalid AWG device recipe") << c.name;
    }
    const Json plain{{"name", "N"}, {"type", "ss"}};
    // Names must be present and unique over the whole profile, not just among recipe proxies: here
    // the duplicated name and the missing name both belong to plain proxies.
    EXPECT_EQ(failureOf(profileOf(Json::array({recipeProxy("W"), plain, plain}))), "Invalid AWG profile proxy names");
    EXPECT_EQ(failureOf(profileOf(Json::array({recipeProxy("W"), Json{{"type", "ss"}}}))), "Invalid AWG profile proxy names");
    EXPECT_TRUE(registrations().isEmpty());
}

// The request is the same throughout and only the scripted reply changes, so each refusal comes
// from checking what the back end sent.
TEST_F(AwgTest, RegistrationRepliesAreChecked) {
    const Json config = profileOf(Json::array({recipeProxy("W")}));
    // In order: loopback, a part above 255, a leading zero, multicast, a first part of zero, a
    // trailing line break, and only three parts. The address ends up in the core's configuration,
    // so only a plain host address in its usual spelling passes.
    for (const char* address : {"127.0.0.1", "10.0.0.256", "010.1.1.1", "224.0.0.1", "0.1.2.3", "10.8.0.2\n", "10.8.0"}) {
        backend().setAwgScript({.address = QString::fromLatin1(address)});
        EXPECT_EQ(failureOf(config), "Invalid AWG registration response") << address;
    }
    // Each script replaces the one before it whole, so the bad address of the loop is gone and the
    // device id is the only thing fixed here.
    backend().setAwgScript({.deviceId = QString(32, u'0')});
    EXPECT_EQ(failureOf(config), "Invalid AWG registration response");
    backend().setAwgScript({.address = QStringLiteral("10.8.0.2")});
    // The refused replies leave nothing behind that blocks the device: the same configuration
    // passes as soon as the reply is good.
    EXPECT_EQ(failureOf(config), "");

    backend().setAwgScript({.code = 7});
    try {
        prepare(config);
        // Reached only when the call did not throw; without this line a missing exception would
        // pass unnoticed.
        ADD_FAILURE() << "accepted";
    } catch (const GatewayError& error) {
        EXPECT_EQ(error.message(), "AWG device request rejected");
        EXPECT_EQ(error.gwErrCode(), "7");
    }

    // An unknown product is a caller's mistake and raises a plain argument error, even with an
    // account signed in. A known product without an account raises a gateway error instead.
    EXPECT_THROW(testApp.context().gatewayAwg()._awgSession(QStringLiteral("elsewhere")), std::invalid_argument);
    runTask(gateway().logout());
    try {
        testApp.context().gatewayAwg()._awgSession(QString::fromLatin1(PRODUCT));
        ADD_FAILURE() << "a session without an account";
    } catch (const GatewayError& error) {
        EXPECT_EQ(error.message(), "not logged in");
        EXPECT_EQ(error.gwErrCode(), "gateway_error");
    }
}

TEST_F(AwgTest, ASignOutDuringRegistrationEndsItAndTheSameUserKeepsTheIdentity) {
    // A copy taken before the logout, so that the same uid and keys can be used to sign in again
    // later.
    const auto user = backend().users().back();
    const Json config = profileOf(Json::array({recipeProxy("W")}));
    backend().setAwgScript({.hold = true});
    auto preparing = launchTask(testApp.context().gatewayAwg().prepareAwgConfiguration(config, true));
    // The logout must fall between request and reply, so the test waits until the back end has the
    // call and is holding its answer.
    ASSERT_TRUE(waitUntil([&] { return registrations().size() == 1; }, 20s));
    runTask(gateway().logout());
    // Released only after the logout; the other way round the preparation could finish under the
    // old account.
    backend().releaseAwgReplies();
    ASSERT_TRUE(waitUntil([&] { return preparing.finished(); }, 20s));
    ASSERT_TRUE(bool(*preparing.error));
    // Two checks can notice the change of account first, and each has its own error type and
    // message. Either is accepted; any other exception fails the test.
    try {
        std::rethrow_exception(*preparing.error);
    } catch (const GatewayError& error) {
        EXPECT_EQ(error.message(), "AWG account changed");
    } catch (const AwgStateError& error) {
        EXPECT_STREQ(error.what(), "AWG configuration account changed");
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }

    // The sign-in reply is built by hand from the saved user, which guarantees the same uid. The
    // identity's storage key depends on the uid, so another user would not find the stored
    // identity.
    const GwResult signIn{0, QStringLiteral("ok"),
                          Json{{"uid", user.uid},
                               {"aes_key", user.aesKey.toBase64().toStdString()},
                               {"hmac_secret", user.hmacSecret.toBase64().toStdString()}}};
    ASSERT_TRUE(runTask(gateway().persistAuthSuccess(signIn, QStringLiteral("no"), QStringLiteral("yes")))->success);
    ASSERT_TRUE(prepare(config));
    // The interrupted call counts too, as it had reached the back end. Equal device ids and public
    // keys in both calls show that the identity outlived the logout.
    ASSERT_EQ(registrations().size(), 2);
    const Json first = Json::parse(registrations()[0].body.toStdString());
    const Json second = Json::parse(registrations()[1].body.toStdString());
    EXPECT_EQ(first["device_id"], second["device_id"]);
    EXPECT_EQ(first["public_key"], second["public_key"]);
}

TEST_F(AwgTest, IdentitiesLiveInTheSecureStoreAndAreNeverReplacedWhenBroken) {
    // The literal pins how product, uid and node form the key. If the derivation changed,
    // identities already stored under the former key would no longer be found.
    EXPECT_EQ(AwgIdentityScope(QStringLiteral("p"), 42, 7).storageKey(),
              "awg_device_v1_da8c3ec61f24620f55d0ebf9ee093d9fa1d0ba8b986a0983dba848d84bcc0a0a");
    EXPECT_THROW(AwgIdentityScope(QString(), 42, 7), std::invalid_argument);
    EXPECT_THROW(AwgIdentityScope(QStringLiteral("p"), 0, 7), std::invalid_argument);

    // A stored public key that is not its private key's.
    const QByteArray privateKey(32, '\x05');
    // The record is well formed and carries the right scope; the public key is its only wrong
    // part, so the refusal comes from comparing the two keys.
    const Json stored{{"version", 1},
                      {"scope", storageKey(7).toStdString()},
                      {"device_id", std::string(32, 'a')},
                      {"public_key", QByteArray(32, '\x06').toBase64().toStdString()},
                      {"private_key", privateKey.toBase64().toStdString()}};
    const QString value = QString::fromStdString(stored.dump());
    ASSERT_TRUE(runTask(testApp.context().secureStore().write(storageKey(7), value))->ok());
    const Json config = profileOf(Json::array({recipeProxy("W", 7)}));
    EXPECT_EQ(failureOf(config), "Stored AWG identity is invalid; explicit recovery required");
    // The broken record must still be there, character for character: a silent replacement would
    // destroy the old identity.
    EXPECT_EQ(runTask(testApp.context().secureStore().read(storageKey(7)))->value, value);

    // The same with the right public key passes.
    Json fixed = stored;
    fixed["public_key"] = awg::x25519PublicKey(privateKey).toBase64().toStdString();
    ASSERT_TRUE(runTask(testApp.context().secureStore().write(storageKey(7), QString::fromStdString(fixed.dump())))->ok());
    EXPECT_EQ(failureOf(config), "");
    // The device id of 32 "a" characters exists only in the stored record, so its arrival in the
    // request proves that the record was used and no new identity was made.
    EXPECT_EQ(Json::parse(registrations().back().body.toStdString())["device_id"], std::string(32, 'a'));

    FakeDataProtection& protection = *testApp.fakes().dataProtection;
    protection.failProtect = true;
    // Node 8 has no stored identity, so one must be created and written, which is where the
    // protection fails. Node 7 already has one and serves for the read failure below.
    EXPECT_EQ(failureOf(profileOf(Json::array({recipeProxy("W", 8)}))), "AWG identity could not be persisted");
    protection.failProtect = false;
    protection.failUnprotect = true;
    EXPECT_EQ(failureOf(config), "AWG secure storage unavailable");
}

// The profile application of the client with the test core: the device's private key reaches the
// core in its setup request only, never the configuration file.
TEST_F(AwgTest, TheCoreGetsThePrivateKeysBesideItsConfigurationFile) {
    constexpr qint64 AWG_PROFILE = 51;
    std::vector<Override> overrides = buildConfigOverrides(Config{});
    // The container reads the same database as the test application, so both work on one set of
    // stored profiles.
    overrides.push_back(overrideWithValue(databaseProvider, &testApp.context().database()));
    cells = std::make_unique<ProviderContainer>(std::move(overrides));
    ProviderContainer& container = *cells;
    // Holds the subscriptions until the test ends. As a local variable it is destroyed before the
    // container, which is a fixture member.
    std::vector<Subscription> kept;
    testApp.context().preferences().setVersion();
    testApp.attachShell(dialogs);
    kept.push_back(container.watch(appSettingProvider, [] {}));
    kept.push_back(container.watch(patchClashConfigProvider, [] {}));
    kept.push_back(container.watch(currentProfileIdProvider, [] {}));
    kept.push_back(container.watch(currentProfileProvider, [] {}));
    kept.push_back(container.watch(currentSetupStateProvider, [] {}));
    kept.push_back(container.watch(networkSettingProvider, [] {}));
    kept.push_back(container.watch(overrideDnsProvider, [] {}));
    AppController& app = testApp.context().enterControllers(container);
    // The core has to be attached and initialised before a profile is applied, since the setup
    // request goes to it.
    ASSERT_TRUE(testApp.startCoreAndWaitAttached());
    ASSERT_TRUE(runTask(testApp.context().core().init(1)));

    Json proxy = recipeProxy("W");
    // A JSON object is also a valid YAML flow mapping, so the dumped proxy can stand as a list
    // item without conversion.
    const QByteArray yaml = QByteArray("proxies:\n  - ") + QByteArray::fromStdString(proxy.dump()) +
                            "\nproxy-groups:\n  - {name: Proxy, type: select, proxies: [W]}\nrules:\n  - MATCH,Proxy\n";
    const QString file = testApp.context().paths().getProfilePath(QString::number(AWG_PROFILE));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(file).path()));
    QFile profileFile(file);
    ASSERT_TRUE(profileFile.open(QIODevice::WriteOnly));
    profileFile.write(yaml);
    // Closing flushes the file, so the application reads it complete.
    profileFile.close();
    Profile profile;
    profile.id = AWG_PROFILE;
    // Recipes are refused outside a gateway profile, hence the gateway address.
    profile.url = QStringLiteral("gateway://subscription");
    kept.push_back(container.watch(profilesStreamProvider, [] {}));
    container.notifier(profilesProvider);  // watches the stored profiles from now on
    ASSERT_TRUE(waitUntil([&] { return container.read(profilesStreamProvider).value.has_value(); }));
    // The profile is stored before it is selected, and the wait that follows makes sure the
    // selection resolves to it before it is applied.
    container.notifier(profilesProvider).put(profile);
    container.notifier(currentProfileIdProvider).setValue(AWG_PROFILE);
    ASSERT_TRUE(waitUntil([&] { return container.read(currentProfileProvider).has_value(); }));

    auto applying = launchTask(app.setup().applyProfile({.force = true}));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The application's clock moves only when the test moves it. Each poll adds 20 ms, so
            // delays inside the setup run out instead of blocking it.
            testApp.clock().advance(std::chrono::milliseconds(20));
            return applying.finished();
        },
        30s));
    ASSERT_FALSE(*applying.error);
    ASSERT_EQ(registrations().size(), 1);
    const Json state = testApp.core().state();
    ASSERT_TRUE(state.contains("setups") && !state["setups"].empty());
    // The last recorded setup is the one that this application caused.
    const Json keys = state["setups"].back()["awg-private-keys"];
    ASSERT_TRUE(keys.is_object() && keys.contains("W"));
    const std::string privateKey = keys["W"].get<std::string>();
    QFile written(QDir(testApp.context().paths().homeDirPath()).filePath(QStringLiteral("config.yaml")));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QByteArray config = written.readAll();
    // The file holds what the device was given, its public key and address, while the recipe and
    // the private key are both absent from it.
    EXPECT_TRUE(config.contains("x-vemra-awg-public-key"));
    EXPECT_TRUE(config.contains("10.8.0.2"));
    EXPECT_FALSE(config.contains("x-vemra-awg-device"));
    EXPECT_FALSE(config.contains(QByteArray::fromStdString(privateKey)));
}

}  // namespace awg_devices_test
