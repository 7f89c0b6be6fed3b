#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/peer/peer_rules.h"

// Who may call the hub: the service's settings, from the environment its unit sets.
// VEMRA_HELPER_CLIENTS: absolute paths of client executables joined by ":";
// VEMRA_HELPER_USERS: decimal user ids joined by ",". With neither set nobody is served.

struct CallerSettings {
    PeerPolicy policy;
    std::vector<std::string> ignored;  // entries that are not absolute paths or user ids
};

// Empty entries are skipped; other malformed entries are listed in `ignored`.
CallerSettings parseCallerSettings(std::string_view clients, std::string_view users);

// Reads both variables, adds each path's resolved form (/proc shows resolved executables) and
// logs what it ignored and when nobody can be served.
PeerPolicy callerPolicyFromEnvironment();
