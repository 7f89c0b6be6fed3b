// The dashboard's quota banner: which row shows for a quota and a guest cycle, its texts, and
// the once-per-period report over the real account guard (a recording world, user 42).

#include <gtest/gtest.h>

#include <stdexcept>

#include "account/account_usability_guard.h"
#include "account/ads_feed.h"
#include "gateway/gateway_client.h"
#include "gateway/payment_region.h"
#include "l10n/app_localizations.h"
#include "pages/quota/quota_banner.h"
#include "support/harness.h"
#include "support/recording_account_guard_env.h"
#include "support/temp_stores.h"

namespace quota_banner_test {
namespace {

constexpr qint64 GIB = 1024LL * 1024 * 1024;
// Keys below that end in 1800003600 are this time plus the one-hour reset that cycleOf sets by
// default.
constexpr qint64 NOW = 1'800'000'000;

// Passing no expire leaves it 0, which shows up in the period key: 10 GiB without an expiry gives
// "10737418240:0".
UserinfoQuota quotaOf(qint64 used, qint64 total, qint64 expire = 0) { return {0, used, total, expire}; }

// A reset at NOW itself already counts as passed, so callers hand in NOW to get an ended cycle.
// The cycle's quota stays 10 GiB, whatever total the account quota carries.
GuestQuotaCycle cycleOf(const char* mode, qint64 resetAt = NOW + 3600) {
    return GuestQuotaCycle{.mode = QString::fromLatin1(mode), .state = QStringLiteral("active"), .nextResetAt = resetAt,
                           .quotaBytes = 10 * GIB};
}

TEST(QuotaBannerRule, ChoosesTheRow) {
    using Kind = QuotaBannerRow::Kind;
    // The receipt names the same reset as the cycle it belongs to, and the award shows only while
    // the account total still equals the cycle's 10 GiB. With a total of 11 GiB the last case
    // expects no row.
    GuestQuotaCycle awarded = cycleOf("monthly");
    awarded.emergency = GuestQuotaEmergencyReceipt{.appliedAt = NOW - 60, .nextResetAt = NOW + 3600};
    // Differs from the "monthly" case in its state alone, so the missing row at 90 percent comes
    // from the state.
    GuestQuotaCycle scheduled = cycleOf("monthly");
    scheduled.state = QStringLiteral("scheduled");
    // The edge of the notice lies between 84 and 90 percent here: 9 GiB less 6/10 of one is 8.4 of
    // 10 GiB and shows nothing, while 9 of 10 GiB does. A fully used quota shows nothing either,
    // nor does a member or an account of unknown tier without a running cycle.
    const struct {
        const char* name;
        QuotaBannerInput in;
        Kind kind;
        // Compared for the nearQuota and award rows; in the cases without a row it is just a
        // filler.
        qint64 remaining;
        bool daily;
        bool cycle;
        // With a running cycle the key is its mode and reset time, otherwise the total in bytes
        // and the expiry. Either part changing therefore makes a new period to report.
        const char* key;
    } cases[] = {
        {"90 percent", {.quota = quotaOf(9 * GIB, 10 * GIB, 77), .tier = AccountTier::free}, Kind::nearQuota, GIB,
         false, false, "10737418240:77"},
        {"84 percent", {.quota = quotaOf(9 * GIB - GIB * 6 / 10, 10 * GIB), .tier = AccountTier::free}, Kind::none, 0,
         false, false, ""},
        {"95 percent", {.quota = quotaOf(9 * GIB + GIB / 2, 10 * GIB), .tier = AccountTier::free}, Kind::nearQuota,
         GIB / 2, false, false, "10737418240:0"},
        {"used up", {.quota = quotaOf(10 * GIB, 10 * GIB), .tier = AccountTier::free}, Kind::none, 0, false, false, ""},
        {"member", {.quota = quotaOf(9 * GIB, 10 * GIB), .tier = AccountTier::member}, Kind::none, 0, false, false, ""},
        {"unusable", {.unusable = true, .quota = quotaOf(9 * GIB, 10 * GIB), .tier = AccountTier::free}, Kind::none, 0,
         false, false, ""},
        {"no quota", {.tier = AccountTier::free}, Kind::none, 0, false, false, ""},
        {"switched off",
         {.quota = quotaOf(9 * GIB, 10 * GIB), .tier = AccountTier::free, .config = {.nearQuota = false}}, Kind::none, 0,
         false, false, ""},
        {"daily, unknown tier",
         {.quota = quotaOf(9 * GIB, 10 * GIB), .cycle = cycleOf("daily"), .tier = AccountTier::unknown},
         Kind::nearQuota, GIB, true, true, "daily:1800003600"},
        {"monthly",
         {.quota = quotaOf(9 * GIB, 10 * GIB), .cycle = cycleOf("monthly"), .tier = AccountTier::free},
         Kind::nearQuota, GIB, false, true, "monthly:1800003600"},
        {"passed cycle, unknown tier",
         {.quota = quotaOf(9 * GIB, 10 * GIB), .cycle = cycleOf("daily", NOW), .tier = AccountTier::unknown}, Kind::none,
         0, false, false, ""},
        {"passed cycle, free",
         {.quota = quotaOf(9 * GIB, 10 * GIB), .cycle = cycleOf("daily", NOW), .tier = AccountTier::free},
         Kind::nearQuota, GIB, false, false, "10737418240:0"},
        {"scheduled cycle",
         {.quota = quotaOf(9 * GIB, 10 * GIB), .cycle = scheduled, .tier = AccountTier::free}, Kind::none, 0, false,
         false, ""},
        {"award", {.quota = quotaOf(GIB, 10 * GIB), .cycle = awarded, .tier = AccountTier::free}, Kind::award, 9 * GIB,
         false, true, ""},
        {"award of another total",
         {.quota = quotaOf(9 * GIB, 11 * GIB), .cycle = awarded, .tier = AccountTier::free}, Kind::none, 0, false,
         false, ""},
    };
    // Each case is copied because the table is const and the time still has to be filled in.
    for (auto c : cases) {
        c.in.nowSeconds = NOW;
        const QuotaBannerRow row = quotaBannerRow(c.in);
        EXPECT_EQ(row.kind, c.kind) << c.name;
        if (row.kind == Kind::nearQuota) {
            // An ASSERT, since the lines after it dereference the notice; a missing one ends the
            // test here.
            ASSERT_TRUE(row.notice) << c.name;
            EXPECT_EQ(row.notice->remaining, c.remaining) << c.name;
            EXPECT_EQ(row.notice->daily, c.daily) << c.name;
            EXPECT_EQ(row.notice->cyclePresent, c.cycle) << c.name;
            EXPECT_EQ(row.periodKey, c.key) << c.name;
        } else if (row.kind == Kind::award) {
            // The award row is checked for its remaining bytes only: 10 GiB less 1 used leaves 9.
            EXPECT_EQ(row.remaining, c.remaining) << c.name;
        }
    }
}

// Without a co_await or co_return this is a plain function, so the exception leaves the call
// itself and not a later await.
QCoro::Task<GwResult> noAds() { throw std::runtime_error("offline"); }

// The banner over the real guard, its report set and the payment region.
class QuotaBannerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The store has to be open before the guard is installed over it; open() gives a false
        // value when it worked.
        ASSERT_FALSE(stores.prefs.open());
        auto recording = std::make_unique<RecordingAccountGuardEnv>(clock);
        // The raw pointer is taken before the move, as the guard owns the world from then on.
        world = recording.get();
        guard.install(std::move(recording), [] { return QStringLiteral("install-1"); });
    }
    // A fresh receipt of `used` of `total` bytes.
    void receive(qint64 used, qint64 total) {
        // The world is changed first and the model rebuilt after it, so that the rebuild reads the
        // new receipt. A model that has been placed also reports from this rebuild, with no second
        // place().
        world->record(world->quota(used, total));
        model.rebuild();
    }

