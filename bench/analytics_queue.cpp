// Cost of recording one analytics event into a full queue of 500 in a preferences store of 200
// keys (the event built, appended, the oldest pushed out, 500 texts encoded and written once
// through the preferences), against encoding the same list and writing it once in the same run.
// A delivery is held open by a loopback listener that never answers, so no batch leaves the
// queue while it is measured.
#include <QtCore/QTemporaryDir>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpServer>
#include <QtNetwork/QTcpSocket>

#include <memory>
#include <vector>

#include "app/app_context.h"
#include "common/clock.h"
#include "common/random.h"
#include "gateway/gateway_client.h"
#include "storage/preferences.h"
#include "support/bench_main.h"
#include "platform/fake/fake_install_marker.h"
#include "support/fake_platform_backends.h"
#include "support/run_to_end.h"
#include "telemetry/analytics.h"

namespace {

constexpr int PREFERENCE_KEYS = 200;

// Takes connections and never answers: the one delivery started stays in flight.
class SilentIntake {
public:
    SilentIntake() {
        _server.listen(QHostAddress::LocalHost);
        QObject::connect(&_server, &QTcpServer::newConnection, &_server, [this] {
            while (QTcpSocket* socket = _server.nextPendingConnection()) {
                _held.push_back(socket);
            }
        });
    }
    QString url() const { return QStringLiteral("https://127.0.0.1:%1/2/httpapi").arg(_server.serverPort()); }

private:
    QTcpServer _server;
    std::vector<QTcpSocket*> _held;
};

struct QueueFixture {
    QTemporaryDir root;
    FakePlatformBackends fakes{root.path()};
    FakeInstallMarker* marker = fakes.installMarker;
    AppContext context{std::move(fakes.backends), Deployment{}, std::make_unique<SystemClock>(), std::make_unique<SystemRandom>(),
                       {QStringLiteral("VemraClient")}, [](const QString&, LogLevel) {}};
    SilentIntake intake;
    std::unique_ptr<Analytics> analytics;

    QueueFixture() {
        Preferences& prefs = context.preferences();
        prefs.open();
        for (int i = 0; i < PREFERENCE_KEYS - 1; ++i) {
            prefs.setString(QStringLiteral("subsystem.key%1").arg(i), QStringLiteral("a value of some length %1").arg(i));
        }
        prefs.setString(QString::fromLatin1(GatewayClient::INSTALL_ID_KEY), QStringLiteral("install-0123456789abcdef"));
        AnalyticsSettings settings{.apiKey = QStringLiteral("0123456789abcdef0123456789abcdef"),
                                   .euUrl = intake.url(),
                                   .usUrl = intake.url()};
        analytics = std::make_unique<Analytics>(Analytics::Services{
            context.clock(), prefs, context.gateway(), *marker, std::move(settings)});
        runToEnd(analytics->init(QStringLiteral("2.4.1+2082"), {}));
        for (std::size_t i = 0; i < Analytics::MAX_QUEUE; ++i) {
            trackOne(int(i));
        }
    }
    // A connect result as the connect flow records it.
    void trackOne(int round) {
        analytics->track(QStringLiteral("conn_result"),
                         Json{{"result", "success"}, {"round", round}, {"node", "HK-03 Premium"}, {"ms", 1840},
                              {"mode", "tun"}, {"reason", ""}});
        QCoreApplication::processEvents();
    }
};

void encodeAndWrite(benchmark::State& state) {
    QueueFixture f;
    const std::vector<Json> events = f.analytics->queuedEvents();
    // The queue's own key: a copy beside it would make every write of the store twice as long.
    const QString key = QString::fromLatin1(Analytics::QUEUE_KEY);
    for (auto _ : state) {
        QStringList texts;
        texts.reserve(qsizetype(events.size()));
        for (const Json& event : events) {
            texts << QString::fromStdString(event.dump(-1, ' ', false, Json::error_handler_t::replace));
        }
        benchmark::DoNotOptimize(f.context.preferences().setStringList(key, texts));
    }
}

void trackIntoFullQueue(benchmark::State& state) {
    QueueFixture f;
    int round = 0;
    for (auto _ : state) {
        f.trackOne(round++);
    }
    if (f.analytics->queuedEvents().size() != Analytics::MAX_QUEUE) {
        state.SkipWithError("the queue did not stay full");
    }
}

// Both sides write the store once per iteration and wait for the disk alike: the figures are this
// thread's CPU time, which the disk's changing latency under other work does not stretch.
BENCHMARK(encodeAndWrite)->Name("analytics_queue/baseline_encode_write");
BENCHMARK(trackIntoFullQueue)->Name("analytics_queue/track_full_queue");

}  // namespace

VEMRA_BENCH_MAIN()
