/*
 * Drives a ConnectFlowManager through whole connection attempts against a test core, a local test
 * back end and a clock moved by hand, then checks the flow state, the log, the stored reports, the
 * telemetry queue and the recorded controller calls. The base fixture builds that world and the
 * manager; the derived fixtures add groups, profiles, node tiers, server directives or the
 * speed-up's configuration. A round usually goes the same way: bring the proxy up, wait until the
 * quiet-time timer is armed, move the clock past it, wait for the outcome. Timers run on the
 * manual clock while core and network answers arrive in real time, so a test waits for a timer to
 * exist before it advances. A changed script reaches the core through setScenario, and a selection
 * the core changed is read back into the client's groups with updateGroups.
 */
#include "connect/connect_flow_manager.h"

#include <gtest/gtest.h>

#include <QtCore/QSet>
#include <QtNetwork/QTcpServer>

#include <memory>
#include <stdexcept>

#include "account/membership_state.h"
#include "common/async/detached.h"
#include "app/app_context.h"
#include "client/selection/scheduler_blocks.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_rules.h"
#include "connect/connect_flow_switch.h"
#include "connect/node_force_storage.h"
#include "connect/route_failover.h"
#include "connect/start_collaborators.h"
#include "controller/proxies_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/gateway_client.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "platform/tun_device.h"
#include "selection/node_tiers.h"
#include "selection/probe_confirm.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_selection.h"
#include "shell/flow_tray_status.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "selection/smart_select_engine.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/recording_account_guard_env.h"
#include "support/recording_log_sink.h"
#include "support/stored_reports.h"
#include "support/test_app.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"
#include "system/deployment.h"
#include "system/proxy.h"
#include "telemetry/analytics.h"
#include "telemetry/subscription_funnel.h"
#include "telemetry/windows_recovery_actions.h"

namespace {

using namespace std::chrono_literals;
using enum ConnectStepStatus;

// What the manager asked of the controller, in order; node switches go through the real
// selection operations over the test core.
class RecordingFlowActions final : public ConnectFlowActions {
public:
    // Each entry is the method's name and its arguments joined by blanks, such as
    // "changeProxyCoreOnly Auto B". It is written before the call is forwarded or throws, so a
    // refused or failing request shows up too, and a comparison of the whole list also checks the
    // order.
    QStringList calls;
    // Makes repairDispatched throw straight out of the call, after it has been recorded.
    bool dispatchThrows = false;
    // Makes restartCore fail. That method is a coroutine, so the exception is kept in its task and
    // comes out where the task is awaited, which is the path a real failing restart would take.
    bool restartThrows = false;
    // Run at the very start of changeProxyUnifiedKeeping, before the call is recorded or
    // forwarded. A test uses it to see what had been stored by the moment the selection is about
    // to change.
    std::function<void()> beforeKeeping;
    // Not owned, and used without a null check, so it has to be set before the manager can ask for
    // a switch. A fixture that replaces its controller must set this again, because the old object
    // is gone by then.
    ProxiesControllerExt* proxies = nullptr;
    // A plain function, not a coroutine: the call is recorded at once and the controller's own
    // task is handed back. The text is built first because the names are moved away in the return
    // statement.
    QCoro::Task<bool> changeProxyCoreOnly(QString group, QString proxy, std::function<bool()> isCurrent) override {
        calls << QStringLiteral("changeProxyCoreOnly ") + group + u' ' + proxy;
        return proxies->changeProxyCoreOnly(std::move(group), std::move(proxy), std::move(isCurrent));
    }
    QCoro::Task<bool> changeProxyUnified(QString group, QString proxy, std::function<bool()> isCurrent) override {
        calls << QStringLiteral("changeProxyUnified ") + group + u' ' + proxy;
        return proxies->changeProxyUnified(std::move(group), std::move(proxy), std::move(isCurrent));
    }
    void updateGroupsDebounce() override { calls << QStringLiteral("updateGroupsDebounce"); }
    // Forwards to changeProxyUnified with the keep flag as its fourth argument, so the recorded
    // name tells apart the requests that decide about open connections from the plain unified
    // ones.
    QCoro::Task<bool> changeProxyUnifiedKeeping(QString group, QString proxy, std::function<bool()> isCurrent,
                                                bool keepConnections) override {
        if (beforeKeeping) {
            beforeKeeping();
        }
        // The form of arg that takes several strings fills the places in one pass, so a node name
        // that itself holds "%2" or "%3" would be left as it is. The result reads
        // "changeProxyUnifiedKeeping Proxy B keep".
        calls << QStringLiteral("changeProxyUnifiedKeeping %1 %2 %3").arg(group, proxy, keepConnections ? "keep" : "drop");
        return proxies->changeProxyUnified(std::move(group), std::move(proxy), std::move(isCurrent), keepConnections);
    }
    void updateCurrentSelectedMap(QString group, QString proxy) override {
        calls << QStringLiteral("updateCurrentSelectedMap ") + group + u' ' + proxy;
        proxies->updateCurrentSelectedMap(group, proxy);
    }
    void clearAutoGroupPin() override {
        calls << QStringLiteral("clearAutoGroupPin");
        proxies->clearAutoGroupPin();
    }
    // Restarts nothing: the core stays connected and no status change follows. A test that wants
    // the round after a restart therefore has to call scheduleChecks itself.
    QCoro::Task<void> restartCore() override {
        calls << QStringLiteral("restartCore");
        if (restartThrows) {
            throw std::runtime_error("core gone");
        }
        co_return;
    }
    // Writes the page's wire name, so opening the node list is recorded as "toPage proxies".
    void toPage(PageLabel label) override { calls << QStringLiteral("toPage ") + connectWireName(label); }
    void repairDispatched() override {
        calls << QStringLiteral("repairDispatched");
        if (dispatchThrows) {
            throw std::runtime_error("recovery hook broke");
        }
    }
};

// The manager over the test application's core controller (the test core on loopback, its mixed
// port open), the client-report outbox, analytics and the subscription funnel; the download
// targets on a test back end; platform fakes for interfaces, the helper service and the system
// proxy; the manual clock.
class ConnectFlowManagerTest : public ::testing::Test {
protected:
    ConnectFlowManagerTest() = default;
    // With a test back end of the application's own, for the gateway's calls.
    explicit ConnectFlowManagerTest(TestApp::Backend withBackend) : app(withBackend) {}

    // The order matters: the installation id and the core's script come before the parts that read
    // them, the listener before its port is known, the controller before the actions that point to
    // it, and the manager last. A failed assertion leaves this function alone, so a derived SetUp
    // has to look for a fatal failure before it goes on.
    void SetUp() override {
        // Cells nobody watches are dropped; these keep what the test sets.
        watches.push_back(cells.watch(patchClashConfigProvider, [] {}));
        watches.push_back(cells.watch(groupsProvider, [] {}));
        watches.push_back(cells.watch(isStartProvider, [] {}));
        dialogs.navigator = true;
        ASSERT_FALSE(app.context().preferences().open());
        app.context().preferences().setVersion();
        // Daily marks are kept once there is an installation id.
        ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY),
                                                          QStringLiteral("install-connect-flow")));
        // The port of the secure listener is kept because the TUN route test sends a dead address
        // there through the core.
        _tls = backend.listen(TestBackend::https());
        // 32768 bytes are twice the 16 KB that the flow's own messages name as the mark ("A ·
        // 16KB", "data frozen (<16KB)"), so a download that runs to its end is well past it.
        backend.files().setResponse("/files/1Mb.dat", {200, {}, QByteArray(32768, 'd'), 0ms});
        app.core().setScenario(coreScenario());
        ASSERT_TRUE(app.startCoreAndWaitAttached());
        // An empty answer from runTask counts as a failed start too, through value_or(false).
        ASSERT_TRUE(runTask(app.context().core().startListener()).value_or(false));
        // Read after the listener has started; a port of 0 means that no mixed port was opened.
        mixedPort = app.core().mixedPort();
        ASSERT_NE(mixedPort, 0);
        // The client's configuration has to name the port the core really opened, since the local
        // proxy address is made from it.
        cells.notifier(patchClashConfigProvider).update([this](ClashConfig config) {
            config.mixedPort = mixedPort;
            return config;
        });
        // The system proxy already names the mixed port. The healthy round reports this very
        // address as the detail of its proxy step.
        proxySettings.reading = {1, QStringLiteral("127.0.0.1:%1").arg(mixedPort), {}};
        cells.notifier(groupsProvider).setValue(groups());
        Analytics::Services services = app.analyticsServices();
        services.settings.apiKey = QStringLiteral("connect-flow-test");
        analyticsClient = std::make_unique<Analytics>(services);
        ASSERT_TRUE(runTask(analytics().init(QStringLiteral("1.0.0"), {})));
        app.attachShell(dialogs, &notices);
        // The profile access answers a fixed profile with id 1 and drops what is put back, so
        // selections made here are not kept in a profile. Fixtures that need the profile to follow
        // the selection build another controller over the cells.
        proxies = std::make_unique<ProxiesControllerExt>(
            app.context().core(), cells, clock(), app.context().debouncer(),
            CurrentProfileAccess{.current = [] { return std::optional<Profile>(Profile{.id = 1}); }, .put = [](Profile) {}},
            recovery, app.context().schedulerSelection(), log);
        actions.proxies = proxies.get();
        // Read when makeManager runs. A test that changes the targets later has to make a new
        // manager for them to count.
        targets = {backend.url("/files/1Mb.dat").toString()};
        auto world = std::make_unique<RecordingAccountGuardEnv>(clock());
        // Taken before the move: afterwards the unique_ptr is empty and the guard owns the world,
        // while the tests still read its counters through this pointer.
        guardWorld = world.get();
        guardWorld->running = true;
        accountGuard.install(std::move(world), [] { return QStringLiteral("install-connect-flow"); });
        makeManager();
    }

    // Ends the manager first, while the flow, the cells and the controller it refers to still
    // live. Derived fixtures finish with this step or reset the manager earlier themselves.
    void TearDown() override {
        manager.reset();
    }

    // Builds the script from the members each time it is called, so a change to delayA,
    // extraNodes, coreGroups or remap has no effect until the result is passed to setScenario.
    TestCore::Json coreScenario() const {
        TestCore::Json nodes = extraNodes;
        // Written after the copy, so an "A" entry in extraNodes is replaced by one made of delayA
        // alone. To change how "A" answers the delay test, set delayA.
        nodes["A"] = {{"delays", {{testUrl().toStdString(), delayA}}}};
        TestCore::Json scenario{{"nodes", nodes}};
        // An empty object is left out, so the core then runs without groups of its own and just
        // the client's groups cell describes them. The same holds for the address map below.
        if (!coreGroups.empty()) {
            scenario["groups"] = coreGroups;
        }
        if (!remap.empty()) {
            scenario["remap"] = remap;
        }
        return scenario;
    }

    static QString testUrl() { return AppSettingProps::defaultTestUrl(); }
    // Only the test core answers for it.
    static QString reachPage() { return QStringLiteral("http://127.0.0.1:9/generate_204"); }

    // "Proxy" selects "Auto" and "Auto" is on "A", so the node in use is found in two steps. SetUp
    // puts these groups into the client's cell; a test in which the core has to switch nodes also
    // fills coreGroups.
    static std::vector<Group> groups() {
        const auto member = [](const char* name, const char* type) { return Proxy{QString::fromLatin1(name), QString::fromLatin1(type), {}}; };
        Group proxy;
        proxy.name = QStringLiteral("Proxy");
        proxy.type = GroupType::Selector;
        proxy.now = QStringLiteral("Auto");
        proxy.all = {member("Auto", "URLTest"), member("A", "vless"), member("B", "vless")};
        Group automatic;
        automatic.name = QStringLiteral("Auto");
        automatic.type = GroupType::URLTest;
        automatic.now = QStringLiteral("A");
        automatic.all = {member("A", "vless"), member("B", "vless")};
        return {proxy, automatic};
    }

    void makeManager() {
        // Without this the new manager would be built while the old one still lived, and the
        // assignment would end the old one afterwards. A manager that goes takes its hooks on the
        // flow along, so the old one has to go first.
        manager.reset();
        manager = std::make_unique<ConnectFlowManager>(ConnectFlowManager::Services{
            .flow = flow(),
            .actions = actions,
            .cells = cells,
            .global = app.context().global(),
            .core = app.context().core(),
            .smartSelect = app.context().smartSelect(),
            .account = accountGuard,
            .outbox = app.context().outbox(),
            .analytics = analytics(),
            .funnel = app.context().subscriptionFunnel(),
            .speedup = speedup,
            .tiers = app.context().nodeTierStore(),
            .membership = app.context().membershipState(),
            .scheduler = schedulerOverride ? *schedulerOverride : app.context().schedulerSelection(),
            .schedulerIdentity = app.context().schedulerIdentity(),
            .probeConfirm = app.context().probeConfirm(),
            .nodeForce = app.context().nodeForceState(),
            .texts = app.context().localizations(),
            .clock = clock(),
            .log = log,
            .probeTargets = targets,
            .extraCa = {TestCa::instance().caCertificate()},
            .reachPage = reachPage(),
            .interfaces = interfaces,
            .checkService = [this]() -> QCoro::Task<WindowsHelperServiceStatus> { return helperStatus(); },
            .detectRivalVpnAdapter = [] { return std::optional<QString>(); },
            .systemProxy = &proxySettings,
            .proxyChannel = &channel,
            .authorizeCore = [this]() -> QCoro::Task<AuthorizeCode> { return authorize(); },
        });
    }

    // A member coroutine gets the fixture's pointer as a parameter in its own frame. A coroutine
    // written as a capturing lambda would read its captures from the lambda object, which may be
    // gone when it resumes.
    QCoro::Task<WindowsHelperServiceStatus> helperStatus() { co_return WindowsHelperServiceStatus::running; }
    // Reads the answer when it is asked, so a test can change authorizeAnswer after the manager
    // has been made.
    QCoro::Task<AuthorizeCode> authorize() { co_return authorizeAnswer; }

    ConnectFlow& flow() { return app.context().connectFlow(); }
    ManualClock& clock() { return app.clock(); }

    // Turning TUN on also puts the adapter among the fake interfaces, so the adapter check passes.
    // A test of a missing adapter clears the interfaces after this call, not before. Turning it
    // off leaves the interfaces alone.
    void setTun(bool on) {
        cells.notifier(patchClashConfigProvider).update([on](ClashConfig config) {
            config.tun.enable = on;
            return config;
        });
        if (on) {
            interfaces.interfaces = {{QString::fromLatin1(TUN_DEVICE_NAME), {QHostAddress(QStringLiteral("198.18.0.1"))}}};
        }
    }
    // A run time that is set means the proxy runs, and nullopt ends the session. Ending it resets
    // what the flow counts per session, unless the user's own start is still being handled.
    void setRunning(bool running) {
        cells.notifier(runTimeProvider).setValue(running ? std::optional<qint64>(1000) : std::nullopt);
    }
    void connectCore() { setCoreStatus(cells, CoreStatus::connected, log); }

    // Proxy running and the core connected; the first check run's timer is armed.
    void comeUp() {
        // Running comes before connected, the order in which a real start reports them. The
        // assertion below returns from this helper alone, so a test that must stop on failure
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        setRunning(true);
        connectCore();
        ASSERT_TRUE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE));
    }
    // Fires the armed check timer and waits until the round it opens has settled.
    void runRound() {
        // The timer is armed by work that may still be under way in real time. Advancing before it
        // exists would move the clock without firing anything, and the round would never start.
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        ASSERT_NO_FATAL_FAILURE(settle());
    }
    void settle() {
        // Any phase except checking and idle ends the wait, so the result of an earlier round
        // satisfies it at once. It is meant to be called once the new round has entered checking.
        // On a timeout the whole log is printed.
        ASSERT_TRUE(waitUntil([&] {
            return flow().phase() != ConnectFlowPhase::checking && flow().phase() != ConnectFlowPhase::idle;
        })) << log.lines.join(u'\n').toStdString();
    }

    // The id has to name a step the state holds, because the pointer is used unchecked. Tests
    // compare the result at once and do not keep the reference across a later change of the flow.
    const ConnectStepState& stepOf(ConnectStepId id) { return *flow().state().step(id); }

    // The stored rows of flow "connect", once `count` of them are there.
    QList<Json> connectRows(qsizetype count) {
        QList<Json> rows;
        // Starts from an empty list on every poll, so a row is not collected twice. On a timeout
        // it returns what there is without failing; the caller's comparison then shows what is
        // missing. A count of 0 answers at once.
        waitUntil([&] {
            rows.clear();
            for (const Json& row : storedReports(app.context().preferences())) {
                if (reportText(row, "flow") == QLatin1String("connect")) {
                    rows.append(row);
                }
            }
            return rows.size() >= count;
        });
        return rows;
    }
    // Pairs step and outcome, for example "probe_204 ok", so a whole round can be compared as one
    // list in the order in which the rows were stored.
    static QStringList stepsOf(const QList<Json>& rows) {
        QStringList steps;
        for (const Json& row : rows) {
            steps << reportText(row, "step") + u' ' + reportText(row, "outcome");
        }
        return steps;
    }
    Analytics& analytics() { return *analyticsClient; }
    // Looks through the queue without removing anything, so repeated calls see the same events
    // again. The telemetry helper behaves differently: it drains.
    std::vector<Json> analyticsEvents(const char* name) const {
        std::vector<Json> found;
        for (const Json& event : analyticsClient->queuedEvents()) {
            if (event.value("event_type", std::string()) == name) {
                found.push_back(event);
            }
        }
        return found;
    }
    // Empties the queue: each call returns what has come since the one before. A test that needs
    // events of several kinds must keep the result.
    std::vector<Json> telemetry() { return app.context().global().drainTelemetryEvents(); }
    // The download target sends its head and 1000 bytes of its body, then nothing.
    void stallProbeFile() {
        const QByteArray body(32768, 'd');
        const test_backend::Reply full = test_backend::Reply::status(200, body);
        test_backend::Rule stall;
        stall.match.path = QByteArray("/files/1Mb.dat");
        stall.reply = full;
        // The full reply is head and body together, so its size minus the body is the length of
        // the head. Adding 1000 stops the transfer 1000 bytes into the body, far below 16 KB. The
        // rule stays in force until clearRules.
        stall.delivery = test_backend::Delivery{.stallAfter = full.size() - body.size() + 1000};
        backend.addRule(stall);
    }
    // The data probes the core was asked to run through `node`.
    int probesThrough(const char* node) {
        int count = 0;
        for (const Json& request : app.core().requests("asyncProbeData")) {
            // The request carries its arguments as JSON text inside a string. Parsing without
            // exceptions yields a value that is no object when the text is unreadable, and such a
            // request is simply not counted.
            const Json data = Json::parse(request.value("data", std::string("{}")), nullptr, false);
            count += data.is_object() && data.value("proxy-name", std::string()) == node ? 1 : 0;
        }
        return count;
    }

    static quint16 deadPort() {
        QTcpServer server;
        // Lets the system choose a free port. The server closes when the function returns, so
        // nothing listens on the port that was read, and a connection to it is refused.
        server.listen(QHostAddress::LocalHost);
        return server.serverPort();
    }

    // The shell's dialogs and status messages outlive the application.
    FakeDialogService dialogs;
    QStringList notices;
    // Declared after the dialogs and notices and before the members built from it, since members
    // are created in this order and destroyed in the opposite one.
    TestApp app;
    TestBackend backend;
    quint16 _tls = 0;
    quint16 mixedPort = 0;
    // How the core answers the delay test of "A": a number of milliseconds, 0 for a test that
    // fails, "silent" for no answer, or an object with "err" and "phase" for an error of its own.
    TestCore::Json delayA = 123;
    // Addresses the core dials, each with the address it really goes to. A direct connection from
    // the client is not affected, which lets one target work through the core and fail without it.
    TestCore::Json remap = TestCore::Json::object();
    // Scripts of nodes other than "A", by name. They stay from one session to the next within a
    // test until they are replaced or erased.
    TestCore::Json extraNodes = TestCore::Json::object();
    TestCore::Json coreGroups = TestCore::Json::object();
    WindowsRecoveryActions recovery;
    std::unique_ptr<ProxiesControllerExt> proxies;
    ProviderContainer cells{buildConfigOverrides(Config{})};
    RecordingLogSink log;
    RecordingFlowActions actions;
    FakeNetworkInterfaces interfaces;
    FakeSystemProxySettings proxySettings;
    proxy::Proxy channel{proxySettings, log};
    // Bound from the application when the fixture is built, so app has to stand above it.
    WinConnectSpeedup& speedup = app.context().speedup();
    std::unique_ptr<Analytics> analyticsClient;
    // Holds the subscriptions for as long as the fixture lives. Dropping one would let its cell
    // fall back to the default as soon as nobody else watched it.
    std::vector<Subscription> watches;
    // The account guard over a recording world: a signed-in user whose fetches find nothing new.
    AccountUsabilityGuard accountGuard{app.clock(), app.context().preferences()};
    // Points into the world that the account guard owns after SetUp.
    RecordingAccountGuardEnv* guardWorld = nullptr;
    AuthorizeCode authorizeAnswer = AuthorizeCode::success;
    QStringList targets;
    // The scheduler facade the next manager gets, when not the application's.
    SchedulerSelection* schedulerOverride = nullptr;
    // Last in this class, so it is destroyed before the members its services refer to, even if
    // TearDown did not get to it.
    std::unique_ptr<ConnectFlowManager> manager;
};

