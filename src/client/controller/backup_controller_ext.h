#pragma once

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <vector>

#include <qcoro/qcorotask.h>

#include "enum/profile_enums.h"
#include "models/profile.h"
#include "models/script.h"

class AppLocalizations;
class AppPath;
class Clock;
class CoreController;
class LogSink;
class Database;
class Preferences;
class ProviderContainer;

// The backup operations of the application controller: a backup archive of the settings, the
// database and the profile and script files, its restore, and the clean-up of files no record
// owns. On the event loop; heavy work on background jobs.
class BackupControllerExt {
public:
    // The profiles and scripts the user holds, as their state cells know them.
    class RecordSource {
    public:
        virtual ~RecordSource() = default;
        // The profiles in list order; fails with the store's error.
        virtual QCoro::Task<std::vector<Profile>> profiles() = 0;
        virtual QCoro::Task<std::vector<Script>> scripts() = 0;
    };

    struct Services {
        Clock& clock;
        AppPath& paths;
        Preferences& preferences;
        Database& database;
        CoreController& core;
        ProviderContainer& container;
        AppLocalizations& texts;
        RecordSource& records;
        // A new 64-bit identifier per call (the process's Snowflake).
        std::function<qint64()> newId;
        // Where a restore's warnings go; none keeps them quiet.
        LogSink* log = nullptr;
    };

    explicit BackupControllerExt(Services services);
    ~BackupControllerExt();
    BackupControllerExt(const BackupControllerExt&) = delete;
    BackupControllerExt& operator=(const BackupControllerExt&) = delete;

    // Writes a backup archive of the settings, the database and the known profile and script
    // files to a new temporary file and answers its path. The archived "davProps" carry no
    // password. Fails with the archive's or a file's error; no archive is left then.
    QCoro::Task<QString> backup();
    // Restores "backup.zip" of the support folder: the database rows (profiles replaced or
    // merged by the restore strategy; scripts, rules and links exactly the archive's), the
    // profile and script files, and with `all` every settings cell. The restored WebDAV settings
    // keep a password of their own; without one they get the held password only when they name
    // the server it was saved for (scheme, host, port and account), else none. Fails with the archive reader's error, "Invalid backup file", the
    // decoder's or the database's error; the folder "restore" is gone afterwards either way.
    QCoro::Task<void> restore(RestoreOption option);
    // Asks the core to delete every file of the profiles, providers and scripts folders that no
    // profile or script owns; fails with the first non-empty reply of the core.
    QCoro::Task<void> shakingStore();

private:
    QCoro::Task<void> restoreUnpacked(RestoreOption option);

    Clock& _clock;
    AppPath& _paths;
    Preferences& _preferences;
    Database& _database;
    CoreController& _core;
    ProviderContainer& _container;
    AppLocalizations& _texts;
    RecordSource& _records;
    std::function<qint64()> _newId;
    LogSink* _log;
    // False once destroyed: a worker job that resumes later must not touch us.
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};
