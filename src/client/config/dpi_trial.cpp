/*
 * Builds a copy of the core configuration in which at most one proxy carries the trial marks. The
 * loaders take the file path and the opt-in from the environment, read the file if one is named,
 * and hand everything to applyDpiTrial, which strips old marks before it looks at the trial. Its
 * checks then run in a fixed order, and the first that fails decides the error text. The marks are
 * written last, so a failure never yields a half-marked configuration.
 */
#include "config/dpi_trial.h"

#include <QtCore/QFile>

#include <chrono>
#include <limits>
#include <set>
#include <string>

#include "common/clock.h"
#include "common/json_parse.h"
#include "system/helper_client.h"
#include "common/strict_utf8.h"

namespace {

const QString TOO_LARGE = QStringLiteral("DPI trial: local configuration too large");
const QString NOT_AN_OBJECT = QStringLiteral("DPI trial: configuration must be an object");
const QString UNREADABLE = QStringLiteral("DPI trial: local configuration cannot be read: ");
const QString INVALID = QStringLiteral("DPI trial: invalid local configuration");
const QString OPT_IN_REQUIRED = QStringLiteral("DPI trial: local core opt-in required");
const QString BAD_EXPIRY = QStringLiteral("DPI trial: expiry must be within one hour");
const QString NO_SINGLE_PROXY = QStringLiteral("DPI trial: select one explicit inline proxy");
const QString UNSUPPORTED = QStringLiteral("DPI trial: unsupported peer, transport or TLS settings");

constexpr qint64 LONGEST_TRIAL_SECONDS = 3600;  // a trial outliving the hour would be forgotten running
constexpr int ANYTLS_PORT = 24443;                    // the trial peer's TLS port
constexpr int HYSTERIA2_PORTS[] = {24444, 24445};     // the trial peer's QUIC ports

// The marks a trial puts on its proxy; a configuration never brings its own.
constexpr auto MARK_PROFILE = "dpi-trial";
constexpr auto MARK_EXPIRES = "dpi-trial-expires";

// The keys of the local trial object, and the only ones allowed.
const std::set<std::string> LOCAL_KEYS = {"enabled", "proxy_name", "profile", "expires"};
// The profiles that split or reshape TLS, for "anytls" proxies.
const std::set<std::string> TLS_PROFILES = {"tls-split-v1",      "tls-record-v1",      "tls-both-v1",
                                            "tls-multisplit-v2", "tls-multirecord-v2", "tls-multiboth-v2"};
constexpr auto QUIC_PROFILE = "udp-quic-v1";  // the one profile of "hysteria2" proxies

// The type is tested before get, which throws on a value that is not a string. A missing key
// counts as no match.
bool hasText(const Json& object, const char* key, const std::string& text) {
    const auto it = object.find(key);
    return it != object.end() && it->is_string() && it->get<std::string>() == text;
}

// A port written as text or as a fraction does not match; signed and unsigned integers both do.
bool hasPort(const Json& proxy, int port) {
    const auto it = proxy.find("port");
    return it != proxy.end() && it->is_number_integer() && it->get<qint64>() == port;
}

// Whether the trial may run `profile` on `proxy`: the peer's own server, a transport that fits
// the profile on the peer's port for it, no chaining, no port hopping, certificates checked.
bool trialFits(const Json& proxy, const Json& profile, const std::string& peer) {
    // An empty peer address matches nothing, even a proxy whose server is empty too. The profile
    // must be known to be a string here because it is read as one further down.
    if (peer.empty() || !profile.is_string() || !hasText(proxy, "server", peer)) {
        return false;
    }
    // The mere presence of either key refuses the proxy, whatever its value.
    if (proxy.contains("dialer-proxy") || proxy.contains("ports")) {
        return false;
    }
    const auto skip = proxy.find("skip-cert-verify");
    if (skip != proxy.end() && skip->is_boolean() && skip->get<bool>()) {
        return false;
    }
    const std::string name = profile.get<std::string>();
    // The proxy type fixes both the allowed profiles and the ports: an "anytls" proxy on 24444 is
    // refused even with a TLS profile, because that port belongs to the other type.
    if (hasText(proxy, "type", "anytls")) {
        return TLS_PROFILES.contains(name) && hasPort(proxy, ANYTLS_PORT);
    }
    if (hasText(proxy, "type", "hysteria2")) {
        return name == QUIC_PROFILE && (hasPort(proxy, HYSTERIA2_PORTS[0]) || hasPort(proxy, HYSTERIA2_PORTS[1]));
    }
    return false;
}

}  // namespace

Result<JsonValue> readDpiTrialFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return Result<JsonValue>::error(UNREADABLE + file.errorString());
    }
    // Reading one byte past the limit shows that a file is too large without loading all of it:
    // 4096 bytes pass, while a longer file yields 4097 and fails.
    const QByteArray bytes = file.read(DPI_TRIAL_FILE_MAX + 1);
    if (bytes.size() > DPI_TRIAL_FILE_MAX) {
        return Result<JsonValue>::error(TOO_LARGE);
    }
    // Bytes that are not valid UTF-8 are refused before parsing, with the same text as JSON that
    // is not an object.
    if (firstInvalidUtf8(bytes)) {
        return Result<JsonValue>::error(NOT_AN_OBJECT);
    }
    Json value = parseJson(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    if (!value.is_object()) {
        return Result<JsonValue>::error(NOT_AN_OBJECT);
    }
    return Result<JsonValue>::success(JsonValue(std::move(value)));
}

