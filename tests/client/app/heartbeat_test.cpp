/*
 * Runs whole heartbeats against a gateway in the same process and checks both the request that
 * arrives and what the reply does to the client. The fixture signs in, starts the core and builds
 * the session guard shell, then the heartbeat that is given that shell. A test queues an answer,
 * runs a beat and reads the recorded request body, while a manual clock makes ages, windows and
 * delays exact. A restart is played by building a new heartbeat and shell over the same
 * preferences, cells and gateway. Further tests cover the shell's notice and stored flags, and a
 * forced node that travels from a reply through the connect flow into the next beat.
 */
#include "app/heartbeat.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>

#include "account/account_usability_guard.h"
#include "app/app_context.h"
#include "app/session_guard_shell.h"
#include "connect/connect_flow_actions.h"
#include "connect/connect_flow_manager.h"
#include "connect/node_force_storage.h"
#include "controller/proxies_controller_ext.h"
#include "core/core_controller.h"
#include "gateway/endpoint_pool.h"
#include "gateway/gateway_client.h"
#include "platform/fake/fake_folders.h"
#include "platform/fake/fake_native_window.h"
#include "platform/fake/fake_network_interfaces.h"
#include "platform/fake/fake_system_proxy_settings.h"
#include "providers/app_cells.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/database_cells.h"
#include "providers/state/core_state_cells.h"
#include "providers/global_state.h"
#include "providers/hint_ignores.h"
#include "storage/preferences.h"
#include "support/fake_dialog_service.h"
#include "support/harness.h"
#include "support/recording_account_guard_env.h"
#include "support/test_app.h"
#include "support/test_ca.h"
#include "system/proxy.h"
#include "telemetry/analytics.h"
#include "telemetry/windows_recovery_actions.h"

namespace {

using SigningGateway = test_backend::SigningGateway;

// Analytics that answers scripted retention events and records the acknowledgements; with
// `real` set, its own retention outbox answers and takes them.
class HeartbeatAnalytics final : public Analytics {
public:
    using Analytics::Analytics;
    // In scripted mode the list is answered as it stands on each call; an acknowledgement does not
    // shorten it, so a test changes it by hand.
    QCoro::Task<std::vector<Json>> pendingGatewayEvents() override {
        if (real) {
            co_return co_await Analytics::pendingGatewayEvents();
        }
        co_return retention;
    }
    QCoro::Task<void> acknowledgeGateway(Json value) override {
        // The copy is taken before the value is moved on to the base class, so acks holds what the
        // reply carried in both modes.
        acks.push_back(value);
        if (real) {
            co_await Analytics::acknowledgeGateway(std::move(value));
        }
    }
    bool real = false;
    std::vector<Json> retention;
    std::vector<Json> acks;
};

// The heartbeat and the session guard's shell over the test application: the signing gateway
// of the test back end in this process answers "/heartbeat", the test core answers counters and
// delays, the preferences file and the program-data folder lie in the temporary home.
class HeartbeatTest : public ::testing::Test {
protected:
    HeartbeatTest() : app(TestApp::Backend::started) {}

