/*
 * Tests the helper's HTTP hub end to end: real requests over loopback reach a HubServer, whose
 * routes drive a CoreSupervisor that starts and stops test cores from a sandbox. The supervisor
 * holds at most one core and feeds its error output into a shared LogRing, which the logs route
 * returns. Tests call serve first, send requests, and compare replies with the process table, the
 * records that cores write, and the supervisor's state. Worker threads share one io_context, so
 * they must be stopped and joined before the fixture's objects go away.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <gtest/gtest.h>

#include "core_digest.h"
#include "service/hub/core_supervisor.h"
#include "service/hub/hub_routes.h"
#include "service/hub/hub_server.h"
#include "service/hub/log_ring.h"
#include "service_test_support.h"

namespace {

// Worker threads of the hub under test: enough for concurrent requests.
constexpr int HUB_THREADS = 4;
// Texts of the hub's replies the tests compare against.
constexpr std::string_view METHOD_NOT_ALLOWED = "HTTP method not allowed";
constexpr std::string_view UNSUPPORTED_MEDIA_TYPE = "The request's content-type is not supported";
constexpr std::string_view DESERIALIZE_ERROR = "Request body deserialize error: ";
constexpr std::string_view BODY_READ_ERROR = "Request body read error: ";
// The largest start body the hub reads.
constexpr std::size_t START_BODY_LIMIT = 64 * 1024;

// The requests come from this very process, so its own path and user make a policy under which
// they are accepted.
PeerPolicy allowThisTest() {
    return {{ownExecutable()}, {ownUser()}};
}

// The hub library served on a port the OS picks, with the test core's digest, its own core slot
// and log ring, and a sandbox of test core copies.
class Hub : public ::testing::Test {
protected:
    // Serving ends first: a request still in progress could otherwise start a core after the slot
    // was emptied.
    void TearDown() override {
        stopServing();
        supervisor.stopCore();
    }

    void serve(PeerPolicy callers = allowThisTest()) {
        server = std::make_unique<HubServer>(io, routes, std::move(callers));
        // Port 0 lets the OS choose, so test programs can run side by side. A true result from
        // listen means an error.
        ASSERT_FALSE(server->listen({boost::asio::ip::make_address_v4("127.0.0.1"), 0}));
        port = server->localEndpoint().port();
        // The threads start once the server listens, as run returns at once when the io_context
        // has no work.
        for (int i = 0; i < HUB_THREADS; ++i) {
            threads.emplace_back([this] { io.run(); });
        }
    }

    // Without threads the joins do nothing, so calling this twice or before serve is harmless. The
    // io_context stays stopped afterwards and needs a restart before it can serve again.
    void stopServing() {
        io.stop();
        for (std::thread& thread : threads) {
            thread.join();
        }
        threads.clear();
    }

    HttpReply post(const std::string& target, const std::string& body = {},
                   const std::optional<std::string>& contentType = std::nullopt) {
        return httpRequest(port, "POST", target, body, contentType);
    }
    HttpReply get(const std::string& target) { return httpRequest(port, "GET", target); }

    // Starts the sandbox's core through the hub and waits until it has recorded itself.
    CoreRecord startCore(const std::string& body) {
        // Taken before the request, because the new core is recognised as the one whose pid isn't
        // in this list.
        const auto before = sandbox.records();
        const HttpReply reply = post("/start", body);
        EXPECT_EQ(reply.status, 200U);
        EXPECT_EQ(reply.body, "");
        return newRecord(before);
    }
    CoreRecord startCore() { return startCore(startBody(sandbox.corePath(), "7890")); }

    // The record of the one core that recorded itself after `before` was taken.
    CoreRecord newRecord(const std::vector<CoreRecord>& before) {
        // Records add up over a test, so the wait is for one more than before and not for a fixed
        // number.
        const auto after = sandbox.waitForRecords(before.size() + 1);
        for (const CoreRecord& record : after) {
            if (std::none_of(before.begin(), before.end(), [&](const CoreRecord& old) { return old.pid == record.pid; })) {
                return record;
            }
        }
        // The failure is recorded without ending the test, since a method that returns a value
        // can't use the fatal assertions; the caller gets an empty record.
        ADD_FAILURE() << "no core recorded itself";
        return {};
    }

    CoreSandbox sandbox;
    std::shared_ptr<LogRing> logs = std::make_shared<LogRing>();
    CoreSupervisor supervisor{CORE_SHA256, logs};
    // The routes refer to the supervisor, and the server below uses the io_context and the routes.
    // Members are destroyed in reverse order, so each one outlives its users.
    HubRoutes routes{CORE_SHA256, supervisor};
    boost::asio::io_context io{HUB_THREADS};
    std::unique_ptr<HubServer> server;
    // Destroying a thread that hasn't been joined ends the program, so TearDown has to join these
    // before the fixture is destroyed.
    std::vector<std::thread> threads;
    std::uint16_t port = 0;
};

TEST_F(Hub, PingAnswersTheDigestOnEveryPathUnderIt) {
    serve();
    ASSERT_EQ(std::string(CORE_SHA256).size(), 64U);
    // Deeper paths, a trailing slash and a query string all lead to the same answer.
    for (const char* target : {"/ping", "/ping/x", "/ping/", "/ping?a=1"}) {
        const HttpReply reply = get(target);
        EXPECT_EQ(reply.status, 200U) << target;
        EXPECT_EQ(reply.body, CORE_SHA256) << target;
        EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8") << target;
    }
}

TEST_F(Hub, EveryUnmatchedRequestIs405NeverA404) {
    serve();
    struct Case {
        const char* method;
        const char* target;
    };
    // The cases cover a wrong method on a known path, unknown paths, and a known path in the wrong
    // letter case.
    for (const Case c : {Case{"POST", "/ping"}, Case{"GET", "/start"}, Case{"PUT", "/stop"}, Case{"GET", "/"},
                         Case{"GET", "/nothing/here"}, Case{"DELETE", "/logs"}, Case{"GET", "/PING"}}) {
        const HttpReply reply = httpRequest(port, c.method, c.target, c.method == std::string("POST") ? "{}" : "");
        EXPECT_EQ(reply.status, 405U) << c.method << " " << c.target;
        EXPECT_EQ(reply.body, METHOD_NOT_ALLOWED) << c.method << " " << c.target;
        EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    }
    // HEAD is not GET; its reply announces the text without carrying it.
    const HttpReply head = httpRequest(port, "HEAD", "/ping");
    // The announced length is that of the text a GET would have received, although no body
    // follows.
    EXPECT_EQ(head.status, 405U);
    EXPECT_EQ(head.contentLength, METHOD_NOT_ALLOWED.size());
    EXPECT_EQ(head.body, "");
}

TEST_F(Hub, OneConnectionCarriesRequestsInTurnAlsoAfterDroppedBodies) {
    serve();
    HttpConnection connection(port);
    // The hub has to consume all 100000 bytes although it refuses the request; bytes left over
    // would be taken for the start of the next one.
    EXPECT_EQ(connection.send("POST", "/ping", std::string(100000, 'b')).status, 405U);
    EXPECT_EQ(connection.send("POST", "/start", "{}", std::string("text/plain")).status, 415U);
    EXPECT_EQ(connection.send("POST", "/stop", "ignored").body, "");
    const HttpReply ping = connection.send("GET", "/ping");
    EXPECT_EQ(ping.status, 200U);
    EXPECT_EQ(ping.body, CORE_SHA256);
}

TEST_F(Hub, StartBodyCutShortIsAReadErrorAndAHeldBackBodyIsAskedFor) {
    serve();
    // The header promises 100 bytes but only 8 follow, so the fault is found while reading the
    // body, before any JSON is parsed.
    const std::string cut = rawExchange(port,
                                        "POST /start HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\n"
                                        "{\"path\":");
    EXPECT_TRUE(cut.starts_with("HTTP/1.1 400 ")) << cut;
    EXPECT_NE(cut.find("\r\n\r\nRequest body read error: "), std::string::npos) << cut;

    // The appended copy has another digest, so a body that is read correctly gets the mismatch
    // text and no core is started.
    const std::string body = startBody(sandbox.appendedCopy(), "7890");
    const std::string continued = rawExchange(
        port, "POST /start HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);
    // Both replies come on one connection: the interim one that asks for the body, then the final
    // one.
    EXPECT_TRUE(continued.starts_with("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n")) << continued;
    EXPECT_NE(continued.find("The SHA256 hash"), std::string::npos);
}

TEST_F(Hub, StartBodyMediaTypes) {
    serve();
    const std::string body = startBody(sandbox.appendedCopy(), "7890");
    // Accepted types reach the handler, which here answers the digest mismatch.
    for (const std::optional<std::string>& type :
         {std::optional<std::string>(), std::optional<std::string>("application/json; charset=utf-8"),
          std::optional<std::string>("application/json")}) {
        const HttpReply reply = post("/start", body, type);
        EXPECT_EQ(reply.status, 200U) << type.value_or("<none>");
        EXPECT_TRUE(reply.body.starts_with("The SHA256 hash")) << reply.body;
    }
    // A wildcard and a type that only ends in "+json" are refused as well: the media type has to
    // be application/json itself.
    for (const char* type : {"text/plain", "*/*", "application/ld+json", "application/x-www-form-urlencoded"}) {
        const HttpReply reply = post("/start", body, std::string(type));
        EXPECT_EQ(reply.status, 415U) << type;
        EXPECT_EQ(reply.body, UNSUPPORTED_MEDIA_TYPE) << type;
        EXPECT_EQ(reply.contentType, "text/plain; charset=utf-8");
    }
}

