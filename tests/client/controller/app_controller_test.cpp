#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "backup_world.h"
#include "client/core/core_controller_fixture.h"
#include "shell/auto_launch.h"
#include "common/debouncer.h"
#include "shell/link_manager.h"
#include "shell/picker.h"
#include "common/snowflake.h"
#include "controller/app_controller.h"
#include "models/profile_downloader.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_process_exit.h"
#include "platform/fake/fake_startup_entries.h"
#include "platform/fake/fake_system_appearance.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "system/connectivity.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/global_state.h"
#include "support/fake_dialog_service.h"
#include "support/fake_window_rig.h"
#include "support/recording_log_sink.h"

namespace {
using namespace std::chrono_literals;
}  // namespace

// The whole controller over the real core controller and test core, real settings cells,
// preferences and database, and platform fakes: the shell's operations reach the groups that
// carry them, and the groups reach each other.
class AppControllerTest : public CoreControllerTest {
protected:
    void SetUp() override {
        CoreControllerTest::SetUp();
        world = std::make_unique<BackupWorld>(clock, *controller, Config{});
        global.attachShell(&dialogs, &world->texts);
        global.setNotifierSink([this](const QString& text) { notices << text; });
        watches.push_back(world->container.watch(backBlockProvider, [] {}));
        app = std::make_unique<AppController>(AppController::Services{
            .clock = clock,
            .paths = world->paths,
            .preferences = world->preferences,
            .secureStore = world->secureStore,
            .database = world->database,
            .core = *controller,
            .container = world->container,
            .global = global,
            .texts = world->texts,
            .records = world->records,
            .ids = ids,
            .debouncer = debouncer,
            .picker = picker,
            .profiles = ProfileServices{world->paths, downloader, *controller, clock},
            .system = helperStatus.system,
            .windows = helperStatus.windows,
            .interfaces = interfaces,
            .appearance = appearance,
            .systemProxy = &proxy,
            .links = links,
            .window = rig.window,
            .autoLaunch = autoLaunch,
            .process = exits,
            .log = log,
            .afterFrame = {},
            .isForeground = [] { return true; },
            .environment = {},
            .dpiTrialPeer = {},
        });
    }

    void TearDown() override {
        app.reset();
        watches.clear();
        world.reset();
        CoreControllerTest::TearDown();
    }

    Mode mode() { return world->container.read(patchClashConfigProvider).mode; }

    std::unique_ptr<BackupWorld> world;
    RecordingLogSink log;
    const QStringList& lines = log.lines;
    GlobalState global{clock, []() -> QCoro::Task<bool> { co_return true; }};
    FakeDialogService dialogs;
    QStringList notices;
    std::vector<Subscription> watches;
    Snowflake ids{clock};
    Debouncer debouncer{clock};
    AppLocalizations texts;
    Picker picker{dialogs, paths, texts};
    NetworkProfileDownloader downloader{PackageInfoExtension::ua(QStringLiteral("1.0.0"))};
    FakeNetworkInterfaces interfaces;
    FakeSystemAppearance appearance;
    FakeSystemProxySettings proxy;
    FakeWindowRig rig;
    LinkManager links{rig.links, rig.log};
    FakeStartupEntries entries;
    AutoLaunch autoLaunch{entries, QStringLiteral("/opt/vemra/VemraClient")};
    FakeProcessExit exits;
    std::unique_ptr<AppController> app;
};

TEST_F(AppControllerTest, TheShellsTogglesReachTheirGroups) {
    ShellActions& shell = *app;
    world->container.notifier(patchClashConfigProvider).update([](ClashConfig config) {
        config.mode = Mode::rule;
        return config;
    });
    shell.updateMode();
    EXPECT_EQ(mode(), Mode::global);
    shell.changeMode(Mode::direct);
    EXPECT_EQ(mode(), Mode::direct);

    shell.backBlock();
    EXPECT_TRUE(world->container.read(backBlockProvider));
    shell.unBackBlock();
    EXPECT_FALSE(world->container.read(backBlockProvider));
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
