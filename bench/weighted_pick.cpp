// Planning a weighted pick (scoring and drawing) over 2,000 nodes with scheduler weights, fresh
// verdicts and two transport families, against sorting 2,000 doubles: the plan is meant to cost
// one pass over the candidates plus one sort.
#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <algorithm>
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

// Each round sorts a fresh copy of the same random doubles; the copy is a small part of it.
void sortDoubles(benchmark::State& state) {
    SeededRandom random(SEED);
    std::vector<double> unsorted(NODES);
    std::ranges::generate(unsorted, [&] { return random.unit(); });
    for (auto _ : state) {
        std::vector<double> values = unsorted;
        std::ranges::sort(values);
        benchmark::DoNotOptimize(values.data());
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

BENCHMARK(sortDoubles)->Name("weighted_pick/baseline")->MinTime(BENCH_MIN_SECONDS);
BENCHMARK(planPick)->Name("weighted_pick/plan")->MinTime(BENCH_MIN_SECONDS);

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
