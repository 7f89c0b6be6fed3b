// Taking the largest v2 policy the server may send (512 nodes, 2048 routes, 16 reasons of 64
// characters per rule) from its JSON text, against a plain parse of the same text.
#include <QtCore/QString>

#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "selection/scheduler_policy_state.h"
#include "support/bench_main.h"

namespace {

// Every timestamp in the block is an offset from this value: evidence 10 s before it, generation
// and update 5 s before, expiry 300 s after, at 1735689900.
constexpr qint64 SERVER_TIME = 1735689600;  // the manual clock's start
constexpr int NODES = 512;
constexpr int ROUTES = 2048;
constexpr int REASONS = 16;
constexpr std::size_t REASON_CHARS = 64;

// Order matters: maximalBlock writes entries 0 to 4 as geo, asn, platform, brand and cohort, and
// the same constant is handed to each policy, so block and policy agree on the scope.
const SchedulerScope SCOPE{"de", "as3320", "windows", "vemra", "c1"};

// Lowercase hex, zero-padded to 32 characters: id(0x10000) is 27 zeros followed by "10000".
std::string id(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toStdString(); }

// Rules alternate: hard-excluded with 16 hard reasons, or avoided with 16 soft reasons.
Json rule(Json entry, int n) {
    Json reasons = Json::array();
    for (int r = 0; r < REASONS; ++r) {
        std::string code = "r" + std::to_string(n) + "_" + std::to_string(r);
        // Pads only, never cuts: the longest prefix, "r2047_15", has 8 characters. The numbers
        // come before the padding, so codes stay distinct within a rule and between rules of one
        // list.
        code.resize(REASON_CHARS, 'x');
        reasons.push_back(std::move(code));
    }
    const bool hard = n % 2 == 0;
    entry["weight"] = hard ? 0.0 : 0.25;
    entry["hard_exclude"] = hard;
    entry["soft_avoid"] = !hard;
    entry["hard_reasons"] = hard ? reasons : Json::array();
    entry["soft_reasons"] = hard ? Json::array() : reasons;
    return entry;
}

std::string maximalBlock() {
    Json nodes = Json::array();
    for (int n = 0; n < NODES; ++n) {
        nodes.push_back(rule(Json{{"node_id", id(n)}}, n));
    }
    Json routes = Json::array();
    for (int r = 0; r < ROUTES; ++r) {
        // Route ids start at 0x10000, clear of the node ids 0 to 0x1ff. The modulo gives each node
        // four routes: node 1 gets routes 1, 513, 1025 and 1537. As NODES is even, a route has the
        // same kind of rule as its node.
        routes.push_back(rule(Json{{"route_id", id(0x10000 + r)}, {"node_id", id(r % NODES)}}, r));
    }
    const Json block{{"v", 2},
                     {"server_time", SERVER_TIME},
                     {"context", id(0xc0)},
                     {"scope", {{"geo", SCOPE[0]}, {"asn", SCOPE[1]}, {"platform", SCOPE[2]}, {"brand", SCOPE[3]}, {"cohort", SCOPE[4]}}},
                     {"delivery_id", id(0xd0)},
                     {"weight_semantics", "relative_max_one"},
                     {"revision", 1},
                     {"updated_at", SERVER_TIME - 5},
                     {"status", "active"},
                     {"snapshot_id", std::string(64, 'a')},
                     {"policy_version", "bench"},
                     {"evidence_at", SERVER_TIME - 10},
                     {"generated_at", SERVER_TIME - 5},
                     {"expires_at", SERVER_TIME + 300},
                     {"nodes", std::move(nodes)},
                     {"route_semantics", "node_route_min_v1"},
                     {"routes", std::move(routes)}};
    return block.dump();
}

const std::string& blockText() {
    // Built on the first call and kept, so later calls cost the timed loops no rebuilding.
    static const std::string text = maximalBlock();
    return text;
}

void parseOnly(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(Json::parse(blockText()));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockText().size()));
}

void parseAndIngest(benchmark::State& state) {
    ManualClock clock;
    for (auto _ : state) {
        // A new policy per iteration, so ingest never meets a block that its own object has
        // already taken. Its construction and destruction count towards the measured time.
        SchedulerPolicyState policy(clock, SCOPE);
        const bool taken = policy.ingest(Json::parse(blockText()));
        benchmark::DoNotOptimize(taken);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * blockText().size()));
}

BENCHMARK(parseOnly)->Name("maximal_policy/baseline");
BENCHMARK(parseAndIngest)->Name("maximal_policy/ingest");

// Both sides must work on a block the policy takes whole.
void checkBlockIsTaken() {
    ManualClock clock;
    SchedulerPolicyState policy(clock, SCOPE);
    // Route 0x10000 is route 0, which belongs to node 0, so the lookup asks for a pair the block
    // really holds. It runs only once ingest has succeeded.
    if (!policy.ingest(Json::parse(blockText())) || !policy.ruleForProxy(QString::fromStdString(id(0)), QString::fromStdString(id(0x10000)))) {
        throw std::runtime_error("the maximal block was refused");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkBlockIsTaken())
