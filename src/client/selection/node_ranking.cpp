/*
 * Orders nodes in two independent ways: by name for an automatic pick, and by row for the node
 * list. The pick sorts by class, avoidance, latency and name, then lets weights rearrange nodes
 * inside runs of equals. The display order gives each row a tier and compares one key tuple, where
 * weight comes before delay. Both end their keys with a tie-breaker, because std::sort does not
 * keep the order of equal items.
 */
#include "selection/node_ranking.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace {
constexpr qint64 NO_DELAY = qint64{1} << 30;  // a missing or non-positive delay sorts last

struct RankedNode {
    QString node;
    int rankClass = 1;  // 0 fresh pass, 1 untested, 2 fresh fail
    qint64 latency = 0;
    bool avoided = false;
    std::optional<double> weight;
};

// Latency separates runs only among fresh passes. Untested nodes at 50 ms and 70 ms therefore
// share a run, and their weights may swap them.
bool sameRun(const RankedNode& a, const RankedNode& b) {
    return a.rankClass == b.rankClass && a.avoided == b.avoided && (a.rankClass != 0 || a.latency == b.latency);
}
}  // namespace

QStringList rankCandidates(const NodeDelays& delays, const FreshRecordOf& freshRecord, const AvoidOf& isAvoided,
                           const WeightOf& weightOf) {
    std::vector<RankedNode> nodes;
    for (const auto& [node, delay] : delays) {
        RankedNode ranked;
        ranked.node = node;
        const auto fresh = freshRecord ? freshRecord(node) : std::nullopt;
        ranked.rankClass = !fresh ? 1 : fresh->pass ? 0 : 2;
        // A fresh fail is sorted by its plain delay, like an untested node; the record's download
        // time is used for a pass only.
        ranked.latency = fresh && fresh->pass ? fresh->downloadMs : delay;
        ranked.avoided = isAvoided && isAvoided(node);
        const auto weight = weightOf ? weightOf(node) : std::nullopt;
        // A weight that is refused here counts as none, so the node keeps its sorted place. NaN
        // must not get through, as it would break the ordering the weight sort relies on.
        if (weight && std::isfinite(*weight) && *weight >= 0 && *weight <= 1) {
            ranked.weight = weight;
        }
        nodes.push_back(std::move(ranked));
    }
    std::sort(nodes.begin(), nodes.end(), [](const RankedNode& a, const RankedNode& b) {
        return std::tie(a.rankClass, a.avoided, a.latency, a.node) < std::tie(b.rankClass, b.avoided, b.latency, b.node);
    });
    // Within each run of equals, the weighted nodes take their own places again, best weight first.
    for (std::size_t start = 0; start < nodes.size();) {
        std::size_t end = start + 1;
        while (end < nodes.size() && sameRun(nodes[start], nodes[end])) {
            ++end;
        }
        // Untested A (50 ms, weight 0.2), B (60 ms, no weight) and C (70 ms, weight 0.9) start as
        // A, B, C. The weighted places are 0 and 2, so the result is C, B, A.
        std::vector<std::size_t> places;
        std::vector<RankedNode> weighted;
        for (std::size_t i = start; i < end; ++i) {
            if (nodes[i].weight) {
                places.push_back(i);
                // These are copies, so writing them back below cannot overwrite a node that is
                // still to be placed.
                weighted.push_back(nodes[i]);
            }
        }
        std::sort(weighted.begin(), weighted.end(), [](const RankedNode& a, const RankedNode& b) {
            return std::tuple(-*a.weight, a.latency, a.node) < std::tuple(-*b.weight, b.latency, b.node);
        });
        for (std::size_t k = 0; k < places.size(); ++k) {
            nodes[places[k]] = weighted[k];
        }
        start = end;
    }
    QStringList out;
    for (const RankedNode& node : nodes) {
        out << node.node;
    }
    return out;
}

std::vector<int> displayOrder(const std::vector<DisplayRankRow>& rows) {
    // The order of the tests matters. A negative delay puts even a fresh pass in tier 5, and
    // avoidance counts only for a node without a fresh record, so an avoided fresh pass stays in
    // tier 1.
    const auto tierOf = [](const DisplayRankRow& row) {
        if (row.current) {
            return 0;
        }
        if ((row.delay && *row.delay < 0) || (row.fresh && !row.fresh->pass)) {
            return 5;
        }
        if (row.fresh) {
            return 1;
        }
        if (row.avoided) {
            return 4;
        }
        return row.delay && *row.delay > 0 ? 2 : 3;
    };
    const auto keyOf = [&tierOf](const DisplayRankRow& row) {
        const int tier = tierOf(row);
        const qint64 download = tier == 1 ? row.fresh->downloadMs : 0;
        const qint64 delay = row.delay && *row.delay > 0 ? *row.delay : NO_DELAY;
        // Weight is negated so that the highest sorts first. In tier 2 a node with weight 0.5 at
        // 300 ms comes before one with weight 0 at 40 ms.
        return std::tuple(tier, download, -row.weight, delay, row.index);
    };
    std::vector<int> order(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        order[i] = static_cast<int>(i);
    }
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return keyOf(rows[static_cast<std::size_t>(a)]) < keyOf(rows[static_cast<std::size_t>(b)]);
    });
    std::vector<int> indices;
    indices.reserve(order.size());
    for (const int position : order) {
        // The result holds the caller's own index values, which need not match the positions in
        // `rows`.
        indices.push_back(rows[static_cast<std::size_t>(position)].index);
    }
    return indices;
}