TEST_F(Hub, MalformedStartBodiesAre400WithTheReadersMessage) {
    serve();
    const std::string path = sandbox.corePath();
    struct Case {
        std::string body;
        std::string fault;
    };
    // The columns count from 1 and mark where reading stopped. In the first case the second "path"
    // key fills columns 13 to 18, so the duplicate is reported at its closing quote. In the array
    // of four, the surplus element ends at column 19, before the bracket. For `arg`, digits alone
    // aren't enough: 0 and 70000 are refused, and so is a leading blank.
    const Case cases[] = {
        {R"({"path":"p","path":"q","arg":"1"})", "duplicate field `path` at line 1 column 18"},
        {R"({"path":"p"})", "missing field `arg` at line 1 column 12"},
        {R"({"path":"p","arg":"1","dpi_trial":null})", "invalid type for `dpi_trial`: null, expected a boolean at line 1 column 38"},
        {R"(["p"])", "invalid length 1, expected an array of 2 or 3 elements at line 1 column 5"},
        {R"(["p","1",true,false])", "invalid length, expected an array of 2 or 3 elements at line 1 column 19"},
        {R"({"path":"p","arg":"1"} trailing)", "expected end of input at line 1 column 26"},
        {R"({"path":"p","arg":"abc"})", "invalid value for `arg`"},
        {R"({"path":"p","arg":"0"})", "invalid value for `arg`"},
        {R"({"path":"p","arg":"70000"})", "invalid value for `arg`"},
        {R"({"path":"p","arg":" 1"})", "invalid value for `arg`"},
    };
    for (const Case& c : cases) {
        const HttpReply reply = post("/start", c.body);
        EXPECT_EQ(reply.status, 400U) << c.body;
        EXPECT_TRUE(reply.body.starts_with(DESERIALIZE_ERROR)) << reply.body;
        EXPECT_NE(reply.body.find(c.fault), std::string::npos) << reply.body;
    }
    // An extra key is skipped.
    const HttpReply extra = post("/start", R"({"path":")" + path + R"(","extra":[1,{"a":null}],"arg":"7890"})");
    // The unknown key holds a nested array and object, so skipping it means passing over a whole
    // value, with `arg` still read after it.
    EXPECT_EQ(extra.status, 200U);
    EXPECT_EQ(extra.body, "");
    // An empty reply means success, and the record confirms that a core really ran.
    EXPECT_EQ(sandbox.waitForRecords(1).size(), 1U);
}

