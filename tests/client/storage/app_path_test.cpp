/*
 * Checks how AppPath builds file locations from a folder provider and an id generator. Data files
 * go below the support folder, temporary names into a private folder that lives as long as the
 * AppPath object, and program files next to the executable. Most tests use FakeFolders inside a
 * temporary directory; one uses LinuxFolders to compare with the location of the running test
 * program.
 */
#include "storage/app_path.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

#include "common/file_ext.h"
#include "platform/fake/fake_folders.h"
#include "platform/linux/linux_folders.h"

namespace {

// Members are destroyed in reverse order, so paths goes first and can remove its private folder
// before root deletes the whole tree.
class AppPathTest : public testing::Test {
protected:
    QTemporaryDir root;
    FakeFolders folders{root.path()};
    int ids = 0;
    // The ids are a fixed text plus a letter that moves on with each call: the first ends in a,
    // the second in b. Names are thus fresh and still predictable.
    AppPath paths{folders, [this] { return QStringLiteral("1718000000123456qhzbtka") + QChar(u'a' + ids++); }};

    QString support(const QString& name) const { return folders.support + u'/' + name; }
};

TEST_F(AppPathTest, DataFilesLieInTheSupportFolder) {
    EXPECT_EQ(paths.homeDirPath(), folders.support);
    EXPECT_EQ(paths.getProfilePath(QStringLiteral("42")), support(QStringLiteral("profiles/42.yaml")));
    EXPECT_EQ(paths.getScriptPath(QStringLiteral("42")), support(QStringLiteral("scripts/42.js")));
    EXPECT_EQ(paths.getProvidersDirPath(QStringLiteral("42")), support(QStringLiteral("profiles/providers/42")));
    EXPECT_EQ(paths.databasePath(), support(QStringLiteral("database.sqlite")));
    EXPECT_EQ(paths.configFilePath(), support(QStringLiteral("config.yaml")));
    EXPECT_EQ(paths.backupFilePath(), support(QStringLiteral("backup.zip")));
    EXPECT_EQ(paths.restoreDirPath(), support(QStringLiteral("restore")));
    EXPECT_EQ(paths.lockFilePath(), support(QStringLiteral("VemraClient.lock")));
    // The folder alone is checked here, which leaves the file name open.
    EXPECT_EQ(QFileInfo(paths.sharedPreferencesPath()).absolutePath(), folders.support);
    EXPECT_EQ(paths.downloadDirPath(), folders.downloads);
    EXPECT_FALSE(QFileInfo::exists(folders.support)) << "naming a path creates nothing";
}

TEST_F(AppPathTest, TemporaryNamesAreFreshInOnePrivateFolder) {
    const QString first = paths.tempFilePath();
    const QString second = paths.tempFilePath();
    EXPECT_NE(first, second);
    const QFileInfo a(first);
    const QFileInfo b(second);
    EXPECT_EQ(a.absolutePath(), b.absolutePath());
    EXPECT_EQ(a.fileName(), QStringLiteral("temp1718000000123456qhzbtkaa"));
    EXPECT_EQ(b.fileName(), QStringLiteral("temp1718000000123456qhzbtkab"));
    // The private folder lies directly inside the temporary folder, not deeper.
    EXPECT_EQ(QFileInfo(a.absolutePath()).absolutePath(), folders.temporary);

    struct stat folder {};
    ASSERT_EQ(::stat(QFile::encodeName(a.absolutePath()).constData(), &folder), 0);
    // The mask keeps the set-id and sticky bits as well, so the mode must be exactly 0700: full
    // access for the owner and none for others.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(folder.st_uid, ::getuid());

    // A name taken by someone else is refused, not written through.
    ASSERT_TRUE(FileExt::createExclusive(first));
    EXPECT_FALSE(FileExt::createExclusive(first));
    // The second name has not been created yet, so a link can take its place. Creation that
    // followed links would open the link's target and succeed; exclusive creation has to fail on
    // the link itself.
    ASSERT_EQ(::symlink("/dev/null", QFile::encodeName(second).constData()), 0);
    EXPECT_FALSE(FileExt::createExclusive(second));
}

TEST_F(AppPathTest, PrivateTemporaryFolderGoesWithTheInstance) {
    QString folder;
    {
        AppPath scoped(folders, [] { return QStringLiteral("x"); });
        folder = QFileInfo(scoped.tempFilePath()).absolutePath();
        // The generator returns the same id each time, so this is the path asked for above. The
        // file makes the folder non-empty, and removal has to cope with that.
        ASSERT_TRUE(FileExt::createExclusive(scoped.tempFilePath()));
        EXPECT_TRUE(QFileInfo(folder).isDir());
    }
    EXPECT_FALSE(QFileInfo::exists(folder));
}

TEST(AppPathProgram, ProgramPathsFollowTheExecutableNotTheWorkingFolder) {
    LinuxFolders folders;
    AppPath paths(folders, [] { return QStringLiteral("id"); });
    // Resolving the link gives the program's real path, and section drops its last part:
    // /a/b/program becomes /a/b.
    const QString executableFolder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);

    const QString before = QDir::currentPath();
    QTemporaryDir elsewhere;
    // The paths are requested from an unrelated working folder, so one built from the current
    // directory would come out wrong. The old folder is set again before the checks, because
    // elsewhere is deleted at the end of the test.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    const QString core = paths.corePath();
    const QString helper = paths.helperPath();
    QDir::setCurrent(before);

    EXPECT_EQ(core, executableFolder + QStringLiteral("/VemraClientCore"));
    EXPECT_EQ(helper, executableFolder + QStringLiteral("/VemraClientHelperService"));
    EXPECT_EQ(paths.executableExtension(), QString());
}

TEST(AppPathProgram, WindowsStyleExtensionNamesTheCore) {
    QTemporaryDir root;
    FakeFolders folders(root.path());
    // Setting the extension on the fake covers the Windows form of the names on a Linux run.
    folders.extension = QStringLiteral(".exe");
    AppPath paths(folders, [] { return QStringLiteral("id"); });
    EXPECT_EQ(paths.corePath(), folders.executable + QStringLiteral("/VemraClientCore.exe"));
    EXPECT_EQ(paths.helperPath(), folders.executable + QStringLiteral("/VemraClientHelperService.exe"));
}

}  // namespace
