/*
 * Drives the common, state and log operations over real cells and a manual clock, with stubs in
 * place of the parts that would start the proxy or change its mode. A test sets cells or global
 * state, calls one operation, and compares the cells, the connect flow or the recorded calls. The
 * log tests need no core, so they use a lighter fixture with a fake file dialog.
 */
#include "controller/common_controller_ext.h"

#include <QtCore/QFile>

#include "client/core/core_controller_fixture.h"
#include "system/connectivity.h"
#include "config/encode_tasks.h"
#include "common/utils_ext.h"
#include "connect/connect_flow.h"
#include "controller/logs_controller_ext.h"
#include "controller/state_controller_ext.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"
#include "support/group_stubs.h"
#include "support/picker_rig.h"

namespace {

// The common, state and log operations over the core controller of CoreControllerTest (the test
// core is started only where a test reads from it), with the start/stop and mode operations
// recorded.
class CommonOperationsTest : public CoreControllerTest {
protected:
    void SetUp() override {
        CoreControllerTest::SetUp();
        // The hooks append each call, so a test can compare the order and number of calls as well
        // as the last value.
        proxySwitch.onUpdateStatus = [this](bool start) {
            statusCalls.push_back(start);
            return group_stubs::nothing();
        };
        setup.onChangeMode = [this](Mode mode) { modeCalls.push_back(mode); };
        common = std::make_unique<CommonControllerExt>(*controller, state, global, clock, flow, setup);
        common->bindSwitch(proxySwitch);
    }

    void TearDown() override {
        // Released before the base fixture's teardown, because it was built over that fixture's
        // controller.
        common.reset();
        CoreControllerTest::TearDown();
    }

    void setPatch(Mode mode, bool tun = false) {
        state.notifier(patchClashConfigProvider).update([mode, tun](ClashConfig patch) {
            patch.mode = mode;
            patch.tun.enable = tun;
            return patch;
        });
    }
    void setRunning(bool running) {
        state.notifier(runTimeProvider).setValue(running ? std::optional<qint64>(1000) : std::nullopt);
    }

    ProviderContainer state;
    // The inner lambda is called at once and captures nothing, so the coroutine it returns does
    // not depend on a closure that has already been destroyed.
    GlobalState global{clock, [] { return []() -> QCoro::Task<bool> { co_return true; }(); }};
    ConnectFlow flow{clock};
    StubProfileApplication setup;
    StubProxySwitch proxySwitch;
    std::vector<bool> statusCalls;
    std::vector<Mode> modeCalls;
    std::unique_ptr<CommonControllerExt> common;
};

TEST_F(CommonOperationsTest, TheHotKeyTogglesRuleAndGlobalAndLeavesDirectForRule) {
    const std::pair<Mode, Mode> cases[] = {{Mode::rule, Mode::global}, {Mode::global, Mode::rule}, {Mode::direct, Mode::rule}};
    for (const auto& [from, to] : cases) {
        setPatch(from);
        // Emptied for each case, so the comparison below also proves that the toggle asked for
        // exactly one mode.
        modeCalls.clear();
        common->updateMode();
        EXPECT_EQ(modeCalls, std::vector<Mode>{to}) << enumText(from).toStdString();
    }
}

TEST_F(CommonOperationsTest, AConnectClickOpensOneUserRoundOnlyWhenNothingElseRuns) {
    setPatch(Mode::rule, true);
    common->captureConnectClick();
    // The second click must not open another round: the round number stays at 1. The tun flag set
    // above is what shows as the enhanced state.
    common->captureConnectClick();
    EXPECT_TRUE(flow.clickCaptured);
    EXPECT_EQ(flow.round(), 1);
    EXPECT_TRUE(flow.state().enhanced);
    EXPECT_TRUE(flow.userInitiated());

    const std::pair<const char*, std::function<void()>> blockers[] = {
        {"running", [&] { setRunning(true); }},
        {"start body", [&] { state.notifier(startTransactionProvider).setValue(true); }},
        {"exiting", [&] { global.isExiting = true; }},
    };
    for (const auto& [name, block] : blockers) {
        // Undoes the round and the blocker of the pass before, so that each case has a single
        // reason to ignore the click. Without this a later blocker could pass merely because an
        // earlier one still held.
        flow.markIdle();
        setRunning(false);
        state.notifier(startTransactionProvider).setValue(false);
        global.isExiting = false;
        block();
        common->captureConnectClick();
        EXPECT_TRUE(flow.isIdle()) << name;
        EXPECT_FALSE(flow.clickCaptured) << name;
    }
}

TEST_F(CommonOperationsTest, TheTrayToggleStartsWithACapturedClickOrStops) {
    common->updateStart();
    EXPECT_EQ(statusCalls, std::vector<bool>{true});
    EXPECT_TRUE(flow.clickCaptured);

    flow.markIdle();
    // The stub only records the start and leaves the run time alone, so the running state is set
    // by hand before the second toggle.
    setRunning(true);
    common->updateStart();
    EXPECT_EQ(statusCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(flow.isIdle());
}

TEST_F(CommonOperationsTest, RunTimeCountsWholeMillisecondsSinceTheStartAndEndsWithTheStop) {
    clock.advance(std::chrono::microseconds{400});  // the start lies inside a millisecond
    ASSERT_TRUE(runTask(global.handleStart({})));
    // The start lies at 0.4 ms and the reading at 0.4 + 1500.7 = 1501.1 ms. Cutting both to whole
    // milliseconds first gives 1501 - 0 = 1501, whereas cutting the difference of 1500.7 would
    // give 1500.
    clock.advance(std::chrono::microseconds{1'500'700});
    common->updateRunTime();
    EXPECT_EQ(state.read(runTimeProvider), std::optional<qint64>(1501));
    EXPECT_TRUE(state.read(isStartProvider));

    ASSERT_TRUE(runTask(global.handleStop()));
    // With the start gone, the same call clears the cell instead of writing zero, which would
    // still read as running.
    common->updateRunTime();
    EXPECT_EQ(state.read(runTimeProvider), std::nullopt);
}

TEST_F(CommonOperationsTest, TrafficAppendsASampleAndSetsTheTotalsWithTheStatisticsChoice) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    state.notifier(appSettingProvider).update([](AppSettingProps props) {
        props.onlyStatisticsProxy = true;
        return props;
    });
    // A non-zero total is put in first, so the zeros expected below prove that the core's answer
    // replaced it.
    state.notifier(totalTrafficProvider).setValue(Traffic{5, 5});
    // Two rounds show that samples are appended, not replaced, and that each round asks the core
    // for the total once.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(runTask(common->updateTraffic()));
    }
    EXPECT_EQ(state.read(trafficsProvider)->size(), 2);
    EXPECT_EQ(state.read(totalTrafficProvider), (Traffic{0, 0}));
    const auto requests = core.requests("getTotalTraffic");
    ASSERT_EQ(requests.size(), 2);
    // The request carries the statistics setting itself as its argument.
    EXPECT_EQ(requests[0].value("data", TestCore::Json()), TestCore::Json(true));
}