TEST_F(Hub, DigestMismatchLeavesTheRunningCoreAloneAndLogsNothing) {
    serve();
    const CoreRecord running = startCore();
    const std::string other = sandbox.appendedCopy();
    const std::string expected = CORE_SHA256;

    // The digest is checked before the slot is touched, so a refused program can't end the core
    // that is running.
    const HttpReply mismatch = post("/start", startBody(other, "7890"));
    EXPECT_EQ(mismatch.status, 200U);
    EXPECT_EQ(mismatch.body, "The SHA256 hash of the program requesting execution is: " + fileSha256(other) +
                                 ". The helper program only allows execution of applications with the SHA256 hash: " +
                                 expected + ".");

    // A file that can't be read has no digest, so the text shows nothing between "is: " and the
    // full stop.
    const HttpReply missing = post("/start", startBody(sandbox.folder() + "/missing", "7890"));
    EXPECT_EQ(missing.body, "The SHA256 hash of the program requesting execution is: . The helper program only "
                            "allows execution of applications with the SHA256 hash: " +
                                expected + ".");

    EXPECT_TRUE(processRunning(running.pid));
    EXPECT_TRUE(supervisor.holdsCore());
    EXPECT_EQ(get("/logs").body, "");
}

TEST_F(Hub, StartGivesTheCoreOneArgumentAndTheDpiTrialFlag) {
    serve();
    const CoreRecord plain = startCore();
    EXPECT_EQ(plain.args, (std::vector<std::string>{"7890"}));
    EXPECT_EQ(plain.dpiTrial, "0");

    // The body may also be an array, with the values in the order path, argument, flag. The first
    // start left the flag out, which counts as false.
    const CoreRecord second = startCore(R"([")" + sandbox.corePath() + R"(","4321",true])");
    EXPECT_EQ(second.args, (std::vector<std::string>{"4321"}));
    EXPECT_EQ(second.dpiTrial, "1");
    // The second start ended the first core before creating the new one.
    EXPECT_FALSE(processRunning(plain.pid));
    EXPECT_TRUE(processRunning(second.pid));
}

