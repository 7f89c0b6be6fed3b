/*
 * Checks how a back-end code and its JSON data become a typed transfer reply, and how sign-in data
 * yields a transferred or a pending record. The JSON builder and the record builder start from
 * matching defaults, and a case changes the same field in both, so a mismatch points at that
 * field. Cases that expect nothing left mostly break a single rule of an otherwise valid record.
 */
#include "gateway/guest_vip_transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace guest_vip_test {

// The two ends lie 100 seconds apart, so a reader that swapped the guest's end with the target's
// would fail the whole-record case.
const QDateTime GUEST_END = QDateTime::fromSecsSinceEpoch(1700000000);
const QDateTime TARGET_END = QDateTime::fromSecsSinceEpoch(1700000100);

// A pending record that keeps every rule: no guest end, no days left.
Json pendingJson(const std::function<void(Json&)>& change = {}) {
    // This base has to stay acceptable by itself. If it broke a rule, the refusal cases would pass
    // for the wrong reason, whatever their own change did.
    Json value = {{"guest_until", nullptr}, {"guest_days_left", 0}, {"transfer_token", "t-1"}, {"target_has_vip", false}};
    if (change) {
        change(value);
    }
    return value;
}

// Fields other than the token keep the defaults of GuestVipPending. Parsing the unchanged
// pendingJson() must give exactly this record, so those defaults have to agree with a null guest
// end, 0 days and a target without VIP.
GuestVipPending pendingRecord(const std::function<void(GuestVipPending&)>& change = {}) {
    GuestVipPending pending;
    pending.transferToken = QStringLiteral("t-1");
    if (change) {
        change(pending);
    }
    return pending;
}

GuestVipTransferReply reconfirm(GuestVipPending pending) { return {GuestVipTransferReconfirm{std::move(pending)}}; }
// Expected for code 4304 and also for 4302 or 4303 when the pending record is unusable: a record
// that cannot be read is treated as if there were nothing to transfer.
const GuestVipTransferReply NOTHING_LEFT{GuestVipTransferNothingLeft{}};

