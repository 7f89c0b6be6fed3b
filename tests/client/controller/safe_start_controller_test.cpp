/*
 * Runs the guarded start and stop of the proxy against a test core and reads the outcome from
 * stage logs, core request counts and provider state. A start passes an account check, then the
 * numbered stages up to the port probe, and is admitted or refused by an epoch that each stop
 * moves on. The account tests plug a recorded or a gateway-backed guard into the same start. Most
 * waits inside the code hang on a manual clock, so tests either let the fixture drive a task to
 * its end or launch it and advance the clock themselves.
 */
#include <gtest/gtest.h>

#include <QtCore/QScopeGuard>

#include "account/account_verdict.h"
#include "account/account_guard_runtime.h"
#include "account/session_limit_guard.h"
#include "app/app_context.h"
#include "l10n/app_localizations.h"
#include "platform/tun_device.h"
#include "telemetry/client_report_outbox.h"
#include "client/controller/safe_start_fixture.h"
#include "support/stored_reports.h"
#include "support/fake_dialog_service.h"

namespace {
// Takes nine seconds on the given clock, one more than the start is willing to wait, and would
// then report success.
QCoro::Task<bool> slowRefresh(Clock& clock) {
    co_await clock.sleepFor(std::chrono::seconds{9});
    co_return true;
}
}  // namespace

TEST_F(SafeStartTest, CleanManualStartOnTheTestCore) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    // Compares the whole list, so a missing, repeated or reordered stage fails the test. The
    // listeners come up before the port is probed, and the final handleStart follows only once the
    // port answers.
    EXPECT_EQ(stages(), (QStringList{"begin: trigger=manual", "core: core connected", "profile: profile ready",
                                     "setupConfig: config applied", "groups: groups ready (3)",
                                     "globalSync: global sync ok (alreadyInSync, mode=global)",
                                     "coreListener: core listeners started", "mixedPort: mixed port listening",
                                     "handleStart: handleStart done", "done: started: ready"}));
    EXPECT_EQ(logLines("[safe-start] mixedPort: listening (probe #1, ").size(), 1);
    EXPECT_EQ(safe->lastStartDetail, "started: ready");
    EXPECT_EQ(safe->lastStartTrigger, StartTrigger::manual);
    EXPECT_EQ(safe->startGeneration, 1);
    EXPECT_FALSE(global.bootStatusPending);
    EXPECT_TRUE(state.read(isStartProvider));
    EXPECT_FALSE(state.read(startTransactionProvider));
    EXPECT_TRUE(safe->startGate.startedThisEpoch());
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(flow.captured);
    // Looks at the real port and not only at the state: something is listening on it now.
    EXPECT_FALSE(port_probe::isPortFree(mixedPort));
}

TEST_F(SafeStartTest, TwoQuickClicksRunOneTransaction) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    // The first start is launched and left unfinished, so the second call meets it in flight and
    // returns at once without joining it. One begin line and one startListener request show that
    // only one transaction ran.
    auto first = launch(safe->safeStart(StartTrigger::manual));
    EXPECT_EQ(runTask(safe->safeStart(StartTrigger::manual)), StartOutcome::alreadyInFlight);
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }, 10s));
    EXPECT_EQ(first.value(), StartOutcome::started);
    EXPECT_EQ(logLines("[safe-start] begin:").size(), 1);
    EXPECT_EQ(requestCount("startListener"), 1u);
}

