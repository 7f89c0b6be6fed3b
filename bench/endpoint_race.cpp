// Endpoint racing and the Cloudflare optimiser against the test back end on loopback, each
// against a baseline in the same run:
// - send: one requestOnce to the answering pair (baseline), against send over 6 endpoints of 2
//   addresses each whose first 11 pairs are refused, with fan-out 4 and 1, and a send whose first
//   pair answers;
// - pick: 90 probes in batches of 16 that start together (baseline), against pick over the same
//   90 candidates, half of them listening.
#include <QtCore/QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

#include <qcoro/qcorotask.h>

#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "common/random.h"
#include "gateway/antiblock_transport.h"
#include "gateway/cf_optimizer.h"
#include "gateway/endpoint_race.h"
#include "gateway/gateway_events.h"
#include "gateway/gw_log.h"
#include "platform/linux/linux_data_protection.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/bench_main.h"
#include "support/gateway_ok_request.h"
#include "support/quiet_log.h"
#include "support/spin.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"
#include "system/deployment.h"
#include "system/http_overrides.h"

namespace {

constexpr auto GATEWAY_HOST = "gw.vemra.test";
constexpr auto CF_HOST = "cf.vemra.test";
constexpr auto PING_PATH = "/api/v1/ping";
constexpr auto ANSWERING = "127.0.0.1";
constexpr int ENDPOINTS = 6;
constexpr int CANDIDATES = 90;
constexpr int SEEDS = 28;

QString text(const char* latin1) { return QString::fromLatin1(latin1); }

// The back end: "ok" on 127.0.0.1; 45 TLS listeners for the optimiser at a port of their own.
// Refused addresses are loopback addresses nobody listens on.
struct Peer {
    TestBackend backend{TestBackend::https({text(ANSWERING)})};
    QStringList listening;
    quint16 probePort = 0;
    Peer() {
        backend.addRule({.match = {.path = QByteArray(PING_PATH)}, .reply = test_backend::Reply::status(200, "ok")});
        for (int i = 1; i <= CANDIDATES / 2; ++i) {
            listening.append(QStringLiteral("127.0.1.%1").arg(i));
        }
        probePort = backend.listen({.addresses = listening, .tls = true, .port = 0});
    }
};

Peer& peer() {
    static Peer instance;
    return instance;
}

// One client: its clock, transport, preferences and pool.
struct Client {
    SystemClock clock;
    SeededRandom random{1};
    QTemporaryDir dir;
    StandInControllerView controller;
    CommonPrint print{clock, [this] { return dir.path(); }, controller, [](const QString&, LogLevel) {}};
    TolvaneHttpOverrides http{controller, print};
    // Lines are dropped: writing them is not what is measured.
    GwLog log{[](const QString&) {}};
    GatewayEvents events;
    AntiblockTransport transport{clock, http, {TestCa::instance().caCertificate()}, log};
    LinuxDataProtection protection{dir.filePath(QStringLiteral("keys/data.key"))};
    QuietLog storeLog;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog};
    Preferences preferences{dir.filePath(QStringLiteral("preferences.json")), secure, storeLog};
    Deployment deployment;
    std::unique_ptr<EndpointPool> pool;

    Client() {
        preferences.open();
        deployment.extraCaCertificates = {TestCa::instance().caCertificate()};
        deployment.cfProbePort = peer().probePort;
        deployment.cfSampleRanges.clear();
        deployment.cfSeedAddresses.clear();
        pool = std::make_unique<EndpointPool>(transport, preferences, deployment, clock, random, log, events);
        // "control": the answering pair last; "sub": the same pairs with the answering one first.
        QStringList refused;
        for (int i = 1; i < 2 * ENDPOINTS; ++i) {
            refused.append(QStringLiteral("127.0.2.%1").arg(i));
        }
        pool->updateFrom(Json{{"control", endpoints(refused + QStringList{text(ANSWERING)})},
                              {"sub", endpoints(QStringList{text(ANSWERING)} + refused)}},
                         QStringLiteral("bench"));
    }

    Json endpoints(const QStringList& addresses) const {
        Json list = Json::array();
        for (int i = 0; i < ENDPOINTS; ++i) {
            list.push_back({{"id", i + 1},
                            {"provider", "vps"},
                            {"ips", {addresses.at(2 * i).toStdString(), addresses.at(2 * i + 1).toStdString()}},
                            {"host", GATEWAY_HOST},
                            {"port", peer().backend.port()}});
        }
        return list;
    }

    Endpoint answering() const {
        Endpoint endpoint;
        endpoint.host = text(GATEWAY_HOST);
        endpoint.port = peer().backend.port();
        return endpoint;
    }

    // 90 candidates: every other one listening; 62 known, the last 28 the seeds.
    QStringList candidates() {
        QStringList all;
        for (int i = 0; i < CANDIDATES / 2; ++i) {
            all.append(peer().listening.at(i));
            all.append(QStringLiteral("127.0.3.%1").arg(i + 1));
        }
        deployment.cfSeedAddresses.assign(all.end() - SEEDS, all.end());
        return all.first(CANDIDATES - SEEDS);
    }
};

