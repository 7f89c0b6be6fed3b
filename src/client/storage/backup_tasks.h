#pragma once

#include <QtCore/QString>

#include <functional>
#include <stdexcept>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "models/migration_data.h"

// The archive jobs of backup and restore. Each receives every path it needs; none touches the
// live database or a state cell.

struct BackupInput {
    // Written as "config.json".
    Json configMap;
    // The file names of the known profiles ("<id>.yaml") and scripts ("<id>.js").
    std::vector<QString> fileNames;
    // A consistent copy of the live database, taken by the caller; archived as
    // "database.sqlite" when it exists, deleted afterwards in any case.
    QString databaseCopyPath;
    QString profilesDir;
    QString scriptsDir;
    // Where the archive is written, and the temporary file of the configuration text (deleted
    // afterwards in any case).
    QString archivePath;
    QString configTextPath;
};

// Writes the archive: "database.sqlite", "config.json", then every file of the profiles and
// scripts folders (at any depth, links followed) whose name is in the list, under "profiles/"
// or "scripts/" and its relative path. Answers the archive's path; on failure no archive is
// left. Fails with ArchiveError or FileError.
QString backup(BackupInput input);
QCoro::Task<QString> backupTask(BackupInput input);

struct RestoreInput {
    // "backup.zip" of the support folder.
    QString archivePath;
    // The folder "restore" it is unpacked into; the caller deletes it afterwards.
    QString restoreDir;
    // The support folder: profile and script files are copied under it.
    QString supportDir;
    // For an archive of the old layout (see oldToNow).
    WallTime now{};
    std::function<qint64()> newId;
};

// Reads the archive back: unpacked into `restoreDir` (see ZipArchive::extract); "config.json"
// decoded as a JSON object. Its "version" (0 when absent) picks the layout: 0 is the old one,
// converted by oldToNow from `restoreDir` into `supportDir`; otherwise the archived database,
// when there is one, is read whole and its profile and script files are copied under
// `supportDir` (a missing file is not copied, an existing one replaced).
//
// Fails with the archive reader's error (ArchiveError), InvalidBackupError without
// "config.json", the decoder's error for a "config.json" that is no JSON object, and the
// database's error for an unreadable archived database. The decoding and file work run on
// workers; the archived database is read on its own worker.
QCoro::Task<MigrationData> restoreTask(RestoreInput input);

class InvalidBackupError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
