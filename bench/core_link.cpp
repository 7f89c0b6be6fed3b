// The core link's two hot paths, each against a baseline in the same run:
// - round_trip: one request and its reply through CoreService to the test core (a child
//   process), against one line echoed over a raw QTcpSocket by a server on another thread;
// - proxies: a 2 MB getProxies reply of 5,000 proxies decoded and built into groups on workers
//   (toGroupsTask) while the loop keeps turning, against a plain parse with the client's JSON
//   parser on the bench thread; and the same reply served by the test core through the whole link. The counter
//   max_stall_ms is the longest gap of a 1 ms timer on the loop.
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>

#include "common/clock.h"
#include "system/deployment.h"
#include "system/helper_client.h"
#include "common/json_decode.h"
#include "common/json_parse.h"
#include "common/random.h"
#include "config/to_groups_task.h"
#include "common/utils.h"
#include "storage/app_path.h"
#include "core/core_controller.h"
#include "core/core_peer_gate.h"
#include "core/core_service.h"
#include "platform/fake/fake_folders.h"
#include "platform/linux/proc_peer_lookup.h"
#include "support/bench_main.h"
#include "support/test_core_link.h"

namespace {

constexpr int PROXIES = 5000;       // a large subscription
constexpr int REGION_GROUPS = 8;

// ---- round trips --------------------------------------------------------------------------------

// Echoes every line back, on a thread of its own like a peer process would.
class EchoServer : public QObject {
public:
    quint16 start() {
        _thread.start();
        moveToThread(&_thread);
        quint16 port = 0;
        QMetaObject::invokeMethod(
            this,
            [this, &port] {
                _server = new QTcpServer(this);
                _server->listen(QHostAddress::LocalHost, 0);
                connect(_server, &QTcpServer::newConnection, this, [this] {
                    while (QTcpSocket* socket = _server->nextPendingConnection()) {
                        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->write(socket->readAll()); });
                    }
                });
                port = _server->serverPort();
            },
            Qt::BlockingQueuedConnection);
        return port;
    }
    void stop() {
        QMetaObject::invokeMethod(this, [this] { delete _server; }, Qt::BlockingQueuedConnection);
        _thread.quit();
        _thread.wait();
    }

private:
    QThread _thread;
    QTcpServer* _server = nullptr;
};

void rawEcho(benchmark::State& state) {
    EchoServer echo;
    const quint16 port = echo.start();
    QTcpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy);
    socket.connectToHost(QHostAddress::LocalHost, port);
    spin([&] { return socket.state() == QAbstractSocket::ConnectedState; });
    const QByteArray line = R"({"method":"getIsInit","data":null,"id":"getIsInit#1718000000000000abcdefgh"})" "\n";
    for (auto _ : state) {
        socket.write(line);
        QByteArray received;
        spin([&] {
            received += socket.readAll();
            return received.endsWith('\n');
        });
    }
    socket.close();
    echo.stop();
}

QCoro::Task<void> oneRequest(CoreService* service, bool* done) {
    auto request = service->_invoke(ActionMethod::getIsInit);
    co_await std::move(request);
    *done = true;
}

void coreRoundTrip(benchmark::State& state) {
    CoreLink link;
    if (!link.start()) {
        state.SkipWithError("the test core did not start");
        return;
    }
    for (auto _ : state) {
        bool done = false;
        oneRequest(&link.service, &done);
        spin([&] { return done; });
    }
}

BENCHMARK(rawEcho)->Name("round_trip/baseline")->UseRealTime();
BENCHMARK(coreRoundTrip)->Name("round_trip/core_service")->UseRealTime();

// ---- a large proxies reply ----------------------------------------------------------------------

