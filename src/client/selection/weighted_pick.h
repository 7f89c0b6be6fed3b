#pragma once

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "common/json_value.h"

class Random;

// The planning half of weighted node choice: scheduler weights, avoid and full marks, fresh
// probe verdicts, latencies and each transport family's recent success become one score per
// node; a random order then puts each node first with a chance proportional to its score, and
// the first probe race is shaped from that order. Holds no state.

// Uniform random integers for the draw; tests script them.
class RandomSource {
public:
    virtual ~RandomSource() = default;
    // Uniform in [0, bound).
    virtual std::uint64_t nextInt(std::uint64_t bound) = 0;
};

// The client's randomness as a draw source.
class RandomBelow final : public RandomSource {
public:
    explicit RandomBelow(Random& random) : _random(random) {}
    std::uint64_t nextInt(std::uint64_t bound) override;

private:
    Random& _random;
};

// A node's probe verdict while it is still fresh.
struct FreshVerdict {
    qint64 ms = -1;
    bool ok = false;
};

// What the engine knows for one pick.
struct WeightedSignals {
    std::function<std::optional<double>(const QString&)> weightOf;  // the scheduler weight
    std::function<bool(const QString&)> isAvoided;
    std::function<bool(const QString&)> isFull;
    std::function<std::optional<FreshVerdict>(const QString&)> freshVerdict;
    RandomSource* random = nullptr;
    // "tcp" or "udp"; none for an unknown transport.
    std::function<std::optional<QString>(const QString&)> familyOf;
    // The last probe outcomes per family, oldest first, true for a pass.
    std::map<QString, std::vector<bool>> familyHistory;
    // The family the first race must hold a node of, when set.
    std::optional<QString> preferredFamily;
};

// The factors of one scored node.
struct WeightedFacts {
    QString node;
    double weight = 0;  // after the avoid and full multipliers
    double okFactor = 1;
    double latencyFactor = 1;
    double transportFactor = 1;
    bool full = false;
    bool operator==(const WeightedFacts&) const = default;

    // weight × ok × latency × transport, at least 1e-9.
    double score() const;
};

struct WeightedPlan {
    QStringList order;   // best draw first
    QStringList frozen;  // left out: their fresh verdict failed; in candidate order
    QHash<QString, WeightedFacts> facts;

    // The node's index in the order; -1 when it is not there.
    int rankOf(const QString& node) const { return static_cast<int>(order.indexOf(node)); }
};

// A node with its score, in the order the draw takes them.
struct ScoredNode {
    QString node;
    double score = 0;
};

// Scores `candidates` (empty names and repeats skipped; a node with a failed fresh verdict is
// frozen) and draws their order.
WeightedPlan planWeightedPick(const QStringList& candidates, const WeightedSignals& inputs);

// The facts of each node.
QHash<QString, WeightedFacts> scoreWeightedCandidates(const QStringList& eligible, const WeightedSignals& inputs);

// An order in which each node comes first with a chance proportional to its score: one key
// ln(1 − u) / score per node (u uniform in [0, 1) from 53 random bits, drawn in the given order),
// highest key first, equal keys by name.
QStringList weightedSampleOrder(const std::vector<ScoredNode>& scores, RandomSource& random);

// 0.2 while the family's last three probes all failed and another family passed one of its
// last three; 1.0 otherwise, and for a family with two outcomes or fewer.
double transportFamilyFactor(const QString& family, const std::map<QString, std::vector<bool>>& history);

// The race with a node of the preferred family in it: when none of its nodes has that family,
// the first such node of `order` outside the race is appended (the race cut to 3 first when it
// holds 4 or more). Unchanged without a preferred family or such a node.
QStringList ensureFamilyInRace(const std::optional<QString>& preferred,
                               const std::function<std::optional<QString>(const QString&)>& familyOf,
                               const QStringList& order, const QStringList& race);

// The nodes to probe: the race up to and including its first node with a fresh pass; when it
// has none, the race and then the first node of `order` with one.
QStringList weightedRaceSlots(const std::function<bool(const QString&)>& freshPass, const QStringList& order,
                              const QStringList& race);

// What a weighted pick reports.
struct WeightedPickMeta {
    QString mode = QStringLiteral("w1");
    std::optional<QString> node;
    std::optional<double> weight;
    std::optional<int> rank;
    bool full = false;

    // The pick of the node of `facts` at `rank` in the order.
    static WeightedPickMeta of(const WeightedFacts& facts, std::optional<int> rank);
    // For the picked node {"wm", "sw" (weight to 3 decimals), "sr", "full"}; for any other
    // node, or without a pick, {"wm"}.
    Json telemetryFor(const QString& node) const;
};
