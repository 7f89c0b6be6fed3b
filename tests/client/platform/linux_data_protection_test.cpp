/*
 * Seals and opens bytes with a key kept in a file, and checks the results against the real file
 * system. Each test gets its own temporary folder, and a user is just a subfolder holding its own
 * key file, so two objects with different paths stand for two users. The key file comes into being
 * on the first protect call, which is why the link tests plant their symlink before that call.
 */
#include "platform/linux/linux_data_protection.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Uses lstat so that a symlink reports on itself and not on its target. The mask drops the file
// type bits, so a plain result such as 0600 can be compared directly.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

class LinuxDataProtectionTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString keyPath(const char* user) const { return dir.filePath(QStringLiteral("%1/keys/data.key").arg(QString::fromLatin1(user))); }
};

TEST_F(LinuxDataProtectionTest, RoundTripsAndMakesThePrivateKeyOnFirstUse) {
    LinuxDataProtection protection(keyPath("a"));
    const QByteArray plain = R"({"k":"v"})";
    const auto sealed = protection.protect(plain);
    ASSERT_TRUE(sealed.ok()) << sealed.error.toStdString();
    // Sealing adds a fixed 28 bytes: the 9 bytes of plain text become 37.
    EXPECT_EQ(sealed.bytes->size(), plain.size() + 12 + 16);
    EXPECT_FALSE(sealed.bytes->contains(plain));
    EXPECT_NE(*protection.protect(plain).bytes, *sealed.bytes);  // a fresh nonce each time

    const auto opened = protection.unprotect(*sealed.bytes);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened.bytes, plain);
    EXPECT_EQ(modeOf(keyPath("a")), 0600u);
    EXPECT_EQ(modeOf(QFileInfo(keyPath("a")).absolutePath()), 0700u);
    EXPECT_EQ(QFileInfo(keyPath("a")).size(), 32);
    // Hidden files are counted too, so a temporary file left beside the key would fail this.
    EXPECT_EQ(QDir(QFileInfo(keyPath("a")).absolutePath()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST_F(LinuxDataProtectionTest, RefusesAnotherUsersDamagedAndShortBytes) {
    LinuxDataProtection userA(keyPath("a"));
    LinuxDataProtection userB(keyPath("b"));
    const QByteArray sealed = *userA.protect("secret").bytes;

    EXPECT_FALSE(userB.unprotect(sealed).ok());
    QByteArray flipped = sealed;
    // One bit changes and the length stays the same, so a length check alone could not refuse
    // these bytes.
    flipped[14] = static_cast<char>(flipped[14] ^ 1);
    EXPECT_FALSE(userA.unprotect(flipped).ok());
    // 27 bytes is one less than the overhead of sealing, too short even for an empty message.
    EXPECT_FALSE(userA.unprotect(sealed.left(27)).ok());
    EXPECT_FALSE(userA.unprotect(QByteArray()).ok());
    // The untouched bytes still open, so the refusals above come from the changes made to them.
    EXPECT_TRUE(userA.unprotect(sealed).ok());
}

TEST_F(LinuxDataProtectionTest, RefusesALinkPlantedAtTheKeyPath) {
    const QString target = dir.filePath(QStringLiteral("planted-target"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(keyPath("a")).absolutePath()));
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(keyPath("a")).constData()), 0);

    LinuxDataProtection protection(keyPath("a"));
    const auto sealed = protection.protect("secret");
    EXPECT_FALSE(sealed.ok());
    EXPECT_FALSE(QFileInfo::exists(target));  // nothing was written through the link

    // A link to an existing key is refused as well.
    LinuxDataProtection real(keyPath("b"));
    ASSERT_TRUE(real.protect("x").ok());
    ASSERT_TRUE(QFile::remove(keyPath("a")));
    ASSERT_EQ(::symlink(QFile::encodeName(keyPath("b")).constData(), QFile::encodeName(keyPath("a")).constData()), 0);
    EXPECT_FALSE(protection.protect("secret").ok());
}

}  // namespace