// Runs `task` to its end on the event loop; its value, or none when it failed.
template <typename T>
std::optional<T> finish(QCoro::Task<T> task) {
    std::optional<T> value;
    bool done = false;
    auto collect = [](QCoro::Task<T> t, std::optional<T>* slot, bool* ended) -> QCoro::Task<void> {
        try {
            slot->emplace(co_await std::move(t));
        } catch (...) {
        }
        *ended = true;
    };
    auto running = collect(std::move(task), &value, &done);
    spin([&] { return done; });
    return value;
}

void directRequest(benchmark::State& state) {
    Client client;
    for (auto _ : state) {
        if (!finish(gatewayAnswerOk(client.transport, client.answering(), text(ANSWERING), {}))) {
            state.SkipWithError("the answering pair did not answer");
            return;
        }
    }
}

void sendOver(benchmark::State& state, const char* type, int fanout) {
    Client client;
    EndpointPool::Request<QString> request = [&client](Endpoint endpoint, QString address, GwContext context) {
        return gatewayAnswerOk(client.transport, std::move(endpoint), std::move(address), std::move(context));
    };
    for (auto _ : state) {
        if (finish(client.pool->send<QString>(text(type), request, fanout)) != text(ANSWERING)) {
            state.SkipWithError("send did not reach the answering pair");
            return;
        }
    }
}

void sendFanOutFour(benchmark::State& state) { sendOver(state, "control", 4); }
void sendFanOutOne(benchmark::State& state) { sendOver(state, "control", 1); }
void sendFirstAnswers(benchmark::State& state) { sendOver(state, "sub", 4); }

BENCHMARK(directRequest)->Name("send/baseline")->UseRealTime();
BENCHMARK(sendFanOutFour)->Name("send/last_of_12_fanout_4")->UseRealTime();
BENCHMARK(sendFanOutOne)->Name("send/last_of_12_fanout_1")->UseRealTime();
BENCHMARK(sendFirstAnswers)->Name("send/first_answers")->UseRealTime();

// As many probes at once as pick runs: one after the other, they would measure what the
// concurrency gains rather than what pick costs.
QCoro::Task<int> probeInBatches(CfOptimizer* optimizer, QStringList candidates) {
    int answered = 0;
    for (qsizetype start = 0; start < candidates.size(); start += CfOptimizer::CONCURRENCY) {
        std::vector<QCoro::Task<std::optional<CfOptimizer::Probe>>> batch;
        for (const QString& address : candidates.mid(start, CfOptimizer::CONCURRENCY)) {
            batch.push_back(optimizer->_probe(address, text(CF_HOST)));
        }
        for (auto& probing : batch) {
            if (co_await std::move(probing)) {
                ++answered;
            }
        }
    }
    co_return answered;
}

void batchedProbes(benchmark::State& state) {
    Client client;
    QStringList all = client.candidates();
    all += QStringList(client.deployment.cfSeedAddresses.begin(), client.deployment.cfSeedAddresses.end());
    for (auto _ : state) {
        // Made per run, as pick's is: both sides load the trust anchors once a run.
        CfOptimizer optimizer(client.clock, client.random, client.deployment, client.log);
        if (finish(probeInBatches(&optimizer, all)) != CANDIDATES / 2) {
            state.SkipWithError("not every listener answered");
            return;
        }
    }
}

void pickOfNinety(benchmark::State& state) {
    Client client;
    const QStringList known = client.candidates();
    for (auto _ : state) {
        const auto picked = finish(CfOptimizer(client.clock, client.random, client.deployment, client.log).pick(known, text(CF_HOST)));
        if (!picked || picked->size() != CfOptimizer::PICK_COUNT || !peer().listening.contains(picked->first())) {
            state.SkipWithError("pick did not choose listening addresses");
            return;
        }
    }
}

// A pick takes a tenth of a second or more: two seconds each give a figure of a dozen and more.
BENCHMARK(batchedProbes)->Name("pick/baseline")->UseRealTime()->Apply(minTimeByDefault<2000>);
BENCHMARK(pickOfNinety)->Name("pick/concurrency_16")->UseRealTime()->Apply(minTimeByDefault<2000>);

// The back end mints a certificate per server name on its first handshake: both names get
// theirs before any timing.
void warmUp() {
    Client client;
    CfOptimizer optimizer(client.clock, client.random, client.deployment, client.log);
    const bool answered = finish(gatewayAnswerOk(client.transport, client.answering(), text(ANSWERING), {})).has_value();
    const bool probed = finish(optimizer._probe(peer().listening.first(), text(CF_HOST))).value_or(std::nullopt).has_value();
    if (!answered || !probed) {
        std::fprintf(stderr, "warm-up failed: the back end did not answer\n");
    }
}

}  // namespace

VEMRA_BENCH_MAIN(warmUp())
