#pragma once

#include <QtCore/QString>

#include <functional>
#include <mutex>

class Folders;

// The one place that names the client's folders and files; the names below are the client's
// on-disk layout. Answers at once and creates nothing, except the private temporary folder
// that tempFilePath makes once per process. Safe to call from any thread.
class AppPath {
public:
    // `freshId` gives a new identifier on every call (Utils::id): the suffix of temporary names.
    AppPath(const Folders& folders, std::function<QString()> freshId);
    // Removes the private temporary folder with whatever is left in it.
    ~AppPath();
    AppPath(const AppPath&) = delete;
    AppPath& operator=(const AppPath&) = delete;

    // The support folder (also called the home folder).
    QString homeDirPath() const;
    QString databasePath() const;
    QString configFilePath() const;
    QString profilesPath() const;
    // `id` is the decimal text of a profile's identifier.
    QString getProfilePath(const QString& id) const;
    QString getProvidersRootPath() const;
    QString getProvidersDirPath(const QString& id) const;
    QString scriptsDirPath() const;
    QString getScriptPath(const QString& id) const;
    QString backupFilePath() const;
    QString restoreDirPath() const;
    QString lockFilePath() const;
    QString sharedPreferencesPath() const;
    // The "logs" folder of the logger.
    QString logsDirPath() const;
    // A new name on every call: "temp" and a fresh identifier, in a folder of mode 0700 that
    // only this process uses. Create the file with FileExt::createExclusive.
    QString tempFilePath();
    QString downloadDirPath() const;

    QString executableDirPath() const;
    QString executableExtension() const;
    // The proxy core beside the client executable.
    QString corePath() const;
    // The privileged helper service beside the client executable.
    QString helperPath() const;

private:
    QString privateTemporaryFolder();

    const Folders& _folders;
    std::function<QString()> _freshId;
    std::once_flag _temporaryMade;
    QString _temporary;
    bool _ownsTemporary = false;
};
