/*
 * Drives the client's core service against a test core that connects to it over a local socket and
 * exchanges one JSON object per line. A test scripts the core's answers, starts it, sends requests
 * through ask(), and then looks at both ends: the reply or its absence on the client side, the
 * received lines on the core side. Request limits run on the fixture's clock, which moves when a
 * test advances it, while the socket traffic takes real time and has to be waited for. So a test
 * waits until the core has seen a request before it moves the clock. The write chain is tested at
 * the end without a socket.
 */
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtNetwork/QNetworkProxy>

#include <gtest/gtest.h>

#include "common/async/worker.h"
#include "core/core_write_chain.h"
#include "core_link_fixture.h"

namespace {

using namespace std::chrono_literals;

// Sends one request with null data and returns the reply, or none when the service gives up on it.
// QCoro tasks start at once, so the service reference is used before the first suspension. A test
// may therefore destroy the service while an ask() is still waiting.
QCoro::Task<std::optional<CoreAnswer>> ask(CoreService& service, ActionMethod method, std::optional<Micros> timeout = {},
                                           CoreSelectionEpoch::Guard guard = nullptr, JsonKind kind = JsonKind::any) {
    auto request = service._invoke(method, nullptr, std::move(guard), timeout, kind);
    co_return co_await std::move(request);
}

TEST_F(CoreLinkTest, RequestLineHasTheWireFormAndTheReplyComesBack) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    const auto answer = runTask(ask(*service, ActionMethod::getIsInit));
    // The outer optional comes from runTask and the inner one is the reply itself, so both are
    // checked before the data is read.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ((*answer)->data(), false) << "the core was not initialised";
    const auto received = core.received();
    ASSERT_EQ(received.size(), 1u);
    // The pattern is anchored, so the whole line must match: the key order, the absence of spaces,
    // and an id made of the method name, '#', 16 digits and 8 lower-case letters.
    const QRegularExpression form(QRegularExpression::anchoredPattern(
        R"(\{"method":"getIsInit","data":null,"id":"getIsInit#[0-9]{16}[a-z]{8}"\})"));
    EXPECT_TRUE(form.match(QString::fromStdString(received[0].text)).hasMatch()) << received[0].text;
}

TEST_F(CoreLinkTest, ReplyCodesAndMethodNamesDecideWhatCounts) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    struct Case {
        const char* name;
        TestCore::Json answer;
        bool answered;
        // Compared only when a reply is expected to arrive; for the dropped case it is a filler.
        ResultType code;
    };
    const Case cases[] = {
        {"no code", {{"data", true}, {"omitCode", true}}, true, ResultType::success},
        {"null code", {{"data", true}, {"code", nullptr}}, true, ResultType::success},
        {"code -1", {{"data", "bad"}, {"code", -1}}, true, ResultType::error},
        {"code 2 is dropped", {{"data", true}, {"code", 2}}, false, ResultType::success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        core.setAnswer("getIsInit", c.answer);
        auto running = launch(ask(*service, ActionMethod::getIsInit, 5s));
        ASSERT_TRUE(waitUntil([&] { return running.finished() || !core.requests("getIsInit").empty(); }));
        ASSERT_TRUE(drain());
        // A dropped reply leaves its request pending, and only the limit ends it. That happens for
        // code 2, while the other three cases finish without the clock moving.
        if (!running.finished()) {
            clock.advance(5s);
        }
        ASSERT_TRUE(running.finished());
        const auto& answer = running.value();
        EXPECT_EQ(answer.has_value(), c.answered);
        if (answer) {
            EXPECT_EQ(answer->code, c.code);
        }
    }

    // A reply line naming a method outside the table is dropped; a name the client never sends
    // is still a reply.
    for (const auto& [method, answered] : {std::pair{"bogusMethod", false}, std::pair{"getCountryCode", true}}) {
        SCOPED_TRACE(method);
        // The core records the request but stays silent, so the test can take the id from it and
        // write the reply by hand.
        core.setAnswer("getIsInit", {{"silent", true}});
        auto running = launch(ask(*service, ActionMethod::getIsInit, 5s));
        ASSERT_TRUE(waitUntil([&] { return !core.requests("getIsInit").empty(); }));
        const std::string id = core.requests("getIsInit").back()["id"];
        // emitRaw sends the bytes as they are, so the line end has to be part of them.
        ASSERT_TRUE(core.emitRaw(QByteArray::fromStdString(
            TestCore::Json{{"method", method}, {"data", true}, {"id", id}}.dump() + "\n")));
        ASSERT_TRUE(drain());
        EXPECT_EQ(running.finished(), answered);
        // This ends the request whose reply was dropped. The answered one has finished already and
        // keeps its value.
        clock.advance(5s);
        ASSERT_TRUE(running.finished());
        EXPECT_EQ(running.value().has_value(), answered);
    }
}

TEST_F(CoreLinkTest, WithoutACoreTheRequestGivesUpAfterTenSecondsAndIsNeverSent) {
    auto running = launch(ask(*service, ActionMethod::getIsInit));
    // No limit is passed, so the default of 10 s applies: still pending at 9999 ms, given up at
    // 10000 ms.
    clock.advance(9999ms);
    EXPECT_FALSE(running.finished());
    clock.advance(1ms);
    ASSERT_TRUE(running.finished());
    EXPECT_FALSE(running.value());
    ASSERT_FALSE(logs.empty());
    EXPECT_EQ(logs.back().first, LogLevel::error);
    EXPECT_TRUE(logs.back().second.startsWith(QStringLiteral("Invoke pre getIsInit timeout "))) << logs.back().second.toStdString();

    // Starting the core only now shows that the expired request was not kept in a queue to be sent
    // on connection.
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_TRUE(drain());
    EXPECT_TRUE(core.requests().empty()) << "a core that connects later receives nothing";
}

TEST_F(CoreLinkTest, OneLimitCoversTheConnectionWaitAndTheReply) {
    // With a manual connection the started core stays unconnected until core.connect(), so the
    // test decides how much of the limit the connection takes. The silent answer leaves the rest
    // to the wait for the reply.
    core.setScenario({{"connect", "manual"}, {"methods", {{"getIsInit", {{"silent", true}}}}}});
    ASSERT_TRUE(startCore());

    // Connected after 2.5 s of a 3 s limit: the reply may take 0.5 s more.
    auto late = launch(ask(*service, ActionMethod::getIsInit, 3s));
    clock.advance(2500ms);
    ASSERT_TRUE(core.connect());
    // The request must have reached the core before the clock moves again; otherwise the remaining
    // time could still be spent on the connection and not on the reply.
    ASSERT_TRUE(core.waitForRequests("getIsInit"));
    // 2500 + 499 = 2999 ms is just inside the limit of 3000 ms, and the next millisecond reaches
    // it. If the limit started anew on connection, the request would still be pending then.
    clock.advance(499ms);
    EXPECT_FALSE(late.finished());
    clock.advance(1ms);
    ASSERT_TRUE(late.finished());
    EXPECT_FALSE(late.value());
}

// A replacement that ends at once, enough to make a guard captured before it stale.
QCoro::Task<int> noStep() { co_return 0; }

TEST_F(CoreLinkTest, NothingIsSentWhenTheLimitEndsFirstOrTheGuardSaysNo) {
    core.setScenario({{"connect", "manual"}});
    ASSERT_TRUE(startCore());
    auto expired = launch(ask(*service, ActionMethod::getIsInit, 3s));
    clock.advance(3s);
    ASSERT_TRUE(expired.finished());
    EXPECT_FALSE(expired.value());

    ASSERT_TRUE(core.connect());
    // The expired request must not be sent when the link comes up, so the link has to be attached
    // before the check for an empty list means anything.
    ASSERT_TRUE(waitUntil([&] { return service->isCompleted(); }));
    CoreSelectionEpoch epoch;
    // Captured before the replacement, so it turns false when the replacement starts and stays
    // false after it has ended, although nothing is in flight by then.
    auto staleGuard = epoch.capture();
    runTask(epoch.replace([] { return noStep(); }));
    // The link is up and no limit is given, so the guard alone stops this request. It ends without
    // the test moving the clock.
    EXPECT_FALSE(runTask(ask(*service, ActionMethod::getIsInit, std::nullopt, staleGuard)).value());
    EXPECT_FALSE(runTask(ask(*service, ActionMethod::getIsInit, std::nullopt, [] { return false; })).value());
    // Gives a line sent by mistake the chance to reach the core before the list is read.
    ASSERT_TRUE(drain());
    EXPECT_TRUE(core.requests().empty());
}

TEST_F(CoreLinkTest, AReplyAfterItsRequestGaveUpIsIgnored) {
    // The core's delay runs in real time, while the client's limit of 1 s passes as soon as the
    // clock is advanced. The request has thus given up before its reply is due.
    core.setAnswer("getIsInit", {{"delayMs", 200}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto running = launch(ask(*service, ActionMethod::getIsInit, 1s));
    ASSERT_TRUE(core.waitForRequests("getIsInit"));
    clock.advance(1s);
    ASSERT_TRUE(running.finished());
    EXPECT_FALSE(running.value());
    // The late reply arrives meanwhile; a fresh request still gets its own.
    core.setAnswer("getIsInit", {{"data", true}});
    // Both requests name the same method, so only the id can tell the late reply from the one that
    // belongs here.
    const auto next = runTask(ask(*service, ActionMethod::getIsInit));
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->data(), true);
}

TEST_F(CoreLinkTest, ANewerConnectionReplacesTheAttachedOneAndAnyConnectionMayAnswer) {
    core.setAnswer("getIsInit", {{"silent", true}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto waiting = launch(ask(*service, ActionMethod::getIsInit, 30s));
    ASSERT_TRUE(core.waitForRequests("getIsInit"));
    const std::string id = core.requests("getIsInit")[0]["id"];
    // isCompleted() is already true for the first connection and cannot show that the second took
    // over. A changed generation does, which is why the wait below asks for both.
    const quint64 generation = service->connectionGeneration();

    ASSERT_TRUE(core.connect());
    ASSERT_TRUE(waitUntil([&] { return service->connectionGeneration() != generation && service->isCompleted(); }));
    ASSERT_TRUE(waitUntil([&] { return core.state()["openConnections"] == 1; })) << "the old connection was closed";

    // The reply to the request sent on the first connection comes over the second.
    ASSERT_TRUE(core.emitRaw(QByteArray::fromStdString(
        TestCore::Json{{"method", "getIsInit"}, {"data", true}, {"id", id}}.dump() + "\n")));
    // Replies are matched by id and not by the connection they come in on, so replacing the link
    // did not lose the waiting request.
    ASSERT_TRUE(waitUntil([&] { return waiting.finished(); }));
    ASSERT_TRUE(waiting.value());

    core.setAnswer("getIsInit", {{"data", true}});
    ASSERT_TRUE(runTask(ask(*service, ActionMethod::getIsInit)).value());
    const auto lines = core.received();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].connection, 2) << "later lines go to the new connection";
    // A link that ends by itself reports a crash event, as the next test shows. A replaced one
    // must not, or listeners would take a change of connection for a dead core.
    EXPECT_TRUE(std::none_of(seenEvents.begin(), seenEvents.end(),
                             [](const CoreEvent& e) { return e.type == CoreEventType::crash; }))
        << "the replaced connection ends quietly";
}

TEST_F(CoreLinkTest, EndOfInputSendsSocketDoneAndCompletesConnectionEnded) {
    core.setAnswer("getIsInit", {{"silent", true}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    const auto ended = service->connectionEnded();
    auto waiting = launch(ask(*service, ActionMethod::getIsInit, 5s));
    ASSERT_TRUE(core.waitForRequests("getIsInit"));
    const std::string id = core.requests("getIsInit")[0]["id"];
    // The last line has no line end: the end of the input ends it.
    ASSERT_TRUE(core.emitRaw(QByteArray::fromStdString(TestCore::Json{{"method", "getIsInit"}, {"data", true}, {"id", id}}.dump())));
    // The reply above was sent without a line end, so the client can only deliver it once it sees
    // the end of the input. Dropping the unfinished rest would leave the request without its
    // answer.
    ASSERT_TRUE(core.end());
    ASSERT_TRUE(waitUntil([&] { return waiting.finished(); }));
    EXPECT_TRUE(waiting.value());
    ASSERT_TRUE(waitUntil([&] { return ended.isCompleted(); }));
    EXPECT_TRUE(ended.get());
    ASSERT_FALSE(seenEvents.empty());
    // The core emitted no crash event here: the client makes this one itself when the connection
    // ends, and it comes after the reply was delivered.
    EXPECT_EQ(seenEvents.back().type, CoreEventType::crash);
    EXPECT_EQ(seenEvents.back().data.value, "socket done");
    EXPECT_FALSE(service->writable());
}

TEST_F(CoreLinkTest, AClosedLinkAndAGoneServiceAnswerWaitingRequestsWithNone) {
    core.setAnswer("getIsInit", {{"silent", true}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto waiting = launch(ask(*service, ActionMethod::getIsInit, 60s));
    ASSERT_TRUE(core.waitForRequests("getIsInit"));
    // No reply can come once the core's side is closed: the request ends at once, not at its limit.
    ASSERT_TRUE(core.end());
    // The clock is not advanced, so the limit of 60 s cannot be what ends this request.
    ASSERT_TRUE(waitUntil([&] { return waiting.finished(); }));
    EXPECT_FALSE(waiting.value());

    // Made after the link has ended, so there is no connection to send it on and it is still
    // pending when the service goes.
    auto unanswered = launch(ask(*service, ActionMethod::getIsInit, 60s));
    service.reset();
    // Checked right after the reset without running the event loop, so the request must be
    // completed while the service is being destroyed. A coroutine left waiting would never resume.
    ASSERT_TRUE(unanswered.finished());
    EXPECT_FALSE(unanswered.value());
}

TEST_F(CoreLinkTest, LinesAreTrimmedSplitOnAnyEndAndBadOnesDropped) {
    core.setAnswer("getIsInit", {{"silent", true}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto first = launch(ask(*service, ActionMethod::getIsInit, 5s));
    // Two requests with the same method wait together; the different values true and false show
    // that each reply went to its own request.
    auto second = launch(ask(*service, ActionMethod::getIsInit, 5s));
    ASSERT_TRUE(core.waitForRequests("getIsInit", 2));
    const auto requests = core.requests("getIsInit");
    const auto reply = [&](std::size_t i, bool value) {
        return QByteArray::fromStdString(
            TestCore::Json{{"method", "getIsInit"}, {"data", value}, {"id", requests[i]["id"]}}.dump());
    };
    // Split on \n, \r and \r\n this gives an empty line, a blank one, text that is not JSON, a
    // line with the byte 0xff, which never occurs in UTF-8, and then the two real replies. The
    // first reply has spaces around it and ends with \r\n; the second ends with a lone \r, so it
    // must not wait for a \n to follow.
    QByteArray burst = "\n   \r\n" + QByteArray("not json at all") + "\r" + QByteArray("{\"id\": \"\xff\"}") + "\n" +
                       "   " + reply(0, true) + "  \r\n" + reply(1, false) + "\r";
    ASSERT_TRUE(core.emitRaw(burst));
    ASSERT_TRUE(waitUntil([&] { return first.finished() && second.finished(); }));
    ASSERT_TRUE(first.value());
    EXPECT_EQ(first.value()->data(), true);
    ASSERT_TRUE(second.value());
    EXPECT_EQ(second.value()->data(), false);
    EXPECT_TRUE(logged(QStringLiteral("core socket 收到非 JSON, 已忽略: ")));
    EXPECT_TRUE(logged(QStringLiteral("core socket 读失败: ")));
    EXPECT_TRUE(service->writable()) << "bad input does not stop writing";

    core.setAnswer("getIsInit", {{"data", true}});
    EXPECT_TRUE(runTask(ask(*service, ActionMethod::getIsInit)).value()) << "the connection keeps working";
}

TEST_F(CoreLinkTest, AConfigurationReplyPastTheLineCapIsDroppedAndTheLinkGoesOn) {
    core.setAnswer("getConfig", {{"silent", true}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    auto config = launch(ask(*service, ActionMethod::getConfig, 60s));
    ASSERT_TRUE(core.waitForRequests("getConfig"));
    const std::string id = core.requests("getConfig").back()["id"];
    // The reply to this very request, one byte longer than a line may be.
    const QByteArray head = QByteArray::fromStdString(R"({"method":"getConfig","id":")" + id + R"(","data":{"pad":")");
    const QByteArray tail = "\"}}\n";
    // The limit counts the line without its line end, hence tail.size() - 1. With a head of 100
    // bytes and 3 counted bytes of tail, the fill is MAX_LINE_BYTES - 102, which makes the line
    // exactly MAX_LINE_BYTES + 1 long.
    const qint64 fill = core_protocol::MAX_LINE_BYTES + 1 - head.size() - (tail.size() - 1);
    ASSERT_TRUE(core.emitFilled(head, fill, tail));
    const QString dropped = QStringLiteral("core socket 读失败: line longer than %1 bytes dropped").arg(core_protocol::MAX_LINE_BYTES);
    // A line of this size takes real time to send and read, so the wait is longer than usual.
    ASSERT_TRUE(waitUntil([&] { return logged(dropped); }, 30s));

    // The link reads on: the next reply is matched, and the dropped one's request ends at its limit.
    core.setAnswer("getIsInit", {{"data", true}});
    const auto next = runTask(ask(*service, ActionMethod::getIsInit), 30s);
    ASSERT_TRUE(next && *next);
    EXPECT_EQ((*next)->data(), true);
    // Dropping the line does not fail its request. The request stays pending until its own 60 s
    // are over.
    EXPECT_FALSE(config.finished());
    clock.advance(60s);
    ASSERT_TRUE(config.finished());
    EXPECT_FALSE(config.value());
}

// The decoding job, noting whether the text was parsed on another thread than the loop's.
Json parseNotingThread(std::pair<QByteArray, QThread*> input) {
    // Throwing makes a decode on the wrong thread visible: the error ends the decoding coroutine
    // before the flag is set, and the reply is never parsed.
    if (QThread::currentThread() == input.second) {
        throw std::logic_error("decoded on the loop thread");
    }
    return Json::parse(input.first.toStdString());
}

// Runs the parse through runJob and sets the flag once the job has returned without an error. The
// flag is shared because the service keeps the decoder, and so may hold it longer than the test's
// own variable lives.
QCoro::Task<Json> decodeWatched(QByteArray text, std::shared_ptr<bool> offLoop) {
    // The coroutine starts on its caller's thread, the loop's, so the thread noted here is the one
    // the job must not run on.
    std::pair<QByteArray, QThread*> input{std::move(text), QThread::currentThread()};
    auto decoding = runJob(&parseNotingThread, std::move(input));
    Json value = co_await std::move(decoding);
    *offLoop = true;
    co_return value;
}

TEST_F(CoreLinkTest, ALongReplyIsDecodedOffTheLoopAndStillMatched) {
    auto decodedOffLoop = std::make_shared<bool>(false);
    // Must be set before the reply arrives; short lines do not show whether this decoder is used.
    service->setLargeLineDecoder([decodedOffLoop](QByteArray text) { return decodeWatched(std::move(text), decodedOffLoop); });
    TestCore::Json proxies = TestCore::Json::object();
    // An entry takes about 50 characters, so 1200 nodes make a reply of roughly 60,000 characters,
    // long enough to be handed to the decoder.
    for (int i = 0; i < 1200; ++i) {
        const std::string name = "node-" + std::to_string(i);
        proxies[name] = {{"name", name}, {"type", "Shadowsocks"}};
    }
    core.setScenario({{"groups", {{"form", "wrapped"}, {"proxies", proxies}, {"all", TestCore::Json::array()}}}});
    ASSERT_TRUE(startCoreAndWaitAttached());
    const auto data = runTask(service->getProxies());
    ASSERT_TRUE(data);
    EXPECT_EQ(data->proxies.size(), 1200u);
    EXPECT_TRUE(*decodedOffLoop);
}

TEST_F(CoreLinkTest, AfterAResetNothingIsWrittenUntilTheCoreReconnects) {
    ASSERT_TRUE(startCoreAndWaitAttached());
    ASSERT_TRUE(runTask(ask(*service, ActionMethod::getIsInit)).value());
    ASSERT_TRUE(core.reset());
    // The client learns of the reset only through its event loop. A request made before that could
    // still be written to the dead socket.
    ASSERT_TRUE(waitUntil([&] { return !service->writable(); }));

    auto lost = launch(ask(*service, ActionMethod::getIsInit, 2s));
    clock.advance(2s);
    ASSERT_TRUE(lost.finished());
    EXPECT_FALSE(lost.value()) << "the request ends at its limit";

    ASSERT_TRUE(core.connect());
    ASSERT_TRUE(waitUntil([&] { return service->writable(); }));
    ASSERT_TRUE(runTask(ask(*service, ActionMethod::getIsInit)).value());
    const auto lines = core.received();
    // The two lines are the request before the reset and the one after the reconnect. A third
    // would mean that the lost request was kept and sent later.
    ASSERT_EQ(lines.size(), 2u) << "the request made while reset never left the client";
    EXPECT_EQ(lines[1].connection, 2);
}

TEST_F(CoreLinkTest, OnlyTheStartedCoreIsAttached) {
    // This socket belongs to the test process and not to the core the fixture starts, so the
    // service must turn it away.
    QTcpSocket stranger;
    stranger.setProxy(QNetworkProxy::NoProxy);
    stranger.connectToHost(QHostAddress::LocalHost, port);
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("core socket refused a connection: ")); }));
    EXPECT_TRUE(waitUntil([&] { return stranger.state() == QAbstractSocket::UnconnectedState; }));
    // The refused connection must not count as the core's, or the real core would find its place
    // taken.
    EXPECT_FALSE(service->isCompleted());

    ASSERT_TRUE(startCoreAndWaitAttached());
}

// Uses a sink in place of a socket, so a failing write can be produced at will.
TEST(CoreWriteChain, TheFirstFailedWriteStopsWritingUntilANewConnection) {
    struct Sink final : LineSink {
        QString failWith;
        std::vector<QByteArray> written;
        // An empty string reports success, and any other text is the reason for the failure.
        QCoro::Task<QString> writeLine(QByteArray line) override {
            if (!failWith.isEmpty()) {
                co_return failWith;
            }
            written.push_back(line);
            co_return QString();
        }
    };
    RecordingLogSink log;
    CoreWriteChain chain(log);
    auto broken = std::make_shared<Sink>();
    broken->failWith = QStringLiteral("Broken pipe");
    chain.attach(broken);
    // Only the first send fails and is logged; the next two are dropped without a message. Trying
    // the sink each time would leave three log lines and not one.
    for (int i = 0; i < 3; ++i) {
        runTask(chain.send(QByteArray::number(i)));
    }
    EXPECT_FALSE(chain.writable());
    EXPECT_EQ(log.lines, QStringList{QStringLiteral("core socket 写失败, 后续不再写: Broken pipe")});

    auto fresh = std::make_shared<Sink>();
    chain.attach(fresh);
    runTask(chain.send("after"));
    // Attaching a new sink allows writing again, but 0, 1 and 2 are not sent after the fact: only
    // the new line arrives.
    EXPECT_EQ(fresh->written, std::vector<QByteArray>{"after"});
    EXPECT_EQ(log.lines.size(), 1);
}

}  // namespace
