/*
 * Exercises the buffer that holds one outgoing heartbeat until its request id is acknowledged,
 * driving time through a manual clock. A payload is staged under a fresh id, gains delivery
 * details when it is sent, and leaves the buffer by acknowledgement or by release for a restage.
 * Release yields a carry of events, token and origin time, which is merged into the next payload
 * and handed to the next staging. The encoded record lets another buffer take up the same payload
 * with its age intact. Many checks compare dumped JSON text, so they fix key order as well as
 * values.
 */
#include "telemetry/heartbeat_delivery.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "common/clock.h"

namespace {

// Request ids handed out in turn.
class DeliveryBufferTest : public ::testing::Test {
protected:
    // Pads the counter to 32 lower-case hex digits, the form the buffer accepts, so the first id
    // ends in 1 and whole dumps can be compared.
    QString nextId() { return QStringLiteral("%1").arg(++issued, 32, 16, QLatin1Char('0')); }
    static Json events(int from, int count) {
        Json list = Json::array();
        for (int i = from; i < from + count; ++i) {
            list.push_back(Json{{"e", "conn_result"}, {"round", i}});
        }
        return list;
    }
    static Json age(const Json& sent) { return sent["delivery"]["staged_age_s"]; }

    // Declared before the buffer, which keeps using this clock: advancing it later changes the
    // ages the buffer reports.
    ManualClock clock;
    int issued = 0;
    HeartbeatDeliveryBuffer buffer{clock, [this] { return nextId(); }};
};

TEST_F(DeliveryBufferTest, StagesOnePayloadAndAgesItUntilAcknowledged) {
    // The caller's own "delivery" entry is dropped at staging and the request id is appended after
    // the remaining keys.
    const Json staged = buffer.stage(Json{{"connected", true}, {"delivery", {{"stale", 1}}}});
    EXPECT_TRUE(HeartbeatDeliveryBuffer::isRequestId(QString::fromStdString(staged["request_id"].get<std::string>())));
    EXPECT_EQ(staged.dump(), R"({"connected":true,"request_id":"00000000000000000000000000000001"})");
    // Caught by hand rather than with EXPECT_THROW so that the message can be compared too.
    try {
        buffer.stage(Json::object());
        FAIL() << "a second payload was staged";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "a heartbeat is already pending");
    }
    // Ages are cut to whole seconds: 61.9 s reads as 61, not 62.
    clock.advance(std::chrono::milliseconds{61'900});
    EXPECT_EQ(buffer.withDelivery(staged)["delivery"].dump(), R"({"staged_age_s":61,"restaged":false})");
    // A payload whose id is not the pending one gets age 0 instead of the pending payload's age.
    EXPECT_EQ(buffer.withDelivery(Json{{"request_id", "other"}})["delivery"].dump(), R"({"staged_age_s":0,"restaged":false})");
    // Only the matching id clears the buffer, so a late reply to another request cannot discard
    // the payload.
    buffer.acknowledge(QStringLiteral("00000000000000000000000000000002"));
    EXPECT_TRUE(buffer.hasPending());
    buffer.acknowledge(QStringLiteral("00000000000000000000000000000001"));
    EXPECT_FALSE(buffer.hasPending());
    EXPECT_THROW(buffer.encodePending(), std::runtime_error);

    // The right length and valid hex digits, but upper case: ids must be lower case, and a bad one
    // stops the staging.
    HeartbeatDeliveryBuffer badIds(clock, [] { return QStringLiteral("0123456789ABCDEF0123456789ABCDEF"); });
    try {
        badIds.stage(Json::object());
        FAIL() << "an upper-case id was taken";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "invalid heartbeat request id");
    }
}

TEST_F(DeliveryBufferTest, ARestoredRecordKeepsItsPayloadAndAge) {
    const Json staged = buffer.stage(Json{{"events", events(0, 2)}});
    clock.advance(std::chrono::seconds{90});
    const QString record = buffer.encodePending();

    // A later process, 30 s after the first one ended.
    clock.advance(std::chrono::seconds{30});
    // Shares nothing with the first buffer but the clock and the id counter; the payload and its
    // age come from the record alone.
    HeartbeatDeliveryBuffer restored(clock, [this] { return nextId(); });
    ASSERT_TRUE(restored.restoreEncoded(record));
    EXPECT_EQ(*restored.pending(), staged);
    clock.advance(std::chrono::seconds{5});
    // 90 s before encoding, 30 s between the two buffers and 5 s after restoring add up to 125 s,
    // so the age runs on from the first staging.
    EXPECT_EQ(age(restored.withDelivery(staged)), 125);
    // Restoring does not renew the saved time, otherwise each restart would postpone the expiry.
    EXPECT_EQ(restored.encodePending(), record);
}

TEST_F(DeliveryBufferTest, RefusesUnsoundExpiredOrFutureRecords) {
    const qint64 now = clock.nowMs();
    const std::string id = "\"0123456789abcdef0123456789abcdef\"";
    const qint64 sixDays = HeartbeatDeliveryBuffer::EXPIRE_AFTER_MS;
    // Only the time fields vary here; the payload always has a valid id, so a refusal of such a
    // record comes from its times.
    const auto record = [&](const std::string& fields) {
        return QString::fromStdString("{" + fields + ",\"payload\":{\"request_id\":" + id + "}}");
    };
    // The limits are exact to the millisecond. An origin one millisecond short of six days old is
    // accepted, one of exactly six days is refused, and so is a save time just 1 ms ahead of the
    // clock. An origin may not lie after the save time, and a time written as text is refused even
    // when its digits are right.
    const struct {
        QString text;
        bool accepted;
    } cases[] = {
        {record("\"saved_at_ms\":" + std::to_string(now - 1000)), true},
        {record("\"saved_at_ms\":" + std::to_string(now - 1000) + ",\"restaged\":true,\"origin_ms\":" + std::to_string(now - sixDays + 1)), true},
        {record("\"saved_at_ms\":" + std::to_string(now - 1000) + ",\"restaged\":true,\"origin_ms\":" + std::to_string(now - sixDays)), false},
        {record("\"saved_at_ms\":" + std::to_string(now + 1)), false},
        {record("\"saved_at_ms\":" + std::to_string(now - sixDays)), false},
        {record("\"saved_at_ms\":\"" + std::to_string(now) + "\""), false},
        {record("\"saved_at_ms\":" + std::to_string(now) + ",\"origin_ms\":" + std::to_string(now + 1)), false},
        {record("\"saved_at_ms\":" + std::to_string(now) + ",\"origin_ms\":" + std::to_string(now - sixDays - 1)), false},
        {QStringLiteral("{\"saved_at_ms\":%1,\"payload\":{\"request_id\":\"abc\"}}").arg(now), false},
        {QStringLiteral("{\"saved_at_ms\":%1,\"payload\":[]}").arg(now), false},
        {QStringLiteral("not json"), false},
    };
    for (const auto& c : cases) {
        // A new buffer for each case, because a successful restore leaves a payload pending and a
        // further restore would then be refused.
        HeartbeatDeliveryBuffer fresh(clock, [this] { return nextId(); });
        EXPECT_EQ(fresh.restoreEncoded(c.text), c.accepted) << c.text.toStdString();
        EXPECT_EQ(fresh.hasPending(), c.accepted);
    }
}

TEST_F(DeliveryBufferTest, AStaleBatchMovesToANewRequestWithItsOrigin) {
    const qint64 firstStaged = clock.nowMs();
    buffer.stage(Json{{"connected", false}, {"events", events(0, 150)}, {"dl_token", "Abc123XYZ"}});
    clock.advance(std::chrono::minutes{44});
    // Restaging becomes due at 45 minutes: 44 is too early, and the next minute reaches the limit.
    EXPECT_FALSE(buffer.shouldRestage());
    clock.advance(std::chrono::minutes{1});
    EXPECT_TRUE(buffer.shouldRestage());

    // Release empties the buffer, which must happen before the next staging, since a second
    // pending payload is refused.
    const HeartbeatCarry carry = buffer.releaseForRestage();
    EXPECT_FALSE(buffer.hasPending());
    EXPECT_EQ(carry.events.size(), 150u);
    EXPECT_EQ(carry.dlToken, QStringLiteral("Abc123XYZ"));
    EXPECT_EQ(carry.originMs, firstStaged);

    // 150 carried and 80 new events make 230. The newest 200 stay, with carried ones in front, and
    // a marker counting the 30 dropped brings the list to 201.
    Json next{{"connected", true}, {"events", events(150, 80)}, {"mode", "rule"}};
    carry.mergeInto(next);
    ASSERT_EQ(next["events"].size(), 201u);
    EXPECT_EQ(next["events"][0]["round"], 30);  // the 30 oldest went
    EXPECT_EQ(next["events"][199]["round"], 229);
    EXPECT_EQ(next["events"][200].dump(), R"({"e":"hb_carry_dropped","n":30})");
    EXPECT_EQ(next.begin().key(), "connected");
    EXPECT_EQ(std::next(next.begin()).key(), "events");  // kept its place
    EXPECT_EQ(next["dl_token"], "Abc123XYZ");

    // Passing the carry marks the payload as restaged and keeps the first origin, while the
    // reported age starts again from this staging.
    const Json staged = buffer.stage(next, carry);
    clock.advance(std::chrono::seconds{3});
    EXPECT_EQ(buffer.withDelivery(staged)["delivery"].dump(), R"({"staged_age_s":3,"restaged":true})");
    const Json record = Json::parse(buffer.encodePending().toStdString());
    EXPECT_EQ(record["restaged"], true);
    EXPECT_EQ(record["origin_ms"], firstStaged);

    // The carried events' origin decides the expiry: six days after it, the payload is expired.
    clock.advance(std::chrono::hours{24 * 6} - std::chrono::minutes{45} - std::chrono::seconds{3} - std::chrono::milliseconds{1});
    // 45 minutes and 3 s had already passed since the first staging, so the origin is now one
    // millisecond short of six days old.
    EXPECT_FALSE(buffer.isExpired());
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_TRUE(buffer.isExpired());
}

TEST_F(DeliveryBufferTest, AClockSetBackExpiresThePayload) {
    buffer.stage(Json::object());
    EXPECT_FALSE(buffer.isExpired());
    // The staging time now lies one second in the future, so no age can be worked out and the
    // payload counts as expired.
    clock.setWall(clock.now() - std::chrono::seconds{1});
    EXPECT_TRUE(buffer.isExpired());
}

// Without a carry the staging time itself is the origin, and the limit is inclusive: one
// millisecond less is still valid.
TEST_F(DeliveryBufferTest, AStagedPayloadExpiresSixDaysAfterItsStaging) {
    buffer.stage(Json::object());
    clock.advance(std::chrono::milliseconds{HeartbeatDeliveryBuffer::EXPIRE_AFTER_MS - 1});
    EXPECT_FALSE(buffer.isExpired());
    clock.advance(std::chrono::milliseconds{1});
    EXPECT_TRUE(buffer.isExpired());
}

TEST_F(DeliveryBufferTest, ARestoreWhilePendingChangesNothing) {
    const Json staged = buffer.stage(Json{{"connected", true}});
    clock.advance(std::chrono::seconds{10});
    HeartbeatDeliveryBuffer other(clock, [this] { return nextId(); });
    other.stage(Json{{"connected", false}});
    // A sound record with an id of its own, so the refusal below is due only to the payload
    // already pending.
    const QString record = other.encodePending();
    EXPECT_FALSE(buffer.restoreEncoded(record));
    EXPECT_EQ(*buffer.pending(), staged);
    EXPECT_EQ(age(buffer.withDelivery(staged)), 10);
}

// Of the six mixed entries only the two objects are carried. An "events" value that is itself an
// object yields none, and an empty or non-text token counts as absent.
TEST_F(DeliveryBufferTest, ARestageCarriesOnlyObjectEventsAndAToken) {
    const struct {
        const char* name;
        Json payload;
        std::size_t events;
        std::optional<QString> token;
    } cases[] = {
        {"objects among other values", Json{{"events", {Json{{"e", "a"}}, 5, "x", nullptr, Json::array(), Json{{"e", "b"}}}},
                                            {"dl_token", "Tok123456"}},
         2, QStringLiteral("Tok123456")},
        {"an empty token", Json{{"events", Json::object()}, {"dl_token", ""}}, 0, std::nullopt},
        {"a token that is no text", Json{{"dl_token", 123456}}, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        // Staging works in each round because the release below has emptied the buffer again.
        buffer.stage(c.payload);
        const HeartbeatCarry carry = buffer.releaseForRestage();
        EXPECT_EQ(carry.events.size(), c.events) << c.name;
        for (const Json& event : carry.events) {
            EXPECT_TRUE(event.is_object()) << c.name;
        }
        EXPECT_EQ(carry.dlToken, c.token) << c.name;
    }
}

// An empty token is filled in at its place, a missing one goes to the end, and an existing one
// wins over the carried one. An "events" key with nothing to send is removed.
TEST(HeartbeatCarry, MergesTokenAndEventsAsTheNewPayloadNeeds) {
    const HeartbeatCarry token{{}, QStringLiteral("Tok123456"), 1};
    const HeartbeatCarry nothing{{}, std::nullopt, 1};
    const struct {
        const char* name;
        const HeartbeatCarry& carry;
        Json payload;
        const char* merged;
    } cases[] = {
        {"a missing token", token, Json{{"connected", true}}, R"({"connected":true,"dl_token":"Tok123456"})"},
        {"an empty token", token, Json{{"dl_token", ""}, {"connected", true}}, R"({"dl_token":"Tok123456","connected":true})"},
        {"a token of its own", token, Json{{"dl_token", "Mine12345"}}, R"({"dl_token":"Mine12345"})"},
        {"an empty merged list", nothing, Json{{"events", Json::array()}, {"connected", true}}, R"({"connected":true})"},
        {"events that are no list", nothing, Json{{"events", 7}, {"connected", true}}, R"({"connected":true})"},
    };
    for (const auto& c : cases) {
        // The merge edits its argument in place, so the constant case is copied first.
        Json payload = c.payload;
        c.carry.mergeInto(payload);
        EXPECT_EQ(payload.dump(), c.merged) << c.name;
    }
}

// With no "events" key in the payload the list is added last, and a single event stays below the
// limit, so no marker follows.
TEST(HeartbeatCarry, AppendsEventsAndTokenOnlyWhereMissing) {
    HeartbeatCarry carry{{Json{{"e", "node_force"}}}, QStringLiteral("Tok123456"), 1};
    Json payload{{"connected", true}, {"dl_token", "Mine12345"}, {"mode", "rule"}};
    carry.mergeInto(payload);
    EXPECT_EQ(payload.dump(), R"({"connected":true,"dl_token":"Mine12345","mode":"rule","events":[{"e":"node_force"}]})");
}

}  // namespace
