// The region gate of the root application over the test application: the test back end's region
// decisions through the real gateway client, the manual clock for the recheck timer and the
// fake connectivity monitor for network changes.

#include "boot_fixture.h"
#include "app/frame_view_model.h"
#include "pages/region_unavailable/region_unavailable_view_model.h"
#include "platform/fake/fake_connectivity_monitor.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"

namespace boot_test {
namespace {

using std::chrono::seconds;
constexpr auto REGION_FRAME = std::chrono::milliseconds(16);
// Must match the client's own text: if that were reworded, the expectations that no check started
// would hold for nothing, and just the started + 1 count below would fail.
const QString REGION_CHECK_STARTED = QStringLiteral("region gate: check started");

class RegionGateTest : public BootTest {
protected:
    // Stores the session before the test body, which sets the region answer and then boots.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(storeSession(false)); }

    ProviderContainer& cells() { return *app.context().global().container(); }
    GatewayClient& gateway() { return app.context().gateway(); }
    // "/config" with a region block (none: no block).
    void region(const std::optional<Json>& block) {
        Json data{{"guest_mode", false}};
        if (block) {
            data["region_access"] = *block;
        }
        test_backend::SigningGateway::Answer answer{
            .body = QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump())};
        backendGateway().setAnswer("/config", answer);
    }
    // Without an argument the block leaves out recheck_after_s, so the client has to supply its
    // own delay.
    static Json deny(std::optional<int> recheck = std::nullopt) {
        Json block{{"verdict", "deny"}, {"observed_country", "DE"}, {"checked_at_ms", 1}};
        if (recheck) {
            block["recheck_after_s"] = *recheck;
        }
        return block;
    }
    static Json allow() { return Json{{"verdict", "allow"}, {"checked_at_ms", 1}}; }
    // The "/config" answer must be set before this call, because the boot runs its region check
    // here. A failed assertion leaves just this helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void bootUntilSettled() {
        ASSERT_NO_FATAL_FAILURE(runEntry());
        ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return !state().booting() && !state().regionChecking(); }, REGION_FRAME))
            << app.logLines().join(u'\n').toStdString();
    }
    // Being connected is expressed by a run time being present; disconnecting clears it.
    void connect(bool on) { cells().notifier(runTimeProvider).setValue(on ? std::optional<qint64>(1) : std::nullopt); }
    bool homeShown() { return state().screen() == QStringLiteral("home"); }
    bool regionShown() { return state().screen() == QStringLiteral("regionUnavailable"); }
};

// A denied boot stops short of the core: nothing is attached and there is no core container until
// the recheck is allowed, after which exactly one attach has happened.
TEST_F(RegionGateTest, ADeniedStartShowsTheViewRechecksUnderANewEpochAfterTheDelayAndEntersOnceAllowed) {
    region(deny(120));
    ASSERT_NO_FATAL_FAILURE(bootUntilSettled());
    EXPECT_TRUE(regionShown());
    EXPECT_EQ(attaches, 0);
    EXPECT_EQ(app.context().coreContainer(), nullptr);
    EXPECT_TRUE(state().regionRecheckArmed());
    const QString title = state().frame().regionUnavailable().title();
    EXPECT_TRUE(title.endsWith(QStringLiteral("DE)"))) << title.toStdString();

    // Swapped while the recheck timer is pending, so the same "/config" request is allowed next
    // time.
    region(allow());
    const qint64 generation = gateway().regionGeneration();
    // Checks the client starts: the back end may still be receiving the raced legs of the last one.
    const int checks = countOf(REGION_CHECK_STARTED);
    // With a delay of 120 s, 119 s in one-second steps must start no check; the 5 s window after
    // it covers the moment the timer fires.
    EXPECT_FALSE(advanceUntil(seconds(119), [&] { return countOf(REGION_CHECK_STARTED) > checks; }, seconds(1)));
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return homeShown(); }, REGION_FRAME)) << app.logLines().join(u'\n').toStdString();
    EXPECT_GT(gateway().regionGeneration(), generation);
    EXPECT_EQ(attaches, 1);
    EXPECT_FALSE(state().regionRecheckArmed());
}

TEST_F(RegionGateTest, ADenialWithoutADelayRechecksAfterFiveMinutesAndAFailedCheckLetsTheUserIn) {
    region(deny());
    ASSERT_NO_FATAL_FAILURE(bootUntilSettled());
    ASSERT_TRUE(regionShown());
    // The block named no delay, so the decision itself carries 300 s; the wait below stops at 299
    // s to stay short of it.
    EXPECT_EQ(state().regionDecision()->recheckAfterS, 300);
    const int checks = countOf(REGION_CHECK_STARTED);
    EXPECT_FALSE(advanceUntil(seconds(299), [&] { return countOf(REGION_CHECK_STARTED) > checks; }, seconds(1)));

    // The next check fails: the fallback lets the user in and arms nothing.
    backendGateway().setAnswer("/config", {.body = R"({"code":5000,"msg":"down","data":null})"});
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return homeShown(); }, REGION_FRAME)) << app.logLines().join(u'\n').toStdString();
    // A failed check yields a verdict of its own rather than a denial, which is why home is shown
    // and no recheck is armed.
    EXPECT_EQ(state().regionDecision()->verdict, QStringLiteral("unknown"));
    EXPECT_FALSE(state().regionRecheckArmed());
    EXPECT_EQ(attaches, 1);
}

