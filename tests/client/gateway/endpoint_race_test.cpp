#include "gateway/endpoint_race.h"

#include <gtest/gtest.h>

#include "common/random.h"
#include "support/gateway_ok_request.h"
#include "system/deployment.h"
#include "transport_fixture.h"

namespace {

using namespace transport_test;

constexpr auto RACE_PING_PATH = "/api/v1/ping";
constexpr auto RACE_OTHER_HOST = "gw2.vemra.test";

QCoro::Task<int> raceGated(SharedResult<int> gate) { co_return co_await gate; }

class EndpointRaceTest : public TransportTest {
protected:
    SeededRandom random{5};
    Deployment deployment = app.context().deployment();
    EndpointPool pool{transport, app.context().preferences(), deployment, app.clock(), random, gwLog, gwEvents};
    // Each observer call: the failure's text, and whether its send had ended by then.
    QList<std::pair<QString, bool>> observed;
    const RunningTask<QString>* observedRun = nullptr;

    EndpointRaceTest() {
        backend.listen({.addresses = {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4"), QStringLiteral("127.0.0.5")},
                        .tls = true,
                        .port = backend.port()});
        answerPing();
        QObject::connect(&gwEvents, &GatewayEvents::unreachable, [this](const GatewayUnreachable& failure) {
            observed.append({failure.text(), observedRun != nullptr && observedRun->finished()});
        });
    }

    Json endpointJson(int id, const QStringList& ips, std::optional<QString> doh = std::nullopt,
                      const char* host = GATEWAY_HOST) const {
        return app.backendEndpoint({.id = id, .ips = ips, .host = QString::fromLatin1(host), .doh = std::move(doh)});
    }

    void setControl(const std::vector<Json>& endpoints) {
        pool.updateFrom(Json{{"control", Json(endpoints)}}, QStringLiteral("v1"));
    }

    void refuse(const char* address) {
        backend.addRule({.match = {.address = text(address)}, .admission = Admission::refuse});
    }
    void holdHandshakes(const char* address) {
        backend.addRule({.match = {.address = text(address)}, .admission = Admission::holdHandshake});
    }
    void serveSelfSigned(const char* address) {
        backend.addRule({.match = {.address = text(address)},
                         .certificate = CertificateChoice{.kind = CertificateChoice::Kind::selfSigned}});
    }
    // The requests to these addresses get no answer; the rules go before the one answering "ok".
    void hangReplies(std::initializer_list<const char*> addresses) {
        backend.clearRules();
        for (const char* address : addresses) {
            backend.addRule({.match = {.address = text(address)}, .delivery = Delivery{.hang = true}});
        }
        answerPing();
    }
    void answerPing() {
        backend.addRule({.match = {.path = QByteArray(RACE_PING_PATH)}, .reply = Reply::status(200, "ok")});
    }

    RunningTask<QString> sendControl(std::optional<int> fanout, std::function<bool()> isCurrent = {},
                                     GwContext context = {}) {
        EndpointPool::Request<QString> request = [this](Endpoint endpoint, QString address, GwContext c) {
            return gatewayAnswerOk(transport, std::move(endpoint), std::move(address), std::move(c));
        };
        return launchTask(pool.send<QString>(QStringLiteral("control"), request, fanout, std::move(isCurrent),
                                             std::move(context)));
    }

    QStringList journalAddresses() const {
        QStringList addresses;
        for (const ConnectionRecord& c : backend.journal()) {
            addresses.append(c.address);
        }
        return addresses;
    }

    bool waitForConnections(qsizetype count) const {
        return backend.waitFor([count](const std::vector<ConnectionRecord>& journal) {
            return static_cast<qsizetype>(journal.size()) >= count;
        });
    }

    // Until `count` connections have sent their request: their connect and handshake are over.
    bool waitForRequests(qsizetype count) const {
        return backend.waitFor([count](const std::vector<ConnectionRecord>& journal) {
            return std::count_if(journal.begin(), journal.end(),
                                 [](const ConnectionRecord& c) { return !c.received.isEmpty(); }) >= count;
        });
    }

    bool waitAllClosed() const {
        return backend.waitFor([](const std::vector<ConnectionRecord>& journal) {
            return std::all_of(journal.begin(), journal.end(),
                               [](const ConnectionRecord& c) { return c.closedBy != ClosedBy::open; });
        });
    }

    QString shownPair(const char* masked) const { return QStringLiteral("vps#1 %1:%2").arg(text(masked)).arg(backend.port()); }
};

TEST_F(EndpointRaceTest, FanOutFourStartsBothAddressesAtOnce) {
    setControl({endpointJson(1, {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")})});
    holdHandshakes("127.0.0.3");
    holdHandshakes("127.0.0.4");
    auto running = sendControl(4);
    ASSERT_TRUE(backend.waitFor([](const std::vector<ConnectionRecord>& journal) {
        return journal.size() == 2 && journal[0].handshake == test_backend::Handshake::held &&
               journal[1].handshake == test_backend::Handshake::held;
    }));
    backend.releaseHandshakes(QStringLiteral("127.0.0.4"));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    ASSERT_FALSE(*running.error);
    EXPECT_EQ(running.value(), QStringLiteral("127.0.0.4"));
    // The loser is cut off with the send's own budget.
    EXPECT_TRUE(waitAllClosed());
    EXPECT_EQ(gwLines, (QStringList{QStringLiteral("request control: 1 endpoints / 2 IPs (concurrency 4)"),
                                    QStringLiteral("try control → ") + shownPair("127.0.*.*"),
                                    QStringLiteral("try control → ") + shownPair("127.0.*.*"),
                                    QStringLiteral("✅ control ok → ") + shownPair("127.0.*.*")}));
    const EndpointUsage usage = pool.usage().value(QStringLiteral("control"));
    EXPECT_EQ(usage, (EndpointUsage{.id = 1, .provider = QStringLiteral("vps"), .host = text(GATEWAY_HOST),
                                    .ip = QStringLiteral("127.0.0.4")}));
}

TEST_F(EndpointRaceTest, FanOutOneTriesTheSecondAfterTheFirstFailed) {
    setControl({endpointJson(1, {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")})});
    refuse("127.0.0.3");
    const auto running = sendControl(1);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    ASSERT_FALSE(*running.error);
    EXPECT_EQ(running.value(), QStringLiteral("127.0.0.4"));
    ASSERT_EQ(gwLines.size(), 5);
    EXPECT_EQ(gwLines[0], QStringLiteral("request control: 1 endpoints / 2 IPs (concurrency 1)"));
    EXPECT_EQ(gwLines[1], QStringLiteral("try control → ") + shownPair("127.0.*.*"));
    EXPECT_TRUE(gwLines[2].startsWith(QStringLiteral("✗ control failed → ") + shownPair("127.0.*.*") +
                                      QStringLiteral(" [tcp/socket_111]: ")))
        << gwLines[2].toStdString();
    EXPECT_EQ(gwLines[3], QStringLiteral("try control → ") + shownPair("127.0.*.*"));
    EXPECT_EQ(gwLines[4], QStringLiteral("✅ control ok → ") + shownPair("127.0.*.*"));
}

TEST_F(EndpointRaceTest, ABatchWaitsForAHeldAttemptOfTheOneBefore) {
    const struct {
        int fanout;
        QStringList ips;
    } cases[] = {
        // Fan-out 1: the second address only once the first failed.
        {1, {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.5")}},
        // Fan-out 2: the next batch waits although one attempt of this one failed at once.
        {2, {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.1.4"), QStringLiteral("127.0.0.5")}},
    };
    for (const auto& c : cases) {
        backend.clearRules();
        answerPing();
        holdHandshakes("127.0.0.3");
        const qsizetype before = static_cast<qsizetype>(backend.journal().size());
        setControl({endpointJson(1, c.ips)});
        const auto running = sendControl(c.fanout);
        ASSERT_TRUE(backend.waitFor([before](const std::vector<ConnectionRecord>& journal) {
            return static_cast<qsizetype>(journal.size()) > before &&
                   journal[before].handshake == test_backend::Handshake::held;
        }));
        settleEvents();
        EXPECT_EQ(journalAddresses().mid(before), QStringList{QStringLiteral("127.0.0.3")}) << c.fanout;
        // The held handshake reaches its limit; only then does the last address get its turn.
        app.clock().advance(AntiblockTransport::CONNECT_LIMIT);
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
        ASSERT_FALSE(*running.error);
        EXPECT_EQ(running.value(), QStringLiteral("127.0.0.5")) << c.fanout;
        EXPECT_EQ(journalAddresses().mid(before), (QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.5")}));
    }
}

TEST_F(EndpointRaceTest, TwentyRefusedPairsFailWithTwelveAttempts) {
    std::vector<Json> endpoints;
    for (int id = 1; id <= 5; ++id) {
        QStringList ips;
        for (int i = 1; i <= 4; ++i) {
            ips.append(QStringLiteral("127.0.%1.%2").arg(id).arg(i));  // nothing listens there
        }
        endpoints.push_back(endpointJson(id, ips));
    }
    setControl(endpoints);
    auto running = sendControl(std::nullopt);
    observedRun = &running;
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    const auto failure = failureAs<GatewayUnreachable>(*running.error);
    ASSERT_TRUE(failure);
    EXPECT_FALSE(failureAs<GatewayDeadlineExceeded>(*running.error));
    EXPECT_EQ(failure->message(), QStringLiteral("all endpoints failed for control (12 attempts)"));
    ASSERT_EQ(failure->attempts().size(), 12);
    QStringList texts;
    for (const GwAttempt& attempt : failure->attempts()) {
        EXPECT_EQ(attempt.layer, GwLayer::tcp);
        EXPECT_EQ(attempt.err, QStringLiteral("socket_111"));
        EXPECT_EQ(attempt.ip, QStringLiteral("127.0.*.*"));
        texts.append(attempt.text());
    }
    // The first batch's four endpoints come first, whatever order they failed in.
    for (const GwAttempt& attempt : failure->attempts().first(4)) {
        EXPECT_EQ(attempt.id, 1);
    }
    EXPECT_EQ(gwLines.last(), QStringLiteral("all endpoints failed control (12 attempts, dominant layer=tcp): ") +
                                  texts.first(6).join(QStringLiteral(" | ")));
    EXPECT_EQ(observed, (QList<std::pair<QString, bool>>{{failure->text(), false}}));
}

TEST_F(EndpointRaceTest, ATypeWithoutEndpointsFailsAtOnce) {
    EndpointPool::Request<QString> request = [this](Endpoint endpoint, QString address, GwContext c) {
        return gatewayAnswerOk(transport, std::move(endpoint), std::move(address), std::move(c));
    };
    const auto running = launchTask(pool.send<QString>(QStringLiteral("pay"), request));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    const auto failure = failureAs<GatewayUnreachable>(*running.error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("no endpoints for type=pay"));
    EXPECT_TRUE(failure->attempts().isEmpty());
    EXPECT_EQ(gwLines, QStringList{QStringLiteral("no available endpoint type=pay")});
    EXPECT_TRUE(observed.isEmpty());
}

TEST_F(EndpointRaceTest, ResolvesAfterTheKnownAddressesFailed) {
    backend.doh().setAnswers(text(RACE_OTHER_HOST), {{.data = QStringLiteral("127.0.0.3")},
                                                     {.data = QStringLiteral("127.0.0.4")},
                                                     {.data = QStringLiteral("127.0.0.5")}});
    serveSelfSigned("127.0.0.3");
    serveSelfSigned("127.0.0.4");
    setControl({endpointJson(1, {QStringLiteral("127.0.1.1")}),
                // Its resolver knows no address for it.
                endpointJson(2, {}, resolver(), "none.vemra.test"),
                endpointJson(3, {}, resolver(), RACE_OTHER_HOST)});
    const QList<Endpoint> listed = pool.forType(QStringLiteral("control"));
    const auto running = sendControl(2);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    const auto failure = failureAs<GatewayUnreachable>(*running.error);
    ASSERT_TRUE(failure);
    ASSERT_EQ(failure->attempts().size(), 4);
    const GwAttempt& lookup = failure->attempts()[1];
    EXPECT_EQ(failure->attempts()[0].layer, GwLayer::tcp);
    EXPECT_EQ(std::tuple(lookup.id, lookup.ip, lookup.layer, lookup.err),
              std::tuple(qint64{2}, QStringLiteral("doh"), GwLayer::dns, QStringLiteral("unknown")));
    for (const GwAttempt& attempt : failure->attempts().mid(2)) {
        EXPECT_EQ(std::tuple(attempt.id, attempt.layer), std::tuple(qint64{3}, GwLayer::tls));
    }
    // Only the first fan-out of the answers are tried, and the lists keep what they held.
    EXPECT_FALSE(journalAddresses().contains(QStringLiteral("127.0.0.5")));
    EXPECT_EQ(pool.forType(QStringLiteral("control")), listed);
    // Neither the try lines nor the failed lines are written for resolved addresses.
    EXPECT_EQ(gwLines.filter(QStringLiteral("try control")).size(), 1);
}

TEST_F(EndpointRaceTest, TheOwnDeadlineEndsTheSendAndItsSockets) {
    setControl({endpointJson(1, {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")})});
    hangReplies({"127.0.0.3", "127.0.0.4"});
    auto running = sendControl(1);
    observedRun = &running;
    ASSERT_TRUE(waitForRequests(1));
    // The first reply's wait ends at its exchange limit, the second is in flight at the deadline.
    app.clock().advance(AntiblockTransport::EXCHANGE_LIMIT);
    ASSERT_TRUE(waitForRequests(2));
    EXPECT_TRUE(endsAt(running, EndpointPool::REQUEST_DEADLINE - AntiblockTransport::EXCHANGE_LIMIT));
    const auto failure = failureAs<GatewayDeadlineExceeded>(*running.error);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->message(), QStringLiteral("request deadline exhausted; server outcome unconfirmed"));
    EXPECT_EQ(failure->elapsedMs(), 30'000);
    ASSERT_EQ(failure->attempts().size(), 1);
    EXPECT_EQ(failure->attempts()[0].err, QStringLiteral("timeout"));
    EXPECT_EQ(observed, (QList<std::pair<QString, bool>>{{failure->text(), false}}));
    EXPECT_TRUE(waitAllClosed());
}

TEST_F(EndpointRaceTest, AnOuterBudgetsEndPassesUnchanged) {
    setControl({endpointJson(1, {QStringLiteral("127.0.0.3")})});
    hangReplies({"127.0.0.3"});
    auto budget = std::make_shared<GatewayRequestBudget>(app.clock(), std::chrono::seconds(5));
    auto body = [this](GwContext context) {
        EndpointPool::Request<QString> request = [this](Endpoint endpoint, QString address, GwContext c) {
            return gatewayAnswerOk(transport, std::move(endpoint), std::move(address), std::move(c));
        };
        return pool.send<QString>(QStringLiteral("control"), request, std::nullopt, {}, std::move(context));
    };
    const auto running = launchTask(GatewayRequestBudget::run(budget, GwContext{}, body));
    ASSERT_TRUE(waitForRequests(1));
    EXPECT_TRUE(endsAt(running, std::chrono::seconds(5)));
    EXPECT_TRUE(isBudgetFailure(*running.error));
    EXPECT_TRUE(observed.isEmpty());
    EXPECT_TRUE(waitAllClosed());
}

TEST_F(EndpointRaceTest, CancellationStopsAtTheNextCheckPoint) {
    setControl({endpointJson(1, {QStringLiteral("127.0.0.3"), QStringLiteral("127.0.0.4")})});
    holdHandshakes("127.0.0.3");
    auto current = std::make_shared<bool>(true);
    const auto running = sendControl(1, [current] { return *current; });
    ASSERT_TRUE(waitForConnections(1));
    *current = false;
    app.clock().advance(AntiblockTransport::CONNECT_LIMIT);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
    EXPECT_TRUE(failureAs<GatewayRequestCancelled>(*running.error));
    EXPECT_EQ(journalAddresses(), QStringList{QStringLiteral("127.0.0.3")});
    EXPECT_TRUE(gwLines.filter(QStringLiteral("✗")).isEmpty());
    EXPECT_TRUE(observed.isEmpty());
    EXPECT_TRUE(pool.usage().isEmpty());
}

TEST_F(EndpointRaceTest, LogsAndFailuresNeverNameTheAddressOrHost) {
    // The second endpoint's resolver answers what is no DNS answer, so phase 2 logs its cause too.
    const QString strayResolver = QStringLiteral("https://127.0.0.4:%1/no-resolver").arg(backend.port());
    setControl({endpointJson(1, {QStringLiteral("127.0.0.3")}), endpointJson(2, {}, strayResolver)});
    const struct {
        std::function<void()> scenario;
        bool heldUntilTheLimit;
    } cases[] = {
        {[this] { refuse("127.0.0.3"); }, false},
        {[this] { serveSelfSigned("127.0.0.3"); }, false},
        {[this] { holdHandshakes("127.0.0.3"); }, true},
    };
    QStringList texts;
    for (const auto& c : cases) {
        backend.clearRules();
        c.scenario();
        const qsizetype before = static_cast<qsizetype>(backend.journal().size());
        const auto running = sendControl(std::nullopt);
        if (c.heldUntilTheLimit) {
            ASSERT_TRUE(backend.waitFor([before](const std::vector<ConnectionRecord>& journal) {
                return static_cast<qsizetype>(journal.size()) > before &&
                       journal[before].handshake == test_backend::Handshake::held;
            }));
            app.clock().advance(AntiblockTransport::CONNECT_LIMIT);
        }
        ASSERT_TRUE(waitUntil([&] { return running.finished(); }));
        ASSERT_TRUE(*running.error);
        texts.append(gwFailureText(*running.error));
    }
    texts.append(gwLines);
    const QStringList failed = gwLines.filter(QStringLiteral("✗"));
    ASSERT_EQ(failed.size(), 3);
    EXPECT_TRUE(failed[0].contains(QStringLiteral("[tcp/socket_111]"))) << failed[0].toStdString();
    EXPECT_TRUE(failed[1].contains(QStringLiteral("[tls/cert_rejected]"))) << failed[1].toStdString();
    EXPECT_TRUE(failed[2].contains(QStringLiteral("[tls/timeout]"))) << failed[2].toStdString();
    EXPECT_EQ(gwLines.filter(QStringLiteral("DoH https://127.*** unreachable for gw.*** (bad_format)")).size(), 3);
    for (const QString& line : texts) {
        EXPECT_FALSE(line.contains(QStringLiteral("127.0.0.3")) || line.contains(QStringLiteral("127.0.0.4")))
            << line.toStdString();
        EXPECT_FALSE(line.contains(text(GATEWAY_HOST))) << line.toStdString();
    }
}

TEST(EndpointPoolMaskIp, ShowsOnlyTheStart) {
    const struct {
        const char* address;
        const char* masked;
    } cases[] = {{"127.0.0.3", "127.0.*.*"}, {"2001:db8::1", "2001***"}, {"abcd", "***"}, {"", "***"}};
    for (const auto& c : cases) {
        EXPECT_EQ(EndpointPool::_maskIp(QString::fromLatin1(c.address)), QString::fromLatin1(c.masked)) << c.address;
    }
}

TEST(EndpointPoolRaceFirst, TheFirstSuccessElseTheErrorsInArrivalOrder) {
    const auto error = [](const char* message) { return std::make_exception_ptr(GatewayError(QString::fromLatin1(message))); };
    std::vector<SharedResult<int>> gates(3);
    QList<EndpointPool::Starter<int>> starters;
    for (const auto& gate : gates) {
        starters.append([gate] { return raceGated(gate); });
    }

    // Two fail, then one succeeds.
    auto won = launchTask(EndpointPool::raceFirst<int>(starters));
    gates[2].fail(error("c"));
    gates[0].fail(error("a"));
    EXPECT_FALSE(won.finished());
    gates[1].complete(2);
    ASSERT_TRUE(won.finished());
    EXPECT_EQ(won.value(), 2);

    // One racer: its own failure.
    SharedResult<int> alone;
    auto single = launchTask(EndpointPool::raceFirst<int>({[alone] { return raceGated(alone); }}));
    alone.fail(error("only"));
    ASSERT_TRUE(single.finished());
    EXPECT_EQ(gwFailureText(*single.error), QStringLiteral("GatewayError: only"));

    // Two failing: both, as they came.
    std::vector<SharedResult<int>> pair(2);
    auto lost = launchTask(EndpointPool::raceFirst<int>(
        {[gate = pair[0]] { return raceGated(gate); }, [gate = pair[1]] { return raceGated(gate); }}));
    pair[1].fail(error("second"));
    pair[0].fail(error("first"));
    ASSERT_TRUE(lost.finished());
    const auto race = failureAs<GwRaceFailure>(*lost.error);
    ASSERT_TRUE(race);
    ASSERT_EQ(race->errors().size(), 2);
    EXPECT_EQ(gwFailureText(race->errors()[0]), QStringLiteral("GatewayError: second"));
    EXPECT_EQ(gwFailureText(race->errors()[1]), QStringLiteral("GatewayError: first"));
}

}  // namespace
