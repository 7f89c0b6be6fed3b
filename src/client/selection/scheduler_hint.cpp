/*
 * Keeps the last well-formed legacy hint and answers from it until its time runs out. A new block
 * is first checked and built in local values and then swapped in as a whole, so a bad one can't
 * leave a half-changed hint. The queries test the expiry on each call but don't empty a lapsed
 * hint; pruneExpired does that and tells the listeners.
 */
#include "selection/scheduler_hint.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/clock.h"
#include "selection/scheduler_selection.h"
#include "selection/scheduler_session.h"
#include "selection/scheduler_wire.h"

using namespace scheduler_wire;

namespace {

// The hint's life when the server names none, and the range any named one is held to.
constexpr double DEFAULT_TTL_S = 300;
constexpr double MIN_TTL_S = 30;
constexpr double MAX_TTL_S = 3600;
// Most full proxies kept.
constexpr qsizetype MAX_FULL = 256;

// The non-empty texts of a list, the first `limit` distinct ones.
QSet<QString> namesOf(const Json& list, qsizetype limit) {
    require(list.is_array());
    QSet<QString> out;
    for (const Json& item : list) {
        // The limit counts distinct names, not list items: with a limit of 2, the list a, a, b, c
        // gives a and b.
        if (out.size() >= limit) {
            break;
        }
        if (item.is_string() && !item.get_ref<const std::string&>().empty()) {
            out.insert(QString::fromStdString(item.get<std::string>()));
        }
    }
    return out;
}

}  // namespace

SchedulerHint::SchedulerHint(Clock& clock) : _clock(clock) {}

std::optional<double> SchedulerHint::weightOf(const QString& proxy) {
    const auto it = _weights.constFind(proxy);
    return fresh() && it != _weights.cend() ? std::optional(*it) : std::nullopt;
}

// Freshness is tested first, since a lapsed hint keeps its names until it is pruned.
bool SchedulerHint::isAvoided(const QString& proxy) { return fresh() && _avoid.contains(proxy); }

bool SchedulerHint::isFull(const QString& proxy) { return fresh() && _full.contains(proxy); }

bool SchedulerHint::hasHint() { return fresh() && (!_weights.isEmpty() || !_avoid.isEmpty()); }

bool SchedulerHint::weightedMode() { return _weighted && hasHint(); }

void SchedulerHint::ingest(const Json& data) {
    // Runs before the block is looked at, so a lapsed hint is emptied and announced even when the
    // new block turns out malformed.
    pruneExpired();
    try {
        const Json& block = member(data, "scheduler");
        require(block.is_object());
        if (block.contains("v")) {
            require(integer(block.at("v")) == 1);
        }
        const Json& weights = member(block, "weights");
        // An empty array also counts as no weights; the loop below then has nothing to visit.
        require(weights.is_object() || (weights.is_array() && weights.empty()));
        const Json& avoidList = member(block, "avoid");
        require(avoidList.is_array());
        double ttl = DEFAULT_TTL_S;
        if (block.contains("ttl")) {
            const Json& given = block.at("ttl");
            require(given.is_number() && std::isfinite(given.get<double>()));
            // 45.9 becomes 45 seconds, 12 is raised to 30 and 7200 is cut to 3600.
            ttl = std::clamp(std::trunc(given.get<double>()), MIN_TTL_S, MAX_TTL_S);
        }

        QHash<QString, double> nextWeights;
        // A value that is no number rejects the whole block, while a number outside 0 to 1 loses
        // only its own entry: of a = 0.5 and b = 1.2, only a is kept.
        for (const auto& [name, value] : weights.items()) {
            require(value.is_number());
            const double weight = value.get<double>();
            if (!name.empty() && std::isfinite(weight) && weight >= 0 && weight <= 1) {
                nextWeights.insert(QString::fromStdString(name), weight);
            }
        }
        QSet<QString> nextAvoid = namesOf(avoidList, std::numeric_limits<qsizetype>::max());
        QSet<QString> nextFull = has(block, "full") ? namesOf(block.at("full"), MAX_FULL) : QSet<QString>{};
        const auto pick = block.find("pick");
        const bool nextWeighted = pick != block.end() && pick->is_string() && pick->get_ref<const std::string&>() == "w1";

        // Must be worked out before the fields and the expiry are overwritten. After a clear the
        // hint isn't fresh, so even the same content counts as changed.
        const bool changed = !fresh() || nextWeights != _weights || nextAvoid != _avoid || nextFull != _full ||
                             nextWeighted != _weighted;
        _weights = std::move(nextWeights);
        _avoid = std::move(nextAvoid);
        _full = std::move(nextFull);
        _weighted = nextWeighted;
        _expiresAtMs = _clock.nowMs() + static_cast<qint64>(ttl) * 1000;
        if (changed) {
            emit revisionChanged(++_revision);
        }
    } catch (const std::exception&) {
        // A malformed block is ignored.
    }
}

void SchedulerHint::clear() {
    _weights.clear();
    _avoid.clear();
    _full.clear();
    _weighted = false;
    // Zero makes fresh fail and also keeps pruneExpired from announcing a lapse for a hint already
    // emptied.
    _expiresAtMs = 0;
}

void SchedulerHint::pruneExpired() {
    // The hint lapses at the exact millisecond of its expiry, matching the strict comparison in
    // fresh.
    if (_expiresAtMs != 0 && _clock.nowMs() >= _expiresAtMs) {
        clear();
        emit revisionChanged(++_revision);
    }
}

bool SchedulerHint::fresh() { return _clock.nowMs() < _expiresAtMs; }

void ingestLegacySchedulerHint(SchedulerSession& session, SchedulerHint& hint, SchedulerSelection& selection,
                               const Json& data, const SchedulerRequestTicket& ticket) {
    // A refused ticket stops here, before the hint is pruned or the facade is told.
    if (!session.acceptLegacyTicket(ticket)) {
        return;
    }
    hint.ingest(data);
    // Called even when ingest ignored a malformed block, as ingest doesn't report that.
    selection.changed();
}
