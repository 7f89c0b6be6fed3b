/*
 * Runs the download probe against a local back end with three targets, and checks both the result
 * and what the back end saw. The probe tries the targets in order and stops at the first that
 * delivers enough bytes. Each test sets replies or rules by path or address, starts the probe as a
 * coroutine and waits for its result. Time-outs run on a hand-moved clock, so a test must see the
 * expected timer armed before it advances.
 */
#include "connect/real_data_probe.h"

#include <gtest/gtest.h>

#include <memory>

#include "selection/smart_select_engine.h"
#include "support/harness.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"

namespace {

using namespace std::chrono_literals;
using test_backend::ClosedBy;
using test_backend::ConnectionRecord;
using test_backend::Reply;
using test_backend::Rule;

// The paths of the three targets in the order they are tried. Replies and rules are keyed by them,
// so they must match the URLs that dataProbeTargets builds.
constexpr auto FILE_PATH = "/files/1Mb.dat";
constexpr auto ZIP_PATH = "/10MB.zip";
constexpr auto DOWN_PATH = "/__down";

// The three download targets on the test back end: HTTPS, plain HTTP, HTTPS.
class RealDataProbeTest : public ::testing::Test {
protected:
    // The ports are known once the listeners run, and targets() builds its URLs from them.
    RealDataProbeTest() {
        _tls = backend.listen(TestBackend::https());
        _plain = backend.listen(TestBackend::http());
    }

    // The first target can be given another loopback address, so that a rule can match it alone
    // although it shares a port with the third.
    QStringList targets(const QString& firstAddress = QStringLiteral("127.0.0.1")) const {
        return dataProbeTargets({QStringLiteral("%1:%2").arg(firstAddress).arg(_tls),
                                 QStringLiteral("127.0.0.1:%1").arg(_plain), QStringLiteral("127.0.0.1:%1").arg(_tls)});
    }

    void serve(const char* path, qint64 bytes) {
        backend.files().setResponse(path, {200, {}, QByteArray(bytes, 'd'), 0ms});
    }

    // The slot for the result; empty means the probe is still running. The test and the coroutine
    // share its ownership, so it stays valid for whichever ends last.
    struct Run {
        std::optional<DataProbeResult> result;
    };
    // Takes its arguments by value: they then live in the coroutine's frame across the wait.
    static QCoro::Task<void> collect(QCoro::Task<DataProbeResult> probe, std::shared_ptr<Run> run) {
        run->result = co_await std::move(probe);
    }

    std::shared_ptr<Run> start(ProbeVia via, QStringList urls, int mixedPort = 0) {
        auto run = std::make_shared<Run>();
        // The test authority's certificate goes in with the setup, for the HTTPS listeners. The
        // task is kept in the fixture while the probe runs.
        _running.push_back(collect(
            probeRealData(RealDataProbeSetup{clock, std::move(urls), {TestCa::instance().caCertificate()}}, via, mixedPort),
            run));
        return run;
    }

    DataProbeResult finish(const std::shared_ptr<Run>& run) {
        EXPECT_TRUE(waitUntil([&] { return run->result.has_value(); }));
        // If the wait fails, a default result is returned, so the test reports failed expectations
        // instead of reading an empty optional.
        return run->result.value_or(DataProbeResult{});
    }

    // Every connection the probe opened is closed again.
    void expectAllClosed() {
        // The back end may notice a close after the result is in, hence the wait. With no
        // connections recorded the check passes as well.
        EXPECT_TRUE(backend.waitFor([](const std::vector<ConnectionRecord>& records) {
            return std::all_of(records.begin(), records.end(),
                               [](const ConnectionRecord& r) { return r.closedBy != ClosedBy::open; });
        }));
    }

    ManualClock clock;
    TestBackend backend;
    quint16 _tls = 0;
    quint16 _plain = 0;
    // Declared last and so destroyed first, before the clock and the back end that the tasks use.
    std::vector<QCoro::Task<void>> _running;
};

TEST_F(RealDataProbeTest, AFullFirstTargetEndsTheProbe) {
    serve(FILE_PATH, 32768);
    serve(ZIP_PATH, 32768);
    const DataProbeResult result = finish(start(ProbeVia::direct, targets()));
    EXPECT_TRUE(result.ok);
    // The reply has 32768 bytes, but 16384 are enough, so the exact count is left open.
    EXPECT_GE(result.bytes, 16384);
    EXPECT_EQ(result.layer, GwLayer::none);
    EXPECT_EQ(result.errorCode, QString());
    const auto requests = backend.files().requests();
    // One request means the other two targets were not tried. Its range 0-32767 asks for 32768
    // bytes.
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].path(), QByteArray(FILE_PATH));
    EXPECT_EQ(requests[0].header("range"), QByteArray("bytes=0-32767"));
    expectAllClosed();
}