// Follows one good connection through to its end and the start of the next. The connect opens
// round 1, the check run opens round 2, and both belong to one flow id, which ends with the
// session.
TEST_F(ConnectFlowManagerTest, AHealthyRoundEndsConnectedAndReportsOnEveryChannel) {
    ASSERT_NO_FATAL_FAILURE(comeUp());
    EXPECT_EQ(flow().round(), 1) << "the first connect opens a round at once";
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(flow().round(), 2);
    EXPECT_EQ(stepOf(ConnectStepId::proxyApply).detail, QStringLiteral("127.0.0.1:%1").arg(mixedPort));
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("A · 123ms")) << "read through Auto";
    // The time depends on how long the real download took, so the unit alone is compared.
    EXPECT_TRUE(stepOf(ConnectStepId::dataFlow).detail->endsWith(u"ms"));
    const std::optional<QString> flowId = manager->flowId();
    ASSERT_TRUE(flowId);

    const QList<Json> rows = connectRows(6);
    EXPECT_EQ(stepsOf(rows), (QStringList{"conn_start ok", "core_up ok", "proxy_apply ok", "probe_204 ok", "probe_16k ok",
                                          "conn_done ok"}));
    for (const Json& row : rows) {
        EXPECT_EQ(reportText(row, "flow_id"), *flowId) << "two rounds, one flow";
    }
    EXPECT_EQ(rows[0]["detail"], (Json{{"ui", false}, {"collection", "full"}, {"timing", "click_v1"}}));
    EXPECT_EQ(reportText(rows[3], "node"), QStringLiteral("A"));
    EXPECT_FALSE(rows[3].contains("layer")) << "layer none";
    EXPECT_EQ(rows[4]["detail"]["selected_node"], "A");
    EXPECT_EQ(rows[5]["detail"]["phase"], "connected");

    // Draining here also clears the queue, which is what makes the later check for an empty queue
    // mean that no second result was sent.
    const std::vector<Json> events = telemetry();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (Json{{"e", "conn_result"}, {"ok", true}, {"phase", "connected"}, {"flow", flowId->toStdString()},
                               {"round", 2}, {"enh", false}, {"auto", false}, {"sw", false}, {"node", "A"}}));
    EXPECT_EQ(analyticsEvents("conn_result").size(), 1u);
    ASSERT_EQ(analyticsEvents("node_connect_success").size(), 1u);
    EXPECT_EQ(analyticsEvents("node_connect_success")[0]["event_properties"]["enhanced"], false);
    EXPECT_TRUE(waitUntil([&] { return analytics().trafficMarkedToday(); })) << "data flowed: the day's traffic mark";

    // A later change within the round reports no second result; the session's end is tracked.
    flow().setStep(flow().token(), ConnectStepId::dataFlow, ok);
    EXPECT_TRUE(telemetry().empty());
    // The clock stands still otherwise. These 5 s are what the session's length of at least 5000
    // ms below is measured from.
    clock().advance(5s);
    setRunning(false);
    EXPECT_TRUE(flow().isIdle());
    EXPECT_EQ(manager->flowId(), std::nullopt);
    ASSERT_EQ(analyticsEvents("vpn_session_end").size(), 1u);
    EXPECT_GE(analyticsEvents("vpn_session_end")[0]["event_properties"]["duration_ms"].get<qint64>(), 5000);
    // With no connect flow open, a subscription step gets an id of its own. Once the next attempt
    // has begun, the same call returns that attempt's id.
    EXPECT_NE(app.context().subscriptionFunnel().begin(SubFunnelTrigger::connect)->flowId(), *flowId);
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(manager->flowId());
    EXPECT_NE(*manager->flowId(), *flowId) << "a new attempt, a new flow";
    EXPECT_EQ(app.context().subscriptionFunnel().begin(SubFunnelTrigger::connect)->flowId(), *manager->flowId())
        << "a subscription step the connect triggers joins the connect flow";
    manager.reset();
    EXPECT_FALSE(app.context().subscriptionFunnel().hasConnectFlowIdSource());
    EXPECT_EQ(flow().manager(), nullptr) << "a manager that goes takes its hooks along";
}

// Checks the quiet time: a round starts 600 ms after the last trigger, and triggers that come
// sooner push it back instead of adding rounds.
TEST_F(ConnectFlowManagerTest, TriggersWithinTheQuietTimeGiveOneRun) {
    setRunning(true);
    // Connecting is enough to open round 1 and show the checking phase, but the check timer waits
    // for the core to be connected.
    setCoreStatus(cells, CoreStatus::connecting, log);
    EXPECT_EQ(flow().round(), 1);
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::checking);
    EXPECT_FALSE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE)) << "connecting runs no checks";
    connectCore();
    EXPECT_EQ(flow().round(), 1) << "the flow was not idle";
    ASSERT_TRUE(clock().hasTimerDueIn(600ms));
    clock().advance(600ms);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().round(), 2);
    // Three changes, each followed by 200 ms, so no gap reaches the 600 ms. A timer that was not
    // restarted would have fired at the end of the third step.
    for (const Mode mode : {Mode::global, Mode::direct, Mode::rule}) {
        cells.notifier(patchClashConfigProvider).update([mode](ClashConfig config) {
            config.mode = mode;
            return config;
        });
        clock().advance(200ms);
    }
    EXPECT_EQ(flow().round(), 2) << "the wait restarts with every change";
    // The third change restarted the 600 ms and 200 of them have passed, so 400 are left.
    ASSERT_TRUE(clock().hasTimerDueIn(400ms));
    clock().advance(400ms);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().round(), 3);
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected);
}

TEST_F(ConnectFlowManagerTest, AClickedStartAndAnExitKeepTheFlowAsItIs) {
    // Marks the user's click as being handled. While it is set, a stop does not throw the flow
    // away, which matters when a start first stops something that is running.
    flow().clickCaptured = true;
    flow().begin(false, true);
    setRunning(true);
    setRunning(false);
    EXPECT_FALSE(flow().isIdle()) << "the user's start is still under way";
    flow().clickCaptured = false;
    // An exit in progress must not arm new checks, even though running and connected are both
    // reported.
    app.context().global().isExiting = true;
    setRunning(true);
    connectCore();
    EXPECT_FALSE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE)) << "exiting runs nothing";
    app.context().global().isExiting = false;
}

// With TUN on and no adapter, the first failed check asks for one core restart and the second does
// not. Both rounds still end as failed with "reconnect" offered to the user.
TEST_F(ConnectFlowManagerTest, AMissingAdapterRestartsTheCoreOncePerSession) {
    setTun(true);
    // Has to follow setTun, which has just put the adapter there.
    interfaces.interfaces.clear();
    ASSERT_NO_FATAL_FAILURE(comeUp());
    for (int round = 1; round <= 2; ++round) {
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        // The repair is asked for after round 1 of the loop has begun, so that round starts with
        // the mark unset. Round 2 starts with it set, and the set mark is what keeps it from
        // restarting the core again.
        EXPECT_EQ(flow().state().autoRepaired, round == 2) << round;
        // The check looks for the adapter again after each pause, and every pause is armed only
        // once the look before it is done. Advancing by the total in one go could therefore miss
        // the later timers.
        for (int i = 0; i < ConnectFlowChecks::ADAPTER_TRIES; ++i) {
            ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowChecks::ADAPTER_RETRY); }));
            clock().advance(ConnectFlowChecks::ADAPTER_RETRY);
        }
        ASSERT_NO_FATAL_FAILURE(settle());
        EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
        EXPECT_EQ(stepOf(ConnectStepId::adapterUp).repair, ConnectRepair::reconnect);
        // The recorded restart has no effect on the core, so the next round is asked for by hand.
        manager->scheduleChecks();
    }
    EXPECT_EQ(actions.calls, (QStringList{"repairDispatched", "restartCore"}));
    EXPECT_EQ(log.lines.count(QStringLiteral("[connect-flow] TUN adapter missing, auto-restarting core (once per session)")), 1);
}

// Shows how an error from the core becomes the reported code and layer. A text of 60 letters is
// cut to 40, a blank one becomes "node_unreachable", and the phases "dial" and "http" are filed as
// the layers "tcp" and "http".
TEST_F(ConnectFlowManagerTest, ReachFailuresAndTheirCodes) {
    struct Case {
        const char* name;
        TestCore::Json delay;
        QString code;
        QString layer;
    };
    const Case cases[] = {
        {"a long core error", {{"err", std::string(60, 'e')}, {"phase", "dial"}}, QString(40, u'e'), "tcp"},
        {"a blank core error", {{"err", "  "}, {"phase", "http"}}, "node_unreachable", "http"},
    };
    // Arms a check timer that the first case uses for its own round: its scheduleChecks merely
    // restarts the quiet time.
    ASSERT_NO_FATAL_FAILURE(comeUp());
    for (const Case& c : cases) {
        delayA = c.delay;
        app.core().setScenario(coreScenario());
        manager->scheduleChecks();
        ASSERT_NO_FATAL_FAILURE(runRound());
        EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed) << c.name;
        EXPECT_EQ(stepOf(ConnectStepId::nodeReach),
                  (ConnectStepState{ConnectStepId::nodeReach, fail, QStringLiteral("A"), ConnectFailReason::nodeUnreachable,
                                    ConnectRepair::switchNode}))
            << c.name;
        EXPECT_EQ(stepOf(ConnectStepId::dataFlow).reason, ConnectFailReason::nodeUnreachable) << c.name;
        const QList<Json> rows = connectRows(1);
        // Searches from the end, because the store still holds the rows of the case before and the
        // newest one is wanted.
        const auto reach = std::find_if(rows.rbegin(), rows.rend(), [](const Json& row) {
            return reportText(row, "step") == QLatin1String("probe_204");
        });
        ASSERT_NE(reach, rows.rend());
        EXPECT_EQ(reportText(*reach, "err_code"), c.code) << c.name;
        EXPECT_EQ(reportText(*reach, "layer"), c.layer) << c.name;
    }
    // Each failed round is finished twice (by the unreachable handling and by the run's end) and
    // still reports its failure once; the account guard was asked for the first failed round
    // (the second falls within its back-off).
    EXPECT_EQ(stepsOf(connectRows(1)).count(QStringLiteral("conn_failed fail")), 2);
    EXPECT_EQ(guardWorld->forces, std::vector<bool>{true});
}

// The first delay test gets no answer and the second does, so the step ends ok and nothing is
// reported as failed.
TEST_F(ConnectFlowManagerTest, ASilentCoreThenAnAnswer) {
    delayA = "silent";
    app.core().setScenario(coreScenario());
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // The first request must have reached the core before the script changes. Changed sooner, the
    // first attempt would already be answered and the retry would go untested.
    ASSERT_TRUE(app.core().waitForRequests("asyncTestDelay", 1));
    delayA = 123;
    app.core().setScenario(coreScenario());
    // The core's 6 s limit ends the first attempt; the second follows at once.
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(6s); }));
    clock().advance(6s);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("A · 123ms"));
}

// Two attempts of 6 s each, bounded by the delay test's own limit: the core's silence is
// "core_silent" in the core layer.
TEST_F(ConnectFlowManagerTest, ACoreThatStaysSilentFailsTheReachInTheCoreLayer) {
    // The silence is kept for both attempts here, unlike in the test above.
    delayA = "silent";
    app.core().setScenario(coreScenario());
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    for (int attempt = 1; attempt <= 2; ++attempt) {
        // Waits for as many requests as there have been attempts, so the 6 s timer found next
        // belongs to this attempt and not to the one that has just run out.
        ASSERT_TRUE(app.core().waitForRequests("asyncTestDelay", attempt));
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(6s); }));
        // The step has to stay running between the attempts: one silent attempt is not yet a
        // failure.
        EXPECT_EQ(stepOf(ConnectStepId::nodeReach).status, running) << attempt;
        clock().advance(6s);
    }
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).reason, ConnectFailReason::nodeUnreachable);
    const QList<Json> rows = connectRows(4);
    const auto reach = std::find_if(rows.begin(), rows.end(), [](const Json& row) {
        return reportText(row, "step") == QLatin1String("probe_204");
    });
    ASSERT_NE(reach, rows.end());
    EXPECT_EQ(reportText(*reach, "outcome"), QStringLiteral("fail"));
    EXPECT_EQ(reportText(*reach, "layer"), QStringLiteral("core"));
    EXPECT_EQ(reportText(*reach, "err_code"), QStringLiteral("core_silent"));
    EXPECT_EQ(reportText(*reach, "node"), QStringLiteral("A"));
}

TEST_F(ConnectFlowManagerTest, AnAccountConfirmedUnusableStopsTheTunnel) {
    // The guard's two fetches confirm a used-up quota.
    guardWorld->fetches = {{guardWorld->quota(100, 100)}, {guardWorld->quota(100, 100)}};
    // A failed reach is what makes the flow ask the guard. The used-up quota alone, 100 of 100,
    // would not be looked at in a healthy round.
    delayA = 0;
    app.core().setScenario(coreScenario());
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::failed);
    // The line carries the flow's token, read after the round has failed, so it ties the stop to
    // that round.
    const QString line =
        QStringLiteral("[account] tunnel stopped: account confirmed unusable (session=%1)").arg(flow().token());
    EXPECT_TRUE(waitUntil([&] { return log.lines.contains(line); })) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(guardWorld->stops, 1);
}

TEST_F(ConnectFlowManagerTest, NoNodeFailsBothStepsWithoutDetail) {
    // An empty list of groups leaves no node to resolve. The manager looks again a few times,
    // since groups may arrive shortly after the start.
    cells.notifier(groupsProvider).setValue({});
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // NODE_TRIES looks have one pause fewer between them, so the loop starts at 1.
    for (int i = 1; i < ConnectFlowManager::NODE_TRIES; ++i) {
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::NODE_RETRY); }));
        clock().advance(ConnectFlowManager::NODE_RETRY);
    }
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach),
              (ConnectStepState{ConnectStepId::nodeReach, fail, std::nullopt, ConnectFailReason::nodeUnreachable,
                                ConnectRepair::switchNode}));
    EXPECT_EQ(stepOf(ConnectStepId::dataFlow).status, fail);
}

// A download that sends nothing until the limit says nothing certain about the node. The step
// warns, the round is degraded rather than failed, and the reports say "skip" and "conn_unknown".
TEST_F(ConnectFlowManagerTest, DataThatNeverComesIsInconclusive) {
    test_backend::Rule silent;
    silent.match.path = QByteArray("/files/1Mb.dat");
    // The target takes the request and sends no answer, so the probe ends by its time limit and
    // not by an error.
    silent.delivery = test_backend::Delivery{.hang = true};
    backend.addRule(silent);
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // The limit begins with the probe, so the timer has to be seen before the clock moves.
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::DATA_LIMIT); }));
    clock().advance(ConnectFlowManager::DATA_LIMIT);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::degraded);
    EXPECT_EQ(stepOf(ConnectStepId::dataFlow),
              (ConnectStepState{ConnectStepId::dataFlow, warn, std::nullopt, ConnectFailReason::dataInconclusive,
                                ConnectRepair::switchNode}));
    const QList<Json> rows = connectRows(6);
    // The fifth row: start, core, proxy and reach come before it.
    const Json& data = rows[4];
    EXPECT_EQ(reportText(data, "step"), QStringLiteral("probe_16k"));
    EXPECT_EQ(reportText(data, "outcome"), QStringLiteral("skip"));
    EXPECT_EQ(reportText(data, "err_code"), QStringLiteral("inconclusive"));
    EXPECT_FALSE(data.contains("node"));
    EXPECT_EQ(stepsOf(rows).last(), QStringLiteral("conn_unknown skip"));
    const std::vector<Json> events = telemetry();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["unk"], 1);
    EXPECT_EQ(events[0]["reason"], "data_inconclusive");
    EXPECT_TRUE(guardWorld->forces.empty()) << "a degraded round without the no-candidate mark asks nothing";
    backend.clearRules();
}

// Unlike the silent target above, this one sends some bytes and then stops. That counts as
// evidence against the node: the reports say "fail" with the code "timeout", though the step is
// still a warning.
TEST_F(ConnectFlowManagerTest, DataThatStopsIsFrozen) {
    stallProbeFile();
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // The head starts the probe's 6 s between chunks; nothing more comes.
    ASSERT_TRUE(waitUntil([&] { return stepOf(ConnectStepId::dataFlow).status == running && clock().hasTimerDueIn(6s); }));
    // The gap between chunks is measured from the last bytes that came, so these 6 s count from
    // the 1000 bytes already delivered.
    clock().advance(6s);
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::degraded);
    EXPECT_EQ(stepOf(ConnectStepId::dataFlow),
              (ConnectStepState{ConnectStepId::dataFlow, warn, std::nullopt, ConnectFailReason::dataFrozen,
                                ConnectRepair::switchNode}));
    const QList<Json> rows = connectRows(6);
    EXPECT_EQ(stepsOf(rows).mid(4), (QStringList{"probe_16k fail", "conn_failed fail"}));
    EXPECT_EQ(reportText(rows[4], "err_code"), QStringLiteral("timeout"));
    backend.clearRules();
}

// The target's port refuses direct connections, but the core sends the same address to the secure
// listener. The download thus works through the mixed port and fails on the adapter's route, which
// is the sign of a TUN route that did not take over.
TEST_F(ConnectFlowManagerTest, ATunRouteThatDoesNotTakeOver) {
    const quint16 dead = deadPort();
    // The value is the listener opened in SetUp; the key is the address that the manager's target
    // names.
    remap[QStringLiteral("127.0.0.1:%1").arg(dead).toStdString()] = QStringLiteral("127.0.0.1:%1").arg(_tls).toStdString();
    app.core().setScenario(coreScenario());
    targets = {QStringLiteral("https://127.0.0.1:%1/files/1Mb.dat").arg(dead)};
    // The targets are handed over when a manager is made, so the one from SetUp would still use
    // the old list.
    makeManager();
    setTun(true);
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(log.lines.count(QStringLiteral(
                  "[connect-flow] TUN route not taking over (mixed OK, direct dead), auto-restarting core")),
              1);
    EXPECT_EQ(actions.calls, (QStringList{"repairDispatched", "restartCore"})) << log.lines.join(u'\n').toStdString();
    // The adapter is present and the core has had its one restart, so this round has to report the
    // broken route instead of repairing it.
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_TRUE(flow().state().autoRepaired);
    EXPECT_EQ(stepOf(ConnectStepId::dataFlow),
              (ConnectStepState{ConnectStepId::dataFlow, fail, std::nullopt, ConnectFailReason::tunRouteBroken,
                                ConnectRepair::reconnect}));
    EXPECT_EQ(actions.calls.size(), 2) << "once per session";
}

// Runs the user's repairs one after the other and compares the recorded calls. A refused
// authorization ends in a notice without a restart.
TEST_F(ConnectFlowManagerTest, Repairs) {
    ASSERT_NO_FATAL_FAILURE(comeUp());
    authorizeAnswer = AuthorizeCode::error;
    flow().repair(ConnectRepair::reauthorize);
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); }));
    EXPECT_EQ(notices, QStringList{app.context().localizations().connRepairAuthFailed()});
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[connect-flow] user repair: ConnectRepair.reauthorize")));
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[connect-flow] reauthorize result: AuthorizeCode.error")));
    EXPECT_TRUE(actions.calls.isEmpty()) << "no restart";

    flow().repair(ConnectRepair::reconnect);
    // Waits for both calls before the next repair, so the order compared below is fixed.
    EXPECT_TRUE(waitUntil([&] { return actions.calls.size() == 2; }));
    flow().repair(ConnectRepair::switchNode);
    flow().repair(ConnectRepair::reapplyProxy);
    ASSERT_TRUE(waitUntil([&] { return proxySettings.methods().contains(QStringLiteral("StartProxy")); }));
    // Opening the node list dispatches no repair, so "toPage proxies" stands alone. Applying the
    // proxy again does dispatch one, which is the last entry.
    EXPECT_EQ(actions.calls, (QStringList{"repairDispatched", "restartCore", "toPage proxies", "repairDispatched"}));
    EXPECT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); })) << "checks again";
}

TEST_F(ConnectFlowManagerTest, AFailedRestartOfAUserRepairIsOneWarning) {
    ASSERT_NO_FATAL_FAILURE(comeUp());
    int crashes = 0;
    // Catches what escapes from tasks nobody awaits. A count of 0 means the failed restart was
    // handled in the flow and turned into its one warning.
    const DetachedExceptionHandler previous = setDetachedExceptionHandler([&crashes](std::exception_ptr) { ++crashes; });
    actions.restartThrows = true;
    flow().repair(ConnectRepair::reconnect);
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(QStringLiteral("[connect-flow] user repair failed: core gone")); }))
        << log.lines.join(u'\n').toStdString();
    // The handler refers to a local counter, so the earlier one is put back before the test goes
    // on.
    setDetachedExceptionHandler(previous);
    EXPECT_EQ(crashes, 0);
    EXPECT_EQ(actions.calls, (QStringList{"repairDispatched", "restartCore"}));
}

// An exception from the repair hook must not leave the round in checking for good: the run ends as
// failed and the log names the exception's text.
TEST_F(ConnectFlowManagerTest, AThrowingStepEndsTheRoundFailed) {
    setTun(true);
    interfaces.interfaces.clear();
    // The missing adapter makes the check dispatch its automatic repair, and that call is the one
    // that throws.
    actions.dispatchThrows = true;
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    for (int i = 0; i < ConnectFlowChecks::ADAPTER_TRIES; ++i) {
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowChecks::ADAPTER_RETRY); }));
        clock().advance(ConnectFlowChecks::ADAPTER_RETRY);
    }
    ASSERT_NO_FATAL_FAILURE(settle());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[connect-flow] pipeline exception: recovery hook broke")))
        << log.lines.join(u'\n').toStdString();
}

}  // namespace

