/*
 * Checks that one client runs at a time, both with the lock alone and across two real processes. A
 * separate probe program plays the other client: once as the second start, while this process
 * holds the lock and the link socket, and once as the running client that gets killed. Both sides
 * meet through two paths in a temporary folder, the lock file and the socket, which the probe
 * receives as arguments.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "shell/link_manager.h"
#include "shell/protocol.h"
#include "shell/render.h"
#include "shell/single_instance_lock.h"
#include "common/throttler.h"
#include "shell/window.h"
#include "platform/fake/fake_frame_gate.h"
#include "platform/fake/fake_native_window.h"
#include "platform/fake/fake_url_protocols.h"
#include "platform/linux/flock_instance_lock.h"
#include "platform/linux/local_deep_links.h"
#include "support/harness.h"
#include "support/shell_fakes.h"

namespace {

// The probe is expected in the support folder beside the test program, so it has to be built
// before these tests run.
QString probePath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/support/vemra_instance_probe"); }

TEST(FlockInstanceLock, ASecondOpenFailsUntilTheHolderIsGone) {
    QTemporaryDir support;
    // The nested folder does not exist yet; acquire has to make it.
    const QString path = support.path() + QStringLiteral("/nested/VemraClient.lock");
    FlockInstanceLock first;
    ASSERT_TRUE(first.acquire(path));
    // The holder may ask again and still succeeds; only a different object is turned away, even
    // within the same process.
    EXPECT_TRUE(first.acquire(path));
    EXPECT_TRUE(QFileInfo::exists(path));

    FlockInstanceLock second;
    EXPECT_FALSE(second.acquire(path));
}

TEST(FlockInstanceLock, AnUncreatableFileFails) {
    QTemporaryDir support;
    FlockInstanceLock lock;
    // The lock file's folder is a file.
    const QString blocker = support.path() + QStringLiteral("/file");
    QFile file(blocker);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    EXPECT_FALSE(lock.acquire(blocker + QStringLiteral("/VemraClient.lock")));
}

// This process is the running client; the probe is a second start with a link.
TEST(SingleInstance, ASecondStartHandsItsLinkOverAndEndsWithZero) {
    QTemporaryDir support;
    const QString lockPath = support.path() + QStringLiteral("/VemraClient.lock");
    const QString socketPath = support.path() + QStringLiteral("/links");

    ManualClock clock;
    Throttler throttler(clock);
    FakeFrameGate frames;
    RecordingLogSink log;
    Render render(throttler, frames, log);
    FlockInstanceLock instanceLock;
    SingleInstanceLock lock(instanceLock, lockPath);
    FakeUrlProtocols protocols;
    Protocol protocol(protocols, QStringLiteral("/bin/client"), log);
    LocalDeepLinks links(socketPath, {});
    FakeNativeWindow native;
    int exits = 0;
    Window window(native, lock, protocol, links, render, log, [&] { ++exits; });
    LinkManager linkManager(links, log);
    QStringList received;
    // Must finish before the probe starts, or the probe could find the lock free and become the
    // running client itself.
    ASSERT_TRUE(runTask(window.init(WindowProps{})));
    ASSERT_TRUE(runTask(linkManager.initAppLinksListen([&](const QString& address) { received << address; })));
    // Taken after init, so the comparison at the end shows just what the second start did to the
    // window.
    const QStringList callsBefore = native.calls;

    QProcess second;
    // Error output is merged in, so the checks for absent words cover both streams.
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(probePath(), {lockPath, socketPath, QStringLiteral("tolvane://install-config?url=https%3A%2F%2Fsub.test%2Fs%3Ftoken%3Dk9")});
    // Waits with waitUntil and not with a blocking waitForFinished, because this process has to
    // take the probe's link from the socket in the meantime.
    ASSERT_TRUE(waitUntil([&] { return second.state() == QProcess::NotRunning; }, 10s));

    const QString output = QString::fromUtf8(second.readAll());
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    // These words are what the probe prints when it starts as the first client, as the next test
    // shows. Their absence means it stopped before registering schemes or setting up a window.
    EXPECT_FALSE(output.contains(QStringLiteral("register"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("configured"))) << output.toStdString();
    EXPECT_FALSE(output.contains(QStringLiteral("primary"))) << output.toStdString();
    ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); }));
    EXPECT_EQ(received, QStringList{QStringLiteral("https://sub.test/s?token=k9")});

    // The running client goes on as it was.
    EXPECT_EQ(exits, 0);
    EXPECT_EQ(native.calls, callsBefore);
    EXPECT_TRUE(FlockInstanceLock().acquire(lockPath) == false);
}

// The probe is the running client; killing it frees the lock for the next start.
TEST(SingleInstance, KillingTheHolderFreesTheLock) {
    QTemporaryDir support;
    const QString lockPath = support.path() + QStringLiteral("/VemraClient.lock");
    const QString socketPath = support.path() + QStringLiteral("/links");
    QProcess first;
    first.start(probePath(), {lockPath, socketPath});
    QString output;
    // Output can arrive in pieces, so it is collected until the whole primary line is there. From
    // then on the probe holds the lock.
    ASSERT_TRUE(waitUntil([&] {
        output += QString::fromUtf8(first.readAllStandardOutput());
        return output.contains(QStringLiteral("primary\n"));
    }, 10s));
    EXPECT_TRUE(output.startsWith(QStringLiteral("register clash\nregister clashmeta\nregister tolvane\nconfigured\n"))) << output.toStdString();

    FlockInstanceLock blocked;
    EXPECT_FALSE(blocked.acquire(lockPath));

    // Kill gives the probe no chance to clean up, so the lock must be freed by the system when the
    // process ends. The file may stay behind without blocking the next start.
    first.kill();
    ASSERT_TRUE(first.waitForFinished(5000));
    FlockInstanceLock next;
    EXPECT_TRUE(next.acquire(lockPath));
}

}  // namespace