Result<JsonValue> applyDpiTrial(const Json& config, bool optIn, qint64 now, const std::optional<Json>& local,
                                const QString& peerAddress) {
    Json copy = config;
    Json proxies = Json::array();
    if (config.is_object()) {
        const auto listed = config.find("proxies");
        if (listed != config.end() && listed->is_array()) {
            for (Json proxy : *listed) {
                // Erasing by key throws on anything but an object, so other entries are passed on
                // as they are. Keeping them also keeps the positions in this list equal to those
                // in the configuration, which the final marking depends on.
                if (proxy.is_object()) {
                    proxy.erase(MARK_PROFILE);
                    proxy.erase(MARK_EXPIRES);
                }
                proxies.push_back(std::move(proxy));
            }
        }
        // A missing key stays missing; a "proxies" value that is not a list is replaced by an
        // empty list.
        if (listed != config.end()) {
            copy["proxies"] = proxies;
        }
    }
    // Without a trial the result is the configuration with the marks removed.
    if (!local) {
        return Result<JsonValue>::success(JsonValue(std::move(copy)));
    }

    const Json& trial = *local;
    // The presence test must come before the indexing, since operator[] on a const object requires
    // the key to exist.
    if (!trial.is_object() || !trial.contains("enabled") || !trial["enabled"].is_boolean()) {
        return Result<JsonValue>::error(INVALID);
    }
    // Runs before "enabled" is consulted, so an unknown key is an error even in a trial that is
    // switched off.
    for (const auto& [key, value] : trial.items()) {
        if (!LOCAL_KEYS.contains(key)) {
            return Result<JsonValue>::error(INVALID);
        }
    }
    // A disabled trial succeeds without the opt-in, and its other values are not checked.
    if (!trial["enabled"].get<bool>()) {
        return Result<JsonValue>::success(JsonValue(std::move(copy)));
    }
    if (!optIn) {
        return Result<JsonValue>::error(OPT_IN_REQUIRED);
    }
    const auto expires = trial.find("expires");
    if (expires == trial.end() || !expires->is_number_integer()) {
        return Result<JsonValue>::error(BAD_EXPIRY);
    }
    // Unsigned values past the signed range cannot be within the hour either.
    if (expires->is_number_unsigned() && expires->get<std::uint64_t>() > std::uint64_t{std::numeric_limits<qint64>::max()}) {
        return Result<JsonValue>::error(BAD_EXPIRY);
    }
    // Cannot wrap, as larger unsigned values were turned away above.
    const qint64 expiresAt = expires->get<qint64>();
    // The current second is excluded and the last one included: with now at 1000, expiries from
    // 1001 to 4600 pass, while 1000 and 4601 fail.
    if (!(now < expiresAt && expiresAt <= now + LONGEST_TRIAL_SECONDS)) {
        return Result<JsonValue>::error(BAD_EXPIRY);
    }

    const auto name = trial.find("proxy_name");
    std::optional<std::size_t> chosen;
    if (name != trial.end() && name->is_string()) {
        for (std::size_t i = 0; i < proxies.size(); ++i) {
            const Json& proxy = proxies[i];
            if (!proxy.is_object() || !hasText(proxy, "name", name->get<std::string>())) {
                continue;
            }
            // The search goes on after the first hit so that a second proxy of the same name is
            // noticed; an ambiguous name is refused rather than settled by order.
            if (chosen) {
                return Result<JsonValue>::error(NO_SINGLE_PROXY);
            }
            chosen = i;
        }
    }
    if (!chosen) {
        return Result<JsonValue>::error(NO_SINGLE_PROXY);
    }
    // A missing profile becomes null, which trialFits rejects because it is not a string.
    const Json profile = trial.value("profile", Json());
    if (!trialFits(proxies[*chosen], profile, peerAddress.toStdString())) {
        return Result<JsonValue>::error(UNSUPPORTED);
    }
    // The index was found in the stripped list, which is what the copy holds under "proxies", so
    // it names the same entry here.
    Json& proxy = copy["proxies"][*chosen];
    proxy[MARK_PROFILE] = profile;
    proxy[MARK_EXPIRES] = expiresAt;
    return Result<JsonValue>::success(JsonValue(std::move(copy)));
}

Result<JsonValue> loadLocalDpiTrial(const Json& config, const QProcessEnvironment& environment, Clock& clock,
                                    const QString& peerAddress) {
    // Rounds down to whole seconds, the unit of the file's "expires".
    const qint64 now = std::chrono::floor<std::chrono::seconds>(clock.now()).time_since_epoch().count();
    return loadLocalDpiTrialAt(config, environment, now, peerAddress);
}

Result<JsonValue> loadLocalDpiTrialAt(const Json& config, const QProcessEnvironment& environment, qint64 now,
                                      const QString& peerAddress) {
    std::optional<Json> local;
    const QString path = environment.value(QString::fromLatin1(DPI_CLIENT_CONFIG_VARIABLE));
    // With the variable unset or empty, no trial is passed on and only the stripping takes place.
    if (!path.isEmpty()) {
        auto read = readDpiTrialFile(path);
        // A named file that cannot be used fails the whole load, even when the opt-in is absent,
        // because the opt-in is only looked at later.
        if (!read.isSuccess()) {
            return read;
        }
        local = std::move(read.data->value);
    }
    return applyDpiTrial(config, dpiTrialOptedIn(environment), now, local, peerAddress);
}
