// The TUN download proof and the observation round: ranged HTTPS downloads from the test back end
// on loopback, proven through a flow-proof channel that answers as the core does, confirming a
// token only for a bound connection the back end's journal shows it served, with the bytes the
// back end sent on it.

#include <gtest/gtest.h>

#include <QtCore/QSet>

#include "common/async/shared_result.h"
#include "common/clock.h"
#include "common/tls_trust.h"
#include "gateway/http/owned_connection.h"
#include "support/harness.h"
#include "support/test_app.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"
#include "telemetry/tun_download_probe.h"
#include "telemetry/tun_download_proof.h"
#include "telemetry/tun_observation_round.h"

namespace tun_download_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_backend::Reply;
using test_backend::Rule;

// Two paths let one round's targets get different replies. Rules are set on the bare path, so a
// target may add a query such as "?bytes=32768" and still meet the rule for DOWN_PATH.
const QByteArray FILE_PATH = "/files/1Mb.dat";
const QByteArray DOWN_PATH = "/__down";
const test_backend::Headers OCTETS{{"Content-Type", "application/octet-stream"}};

// A missing key and a value that is not a string both give an empty string. No armed token is
// empty, so a request without a token falls through to the refusal in ProofCore.
std::string jsonText(const Json& value, const char* key) {
    return value.contains(key) && value[key].is_string() ? value[key].get<std::string>() : std::string();
}

// The core's side of the flow proofs, over the back end's connection journal.
class ProofCore {
public:
    explicit ProofCore(TestBackend& backend) : _backend(backend) {}

    // The returned function keeps a bare pointer to this object, so the ProofCore has to outlive
    // every probe or round that still holds the channel, including one with a cancel under way.
    CoreController::TunFlowProof channel() {
        return [this](Json request) { return answer(std::move(request)); };
    }

    // What "verify" and "verify_partial" report instead of the bytes sent.
    std::optional<qint64> reportedBytes;
    // "verify_context" answered with a "bytes" key.
    bool contextWithBytes = false;
    // Arm replies wait for this while set.
    std::optional<SharedResult<void>> armHeld;
    // Requests in order of arrival, noted before they are answered, so a held or refused one is
    // listed too.
    QList<Json> messages;
    // Armed, neither confirmed nor cancelled.
    QSet<std::string> open;

    // Keeps the order of arrival, so first() and last() on the result mean the earliest and latest
    // request of that operation.
    QList<Json> messagesOf(const char* operation) const {
        QList<Json> found;
        for (const Json& message : messages) {
            if (jsonText(message, "operation") == operation) {
                found.append(message);
            }
        }
        return found;
    }

private:
    // A token goes from "arm" to open, from "bind" to a served connection, and leaves the open set
    // on a verification or a cancel. The request is taken by value because the coroutine may be
    // suspended while an arm reply is held, after the caller's own copy is gone.
    QCoro::Task<QString> answer(Json request) {
        messages.append(request);
        const std::string operation = jsonText(request, "operation");
        const std::string token = jsonText(request, "token");
        Json reply = Json::object();
        if (operation == "arm") {
            // Tokens are the running number in hexadecimal, padded with zeros to 64 characters:
            // the first ends in 1, the tenth in "a". This lets a test name a token in advance.
            const std::string armed = QStringLiteral("%1").arg(++_armed, 64, 16, QLatin1Char('0')).toStdString();
            // The token counts as open before the hold below, so when the asker has given up by
            // the time the reply arrives, the token stays open until a cancel comes in.
            open.insert(armed);
            if (armHeld) {
                // Waits on its own copy, because a test resets armHeld while this coroutine is
                // still suspended on it.
                const SharedResult<void> hold = *armHeld;
                co_await hold.ready();
            }
            reply = {{"state", "armed"}, {"token", armed}};
        } else if (operation == "bind" && open.contains(token)) {
            // A bind succeeds only for endpoints that the back end's journal has recorded, so
            // made-up or swapped addresses get "unknown_flow". The token stays open in that case
            // and still has to be cancelled.
            const auto served = servedConnection(jsonText(request, "source"), jsonText(request, "destination"));
            reply = {{"state", served ? "bound" : "unknown_flow"}};
            if (served) {
                // From here on the token stands for one connection's ordinal, which the
                // verification uses to look up the bytes sent.
                _bound.insert(token, *served);
            }
        } else if ((operation == "verify" || operation == "verify_partial") && _bound.contains(token)) {
            // Verification closes the token but leaves its entry in _bound, so it is the open set,
            // not _bound, that tells which tokens are still outstanding.
            open.remove(token);
            // The two operations differ in their scope only. The byte count is read from the
            // journal at this moment, unless a test has put another figure in reportedBytes.
            reply = {{"state", "observed"},
                     {"scope", operation == "verify" ? "tun_tcp_proxy_v1" : "tun_tcp_proxy_partial_v1"},
                     {"bytes", reportedBytes.value_or(bytesSent(_bound.value(token)))}};
        } else if (operation == "verify_context" && open.contains(token)) {
            // The context needs an armed token but no bind: it speaks for the whole round and not
            // for one connection.
            open.remove(token);
            reply = {{"state", "context_observed"}, {"scope", "tun_config_v1"}};
            if (contextWithBytes) {
                reply["bytes"] = 1;
            }
        } else if (operation == "cancel") {
            // Accepted for whatever token is named; removing one that is no longer open changes
            // nothing.
            open.remove(token);
            reply = {{"state", "cancelled"}};
        } else {
            // Also reached by a known operation whose token was not armed, or not bound, in time.
            reply = {{"state", "refused"}};
        }
        co_return QString::fromStdString(reply.dump());
    }

