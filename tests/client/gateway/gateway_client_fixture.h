#pragma once

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringList>

#include <exception>
#include <functional>
#include <optional>

#include "app/app_context.h"
#include "common/clock.h"
#include "gateway/gateway_client.h"
#include "gateway/gw_failure.h"
#include "gateway/gw_log.h"
#include "common/secure_random.h"
#include "platform/fake/fake_connectivity_monitor.h"
#include "platform/fake/fake_data_protection.h"
#include "platform/fake/fake_machine_identity.h"
#include "platform/fake/fake_region_network_channel.h"
#include "platform/fake/fake_region_signals.h"
#include "selection/network_observation.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/test_app.h"
#include "system/deployment.h"

inline void PrintTo(const GwResult& r, std::ostream* os) {
    *os << "{" << r.code << ", \"" << r.message.toStdString() << "\", " << r.data.dump() << "}";
}

inline void PrintTo(const GwAuthResult& r, std::ostream* os) {
    *os << "{success " << r.success << ", code " << (r.code ? std::to_string(*r.code) : "none") << ", \""
        << r.message.toStdString() << "\", data " << r.data.dump() << ", uid " << (r.uid ? std::to_string(*r.uid) : "none")
        << ", fresh " << (r.fresh ? std::to_string(*r.fresh) : "none") << ", guestVip " << r.guestVip.has_value() << "}";
}

