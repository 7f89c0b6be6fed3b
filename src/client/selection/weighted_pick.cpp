/*
 * Turns the signals about each node into a score and draws a random order weighted by it.
 * planWeightedPick filters the candidates, scoreInto scores the rest in two passes, and
 * weightedSampleOrder draws from those scores. scoreWeightedCandidates shares the scoring but
 * draws nothing. ensureFamilyInRace and weightedRaceSlots then work on a race and an order handed
 * in by the caller.
 */
#include "selection/weighted_pick.h"

#include <QtCore/QSet>

#include <algorithm>
#include <cmath>

#include "common/random.h"

namespace {

// Every score stays positive, so every node keeps a chance.
constexpr double MIN_SCORE = 1e-9;
// The default weight without any scheduler weight.
constexpr double NO_WEIGHTS_DEFAULT = 0.5;
// No weight drops below this before the multipliers.
constexpr double MIN_WEIGHT = 0.001;
// The two multipliers stack: a node both avoided and full keeps 0.05 × 0.1 = 0.005 of its base
// weight.
constexpr double AVOIDED_FACTOR = 0.05;
constexpr double FULL_FACTOR = 0.1;
// A node without an ok fresh verdict is not known to work.
constexpr double NOT_OK_FACTOR = 0.6;
// Equal to NOT_OK_FACTOR, so a slow node with an ok verdict never scores below an unverified one
// of the same weight and family.
constexpr double MIN_LATENCY_FACTOR = 0.6;
// A family failing while another works.
constexpr double DAMPED_FAMILY_FACTOR = 0.2;
// Outcomes of a family that say whether it works now.
constexpr std::size_t RECENT_OUTCOMES = 3;
// The draw's 53 bits, taken as 26 and 27.
constexpr std::uint64_t HIGH_BITS = std::uint64_t{1} << 26;
constexpr std::uint64_t LOW_BITS = std::uint64_t{1} << 27;
// Dividing a 53-bit integer by 2^53 is exact in a double and stays below 1.
constexpr double TWO_TO_53 = 9007199254740992.0;
// Nodes of a race beyond which the preferred family's node takes the last place.
constexpr qsizetype RACE_KEEP = 3;

// The middle value of the sorted values; the mean of the two middle ones for an even count.
// Selected, not sorted: the draw's sort is the one sort of a pick.
double median(std::vector<double> values) {
    // The values must not be empty, or the element at mid would not exist; the caller checks this.
    const std::size_t mid = values.size() / 2;
    const auto upper = values.begin() + static_cast<std::ptrdiff_t>(mid);
    std::nth_element(values.begin(), upper, values.end());
    if (values.size() % 2) {
        return *upper;
    }
    // nth_element leaves nothing larger than *upper before it, so the largest of that part is the
    // lower middle value. For 0.2, 0.8, 0.4, 0.6 this gives (0.4 + 0.6) / 2 = 0.5.
    return (*std::max_element(values.begin(), upper) + *upper) / 2;
}

// A history shorter than `last` is looked at whole, and an empty one counts as no pass.
bool anyPass(const std::vector<bool>& outcomes, std::size_t last) {
    const std::size_t from = outcomes.size() > last ? outcomes.size() - last : 0;
    return std::any_of(outcomes.begin() + static_cast<std::ptrdiff_t>(from), outcomes.end(), [](bool pass) { return pass; });
}

}  // namespace

std::uint64_t RandomBelow::nextInt(std::uint64_t bound) { return _random.below(bound); }

double WeightedFacts::score() const {
    const double value = weight * okFactor * latencyFactor * transportFactor;
    // The draw divides by the score, so zero and non-finite products are replaced here.
    return std::isfinite(value) && value > MIN_SCORE ? value : MIN_SCORE;
}

