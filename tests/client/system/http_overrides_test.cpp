/*
 * Checks how TolvaneHttpOverrides picks between a direct connection and the local proxy, first as
 * a decision string and then with real requests. Two recording stubs play the target and the proxy
 * and answer with different bodies, so a body tells which way a request went. The choice depends
 * on the controller being attached and started, on its mixed port and on the host. The client made
 * by the overrides is compared with a plain manager, which follows the application-wide proxy
 * choice that install() sets.
 */
#include "system/http_overrides.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtNetwork/QNetworkAccessManager>
#include <QtNetwork/QNetworkReply>

#include "storage/app_path.h"
#include "common/clock.h"
#include "common/controller_view.h"
#include "common/print.h"
#include "platform/fake/fake_folders.h"
#include "support/harness.h"
#include "support/recording_proxy_stub.h"

namespace {

// The overrides are installed in the constructor body, when all members exist. The clients are
// declared after the controller, the print object and the overrides, so they are destroyed before
// them.
class HttpOverridesTest : public testing::Test {
protected:
    QTemporaryDir root;
    FakeFolders folders{root.path()};
    AppPath paths{folders, [] { return QStringLiteral("id"); }};
    ManualClock clock;
    StandInControllerView controller;
    QStringList console;
    CommonPrint print{clock, [this] { return paths.logsDirPath(); }, controller, [this](const QString& line, LogLevel) { console.append(line); }};
    TolvaneHttpOverrides overrides{controller, print};

    RecordingProxyStub target{"direct"};
    RecordingProxyStub proxy{"via proxy"};
    std::unique_ptr<QNetworkAccessManager> client = overrides.createHttpClient();
    QNetworkAccessManager plain;

    HttpOverridesTest() { overrides.install(); }

    // The body of a GET, or "<failed>".
    QByteArray get(const QString& url) { return get(*client, url); }
    // Returns markers in place of a body, so a comparison fails with a readable text: "<timeout>"
    // if the reply does not finish while waitUntil waits, "<failed>" if it ends in an error.
    QByteArray get(QNetworkAccessManager& manager, const QString& url) {
        std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
        if (!waitUntil([&] { return reply->isFinished(); })) {
            return "<timeout>";
        }
        return reply->error() == QNetworkReply::NoError ? reply->readAll() : QByteArray("<failed>");
    }
    QString targetUrl(const char* host, const char* rest = "/x") const {
        return QStringLiteral("http://") + QLatin1String(host) + u':' + QString::number(target.port()) + QLatin1String(rest);
    }
};

TEST_F(HttpOverridesTest, ChoosesByHostAttachAndRunningState) {
    const QUrl localhost(QStringLiteral("http://localhost/sub"));
    const QUrl loopback(QStringLiteral("http://127.0.0.1:9090/configs"));
    EXPECT_EQ(overrides.handleFindProxy(localhost), QStringLiteral("DIRECT")) << "before the attach";

    controller.setAttached(true);
    EXPECT_EQ(overrides.handleFindProxy(localhost), QStringLiteral("DIRECT")) << "stopped";
    controller.setStarted(true);
    EXPECT_EQ(overrides.handleFindProxy(localhost), QStringLiteral("PROXY localhost:7890"));
    EXPECT_EQ(overrides.handleFindProxy(loopback), QStringLiteral("DIRECT"));
    controller.setMixedPort(7891);
    EXPECT_EQ(overrides.handleFindProxy(localhost), QStringLiteral("PROXY localhost:7891"));

    EXPECT_EQ(TolvaneHttpOverrides::proxyFor(QStringLiteral("PROXY localhost:7890")),
              QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("localhost"), 7890));
    // What cannot be read as a proxy means a direct connection: no port, no host, a port above
    // 65535 and a scheme other than PROXY.
    for (const char* other : {"DIRECT", "PROXY localhost", "PROXY :80", "PROXY h:99999", "SOCKS h:1"}) {
        EXPECT_EQ(TolvaneHttpOverrides::proxyFor(QString::fromLatin1(other)).type(), QNetworkProxy::NoProxy) << other;
    }
}

TEST_F(HttpOverridesTest, RealRequestsReachTheProxyOnlyWhileItRuns) {
    EXPECT_EQ(get(targetUrl("localhost")), QByteArray("direct")) << "before the attach";
    controller.setAttached(true);
    controller.setMixedPort(proxy.port());
    EXPECT_EQ(get(targetUrl("localhost")), QByteArray("direct")) << "stopped";
    EXPECT_TRUE(proxy.requestLines.isEmpty());

    controller.setStarted(true);
    EXPECT_EQ(get(targetUrl("localhost", "/sub?token=secret")), QByteArray("via proxy"));
    EXPECT_EQ(get(targetUrl("127.0.0.1")), QByteArray("direct"));
    ASSERT_EQ(proxy.requestLines.size(), 1);
    // A client sends a proxy the whole URL in the request line, where a direct request names only
    // the path. This line therefore shows that the request was really made as a proxy request,
    // with its query intact.
    EXPECT_EQ(proxy.requestLines[0], QStringLiteral("GET ") + targetUrl("localhost", "/sub?token=secret") +
                                         QStringLiteral(" HTTP/1.1"));
    // The direct ones so far: before the attach, while stopped, and the one to 127.0.0.1.
    EXPECT_EQ(target.requestLines.size(), 3);

    // The logged URL ends before the query. Subscription-like URLs can carry a token there, so
    // neither the key nor its value may reach the console.
    const QString logged = QStringLiteral("[APP] find ") + targetUrl("localhost", "/sub") + QStringLiteral(" proxy:true");
    EXPECT_TRUE(waitUntil([&] { return console.contains(logged); }));
    EXPECT_FALSE(console.join(u'\n').contains(QStringLiteral("secret")));

    controller.setStarted(false);
    // The same client goes direct again after the stop, so the decision is not kept from an
    // earlier request.
    EXPECT_EQ(get(targetUrl("localhost")), QByteArray("direct"));
    EXPECT_EQ(proxy.requestLines.size(), 1);
}

// Qt answers a loopback host with no proxy before it asks the installed factory. A plain manager
// therefore reaches localhost directly although the overrides would choose the proxy; only their
// own client gets that choice for localhost.
TEST_F(HttpOverridesTest, QtSendsLocalhostDirectOnTheApplicationWidePath) {
    controller.setAttached(true);
    controller.setMixedPort(proxy.port());
    controller.setStarted(true);
    EXPECT_EQ(get(plain, targetUrl("localhost")), QByteArray("direct"));
    EXPECT_TRUE(proxy.requestLines.isEmpty());
    // Asks the factory without sending a request, so the host need not exist. value(0) gives a
    // default proxy if the list is empty, which fails the comparison instead of reading past the
    // end.
    EXPECT_EQ(QNetworkProxyFactory::proxyForQuery(QNetworkProxyQuery(QUrl(QStringLiteral("http://sub.test/x"))))
                  .value(0),
              QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("localhost"), proxy.port()))
        << "other hosts follow the installed choice";
}

TEST_F(HttpOverridesTest, RawSocketsAreNoWebRequests) {
    controller.setAttached(true);
    controller.setStarted(true);
    const QList<QNetworkProxy> choice = QNetworkProxyFactory::proxyForQuery(
        QNetworkProxyQuery(QStringLiteral("localhost"), 443, QString(), QNetworkProxyQuery::TcpSocket));
    ASSERT_EQ(choice.size(), 1);
    EXPECT_EQ(choice[0].type(), QNetworkProxy::NoProxy);
}

}  // namespace
