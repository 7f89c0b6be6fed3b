#pragma once

#include <QtCore/QString>

#include <functional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/json_value.h"
#include "models/migration_data.h"

// The conversion of the old storage layout's configuration map into the current records.
struct OldToNowInput {
    Json configMap;
    // Where the old profile files lie, as "profiles/<old id>.yaml".
    QString sourceDir;
    // The support folder: new profile files and script files are written under it.
    QString targetDir;
    // The last-update time of the converted scripts.
    WallTime now{};
    // A new 64-bit identifier per call (the process's Snowflake: safe from any thread).
    std::function<qint64()> newId;
};

// Converts the map: settings keys moved to their current names ("davProps", "appSettingProps"
// with "restoreStrategy", "proxiesStyleProps", the access-control switch), one new identifier
// per old text identifier, scripts written to their files, global rules linked to every
// profile, each profile's added and disabled rules linked to it, profile files copied to their
// new names, and "currentProfileId" mapped (null when unknown).
//
// Entries lacking a required text are skipped (a script without "id", "content" or "label", a
// profile without a text "id"); a rule "id" that is not a text, an entry that does not read as
// its record, or a file that cannot be written fails with the error. An old identifier that
// could leave the folder (empty, ".", "..", holding "/" or "\") names no file. Runs where it is
// called; touches files only under `targetDir`.
MigrationData oldToNow(OldToNowInput input);

// The conversion on a worker.
QCoro::Task<MigrationData> oldToNowTask(OldToNowInput input);

// The conversion as the start-up migration runs it: both folders are the support folder, the
// time and identifiers come from the process's clock and generator.
std::function<MigrationData(Json)> oldToNowOfFolder(QString supportDir, Clock& clock, std::function<qint64()> newId);
