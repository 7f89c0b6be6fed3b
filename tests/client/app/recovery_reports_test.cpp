// The root application's client reports and recovery runner over the test application: the test
// back end's gateway recording (or refusing) "/client/events", the real outbox, journal and
// preferences, the manual clock and the fake native clock of the recovery measurement.

#include <algorithm>

#include <QtCore/QDir>
#include <QtCore/QSet>

#include "boot_fixture.h"
#include "app/heartbeat_loop.h"
#include "app/recovery_reports.h"
#include "account/panel_api.h"
#include "app/app_context.h"
#include "controller/app_controller.h"
#include "models/clash_config.h"
#include "platform/fake/fake_recovery_observation.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "providers/global_state.h"
#include "providers/state/core_state_cells.h"
#include "support/stored_reports.h"
#include "support/test_backend/test_backend.h"
#include "telemetry/client_report_outbox.h"
#include "telemetry/recovery_journal.h"
#include "telemetry/recovery_episode.h"
#include "telemetry/recovery_lifecycle.h"
#include "telemetry/windows_recovery_probe.h"
#include "telemetry/windows_recovery_runner.h"

namespace boot_test {
namespace {

using std::chrono::seconds;
constexpr auto REPORT_FRAME = std::chrono::milliseconds(16);
constexpr auto INSTALL_ID = "test-install-1";

class RecoveryReportsTest : public BootTest {
protected:
    using BootTest::BootTest;

    ProviderContainer& cells() { return *app.context().global().container(); }
    ClientReportOutbox& outbox() { return app.context().outbox(); }

    // A signed-in account on the installation "test-install-1", entered into the client.
    void bootEntered() {
        ASSERT_FALSE(app.context().preferences().open());
        ASSERT_TRUE(app.context().preferences().setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY),
                                                      QString::fromLatin1(INSTALL_ID)));
        ASSERT_NO_FATAL_FAILURE(storeSession(false));
        BootSeams s = seams();
        s.osVersion = [this]() -> QString {
            if (osVersionFails) {
                throw std::runtime_error("os version unreadable");
            }
            return QStringLiteral("Test OS 1");
        };
        s.checkEnhancedHint = [] { return awaitShared(doneAlready()); };
        entry = makeEntry(s);
        auto running = launchTask(entry->main(arguments));
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }, seconds(20)));
        ASSERT_NE(entry->application(), nullptr) << screens.error.toStdString();
        ASSERT_TRUE(advanceUntil(seconds(5), [&] { return state().appReady() && !state().booting(); }, REPORT_FRAME))
            << app.logLines().join(u'\n').toStdString();
    }
    // No subscription download is served here, so the boot's fetch fails and its self-heal and
    // one retry run in the background: over once the self-heal found nothing, or once the retry
    // failed too.
    bool bootSubscriptionSettled() const {
        const QStringList& lines = app.logLines();
        const auto has = [&lines](QLatin1String text) {
            return std::any_of(lines.begin(), lines.end(), [text](const QString& line) { return line.contains(text); });
        };
        const auto fetchFailures = std::count_if(lines.begin(), lines.end(), [](const QString& line) {
            return line.contains(QLatin1String("Failed to fetch subscription"));
        });
        return has(QLatin1String("boot self-heal: rescue no-op")) ||
               (has(QLatin1String("boot self-heal: rescue ok")) &&
                (fetchFailures >= 2 || has(QLatin1String("boot self-heal: retry after rescue still failed"))));
    }
    static SharedResult<void> doneAlready() {
        SharedResult<void> done;
        done.complete();
        return done;
    }
    void connect(bool on) { cells().notifier(runTimeProvider).setValue(on ? std::optional<qint64>(1) : std::nullopt); }
    void changeConfig(const std::function<void(ClashConfig&)>& change) {
        cells().notifier(patchClashConfigProvider).update([&change](ClashConfig config) {
            change(config);
            return config;
        });
    }
    void queueStep() {
        runTask(outbox().record(Json(), QStringLiteral("test"), outbox().newFlowId(), ReportOutcome::fail, QStringLiteral("step")),
                seconds(10));
    }
    qsizetype gatewayFailures() {
        const QList<Json> rows = storedReports(app.context().preferences());
        return std::count_if(rows.begin(), rows.end(), [](const Json& row) { return reportText(row, "flow") == QLatin1String("gw_req"); });
    }
    // Requests the gateway route answered on this path (several may share a connection).
    int eventCalls() {
        const QByteArray path = QByteArray(test_backend::SigningGateway::BASE_PATH) + "/client/events";
        const auto calls = backendGateway().calls();
        return int(std::count_if(calls.begin(), calls.end(), [&](const auto& call) { return call.path == path; }));
    }
    // Every flush of the state has ended and the next one is armed.
    bool flushSettled() {
        return waitUntil([&] {
            return !outbox().flushing() && !state().recoveryReports().recoveryLifecycle()->flushing() && state().recoveryReports().reportFlushArmed();
        });
    }
    std::shared_ptr<WindowsRecoveryRunner> runner() { return state().recoveryReports().recoveryOwner()->runner(); }

    bool osVersionFails = false;
};

