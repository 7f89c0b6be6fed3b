/*
 * Exercises file writing, replacing, copying and deleting on a real temporary folder, and looks at
 * what is left on disk as well as at the returned status. Each test gets its own root from the
 * fixture, at turns a name into a path below it, and entries lists a folder so that leftover
 * temporary files show up. readAll, writeFile and modeOf use Qt and the system directly, so the
 * checks don't depend on the code they test.
 */
#include "common/file_ext.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    // The marker keeps a file that can't be opened apart from one that is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Returns void because ASSERT_TRUE needs that. A failed assertion leaves this helper but doesn't
// stop the test that called it.
void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

mode_t modeOf(const QString& path) {
    // Zeroed first, since the result of stat isn't looked at.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    // Drops the file type and keeps the permission, set-id and sticky bits.
    return info.st_mode & 07777;
}

class FileExtTest : public testing::Test {
protected:
    QTemporaryDir root;
    QString at(const QString& name) const { return root.filePath(name); }
    QStringList entries(const QString& folder) const {
        // Hidden and System are needed to list dot files and broken links, which a plain listing
        // leaves out.
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    }
};

TEST_F(FileExtTest, WritesCreateMissingFoldersAndReplaceWholeContent) {
    const QString path = at(QStringLiteral("a/b/c.yaml"));
    ASSERT_TRUE(FileExt::safeWriteAsString(path, QStringLiteral("名前: 1\n")));
    EXPECT_EQ(readAll(path), QStringLiteral("名前: 1\n").toUtf8());

    // One byte over a longer text: leftovers of the old content would show in the next check.
    ASSERT_TRUE(FileExt::safeWriteAsBytes(path, "x"));
    EXPECT_EQ(readAll(path), QByteArray("x"));
    EXPECT_EQ(entries(at(QStringLiteral("a/b"))), QStringList{QStringLiteral("c.yaml")}) << "no temporary file is left";
}

TEST_F(FileExtTest, ReplaceKeepsTheModeOfTheReplacedFileOrMakesItPrivate) {
    const QString shared = at(QStringLiteral("shared"));
    writeFile(shared, "old");
    ::chmod(QFile::encodeName(shared).constData(), 0640);
    // 0640 is set beforehand because it differs from the 0600 expected of the new file below, so a
    // kept mode can't be mistaken for the private one.
    ASSERT_TRUE(FileExt::replaceAtomically(shared, "new"));
    EXPECT_EQ(modeOf(shared), 0640u);

    const QString secret = at(QStringLiteral("secret"));
    ASSERT_TRUE(FileExt::replaceAtomically(secret, "key", FileAccess::ownerOnly));
    EXPECT_EQ(modeOf(secret), 0600u);
}

TEST_F(FileExtTest, FailedRenameLeavesTheOldEntryAndNoTemporaryFile) {
    // A folder in the target's place makes the final rename fail after the write succeeded.
    const QString target = at(QStringLiteral("config.yaml"));
    // Makes config.yaml a folder with content, over which a file can't be renamed.
    writeFile(target + QStringLiteral("/inside"), "old bytes");

    const FileStatus status = FileExt::replaceAtomically(target, "new bytes");

    EXPECT_FALSE(status);
    EXPECT_TRUE(status.error().startsWith(QStringLiteral("rename failed"))) << status.error().toStdString();
    EXPECT_EQ(readAll(target + QStringLiteral("/inside")), QByteArray("old bytes"));
    // The listing covers the target's own folder, where an abandoned temporary file beside it
    // would appear.
    EXPECT_EQ(entries(root.path()), QStringList{QStringLiteral("config.yaml")});
}

TEST_F(FileExtTest, DeleteHandlesMissingEntriesLinksAndFolders) {
    EXPECT_TRUE(FileSystemEntityExt::safeDelete(at(QStringLiteral("missing"))));

    const QString target = at(QStringLiteral("target"));
    writeFile(target, "keep");
    const QString link = at(QStringLiteral("link"));
    ASSERT_TRUE(QFile::link(target, link));
    EXPECT_TRUE(FileSystemEntityExt::safeDelete(link));
    // isSymLink looks at the link itself; exists() follows it and would answer for the target.
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_EQ(readAll(target), QByteArray("keep"));

    const QString folder = at(QStringLiteral("folder"));
    writeFile(folder + QStringLiteral("/x"), "x");
    EXPECT_FALSE(FileSystemEntityExt::safeDelete(folder)) << "a folder with content needs recursive";
    EXPECT_TRUE(FileSystemEntityExt::safeDelete(folder, true));
    EXPECT_FALSE(QFileInfo::exists(folder));
    EXPECT_TRUE(FileSystemEntityExt::safeDelete(target));
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(FileExtTest, CopyCreatesTargetFoldersAndNothingFromAMissingSource) {
    const QString source = at(QStringLiteral("source.yaml"));
    // 700 KiB with a single odd byte: a lost, repeated or shifted piece of the copy would make the
    // comparison fail.
    QByteArray big(700 * 1024, 'p');
    big[12345] = 'q';
    writeFile(source, big);

    const QString target = at(QStringLiteral("deep/er/target.yaml"));
    ASSERT_TRUE(FileExt::safeCopy(source, target));
    EXPECT_EQ(readAll(target), big);

    writeFile(source, "short");
    ASSERT_TRUE(FileExt::safeCopy(source, target));
    EXPECT_EQ(readAll(target), QByteArray("short")) << "the copy replaces, never appends";

    const QString missing = at(QStringLiteral("missing.yaml"));
    const QString nowhere = at(QStringLiteral("new/folder/copy.yaml"));
    // A missing source counts as success, and not even the first target folder is made.
    EXPECT_TRUE(FileExt::safeCopy(missing, nowhere));
    EXPECT_FALSE(QFileInfo::exists(missing));
    EXPECT_FALSE(QFileInfo::exists(at(QStringLiteral("new"))));
}

}  // namespace