TEST_F(RealDataProbeTest, DataThatStopsThenTwoSilentTargets) {
    const QByteArray body(32768, 'd');
    const Reply full = Reply::status(200, body);
    // The size of the status line and headers. Stalling at this plus 10000 lets exactly 10000 body
    // bytes through, short of the 16384 needed.
    const qint64 head = full.size() - body.size();
    Rule stall;
    stall.match.path = QByteArray(FILE_PATH);
    stall.reply = full;
    stall.delivery = test_backend::Delivery{.stallAfter = head + 10000};
    backend.addRule(stall);
    for (const char* path : {ZIP_PATH, DOWN_PATH}) {
        Rule silent;
        silent.match.path = QByteArray(path);
        silent.delivery = test_backend::Delivery{.hang = true};
        backend.addRule(silent);
    }
    const auto run = start(ProbeVia::direct, targets());
    // Waits until the server has sent all it will send, so that later reads come from data already
    // under way.
    ASSERT_TRUE(backend.waitFor([&](const std::vector<ConnectionRecord>& records) {
        return !records.empty() && records[0].bytesSent == head + 10000;
    }));
    // The head started the 6 s gap; each chunk read restarts it. Nudge the clock and watch for
    // restarts until the client has read everything that was sent.
    ASSERT_TRUE(waitUntil([&] { return clock.hasTimerDueIn(6s); }));
    // Each step leaves a running timer with 5.999 s, so one due in 6 s again proves another read.
    // A wait of 300 ms without it ends the loop.
    do {
        clock.advance(1ms);
    } while (waitUntil([&] { return clock.hasTimerDueIn(6s); }, 300ms));
    // Passes the 6 s gap, and the probe moves on to the second target.
    clock.advance(7s);
    for (int ordinal : {2, 3}) {
        // The full request must have arrived and the 8 s timer must be armed before time moves;
        // otherwise the step could fall into an earlier stage of the connection.
        ASSERT_TRUE(backend.waitForConnection(ordinal, [](const ConnectionRecord& r) { return r.received.contains("\r\n\r\n"); }));
        ASSERT_TRUE(waitUntil([&] { return clock.hasTimerDueIn(8s); }));
        clock.advance(8s);
    }
    const DataProbeResult result = finish(run);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.bytes, 10000);
    EXPECT_EQ(result.layer, GwLayer::proxy) << "time-outs have no layer, but data moved";
    EXPECT_EQ(result.errorCode, QStringLiteral("timeout"));
    // 7 s for the stalled target and 8 s for each silent one make 23000 ms; the 1 ms steps come on
    // top.
    EXPECT_GE(result.ms, 7000 + 8000 + 8000);
    expectAllClosed();
}

TEST_F(RealDataProbeTest, ThreeShortBodies) {
    serve(FILE_PATH, 1000);
    serve(ZIP_PATH, 3000);
    serve(DOWN_PATH, 2000);
    const DataProbeResult result = finish(start(ProbeVia::direct, targets()));
    EXPECT_FALSE(result.ok);
    // The best single target counts: 3000, neither the sum of 6000 nor the last 2000.
    EXPECT_EQ(result.bytes, 3000);
    EXPECT_EQ(result.layer, GwLayer::http);
    EXPECT_EQ(result.errorCode, QStringLiteral("http_error"));
    EXPECT_EQ(backend.files().requests().size(), 3);
    expectAllClosed();
}

TEST_F(RealDataProbeTest, AnUntrustedLeafFailsOnlyItsTarget) {
    Rule untrusted;
    // Matches the first target alone, which then shows a self-signed certificate.
    untrusted.match.address = QStringLiteral("127.0.0.2");
    untrusted.certificate = test_backend::CertificateChoice{test_backend::CertificateChoice::Kind::selfSigned};
    backend.addRule(untrusted);
    serve(FILE_PATH, 32768);
    // 100 bytes are too few, so the probe has to go on to the third target, whose 20000 pass the
    // mark of 16384.
    serve(ZIP_PATH, 100);
    serve(DOWN_PATH, 20000);
    const DataProbeResult result = finish(start(ProbeVia::direct, targets(QStringLiteral("127.0.0.2"))));
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.bytes, 20000);
    const auto requests = backend.files().requests();
    // The TLS handshake failed before a request could be sent.
    ASSERT_EQ(requests.size(), 2) << "the untrusted target got no request";
    EXPECT_EQ(requests[0].path(), QByteArray(ZIP_PATH));
    EXPECT_EQ(requests[1].path(), QByteArray(DOWN_PATH));
    expectAllClosed();
}

TEST_F(RealDataProbeTest, TheMixedRoadTakesEveryRequestThroughThePort) {
    // A plain HTTP listener that forwards nothing. The probe therefore fails, and what counts is
    // the text that reached the port.
    TestBackend proxy;
    const quint16 mixedPort = proxy.listen(TestBackend::http());
    const DataProbeResult result = finish(start(ProbeVia::mixed, targets(), mixedPort));
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(backend.journal().empty()) << "nothing went to the targets directly";
    // Joined over the connections, since it does not matter here which one carried which request.
    QByteArray seen;
    for (const ConnectionRecord& record : proxy.journal()) {
        seen += record.received;
    }
    // HTTPS targets ask for a tunnel with CONNECT; the plain one sends a GET with the full URL.
    EXPECT_TRUE(seen.contains(QStringLiteral("CONNECT 127.0.0.1:%1").arg(_tls).toLatin1())) << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("GET http://127.0.0.1:%1/10MB.zip").arg(_plain).toLatin1()))
        << seen.toStdString();
}

}  // namespace
