// The Linux native clock of recovery measurements, read from this machine's boot id and
// monotonic clock, and from boot-id files the test writes.

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "platform/linux/boot_clock_observation.h"
#include "support/harness.h"

namespace boot_clock_observation_test {
namespace {

TEST(BootClockObservation, ASnapshotNamesThisBootAndItsMonotonicMilliseconds) {
    QTemporaryDir dir;
    const QString bootId = dir.filePath(QStringLiteral("boot_id"));
    QFile file(bootId);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\n");
    file.close();

    BootClockObservation channel(bootId);
    const auto first = runTask(channel.invoke(QStringLiteral("snapshot")));
    ASSERT_TRUE(first);
    EXPECT_EQ((*first)["scope"], "0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    EXPECT_EQ((*first)["epoch"], 0);
    EXPECT_EQ((*first)["available"], true);
    const auto second = runTask(channel.invoke(QStringLiteral("snapshot")));
    ASSERT_TRUE(second);
    EXPECT_GE((*second)["monotonic_ms"].get<qint64>(), (*first)["monotonic_ms"].get<qint64>());

    // The machine's own boot id reads the same way.
    const auto machine = runTask(BootClockObservation().invoke(QStringLiteral("snapshot")));
    ASSERT_TRUE(machine);
    EXPECT_EQ((*machine)["available"], true);

    EXPECT_THROW(runTask(channel.invoke(QStringLiteral("other"))), std::runtime_error);
    EXPECT_THROW(runTask(BootClockObservation(dir.filePath(QStringLiteral("missing"))).invoke(QStringLiteral("snapshot"))),
                 std::runtime_error);
}

}  // namespace
}  // namespace boot_clock_observation_test
