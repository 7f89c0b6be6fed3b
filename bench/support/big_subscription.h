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