    // The ordinal of the served connection with these endpoints.
    std::optional<int> servedConnection(const std::string& source, const std::string& destination) const {
        for (const test_backend::ConnectionRecord& record : _backend.journal()) {
            const std::string from = "127.0.0.1:" + std::to_string(record.peerPort);
            const std::string to = record.address.toStdString() + ":" + std::to_string(record.port);
            if (from == source && to == destination) {
                return record.ordinal;
            }
        }
        return std::nullopt;
    }
    qint64 bytesSent(int ordinal) const {
        for (const test_backend::ConnectionRecord& record : _backend.journal()) {
            if (record.ordinal == ordinal) {
                return record.bytesSent;
            }
        }
        // An ordinal missing from the journal counts as nothing sent.
        return 0;
    }

    // Refers to the fixture's back end and does not own it.
    TestBackend& _backend;
    int _armed = 0;
    QHash<std::string, int> _bound;
};

class TunDownloadTest : public testing::Test {
protected:
    TestApp app{TestApp::Backend::started};
    // The back end must have been started by the line above, as the pointer is dereferenced here.
    // The members below also build on earlier ones, so the order of declaration matters.
    TestBackend& backend = *app.backend();
    ManualClock& clock = app.clock();
    ProofCore core{backend};
    // The test authority's certificate is what lets these HTTPS connections verify, so the checks
    // stay on during the downloads.
    QSslConfiguration tls = verifyingTls(QList<QSslCertificate>{TestCa::instance().caCertificate()});
    bool current = true;

    // Checks after every test of this fixture that no armed token was forgotten. It waits up to
    // two seconds for late cancels and then insists on an empty set.
    void TearDown() override {
        // Cancels are sent without waiting: let them arrive.
        waitUntil([this] { return core.open.isEmpty(); }, seconds(2));
        EXPECT_TRUE(core.open.isEmpty()) << "tokens left open: " << core.open.size();
    }

    QString target(const QByteArray& path, const QString& address = QStringLiteral("127.0.0.1")) const {
        return QStringLiteral("https://%1:%2%3").arg(address).arg(backend.port()).arg(QString::fromLatin1(path));
    }
    // Adds a rule without replacing earlier ones, so a test that wants another reply for the same
    // path calls clearRules() first.
    void serve(const QByteArray& path, Reply reply, std::optional<test_backend::Delivery> delivery = std::nullopt) {
        Rule rule;
        rule.match.path = path;
        rule.reply = std::move(reply);
        rule.delivery = delivery;
        backend.addRule(rule);
    }
    // The 4 s limit is measured on the manual clock, which stands still unless a test moves it.
    // The 15 s is how long the harness waits for the task.
    TunDownloadObservation download(const QString& url) {
        return runTask(probeTunDownload(clock, seconds(4), core.channel(), [this] { return current; }, url, tls),
                       seconds(15))
            .value();
    }
    TunObservationRound round(const QStringList& targets, std::function<bool()> check = {}) {
        // Without a check of its own, a round counts as current for as long as the fixture's flag
        // says so.
        if (!check) {
            check = [this] { return current; };
        }
        return runTask(observeTunTargets(clock, core.channel(), check, targets, tls), seconds(20)).value();
    }
    // What the client wrote on its connections, all of them.
    QByteArray requestsSeen() const {
        // Joins the received bytes of all journalled connections in lower case, since header names
        // may be written in either case. Anything compared with the result has to be in lower case
        // too, paths included.
        QByteArray all;
        for (const auto& record : backend.journal()) {
            all += record.received;
        }
        return all.toLower();
    }
};

