// The root application's boot over the test application and the test back end: guest entry,
// stored sessions, entering the client, the bootstrap fetch, revocation, the wiring and the
// start-up clean-up of a stale system proxy.

#include <QtNetwork/QTcpServer>

#include "boot_fixture.h"
#include "account/update_checker.h"
#include "app/bootstrap_fetch.h"
#include "app/boot_warmups.h"
#include "controller/app_controller.h"
#include "controller/safe_start_controller_ext.h"
#include "app/session_guard_shell.h"
#include "core/core_service.h"
#include "models/app_settings.h"
#include "models/config.h"
#include "platform/fake/fake_native_window.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "providers/app_cells.h"
#include "providers/auth.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"

namespace boot_test {
namespace {

using test_backend::Delivery;
using test_backend::Reply;
using test_backend::Rule;

// The clock step for boots that are driven frame by frame; a span of five seconds takes at most
// 313 such steps.
constexpr auto FRAME = std::chrono::milliseconds(16);

// Rules on the back end match the full path, so the gateway's base path goes in front: "/guest"
// becomes BASE_PATH followed by "/guest".
QByteArray apiPath(const char* path) { return QByteArray(test_backend::SigningGateway::BASE_PATH) + path; }

// Adds to the boot fixture the helpers that store a session, drive the boot to a chosen point and
// read its log. What a test stores or configures must be in place before bootUntil() or
// bootToEnd(), since these run the entry.
class ApplicationStateTest : public BootTest {
protected:
    ProviderContainer& cells() { return *app.context().global().container(); }
    // The fake window's visibility is an optional; a window never told to show or hide counts as
    // not shown.
    bool windowShown() { return app.fakes().nativeWindow->visible.value_or(false); }
    // Runs the entry and lets the boot step go until `predicate` holds, the manual clock moving
    // one frame at a time up to `span`.
    void bootUntil(const std::function<bool()>& predicate, Micros span = std::chrono::seconds(5)) {
        // A fatal assertion returns only from the function it stands in, so each nested helper
        // call is wrapped to stop the caller too. The same holds for the wrapped calls in the
        // tests.
        ASSERT_NO_FATAL_FAILURE(runEntry());
        ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
        ASSERT_TRUE(advanceUntil(span, predicate, FRAME)) << app.logLines().join(u'\n').toStdString();
    }
    void bootToEnd() {
        // The entry and its application are tested before state() is used, for the predicate may
        // be asked before they exist. The end of booting is reached on the sign-in screen as well
        // as on home, so callers still check which one they got.
        ASSERT_NO_FATAL_FAILURE(bootUntil([&] { return entry && entry->application() && !state().booting(); }));
    }
    // A stored account session and a stored configuration with `autoCheck`, then the boot
    // until the client is entered.
    void enterWithAutoCheck(bool autoCheck) {
        // Session, version and configuration are all written before the boot starts, because the
        // boot is what reads them.
        ASSERT_NO_FATAL_FAILURE(storeSession(false));
        Config config;
        config.appSettingProps.autoCheckUpdate = autoCheck;
        // The store of this version, so the start reads the configuration as it stands.
        app.context().preferences().setVersion();
        ASSERT_EQ(runTask(app.context().preferences().saveConfig(config)), std::optional(true));
        ASSERT_NO_FATAL_FAILURE(bootToEnd());
        ASSERT_TRUE(state().appReady());
        ASSERT_TRUE(logged(QStringLiteral("_initApp: appReady=true, entering home")));
        EXPECT_EQ(cells().read(appSettingProvider).autoCheckUpdate, autoCheck);
    }
    // The lines of the boot, in order, each found after the one before.
    void expectInOrder(const QStringList& prefixes) {
        qsizetype from = 0;
        for (const QString& prefix : prefixes) {
            qsizetype at = -1;
            const QStringList& lines = app.logLines();
            for (qsizetype i = from; i < lines.size(); ++i) {
                if (lines.at(i).startsWith(prefix)) {
                    at = i;
                    break;
                }
            }
            EXPECT_GE(at, 0) << "missing in order: " << prefix.toStdString() << "\n" << lines.join(u'\n').toStdString();
            // A missing prefix is reported but leaves the position alone, so the prefixes after it
            // are still looked for from the same place.
            from = at < 0 ? from : at + 1;
        }
    }
    // A valid endpoint refresh, so the boot's rescue succeeds.
    void answerEndpointRefresh() {
        // One endpoint serves both the "auth" and the "control" list, so whichever the refreshed
        // list is asked for leads back to the test gateway.
        const Json endpoint = app.backendEndpoint({.host = QString::fromLatin1(GATEWAY_HOST)});
        const Json data{{"endpoints", {{"auth", {endpoint}}, {"control", {endpoint}}}}, {"list_version", "v2"}};
        backendGateway().setAnswer("/endpoints",
                                   {QByteArray::fromStdString(Json{{"code", 0}, {"msg", "ok"}, {"data", data}}.dump())});
    }
};

TEST_F(ApplicationStateTest, GuestModeOnEntersAGuestAndWarmsAFreshGuestsNodesAfterTheSubscription) {
    guestMode(true);
    // Served, so the warm-up follows the fetch itself and never waits out the fallback's rounds.
    backendGateway().setSubscription(test_backend::SigningGateway::Subscription{.yaml = subscriptionYaml({QStringLiteral("A")})});
    bool enteredBeforeTray = false;
    // The closure holds the coroutine's captures, not the coroutine itself, so it has to stay
    // alive until the attach has ended.
    auto attachSeam = [this, &enteredBeforeTray]() -> QCoro::Task<void> {
        ++attaches;
        // Nothing of the entered client exists while the controller attaches.
        enteredBeforeTray = app.context().tray() == nullptr && app.context().trayManager() == nullptr &&
                            app.context().coreContainer() == nullptr && app.context().connectivityManager() == nullptr;
        co_return;
    };
    realAttach = true;  // the fixture's seam is replaced below
    BootSeams s = seams();
    s.attach = attachSeam;
    // The entry is made and launched by hand here, as the replaced attach step must be in the
    // seams before the entry is built.
    entry = makeEntry(s);
    auto running = launchTask(entry->main(arguments));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 20s));
    // The warm-up comes after the entry's main has finished, so the clock has to be moved on for
    // it separately.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(5), [&] { return warmUps > 0; }, FRAME))
        << app.logLines().join(u'\n').toStdString();

