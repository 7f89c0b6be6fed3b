#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "common/clock.h"
#include "common/random.h"
#include "core/core_controller.h"
#include "providers/global_state.h"
#include "selection/scheduler_hint.h"
#include "selection/scheduler_selection.h"
#include "selection/smart_select_engine.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/test_app.h"

namespace smart_select_support {

using Json = ::Json;
using namespace std::chrono_literals;

// Loopback targets the test core tells apart; nothing connects to them.
inline const QString T1 = QStringLiteral("https://127.0.0.11/files/1Mb.dat");
inline const QString T2 = QStringLiteral("http://127.0.0.12/10MB.zip");
inline const QString T3 = QStringLiteral("https://127.0.0.13/__down?bytes=32768");
inline const QString PAGE = QStringLiteral("http://127.0.0.14/generate_204");
inline const QString TEST_URL = QStringLiteral("http://127.0.0.15/generate_204");

inline Json probe(bool ok, qint64 bytes, qint64 ms, const char* err = nullptr) {
    Json answer{{"ok", ok}, {"bytes", bytes}, {"ms", ms}};
    if (err) {
        answer["err"] = err;
    }
    return answer;
}
inline Json held(Json answer) {
    answer["hold"] = true;
    return answer;
}

// The engine over the test application's real core controller, telemetry queue, network
// observation and manual clock, with a scheduler facade of its own fed with legacy hints and a
// seeded draw.
class SmartSelectTest : public ::testing::Test {
protected:
    void SetUp() override {
        core.setScenario(Json{{"nodes", Json::object()}});
        ASSERT_TRUE(testApp.startCoreAndWaitAttached());
        engine.setTelemetrySink([this](Json event) { testApp.context().global().queueTelemetryEvent(std::move(event)); });
    }

    // Scripts one node: its probe answers per target URL and delay per test URL.
    void node(const std::string& name, Json probes, Json delays = Json::object()) {
        Json scenario = core.scenario();
        scenario["nodes"][name] = Json{{"probes", std::move(probes)}, {"delays", std::move(delays)}};
        core.setScenario(std::move(scenario));
    }
    std::vector<Json> events() { return testApp.context().global().drainTelemetryEvents(); }
    std::size_t probes() { return core.requests("asyncProbeData").size(); }
    std::size_t delayTests() { return core.requests("asyncTestDelay").size(); }
    // Waits until the core has sent `count` delay answers in all and lets the client read them,
    // so a clock step after it cuts off only the tests left silent.
    bool delayAnswersRead(std::size_t count) {
        const auto sent = [this] {
            std::size_t answered = 0;
            for (const Json& step : core.state().value("delayFlow", Json::array())) {
                answered += step.value("dir", std::string()) == "out" ? 1 : 0;
            }
            return answered;
        };
        if (!waitUntil([&] { return sent() >= count; })) {
            return false;
        }
        // The answers are in the client's socket once the core says they left; a few turns of
        // the loop carry them to the waiting tests.
        for (int turn = 0; turn < 20; ++turn) {
            QCoreApplication::processEvents();
        }
        return true;
    }
    bool logged(const QString& line) { return log.lines.contains(line); }
    // The node of every data probe the core received, in order.
    std::vector<std::string> probedNodes() {
        std::vector<std::string> names;
        for (const Json& request : core.requests("asyncProbeData")) {
            const Json data = Json::parse(request.value("data", std::string("{}")), nullptr, false);
            names.push_back(data.value("proxy-name", std::string()));
        }
        return names;
    }

    TestApp testApp;
    ManualClock& clock = testApp.clock();
    TestCore& core = testApp.core();
    RecordingLogSink log;
    SchedulerHint hint{clock};
    // The installed rules while the v2 policy is in authority.
    QHash<QString, SchedulerNodeRule> rules;
    SchedulerSelection selection{hint, testApp.context().schedulerSession(), [this](const QString& proxy) {
                                     return rules.contains(proxy) ? std::optional(rules.value(proxy)) : std::nullopt;
                                 }};
    SeededRandom seeded{7};
    RandomBelow random{seeded};
    SmartSelectEngine engine{SmartSelectEngine::Services{
        .clock = clock,
        .selection = selection,
        .observation = testApp.context().networkObservation(),
        .random = random,
        .log = log,
        .dataTargets = dataProbeTargets({"127.0.0.11", "127.0.0.12", "127.0.0.13"}),
        .reachPage = reachPageUrl(QStringLiteral("127.0.0.14")),
        .dataProbe = coreDataProbe(testApp.context().core()),
        .delayProbe = coreDelayProbe(testApp.context().core()),
        .detailProbe = coreDetailProbe(testApp.context().core()),
    }};
};

}  // namespace smart_select_support