// The head must end with its last header's line break; the one added here makes the empty line
// before the body. Nothing adjusts the declared length, so a reply can promise 32768 bytes and
// deliver 10000.
Reply rawReply(const QByteArray& head, qint64 bodyBytes) { return Reply{head + "\r\n" + QByteArray(bodyBytes, 'x')}; }

// Three outcomes are told apart. A reply with unsuitable headers, such as a redirect, an encoding
// or a text type, is unknown however many bytes follow. One that declares its length and then ends
// early is incomplete. The chunked reply is verified with 10000 + 10000 = 20000 bytes, so the full
// 32768 need not arrive. The 10000 bytes sent without a length are unknown, as nothing says that
// more were due.
TEST_F(TunDownloadTest, TheHeadersDecideWhetherTheCoreIsAskedAtAll) {
    struct Case {
        const char* name;
        Reply reply;
        TunDownloadVerdict verdict;
    };
    // Used by the hand-written 206 reply, which promises bytes 0 to 32767, or 32768 in all, and
    // stops at 10000.
    const QByteArray range = "Content-Range: bytes 0-32767/1048576\r\n";
    const Case cases[] = {
        {"200 with length", Reply::status(200, QByteArray(32768, 'x'), OCTETS), TunDownloadVerdict::verified},
        {"206 of the whole range", Reply::status(206, QByteArray(32768, 'x'), {{"Content-Type", "application/octet-stream"},
                                                                                {"Content-Range", "bytes 0-32767/1048576"}}),
         TunDownloadVerdict::verified},
        {"206 ending at 16000", Reply::status(206, QByteArray(16001, 'x'), {{"Content-Type", "application/octet-stream"},
                                                                             {"Content-Range", "bytes 0-16000/1048576"}}),
         TunDownloadVerdict::unknown},
        {"a redirect", Reply::status(302, QByteArray(32768, 'x'), {{"Content-Type", "application/octet-stream"},
                                                                   {"Location", "https://127.0.0.2/files/1Mb.dat"}}),
         TunDownloadVerdict::unknown},
        {"gzip encoded", Reply::status(200, QByteArray(32768, 'x'), {{"Content-Type", "application/octet-stream"},
                                                                     {"Content-Encoding", "gzip"}}),
         TunDownloadVerdict::unknown},
        {"typed as text", Reply::status(200, QByteArray(32768, 'x'), {{"Content-Type", "text/plain"}}),
         TunDownloadVerdict::unknown},
        {"gzip typed", Reply::status(200, QByteArray(32768, 'x'), {{"Content-Type", "application/x-gzip"}}),
         TunDownloadVerdict::verified},
        {"chunked", Reply::chunked(200, {QByteArray(10000, 'x'), QByteArray(10000, 'y')}, OCTETS),
         TunDownloadVerdict::verified},
        {"one endless chunk", Reply::endlessChunked(), TunDownloadVerdict::unknown},
        {"200 without length, 10000 bytes",
         rawReply("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n", 10000),
         TunDownloadVerdict::unknown},
        {"206 cut at 10000 bytes",
         rawReply("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n" + range +
                      "Content-Length: 32768\r\nConnection: close\r\n",
                  10000),
         TunDownloadVerdict::incomplete},
        {"200 with length cut at 10000 bytes",
         rawReply("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: 1048576\r\nConnection: close\r\n",
                  10000),
         TunDownloadVerdict::incomplete},
    };
    for (const Case& c : cases) {
        // The cases share one path, so the previous case's rule has to go before the next is
        // added.
        backend.clearRules();
        serve(FILE_PATH, c.reply);
        EXPECT_EQ(download(target(FILE_PATH)).verdict(), c.verdict) << c.name;
    }
    // The journal holds the requests of all cases above: the two header checks are met by a match
    // on any connection, the request line is checked on the first.
    const QByteArray seen = requestsSeen();
    EXPECT_TRUE(seen.contains("\r\naccept-encoding: identity\r\n"));
    // Both ends of the range count, so 0-32767 asks for 32768 bytes, the size of the full bodies
    // in the table.
    EXPECT_TRUE(seen.contains("\r\nrange: bytes=0-32767\r\n"));
    EXPECT_TRUE(seen.startsWith("get /files/1mb.dat http/1.1\r\n"));
}