    // The order counts. The gateway must point at the test back end before the sign-in uses it,
    // the preferences must be open before the installation id is written, and the runtime comes
    // last because it is handed services that are set up by then.
    void SetUp() override {
        app.pointGatewayAtBackend(TestApp::GatewayLists::control, {.id = 3});
        // The result tests false on success, the reverse of the calls around it.
        ASSERT_FALSE(app.context().preferences().open());
        ASSERT_TRUE(signInGateway(app.context().gateway(), 7, &gateway()));
        // The sign-in's membership call goes first; the beats come after it.
        ASSERT_TRUE(waitUntil([&] { return app.context().gateway().lastEndpointId().has_value(); }));
        app.core().setScenario(coreScenario);
        ASSERT_TRUE(app.startCoreAndWaitAttached());
        ASSERT_TRUE(QDir().mkpath(app.fakes().folders->programData));
        // Retention events are recorded once there is an installation id.
        ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY),
                                                          QStringLiteral("install-heartbeat")));
        (void)analytics.init(QStringLiteral("1.0.0"), {});
        // The callback has nothing to do; the subscription is what is wanted, and keep holds it
        // until the fixture goes.
        keep.push_back(cells.watch(isStartProvider, [] {}));
        makeRuntime();
    }

    // Runs even when an ASSERT ended SetUp early, so both pointers may still be null. The
    // heartbeat is disposed before the shell it was given.
    void TearDown() override {
        app.backend()->clearRules();
        if (heartbeat) {
            heartbeat->dispose();
        }
        if (shell) {
            shell->dispose();
        }
    }

    // A new heartbeat and shell, as a new process of the client makes them.
    void makeRuntime() {
        // The heartbeat goes first because it was handed the shell, and the new shell must exist
        // before the new heartbeat is built. Preferences and cells are left alone, so what the
        // earlier pair stored is there for the next one.
        heartbeat.reset();
        shell.reset();
        shell = std::make_unique<SessionGuardShell>(SessionGuardShell::Services{
            .clock = app.context().clock(),
            .log = app.context().print(),
            .global = app.context().global(),
            .gateway = app.context().gateway(),
            .window = app.context().window(),
            .preferences = app.context().preferences(),
            .controller = app.context().controller(),
            .cells = cells,
            .dialogs = dialogs,
            .texts = app.context().localizations(),
            .mounted = [] { return true; },
            .sendHeartbeat = [this] { ++guardBeats; },
        });
        // Network type, versions and the data probe come from lambdas with known results, so the
        // payload does not depend on the machine that runs the test. The probe goes through a
        // method of the fixture, which can count it and hold it.
        heartbeat = std::make_unique<Heartbeat>(Heartbeat::Services{
            .clock = app.context().clock(),
            .secureRandom = app.context().secureRandom(),
            .log = app.context().print(),
            .folders = app.context().folders(),
            .gateway = app.context().gateway(),
            .core = app.context().core(),
            .controller = app.context().controller(),
            .global = app.context().global(),
            .preferences = app.context().preferences(),
            .deployment = app.context().deployment(),
            .http = app.context().httpOverrides(),
            .networkObservation = app.context().networkObservation(),
            .nodeForceState = app.context().nodeForceState(),
            .remoteRefresh = app.context().remoteRefresh(),
            .schedulerReceipts = app.context().schedulerReceiptOutbox(),
            .cells = cells,
            .analytics = analytics,
            .session = *shell,
            .mounted = [] { return true; },
            .networkType = [] { return QStringLiteral("ethernet"); },
            .appVersion = [] { return std::optional(QStringLiteral("1.0.0")); },
            .dataProbe = [this] { return probe(); },
            .osVersion = [] { return QStringLiteral("Test OS 1"); },
        });
    }

    SigningGateway& gateway() { return app.backend()->gateway(); }
    ManualClock& clock() { return app.clock(); }

    // Has to be called before the beat it is meant for. A code other than 0 is a refusal: the
    // heartbeat keeps its payload stored and sends it again on the next beat, which several tests
    // use to force a resend.
    void answer(const Json& data, qint64 code = 0) {
        gateway().queueAnswer("/heartbeat", SigningGateway::Answer{QByteArray::fromStdString(
                                                Json{{"code", code}, {"msg", ""}, {"data", data}}.dump())});
    }
    // Asserts that the task came to its end within 30 s, not that the payload was accepted; a
    // refused or broken request passes here and has to be checked by its traces.
    void beat() { ASSERT_TRUE(runTask(heartbeat->_sendHeartbeat(), std::chrono::seconds{30}).has_value()); }
    // Every payload "/heartbeat" received, in order.
    std::vector<Json> sent() {
        std::vector<Json> out;
        const QByteArray path = QByteArray(SigningGateway::BASE_PATH) + "/heartbeat";
        for (const auto& call : gateway().calls()) {
            if (call.path == path) {
                // Parsing with exceptions off turns an unreadable body into a discarded value in
                // the list, where a throw would end the test.
                out.push_back(Json::parse(call.body.toStdString(), nullptr, false));
            }
        }
        return out;
    }
    // Gives null before the first request. The value is a copy, so a test may erase keys from it
    // without touching the record.
    Json last() {
        const std::vector<Json> all = sent();
        return all.empty() ? Json() : all.back();
    }
    // The text may stand anywhere in the line, whatever the parameter's name suggests.
    bool logged(const QString& prefix) const {
        for (const QString& line : app.logLines()) {
            if (line.contains(prefix)) {
                return true;
            }
        }
        return false;
    }
    // An empty result means that no payload waits for another attempt: the last one was accepted,
    // or its record was removed.
    std::optional<QString> storedPending() {
        return app.context().preferences().getString(QString::fromLatin1(Heartbeat::PENDING_KEY));
    }
    // The pending record as the file on disk holds it.
    Json pendingOnDisk() {
        // Goes round the Preferences object to see what has really reached the disk. The record is
        // a JSON text stored inside the JSON file, hence the second parse. A missing file or key
        // gives null, so a test can poll this while the beat is still running.
        QFile file(app.context().preferences().filePath());
        if (!file.open(QIODevice::ReadOnly)) {
            return Json();
        }
        const Json all = Json::parse(file.readAll().toStdString(), nullptr, false);
        const std::string key = std::string(Preferences::KEY_PREFIX) + Heartbeat::PENDING_KEY;
        return all.is_object() && all.contains(key) ? Json::parse(all[key].get<std::string>()) : Json();
    }
    // Scripts the core's own counters, the source of the proxy deltas. The answer's data is a JSON
    // text in itself, hence the inner dump. The whole scenario is sent again, so nodes and groups
    // set earlier stay in force.
    void setCounters(const std::vector<std::pair<qint64, qint64>>& answers) {
        Json list = Json::array();
        for (const auto& [up, down] : answers) {
            list.push_back(Json{{"data", Json{{"up", up}, {"down", down}}.dump()}});
        }
        coreScenario["methods"]["getTotalTraffic"] = list;
        app.core().setScenario(coreScenario);
    }
    // The totals behind up_delta and down_delta, a source apart from the core counters of
    // setCounters.
    void setTraffic(double up, double down) { cells.notifier(totalTrafficProvider).setValue(Traffic{up, down}); }
    // A run time being present is what counts as connected; the value 1 has no further meaning in
    // these tests.
    void connect(bool on) {
        cells.notifier(runTimeProvider).setValue(on ? std::optional<qint64>(1) : std::nullopt);
    }

    QCoro::Task<DataProbeResult> probe() {
        // Counted before the wait, so a test can tell that a held probe has begun. The hour is on
        // the manual clock and far beyond DATA_PROBE_LIMIT, so a held probe loses against the
        // limit.
        ++probes;
        if (probeHeld) {
            co_await clock().sleepFor(std::chrono::hours{1});
        }
        co_return probeResult;
    }

    // Members are destroyed in reverse order, so this one, whose services the others use, goes
    // last, and the heartbeat goes before the shell.
    TestApp app;
    TestCore::Json coreScenario = TestCore::Json::object();
    ProviderContainer cells;
    HeartbeatAnalytics analytics{app.analyticsServices()};
    FakeDialogService dialogs;
    std::unique_ptr<SessionGuardShell> shell;
    std::unique_ptr<Heartbeat> heartbeat;
    std::vector<Subscription> keep;
    int guardBeats = 0;
    int probes = 0;
    bool probeHeld = false;
    DataProbeResult probeResult{.ok = true, .bytes = 32768, .ms = 120};
};

