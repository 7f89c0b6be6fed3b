#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QStringList>

#include <gtest/gtest.h>

#include <memory>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "system/deployment.h"
#include "system/helper_client.h"
#include "common/random.h"
#include "common/utils.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "platform/linux/proc_peer_lookup.h"
#include "support/harness.h"
#include "support/recording_log_sink.h"
#include "support/helper_status_rig.h"
#include "support/helper_stub.h"
#include "support/recording_core_events.h"
#include "support/test_core/test_core.h"

// A core service on a manual clock with the real /proc peer check, and a test core that tests
// start against it. Replies come over real loopback sockets, so waits for them are real-time
// waits on the event loop; every time limit of the client runs on the manual clock.
// The helper service is a loopback stub behind the real helper client and system services; only
// the service manager's status query is faked, and it reports the helper not running unless a
// test says otherwise. The core executable is the test core.
class CoreLinkTest : public ::testing::Test {
protected:
    static inline const QByteArray HELPER_DIGEST = "5c1d7e9f02468ace13579bdf02468ace13579bdf02468ace13579bdf02468ace";
    static constexpr auto HELPER_ACTIVE = HelperStatusRig::ACTIVE;
    static constexpr auto HELPER_INACTIVE = HelperStatusRig::INACTIVE;

    void SetUp() override {
        stub.setRoute("GET /ping", {200, HELPER_DIGEST});
        service = std::make_unique<CoreService>(
            clock, utils, peers, events, helper, CoreLaunch{corePath, [this] { return helperStatus.system.checkIsAdmin(); }},
            logSink,
            [this](int code) { exitCode = code; });
        const auto bound = runTask(service->listenerPort());
        ASSERT_TRUE(bound);
        port = *bound;
    }

    void TearDown() override {
        service.reset();
        if (core.isRunning()) {
            core.process().kill();
            core.waitForExit();
        }
    }

    // What the service manager's status query reports for the helper service.
    void reportHelper(QByteArray systemctlOutput) { helperStatus.report(std::move(systemctlOutput)); }

    // Starts the test core as the client's own core: its connections are attached.
    bool startCore() {
        return core.start(port, [this](qint64 pid) { peers.registerChild(pid); });
    }
    bool startCoreAndWaitAttached() { return startCore() && waitUntil([this] { return service->isCompleted(); }); }

    bool drain() { return events.drain(core); }

    bool logged(const QString& prefix) const {
        for (const auto& [level, text] : logs) {
            if (text.startsWith(prefix)) {
                return true;
            }
        }
        return false;
    }

    // Runs a request task while the test moves the manual clock: its value or failure once done.
    template <typename T>
    using Running = RunningTask<T>;
    template <typename T>
    static Running<T> launch(QCoro::Task<T> task) {
        return launchTask(std::move(task));
    }

    ManualClock clock;
    SystemRandom random;
    Utils utils{clock, random};
    QString corePath = TestCore::programPath();
    HelperStub stub;
    QNetworkAccessManager helperNetwork;
    LoopbackHelperClient helper{clock, Deployment{.helperPort = stub.port(), .expectedCoreDigest = HELPER_DIGEST}, corePath,
                                helperNetwork};
    HelperStatusRig helperStatus{clock, helper, corePath};
    ProcPeerLookup lookup;
    CorePeerGate peers{lookup};
    RecordingCoreEvents events;
    std::vector<CoreEvent>& seenEvents = events.seen;
    RecordingLogSink logSink;
    std::vector<std::pair<LogLevel, QString>>& logs = logSink.entries;
    std::optional<int> exitCode;
    std::unique_ptr<CoreService> service;
    quint16 port = 0;
    TestCore core;
};
