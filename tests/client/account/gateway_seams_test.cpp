/*
 * Checks three places where the gateway client feeds the application's controller: recovery of an
 * interrupted subscription, the rules of a built configuration, and the membership state. The
 * fixture opens the preferences, makes the controllers, points the gateway at the started test
 * backend and selects one gateway profile, in that order. Each test then calls the controller or
 * signs in as a guest, and reads the outcome from the container, the disk or the membership state.
 */
#include <gtest/gtest.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>

#include "account/membership_state.h"
#include "app/app_context.h"
#include "controller/app_controller.h"
#include "gateway/gateway_client.h"
#include "gateway/gateway_direct_rules.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/test_app.h"

namespace gateway_seams_test {

constexpr qint64 SEAM_PROFILE = 41;

// The controller the application makes, over the test application and its gateway client: the
// seams the client fills for the controller's groups.
class GatewaySeamsTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp.context().preferences().open();
        testApp.context().preferences().setVersion();
        testApp.attachShell(dialogs);
        // The callbacks are empty because the tests read the values themselves; the subscriptions
        // are stored so that both providers stay watched until the fixture goes.
        kept.push_back(container.watch(currentProfileIdProvider, [] {}));
        kept.push_back(container.watch(currentProfileProvider, [] {}));
        app = &testApp.context().enterControllers(container);

        testApp.pointGatewayAtBackend(TestApp::GatewayLists::authAndControl);

        Profile profile;
        profile.id = SEAM_PROFILE;
        profile.url = QStringLiteral("gateway://subscription");
        container.notifier(profilesProvider).setAndReorder({profile});
        container.notifier(currentProfileIdProvider).setValue(SEAM_PROFILE);
        // The current profile is waited for rather than read at once, so no test starts before the
        // container has worked it out from the list and the id set above.
        ASSERT_TRUE(waitUntil([&] { return container.read(currentProfileProvider).has_value(); }));
    }

    GatewayClient& gateway() { return testApp.context().gateway(); }
    QString journalPath() {
        return testApp.context().paths().getProfilePath(QString::number(SEAM_PROFILE)) + QStringLiteral(".remote-refresh.json");
    }
    // A journal another account left behind.
    void writeForeignJournal() {
        // The journal must agree with itself: "previous" is the base64 of the bytes "old", and
        // previous_sha256 is the hex digest of those same bytes.
        const auto hex = [](const QByteArray& b) { return QCryptographicHash::hash(b, QCryptographicHash::Sha256).toHex(); };
        QDir().mkpath(QFileInfo(journalPath()).path());
        QFile file(journalPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(QByteArray(R"({"version":1,"owner":"8","previous":")") + QByteArray("old").toBase64() +
                   R"(","previous_sha256":")" + hex("old") + R"(","candidate_sha256":")" + hex("new") + "\"}");
    }

    // Members are destroyed in reverse order, so the subscriptions go first, then testApp, and the
    // container they refer to after both.
    FakeDialogService dialogs;
    ProviderContainer container{buildConfigOverrides(Config{})};
    TestApp testApp{TestApp::Backend::started};
    std::vector<Subscription> kept;
    AppController* app = nullptr;
};

TEST_F(GatewaySeamsTest, AnInterruptedSubscriptionIsRecoveredOnlyForASignedInAccount) {
    writeForeignJournal();
    // Without a sign-in the recovery still reports success but leaves the journal on disk for a
    // later run.
    ASSERT_TRUE(runTask(app->init()._recoverInterruptedSubscription()));
    EXPECT_TRUE(QFile::exists(journalPath()));

    ASSERT_TRUE(runTask(gateway().guest(), std::chrono::seconds(20)).value_or(GwAuthResult{}).success);
    ASSERT_TRUE(runTask(app->init()._recoverInterruptedSubscription()));
    // Once a guest is signed in, the journal of owner 8 is removed and the profile it belonged to
    // is no longer the current one.
    EXPECT_FALSE(QFile::exists(journalPath()));
    EXPECT_EQ(container.read(currentProfileIdProvider), std::nullopt);
}

TEST_F(GatewaySeamsTest, TheProfileSetupPutsThePoolsDirectRulesFirst) {
    const QStringList direct = gatewayDirectRules(gateway().pool());
    ASSERT_FALSE(direct.isEmpty());
    SetupState state;
    state.profileId = SEAM_PROFILE;
    // No core runs: its configuration read gives up on the manual clock and answers an empty map.
    auto building = launchTask(app->setup().getProfile(container.read(patchClashConfigProvider), state));
    ASSERT_TRUE(waitUntil(
        [&] {
            // Time on the manual clock moves only here, one second per poll, so the waits inside
            // getProfile run out without real waiting.
            testApp.clock().advance(std::chrono::seconds(1));
            return building.finished();
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(building.result->has_value()) << (*building.error ? "failed" : "");
    const Json rules = (**building.result)["rules"];
    // The size is checked before indexing. Further rules may follow, but the direct ones must fill
    // the first places in their own order.
    ASSERT_GE(rules.size(), size_t(direct.size()));
    for (qsizetype i = 0; i < direct.size(); ++i) {
        EXPECT_EQ(rules[size_t(i)], direct[i].toStdString());
    }
}

TEST_F(GatewaySeamsTest, MembershipFollowsTheEntitlementsOfTheSignedInAccount) {
    MembershipState& membership = testApp.context().membershipState();
    EXPECT_EQ(membership.scope(), std::nullopt);
    // The answer is set before the sign-in, because the sign-in alone must make the membership
    // state fetch; the test never asks for a refresh.
    testApp.backend()->gateway().setAnswer(
        "/entitlements",
        test_backend::SigningGateway::Answer{R"({"code":0,"msg":"ok","data":{"membership":{"state":"member"}}})"});

    ASSERT_TRUE(runTask(gateway().guest(), std::chrono::seconds(20)).value_or(GwAuthResult{}).success);
    ASSERT_TRUE(waitUntil([&] { return membership.status() == MembershipStatus::member; }, std::chrono::seconds(20)));
    EXPECT_EQ(membership.scope(), QStringLiteral("vemra:%1").arg(gateway().uid()));
}

}  // namespace gateway_seams_test
