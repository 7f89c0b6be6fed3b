#pragma once

#include <gtest/gtest.h>

#include "common/clock.h"
#include "system/deployment.h"
#include "system/helper_client.h"
#include "system/windows.h"
#include "platform/fake/fake_elevation.h"
#include "platform/fake/fake_process_runner.h"
#include "platform/linux/systemd_service_control.h"
#include "support/helper_stub.h"
#include "support/recording_log_sink.h"

// The helper service as the system services see it: the service manager queried through a fake
// runner, elevation faked, the helper itself a loopback stub that answers DIGEST, all on the
// manual clock.
class HelperServiceFixture : public ::testing::Test {
protected:
    static inline const QByteArray DIGEST = "9b2e4c6a8d0f13579bdf2468ace02468ace13579bdf02468ace13579bdf0aa11";
    static constexpr auto ACTIVE = "LoadState=loaded\nActiveState=active\n";
    static constexpr auto INACTIVE = "LoadState=loaded\nActiveState=inactive\n";

    HelperServiceFixture() {
        stub.setRoute("GET /ping", {200, DIGEST});
        answerQuery(0, ACTIVE);
    }
    // Every service query answers this exit code and output.
    void answerQuery(int exitCode, QByteArray output) {
        runner.onRun = [=](const QString&, const QStringList&) { return ProcessOutcome{exitCode, output, {}}; };
    }

    ManualClock clock;
    HelperStub stub;
    QNetworkAccessManager helperNetwork;
    LoopbackHelperClient helper{clock, Deployment{.helperPort = stub.port(), .expectedCoreDigest = DIGEST},
                                QStringLiteral("/opt/vemra/VemraClientCore"), helperNetwork};
    FakeProcessRunner runner;
    SystemdServiceControl services{runner, QStringLiteral("/opt/vemra/VemraClientHelperService"),
                                   QStringLiteral("/opt/vemra/VemraClient"), 1000};
    FakeElevation elevation;
    RecordingLogSink log;
    Windows windows{services, elevation, helper, clock, log};
};
