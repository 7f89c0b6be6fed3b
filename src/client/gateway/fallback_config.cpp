/*
 * Turns fallback configuration from JSON into plain values and back, and builds a default one from
 * the deployment. A reply's data enters through tryParseRemote, which reads its slots with
 * FallbackTier::fromMap; a stored object enters through fromJson, which rewraps it in the reply's
 * shape, so both pass the same checks. toJson writes the flat form that fromJson reads. The
 * reading helpers throw on a member of the wrong kind, and tryParseRemote answers such a failure
 * with no configuration.
 */
#include "gateway/fallback_config.h"

#include <stdexcept>

#include "common/qt_text.h"
#include "common/record.h"
#include "gateway/endpoint.h"
#include "system/deployment.h"

namespace {

// The last-resort tier is one download: one attempt unless told otherwise.
constexpr int FB_LAST_RESORT_ATTEMPTS = 1;
constexpr int FB_TIER_ATTEMPTS = 3;
constexpr auto FB_OSS_KIND = "emergency-manifest";
constexpr auto FB_OSS_MANIFEST_ID = "vemraclient:emergency-bootstrap";
constexpr auto FB_OSS_MANIFEST_PATH = "/fallback/emergency-manifest.json";

[[noreturn]] void fbMalformed(const char* what) { throw std::invalid_argument(what); }

// A fbMember that is absent or null counts as missing.
const Json* fbMember(const Json& map, const char* key) {
    const auto found = map.find(key);
    return found == map.end() || found->is_null() ? nullptr : &*found;
}

qint64 fbNumber(const Json& value, const char* what) {
    if (!value.is_number()) {
        fbMalformed(what);
    }
    // is_number lets fractions through as well, so the truncate rule decides which integer they
    // become.
    return record::readInteger<qint64>(value, record::IntRule::truncate);
}

// Each element as text, empty ones dropped; a value that is no list fails.
QStringList fbTextList(const Json& value, const char* what) {
    if (!value.is_array()) {
        fbMalformed(what);
    }
    QStringList out;
    for (const Json& element : value) {
        const QString text = endpoint_json::anyText(element);
        if (!text.isEmpty()) {
            out << text;
        }
    }
    return out;
}

Json fbTexts(const QStringList& list) {
    Json out = Json::array();
    for (const QString& text : list) {
        out.push_back(text.toStdString());
    }
    return out;
}

// Leaves the other fields at the struct's defaults: enabled, 10 000 ms, 3 attempts. An empty host
// list is fine and gives a tier without endpoints.
FallbackTier fbBuiltInTier(const char* name, const std::vector<QString>& hosts) {
    FallbackTier tier;
    tier.name = latin1Text(name);
    for (const QString& host : hosts) {
        tier.endpoints << host;
    }
    return tier;
}

}  // namespace

// Starts from the slot key as the name and the struct's defaults, then lets the members present
// overwrite their fields. A wrong kind of "endpoints", "roles", "timeout_ms" or "max_attempts"
// throws, while an "enabled" that is no boolean is ignored and leaves the tier on.
FallbackTier FallbackTier::fromMap(const Json& map, const QString& slotKey) {
    FallbackTier tier;
    const bool lastResort = slotKey == QLatin1String(FallbackConfig::LAST_RESORT);
    tier.name = slotKey;
    if (const Json* v = fbMember(map, "name")) {
        tier.name = endpoint_json::anyText(*v);
    }
    if (const Json* v = fbMember(map, "enabled"); v && v->is_boolean()) {
        tier.enabled = v->get<bool>();
    }
    if (const Json* v = fbMember(map, "endpoints")) {
        tier.endpoints = fbTextList(*v, "endpoints");
    }
    if (const Json* v = fbMember(map, "roles")) {
        if (!v->is_object()) {
            fbMalformed("roles");
        }
        for (const auto& [key, value] : v->items()) {
            tier.roles[QString::fromStdString(key)] = endpoint_json::anyText(value);
        }
    }
    if (const Json* v = fbMember(map, "timeout_ms")) {
        tier.timeoutMs = fbNumber(*v, "timeout_ms");
    }
    // A time below 1 becomes the default, not the smallest allowed: 0 gives 10 000 ms, while 1
    // stays 1 ms.
    if (tier.timeoutMs < 1) {
        tier.timeoutMs = DEFAULT_TIMEOUT_MS;
    }
    // Set before the member is read, so a missing count or one below 1 keeps the slot's own
    // default: 1 for the last resort, 3 for the other slots.
    tier.maxAttempts = lastResort ? FB_LAST_RESORT_ATTEMPTS : FB_TIER_ATTEMPTS;
    if (const Json* v = fbMember(map, "max_attempts")) {
        const qint64 attempts = fbNumber(*v, "max_attempts");
        if (attempts >= 1) {
            // Limited while still 64 bits wide; casting 4294967296 straight to int would leave 0
            // attempts.
            tier.maxAttempts = static_cast<int>(std::min<qint64>(attempts, std::numeric_limits<int>::max()));
        }
    }
    if (const Json* v = fbMember(map, "kind")) {
        tier.kind = endpoint_json::anyText(*v);
    }
    if (const Json* v = fbMember(map, "manifest")) {
        tier.manifest = endpoint_json::anyText(*v);
    }
    if (const Json* v = fbMember(map, "manifest_url")) {
        const QString url = endpoint_json::anyText(*v);
        // An empty address leaves the field unset, unlike "manifest" above, which is kept even
        // when its text is empty.
        if (!url.isEmpty()) {
            tier.manifestUrl = url;
        }
    }
    return tier;
}