TEST_F(HeartbeatTest, DeltasSamplesAndDeliveryAcrossBeats) {
    // The first beat has nothing to compare with: 1000 and 2000 here, like 5000 and 7000 in the
    // traffic cell, just become the base for the next one. That gives totals of 0 and no proxy
    // keys.
    setCounters({{1000, 2000}, {1100, 2300}, {1200, 2400}, {1300, 2500}});
    setTraffic(5000, 7000);
    answer(Json::object());
    beat();
    Json first = last();
    EXPECT_EQ(first["up_delta"], 0);
    EXPECT_EQ(first["down_delta"], 0);
    for (const char* key : {"proxy_up_delta", "proxy_down_delta", "traffic_sample_id", "traffic_window_ms"}) {
        EXPECT_FALSE(first.contains(key)) << key;
    }
    EXPECT_EQ(first["endpoint_id"], 3);  // the endpoint of the membership call
    EXPECT_EQ(first["app_state"], "tray_idle");
    EXPECT_EQ(first["network_type"], "ethernet");
    EXPECT_EQ(first["cur_group"], Json());
    const QString firstId = QString::fromStdString(first["request_id"].get<std::string>());
    // The log names a request by the first 8 characters of its id, here and in the refusal below.
    EXPECT_TRUE(logged(QStringLiteral("heartbeat reported (connected=false, up+0 down+0, events=0, request=%1)").arg(firstId.left(8))));
    EXPECT_FALSE(storedPending());

    // 45 s later: the download total dropped (the core restarted), the sample has its window.
    clock().advance(std::chrono::seconds{45});
    setTraffic(6000, 6500);
    answer(Json::object(), 3);
    beat();
    Json second = last();
    // Upload grew from 5000 to 6000, which gives 1000. Download fell from 7000 to 6500, so it is
    // taken as counted from zero and gives the full 6500. The core counters went from 1000 to 1100
    // and from 2000 to 2300, which gives 100 and 300.
    EXPECT_EQ(second["up_delta"], 1000);
    EXPECT_EQ(second["down_delta"], 6500);
    EXPECT_EQ(second["proxy_up_delta"], 100);
    EXPECT_EQ(second["proxy_down_delta"], 300);
    EXPECT_EQ(second["traffic_window_ms"], 45000);
    EXPECT_EQ(second["endpoint_id"], 3);
    EXPECT_EQ(second["endpoint_ok"], true);
    const QString secondId = QString::fromStdString(second["request_id"].get<std::string>());
    EXPECT_TRUE(logged(QStringLiteral("heartbeat rejected (code=3, request=%1)").arg(secondId.left(8))));
    // The refusal leaves the payload stored; the two beats that follow take it up again instead of
    // building a new one.
    ASSERT_TRUE(storedPending());

    // A dropped connection, then the same request again, older.
    const int cut = app.backend()->addRule(test_backend::Rule{
        .match = {.path = QByteArray(SigningGateway::BASE_PATH) + "/heartbeat"}, .delivery = test_backend::Delivery{.cutAfter = 0}});
    clock().advance(std::chrono::seconds{45});
    beat();
    EXPECT_TRUE(logged(QStringLiteral("heartbeat report failed: ")));
    app.backend()->removeRule(cut);
    clock().advance(std::chrono::seconds{45});
    answer(Json::object());
    beat();
    Json resent = last();
    EXPECT_EQ(resent["request_id"], second["request_id"]);
    // The age runs from the staging and not from the last attempt: 45 s until the connection was
    // cut and 45 s after it.
    EXPECT_EQ(resent["delivery"]["staged_age_s"], 90);
    EXPECT_FALSE(storedPending());

    // 301 s after the last sample: the counters moved but no window, so no deltas.
    clock().advance(std::chrono::seconds{301});
    // The longest accepted window is 300 s, so one second more is enough to lose it.
    answer(Json::object());
    beat();
    for (const char* key : {"proxy_up_delta", "proxy_down_delta", "traffic_sample_id", "traffic_window_ms"}) {
        EXPECT_FALSE(last().contains(key)) << key;
    }
}

TEST_F(HeartbeatTest, PendingRecordSurvivesARestartAndIsDeliveredFirst) {
    setCounters({{0, 0}});
    const int hold = app.backend()->addRule(test_backend::Rule{
        .match = {.path = QByteArray(SigningGateway::BASE_PATH) + "/heartbeat"}, .delivery = test_backend::Delivery{.hang = true}});
    // Launched and not awaited: with the reply held back, the beat stays between writing its
    // record and learning the outcome, which is the moment a restart must survive.
    auto held = launchTask(heartbeat->_sendHeartbeat());
    Q_UNUSED(held);
    ASSERT_TRUE(waitUntil([&] { return pendingOnDisk().is_object(); }));
    const Json record = pendingOnDisk();
    // The manual clock has not moved since the launch, so the stamp can be compared exactly.
    EXPECT_EQ(record["saved_at_ms"], clock().nowMs());
    const Json payload = record["payload"];

    // The process ends while the reply is held; the next one delivers the record unchanged.
    makeRuntime();
    app.backend()->removeRule(hold);
    clock().advance(std::chrono::seconds{20});
    answer(Json::object());
    beat();
    Json delivered = last();
    // The delivery block is added at sending and changes with the age, so the stored payload does
    // not have it and it must go before the comparison.
    delivered.erase("delivery");
    EXPECT_EQ(delivered, payload);
    EXPECT_EQ(last()["delivery"]["staged_age_s"], 20);
    EXPECT_FALSE(storedPending());

    // Records too old, or from the future, are removed unsent.
    const qint64 now = clock().nowMs();
    const std::string stale = "{\"request_id\":\"0123456789abcdef0123456789abcdef\",\"connected\":false}";
    // An age of exactly seven days is already too old. The second record was saved 60 s ahead of
    // the clock. The third has a good saved_at_ms, but its origin_ms lies one second ahead, which
    // shows that the two stamps are checked apart.
    for (const std::string& text :
         {"{\"saved_at_ms\":" + std::to_string(now - 7LL * 86'400'000) + ",\"payload\":" + stale + "}",
          "{\"saved_at_ms\":" + std::to_string(now + 60'000) + ",\"payload\":" + stale + "}",
          "{\"saved_at_ms\":" + std::to_string(now - 1000) + ",\"origin_ms\":" + std::to_string(now + 1000) + ",\"payload\":" + stale + "}"}) {
        ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(Heartbeat::PENDING_KEY),
                                                          QString::fromStdString(text)));
        // The record was put into the preferences behind the running heartbeat, so a new one is
        // made to pick it up.
        makeRuntime();
        answer(Json::object());
        beat();
        EXPECT_NE(last()["request_id"], "0123456789abcdef0123456789abcdef") << text;
        EXPECT_FALSE(storedPending()) << text;
    }

    // A store that refuses the write: nothing is sent.
    const std::size_t calls = sent().size();
    const QString file = app.context().preferences().filePath();
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));  // the atomic replace cannot put a file there
    // The record has to be written before the request goes out. When that fails the beat gives up,
    // so the number of requests must not change.
    beat();
    EXPECT_TRUE(logged(QStringLiteral("heartbeat report failed: heartbeat pending payload was not persisted")));
    EXPECT_EQ(sent().size(), calls);
    QDir(file).removeRecursively();
}

