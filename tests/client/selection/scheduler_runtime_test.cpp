#include <gtest/gtest.h>

#include "app/heartbeat.h"
#include "app/session_guard_shell.h"
#include "scheduler_blocks.h"
#include "scheduler_core_fixture.h"
#include "scheduler_manifest.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_identity.h"
#include "selection/scheduler_receipt_outbox.h"
#include "selection/scheduler_runtime.h"
#include "selection/scheduler_session.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/recording_account_guard_env.h"

namespace {

using scheduler_blocks::activeV2;
using scheduler_blocks::assignment;
using scheduler_blocks::hexId;
using scheduler_manifest::binding;
using scheduler_manifest::manifestFor;
using scheduler_manifest::subscription;

// The application's own scheduler: session, identity, runtime, binding and outbox over the
// test core, driven as the heartbeat and the configuration apply drive them.
class SchedulerRuntimeTest : public SchedulerCoreTest {
protected:
    using SchedulerCoreTest::SchedulerCoreTest;

    void SetUp() override {
        SchedulerCoreTest::SetUp();
        ASSERT_FALSE(testApp.context().preferences().open());
    }

    qint64 now() { return scheduler_blocks::wallSeconds(clock); }

    // A heartbeat reply taken as the gateway takes it: accept, the delivery, the refresh.
    bool deliver(const Json& v2) {
        const Json data{{"scheduler_assignment", assignment(session.context(), 1, v2["server_time"].get<qint64>())},
                        {"scheduler_v2", v2}};
        const bool accepted = session.accept(data, session.beginRequest(session.context()));
        if (accepted) {
            runTask(link.acceptSchedulerReceiptDelivery(data));
        }
        link.refreshSchedulerRuntime();
        return accepted;
    }

    // Commits the identity of the loaded configuration with a manifest of these bindings.
    void commitIdentity(const Json& bindings) {
        const QString body = QString::fromLatin1(SCHEDULER_CONFIG);
        const QString text = subscription(body, manifestFor(body, bindings));
        const auto manifest = SchedulerIdentityManifest::forAppliedConfig(
            text, Json{{"proxies", scheduler_blocks::Json::parse(core.state()["setups"].back()["config"]["proxies"].dump())}});
        ASSERT_TRUE(manifest);
        identity.commit(identity.beginApply(), manifest, body);
    }

    // Refreshes and waits until the runtime settles on `status`.
    bool refreshUntil(const QString& status) {
        link.refreshSchedulerRuntime();
        return waitUntil([&] { return runtime.status() == status; });
    }

    std::vector<Json> receipts() { return runTask(testApp.context().schedulerReceiptOutbox().pending()).value(); }
    std::vector<std::string> stages() {
        std::vector<std::string> out;
        for (const Json& event : receipts()) {
            out.push_back(event["stage"].get<std::string>());
        }
        return out;
    }