TEST_F(Hub, ConcurrentStartsLeaveOneCore) {
    serve();
    const std::string body = startBody(sandbox.corePath(), "7890");
    std::vector<std::thread> callers;
    std::vector<HttpReply> replies(4);
    for (std::size_t i = 0; i < replies.size(); ++i) {
        // Each thread writes only to its own element, and the vector has its full size beforehand,
        // so no element moves. The index is captured by value because the loop goes on changing
        // it.
        callers.emplace_back([&, i] { replies[i] = post("/start", body); });
    }
    for (std::thread& caller : callers) {
        caller.join();
    }
    for (const HttpReply& reply : replies) {
        EXPECT_EQ(reply.status, 200U);
        EXPECT_EQ(reply.body, "");
    }
    // Each start stopped and reaped the core before it, so one process of the core is left.
    EXPECT_EQ(processesRunning(sandbox.corePath()).size(), 1U);
    EXPECT_TRUE(supervisor.holdsCore());
}

TEST_F(Hub, CreationFailureStopsThePreviousCoreAndIsLogged) {
    serve();
    const CoreRecord previous = startCore();
    // The copy gets past the digest check and fails only when it is executed. By then the previous
    // core has been stopped, so the hub ends up with none.
    const HttpReply reply = post("/start", startBody(sandbox.nonExecutableCopy(), "7890"));
    EXPECT_EQ(reply.status, 200U);
    EXPECT_EQ(reply.body, "Permission denied (os error 13)");
    EXPECT_FALSE(processRunning(previous.pid));
    EXPECT_FALSE(supervisor.holdsCore());
    const std::string ring = get("/logs").body;
    // Only the end is compared, as the log entry may carry other text before the message.
    EXPECT_TRUE(ring.ends_with("Permission denied (os error 13)\n")) << ring;
}

TEST_F(Hub, LogsCarryTheCoresErrorOutputLineByLine) {
    serve();
    const HttpReply empty = get("/logs");
    EXPECT_EQ(empty.status, 200U);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.contentType, "text/plain");

    sandbox.setScript("stderr x\\r\\ny\\n\nstderr z\nexit 0\n");
    EXPECT_EQ(post("/start", startBody(sandbox.corePath(), "7890")).body, "");
    // Entries keep their own line end and are joined by another one, hence the blank lines. The
    // "\r\n" after x is reduced to a plain line end, and z, which the core never terminated, gets
    // one too. The output is collected while the core runs, so the log is polled.
    EXPECT_TRUE(waitFor([&] { return get("/logs").body == "x\n\ny\n\nz\n"; })) << get("/logs").body;
    EXPECT_EQ(get("/logs").contentType, "text/plain");
}