TEST_F(HeartbeatTest, AStaleBatchIsRestagedOrResentByTheFlag) {
    setCounters({{0, 0}});
    for (int i = 0; i < 150; ++i) {
        app.context().global().queueTelemetryEvent(Json{{"e", "conn_result"}, {"round", i}});
    }
    // The refusal keeps the 150 events in a stored payload, which is what can grow stale.
    answer(Json::object(), 5);
    beat();
    const Json stale = last();
    // The time of the first staging. The restaged record has to carry it on as origin_ms, so a new
    // request id does not make the old events look new.
    const qint64 origin = pendingOnDisk()["saved_at_ms"].get<qint64>();
    ASSERT_EQ(stale["events"].size(), 150u);

    clock().advance(std::chrono::minutes{45});
    // These 80 events were never sent; they join the 150 carried ones when the batch is staged
    // anew.
    for (int i = 150; i < 230; ++i) {
        app.context().global().queueTelemetryEvent(Json{{"e", "conn_result"}, {"round", i}});
    }
    answer(Json::object(), 5);
    beat();
    EXPECT_TRUE(logged(QStringLiteral("heartbeat restage: stale batch, 150 events carried to a new request id")));
    const Json restaged = last();
    EXPECT_NE(restaged["request_id"], stale["request_id"]);
    EXPECT_EQ(restaged["delivery"]["restaged"], true);
    // 150 carried and 80 new events make 230. 200 are kept, so the oldest 30 go and the list
    // begins with round 30. A marker that tells the number dropped is added behind them, which
    // makes 201.
    ASSERT_EQ(restaged["events"].size(), 201u);
    EXPECT_EQ(restaged["events"][0]["round"], 30);
    EXPECT_EQ(restaged["events"][200].dump(), R"({"e":"hb_carry_dropped","n":30})");
    EXPECT_EQ(pendingOnDisk()["origin_ms"], origin);
    EXPECT_EQ(pendingOnDisk()["restaged"], true);

    // The back end turns restaging off: the payload keeps its id however long it waits.
    answer(Json{{"session_policy", {{"v", 1}, {"enabled", false}, {"exempt", false}, {"max_seconds", 0},
                                    {"client_flags", {{"restage", 0}}}}}});
    // This reply is a success, so the restaged payload is done with and the next beat stages a
    // fresh one under the new flag.
    beat();
    // The reply named restage alone, yet the full set is stored: flags it left out keep their
    // values, and a later process can restore them all.
    EXPECT_EQ(app.context().preferences().getString(QString::fromLatin1(SessionGuardShell::FLAGS_KEY)),
              QStringLiteral(R"({"auto_start_gate":1,"idempotent_start":1,"presence_backoff":1,"reconcile":1,"restage":0,"immediate_hb":0})"));
    answer(Json::object(), 5);
    beat();
    const Json kept = last();
    // Far longer than the 45 minutes that led to a new id above, so an unchanged id can be put
    // down to the flag.
    clock().advance(std::chrono::hours{2});
    answer(Json::object(), 5);
    beat();
    EXPECT_EQ(last()["request_id"], kept["request_id"]);
}

TEST_F(HeartbeatTest, ReplyFanOutAndTheReplayBeat) {
    setCounters({{0, 0}});
    // One reply serves three receivers here: the acknowledgements go to the analytics, the
    // directive to the node-force state, and the replayed mark to the heartbeat itself.
    analytics.retention = {Json{{"event_id", "ret-1"}}};
    answer(Json{{"replayed", true},
                {"node_force", {{"v", 1}, {"id", "f-1"}, {"nodes", {"Oslo"}}}},
                {"retention_event_acks", {"ret-1"}}});
    beat();
    EXPECT_EQ(last()["retention_events"], Json::array({Json{{"event_id", "ret-1"}}}));
    ASSERT_EQ(analytics.acks.size(), 1u);
    // The list is handed over as the reply held it, in one call and not id by id.
    EXPECT_EQ(analytics.acks[0], Json::array({"ret-1"}));
    ASSERT_TRUE(app.context().nodeForceState().active());
    EXPECT_EQ(app.context().nodeForceState().active()->id(), "f-1");

    // The replayed reply asks for one more beat 2 s later; another within 300 s asks for none.
    const std::size_t before = sent().size();
    // Queued before the clock moves, because the extra beat starts by itself once the 2 s are
    // over. It is marked as replayed too, to tempt the heartbeat into yet another beat.
    answer(Json{{"replayed", true}});
    clock().advance(std::chrono::seconds{2});
    // The gateway records a request before the heartbeat has dealt with the reply. Waiting for
    // inFlight to end as well makes sure that a further beat, if one were asked for, would already
    // be timed.
    ASSERT_TRUE(waitUntil([&] { return sent().size() == before + 1 && !heartbeat->inFlight(); }));
    // Past the moment a second replay beat would start: none has.
    clock().advance(std::chrono::seconds{2});
    EXPECT_FALSE(heartbeat->inFlight());
    EXPECT_EQ(sent().size(), before + 1);

    // Two beats at once run one.
    answer(Json::object());
    // Both are launched before the first can finish. The second finds a beat under way and ends
    // without a request, so the count rises by one on top of the replay beat.
    auto one = launchTask(heartbeat->_sendHeartbeat());
    auto two = launchTask(heartbeat->_sendHeartbeat());
    ASSERT_TRUE(waitUntil([&] { return one.finished() && two.finished(); }));
    EXPECT_EQ(sent().size(), before + 2);
}