// A gateway client of its own over a test client's services, against the test back end's
// signing gateway (HTTPS on 127.0.0.1 and 127.0.0.2), with its neighbours and listeners recorded
// in one list and the gateway's log lines kept.
namespace gateway_client_test {

using test_backend::Admission;
using test_backend::SigningGateway;

inline constexpr auto GATEWAY_NAME = "gw.vemra.test";

inline QString latin(const char* text) { return QString::fromUtf8(text); }

// The failure of `run` as an F; none when it succeeded or failed otherwise.
template <typename F, typename T>
std::optional<F> failureOf(const RunningTask<T>& run) {
    if (!*run.error) {
        return std::nullopt;
    }
    try {
        std::rethrow_exception(*run.error);
    } catch (const F& e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// The scheduler as the gateway meets it, with every call noted in the test's list: a 32-hex
// context drawn at creation and by every rotation, tickets numbered from 1, replies accepted
// as the test says.
class RecordingScheduler final : public GatewayScheduler {
public:
    RecordingScheduler(QStringList& events, SecureRandom& random) : _events(events), _random(random) { draw(); }

    void bindAccount(qint64 uid) override { _events << QStringLiteral("bind scheduler %1").arg(uid); }
    void rotateNetwork() override {
        _events << QStringLiteral("rotate scheduler network");
        draw();
    }
    QString context() const override { return _context; }
    GwSchedulerTicket beginRequest(const QString& context) override { return {context, ++requests}; }
    bool accept(const Json&, const GwSchedulerTicket& ticket) override {
        _events << QStringLiteral("accept %1").arg(ticket.sequence);
        return accepts;
    }
    QCoro::Task<void> acceptSchedulerReceiptDelivery(Json) override {
        _events << QStringLiteral("receipt delivery");
        co_await receiptsTaken.ready();
        _events << QStringLiteral("receipt delivery taken");
    }
    void ingestLegacySchedulerHint(const Json&, const GwSchedulerTicket& ticket) override {
        _events << QStringLiteral("legacy hint %1").arg(ticket.sequence);
    }
    void ingestNetworkObservation(const Json& data, const QString& context, qint64 sequence) override {
        _events << QStringLiteral("observation %1 %2").arg(context == _context ? "current" : "other").arg(sequence);
        observed << data;
    }
    Json networkObservationRequestFields() override { return observationFields; }
    void refreshSchedulerRuntime() override { _events << QStringLiteral("refresh scheduler runtime"); }
    QString networkType(const QStringList& kinds) const override { return NetworkObservation::networkType(kinds); }

    bool accepts = false;
    qint64 requests = 0;
    // What the network observation adds to request bodies.
    Json observationFields = Json::object();
    QList<Json> observed;
    // Receipt deliveries end once this is completed (at once unless a test resets it).
    SharedResult<void> receiptsTaken = [] {
        SharedResult<void> done;
        done.complete();
        return done;
    }();

private:
    void draw() { _context = QString::fromLatin1(_random.bytes(16).toHex()); }

    QStringList& _events;
    SecureRandom& _random;
    QString _context;
};

// The /config reply's data through the real signed call, as the configuration fetch answers it.
inline QCoro::Task<Json> configReplyData(GatewayClient& gateway, GwContext context) {
    auto calling = gateway.call(QStringLiteral("/config"), false, Json::object(), QStringLiteral("control"), std::nullopt,
                                 std::move(context));
    const GwResult reply = co_await std::move(calling);
    if (reply.code != 0) {
        throw GatewayError(QStringLiteral("configuration refused"));
    }
    co_return reply.data;
}

class GatewayClientTest : public testing::Test {
protected:
    // How the client's fallback reads "/config": as every client does, through the configuration
    // cache, or straight through the signed call.
    enum class ConfigRead { cached, direct };

    TestApp app{TestApp::Backend::started};
    TestBackend& backend = *app.backend();
    SigningGateway& gateway = backend.gateway();
    Deployment deployment = app.context().deployment();
    QStringList events;
    QStringList gwLines;
    GwLog gwLog{[this](const QString& message) { gwLines.append(message); }};
    RecordingScheduler scheduler{events, app.context().secureRandom()};
    std::unique_ptr<GatewayClient> client;

    GatewayClientTest() : GatewayClientTest(ConfigRead::cached) {}
    explicit GatewayClientTest(ConfigRead configRead) : client(makeClient(nullptr, configRead)) {
        preferences().open();
        useAddresses({latin("127.0.0.1")});
    }
    ~GatewayClientTest() override {
        endBackgroundWork();
    }

    // Ends every wait while the clients whose work awaits it still exist; an ended reply
    // finishes through a queued call, so those run here too.
    void endBackgroundWork() {
        app.clock().endWaits();
        for (int round = 0; round < 16; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    Preferences& preferences() { return app.context().preferences(); }
    SecureStore& secureStore() { return app.context().secureStore(); }
    FakeMachineIdentity& machine() { return *app.fakes().machineIdentity; }
    FakeDataProtection& protection() { return *app.fakes().dataProtection; }
    FakeConnectivityMonitor& connectivity() { return *app.fakes().connectivityMonitor; }
    FakeRegionSignals& regionSignals() { return *app.fakes().regionSignals; }
    FakeRegionNetworkChannel& regionNetwork() { return *app.fakes().regionNetwork; }

    GatewayClient::Services services(const Deployment* over = nullptr) {
        return GatewayClient::Services{
            .clock = app.clock(),
            .random = app.context().random(),
            .secureRandom = app.context().secureRandom(),
            .preferences = app.context().preferences(),
            .secureStore = app.context().secureStore(),
            .deployment = over ? *over : deployment,
            .http = app.context().httpOverrides(),
            .machine = *app.fakes().machineIdentity,
            .connectivity = connectivity(),
            .regionSignals = regionSignals(),
            .regionNetwork = regionNetwork(),
            .scheduler = scheduler,
            .log = gwLog,
        };
    }

    GatewayNeighbours recordingNeighbours() {
        const auto note = [this](const char* what) { return [this, what] { events << latin(what); }; };
        return GatewayNeighbours{
            .invalidateAwgSessions = note("end AWG sessions"),
        };
    }

    // A second client over the same stores, as after a restart.
    std::unique_ptr<GatewayClient> makeClient(const Deployment* over = nullptr,
                                              ConfigRead configRead = ConfigRead::cached) {
        GatewayNeighbours neighbours = recordingNeighbours();
        // The source is made before the client it reads through.
        const auto reader = std::make_shared<GatewayClient*>(nullptr);
        if (configRead == ConfigRead::direct) {
            neighbours.configData = [reader](GwContext context) { return configReplyData(**reader, std::move(context)); };
        }
        auto made = std::make_unique<GatewayClient>(services(over), std::move(neighbours));
        *reader = made.get();
        QObject::connect(&made->events(), &GatewayEvents::accountChanged, [this] { events << QStringLiteral("account changed"); });
        return made;
    }

    // One endpoint per type ("auth" and "control") at these addresses, tried in this order.
    void useAddresses(const QStringList& ips, GatewayClient* target = nullptr) {
        const Json endpoint = app.backendEndpoint({.ips = ips, .host = latin(GATEWAY_NAME)});
        (target ? *target : *client).pool().updateFrom(Json{{"auth", {endpoint}}, {"control", {endpoint}}}, latin("v1"));
    }

    void answer(const char* apiPath, SigningGateway::Answer reply, std::optional<QString> address = std::nullopt) {
        gateway.setAnswer(QByteArray(apiPath), std::move(reply), address);
    }
    static SigningGateway::Answer body(const char* text) { return SigningGateway::Answer{QByteArray(text)}; }

    // Holds the TLS handshake of the next connection to `address` until released.
    void holdNextConnection(const char* address = "127.0.0.1") {
        backend.addRule({.match = {.address = latin(address)}, .once = true, .admission = Admission::holdHandshake});
    }
    bool waitHeld(int ordinal) {
        return backend.waitForConnection(ordinal, [](const test_backend::ConnectionRecord& c) {
                   return c.handshake == test_backend::Handshake::held;
               }).has_value();
    }

    template <typename T>
    RunningTask<T> finish(QCoro::Task<T> task) {
        RunningTask<T> running = launchTask(std::move(task));
        waitUntil([&] { return running.finished(); }, std::chrono::seconds(20));
        return running;
    }

    GwResult call(const char* path = "/config", bool authenticated = false, Json body = Json::object(),
                  std::optional<int> fanout = 1) {
        auto run = finish(client->call(latin(path), authenticated, std::move(body), latin("control"), fanout));
        EXPECT_TRUE(run.finished() && !*run.error)
            << (*run.error ? gwFailureText(*run.error).toStdString() : "") << "\n" << gwLines.join(u'\n').toStdString();
        return run.result->value_or(GwResult{});
    }

    // A guest session from the back end; the gateway knows its secret.
    GwAuthResult signInAsGuest() {
        auto run = finish(client->guest());
        EXPECT_TRUE(run.result->has_value() && (*run.result)->success);
        return run.result->value_or(GwAuthResult{});
    }

    QList<SigningGateway::Call> callsTo(const char* apiPath) const {
        QList<SigningGateway::Call> found;
        for (const auto& c : gateway.calls()) {
            if (c.path == QByteArray(SigningGateway::BASE_PATH) + apiPath) {
                found << c;
            }
        }
        return found;
    }

    int linesContaining(const QString& text) const {
        return int(std::count_if(gwLines.begin(), gwLines.end(), [&](const QString& l) { return l.contains(text); }));
    }
};

}  // namespace gateway_client_test