TEST_F(SafeStartTest, BootIntentWaitsForTheProfileFile) {
    setAutoRun(true);
    // An empty file does not count as a ready profile. The boot start is put off, its intent is
    // kept, and the epoch is not used up, which leaves room for the later automatic start.
    writeProfileFile(PROFILE_A, "");
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::boot)), StartOutcome::deferredNoProfile);
    EXPECT_TRUE(safe->hasPendingAutoConnect());
    EXPECT_FALSE(safe->startGate.startedThisEpoch());
    EXPECT_EQ(logLines("[safe-start] auto-connect intent recorded (profile not ready yet)").size(), 1);

    writeProfileFile(PROFILE_A, "proxies: []\n");
    // The stored intent starts a new transaction under its own trigger, and succeeding clears it.
    drive(safe->consumePendingAutoConnect(QStringLiteral("x")));
    EXPECT_EQ(logLines("[safe-start] consuming pending auto-connect (x)").size(), 1);
    EXPECT_EQ(safe->lastStartTrigger, StartTrigger::autoRunPending);
    EXPECT_TRUE(state.read(isStartProvider));
    EXPECT_FALSE(safe->hasPendingAutoConnect());

    safe->noteAutoConnectIntent(QStringLiteral("network back"));
    // An intent noted while already connected is dropped. The begin count stays at 2: the deferred
    // boot start and the consumed one.
    drive(safe->consumePendingAutoConnect(QStringLiteral("y")));
    EXPECT_EQ(logLines("[safe-start] auto-connect intent cancelled (already connected)").size(), 1);
    EXPECT_EQ(logLines("[safe-start] begin:").size(), 2);

    // The owner of a queued apply changed before its turn: nothing is applied.
    const int before = setups;
    // The predicate is asked when the queued apply gets its turn. A false answer gives a result
    // with an error text, and the unchanged setup count shows that the configuration did not reach
    // the core.
    const auto result = drive(safe->applyProfileCheckedSerial([] { return false; }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "profile owner changed before queued apply");
    EXPECT_EQ(setups, before);
}

TEST_F(SafeStartTest, MixedPortGate) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    // The listener opens 300 ms late, so the first probe finds the port closed and a later one
    // must succeed. The exact probe number is left open.
    setScenarioKey("listenerDelayMs", 300);
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    const auto late = logLines("[safe-start] mixedPort: listening (probe #");
    ASSERT_EQ(late.size(), 1);
    EXPECT_FALSE(late.first().startsWith("[safe-start] mixedPort: listening (probe #1,"));

    drive(safe->updateStatus(false));
    // The helper may raise a fatal failure, which by itself would only leave the helper; the macro
    // ends the test here as well.
    ASSERT_NO_FATAL_FAILURE(keepMixedPortClosed());
    // Cleared so that the log counts below belong to the next start alone.
    logs.clear();
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::failedMixedPort);
    EXPECT_EQ(logLines("[safe-start] mixedPort: NOT listening after ").size(), 1);
    EXPECT_TRUE(logLines("[safe-start] mixedPort: NOT listening after ").first().endsWith(" probe(s) / 12000ms deadline"));
    EXPECT_EQ(safe->lastStartDetail,
              "failedMixedPort: mixed port is not listening; listeners rolled back, system proxy stays off");
    EXPECT_EQ(requestCount("stopListener"), 2u);  // the user's stop, then the rollback
    EXPECT_FALSE(state.read(isStartProvider));

    // A stop while the gate waits cancels it.
    logs.clear();
    auto waiting = launch(safe->safeStart(StartTrigger::manual));
    // The stop has to land while the gate is probing, so the test first waits for the stage just
    // before it and then moves the clock by 240 ms.
    ASSERT_TRUE(waitUntil([&] { return !logLines("[safe-start] coreListener:").isEmpty(); }, 10s));
    clock.advance(240ms);
    safe->invalidateStartEpoch(QStringLiteral("stop requested (trigger=test)"));
    ASSERT_TRUE(waitUntil(
        [&] {
            // The waiting start sleeps on the manual clock, so time has to be pushed in small
            // steps between the checks or it would not wake.
            clock.advance(120ms);
            return waiting.finished();
        },
        10s));
    // A cancelled gate has the same outcome as one that ran into its deadline; only the log line
    // tells the two apart.
    EXPECT_EQ(waiting.value(), StartOutcome::failedMixedPort);
    EXPECT_EQ(logLines("[safe-start] mixedPort: cancelled after ").size(), 1);

    // System proxy off: no probe at all.
    setSystemProxy(false);
    logs.clear();
    // The port gate exists for the system proxy's sake. With that switched off the start succeeds
    // without waiting for the port.
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    EXPECT_EQ(logLines("[safe-start] mixedPort: system proxy disabled, port gate skipped").size(), 1);
    EXPECT_TRUE(logLines("[safe-start] mixedPort: listening").isEmpty());
}

