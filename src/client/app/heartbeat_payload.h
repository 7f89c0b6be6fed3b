#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>
#include <vector>

#include "app/heartbeat_measurements.h"
#include "common/json_value.h"
#include "enum/core_enums.h"

// Everything one heartbeat reports, gathered by the beat before the payload is written.
struct HeartbeatSnapshot {
    // The proxied counters' growth and its sample; sent only when the sample has a window.
    struct ProxySample {
        qint64 up = 0;
        qint64 down = 0;
        TrafficSampleMeta meta;
    };

    std::optional<Json> subscriptionRefresh;
    bool connected = false;
    QString appState;
    std::optional<Json> vpnSession;
    std::optional<Json> vpnSessionEnd;
    std::optional<QString> dlToken;
    std::vector<Json> events;
    Mode mode = Mode::rule;
    bool tun = false;
    std::optional<heartbeat_measure::CurrentNode> node;
    std::optional<qint64> nodeRttMs;
    qint64 upDelta = 0;
    qint64 downDelta = 0;
    std::optional<ProxySample> proxySample;
    std::vector<Json> retentionEvents;
    std::vector<Json> schedulerReceipts;
    QString networkType = QStringLiteral("unknown");
    std::optional<QString> appVersion;
    QString osVersion;
    std::optional<qint64> endpointId;
    qint64 endpointRttMs = 0;
    QStringList schedulerCapabilities;
    QStringList sessionCapabilities;
    QString schedulerContext;
    Json networkScope = Json::object();    // {"network_scope": {...}} or {}
    Json fallbackFields = Json::object();  // {"gw_tier", "attempt_count"} or {}
};

namespace heartbeat_payload {

// Wire constants the back end keys on; the same on every platform.
inline constexpr auto PLATFORM = "windows";
inline constexpr int APP_CODE = 2001;

// "connecting" while the core connects; connected: "active" with the window in front, else
// "background"; otherwise "open_idle" or "tray_idle".
QString appState(bool coreConnecting, bool connected, bool windowInFront);
// The announced features, in the order the back end expects.
QStringList capabilities(const QStringList& scheduler, const QStringList& session);
// The payload, keys in their fixed order; "request_id" and "delivery" are added on staging
// and sending.
Json build(const HeartbeatSnapshot& snapshot);

}  // namespace heartbeat_payload
