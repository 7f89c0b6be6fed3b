#include "storage/migration.h"

#include <exception>

#include "common/async/run_on_worker.h"
#include "storage/preferences.h"

namespace {

// Marks a configuration of the old layout that the current reader cannot take.
constexpr auto OLD_LAYOUT_MARK = "proxiesStyle";
// The old layout kept the core patch apart; it becomes this key before the conversion.
constexpr auto PATCH_KEY = "patchClashConfig";

class MigrationFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace

Migration::Migration(Preferences& preferences, OldToNow oldToNow) : _preferences(preferences), _oldToNow(std::move(oldToNow)) {}

QCoro::Task<Migration::Outcome> Migration::migrationIfNeeded(std::optional<Json> configMap, Handler handler) {
    // The awaited value is taken into a named variable first: GCC 12 miscompiles a co_await
    // inside a braced initialiser.
    Outcome outcome;
    try {
        Config config = co_await run(std::move(configMap), std::move(handler));
        outcome.config = std::move(config);
    } catch (const std::exception& e) {
        outcome.error = QString::fromUtf8(e.what());
    }
    co_return outcome;
}

QCoro::Task<Config> Migration::run(std::optional<Json> configMap, Handler handler) {
    Preferences& preferences = _preferences;  // outlives every start-up task
    int version = preferences.getVersion();
    _lastVersion = version;
    if (version == CURRENT_VERSION) {
        try {
            co_return Config::realFromJson(configMap);
        } catch (const RecordError&) {
            const bool oldLayout = configMap && configMap->is_object() && configMap->contains(OLD_LAYOUT_MARK) &&
                                   !(*configMap)[OLD_LAYOUT_MARK].is_null();
            if (!oldLayout) {
                throw MigrationFailure(DAMAGED_DATA);
            }
        }
        version = 0;
        _lastVersion = version;
    }
    MigrationData data;
    if (configMap) {
        data.configMap = JsonValue{*configMap};
    }
    if (version == 0 && configMap) {
        Json map = std::move(*configMap);
        if (auto patch = preferences.getClashConfigMap()) {
            map[PATCH_KEY] = std::move(*patch);
            preferences.clearClashConfig();
        }
        // Built outside the co_await expression: GCC 12 mishandles capturing lambdas inside one.
        auto convert = [oldToNow = _oldToNow, map = std::move(map)]() mutable { return oldToNow(std::move(map)); };
        data = co_await runOnWorker(std::move(convert));
    }
    Config config = co_await handler(std::move(data));
    preferences.setVersion();
    co_return config;
}