TEST_F(HeartbeatTest, RetentionEventsGoOutSignedAndTheAcknowledgedOnesAreMarked) {
    setCounters({{0, 0}});
    // The gateway reads the installation id it signs for.
    ASSERT_TRUE(runTask(app.context().gateway().init(), std::chrono::seconds{10}).has_value());
    analytics.real = true;
    // The intake refuses for now: the entries wait for its acceptance as well.
    app.backend()->analytics().scriptStatuses(QList<int>(100, 500));
    // The order of these two calls is the order of the outbox, which the indexes below rely on.
    ASSERT_TRUE(runTask(analytics.trackFirstOpen()).has_value());
    ASSERT_TRUE(runTask(analytics.trackDailyActive()).has_value());
    const QString day = Analytics::businessDayFor(clock().now());
    const QString install = QStringLiteral("install-heartbeat");
    // An id is made from event type, installation id and business day, so the test can work out
    // the same ids by itself and put them into the replies.
    const std::string opened = Analytics::eventIdFor(QString::fromLatin1(Analytics::FIRST_OPEN), install, day).toStdString();
    const std::string active = Analytics::eventIdFor(QString::fromLatin1(Analytics::DAILY_ACTIVE), install, day).toStdString();

    // The back end takes the first-open event only.
    answer(Json{{"retention_event_acks", {opened, "unknown-id"}}});
    // The reply also names an id that no entry has; it must pass without marking the other entry.
    beat();
    const Json out = last()["retention_events"];
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]["event_id"], opened);
    EXPECT_EQ(out[1]["event_id"], active);
    for (const Json& event : out) {
        // The 7 is the user id from the sign-in in SetUp.
        EXPECT_EQ(event.value("signature_uid", Json()), 7) << event.dump();
        EXPECT_EQ(event.value("signature_version", Json()), 1) << event.dump();
        EXPECT_TRUE(event.value("signature", Json()).is_string()) << event.dump();
    }
    ASSERT_EQ(analytics.retentionOutbox().size(), 2u);
    // The mark is kept for each entry by itself. The acknowledged one remains in the outbox
    // because the intake, which answers 500, does not have it yet.
    EXPECT_EQ(analytics.retentionOutbox()[0].value("gateway_sent", Json()), true);
    EXPECT_EQ(analytics.retentionOutbox()[1].value("gateway_sent", Json()), false);

    // The next beat carries only the event still unacknowledged, and its acknowledgement marks it.
    answer(Json{{"retention_event_acks", {active}}});
    beat();
    ASSERT_EQ(last()["retention_events"].size(), 1u);
    EXPECT_EQ(last()["retention_events"][0]["event_id"], active);
    EXPECT_EQ(analytics.retentionOutbox()[1].value("gateway_sent", Json()), true);
    // Both stay until the intake has them too; the next beat carries none.
    ASSERT_EQ(analytics.retentionOutbox().size(), 2u);
    answer(Json::object());
    beat();
    // With nothing left to send the key is missing altogether, not an empty list.
    EXPECT_FALSE(last().contains("retention_events"));
}

// SetUp runs no beat, so an empty list proves that this one sent nothing. It ends without a log
// line as well: being signed out is not treated as a failure.
TEST_F(HeartbeatTest, NothingIsBuiltWithoutASession) {
    ASSERT_TRUE(runTask(app.context().gateway().logout()).has_value());
    beat();
    EXPECT_TRUE(sent().empty());
    EXPECT_FALSE(logged(QStringLiteral("heartbeat")));
}

}  // namespace