    SchedulerSession& session = testApp.context().schedulerSession();
    SchedulerIdentityState& identity = testApp.context().schedulerIdentity();
    SchedulerRuntime& runtime = testApp.context().schedulerRuntime();
    SchedulerRuntimeBinding& link = testApp.context().schedulerBinding();
};

// N is bound with its route, M is excluded by the policy, X has no rule.
Json runtimeBindings() {
    return Json::array({binding("N", hexId(1), hexId(0x101)), binding("M", hexId(2)), binding("X", hexId(9))});
}

TEST_F(SchedulerRuntimeTest, ThePolicyReachesTheCoreOnlyForTheConfigurationItRuns) {
    // Before the session ever held a v2 policy nothing is sent and the hooks stay unset.
    link.refreshSchedulerRuntime();
    EXPECT_FALSE(link.engaged());
    EXPECT_FALSE(controller->coreHooks().invalidated);
    EXPECT_EQ(runtime.status(), QStringLiteral("idle"));

    // A policy without a committed digest: nothing sent.
    const qint64 changes = scheduler.changeCount();
    const qint64 t0 = now();
    ASSERT_TRUE(deliver(activeV2(session.context(), 5, t0)));
    EXPECT_TRUE(link.engaged());
    EXPECT_TRUE(controller->coreHooks().invalidated);
    EXPECT_EQ(runtime.status(), QStringLiteral("config_unconfirmed"));
    EXPECT_GT(scheduler.changeCount(), changes);
    EXPECT_TRUE(ops().empty());

    // A binding of a routed node without its route id: no install.
    commitIdentity(Json::array({binding("N", hexId(1)), binding("M", hexId(2))}));
    EXPECT_TRUE(refreshUntil(QStringLiteral("route_identity_incomplete")));
    EXPECT_TRUE(ops().empty());

    // The full manifest: the core holds exactly the excluded proxies; the facade reports them.
    commitIdentity(runtimeBindings());
    ASSERT_TRUE(refreshUntil(QStringLiteral("installed")));
    EXPECT_EQ(coreScheduler()["blocked"], TestCore::Json::array({"M"}));
    EXPECT_EQ(coreScheduler()["config_sha256"], identity.configSha256()->toStdString());
    EXPECT_EQ(coreScheduler()["context"], runtime.bindingContext()->toStdString());
    EXPECT_TRUE(scheduler.isHardExcluded(QStringLiteral("M")));
    EXPECT_FALSE(scheduler.isHardExcluded(QStringLiteral("N")));
    EXPECT_EQ(scheduler.weightOf(QStringLiteral("N")), 0.4);  // the route's weight
    EXPECT_EQ(scheduler.firstAllowed({QStringLiteral("M"), QStringLiteral("X")}), QStringLiteral("X"));
    // Each refresh answered the pending delivery: the two stops before the install were rejections.
    ASSERT_TRUE(waitUntil([&] { return receipts().size() == 4; }));
    EXPECT_EQ(stages(), (std::vector<std::string>{"received", "rejected", "rejected", "applied"}));
    EXPECT_EQ(receipts()[1]["reason"], "config_unconfirmed");
    EXPECT_EQ(receipts()[2]["reason"], "route_identity_incomplete");
    const Json applied = receipts()[3];
    EXPECT_EQ(applied["config_sha256"], identity.configSha256()->toStdString());
    EXPECT_EQ(applied["core_generation"], coreScheduler()["generation"]);
    EXPECT_EQ(applied["core_context"], coreScheduler()["context"]);

    // The same policy again: no core request.
    const std::size_t sent = ops().size();
    ASSERT_TRUE(deliver(activeV2(session.context(), 5, t0)));
    EXPECT_EQ(runtime.status(), QStringLiteral("installed"));
    EXPECT_EQ(ops().size(), sent);

    // The same revision ahead of our clock: an earlier core expiry, a new binding context.
    const QString firstContext = *runtime.bindingContext();
    Json ahead = activeV2(session.context(), 5, t0);
    ahead["server_time"] = t0 + 60;
    ASSERT_TRUE(deliver(ahead));
    ASSERT_TRUE(waitUntil([&] { return runtime.status() == QStringLiteral("installed") && ops().size() > sent; }));
    EXPECT_NE(*runtime.bindingContext(), firstContext);
    EXPECT_EQ(coreScheduler()["context"], runtime.bindingContext()->toStdString());

    // The core restarts: unconfirmed at once, no v2 rules, installed again once it is ready.
    controller->coreHooks().invalidated();
    EXPECT_EQ(runtime.status(), QStringLiteral("core_unconfirmed"));
    EXPECT_FALSE(scheduler.isHardExcluded(QStringLiteral("M")));
    ASSERT_TRUE(runTask(controller->init(1)));
    ASSERT_TRUE(waitUntil([&] { return runtime.status() == QStringLiteral("installed"); }));
    EXPECT_TRUE(scheduler.isHardExcluded(QStringLiteral("M")));

    // At the end of its life the timer clears the core; the next refresh records "cleared".
    // (Exactly to the end: a longer step would also run out the core's wait begun on the way.)
    clock.advance(std::chrono::milliseconds{session.currentPolicy()->remainingMilliseconds()});
    ASSERT_TRUE(waitUntil([&] { return runtime.status() == QStringLiteral("cleared"); })) << runtime.status().toStdString();
    EXPECT_FALSE(scheduler.isHardExcluded(QStringLiteral("M")));
    EXPECT_EQ(coreScheduler()["blocked"], TestCore::Json::array());
    link.refreshSchedulerRuntime();
    ASSERT_TRUE(waitUntil([&] {
        const auto now = stages();
        return !now.empty() && now.back() == "cleared";
    }));
}

TEST_F(SchedulerRuntimeTest, ReceiptsFollowOnlyTheirOwnDelivery) {
    commitIdentity(runtimeBindings());
    // The first delivery's install is held by a silent core; a second delivery arrives.
    setScenarioKey("schedulerFaults", TestCore::Json{{"status", TestCore::Json::array({{{"silent", true}}})}});
    Json first = activeV2(session.context(), 5, now());
    ASSERT_TRUE(deliver(first));
    ASSERT_TRUE(waitUntil([&] { return !ops().empty(); }));
    Json second = activeV2(session.context(), 6, now());
    second["delivery_id"] = hexId(0xd2);
    ASSERT_TRUE(deliver(second));
    ASSERT_TRUE(waitUntil([&] {
        clock.advance(std::chrono::milliseconds{500});
        return runtime.status() == QStringLiteral("installed");
    }));
    ASSERT_TRUE(waitUntil([&] { return receipts().size() == 3; }));
    std::vector<std::string> seen;
    for (const Json& event : receipts()) {
        seen.push_back(event["delivery_id"].get<std::string>() + ":" + event["stage"].get<std::string>());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{hexId(0xd1) + ":received", hexId(0xd2) + ":received", hexId(0xd2) + ":applied"}));

