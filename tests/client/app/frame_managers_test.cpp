// The managers the frame wraps around the navigator over the test application: none of the
// entered client's before entry, all of them after and through a sign-out, and the lifecycle
// manager turning lifecycle, brightness and cell changes into the controller's work.

#include "boot_fixture.h"
#include "connect/win_connect_speedup.h"
#include "models/config.h"
#include "platform/fake/fake_connectivity_monitor.h"
#include "platform/fake/fake_system_appearance.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "platform/fake/fake_tray_host.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/network_detection.h"
#include "shell/app_sidebar_model.h"
#include "shell/app_state_manager.h"
#include "providers/state/view_state_cells.h"
#include "common/enum_names.h"

namespace boot_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
constexpr auto MANAGERS_FRAME = milliseconds(16);

class FrameManagersTest : public BootTest {
protected:
    ProviderContainer& cells() { return *app.context().global().container(); }
    void enterSignedIn() {
        ASSERT_NO_FATAL_FAILURE(storeSession(false));
        ASSERT_NO_FATAL_FAILURE(runEntry());
        ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return state().screen() == QStringLiteral("home"); }, MANAGERS_FRAME))
            << app.logLines().join(u'\n').toStdString();
    }
};

TEST_F(FrameManagersTest, EnteringAddsEveryManagerLayerInOrderAndASignOutRemovesNone) {
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    ASSERT_NO_FATAL_FAILURE(runEntry());
    // Before entry no manager is in the frame (the screens' own layers are not drawn here).
    EXPECT_EQ(app.context().frameLayers(), QStringList());
    EXPECT_EQ(app.context().tray(), nullptr);
    EXPECT_EQ(app.context().appStateManager(), nullptr);
    EXPECT_TRUE(app.fakes().trayHost->icon.isEmpty());
    EXPECT_FALSE(app.fakes().systemProxySettings->methods().contains(QStringLiteral("StopProxy")));
    app.fakes().connectivityMonitor->report({Connectivity::wifi});
    EXPECT_EQ(state().networkType(), QStringLiteral("unknown"));

    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return state().screen() == QStringLiteral("home"); }, MANAGERS_FRAME))
        << app.logLines().join(u'\n').toStdString();
    // Entered: every manager this client has, in the frame's order (the theme manager comes
    // with the screen kit, which no screen here registers).
    const QStringList entered{QStringLiteral("StatusManager"),   QStringLiteral("WindowManager"),
                              QStringLiteral("TrayManager"),     QStringLiteral("HotKeyManager"),
                              QStringLiteral("ProxyManager"),    QStringLiteral("ConnectFlowManager"),
                              QStringLiteral("AppStateManager"),
                              QStringLiteral("CoreManager"),     QStringLiteral("ConnectivityManager")};
    EXPECT_EQ(app.context().frameLayers(), entered);
    // The proxy guard applied the stopped state; the connectivity watch reaches the gate.
    EXPECT_TRUE(app.fakes().systemProxySettings->methods().contains(QStringLiteral("StopProxy")));
    app.fakes().connectivityMonitor->report({Connectivity::wifi});
    EXPECT_EQ(state().networkType(), QStringLiteral("wifi"));
    EXPECT_EQ(app.context().speedup().network(), QStringLiteral("wifi")) << "the speed-up names networks by it";
    EXPECT_NE(app.context().statusManager(), nullptr);

    AppStateManager* lifecycle = app.context().appStateManager();
    cells().notifier(authTokenProvider).setValue(std::nullopt);
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
    EXPECT_EQ(app.context().frameLayers(), entered);
    EXPECT_EQ(app.context().appStateManager(), lifecycle);
    EXPECT_NE(app.context().trayManager(), nullptr);
}