    // Reading the log in order proves the sequence: not logged in, guest made, attach, home, and
    // only then the subscription.
    expectInOrder({QStringLiteral("startup: isLoggedIn=false"), QStringLiteral("guest mode: silent provision ok uid=1000 fresh=true"),
                   QStringLiteral("_initApp: begin attach"), QStringLiteral("_initApp: appReady=true, entering home"),
                   QStringLiteral("subscription url acquired: ok(len=22)")});
    EXPECT_TRUE(enteredBeforeTray);
    EXPECT_EQ(attaches, 1);
    EXPECT_TRUE(state().appReady());
    EXPECT_EQ(state().screen(), QStringLiteral("home"));
    EXPECT_EQ(cells().read(authTokenProvider), std::optional(QStringLiteral("gw-session")));
    EXPECT_TRUE(windowShown());
    EXPECT_NE(app.context().tray(), nullptr);
    EXPECT_NE(app.context().coreContainer(), nullptr);
    EXPECT_NE(app.context().trayManager(), nullptr);
    EXPECT_GE(heartbeats, 1);  // the beat on entering
    // Entering both sends a beat and arms the timer for the later ones.
    EXPECT_TRUE(state().heartbeatArmed());
    // The warm-up runs once, for the fresh guest only.
    EXPECT_FALSE(advanceUntil(std::chrono::seconds(1), [&] { return warmUps > 1; }, FRAME));
}

TEST_F(ApplicationStateTest, GuestModeOffShowsTheWindowAndTheSignInScreen) {
    // Guest mode is not switched on here, so the boot must end at the sign-in screen without one
    // call to "/guest", without attaching and without making the tray.
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    EXPECT_TRUE(logged(QStringLiteral("startup: isLoggedIn=false")));
    EXPECT_EQ(callsTo("/guest"), 0);
    EXPECT_FALSE(state().appReady());
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
    EXPECT_TRUE(windowShown());
    EXPECT_EQ(attaches, 0);
    EXPECT_EQ(app.context().tray(), nullptr);
}