namespace {

using Verdicts = std::vector<std::optional<FreshVerdict>>;

// Scores `eligible`, whose fresh verdicts `verdicts` holds in the same order, into `facts`, and
// with `scores` also lists each node's score in that order.
void scoreInto(const QStringList& eligible, const Verdicts& verdicts, const WeightedSignals& inputs,
               QHash<QString, WeightedFacts>& facts, std::vector<ScoredNode>* scores) {
    const auto count = static_cast<std::size_t>(eligible.size());
    std::vector<std::optional<double>> weights(count);
    std::vector<double> known;
    qint64 fastest = 0;
    // The first pass collects what depends on the whole list: the known weights for the fallback
    // and the fastest ok latency. Scoring can start only after it.
    for (std::size_t i = 0; i < count; ++i) {
        auto weight = inputs.weightOf ? inputs.weightOf(eligible[static_cast<qsizetype>(i)]) : std::nullopt;
        // A weight outside 0 to 1 counts as unknown and stays out of the median.
        if (weight && (!std::isfinite(*weight) || *weight < 0 || *weight > 1)) {
            weight.reset();
        }
        if (weight) {
            known.push_back(*weight);
        }
        weights[i] = weight;
        const auto& verdict = verdicts[i];
        if (verdict && verdict->ok && verdict->ms > 0 && (fastest == 0 || verdict->ms < fastest)) {
            fastest = verdict->ms;
        }
    }
    // An unknown node gets half the typical weight: known weights 0.2, 0.4 and 0.9 have the median
    // 0.4, so the fallback is 0.2.
    const double fallback = known.empty() ? NO_WEIGHTS_DEFAULT : median(std::move(known)) / 2;

    QHash<QString, double> familyFactors;  // once per family within this scoring
    facts.reserve(static_cast<qsizetype>(count));
    for (std::size_t i = 0; i < count; ++i) {
        const QString& node = eligible[static_cast<qsizetype>(i)];
        WeightedFacts fact;
        fact.node = node;
        double base = weights[i].value_or(fallback);
        // The floor comes before the multipliers, so avoided and full nodes still rank below
        // others at it: 0.001 becomes 0.00005 when avoided.
        if (!(base >= MIN_WEIGHT)) {  // NaN too
            base = MIN_WEIGHT;
        }
        if (inputs.isAvoided && inputs.isAvoided(node)) {
            base *= AVOIDED_FACTOR;
        }
        fact.full = inputs.isFull && inputs.isFull(node);
        fact.weight = fact.full ? base * FULL_FACTOR : base;
        const auto& verdict = verdicts[i];
        const bool ok = verdict && verdict->ok;
        fact.okFactor = ok ? 1.0 : NOT_OK_FACTOR;
        if (ok && verdict->ms > 0 && fastest > 0) {
            // The square root softens the penalty. With the fastest at 100 ms, a 200 ms node gets
            // about 0.71, while a 400 ms node would get 0.5 and is raised to 0.6.
            const double ratio = std::sqrt(static_cast<double>(fastest) / static_cast<double>(verdict->ms));
            fact.latencyFactor = std::clamp(ratio, MIN_LATENCY_FACTOR, 1.0);
        }
        if (const auto family = inputs.familyOf ? inputs.familyOf(node) : std::nullopt) {
            auto cached = familyFactors.constFind(*family);
            if (cached == familyFactors.cend()) {
                cached = familyFactors.insert(*family, transportFamilyFactor(*family, inputs.familyHistory));
            }
            fact.transportFactor = *cached;
        }
        // The hash has no stable order, so the draw gets this list, which keeps the order of
        // `eligible`.
        if (scores) {
            scores->push_back({node, fact.score()});
        }
        facts.insert(node, fact);
    }
}

}  // namespace

WeightedPlan planWeightedPick(const QStringList& candidates, const WeightedSignals& inputs) {
    WeightedPlan plan;
    QStringList eligible;
    Verdicts verdicts;
    QSet<QString> seen;
    for (const QString& node : candidates) {
        // A repeated name would get two keys in the draw and so a larger chance.
        if (node.isEmpty() || seen.contains(node)) {
            continue;
        }
        seen.insert(node);
        auto verdict = inputs.freshVerdict ? inputs.freshVerdict(node) : std::nullopt;
        // Only a failed fresh verdict freezes a node; one without a verdict stays in and is scored
        // with the not-ok factor.
        if (verdict && !verdict->ok) {
            plan.frozen << node;
        } else {
            eligible << node;
            verdicts.push_back(verdict);
        }
    }
    std::vector<ScoredNode> scores;
    scores.reserve(verdicts.size());
    scoreInto(eligible, verdicts, inputs, plan.facts, &scores);
    // Without a random source the facts are still filled, but the order stays empty and rankOf
    // gives -1.
    if (inputs.random) {
        plan.order = weightedSampleOrder(scores, *inputs.random);
    }
    return plan;
}

// Nothing is filtered here: a node with a failed verdict is scored with the not-ok factor instead
// of being frozen. The fallback weight and the fastest latency come from this list, so a node's
// facts can differ between lists.
QHash<QString, WeightedFacts> scoreWeightedCandidates(const QStringList& eligible, const WeightedSignals& inputs) {
    Verdicts verdicts;
    verdicts.reserve(static_cast<std::size_t>(eligible.size()));
    for (const QString& node : eligible) {
        verdicts.push_back(inputs.freshVerdict ? inputs.freshVerdict(node) : std::nullopt);
    }
    QHash<QString, WeightedFacts> facts;
    scoreInto(eligible, verdicts, inputs, facts, nullptr);
    return facts;
}

