/*
 * Checks that the identity state keeps a manifest and configuration digest only for the latest
 * application, and that the subscription reader returns text only up to a size limit.
 */
#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "selection/scheduler_identity.h"

namespace {

TEST(SchedulerIdentity, OnlyTheLatestApplicationCommits) {
    SchedulerIdentityState identity;
    const quint64 older = identity.beginApply();
    const quint64 newer = identity.beginApply();
    SchedulerIdentityManifest manifest;
    manifest.manifestSha256 = QString(64, u'a');
    manifest.bindings.push_back({QStringLiteral("A"), {QString(32, u'1'), std::nullopt}});

    // The second beginApply has made this ticket stale, so its commit leaves both values unset.
    identity.commit(older, manifest, QStringLiteral("old"));
    EXPECT_FALSE(identity.manifest());
    EXPECT_FALSE(identity.configSha256());
    identity.commit(newer, manifest, QStringLiteral("abc"));
    EXPECT_EQ(identity.manifest(), manifest);
    // This is the SHA-256 of the three bytes "abc": commit takes the configuration text and the
    // state exposes its digest.
    EXPECT_EQ(identity.configSha256(), QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    // Starting an application clears both values at once, before any commit.
    identity.beginApply();
    EXPECT_FALSE(identity.manifest());
    EXPECT_FALSE(identity.configSha256());
}

TEST(SchedulerIdentity, SubscriptionTextUpToEightMebibytes) {
    QTemporaryDir dir;
    // The local QFile closes on return, so the bytes are flushed before the reader opens the path.
    const auto write = [&](const QString& name, qint64 size) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, 'a'));
        return path;
    };
    EXPECT_EQ(readSchedulerSubscription(write(QStringLiteral("max"), SCHEDULER_SUBSCRIPTION_MAX_BYTES)).size(),
              SCHEDULER_SUBSCRIPTION_MAX_BYTES);
    // One byte over the limit gives an empty result, not a truncated text.
    EXPECT_TRUE(readSchedulerSubscription(write(QStringLiteral("over"), SCHEDULER_SUBSCRIPTION_MAX_BYTES + 1)).isEmpty());
    EXPECT_TRUE(readSchedulerSubscription(dir.filePath(QStringLiteral("missing"))).isEmpty());
    EXPECT_TRUE(readSchedulerSubscription(std::nullopt).isEmpty());
}

}  // namespace