    // The order of these members matters: the guard, feed, region and model are built from members
    // above them and destroyed before them.
    ManualClock clock{WallTime{std::chrono::seconds{NOW}}};
    TempStores stores;
    AccountUsabilityGuard guard{clock, stores.prefs};
    RecordingAccountGuardEnv* world = nullptr;
    GatewayAdsFeed feed{GatewayAdsFeed::Services{
        .clock = clock, .fetch = noAds, .userId = [] { return qint64(42); }, .drawJitter = [] { return 0; }}};
    PaymentRegion region{clock};
    AppLocalizations texts;
    // Period keys already reported. It lives outside the model so that several banners of one run
    // can share it.
    QSet<QString> reported;
    int storeOpened = 0;
    QuotaBannerModel model{QuotaBannerModel::Services{
        .guard = guard,
        .feed = feed,
        .region = region,
        .texts = texts,
        .clock = clock,
        .reportedPeriods = reported,
        .openStore = [this] { ++storeOpened; },
    }};
};

TEST_F(QuotaBannerTest, ShowsTheNoticeAndReportsEachPeriodOncePerRun) {
    receive(9 * GIB, 10 * GIB);
    EXPECT_EQ(model.kind(), "nearQuota");
    EXPECT_EQ(model.text(), "1 GB of free data left");
    EXPECT_TRUE(model.actionShown());
    // Nothing is reported before a banner is drawn.
    EXPECT_TRUE(world->reports.isEmpty());
    // Placing sends the first report. The rebuild and second placement keep the same period key
    // and add none.
    model.place();
    model.rebuild();
    model.place();  // a rebuilt dashboard
    EXPECT_EQ(world->reportNames(), QStringList{"acct_near_quota_shown"});
    EXPECT_EQ(world->reports[0].second["pct"], 90);

    // A new total is a new period.
    receive(19 * GIB, 20 * GIB);
    // 19 of 20 GiB is 95 percent and again leaves 1 GiB, so the text stays the same while the
    // changed total alone brings the second report.
    EXPECT_EQ(world->reportNames(), (QStringList{"acct_near_quota_shown", "acct_near_quota_shown"}));
    EXPECT_EQ(model.text(), "1 GB of free data left");

    // The button reports its click and opens the store; without purchases it is gone.
    model.pressAction();
    EXPECT_EQ(world->reportNames().last(), "acct_near_quota_click");
    EXPECT_EQ(storeOpened, 1);
    // The model is not rebuilt here: the button follows the region at once, and the row itself
    // stays.
    region.updateFromConfig(Json{{"mobile_monetization", {{"payments_enabled", false}}}});
    EXPECT_FALSE(model.actionShown());
    EXPECT_EQ(model.kind(), "nearQuota");

    // Under the threshold: nothing.
    receive(GIB, 20 * GIB);
    // 1 of 20 GiB is 5 percent, so the row goes and its text with it.
    EXPECT_EQ(model.kind(), "none");
    EXPECT_EQ(model.text(), "");
}

TEST_F(QuotaBannerTest, ASecondBannerOfTheRunReportsNothingAgain) {
    receive(9 * GIB, 10 * GIB);
    model.place();
    ASSERT_EQ(world->reportNames().size(), 1);
    // Shares the first model's set of reported periods, which is what keeps it quiet. No openStore
    // is given because its button is never pressed.
    QuotaBannerModel second{QuotaBannerModel::Services{
        .guard = guard, .feed = feed, .region = region, .texts = texts, .clock = clock, .reportedPeriods = reported}};
    second.place();
    // Only the report is held back; the second banner still shows its row.
    EXPECT_EQ(second.kind(), "nearQuota");
    EXPECT_EQ(world->reportNames().size(), 1);
}

}  // namespace
}  // namespace quota_banner_test
