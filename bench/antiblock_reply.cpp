// The anti-blocking transport's reply path, each against a baseline in the same run:
// - reply_parse: _parse with _dechunk of an 8 MiB reply in 1024-byte chunks, against a plain
//   copy of the same 8 MiB;
// - reply_fetch: requestOnce of an 8 MiB reply from the test back end (connect, handshake,
//   request, read until the close, parse), against a bare QSslSocket that does the same
//   exchange and only collects the bytes.
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QSslSocket>

#include <memory>
#include <optional>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "gateway/antiblock_transport.h"
#include "gateway/gw_log.h"
#include "gateway/http/gw_response.h"
#include "support/bench_main.h"
#include "support/spin.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"
#include "system/http_overrides.h"

namespace {

constexpr qint64 REPLY_BYTES = 8LL * 1024 * 1024;  // a large encrypted subscription
constexpr qsizetype CHUNK_BYTES = 1024;
constexpr auto GATEWAY_HOST = "gw.vemra.test";
constexpr auto PATH = "/api/v1/subscription";

// ---- parsing ------------------------------------------------------------------------------------

QByteArray chunkedReply() {
    QByteArray reply = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
    reply.reserve(REPLY_BYTES + REPLY_BYTES / CHUNK_BYTES * 8 + 64);
    const QByteArray chunk(CHUNK_BYTES, 's');
    for (qint64 sent = 0; sent < REPLY_BYTES; sent += CHUNK_BYTES) {
        reply += QByteArray::number(CHUNK_BYTES, 16) + "\r\n" + chunk + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

const QByteArray& parsedReply() {
    static const QByteArray reply = chunkedReply();
    return reply;
}

void plainCopy(benchmark::State& state) {
    const QByteArray body(REPLY_BYTES, 's');
    for (auto _ : state) {
        QByteArray copy(body.constData(), body.size());
        benchmark::DoNotOptimize(copy.data());
    }
}

void parseAndDechunk(benchmark::State& state) {
    for (auto _ : state) {
        const GwResponse response = _parse(parsedReply());
        benchmark::DoNotOptimize(response.body.constData());
    }
}

// Work of this thread alone: its own CPU time, which other processes on a busy machine do not stretch.
BENCHMARK(plainCopy)->Name("reply_parse/baseline");
BENCHMARK(parseAndDechunk)->Name("reply_parse/parse_dechunk");

// ---- fetching -----------------------------------------------------------------------------------

// The back end on 127.0.0.1 answering the path with 8 MiB, and a client that trusts its CA.
struct Peer {
    TestBackend backend{TestBackend::https({QStringLiteral("127.0.0.1")})};
    Peer() {
        backend.addRule({.match = {.path = QByteArray(PATH)},
                         .reply = test_backend::Reply::generated(REPLY_BYTES)});
    }
};

Peer& peer() {
    static Peer instance;
    return instance;
}

QByteArray request() {
    return QByteArray("POST ") + PATH + " HTTP/1.1\r\nHost: " + GATEWAY_HOST +
           "\r\nContent-Length: 2\r\nConnection: close\r\nAccept: */*\r\n\r\n{}";
}

void bareSocket(benchmark::State& state) {
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificate(TestCa::instance().caCertificate());
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    qint64 received = 0;
    // One buffer for every reply, so the growth of a fresh 8 MiB buffer is not part of the figure.
    QByteArray reply;
    reply.reserve(REPLY_BYTES + 64 * 1024);
    for (auto _ : state) {
        QSslSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.setSslConfiguration(tls);
        reply.resize(0);
        bool done = false;
        QObject::connect(&socket, &QSslSocket::encrypted, [&] { socket.write(request()); });
        QObject::connect(&socket, &QIODevice::readyRead, [&] { reply += socket.readAll(); });
        QObject::connect(&socket, &QAbstractSocket::disconnected, [&] { done = true; });
        QObject::connect(&socket, &QAbstractSocket::errorOccurred, [&] { done = true; });
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), peer().backend.port(),
                                      QString::fromLatin1(GATEWAY_HOST));
        spin([&] { return done; });
        reply += socket.readAll();
        received = reply.size();
    }
    if (received < REPLY_BYTES) {
        state.SkipWithError("the bare socket did not get the whole reply");
    }
}

QCoro::Task<void> fetchOnce(AntiblockTransport* transport, Endpoint endpoint, qint64* received, bool* done) {
    try {
        auto sending = transport->requestOnce("{}", std::move(endpoint), QString::fromLatin1(PATH), {},
                                              QStringLiteral("127.0.0.1"), {});
        const GwResponse response = co_await std::move(sending);
        *received = response.body.size();
    } catch (...) {
        *received = -1;
    }
    *done = true;
}

void transportRequest(benchmark::State& state) {
    SystemClock clock;
    QTemporaryDir logs;
    StandInControllerView controller;
    CommonPrint print(clock, [&] { return logs.path(); }, controller, [](const QString&, LogLevel) {});
    TolvaneHttpOverrides http(controller, print);
    const GwLog log;
    AntiblockTransport transport(clock, http, {TestCa::instance().caCertificate()}, log);
    Endpoint endpoint;
    endpoint.host = QString::fromLatin1(GATEWAY_HOST);
    endpoint.port = peer().backend.port();
    qint64 received = 0;
    for (auto _ : state) {
        bool done = false;
        fetchOnce(&transport, endpoint, &received, &done);
        spin([&] { return done; });
    }
    // The body is the reply less its head.
    if (received < REPLY_BYTES - 1024) {
        state.SkipWithError("requestOnce did not get the whole reply");
    }
}

BENCHMARK(bareSocket)->Name("reply_fetch/baseline")->UseRealTime();
BENCHMARK(transportRequest)->Name("reply_fetch/request_once")->UseRealTime();

}  // namespace

VEMRA_BENCH_MAIN()
