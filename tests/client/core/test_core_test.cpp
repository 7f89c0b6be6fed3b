/*
 * Checks the scripted test core through the real client, and the rules that decide which process
 * may be attached as the core. The scenario is set before the core starts. In the traffic tests
 * the client then opens the mixed port, raw sockets send requests through it to a small payload
 * server, and the node chosen in the group "Proxy" decides what comes back. The other tests cover
 * groups read from a configuration file, events, logging and a crash.
 */
#include <QtNetwork/QNetworkProxy>
#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include "core_controller_fixture.h"
#include "support/loopback_port.h"

// The test core itself: what later tests rely on it for.
namespace {

using Json = TestCore::Json;

// A target behind the proxy: answers any first bytes with a fixed payload, then hangs up.
class PayloadServer {
public:
    // A known size lets the tests tell a full transfer of 1000 bytes from one that stalls after
    // 100.
    static constexpr int PAYLOAD = 1000;
    PayloadServer() {
        // Port 0 lets the system pick a free port, which port() reports afterwards.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            // One signal can stand for several waiting connections, so the queue is emptied each
            // time.
            while (QTcpSocket* socket = server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(QByteArray(PAYLOAD, 'p'));
                    // Qt sends the bytes still waiting before it closes, so the payload is not cut
                    // short. The close is what tells the reader that the transfer is complete.
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server.serverPort(); }
    QTcpServer server;
};


enum class Protocol { http, socks5 };

struct Outcome {
    bool established = false;
    QByteArray received;
    bool stillOpen = false;
};

// Opens a tunnel to 127.0.0.1:`target` through the mixed port and sends one line.
std::unique_ptr<QTcpSocket> openTunnel(quint16 mixedPort, quint16 target, Protocol protocol, bool& established) {
    auto socket = std::make_unique<QTcpSocket>();
    // A proxy set for the whole application must not come between the test and the local port.
    socket->setProxy(QNetworkProxy::NoProxy);
    socket->connectToHost(QHostAddress::LocalHost, mixedPort);
    established = false;
    // On failure the caller gets the unconnected socket with `established` false, not a null
    // pointer.
    if (!waitUntil([&] { return socket->state() == QAbstractSocket::ConnectedState; })) {
        return socket;
    }
    QByteArray reply;
    if (protocol == Protocol::http) {
        socket->write("CONNECT 127.0.0.1:" + QByteArray::number(target) + " HTTP/1.1\r\nHost: x\r\n\r\n");
        waitUntil([&] {
            reply += socket->readAll();
            // A refusing node closes the connection without a full header, so the wait has to end
            // on that as well.
            return reply.contains("\r\n\r\n") || socket->state() != QAbstractSocket::ConnectedState;
        });
        established = reply.startsWith("HTTP/1.1 200");
    } else {
        // The SOCKS5 greeting offers one method, no authentication. The length is given because
        // the last byte is zero and would end a plain string.
        socket->write(QByteArray("\x05\x01\x00", 3));
        waitUntil([&] {
            reply += socket->readAll();
            return reply.size() >= 2 || socket->state() != QAbstractSocket::ConnectedState;
        });
        // A connect request for an IPv4 address with the port's high byte first: port 8080 is
        // 0x1F90 and goes out as 0x1F, 0x90.
        const char request[] = {0x05, 0x01, 0x00, 0x01, 127, 0, 0, 1, static_cast<char>(target >> 8), static_cast<char>(target & 0xff)};
        socket->write(request, sizeof request);
        // The two bytes that chose the method must not count towards the ten of the next reply.
        reply.clear();
        waitUntil([&] {
            reply += socket->readAll();
            return reply.size() >= 10 || socket->state() != QAbstractSocket::ConnectedState;
        });
        // With an IPv4 address the reply has 4 + 4 + 2 = 10 bytes, and a zero in the second one
        // means success.
        established = reply.size() >= 10 && reply.at(1) == 0x00;
    }
    if (established) {
        // The payload server answers only after it has received something, so this line starts the
        // transfer.
        socket->write("go\n");
    }
    return socket;
}

TEST_F(CoreControllerTest, MixedPortCarriesHttpAndSocksThroughTheChosenNode) {
    PayloadServer target;
    const quint16 mixedPort = portBelowEphemeralRange();
    // All traffic goes through the group "Proxy", so changing its selection changes the behaviour
    // of the next connection. The node "stall" lets 100 bytes through and then goes quiet;
    // "refuse" opens no tunnel.
    core.setScenario({{"mixedPort", mixedPort},
                      {"routingGroup", "Proxy"},
                      {"groups",
                       {{"proxies",
                         {{"pass", {{"name", "pass"}, {"type", "Trojan"}}},
                          {"stall", {{"name", "stall"}, {"type", "Trojan"}}},
                          {"refuse", {{"name", "refuse"}, {"type", "Trojan"}}},
                          {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"pass", "stall", "refuse"}}, {"now", "pass"}}}}},
                        {"all", {"Proxy"}}}},
                      {"nodes", {{"stall", {{"behaviour", "stall"}, {"stallAfter", 100}}}, {"refuse", {{"behaviour", "refuse"}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_EQ(runTask(controller->startListener()), true);
    EXPECT_EQ(core.mixedPort(), mixedPort);

    // Index into the core's list of proxied connections, which gets one entry per tunnel. The HTTP
    // round uses 0 for pass, 1 for stall and 2 for refuse, and the SOCKS5 round 3, 4 and 5.
    std::size_t journal = 0;
    for (const auto protocol : {Protocol::http, Protocol::socks5}) {
        SCOPED_TRACE(protocol == Protocol::http ? "HTTP CONNECT" : "SOCKS5");
        // An empty string means that the change succeeded.
        ASSERT_EQ(runTask(controller->changeProxy({QStringLiteral("Proxy"), QStringLiteral("pass")})), QString());
        bool established = false;
        auto pass = openTunnel(mixedPort, target.port(), protocol, established);
        ASSERT_TRUE(established);
        QByteArray received;
        EXPECT_TRUE(waitUntil([&] {
            received += pass->readAll();
            return pass->state() == QAbstractSocket::UnconnectedState;
        }));
        EXPECT_EQ(received.size(), PayloadServer::PAYLOAD) << "a passing node forwards everything";

        ASSERT_EQ(runTask(controller->changeProxy({QStringLiteral("Proxy"), QStringLiteral("stall")})), QString());
        auto stall = openTunnel(mixedPort, target.port(), protocol, established);
        ASSERT_TRUE(established);
        ++journal;
        // The size is checked first because the entry may not have been added yet when the state
        // is read.
        ASSERT_TRUE(waitUntil([&] { return core.state()["proxied"].size() > journal && core.state()["proxied"][journal]["result"] == "stalled"; }));
        received.clear();
        EXPECT_TRUE(waitUntil([&] {
            received += stall->readAll();
            return received.size() >= 100;
        }));
        // The wait ends at 100 bytes or more, so this line is what rules out a node that lets too
        // much through.
        EXPECT_EQ(received.size(), 100);
        EXPECT_EQ(stall->state(), QAbstractSocket::ConnectedState) << "a stalled node keeps the connection silent";

        ASSERT_EQ(runTask(controller->changeProxy({QStringLiteral("Proxy"), QStringLiteral("refuse")})), QString());
        auto refused = openTunnel(mixedPort, target.port(), protocol, established);
        EXPECT_FALSE(established);
        ++journal;
        EXPECT_TRUE(waitUntil([&] { return core.state()["proxied"].size() > journal; }));
        EXPECT_EQ(core.state()["proxied"][journal]["result"], "refused");
        EXPECT_EQ(core.state()["proxied"][journal]["protocol"], protocol == Protocol::http ? "http" : "socks5");
        ++journal;
    }
    EXPECT_EQ(runTask(controller->stopListener()), true);
    // Port 0 stands for a listener that is not open.
    EXPECT_EQ(core.mixedPort(), 0);
}

TEST_F(CoreControllerTest, MixedPortDialsTheScenariosHostsAndABrokenNodeAnswersNothing) {
    PayloadServer target;
    const quint16 mixedPort = portBelowEphemeralRange();
    core.setScenario({{"mixedPort", mixedPort},
                      {"routingGroup", "Proxy"},
                      {"hosts", {{"files.run.vemra.test", "127.0.0.1"}}},
                      {"groups",
                       {{"proxies",
                         {{"live", {{"name", "live"}, {"type", "Trojan"}}},
                          {"broken", {{"name", "broken"}, {"type", "Trojan"}}},
                          {"Proxy", {{"name", "Proxy"}, {"type", "Selector"}, {"all", {"live", "broken"}}, {"now", "live"}}}}},
                        {"all", {"Proxy"}}}},
                      {"nodes", {{"broken", {{"broken", true}}}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_EQ(runTask(controller->startListener()), true);

    // The target named by a host of the scenario, in any case, through each node.
    const auto fetch = [&](const QByteArray& host) {
        QTcpSocket socket;
        socket.setProxy(QNetworkProxy::NoProxy);
        socket.connectToHost(QHostAddress::LocalHost, mixedPort);
        EXPECT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write("GET http://" + host + ':' + QByteArray::number(target.port()) + "/ HTTP/1.1\r\nHost: x\r\n\r\n");
        QByteArray received;
        waitUntil(
            [&] {
                received += socket.readAll();
                return socket.state() == QAbstractSocket::UnconnectedState;
            },
            std::chrono::seconds(2));
        return received;
    };
    // The host is written in mixed case while the scenario has it in lower case, so the lookup
    // must ignore case. The size also shows that the core adds nothing to the payload.
    EXPECT_EQ(fetch("Files.Run.Vemra.Test").size(), PayloadServer::PAYLOAD);

    ASSERT_EQ(runTask(controller->changeProxy({QStringLiteral("Proxy"), QStringLiteral("broken")})), QString());
    EXPECT_EQ(fetch("files.run.vemra.test"), QByteArray()) << "a broken node lets nothing through";
    const std::optional<Delay> delay = runTask(controller->getDelay(QStringLiteral("http://x/generate_204"), QStringLiteral("broken")));
    ASSERT_TRUE(delay.has_value());
    // Both a missing value and one that is zero or negative count as no delay.
    EXPECT_FALSE(delay->value.has_value() && *delay->value > 0) << "a broken node measures no delay";
}

TEST_F(CoreControllerTest, ListenerRefusedByScenario) {
    core.setScenario({{"listener", "refuse"}, {"mixedPort", portBelowEphemeralRange()}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    // The core is attached and answers; it is the listener alone that fails, and the port stays 0.
    EXPECT_EQ(runTask(controller->startListener()), false);
    EXPECT_EQ(core.mixedPort(), 0);
}

TEST_F(CoreControllerTest, SetupConfigTakesGroupsFromTheConfigurationFile) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_EQ(runTask(controller->init(1)), true);
    QFile config(QDir(home()).filePath(QStringLiteral("config.yaml")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write("mixed-port: 7999\n"
                 "proxies:\n  - {name: \"a\", type: \"ss\"}\n  - {name: \"b\", type: \"trojan\"}\n"
                 "proxy-groups:\n  - {name: \"Proxy\", type: \"select\", proxies: [\"a\", \"b\"]}\n"
                 "  - {name: \"Auto\", type: \"url-test\", proxies: [\"b\"]}\n");
    // Closing writes out the buffered text. The core is another process and would otherwise read
    // an incomplete file.
    config.close();
    SetupParams params;
    // "b" is the second node of the group, so finding it selected cannot be the effect of a
    // default to the first one.
    params.selectedMap = {{QStringLiteral("Proxy"), QStringLiteral("b")}};
    ASSERT_EQ(runTask(controller->setupConfig({}, nullptr, params)), QString());
    const auto groups = runTask(controller->getProxiesGroups(QString(), {}, {}, ProxiesSortType::none));
    ASSERT_TRUE(groups);
    std::vector<QString> names;
    for (const auto& group : *groups) {
        names.push_back(group.name);
    }
    // The file's groups keep their order, and the core adds GLOBAL, which the file does not
    // define, at the end.
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Proxy"), QStringLiteral("Auto"), QStringLiteral("GLOBAL")}));
    EXPECT_EQ((*groups)[0].now, QStringLiteral("b")) << "the selected map was applied";
    EXPECT_EQ((*groups)[1].type, GroupType::URLTest);
}

TEST_F(CoreLinkTest, EventsOfEveryTypeReachTheListenersAndMalformedOnesDoNot) {
    core.setAnswer("getIsInit", {{"silent", true}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    // Kept in a variable because the event must arrive with this object unchanged, which is
    // compared as a whole below.
    const Json tracker = {{"id", "c1"}, {"metadata", Json::object()}, {"chains", Json::array()}, {"rule", "Match"},
                          {"rulePayload", ""}, {"start", "2025-01-01T00:00:00Z"}};
    ASSERT_TRUE(core.emitEvent("log", {{"LogLevel", "warning"}, {"Payload", "p"}}));
    ASSERT_TRUE(core.emitEvent("delay", {{"name", "n"}, {"url", "u"}, {"value", 12}}));
    ASSERT_TRUE(core.emitEvent("request", tracker));
    ASSERT_TRUE(core.emitEvent("loaded", "provider-a"));
    ASSERT_TRUE(core.emitEvent("crash", "boom"));
    ASSERT_TRUE(core.emitEvent("bogus", "x"));
    // This line and the next two must produce no event: the first carries code 2, the second has
    // data that is no event object, and the third is a reply to an id nobody waits for.
    ASSERT_TRUE(core.emitRaw(R"({"method":"message","data":{"type":"crash","data":"coded"},"id":"","code":2})" "\n"));
    ASSERT_TRUE(core.emitRaw(R"({"method":"message","data":"not an event","id":""})" "\n"));
    ASSERT_TRUE(core.emitRaw(R"({"method":"getIsInit","data":true,"id":"getIsInit#nobody"})" "\n"));
    ASSERT_TRUE(drain());
    std::vector<CoreEventType> types;
    for (const auto& event : seenEvents) {
        types.push_back(event.type);
    }
    // Nine lines were sent and six events arrive, in the order of sending. The last "loaded" comes
    // from the unknown type "bogus", which is passed on under that type and not dropped.
    EXPECT_EQ(types, (std::vector<CoreEventType>{CoreEventType::log, CoreEventType::delay, CoreEventType::request,
                                                 CoreEventType::loaded, CoreEventType::crash, CoreEventType::loaded}));
    EXPECT_EQ(seenEvents[2].data.value, tracker);
    EXPECT_EQ(seenEvents[4].data.value, "boom");
}

TEST_F(CoreControllerTest, CoreLogsFlowOnlyWhileLoggingIsOnAndCrashEndsTheCore) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    // log() returns whether the core sent the line, so false means that logging was off.
    EXPECT_FALSE(core.log("info", "before"));
    controller->startLog();
    // startLog() gives no result to wait on, so the test watches the core's state until the switch
    // has taken effect.
    ASSERT_TRUE(waitUntil([&] { return core.state()["logging"] == true; }));
    EXPECT_TRUE(core.log("info", "during"));
    controller->stopLog();
    ASSERT_TRUE(waitUntil([&] { return core.state()["logging"] == false; }));
    EXPECT_FALSE(core.log("info", "after"));

    // Launched and not awaited, because the core exits and may leave this call without a reply.
    auto crashed = launch(controller->crash());
    ASSERT_TRUE(core.waitForExit());
    EXPECT_EQ(core.exitCode(), 2);
    ASSERT_TRUE(waitUntil([&] { return service->connectionEnded().isCompleted(); }));
    std::vector<std::string> crashes;
    for (const auto& event : seenEvents) {
        if (event.type == CoreEventType::crash) {
            crashes.push_back(event.data.value.get<std::string>());
        }
    }
    // The first event is sent by the core before it exits; the second is made by the client when
    // the connection ends.
    EXPECT_EQ(crashes, (std::vector<std::string>{"test core crash", "socket done"}));
    // Moves the clock past the longest wait for a reply, so the call cannot still be pending.
    clock.advance(CoreHandlerInterface::REPLY_WAIT);
    EXPECT_TRUE(crashed.finished());
}

// The decision depends only on the facts and the policy passed in, so made-up process ids and user
// ids are enough and nothing is started.
TEST(CorePeerRules, OnlyTheStartedCoreOrTheHelpersCoreIsAccepted) {
    const PeerProcess child{100, "/opt/vemra/VemraClientCore", 1000};
    const PeerProcess helperCore{200, "/opt/vemra/VemraClientCore", 0};
    const PeerProcess stranger{300, "/usr/bin/nc", 1000};
    CorePeerPolicy childrenOnly;
    childrenOnly.children = {100};
    CorePeerPolicy withHelper = childrenOnly;
    withHelper.helperCorePath = "/opt/vemra/VemraClientCore";
    struct Case {
        const char* name;
        PeerFacts facts;
        // Held by reference, so both policies must outlive the table.
        const CorePeerPolicy& policy;
        CorePeerVerdict verdict;
    };
    // One stranger among the processes that hold the socket is enough to refuse it, even beside
    // our own child. When no process can be seen, the owner decides: user 0 is accepted only if
    // the helper is allowed, and any other or unknown owner counts as no process.
    const Case cases[] = {
        {"our child", {{child}, 1000}, childrenOnly, CorePeerVerdict::startedChild},
        {"the helper's core, not our child", {{helperCore}, 0}, childrenOnly, CorePeerVerdict::stranger},
        {"the helper's core with the helper allowed", {{helperCore}, 0}, withHelper, CorePeerVerdict::helperCore},
        {"a child and a stranger share the socket", {{child, stranger}, 1000}, withHelper, CorePeerVerdict::stranger},
        {"another program", {{stranger}, 1000}, withHelper, CorePeerVerdict::stranger},
        {"hidden root socket with the helper allowed", {{}, 0}, withHelper, CorePeerVerdict::rootSocket},
        {"hidden root socket without the helper", {{}, 0}, childrenOnly, CorePeerVerdict::noProcess},
        {"hidden socket of a user", {{}, 1000}, withHelper, CorePeerVerdict::noProcess},
        {"socket gone", {{}, std::nullopt}, withHelper, CorePeerVerdict::noProcess},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decideCorePeer(c.facts, c.policy), c.verdict);
    }
    EXPECT_TRUE(isAccepted(CorePeerVerdict::rootSocket));
    EXPECT_FALSE(isAccepted(CorePeerVerdict::noProcess));
}

}  // namespace