QString proxiesReply() {
    Json proxies = Json::object();
    Json names = Json::array();
    for (int i = 0; i < PROXIES; ++i) {
        const std::string name = "node-" + std::to_string(i);
        Json history = Json::array();
        for (int h = 0; h < 3; ++h) {
            history.push_back({{"time", "2025-03-04T05:06:07.089123+08:00"}, {"delay", 100 + (i * 7 + h) % 400}});
        }
        proxies[name] = {{"name", name},       {"type", "Shadowsocks"}, {"udp", true},      {"xudp", false},
                         {"tfo", false},       {"alive", true},         {"history", history}, {"extra", Json::object()},
                         {"dialer-proxy", ""}, {"interface", ""},       {"routing-mark", 0}, {"smux", false}};
        names.push_back(name);
    }
    Json all = Json::array();
    auto addGroup = [&](const std::string& name, const char* type, const Json& members) {
        proxies[name] = {{"name", name}, {"type", type}, {"all", members}, {"now", members[0]}, {"testUrl", ""}};
        all.push_back(name);
    };
    addGroup("Proxy", "Selector", names);
    addGroup("Auto", "URLTest", names);
    for (int g = 0; g < REGION_GROUPS; ++g) {
        Json members = Json::array();
        for (int i = g; i < PROXIES; i += REGION_GROUPS) {
            members.push_back(names[static_cast<std::size_t>(i)]);
        }
        addGroup("Region " + std::to_string(g), "Selector", members);
    }
    return QString::fromStdString(Json({{"proxies", proxies}, {"all", all}}).dump());
}

const QString& reply() {
    static const QString text = proxiesReply();
    return text;
}

void plainParse(benchmark::State& state) {
    const std::string text = reply().toStdString();
    state.counters["bytes"] = static_cast<double>(text.size());
    for (auto _ : state) {
        // Not Json::parse: it inserts each key with a search through the keys before it.
        benchmark::DoNotOptimize(parseJson(text));
    }
}

QCoro::Task<void> buildGroups(QString text, bool* done) {
    auto decoding = StringExtension::commonToJSON(std::move(text));
    const Json value = co_await std::move(decoding);
    QString logLine;
    ComputeGroupsState input;
    input.proxiesData = readProxiesReply(value, logLine);
    input.sortType = ProxiesSortType::delay;
    auto building = toGroupsTask(std::move(input));
    const auto groups = co_await std::move(building);
    benchmark::DoNotOptimize(groups.size());
    *done = true;
}

void groupsOffTheLoop(benchmark::State& state) {
    const QString text = reply();
    qint64 stall = 0;
    for (auto _ : state) {
        stall = std::max(stall, longestStall([&] {
                             bool done = false;
                             buildGroups(text, &done);
                             spin([&] { return done; });
                         }));
    }
    state.counters["max_stall_ms"] = static_cast<double>(stall);
}

QCoro::Task<void> groupsThroughTheLink(CoreController* controller, bool* done) {
    auto building = controller->getProxiesGroups(QString(), {}, {}, ProxiesSortType::delay);
    const auto groups = co_await std::move(building);
    benchmark::DoNotOptimize(groups.size());
    *done = true;
}

// The whole path: the test core sends the reply over the socket, the link decodes and matches
// it, and the groups job builds the groups.
void groupsThroughTheCore(benchmark::State& state) {
    const Json parsed = Json::parse(reply().toStdString());
    const Json scenario = {{"groups", {{"form", "wrapped"}, {"proxies", parsed["proxies"]}, {"all", parsed["all"]}}}};
    CoreLink link;
    if (!link.start(QByteArray::fromStdString(scenario.dump()))) {
        state.SkipWithError("the test core did not start");
        return;
    }
    FakeFolders folders(link.folder.path());
    AppPath paths(folders, [&link] { return link.utils.id(); });
    CoreController controller(link.service, link.clock, paths, link.folder.path(), link.quiet, [](int) {});
    qint64 stall = 0;
    for (auto _ : state) {
        stall = std::max(stall, longestStall([&] {
                             bool done = false;
                             groupsThroughTheLink(&controller, &done);
                             spin([&] { return done; });
                         }));
    }
    state.counters["max_stall_ms"] = static_cast<double>(stall);
}

BENCHMARK(plainParse)->Name("proxies/baseline")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(groupsOffTheLoop)->Name("proxies/to_groups_task")->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(slowBenchmark);
BENCHMARK(groupsThroughTheCore)->Name("proxies/through_the_core")->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(slowBenchmark);

}  // namespace

VEMRA_BENCH_MAIN()
