// FallbackStore: the fallback's preferences.
#include "gateway/fallback_config.h"

#include <cstdlib>

#include "common/clock.h"
#include "common/json_parse.h"
#include "common/qt_text.h"
#include "storage/preferences.h"

void FallbackStore::save(const char* key, const Json& value) {
    try {
        // Nothing is written when the result of open() tests true. loadFreshConfig does not look
        // at that result and goes on to read.
        if (_preferences.open()) {
            return;
        }
        _preferences.setString(latin1Text(key), QString::fromStdString(value.dump()));
    } catch (...) {
        // A lost record only costs the next run its cache.
    }
}

void FallbackStore::saveConfig(const FallbackConfig& config) {
    // The time is stored beside the configuration, not in it: loadFreshConfig judges the age by
    // "at" and hands "cfg" alone to fromJson.
    save(CONFIG_KEY, {{"cfg", config.toJson()}, {"at", _clock.nowMs()}});
}

std::optional<FallbackConfig> FallbackStore::loadFreshConfig() {
    try {
        _preferences.open();
        const QString stored = _preferences.getString(latin1Text(CONFIG_KEY)).value_or(QString());
        if (stored.isEmpty()) {
            return std::nullopt;
        }
        const Json value = parseJson(stored.toStdString());
        if (!value.is_object()) {
            return std::nullopt;
        }
        // An "at" that is not an integer never ages.
        if (const auto at = value.find("at"); at != value.end() && at->is_number_integer()) {
            // The distance counts in both directions, so a stamp more than seven days ahead, left
            // by a clock since set back, is refused too. An age of exactly 604 800 000 ms still
            // passes.
            if (std::llabs(_clock.nowMs() - at->get<qint64>()) > CONFIG_MAX_AGE_MS) {
                return std::nullopt;
            }
        }
        const auto cfg = value.find("cfg");
        return cfg == value.end() ? std::nullopt : FallbackConfig::fromJson(*cfg);
    } catch (...) {
        return std::nullopt;
    }
}

void FallbackStore::saveLastGood(const QString& tierName) {
    // Stores the tier's name, such as "quorrin", when given an outcome's tier, not the slot key.
    save(LAST_GOOD_KEY, {{"tier", tierName.toStdString()}, {"at", _clock.nowMs()}});
}

void FallbackStore::saveOssManifest(qint64 version) { save(OSS_MANIFEST_KEY, {{"version", version}, {"at", _clock.nowMs()}}); }