namespace {

// A Selector that stands on its only node, so the current node resolves without an automatic group
// and cur_is_auto is false.
Group hbMainGroup() {
    Group group;
    group.type = GroupType::Selector;
    group.name = QStringLiteral("Proxy");
    group.now = QStringLiteral("N");
    group.all = {Proxy{QStringLiteral("N"), QStringLiteral("Shadowsocks"), {}}};
    return group;
}

// Retention events of type `name` in the outbox (the stand-in above keeps them from the gateway).
int tracked(const Analytics& analytics, const char* name) {
    int count = 0;
    for (const Json& entry : analytics.retentionOutbox()) {
        // Entries without an event or a type fall back to an empty value and count as 0 instead of
        // throwing.
        count += entry.value("event", Json::object()).value("event_type", std::string()) == name ? 1 : 0;
    }
    return count;
}

TEST_F(HeartbeatTest, AConnectionIsCheckedOnceAndTheTokenGoesOnce) {
    // A delay of -1 is a failure. Each connection check address fails for the node, while its
    // plain delay of 42 still works and becomes node_rtt.
    TestCore::Json delays = TestCore::Json::object();
    for (const QString& url : app.context().deployment().connCheckUrls) {
        delays[url.toStdString()] = -1;
    }
    coreScenario["nodes"] = {{"N", {{"delay", 42}, {"delays", delays}}}};
    // The growth between the two readings is 10,000 + 6,384 = 16,384 bytes, exactly the daily
    // mark.
    setCounters({{0, 0}, {10'000, 6'384}});
    cells.notifier(groupsProvider).setValue(std::vector<Group>{hbMainGroup()});
    QFile token(QDir(app.fakes().folders->programData).filePath(QStringLiteral("dl_token")));
    ASSERT_TRUE(token.open(QIODevice::WriteOnly));
    token.write(" Abc123XYZ\n");
    token.close();
    // 1000 bytes are below the 16 KB the banner asks for, and together with the error they give
    // the verdict fail.
    probeResult = DataProbeResult{.ok = false, .bytes = 1000, .ms = 900, .layer = GwLayer::http, .errorCode = QStringLiteral("http_error")};
    app.context().global().queueTelemetryEvent(Json{{"e", "route_switch"}, {"node", "N"}});
    connect(true);

    // Refused on purpose, to show that the token file outlives a payload that carried it but was
    // not accepted.
    answer(Json::object(), 3);
    beat();
    Json payload = last();
    EXPECT_EQ(payload["connected"], true);
    EXPECT_EQ(payload["cur_node"], "N");
    EXPECT_EQ(payload["cur_is_auto"], false);
    EXPECT_EQ(payload["node_rtt"], 42);
    EXPECT_EQ(payload["dl_token"], "Abc123XYZ");
    // The session block depends on whether the gateway holds an installation id, so the line
    // states that link and not a fixed result.
    EXPECT_EQ(payload.contains("vpn_session"), !app.context().gateway().installId().isEmpty());
    ASSERT_EQ(payload["events"].size(), 3u);
    // Events queued before the beat keep their place ahead of the two that the beat adds by
    // itself.
    EXPECT_EQ(payload["events"][0]["e"], "route_switch");
    const Json probe = payload["events"][1];
    EXPECT_EQ(probe["e"], "session_probe");
    EXPECT_EQ(probe["verdict"], "fail");
    EXPECT_EQ(probe["dlb"], 1000);
    EXPECT_EQ(probe["src"], "heartbeat");
    const Json check = payload["events"][2];
    EXPECT_EQ(check["e"], "conn_check");
    for (const char* key : Heartbeat::CONN_CHECK_KEYS) {
        EXPECT_EQ(check[key], -1) << key;
    }
    EXPECT_EQ(check["measurement_scope"], "node");
    EXPECT_TRUE(heartbeat->connTargetsAllFailed());
    EXPECT_TRUE(app.context().global().dataStuckHint.value());
    EXPECT_TRUE(logged(QStringLiteral("[data-probe] connected but real download <16KB, showing \"switch node\" hint banner")));
    EXPECT_TRUE(token.exists());  // rejected: the token stays

    answer(Json::object());
    beat();  // the same payload again, accepted
    // Acceptance is what deletes the token file. The resend also ran no second probe, so the count
    // stays at one.
    EXPECT_FALSE(token.exists());
    EXPECT_EQ(probes, 1);

    // The next beats of this connection: no second check, the daily mark once at 16,384 bytes.
    for (int i = 0; i < 2; ++i) {
        clock().advance(std::chrono::seconds{45});
        answer(Json::object());
        beat();
        EXPECT_FALSE(last().contains("dl_token"));
        EXPECT_FALSE(last().contains("events"));
    }
    // Further beats on the same day leave the count at one, although the total stays at the mark.
    EXPECT_EQ(tracked(analytics, Analytics::VPN_ACTIVE_DAILY), 1);

    // Disconnected: the banner goes; the next connection is checked again, quietly after two
    // ignored banners, and a probe that runs out of time counts as inconclusive.
    connect(false);
    answer(Json::object());
    beat();
    EXPECT_FALSE(app.context().global().dataStuckHint.value());
    ASSERT_TRUE(app.context().preferences().setInt(QString::fromLatin1(hint_ignores::DATA_STUCK_KEY), 2));
    connect(true);
    answer(Json::object());
    beat();
    EXPECT_EQ(probes, 2);
    EXPECT_FALSE(app.context().global().dataStuckHint.value());

    connect(false);
    answer(Json::object());
    beat();
    // Back to 0, so that ignored banners no longer hold the hint back. If it stays away below,
    // that is due to the inconclusive verdict.
    ASSERT_TRUE(app.context().preferences().setInt(QString::fromLatin1(hint_ignores::DATA_STUCK_KEY), 0));
    connect(true);
    probeHeld = true;
    answer(Json::object());
    // Launched instead of run through the helper, because the beat cannot end until the test moves
    // the clock past the probe's limit.
    auto beating = launchTask(heartbeat->_sendHeartbeat());
    // The clock must not move before the probe has begun, or the limit would not yet be running.
    ASSERT_TRUE(waitUntil([&] { return probes == 3; }));
    clock().advance(Heartbeat::DATA_PROBE_LIMIT);
    ASSERT_TRUE(waitUntil([&] { return beating.finished(); }));
    const Json late = last()["events"][0];
    EXPECT_EQ(late["verdict"], "inconclusive");
    EXPECT_EQ(late["dlb"], -1);
    // The probe never answered, so the limit of 18 s stands in as its duration and -1 says that no
    // byte count is known.
    EXPECT_EQ(late["dlms"], 18000);
    EXPECT_FALSE(app.context().global().dataStuckHint.value());
}

TEST_F(HeartbeatTest, TheNoticeWaitsUntilTheUserCanSeeIt) {
    FakeNativeWindow& window = *app.fakes().nativeWindow;
    window.visible = true;
    window.minimized = true;
    dialogs.navigator = true;
    shell->attachWindowWatcher();
    // The notice is stamped with a clock that also counts sleep, so time the machine spends asleep
    // uses up its lifetime of 600 s.
    const auto notice = [&](bool upsell) {
        return SessionLimitNotice{1800, SessionUx{.warnBeforeS = 60, .notice = true, .upsell = upsell, .noticeTtlS = 600},
                                  shell->sleepInclusiveMs()};
    };
    // A notice is weighed as it arrives and at each window event: it is shown or dropped once
    // it is no longer pending, and kept while it is.
    const auto weighed = [&] { return waitUntil([&] { return !shell->pendingNotice(); }, std::chrono::seconds{30}); };

    shell->_receiveSessionNotice(notice(true));
    EXPECT_TRUE(dialogs.commonDialogs.empty());
    EXPECT_TRUE(shell->pendingNotice());
    window.minimized = false;
    // One return to the screen brings two events; the single dialog below shows that the second
    // does not open another.
    window.emitEvent(WindowEvent::restore);
    window.emitEvent(WindowEvent::focus);
    ASSERT_TRUE(weighed());
    ASSERT_EQ(dialogs.commonDialogs.size(), 1u);
    EXPECT_EQ(dialogs.commonDialogs[0].properties.value(QStringLiteral("upgradeText")).toString(), QStringLiteral("Upgrade"));
    EXPECT_FALSE(shell->pendingNotice());
    EXPECT_FALSE(shell->noticeShowing());

    // Past its lifetime while the machine slept, or after reconnecting: dropped unseen.
    const struct {
        bool sleepPastTtl;
        bool reconnect;
    } drops[] = {{true, false}, {false, true}};
    // Each row starts minimised, so the notice is kept on arrival and one cause at a time can end
    // it before the window comes back.
    for (const auto& drop : drops) {
        window.minimized = true;
        shell->_receiveSessionNotice(notice(false));
        if (drop.sleepPastTtl) {
            // One second past the lifetime of 600 s.
            clock().sleep(std::chrono::seconds{601});
        }
        connect(drop.reconnect);
        window.minimized = false;
        window.emitEvent(WindowEvent::show);
        EXPECT_TRUE(weighed());
        // No longer pending can mean shown or dropped, so the count, still 1 from the first part,
        // is what tells the two apart.
        EXPECT_EQ(dialogs.commonDialogs.size(), 1u);
        EXPECT_FALSE(shell->pendingNotice());
        connect(false);
    }

    // Without upsell the notice offers no upgrade.
    shell->_receiveSessionNotice(notice(false));
    ASSERT_TRUE(weighed());
    ASSERT_EQ(dialogs.commonDialogs.size(), 2u);
    EXPECT_EQ(dialogs.commonDialogs[1].properties.value(QStringLiteral("upgradeText")).toString(), QString());
}

TEST_F(HeartbeatTest, AWindowThatCannotTellIsNotInFrontAndKeepsTheNotice) {
    FakeNativeWindow& window = *app.fakes().nativeWindow;
    dialogs.navigator = true;
    const struct {
        const char* name;
        std::optional<bool> visible;
        std::optional<bool> minimized;
    } cases[] = {
        {"visibility unknown", std::nullopt, false},
        {"minimised unknown", true, std::nullopt},
    };
    // An empty optional is a window that could not say. One unknown answer is enough to count as
    // not in front, even when the other is favourable, and the notice then waits instead of being
    // shown unseen.
    for (const auto& c : cases) {
        window.visible = c.visible;
        window.minimized = c.minimized;
        EXPECT_FALSE(shell->windowForeground()) << c.name;
        // The flush decides before its first wait.
        shell->_receiveSessionNotice(SessionLimitNotice{1800, SessionUx{.notice = true, .noticeTtlS = 600},
                                                        shell->sleepInclusiveMs()});
        EXPECT_TRUE(dialogs.commonDialogs.empty()) << c.name;
        EXPECT_TRUE(shell->pendingNotice()) << c.name;
    }
}

// Starts that no user asked for are marked true, and both boot triggers share one origin. A
// missing trigger is named unknown and stays unmarked, like a manual start.
TEST(SessionStartSource, NamesWhereTheRunCameFrom) {
    const struct {
        std::optional<StartTrigger> trigger;
        SessionStartSource source;
    } cases[] = {
        {StartTrigger::boot, {QStringLiteral("boot_autorun"), true}},
        {StartTrigger::autoRunPending, {QStringLiteral("boot_autorun"), true}},
        {StartTrigger::network, {QStringLiteral("network_recover"), true}},
        {StartTrigger::manual, {QStringLiteral("user"), false}},
        {std::nullopt, {QStringLiteral("unknown"), false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sessionStartSource(c.trigger), c.source) << c.source.origin.toStdString();
    }
}

TEST_F(HeartbeatTest, StoredFlagsThatAreNotJsonLeaveTheDefaults) {
    ASSERT_TRUE(
        app.context().preferences().setString(QString::fromLatin1(SessionGuardShell::FLAGS_KEY), QStringLiteral("{nope")));
    // Text that cannot be parsed is logged and otherwise ignored; the call must not throw, and the
    // flags must equal a freshly made set.
    shell->_restoreSessionClientFlags();
    EXPECT_TRUE(logged(QStringLiteral("[session-limit] restore client flags failed: ")));
    EXPECT_EQ(shell->guard().clientFlags(), SessionClientFlags{});

    ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(SessionGuardShell::FLAGS_KEY),
                                                  QStringLiteral(R"({"restage":0,"immediate_hb":1})")));
    // A new shell starts from the defaults, so the two values below can come from the stored text
    // alone. Both differ from the defaults, which are on for restage and off for immediate_hb.
    makeRuntime();
    shell->_restoreSessionClientFlags();
    EXPECT_TRUE(shell->guard().clientFlags().immediateHb);
    EXPECT_FALSE(shell->guard().clientFlags().restage);
}

}  // namespace

