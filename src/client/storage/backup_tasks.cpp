/*
 * Packs the configuration, a database copy and the known profile and script files into one
 * archive, and reads such an archive back into a MigrationData. The blocking steps are plain
 * functions that take their input by value and are handed to runJob; the coroutine restoreTask
 * strings them together. A restore first unpacks and picks the layout: the old one is finished
 * inside that step, the newer one goes on to read the archived database and then copies the files
 * its records name. Failures travel as exceptions, and the database is closed before one is passed
 * on.
 */
#include "storage/backup_tasks.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QSet>

#include <algorithm>
#include <memory>

#include "common/file_ext.h"
#include "common/decode_json_task.h"
#include "storage/old_to_now_task.h"
#include "common/async/worker.h"
#include "storage/zip_archive.h"
#include "database/database.h"

namespace {

// Entry names of the archive.
constexpr auto DATABASE_ENTRY = "database.sqlite";
constexpr auto CONFIG_ENTRY = "config.json";
constexpr auto PROFILES_FOLDER = "profiles";
constexpr auto SCRIPTS_FOLDER = "scripts";
// The key of "config.json" that tells the layout; 0 or absent is the old one.
constexpr auto LAYOUT_VERSION_KEY = "version";

// Deletes the listed files when the job ends, however it ends.
class Leftovers {
public:
    explicit Leftovers(std::vector<QString> paths) : _paths(std::move(paths)) {}
    ~Leftovers() {
        for (const auto& path : _paths) {
            FileSystemEntityExt::safeDelete(path);
        }
    }
    Leftovers(const Leftovers&) = delete;
    Leftovers& operator=(const Leftovers&) = delete;

private:
    std::vector<QString> _paths;
};

// Matches on the bare file name but keeps the subfolder in the entry: with "7.yaml" in `names`,
// the file "a/7.yaml" under the profiles folder becomes "profiles/a/7.yaml". A folder that does
// not exist adds nothing.
void addKnownFiles(std::vector<ZipArchive::Entry>& entries, const QString& folder, const char* prefix, const QSet<QString>& names) {
    if (!QFileInfo(folder).isDir()) {
        return;
    }
    const QDir root(folder);
    // Collected apart from `entries`, so that sorting leaves the entries added earlier in their
    // place.
    std::vector<ZipArchive::Entry> found;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext()) {
        const QString path = it.next();
        if (names.contains(it.fileName())) {
            found.push_back({QString::fromLatin1(prefix) + u'/' + root.relativeFilePath(path), path});
        }
    }
    // The same folders give the same archive, whatever order the file system lists them in.
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    entries.insert(entries.end(), found.begin(), found.end());
}

// A null version counts as absent and gives 0; other values go through record::read.
qint64 versionOf(const Json& config) {
    const auto found = config.find(LAYOUT_VERSION_KEY);
    if (found == config.end() || found->is_null()) {
        return 0;
    }
    return record::read<qint64>(*found);
}

// What the first step of a restore found in the unpacked archive.
struct Unpacked {
    Json configMap;
    std::optional<MigrationData> oldLayout;
    bool hasDatabase = false;
};

Unpacked unpack(RestoreInput input) {
    // A folder left by an interrupted restore must not lend its files to this one.
    FileSystemEntityExt::safeDelete(input.restoreDir, true).orThrow<FileError>();
    ZipArchive::extract(input.archivePath, input.restoreDir);
    const QDir restored(input.restoreDir);
    QFile configFile(restored.filePath(QString::fromLatin1(CONFIG_ENTRY)));
    if (!configFile.exists()) {
        // Checked apart from the open below, so that an archive without the entry is told from a
        // file that cannot be read.
        throw InvalidBackupError("no config.json in the archive");
    }
    if (!configFile.open(QIODevice::ReadOnly)) {
        throw FileError((configFile.fileName() + QStringLiteral(": ") + configFile.errorString()).toStdString());
    }
    Unpacked unpacked;
    unpacked.configMap = decodeJSONText(QString::fromUtf8(configFile.readAll()), JsonKind::object);
    if (versionOf(unpacked.configMap) == 0) {
        // The map is moved into the conversion, so `configMap` holds nothing of use on this path;
        // the caller must look at `oldLayout` first.
        unpacked.oldLayout = oldToNow(OldToNowInput{std::move(unpacked.configMap), input.restoreDir, input.supportDir, input.now, input.newId});
        return unpacked;
    }
    unpacked.hasDatabase = QFileInfo(restored.filePath(QString::fromLatin1(DATABASE_ENTRY))).isFile();
    return unpacked;
}

