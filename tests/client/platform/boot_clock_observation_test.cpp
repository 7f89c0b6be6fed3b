// The Linux side of the recovery observation channel: this boot's id as the clock's scope, the
// kernel's monotonic clock, and the epoch raised by a sleep of the machine (simulated by a clock
// reader whose boot-time clock runs ahead).

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include "platform/linux/boot_clock_observation.h"
#include "support/harness.h"

namespace boot_clock_observation_test {
namespace {

Json snapshotOf(BootClockObservation& observation) {
    return runTask(observation.invoke(QString::fromLatin1(RecoveryObservationChannel::METHOD_SNAPSHOT))).value();
}

TEST(BootClockObservationTest, TheScopeIsTheBootIdAndTheClockNeverGoesBack) {
    BootClockObservation observation;
    QFile bootId(QString::fromLatin1(BootClockObservation::BOOT_ID_FILE));
    ASSERT_TRUE(bootId.open(QIODevice::ReadOnly));
    // The kernel's file holds a UUID with four hyphens and a line end. Without them 32 characters
    // remain, which is the form the scope must have.
    const QString expected = QString::fromLatin1(bootId.readAll()).trimmed().remove(u'-');
    qint64 previous = -1;
    for (int i = 0; i < 50; ++i) {
        const Json reply = snapshotOf(observation);
        EXPECT_EQ(reply["scope"], expected.toStdString());
        EXPECT_EQ(reply["scope"].get<std::string>().size(), 32u);
        EXPECT_EQ(reply["available"], true);
        EXPECT_EQ(reply["epoch"], 0);
        // Equality is allowed because several readings can fall into the same millisecond;
        // starting from -1 lets the first reading pass even at 0.
        EXPECT_GE(reply["monotonic_ms"].get<qint64>(), previous);
        previous = reply["monotonic_ms"].get<qint64>();
    }
}

TEST(BootClockObservationTest, TheEpochChangesAfterASleepAndNowhereElse) {
    BootClockObservation::Reading now{5000, 9000};
    std::optional<BootClockObservation::Reading> next = now;
    // The reader captures next by reference, so each snapshot sees what the test stored last. next
    // must therefore be declared before the observation and outlive it.
    BootClockObservation observation(QString::fromLatin1(BootClockObservation::BOOT_ID_FILE), [&] { return next; });
    struct Step {
        const char* name;
        qint64 monotonicStep;
        qint64 bootTimeStep;
        qint64 epoch;
    };
    // What counts is how much further the boot-time clock moved than the monotonic one since the
    // reading before. The initial lead of 4000 ms is only the starting point. An excess of exactly
    // the tolerance does not count; the hour gives 3,600,000 - 10 = 3,599,990 ms and raises the
    // epoch to 1, and 2000 ms raises it again.
    const Step steps[] = {
        {"first reading", 0, 0, 0},
        {"both clocks on", 30000, 30000, 0},
        {"within the tolerance", 1000, 1000 + BootClockObservation::SLEEP_TOLERANCE_MS, 0},
        {"a sleep of an hour", 10, 3'600'000, 1},
        {"awake again", 30000, 30000, 1},
        {"a short sleep", 0, 2000, 2},
    };
    for (const Step& step : steps) {
        now.monotonicMs += step.monotonicStep;
        now.bootTimeMs += step.bootTimeStep;
        next = now;
        const Json reply = snapshotOf(observation);
        EXPECT_EQ(reply["epoch"], step.epoch) << step.name;
        EXPECT_EQ(reply["monotonic_ms"], now.monotonicMs) << step.name;
        EXPECT_EQ(reply["available"], true) << step.name;
    }
    // A clock that cannot be read: unavailable, the epoch as it was.
    next.reset();
    const Json unread = snapshotOf(observation);
    EXPECT_EQ(unread["available"], false);
    EXPECT_EQ(unread["epoch"], 2);
}

TEST(BootClockObservationTest, AnUnreadableBootIdFailsTheReading) {
    QTemporaryDir dir;
    // Constructing with a missing file succeeds; the failure surfaces when a snapshot is asked
    // for, as an exception that passes through the task.
    BootClockObservation observation(dir.filePath(QStringLiteral("missing")));
    EXPECT_THROW(snapshotOf(observation), std::runtime_error);
    EXPECT_THROW(runTask(observation.invoke(QStringLiteral("other"))), std::runtime_error);
}

}  // namespace
}  // namespace boot_clock_observation_test