TEST_F(CommonOperationsTest, PagesAndBackBlock) {
    common->toProfiles();
    EXPECT_EQ(state.read(currentPageLabelProvider), PageLabel::profiles);
    BackBlockControllExt back(state);
    back.backBlock();
    EXPECT_TRUE(state.read(backBlockProvider));
    back.unBackBlock();
    EXPECT_FALSE(state.read(backBlockProvider));
}

TEST_F(CommonOperationsTest, TheUserAgentIsTheGlobalOneUnlessItIsBlank) {
    global.setPackageInfo(PackageInfo{QStringLiteral("Vemra"), QStringLiteral("vemra"), QStringLiteral("1.2.3"), QStringLiteral("7")});
    StateControllerExt accessors(state, global);
    const QString fallback = PackageInfoExtension::ua(QStringLiteral("1.2.3"));
    // A missing value and one of blanks alone both fall back to the package's user agent; a real
    // value is used with its outer spaces cut off.
    const std::pair<std::optional<QString>, QString> cases[] = {
        {std::nullopt, fallback},
        {QStringLiteral("   "), fallback},
        {QStringLiteral(" Custom/1 "), QStringLiteral("Custom/1")},
    };
    for (const auto& [ua, expected] : cases) {
        state.notifier(patchClashConfigProvider).update([globalUa = ua](ClashConfig patch) {
            patch.globalUa = globalUa;
            return patch;
        });
        EXPECT_EQ(accessors.ua(), expected);
    }
}

// Log operations on their own, with the file dialog answered from a queue that the test fills.
class LogsOperationsTest : public ::testing::Test {
protected:
    // Adds `count` entries "0", "1", … through the operation.
    void addEntries(int count) {
        for (int i = 0; i < count; ++i) {
            logs.addLog(Log{LogLevel::info, QString::number(i), QStringLiteral("2025-01-01 00:00:00")});
        }
    }

    ManualClock clock;
    ProviderContainer state;
    PickerRig files;
    // Refers into the rig, which therefore has to be declared first.
    FakeDialogService& dialogs = files.dialogs;
    LogsControllerExt logs{state, files.paths, files.picker, clock};
};

TEST_F(LogsOperationsTest, TheLatestThousandAreKeptAndExportedToTheChosenPlace) {
    // Of the entries "0" to "1199" the oldest 200 are dropped, so the list begins at "200".
    addEntries(1200);
    const QList<Log> kept = state.read(logsProvider)->list();
    ASSERT_EQ(kept.size(), 1000);
    EXPECT_EQ(kept.front().payload, QStringLiteral("200"));

    const QString chosen = files.root.filePath(QStringLiteral("exported.log"));
    dialogs.answers.push_back(chosen);
    EXPECT_EQ(runTask(logs.exportLogs()), std::optional<bool>(true));
    EXPECT_EQ(dialogs.asked.size(), 1);
    // The manual clock stands still during the export, so the file name computed here equals the
    // one that was offered.
    EXPECT_TRUE(dialogs.asked.front().endsWith(u' ' + UtilsExt::logFile(clock)));
    QFile file(chosen);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is compared with the encoding of the kept entries alone; the dropped ones must not
    // appear in it.
    EXPECT_EQ(QString::fromUtf8(file.readAll()), encodeLogs(std::vector<Log>(kept.begin(), kept.end())));
}

TEST_F(LogsOperationsTest, ACancelledExportAnswersFalse) {
    // No answer is queued, which the fake dialog treats as a cancel. The result is an optional
    // holding false, which differs from an empty one.
    addEntries(3);
    EXPECT_EQ(runTask(logs.exportLogs()), std::optional<bool>(false));
    EXPECT_EQ(dialogs.asked.size(), 1);
}

}  // namespace