TEST_F(ConnectFlowManagerTest, DataThatFlowsFeedsTheSpeedUpsMemoriesInEveryArm) {
    // The download takes real time, during which the manual clock moves, so the probe measures
    // more than 0 ms.
    backend.files().setResponse("/files/1Mb.dat", {200, {}, QByteArray(32768, 'd'), 150ms});
    // The first three parts of this address make up the network's key, "wifi:192.168.7", under
    // which the last good node is kept.
    app.fakes().networkInterfaces->interfaces = {{QStringLiteral("eth0"), {QHostAddress(QStringLiteral("192.168.7.9"))}}};
    speedup.setNetworkTypeSource([] { return QStringLiteral("wifi"); });
    speedup.setInstallIdSource([] { return QStringLiteral("install-connect-flow"); });
    // Fires the armed timer, then lets the round run while the clock creeps forward.
    const auto runTimedRound = [this] {
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        ASSERT_TRUE(waitUntil([&] {
            // The wait's condition moves the clock by 5 ms at each poll. The measured download
            // time then grows with real time and does not stay at 0 ms.
            clock().advance(5ms);
            return flow().phase() != ConnectFlowPhase::checking && flow().phase() != ConnectFlowPhase::idle;
        }));
    };

    // Without an arm nothing is kept, even when the installation gets one while the flow runs:
    // the flow keeps the arm it began with.
    ASSERT_NO_FATAL_FAILURE(comeUp());
    // Enabled with a rollout of 0 puts the installation into the control arm "c". The flow under
    // way began before that and goes on without an arm, so its round leaves no samples.
    speedup.ingestConfig(Json{{"configs", {{"win_connect_speedup", {{"enabled", true}, {"rollout", 0}}}}}});
    ASSERT_EQ(speedup.arm(), "c");
    ASSERT_NO_FATAL_FAILURE(runTimedRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(speedup.speedHistory().samplesByNetwork().empty());
    EXPECT_FALSE(app.context().preferences().containsKey(QString::fromLatin1(WinConnectSpeedup::HISTORY_KEY)));

    // The next flow takes the control arm: it keeps the probe's time, then the network's last
    // good node.
    setRunning(false);
    // The new session reads the arm afresh, and this time it is "c".
    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_NO_FATAL_FAILURE(runTimedRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    ASSERT_EQ(speedup.speedHistory().samplesByNetwork().size(), 1u);
    EXPECT_EQ(speedup.speedHistory().samplesByNetwork()[0].first, "wifi");
    EXPECT_EQ(speedup.speedHistory().samplesByNetwork()[0].second.size(), 1);
    // The node is stored after the probe's time, so it is waited for while the history above is
    // already there.
    EXPECT_TRUE(waitUntil([&] { return speedup.lastGoodFor(QStringLiteral("wifi:192.168.7")) == QStringLiteral("A"); }));
    EXPECT_EQ(app.context().preferences().getString(QString::fromLatin1(WinConnectSpeedup::LAST_GOOD_KEY)),
              R"({"wifi:192.168.7":"A"})");
    speedup.setNetworkTypeSource({});
    speedup.setInstallIdSource({});
}

// The data check re-probes its node in the background with the source "flow", at most once in
// five minutes; a re-check still under way when the selection changes records nothing.
TEST_F(ConnectFlowManagerTest, TheDataCheckRechecksItsNodeAndANewSelectionDropsAHeldResult) {
    SchedulerIdentityState& identity = app.context().schedulerIdentity();
    // A re-probe needs the digest of an applied configuration; without one the manager asks the
    // core for none. The text that is applied does not matter here.
    identity.commit(identity.beginApply(), std::nullopt, QStringLiteral("proxies: []\n"));
    TestCore::Json probes = TestCore::Json::object();
    for (const QString& url : dataProbeTargets(app.context().deployment().probeTargetHosts)) {
        // The core keeps a held answer back until release is called, so the test decides whether
        // the selection changes before or after the result arrives.
        probes[url.toStdString()] = {{"hold", true}, {"ok", true}, {"bytes", 65536}, {"ms", 80}, {"status", 200}};
    }
    TestCore::Json scenario = coreScenario();
    scenario["nodes"]["A"]["probes"] = probes;
    app.core().setScenario(scenario);
    SmartSelectEngine& engine = app.context().smartSelect();
    QStringList recorded;  // the sources of the node's recorded probes
    engine.setTelemetrySink([&recorded](Json event) {
        if (event.value("e", std::string()) == "node_probe") {
            recorded << QString::fromStdString(event.value("src", std::string()));
        }
    });
    // Takes the sink off at the end of the test, also when an assertion returns early. The sink
    // writes into a local list that would be gone by then.
    const struct Unsink {
        SmartSelectEngine& engine;
        ~Unsink() { engine.setTelemetrySink({}); }
    } unsink{engine};

    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    ASSERT_TRUE(waitUntil([&] { return probesThrough("A") == 1; })) << "one re-check of the node per data check";
    // Waiting for the release to report one probe makes sure the request was really being held and
    // not still on its way.
    ASSERT_TRUE(waitUntil([&] { return app.core().release("A") == 1; }));
    ASSERT_TRUE(waitUntil([&] { return engine.freshRecord(QStringLiteral("A")).has_value(); }));
    const NodeProbeRecord first = *engine.freshRecord(QStringLiteral("A"));
    EXPECT_TRUE(first.pass);
    EXPECT_EQ(recorded, QStringList{QStringLiteral("flow")});

    // Five minutes on, the next data check re-checks again; the user picks "A" itself meanwhile.
    clock().advance(300s);
    // The last re-check started 300 s ago, which is just enough for another.
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_TRUE(waitUntil([&] { return probesThrough("A") == 2; }));
    const qint64 revision = engine.revision();
    // The node in use stays "A", yet picking it directly is a new selection. The held result
    // belongs to the selection before and has to be dropped.
    cells.notifier(selectedMapProvider).setValue({{QStringLiteral("Proxy"), QStringLiteral("A")}});
    ASSERT_TRUE(waitUntil([&] { return app.core().release("A") == 1; }));
    // The round the selection asked for runs over the same core connection, after the answer.
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected);
    EXPECT_EQ(probesThrough("A"), 2) << "within five minutes of the last start";
    EXPECT_EQ(engine.revision(), revision) << "the held answer recorded nothing";
    EXPECT_EQ(engine.freshRecord(QStringLiteral("A")), first);
    EXPECT_EQ(recorded, QStringList{QStringLiteral("flow")});
}

namespace {

// The node "N1" of route entries, the main group "Proxy" selecting it; the core fails the delay
// test of N1 itself, so every round ends in the node's remedies.
class RouteFailoverTest : public ConnectFlowManagerTest {
protected:
    using ConnectFlowManagerTest::ConnectFlowManagerTest;

    // Describes the same node group to the core and to the client's cell, so a test can start
    // without reading the groups back first. The first entry is the one in use, and there must be
    // at least one.
    void useRoutes(const QStringList& entries, const QString& nodeName = QStringLiteral("N1")) {
        // The type is read off the entry's name: one that holds "trojan" is a Trojan node, any
        // other a Vless node.
        const auto typeOf = [](const QString& entry) { return entry.contains(u"trojan") ? "Trojan" : "Vless"; };
        const std::string name = nodeName.toStdString();
        TestCore::Json proxies = TestCore::Json::object();
        TestCore::Json names = TestCore::Json::array();
        Group node;
        node.name = nodeName;
        node.type = GroupType::Selector;
        node.now = entries.front();
        for (const QString& entry : entries) {
            proxies[entry.toStdString()] = {{"name", entry.toStdString()}, {"type", typeOf(entry)}};
            names.push_back(entry.toStdString());
            node.all.push_back(Proxy{entry, QString::fromLatin1(typeOf(entry)), {}});
        }
        proxies[name] = {{"name", name}, {"type", "Selector"}, {"all", names}, {"now", entries.front().toStdString()}};
        proxies["Proxy"] = {{"name", "Proxy"}, {"type", "Selector"}, {"all", {name}}, {"now", name}};
        coreGroups = {{"proxies", proxies}, {"all", {"Proxy", name}}};
        // The delay test is run under the group's own name. A result of 0 there fails the reach
        // whichever entry is selected, so moving to another route does not heal the node by
        // itself.
        extraNodes[name] = {{"delays", {{testUrl().toStdString(), 0}}}};
        app.core().setScenario(coreScenario());
        Group main;
        main.name = QStringLiteral("Proxy");
        main.type = GroupType::Selector;
        main.now = nodeName;
        main.all = {Proxy{nodeName, QStringLiteral("Selector"), {}}};
        cells.notifier(groupsProvider).setValue({main, node});
    }
    // The fixture's groups in the core too: "Proxy" selects "Auto", which rides "A"; "A" fails
    // its delay test.
    void useAutoGroupWithFailingA() {
        // The core needs these groups here, since the switch is made there. The client's cell
        // keeps the matching groups from SetUp.
        delayA = 0;
        coreGroups = {{"proxies",
                       {{"A", {{"name", "A"}, {"type", "Vless"}}},
                        {"B", {{"name", "B"}, {"type", "Vless"}}},
                        {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"A", "B"}}, {"now", "A"}}},
                        {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"Auto", "A", "B"}}, {"now", "Auto"}}}}},
                      {"all", {"Proxy", "Auto"}}};
        app.core().setScenario(coreScenario());
    }
    // With the setting on, a switch closes the open connections; with it off, it resets them. The
    // tests tell the two apart by the request the core received.
    void setCloseConnections(bool on) {
        watches.push_back(cells.watch(appSettingProvider, [] {}));  // keeps the changed setting
        AppSettingProps settings = cells.read(appSettingProvider);
        settings.closeConnections = on;
        cells.notifier(appSettingProvider).setValue(settings);
    }
    // Runs the armed round until `line` is logged.
    void runRoundUntilLogged(const QString& line) {
        // Returns as soon as the line is logged, which may be before the switch it announces has
        // been made. What follows from the switch has to be waited for separately. A line left
        // from an earlier round would end the wait at once, so the log is cleared when the same
        // line is expected again.
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        ASSERT_TRUE(waitUntil([&] { return log.lines.contains(line); })) << log.lines.join(u'\n').toStdString();
    }
    std::vector<Json> telemetryOf(const char* kind) {
        // Takes the queue empty and throws the other kinds away. A second question about another
        // kind would not find events that were queued before this call.
        std::vector<Json> found;
        for (const Json& event : telemetry()) {
            if (event.value("e", std::string()) == kind) {
                found.push_back(event);
            }
        }
        return found;
    }
    // The first stored "node_switch" row of flow "connect", once there is one.
    Json nodeSwitchRow() {
        QList<Json> rows;
        waitUntil([&] {
            rows = connectRows(1);
            return stepsOf(rows).contains(QStringLiteral("node_switch ok"));
        });
        // Finds the first such row, so it suits a test in which one switch matters. Without a row
        // it answers an empty value, and the comparison in the test fails.
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [](const Json& r) { return reportText(r, "step") == QLatin1String("node_switch"); });
        return row == rows.end() ? Json() : *row;
    }
    // Reads the client's view, which changes when the groups are read back from the core and not
    // when the switch is made. An empty text means there is no "N1".
    QString selectedRoute() {
        for (const Group& group : cells.read(groupsProvider)) {
            if (group.name == QLatin1String("N1")) {
                return group.now.value_or(QString());
            }
        }
        return {};
    }
};

// Checks that a node with several entries tries its own other routes before anything else, each of
// them once, and that such a move is reported as a route change and not as a node switch.
TEST_F(RouteFailoverTest, AFailingNodeMovesToItsOtherRoutesOnceEach) {
    useRoutes({"__wr:vless:12:cdn-a", "__wr:vless:12:cdn-b", "__wr:trojan:12:cdn-c", "__wr:vless:12:direct"});
    comeUp();
    // Two rounds follow from here: the one whose check fails and the one that the move to the next
    // route opens.
    const qint64 roundBefore = flow().round();
    runRoundUntilLogged(QStringLiteral("[route-failover] \"N1\" entry \"cdn-a\" → \"cdn-b\" (verified=true), 1/3"));
    ASSERT_TRUE(waitUntil([&] { return flow().round() == roundBefore + 2; })) << "a new round after the check round";
    EXPECT_FALSE(flow().state().switching) << "a route failover carries no switch record";
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyCoreOnly N1 __wr:vless:12:cdn-b")));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("updateGroupsDebounce")));
    ASSERT_TRUE(app.core().waitForRequests("closeConnections"));
    EXPECT_EQ(app.core().requests("closeConnections").size(), 1u);
    EXPECT_TRUE(app.core().requests("resetConnections").empty());
    const std::vector<Json> events = telemetryOf("route_switch");
    ASSERT_EQ(events.size(), 1u);
    // Compared as text, so the order in which the keys are written counts as well.
    EXPECT_EQ(events[0].dump(), Json({{"e", "route_switch"}, {"node", "N1"}, {"route_from", "cdn-a"}, {"route_to", "cdn-b"},
                                      {"reason", "unreachable"}, {"hop", 1}, {"verified", true}})
                                    .dump());
    const Json row = nodeSwitchRow();
    EXPECT_EQ(reportText(row, "node"), QStringLiteral("__wr:vless:12:cdn-b"));
    EXPECT_EQ(row["detail"].dump(),
              Json({{"from", "N1"}, {"reason", "unreachable"}, {"hop", 1}, {"verified", true}, {"entry", true}}).dump());

    // The core reads the new route back; the second failover resets the connections.
    runTask(proxies->updateGroups());
    ASSERT_EQ(selectedRoute(), QStringLiteral("__wr:vless:12:cdn-b"));
    setCloseConnections(false);
    // The trojan entry "cdn-c" is passed over although it comes first in the list: the entries
    // tried are those that share vless with the one that failed.
    runRoundUntilLogged(QStringLiteral("[route-failover] \"N1\" entry \"cdn-b\" → \"direct\" (verified=true), 2/3"));
    ASSERT_TRUE(waitUntil([&] { return app.core().requests("resetConnections").size() == 1; }));
    EXPECT_EQ(app.core().requests("closeConnections").size(), 1u);

    // Both routes left and taken are used up: the third failure has no sibling and fails.
    runTask(proxies->updateGroups());
    ASSERT_EQ(selectedRoute(), QStringLiteral("__wr:vless:12:direct"));
    // "cdn-c" has still not been tried, yet the round finds nothing to move to, so another
    // protocol is not taken for a sibling.
    runRound();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_EQ(log.lines.filter(QStringLiteral("[route-failover]")).size(), 2) << "no line for a node without siblings";
}

TEST_F(RouteFailoverTest, TheSessionCapAndUnusableSiblingsLeaveTheNodeToTheCrossNodeSwitch) {
    // Five routes and at most three moves: "e" is still untried when the cap ends the search,
    // which shows that it was the cap and not a lack of routes.
    useRoutes({"__wr:vless:7:a", "__wr:vless:7:b", "__wr:vless:7:c", "__wr:vless:7:d", "__wr:vless:7:e"});
    comeUp();
    const char* routes[] = {"a", "b", "c", "d"};
    // Hop n goes from route n-1 to route n of the array, so hop 1 is "a" to "b" and hop 3 is "c"
    // to "d".
    for (int hop = 1; hop <= 3; ++hop) {
        runRoundUntilLogged(QStringLiteral("[route-failover] \"N1\" entry \"%1\" → \"%2\" (verified=true), %3/3")
                                .arg(QLatin1String(routes[hop - 1]), QLatin1String(routes[hop]))
                                .arg(hop));
        // The next round decides from the client's groups. Without reading them back it would
        // still see the route before the move.
        runTask(proxies->updateGroups());
        ASSERT_EQ(selectedRoute(), QStringLiteral("__wr:vless:7:") + QLatin1String(routes[hop]));
    }
    runRoundUntilLogged(QStringLiteral("[route-failover] reached max 3 this session, leaving to cross-node"));
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);

    // A new session starts counting again; a sibling whose probe fails is not taken.
    setRunning(false);
    // The node stands on "d" after three moves, so refusing "e", "a", "b" and "c" leaves no
    // sibling whose probe can pass. The count was reset with the session, so the message is about
    // the siblings and not the cap.
    extraNodes["__wr:vless:7:e"] = {{"behaviour", "refuse"}};
    extraNodes["__wr:vless:7:a"] = {{"behaviour", "refuse"}};
    extraNodes["__wr:vless:7:b"] = {{"behaviour", "refuse"}};
    extraNodes["__wr:vless:7:c"] = {{"behaviour", "refuse"}};
    app.core().setScenario(coreScenario());
    comeUp();
    runRoundUntilLogged(QStringLiteral("[route-failover] no usable sibling entry for \"N1\", leaving to cross-node"));
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
}

}  // namespace

namespace {

using SmartSwitchTest = RouteFailoverTest;

// Covers the whole life of an automatic switch: the move from "A" to "B", its record for the
// toast, the user's undo, the suspension that follows and what lifts it.
TEST_F(SmartSwitchTest, AnUnreachableNodeMovesInsideTheAutoGroupUntilTheUserUndoesIt) {
    useAutoGroupWithFailingA();
    comeUp();
    const qint64 roundBefore = flow().round();
    runRoundUntilLogged(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/4"));
    ASSERT_TRUE(waitUntil([&] { return flow().round() == roundBefore + 2; }));
    // From, to, and whether the move was made inside the automatic group. The undo later needs all
    // three to put the same group back.
    const ConnectSwitchInfo info{QStringLiteral("A"), QStringLiteral("B"), true};
    EXPECT_EQ(flow().state().switching, info) << "the new round carries the switch";
    EXPECT_EQ(app.context().global().connectSwitchInfo.value(), info);
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyCoreOnly Auto B")));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("updateGroupsDebounce")));
    const std::vector<Json> events = telemetryOf("smart_switch");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), Json({{"e", "smart_switch"}, {"from", "A"}, {"to", "B"}, {"reason", "unreachable"},
                                      {"hop", 1}, {"auto", true}, {"verified", true}})
                                    .dump());
    const Json row = nodeSwitchRow();
    EXPECT_EQ(reportText(row, "node"), QStringLiteral("B"));
    // The last key is false here and true for a move between the routes of one node; both are
    // filed under "node_switch".
    EXPECT_EQ(row["detail"].dump(),
              Json({{"from", "A"}, {"reason", "unreachable"}, {"hop", 1}, {"verified", true}, {"entry", false}}).dump());

    // The toast's undo puts A back in the same group and suspends switching for the session.
    flow().undoSwitch(info);
    ASSERT_TRUE(waitUntil([&] { return !notices.isEmpty(); })) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(notices, QStringList{app.context().localizations().switchedBackReceipt()});
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[smart-switch] user undo: back to \"A\", auto-switch suspended")));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyCoreOnly Auto A")));
    // The toast has to go with the undo, or it would offer to take back a switch that no longer
    // holds.
    EXPECT_EQ(app.context().global().connectSwitchInfo.value(), std::nullopt);
    runRoundUntilLogged(QStringLiteral("[smart-switch] suspended by user undo this session"));
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);

    // Switching TUN mode starts the session's switching afresh.
    runTask(proxies->updateGroups());
    // A change of the mode also counts as a change of configuration and arms the check timer that
    // the next line waits for.
    setTun(true);
    runRoundUntilLogged(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/4"));
}

// "A" fails and "B" refuses the probe. "Auto" has no other member, so the search covers one
// candidate and the flow leaves the choice to the user.
TEST_F(SmartSwitchTest, NoUsableCandidateLeavesTheSwitchToTheUserAndAsksTheAccount) {
    useAutoGroupWithFailingA();
    extraNodes["B"] = {{"behaviour", "refuse"}};
    app.core().setScenario(coreScenario());
    comeUp();
    runRoundUntilLogged(QStringLiteral("[smart-switch] no usable candidate among 1, leaving manual switch"));
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_TRUE(waitUntil([&] { return guardWorld->forces == std::vector<bool>{true}; })) << "asked with no candidate";
    EXPECT_TRUE(telemetryOf("smart_switch").empty());

    // B is used up only by a switch: with nothing tried, the next round searches again.
    manager->scheduleChecks();
    // The line below is the same as in the first round, so the old one has to go before it can
    // prove anything.
    log.lines.clear();
    runRoundUntilLogged(QStringLiteral("[smart-switch] no usable candidate among 1, leaving manual switch"));
}

