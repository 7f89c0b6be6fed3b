/*
 * Tests the loopback helper client against a local HTTP stub: which answers to ping and stop count
 * as true, and that silence or a closed port gives false instead of an exception. Routes are set
 * on the stub before the client is called, and the stub counts the requests that arrive. Requests
 * travel in real time while the two-second limit runs on the manual clock.
 */
#include "common/helper_client.h"

#include <QtNetwork/QTcpServer>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/deployment.h"
#include "support/harness.h"
#include "support/helper_stub.h"

namespace {

const QByteArray DIGEST = "3f0a9c1e5b7d2468ace13579bdf02468ace13579bdf02468ace13579bdf0246a";

class HelperClientTest : public ::testing::Test {
protected:
    ManualClock clock;
    HelperStub stub;
    // Has to stay the last member: its initialiser uses clock and stub.port(), and members are
    // built in declaration order. It is also destroyed first, before the two it depends on.
    LoopbackHelperClient client{clock, Deployment{.helperPort = stub.port(), .expectedCoreDigest = DIGEST}};
};

TEST_F(HelperClientTest, PingIsTrueOnlyForTheExpectedDigest) {
    struct Case {
        const char* what;
        HelperStub::Route answer;
        bool expected;
    };
    // The digest must match byte for byte with status 200. The replaced one keeps its length, and
    // a single trailing line end is enough for a refusal.
    const Case cases[] = {
        {"expected digest", {200, DIGEST}, true},
        {"status 500", {500, DIGEST}, false},
        {"another digest", {200, QByteArray(DIGEST).replace('3', '4')}, false},
        {"digest with a line end", {200, DIGEST + "\n"}, false},
        {"empty body", {200, {}}, false},
    };
    for (const auto& c : cases) {
        stub.setRoute("GET /ping", c.answer);
        EXPECT_EQ(runTask(client.pingHelper()), c.expected) << c.what;
    }
    // One request per case: answers are neither cached nor asked for again after a failure.
    EXPECT_EQ(stub.requests("GET /ping"), 5);
}

TEST_F(HelperClientTest, StopIsTrueOnlyForAnEmptyOk) {
    struct Case {
        const char* what;
        HelperStub::Route answer;
        bool expected;
    };
    // Status 200 alone isn't enough, since a body with text means the helper refused.
    const Case cases[] = {
        {"empty 200", {200, {}}, true},
        {"status 500", {500, {}}, false},
        {"a refusal text", {200, "core not running"}, false},
    };
    for (const auto& c : cases) {
        stub.setRoute("POST /stop", c.answer);
        EXPECT_EQ(runTask(client.stopCoreByHelper()), c.expected) << c.what;
    }
    EXPECT_EQ(stub.requests("POST /stop"), 3);
}

TEST_F(HelperClientTest, SilentHelperCountsAsAbsentAfterTwoSecondsOnTheClock) {
    // Status and body are the ones accepted above, so a false result can come only from the
    // silence that the third value asks for.
    stub.setRoute("GET /ping", {200, DIGEST, true});
    stub.setRoute("POST /stop", {200, {}, true});
    auto ping = client.pingHelper();
    auto stop = client.stopCoreByHelper();
    // Both requests must reach the stub before the clock moves. This waits in real time, and the
    // manual clock stands still meanwhile.
    ASSERT_TRUE(waitUntil([&] { return stub.requests("GET /ping") == 1 && stub.requests("POST /stop") == 1; }));
    clock.advance(std::chrono::milliseconds{1999});
    // Delivers queued events, so a task that had ended too early would be seen as ready below.
    QCoreApplication::processEvents();
    EXPECT_FALSE(ping.isReady());
    EXPECT_FALSE(stop.isReady());
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_EQ(runTask(std::move(ping)), false);
    EXPECT_EQ(runTask(std::move(stop)), false);
    // Both time limits have been cleared away along with their calls.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(HelperClient, WithoutAnExpectedDigestNoPingIsTrusted) {
    HelperStub stub;
    // The Deployment below sets no digest, and an empty body must not pass as a match for it.
    stub.setRoute("GET /ping", {200, {}});
    ManualClock clock;
    LoopbackHelperClient client{clock, Deployment{.helperPort = stub.port()}};
    EXPECT_EQ(runTask(client.pingHelper()), false);
    EXPECT_EQ(Deployment{}.helperPort, 48732);
}

TEST(HelperClient, NoListenerIsFalseWithoutFailing) {
    // Port 0 lets the system pick a free port; closing the server again leaves a number on which
    // nobody is expected to listen.
    QTcpServer reserved;
    ASSERT_TRUE(reserved.listen(QHostAddress::LocalHost, 0));
    const quint16 port = reserved.serverPort();
    reserved.close();
    ManualClock clock;
    LoopbackHelperClient client{clock, Deployment{.helperPort = port, .expectedCoreDigest = DIGEST}};
    EXPECT_EQ(runTask(client.pingHelper()), false);
    EXPECT_EQ(runTask(client.stopCoreByHelper()), false);
}

}  // namespace