    // A storage error and a refusal are logged, not raised.
    testApp.context().preferences().setString(QString::fromLatin1(SchedulerReceiptOutbox::STORAGE_KEY),
                                              QStringLiteral("{}"));
    Json third = activeV2(session.context(), 7, now());
    third["delivery_id"] = hexId(0xd3);
    ASSERT_TRUE(deliver(third));
    EXPECT_TRUE(waitUntil([&] { return logged(QStringLiteral("scheduler receipt storage unavailable")); }));
}

// The session runtime's heartbeat: a reply brings a delivery, the next beat carries its
// receipts, and that reply's acknowledgements empty the outbox.
class SchedulerHeartbeatTest : public SchedulerRuntimeTest {
protected:
    using SigningGateway = test_backend::SigningGateway;

    SchedulerHeartbeatTest() : SchedulerRuntimeTest(TestApp::Backend::started) {}

    void SetUp() override {
        SchedulerRuntimeTest::SetUp();
        testApp.pointGatewayAtBackend();
        ASSERT_TRUE(signInGateway(testApp.context().gateway(), 7, &testApp.backend()->gateway()));
        // The heartbeat binds the session to the account first; the assignments below are made
        // for the context it then has.
        session.bindAccount(7);
        shell =
            std::make_unique<SessionGuardShell>(SessionGuardShell::Services{.clock = testApp.context().clock(),
                                                                            .log = testApp.context().print(),
                                                                            .global = testApp.context().global(),
                                                                            .gateway = testApp.context().gateway(),
                                                                            .window = testApp.context().window(),
                                                                            .preferences = testApp.context().preferences(),
                                                                            .controller = testApp.context().controller(),
                                                                            .cells = state,
                                                                            .dialogs = dialogs,
                                                                            .texts = testApp.context().localizations(),
                                                                            .mounted = [] { return true; },
                                                                            .sendHeartbeat = [] {}});
        heartbeat =
            std::make_unique<Heartbeat>(Heartbeat::Services{.clock = testApp.context().clock(),
                                                            .secureRandom = testApp.context().secureRandom(),
                                                            .log = testApp.context().print(),
                                                            .folders = testApp.context().folders(),
                                                            .gateway = testApp.context().gateway(),
                                                            .core = testApp.context().core(),
                                                            .controller = testApp.context().controller(),
                                                            .global = testApp.context().global(),
                                                            .preferences = testApp.context().preferences(),
                                                            .deployment = testApp.context().deployment(),
                                                            .http = testApp.context().httpOverrides(),
                                                            .networkObservation = testApp.context().networkObservation(),
                                                            .nodeForceState = testApp.context().nodeForceState(),
                                                            .remoteRefresh = testApp.context().remoteRefresh(),
                                                            .schedulerReceipts = testApp.context().schedulerReceiptOutbox(),
                                                            .cells = state,
                                                            .analytics = testApp.context().analytics(),
                                                            .session = *shell,
                                                            .mounted = [] { return true; }});
    }