// A name from the subscription holding a quote, a backslash and a right-to-left override: every
// connect-flow line that names it writes it escaped in its quotes.
TEST_F(SmartSwitchTest, NamesInTheFlowsLinesAreEscapedInTheirQuotes) {
    // Three characters that could break a line of the log or change how it reads: a quote, a
    // backslash and U+202E, which turns the direction of the text.
    const QString name = QStringLiteral("W\" x=\\1") + QChar(0x202E) + u'z';
    const std::string raw = name.toStdString();
    const QString written = QStringLiteral(R"("W\" x=\\1\u202ez")");

    // A node of two routes that never answers: its failover, then the health tick name it.
    useRoutes({"__wr:vless:3:a", "__wr:vless:3:b"}, name);
    comeUp();
    runRoundUntilLogged(QStringLiteral("[route-failover] ") + written + QStringLiteral(" entry \"a\" → \"b\" (verified=true), 1/3"));
    // The round that the failover opened fails as well. It is run to its end so that the flow has
    // decided before the health tick comes.
    ASSERT_NO_FATAL_FAILURE(runRound());
    clock().advance(ConnectFlowManager::HEALTH_PERIOD);
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter(QStringLiteral("[health-check] node ")).isEmpty(); }))
        << log.lines.join(u'\n').toStdString();

    // "Auto" rides the failing "A" beside the node: the switch moves there, the undo names it.
    setRunning(false);
    // Removes the failing delay test, so the same node is now one the switch can move to.
    extraNodes.erase(raw);
    delayA = 0;
    coreGroups = {{"proxies",
                   {{"A", {{"name", "A"}, {"type", "Vless"}}},
                    {raw, {{"name", raw}, {"type", "Vless"}}},
                    {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"A", raw}}, {"now", "A"}}},
                    {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"Auto", "A", raw}}, {"now", "Auto"}}}}},
                  {"all", {"Proxy", "Auto"}}};
    app.core().setScenario(coreScenario());
    runTask(proxies->updateGroups());
    comeUp();
    runRoundUntilLogged(QStringLiteral("[smart-switch] auto-switching to ") + written +
                        QStringLiteral(" (verified=true, auto=true), 1/4"));
    // Made by hand with the odd name as the node to return to, because the real switch went the
    // other way and its undo would name "A".
    flow().undoSwitch(ConnectSwitchInfo{name, QStringLiteral("A"), true});

    const QString lines[] = {
        QStringLiteral("[route-failover] ") + written + QStringLiteral(" entry \"a\" → \"b\" (verified=true), 1/3"),
        QStringLiteral("[health-check] node ") + written + QStringLiteral(" 204 unreachable, re-checking"),
        QStringLiteral("[smart-switch] auto-switching to ") + written + QStringLiteral(" (verified=true, auto=true), 1/4"),
        QStringLiteral("[smart-switch] user undo: back to ") + written + QStringLiteral(", auto-switch suspended"),
    };
    for (const QString& line : lines) {
        EXPECT_TRUE(log.lines.contains(line)) << line.toStdString() << "\n" << log.lines.join(u'\n').toStdString();
    }
    // The other direction of the check: no line with these tags may hold the name as it came, even
    // one that the list above does not mention.
    for (const char* tag : {"[route-failover]", "[health-check]", "[smart-switch]", "[connect-flow]"}) {
        for (const QString& line : log.lines.filter(QLatin1String(tag))) {
            EXPECT_FALSE(line.contains(name)) << "written raw: " << line.toStdString();
        }
    }
}

// Two settings that forbid the automatic switch. With smart switching off there is no word in the
// log, while a locked node is named as the reason once.
TEST_F(SmartSwitchTest, SettingsThatKeepTheNodeWhereItIs) {
    struct Case {
        const char* name;
        bool smartSwitch;
        QString lockedNode;
        // Empty when no line with the smart-switch tag is expected.
        QString line;
    };
    const Case cases[] = {
        {"smart switching off", false, {}, {}},
        {"a locked node", true, QStringLiteral("A"), QStringLiteral("[smart-switch] a node is pinned by user, auto-switch disabled")},
    };
    delayA = 0;
    app.core().setScenario(coreScenario());
    watches.push_back(cells.watch(appSettingProvider, [] {}));
    comeUp();
    for (const Case& c : cases) {
        AppSettingProps settings = cells.read(appSettingProvider);
        settings.smartSwitchNode = c.smartSwitch;
        settings.lockedNode = c.lockedNode;
        cells.notifier(appSettingProvider).setValue(settings);
        // The lines are compared as a whole list, so those of the case before must not remain.
        log.lines.clear();
        manager->scheduleChecks();
        runRound();
        EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed) << c.name;
        EXPECT_EQ(log.lines.filter(QStringLiteral("[smart-switch]")), c.line.isEmpty() ? QStringList() : QStringList{c.line})
            << c.name;
    }
}

// The main group "Proxy" selects its nodes itself, through the profile the cells hold; every node
// fails its delay test, so each round ends in a switch. "GLOBAL" offers what `globalOffers` names.
class MainGroupSwitchTest : public SmartSwitchTest {
protected:
    // Six nodes: one in use, one spent on the refused switch, three for the switches that work,
    // and one still free when the cap is reached.
    static constexpr const char* NODES[] = {"A", "B", "C", "D", "E", "F"};

    void SetUp() override {
        SmartSwitchTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Going on would use
        // parts that were not built.
        if (HasFatalFailure()) {
            return;
        }
        watches.push_back(cells.watch(profilesProvider, [] {}));
        watches.push_back(cells.watch(currentProfileIdProvider, [] {}));
        watches.push_back(cells.watch(selectedMapProvider, [] {}));
        Profile profile;
        profile.id = 1;
        // The selection starts on "A" in the profile as well as in the groups, so a later
        // difference can come from a switch alone.
        profile.selectedMap[QStringLiteral("Proxy")] = QStringLiteral("A");
        cells.notifier(profilesProvider).setAndReorder({profile});
        cells.notifier(currentProfileIdProvider).setValue(1);
        // The selections go to the profile in the cells, as the application stores them.
        proxies = std::make_unique<ProxiesControllerExt>(app.context().core(), cells, clock(), app.context().debouncer(),
                                                         profileCellsAccess(cells), recovery,
                                                         app.context().schedulerSelection(), log);
        // The assignment above destroyed the controller that the actions pointed to.
        actions.proxies = proxies.get();
        TestCore::Json proxiesJson = TestCore::Json::object();
        TestCore::Json names = TestCore::Json::array();
        for (const char* name : NODES) {
            proxiesJson[name] = {{"name", name}, {"type", "Vless"}};
            names.push_back(name);
            // The core is told to fail the delay test of all six. The switch still works because
            // its candidates are judged by data probes, which are not scripted to fail.
            extraNodes[name] = {{"delays", {{testUrl().toStdString(), 0}}}};
        }
        delayA = 0;
        proxiesJson["Proxy"] = {{"name", "Proxy"}, {"type", "Selector"}, {"all", names}, {"now", "A"}};
        proxiesJson["GLOBAL"] = {{"name", "GLOBAL"}, {"type", "Selector"}, {"all", names}, {"now", "A"}};
        coreGroups = {{"proxies", proxiesJson}, {"all", {"Proxy", "GLOBAL"}}};
        app.core().setScenario(coreScenario());
    }
    // Changes the client's groups and not the core's, whose "GLOBAL" keeps listing the six nodes.
    // Both groups stand on "A" again afterwards.
    void globalOffers(const QStringList& offered) {
        Group main;
        main.name = QStringLiteral("Proxy");
        main.type = GroupType::Selector;
        main.now = QStringLiteral("A");
        Group global;
        global.name = QStringLiteral("GLOBAL");
        global.type = GroupType::Selector;
        global.now = QStringLiteral("A");
        for (const char* name : NODES) {
            main.all.push_back(Proxy{QString::fromLatin1(name), QStringLiteral("Vless"), {}});
            if (offered.contains(QString::fromLatin1(name))) {
                global.all.push_back(Proxy{QString::fromLatin1(name), QStringLiteral("Vless"), {}});
            }
        }
        cells.notifier(groupsProvider).setValue({main, global});
    }
    // Reads the stored choice for the main group, or an empty text when there is no current
    // profile.
    QString profileSelection() {
        const std::optional<Profile> profile = cells.read(currentProfileProvider);
        return profile ? profile->selectedMap.value(QStringLiteral("Proxy")) : QString();
    }
    // The node the switch line of hop `hop` names, once it is logged.
    QString switchedAt(int hop) {
        // Which node wins a race is not fixed, so the line is found by the part after the name.
        // "auto=false" tells a switch of the main group from one inside the automatic group.
        const QString tail = QStringLiteral(" (verified=true, auto=false), %1/4").arg(hop);
        QString node;
        waitUntil([&] {
            for (const QString& line : log.lines) {
                if (line.startsWith(QStringLiteral("[smart-switch] auto-switching to \"")) && line.endsWith(tail)) {
                    // The text between the first two quotes is the name. This holds for the plain
                    // names of this fixture, which need no escaping.
                    node = line.section(u'"', 1, 1);
                    return true;
                }
            }
            return false;
        });
        return node;
    }
};

// Follows the cap of four: one switch is refused, three take effect, and the fifth round may not
// switch. The user's own pick then starts the count again.
TEST_F(MainGroupSwitchTest, SwitchesThroughTheProfileUpToTheCapAndTheUsersPickStartsAgain) {
    globalOffers({"A"});
    comeUp();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // "GLOBAL" cannot follow: the apply is refused, yet the node and the hop are used up.
    const QString refused = switchedAt(1);
    ASSERT_FALSE(refused.isEmpty()) << log.lines.join(u'\n').toStdString();
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnified Proxy ") + refused));
    EXPECT_EQ(profileSelection(), QStringLiteral("A"));
    EXPECT_EQ(app.context().global().connectSwitchInfo.value(), std::nullopt);
    EXPECT_TRUE(telemetryOf("smart_switch").empty());

    // Each later switch moves the main group in the core and the profile; its own change of the
    // selection keeps the session's count and the toast.
    globalOffers({"A", "B", "C", "D", "E", "F"});
    // The refused node is in the set from the start, since a node that was tried is not offered
    // again in the session.
    QSet<QString> used{refused};
    QString from = QStringLiteral("A");
    manager->scheduleChecks();
    for (int hop = 2; hop <= 4; ++hop) {
        const qint64 roundBefore = flow().round();
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        const QString to = switchedAt(hop);
        ASSERT_FALSE(to.isEmpty()) << "hop " << hop << "\n" << log.lines.join(u'\n').toStdString();
        EXPECT_FALSE(used.contains(to)) << to.toStdString() << " offered twice";
        used.insert(to);
        // Both the round that fails and the one that carries the switch have to have begun. The
        // profile and the toast are then in place for the checks below.
        ASSERT_TRUE(waitUntil([&] { return flow().round() == roundBefore + 2; })) << "hop " << hop;
        const ConnectSwitchInfo info{from, to, false};
        EXPECT_EQ(flow().state().switching, info);
        EXPECT_EQ(profileSelection(), to);
        EXPECT_EQ(app.context().global().connectSwitchInfo.value(), info) << "hop " << hop;
        from = to;
    }
    runRoundUntilLogged(QStringLiteral("[smart-switch] reached max 4 this session, leaving manual switch"));
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    // Three events for four hops: the refused one used up a place but changed nothing.
    EXPECT_EQ(telemetryOf("smart_switch").size(), 3u);

    // The user's own pick clears the toast and the hint and gives the session its switches back.
    app.context().global().lineHint = LineHint::marginal;
    std::optional<Profile> profile = cells.read(currentProfileProvider);
    ASSERT_TRUE(profile);
    profile->selectedMap[QStringLiteral("Proxy")] = QStringLiteral("A");
    // The change comes from outside the manager, so it counts as the user's. It clears the toast
    // and the hint during this very call, as the checks that follow do not wait.
    cells.notifier(profilesProvider).put(*profile);
    EXPECT_EQ(app.context().global().connectSwitchInfo.value(), std::nullopt);
    EXPECT_EQ(app.context().global().lineHint.value(), std::nullopt);
    // Hop 1 was logged before with the refused node, and switchedAt returns the first line that
    // fits.
    log.lines.clear();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    const QString again = switchedAt(1);
    ASSERT_FALSE(again.isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(waitUntil([&] { return profileSelection() == again; }));
}

// A member signed in against the test application's back end, whose node tiers name "V1" and
// "V2" VIP lines to prefer; "Auto" rides "A" among "A", "V1" and "V2". "V2" cannot carry data.
class VipFirstTest : public SmartSwitchTest {
protected:
    // The membership is read from the gateway, so this fixture needs the application's own back
    // end running.
    VipFirstTest() : SmartSwitchTest(TestApp::Backend::started) {}

    void SetUp() override {
        SmartSwitchTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        app.pointGatewayAtBackend(TestApp::GatewayLists::authAndControl);
        // Set before the sign-in, because the membership is fetched as a consequence of it.
        answerMembership("member");
        ASSERT_TRUE(runTask(app.context().gateway().guest()).value_or(GwAuthResult{}).success);
        MembershipState& membership = app.context().membershipState();
        ASSERT_TRUE(waitUntil([&] { return membership.status() == MembershipStatus::member; }));
        // The tiers are accepted for a scope and read for a scope. Both use the value taken here,
        // so the store finds the entry again.
        const std::optional<QString> scope = membership.scope();
        ASSERT_TRUE(scope);
        NodeTierStore& tiers = app.context().nodeTierStore();
        tiers.setScopeSource([scope] { return scope; });
        NodeTierInfo info;
        info.vipNames.insert(QStringLiteral("V1"));
        info.vipNames.insert(QStringLiteral("V2"));
        info.preferVip = true;
        tiers.accept(*scope, info);
        // Leaves "V1" as the one VIP line that can win the race.
        extraNodes["V2"] = {{"behaviour", "refuse"}};
        rideAuto("A");
    }
    // Changes what the gateway will say. The client keeps its old status until it asks again, so a
    // later change needs a refresh.
    void answerMembership(const char* state) {
        app.backend()->gateway().setAnswer(
            "/entitlements", test_backend::SigningGateway::Answer{QByteArray::fromStdString(
                                 Json{{"code", 0}, {"msg", "ok"}, {"data", {{"membership", {{"state", state}}}}}}.dump())});
    }
    // "Auto" rides `node`, in the core and in the groups the client holds.
    void rideAuto(const char* node) {
        coreGroups = {{"proxies",
                       {{"A", {{"name", "A"}, {"type", "Vless"}}},
                        {"V1", {{"name", "V1"}, {"type", "Vless"}}},
                        {"V2", {{"name", "V2"}, {"type", "Vless"}}},
                        {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"A", "V1", "V2"}}, {"now", node}}},
                        {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"Auto", "A", "V1", "V2"}}, {"now", "Auto"}}}}},
                      {"all", {"Proxy", "Auto"}}};
        app.core().setScenario(coreScenario());
        // Brings the client's groups in line with the core, so both agree on the node that "Auto"
        // rides.
        runTask(proxies->updateGroups());
    }
    // Neither VIP line answers a data probe.
    void silenceVipLines() {
        Json silent = Json::object();
        for (const QString& target : dataProbeTargets(app.context().deployment().probeTargetHosts)) {
            silent[target.toStdString()] = {{"silent", true}};
        }
        // Changes the scripts in the member alone. The core learns of them with the next rideAuto.
        extraNodes["V1"] = {{"probes", silent}};
        extraNodes["V2"] = {{"probes", silent}};
    }
    // A new connection session, its first round run to its end.
    void newSession() {
        // Ending the session is what lets VIP first act again, since it moves a member once per
        // session. Log and calls are emptied so the tests can count what the new session did.
        setRunning(false);
        log.lines.clear();
        actions.calls.clear();
        comeUp();
        runRound();
    }
};

// One working VIP line and then each reason for not racing in turn: already there, weight 0,
// avoided, failed lately, silent, and an account that is no member.
TEST_F(VipFirstTest, AMemberIsMovedOntoAWorkingVipLineOnceASession) {
    // The race: "V1" passes, "Auto" moves there and a new round begins.
    comeUp();
    const qint64 roundBefore = flow().round();
    runRoundUntilLogged(QStringLiteral("[vip-first] \"A\" → VIP \"V1\" (verified)"));
    ASSERT_TRUE(waitUntil([&] { return flow().round() == roundBefore + 2; }));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyCoreOnly Auto V1")));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("updateGroupsDebounce")));
    ASSERT_TRUE(app.core().waitForRequests("closeConnections")) << "connections closed by the setting";
    EXPECT_EQ(app.core().requests("closeConnections").size(), 1u);
    EXPECT_EQ(flow().state().switching, std::nullopt);
    EXPECT_TRUE(telemetryOf("smart_switch").empty());

    // Already on the VIP line: "Auto" is asked once more to keep it, and nothing is raced.
    rideAuto("V1");
    // Counted before the session. An equal count afterwards shows that the core was asked for no
    // new probe.
    const int raced = probesThrough("V1");
    ASSERT_NO_FATAL_FAILURE(newSession());
    EXPECT_EQ(actions.calls.filter(QStringLiteral("changeProxyCoreOnly")), QStringList{QStringLiteral("changeProxyCoreOnly Auto V1")});
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[vip-first]")).isEmpty());
    EXPECT_EQ(probesThrough("V1"), raced);

    // A VIP line of weight 0 and an avoided one are not raced.
    rideAuto("A");
    // "V1" has weight 0 and "V2" is to be avoided, so neither is left. "A" keeps its weight and
    // the round goes on with it.
    app.context().schedulerHint().ingest(Json{{"scheduler",
                                               {{"v", 1}, {"weights", {{"V1", 0}, {"A", 1}}}, {"avoid", {"V2"}}, {"pick", "w1"}, {"ttl", 600}}}});
    const int racedV2 = probesThrough("V2");
    ASSERT_NO_FATAL_FAILURE(newSession());
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[vip-first]")).isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(probesThrough("V1"), raced);
    EXPECT_EQ(probesThrough("V2"), racedV2);
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << "the round goes on with A";

    // Nor is one whose fresh probe failed.
    app.context().schedulerHint().ingest(
        Json{{"scheduler", {{"v", 1}, {"weights", {{"A", 1}}}, {"avoid", {"V2"}}, {"pick", "w1"}, {"ttl", 600}}}});
    setRunning(false);
    // A second failure in a row marks the node failed.
    for (int i = 0; i < 2; ++i) {
        // Zero bytes and no pass, recorded as if a probe had run. In the directive above "V1" has
        // no weight of its own any more, so the failed record alone keeps it out.
        app.context().smartSelect().record(SmartSelectEngine::Sample{.node = QStringLiteral("V1"), .bytes = 0, .ms = 10, .pass = false});
    }
    log.lines.clear();
    comeUp();
    runRound();
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[vip-first]")).isEmpty()) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(probesThrough("V1"), raced);
    app.context().schedulerHint().clear();

    // No VIP line answers within the 12 s: the round goes on with "A".
    silenceVipLines();
    rideAuto("A");
    setRunning(false);
    log.lines.clear();
    comeUp();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // The race runs while the reach step is shown as running. Checking both makes sure the 12 s
    // timer is that of the race.
    ASSERT_TRUE(waitUntil([&] { return stepOf(ConnectStepId::nodeReach).status == running && clock().hasTimerDueIn(12s); }))
        << log.lines.join(u'\n').toStdString();
    clock().advance(12s);
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(QStringLiteral("[vip-first] no VIP passed within budget, continuing with \"A\""));
    })) << log.lines.join(u'\n').toStdString();
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected);

    // A free account races nothing.
    extraNodes.erase("V1");
    // "V1" would now win a race, so the missing race below can be put down to the membership and
    // not to the nodes.
    extraNodes["V2"] = {{"behaviour", "refuse"}};
    rideAuto("A");
    answerMembership("free");
    // Asks the gateway again at once; the status on the next line depends on the new answer.
    runTask(app.context().membershipState().refresh(true));
    ASSERT_EQ(app.context().membershipState().status(), MembershipStatus::free);
    const int before = probesThrough("V1");
    ASSERT_NO_FATAL_FAILURE(newSession());
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[vip-first]")).isEmpty());
    EXPECT_EQ(probesThrough("V1"), before);
}

TEST_F(VipFirstTest, TheSwitchRacesTheVipLinesWithinTheConfirmationDeadlineElseAMinute) {
    // No VIP line answers and "A" fails: once VIP first has given up, the switch races the VIP
    // lines (all its candidates) within its whole budget.
    silenceVipLines();
    // "A" has to fail too. With a reachable "A" the round would go on after VIP first and there
    // would be no switch to time.
    delayA = 0;
    rideAuto("A");
    struct Case {
        const char* name;
        std::optional<int> deadline;
        std::chrono::seconds budget;
    };
    // The order of the rows counts: confirmation stays in force once it is set, so the case
    // without it has to come first.
    const Case cases[] = {{"without confirmation", std::nullopt, std::chrono::seconds{60}},
                          {"confirmed, \"deadline_s\" 25", 25, std::chrono::seconds{25}}};
    for (const Case& c : cases) {
        if (c.deadline) {
            ProbeConfirm& confirm = app.context().probeConfirm();
            confirm.setInstallIdSource([] { return std::optional<QString>(QStringLiteral("install-connect-flow")); });
            confirm.ingestConfig(
                Json{{"configs", {{"probe_confirm", {{"enabled", true}, {"rollout", 100}, {"deadline_s", *c.deadline}}}}}});
            ASSERT_TRUE(confirm.active());
        }
        setRunning(false);
        log.lines.clear();
        comeUp();
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        // VIP first spends its own budget before the switch begins, so two timers are seen one
        // after the other in each case.
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::VIP_BUDGET); })) << c.name;
        clock().advance(ConnectFlowManager::VIP_BUDGET);
        ASSERT_TRUE(waitUntil([&] {
            return log.lines.contains(QStringLiteral("[vip-first] no VIP passed within budget, continuing with \"A\""));
        })) << c.name;
        EXPECT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(c.budget); }))
            << c.name << "\n" << log.lines.join(u'\n').toStdString();
    }
}