namespace {

// The connect flow's selection changes, straight through the selection operations.
class SelectionFlowActions final : public ConnectFlowActions {
public:
    // Keeps a reference, so the controller must outlive this object; the test below declares it
    // first.
    explicit SelectionFlowActions(ProxiesControllerExt& proxies) : _proxies(proxies) {}
    QCoro::Task<void> restartCore() override { co_return; }
    void toPage(PageLabel) override {}
    void repairDispatched() override {}
    QCoro::Task<bool> changeProxyCoreOnly(QString group, QString proxy, std::function<bool()> isCurrent) override {
        // No coroutine itself: it passes on the task of the controller, so the caller awaits the
        // real selection change.
        return _proxies.changeProxyCoreOnly(std::move(group), std::move(proxy), std::move(isCurrent));
    }
    QCoro::Task<bool> changeProxyUnified(QString group, QString proxy, std::function<bool()> isCurrent) override {
        return _proxies.changeProxyUnified(std::move(group), std::move(proxy), std::move(isCurrent));
    }
    void updateGroupsDebounce() override {}
    QCoro::Task<bool> changeProxyUnifiedKeeping(QString group, QString proxy, std::function<bool()> isCurrent,
                                                bool keepConnections) override {
        // The override above leaves keepConnections to the controller's default; this one passes
        // on the caller's wish.
        return _proxies.changeProxyUnified(std::move(group), std::move(proxy), std::move(isCurrent), keepConnections);
    }
    void updateCurrentSelectedMap(QString group, QString proxy) override { _proxies.updateCurrentSelectedMap(group, proxy); }
    void clearAutoGroupPin() override { _proxies.clearAutoGroupPin(); }

private:
    ProxiesControllerExt& _proxies;
};

}  // namespace