TEST_F(ApplicationStateTest, ARefusedGuestRequestRunsOneRescueAndOneMoreRequestThenSignIn) {
    guestMode(true);
    answerEndpointRefresh();
    // The rule is not limited to one use, so the request after the successful rescue is refused
    // too. That gives exactly two calls and then the sign-in screen, not a loop of rescues.
    app.backend()->addRule(Rule{.match = {.path = apiPath("/guest")}, .reply = Reply::status(503, "busy")});
    ASSERT_NO_FATAL_FAILURE(bootUntil([&] { return entry && entry->application() && !state().booting(); },
                                      std::chrono::seconds(25)));
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("guest mode: provision exception ")));
    EXPECT_EQ(countOf(QStringLiteral("boot self-heal: gateway request failed on startup, running fallback rescue…")), 1);
    EXPECT_TRUE(logged(QStringLiteral("boot self-heal: rescue ok → retry")));
    EXPECT_EQ(callsTo("/guest"), 2);
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
    EXPECT_TRUE(windowShown());
}

TEST_F(ApplicationStateTest, AHangingGuestRequestGivesTheSignInScreenAtTwentyFiveSeconds) {
    guestMode(true);
    app.backend()->addRule(Rule{.match = {.path = apiPath("/guest")}, .delivery = Delivery{.hang = true}});
    ASSERT_NO_FATAL_FAILURE(runEntry());
    // Waits until the request has really reached the back end, so the time measured from here is
    // that of the hanging request and not of the start-up before it.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(2), [&] { return callsTo("/guest") == 1; }, FRAME));
    const MonoTime asked = clock().monotonic();
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(26), [&] { return !state().booting(); }, std::chrono::milliseconds(250)));
    // The bounds leave room on both sides of 25 s: the wait may have begun shortly before the
    // request was seen, and the clock moves in steps of 250 ms, so the end can be noticed a step
    // late.
    EXPECT_GE(clock().monotonic() - asked, std::chrono::seconds(24));
    EXPECT_LE(clock().monotonic() - asked, std::chrono::milliseconds(25'500));
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
    EXPECT_TRUE(windowShown());
}

TEST_F(ApplicationStateTest, AStoredGuestSessionEndsWhenGuestModeIsNowOff) {
    // The flag marks the stored session as a guest's; with guest mode off, that is what makes the
    // boot end it.
    ASSERT_NO_FATAL_FAILURE(storeSession(true));
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    EXPECT_TRUE(logged(QStringLiteral("startup: isLoggedIn=true")));
    EXPECT_TRUE(logged(QStringLiteral("guest mode disabled (this session is guest) → logout to login")));
    EXPECT_FALSE(app.context().gateway().hasSession());
    EXPECT_EQ(cells().read(authTokenProvider), std::nullopt);
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
    EXPECT_FALSE(state().appReady());
    EXPECT_TRUE(windowShown());
}

TEST_F(ApplicationStateTest, AGuestEndCheckOverTwentySecondsKeepsTheSessionAndEnters) {
    ASSERT_NO_FATAL_FAILURE(storeSession(true));
    // With "/config" hanging, the boot cannot learn that guest mode is off. It must then keep the
    // session, as the missing logout line below confirms.
    app.backend()->addRule(Rule{.match = {.path = apiPath("/config")}, .delivery = Delivery{.hang = true}});
    // The region gate's own check of the hanging "/config" then fails and lets the user in.
    ASSERT_NO_FATAL_FAILURE(bootUntil([&] { return entry && entry->application() && state().appReady(); },
                                      std::chrono::seconds(120)));
    EXPECT_TRUE(app.context().gateway().hasSession());
    EXPECT_EQ(state().screen(), QStringLiteral("home"));
    EXPECT_FALSE(logged(QStringLiteral("guest mode disabled (this session is guest) → logout to login")));
}

TEST_F(ApplicationStateTest, AStoredAccountSessionEntersAtOnce) {
    // The flag is false for an account session, so guest mode being off does not end it and the
    // boot goes straight on to attach and home.
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    EXPECT_TRUE(state().appReady());
    EXPECT_EQ(state().screen(), QStringLiteral("home"));
    EXPECT_EQ(attaches, 1);
}

// Entering with the stored "Auto check updates" switch off starts no start-up update check;
// on, it starts one.
TEST_F(ApplicationStateTest, AStoredAutoCheckOffStartsNoUpdateCheckOnEntering) {
    ASSERT_NO_FATAL_FAILURE(enterWithAutoCheck(false));
    // The switch was stored before the boot, so this also shows that the stored configuration is
    // read before the start-up check is decided.
    EXPECT_FALSE(app.context().updateChecker().checkedAtStartup());
}

TEST_F(ApplicationStateTest, AStoredAutoCheckOnStartsTheUpdateCheckOnEntering) {
    ASSERT_NO_FATAL_FAILURE(enterWithAutoCheck(true));
    EXPECT_TRUE(app.context().updateChecker().checkedAtStartup());
}

TEST_F(ApplicationStateTest, AFailingBootStepIsLoggedAndTheWindowShows) {
    // The failure is raised in the analytics step, so although guest mode is on, the boot never
    // becomes ready and falls back to the sign-in screen with the window shown.
    analytics.firstOpenFails = true;
    guestMode(true);
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("startup init exception: first open refused")));
    // The line goes on with the stack of the step that threw, its breaks escaped: one line.
    const qsizetype line = indexOfLine(QStringLiteral("startup init exception: first open refused"));
    ASSERT_GE(line, 0);
    // Keeps everything behind the first "first open refused", up to the end of the log. The search
    // for the function name is therefore cut at 4000 characters, near the start of the trace.
    const QString trace = app.logLines().mid(line).join(u'\n').section(QStringLiteral("first open refused"), 1);
    // The doubled backslash stands for the two characters backslash and n, so this passes only if
    // the line break was written escaped.
    EXPECT_TRUE(trace.startsWith(QStringLiteral("\\n0# "))) << trace.left(400).toStdString();
    EXPECT_TRUE(trace.left(4000).contains(QStringLiteral("BootAnalytics::trackFirstOpen"))) << trace.left(4000).toStdString();
    EXPECT_TRUE(windowShown());
    EXPECT_FALSE(state().appReady());
    EXPECT_EQ(state().screen(), QStringLiteral("signIn"));
}