TEST_F(Hub, LogsKeepTheNewestHundredLinesAndStopAtInvalidUtf8) {
    serve();
    std::string script;
    for (int line = 1; line <= 101; ++line) {
        script += "stderr " + std::to_string(line) + "\\n\n";
    }
    // The byte FF never occurs in valid UTF-8. Neither this line nor the good one after it may
    // show up in the log.
    script += "stderr bad \\xFF line\\n\nstderr after\\n\nexit 0\n";
    sandbox.setScript(script);
    EXPECT_EQ(post("/start", startBody(sandbox.corePath(), "7890")).body, "");
    std::string expected;
    for (int line = 2; line <= 101; ++line) {
        expected += (line == 2 ? "" : "\n") + std::to_string(line) + "\n";
    }
    EXPECT_TRUE(waitFor([&] { return get("/logs").body == expected; })) << get("/logs").body;
    // The line after the invalid one never arrives: the output thread has ended.
    ASSERT_TRUE(supervisor.holdsCore());
    EXPECT_EQ(get("/logs").body, expected);
}

TEST_F(Hub, StopAnswersEmptyOnceTheCoreHasEnded) {
    serve();
    // Stopping with no core is a success and reads the same as stopping a running one.
    const HttpReply nothing = post("/stop");
    EXPECT_EQ(nothing.status, 200U);
    EXPECT_EQ(nothing.body, "");
    EXPECT_EQ(nothing.contentType, "text/plain; charset=utf-8");

    const CoreRecord running = startCore();
    EXPECT_EQ(post("/stop").body, "");
    EXPECT_EQ(::kill(running.pid, 0), -1);  // ended and reaped before the reply
    EXPECT_FALSE(supervisor.holdsCore());

    sandbox.setScript("record\nexit 5\n");
    const CoreRecord exited = startCore();

    // The core has ended by itself but is not yet reaped, which is the state the next lines are
    // about.
    ASSERT_TRUE(waitFor([&] { return processIsZombie(exited.pid); }));
    // The slot counts as filled until a stop or a new start clears it, even though the core in it
    // has already ended.
    EXPECT_TRUE(supervisor.holdsCore());
    const HttpReply afterExit = post("/stop");
    EXPECT_EQ(afterExit.status, 200U);
    EXPECT_EQ(afterExit.body, "");
    EXPECT_FALSE(supervisor.holdsCore());
}

TEST_F(Hub, CallersOtherThanTheAllowedExecutableAndUserGet403AndNothingRuns) {
    const std::string nonExecutable = sandbox.nonExecutableCopy();
    const PeerPolicy otherExecutable{{"/usr/bin/curl"}, {ownUser()}};
    // The executable is right here and only the user is wrong, the reverse of the policy above, so
    // each half is shown to refuse by itself.
    const PeerPolicy otherUser{{ownExecutable()}, {ownUser() + 1}};
    const PeerPolicy nobody{};
    for (const PeerPolicy& policy : {otherExecutable, otherUser, nobody}) {
        stopServing();
        // A stopped io_context makes run return at once. Even the first round needs this, since
        // stopServing has stopped it although no thread was running.
        io.restart();
        serve(policy);
        // A core the slot holds would be stopped by any start or stop that ran.
        const auto before = sandbox.records();
        // Started directly on the supervisor, because under these policies the hub would refuse
        // the request.
        ASSERT_EQ(supervisor.start({sandbox.corePath(), "7890", false}), "");
        const CoreRecord held = newRecord(before);

        // The start names a copy that can't be executed. Had it run, it would have ended the held
        // core and logged an error, and the checks after this loop would notice both.
        for (const auto& [method, target, body] :
             {std::tuple<std::string, std::string, std::string>{"GET", "/ping", ""},
              {"POST", "/start", startBody(nonExecutable, "7890")},
              {"POST", "/stop", ""},
              {"GET", "/logs", ""},
              {"GET", "/", ""}}) {
            const HttpReply reply = httpRequest(port, method, target, body);
            EXPECT_EQ(reply.status, 403U) << method << " " << target;
            EXPECT_EQ(reply.body, "Caller not allowed");
            // A refused caller can't go on using the connection.
            EXPECT_FALSE(reply.keepAlive);
        }
        EXPECT_TRUE(processRunning(held.pid));
        EXPECT_EQ(logs->snapshot(), "");
        // Empties the slot so that the next round begins without a core.
        supervisor.stopCore();
    }
}