TEST(GuestVipTransfer, ClassifiesRepliesAndReadsTheirRecords) {
    struct Case {
        const char* name;
        qint64 code;
        Json data;
        GuestVipTransferReply expected;
    };
    // With code 0, a null "until" means no end, while a missing key or 0 makes the record
    // unreadable. An unreadable record does not turn the success into a failure; it gives the
    // unconfirmed success. Plan ids may be text or a whole float: "7" gives 7 and 8.0 gives 8, but
    // 7.5 is refused.
    const std::vector<Case> cases = {
        // Code 0: the transferred record, or a success without one.
        {"plan id as text, no end", 0, {{"plan_id", "7"}, {"until", nullptr}},
         {GuestVipTransferSucceeded{{7, std::nullopt}}}},
        {"plan id and end", 0, {{"plan_id", 8.0}, {"until", 1700000000}}, {GuestVipTransferSucceeded{{8, GUEST_END}}}},
        {"no until key", 0, {{"plan_id", 7}}, {GuestVipTransferUnconfirmedSuccess{}}},
        {"until not a time", 0, {{"plan_id", 7}, {"until", 0}}, {GuestVipTransferUnconfirmedSuccess{}}},
        {"plan id fractional", 0, {{"plan_id", 7.5}, {"until", nullptr}}, {GuestVipTransferUnconfirmedSuccess{}}},
        {"no data", 0, nullptr, {GuestVipTransferUnconfirmedSuccess{}}},
        // Codes that carry nothing.
        {"relogin", 4301, Json::object(), {GuestVipTransferNeedsRelogin{}}},
        {"nothing left", 4304, pendingJson(), NOTHING_LEFT},
        {"disabled", 4305, Json::object(), {GuestVipTransferDisabled{}}},
        {"server fault", 500, Json::object(), {GuestVipTransferRetryable{}}},
        // 4302 and 4303: the pending record under "guest_vip_pending", or the data itself.
        {"nested pending", 4302, {{"guest_vip_pending", pendingJson()}}, reconfirm(pendingRecord())},
        {"data is the pending record", 4303, pendingJson(), reconfirm(pendingRecord())},
        {"empty data", 4303, Json::object(), NOTHING_LEFT},
        {"a whole pending record",
         4302,
         pendingJson([](Json& v) {
             // A guest end is accepted here because days are left as well; the later case with the
             // same end and 0 days is refused. The reverse is allowed: 3 days with a null guest
             // end still make a record.
             v["guest_until"] = 1700000000;
             // Blanks around the digits are ignored, so " 3 " reads as 3.
             v["guest_days_left"] = " 3 ";
             v["target_has_vip"] = true;
             v["target_until"] = "1700000100";
             // 0 does not count as a time, so resultUntil stays empty in the expected record, and
             // the record itself is still accepted.
             v["result_until"] = 0;
             v["mode"] = "extend_keep_plan";
         }),
         reconfirm(pendingRecord([](GuestVipPending& p) {
             p.guestUntil = GUEST_END;
             p.guestDaysLeft = 3;
             p.targetHasVip = true;
             p.targetUntil = TARGET_END;
             p.mode = GuestVipTransferMode::extendKeepPlan;
         }))},
        {"days as text", 4302, pendingJson([](Json& v) { v["guest_days_left"] = "3"; }),
         reconfirm(pendingRecord([](GuestVipPending& p) { p.guestDaysLeft = 3; }))},
        {"days as 3.0", 4302, pendingJson([](Json& v) { v["guest_days_left"] = 3.0; }),
         reconfirm(pendingRecord([](GuestVipPending& p) { p.guestDaysLeft = 3; }))},
        {"days as 3.5", 4302, pendingJson([](Json& v) { v["guest_days_left"] = 3.5; }), NOTHING_LEFT},
        {"negative days", 4302, pendingJson([](Json& v) { v["guest_days_left"] = -1; }), NOTHING_LEFT},
        {"no days", 4302, pendingJson([](Json& v) { v.erase("guest_days_left"); }), NOTHING_LEFT},
        {"a guest end with 0 days", 4302, pendingJson([](Json& v) { v["guest_until"] = 1700000000; }), NOTHING_LEFT},
        {"no guest_until key", 4302, pendingJson([](Json& v) { v.erase("guest_until"); }), NOTHING_LEFT},
        {"guest_until not a time", 4302, pendingJson([](Json& v) { v["guest_until"] = "soon"; }), NOTHING_LEFT},
        {"no token", 4302, pendingJson([](Json& v) { v.erase("transfer_token"); }), NOTHING_LEFT},
        {"empty token", 4302, pendingJson([](Json& v) { v["transfer_token"] = ""; }), NOTHING_LEFT},
        {"target flag as text", 4302, pendingJson([](Json& v) { v["target_has_vip"] = "false"; }), NOTHING_LEFT},
        {"unknown mode, odd ends", 4302,
         pendingJson([](Json& v) {
             // The mode and the target and result ends are optional extras: an unknown mode or an
             // unreadable end is left out without refusing the record. 1700000000.0 is a whole
             // number and reads as GUEST_END.
             v["mode"] = "merge";
             v["target_until"] = "later";
             v["result_until"] = 1700000000.0;
         }),
         reconfirm(pendingRecord([](GuestVipPending& p) { p.resultUntil = GUEST_END; }))},
        {"data a list", 4302, Json::array({pendingJson()}), NOTHING_LEFT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // EXPECT_TRUE on a comparison prints neither value when it fails, so the trace above is
        // what names the failing case.
        EXPECT_TRUE(GuestVipTransferReply::classify(c.code, c.data) == c.expected);
    }
}

// A readable transferred record wins over a pending one, and the outcome then holds no pending
// record. If the transferred record is broken, as with an empty object, the pending one is used
// instead. Data with neither, or data that is not a map, gives no outcome at all rather than an
// empty one.
TEST(GuestVipTransfer, AnAuthReplyGivesOneRecordAtMost) {
    const Json transferred = {{"plan_id", 3}, {"until", 1700000000}};
    struct Case {
        const char* name;
        Json data;
        std::optional<GuestVipAuthOutcome> expected;
    };
    const std::vector<Case> cases = {
        {"both", {{"guest_vip_pending", pendingJson()}, {"guest_vip_transferred", transferred}},
         GuestVipAuthOutcome{GuestVipTransferred{3, GUEST_END}, std::nullopt}},
        {"pending only", {{"guest_vip_pending", pendingJson()}}, GuestVipAuthOutcome{std::nullopt, pendingRecord()}},
        {"a broken transfer record", {{"guest_vip_transferred", Json::object()}, {"guest_vip_pending", pendingJson()}},
         GuestVipAuthOutcome{std::nullopt, pendingRecord()}},
        {"neither", {{"uid", 5}}, std::nullopt},
        {"not a map", Json::array(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GuestVipAuthOutcome::fromAuthData(c.data), c.expected);
    }
}

}  // namespace guest_vip_test