// A directive in a heartbeat reply moves the connected client: the connect-flow manager over the
// test core ("Proxy" and "GLOBAL" over A and B, data through the core's mixed port to the back
// end) switches from A to B, and the next heartbeat carries the outcome.
TEST_F(HeartbeatTest, AForcedNodeFromTheReplyMovesTheConnectionAndTheNextBeatReportsIt) {
    const std::string testUrl = AppSettingProps::defaultTestUrl().toStdString();
    const auto node = [&](const char* name) { return TestCore::Json{{"name", name}, {"type", "Vless"}}; };
    // A is the faster node with 40 ms against 60, so a later move to B cannot be a choice by speed
    // and has to come from the directive.
    coreScenario["nodes"] = {{"A", {{"delays", {{testUrl, 40}}}}}, {"B", {{"delays", {{testUrl, 60}}}}}};
    coreScenario["groups"] = {
        {"proxies",
         {{"A", node("A")},
          {"B", node("B")},
          {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"A", "B"}}, {"now", "A"}}},
          {"GLOBAL", {{"name", "GLOBAL"}, {"type", "Selector"}, {"all", {"Proxy", "A", "B"}}, {"now", "Proxy"}}}}},
        {"all", {"Proxy", "GLOBAL"}}};
    app.core().setScenario(coreScenario);
    ASSERT_TRUE(runTask(app.context().core().startListener()).value_or(false));
    app.backend()->files().setResponse("/files/1Mb.dat", {200, {}, QByteArray(32768, 'd'), std::chrono::milliseconds{0}});

    // The manager gets a container of its own, apart from the cells the heartbeat uses. The two
    // meet in the services of the application: the reply puts the directive into nodeForceState,
    // the manager acts on it, and the outcome comes back through the queued telemetry events.
    ProviderContainer flow{buildConfigOverrides(Config{})};
    std::vector<Subscription> watches;
    watches.push_back(flow.watch(patchClashConfigProvider, [] {}));
    watches.push_back(flow.watch(groupsProvider, [] {}));
    watches.push_back(flow.watch(isStartProvider, [] {}));
    watches.push_back(flow.watch(profilesProvider, [] {}));
    watches.push_back(flow.watch(currentProfileIdProvider, [] {}));
    // The port the core really listens on. It goes into the configuration here and into the system
    // proxy reading below, so both agree on where traffic goes.
    const int mixedPort = app.core().mixedPort();
    flow.notifier(patchClashConfigProvider).update([mixedPort](ClashConfig config) {
        config.mixedPort = mixedPort;
        return config;
    });
    flow.notifier(profilesProvider).put(Profile{.id = 1});
    flow.notifier(currentProfileIdProvider).setValue(1);
    WindowsRecoveryActions recovery;
    ProxiesControllerExt proxies(app.context().core(), flow, clock(), app.context().debouncer(), profileCellsAccess(flow),
                                 recovery, app.context().schedulerSelection(), app.context().print());
    runTask(proxies.updateGroups());
    SelectionFlowActions actions(proxies);
    FakeNetworkInterfaces interfaces;
    FakeSystemProxySettings proxySettings;
    // The system proxy already points at the core, as it would on a connected client.
    proxySettings.reading = {1, QStringLiteral("127.0.0.1:%1").arg(mixedPort), {}};
    proxy::Proxy channel{proxySettings, app.context().print()};
    // This check and the next one succeed at once, so neither can stop a round.
    const auto serviceUp = []() -> QCoro::Task<WindowsHelperServiceStatus> { co_return WindowsHelperServiceStatus::running; };
    const auto authorized = []() -> QCoro::Task<AuthorizeCode> { co_return AuthorizeCode::success; };
    ConnectFlowManager manager(ConnectFlowManager::Services{
        .flow = app.context().connectFlow(),
        .actions = actions,
        .cells = flow,
        .global = app.context().global(),
        .core = app.context().core(),
        .smartSelect = app.context().smartSelect(),
        .account = app.context().accountUsability(),
        .outbox = app.context().outbox(),
        .analytics = analytics,
        .funnel = app.context().subscriptionFunnel(),
        .speedup = app.context().speedup(),
        .tiers = app.context().nodeTierStore(),
        .membership = app.context().membershipState(),
        .scheduler = app.context().schedulerSelection(),
        .schedulerIdentity = app.context().schedulerIdentity(),
        .probeConfirm = app.context().probeConfirm(),
        .nodeForce = app.context().nodeForceState(),
        .texts = app.context().localizations(),
        .clock = clock(),
        .log = app.context().print(),
        .probeTargets = {app.backend()->url("/files/1Mb.dat").toString()},
        .extraCa = {TestCa::instance().caCertificate()},
        .interfaces = interfaces,
        .checkService = serviceUp,
        .detectRivalVpnAdapter = [] { return std::optional<QString>(); },
        .systemProxy = &proxySettings,
        .proxyChannel = &channel,
        .authorizeCore = authorized,
    });
    // Connected on A, its first round settled.
    flow.notifier(runTimeProvider).setValue(std::optional<qint64>(1000));
    setCoreStatus(flow, CoreStatus::connected, app.context().print());
    ConnectFlow& connectFlow = app.context().connectFlow();
    // Any phase other than idle or checking ends the wait, a failed one too, so the callers
    // compare with connected themselves.
    const auto settled = [&] {
        return connectFlow.phase() != ConnectFlowPhase::checking && connectFlow.phase() != ConnectFlowPhase::idle;
    };
    const auto runRound = [&] {
        // The timer has to exist before the clock moves. An advance made too early would pass
        // before it was set, and the round would never start.
        EXPECT_TRUE(waitUntil([&] { return clock().hasTimerDueIn(ConnectFlowManager::CHECK_DEBOUNCE); }));
        clock().advance(ConnectFlowManager::CHECK_DEBOUNCE);
        EXPECT_TRUE(waitUntil(settled)) << app.logLines().join(u'\n').toStdString();
    };
    runRound();
    ASSERT_EQ(connectFlow.phase(), ConnectFlowPhase::connected) << app.logLines().join(u'\n').toStdString();
    // Throws away what the first round on A queued, so that the following beats do not carry it.
    app.context().global().drainTelemetryEvents();

    setCounters({{0, 0}});
    answer(Json{{"node_force", {{"v", 1}, {"id", "e2e"}, {"nodes", {"B"}}}}});
    beat();
    // The beat returns before the switch is done, since the manager works on its own; the stored
    // selection is what shows that B was taken.
    ASSERT_TRUE(waitUntil([&] { return flow.read(selectedMapProvider).value(QStringLiteral("Proxy")) == QLatin1String("B"); }))
        << app.logLines().join(u'\n').toStdString();
    runRound();
    EXPECT_EQ(connectFlow.phase(), ConnectFlowPhase::connected);
    // The figure is B's scripted delay; a round still on A would show 40.
    EXPECT_EQ(connectFlow.state().step(ConnectStepId::nodeReach)->detail, QStringLiteral("B · 60ms"));

    answer(Json{{"node_force", {{"v", 1}, {"id", "e2e"}, {"nodes", {"B"}}}}});
    // The outcome is read from this request, which was built before its reply arrives, so
    // repeating the directive there has no part in the check.
    beat();
    const Json events = last()["events"];
    const Json applied{{"e", "node_force"}, {"id", "e2e"}, {"node", "B"}, {"result", "applied"}};
    // Searched for and not taken by position, because the round on B may have queued events of its
    // own.
    EXPECT_NE(std::find(events.begin(), events.end(), applied), events.end()) << events.dump();
}