// Uses the member names fromMap reads. What is left out here (roles, kind, manifest, address)
// comes back there as the field's empty default.
Json FallbackTier::toMap() const {
    Json map = {{"name", name.toStdString()}, {"enabled", enabled}, {"endpoints", fbTexts(endpoints)}};
    if (!roles.empty()) {
        Json r = Json::object();
        for (const auto& [key, value] : roles) {
            r[key.toStdString()] = value.toStdString();
        }
        map["roles"] = std::move(r);
    }
    map["timeout_ms"] = timeoutMs;
    map["max_attempts"] = maxAttempts;
    if (!kind.isEmpty()) {
        map["kind"] = kind.toStdString();
    }
    if (manifest) {
        map["manifest"] = manifest->toStdString();
    }
    if (manifestUrl) {
        map["manifest_url"] = manifestUrl->toStdString();
    }
    return map;
}

std::optional<FallbackConfig> FallbackConfig::tryParseRemote(const Json& value) {
    try {
        if (!value.is_object()) {
            return std::nullopt;
        }
        FallbackConfig config;
        config.schemaVersion = 1;
        if (const Json* v = fbMember(value, "schema_version")) {
            config.schemaVersion = fbNumber(*v, "schema_version");
        }
        const Json* fallback = fbMember(value, "fallback");
        // A missing version was read as 1 and is refused here with the older ones; the data has to
        // state 2 or more.
        if (config.schemaVersion <= 1 || !fallback || !fallback->is_object()) {
            return std::nullopt;
        }
        if (const Json* v = fbMember(*fallback, "active_order")) {
            config.activeOrder = fbTextList(*v, "active_order");
        }
        // An absent order, an empty one and one whose entries were all empty text mean the
        // standard order. Entries that name no slot stay in the list, and the controller skips
        // them when it runs.
        if (config.activeOrder.isEmpty()) {
            config.activeOrder = {latin1Text(PRIMARY), latin1Text(SECONDARY), latin1Text(LAST_RESORT)};
        }
        // A slot that is missing or no object is just left empty. An object with a malformed
        // member throws out of the lambda instead and costs the whole configuration, the good
        // slots included.
        const auto readSlot = [&](const char* key) -> std::optional<FallbackTier> {
            const Json* v = fbMember(*fallback, key);
            if (!v || !v->is_object()) {
                return std::nullopt;
            }
            return FallbackTier::fromMap(*v, latin1Text(key));
        };
        config.primary = readSlot(PRIMARY);
        config.secondary = readSlot(SECONDARY);
        config.lastResort = readSlot(LAST_RESORT);
        // The version is above 1 by now, so this asks for at least one tier. A disabled tier
        // counts as well.
        if (!config.usable()) {
            return std::nullopt;
        }
        return config;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<FallbackConfig> FallbackConfig::fromJson(const Json& cfg) {
    if (!cfg.is_object()) {
        return std::nullopt;
    }
    const auto version = cfg.find("schema_version");
    // The stored object is flat, with version, order and tiers side by side. It can be passed
    // whole as "fallback", since a "schema_version" inside that member is not looked at; a missing
    // version goes in as null and is refused like version 1.
    return tryParseRemote(Json{{"schema_version", version == cfg.end() ? Json() : *version}, {"fallback", cfg}});
}

FallbackConfig FallbackConfig::builtIn(const Deployment& deployment) {
    FallbackConfig config;
    // The order holds slot keys, not tier names: "primary" leads to the tier named "quorrin".
    // schemaVersion keeps the struct's 2, which usable() needs.
    config.activeOrder = {latin1Text(PRIMARY), latin1Text(SECONDARY), latin1Text(LAST_RESORT)};
    config.primary = fbBuiltInTier("quorrin", deployment.gatewayFallbackPrimaryHosts);
    config.secondary = fbBuiltInTier("belvast", deployment.gatewayFallbackSecondaryHosts);
    // This tier has no hosts to seed from and carries the manifest's address instead. The path
    // constant brings the slash that separates it from the host.
    FallbackTier oss = fbBuiltInTier("oss", {});
    oss.maxAttempts = FB_LAST_RESORT_ATTEMPTS;
    oss.kind = latin1Text(FB_OSS_KIND);
    oss.manifest = latin1Text(FB_OSS_MANIFEST_ID);
    oss.manifestUrl = QStringLiteral("https://") + deployment.gatewayObjectStorageHost + latin1Text(FB_OSS_MANIFEST_PATH);
    config.lastResort = std::move(oss);
    return config;
}

Json FallbackConfig::toJson() const {
    Json json = {{"schema_version", schemaVersion}, {"active_order", fbTexts(activeOrder)}};
    if (primary) {
        json[PRIMARY] = primary->toMap();
    }
    if (secondary) {
        json[SECONDARY] = secondary->toMap();
    }
    if (lastResort) {
        json[LAST_RESORT] = lastResort->toMap();
    }
    return json;
}

// There are two kinds of nothing: a null pointer for an unknown key, and a pointer to an empty
// optional for a known slot without a tier. Test both before reading. The pointer leads into this
// object and must not outlive it.
const std::optional<FallbackTier>* FallbackConfig::slot(const QString& key) const {
    if (key == QLatin1String(PRIMARY)) {
        return &primary;
    }
    if (key == QLatin1String(SECONDARY)) {
        return &secondary;
    }
    if (key == QLatin1String(LAST_RESORT)) {
        return &lastResort;
    }
    return nullptr;
}

// A recorded run that no tier won gives "none" with its attempts, which is different from the
// empty object before any run.
Json FallbackTelemetry::heartbeatFields() const {
    if (!_last) {
        return Json::object();
    }
    return {{"gw_tier", _last->tier.toStdString()}, {"attempt_count", _last->attempts}};
}
