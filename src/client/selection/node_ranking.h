#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "common/clock.h"
#include "selection/probe_confirm.h"

// The last accepted probe outcome of a node. Fresh while younger than its time to live (1800 s
// for a pass, 720 s for a fail); one dated ahead of the clock counts as fresh.
struct NodeProbeRecord {
    bool pass = false;       // the probe downloaded its 16 KB
    qint64 downloadMs = -1;  // as the core measured it
    WallTime at;             // when the sample was recorded
    std::optional<ProbeGrade> grade;  // only confirmed probes grade
    bool operator==(const NodeProbeRecord&) const = default;
};

// Node name to the proxy type the core reports for it ("Hysteria2", "VLESS", ...).
using ProxyTypes = QHash<QString, QString>;
// The type of `node` in `types`; none when it has none.
inline std::optional<QString> proxyTypeOf(const ProxyTypes& types, const QString& node) {
    const auto found = types.constFind(node);
    return found == types.constEnd() ? std::nullopt : std::optional<QString>(*found);
}
// Node name to delay in milliseconds.
using NodeDelays = std::map<QString, qint64>;

using FreshRecordOf = std::function<std::optional<NodeProbeRecord>(const QString& node)>;
using AvoidOf = std::function<bool(const QString& node)>;
using WeightOf = std::function<std::optional<double>(const QString& node)>;

// The legacy order of a pick's candidates (the keys of `delays`): fresh passes, then untested
// nodes, then fresh fails; avoided nodes after the others of their class; fresh passes by their
// download time, the others by delay, then by name. Weights (only finite ones from 0 to 1 count)
// reorder the weighted nodes among the places they hold in a run of equals, highest first: so
// among fresh passes they only break exact latency ties, while among untested or failed nodes a
// weighted node moves ahead of lower-weighted ones.
QStringList rankCandidates(const NodeDelays& delays, const FreshRecordOf& freshRecord, const AvoidOf& isAvoided = {},
                           const WeightOf& weightOf = {});

// One row of the display ranking, as the sort sees it.
struct DisplayRankRow {
    int index = 0;  // in the caller's list
    std::optional<NodeProbeRecord> fresh;
    std::optional<qint64> delay;
    double weight = 0;  // 0 without a weight
    bool avoided = false;
    bool current = false;
};

// The order of `rows` as the node list shows them: the current node; fresh passes by download
// time; nodes with a delay above 0; the rest; avoided nodes; last fresh fails and negative
// delays. Ties by weight (highest first), delay (none or not above 0 as 2^30), list position.
std::vector<int> displayOrder(const std::vector<DisplayRankRow>& rows);

// The node list's items in display order.
template <typename Item>
QList<Item> rankNodeListForDisplay(const QList<Item>& items, const std::function<QString(const Item&)>& nameOf,
                                   const FreshRecordOf& freshRecord,
                                   const std::function<std::optional<qint64>(const QString&)>& delayOf,
                                   const WeightOf& weightOf, const AvoidOf& isAvoided, const QString& current) {
    std::vector<DisplayRankRow> rows;
    rows.reserve(static_cast<std::size_t>(items.size()));
    for (int i = 0; i < items.size(); ++i) {
        const QString name = nameOf(items[i]);
        DisplayRankRow row;
        row.index = i;
        row.fresh = freshRecord ? freshRecord(name) : std::nullopt;
        row.delay = delayOf ? delayOf(name) : std::nullopt;
        row.weight = weightOf ? weightOf(name).value_or(0) : 0;
        row.avoided = isAvoided && isAvoided(name);
        row.current = name == current;
        rows.push_back(row);
    }
    QList<Item> out;
    out.reserve(items.size());
    for (const int index : displayOrder(rows)) {
        out.push_back(items[index]);
    }
    return out;
}