TEST_F(ApplicationStateTest, AnAttachOverFortySecondsEntersHomeAndGoesOn) {
    guestMode(true);
    // The attach step now waits on attachGate, which stays closed until the end of the test.
    holdAttach = true;
    ASSERT_NO_FATAL_FAILURE(bootUntil([&] { return logged(QStringLiteral("_initApp: begin attach")); }));
    // The second call below means something only while the first attach is still running.
    ASSERT_TRUE(state().attaching());
    // A second entry while the first attaches.
    ASSERT_TRUE(runTask(state()._initApp()));
    EXPECT_TRUE(logged(QStringLiteral("_initApp: attach in progress, skip duplicate call")));

    // One second more than the 40 s limit, in steps of 250 ms, is enough to see the time-out
    // happen.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(41), [&] { return state().appReady(); }, std::chrono::milliseconds(250)));
    EXPECT_TRUE(logged(QStringLiteral("_initApp: attach timeout (40s), entering home anyway, retry connect manually")));
    EXPECT_FALSE(logged(QStringLiteral("_initApp: attach done")));
    EXPECT_EQ(state().screen(), QStringLiteral("home"));
    EXPECT_FALSE(state().attaching());
    EXPECT_FALSE(attachGate.isCompleted());  // the attach goes on
    EXPECT_EQ(attaches, 1);
    // Opened at the end so that the attach still waiting on it can finish.
    attachGate.complete();
}

