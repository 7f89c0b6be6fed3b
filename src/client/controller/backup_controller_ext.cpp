// BackupControllerExt: backup, restore and the clean-up of unused files.

#include "controller/backup_controller_ext.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <exception>
#include <stdexcept>

#include "storage/app_path.h"
#include "common/file_ext.h"
#include "storage/preferences.h"
#include "storage/backup_tasks.h"
#include "config/shaking_profile_task.h"
#include "common/log_sink.h"
#include "core/core_controller.h"
#include "database/database.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "providers/config_cells.h"
#include "providers/container.h"

namespace {

// The key "config.json" adds to the configuration: the stored layout version.
constexpr auto LAYOUT_VERSION_KEY = "version";
// The archived WebDAV settings lose this key: a backup file must not carry the password.
constexpr auto PASSWORD_KEY = "password";

// A failure whose text the screens show as it stands.
class ControllerError : public std::runtime_error {
public:
    // The text is kept as UTF-8 bytes, because std::runtime_error cannot hold a QString.
    explicit ControllerError(const QString& text) : std::runtime_error(text.toStdString()) {}
};

}  // namespace

BackupControllerExt::BackupControllerExt(Services services)
    : _clock(services.clock),
      _paths(services.paths),
      _preferences(services.preferences),
      _database(services.database),
      _core(services.core),
      _container(services.container),
      _texts(services.texts),
      _records(services.records),
      _newId(std::move(services.newId)),
      _log(services.log) {}

// restoreUnpacked and shakingStore hold their own pointer to this flag, so after their worker job
// ends they can still read it once the object is gone, and return before using a member.
BackupControllerExt::~BackupControllerExt() { *_alive = false; }

// The records and settings are gathered here first, then the database is copied, and only then
// does backupTask get the finished input. It works from those values and paths, not from this
// object's members.
QCoro::Task<QString> BackupControllerExt::backup() {
    const std::vector<Profile> profiles = co_await _records.profiles();
    const std::vector<Script> scripts = co_await _records.scripts();
    BackupInput input;
    for (const auto& profile : profiles) {
        input.fileNames.push_back(ProfileExtension::fileName(profile));
    }
    for (const auto& script : scripts) {
        input.fileNames.push_back(ScriptExt::fileName(script));
    }
    input.configMap = _container.read(configProvider).toJson();
    // Settings without WebDAV have no object here, and only an object can lose a key. The erase
    // works on the map built for the archive, so the settings cell keeps its password.
    if (auto dav = input.configMap.find("davProps"); dav != input.configMap.end() && dav->is_object()) {
        dav->erase(PASSWORD_KEY);
    }
    input.configMap[LAYOUT_VERSION_KEY] = _preferences.getVersion();
    input.profilesDir = _paths.profilesPath();
    input.scriptsDir = _paths.scriptsDirPath();
    input.archivePath = _paths.tempFilePath();
    input.configTextPath = _paths.tempFilePath();
    input.databaseCopyPath = _paths.tempFilePath();

    // The live database runs in WAL mode: its file alone may miss committed rows, so the copy is
    // a consistent snapshot made by the database itself.
    std::exception_ptr failure;
    try {
        // VACUUM INTO accepts a target that is missing or empty and refuses one with content, so a
        // newly created empty file can be claimed first.
        if (auto made = FileExt::createExclusive(input.databaseCopyPath); !made) {
            throw ControllerError(made.error());
        }
        // The path is captured by value because the lambda goes to the database and cannot rely on
        // input. It is bound as a parameter, so a quote in a folder name needs no escaping.
        auto snapshot = [path = input.databaseCopyPath.toStdString()](Connection& connection) {
            connection.execute(SqlStatement{"VACUUM INTO ?", {path}});
        };
        auto copying = _database.run(std::move(snapshot));
        co_await std::move(copying);
    } catch (...) {
        failure = std::current_exception();
    }
    // The kept exception is rethrown only after the copy is deleted, so a failed snapshot leaves
    // no partial database behind and backupTask does not run.
    if (failure) {
        FileSystemEntityExt::safeDelete(input.databaseCopyPath);
        std::rethrow_exception(failure);
    }
    auto writing = backupTask(std::move(input));
    co_return co_await std::move(writing);
}

QCoro::Task<void> BackupControllerExt::restore(RestoreOption option) {
    // Taken before the first suspension, so the deletion at the end uses a local and not a member.
    const QString restoreDir = _paths.restoreDirPath();
    std::exception_ptr failure;
    try {
        co_await restoreUnpacked(option);
    } catch (const InvalidBackupError&) {
        // Only this error is replaced by a localised text; other exceptions reach the caller
        // unchanged.
        failure = std::make_exception_ptr(ControllerError(_texts.invalidBackupFile()));
    } catch (...) {
        failure = std::current_exception();
    }
    FileSystemEntityExt::safeDelete(restoreDir, true);
    if (failure) {
        std::rethrow_exception(failure);
    }
}