TEST_F(TunDownloadTest, TheCoreIsAskedToArmBindAndVerifyAndItsBytesMustCoverWhatArrived) {
    serve(FILE_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    const TunDownloadObservation verified = download(target(FILE_PATH));
    ASSERT_EQ(verified.verdict(), TunDownloadVerdict::verified);
    EXPECT_GE(verified.evidence->bytes, 16384);
    QStringList operations;
    for (const Json& message : core.messages) {
        operations << QString::fromStdString(jsonText(message, "operation"));
    }
    // A verified download leaves exactly these three messages and no cancel, because "verify" has
    // already closed the token.
    EXPECT_EQ(operations, (QStringList{QStringLiteral("arm"), QStringLiteral("bind"), QStringLiteral("verify")}));
    const Json bind = core.messagesOf("bind").first();
    // The destination is the numeric address and port of the connection, in the form that
    // ProofCore compares with the journal.
    EXPECT_EQ(jsonText(bind, "destination"), "127.0.0.1:" + std::to_string(backend.port()));
    EXPECT_TRUE(QString::fromStdString(jsonText(bind, "source")).startsWith(QStringLiteral("127.0.0.1:")));
    // The same token must run through the exchange, or the verification would speak for another
    // connection.
    EXPECT_EQ(jsonText(bind, "token"), jsonText(core.messagesOf("verify").first(), "token"));

    // The download is the same as the verified one and the core still answers "observed"; just the
    // count changes. 100 is less than what arrived, and 1048577 is one more than 1048576 (1 MiB).
    // Either one turns the verdict into unknown.
    for (const qint64 reported : {qint64(100), qint64(1048577)}) {
        core.reportedBytes = reported;
        EXPECT_EQ(download(target(FILE_PATH)).verdict(), TunDownloadVerdict::unknown) << reported;
    }
}

TEST_F(TunDownloadTest, AnArmReplyAfterItsWaitIsCancelled) {
    serve(FILE_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    SharedResult<void> release;
    // Set before the probe is launched, as the arm handler looks at it once, when the request
    // comes in.
    core.armHeld = release;
    auto running = launchTask(probeTunDownload(clock, seconds(4), core.channel(), [] { return true; }, target(FILE_PATH), tls));
    // The arm request has to be out before the clock moves, so that its wait is already running
    // when the 251 ms pass.
    ASSERT_TRUE(waitUntil([&] { return !core.messagesOf("arm").isEmpty(); }));
    clock.advance(milliseconds(251));
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }, seconds(10)));
    EXPECT_EQ(running.value().verdict(), TunDownloadVerdict::unknown);
    // Without a token in time there is nothing to bind, so the exchange ends after "arm".
    EXPECT_TRUE(core.messagesOf("bind").isEmpty());
    // Cleared so that later arms are not held; the suspended handler keeps its copy and goes on
    // when release completes. By now the probe has finished, so the reply comes to an asker that
    // no longer wants the token and must give it back.
    core.armHeld.reset();
    release.complete();
    ASSERT_TRUE(waitUntil([&] { return !core.messagesOf("cancel").isEmpty(); }));
    // The first token armed in this test, as ProofCore numbers them from 1.
    EXPECT_EQ(jsonText(core.messagesOf("cancel").first(), "token"), std::string(63, '0') + "1");
}