TEST_F(SafeStartTest, AccountRefusals) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    configureSpeedup({{"enabled", true}});
    // The status line, as the window's status manager would show it.
    FakeDialogService dialogs;
    dialogs.navigator = true;
    QStringList statusLines;
    testApp.attachShell(dialogs, &statusLines);
    // The shell and the notifier point at dialogs and statusLines, which are locals, while the
    // global state outlives them. The guard is declared after both, so it runs before they are
    // destroyed, even when an assertion leaves the test early.
    const auto detach = qScopeGuard([this] {
        global.setNotifierSink({});
        global.attachShell(nullptr, nullptr);
    });
    auto recording = std::make_unique<RecordingAccountGuardEnv>(clock);
    // The reference is taken before ownership moves to the account. Moving a unique_ptr does not
    // move the object, so it stays valid as long as the account keeps the environment.
    RecordingAccountGuardEnv& world = *recording;
    account.install(std::move(recording), {});
    const AccountGuardReceipt exhausted = world.quota(100, 100);
    world.record(exhausted);

    // A sign-in change while the guard confirms.
    world.fetches.push_back({exhausted, false, [&world] { world.signInAs(42); }});
    // The scripted fetch signs in as 42 while it is being answered, so the receipt belongs to a
    // session that is no longer the current one. The start is refused as stale, and no status line
    // blames the account for it.
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::refusedAccount);
    EXPECT_EQ(logLines("[account] start refused: sessionChanged (trigger=manual)").size(), 1);
    EXPECT_EQ(flow.idleReasons, QStringList{"refused_stale"});
    EXPECT_TRUE(statusLines.isEmpty()) << statusLines.join(u'|').toStdString();

    // A confirmed refusal names the latched kind, and the status line says why; without an
    // account scope nothing latches.
    struct Case {
        bool scoped;
        QString reason;
        QString statusLine;
    };
    const Case cases[] = {
        {true, "account:quota_exhausted", "Not connected: your traffic is used up"},
        {false, "account:unusable", "Not connected: this account cannot be used right now"},
    };
    // Both cases are served the same exhausted receipt. With a scope the refusal can name the
    // used-up quota; without one it falls back to the general "unusable" reason and text.
    for (const Case& c : cases) {
        world.scoped = c.scoped;
        world.fetches.push_back({exhausted});
        statusLines.clear();
        EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::refusedAccount);
        EXPECT_EQ(flow.idleReasons.last(), c.reason);
        EXPECT_EQ(statusLines, QStringList{c.statusLine});
    }
    // The account check comes ahead of the transaction, so none of the three refusals logged a
    // begin line.
    EXPECT_EQ(logLines("[safe-start] begin:").size(), 0);
}

// The guard's runtime over the real gateway client signed in as user 42, stopping the tunnel
// that this safe start runs over the test core.
TEST_F(SafeStartTest, TheGuardStopsTheTunnelWhenNodesAreExhausted) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    testApp.context().preferences().open();
    ASSERT_TRUE(signInGateway(testApp.context().gateway(), 42));
    // The link's callbacks capture last and count by reference. The runtime is therefore
    // uninstalled at the end of the test, before these locals go away.
    std::optional<AccountGuardReceipt> last;
    qint64 count = 0;
    AccountGuardGatewayLink link = AccountGuardGatewayLink::unavailable();
    link.lastReceipt = [&last] { return last; };
    link.receiptCount = [&count] { return count; };
    // Not a coroutine itself: the 401 receipt and the count are set as soon as it is called, and
    // only then is a finished task returned. The inner lambda captures nothing, so its coroutine
    // needs nothing from the temporary lambda object.
    link.fetchSubscription = [&](bool) -> QCoro::Task<void> {
        last = AccountGuardReceipt{42, 401, std::nullopt, clock.nowMs(), std::nullopt};
        ++count;
        return []() -> QCoro::Task<void> { co_return; }();
    };
    // The hooks tie the guard to this very start: it reads the running state from the provider and
    // stops through updateStatus with the flag for a stop that is not the user's.
    AccountGuardRuntimeHooks hooks = installAccountUsabilityRuntime(
        account, RuntimeAccountGuardEnv::Services{
                     .gateway = testApp.context().gateway(),
                     .link = link,
                     .controller = {.isStart = [this] { return state.read(isStartProvider); },
                                    .stopNotByUser = [this] { return safe->updateStatus(false, false); }},
                     .outbox = testApp.context().outbox(),
                     .clock = clock,
                 });
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    ASSERT_TRUE(state.read(isStartProvider));
    const auto stopsBefore = requestCount("stopListener");

    // With nodes left, two 401 replies stop nothing.
    EXPECT_EQ(drive(account.onConnectionFailing(false)), false);
    // One failing connection leads to two fetches, so the 401 is confirmed by a second reply
    // before it is acted on.
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(state.read(isStartProvider));
    EXPECT_EQ(requestCount("stopListener"), stopsBefore);

    // After 180 seconds the same two replies come again, taking the count from 2 to 4. This time
    // the nodes are reported as exhausted, and that is what turns the confirmed 401 into a stop.
    clock.advance(180s);
    EXPECT_EQ(drive(account.onConnectionFailing(true)), true);
    EXPECT_EQ(count, 4);
    EXPECT_FALSE(state.read(isStartProvider));
    EXPECT_TRUE(core.waitForRequests("stopListener"));
    // The report is stored after the stop returns, so the outbox is polled before its last entry
    // is read.
    ASSERT_TRUE(waitUntil([&] { return !storedReports(testApp.context().preferences()).isEmpty(); }));
    const Json entry = storedReports(testApp.context().preferences()).last();
    EXPECT_EQ(reportText(entry, "step"), "acct_auto_stop");
    EXPECT_EQ(reportText(entry, "flow"), "account");
    EXPECT_EQ(reportText(entry, "outcome"), "ok");
    EXPECT_EQ(entry["detail"]["trigger"], "nodes_exhausted");
    EXPECT_EQ(entry["detail"]["stopped"], true);
    ASSERT_TRUE(account.promptRequest());
    EXPECT_EQ(account.promptRequest()->trigger, AccountPromptTrigger::autoStop);
    uninstallAccountUsabilityRuntime(hooks);
}