// ---- the report flush ------------------------------------------------------------------------

TEST_F(RecoveryReportsTest, ReportsFlushThirtySecondsAfterStartThenFiveMinutesAfterEachFlushAndAfterEveryBeat) {
    // Beats that never end flush nothing, so only the timer sends.
    heartbeatTakes = std::chrono::hours(24);
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    // The back end answers without taking a report.
    backendGateway().setAnswer("/client/events", test_backend::SigningGateway::Answer{});
    state().recoveryReports()._reportFlushTask(true);
    queueStep();

    EXPECT_FALSE(advanceUntil(std::chrono::milliseconds(29'500), [&] { return eventCalls() > 0; }));
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return eventCalls() == 1; }));
    ASSERT_TRUE(flushSettled());
    EXPECT_EQ(outbox().identity(), (ClientReportIdentity{QString::fromLatin1(INSTALL_ID), QStringLiteral("1.0.0"),
                                                         QStringLiteral("Test OS 1"), QStringLiteral("windows")}));
    EXPECT_EQ(outbox().platform(), QStringLiteral("windows"));
    const ClientReportSender* sender = outbox().sender();
    ASSERT_NE(sender, nullptr);

    // The back end took nothing: the step goes again 300 s after the flush ended.
    EXPECT_FALSE(advanceUntil(seconds(290), [&] { return eventCalls() > 1; }, seconds(10)));
    EXPECT_FALSE(advanceUntil(seconds(9), [&] { return eventCalls() > 1; }, seconds(1)));
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return eventCalls() == 2; }));
    ASSERT_TRUE(flushSettled());
    EXPECT_EQ(outbox().sender(), sender);

    // A failing flush is logged and the timer goes on.
    osVersionFails = true;
    ASSERT_TRUE(advanceUntil(seconds(310), [&] { return logged(QStringLiteral("client report flush failed: os version unreadable")); },
                             seconds(10)));
    ASSERT_TRUE(flushSettled());
    osVersionFails = false;
    ASSERT_TRUE(advanceUntil(seconds(310), [&] { return eventCalls() == 3; }, seconds(10)));

    // A beat that ends is followed by a flush at once.
    ASSERT_TRUE(flushSettled());
    heartbeatTakes = Micros{0};
    state().heartbeatLoop()._heartbeatTask(true);
    EXPECT_TRUE(waitUntil([&] { return eventCalls() == 4; }));
}

// ---- gateway failures ------------------------------------------------------------------------

