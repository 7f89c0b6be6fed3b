#pragma once

#include <QtCore/QString>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/json_value.h"
#include "models/config.h"
#include "models/migration_data.h"

class Preferences;

// Turns the data of the old storage layout into the current one once, and otherwise decodes the
// stored configuration. Runs on the event loop; the old-to-new conversion runs on a worker.
class Migration {
public:
    static constexpr int CURRENT_VERSION = 1;
    // The failure text of a current-layout configuration that cannot be read.
    static constexpr auto DAMAGED_DATA = "Local data is damaged. A reset is required to fix this issue.";

    // Converts an old-layout configuration map (profiles, scripts and rules with new
    // identifiers, files copied); runs on a worker and may throw to fail the migration.
    using OldToNow = std::function<MigrationData(Json configMap)>;
    // Takes the migrated data into use (database restore, configuration saved) and answers the
    // configuration to start with; a failure fails the migration.
    using Handler = std::function<QCoro::Task<Config>(MigrationData)>;

    // The configuration to start with, or the failure that ends the start-up.
    struct Outcome {
        std::optional<Config> config;
        QString error;
        bool ok() const { return config.has_value(); }
    };

    Migration(Preferences& preferences, OldToNow oldToNow);

    // `configMap` is what Preferences::getConfigMap answered.
    QCoro::Task<Outcome> migrationIfNeeded(std::optional<Json> configMap, Handler handler);

    // The stored version read by the last migration; none before the first.
    std::optional<int> lastVersion() const { return _lastVersion; }

private:
    QCoro::Task<Config> run(std::optional<Json> configMap, Handler handler);

    Preferences& _preferences;
    OldToNow _oldToNow;
    std::optional<int> _lastVersion;
};