TEST_F(SafeStartTest, StaleSubscriptionRefreshGivesUpAfterEightSeconds) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    refresher = [this] { return slowRefresh(clock); };
    configureSpeedup({{"enabled", true}, {"rollout", 100}, {"core_retry", false}});
    // The refresh is only a help: when it overruns, the start goes on with the subscription it has
    // and still succeeds.
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    EXPECT_EQ(logLines("[connect-speedup] subscription older than 12h, refreshing before start").size(), 1);
    EXPECT_EQ(logLines("[connect-speedup] pre-start subscription refresh: not applied (stale=false)").size(), 1);
}

TEST_F(SafeStartTest, OneRepairRetryAfterAFailedStart) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    // The key "core_retry" is left out here and the retry still runs, so it is on by default; the
    // second half of the test has to switch it off explicitly.
    configureSpeedup({{"enabled", true}, {"rollout", 100}});
    ASSERT_NO_FATAL_FAILURE(keepMixedPortClosed());
    // The port stays closed, so both transactions wait out the gate's deadline of 12 seconds and
    // fail alike. That is why this call is allowed 60 s and the single one below 30 s.
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual), 60s), StartOutcome::failedMixedPort);
    EXPECT_EQ(logLines("[connect-speedup] start failed (failedMixedPort); restarting core before one retry").size(), 1);
    EXPECT_EQ(logLines("[safe-start] self-repair retry after failedMixedPort: failedMixedPort").size(), 1);
    EXPECT_EQ(logLines("[safe-start] begin:").size(), 2);
    EXPECT_GE(connects, 1);
    EXPECT_GE(inits, 1);
    // Both transactions end in a single idle report that carries the retry count 1, not in one
    // report per attempt.
    EXPECT_EQ(flow.idleRetries, std::vector<int>{1});
    EXPECT_EQ(flow.idleReasons, QStringList{"start_failed:failedMixedPort"});
    ASSERT_TRUE(safe->lastStartDetail);
    const QString firstDetail = "failedMixedPort: mixed port is not listening; listeners rolled back, system proxy stays off";
    // The first attempt's detail already begins with the outcome's name, and the outcome is put in
    // front again when the two are joined. The doubled "failedMixedPort: failedMixedPort:" is thus
    // part of the expected text.
    EXPECT_EQ(*safe->lastStartDetail, "failedMixedPort: " + firstDetail + " | retry: " + firstDetail);
    EXPECT_TRUE(safe->lastStartDetail->startsWith("failedMixedPort: failedMixedPort: mixed port"));
    EXPECT_EQ(flow.startErrCode, "start_failed_mixed_port");
    EXPECT_EQ(flow.startErrMsg, coreStartErrDetail(*safe->lastStartDetail));
    EXPECT_EQ(flow.coreStepFailures, 1);

    // "core_retry" off: one transaction.
    configureSpeedup({{"enabled", true}, {"rollout", 100}, {"core_retry", false}});
    logs.clear();
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual), 30s), StartOutcome::failedMixedPort);
    EXPECT_EQ(logLines("[safe-start] begin:").size(), 1);
}

