#include "storage/app_path.h"

#include <QtCore/QDir>
#include <QtCore/QFile>

#include <cstdlib>

#include "platform/folders.h"

namespace {

// The preferences store's own file name; the store is ours, so is its name.
constexpr auto PREFERENCES_FILE = "preferences.json";
// mkdtemp template of the per-process temporary folder.
constexpr auto TEMPORARY_TEMPLATE = "VemraClient-XXXXXX";

QString join(const QString& folder, const QString& name) { return folder + QDir::separator() + name; }

}  // namespace

AppPath::AppPath(const Folders& folders, std::function<QString()> freshId)
    : _folders(folders), _freshId(std::move(freshId)) {}

AppPath::~AppPath() {
    if (_ownsTemporary) {
        QDir(_temporary).removeRecursively();
    }
}

QString AppPath::homeDirPath() const { return _folders.supportFolder(); }

QString AppPath::databasePath() const { return join(homeDirPath(), QStringLiteral("database.sqlite")); }

QString AppPath::configFilePath() const { return join(homeDirPath(), QStringLiteral("config.yaml")); }

QString AppPath::profilesPath() const { return join(homeDirPath(), QStringLiteral("profiles")); }

QString AppPath::getProfilePath(const QString& id) const { return join(profilesPath(), id + QStringLiteral(".yaml")); }

QString AppPath::getProvidersRootPath() const { return join(profilesPath(), QStringLiteral("providers")); }

QString AppPath::getProvidersDirPath(const QString& id) const { return join(getProvidersRootPath(), id); }

QString AppPath::scriptsDirPath() const { return join(homeDirPath(), QStringLiteral("scripts")); }

QString AppPath::getScriptPath(const QString& id) const { return join(scriptsDirPath(), id + QStringLiteral(".js")); }

QString AppPath::backupFilePath() const { return join(homeDirPath(), QStringLiteral("backup.zip")); }

QString AppPath::restoreDirPath() const { return join(homeDirPath(), QStringLiteral("restore")); }

QString AppPath::lockFilePath() const { return join(homeDirPath(), QStringLiteral("VemraClient.lock")); }

QString AppPath::sharedPreferencesPath() const { return join(homeDirPath(), QString::fromLatin1(PREFERENCES_FILE)); }

QString AppPath::logsDirPath() const { return join(homeDirPath(), QStringLiteral("logs")); }

QString AppPath::tempFilePath() { return join(privateTemporaryFolder(), QStringLiteral("temp") + _freshId()); }

QString AppPath::downloadDirPath() const { return _folders.downloadsFolder(); }

QString AppPath::executableDirPath() const { return _folders.executableFolder(); }

QString AppPath::executableExtension() const { return _folders.executableExtension(); }

QString AppPath::corePath() const {
    return join(executableDirPath(), QStringLiteral("VemraClientCore") + executableExtension());
}

QString AppPath::helperPath() const {
    return join(executableDirPath(), QStringLiteral("VemraClientHelperService") + executableExtension());
}

// Guessable names in the shared temporary folder invite a planted link; a folder that
// mkdtemp makes (mode 0700, unpredictable name) is ours alone. Should it fail, the shared
// folder is used, and the exclusive creation of each file still refuses a planted entry.
QString AppPath::privateTemporaryFolder() {
    std::call_once(_temporaryMade, [this] {
        const QString base = _folders.temporaryFolder();
        QDir().mkpath(base);
        QByteArray pattern = QFile::encodeName(join(base, QString::fromLatin1(TEMPORARY_TEMPLATE)));
        if (::mkdtemp(pattern.data()) != nullptr) {
            _temporary = QFile::decodeName(pattern);
            _ownsTemporary = true;
        } else {
            _temporary = base;
        }
    });
    return _temporary;
}
