#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "app/app_context.h"
#include "controller/app_controller.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/test_app.h"

namespace {
using namespace std::chrono_literals;
}  // namespace

// The whole controller as the application makes it, over the test application: the real core
// controller and test core, real settings cells, preferences and database, and platform fakes:
// the shell's operations reach the groups that carry them, and the groups reach each other.
class AppControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        testApp.context().preferences().open();
        testApp.context().preferences().setVersion();
        testApp.attachShell(dialogs, &notices);
        watches.push_back(container.watch(backBlockProvider, [] {}));
        app = &testApp.context().enterControllers(container);
    }

    Mode mode() { return container.read(patchClashConfigProvider).mode; }

    FakeDialogService dialogs;
    QStringList notices;
    // The settings cells as the global state's init would hand them over; they outlive the
    // controller the test application owns.
    ProviderContainer container{buildConfigOverrides(Config{})};
    TestApp testApp;
    const QStringList& lines = testApp.logLines();
    std::vector<Subscription> watches;
    AppController* app = nullptr;
};

TEST_F(AppControllerTest, TheShellsTogglesReachTheirGroups) {
    ShellActions& shell = *app;
    container.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.mode = Mode::rule;
        return config;
    });
    shell.updateMode();
    EXPECT_EQ(mode(), Mode::global);
    shell.changeMode(Mode::direct);
    EXPECT_EQ(mode(), Mode::direct);

    shell.backBlock();
    EXPECT_TRUE(container.read(backBlockProvider));
    shell.unBackBlock();
    EXPECT_FALSE(container.read(backBlockProvider));
    EXPECT_FALSE(app->isAttach());
}

TEST_F(AppControllerTest, TheStartSwitchOpensTheConnectAttemptAndStartsThroughTheGate) {
    ASSERT_TRUE(app->connectFlow().isIdle());
    app->updateStart();
    EXPECT_FALSE(app->connectFlow().isIdle());
    EXPECT_TRUE(app->connectFlow().userInitiated());
    // The start went through the gate as a manual start of the safe start.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(lines.begin(), lines.end(), [](const QString& line) {
            return line.startsWith(QStringLiteral("[safe-start] begin: trigger=manual"));
        });
    })) << lines.join(u'\n').toStdString();
    EXPECT_EQ(app->safeStart().lastStartTrigger, StartTrigger::manual);
}
