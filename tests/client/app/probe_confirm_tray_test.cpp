/*
 * Checks that the tray's status source signals a change of probe confirmation or of the connect
 * flow, and that its getters already hold the new state by then. The fixture enters the client
 * once per test; each test then drives the real ProbeConfirm or ConnectFlow and counts signals.
 * Counts are read straight after each call with no event loop run, so delivery has to be
 * synchronous.
 */
#include <gtest/gtest.h>

#include "app/app_context.h"
#include "connect/connect_flow.h"
#include "models/config.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "selection/probe_confirm.h"
#include "shell/tray_status.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/test_app.h"

namespace {

Json reply(Json block) { return Json{{"configs", {{"probe_confirm", std::move(block)}}}}; }

// The client entered over the test application, and the tray's status source.
class TrayStatusTest : public ::testing::Test {
protected:
    TrayStatusTest() {
        testApp.context().preferences().open();
        testApp.context().preferences().setVersion();
        testApp.attachShell(dialogs);
        testApp.context().enterControllers(container);
    }

    // Declared before testApp, which is attached to it: members are destroyed in reverse order, so
    // testApp goes first.
    FakeDialogService dialogs;
    // Outlives the controller the test application owns.
    ProviderContainer container{buildConfigOverrides(Config{})};
    TestApp testApp;
};

TEST_F(TrayStatusTest, TheTrayHearsOfEachFlipOfTheActiveStateAndOfNothingElse) {
    TrayStatusSource& status = *testApp.context().trayStatus();
    int changes = 0;
    QObject::connect(&status, &TrayStatusSource::probeConfirmChanged, [&changes] { ++changes; });

    ProbeConfirm& probeConfirm = testApp.context().probeConfirm();
    probeConfirm.setInstallIdSource([] { return QStringLiteral("a1b2c3"); });
    EXPECT_FALSE(status.probeConfirmActive());

    probeConfirm.ingestConfig(reply({{"enabled", true}, {"rollout", 100}}));
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(status.probeConfirmActive());

    // The block differs from the last one only by "race", so the active state stays true and the
    // count stays at 1.
    probeConfirm.ingestConfig(reply({{"enabled", true}, {"rollout", 100}, {"race", 2}}));
    EXPECT_EQ(changes, 1);

    // A reply with no "configs" at all turns the active state off, which is the second flip.
    probeConfirm.ingestConfig(Json::object());
    EXPECT_EQ(changes, 2);
    EXPECT_FALSE(status.probeConfirmActive());
}

TEST_F(TrayStatusTest, TheTrayHearsEveryStateOfTheConnectFlowWithItsSwitch) {
    TrayStatusSource& status = *testApp.context().trayStatus();
    int changes = 0;
    QObject::connect(&status, &TrayStatusSource::connectFlowChanged, [&changes] { ++changes; });
    ConnectFlow& flow = testApp.context().connectFlow();
    ASSERT_NE(testApp.context().connectFlowManager(), nullptr) << "entering the client makes the manager";

    // Phase and switch change together but give one signal; markIdle() likewise resets both with
    // one, taking the count from 1 to 2.
    flow.begin(false, false, false, ConnectSwitchInfo{QStringLiteral("A"), QStringLiteral("B"), true});
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(status.connectFlowPhase(), ConnectFlowPhase::checking);
    EXPECT_TRUE(status.switchingNode());
    flow.markIdle();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(status.connectFlowPhase(), ConnectFlowPhase::idle);
    EXPECT_FALSE(status.switchingNode());
}

}  // namespace