TEST_F(RecoveryReportsTest, EveryRequestFailingOnAllEndpointsIsFiledOnceButNothingFromAFlush) {
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    // A recovery row waiting in the journal, so that the recovery flush sends.
    const auto writer = runTask(state().recoveryReports().recoveryLifecycle()->writer(), seconds(5));
    ASSERT_TRUE(writer && *writer);
    RecoveryEpisode episode = RecoveryEpisode::begin(QStringLiteral("b1"), QStringLiteral("1.0.0"), QString(32, u'c'), 0, 0,
                                                     QStringLiteral("windows"), QStringLiteral("vemra"), 100, std::nullopt,
                                                     RecoveryTrigger::dataPlaneLost, [n = 0](int bytes) mutable {
                                                         return QString(bytes * 2 - 1, u'a') + QString::number(n++);
                                                     });
    episode.endObservationGap();
    ASSERT_EQ(runTask((*writer)->checkpoint(episode), seconds(5)), std::optional(RecoveryJournalAppend::stored));
    // Only the request below may meet the refusal.
    ASSERT_TRUE(waitUntil([&] { return bootSubscriptionSettled(); }, seconds(30)))
        << app.logLines().join(u'\n').toStdString();
    const qsizetype before = gatewayFailures();
    const qsizetype filedBefore = storedReports(app.context().preferences()).size();

    for (const char* address : {"127.0.0.1", "127.0.0.2"}) {
        app.backend()->addRule({.match = {.address = QString::fromLatin1(address)}, .admission = test_backend::Admission::refuse});
    }
    // Refused connections fail at once: the clock stays, so nothing else runs meanwhile.
    auto asking = launchTask(app.context().gateway().checkVersion());
    ASSERT_TRUE(waitUntil([&] { return asking.finished(); }, seconds(20)));
    EXPECT_TRUE(*asking.error);
    ASSERT_EQ(gatewayFailures(), before + 1);
    const Json filed = storedReports(app.context().preferences()).last();
    EXPECT_EQ(reportText(filed, "step"), QStringLiteral("gw_all_endpoints_failed"));
    EXPECT_EQ(reportText(filed, "outcome"), QStringLiteral("fail"));
    EXPECT_EQ(filed["seq"], 0);
    EXPECT_EQ(reportText(filed, "err_code"), QStringLiteral("socket_111"));  // connection refused

    // Neither the outbox's own flush nor the recovery flush reports the failures they meet. The
    // boot's repair ended before the refusal (its verdict is logged), and the refused check has
    // ended: no other request is under way to fail meanwhile.
    ASSERT_TRUE(loggedStartingWith(QStringLiteral("boot self-heal: rescue ")));
    const qsizetype settled = storedReports(app.context().preferences()).size();
    auto flushing = launchTask(state().recoveryReports()._flushClientReports());
    ASSERT_TRUE(waitUntil([&] { return flushing.finished(); }, seconds(20)));
    EXPECT_EQ(storedReports(app.context().preferences()).size(), settled);
    EXPECT_GE(settled, filedBefore + 1);
}

// ---- the recovery runner ---------------------------------------------------------------------

TEST_F(RecoveryReportsTest, ARunnerMeasuresOnlyWhileConnectedInTunModeAndStopsAtOnceOnSignOutProfileOrModeChange) {
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    ASSERT_NE(state().recoveryReports().recoveryOwner(), nullptr);

    // Connected through the system proxy: the owner hears of the connection and turns it down
    // (each refusal stops what might run), so no runner.
    const qint64 generation = state().recoveryReports().recoveryOwner()->generation();
    connect(true);
    ASSERT_TRUE(waitUntil([&] { return state().recoveryReports().recoveryOwner()->generation() > generation; }, seconds(30)));
    EXPECT_EQ(runner(), nullptr);

    // TUN on while connected: one at once, with the installation's settings and targets.
    changeConfig([](ClashConfig& c) { c.tun.enable = true; });
    ASSERT_TRUE(waitUntil([&] { return runner() != nullptr; }));
    const auto first = runner();
    EXPECT_EQ(first->producer().settings(),
              (WindowsRecoverySettings{QStringLiteral("vemra"), QStringLiteral("1.0.0"), QStringLiteral("2082"), 100, 43,
                                       QStringLiteral("production")}));
    const std::vector<QString>& hosts = app.context().deployment().probeTargetHosts;
    ASSERT_EQ(hosts.size(), 3u);
    EXPECT_EQ(state().recoveryReports()._recoveryProbeTargets(),
              (QStringList{QStringLiteral("https://%1/files/1Mb.dat").arg(hosts[0]),
                           QStringLiteral("https://%1/__down?bytes=32768").arg(hosts[2])}));
    // Its first pulse reads the native clock at once, the next one 30 s after.
    ASSERT_TRUE(advanceUntil(seconds(1), [&] { return first->pulses() == 1; }, REPORT_FRAME));
    EXPECT_GT(app.fakes().recoveryObservation->calls, 0);
    EXPECT_FALSE(advanceUntil(seconds(29), [&] { return first->pulses() == 2; }, seconds(1)));
    ASSERT_TRUE(advanceUntil(seconds(2), [&] { return first->pulses() == 2; }, REPORT_FRAME));

    // A mode change and a profile switch each stop it at once; a new one follows.
    changeConfig([](ClashConfig& c) { c.mode = c.mode == Mode::rule ? Mode::global : Mode::rule; });
    EXPECT_TRUE(first->stopped());
    ASSERT_TRUE(waitUntil([&] { return runner() != nullptr && runner() != first; }));
    const auto second = runner();
    cells().notifier(currentProfileIdProvider).setValue(4242);
    EXPECT_TRUE(second->stopped());
    ASSERT_TRUE(waitUntil([&] { return runner() != nullptr && runner() != second; }));

    // A stopped owner starts again when the version is loaded.
    auto stopping = launchTask(state().recoveryReports().recoveryOwner()->stop());
    ASSERT_TRUE(waitUntil([&] { return stopping.finished(); }));
    EXPECT_EQ(runner(), nullptr);
    ASSERT_TRUE(runTask(state()._loadAppVer(), seconds(5)));
    ASSERT_TRUE(waitUntil([&] { return runner() != nullptr; }));

    // TUN off, and then sign-out, stop it.
    const auto third = runner();
    changeConfig([](ClashConfig& c) { c.tun.enable = false; });
    EXPECT_TRUE(waitUntil([&] { return third->stopped() && runner() == nullptr; }));
    changeConfig([](ClashConfig& c) { c.tun.enable = true; });
    ASSERT_TRUE(waitUntil([&] { return runner() != nullptr; }));
    const auto fourth = runner();
    ASSERT_TRUE(runTask(app.context().panelApi().clearToken(), seconds(10)));
    EXPECT_TRUE(fourth->stopped());
    EXPECT_EQ(runner(), nullptr);
}


