// TUN download proofs through the core controller's proof channel and the test core: downloads
// from the test back end on loopback, whose connection journal the core reads, so that it
// confirms only what the back end served.

#include <gtest/gtest.h>

#include "common/tls_trust.h"
#include "core_controller_fixture.h"
#include "support/test_backend/test_backend.h"
#include "support/test_ca.h"
#include "telemetry/tun_download_probe.h"

namespace {

using namespace std::chrono_literals;
using Json = TestCore::Json;

// Each test gets its own back end and a started, attached core. The verdict of a download depends
// on two sides: the bytes the probe received over TLS, trusted through the test CA, and what the
// core reports after reading the back end's journal. Tests change only the core's side, through
// setFaults.
class TunFlowProofTest : public CoreControllerTest {
protected:
    TestBackend backend{TestBackend::https()};
    QSslConfiguration tls = verifyingTls(QList<QSslCertificate>{TestCa::instance().caCertificate()});

    void SetUp() override {
        CoreControllerTest::SetUp();
        test_backend::Rule rule;
        rule.match.path = QByteArray("/files/1Mb.dat");
        // The body is 32768 bytes, the number against which the faults below are chosen.
        rule.reply = test_backend::Reply::status(200, QByteArray(32768, 'x'), {{"Content-Type", "application/octet-stream"}});
        backend.addRule(rule);
        const QString served = QDir(root.path()).filePath(QStringLiteral("served.json"));
        backend.writeServedConnections(served);
        // The journal's path must be in the scenario before the core starts, as the core has no
        // other word of what was served.
        core.setScenario({{"flowProof", {{"servedFile", served.toStdString()}}}});
        ASSERT_TRUE(startCoreAndWaitAttached());
    }
    // The core's faults per flow-proof operation.
    void setFaults(const Json& faults) {
        // Edits a copy of the current scenario so that servedFile survives. The faults are
        // replaced whole, so an empty object clears those of the case before.
        Json scenario = core.scenario();
        scenario["flowProof"]["faults"] = faults;
        core.setScenario(scenario);
    }
    QString target() const { return backend.url("/files/1Mb.dat").toString(); }
    QCoro::Task<TunDownloadObservation> download() {
        return probeTunDownload(clock, 4s, controller->captureTunFlowProof(), [] { return true; }, target(), tls);
    }
    bool noTokenOpen() {
        // Polled, because the core may still be letting go of the token when the download has
        // already answered.
        return waitUntil([this] { return core.state()["openFlowTokens"].empty(); }, 5s);
    }
};

TEST_F(TunFlowProofTest, TheCoreConfirmsOnlyWhatItSawWithinItsLimits) {
    struct Case {
        const char* name;
        Json faults;
        TunDownloadVerdict verdict;
    };
    // With 32768 bytes received, a report of 100 falls short, and 1048577 is one byte over the
    // limit. A reply that cannot be accepted gives unknown, not a verdict of its own.
    const Case cases[] = {
        {"confirmed", Json::object(), TunDownloadVerdict::verified},
        {"fewer bytes than received", {{"verify", {{"bytes", 100}}}}, TunDownloadVerdict::unknown},
        {"more than 1048576 bytes", {{"verify", {{"bytes", 1048577}}}}, TunDownloadVerdict::unknown},
        {"another scope", {{"verify", {{"scope", "tun_tcp_proxy_partial_v1"}}}}, TunDownloadVerdict::unknown},
        {"a reply over 1024 characters", {{"verify", {{"oversized", true}}}}, TunDownloadVerdict::unknown},
    };
    for (const Case& c : cases) {
        setFaults(c.faults);
        const auto observed = runTask(download(), 15s);
        ASSERT_TRUE(observed) << c.name;
        EXPECT_EQ(observed->verdict(), c.verdict) << c.name;
        EXPECT_TRUE(noTokenOpen()) << c.name;
    }
    std::vector<std::string> operations;
    // Requests of all five cases have piled up here. The first three belong to the "confirmed"
    // case, which ran first without faults.
    for (const Json& request : core.requests("tunFlowProof")) {
        const Json message = Json::parse(request["data"].get<std::string>());
        operations.push_back(message["operation"].get<std::string>());
    }
    // Must stop the test on failure: begin() + 3 below is valid only with three entries.
    ASSERT_GE(operations.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(operations.begin(), operations.begin() + 3),
              (std::vector<std::string>{"arm", "bind", "verify"}));
}

TEST_F(TunFlowProofTest, AVerifyLeftUnansweredCancelsItsToken) {
    setFaults({{"verify", {{"silent", true}}}});
    auto running = launch(download());
    const auto verifySent = [&] {
        const auto sent = core.requests("tunFlowProof");
        return !sent.empty() && Json::parse(sent.back()["data"].get<std::string>())["operation"] == "verify";
    };
    ASSERT_TRUE(waitUntil(verifySent, 10s));
    // Time moves only once the verify has been sent, so what runs out is the wait for its reply.
    clock.advance(251ms);
    ASSERT_TRUE(waitUntil([&] { return running.finished(); }, 10s));
    EXPECT_EQ(running.value().verdict(), TunDownloadVerdict::unknown);
    // The core is told to drop the observation it may still hold.
    ASSERT_TRUE(waitUntil([&] {
        const auto sent = core.requests("tunFlowProof");
        return Json::parse(sent.back()["data"].get<std::string>())["operation"] == "cancel";
    }));
    const auto sent = core.requests("tunFlowProof");
    // The cancel is the last request and the verify the one just before it, hence size() - 2.
    // Equal tokens show that the cancel drops that very observation.
    EXPECT_EQ(Json::parse(sent.back()["data"].get<std::string>())["token"],
              Json::parse(sent[sent.size() - 2]["data"].get<std::string>())["token"]);
    EXPECT_TRUE(noTokenOpen());
}

}  // namespace