// The race's time: 12 s without the speed-up; with it, the configuration's "vip_budget_ms"
// within 2000 to 12000 ms, 6000 ms when the block leaves it out.
TEST_F(VipFirstTest, TheRaceWaitsTheSpeedUpsVipBudget) {
    silenceVipLines();
    rideAuto("A");
    speedup.setInstallIdSource([] { return QStringLiteral("install-connect-flow"); });
    struct Case {
        const char* name;
        std::optional<Json> block;
        Millis budget;
    };
    // Traces the limits: 900 is raised to 2000, 20000 is lowered to 12000, and 3000 stands as it
    // is. The control arm keeps the 12 s even though its block names 3000.
    const Case cases[] = {
        {"without the speed-up", std::nullopt, 12'000ms},
        {"\"vip_budget_ms\" 3000", Json{{"vip_budget_ms", 3000}}, 3'000ms},
        {"\"vip_budget_ms\" 900", Json{{"vip_budget_ms", 900}}, 2'000ms},
        {"\"vip_budget_ms\" 20000", Json{{"vip_budget_ms", 20000}}, 12'000ms},
        {"no \"vip_budget_ms\"", Json::object(), 6'000ms},
        {"the control arm", Json{{"rollout", 0}, {"vip_budget_ms", 3000}}, 12'000ms},
    };
    for (const Case& c : cases) {
        Json configs = Json::object();
        if (c.block) {
            // Turns the hedge and the first pick off, so neither moves the flow or arms timers of
            // its own beside the race.
            Json block{{"enabled", true}, {"rollout", 100}, {"hedge", 0}, {"first_pick", false}};
            // Keys of the case win over these defaults, which is how the control arm's rollout of
            // 0 replaces the 100.
            for (const auto& [key, value] : c.block->items()) {
                block[key] = value;
            }
            // Without a block the configuration arrives without the speed-up's entry, and the race
            // then falls back to its 12 s.
            configs["win_connect_speedup"] = block;
        }
        speedup.ingestConfig(Json{{"configs", configs}});
        // A flow keeps the arm it began with, so the session has to end before the new
        // configuration can count.
        setRunning(false);
        log.lines.clear();
        comeUp();
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); })) << c.name;
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        ASSERT_TRUE(waitUntil([&] { return stepOf(ConnectStepId::nodeReach).status == running && clock().hasTimerDueIn(c.budget); }))
            << c.name << "\n" << log.lines.join(u'\n').toStdString();
        clock().advance(c.budget);
        EXPECT_TRUE(waitUntil([&] {
            return log.lines.contains(QStringLiteral("[vip-first] no VIP passed within budget, continuing with \"A\""));
        })) << c.name << "\n" << log.lines.join(u'\n').toStdString();
    }
    setRunning(false);
    speedup.setInstallIdSource({});
}

// Probe confirmation in force, two nodes racing in a batch: "Auto" rides "A" (vless,
// unreachable) among "B1" (vless), "B2" (hysteria2) and "T" (trojan).
class ConfirmedSwitchTest : public SmartSwitchTest {
protected:
    // Adds what is needed to put confirmation in force, with two nodes per batch, to the keys of
    // the test. The three keys set here replace any of the same name.
    void confirmWith(const Json& block) {
        ProbeConfirm& confirm = app.context().probeConfirm();
        confirm.setInstallIdSource([] { return std::optional<QString>(QStringLiteral("install-connect-flow")); });
        Json config = block;
        config["enabled"] = true;
        config["rollout"] = 100;
        config["race"] = 2;
        confirm.ingestConfig(Json{{"configs", {{"probe_confirm", config}}}});
        ASSERT_TRUE(confirm.active());
    }
    // Hands over what extraNodes holds at this moment, so a test writes the scripts of "B2" and
    // "T" before it calls this.
    void useNodes() {
        delayA = 0;
        const auto node = [](const char* name, const char* type) { return Json{{"name", name}, {"type", type}}; };
        coreGroups = {{"proxies",
                       {{"A", node("A", "Vless")},
                        {"B1", node("B1", "Vless")},
                        {"B2", node("B2", "Hysteria2")},
                        {"T", node("T", "Trojan")},
                        {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"A", "B1", "B2", "T"}}, {"now", "A"}}},
                        {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"Auto", "A", "B1", "B2", "T"}}, {"now", "Auto"}}}}},
                      {"all", {"Proxy", "Auto"}}};
        app.core().setScenario(coreScenario());
        runTask(proxies->updateGroups());
    }
    // The probe targets come from the deployment's settings. The index has to lie within that
    // list.
    std::string target(int i) {
        return dataProbeTargets(app.context().deployment().probeTargetHosts).at(i).toStdString();
    }
};

// "A" is vless, so with one hop reserved for other protocols "B2" and "T" are raced and "B1" is
// left out. "T" carries no data and "B2" passes one try of two, which makes it the pick with a
// "marginal" mark.
TEST_F(ConfirmedSwitchTest, OtherProtocolsRaceFirstAndAMarginalPickMarksTheLine) {
    ASSERT_NO_FATAL_FAILURE(confirmWith({{"proto_first_hops", 1}}));
    // "B2" passes once in two tries: marginal.
    extraNodes["B2"] = {{"probes",
                         {{target(0), Json::array({{{"ok", true}, {"bytes", 16384}, {"ms", 500}},
                                                   {{"ok", false}, {"bytes", 0}, {"ms", 10}, {"phase", "dial"}, {"err", "conn_reset"}}})},
                          {target(1), {{"ok", false}, {"bytes", 4000}, {"ms", 900}, {"phase", "read"}, {"err", "eof"}}}}}};
    // "T" answers its delay test but carries no data.
    const Json refused{{"ok", false}, {"bytes", 0}, {"ms", 1}, {"phase", "dial"}, {"err", "conn_refused"}};
    // Refused on three targets, so trying a further one does not let "T" through.
    extraNodes["T"] = {{"probes", {{target(0), refused}, {target(1), refused}, {target(2), refused}}}};
    useNodes();
    comeUp();
    runRoundUntilLogged(QStringLiteral("[smart-switch] auto-switching to \"B2\" (verified=true, auto=true), 1/4"));
    // The line is written before the core is asked to switch; the hint and the event follow its answer.
    ASSERT_TRUE(waitUntil([&] { return app.context().global().lineHint.value() == LineHint::marginal; }));
    EXPECT_EQ(probesThrough("B1"), 0) << "the other protocols were raced first";
    // Makes sure "T" really took part and lost, rather than being left out like "B1".
    EXPECT_GT(probesThrough("T"), 0);
    const std::vector<Json> events = telemetryOf("smart_switch");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["grade"], "marginal");
    EXPECT_EQ(events[0]["pt_from"], "vless");
    EXPECT_EQ(events[0]["xp"], true);

    // The round on "B2" ends connected: the hint stays on the marginal node.
    ASSERT_TRUE(waitUntil([&] { return flow().state().switching.has_value(); }));
    // The round has to see "Auto" on "B2"; otherwise it would check the unreachable "A" again.
    runTask(proxies->updateGroups());
    runRound();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(app.context().global().lineHint.value(), LineHint::marginal);
}

// The server-forced node over the test core: "Proxy" (Selector) over "Auto" (URLTest) and the
// nodes A, B and C, "GLOBAL" over them all, a profile whose selected map follows every committed
// selection, and directives handed to the application's own force state as heartbeats do.
class ForcedNodeTest : public RouteFailoverTest {
protected:
    // Stops when the base setup failed, then replaces the controller by one that keeps selections
    // in the profile of the cells. The selected map that the tests read comes from there.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(RouteFailoverTest::SetUp());
        watches.push_back(cells.watch(profilesProvider, [] {}));
        watches.push_back(cells.watch(currentProfileIdProvider, [] {}));
        watches.push_back(cells.watch(appSettingProvider, [] {}));
        cells.notifier(profilesProvider).put(Profile{.id = 1});
        cells.notifier(currentProfileIdProvider).setValue(1);
        proxies = std::make_unique<ProxiesControllerExt>(app.context().core(), cells, clock(), app.context().debouncer(),
                                                         profileCellsAccess(cells), recovery,
                                                         app.context().schedulerSelection(), log);
        // The old controller went with the assignment above, so the actions get the new one.
        actions.proxies = proxies.get();
    }
    void TearDown() override {
        // A groups refresh that a refused change started ends before the operations go.
        waitUntil([&] {
            return log.lines.filter(QStringLiteral("updateGroups start")).size() ==
                   log.lines.filter(QStringLiteral("updateGroups done")).size() +
                       log.lines.filter(QStringLiteral("updateGroups error")).size();
        });
        RouteFailoverTest::TearDown();
    }

    // "Proxy" selects `proxyNow`: a node for the selector path, "Auto" for the automatic group's.
    void useForceGroups(const char* proxyNow) {
        // Builds both groups' members over the same three nodes. "GLOBAL" stands over everything,
        // so the core can follow a forced choice there too.
        const auto node = [](const char* name) { return TestCore::Json{{"name", name}, {"type", "Vless"}}; };
        coreGroups = {{"proxies",
                       {{"A", node("A")},
                        {"B", node("B")},
                        {"C", node("C")},
                        {"Auto", {{"name", "Auto"}, {"type", "URLTest"}, {"all", {"A", "B", "C"}}, {"now", "A"}}},
                        {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"Auto", "A", "B", "C"}}, {"now", proxyNow}}},
                        {"GLOBAL",
                         {{"name", "GLOBAL"}, {"type", "Selector"}, {"all", {"Proxy", "Auto", "A", "B", "C"}}, {"now", "Proxy"}}}}},
                      {"all", {"Proxy", "Auto", "GLOBAL"}}};
        // Each call also sends the script to the core. "A" is not scripted here and keeps the 123
        // ms of delayA.
        setNode("B", "pass");
        setNode("C", "pass");
        runTask(proxies->updateGroups());
    }
    // The node's data through the mixed port and its probes pass or are refused; its delay test
    // passes either way.
    void setNode(const char* name, const char* behaviour) {
        // A node that refuses still answers its delay test in 80 ms, so its failure shows in the
        // data step. To make it unreachable a test overwrites "delays" after this call, because
        // the call replaces the whole entry.
        extraNodes[name] = {{"behaviour", behaviour}, {"delays", {{testUrl().toStdString(), 80}}}};
        app.core().setScenario(coreScenario());
    }
    void setLockedNode(const QString& node) {
        AppSettingProps settings = cells.read(appSettingProvider);
        settings.lockedNode = node;
        cells.notifier(appSettingProvider).setValue(settings);
    }

    // The defaults are a retry after 60 s and a life of 300 s. The tests rely on both when they
    // move the clock.
    static Json directive(const char* id, std::initializer_list<const char*> nodes, bool overrideLock = false,
                          qint64 ttl = 300) {
        Json list = Json::array();
        for (const char* node : nodes) {
            list.push_back(node);
        }
        return Json{{"v", 1}, {"id", id}, {"nodes", list}, {"override_lock", overrideLock}, {"retry_s", 60}, {"ttl", ttl}};
    }
    // A heartbeat reply with the block, or without one for none.
    void beat(const std::optional<Json>& block) {
        // A reply without the block is a statement of its own: it releases the directive in force.
        app.context().nodeForceState().ingestHeartbeat(block ? Json{{"node_force", *block}} : Json::object());
    }

    // The "node_force" events so far, in order.
    const std::vector<Json>& forceEvents() {
        // Draining the queue would lose events between two calls, so they are gathered in a member
        // and the list grows over the whole test. Expected positions therefore count from its
        // start.
        for (Json& event : telemetry()) {
            if (event.value("e", std::string()) == "node_force") {
                _forceEvents.push_back(std::move(event));
            }
        }
        return _forceEvents;
    }
    // Asks for at least this many events; the tests compare the exact contents afterwards.
    bool waitForceEvents(std::size_t count) {
        return waitUntil([&] { return forceEvents().size() >= count; });
    }
    static Json event(const char* id, const char* node, const char* result, const char* err = nullptr) {
        Json e{{"e", "node_force"}, {"id", id}, {"node", node}, {"result", result}};
        // The key is left out when there is no error, as it is in the real event. An empty value
        // would make the comparison fail.
        if (err != nullptr) {
            e["err"] = err;
        }
        return e;
    }
    // The log's "[node-force]" lines of a step.
    QStringList steps(const QString& step) {
        // The blank after the name keeps a step from matching a longer one that begins with the
        // same letters.
        return log.lines.filter(QStringLiteral("[node-force] ")).filter(QStringLiteral(" step=") + step + u' ');
    }
    bool waitStep(const QString& step, qsizetype count = 1) {
        return waitUntil([&] { return steps(step).size() >= count; });
    }
    // Nullopt when nothing is stored, which the tests take as the sign that neither a directive
    // nor a record is left.
    std::optional<QString> stored() {
        return app.context().preferences().getString(QString::fromLatin1(PrefsNodeForceStore::KEY));
    }
    QString selected(const char* group) { return cells.read(selectedMapProvider).value(QString::fromLatin1(group)); }
    // Starts the armed round without waiting for it.
    void fireRound() {
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    }
    // Connected, the first round settled on the node "Proxy" leads to.
    void connectedRound() {
        // Settles on the node that was selected when the round ran, so the directive that follows
        // meets a connected flow and is evaluated at once.
        ASSERT_NO_FATAL_FAILURE(comeUp());
        ASSERT_NO_FATAL_FAILURE(runRound());
        ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected) << log.lines.join(u'\n').toStdString();
    }

    // A facade under a v2 policy of its own whose installed rules exclude the nodes in
    // `excluded`, for the next manager.
    void excludeThroughScheduler() {
        using namespace scheduler_blocks;
        const qint64 serverTime = wallSeconds(clock());
        // The assignment and the policy are made for the context the session has now and the same
        // server time, so the session accepts them as belonging together.
        Json data{{"scheduler_assignment", assignment(_schedulerSession.context(), 1, serverTime)}};
        data["scheduler_v2"] = activeV2(_schedulerSession.context(), 1, serverTime);
        ASSERT_TRUE(_schedulerSession.accept(data, _schedulerSession.beginRequest(_schedulerSession.context())));
        // Used by the next makeManager, not by a manager that already exists. A test calls this
        // before it comes up.
        schedulerOverride = &_excluding;
        makeManager();
    }

    std::vector<Json> _forceEvents;
    // Looked up anew for every question about a node, so a test can exclude one in the middle of a
    // session without another manager.
    QSet<QString> excluded;
    SchedulerHint _hint{clock()};
    SchedulerSession _schedulerSession{clock(), app.context().secureRandom(), app.context().networkObservation()};
    // Refers to the two members above it, so it has to stand after them. TearDown ends the manager
    // before these members go.
    SchedulerSelection _excluding{_hint, _schedulerSession, [this](const QString& proxy) {
                                      return excluded.contains(proxy) ? std::optional(SchedulerNodeRule{.hardExclude = true})
                                                                      : std::nullopt;
                                  }};
};

// Follows a directive on the direct path from its arrival to its release. What was selected before
// is written down first, so even a stop in between would leave a way back.
TEST_F(ForcedNodeTest, ASelectorForceIsRecordedFirstAppliedOnceAndPutBackAtTheRelease) {
    useForceGroups("A");
    ASSERT_NO_FATAL_FAILURE(connectedRound());
    std::optional<QString> storedAtChange;
    // Reads the store at the last moment before the change; afterwards the order could no longer
    // be told.
    actions.beforeKeeping = [&] { storedAtChange = stored(); };
    const qint64 round = flow().round();
    // "Z" is in none of the groups and is left out without a probe. The candidates in the log are
    // "B | C".
    beat(directive("d1", {"Z", "B", "C"}));
    ASSERT_TRUE(waitForceEvents(1)) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(forceEvents()[0], event("d1", "B", "applied"));
    ASSERT_TRUE(storedAtChange) << "the record is stored before the selection changes";
    // The record names the group, the node to return to and the node that was forced. The last key
    // says whether the user had locked a node at the time.
    EXPECT_EQ(Json::parse(storedAtChange->toStdString())["restore"],
              (Json{{"group", "Proxy"}, {"prev", "A"}, {"forced", "B"}, {"lock", false}}));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnifiedKeeping Proxy B keep")));
    EXPECT_EQ(steps(QStringLiteral("probe_start")).size(), 1);
    EXPECT_TRUE(steps(QStringLiteral("probe_start"))[0].endsWith(u"id=\"d1\" cause=\"ingest\" candidates=\"B | C\""));
    EXPECT_TRUE(steps(QStringLiteral("probe_result")).filter(u"node=\"B\"").value(0).contains(
        u" id=\"d1\" node=\"B\" attempt=1 verdict=\"pass\" ok=1 ms="));
    EXPECT_EQ(flow().round(), round + 1) << "the switch begins a new round";
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected);
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("B · 80ms"));
    EXPECT_EQ(selected("Proxy"), QStringLiteral("B"));

    // On its target the directive does not run again, whatever the heartbeats and the time.
    clock().advance(std::chrono::seconds{61});
    // 61 s exceed the retry time of 60 s, so a node off its target would be forced again now. "B"
    // is still in use, and nothing runs.
    beat(directive("d1", {"Z", "B", "C"}));
    ASSERT_TRUE(waitUntil([&] { return flow().phase() != ConnectFlowPhase::checking; }));
    EXPECT_EQ(steps(QStringLiteral("probe_start")).size(), 1);

    // A reply without the block releases it and puts A back, keeping the connections; that
    // change is the manager's own, so an earlier switch's toast stays.
    const ConnectSwitchInfo toast{QStringLiteral("X"), QStringLiteral("Y"), false};
    // Put there by hand in the place of an earlier switch. A change the user makes clears it, so
    // it shows whose change the restore is taken for.
    app.context().global().connectSwitchInfo = toast;
    beat(std::nullopt);
    ASSERT_TRUE(waitStep(QStringLiteral("restore_done"))) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(forceEvents().back(), event("d1", "B", "released"));
    EXPECT_TRUE(steps(QStringLiteral("directive_released"))[0].endsWith(u"id=\"d1\" target=\"B\""));
    EXPECT_TRUE(steps(QStringLiteral("restore_start"))[0].endsWith(
        u"group=\"Proxy\" from=\"B\" to=\"A\" lock=0 cause=\"revokeRestore\" kept_connections=1"));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnifiedKeeping Proxy A keep")));
    // The step is logged once the restore is done, but the selected map of the cells may follow a
    // moment later.
    ASSERT_TRUE(waitUntil([&] { return selected("Proxy") == QLatin1String("A"); }));
    EXPECT_EQ(stored(), std::nullopt) << "neither a directive nor a record is left";
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("A · 123ms"));
    EXPECT_EQ(app.context().global().connectSwitchInfo.value(), toast);
    // Called on the controller directly and not through the recorded actions, the way the user's
    // own pick arrives.
    ASSERT_TRUE(runTask(proxies->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("C"))).value_or(false));
    EXPECT_EQ(app.context().global().connectSwitchInfo.value(), std::nullopt) << "the user's own change";
}

// Goes through the ways in which a directive does not take effect, and counts the reports:
// repeating the same directive must not repeat the report.
TEST_F(ForcedNodeTest, LocksMissingNodesRefusedChangesAndCoolingNodes) {
    useForceGroups("A");
    ASSERT_NO_FATAL_FAILURE(connectedRound());

    // A locked node holds against a directive that does not override it: one report.
    setLockedNode(QStringLiteral("A"));
    beat(directive("d1", {"B"}));
    ASSERT_TRUE(waitForceEvents(1));
    beat(directive("d1", {"B"}));
    // The same id with another node is still the same directive for the report of the lock, so no
    // second event follows.
    beat(directive("d1", {"C"}));
    EXPECT_EQ(forceEvents(), (std::vector<Json>{event("d1", "A", "skipped_locked")}));
    setLockedNode(QString());

    // None of its nodes in the groups: one report with its first node.
    beat(directive("d2", {"Y", "Z"}));
    beat(directive("d2", {"Y", "Z"}));
    // Three events: the locked one, the release of "d1" when "d2" takes its place, and the missing
    // node. The release names no node because "d1" never applied one.
    ASSERT_TRUE(waitForceEvents(3));
    EXPECT_EQ(forceEvents()[1], event("d1", "", "released"));
    EXPECT_EQ(forceEvents()[2], event("d2", "Y", "missing"));

    // A change the core refuses cools the node.
    TestCore::Json scenario = coreScenario();
    // Set on a copy of the script, so the next script built from the members would lift the
    // refusal again.
    scenario["refuseChange"] = {{"Proxy", "no"}};
    app.core().setScenario(scenario);
    // A life of 30 s, shorter than the usual 300, so the directive runs out while "B" is still
    // cooling.
    beat(directive("d3", {"B"}, false, 30));
    ASSERT_TRUE(waitForceEvents(5)) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(forceEvents()[3], event("d2", "", "released"));
    EXPECT_EQ(forceEvents()[4], event("d3", "B", "fallback", "switch_failed"));
    // Also true when nothing is stored at all; what counts is that no way back is kept for a
    // change that was not made.
    EXPECT_EQ(stored().value_or(QString()).contains(u"restore"), false) << "the record is taken back";
    EXPECT_TRUE(steps(QStringLiteral("switch_done"))[0].endsWith(u"id=\"d3\" to=\"B\" ok=0 kept_connections=0"));

    // After the directive's time it comes again as new: B still cools, so nothing runs.
    const qsizetype runs = steps(QStringLiteral("probe_start")).size();
    clock().advance(std::chrono::seconds{30});
    ASSERT_TRUE(waitForceEvents(6));
    EXPECT_EQ(forceEvents()[5], event("d3", "", "released"));
    // After it has run out, the same id is taken as a new directive. "B" is its one node and still
    // cools, so neither a probe nor an event follows.
    beat(directive("d3", {"B"}, false, 30));
    settle();
    EXPECT_EQ(steps(QStringLiteral("probe_start")).size(), runs);
    EXPECT_EQ(forceEvents().size(), 6u);
}