TEST_F(ApplicationStateTest, WithoutADialogHostTheEntryWaitsForTheNextFrame) {
    dialogs.navigator = false;
    guestMode(true);
    const QString nullLine = QStringLiteral("_initApp: navigator context is null");
    ASSERT_NO_FATAL_FAILURE(bootUntil([&] { return countOf(nullLine) >= 1; }));
    // A second line shows that the entry tries again on a later frame instead of giving up after
    // the first. No attach may start until a dialog host is there.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(1), [&] { return countOf(nullLine) >= 2; }, FRAME));
    EXPECT_EQ(attaches, 0);
    dialogs.navigator = true;
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(2), [&] { return state().appReady(); }, FRAME));
    EXPECT_EQ(attaches, 1);
}

TEST_F(ApplicationStateTest, AfterTheRealAttachARevokedDeviceSignsOutOnceAndSigningInOnlyMarksEntered) {
    guestMode(true);
    realAttach = true;
    // The predicate waits for both the end of the attach and readiness, since a slow attach can
    // let the client enter before it is done.
    ASSERT_NO_FATAL_FAILURE(bootUntil(
        [&] { return entry && entry->application() && logged(QStringLiteral("_initApp: attach done")) && state().appReady(); },
        std::chrono::seconds(60)));
    AppController& controller = *app.context().controller();
    ASSERT_TRUE(controller.isAttach());
    // The bootstrap asks for the subscription once.
    EXPECT_TRUE(advanceUntil(std::chrono::seconds(5),
                             [&] { return countOf(QStringLiteral("subscription url acquired: ok(len=22)")) == 1; }, FRAME));

    // Two calls answered 4002: one forced sign-out, one notice; the client stays entered.
    backendGateway().setAnswer("/usage", {R"({"code":4002,"msg":"device revoked","data":null})"});
    // The answers themselves do not matter; each call only has to carry code 4002 back. The second
    // must add neither a sign-out nor a notice, which the counts below hold to one.
    runTask(app.context().gateway().usageApi().usage(), 10s);
    runTask(app.context().gateway().usageApi().usage(), 10s);
    ASSERT_TRUE(waitUntil([&] { return state().screen() == QStringLiteral("signIn"); }, 10s));
    EXPECT_EQ(countOf(QStringLiteral("device kicked (4002): clear session and go to login")), 1);
    EXPECT_FALSE(state().heartbeatArmed());
    EXPECT_FALSE(app.context().gateway().hasSession());
    ASSERT_EQ(dialogs.toasts.size(), 1u);
    EXPECT_EQ(dialogs.toasts.front().text, QStringLiteral("Signed in on another device. Please log in again."));
    // The client stays ready although the sign-in screen is up. That is why the next sign-in has
    // nothing to attach and only changes the screen.
    EXPECT_TRUE(state().appReady());
    EXPECT_NE(app.context().tray(), nullptr);

    // Signing in again only marks the client entered: no attach, no bootstrap fetch, one beat.
    const auto entered = runTask(app.context().gateway().guest(), 10s);
    ASSERT_TRUE(entered && entered->success);
    // Beats were sent before the sign-out too, so the new one is recognised by the count rising
    // above this value.
    const int beats = heartbeats;
    // Called directly, after the gateway already has its session, since the line it logs reports
    // both the token and the gateway as signed in.
    state()._handleLoginSuccess();
    ASSERT_TRUE(waitUntil([&] { return state().screen() == QStringLiteral("home"); }, 10s));
    EXPECT_TRUE(logged(QStringLiteral("login-success callback: token=true, gwLoggedIn=true")));
    EXPECT_TRUE(waitUntil([&] { return heartbeats > beats; }));
    // Still one each, as before the sign-out: signing in again repeated neither the attach nor the
    // fetch.
    EXPECT_EQ(countOf(QStringLiteral("_initApp: begin attach")), 1);
    EXPECT_EQ(countOf(QStringLiteral("subscription url acquired: ok(len=22)")), 1);

    // The tear-down destroys the core, then exits.
    ASSERT_TRUE(app.context().coreService().isCompleted());
    ASSERT_TRUE(runTask(state().dispose(), 30s));
    EXPECT_EQ(exits, 1);
    // The exit seam notes whether the core was already stopped when it was called, which makes the
    // order visible and not just the two events.
    EXPECT_TRUE(coreStoppedAtExit);
}

