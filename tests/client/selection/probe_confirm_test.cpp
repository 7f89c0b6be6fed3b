/*
 * Checks how a probe-confirm block becomes a configuration, which install ids a rollout share lets
 * in, and how ProbeConfirm keeps that configuration across replies and restarts. The plain tests
 * parse and compare values; the fixture tests pass server replies or stored text to one
 * ProbeConfirm and then look at its configuration, at the preferences file and at the revisions it
 * signalled. A revision marks a flip between active and inactive, so a changed configuration alone
 * adds none.
 */
#include "selection/probe_confirm.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include "platform/fake/fake_data_protection.h"
#include "storage/preferences.h"
#include "storage/secure_store.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/recording_log_sink.h"

namespace {

using std::chrono::seconds;

const QString KEY = QString::fromLatin1(ProbeConfirm::PREFERENCE_KEY);
// Its bucket is 5: CRC-32 of "pconfirm:a1b2c3" modulo 100.
const QString BUCKET_5_ID = QStringLiteral(" a1b2c3 ");

// The block may be a map or a text holding one; the tests pass both forms through here.
Json reply(Json block) { return Json{{"configs", {{"probe_confirm", std::move(block)}}}}; }

TEST(ProbeConfirmConfig, KeysAreTruncatedAndClampedIntoTheirRanges) {
    const ProbeConfirmConfig defaults;
    // A key a row leaves out, or gives as null, takes its default: 2 attempts, race 3, skip after
    // 2, 2 batches, 1 protocol-first hop, 30 s. Numbers lose their fraction and are then clamped:
    // a deadline of 30.9 gives 30, 5 gives 10 and 61 gives 60; a race of 2.7 gives 2. For
    // "enabled", true, 1 and 1.0 count as on, while 2 and the text "true" do not.
    const struct {
        Json block;
        int attempts, race, skipAfter, maxBatches, protoFirstHops;
        seconds deadline;
        bool enabled;
    } cases[] = {
        {{{"attempts", 5}, {"race", 1}, {"deadline_s", 5}}, 2, 2, 2, 2, 1, seconds(10), false},
        {{{"deadline_s", 61}, {"max_batches", 0}, {"skip_after", 9}}, 2, 3, 5, 1, 1, seconds(60), false},
        {{{"deadline_s", 30.9}, {"proto_first_hops", -1}, {"race", 2.7}}, 2, 2, 2, 2, 0, seconds(30), false},
        {{{"deadline_s", "30"}, {"max_batches", 1e300}, {"enabled", "true"}}, 2, 3, 2, 3, 1, seconds(30), false},
        {{{"enabled", 1}, {"skip_after", nullptr}}, 2, 3, 2, 2, 1, seconds(30), true},
        {{{"enabled", 1.0}}, 2, 3, 2, 2, 1, seconds(30), true},
        {{{"enabled", true}, {"proto_first_hops", 9}}, 2, 3, 2, 2, 8, seconds(30), true},
        {{{"enabled", 2}}, 2, 3, 2, 2, 1, seconds(30), false},
    };
    for (const auto& c : cases) {
        // The checks below carry no row name, so the trace prints the block that failed.
        SCOPED_TRACE(c.block.dump());
        const auto config = ProbeConfirmConfig::tryParse(c.block);
        ASSERT_TRUE(config);
        EXPECT_EQ(config->attempts(), c.attempts);
        EXPECT_EQ(config->race(), c.race);
        EXPECT_EQ(config->skipAfter(), c.skipAfter);
        EXPECT_EQ(config->maxBatches(), c.maxBatches);
        EXPECT_EQ(config->protoFirstHops(), c.protoFirstHops);
        EXPECT_EQ(config->deadline(), c.deadline);
        EXPECT_EQ(config->enabled(), c.enabled);
        // No row sets "rollout", so an enabled block without it still reaches nobody: the share
        // stays 0.
        EXPECT_EQ(config->rollout(), 0);
        EXPECT_EQ(config->minRemaining(), seconds(3));
    }
    // A text is decoded first; bad JSON and anything but a map give none.
    const auto fromText = ProbeConfirmConfig::tryParse(Json(R"({"enabled":true,"rollout":250})"));
    ASSERT_TRUE(fromText);
    EXPECT_TRUE(fromText->enabled());
    EXPECT_EQ(fromText->rollout(), 100);
    // Two of these are texts that fail only after decoding: one is broken JSON, the other decodes
    // to a list.
    for (const Json& none : {Json("{not json"), Json("[1]"), Json::array(), Json(3), Json(nullptr), Json("")}) {
        EXPECT_FALSE(ProbeConfirmConfig::tryParse(none)) << none.dump();
    }
    // An empty map is still a map: it parses, and gives the defaults instead of nothing.
    EXPECT_EQ(ProbeConfirmConfig::tryParse(Json::object()), defaults);
}

TEST(ProbeConfirmRollout, TheBucketIsTheCrcOfTheSaltedTrimmedIdModulo100) {
    // An id is in when its bucket is below the share: bucket 5 is out at 5 and in at 6. The id
    // with spaces and the trimmed one fall in the same bucket. A blank id stays out even at 100.
    const struct {
        QString id;
        int rollout;
        bool in;
    } cases[] = {
        {BUCKET_5_ID, 5, false}, {BUCKET_5_ID, 6, true},   {QStringLiteral("a1b2c3"), 6, true},
        {BUCKET_5_ID, 0, false}, {BUCKET_5_ID, -3, false}, {QStringLiteral("any-id"), 100, true},
        {QString(), 100, false}, {QStringLiteral("   "), 100, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probeConfirmInRollout(c.id, c.rollout), c.in) << c.id.toStdString() << " at " << c.rollout;
    }
}

// The members build on each other in the order they are declared: the directory gives the paths,
// the secure store goes into the preferences, and these go into ProbeConfirm. Moving one above
// what it uses would read an object not yet constructed.
class ProbeConfirmTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test body, so no test runs on preferences that did not open
    // as expected.
    void SetUp() override { ASSERT_FALSE(preferences.open()); }