// "B" still answers its delay test but loses its data, then "C" does the same. The first failure
// moves on within the directive, the second goes back to "A".
TEST_F(ForcedNodeTest, AFailingForcedNodeMovesOnThenFallsBackToTheUsersNode) {
    useForceGroups("A");
    ASSERT_NO_FATAL_FAILURE(connectedRound());
    beat(directive("d1", {"B", "C"}));
    ASSERT_TRUE(waitForceEvents(1));
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);

    // B carries no data: the next node is taken, dropping the connections.
    setNode("B", "refuse");
    // The core was told, but the flow notices nothing by itself before the next round or tick, so
    // a round is asked for.
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(fireRound());
    ASSERT_TRUE(waitForceEvents(2)) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(forceEvents()[1], event("d1", "C", "applied"));
    // The first switch kept the connections because they still worked through "A". Now they run
    // through a node without data, so they are dropped.
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnifiedKeeping Proxy C drop")));
    EXPECT_TRUE(steps(QStringLiteral("probe_start")).last().endsWith(
        u"id=\"d1\" cause=\"continuation\" after=\"B\" candidates=\"C\""));
    // The way back still leads to "A", the user's node, and not to "B", which the directive itself
    // had chosen.
    EXPECT_EQ(Json::parse(stored()->toStdString())["restore"],
              (Json{{"group", "Proxy"}, {"prev", "A"}, {"forced", "C"}, {"lock", false}}));

    // C fails too and nothing is left: back to A, dropping the connections, in a new round.
    setNode("C", "refuse");
    // The switch to "C" has armed the next round already, so no call to scheduleChecks is needed
    // here.
    ASSERT_NO_FATAL_FAILURE(fireRound());
    ASSERT_TRUE(waitForceEvents(3));
    // "frozen" stands for a node that is reached but carries no data.
    EXPECT_EQ(forceEvents()[2], event("d1", "C", "fallback", "frozen"));
    ASSERT_TRUE(waitStep(QStringLiteral("restore_done")));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnifiedKeeping Proxy A drop")));
    EXPECT_TRUE(steps(QStringLiteral("restore_start"))[0].contains(u"cause=\"fallbackRestore\" kept_connections=0"));
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected);
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("A · 123ms"));
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[smart-switch]")).isEmpty());
}

TEST_F(ForcedNodeTest, AnUnreachableForcedNodeWhoseOthersAreExcludedFallsBack) {
    // Comes first because it makes a new manager; coming up before it would connect the one that
    // is then destroyed.
    ASSERT_NO_FATAL_FAILURE(excludeThroughScheduler());
    useForceGroups("A");
    ASSERT_NO_FATAL_FAILURE(connectedRound());
    beat(directive("d1", {"B", "C"}));
    ASSERT_TRUE(waitForceEvents(1));
    ASSERT_EQ(forceEvents()[0], event("d1", "B", "applied"));
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);

    // B stops reaching and C may not be used: nothing is probed, the user's node comes back.
    excluded = {QStringLiteral("C")};
    // Besides the data, the delay test has to fail for a reach failure. setNode gives the node a
    // passing one, which the next line replaces.
    setNode("B", "refuse");
    extraNodes["B"]["delays"] = {{testUrl().toStdString(), 0}};
    app.core().setScenario(coreScenario());
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(fireRound());
    ASSERT_TRUE(waitForceEvents(2)) << log.lines.join(u'\n').toStdString();
    // Two reasons joined by a semicolon: why the forced node was given up, and why the one left
    // was not taken.
    EXPECT_EQ(forceEvents()[1], event("d1", "B", "fallback", "unreachable;excluded"));
    EXPECT_TRUE(steps(QStringLiteral("probe_result")).last().contains(u"node=\"C\" attempt=1 verdict=\"skip\""))
        << steps(QStringLiteral("probe_result")).join(u'\n').toStdString();
    ASSERT_TRUE(waitStep(QStringLiteral("restore_done")));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnifiedKeeping Proxy A drop")));
}

TEST_F(ForcedNodeTest, ThroughTheAutomaticGroupAFailureReleasesThePins) {
    // With "Proxy" on "Auto", the forced node is pinned inside the automatic group, and the main
    // group's selection is not touched.
    useForceGroups("Auto");
    ASSERT_NO_FATAL_FAILURE(connectedRound());
    beat(directive("d1", {"B"}));
    ASSERT_TRUE(waitForceEvents(1));
    EXPECT_EQ(forceEvents()[0], event("d1", "B", "applied"));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyCoreOnly Auto B")));
    // There is no earlier choice of the user to return to: giving the pin up lets the group choose
    // again.
    EXPECT_FALSE(Json::parse(stored()->toStdString()).contains("restore")) << "the automatic group keeps no record";
    runTask(proxies->updateGroups());
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("B · 80ms"));

    // Already there: reported once, the group pinned again in the core.
    beat(directive("d2", {"B"}));
    beat(directive("d2", {"B"}));
    ASSERT_TRUE(waitForceEvents(2));
    // The pin is renewed even though the node does not change, so the group cannot drift away from
    // it.
    ASSERT_TRUE(waitUntil([&] { return actions.calls.count(QStringLiteral("changeProxyCoreOnly Auto B")) == 2; }));
    EXPECT_EQ(forceEvents(), (std::vector<Json>{event("d1", "B", "applied"), event("d1", "B", "released"),
                                                 event("d2", "B", "already")}));

    // B stops reaching: no other node, no record, so every automatic pin goes.
    setNode("B", "refuse");
    // Makes "B" unreachable, not just without data, after setNode has written its passing delay
    // test.
    extraNodes["B"]["delays"] = {{testUrl().toStdString(), 0}};
    app.core().setScenario(coreScenario());
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(fireRound());
    ASSERT_TRUE(waitStep(QStringLiteral("unpin_auto"))) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(steps(QStringLiteral("unpin_auto"))[0].endsWith(u"failed=\"B\""));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("clearAutoGroupPin")));
    EXPECT_EQ(forceEvents().back(), event("d2", "B", "fallback", "unreachable"));
}

// Three ends of a directive that are not a plain restore: the user has chosen in the meantime,
// another directive takes over, or the core is off.
TEST_F(ForcedNodeTest, ReleasesThatSkipCarryOrPersistTheRecord) {
    useForceGroups("A");
    ASSERT_NO_FATAL_FAILURE(connectedRound());
    beat(directive("d1", {"B"}));
    ASSERT_TRUE(waitForceEvents(1));
    ASSERT_NO_FATAL_FAILURE(runRound());

    // The user picked C meanwhile: the record goes, the selection stays.
    ASSERT_TRUE(runTask(proxies->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("C"))).value_or(false));
    // "C" is in use and "B" was forced, so the selection is no longer the directive's. Putting "A"
    // back would undo what the user did.
    beat(std::nullopt);
    ASSERT_TRUE(waitStep(QStringLiteral("restore_skipped")));
    EXPECT_TRUE(steps(QStringLiteral("restore_skipped"))[0].endsWith(
        u"group=\"Proxy\" prev=\"A\" now=\"C\" cause=\"revokeRestore\""));
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(selected("Proxy"), QStringLiteral("C"));
    ASSERT_NO_FATAL_FAILURE(runRound());

    // Under a lock, a directive that overrides it; the next one that does takes the record over.
    setLockedNode(QStringLiteral("C"));
    // The third argument lets the directive act in spite of the lock on "C".
    beat(directive("d2", {"B"}, true));
    ASSERT_TRUE(waitUntil([&] { return selected("Proxy") == QLatin1String("B"); }));
    ASSERT_NO_FATAL_FAILURE(runRound());
    beat(directive("d3", {"A"}, true));
    ASSERT_TRUE(waitStep(QStringLiteral("restore_carried")));
    EXPECT_TRUE(steps(QStringLiteral("restore_carried"))[0].endsWith(u"group=\"Proxy\" prev=\"C\""));
    ASSERT_TRUE(waitUntil([&] { return selected("Proxy") == QLatin1String("A"); }));
    // "d3" replaces "d2" while "B" is in use, yet the way back is "C". Taking the record over
    // keeps the user's node and not the one of the directive before. The lock mark is true because
    // a node was locked when it was made.
    EXPECT_EQ(Json::parse(stored()->toStdString())["restore"],
              (Json{{"group", "Proxy"}, {"prev", "C"}, {"forced", "A"}, {"lock", true}}));
    ASSERT_NO_FATAL_FAILURE(runRound());

    // The core stopped: the previous node goes into the selected map, "GLOBAL" too.
    ASSERT_EQ(selected("GLOBAL"), QStringLiteral("A"));
    // The stop has to come before the release. With the core off there is nothing to switch, so
    // the choice is just written down for the next start.
    setRunning(false);
    beat(std::nullopt);
    ASSERT_TRUE(waitStep(QStringLiteral("restore_persisted")));
    EXPECT_TRUE(steps(QStringLiteral("restore_persisted"))[0].endsWith(u"group=\"Proxy\" to=\"C\""));
    EXPECT_EQ(selected("Proxy"), QStringLiteral("C"));
    EXPECT_EQ(selected("GLOBAL"), QStringLiteral("C"));
    EXPECT_EQ(stored(), std::nullopt);
}

TEST_F(ForcedNodeTest, TheGateDefersToTheConnectRunAndTheCheckingRound) {
    useForceGroups("A");
    // A directive that comes while the first round is pending runs inside that round.
    ASSERT_NO_FATAL_FAILURE(comeUp());
    // The check timer is already armed, so the directive waits and becomes part of that round: its
    // probe is logged with the cause "connect" and not "ingest".
    beat(directive("d1", {"B"}));
    ASSERT_NO_FATAL_FAILURE(fireRound());
    ASSERT_TRUE(waitForceEvents(1)) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(forceEvents()[0], event("d1", "B", "applied"));
    ASSERT_EQ(steps(QStringLiteral("probe_start")).size(), 1);
    EXPECT_TRUE(steps(QStringLiteral("probe_start"))[0].contains(u"cause=\"connect\""));
    // The core was connected and the groups were there, so the run did not have to wait.
    EXPECT_TRUE(steps(QStringLiteral("wait_ready"))[0].endsWith(u"id=\"d1\" ready=1 ms=0"));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyUnifiedKeeping Proxy B keep")));
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);
    EXPECT_EQ(steps(QStringLiteral("probe_start")).size(), 1) << "the deferred evaluation finds it on its target";

    // Off its target, a heartbeat runs it again only once its retry interval has passed.
    ASSERT_TRUE(runTask(proxies->changeProxyUnified(QStringLiteral("Proxy"), QStringLiteral("C"))).value_or(false));
    // Settles on "C" first; the directive's next chance then depends on the time alone.
    ASSERT_NO_FATAL_FAILURE(runRound());
    // Little more than the quiet times have passed since the last run, far less than the 60 s that
    // the directive asks for.
    beat(directive("d1", {"B"}));
    settle();
    EXPECT_EQ(steps(QStringLiteral("probe_start")).size(), 1);
    clock().advance(std::chrono::seconds{60});
    settle();

    // While a round is checking, the evaluation waits for its end.
    manager->scheduleChecks();
    // Fires the timer without waiting, so the round is still checking when the heartbeat comes on
    // one of the next lines.
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::checking);
    beat(directive("d1", {"B"}));
    // Checked straight after the heartbeat without a wait: the evaluation has been put off and not
    // started.
    EXPECT_EQ(steps(QStringLiteral("probe_start")).size(), 1);
    ASSERT_TRUE(waitStep(QStringLiteral("probe_start"), 2)) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(steps(QStringLiteral("probe_start"))[1].contains(u"cause=\"ingest\""));
    ASSERT_TRUE(waitForceEvents(2));
    EXPECT_EQ(forceEvents()[1], event("d1", "B", "applied"));
}

TEST_F(ForcedNodeTest, ADirectiveStoredByTheLastRunIsReadAtStartAndRunsAtConnect) {
    useForceGroups("A");
    // A directive for "C" with 200 s left, and the record of an earlier run that had forced "B"
    // over "A". Both have to survive the restart of the application.
    const Json stored{{"directive", directive("d1", {"C"})},
                      {"exp", clock().nowMs() + 200'000},
                      {"restore", {{"group", "Proxy"}, {"prev", "A"}, {"forced", "B"}, {"lock", false}}}};
    ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(PrefsNodeForceStore::KEY),
                                                      QString::fromStdString(stored.dump())));
    // The store was written after SetUp had made its manager, so a new one is needed to read it at
    // its start.
    makeManager();
    NodeForceState& state = app.context().nodeForceState();
    ASSERT_TRUE(waitUntil([&] { return state.active().has_value(); }));
    EXPECT_EQ(state.restore()->forced, QStringLiteral("B"));

    ASSERT_NO_FATAL_FAILURE(comeUp());
    ASSERT_NO_FATAL_FAILURE(fireRound());
    ASSERT_TRUE(waitForceEvents(1)) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(forceEvents()[0], event("d1", "C", "applied"));
    EXPECT_TRUE(steps(QStringLiteral("probe_start"))[0].contains(u"cause=\"connect\""));
    // The local variable hides the fixture's method of the same name, hence "this".
    EXPECT_EQ(Json::parse(this->stored()->toStdString())["restore"],
              (Json{{"group", "Proxy"}, {"prev", "A"}, {"forced", "C"}, {"lock", false}}))
        << "the stored record of the same group follows the new node";
}

TEST(NodeRecheckBudgetTest, RunsOnceEveryFiveMinutesAndOnlyFreshResults) {
    ManualClock clock;
    // Shares the test's clock, so the interval is measured by the advances below and not by real
    // time.
    NodeRecheckBudget budget(clock);
    const auto yes = [] { return true; };
    const auto answer = [](NodeRecheckBudget::StillCurrent) -> QCoro::Task<int> { co_return 7; };
    // Two layers of optional: the outer one is empty when the task did not finish, the inner one
    // when the budget gave no result. Here both hold a value.
    EXPECT_EQ(runTask(budget.run<int>(yes, answer)), std::optional<std::optional<int>>(7));
    clock.advance(std::chrono::seconds{299});
    // in_place makes an outer value that holds an empty inner one. A plain nullopt would mean an
    // unfinished task. After 299 s the action is not run.
    EXPECT_EQ(runTask(budget.run<int>(yes, answer)), std::optional<std::optional<int>>(std::in_place, std::nullopt)) << "299 s later";
    clock.advance(std::chrono::seconds{1});
    // The time counts from the first start, 299 + 1 = 300 s. The refused call in between did not
    // begin a new interval.
    EXPECT_EQ(runTask(budget.run<int>(yes, answer)), std::optional<std::optional<int>>(7)) << "300 s after the first";

    // A slow action, and one the budget was invalidated under, yield none.
    struct Slow {
        ManualClock& clock;
        std::chrono::seconds takes;
        // Set when the action itself is to invalidate the budget while it runs. Null leaves a run
        // that is merely too slow.
        NodeRecheckBudget* invalidating = nullptr;
        QCoro::Task<int> operator()(NodeRecheckBudget::StillCurrent) const {
            co_await clock.sleepFor(takes);
            if (invalidating) {
                invalidating->invalidate();
            }
            co_return 7;
        }
    };
    // The cast gives both entries one type, which the list needs. The null entry takes 12 s; the
    // other invalidates the budget after 1 s, when time alone would not yet be against it.
    for (NodeRecheckBudget* invalidating : {static_cast<NodeRecheckBudget*>(nullptr), &budget}) {
        // Without a full interval the budget would refuse the action at the start, and a missing
        // result would prove nothing about slowness or invalidation.
        clock.advance(NodeRecheckBudget::INTERVAL);
        auto run = launchTask(budget.run<int>(yes, Slow{clock, invalidating ? std::chrono::seconds{1} : std::chrono::seconds{12},
                                                    invalidating}));
        clock.advance(invalidating ? std::chrono::seconds{1} : std::chrono::seconds{12});
        ASSERT_TRUE(waitUntil([&] { return run.finished(); }));
        EXPECT_EQ(run.value(), std::nullopt) << (invalidating ? "invalidated" : "took 12 s");
    }
    clock.advance(NodeRecheckBudget::INTERVAL);
    // The interval has passed again, so it is the answer "false" that stops the action.
    EXPECT_EQ(runTask(budget.run<int>([] { return false; }, answer)), std::optional<std::optional<int>>(std::in_place, std::nullopt))
        << "not allowed";
}

}  // namespace

namespace {

// The connect speed-up over the fixture's groups in the core: "Proxy" selects "Auto" of A (in
// use) and B; the installation has an id, the network is "wifi:192.168.1".
class SpeedupFlowTest : public RouteFailoverTest {
protected:
    void SetUp() override {
        RouteFailoverTest::SetUp();
        // The arm is decided with the installation's id, so the source has to be there before
        // useArm.
        speedup.setInstallIdSource([] { return QStringLiteral("install-connect-flow"); });
        speedup.setNetworkTypeSource([] { return QStringLiteral("wifi"); });
        // This address gives the network key "wifi:192.168.1" that the last good node is stored
        // under.
        app.fakes().networkInterfaces->interfaces = {{QStringLiteral("eth0"), {QHostAddress(QStringLiteral("192.168.1.4"))}}};
    }
    void TearDown() override {
        // The manager goes before the speed-up loses its sources and the back end its rules, so a
        // round still under way does not see them change. Tests that end early leave rules behind,
        // which are removed here.
        manager.reset();
        backend.clearRules();
        speedup.setInstallIdSource({});
        speedup.setNetworkTypeSource({});
        RouteFailoverTest::TearDown();
    }
    // The treatment arm (rollout 100) or the control arm (rollout 0), with more keys of the block.
    void useArm(bool treatment, const Json& extra = Json::object()) {
        // A rollout of 100 includes the installation in the treatment, 0 leaves it in the control
        // arm. The extra keys are written afterwards and would replace these two if they had the
        // same name.
        Json block{{"enabled", true}, {"rollout", treatment ? 100 : 0}};
        for (const auto& [key, value] : extra.items()) {
            block[key] = value;
        }
        speedup.ingestConfig(Json{{"configs", {{"win_connect_speedup", block}}}});
        ASSERT_EQ(speedup.arm(), treatment ? "t" : "c");
    }
    // The scripts of A and B in the core.
    void useNodes(const TestCore::Json& a, const TestCore::Json& b) {
        useAutoGroupWithFailingA();
        TestCore::Json scenario = coreScenario();
        // Changes a copy of the script, so the two node scripts last until the core is next given
        // one built from the members. Each test that alters a node calls this helper again.
        scenario["nodes"]["A"] = a;
        scenario["nodes"]["B"] = b;
        app.core().setScenario(scenario);
    }
    // B's data probes held by the core until released, each then passing.
    TestCore::Json heldPassingProbes() {
        TestCore::Json probes = TestCore::Json::object();
        for (const QString& url : dataProbeTargets(app.context().deployment().probeTargetHosts)) {
            probes[url.toStdString()] = {{"hold", true}, {"ok", true}, {"bytes", 65536}, {"ms", 80}, {"status", 200}};
        }
        return {{"probes", probes}};
    }
    // B's probe record passed a moment ago, so a hedge may race it without a weight.
    void markBPassed() {
        // Written as the record of an earlier pick. A node without a weight from the scheduler
        // counts as a target when its last probe passed and is still fresh.
        app.context().smartSelect().record(
            SmartSelectEngine::Sample{.node = QStringLiteral("B"), .bytes = 65536, .ms = 80, .pass = true, .src = QStringLiteral("pick")});
    }
    // The stored rows of one step, once `count` of them are there.
    QList<Json> rowsOf(const char* step, qsizetype count) {
        QList<Json> found;
        waitUntil([&] {
            found.clear();
            // With a count of 0 connectRows does not wait, so the outer loop alone decides when
            // enough rows are there.
            for (const Json& row : connectRows(0)) {
                if (reportText(row, "step") == QLatin1String(step)) {
                    found.append(row);
                }
            }
            return found.size() >= count;
        });
        return found;
    }
    // Keeps the order in which the keys stand in the row, so a comparison checks that as well.
    static QStringList keysOf(const Json& detail) {
        QStringList keys;
        for (const auto& [key, value] : detail.items()) {
            keys << QString::fromStdString(key);
        }
        return keys;
    }
    QString dump() const { return log.lines.join(u'\n'); }
    // Waits for the switch logged as `line` and answers its one "smart_switch" event.
    Json switchLoggedAs(const QString& line) {
        // Uses EXPECT so that it can return a value, and goes on after a failure. The log line
        // comes before the core has switched, so the flow's record is waited for as well. The
        // queue is drained, so this can be asked once per switch.
        EXPECT_TRUE(waitUntil([&] { return log.lines.contains(line); })) << dump().toStdString();
        EXPECT_TRUE(waitUntil([&] { return flow().state().switching.has_value(); }));
        const std::vector<Json> switches = telemetryOf("smart_switch");
        EXPECT_EQ(switches.size(), 1u);
        return switches.empty() ? Json() : switches[0];
    }
    // A step that changes the application settings.
    std::function<void()> changingSetting(std::function<void(AppSettingProps&)> change) {
        // Returns a step to be run later. It reads the settings at that moment, so several steps
        // applied one after the other add up.
        return [this, change] {
            AppSettingProps settings = cells.read(appSettingProvider);
            change(settings);
            cells.notifier(appSettingProvider).setValue(settings);
        };
    }
    // The cycle began with the flow; the checks wait while changes keep coming for its 30 s.
    void spendCycleBudget() {
        // 60 times 500 ms make 30 s. Every step is shorter than the 600 ms of quiet time and
        // restarts it, so no check runs while the budget of the cycle is used up.
        for (int i = 0; i < 60; ++i) {
            clock().advance(500ms);
            manager->scheduleChecks();
        }
    }
    // Refuses everything and fails its delay test against the test URL.
    static TestCore::Json deadNodeA() {
        // Fails on both sides: the data probes are refused and the delay test against the usual
        // URL gives 0.
        TestCore::Json node{{"behaviour", "refuse"}};
        node["delays"] = {{testUrl().toStdString(), 0}};
        return node;
    }
    // A fails at once; B has a fresh pass and its hedge probe is held. Runs the round until the
    // smart switch waits up to 3 s for the hedge still racing.
    void runUntilTheSwitchWaitsForTheHedge() {
        ASSERT_NO_FATAL_FAILURE(useArm(true, {{"first_pick", false}}));
        useNodes(deadNodeA(), heldPassingProbes());
        markBPassed();
        comeUp();
        // Up to the end of this wait the hedge is racing "B" and its answer is held. The switch
        // caused by the failing "A" would rather use that answer than start a race of its own, so
        // it waits.
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(3s); })) << dump().toStdString();
    }
    // "Proxy" selects "Auto" of `members`, the first in use, in the core and the cells; `nodes`
    // scripts them.
    void usePool(const QStringList& members, const TestCore::Json& nodes) {
        TestCore::Json proxies = TestCore::Json::object();
        TestCore::Json names = TestCore::Json::array();
        Group automatic{.type = GroupType::URLTest, .now = members.front(), .name = QStringLiteral("Auto")};
        Group main{.type = GroupType::Selector, .now = QStringLiteral("Auto"), .name = QStringLiteral("Proxy")};
        main.all.push_back(Proxy{QStringLiteral("Auto"), QStringLiteral("URLTest"), {}});
        for (const QString& member : members) {
            proxies[member.toStdString()] = {{"name", member.toStdString()}, {"type", "Vless"}};
            names.push_back(member.toStdString());
            automatic.all.push_back(Proxy{member, QStringLiteral("vless"), {}});
            main.all.push_back(Proxy{member, QStringLiteral("vless"), {}});
        }
        // The main group offers "Auto" in front of the nodes themselves, while "Auto" lists just
        // the nodes.
        TestCore::Json mainMembers = names;
        mainMembers.insert(mainMembers.begin(), "Auto");
        proxies["Auto"] = {{"name", "Auto"}, {"type", "URLTest"}, {"all", names}, {"now", members.front().toStdString()}};
        proxies["Proxy"] = {{"name", "Proxy"}, {"type", "Selector"}, {"all", mainMembers}, {"now", "Auto"}};
        coreGroups = {{"proxies", proxies}, {"all", {"Proxy", "Auto"}}};
        TestCore::Json scenario = coreScenario();
        // Replaces the scripts as a whole, so delayA does not count here and "A" behaves as the
        // caller says.
        scenario["nodes"] = nodes;
        app.core().setScenario(scenario);
        cells.notifier(groupsProvider).setValue({main, automatic});
    }
    // Answers no delay test, neither against the test URL nor against the 204 page; `probes`
    // (by default) pass.
    static TestCore::Json silentToDelays(const TestCore::Json& reach204 = 0) {
        // The second value is what the 204 page answers: 0 fails as well, 40 is a reply after 40
        // ms. Data probes are not mentioned and so are not made to fail.
        return {{"delays", {{testUrl().toStdString(), 0}, {reachPage().toStdString(), reach204}}}};
    }
};

