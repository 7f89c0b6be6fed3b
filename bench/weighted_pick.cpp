// Planning a weighted pick (scoring and drawing) over 2,000 nodes with scheduler weights, fresh
// verdicts and two transport families, against a plain loop over the same facts: each node's
// verdict, weight, marks and family read from the same tables, one product of factors, one
// random key drawn with the same source, one sort by key, the order and the facts table built.
#include <QtCore/QHash>
#include <QtCore/QSet>
#include <QtCore/QStringList>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/random.h"
#include "selection/weighted_pick.h"
#include "support/bench_main.h"

namespace {

constexpr int NODES = 2000;
constexpr std::uint64_t SEED = 42;

struct Candidates {
    QStringList names;
    QHash<QString, double> weights;
    QHash<QString, FreshVerdict> verdicts;
    QHash<QString, QString> families;
};

// Every third node unweighted, every fifth with a fresh verdict (one in four of those failed),
// even nodes on UDP, odd ones on TCP.
const Candidates& candidates() {
    static const Candidates built = [] {
        Candidates c;
        for (int i = 0; i < NODES; ++i) {
            const QString name = QStringLiteral("node-%1").arg(i);
            c.names << name;
            if (i % 3 != 0) {
                c.weights.insert(name, static_cast<double>(i % 97) / 97);
            }
            if (i % 5 == 0) {
                c.verdicts.insert(name, FreshVerdict{80 + i % 400, i % 4 != 0});
            }
            c.families.insert(name, i % 2 ? QStringLiteral("tcp") : QStringLiteral("udp"));
        }
        return c;
    }();
    return built;
}

WeightedSignals signalsOver(RandomSource& random) {
    const Candidates& c = candidates();
    WeightedSignals s;
    s.weightOf = [&c](const QString& node) -> std::optional<double> {
        const auto found = c.weights.constFind(node);
        return found == c.weights.cend() ? std::nullopt : std::optional(*found);
    };
    s.isAvoided = [](const QString& node) { return node.endsWith(u'7'); };
    s.isFull = [](const QString& node) { return node.endsWith(u'9'); };
    s.freshVerdict = [&c](const QString& node) -> std::optional<FreshVerdict> {
        const auto found = c.verdicts.constFind(node);
        return found == c.verdicts.cend() ? std::nullopt : std::optional(*found);
    };
    s.random = &random;
    s.familyOf = [&c](const QString& node) -> std::optional<QString> { return c.families.value(node); };
    s.familyHistory = {{QStringLiteral("udp"), {false, false, false, false}}, {QStringLiteral("tcp"), {true, false, true}}};
    return s;
}

// The same facts and the same draw as the plan, by the plainest means: direct table reads and
// fixed factors, no callbacks, no median or family history.
void plainLoop(benchmark::State& state) {
    const Candidates& c = candidates();
    SeededRandom seeded(SEED);
    RandomBelow random(seeded);
    struct Keyed {
        double key;
        const QString* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(NODES);
    for (auto _ : state) {
        QSet<QString> seen;
        QStringList frozen;
        QHash<QString, WeightedFacts> facts;
        facts.reserve(NODES);
        keyed.clear();
        for (const QString& node : c.names) {
            if (node.isEmpty() || seen.contains(node)) {
                continue;
            }
            seen.insert(node);
            const auto verdict = c.verdicts.constFind(node);
            if (verdict != c.verdicts.cend() && !verdict->ok) {
                frozen << node;
                continue;
            }
            WeightedFacts fact;
            fact.node = node;
            fact.full = node.endsWith(u'9');
            fact.weight = c.weights.value(node, 0.5) * (node.endsWith(u'7') ? 0.05 : 1) * (fact.full ? 0.1 : 1);
            fact.okFactor = verdict != c.verdicts.cend() ? 1.0 : 0.6;
            fact.latencyFactor = verdict != c.verdicts.cend() ? std::clamp(std::sqrt(80.0 / static_cast<double>(verdict->ms)), 0.6, 1.0) : 1;
            fact.transportFactor = c.families.value(node) == u"udp" ? 0.2 : 1;
            const double u = static_cast<double>(random.nextInt(std::uint64_t{1} << 26) * (std::uint64_t{1} << 27) +
                                                 random.nextInt(std::uint64_t{1} << 27)) / 9007199254740992.0;
            keyed.push_back({std::log(1.0 - u) / fact.score(), &node});
            facts.insert(node, fact);
        }
        std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) { return a.key != b.key ? a.key > b.key : *a.node < *b.node; });
        QStringList order;
        order.reserve(static_cast<qsizetype>(keyed.size()));
        for (const Keyed& k : keyed) {
            order << *k.node;
        }
        benchmark::DoNotOptimize(order.constData());
        benchmark::DoNotOptimize(frozen.constData());
    }
}

void planPick(benchmark::State& state) {
    SeededRandom seeded(SEED);
    RandomBelow random(seeded);
    const WeightedSignals s = signalsOver(random);
    for (auto _ : state) {
        const WeightedPlan plan = planWeightedPick(candidates().names, s);
        benchmark::DoNotOptimize(plan.order.constData());
    }
}

BENCHMARK(plainLoop)->Name("weighted_pick/baseline");
BENCHMARK(planPick)->Name("weighted_pick/plan");

// The plan must order every node but the frozen ones.
void checkPlan() {
    SeededRandom seeded(SEED);
    RandomBelow random(seeded);
    const WeightedPlan plan = planWeightedPick(candidates().names, signalsOver(random));
    if (plan.order.size() + plan.frozen.size() != NODES || plan.frozen.isEmpty()) {
        throw std::runtime_error("the plan lost nodes");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(checkPlan())