TEST_F(RegionGateTest, OneCheckRunsAtATimeAndARetryWhileConnectedDoesNothing) {
    region(deny(60));
    ASSERT_NO_FATAL_FAILURE(bootUntilSettled());
    ASSERT_TRUE(regionShown());
    const int started = countOf(REGION_CHECK_STARTED);

    // A check in flight: a second one joins it and a retry returns at once.
    auto first = launchTask(state()._regionBootAllowed());
    // The check is marked as running as soon as the task is launched, before any waiting; the
    // retry and the second call below rely on that.
    ASSERT_TRUE(state().regionChecking());
    const qint64 generation = gateway().regionGeneration();
    auto retry = launchTask(state()._retryRegionAccess());
    EXPECT_TRUE(retry.finished());
    // An unchanged generation shows that the retry did not begin a new epoch under the check in
    // flight.
    EXPECT_EQ(gateway().regionGeneration(), generation);
    auto joined = launchTask(state()._regionBootAllowed());
    ASSERT_TRUE(waitUntil([&] { return first.finished() && joined.finished(); }, 10s));
    EXPECT_FALSE(first.value());
    EXPECT_FALSE(joined.value());
    EXPECT_FALSE(state().regionChecking());
    // Two callers but one start: the joined call gets the first one's denial instead of asking
    // again.
    EXPECT_EQ(countOf(REGION_CHECK_STARTED), started + 1);
    EXPECT_TRUE(regionShown());
    EXPECT_TRUE(state().regionRecheckArmed());

    // The gate is still denied here, so the connection alone is what turns the retry away: it ends
    // at once, with no check and the same epoch.
    connect(true);
    auto connectedRetry = launchTask(state()._retryRegionAccess());
    EXPECT_TRUE(connectedRetry.finished());
    EXPECT_FALSE(state().regionChecking());
    EXPECT_EQ(gateway().regionGeneration(), generation);
    connect(false);
}

TEST_F(RegionGateTest, ADenialMidSessionIsIgnoredWhileConnectedAndOtherwiseReplacesHomeUntilAllowed) {
    region(allow());
    ASSERT_NO_FATAL_FAILURE(bootUntilSettled());
    ASSERT_TRUE(homeShown());
    // This denial arrives in a heartbeat's answer, while "/config" keeps allowing; that is what
    // lets the later retry succeed.
    const test_backend::SigningGateway::Answer refused{
        .body = R"({"code":45101,"msg":"region","data":{"verdict":"deny","observed_country":"DE","recheck_after_s":90}})"};

    connect(true);
    backendGateway().queueAnswer("/heartbeat", refused);
    ASSERT_TRUE(runTask(gateway().heartbeat(Json::object()), 10s));
    EXPECT_TRUE(homeShown());
    EXPECT_FALSE(state().regionRecheckArmed());

    // The same refusal is queued again with the connection gone, so the different outcome comes
    // from the connection state alone.
    connect(false);
    backendGateway().queueAnswer("/heartbeat", refused);
    ASSERT_TRUE(runTask(gateway().heartbeat(Json::object()), 10s));
    EXPECT_TRUE(regionShown());
    EXPECT_TRUE(state().regionRecheckArmed());

    // The refusal asked for a recheck after 90 s, but home must be back within 5 s, so it is the
    // retry and not the timer that brings it.
    state().retryRegionAccess();
    ASSERT_TRUE(advanceUntil(seconds(5), [&] { return homeShown(); }, REGION_FRAME)) << app.logLines().join(u'\n').toStdString();
    // Still the one attach from boot: returning home from a denial in mid-session does not attach
    // again.
    EXPECT_EQ(attaches, 1);
    EXPECT_FALSE(state().regionRecheckArmed());
}

TEST_F(RegionGateTest, ANetworkChangeStartsANewEpochOnlyWhenItsNonVpnKindsChange) {
    region(allow());
    ASSERT_NO_FATAL_FAILURE(bootUntilSettled());
    ASSERT_NE(app.context().connectivityManager(), nullptr);
    FakeConnectivityMonitor& monitor = *app.fakes().connectivityMonitor;
    using C = Connectivity;
    // One monitor report and the state expected after it; rotates tells whether the region
    // generation must grow.
    struct Step {
        ConnectivityReport report;
        bool rotates;
        QString key;
        QString type;
    };
    // The steps build on each other. VPN is dropped from the key, so VPN with wifi stays "wifi",
    // and VPN alone leaves no kind and keeps the previous key. Adding wifi to ethernet changes the
    // key to "ethernet,wifi" and rotates, although the type stays "ethernet".
    const Step steps[] = {
        {{C::wifi}, false, QStringLiteral("wifi"), QStringLiteral("wifi")},  // the first only stores its key
        {{C::vpn, C::wifi}, false, QStringLiteral("wifi"), QStringLiteral("wifi")},
        {{C::vpn}, false, QStringLiteral("wifi"), QStringLiteral("wifi")},
        {{C::ethernet}, true, QStringLiteral("ethernet"), QStringLiteral("ethernet")},
        {{C::ethernet, C::wifi}, true, QStringLiteral("ethernet,wifi"), QStringLiteral("ethernet")},
    };
    const int checks = countOf(REGION_CHECK_STARTED);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.key.toStdString());
        // Read again for each step, so that a rotation in an earlier step does not count for this
        // one.
        const qint64 generation = gateway().regionGeneration();
        monitor.report(step.report);
        // Checked straight after the report with no waiting, so the change has to be handled
        // within the report call.
        EXPECT_EQ(gateway().regionGeneration() > generation, step.rotates);
        EXPECT_EQ(state().regionNetworkKey(), step.key);
        EXPECT_EQ(state().networkType(), step.type);
    }
    // A new epoch alone asks nothing.
    EXPECT_FALSE(state().regionChecking());
    EXPECT_EQ(countOf(REGION_CHECK_STARTED), checks);
}

}  // namespace
}  // namespace boot_test