QStringList weightedSampleOrder(const std::vector<ScoredNode>& scores, RandomSource& random) {
    struct Keyed {
        double key;
        const QString* node;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(scores.size());
    for (const ScoredNode& scored : scores) {
        const double score = std::isfinite(scored.score) && scored.score > 0 ? scored.score : MIN_SCORE;
        // Separate statements fix the sequence of the two draws, high part first, which a scripted
        // source relies on.
        const std::uint64_t high = random.nextInt(HIGH_BITS);
        const std::uint64_t low = random.nextInt(LOW_BITS);
        const double u = static_cast<double>(high * LOW_BITS + low) / TWO_TO_53;
        // 1 − u lies in (0, 1], so the logarithm is finite and at most 0, and a larger score pulls
        // the key towards 0. With u = 0.5, a score of 0.5 gives about -1.39 and a score of 0.1
        // about -6.93. The pointer refers into `scores`, which outlives the keys.
        keyed.push_back({std::log(1.0 - u) / score, &scored.node});
    }
    std::ranges::sort(keyed, [](const Keyed& a, const Keyed& b) {
        return a.key != b.key ? a.key > b.key : *a.node < *b.node;
    });
    QStringList order;
    order.reserve(static_cast<qsizetype>(keyed.size()));
    for (const Keyed& k : keyed) {
        order << *k.node;
    }
    return order;
}

double transportFamilyFactor(const QString& family, const std::map<QString, std::vector<bool>>& history) {
    const auto own = history.find(family);
    if (family.isEmpty() || own == history.end() || own->second.size() <= 2) {
        return 1.0;
    }
    if (anyPass(own->second, RECENT_OUTCOMES)) {
        return 1.0;
    }
    // A family is damped only in comparison with a working one. If tcp ended in three failures and
    // udp holds fail, pass, tcp gets 0.2; if udp had no recent pass either, both would keep 1.0.
    for (const auto& [other, outcomes] : history) {
        if (other != family && anyPass(outcomes, RECENT_OUTCOMES)) {
            return DAMPED_FAMILY_FACTOR;
        }
    }
    return 1.0;
}

QStringList ensureFamilyInRace(const std::optional<QString>& preferred,
                               const std::function<std::optional<QString>(const QString&)>& familyOf,
                               const QStringList& order, const QStringList& race) {
    if (!preferred || preferred->isEmpty()) {
        return race;
    }
    // familyOf must be callable once a family is preferred. A node of unknown family never
    // matches, since `preferred` holds a value here.
    const auto hasFamily = [&](const QString& node) { return familyOf(node) == preferred; };
    if (std::ranges::any_of(race, hasFamily)) {
        return race;
    }
    const auto found = std::ranges::find_if(order, [&](const QString& node) { return !race.contains(node) && hasFamily(node); });
    if (found == order.end()) {
        return race;
    }
    // A race of five keeps its first three and gains the found node, making four; a race of two
    // grows to three.
    QStringList shaped = race.size() > RACE_KEEP ? race.first(RACE_KEEP) : race;
    shaped << *found;
    return shaped;
}

QStringList weightedRaceSlots(const std::function<bool(const QString&)>& freshPass, const QStringList& order,
                              const QStringList& race) {
    QStringList probes;
    for (const QString& node : race) {
        probes << node;
        // A node known to work ends the list, so later race nodes are not probed.
        if (freshPass(node)) {
            return probes;
        }
    }
    const auto found = std::ranges::find_if(order, freshPass);
    // The check prevents a double entry should a race node's verdict turn to a pass between the
    // two lookups.
    if (found != order.end() && !probes.contains(*found)) {
        probes << *found;
    }
    return probes;
}

WeightedPickMeta WeightedPickMeta::of(const WeightedFacts& facts, std::optional<int> rank) {
    WeightedPickMeta meta;
    meta.node = facts.node;
    // This is the weight after the avoid and full multipliers, not the score.
    meta.weight = facts.weight;
    meta.rank = rank;
    meta.full = facts.full;
    return meta;
}

Json WeightedPickMeta::telemetryFor(const QString& node) const {
    Json fields = Json::object();
    fields["wm"] = mode.toStdString();
    if (!this->node || *this->node != node) {
        return fields;
    }
    if (weight && std::isfinite(*weight)) {
        // Rounds to three decimals, so 0.12345 is reported as 0.123.
        fields["sw"] = std::round(*weight * 1000) / 1000;
    }
    if (rank) {
        fields["sr"] = *rank;
    }
    fields["full"] = full;
    return fields;
}
