#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <map>
#include <string>
#include <vector>

#include "app/app_context.h"
#include "storage/app_path.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "controller/backup_controller_ext.h"
#include "controller/database_record_source.h"
#include "database/database.h"
#include "l10n/app_localizations.h"
#include "models/config.h"
#include "providers/config_cells.h"
#include "providers/container.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/test_zip.h"

// One installation of the client for the backup tests: a test application of its own (its
// support folder with real preferences, secure store and database file), settings cells, and
// the backup operations over them.
class BackupWorld {
public:
    BackupWorld(Clock& clock, CoreController& core, const Config& config)
        : container(buildConfigOverrides(config)),
          app(BackupControllerExt::Services{clock, paths, preferences, database, core, container, texts, records, [this] { return ++lastId; }}) {
        QDir().mkpath(paths.homeDirPath());
        preferences.open();
        preferences.setVersion();
        // The settings cells live while the configuration is watched, as the application's
        // lifecycle manager watches it to save it.
        configWatch = container.watch(configProvider, [] {});
    }

    QString home(const QString& relative = {}) const { return QDir(paths.homeDirPath()).filePath(relative); }

    void writeFile(const QString& relative, const QByteArray& bytes) const {
        const QString path = home(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
    }
    QByteArray readFile(const QString& relative) const {
        QFile file(home(relative));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    bool exists(const QString& relative) const { return QFileInfo::exists(home(relative)); }

    // Everything the database holds, read through the access objects.
    struct Rows {
        std::vector<Profile> profiles;
        std::vector<Script> scripts;
        std::vector<Rule> rules;
        std::vector<ProfileRuleLink> links;
        bool operator==(const Rows&) const = default;
    };
    Rows rows() {
        Rows out;
        out.profiles = *runTask(database.profilesDao().all().get());
        out.scripts = *runTask(database.scriptsDao().all().get());
        out.rules = *runTask(database.rulesDao().allRules().get());
        out.links = *runTask(database.rulesDao().allLinks().get());
        return out;
    }

    Config config() { return container.read(configProvider); }

    TestApp installation;
    qint64 lastId = 9000000000000000000;
    AppPath& paths = installation.context().paths();
    Preferences& preferences = installation.context().preferences();
    Database& database = installation.context().database();
    AppLocalizations& texts = installation.context().localizations();
    DatabaseRecordSource& records = installation.context().records();
    ProviderContainer container;
    BackupControllerExt app;
    Subscription configWatch;
};
