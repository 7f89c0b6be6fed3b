/*
 * Checks how a server-issued token is accepted, sent back and used to stamp a network measurement.
 * bind sets the context, ingest offers a block together with the sequence of the request it
 * answers, begin opens a measurement and finish turns it into a stamp, or into an empty object
 * when a limit was passed. requestFields shows from outside whether a live token is held. Time
 * comes from a manual clock, so expiry and age are tested to the second.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/clock.h"
#include "selection/network_observation.h"
#include "scheduler_blocks.h"

using namespace std::chrono_literals;
// Named, not anonymous: the unity batch shares one anonymous namespace, where another file
// names Json otherwise.
namespace network_observation_tests {

using Json = ::Json;
using namespace scheduler_blocks;

const QString OBSERVED_CONTEXT = QString::fromStdString(hexId(0xc1));

class NetworkObservationTest : public ::testing::Test {
protected:
    void SetUp() override { observation.bind(OBSERVED_CONTEXT); }

    // A valid block of the bound context: a token living `span` server seconds from `serverTime`.
    static Json block(qint64 serverTime, qint64 span = 600, std::string token = "tok") {
        return Json{{"v", 1}, {"context", OBSERVED_CONTEXT.toStdString()}, {"token", std::move(token)},
                    {"server_time", serverTime}, {"expires_at", serverTime + span}};
    }
    void ingest(Json networkObservation, qint64 sequence = 1, const QString& context = OBSERVED_CONTEXT) {
        observation.ingest(Json{{"network_observation", std::move(networkObservation)}}, context, sequence);
    }
    Json tokenFields(const std::string& token) { return Json{{"network_scope", {{"token", token}}}}; }

    // The clock must stay declared before observation, which takes it in its initialiser, as
    // members are built in this order.
    ManualClock clock;
    NetworkObservation observation{clock};
};

struct NetworkObservationRow {
    const char* name;
    std::function<void(Json&)> change;
    bool taken;
};

TEST_F(NetworkObservationTest, BlockIsTakenOnlyWhenEveryRuleHolds) {
    const qint64 now = START_S;
    // Each row alters one field of a valid block. The limits are tested on both sides: 2048
    // characters pass and 2049 don't, a span of 900 s passes and 901 doesn't, and a span of 0 is
    // refused.
    const std::vector<NetworkObservationRow> rows = {
        {"valid", [](Json&) {}, true},
        {"token of 2048 characters", [](Json& b) { b["token"] = std::string(2048, 't'); }, true},
        {"token of 2049 characters", [](Json& b) { b["token"] = std::string(2049, 't'); }, false},
        {"expires at server time", [&](Json& b) { b["expires_at"] = now; }, false},
        {"span of 900 s", [&](Json& b) { b["expires_at"] = now + 900; }, true},
        {"span of 901 s", [&](Json& b) { b["expires_at"] = now + 901; }, false},
        {"another context", [](Json& b) { b["context"] = hexId(0xc2); }, false},
        {"v 2", [](Json& b) { b["v"] = 2; }, false},
        {"token a number", [](Json& b) { b["token"] = 7; }, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new object per row is needed because a token taken in an earlier row would make a
        // refused block look accepted.
        NetworkObservation fresh{clock};
        fresh.bind(OBSERVED_CONTEXT);
        Json changed = block(now);
        row.change(changed);
        fresh.ingest(Json{{"network_observation", changed}}, OBSERVED_CONTEXT, 1);
        EXPECT_EQ(fresh.requestFields() != Json::object(), row.taken);
    }
}

TEST_F(NetworkObservationTest, AnswerToAnOlderRequestOrAnotherContextIsIgnored) {
    // Sequence 5 is taken, 4 is older and ignored, and 6 is newer but answers for another context.
    ingest(block(START_S, 600, "newer"), 5);
    ingest(block(START_S, 600, "older"), 4);
    ingest(block(START_S, 600, "foreign"), 6, QString::fromStdString(hexId(0xc2)));
    EXPECT_EQ(observation.requestFields(), tokenFields("newer"));
    // An equal sequence replaces the token, so only lower numbers count as older.
    ingest(block(START_S, 600, "same request"), 5);
    EXPECT_EQ(observation.requestFields(), tokenFields("same request"));
}

TEST_F(NetworkObservationTest, ObservedAtFollowsTheServerClockWhenOursIsSlow) {
    // Our clock is 600 s behind the server. The observed time must still be START_S, and START_S +
    // 10 after ten seconds, so it is the server's time plus the time passed since the block came.
    clock.setWall(WallTime{std::chrono::seconds{START_S - 600}});
    ingest(block(START_S));
    const auto pending = observation.begin();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->observedAt, START_S);
    clock.advance(10s);
    EXPECT_EQ(observation.finish(observation.begin()),
              (Json{{"network_observation", {{"token", "tok"}, {"observed_at", START_S + 10}}}}));
}

TEST_F(NetworkObservationTest, StampOnlyForAMeasurementWithinItsLimits) {
    struct Ending {
        const char* name;
        qint64 tokenSpan;
        std::function<void()> end;
    };
    // Each ending breaks one limit by itself: 121 s is over the allowed age while the token lives
    // 600 s, 61 s is within that age but past a 60 s token, and the rotation takes no time at all.
    const std::vector<Ending> endings = {
        {"121 s later", 600, [&] { clock.advance(121s); }},
        {"after the token's expiry", 60, [&] { clock.advance(61s); }},
        {"after a rotation", 600, [&] { observation.bind(QString::fromStdString(hexId(0xc3))); }},
    };
    for (const auto& ending : endings) {
        SCOPED_TRACE(ending.name);
        observation.bind(OBSERVED_CONTEXT);
        // The clock keeps moving from row to row, so the block takes its server time from it; a
        // fixed START_S would no longer match.
        ingest(block(wallSeconds(clock), ending.tokenSpan), 1);
        const auto pending = observation.begin();
        ASSERT_TRUE(pending);
        ending.end();
        EXPECT_EQ(observation.finish(pending), Json::object());
    }

    observation.bind(OBSERVED_CONTEXT);
    ingest(block(wallSeconds(clock)), 1);
    const auto pending = observation.begin();
    // Exactly 120 s is still accepted, and the stamp carries the time of begin, not of finish.
    clock.advance(120s);
    EXPECT_EQ(observation.finish(pending),
              (Json{{"network_observation", {{"token", "tok"}, {"observed_at", pending->observedAt}}}}));
    EXPECT_EQ(observation.finish(std::nullopt), Json::object());
}

TEST_F(NetworkObservationTest, RequestFieldsCarryTheTokenWhileItLives) {
    EXPECT_EQ(observation.requestFields(), Json::object());
    ingest(block(START_S, 60));
    EXPECT_EQ(observation.requestFields(), tokenFields("tok"));
    // At exactly 60 s the token is already gone, so the expiry second itself no longer counts as
    // alive.
    clock.advance(60s);
    EXPECT_EQ(observation.requestFields(), Json::object());
}

TEST(NetworkObservationType, ActiveKindsReduceToOneType) {
    // A vpn beside wifi doesn't count and a repeated kind counts once, but two different kinds, or
    // none beside wifi, give "unknown".
    const std::vector<std::pair<QStringList, QString>> rows = {
        {{"wifi", "vpn"}, "wifi"},        {{"wifi", "ethernet"}, "unknown"}, {{"none"}, "none"},
        {{"none", "wifi"}, "unknown"},    {{}, "unknown"},                   {{"mobile"}, "mobile"},
        {{"ethernet", "ethernet"}, "ethernet"}, {{"bluetooth"}, "unknown"},
    };
    for (const auto& [kinds, type] : rows) {
        EXPECT_EQ(NetworkObservation::networkType(kinds), type) << kinds.join(u',').toStdString();
    }
}

}  // namespace network_observation_tests
