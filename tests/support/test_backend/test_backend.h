#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/json_value.h"
#include "support/test_backend/journal.h"
#include "support/test_backend/route.h"
#include "support/test_backend/routes/analytics_intake.h"
#include "support/test_backend/routes/doh_responder.h"
#include "support/test_backend/routes/file_server.h"
#include "support/test_backend/routes/signing_gateway.h"
#include "support/test_backend/routes/webdav_stub.h"
#include "support/test_backend/scenario.h"

// The operator's back end as tests meet it: HTTP and HTTPS servers on loopback addresses, made
// in the test's own process and served from a thread of their own with OpenSSL on non-blocking
// sockets, so that they see the server name a client sends and can write malformed bytes. A
// held or slow connection delays no other and never blocks the test's event loop.
//
// A listener set is one port the OS picks, open on several loopback addresses. TLS connections
// are shown a certificate picked by the server name (a test-CA leaf minted for it, or for the
// listener's address when none is sent) unless a rule picks another. Requests go to the routes
// (the DNS-over-HTTPS responder, the file server, ...); scenario rules change what connections
// and requests meet. Every call that changes the scenario returns once the server thread has
// taken it, so it holds for every connection accepted after it. Every connection is journaled.
class TestBackend {
public:
    struct Listener {
        QStringList addresses{QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")};
        bool tls = true;
        quint16 port = 0;  // 0: the OS picks
    };
    static Listener https(QStringList addresses = {QStringLiteral("127.0.0.1"), QStringLiteral("127.0.0.2")});
    static Listener http(QStringList addresses = {QStringLiteral("127.0.0.1")});

    // Serves nothing until a listener is added.
    TestBackend();
    // Serves `listener` at once.
    explicit TestBackend(const Listener& listener);
    ~TestBackend();
    TestBackend(const TestBackend&) = delete;
    TestBackend& operator=(const TestBackend&) = delete;

    // Opens a listener set and answers its port. Throws when an address cannot be bound.
    quint16 listen(const Listener& listener);
    // The port of the `index`-th listener set.
    quint16 port(int index = 0) const;
    // "https://<first address>:<port><path>" (http for a plain listener).
    QUrl url(const QByteArray& path, int index = 0) const;

    // Sets up listeners, certificates, routes and scenario from one run configuration:
    //   {"listeners": [{"addresses": ["127.0.0.1", "127.0.0.2"], "tls": true, "port": 0}],
    //    "certificates": [{"serverName": "gw.test", "kind": "selfSigned"}, ...],
    //    "routes": {"files": {...}, "doh": {...}},
    //    "scenario": [{"match": {...}, "once": false, "admission": "hang", "reply": {...}}, ...]}
    // Certificates become standing rules. Answers the ports of the listeners it opened.
    std::vector<quint16> configure(const Json& configuration);

    // Scenario rules, in the order they were added. Answers the rule's id.
    int addRule(test_backend::Rule rule);
    void removeRule(int id);
    void clearRules();
    // Lets every handshake held so far go on; with an address, only those of connections to it.
    void releaseHandshakes(const std::optional<QString>& address = std::nullopt);

    // From now on keeps `path` holding every connection's endpoints as the client sees them and the
    // bytes sent on it, [{"source", "destination", "bytes"}], rewritten at each change: what a
    // test core reads to confirm flow proofs.
    void writeServedConnections(const QString& path);
    // A copy of the journal, one record per accepted connection in accept order.
    std::vector<test_backend::ConnectionRecord> journal() const;
    // Runs the test's event loop until `predicate` holds for the journal or the deadline passes;
    // answers whether it held. The predicate runs under the journal's lock.
    bool waitFor(const std::function<bool(const std::vector<test_backend::ConnectionRecord>&)>& predicate,
                 std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;
    // The record of connection `ordinal` once `predicate` holds for it, or none at the deadline.
    std::optional<test_backend::ConnectionRecord> waitForConnection(
        int ordinal, const std::function<bool(const test_backend::ConnectionRecord&)>& predicate =
                         [](const test_backend::ConnectionRecord&) { return true; },
        std::chrono::milliseconds deadline = std::chrono::seconds(5)) const;

    test_backend::DohResponder& doh() { return route<test_backend::DohResponder>(); }
    test_backend::FileServer& files() { return route<test_backend::FileServer>(); }
    test_backend::SigningGateway& gateway() { return route<test_backend::SigningGateway>(); }
    test_backend::WebDavStub& webdav() { return route<test_backend::WebDavStub>(); }
    test_backend::AnalyticsIntake& analytics() { return route<test_backend::AnalyticsIntake>(); }
    template <typename R>
    R& route();

private:
    class Server;
    std::unique_ptr<Server> _server;
    std::vector<std::unique_ptr<test_backend::Route>> _routes;
};

template <typename R>
R& TestBackend::route() {
    for (const auto& route : _routes) {
        if (auto* found = dynamic_cast<R*>(route.get())) {
            return *found;
        }
    }
    std::abort();  // every route type is made by makeRoutes()
}