// Starts each test outside the client but with a gateway session, so _bootstrapFetch() can be
// called by itself, without a fetch begun by entering running beside it.
class BootstrapTest : public ApplicationStateTest {
protected:
    // Booted to the sign-in screen, then signed in as a guest without entering: the bootstrap's
    // user information renews that guest once, through "/guest".
    void SetUp() override {
        // A fatal failure in SetUp makes the framework skip the test body, so the tests may rely
        // on the session being there.
        ASSERT_NO_FATAL_FAILURE(bootToEnd());
        const auto entered = runTask(app.context().gateway().guest(), 10s);
        ASSERT_TRUE(entered && entered->success);
    }
    void setGroups(std::vector<Group> groups) { cells().notifier(groupsProvider).setValue(std::move(groups)); }
    bool fetching() { return cells().read(bootstrapFetchingProvider); }
    bool failed() { return cells().read(bootstrapFailedProvider); }
};

TEST_F(BootstrapTest, CachedGroupsLeaveTheBootstrapCellsAlone) {
    Group proxies;
    proxies.name = QStringLiteral("Proxy");
    proxies.all = {Proxy{QStringLiteral("A"), QStringLiteral("ss"), std::nullopt}};
    setGroups({proxies});
    // The subscription is held for the whole test, keeping the derived groups cell watched while
    // the fetch runs. The next line makes sure it really sees the cached group.
    const Subscription kept = cells().watch(currentGroupsStateProvider, [] {});
    ASSERT_FALSE(cells().read(currentGroupsStateProvider).value.empty());
    // Set to true beforehand as a mark: a fetch that reset the card would turn it to false, so
    // finding it still true shows that the cell was left alone.
    cells().notifier(bootstrapFailedProvider).setValue(true);
    // The download fails (no subscription download is bound): still nothing changes.
    // Real work only (a refused download), but a loaded machine may take its time over it.
    ASSERT_TRUE(runTask(state().bootstrap()._bootstrapFetch(), 30s));
    EXPECT_FALSE(fetching());
    EXPECT_TRUE(failed());
}

TEST_F(BootstrapTest, AFetchOverSeventyFiveSecondsTurnsTheCardToRetry) {
    // Holds the subscription request open, so the fetch can end only by its own time limit.
    holdSubscribe();
    auto fetching_ = launchTask(state().bootstrap()._bootstrapFetch());
    ASSERT_TRUE(waitUntil([&] { return fetching(); }));
    EXPECT_FALSE(failed());
    // The 76 s span passes the 75 s limit by one second. Until then the card must show fetching
    // and not failed; afterwards it is the other way round.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds(76), [&] { return fetching_.finished(); }, std::chrono::milliseconds(500)));
    EXPECT_TRUE(logged(QStringLiteral("[bootstrap] fetch timed out after 75s; card is turned off, retry entry shown")));
    EXPECT_FALSE(fetching());
    EXPECT_TRUE(failed());
}

TEST_F(BootstrapTest, ANewerRoundMakesTheOlderDropItsUserInformation) {
    // The first round's user information waits on the guest renewal; the second has none to do.
    app.backend()->addRule(
        Rule{.match = {.path = apiPath("/guest")}, .once = true, .delivery = Delivery{.delay = std::chrono::milliseconds(400)}});
    auto first = launchTask(state().bootstrap()._bootstrapFetch());
    // The second round may start only when the first is under way, otherwise there would be no
    // older round to overtake.
    ASSERT_TRUE(waitUntil([&] { return callsTo("/guest") >= 1 || app.backend()->journal().size() > 0; }));
    auto second = launchTask(state().bootstrap()._bootstrapFetch());
    // Both rounds must end before the count is read, as the older one notices that it is stale
    // only when its delayed answer arrives.
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }, 15s));
    EXPECT_EQ(countOf(QStringLiteral("[bootstrap] stale round, dropping user info")), 1);
    // Each call to _bootstrapFetch() takes the next number, so two calls leave the round at 2.
    EXPECT_EQ(state().bootstrap().round(), 2);
    // Only the current round cleared the card.
    EXPECT_FALSE(fetching());
}

