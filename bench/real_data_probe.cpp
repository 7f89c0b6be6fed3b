// The real-data probe against a bare TLS GET, in the same run: one healthy probeRealData
// (`direct`) of the first download target on the test back end, which answers 32 KiB, against a
// QSslSocket that sends the same ranged GET under the same trust anchors and reads until 16 KiB
// have arrived. Each round opens a fresh connection on both sides, as the probe always does.
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "connect/real_data_probe.h"
#include "support/bench_main.h"
#include "support/spin.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"

namespace {

constexpr auto PROBE_PATH = "/files/1Mb.dat";
// What the target answers to the ranged request, and what proves the route.
constexpr qsizetype TARGET_BYTES = 32 * 1024;
constexpr qint64 ENOUGH_BYTES = 16 * 1024;

struct ProbePeer {
    TestBackend backend{TestBackend::https({QStringLiteral("127.0.0.1")})};
    ProbePeer() { backend.files().setResponse(PROBE_PATH, {200, {}, QByteArray(TARGET_BYTES, 'd'), {}}); }
};

ProbePeer& probePeer() {
    static ProbePeer instance;
    return instance;
}

QByteArray rangedGet() {
    return QByteArray("GET ") + PROBE_PATH + " HTTP/1.1\r\nHost: 127.0.0.1:" +
           QByteArray::number(probePeer().backend.port()) + "\r\nrange: bytes=0-32767\r\nConnection: close\r\n\r\n";
}

void bareTlsGet(benchmark::State& state) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(TestCa::instance().caCertificate());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    qint64 received = 0;
    for (auto _ : state) {
        QSslSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.setSslConfiguration(tls);
        received = 0;
        bool done = false;
        QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(rangedGet()); });
        QObject::connect(&socket, &QIODevice::readyRead, [&] {
            received += socket.readAll().size();
            done = done || received >= ENOUGH_BYTES;
        });
        QObject::connect(&socket, &QAbstractSocket::disconnected, [&] { done = true; });
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] { done = true; });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), probePeer().backend.port());
        spin([&] { return done; });
        socket.abort();
    }
    if (received < ENOUGH_BYTES) {
        state.SkipWithError("the bare socket did not get 16 KiB");
    }
}

QCoro::Task<void> probeOnce(Clock* clock, QStringList targets, DataProbeResult* result, bool* done) {
    *result = co_await probeRealData(RealDataProbeSetup{*clock, std::move(targets), {TestCa::instance().caCertificate()}},
                                     ProbeVia::direct);
    *done = true;
}

void healthyProbe(benchmark::State& state) {
    SystemClock clock;
    const QStringList targets{probePeer().backend.url(PROBE_PATH).toString()};
    DataProbeResult result;
    for (auto _ : state) {
        bool done = false;
        probeOnce(&clock, targets, &result, &done);
        spin([&] { return done; });
    }
    if (!result.ok) {
        state.SkipWithError("the probe did not succeed");
    }
}

BENCHMARK(bareTlsGet)->Name("real_data_probe/baseline")->UseRealTime();
BENCHMARK(healthyProbe)->Name("real_data_probe/direct")->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN()
