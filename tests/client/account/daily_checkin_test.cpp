/*
 * Checks the daily check-in: reading its status and its advertisement from JSON, deciding whether
 * to offer it, and claiming it through the gateway. The parsing tests are tables of one changed
 * member each, with the result expected for it. The later tests script a gateway reply or cut the
 * connection, run one call and look at the result, at the report stored by the outbox and at a
 * change signal. A claim files its report first and raises the signal second, and it raises it
 * only when the server has decided.
 */
#include "account/daily_checkin.h"

#include <gtest/gtest.h>

#include "providers/cell_holder.h"
#include "providers/container.h"
#include "json_edits.h"
#include "signed_gateway_fixture.h"
#include "support/stored_reports.h"
#include "support/qt_printers.h"
#include "telemetry/client_report_outbox.h"

namespace daily_checkin_test {

using namespace std::chrono_literals;

// The seven values are chosen to tell the fields apart: the reward of this claim, 52428800 bytes
// or 50 MiB, differs from the next reward of 7, so a mix-up of the two shows.
const Json CHECKIN_STATUS{{"enabled", true},        {"checked_in_today", true},  {"streak", 3},
                          {"period_granted_bytes", 10}, {"period_cap_bytes", 100}, {"next_reward_bytes", 7},
                          {"reward_bytes", 52428800}};

using json_edits::with;
using json_edits::without;

// Either flag missing or unreadable makes the whole status unreadable, whereas a bad number is
// read as 0, as the next test shows.
TEST(DailyCheckinStatus, ReadsBooleansTolerantly) {
    const Json base{{"enabled", true}, {"checked_in_today", false}};
    // Numbers count as true unless they are zero: 0.5 gives true, so it is not cut to an integer
    // first. Texts are read without regard to case as true, false, 1 or 0. Spaces are not trimmed,
    // so " true" is refused.
    const struct {
        Json value;
        std::optional<std::pair<bool, bool>> expected;  // enabled, checked in today
    } cases[] = {
        {base, std::pair{true, false}},
        {with(base, "enabled", "yes"), std::nullopt},
        {with(with(base, "enabled", 1), "checked_in_today", "FALSE"), std::pair{true, false}},
        {with(base, "checked_in_today", "True"), std::pair{true, true}},
        {with(with(base, "enabled", "0"), "checked_in_today", "1"), std::pair{false, true}},
        {with(base, "enabled", 0), std::pair{false, false}},
        {with(base, "enabled", 0.5), std::pair{true, false}},
        {with(base, "enabled", -2), std::pair{true, false}},
        {with(base, "enabled", " true"), std::nullopt},
        {with(base, "enabled", nullptr), std::nullopt},
        {with(base, "enabled", Json::array()), std::nullopt},
        {without(base, "checked_in_today"), std::nullopt},
        {without(base, "enabled"), std::nullopt},
        {Json::array({base}), std::nullopt},
        {Json("enabled"), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto status = DailyCheckinStatus::tryParse(c.value);
        // Stops the test on a mismatch, so the expected pair is dereferenced only when it holds a
        // value.
        ASSERT_EQ(status.has_value(), c.expected.has_value()) << c.value.dump();
        if (status) {
            EXPECT_EQ(std::pair(status->enabled, status->checkedInToday), *c.expected) << c.value.dump();
        }
    }
}

TEST(DailyCheckinStatus, ReadsIntegersTolerantly) {
    // Numbers are cut towards zero: 12.9 gives 12 and -3.7 gives -3. A text must be a whole
    // number, so "12.9" gives 0 although the number 12.9 gives 12. 1e30 does not fit in 64 bits
    // and gives 0 rather than an overflowed value.
    const struct {
        Json value;
        qint64 expected;
    } cases[] = {
        {1048576, 1048576}, {"1048576", 1048576}, {12.9, 12}, {-3.7, -3}, {"-5", -5}, {"12.9", 0}, {"x", 0},
        {"", 0},           {" 7", 0},           {1e30, 0},   {true, 0},   {nullptr, 0}, {Json::object(), 0},
    };
    for (const auto& c : cases) {
        const auto status = DailyCheckinStatus::tryParse(with(CHECKIN_STATUS, "next_reward_bytes", c.value));
        // A bad number does not reject the status; only that field falls back to 0.
        ASSERT_TRUE(status) << c.value.dump();
        EXPECT_EQ(status->nextRewardBytes, c.expected) << c.value.dump();
    }
    const auto missing = DailyCheckinStatus::tryParse(Json{{"enabled", true}, {"checked_in_today", false}});
    ASSERT_TRUE(missing);
    // Only the two flags are required. With the numbers absent, the result equals a status whose
    // other fields are at their defaults.
    EXPECT_EQ(*missing, (DailyCheckinStatus{.enabled = true}));
    EXPECT_EQ(DailyCheckinStatus::tryParse(CHECKIN_STATUS),
              (DailyCheckinStatus{true, true, 3, 10, 100, 7, 52428800}));
}

// Numbers are read strictly here, unlike in the status: 5 seconds given as the text "5" rejects
// the advertisement.
TEST(CheckinAd, AcceptsOnlyAHouseImageWithHttpsAddresses) {
    const Json ad{{"kind", "house_image"}, {"id", 3},          {"seconds", 5},   {"image", "https://img.vemra.test/a.png"},
                  {"url", "https://x.test/l"}, {"title", "Title"}, {"body", "Body"}};
    const CheckinAd parsed{3, 5, QStringLiteral("https://img.vemra.test/a.png"), QStringLiteral("https://x.test/l"),
                           QStringLiteral("Title"), QStringLiteral("Body")};
    // The link is optional: absent, null and empty all mean that there is none. A link that is
    // present but unusable rejects the whole advertisement instead.
    auto noLink = parsed;
    noLink.linkUrl.reset();
    // Title and body are optional as well. One of another type is read as empty, as is a missing
    // one.
    auto untitled = parsed;
    untitled.title.clear();
    untitled.body.clear();
    // The display time runs from 1 to 30 seconds, so 30 passes while 0 and 31 do not. The image is
    // required and must use https without user information. An id must be a whole number above
    // zero.
    const struct {
        const char* name;
        Json value;
        std::optional<CheckinAd> expected;
    } cases[] = {
        {"complete", ad, parsed},
        {"31 seconds", with(ad, "seconds", 31), std::nullopt},
        {"0 seconds", with(ad, "seconds", 0), std::nullopt},
        {"30 seconds", with(ad, "seconds", 30), [&] { auto a = parsed; a.seconds = 30; return a; }()},
        {"seconds as a text", with(ad, "seconds", "5"), std::nullopt},
        {"http image", with(ad, "image", "http://img.vemra.test/a.png"), std::nullopt},
        {"image with user information", with(ad, "image", "https://u@img.vemra.test/a.png"), std::nullopt},
        {"no image", without(ad, "image"), std::nullopt},
        {"video", with(ad, "kind", "video"), std::nullopt},
        {"no kind", without(ad, "kind"), std::nullopt},
        {"id 0", with(ad, "id", 0), std::nullopt},
        {"id with a fraction", with(ad, "id", 3.5), std::nullopt},
        {"url absent", without(ad, "url"), noLink},
        {"url null", with(ad, "url", nullptr), noLink},
        {"url empty", with(ad, "url", ""), noLink},
        {"http url", with(ad, "url", "http://x.test"), std::nullopt},
        {"url not a text", with(ad, "url", 5), std::nullopt},
        {"texts not texts", with(without(ad, "body"), "title", 9), untitled},
        {"not a map", Json::array({ad}), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckinAd::tryParse(c.value), c.expected) << c.name;
    }
}

using Reply = std::optional<std::pair<qint64, Json>>;  // none: the connection is cut

// The check-in over the test application's gateway client signed in as user 42, its outbox
// and a state container of its own holding the change cell.
class DailyCheckinTest : public SignedGatewayTest {
protected:
    // The base fixture is set up first, because the sign-in works on what it prepares.
    void SetUp() override {
        SignedGatewayTest::SetUp();
        signIn(42);
    }

    ClientReportOutbox& outbox() { return testApp.context().outbox(); }
    // Read back from the stored preferences on every call, so it shows what was really saved and
    // not what the outbox holds in memory.
    QList<Json> filed() { return storedReports(testApp.context().preferences()); }
    // Runs the task `start` makes with the next request of `apiPath` answered by `reply` (code
    // and data), or cut off mid-reply when there is none.
    template <typename F>
    auto withReply(const char* apiPath, const Reply& reply, F start) {
        // Set only for a cut connection. Such a rule stays in force until it is removed, so
        // leaving it would cut the following cases too.
        std::optional<int> cut;
        if (reply) {
            answer(apiPath, reply->first, reply->second);
        } else {
            cut = cutReplies(apiPath);
        }
        // The task is created here, after the reply is in place. Passing a finished task instead
        // of a function that makes one could send the request too early.
        auto result = runTask(start(), 20s);
        if (cut) {
            testApp.backend()->removeRule(*cut);
        }
        return result;
    }

    ProviderContainer cells;
};

TEST_F(DailyCheckinTest, TheOfferIsAnEnabledUnclaimedRewardingStatus) {
    // The flags and the number are given in their loose forms, so the offer also depends on the
    // tolerant reading.
    const Json offered{{"enabled", 1}, {"checked_in_today", "false"}, {"next_reward_bytes", "1048576"}};
    // Each refused case changes one condition. A code other than 0 refuses the offer even though
    // its data would qualify, and a cut connection means no offer rather than an error.
    const struct {
        const char* name;
        Reply reply;
        bool offered;
    } cases[] = {
        {"offered", std::pair{0, offered}, true},
        {"a reward of 0", std::pair{0, with(offered, "next_reward_bytes", 0)}, false},
        {"no reward", std::pair{0, without(offered, "next_reward_bytes")}, false},
        {"claimed today", std::pair{0, with(offered, "checked_in_today", true)}, false},
        {"disabled", std::pair{0, with(offered, "enabled", false)}, false},
        {"no status", std::pair{0, with(offered, "enabled", "yes")}, false},
        {"refused", std::pair{5001, offered}, false},
        {"transport", std::nullopt, false},
    };
    for (const auto& c : cases) {
        const auto status = withReply("/checkin/status", c.reply, [this] { return dailyCheckinOffer(gateway()); });
        // There are two layers: the outer optional says that the task finished, the inner one
        // whether there is an offer.
        ASSERT_TRUE(status) << c.name;
        EXPECT_EQ(status->has_value(), c.offered) << c.name;
        if (c.offered) {
            EXPECT_EQ((*status)->nextRewardBytes, 1048576);
        }
        // The status request carries an empty object, and it is sent even when the reply is then
        // cut off.
        EXPECT_EQ(callsTo("/checkin/status").last().body, "{}") << c.name;
    }
}

// Each case runs one claim and checks the result, the one report it files and the signal. The
// counts run on from case to case, so their order matters.
TEST_F(DailyCheckinTest, TheClaimFilesItsStepThenRaisesTheSignalForDecisionsOnly) {
    DailyCheckinChanged& changed = cells.notifier(dailyCheckinChanged);
    const auto holder = holdDailyCheckinChanged(cells);
    int told = 0;
    // Starts at -1, which no number of reports can equal, so a signal that was not raised cannot
    // pass for one that was.
    qsizetype filedWhenTold = -1;
    // Notes how many reports are stored at the moment of the signal. That is the proof of order: a
    // listener that reacts to the change already finds the report saved.
    const Subscription watch = cells.watch(dailyCheckinChanged, [&] {
        ++told;
        filedWhenTold = filed().size();
    });
    const std::optional<DailyCheckinStatus> status = DailyCheckinStatus::tryParse(CHECKIN_STATUS);
    const auto source = std::optional(QStringLiteral("acct_prompt"));

    // Code 0 grants, 4201, 4202 and 4203 are refusals with a meaning, and other codes and a cut
    // connection are failures. The status is kept where the data can be read, except when the
    // check-in is disabled. A reward is given only for a grant and comes from reward_bytes, not
    // from next_reward_bytes. The source appears in the report only when the caller gave one.
    const struct {
        const char* name;
        Reply reply;
        std::optional<QString> source;
        DailyCheckinClaimResult result;
        const char* step;
        ReportOutcome outcome;
        Json detail;
        bool rises;
    } cases[] = {
        {"transport", std::nullopt, std::nullopt,
         {DailyCheckinClaimOutcome::failed, std::nullopt, 0, QStringLiteral("transport")}, "checkin_failed",
         ReportOutcome::fail, Json{{"policy", "gateway"}}, false},
        {"granted", std::pair{0, CHECKIN_STATUS}, source,
         {DailyCheckinClaimOutcome::granted, status, 52428800, std::nullopt}, "checkin_success", ReportOutcome::ok,
         Json{{"policy", "gateway"}, {"reward_bytes", 52428800}, {"streak", 3}, {"source", "acct_prompt"}}, true},
        {"granted without a status", std::pair{0, Json{{"enabled", "maybe"}}}, std::nullopt,
         {DailyCheckinClaimOutcome::granted, std::nullopt, 0, std::nullopt}, "checkin_success", ReportOutcome::ok,
         Json{{"policy", "gateway"}, {"reward_bytes", 0}, {"streak", 0}}, true},
        {"disabled", std::pair{4201, CHECKIN_STATUS}, source,
         {DailyCheckinClaimOutcome::disabled, std::nullopt, 0, std::nullopt}, "checkin_disabled", ReportOutcome::skip,
         Json{{"policy", "gateway"}, {"source", "acct_prompt"}}, true},
        {"already today", std::pair{4202, CHECKIN_STATUS}, std::nullopt,
         {DailyCheckinClaimOutcome::alreadyToday, status, 0, std::nullopt}, "checkin_already_done",
         ReportOutcome::skip, Json{{"policy", "gateway"}}, true},
        {"period cap", std::pair{4203, Json()}, std::nullopt,
         {DailyCheckinClaimOutcome::capReached, std::nullopt, 0, std::nullopt}, "checkin_period_cap",
         ReportOutcome::skip, Json{{"policy", "gateway"}}, true},
        {"another code", std::pair{4299, CHECKIN_STATUS}, source,
         {DailyCheckinClaimOutcome::failed, status, 0, QStringLiteral("code_4299")}, "checkin_failed",
         ReportOutcome::fail, Json{{"policy", "gateway"}, {"source", "acct_prompt"}}, false},
    };
    // Grows over the cases and is compared with totals. A failure adds nothing, since the server
    // decided nothing and listeners have no new state to fetch.
    int rises = 0;
    for (const auto& c : cases) {
        // A new id for each case ties the report found last to this claim.
        const QString flowId = outbox().newFlowId();
        const qsizetype filedBefore = filed().size();
        const auto result = withReply("/checkin/do", c.reply, [&] {
            return claimDailyCheckin(gateway(), changed, dailyCheckinRecorder(outbox(), flowId), c.source);
        });
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(*result, c.result) << c.name;

        // Exactly one report for each claim, whatever its outcome.
        ASSERT_EQ(filed().size(), filedBefore + 1) << c.name;
        const Json entry = filed().last();
        EXPECT_EQ(reportText(entry, "flow"), QStringLiteral("retention")) << c.name;
        EXPECT_EQ(reportText(entry, "flow_id"), flowId) << c.name;
        EXPECT_EQ(reportText(entry, "step"), QString::fromLatin1(c.step)) << c.name;
        EXPECT_EQ(reportText(entry, "outcome"), QString::fromLatin1(wireName(c.outcome).data())) << c.name;
        // Compared as text, so the way a number is written counts too.
        EXPECT_EQ(entry["detail"].dump(), c.detail.dump()) << c.name;
        // A report without err_code has to match a result without an error code, so a missing
        // member is turned into an empty optional.
        EXPECT_EQ(entry.contains("err_code") ? std::optional(reportText(entry, "err_code")) : std::nullopt, c.result.errorCode)
            << c.name;

        rises += c.rises ? 1 : 0;
        EXPECT_EQ(changed.value(), rises) << c.name;
        EXPECT_EQ(told, rises) << c.name;
        if (c.rises) {
            // If the signal came first, the count noted by the listener would still be
            // filedBefore.
            EXPECT_EQ(filedWhenTold, filedBefore + 1) << c.name;
        }
    }
    // Five of the seven cases raise the signal: two grants, disabled, already today and the cap.
    // The holder sees the same total as the cell.
    EXPECT_EQ(holder->value().toInt(), 5);
}

}  // namespace daily_checkin_test