// ---- end to end ----------------------------------------------------------------------------------

// The deployment's download targets on the test back end, whose served connections the test core
// reads to confirm the proofs; the native clock follows the manual clock.
class TunRecoveryEndToEndTest : public RecoveryReportsTest {
protected:
    TunRecoveryEndToEndTest() : RecoveryReportsTest(TestApp::Backend::startedWithProbeTargets, {QStringLiteral("VemraClient")}) {}

    // Both targets answer 32768 bytes; `stalled`: only their heads, then nothing.
    void serveTargets(bool stalled) {
        TestBackend& backend = *app.backend();
        backend.clearRules();
        for (const char* path : {"/files/1Mb.dat", "/__down"}) {
            const QByteArray body(32768, 'r');
            test_backend::Rule rule;
            rule.match.path = QByteArray(path);
            rule.reply = test_backend::Reply::status(200, body, {{"Content-Type", "application/octet-stream"}});
            if (stalled) {
                rule.delivery = test_backend::Delivery{.stallAfter = rule.reply->size() - qint64(body.size())};
            }
            backend.addRule(rule);
        }
    }
    const std::optional<RecoveryEpisode>& episode() { return measuring->producer().episode(); }
    std::shared_ptr<WindowsRecoveryRunner> measuring;
    // The recovery rows the back end's "/client/events" received, each once, in order.
    std::vector<Json> deliveredRecoveryRows() {
        std::vector<Json> rows;
        QSet<QString> seen;
        const QByteArray path = QByteArray(test_backend::SigningGateway::BASE_PATH) + "/client/events";
        for (const auto& call : backendGateway().calls()) {
            const Json body = Json::parse(call.body.toStdString(), nullptr, false);
            if (call.path != path || !body.is_object()) {
                continue;
            }
            for (const Json& row : body.value("events", Json::array())) {
                const QString id = QString::fromStdString(row.value("event_id", std::string()));
                if (row.value("flow", std::string()) == "recovery" && !seen.contains(id)) {
                    seen.insert(id);
                    rows.push_back(row);
                }
            }
        }
        return rows;
    }
};

