/*
 * Runs the client's start and shutdown path against a real helper service process and a real test
 * core. The test starts the service with its own path and user id in the environment, waits until
 * it answers a ping, and then lets CoreService start the core through it. The process table shows
 * that the core is the service's child, not the test's, and that shutdown removes it. The objects
 * are wired by reference, so their order of declaration is also their order of dependence.
 */
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <unistd.h>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "system/deployment.h"
#include "system/helper_client.h"
#include "common/random.h"
#include "common/utils.h"
#include "core/core_event_manager.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "core_digest.h"
#include "platform/linux/proc_peer_lookup.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/helper_status_rig.h"
#include "support/test_core/test_core.h"

namespace {

using namespace std::chrono_literals;

constexpr quint16 HUB_PORT = 48732;  // the service's fixed port; this case holds its CTest lock

// The processes whose executable is `path` and whose parent is `parent`.
QList<qint64> childrenRunning(qint64 parent, const QString& path) {
    QList<qint64> found;
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool numeric = false;
        const qint64 pid = entry.toLongLong(&numeric);
        // A process that has gone or whose link can't be read yields an empty target, which
        // doesn't match and is skipped.
        if (!numeric || QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget() != path) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        // The process can end between the link check and this open, so a failure just means it no
        // longer counts.
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold blanks, so read after its closing parenthesis.
        const QByteArray text = stat.readAll();
        // Adding 2 steps over the parenthesis and the blank: "42 (a b) S 7 1" becomes "S 7 1", so
        // field 0 is the state and field 1 the parent.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // A zombie has ended and merely waits to be reaped, so it isn't running.
        if (fields.size() > 1 && fields[0] != "Z" && fields[1].toLongLong() == parent) {
            found << pid;
        }
    }
    return found;
}

TEST(CoreHelperLink, TheClientStartsTheCoreThroughTheServiceAndShutdownEndsIt) {
    // The exe links in /proc hold resolved paths, so childrenRunning would find nothing if this
    // one still went through a symbolic link.
    const QString corePath = QFileInfo(TestCore::programPath()).canonicalFilePath();
    // Declared before the process so that the folder outlives it: the service's error output is
    // written there.
    QTemporaryDir folder;
    QProcess helperService;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VEMRA_HELPER_CLIENTS"), QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath());
    environment.insert(QStringLiteral("VEMRA_HELPER_USERS"), QString::number(::geteuid()));
    helperService.setProcessEnvironment(environment);
    helperService.setStandardErrorFile(folder.filePath(QStringLiteral("service.err")));
    helperService.start(QStringLiteral(HELPER_SERVICE_CLIENT_CORE_BUILD), {});
    ASSERT_TRUE(helperService.waitForStarted());

    ManualClock clock;
    SystemRandom random;
    Utils utils{clock, random};
    QNetworkAccessManager helperNetwork;
    LoopbackHelperClient helper{clock, Deployment{.helperPort = HUB_PORT, .expectedCoreDigest = CORE_SHA256}, corePath,
                                helperNetwork};
    // waitForStarted only says that the process exists, not that it listens yet, so the ping is
    // repeated until it succeeds or ten seconds pass.
    ASSERT_TRUE(waitUntil([&] { return runTask(helper.pingHelper()).value_or(false); }, 10s))
        << "the service does not answer with the test core's digest";

    // Only the service manager's status query is faked: it reports the service running.
    HelperStatusRig helperStatus{clock, helper, corePath};
    helperStatus.report(HelperStatusRig::ACTIVE);

    ProcPeerLookup lookup;
    CorePeerGate peers{lookup};
    RecordingLogSink logs;
    CoreEventManager events{clock, logs};
    // The launch settings keep a reference to helperStatus in the lambda, so the rig must live as
    // long as the service.
    CoreService service(
        clock, utils, peers, events, helper, CoreLaunch{corePath, [&helperStatus] { return helperStatus.system.checkIsAdmin(); }},
        logs, [](int) {});

    ASSERT_TRUE(runTask(service.start(), 10s));
    EXPECT_EQ(service.childPid(), 0);  // the service started it, not the client
    // A finished start only means that the core was launched; its connection back arrives later
    // and is waited for separately.
    ASSERT_TRUE(waitUntil([&] { return service.isCompleted(); }, 10s)) << "the core's connection was not accepted";
    const auto cores = childrenRunning(helperService.processId(), corePath);
    ASSERT_EQ(cores.size(), 1);

    EXPECT_EQ(runTask(service.shutdown(true), 10s), true);
    EXPECT_FALSE(service.isCompleted());
    // Polled, because the core's process may leave the process table slightly after the client's
    // shutdown has finished.
    EXPECT_TRUE(waitUntil([&] { return childrenRunning(helperService.processId(), corePath).isEmpty(); }));

    helperService.kill();
    helperService.waitForFinished();
}

}  // namespace