struct CopyInput {
    QString restoreDir;
    QString supportDir;
    std::vector<QString> relativePaths;
};

// Each relative path is the same under both folders. The answer is always true; a failed copy is
// reported by the exception instead.
bool copyRestoredFiles(CopyInput input) {
    const QDir from(input.restoreDir);
    const QDir to(input.supportDir);
    for (const auto& relative : input.relativePaths) {
        FileExt::safeCopy(from.filePath(relative), to.filePath(relative)).orThrow<FileError>();
    }
    return true;
}

}  // namespace

QString backup(BackupInput input) {
    // Stands before the first write, so both temporary files are deleted even when that write
    // throws. The archive is not in the list, since it has to survive a success.
    Leftovers leftovers({input.configTextPath, input.databaseCopyPath});
    FileExt::safeWriteAsBytes(input.configTextPath, QByteArray::fromStdString(input.configMap.dump())).orThrow<FileError>();
    std::vector<ZipArchive::Entry> entries;
    if (!input.databaseCopyPath.isEmpty() && QFileInfo(input.databaseCopyPath).isFile()) {
        entries.push_back({QString::fromLatin1(DATABASE_ENTRY), input.databaseCopyPath});
    }
    entries.push_back({QString::fromLatin1(CONFIG_ENTRY), input.configTextPath});
    const QSet<QString> names(input.fileNames.begin(), input.fileNames.end());
    addKnownFiles(entries, input.profilesDir, PROFILES_FOLDER, names);
    addKnownFiles(entries, input.scriptsDir, SCRIPTS_FOLDER, names);
    // A failed write may leave a partial archive behind; it is deleted and the original exception
    // goes on to the caller.
    try {
        ZipArchive::write(input.archivePath, entries);
    } catch (...) {
        FileSystemEntityExt::safeDelete(input.archivePath);
        throw;
    }
    return input.archivePath;
}

QCoro::Task<QString> backupTask(BackupInput input) { return runJob(&backup, std::move(input)); }

QCoro::Task<MigrationData> restoreTask(RestoreInput input) {
    // Both folders are copied out before `input` is moved into the job, because the database and
    // the file copies need them later.
    const QString restoreDir = input.restoreDir;
    const QString supportDir = input.supportDir;
    auto unpacking = runJob(&unpack, std::move(input));
    Unpacked unpacked = co_await std::move(unpacking);
    // The conversion has already copied the profile files and written the scripts, so there is
    // nothing left to do.
    if (unpacked.oldLayout) {
        co_return std::move(*unpacked.oldLayout);
    }
    MigrationData data;
    data.configMap = JsonValue{std::move(unpacked.configMap)};
    // Without an archived database the result carries the configuration map alone, and no files
    // are copied.
    if (!unpacked.hasDatabase) {
        co_return data;
    }
    std::unique_ptr<Database> archived = Database::overFile(QDir(restoreDir).filePath(QString::fromLatin1(DATABASE_ENTRY)));
    // C++ allows no co_await inside a catch block, and closing the database needs one. The
    // exception is therefore kept here, the database closed on both paths, and the failure
    // rethrown after that.
    std::exception_ptr failure;
    try {
        data.profiles = co_await archived->profilesDao().all().get();
        data.scripts = co_await archived->scriptsDao().all().get();
        data.rules = co_await archived->rulesDao().allRules().get();
        data.links = co_await archived->rulesDao().allLinks().get();
        CopyInput copy{restoreDir, supportDir, {}};
        for (const auto& profile : data.profiles) {
            // File names follow from the identifiers in the database, not from a listing of the
            // unpacked folder: profile 7 gives "profiles/7.yaml".
            copy.relativePaths.push_back(QStringLiteral("%1/%2.yaml").arg(QString::fromLatin1(PROFILES_FOLDER)).arg(profile.id));
        }
        for (const auto& script : data.scripts) {
            copy.relativePaths.push_back(QStringLiteral("%1/%2.js").arg(QString::fromLatin1(SCRIPTS_FOLDER)).arg(script.id));
        }
        auto copying = runJob(&copyRestoredFiles, std::move(copy));
        co_await std::move(copying);
    } catch (...) {
        failure = std::current_exception();
    }
    auto closing = archived->close();
    co_await std::move(closing);
    if (failure) {
        std::rethrow_exception(failure);
    }
    co_return data;
}
