/*
 * Builds the node list and the whole profile of a large subscription as JSON values in memory,
 * with no text to parse. The profile takes its nodes from the proxy builder, then makes groups
 * that refer to those nodes by name and rules that refer to the groups by name. Names and contents
 * come from loop indexes alone, so every call gives the same data.
 */
#pragma once

#include <string>

#include "common/json_value.h"

// `count` vmess nodes over websocket and TLS, named `prefix` + their index: the bulk of a large
// subscription.
inline Json benchProxies(int count, const std::string& prefix) {
    Json proxies = Json::array();
    for (int i = 0; i < count; ++i) {
        proxies.push_back(Json{{"name", prefix + std::to_string(i)},
                               {"type", "vmess"},
                               {"server", "s" + std::to_string(i) + ".example.test"},
                               {"port", 443},
                               {"uuid", "0b6f1c5e-8d27-4c1a-9d6e-3f2b7a8c9d0e"},
                               {"tls", true},
                               {"ws-opts", {{"path", "/ws"}, {"headers", {{"Host", "cdn.example.test"}}}}}});
    }
    return proxies;
}

// Sizes of a big subscription.
inline constexpr int BIG_PROFILE_PROXIES = 5'000;
inline constexpr int BIG_PROFILE_GROUPS = 300;
inline constexpr int BIG_PROFILE_MEMBERS = 50;  // nodes per group
inline constexpr int BIG_PROFILE_RULES = 30'000;

// A big subscription as the core parses it: 5,000 proxies, 300 groups of 50, 30,000 rules.
inline Json benchBigProfile() {
    // The prefix has to stay equal to the one used for group members below, or the groups would
    // name nodes that do not exist.
    const Json proxies = benchProxies(BIG_PROFILE_PROXIES, "node ");
    Json groups = Json::array();
    for (int g = 0; g < BIG_PROFILE_GROUPS; ++g) {
        Json members = Json::array();
        for (int m = 0; m < BIG_PROFILE_MEMBERS; ++m) {
            // Members run on from group to group and wrap at the last node: group 99 ends with
            // node 4999, group 100 starts again at node 0. The 15,000 places thus put each node in
            // three groups.
            members.push_back("node " + std::to_string((g * BIG_PROFILE_MEMBERS + m) % BIG_PROFILE_PROXIES));
        }
        groups.push_back(Json{{"name", "group " + std::to_string(g)}, {"type", "select"}, {"proxies", members}});
    }
    Json rules = Json::array();
    // One short of the total, which leaves room for the closing MATCH rule.
    for (int i = 0; i < BIG_PROFILE_RULES - 1; ++i) {
        rules.push_back("DOMAIN-SUFFIX,site" + std::to_string(i) + ".test,group " + std::to_string(i % BIG_PROFILE_GROUPS));
    }
    rules.push_back("MATCH,group 0");
    return Json{{"mixed-port", 7890},
                {"mode", "rule"},
                {"dns", {{"enable", false}}},
                {"hosts", {{"router.lan", "192.168.1.1"}}},
                {"proxies", proxies},
                {"proxy-groups", groups},
                {"proxy-providers", {{"sub", {{"type", "http"}, {"url", "https://sub.example.test/list"}}}}},
                {"rules", rules}};
}