TEST_F(SafeStartTest, StopClearsTheRunningState) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    // Non-zero totals are set first, so the zeros after the stop can only come from the reset.
    state.notifier(totalTrafficProvider).setValue(Traffic{5, 7});
    const int checkIp = state.read(checkIpNumProvider);
    const int idles = flow.idles;
    drive(safe->updateStatus(false));
    EXPECT_EQ(logLines("[safe-start] epoch → 1 (stop requested (trigger=manual), automatic blocked)").size(), 1);
    EXPECT_EQ(flow.idles, idles + 1);
    // The requests may reach the core after the stop has returned, hence the wait instead of a
    // plain count.
    EXPECT_TRUE(core.waitForRequests("stopListener"));
    EXPECT_TRUE(core.waitForRequests("resetTraffic"));
    EXPECT_TRUE(state.read(trafficsProvider)->isEmpty());
    EXPECT_EQ(state.read(totalTrafficProvider), (Traffic{0, 0}));
    EXPECT_EQ(state.read(runTimeProvider), std::nullopt);
    EXPECT_EQ(state.read(checkIpNumProvider), checkIp + 1);
    EXPECT_EQ(safe->lastStopReason, SessionStopReason::user);
    // After the user's stop an automatic trigger such as the network is refused, because the epoch
    // opened by that stop is blocked for it. A manual start is still let through, as the port gate
    // test relies on.
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::network)), StartOutcome::refusedEpochConsumed);
}

TEST_F(SafeStartTest, SessionLimitStopWithASilentCore) {
    writeProfileFile(PROFILE_A, "proxies: []\n");
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    // The core receives closeConnections but gives no answer. The stop must log that and carry on
    // to its verdict and the traffic reset instead of hanging on it.
    setScenarioKey("methods", {{"closeConnections", {{"silent", true}}}});
    const auto verdict = drive(safe->stopTunnel(SessionStopReason::sessionLimit));
    ASSERT_TRUE(verdict);
    EXPECT_EQ(logLines("[session-limit] closeConnections failed: ").size(), 1);
    EXPECT_EQ(logLines("[safe-start] epoch → 1 (stop requested (trigger=session_limit), automatic blocked)").size(), 1);
    EXPECT_TRUE(core.waitForRequests("resetTraffic"));

    // With verify and TUN on: a start while the adapter is still there cancels the verdict.
    setScenarioKey("methods", TestCore::Json::object());
    // A manual start is admitted although the session-limit stop has blocked automatic ones.
    EXPECT_EQ(drive(safe->safeStart(StartTrigger::manual)), StartOutcome::started);
    kept.push_back(state.watch(realTunEnableProvider, [] {}));
    state.notifier(realTunEnableProvider).setValue(true);
    // The fake interface list keeps showing the TUN adapter, so the check for its removal cannot
    // finish by itself and the verdict stays open.
    interfaces.interfaces = {{QString::fromLatin1(TUN_DEVICE_NAME), {QHostAddress(QStringLiteral("198.18.0.1"))}}};
    auto stopping = launch(safe->stopTunnel(SessionStopReason::sessionLimit, std::nullopt, std::nullopt, true));
    // The first resetTraffic came from the earlier stop, so the second one marks that this stop
    // has passed its requests and is now verifying.
    ASSERT_TRUE(waitUntil([&] { return core.requests("resetTraffic").size() >= 2; }, 10s));
    ++safe->startGeneration;  // a start was admitted meanwhile
    ASSERT_TRUE(waitUntil(
        [&] {
            // The verification waits on the manual clock, so it notices the changed generation
            // only as time is advanced.
            clock.advance(150ms);
            return stopping.finished();
        },
        10s));
    EXPECT_TRUE(stopping.value().cancelled);
    // The cancelled verdict still reports the adapter as present, which was its last finding, and
    // it is logged as a warning.
    EXPECT_EQ(stopping.value().tun, true);
    EXPECT_EQ(levelOf("[session-limit] stop verdict: TunnelStopVerdict(ack="), LogLevel::warning);
    EXPECT_TRUE(logLines("[session-limit] stop verdict: ").last().endsWith(", cancelled)"));
}
