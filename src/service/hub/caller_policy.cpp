/*
 * Turns two environment variables into the policy of allowed executables and user ids. Parsing is
 * kept apart from the environment and the log: it sorts entries into accepted and ignored ones,
 * and the caller then reports the ignored ones and adds resolved paths.
 */
#include "service/hub/caller_policy.h"

#include <climits>
#include <cstdlib>
#include <charconv>
#include <algorithm>

#include "service/hub/service_log.h"

namespace {
// The variables the service's unit sets.
constexpr const char* CLIENTS_VARIABLE = "VEMRA_HELPER_CLIENTS";
constexpr const char* USERS_VARIABLE = "VEMRA_HELPER_USERS";
// (uid_t)-1 means "no user" to the kernel's id calls.
constexpr uid_t INVALID_UID = static_cast<uid_t>(-1);

// The parts are views into the given text, which must outlive them. Empty parts are dropped:
// "a::b" gives "a" and "b".
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (start <= text.size()) {
        // Clamping the not-found value to the size makes the last step end at size + 1, which
        // stops the loop; unclamped, adding one would wrap to 0 and start over.
        const std::size_t end = std::min(text.find(separator, start), text.size());
        if (end > start) {
            parts.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

std::string_view environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}
}  // namespace

CallerSettings parseCallerSettings(std::string_view clients, std::string_view users) {
    CallerSettings settings;
    for (const std::string_view path : split(clients, ':')) {
        if (path.starts_with('/')) {
            settings.policy.executables.emplace_back(path);
        } else {
            settings.ignored.emplace_back(path);
        }
    }
    for (const std::string_view user : split(users, ',')) {
        uid_t uid = 0;
        const auto [end, ec] = std::from_chars(user.data(), user.data() + user.size(), uid);
        // The whole entry must be a number that fits: "1000" is taken, while "1000x", "-1" and an
        // overflowing value land in the ignored list.
        if (ec == std::errc{} && end == user.data() + user.size() && uid != INVALID_UID) {
            settings.policy.users.push_back(uid);
        } else {
            settings.ignored.emplace_back(user);
        }
    }
    return settings;
}

PeerPolicy callerPolicyFromEnvironment() {
    CallerSettings settings = parseCallerSettings(environmentValue(CLIENTS_VARIABLE), environmentValue(USERS_VARIABLE));
    for (const std::string& entry : settings.ignored) {
        serviceLog("hub: ignored the caller setting \"" + entry + "\"");
    }
    std::vector<std::string>& executables = settings.policy.executables;
    // The count is fixed up front because the loop appends to the same vector; resolved paths are
    // not resolved again.
    const std::size_t given = executables.size();
    for (std::size_t i = 0; i < given; ++i) {
        char resolved[PATH_MAX];
        // A path that can't be resolved stays as configured, and one that resolves to a listed
        // path adds nothing.
        if (::realpath(executables[i].c_str(), resolved) != nullptr &&
            std::find(executables.begin(), executables.end(), resolved) == executables.end()) {
            executables.emplace_back(resolved);
        }
    }
    if (executables.empty() || settings.policy.users.empty()) {
        serviceLog(std::string("hub: no caller is allowed; set ") + CLIENTS_VARIABLE + " and " + USERS_VARIABLE);
    }
    return settings.policy;
}
