#pragma once

// The core service of the client linked to the test core, which the benchmark starts itself as
// a child process (VEMRA_TEST_CORE_PATH), and the loop helper the link benchmarks share.

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include "common/clock.h"
#include "system/deployment.h"
#include "system/helper_client.h"
#include "common/random.h"
#include "common/utils.h"
#include "core/core_event_manager.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "platform/linux/proc_peer_lookup.h"
#include "support/quiet_log.h"
#include "support/spin.h"

// Runs `body` with a 1 ms timer on the loop; answers the longest gap between its ticks in ms.
template <typename Body>
inline qint64 longestStall(Body body) {
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] { longest = std::max(longest, sinceTick.restart()); });
    sinceTick.start();
    tick.start(1);
    body();
    QCoreApplication::processEvents();
    return std::max(longest, sinceTick.elapsed());
}

struct CoreLink {
    QuietLog quiet;
    SystemClock clock;
    SystemRandom random;
    Utils utils{clock, random};
    ProcPeerLookup lookup;
    CorePeerGate peers{lookup};
    CoreEventManager events{clock, quiet};
    // The core is started by the benchmark itself: the helper is never asked.
    QNetworkAccessManager helperNetwork;
    LoopbackHelperClient helper{clock, Deployment{}, QString(), helperNetwork};
    CoreService service{clock, utils, peers, events, helper, CoreLaunch{}, quiet, [](int) {}};
    QProcess core;
    QTemporaryDir folder;

    // `scenario`: the test core's scenario, written to a file it reads.
    bool start(const QByteArray& scenario = "{}") {
        const QString scenarioPath = folder.filePath(QStringLiteral("scenario.json"));
        QFile file(scenarioPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(scenario) != scenario.size()) {
            return false;
        }
        file.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("VEMRA_TEST_CORE_SCENARIO"), scenarioPath);
        core.setProcessEnvironment(env);
        bool bound = false;
        quint16 port = 0;
        auto waiting = [](CoreService* s, quint16* p, bool* done) -> QCoro::Task<void> {
            *p = co_await s->listenerPort();
            *done = true;
        };
        waiting(&service, &port, &bound);
        spin([&] { return bound; });
        core.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        core.start(QStringLiteral(VEMRA_TEST_CORE_PATH), {QString::number(port)});
        if (!core.waitForStarted()) {
            return false;
        }
        peers.registerChild(core.processId());
        spin([&] { return service.isCompleted(); });
        return true;
    }
    ~CoreLink() {
        core.kill();
        core.waitForFinished();
    }
};

