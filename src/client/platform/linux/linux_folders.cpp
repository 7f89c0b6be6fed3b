/*
 * Works out the application's data, temporary, downloads and executable folders once, at
 * construction, as absolute, normalised paths that the getters then return unchanged.
 */
#include "platform/linux/linux_folders.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QStandardPaths>

namespace {

QString cleanAbsolute(const QString& path) { return QDir::cleanPath(QDir(path).absolutePath()); }

}  // namespace

LinuxFolders::LinuxFolders()
    : _support(cleanAbsolute(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))),
      _temporary(cleanAbsolute(QDir::tempPath())),
      _executable(cleanAbsolute(QCoreApplication::applicationDirPath())) {
    // An empty answer is replaced by the home folder before cleanAbsolute sees it, because QDir
    // takes an empty path as the current directory.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    _downloads = cleanAbsolute(downloads.isEmpty() ? QDir::homePath() : downloads);
}