TEST_F(TunDownloadTest, AProofServesOneClientAndOneConnection) {
    auto proof = std::make_shared<TunDownloadProof>(clock, QUrl(target(FILE_PATH)), core.channel(), [] { return true; }, tls);
    TunDownloadClient client;
    proof->attach(client);
    TunDownloadClient other;
    // The inner catch checks the message and throws again, so that EXPECT_THROW can check the type
    // as well.
    EXPECT_THROW(
        {
            try {
                proof->attach(other);
            } catch (const std::exception& error) {
                EXPECT_STREQ(error.what(), "Observer already used");
                throw;
            }
        },
        std::logic_error);
    const auto first = runTask(client.open(QUrl(target(FILE_PATH))), seconds(10));
    // The first test says that the task finished in time, the second that it produced a
    // connection.
    ASSERT_TRUE(first && *first);
    EXPECT_TRUE(proof->current());
    // The client connects again (as after a reset): the proof is void, its token cancelled.
    const auto second = runTask(client.open(QUrl(target(FILE_PATH))), seconds(10));
    ASSERT_TRUE(second && *second);
    EXPECT_FALSE(proof->current());
    // The second connection asks for no token of its own; it just costs the first one its proof,
    // with a single cancel.
    EXPECT_EQ(core.messagesOf("arm").size(), 1);
    EXPECT_EQ(core.messagesOf("cancel").size(), 1);
    proof->dispose();
    // Disposing closes both connections, including the second one, which came after the proof was
    // void.
    EXPECT_TRUE((*first)->isClosed());
    EXPECT_TRUE((*second)->isClosed());
}

// ---- the round -------------------------------------------------------------------------------

TEST_F(TunDownloadTest, ARoundRefusesTargetsOutsideItsRules) {
    const QString a = target(FILE_PATH);
    const QString b = target(DOWN_PATH + "?bytes=32768", QStringLiteral("127.0.0.2"));
    // Each row breaks one rule: fewer than two targets, more than four, the same host twice
    // regardless of case, a scheme other than https, a user name, or a fragment.
    const struct {
        const char* name;
        QStringList targets;
    } cases[] = {
        {"one", {a}},
        {"five",
         {a, b, QStringLiteral("https://c.test/x"), QStringLiteral("https://d.test/x"), QStringLiteral("https://e.test/x")}},
        {"one host twice", {QStringLiteral("https://Files.test/a"), QStringLiteral("https://files.TEST/b")}},
        {"plain http", {a, QStringLiteral("http://127.0.0.2/x")}},
        {"user information", {a, QStringLiteral("https://user@127.0.0.2/x")}},
        {"a fragment", {a, QStringLiteral("https://127.0.0.2/x#part")}},
    };
    for (const auto& c : cases) {
        const TunObservationRound refused = round(c.targets);
        EXPECT_TRUE(refused.observations.isEmpty()) << c.name;
        EXPECT_FALSE(refused.complete) << c.name;
    }
    // The refusal comes before any work: no token was armed for the round, and no connection
    // reached the back end.
    EXPECT_TRUE(core.messages.isEmpty());
    EXPECT_TRUE(backend.journal().empty());
}