const TestCore::Json DEAD_NODE{{"behaviour", "refuse"}};
// An empty script changes nothing about the node. The tests count on it passing both its delay
// test and its data probes.
const TestCore::Json GOOD_NODE = TestCore::Json::object();

// The waits before the four retries are 5, 15, 45 and 90 s. Hedge, rescue and first pick are off,
// so each round simply fails and the retries are what drives the flow.
TEST_F(SpeedupFlowTest, FailedRoundsRetryWithTheBackOffUntilUsedUpAndASuccessStartsAgain) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}, {"pool_rescue", false}, {"first_pick", false}}));
    useNodes(DEAD_NODE, DEAD_NODE);
    comeUp();
    runRoundUntilLogged(QStringLiteral("[connect-speedup] round failed; auto retry #1 in 5s"));
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_TRUE(log.lines.contains(QStringLiteral("[connect-speedup] hedge skipped: hedge_off"))) << dump().toStdString();
    struct Step {
        int n;
        Millis wait;
        const char* next;
    };
    // Each row has the retry's number, the wait that is armed before it and the line that its own
    // failure writes. The last one ends the series instead of arming a fifth.
    for (const Step& step : {Step{1, 5s, "[connect-speedup] round failed; auto retry #2 in 15s"},
                             Step{2, 15s, "[connect-speedup] round failed; auto retry #3 in 45s"},
                             Step{3, 45s, "[connect-speedup] round failed; auto retry #4 in 90s"},
                             Step{4, 90s, "[connect-speedup] auto retries used up (4)"}}) {
        ASSERT_TRUE(clock().hasTimerDueIn(step.wait)) << step.n;
        clock().advance(step.wait);
        // The retry line is there as soon as the clock has moved; the round it asks for still has
        // its quiet time to wait.
        ASSERT_TRUE(log.lines.contains(QStringLiteral("[connect-speedup] auto retry #%1").arg(step.n))) << dump().toStdString();
        runRoundUntilLogged(QString::fromLatin1(step.next));
    }
    // The connect opens a round, the first check run another, and the four retries follow, which
    // makes the six that are waited for.
    const QList<Json> starts = rowsOf("round_start", 6);
    ASSERT_GE(starts.size(), 6);
    EXPECT_EQ(keysOf(starts[0]["detail"]), (QStringList{"round", "sw", "auto", "enh", "cs_arm"}));
    EXPECT_EQ(starts.last()["detail"]["retry"], 4);
    EXPECT_EQ(rowsOf("conn_start", 1)[0]["detail"]["cs_arm"], "t");
    const Json failed = rowsOf("conn_failed", 1)[0]["detail"];
    for (const char* key : {"cs_v", "cs_arm", "cs_tier", "cs_net", "cs_hedges", "cs_preempt", "cs_shortcut", "cs_retry"}) {
        EXPECT_TRUE(failed.contains(key)) << key << ' ' << failed.dump();
    }
    EXPECT_EQ(failed["cs_net"], "wifi");
    // No node was picked at the start and the user interface was not ready in this flow, so
    // neither key may appear, not even with an empty value.
    EXPECT_FALSE(failed.contains("cs_first"));
    EXPECT_FALSE(failed.contains("cs_ui_ms"));

    // A success sets the count back: the next failure waits 5 s again.
    useNodes(GOOD_NODE, DEAD_NODE);
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected) << dump().toStdString();
    useNodes(DEAD_NODE, DEAD_NODE);
    manager->scheduleChecks();
    // The first retry of the earlier series wrote the same line, so it has to go before the count
    // can be seen to start again.
    log.lines.clear();
    runRoundUntilLogged(QStringLiteral("[connect-speedup] round failed; auto retry #1 in 5s"));

    // A retry does nothing once the core is no longer connected.
    setCoreStatus(cells, CoreStatus::connecting, log);
    // The timer still fires, but the core is only connecting, so the retry does not ask for a
    // round.
    clock().advance(5s);
    EXPECT_FALSE(log.lines.contains(QStringLiteral("[connect-speedup] auto retry #1")));
}

// The control arm has to behave like an installation without the speed-up and still file the
// fields that both arms are compared by.
TEST_F(SpeedupFlowTest, TheControlArmReportsItsFieldsAndNeverRetries) {
    ASSERT_NO_FATAL_FAILURE(useArm(false));
    useNodes(DEAD_NODE, DEAD_NODE);
    comeUp();
    runRoundUntilLogged(QStringLiteral("[smart-switch] no usable candidate among 1, leaving manual switch"));
    settle();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::failed);
    EXPECT_FALSE(dump().contains(QStringLiteral("[connect-speedup]"))) << dump().toStdString();
    EXPECT_FALSE(clock().hasTimerDueIn(5s)) << "no retry is armed";

    useNodes(GOOD_NODE, DEAD_NODE);
    // Two successful rounds in one flow, so the count of one row for a ready user interface means
    // something.
    for (int round = 0; round < 2; ++round) {
        manager->scheduleChecks();
        ASSERT_NO_FATAL_FAILURE(runRound());
        ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected) << dump().toStdString();
    }
    const QList<Json> ready = rowsOf("conn_ui_ready", 1);
    ASSERT_EQ(ready.size(), 1) << "once per flow";
    EXPECT_EQ(keysOf(ready[0]["detail"]), (QStringList{"at_ms", "phase", "round", "cs_v", "cs_arm", "cs_ui_ms"}));
    EXPECT_EQ(ready[0]["detail"]["phase"], "connected");
    const Json done = rowsOf("conn_done", 1)[0]["detail"];
    EXPECT_EQ(done["cs_v"], 1);
    EXPECT_EQ(done["cs_arm"], "c");
    EXPECT_EQ(done["cs_ui_ms"], ready[0]["elapsed_ms"]);
    EXPECT_FALSE(done.contains("cs_tier")) << done.dump();
    // This row was filed by the failed round before the first success, when there was no time to
    // report yet.
    EXPECT_FALSE(rowsOf("conn_failed", 1)[0]["detail"].contains("cs_ui_ms")) << "not ready yet then";
}

TEST_F(SpeedupFlowTest, AnAbandonedRoundFilesTheSpeedUpsOwnRow) {
    ASSERT_NO_FATAL_FAILURE(useArm(true));
    comeUp();
    // Set before the stop, which reads it. In the report's code the colon becomes an underscore:
    // "account_blocked".
    flow().terminalReason = QStringLiteral("account:blocked");
    setRunning(false);
    const QList<Json> abandoned = rowsOf("conn_failed", 1);
    ASSERT_EQ(abandoned.size(), 1);
    EXPECT_EQ(reportText(abandoned[0], "outcome"), QStringLiteral("fail"));
    EXPECT_EQ(reportText(abandoned[0], "err_code"), QStringLiteral("account_blocked"));
    const Json detail = abandoned[0]["detail"];
    EXPECT_EQ(detail["phase"], "idle");
    EXPECT_EQ(detail["round"], 1);
    EXPECT_EQ(detail["stage"], "pre_core");
    EXPECT_EQ(detail["reason"], "account:blocked");
    // The clock has not moved since the start, so nothing was waited for. The check timer did not
    // fire either, and the round is still the first.
    EXPECT_EQ(detail["waited_ms"], 0);
    EXPECT_EQ(detail["cs_arm"], "t");
    EXPECT_TRUE(rowsOf("conn_unknown", 0).isEmpty()) << "the emitter's own abandon row is not filed";
}

TEST_F(SpeedupFlowTest, WhatKeepsAHedgeFromStarting) {
    struct Case {
        const char* name;
        std::function<void()> setUp;
        const char* line;
    };
    // The first row leaves everything as it is: "B" has neither a weight nor a fresh pass, so
    // there is nothing to race. Picking by hand stands last because the loop restores the settings
    // and the arm but not the selected map.
    const std::vector<Case> cases{
        {"nothing to race", [] {}, "[connect-speedup] hedge skipped: no weighted targets"},
        {"hedge 0", [this] { useArm(true, {{"hedge", 0}}); }, "[connect-speedup] hedge skipped: hedge_off"},
        {"smart switch off", changingSetting([](AppSettingProps& s) { s.smartSwitchNode = false; }),
         "[connect-speedup] hedge skipped: smart_off"},
        {"pinned node", changingSetting([](AppSettingProps& s) { s.lockedNode = QStringLiteral("A"); }),
         "[connect-speedup] hedge skipped: locked"},
        {"picked by hand", [this] { cells.notifier(selectedMapProvider).setValue({{QStringLiteral("Proxy"), QStringLiteral("A")}}); },
         "[connect-speedup] hedge skipped: manual"},
    };
    // Keeps the changed settings in their cell between the steps.
    watches.push_back(cells.watch(appSettingProvider, [] {}));
    const AppSettingProps defaults = cells.read(appSettingProvider);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setRunning(false);
        cells.notifier(appSettingProvider).setValue(defaults);
        ASSERT_NO_FATAL_FAILURE(useArm(true));
        useNodes(GOOD_NODE, GOOD_NODE);
        // Runs after the defaults and the usual arm are in place, so a case can replace either of
        // them, and before the session that is to notice it.
        c.setUp();
        log.lines.clear();
        comeUp();
        runRoundUntilLogged(QString::fromLatin1(c.line));
        settle();
        EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << "the plain concurrent check";
        EXPECT_EQ(stepOf(ConnectStepId::nodeReach).status, ok);
    }
}

// Builds the list of reasons up from the back. In each pass the one added last ranks highest, and
// it alone is named in the log although the others still hold.
TEST_F(SpeedupFlowTest, OfSeveralReasonsToSkipAHedgeTheFirstInOrderIsNamed) {
    // In reverse order: each row adds its reason to those of the rows above, all later in the order.
    struct Blocker {
        const char* name;
        std::function<void()> apply;
    };
    // The first row has nothing to apply, because the spent budget comes from the waiting inside
    // the loop, which happens in every pass.
    const std::vector<Blocker> blockers{
        {"budget", [] {}},
        {"probe_confirm",
         [this] {
             ProbeConfirm& confirm = app.context().probeConfirm();
             confirm.setInstallIdSource([] { return std::optional<QString>(QStringLiteral("install-connect-flow")); });
             confirm.ingestConfig(Json{{"configs", {{"probe_confirm", {{"enabled", true}, {"rollout", 100}}}}}});
             ASSERT_TRUE(confirm.active());
         }},
        {"force",
         [this] {
             NodeForceState& force = app.context().nodeForceState();
             force.ingestHeartbeat(Json{{"node_force", {{"v", 1}, {"id", "d1"}, {"nodes", {"A"}}, {"ttl", 3600}}}});
             ASSERT_TRUE(force.active());
             force.setTarget(QStringLiteral("A"));
         }},
        {"locked", changingSetting([](AppSettingProps& s) { s.lockedNode = QStringLiteral("A"); })},
        {"undo", [this] { flow().undoSwitch(ConnectSwitchInfo{{}, QStringLiteral("B"), true}); }},
        {"smart_off", changingSetting([](AppSettingProps& s) { s.smartSwitchNode = false; })},
        {"manual", [this] { cells.notifier(selectedMapProvider).setValue({{QStringLiteral("Proxy"), QStringLiteral("A")}}); }},
    };
    watches.push_back(cells.watch(appSettingProvider, [] {}));
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"first_pick", false}}));
    useNodes(GOOD_NODE, GOOD_NODE);
    for (std::size_t last = 0; last < blockers.size(); ++last) {
        SCOPED_TRACE(blockers[last].name);
        setRunning(false);
        // A session's end clears the undo and the force target: every row is applied again.
        for (std::size_t i = 0; i <= last; ++i) {
            ASSERT_NO_FATAL_FAILURE(blockers[i].apply());
        }
        log.lines.clear();
        comeUp();
        // Gives every pass the lowest reason, "budget". Having it there each time shows that the
        // others are named ahead of it.
        spendCycleBudget();
        runRoundUntilLogged(QStringLiteral("[connect-speedup] hedge skipped: ") + QString::fromLatin1(blockers[last].name));
        settle();
    }
}

// The hedge finds "B" while the download through "A" is still silent. The winner does not take
// over at once: the primary keeps its chance until its checkpoint.
TEST_F(SpeedupFlowTest, AHedgeWinnerWaitsForThePrimarysCheckpointThenTakesOver) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"first_pick", false}}));
    test_backend::Rule silent;
    silent.match.path = QByteArray("/files/1Mb.dat");
    silent.delivery = test_backend::Delivery{.hang = true};
    backend.addRule(silent);
    // The probe of "B" is held, so it is the test that decides when the hedge has its winner.
    useNodes(GOOD_NODE, heldPassingProbes());
    markBPassed();
    comeUp();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] { return stepOf(ConnectStepId::nodeReach).status == ok; })) << dump().toStdString();
    // The hedge waits its delay for the primary, then races B.
    ASSERT_TRUE(clock().hasTimerDueIn(1500ms));
    clock().advance(1500ms);
    ASSERT_TRUE(waitUntil([&] { return app.core().release("B") > 0; }));
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(QStringLiteral("[connect-speedup] hedge found \"B\" (1/1, 1500ms)")); }))
        << dump().toStdString();
    // Found at 1.5 s, the winner waits for the first checkpoint at 3.5 s.
    ASSERT_TRUE(clock().hasTimerDueIn(2s));
    // From 1.5 s to the checkpoint at 3.5 s are 2 s. Stopping 1 ms short shows that nothing moves
    // early, and the last millisecond triggers the switch.
    clock().advance(1999ms);
    EXPECT_EQ(flow().state().switching, std::nullopt) << "the primary keeps its chance";
    clock().advance(1ms);
    const Json event =
        switchLoggedAs(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/8 cs=hedge_preempt"));
    // The primary was reached but brought no data, so the switch is filed as "frozen" and not
    // "unreachable".
    EXPECT_EQ(event["reason"], "frozen");
    EXPECT_EQ(event["cs_pick"], "hedge_preempt");
    const QList<Json> hedges = rowsOf("connect_hedge", 1);
    ASSERT_EQ(hedges.size(), 1);
    EXPECT_EQ(reportText(hedges[0], "outcome"), QStringLiteral("ok"));
    EXPECT_EQ(reportText(hedges[0], "node"), QStringLiteral("B"));
    const Json detail = hedges[0]["detail"];
    EXPECT_EQ(detail["result"], "found");
    EXPECT_EQ(detail["primary"], "A");
    EXPECT_EQ(detail["round"], 1);
    // "B" has an ordinary name, so neither the targets nor the winner count as CDN lines.
    EXPECT_EQ(detail["cdn_targets"], 0);
    EXPECT_EQ(detail["winner_cdn"], false);
    EXPECT_EQ(detail["targets"], 1);
    EXPECT_TRUE(detail.contains("hedge_n")) << detail.dump();
}

// When "A" fails outright, the hedge that is already racing supplies the next node. The log shows
// this as "hedge_shortcut", in contrast to "hedge_preempt" for a primary that was merely slow.
TEST_F(SpeedupFlowTest, AnUnreachableNodeTakesTheHedgesWinnerWithoutANewPick) {
    ASSERT_NO_FATAL_FAILURE(runUntilTheSwitchWaitsForTheHedge());
    ASSERT_TRUE(waitUntil([&] { return app.core().release("B") > 0; }));
    const Json event =
        switchLoggedAs(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/8 cs=hedge_shortcut"));
    EXPECT_EQ(event["reason"], "unreachable");
    // The new round rides B, which carries data: the flow is done, the shortcut counted.
    useNodes(deadNodeA(), GOOD_NODE);
    // The client has to see "Auto" on "B" before the next round, or it would check the dead node
    // again.
    runTask(proxies->updateGroups());
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected) << dump().toStdString();
    const Json done = rowsOf("conn_done", 1)[0]["detail"];
    // The two counters tell the ways apart: one shortcut and no takeover from a slow primary.
    EXPECT_EQ(done["cs_shortcut"], 1) << done.dump();
    EXPECT_EQ(done["cs_preempt"], 0);
}

TEST_F(SpeedupFlowTest, TheSwitchWaitsAtMostThreeSecondsForAHedgeStillRacing) {
    ASSERT_NO_FATAL_FAILURE(runUntilTheSwitchWaitsForTheHedge());
    // The answer of "B" stays held, so the wait runs out. The switch then makes its own pick,
    // which takes "B" on its fresh record without a new probe.
    clock().advance(3s);
    // No winner yet: the speed-up's own pick, whose first node has a fresh pass.
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/8 cs=race"));
    })) << dump().toStdString();
    // Lets the core answer the probe it still holds before the fixture is taken down.
    app.core().release("B");
}

TEST_F(SpeedupFlowTest, NodesThatAnswerOnlyThe204PageAreRaced) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}, {"first_pick", false}}));
    const TestCore::Json deadA = deadNodeA();
    // All three fail against the usual URL. "B" and "C" answer the 204 page, in 40 and 30 ms,
    // which makes the two nodes that the log line counts.
    usePool({"A", "B", "C"}, {{"A", deadA}, {"B", silentToDelays(40)}, {"C", silentToDelays(30)}});
    comeUp();
    runRoundUntilLogged(
        QStringLiteral("[connect-speedup] primary 204 target failed for the pool; 2 node(s) passed the backup target"));
    ASSERT_TRUE(waitUntil([&] { return dump().contains(QStringLiteral("(verified=true, auto=true), 1/8 cs=race")); }))
        << dump().toStdString();
    // Which of the two wins is left open, so the name for the next check is taken from the flow's
    // own record.
    ASSERT_TRUE(waitUntil([&] { return flow().state().switching.has_value(); }));
    const Json event = switchLoggedAs(QStringLiteral("[smart-switch] auto-switching to \"") + flow().state().switching->to +
                                      QStringLiteral("\" (verified=true, auto=true), 1/8 cs=race"));
    EXPECT_EQ(event["cs_pick"], "race");
}

