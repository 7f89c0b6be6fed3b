// Building and encoding a heartbeat payload with 200 events and 64 retention events (the most a
// beat carries), staged and given its delivery block, against dumping the same finished object.
#include <stdexcept>
#include <string>

#include "app/heartbeat_payload.h"
#include "common/clock.h"
#include "support/bench_main.h"
#include "telemetry/analytics.h"
#include "telemetry/heartbeat_delivery.h"

namespace {

// Shared by fullSnapshot, which pushes this many events, and checkThePayloadIsFull, which expects
// the same number back after encoding.
constexpr int HB_BENCH_EVENTS = 200;

// Every value is fixed, so each call yields an equal snapshot and both benchmarks work on the same
// content.
HeartbeatSnapshot fullSnapshot() {
    HeartbeatSnapshot s;
    s.connected = true;
    s.appState = QStringLiteral("active");
    s.vpnSession = Json{{"v", 1}, {"id", std::string(32, 'a')}, {"started_at_ms", 1735689000000}, {"elapsed_s", 600}};
    // Only the node name and dlms vary: i = 0 gives "Tokyo 0" and 420, i = 199 gives "Tokyo 199"
    // and 619.
    for (int i = 0; i < HB_BENCH_EVENTS; ++i) {
        s.events.push_back(Json{{"e", "node_probe"}, {"node", "Tokyo " + std::to_string(i)}, {"dl16k", 1}, {"dlb", 32768},
                                {"dlms", 420 + i}, {"src", "flow"}, {"tp", "tcp"}, {"started", 3}, {"settled", 3}, {"targets", 3}});
    }
    // The bound comes from Analytics, so the snapshot stays full if that limit changes. The
    // entries are identical, event_id included.
    for (std::size_t i = 0; i < Analytics::MAX_GATEWAY_EVENTS; ++i) {
        s.retentionEvents.push_back(Json{{"event_id", std::string(32, 'b')}, {"event_type", "client_active_daily_v2"},
                                         {"activity_date", "2025-01-01"}, {"signature_uid", 7}, {"signature_version", 1},
                                         {"signature", std::string(64, 'c')}});
    }
    s.node = heartbeat_measure::CurrentNode{QStringLiteral("Proxy"), QStringLiteral("Tokyo 1"), false};
    s.nodeRttMs = 87;
    s.upDelta = 2048;
    s.downDelta = 65536;
    s.proxySample = HeartbeatSnapshot::ProxySample{1024, 32768, TrafficSampleMeta{QStringLiteral("cre66i9s-0001"), 45000}};
    s.networkType = QStringLiteral("wifi");
    s.appVersion = QStringLiteral("1.4.2");
    s.osVersion = QStringLiteral("Debian GNU/Linux 12 (bookworm)");
    s.endpointId = 3;
    s.endpointRttMs = 140;
    s.schedulerContext = QStringLiteral("ctx-7");
    return s;
}

// The buffer is new on each call, so nothing staged in one iteration carries into the next, and
// its construction counts towards the measured time. Staging comes first because withDelivery
// takes the staged object.
std::string buildAndEncode(const HeartbeatSnapshot& snapshot, ManualClock& clock) {
    HeartbeatDeliveryBuffer buffer(clock, [] { return QStringLiteral("0123456789abcdef0123456789abcdef"); });
    const Json staged = buffer.stage(heartbeat_payload::build(snapshot));
    return buffer.withDelivery(staged).dump();
}

void baseline(benchmark::State& state) {
    ManualClock clock;
    // Parsing the encoded text once, ahead of the loop, leaves only dump() to be timed.
    const Json finished = Json::parse(buildAndEncode(fullSnapshot(), clock));
    for (auto _ : state) {
        benchmark::DoNotOptimize(finished.dump());
    }
}

void buildEncode(benchmark::State& state) {
    ManualClock clock;
    // Filled once outside the loop and passed by const reference, so making the test data is not
    // timed.
    const HeartbeatSnapshot snapshot = fullSnapshot();
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildAndEncode(snapshot, clock));
    }
}

BENCHMARK(baseline)->Name("heartbeat_payload/baseline");
BENCHMARK(buildEncode)->Name("heartbeat_payload/build_encode");

void checkThePayloadIsFull() {
    ManualClock clock;
    // Counts are read back from the encoded text, so events lost in building, staging or encoding
    // would show here.
    const Json payload = Json::parse(buildAndEncode(fullSnapshot(), clock));
    if (payload["events"].size() != HB_BENCH_EVENTS || payload["retention_events"].size() != Analytics::MAX_GATEWAY_EVENTS) {
        throw std::runtime_error("the payload is not full");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkThePayloadIsFull())