TEST_F(FrameManagersTest, TheLifecycleManagerTurnsLifecycleBrightnessAndSettingsIntoTheControllersWork) {
    ASSERT_NO_FATAL_FAILURE(enterSignedIn());
    AppLifecycleSource& lifecycle = app.context().lifecycle();

    // Resumed: logged, and after the frame an IP check when none is held or loading.
    cells().notifier(networkDetectionProvider).setValue(NetworkDetectionState{.isLoading = false});
    const int checks = cells().read(checkIpNumProvider);
    emit lifecycle.stateChanged(AppLifecycleState::resumed);
    EXPECT_TRUE(logged(QStringLiteral("AppLifecycleState.resumed")));
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return cells().read(checkIpNumProvider) == checks + 1; }, MANAGERS_FRAME));
    // Loading: no further check.
    cells().notifier(networkDetectionProvider).setValue(NetworkDetectionState{.isLoading = true});
    emit lifecycle.stateChanged(AppLifecycleState::resumed);
    EXPECT_FALSE(advanceUntil(milliseconds(500), [&] { return cells().read(checkIpNumProvider) > checks + 1; }, MANAGERS_FRAME));
    emit lifecycle.stateChanged(AppLifecycleState::paused);
    EXPECT_TRUE(logged(QStringLiteral("AppLifecycleState.paused")));

    // The desktop's appearance flipped: the cell follows after the next frame.
    const Brightness flipped =
        cells().read(systemBrightnessProvider) == Brightness::light ? Brightness::dark : Brightness::light;
    app.fakes().systemAppearance->systemBrightness = flipped;
    emit lifecycle.brightnessChanged();
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return cells().read(systemBrightnessProvider) == flipped; }, MANAGERS_FRAME));

    // Three setting changes in quick succession end in one save of the last.
    for (const bool on : {true, false, true}) {
        AppSettingProps settings = cells().read(appSettingProvider);
        settings.showLabel = on;
        cells().notifier(appSettingProvider).setValue(settings);
        clock().advance(milliseconds(100));
    }
    const auto saved = [&] {
        const std::optional<QString> text = app.context().preferences().getString(QStringLiteral("config"));
        return text && Config::fromJson(Json::parse(text->toStdString())).appSettingProps.showLabel;
    };
    ASSERT_TRUE(advanceUntil(seconds(2), saved, milliseconds(100)));
}

TEST_F(FrameManagersTest, TheSideBarFollowsTheNavigationStateAndKeepsTheSideWidth) {
    ASSERT_NO_FATAL_FAILURE(enterSignedIn());
    auto& sidebar = *qobject_cast<AppSidebarModel*>(state().sidebar());
    cells().notifier(sideWidthProvider).setValue(0);

    // Mobile: the child alone, the side width untouched.
    cells().notifier(viewSizeProvider).setValue(ViewSize{500, 700});
    ASSERT_FALSE(sidebar.showSidebar());
    sidebar.childLaidOut(500);
    advanceUntil(milliseconds(100), [] { return false; }, MANAGERS_FRAME);
    EXPECT_EQ(cells().read(sideWidthProvider), 0);

    // Wider: a destination per navigation item, the selected one the current index.
    cells().notifier(viewSizeProvider).setValue(ViewSize{1000, 700});
    ASSERT_TRUE(sidebar.showSidebar());
    const NavigationState navigation = cells().read(navigationStateProvider);
    const QVariantList destinations = sidebar.destinations();
    ASSERT_EQ(destinations.size(), qsizetype(navigation.navigationItems.size()));
    EXPECT_EQ(destinations.first().toMap().value(QStringLiteral("label")).toString(),
              enumNameText(navigation.navigationItems.front().label));
    EXPECT_EQ(sidebar.currentIndex(), navigation.currentIndex);

    // Choosing the last destination goes to its page.
    sidebar.choose(int(destinations.size()) - 1);
    ASSERT_TRUE(advanceUntil(seconds(1), [&] {
        return cells().read(navigationStateProvider).pageLabel == navigation.navigationItems.back().label;
    }, MANAGERS_FRAME));
    EXPECT_EQ(sidebar.currentIndex(), int(destinations.size()) - 1);

    // The menu button flips the labels and nothing else of the configuration.
    Config before = cells().read(configProvider);
    sidebar.toggleLabels();
    Config after = cells().read(configProvider);
    EXPECT_NE(after.appSettingProps.showLabel, before.appSettingProps.showLabel);
    after.appSettingProps.showLabel = before.appSettingProps.showLabel;
    EXPECT_EQ(after, before);
    EXPECT_EQ(sidebar.showLabel(), !before.appSettingProps.showLabel);

    // One frame after a layout: the view's width minus the page area's.
    sidebar.childLaidOut(920);
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return cells().read(sideWidthProvider) == 80; }, MANAGERS_FRAME));
}

}  // namespace
}  // namespace boot_test
