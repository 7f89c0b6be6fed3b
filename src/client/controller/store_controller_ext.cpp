/*
 * Saves the configuration after a quiet spell and wipes the local data before ending the client.
 * The two jobs meet in `_cleared`: the wipe raises it, and both the scheduling and the save itself
 * check it. A failing wipe leaves the flag raised.
 */
#include "controller/store_controller_ext.h"

#include <QtCore/QDirIterator>
#include <QtCore/QFile>

#include <stdexcept>
#include <utility>
#include <vector>

#include "storage/app_path.h"
#include "common/async/detached.h"
#include "common/debouncer.h"
#include "common/log_sink.h"
#include "controller/system_controller_ext.h"
#include "storage/preferences.h"
#include "core/core_controller.h"
#include "database/database.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// Turns the false result into an exception, so a failed clear stops the wipe like its other
// failures.
void clearPreferencesOrThrow(Preferences& preferences) {
    if (!preferences.clearPreferences()) {
        throw std::runtime_error("the preferences could not be cleared");
    }
}

}  // namespace

StoreControllerExt::StoreControllerExt(Services services, ClientExit& exit)
    : _s(std::move(services)), _exit(exit) {}

void StoreControllerExt::savePreferencesDebounce() {
    if (_cleared) {
        return;
    }
    // The configuration is read when the delay has passed, not here, so a burst of changes ends in
    // one save of the latest state.
    _s.debouncer.call(FunctionTag::savePreferences, [this] { detached(savePreferences()); });
}

QCoro::Task<void> StoreControllerExt::savePreferences() {
    if (_cleared) {
        co_return;
    }
    co_await _s.preferences.saveConfig(_s.state.read(configProvider));
}

QCoro::Task<void> StoreControllerExt::handleClear() {
    // Raised before the first suspension, so no save can slip in while the wipe waits.
    _cleared = true;
    _s.debouncer.cancel(FunctionTag::savePreferences);
    clearPreferencesOrThrow(_s.preferences);
    _s.log.info(QStringLiteral("clear preferences"));

    // Closed before the removal, as Windows can refuse to delete a file that is still open.
    co_await _s.database.close();
    const QString databasePath = _s.paths.databasePath();
    if (QFile::exists(databasePath) && !QFile::remove(databasePath)) {
        throw std::runtime_error("the database file could not be deleted");
    }

    // The paths are collected first so that the iterator doesn't walk a tree that is being
    // deleted.
    std::vector<QString> entries;
    QDirIterator it(_s.paths.profilesPath(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        entries.push_back(it.next());
    }
    for (const QString& entry : entries) {
        const QString error = co_await _s.core.deleteFile(entry);
        if (!error.isEmpty()) {
            throw std::runtime_error(error.toStdString());
        }
    }

    // Other code may run during the awaits above; this second pass removes preferences written in
    // the meantime.
    clearPreferencesOrThrow(_s.preferences);
    co_await _exit.handleExit(false);
}
