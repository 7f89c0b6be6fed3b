#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

#include "common/json_value.h"
#include "common/record.h"
#include "common/record_collections.h"

class Clock;
class Preferences;
struct Deployment;

// One tier of the tiered fallback: host names to seed from (primary, secondary) or the
// emergency manifest (last resort), tried a bounded number of times, each attempt inside its
// own time. A plain value.
struct FallbackTier {
    // An attempt's time when the configuration gives none (or one below 1).
    static constexpr qint64 DEFAULT_TIMEOUT_MS = 10'000;

    QString name;
    bool enabled = true;
    QStringList endpoints;
    // Kept and stored with the configuration; nothing decides by it.
    OrderedMap<QString, QString> roles;
    qint64 timeoutMs = DEFAULT_TIMEOUT_MS;
    int maxAttempts = 3;
    QString kind;
    std::optional<QString> manifest;
    std::optional<QString> manifestUrl;

    // Reads a tier object of slot `slotKey`; fails (std::invalid_argument) on a member of the
    // wrong kind.
    static FallbackTier fromMap(const Json& map, const QString& slotKey);
    // "name", "enabled", "endpoints", "roles" (when not empty), "timeout_ms", "max_attempts",
    // "kind" (when not empty), "manifest" and "manifest_url" (when set).
    Json toMap() const;

    bool operator==(const FallbackTier&) const = default;
};

// Which tiers to try in which order.
struct FallbackConfig {
    static constexpr auto PRIMARY = "primary";
    static constexpr auto SECONDARY = "secondary";
    static constexpr auto LAST_RESORT = "last_resort";

    qint64 schemaVersion = 2;
    QStringList activeOrder;
    std::optional<FallbackTier> primary;
    std::optional<FallbackTier> secondary;
    std::optional<FallbackTier> lastResort;

    // A /config reply's data: {"schema_version": n, "fallback": {...}}; none unless usable
    // (schema version above 1, at least one tier) and well formed.
    static std::optional<FallbackConfig> tryParseRemote(const Json& value);
    // The stored "cfg" object.
    static std::optional<FallbackConfig> fromJson(const Json& cfg);
    // The deployment's three tiers: "quorrin", "belvast" and the object-storage manifest "oss".
    static FallbackConfig builtIn(const Deployment& deployment);

    // "schema_version", "active_order", then the tiers present.
    Json toJson() const;
    // The tier of a slot key; none for a key that names no slot.
    const std::optional<FallbackTier>* slot(const QString& key) const;
    bool usable() const { return schemaVersion > 1 && (primary || secondary || lastResort); }

    bool operator==(const FallbackConfig&) const = default;
};

// How a fallback run ended: the tier that brought the gateway back ("none" when none did) and
// the attempts made across all tiers.
struct FallbackOutcome {
    QString tier = QStringLiteral("none");
    bool success = false;
    int attempts = 0;

    bool operator==(const FallbackOutcome&) const = default;
};

// The last finished run's outcome, for heartbeats; one per gateway, for the process.
class FallbackTelemetry {
public:
    void record(const FallbackOutcome& outcome) { _last = outcome; }
    // {} before any run, else {"gw_tier": tier, "attempt_count": attempts}.
    Json heartbeatFields() const;

private:
    std::optional<FallbackOutcome> _last;
};

// The fallback's preferences. Every failure is swallowed: a save that fails is skipped, a load
// that fails gives none.
class FallbackStore {
public:
    static constexpr auto CONFIG_KEY = "gw_fb_config";
    static constexpr auto LAST_GOOD_KEY = "gw_fb_lastgood";
    static constexpr auto OSS_MANIFEST_KEY = "gw_oss_manifest";
    // A stored configuration older than this is not used.
    static constexpr qint64 CONFIG_MAX_AGE_MS = 604'800'000;

    FallbackStore(Preferences& preferences, Clock& clock) : _preferences(preferences), _clock(clock) {}

    void saveConfig(const FallbackConfig& config);
    std::optional<FallbackConfig> loadFreshConfig();
    void saveLastGood(const QString& tierName);
    void saveOssManifest(qint64 version);

private:
    void save(const char* key, const Json& value);

    Preferences& _preferences;
    Clock& _clock;
};