TEST_F(Hub, StartBodiesAreReadWholeUpTo64KiBAndAboveThatAnsweredAsUnreadable) {
    serve();
    const std::string tail = R"(","path":")" + sandbox.corePath() + R"(","arg":"7890"})";
    // The filler takes what the head and tail leave, so the body is exactly `size` bytes long. It
    // sits in an unknown key ahead of the real ones, so path and argument are found only if the
    // body is read to its end.
    const auto padded = [&tail](std::size_t size) {
        const std::string head = R"({"padding":")";
        return head + std::string(size - head.size() - tail.size(), 'p') + tail;
    };
    const std::string refusal = std::string(BODY_READ_ERROR) + "body limit exceeded";

    HttpConnection connection(port);
    // One byte over the limit is refused and, below, exactly 65536 bytes are accepted, so the
    // limit itself still belongs to the allowed range.
    const HttpReply over = connection.send("POST", "/start", padded(START_BODY_LIMIT + 1));
    EXPECT_EQ(over.status, 400U);
    EXPECT_EQ(over.body, refusal);
    // The refused body was read and dropped: the same connection carries the next request.
    const HttpReply atLimit = connection.send("POST", "/start", padded(START_BODY_LIMIT));
    EXPECT_EQ(atLimit.status, 200U);
    EXPECT_EQ(atLimit.body, "");
    // Exactly one record: the refused body started nothing.
    const auto records = sandbox.waitForRecords(1);
    ASSERT_EQ(records.size(), 1U);
    EXPECT_EQ(records[0].args, (std::vector<std::string>{"7890"}));

    // A chunk announced above the limit, and a held-back body announced above it (no 100 Continue).
    for (const std::string& request :
         {std::string("POST /start HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n10001\r\n"),
          "POST /start HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: " +
              std::to_string(START_BODY_LIMIT + 1) + "\r\n\r\n"}) {
        // The chunk size 10001 is hexadecimal for 65537, one above the limit. Neither request
        // sends any body bytes, so the refusal has to follow from the announced size alone.
        const std::string exchange = rawExchange(port, request);
        // An interim 100 reply would come first in the exchange, so this also shows that the body
        // wasn't asked for.
        EXPECT_TRUE(exchange.starts_with("HTTP/1.1 400 ")) << exchange;
        EXPECT_TRUE(exchange.ends_with("\r\n\r\n" + refusal)) << exchange;
    }
}

TEST_F(Hub, DevicesAndFifosAreRefusedAsAMismatchWithoutHoldingTheHub) {
    serve();
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. Reading
    // /dev/zero never reaches an end. Either could keep a thread for good if the hub read it like
    // a file.
    const std::string fifo = sandbox.folder() + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Twice as many starts as the hub has threads, all sent before the ping.
    std::vector<std::unique_ptr<HttpConnection>> outstanding;
    for (int i = 0; i < 8; ++i) {
        for (const std::string& path : {std::string("/dev/zero"), fifo}) {
            outstanding.push_back(std::make_unique<HttpConnection>(port));
            // Only writes the request. The replies are collected after the ping, so all the starts
            // are outstanding when it is sent.
            outstanding.back()->write("POST", "/start", startBody(path, "7890"));
        }
    }
    const auto pingSent = std::chrono::steady_clock::now();
    const HttpReply ping = get("/ping");
    const auto pingTook = std::chrono::steady_clock::now() - pingSent;
    EXPECT_EQ(ping.body, CORE_SHA256);
    // A hub held by those reads would never answer; the bound leaves room for a loaded machine.
    EXPECT_LT(pingTook, 10s);

    const std::string mismatch = "The SHA256 hash of the program requesting execution is: . The helper program only "
                                 "allows execution of applications with the SHA256 hash: " +
                                 std::string(CORE_SHA256) + ".";
    // Each start still gets its own reply, with the empty digest of a file that couldn't be read.
    for (const auto& connection : outstanding) {
        const HttpReply reply = connection->readReply();
        EXPECT_EQ(reply.status, 200U);
        EXPECT_EQ(reply.body, mismatch);
    }
    // No core was started and, as with other mismatches, nothing was logged.
    EXPECT_FALSE(supervisor.holdsCore());
    EXPECT_EQ(get("/logs").body, "");
}

}  // namespace