    void TearDown() override {
        heartbeat.reset();
        shell.reset();
        SchedulerRuntimeTest::TearDown();
    }

    // One beat, answered with `data`.
    void beat(const Json& data) {
        const Json body{{"code", 0}, {"msg", ""}, {"data", data}};
        testApp.backend()->gateway().queueAnswer("/heartbeat", SigningGateway::Answer{QByteArray::fromStdString(body.dump())});
        EXPECT_TRUE(runTask(heartbeat->_sendHeartbeat()).has_value());
    }

    Json lastHeartbeatBody() {
        const QByteArray path = QByteArray(SigningGateway::BASE_PATH) + "/heartbeat";
        Json body;
        for (const auto& call : testApp.backend()->gateway().calls()) {
            if (call.path == path) {
                body = Json::parse(call.body.toStdString(), nullptr, false);
            }
        }
        return body;
    }

    FakeDialogService dialogs;
    std::unique_ptr<SessionGuardShell> shell;
    std::unique_ptr<Heartbeat> heartbeat;
};

TEST_F(SchedulerHeartbeatTest, ReceiptsTravelWithTheNextHeartbeatUntilAcknowledged) {
    commitIdentity(runtimeBindings());
    const qint64 t0 = now();
    beat(Json{{"scheduler_assignment", assignment(session.context(), 1, t0)},
              {"scheduler_v2", activeV2(session.context(), 5, t0)}});
    EXPECT_EQ(lastHeartbeatBody()["scheduler_context"], session.context().toStdString());
    ASSERT_TRUE(waitUntil([&] { return runtime.status() == QStringLiteral("installed"); }))
        << runtime.status().toStdString();
    EXPECT_EQ(coreScheduler()["blocked"], TestCore::Json::array({"M"}));
    ASSERT_TRUE(waitUntil([&] { return receipts().size() == 2; }));
    EXPECT_EQ(stages(), (std::vector<std::string>{"received", "applied"}));
    const std::vector<Json> pending = receipts();
    EXPECT_EQ(pending[1]["config_sha256"], identity.configSha256()->toStdString());
    EXPECT_EQ(pending[1]["core_generation"], coreScheduler()["generation"]);
    EXPECT_EQ(pending[1]["core_context"], coreScheduler()["context"]);

    Json acks = Json::array();
    for (const Json& event : pending) {
        acks.push_back(event["event_id"]);
    }
    acks.push_back("not-sent");
    beat(Json{{"scheduler_receipt_acks", acks}});
    EXPECT_EQ(lastHeartbeatBody()["scheduler_receipts"], Json(pending));
    EXPECT_TRUE(receipts().empty());
    EXPECT_EQ(coreScheduler()["blocked"], TestCore::Json::array({"M"}));
}

}  // namespace
