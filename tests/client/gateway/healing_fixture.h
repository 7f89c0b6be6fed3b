#pragma once

#include <QtCore/QCoreApplication>

#include "gateway/gateway_client.h"
#include "gateway/gateway_crypto.h"
#include "gateway/gateway_healing.h"
#include "support/aes_gcm_seal.h"
#include "gateway_client_fixture.h"

// The healing operations of a gateway client against the test back end: its "/endpoints" and
// "/config" answers, its file server as object storage and its DNS-over-HTTPS responder.
namespace healing_test {

using namespace gateway_client_test;
using test_backend::FileServer;

inline constexpr auto RESCUE_PATH = "/fallback/rescue-endpoints.bin";
inline constexpr auto MANIFEST_PATH = "/fallback/emergency-manifest.json";
// Nothing listens there: connections are refused at once.
inline constexpr auto DEAD_ADDRESS = "127.0.0.3";

// A rescue blob as object storage serves it: Base64 of {"iv", "ct", "tag"}, sealed with the
// rescue key of the application key `appKey`.
inline QByteArray rescueBlobOf(const QByteArray& appKey, const Json& plain) {
    const QByteArray nonce = QByteArrayLiteral("rescue-nonce");
    const Sealed sealed = seal(GatewayCrypto::hkdf(appKey), nonce, "rescue", QByteArray::fromStdString(plain.dump()));
    const Json outer{{"iv", nonce.toBase64().toStdString()},
                     {"ct", sealed.cipherText.toBase64().toStdString()},
                     {"tag", sealed.tag.toBase64().toStdString()}};
    return QByteArray::fromStdString(outer.dump()).toBase64();
}

class HealingTest : public GatewayClientTest {
protected:
    HealingTest() : GatewayClientTest(ConfigRead::direct) {}
    GatewayHealing& healing() { return client->healing(); }

    Json endpoint(const char* host, const char* ip, Json extra = Json::object()) const {
        Json e = app.backendEndpoint({.id = 7, .ips = {latin(ip)}, .host = latin(host)});
        e.update(extra);
        return e;
    }
    Json controlList(const char* host = GATEWAY_NAME, const char* ip = "127.0.0.1", Json extra = Json::object()) {
        const Json e = endpoint(host, ip, std::move(extra));
        return Json{{"control", {e}}, {"auth", {e}}};
    }
    QByteArray rescueBlob(const Json& plain) const { return rescueBlobOf(app.appKey(), plain); }
    void serve(const char* path, QByteArray body, int status = 200) {
        backend.files().setResponse(QByteArray(path), FileServer::Response{.status = status, .body = std::move(body)});
    }
    void answerEndpoints(const Json& envelope, std::optional<QString> address = std::nullopt) {
        answer("/endpoints", SigningGateway::Answer{QByteArray::fromStdString(envelope.dump())}, address);
    }
    static Json ok(Json data) { return Json{{"code", 0}, {"msg", "ok"}, {"data", std::move(data)}}; }
    static Json refused() { return Json{{"code", 5}, {"msg", "no"}, {"data", nullptr}}; }

    // Connections whose request starts with `head` ("GET /resolve"), once at least `count` came.
    bool waitForRequests(const char* head, int count) {
        return backend.waitFor([&](const std::vector<test_backend::ConnectionRecord>& records) {
            return std::count_if(records.begin(), records.end(), [&](const test_backend::ConnectionRecord& r) {
                       return r.received.startsWith(head);
                   }) >= count;
        });
    }
    // Waits until the client has closed every connection, so that nothing it cut off resumes
    // after the test.
    bool waitAllClosed() {
        const bool closed = backend.waitFor([](const std::vector<test_backend::ConnectionRecord>& records) {
            return std::all_of(records.begin(), records.end(), [](const test_backend::ConnectionRecord& r) {
                return r.closedBy != test_backend::ClosedBy::open;
            });
        });
        // The cut-off lookups hear of their end through posted events: they end now, while the
        // clock they read is still there.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        return closed;
    }
    int requestsSoFar(const char* head) {
        const auto records = backend.journal();
        return int(std::count_if(records.begin(), records.end(),
                                 [&](const test_backend::ConnectionRecord& r) { return r.received.startsWith(head); }));
    }
    template <typename T>
    T valueOf(QCoro::Task<T> task) {
        auto run = finish(std::move(task));
        EXPECT_TRUE(run.finished() && !*run.error) << (*run.error ? gwFailureText(*run.error).toStdString() : "");
        return run.result->value_or(T{});
    }
    qint64 refreshedAt() { return preferences().getInt(latin(GatewayClient::ENDPOINTS_REFRESHED_AT_KEY)).value_or(0); }
};

}  // namespace healing_test