TEST_F(SpeedupFlowTest, AFirstRankedNodeWithAFreshPassIsTakenWithoutARace) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}, {"first_pick", false}}));
    const TestCore::Json deadA = deadNodeA();
    useNodes(deadA, GOOD_NODE);
    // The hedge is off, so this record is used by the switch itself: a first-ranked node that
    // passed a moment ago needs no new race.
    markBPassed();
    comeUp();
    runRoundUntilLogged(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/8 cs=race"));
    int probesOfB = 0;
    for (const TestCore::Json& request : app.core().requests("asyncProbeData")) {
        probesOfB += request.dump().find(R"("B")") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(probesOfB, 0) << "no pick race";
}

// With "rounds" at 1, the first failing round may start a hedge and the next round of the same
// cycle may not, and it logs that as the reason.
TEST_F(SpeedupFlowTest, AtMostRoundsHedgesStartInACycle) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"rounds", 1}, {"first_pick", false}}));
    const TestCore::Json deadA = deadNodeA();
    useNodes(deadA, GOOD_NODE);
    markBPassed();
    comeUp();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] { return flow().state().switching.has_value(); })) << dump().toStdString();
    EXPECT_TRUE(dump().contains(QStringLiteral("[connect-speedup] hedge found \"B\" (1/1,"))) << dump().toStdString();
    runTask(proxies->updateGroups());
    runRoundUntilLogged(QStringLiteral("[connect-speedup] hedge skipped: rounds"));
}

TEST_F(SpeedupFlowTest, WhenNothingAnswersThePoolRescueRacesTheCdnLines) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}, {"first_pick", false}}));
    const TestCore::Json deadA = deadNodeA();
    // Two of the names count as CDN lines, the ones with "CDN" or "ESA" set apart by hyphens.
    // "HKCDN03", where the letters run together, does not, so the rescue races 2 lines.
    usePool({"A", "B", "HK-CDN-01", "JP-ESA-02", "HKCDN03"},
            {{"A", deadA}, {"B", silentToDelays()}, {"HK-CDN-01", silentToDelays()}, {"JP-ESA-02", silentToDelays()},
             {"HKCDN03", silentToDelays()}});
    comeUp();
    runRoundUntilLogged(QStringLiteral("[connect-speedup] pool exhausted; racing 2 CDN line(s)"));
    ASSERT_TRUE(waitUntil([&] { return dump().contains(QStringLiteral("(verified=true, auto=true), 1/8 cs=rescue_cdn")); }))
        << dump().toStdString();
    ASSERT_TRUE(waitUntil([&] { return flow().state().switching.has_value(); }));
    // Either of the two CDN lines may win; "B" and "HKCDN03" may not be the target of this switch.
    const QString switched = flow().state().switching->to;
    EXPECT_TRUE(switched == QLatin1String("HK-CDN-01") || switched == QLatin1String("JP-ESA-02")) << switched.toStdString();
}

TEST_F(SpeedupFlowTest, WithoutCdnLinesThePoolRescueRefreshesTheSubscriptionOncePerCycle) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}, {"first_pick", false}}));
    const TestCore::Json deadA = deadNodeA();
    // "B" fails both delay tests and its name is no CDN line, so the rescue is left with
    // refreshing the subscription.
    useNodes(deadA, silentToDelays());
    comeUp();
    // The test application has no subscription sync: the refresh applies nothing.
    runRoundUntilLogged(QStringLiteral("[smart-switch] no usable candidate among 1, leaving manual switch"));
    EXPECT_EQ(log.lines.count(QStringLiteral("[connect-speedup] pool exhausted; refreshing subscription")), 1)
        << dump().toStdString();
    EXPECT_FALSE(dump().contains(QStringLiteral("racing")));
    manager->scheduleChecks();
    // Makes the second search of the line mean the second round. It belongs to the same cycle, so
    // the refresh is not tried again.
    log.lines.clear();
    runRoundUntilLogged(QStringLiteral("[smart-switch] no usable candidate among 1, leaving manual switch"));
    EXPECT_FALSE(dump().contains(QStringLiteral("pool exhausted"))) << "once per cycle";
}

TEST_F(SpeedupFlowTest, DataBeforeTheReachAnswerMarksTheNodeReached) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}}));
    // The delay test gets no answer at all while the download works. Without the shortcut the
    // reach step would wait for its 6 s limit.
    useNodes({{"delays", {{testUrl().toStdString(), "silent"}}}}, GOOD_NODE);
    comeUp();
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << dump().toStdString();
    // The detail names the amount of data that proved the node, since there is no delay to show.
    EXPECT_EQ(stepOf(ConnectStepId::nodeReach).detail, QStringLiteral("A · 16KB"));
    EXPECT_EQ(reportText(rowsOf("probe_204", 1)[0], "outcome"), QStringLiteral("ok"));
}

// "B" is in order, so a switch would work. It is left out because the cycle's 30 s are gone, which
// the missing event below confirms.
TEST_F(SpeedupFlowTest, ASpentCycleBudgetLeavesTheFailureToTheRetry) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}}));
    useNodes(DEAD_NODE, GOOD_NODE);
    comeUp();
    spendCycleBudget();
    // The last scheduleChecks restarted the quiet time, so this full wait is what starts the
    // round.
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(
            QStringLiteral("[connect-speedup] attempt budget 30s used up, leaving failure for backoff retry"));
    })) << dump().toStdString();
    ASSERT_TRUE(waitUntil([&] { return log.lines.contains(QStringLiteral("[connect-speedup] round failed; auto retry #1 in 5s")); }));
    EXPECT_TRUE(telemetryOf("smart_switch").empty());
    // The retry starts a new cycle: the switch finds B.
    clock().advance(5s);
    runRoundUntilLogged(QStringLiteral("[smart-switch] auto-switching to \"B\" (verified=true, auto=true), 1/8 cs=race"));
}

TEST_F(SpeedupFlowTest, InTunModeASlowProbeGetsASecondOneThroughTheMixedPort) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}, {"first_pick", false}}));
    test_backend::Rule silent;
    silent.match.path = QByteArray("/files/1Mb.dat");
    silent.delivery = test_backend::Delivery{.hang = true};
    backend.addRule(silent);
    useNodes(GOOD_NODE, GOOD_NODE);
    // Puts the adapter in place as well, so the data probe begins on the adapter's route and not
    // with an adapter failure.
    setTun(true);
    comeUp();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] { return stepOf(ConnectStepId::nodeReach).status == ok; })) << dump().toStdString();
    // The core lists what came through its mixed port. An empty list at this point makes the later
    // entry the work of the second probe.
    EXPECT_TRUE(app.core().state()["proxied"].empty()) << "the first probe takes the adapter's route";
    // The second probe starts when the first has been silent for 1500 ms. The timer is there
    // already because the reach step has ended.
    ASSERT_TRUE(clock().hasTimerDueIn(1500ms));
    clock().advance(1500ms);
    EXPECT_TRUE(waitUntil([&] { return !app.core().state()["proxied"].empty(); })) << "the second through the mixed port";
}

// In TUN mode a frozen download would normally be tried again through the mixed port. A hedge that
// has already found a working node makes that second try needless.
TEST_F(SpeedupFlowTest, AHedgeThatAlreadyPassedSparesTheMixedRecheck) {
    // The checkpoint lies past every limit of the primary's probe, so the primary ends before it.
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"first_pick", false},
                                          {"hedge_delay_ms", 0},
                                          {"escalate_ms", {{"probe_target_ms", {20000}}}}}));
    stallProbeFile();
    useNodes(GOOD_NODE, heldPassingProbes());
    markBPassed();
    setTun(true);
    comeUp();
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
    clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
    // Answers at least one held probe of "B", which is all the hedge needs to name its winner.
    ASSERT_TRUE(waitUntil([&] { return app.core().release("B") > 0; }));
    ASSERT_TRUE(waitUntil([&] { return !log.lines.filter(QStringLiteral("[connect-speedup] hedge found \"B\"")).isEmpty(); }))
        << dump().toStdString();
    // The primary's data stops after its first bytes: frozen 6 s after the last of them came. A
    // loaded machine may hand them over only after the clock moved, which starts the gap anew,
    // and other limits of 6 s run beside it: the clock moves 6 s at a time while one is armed,
    // three times at most (the checkpoint comes at 20 s).
    const QString skipped = QStringLiteral("[connect-speedup] mixed recheck skipped: hedge \"B\" already passed");
    ASSERT_TRUE(waitUntil([&] { return stepOf(ConnectStepId::nodeReach).status == ok; })) << dump().toStdString();
    // Stops as soon as the line is there, so it moves the clock by no more than it has to and by
    // 18 s at most, still short of the 20 s checkpoint.
    for (int step = 0; step < 3 && !log.lines.contains(skipped); ++step) {
        ASSERT_TRUE(waitUntil([&] { return log.lines.contains(skipped) || clock().hasTimerDueIn(6s); })) << dump().toStdString();
        if (!log.lines.contains(skipped)) {
            clock().advance(6s);
        }
    }
    EXPECT_TRUE(waitUntil([&] { return log.lines.contains(skipped); })) << dump().toStdString();
}

TEST_F(SpeedupFlowTest, TheFirstPickMovesToTheNetworksLastGoodNode) {
    ASSERT_NO_FATAL_FAILURE(useArm(true, {{"hedge", 0}}));
    useNodes(GOOD_NODE, GOOD_NODE);
    // The key has to be the one the fixture's network gives. A node stored for another network
    // would not be picked here.
    speedup.recordLastGood(QStringLiteral("wifi:192.168.1"), QStringLiteral("B"));
    comeUp();
    runRoundUntilLogged(QStringLiteral("[connect-speedup] first pick \"A\" → \"B\" (lastGood, net=wifi:192.168.1)"));
    EXPECT_TRUE(actions.calls.contains(QStringLiteral("changeProxyCoreOnly Auto B")));
    // The pick was made in the core inside the running round, so the client's groups are brought
    // up to date for the next one.
    runTask(proxies->updateGroups());
    ASSERT_NO_FATAL_FAILURE(runRound());
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected) << dump().toStdString();
    // The reason for the first pick goes into the row that closes the flow, under the same word as
    // in the log.
    EXPECT_EQ(rowsOf("conn_done", 1)[0]["detail"]["cs_first"], "lastGood");

    // Once per session: the next rounds check the node in use as it is.
    log.lines.clear();
    manager->scheduleChecks();
    ASSERT_NO_FATAL_FAILURE(runRound());
    EXPECT_FALSE(dump().contains(QStringLiteral("first pick")));
}

}  // namespace


namespace {

// Shows the order of precedence: a proxy that is off or a core that is not connected decides
// before the hint is looked at, a failed phase wins over a suspect line, and a hint wins over a
// connected or checking phase only where the table says so.
TEST(HomeLineOverrideTest, TheHintOverTheStatus) {
    using P = ConnectFlowPhase;
    using O = HomeLineOverride;
    using T = HomeStatusTone;
    // "confirm" is used by the tone alone; the text over the status is worked out without it.
    struct Case {
        const char* name;
        bool running;
        bool coreConnected;
        bool confirm;
        std::optional<LineHint> hint;
        P phase;
        O line;
        T tone;
    };
    // Read the two rows for checking together: a suspect line keeps its warning while a new round
    // runs, but a marginal one gives way to "verifying".
    const Case cases[] = {
        {"proxy off", false, true, true, LineHint::suspect, P::connected, O::none, T::off},
        {"core not connected", true, false, true, LineHint::suspect, P::connected, O::none, T::connecting},
        {"confirmation off", true, true, false, std::nullopt, P::failed, O::none, T::connected},
        {"suspect, failed", true, true, true, LineHint::suspect, P::failed, O::none, T::failed},
        {"suspect, checking", true, true, true, LineHint::suspect, P::checking, O::noInternet, T::warning},
        {"suspect, idle", true, true, true, LineHint::suspect, P::idle, O::noInternet, T::warning},
        {"marginal, connected", true, true, true, LineHint::marginal, P::connected, O::unstable, T::warning},
        {"marginal, checking", true, true, true, LineHint::marginal, P::checking, O::none, T::verifying},
        {"no hint, checking", true, true, true, std::nullopt, P::checking, O::none, T::verifying},
        {"no hint, degraded", true, true, true, std::nullopt, P::degraded, O::none, T::warning},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(homeLineOverride(c.coreConnected, c.hint, c.phase, c.running), c.line) << c.name;
        EXPECT_EQ(homeStatusTone(c.coreConnected, c.hint, c.confirm, c.phase, c.running), c.tone) << c.name;
    }
}

// The period counts from the connection. The first round has already used up one quiet time of it,
// so the first tick is due after the period less that time, and the later ones after a full
// period.
TEST_F(ConnectFlowManagerTest, TheHealthTickRetestsTheLineEveryEightMinutes) {
    comeUp();
    runRound();
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);
    // Set by hand as if an earlier failure had left it, because a healthy tick shows in the log by
    // nothing at all; the cleared mark is what can be waited for.
    app.context().global().dataStuckHint = true;
    // A healthy line: the stuck-data banner goes.
    clock().advance(ConnectFlowManager::HEALTH_PERIOD - ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] { return !app.context().global().dataStuckHint.value(); }))
        << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[health-check]")).isEmpty());

    // A node that stops answering is re-checked at the next tick; without probe confirmation no
    // hint is set.
    delayA = 0;
    app.core().setScenario(coreScenario());
    // Counted before the tick, so a higher number afterwards shows that the node was really tested
    // again and not judged from an old answer.
    const qint64 tests = qint64(app.core().requests("asyncTestDelay").size());
    clock().advance(ConnectFlowManager::HEALTH_PERIOD);
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(QStringLiteral("[health-check] node \"A\" 204 unreachable, re-checking"));
    })) << log.lines.join(u'\n').toStdString();
    EXPECT_GT(qint64(app.core().requests("asyncTestDelay").size()), tests);
    EXPECT_EQ(app.context().global().lineHint.value(), std::nullopt);
    EXPECT_TRUE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE)) << "the checks are scheduled";

    // The ticks stop with the session.
    setRunning(false);
    // Cleared after the stop: a line that appears from here on could only come from a tick that
    // outlived its session.
    log.lines.clear();
    clock().advance(ConnectFlowManager::HEALTH_PERIOD);
    EXPECT_TRUE(log.lines.filter(QStringLiteral("[health-check]")).isEmpty());
}

// One tick that breaks and one that finds frozen data. The first must not end the series, and the
// two messages must be the only ones.
TEST_F(ConnectFlowManagerTest, AHealthTickSurvivesItsErrorsAndNamesDataThatStops) {
    comeUp();
    runRound();
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);

    // A delay answer the client cannot read ends the tick with its error; the next tick still comes.
    delayA = {{"value", "fast"}};
    app.core().setScenario(coreScenario());
    clock().advance(ConnectFlowManager::HEALTH_PERIOD - ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] {
        return !log.lines.filter(QStringLiteral("[health-check] tick error (ignored): ")).isEmpty();
    })) << log.lines.join(u'\n').toStdString();
    // An error in the tick says nothing about the node, so no new round is asked for.
    EXPECT_FALSE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE)) << "an error schedules no checks";

    // Bytes, then nothing: the head starts the probe's 6 s between chunks.
    delayA = 123;
    app.core().setScenario(coreScenario());
    stallProbeFile();
    // Requests served so far. The tick's download is under way once there is one more, which tells
    // its 6 s gap from the limit of a delay test.
    const std::size_t served = backend.journal().size();
    clock().advance(ConnectFlowManager::HEALTH_PERIOD);
    ASSERT_TRUE(waitUntil([&] { return backend.journal().size() > served && clock().hasTimerDueIn(6s); }))
        << log.lines.join(u'\n').toStdString();
    clock().advance(6s);
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(QStringLiteral("[health-check] node \"A\" data frozen (<16KB), re-checking"));
    })) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE)) << "the checks are scheduled";
    // The error of the first tick and the frozen data of the second, and no line more.
    EXPECT_EQ(log.lines.filter(QStringLiteral("[health-check]")).size(), 2);
    backend.clearRules();
}

// The re-probe of the node in use that every tick asks for, counted at the core.
TEST_F(ConnectFlowManagerTest, TheTicksReprobeOfTheNodeWaitsForAnAppliedConfiguration) {
    // The round's own data check asks for a re-probe too, and without a configuration digest that
    // is held back in the same way, so the count starts at 0.
    comeUp();
    runRound();
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);
    ASSERT_EQ(app.context().schedulerIdentity().configSha256(), std::nullopt);
    clock().advance(ConnectFlowManager::HEALTH_PERIOD - ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] { return app.core().requests("asyncTestDelay").size() >= 2; }));
    // The second download belongs to the tick. Waiting for it gives the re-probe its chance to
    // appear before its absence is checked.
    ASSERT_TRUE(waitUntil([&] { return backend.journal().size() >= 2; })) << "the tick's data probe";
    EXPECT_EQ(probesThrough("A"), 0) << "no configuration digest, no re-probe";

    SchedulerIdentityState& identity = app.context().schedulerIdentity();
    // Gives the state its digest, after which the next tick may ask the core for a probe of "A".
    identity.commit(identity.beginApply(), std::nullopt, QStringLiteral("proxies: []\n"));
    clock().advance(ConnectFlowManager::HEALTH_PERIOD);
    ASSERT_TRUE(waitUntil([&] { return probesThrough("A") == 1; })) << log.lines.join(u'\n').toStdString();
}

// With probe confirmation a suspect line stays so until a round has decided again.
TEST_F(ConnectFlowManagerTest, ASuspectLineIsSettledByTheNextDecidedRound) {
    // Confirmation has to be in force for a hint to be set at all; without it a failing tick just
    // schedules the checks.
    ProbeConfirm& confirm = app.context().probeConfirm();
    confirm.setInstallIdSource([] { return std::optional<QString>(QStringLiteral("install-connect-flow")); });
    confirm.ingestConfig(Json{{"configs", {{"probe_confirm", {{"enabled", true}, {"rollout", 100}}}}}});
    ASSERT_TRUE(confirm.active());
    comeUp();
    runRound();
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);
    delayA = 0;
    app.core().setScenario(coreScenario());
    clock().advance(ConnectFlowManager::HEALTH_PERIOD - ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] { return app.context().global().lineHint.value() == LineHint::suspect; }))
        << log.lines.join(u'\n').toStdString();
    // The tick marks the line but leaves the phase alone, so for a moment a connected flow stands
    // beside a suspect line.
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected) << "no new round yet";

    // The node answers again: the round that follows ends connected and the hint goes.
    delayA = 123;
    app.core().setScenario(coreScenario());
    // The tick has armed the check timer, so the round needs no further trigger.
    runRound();
    EXPECT_EQ(flow().phase(), ConnectFlowPhase::connected);
    EXPECT_EQ(app.context().global().lineHint.value(), std::nullopt);
}

}  // namespace

namespace {

TEST_F(ConnectFlowManagerTest, WithProbeConfirmationAFailedTickMarksTheLineSuspectUntilTheSessionEnds) {
    ProbeConfirm& confirm = app.context().probeConfirm();
    confirm.setInstallIdSource([] { return std::optional<QString>(QStringLiteral("install-connect-flow")); });
    confirm.ingestConfig(Json{{"configs", {{"probe_confirm", {{"enabled", true}, {"rollout", 100}}}}}});
    ASSERT_TRUE(confirm.active());
    // Made before the connection, so that it sees every change of the hint from the first one on.
    FlowTrayStatus tray(flow(), confirm, app.context().global());
    int hintChanges = 0;
    QObject::connect(&tray, &TrayStatusSource::lineHintChanged, [&] { ++hintChanges; });
    comeUp();
    runRound();
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);
    EXPECT_EQ(tray.lineHint(), std::nullopt);

    delayA = 0;
    app.core().setScenario(coreScenario());
    clock().advance(ConnectFlowManager::HEALTH_PERIOD - ConnectFlowManager::CHECK_DEBOUNCE);
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(QStringLiteral("[health-check] node \"A\" 204 unreachable, re-checking"));
    })) << log.lines.join(u'\n').toStdString();
    EXPECT_EQ(app.context().global().lineHint.value(), LineHint::suspect);
    // One signal for the change to suspect; the second one follows when the session's end takes
    // the hint away.
    EXPECT_EQ(hintChanges, 1);
    EXPECT_EQ(tray.lineHint(), LineHint::suspect);
    // A connected phase alone would show as connected. It is the hint that turns the tone into a
    // warning.
    EXPECT_EQ(homeStatusTone(true, app.context().global().lineHint.value(), true, flow().phase(), true),
              HomeStatusTone::warning);

    setRunning(false);
    EXPECT_EQ(app.context().global().lineHint.value(), std::nullopt) << "idle clears the hint";
    EXPECT_EQ(hintChanges, 2);
}

}  // namespace

namespace {

// In a round, data that never comes is inconclusive. In a tick it counts against the node: the
// checks are scheduled again, and the log says so.
TEST_F(ConnectFlowManagerTest, AHealthTickWhoseDataNeverComesCountsTheNodeUnusable) {
    comeUp();
    runRound();
    ASSERT_EQ(flow().phase(), ConnectFlowPhase::connected);
    test_backend::Rule silent;
    silent.match.path = QByteArray("/files/1Mb.dat");
    silent.delivery = test_backend::Delivery{.hang = true};
    // Added after the round has ended, so just the tick's download meets the silent target and the
    // connection itself was a healthy one.
    backend.addRule(silent);
    clock().advance(ConnectFlowManager::HEALTH_PERIOD - ConnectFlowManager::CHECK_DEBOUNCE);
    // The tick tests the delay first and then starts the download, so the limit is armed some time
    // after the tick itself.
    ASSERT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::DATA_LIMIT); }));
    clock().advance(ConnectFlowManager::DATA_LIMIT);
    ASSERT_TRUE(waitUntil([&] {
        return log.lines.contains(
            QStringLiteral("[health-check] node \"A\" data probe timed out, re-checking (treat as unusable)"));
    })) << log.lines.join(u'\n').toStdString();
    EXPECT_TRUE(clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE)) << "the checks are scheduled";
    backend.clearRules();
}

}  // namespace