TEST_F(ApplicationStateTest, WiringFollowsAutomaticConnectAndTheConnection) {
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    AppController& controller = *app.context().controller();
    // A first start turned automatic connect on; turning it off blocks automatic starts.
    AppSettingProps settings = cells().read(appSettingProvider);
    // The change from on to off is what is tested, so the setting must be on to begin with.
    ASSERT_TRUE(settings.autoRun);
    settings.autoRun = false;
    cells().notifier(appSettingProvider).setValue(settings);
    // Checked straight after setting the cell, with no waiting between: the listener has to run
    // within setValue().
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("[safe-start] epoch → ")));
    const qsizetype epoch = indexOfLine(QStringLiteral("[safe-start] epoch → "));
    // The epoch stands between the fixed start and end of the line, so the two are compared
    // separately and its number is left open.
    EXPECT_TRUE(app.logLines().at(epoch).endsWith(QStringLiteral(" (autoRun turned off by user, automatic blocked)")))
        << app.logLines().at(epoch).toStdString();

    // The intent has to be noted before the connection comes up, for there must be something to
    // cancel. Setting the run time is what counts as connected.
    controller.safeStart().noteAutoConnectIntent(QStringLiteral("test"));
    cells().notifier(runTimeProvider).setValue(qint64{1});
    EXPECT_TRUE(logged(QStringLiteral("[safe-start] auto-connect intent cancelled (connected)")));
}

TEST_F(ApplicationStateTest, AStaleLocalSystemProxyIsClearedOnlyWhenNobodyListens) {
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    FakeSystemProxySettings& proxy = *app.fakes().systemProxySettings;
    QTcpServer listening;
    ASSERT_TRUE(listening.listen(QHostAddress::LocalHost));
    // The system picks a free port for this server; closing it leaves a port number on which
    // nobody listens any more.
    QTcpServer freed;
    ASSERT_TRUE(freed.listen(QHostAddress::LocalHost));
    const quint16 deadPort = freed.serverPort();
    freed.close();

    struct Case {
        int enable;
        QString server;
        bool cleared;
    };
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(deadPort);
    const Case cases[] = {
        {1, dead, true},
        {1, QStringLiteral("  ") + dead + QStringLiteral(" "), true},
        {1, QStringLiteral("127.0.0.1:70000"), true},
        {1, QStringLiteral("127.0.0.1:7"), false},
        {1, QStringLiteral("localhost:%1").arg(deadPort), false},
        {1, QStringLiteral("http=") + dead, false},
        {1, QStringLiteral("127.0.0.1:%1").arg(listening.serverPort()), false},
        {0, dead, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server.toStdString());
        // Emptied for each case, so a StopProxy from the case before cannot be taken for this
        // one's.
        proxy.calls.clear();
        proxy.reading = SystemProxyReading{c.enable, c.server, {}};
        ASSERT_TRUE(runTask(state().warmups()._cleanupStaleSystemProxy(), 10s));
        EXPECT_EQ(proxy.methods(), c.cleared ? QStringList{QStringLiteral("StopProxy")} : QStringList{});
    }
    // The address is logged trimmed: the padded case leaves the same text as the plain one.
    EXPECT_TRUE(logged(QStringLiteral("[boot-cleanup] stale system proxy ") + dead + QStringLiteral(" (nobody listening), clearing")));
    EXPECT_TRUE(logged(QStringLiteral("[boot-cleanup] stale system proxy 127.0.0.1:70000 (nobody listening), clearing")));

    // Connected: the proxy is ours and stays.
    cells().notifier(runTimeProvider).setValue(qint64{1});
    // The same dead address that was cleared above is kept now, so the connection alone makes the
    // difference.
    const Subscription started = cells().watch(isStartProvider, [] {});
    proxy.calls.clear();
    proxy.reading = SystemProxyReading{1, dead, {}};
    ASSERT_TRUE(runTask(state().warmups()._cleanupStaleSystemProxy(), 10s));
    EXPECT_TRUE(proxy.methods().isEmpty());
}

