/*
 * Drives LoopbackHelperClient against a stub HTTP server on the loopback interface and checks how
 * answers become true or false. A ping must return the expected digest with status 200, while
 * start and stop must return status 200 with an empty body. The client takes its port and digest
 * from a Deployment and its timeouts from a manual clock, so the two-second limit is reached
 * without real waiting. Other tests cover the JSON body of a start request, a client destroyed in
 * mid-request and a port on which nobody listens.
 */
#include "system/helper_client.h"

#include <QtNetwork/QTcpServer>

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "common/clock.h"
#include "system/deployment.h"
#include "support/harness.h"
#include "support/helper_stub.h"

namespace {

const QByteArray DIGEST = "3f0a9c1e5b7d2468ace13579bdf02468ace13579bdf02468ace13579bdf0246a";
const QString CORE = QStringLiteral("/opt/Vemra VPN/VemraClientCore");

class HelperClientTest : public ::testing::Test {
protected:
    // The order matters: the client's initializer reads stub.port() and is handed the clock and
    // the network, so these come first. Members are destroyed in reverse, so the client also goes
    // before them.
    ManualClock clock;
    HelperStub stub;
    QNetworkAccessManager network;
    LoopbackHelperClient client{clock, Deployment{.helperPort = stub.port(), .expectedCoreDigest = DIGEST}, CORE, network};
};

// Sets (or, with none, removes) one variable of this process's environment for the life of the
// object.
class ScopedVariable {
public:
    // The old value is read before the variable is changed. qgetenv gives an empty array both for
    // an unset and for an empty variable, so _had records which of the two to restore. Only the
    // pointer to the name is kept, so the name must outlive the object.
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : _name(name), _old(qgetenv(name)), _had(qEnvironmentVariableIsSet(name)) {
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (_had) {
            qputenv(_name, _old);
        } else {
            qunsetenv(_name);
        }
    }

private:
    const char* _name;
    QByteArray _old;
    bool _had;
};

// The body is compared exactly. A single line end after the right digest already makes the ping
// false, so the answer is not trimmed, and the right digest under status 500 does not count
// either.
TEST_F(HelperClientTest, PingIsTrueOnlyForTheExpectedDigest) {
    struct Case {
        const char* what;
        HelperStub::Route answer;
        bool expected;
    };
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
    EXPECT_EQ(stub.requests("GET /ping"), 5);
}

// A refusal can arrive with status 200 and its reason as text, so the status alone does not tell
// success. With "core not running" under 200 both calls are false; only the empty body makes them
// true.
TEST_F(HelperClientTest, StartAndStopAreTrueOnlyForAnEmptyOk) {
    struct Case {
        const char* what;
        HelperStub::Route answer;
        bool expected;
    };
    const Case cases[] = {
        {"empty 200", {200, {}}, true},
        {"status 500", {500, {}}, false},
        {"a refusal text", {200, "core not running"}, false},
        {"a digest mismatch text",
         {200, "The SHA256 hash of the program requesting execution is: . The helper program only allows execution of "
               "applications with the SHA256 hash: " + DIGEST + "."},
         false},
        {"a creation failure text", {200, "Permission denied (os error 13)"}, false},
    };
    for (const auto& c : cases) {
        stub.setRoute("POST /start", c.answer);
        stub.setRoute("POST /stop", c.answer);
        EXPECT_EQ(runTask(client.startCoreByHelper(QStringLiteral("41234"))), c.expected) << c.what;
        EXPECT_EQ(runTask(client.stopCoreByHelper()), c.expected) << c.what;
    }
    EXPECT_EQ(stub.requests("POST /start"), 5);
    EXPECT_EQ(stub.requests("POST /stop"), 5);
}

TEST_F(HelperClientTest, StartSendsTheCorePathAndPortAndTheTrialFlagOnlyForOne) {
    stub.setRoute("POST /start", {200, {}});
    const std::pair<std::optional<QByteArray>, QByteArray> cases[] = {
        {std::nullopt, R"({"path":"/opt/Vemra VPN/VemraClientCore","arg":"41234"})"},
        {"0", R"({"path":"/opt/Vemra VPN/VemraClientCore","arg":"41234"})"},
        {"true", R"({"path":"/opt/Vemra VPN/VemraClientCore","arg":"41234"})"},
        {"1", R"({"path":"/opt/Vemra VPN/VemraClientCore","arg":"41234","dpi_trial":true})"},
    };
    // One client serves all four cases, so the variable is looked up at each start and not once at
    // construction. The body is compared as text, which also fixes the order of the keys: path,
    // arg, then dpi_trial.
    for (const auto& [trial, body] : cases) {
        // Has to live until the request is sent; it puts the old value back at the end of each
        // round.
        const ScopedVariable variable(DPI_TRIAL_VARIABLE, trial);
        EXPECT_EQ(runTask(client.startCoreByHelper(QStringLiteral("41234"))), true);
        EXPECT_EQ(stub.lastBody("POST /start"), body) << trial.value_or("unset").constData();
        EXPECT_EQ(stub.lastContentType("POST /start"), "application/json");
    }
}

// Only the exact text "1" adds the key. The value " 1" is not trimmed, and for other values the
// key is left out altogether instead of being written as false.
TEST(HelperCoreStartPayload, TrialOnlyForTheValueOne) {
    QProcessEnvironment environment;
    const std::pair<QString, bool> cases[] = {{QStringLiteral("1"), true}, {QStringLiteral("0"), false},
                                              {QStringLiteral(" 1"), false}, {QString(), false}};
    for (const auto& [value, trial] : cases) {
        environment.insert(QString::fromLatin1(DPI_TRIAL_VARIABLE), value);
        const Json payload = helperCoreStartPayload(QStringLiteral("/c"), QStringLiteral("7"), environment);
        EXPECT_EQ(payload.contains("dpi_trial"), trial) << value.toStdString();
        EXPECT_EQ(payload.dump(), trial ? R"({"path":"/c","arg":"7","dpi_trial":true})" : R"({"path":"/c","arg":"7"})");
    }
    // An environment without the variable is a case of its own: the loop above always inserts it,
    // even for the null string.
    EXPECT_FALSE(helperCoreStartPayload(QStringLiteral("/c"), QStringLiteral("7"), QProcessEnvironment()).contains("dpi_trial"));
}

// The stub counts these three requests but holds back its answers, so only the clock can end them.
// Each then gives false, the same result as a refusal.
TEST_F(HelperClientTest, SilentHelperCountsAsAbsentAfterTwoSecondsOnTheClock) {
    stub.setRoute("GET /ping", {200, DIGEST, true});
    stub.setRoute("POST /start", {200, {}, true});
    stub.setRoute("POST /stop", {200, {}, true});
    auto ping = client.pingHelper();
    auto start = client.startCoreByHelper(QStringLiteral("41234"));
    auto stop = client.stopCoreByHelper();
    // The requests travel over real sockets, so the test waits until all three have arrived before
    // it moves the clock.
    ASSERT_TRUE(waitUntil([&] {
        return stub.requests("GET /ping") == 1 && stub.requests("POST /start") == 1 && stub.requests("POST /stop") == 1;
    }));
    // One millisecond short of the limit nothing may be ready, and processing events gives a
    // premature result the chance to show. The next step makes it 1999 + 1 = 2000 ms, and all
    // three end.
    clock.advance(std::chrono::milliseconds{1999});
    QCoreApplication::processEvents();
    EXPECT_FALSE(ping.isReady());
    EXPECT_FALSE(start.isReady());
    EXPECT_FALSE(stop.isReady());
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_EQ(runTask(std::move(ping)), false);
    EXPECT_EQ(runTask(std::move(start)), false);
    EXPECT_EQ(runTask(std::move(stop)), false);
    // A finished exchange must not leave its timeout behind on the clock.
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST(HelperClient, ExchangesStillWaitingWhenTheClientGoesAreFalse) {
    HelperStub stub;
    stub.setRoute("GET /ping", {200, DIGEST, true});
    ManualClock clock;
    QNetworkAccessManager network;
    auto client = std::make_unique<LoopbackHelperClient>(
        clock, Deployment{.helperPort = stub.port(), .expectedCoreDigest = DIGEST}, CORE, network);
    auto ping = launchTask(client->pingHelper());
    ASSERT_TRUE(waitUntil([&] { return stub.requests("GET /ping") == 1; }));

    // Destroying the client has to finish the waiting ping itself: the next check follows without
    // a turn of the event loop, so a result delivered later would fail it.
    client.reset();

    ASSERT_TRUE(ping.finished());
    EXPECT_FALSE(ping.value());
}

TEST(HelperClient, WithoutAnExpectedDigestNoPingIsTrusted) {
    HelperStub stub;
    // The empty body is the one answer that would equal an empty expected digest, so a plain
    // comparison is not enough to make this ping false.
    stub.setRoute("GET /ping", {200, {}});
    ManualClock clock;
    QNetworkAccessManager network;
    LoopbackHelperClient client{clock, Deployment{.helperPort = stub.port()}, CORE, network};
    EXPECT_EQ(runTask(client.pingHelper()), false);
    EXPECT_EQ(Deployment{}.helperPort, 48732);
}

TEST(HelperClient, NoListenerIsFalseWithoutFailing) {
    // Listening on port 0 lets the system pick a free port. Once it is closed, a connection there
    // is refused, which has to come back as false and not as an exception.
    QTcpServer reserved;
    ASSERT_TRUE(reserved.listen(QHostAddress::LocalHost, 0));
    const quint16 port = reserved.serverPort();
    reserved.close();
    ManualClock clock;
    QNetworkAccessManager network;
    LoopbackHelperClient client{clock, Deployment{.helperPort = port, .expectedCoreDigest = DIGEST}, CORE, network};
    EXPECT_EQ(runTask(client.pingHelper()), false);
    EXPECT_EQ(runTask(client.startCoreByHelper(QStringLiteral("41234"))), false);
    EXPECT_EQ(runTask(client.stopCoreByHelper()), false);
}

}  // namespace