    // Reads the file again, as the next start does.
    std::optional<QString> storedBlock() {
        // A second Preferences on the same path knows only what reached the file, so a block kept
        // just in memory would fail the test. It also means that ingestConfig must have written
        // the block by the time it returns.
        Preferences reopened(path, secure, storeLog);
        EXPECT_FALSE(reopened.open());
        return reopened.getString(KEY);
    }

    QTemporaryDir dir;
    FakeDataProtection protection;
    RecordingLogSink storeLog;
    SecureStore secure{dir.filePath(QString::fromLatin1(SecureStore::FILE_NAME)), protection, storeLog};
    QString path = dir.filePath(QStringLiteral("preferences.json"));
    Preferences preferences{path, secure, storeLog};
    ProbeConfirm probeConfirm{preferences};
    std::optional<QString> installId = BUCKET_5_ID;
    std::vector<int> revisions;

    ProbeConfirmTest() {
        // The source reads the member when it is called, so a test changes the id by assigning
        // `installId`, without setting the source again.
        probeConfirm.setInstallIdSource([this] { return installId; });
        QObject::connect(&probeConfirm, &ProbeConfirm::revisionChanged, [this](int revision) { revisions.push_back(revision); });
    }
};

TEST_F(ProbeConfirmTest, ActiveFollowsTheRolloutAndTheInstallIdOnEveryCall) {
    // Enabled, but bucket 5 is not below 5, so the feature stays inactive.
    probeConfirm.ingestConfig(reply({{"enabled", true}, {"rollout", 5}}));
    EXPECT_FALSE(probeConfirm.active());
    EXPECT_FALSE(probeConfirmHonestStatus(probeConfirm));

    probeConfirm.ingestConfig(reply({{"enabled", true}, {"rollout", 6}}));
    ASSERT_TRUE(probeConfirm.active());
    EXPECT_EQ(probeConfirm.active()->rollout(), 6);
    EXPECT_TRUE(probeConfirmHonestStatus(probeConfirm));

    // No reply arrives between these steps: active() must ask for the id again instead of keeping
    // its earlier answer.
    installId = QStringLiteral("  ");
    EXPECT_FALSE(probeConfirm.active());
    installId.reset();
    EXPECT_FALSE(probeConfirmHonestStatus(probeConfirm));
    probeConfirm.setInstallIdSource({});
    EXPECT_FALSE(probeConfirm.active()) << "an unset source is the empty id";
}

