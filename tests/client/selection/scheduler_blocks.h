#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/clock.h"
#include "common/json_value.h"
#include "selection/network_observation.h"
#include "selection/scheduler_session.h"
#include "support/scripted_secure_random.h"
#include "support/qt_printers.h"

// Valid scheduler reply blocks for the selection tests, each a small builder whose result a
// table row changes in one field to show one refusal.
namespace scheduler_blocks {

// The client's JSON, whatever else a unity batch calls Json.
using Json = ::Json;

// Where the manual clock starts, epoch seconds.
inline constexpr qint64 START_S = 1735689600;

inline qint64 wallSeconds(ManualClock& clock) {
    return std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
}

// A 32-digit lowercase hexadecimal id made from a number.
inline std::string hexId(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')).toStdString(); }

inline Json scope(const std::string& cohort = "c1", const std::string& geo = "de", const std::string& asn = "as3320") {
    return Json{{"geo", geo}, {"asn", asn}, {"platform", "windows"}, {"brand", "vemra"}, {"cohort", cohort}};
}

inline Json assignment(const QString& context, qint64 revision, qint64 serverTime, Json scopeObject = scope()) {
    return Json{{"v", 1},
                {"revision", revision},
                {"context", context.toStdString()},
                {"server_time", serverTime},
                {"scope", std::move(scopeObject)}};
}

// A node or route entry's rule fields.
struct BlockRule {
    double weight = 1;
    bool hard = false;
    bool soft = false;
    Json hardReasons = Json::array();
    Json softReasons = Json::array();
};

inline Json ruleFields(Json entry, const BlockRule& rule) {
    entry["weight"] = rule.weight;
    entry["hard_exclude"] = rule.hard;
    entry["soft_avoid"] = rule.soft;
    entry["hard_reasons"] = rule.hardReasons;
    entry["soft_reasons"] = rule.softReasons;
    return entry;
}

inline Json node(const std::string& id, const BlockRule& rule = {}) { return ruleFields(Json{{"node_id", id}}, rule); }

inline Json route(const std::string& id, const std::string& nodeId, const BlockRule& rule = {}) {
    return ruleFields(Json{{"route_id", id}, {"node_id", nodeId}}, rule);
}

inline const BlockRule EXCLUDED{0, true, false, Json::array({"blocked"}), Json::array()};

// An active "scheduler_v2" block living `lifetime` seconds past `serverTime`, with one node of
// each kind and a route over the first.
inline Json activeV2(const QString& context, qint64 revision, qint64 serverTime, Json scopeObject = scope(),
                     qint64 lifetime = 300) {
    return Json{{"v", 2},
                {"server_time", serverTime},
                {"context", context.toStdString()},
                {"scope", std::move(scopeObject)},
                {"delivery_id", hexId(0xd1)},
                {"weight_semantics", "relative_max_one"},
                {"revision", revision},
                {"updated_at", serverTime - 5},
                {"status", "active"},
                {"snapshot_id", std::string(64, 'a')},
                {"policy_version", "p1"},
                {"evidence_at", serverTime - 10},
                {"generated_at", serverTime - 5},
                {"expires_at", serverTime + lifetime},
                {"nodes", Json::array({node(hexId(1)), node(hexId(2), EXCLUDED),
                                       node(hexId(3), BlockRule{0.5, false, true, Json::array(), Json::array({"slow"})})})},
                {"route_semantics", "node_route_min_v1"},
                {"routes", Json::array({route(hexId(0x101), hexId(1), BlockRule{0.4})})}};
}

// The same block turned off by the server.
inline Json disabledV2(const QString& context, qint64 revision, qint64 serverTime, Json scopeObject = scope()) {
    Json block = activeV2(context, revision, serverTime, std::move(scopeObject));
    block["status"] = "disabled";
    for (const char* key : {"snapshot_id", "policy_version", "evidence_at", "generated_at", "expires_at"}) {
        block.erase(key);
    }
    block["nodes"] = Json::array();
    block["routes"] = Json::array();
    return block;
}

// A legacy "scheduler" block.
inline Json legacyHint(Json weights = Json{{"A", 0.5}}, Json avoid = Json::array({"B"})) {
    return Json{{"v", 1}, {"weights", std::move(weights)}, {"avoid", std::move(avoid)}, {"pick", "w1"}, {"ttl", 600}};
}

// A session over the manual clock and a scripted secure random source, with its observation.
class SchedulerSessionFixture : public ::testing::Test {
protected:
    qint64 now() { return wallSeconds(clock); }
    // Accepts `data` under a fresh ticket of the current context.
    bool acceptNow(const Json& data) { return session.accept(data, session.beginRequest(session.context())); }

    ManualClock clock;
    ScriptedSecureRandom random;
    NetworkObservation observation{clock};
    SchedulerSession session{clock, random, observation};
};

}  // namespace scheduler_blocks
