/*
 * Checks that the controller secret is created once, read back from the secure store afterwards,
 * and still supplied when the store's file cannot be read. Each store works on a file in a
 * temporary folder, with a fake in place of the system's data protection.
 */
#include "controller/controller_secret.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "storage/secure_store.h"
#include "platform/fake/fake_data_protection.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"

TEST(ControllerSecret, MadeOnceAndKeptInTheSecureStore) {
    QTemporaryDir dir;
    FakeDataProtection protection;
    RecordingLogSink storeLog;
    SecureStore store(QDir(dir.path()).filePath(QStringLiteral("secure.dat")), protection, storeLog);
    const auto first = runTask(ControllerSecret::obtain(store));
    ASSERT_TRUE(first);
    // Anchored, so the whole value must be 32 lowercase hex digits and not just contain them.
    EXPECT_TRUE(QRegularExpression(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{32}"))).match(*first).hasMatch());
    EXPECT_EQ(runTask(ControllerSecret::obtain(store)), first);
    // Read past the helper, to show that the value really went into the store under its key.
    EXPECT_EQ(runTask(store.read(QString::fromLatin1(ControllerSecret::STORE_KEY)))->value, first);

    // Another installation has its own; a damaged store still gets a secret for this run.
    QTemporaryDir other;
    SecureStore otherStore(QDir(other.path()).filePath(QStringLiteral("secure.dat")), protection, storeLog);
    EXPECT_NE(runTask(ControllerSecret::obtain(otherStore)), first);
    QFile damaged(QDir(other.path()).filePath(QStringLiteral("broken.dat")));
    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
    damaged.write("not protected");
    // Closing flushes the bytes, so the store opened next sees the damaged content.
    damaged.close();
    SecureStore broken(damaged.fileName(), protection, storeLog);
    const auto fallback = runTask(ControllerSecret::obtain(broken));
    ASSERT_TRUE(fallback);
    EXPECT_EQ(fallback->size(), 32);
    // The fallback secret must not be written over the unreadable file.
    QFile unchanged(damaged.fileName());
    ASSERT_TRUE(unchanged.open(QIODevice::ReadOnly));
    EXPECT_EQ(unchanged.readAll(), "not protected");
}
