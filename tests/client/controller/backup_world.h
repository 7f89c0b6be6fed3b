#pragma once

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <archive.h>
#include <archive_entry.h>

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

// A zip archive entry the tests write themselves (hostile ones included).
struct TestZipEntry {
    std::string name;
    std::string bytes;
    std::string symlinkTarget;  // a symbolic-link entry when set
    std::string hardlinkTarget;  // a hard-link entry when set
};

inline void writeTestZip(const QString& path, const std::vector<TestZipEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    archive_write_open_filename(a, QFile::encodeName(path).constData());
    for (const auto& entry : entries) {
        archive_entry* header = archive_entry_new();
        archive_entry_set_pathname(header, entry.name.c_str());
        archive_entry_set_perm(header, 0644);
        if (!entry.symlinkTarget.empty()) {
            archive_entry_set_filetype(header, AE_IFLNK);
            archive_entry_set_symlink(header, entry.symlinkTarget.c_str());
            archive_entry_set_size(header, 0);
        } else if (!entry.hardlinkTarget.empty()) {
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_hardlink(header, entry.hardlinkTarget.c_str());
            archive_entry_set_size(header, 0);
        } else {
            archive_entry_set_filetype(header, AE_IFREG);
            archive_entry_set_size(header, static_cast<la_int64_t>(entry.bytes.size()));
        }
        archive_write_header(a, header);
        if (!entry.bytes.empty()) {
            archive_write_data(a, entry.bytes.data(), entry.bytes.size());
        }
        archive_entry_free(header);
    }
    archive_write_close(a);
    archive_write_free(a);
}

// The entries of a zip archive in order, name to content.
inline std::vector<std::pair<std::string, std::string>> readTestZip(const QString& path) {
    std::vector<std::pair<std::string, std::string>> entries;
    archive* a = archive_read_new();
    archive_read_support_format_zip(a);
    if (archive_read_open_filename(a, QFile::encodeName(path).constData(), 10240) == ARCHIVE_OK) {
        archive_entry* header = nullptr;
        while (archive_read_next_header(a, &header) == ARCHIVE_OK) {
            std::string content;
            char buffer[8192];
            la_ssize_t n = 0;
            while ((n = archive_read_data(a, buffer, sizeof buffer)) > 0) {
                content.append(buffer, static_cast<std::size_t>(n));
            }
            entries.emplace_back(archive_entry_pathname(header), std::move(content));
        }
    }
    archive_read_free(a);
    return entries;
}