TEST_F(TunRecoveryEndToEndTest, ADataPlaneThatStopsOpensAnEpisodeThatARepairAndServedDownloadsEnd) {
    serveTargets(false);
    const QString served = QDir(app.root()).filePath(QStringLiteral("served.json"));
    app.backend()->writeServedConnections(served);
    app.core().setScenario({{"flowProof", {{"servedFile", served.toStdString()}}}});
    // The native clock follows the manual one, a millisecond further at each reading, as a real
    // one moves while a pulse runs.
    app.fakes().recoveryObservation->monotonicMs = [this, readings = qint64{0}]() mutable {
        return qint64(std::chrono::duration_cast<std::chrono::milliseconds>(clock().monotonic().sinceOrigin).count()) +
               ++readings;
    };
    ASSERT_NO_FATAL_FAILURE(bootEntered());
    ASSERT_TRUE(app.startCoreAndWaitAttached());
    // The controller applies the switch to the core before the connection: a proof taken while
    // it does is void.
    changeConfig([](ClashConfig& c) { c.tun.enable = true; });
    ASSERT_TRUE(advanceUntil(seconds(60), [&] { return loggedStartingWith(QStringLiteral("updateConfig done")); }, REPORT_FRAME))
        << app.logLines().join(u'\n').toStdString();
    connect(true);
    ASSERT_TRUE(waitUntil([&] { return runner() != nullptr; }, seconds(30)));
    measuring = runner();
    const auto flowProofs = [&](const char* operation) {
        int count = 0;
        for (const TestCore::Json& request : app.core().requests("tunFlowProof")) {
            const TestCore::Json message = TestCore::Json::parse(request.value("data", std::string("{}")), nullptr, false);
            count += message.is_object() && message.value("operation", std::string()) == operation ? 1 : 0;
        }
        return count;
    };
    // The clock moves only while nothing but the runner's wait, or a download's wait for more of
    // its body, is left: the core's answers take real time. A pulse has ended once the next
    // one is armed.
    const auto pulseEnded = [&](int pulses) {
        return measuring->pulses() == pulses && clock().hasTimerDueIn(WindowsRecoveryRunner::PULSE_INTERVAL);
    };
    // Target downloads whose head the back end has sent.
    const auto headsSent = [&] {
        int count = 0;
        for (const test_backend::ConnectionRecord& record : app.backend()->journal()) {
            const bool target = record.received.startsWith("GET /files/1Mb.dat") || record.received.startsWith("GET /__down");
            count += target && record.bytesSent > 0 ? 1 : 0;
        }
        return count;
    };
    // A pulse of stalled downloads: each waits 3 s for more of its body once its head is in.
    const auto runPulse = [&](int pulses, bool stalled) {
        clock().advance(pulses == 1 ? Micros{0} : WindowsRecoveryRunner::PULSE_INTERVAL);
        for (int stall = 0; stalled && stall < 2; ++stall) {
            const int heads = headsSent();
            if (!waitUntil([&] { return headsSent() > heads && clock().hasTimerDueIn(seconds(3)); })) {
                return false;
            }
            clock().advance(seconds(3));
        }
        return waitUntil([&] { return pulseEnded(pulses); });
    };

    // The first pulse downloads the first target through the core's proof and verifies.
    ASSERT_TRUE(runPulse(1, false)) << app.logLines().join(u'\n').toStdString();
    EXPECT_FALSE(episode());
    EXPECT_EQ(flowProofs("verify"), 1);
    EXPECT_EQ(flowProofs("verify_context"), 1);

    // Heads, then nothing: each download waits 3 s for more, ends incomplete, which the core
    // confirms, and the pulse opens an episode.
    serveTargets(true);
    ASSERT_TRUE(runPulse(2, true)) << app.logLines().join(u'\n').toStdString();
    ASSERT_TRUE(episode()) << app.logLines().join(u'\n').toStdString();
    EXPECT_EQ(flowProofs("verify_partial"), 2);

    // A repair dispatched through the controller joins the episode; each carries a fresh id.
    app.context().controller()->recoveryActions().repairDispatched();
    ASSERT_TRUE(waitUntil([&] { return episode() && episode()->attempts() == 1; }));
    app.context().controller()->recoveryActions().repairDispatched();
    ASSERT_TRUE(waitUntil([&] { return episode() && episode()->attempts() == 2; })) << "a second, different action id";

    // Served again: the next pulse verifies and the episode ends restored.
    serveTargets(false);
    ASSERT_TRUE(runPulse(3, false)) << app.logLines().join(u'\n').toStdString();
    EXPECT_FALSE(episode());
    EXPECT_TRUE(waitUntil([&] { return app.core().state()["openFlowTokens"].empty(); })) << "no token left open";

    ASSERT_TRUE(runTask(state().recoveryReports()._flushClientReports(), seconds(30)));
    std::vector<Json> rows;
    ASSERT_TRUE(waitUntil([&] {
        rows = deliveredRecoveryRows();
        return rows.size() >= 3;
    }));
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0]["step"], "recovery_lost");
    EXPECT_EQ(rows[1]["step"], "recovery_started");
    EXPECT_EQ(rows[2]["step"], "recovery_terminal");
    EXPECT_EQ(rows[2]["detail"]["result"], "restored");
    EXPECT_EQ(rows[2]["detail"]["attempts"], 2);
    EXPECT_GE(rows[2]["detail"].value("verified_bytes", qint64{0}), 16384);
}

}  // namespace
}  // namespace boot_test