QCoro::Task<void> BackupControllerExt::restoreUnpacked(RestoreOption option) {
    // The strategy comes from the settings in force now, not from the archive, and is read before
    // those settings can be overwritten below.
    const bool isOverride = _container.read(appSettingProvider).restoreStrategy == RestoreStrategy::override;
    RestoreInput input{_paths.backupFilePath(), _paths.restoreDirPath(), _paths.homeDirPath(), _clock.now(), _newId};
    const auto alive = _alive;
    auto reading = restoreTask(std::move(input));
    MigrationData data = co_await std::move(reading);
    // This ends without an error and before anything is stored; restore() then still deletes the
    // folder.
    if (!*alive) {
        co_return;
    }
    // Without the unpacked folder the restore stops here, before the database is touched.
    if (!QFileInfo(_paths.restoreDirPath()).isDir()) {
        throw ControllerError(_texts.restoreException());
    }
    // The rows are stored before any settings cell is written, so a database error leaves the
    // settings as they were. It also means the restored current profile id is set after its row
    // has been stored.
    auto storing = _database.restore(std::move(data.profiles), std::move(data.scripts), std::move(data.rules),
                                     std::move(data.links), isOverride);
    co_await std::move(storing);
    if (option == RestoreOption::onlyProfiles || !data.configMap) {
        co_return;
    }
    // The whole configuration is decoded before the first cell is written, so one that cannot be
    // decoded changes no setting.
    Config config = Config::fromJson(data.configMap->value);
    // Archives written by backup() arrive with an empty password, since the key was erased there.
    // If the archive has no WebDAV settings, this block is skipped and the cell below is set to
    // none.
    if (config.davProps && config.davProps->password.isEmpty()) {
        // The held password goes only to the server it was saved for; an archive's own password
        // is kept, and saved for its own server.
        const auto held = _container.read(davSettingProvider);
        if (held && !held->password.isEmpty()) {
            if (held->server() == config.davProps->server()) {
                config.davProps->password = held->password;
            } else {
                if (_log) {
                    _log->warning(QStringLiteral("restore: the WebDAV settings name another server; the stored password is dropped"));
                }
            }
        }
    }
    // The coroutine does not suspend between these writes. A new settings group in Config needs
    // its own line here, or a full restore leaves the old value in its cell.
    _container.notifier(patchClashConfigProvider).setValue(config.patchClashConfig);
    _container.notifier(appSettingProvider).setValue(config.appSettingProps);
    _container.notifier(currentProfileIdProvider).setValue(config.currentProfileId);
    _container.notifier(davSettingProvider).setValue(config.davProps);
    _container.notifier(themeSettingProvider).setValue(config.themeProps);
    _container.notifier(windowSettingProvider).setValue(config.windowProps);
    _container.notifier(vpnSettingProvider).setValue(config.vpnProps);
    _container.notifier(proxiesStyleSettingProvider).setValue(config.proxiesStyleProps);
    _container.notifier(overrideDnsProvider).setValue(config.overrideDns);
    _container.notifier(networkSettingProvider).setValue(config.networkProps);
    _container.notifier(hotKeyActionsProvider).setValue(config.hotKeyActions);
}

// Collects the ids that own files, lets a worker job list the paths to remove, and has the core
// delete them. The ids must come from both record kinds, because a file whose owner is not passed
// on counts as unused.
QCoro::Task<void> BackupControllerExt::shakingStore() {
    const std::vector<Profile> profiles = co_await _records.profiles();
    const std::vector<Script> scripts = co_await _records.scripts();
    ShakingInput input{_paths.profilesPath(), _paths.scriptsDirPath(), {}, {}};
    for (const auto& profile : profiles) {
        input.profileIds.push_back(profile.id);
    }
    for (const auto& script : scripts) {
        input.scriptIds.push_back(script.id);
    }
    const auto alive = _alive;
    auto listing = shakingProfileTask(std::move(input));
    const std::vector<QString> paths = co_await std::move(listing);
    // The deletions below go through the core reference, which must not be used once this object
    // is gone.
    if (!*alive) {
        co_return;
    }
    // All deletions are asked for at once; the first refusal is the operation's failure.
    std::vector<QCoro::Task<QString>> deletions;
    deletions.reserve(paths.size());
    for (const auto& path : paths) {
        deletions.push_back(_core.deleteFile(path));
    }
    QString firstRefusal;
    // An empty reply means success. Each reply is awaited even after a refusal, so the deletions
    // have finished before the error is thrown. First means list order, not arrival order: the
    // replies "", "busy", "denied" throw "busy".
    for (auto& deletion : deletions) {
        const QString reply = co_await std::move(deletion);
        if (firstRefusal.isEmpty() && !reply.isEmpty()) {
            firstRefusal = reply;
        }
    }
    if (!firstRefusal.isEmpty()) {
        throw ControllerError(firstRefusal);
    }
}