TEST_F(TunDownloadTest, TheFirstVerifiedTargetEndsTheRound) {
    serve(FILE_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    // The first host by name, verified against the same test CA.
    const TunObservationRound verified =
        round({target(FILE_PATH, QStringLiteral("localhost")), target(DOWN_PATH + "?bytes=32768", QStringLiteral("127.0.0.2"))});
    EXPECT_TRUE(verified.complete);
    // Two targets were given and one observation came back, as the round stops at a verified
    // download.
    ASSERT_EQ(verified.observations.size(), 1);
    EXPECT_EQ(verified.verdict(), TunObservationRound::Verdict::verified);
    EXPECT_GE(*verified.verifiedBytes(), 16384);
    // Looks at the connections themselves, so even an unused connection to the second host would
    // be noticed.
    for (const auto& record : backend.journal()) {
        EXPECT_NE(record.address, QStringLiteral("127.0.0.2"));
    }
    // Ending early does not skip the last step: the round still confirms its context, once.
    EXPECT_EQ(core.messagesOf("verify_context").size(), 1);
}

TEST_F(TunDownloadTest, EveryTargetIncompleteIsIncompleteAndOneUnknownIsUnknown) {
    // Promises 32768 bytes and closes after 10000, which makes a single download incomplete.
    const Reply cut = rawReply("HTTP/1.1 206 Partial Content\r\nContent-Type: application/octet-stream\r\n"
                               "Content-Range: bytes 0-32767/1048576\r\nContent-Length: 32768\r\nConnection: close\r\n",
                               10000);
    const QStringList targets{target(FILE_PATH), target(DOWN_PATH + "?bytes=32768", QStringLiteral("127.0.0.2"))};
    serve(FILE_PATH, cut);
    serve(DOWN_PATH, cut);
    const TunObservationRound failed = round(targets);
    // Complete says that the round ran to its end and confirmed its context, not that a download
    // succeeded.
    EXPECT_TRUE(failed.complete);
    EXPECT_EQ(failed.observations.size(), 2);
    EXPECT_EQ(failed.verdict(), TunObservationRound::Verdict::incomplete);

    backend.clearRules();
    serve(FILE_PATH, cut);
    // With no length declared, the same 10000 bytes give unknown. One such target is enough to
    // make the whole round unknown, though the other is still incomplete.
    serve(DOWN_PATH, rawReply("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n", 10000));
    const TunObservationRound mixed = round(targets);
    EXPECT_TRUE(mixed.complete);
    EXPECT_EQ(mixed.verdict(), TunObservationRound::Verdict::unknown);
}

TEST_F(TunDownloadTest, ARoundThatCannotConfirmItsContextIsNotComplete) {
    serve(FILE_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    serve(DOWN_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    const QStringList targets{target(FILE_PATH), target(DOWN_PATH + "?bytes=32768", QStringLiteral("127.0.0.2"))};

    // The context confirmed with a byte count: not complete, the round's token cancelled.
    core.contextWithBytes = true;
    // The first target verifies, so the round would be complete if its context had been confirmed
    // in the expected form. The extra "bytes" key spoils that, and the verdict falls to unknown
    // despite the good download.
    const TunObservationRound withBytes = round(targets);
    EXPECT_FALSE(withBytes.complete);
    EXPECT_EQ(withBytes.verdict(), TunObservationRound::Verdict::unknown);
    // The round arms a token of its own besides those of the downloads, and "verify_context" is
    // the request that carries it.
    const std::string roundToken = jsonText(core.messagesOf("verify_context").first(), "token");
    // The cancel is sent without being waited for, so it may arrive after the round has returned.
    ASSERT_TRUE(waitUntil([&] { return !core.messagesOf("cancel").isEmpty(); }));
    EXPECT_EQ(jsonText(core.messagesOf("cancel").last(), "token"), roundToken);
    core.contextWithBytes = false;

    // The core reconnected after the first download: the captured channel answers nothing.
    backend.clearRules();
    // 100 bytes without a length cannot verify, so the round has to go on to its second target.
    serve(FILE_PATH, rawReply("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n", 100));
    serve(DOWN_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    // Gone right after it bound the second download.
    CoreController::TunFlowProof answering = core.channel();
    // Shared, so that the copies of the channel function made along the way and this test all see
    // the same count.
    auto binds = std::make_shared<int>(0);
    CoreController::TunFlowProof captured = [answering, binds](Json request) -> QCoro::Task<QString> {
        // From the second bind on, an empty reply stands for a core that is gone. The second
        // download's "verify" and the round's "verify_context" both run into it.
        if (*binds >= 2) {
            co_return QString();
        }
        // Read before the request is moved into the next call. The count rises after the reply, so
        // the second bind itself is still answered.
        const bool bind = jsonText(request, "operation") == "bind";
        const QString reply = co_await answering(std::move(request));
        *binds += bind ? 1 : 0;
        co_return reply;
    };
    const TunObservationRound lost = runTask(observeTunTargets(clock, captured, [] { return true; }, targets, tls), seconds(20)).value();
    EXPECT_FALSE(lost.complete);
    // Both downloads got as far as binding, so the round was cut off where intended and not
    // earlier.
    EXPECT_EQ(*binds, 2);
    // Tokens the lost core held are gone with it.
    core.open.clear();
}

TEST_F(TunDownloadTest, ACallerNoLongerCurrentDuringTheSecondDownloadEndsTheRound) {
    // Too short to verify, so the round moves on to the second target, where the check below turns
    // false.
    serve(FILE_PATH, rawReply("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n", 100));
    serve(DOWN_PATH, Reply::status(200, QByteArray(32768, 'x'), OCTETS));
    // Current until the second download is armed (the round's own arm and the first's before).
    const TunObservationRound cut = round(
        {target(FILE_PATH), target(DOWN_PATH + "?bytes=32768", QStringLiteral("127.0.0.2"))},
        [this] { return core.messagesOf("arm").size() < 3; });
    EXPECT_FALSE(cut.complete);
    // The first download's observation is kept; the second, during which the caller stopped being
    // current, adds none.
    EXPECT_EQ(cut.observations.size(), 1);
    // A round that has been cut short does not ask the core to confirm its context.
    EXPECT_TRUE(core.messagesOf("verify_context").isEmpty());
}

}  // namespace
}  // namespace tun_download_test