TEST_F(ProbeConfirmTest, RepliesApplyAndStoreTheirBlockAndTheRevisionCountsFlips) {
    probeConfirm.ingestConfig(reply({{"enabled", true}, {"rollout", 100}, {"race", 2}}));
    // The stored text keeps the keys in the order the reply gave them.
    EXPECT_EQ(storedBlock(), QStringLiteral(R"({"enabled":true,"rollout":100,"race":2})"));
    EXPECT_EQ(probeConfirm.config().race(), 2);
    EXPECT_EQ(revisions, std::vector<int>{1});

    // Still active: a new configuration, no flip.
    probeConfirm.ingestConfig(reply(R"({"enabled":1,"rollout":100,"race":3})"));
    EXPECT_EQ(storedBlock(), QStringLiteral(R"({"enabled":1,"rollout":100,"race":3})")) << "a text is stored as it came";
    EXPECT_EQ(probeConfirm.config().race(), 3);
    EXPECT_EQ(revisions, std::vector<int>{1});

    // Not a map: nothing happens.
    probeConfirm.ingestConfig(Json::array());
    EXPECT_TRUE(probeConfirm.active());

    // A reply without the block turns the feature off.
    probeConfirm.ingestConfig(Json{{"configs", {{"other", 1}}}});
    // A QString never equals std::nullopt, so the key must still be readable after the block is
    // gone.
    EXPECT_EQ(storedBlock(), QString());
    EXPECT_EQ(probeConfirm.config(), ProbeConfirmConfig{});
    EXPECT_EQ(revisions, (std::vector<int>{1, 2}));
    EXPECT_EQ(probeConfirm.revision(), 2);

    probeConfirm.ingestConfig(Json{{"configs", "not a map"}});
    EXPECT_EQ(revisions, (std::vector<int>{1, 2})) << "off stays off";
}

TEST_F(ProbeConfirmTest, PrimeAppliesTheStoredBlockAndFallsBackToTheDefaults) {
    // Writing the preference directly leaves ProbeConfirm unchanged until prime() reads it, as on
    // a start.
    ASSERT_TRUE(preferences.setString(KEY, QStringLiteral(R"({"enabled":true,"rollout":100,"max_batches":3})")));
    runTask(probeConfirm.prime());
    ASSERT_TRUE(probeConfirm.active());
    EXPECT_EQ(probeConfirm.active()->maxBatches(), 3);
    EXPECT_EQ(revisions, std::vector<int>{1});

    ASSERT_TRUE(preferences.setString(KEY, QStringLiteral("{bad")));
    runTask(probeConfirm.prime());
    // The defaults are not enabled, so the unreadable text turns an active feature off and counts
    // as the second flip.
    EXPECT_EQ(probeConfirm.config(), ProbeConfirmConfig{});
    EXPECT_EQ(revisions, (std::vector<int>{1, 2}));
}

// With 2 configured, a first hop count of 1 asks for the protocol first, and 2 no longer does.
TEST(ProbeConfirmRequest, ProtocolFirstWhileFewerHopsThanConfigured) {
    const auto config = ProbeConfirmConfig::tryParse(Json{{"proto_first_hops", 2}});
    ASSERT_TRUE(config);
    EXPECT_TRUE(ProbeConfirmRequest::forSwitch(*config, QStringLiteral("vless"), 1).protocolFirst);
    EXPECT_FALSE(ProbeConfirmRequest::forSwitch(*config, QStringLiteral("vless"), 2).protocolFirst);
}

}  // namespace
