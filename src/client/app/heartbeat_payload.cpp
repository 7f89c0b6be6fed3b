/*
 * Writes one gathered snapshot as the JSON object a heartbeat sends. The build step reads nothing
 * but the snapshot and constants, and decides for each value whether a missing one is left out,
 * sent as null or sent as zero. The other functions supply the state word, the capability list and
 * the array conversions.
 */
#include "app/heartbeat_payload.h"

namespace {

Json hbTextList(const QStringList& list) {
    // Starts as an array, so an empty list is written as [] and not as null.
    Json array = Json::array();
    for (const QString& text : list) {
        array.push_back(text.toStdString());
    }
    return array;
}

Json hbJsonList(const std::vector<Json>& list) {
    Json array = Json::array();
    for (const Json& item : list) {
        array.push_back(item);
    }
    return array;
}

}  // namespace

namespace heartbeat_payload {

QString appState(bool coreConnecting, bool connected, bool windowInFront) {
    // Connecting outranks the other two inputs: with all three true the word is still
    // "connecting".
    if (coreConnecting) {
        return QStringLiteral("connecting");
    }
    if (connected) {
        return windowInFront ? QStringLiteral("active") : QStringLiteral("background");
    }
    return windowInFront ? QStringLiteral("open_idle") : QStringLiteral("tray_idle");
}

QStringList capabilities(const QStringList& scheduler, const QStringList& session) {
    QStringList words{QStringLiteral("subscription-refresh-v1")};
    // The caller's lists go in the middle in their own order, without removing duplicates: {"a"}
    // and {"b"} give "subscription-refresh-v1", "a", "b", "node-force-v1",
    // "scheduler-weighted-v1".
    words << scheduler << session << QStringLiteral("node-force-v1") << QStringLiteral("scheduler-weighted-v1");
    return words;
}

Json build(const HeartbeatSnapshot& s) {
    Json p = Json::object();
    if (s.subscriptionRefresh) {
        p["subscription_refresh"] = *s.subscriptionRefresh;
    }
    p["connected"] = s.connected;
    p["app_state"] = s.appState.toStdString();
    if (s.vpnSession) {
        p["vpn_session"] = *s.vpnSession;
    }
    if (s.vpnSessionEnd) {
        p["vpn_session_end"] = *s.vpnSessionEnd;
    }
    if (s.dlToken && !s.dlToken->isEmpty()) {
        p["dl_token"] = s.dlToken->toStdString();
    }
    if (!s.events.empty()) {
        p["events"] = hbJsonList(s.events);
    }
    p["mode"] = std::string(wireName(s.mode));
    p["tun"] = s.tun;
    // Group and node keep their keys and turn null when no node is known, whereas cur_is_auto is
    // then left out.
    p["cur_group"] = s.node ? Json(s.node->group.toStdString()) : Json();
    p["cur_node"] = s.node ? Json(s.node->node.toStdString()) : Json();
    if (s.node) {
        p["cur_is_auto"] = s.node->isAuto;
    }
    // A delay is sent only while connected and with a known node; 0 or less is dropped, not
    // reported as a measurement.
    if (s.connected && s.node && s.nodeRttMs && *s.nodeRttMs > 0) {
        p["node_rtt"] = *s.nodeRttMs;
    }
    // These two are sent even when zero, unlike the proxied growth below.
    p["up_delta"] = s.upDelta;
    p["down_delta"] = s.downDelta;
    // The window gates all four keys together. TrafficSampleClock leaves it empty for a first
    // sample, so that beat carries no proxied figures or sample id.
    if (s.proxySample && s.proxySample->meta.windowMs) {
        p["proxy_up_delta"] = s.proxySample->up;
        p["proxy_down_delta"] = s.proxySample->down;
        p["traffic_sample_id"] = s.proxySample->meta.sampleId.toStdString();
        p["traffic_window_ms"] = *s.proxySample->meta.windowMs;
    }
    if (!s.retentionEvents.empty()) {
        p["retention_events"] = hbJsonList(s.retentionEvents);
    }
    if (!s.schedulerReceipts.empty()) {
        p["scheduler_receipts"] = hbJsonList(s.schedulerReceipts);
    }
    p["platform"] = PLATFORM;
    p["network_type"] = s.networkType.toStdString();
    p["app_code"] = APP_CODE;
    if (s.appVersion) {
        p["app_ver"] = s.appVersion->toStdString();
    }
    p["os_ver"] = s.osVersion.toStdString();
    // endpoint_ok is only ever written as true; without an endpoint id, all three endpoint keys
    // are absent.
    if (s.endpointId) {
        p["endpoint_id"] = *s.endpointId;
        p["endpoint_ok"] = true;
        if (s.endpointRttMs > 0) {
            p["endpoint_rtt"] = s.endpointRttMs;
        }
    }
    p["capabilities"] = hbTextList(capabilities(s.schedulerCapabilities, s.sessionCapabilities));
    p["scheduler_context"] = s.schedulerContext.toStdString();
    // The entries are merged into the top level, not nested. Assignment replaces a key of the same
    // name, so the fallback fields, written last, win over everything before them.
    if (s.networkScope.is_object()) {
        for (const auto& [key, value] : s.networkScope.items()) {
            p[key] = value;
        }
    }
    if (s.fallbackFields.is_object()) {
        for (const auto& [key, value] : s.fallbackFields.items()) {
            p[key] = value;
        }
    }
    return p;
}

}  // namespace heartbeat_payload