TEST_F(ApplicationStateTest, TheHeartbeatLoopKeepsItsRhythm) {
    ASSERT_NO_FATAL_FAILURE(storeSession(false));
    // Stored before the boot so that the session guard finds the flag when it starts; the check
    // after the boot confirms that it was read.
    ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(SessionGuardShell::FLAGS_KEY),
                                                  QStringLiteral(R"({"immediate_hb":1})")));
    // Each beat lasts 10 s, which tells a gap counted from a beat's start apart from one counted
    // from its end.
    heartbeatTakes = std::chrono::seconds{10};
    ASSERT_NO_FATAL_FAILURE(bootUntil([&] { return heartbeats >= 1; }));
    EXPECT_TRUE(state().sessionGuard().guard().clientFlags().immediateHb);

    // The timer armed on entry fires 45 s later; each later beat comes 45 s after the one before
    // has ended.
    ASSERT_TRUE(advanceUntil(std::chrono::seconds{200}, [&] { return heartbeats >= 3; }, std::chrono::seconds{1}));
    // The first timer is armed on entering and does not wait for the first beat to end, hence 45
    // s. The next one starts when the second beat ends: 10 s of beat and 45 s of waiting make 55
    // s.
    EXPECT_EQ(beatTimes[1] - beatTimes[0], std::chrono::seconds{45});
    EXPECT_EQ(beatTimes[2] - beatTimes[1], std::chrono::seconds{55});

    // A connection coming up brings the next beat 3 s later, and the 45 s rhythm after it.
    advanceUntil(std::chrono::seconds{20}, [] { return false; }, std::chrono::seconds{1});
    const MonoTime connected = clock().monotonic();
    cells().notifier(runTimeProvider).setValue(std::optional<qint64>(1));
    ASSERT_TRUE(advanceUntil(std::chrono::seconds{10}, [&] { return heartbeats >= 4; }, std::chrono::seconds{1}));
    EXPECT_EQ(beatTimes[3] - connected, std::chrono::seconds{3});
    ASSERT_TRUE(advanceUntil(std::chrono::seconds{100}, [&] { return heartbeats >= 5; }, std::chrono::seconds{1}));
    // The gap is 45 s and not 55 s: after a connection the timer does not wait for the 10 s of the
    // early beat.
    EXPECT_EQ(beatTimes[4] - beatTimes[3], std::chrono::seconds{45});
}

// The boot's phase as the log tells it: each change from → to, in order, from the making to the
// tear-down, and no other.
struct BootPhaseCase {
    const char* name;
    bool guestMode;
    QStringList changes;
};

// The fixture brings the test base class and WithParamInterface only adds the parameter; deriving
// from TestWithParam instead would bring in a second test base.
class BootPhaseTest : public ApplicationStateTest, public ::testing::WithParamInterface<BootPhaseCase> {};

TEST_P(BootPhaseTest, EachChangeOfTheBootPhaseIsLoggedOnceFromTo) {
    // The mode has to be set before the boot, as it decides which of the two paths is taken.
    guestMode(GetParam().guestMode);
    ASSERT_NO_FATAL_FAILURE(bootToEnd());
    // The last change, to disposed, is logged only by the tear-down, so it runs before the log is
    // read.
    ASSERT_TRUE(runTask(state().dispose(), 30s));
    QStringList changes;
    for (const QString& line : app.logLines()) {
        if (line.startsWith(QStringLiteral("boot phase: "))) {
            // Cuts off "boot phase: ", which is 12 characters long, and keeps for example "created
            // → booting".
            changes << line.mid(12);
        }
    }
    // Comparing the whole lists catches a repeated, extra or misplaced change as well as a missing
    // one.
    EXPECT_EQ(changes, GetParam().changes);
}

// The guest path goes back to booting after the attach and only then to entered, while the sign-in
// path never attaches. The case names become part of the test names, so they may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Boots, BootPhaseTest,
    ::testing::Values(
        BootPhaseCase{"GuestEntered", true,
                      {QStringLiteral("created → booting"), QStringLiteral("booting → bootAttaching"),
                       QStringLiteral("bootAttaching → booting"), QStringLiteral("booting → entered"),
                       QStringLiteral("entered → disposed")}},
        BootPhaseCase{"SignInShown", false,
                      {QStringLiteral("created → booting"), QStringLiteral("booting → outside"),
                       QStringLiteral("outside → disposed")}}),
    [](const ::testing::TestParamInfo<BootPhaseCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace boot_test
