/*
 * Checks how a guest quota block from the wire is parsed and how the parsed cycle is put into
 * words. Small builders make valid daily and monthly blocks, and each case changes one or two
 * fields, so a different outcome points at those fields. A fault in the cycle itself rejects the
 * whole block, while a fault in its protection or emergency part drops just that part. The text
 * tests parse the same blocks and compare complete lines for a chosen moment and time zone.
 */
#include "account/guest_quota_cycle.h"

#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "support/local_zone.h"
#include "support/qt_printers.h"

namespace {

constexpr qint64 ONE_GIB = 1073741824;
// The month of October 2026 in Moscow time, the only month of the 10 GB first month.
constexpr qint64 OCTOBER_START = 1790802000;
// In seconds, like the other starts. October has 31 days, so this is OCTOBER_START + 31 * 86400 =
// OCTOBER_START + 2678400.
constexpr qint64 NOVEMBER_START = 1793480400;
constexpr qint64 DECEMBER_START = 1796072400;

// By default the period and reset times equal those of monthly(), which the parser requires before
// it keeps the protection. The two parameters are the values that change the wording: the
// first-month minimum and whether the 1 GiB was used.
Json protection(qint64 firstMonthBytes = 5 * ONE_GIB, const char* state = "available") {
    return {{"v", 1},
            {"bytes", ONE_GIB},
            {"threshold_bytes", 314572800},
            {"first_month_min_bytes", firstMonthBytes},
            {"state", state},
            {"next_reset_at", NOVEMBER_START},
            {"period_start", OCTOBER_START},
            {"first_month_min_expires_at", NOVEMBER_START}};
}

// A grant credited one day into October. The campaign name and the recurring flag are separate
// parameters because the parser accepts them only in matching pairs.
Json emergency(const char* campaign = "monthly-emergency-v1", bool recurring = true) {
    return {{"v", 1},
            {"state", "credited"},
            {"campaign_id", campaign},
            {"bytes", ONE_GIB},
            {"recurring", recurring},
            {"expires_at", NOVEMBER_START},
            {"applied_at", OCTOBER_START + 86400},
            {"period_start", OCTOBER_START}};
}

// An active monthly cycle of October 2026 with a 5 GB protection and a monthly grant.
Json monthly() {
    return {{"v", 1},
            {"timezone", "Europe/Moscow"},
            {"mode", "monthly"},
            {"state", "active"},
            {"next_reset_at", NOVEMBER_START},
            {"quota_bytes", 15 * ONE_GIB},
            {"period_start", OCTOBER_START},
            {"protection", protection()},
            {"emergency", emergency()}};
}

// Has no period_start, protection or emergency: a daily cycle parses without them.
Json daily() {
    return {{"v", 1},
            {"timezone", "Europe/Moscow"},
            {"mode", "daily"},
            {"state", "active"},
            {"next_reset_at", NOVEMBER_START},
            {"quota_bytes", 500 * 1048576}};
}

// Takes the block by value, so calls can be nested to change several fields and the builder's
// result is never shared between cases.
Json with(Json block, const char* key, Json value) {
    block[key] = std::move(value);
    return block;
}

TEST(GuestQuotaCycle, RejectsBlocksOutsideTheKnownShapes) {
    // Number types count as well as ranges: 1.0e9 and 10.0 are whole numbers, yet they are refused
    // because they are floating-point. Both limits are passed by exactly one, 4102444801 and
    // 17179869185 (16 GiB plus one byte).
    const Json rejected[] = {
        with(daily(), "timezone", "UTC"),
        with(daily(), "v", 2),
        with(daily(), "mode", "weekly"),
        with(daily(), "state", "paused"),
        with(daily(), "next_reset_at", 4102444801),
        with(daily(), "next_reset_at", 0),
        with(daily(), "next_reset_at", 1.0e9),
        with(daily(), "quota_bytes", 17179869185),
        with(daily(), "quota_bytes", -1),
        with(daily(), "quota_bytes", 10.0),
        with(daily(), "quota_bytes", 0),
        with(monthly(), "quota_bytes", "1"),
        Json::array(),
        Json(),
    };
    for (const Json& block : rejected) {
        EXPECT_EQ(GuestQuotaCycle::parse(block), std::nullopt) << block.dump();
    }
    // The limits themselves are still allowed: 17179869184 is 16 * ONE_GIB, one less than the
    // rejected value above.
    const auto edge = GuestQuotaCycle::parse(with(with(daily(), "next_reset_at", 4102444800), "quota_bytes", 17179869184));
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->quotaBytes, 17179869184);
    // A quota of 0 is refused on an active cycle but accepted on a scheduled one, which has not
    // begun to give out data.
    const auto scheduled = GuestQuotaCycle::parse(with(with(daily(), "state", "scheduled"), "quota_bytes", 0));
    ASSERT_TRUE(scheduled);
    EXPECT_FALSE(scheduled->active());
    EXPECT_TRUE(scheduled->daily());
}

TEST(GuestQuotaCycle, ReadsProtectionOnlyOnAnActiveMonthlyCycle) {
    const auto full = GuestQuotaCycle::parse(monthly());
    ASSERT_TRUE(full);
    EXPECT_EQ(full->protection, (GuestQuotaProtection{false, false, NOVEMBER_START}));
    EXPECT_EQ(full->emergency, (GuestQuotaEmergencyReceipt{OCTOBER_START + 86400, NOVEMBER_START, true}));

    // This block differs from the default in both the minimum and the state, so both flags turn
    // true together while the reset time stays.
    const auto october = GuestQuotaCycle::parse(with(monthly(), "protection", protection(10 * ONE_GIB, "used")));
    ASSERT_TRUE(october);
    EXPECT_EQ(october->protection, (GuestQuotaProtection{true, true, NOVEMBER_START}));

    // Moves the cycle to November. The emergency block is emptied, since its October times no
    // longer fit, and an empty one does not stop the cycle from parsing.
    Json november = with(with(monthly(), "next_reset_at", DECEMBER_START), "period_start", NOVEMBER_START);
    november["emergency"].clear();
    Json tenLater = protection(10 * ONE_GIB);
    tenLater["next_reset_at"] = DECEMBER_START;
    tenLater["period_start"] = NOVEMBER_START;
    // Differs from tenLater in the minimum alone. In November 5 GB is kept and 10 GB is dropped,
    // which shows that the larger minimum is bound to October.
    Json fiveLater = tenLater;
    fiveLater["first_month_min_bytes"] = 5 * ONE_GIB;
    // The flag tells whether the protection survives. Its amounts must match exactly (a threshold
    // one byte higher is enough to lose it), and its times must equal those of the cycle around
    // it.
    const std::pair<Json, bool> cases[] = {
        {with(november, "protection", tenLater), false},
        {with(november, "protection", fiveLater), true},
        {with(monthly(), "protection", with(protection(), "bytes", 2 * ONE_GIB)), false},
        {with(monthly(), "protection", with(protection(), "threshold_bytes", 314572801)), false},
        {with(monthly(), "protection", with(protection(), "first_month_min_bytes", 6 * ONE_GIB)), false},
        {with(monthly(), "protection", with(protection(), "state", "spent")), false},
        {with(monthly(), "protection", with(protection(), "next_reset_at", DECEMBER_START)), false},
        {with(monthly(), "protection", with(protection(), "period_start", OCTOBER_START + 1)), false},
        {with(monthly(), "period_start", 1.0 * OCTOBER_START), false},
        {with(monthly(), "protection", with(protection(10 * ONE_GIB), "first_month_min_expires_at", DECEMBER_START)), false},
        {with(with(monthly(), "mode", "daily"), "protection", protection()), false},
        {with(with(monthly(), "state", "scheduled"), "protection", protection()), false},
    };
    for (const auto& [block, kept] : cases) {
        const auto cycle = GuestQuotaCycle::parse(block);
        // The cycle must parse in every case; a protection that is refused leaves an empty field
        // and nothing else.
        ASSERT_TRUE(cycle) << block.dump();
        EXPECT_EQ(cycle->protection.has_value(), kept) << block.dump();
    }
}

TEST(GuestQuotaCycle, EmergencyGrantFollowsItsCampaign) {
    // monthly-emergency-v1 must be recurring and month-end-emergency-202610 must not be; either
    // name with the other flag is dropped. The flag has to be a real boolean, so 1 does not pass
    // for true. The time of the grant must lie inside the period: one second before October and
    // the very start of November both fail.
    const std::pair<Json, bool> cases[] = {
        {emergency("monthly-emergency-v1", true), true},
        {emergency("month-end-emergency-202610", false), true},
        {emergency("monthly-emergency-v1", false), false},
        {emergency("month-end-emergency-202610", true), false},
        {with(emergency(), "recurring", 1), false},
        {with(emergency(), "campaign_id", "other"), false},
        {with(emergency(), "state", "pending"), false},
        {with(emergency(), "bytes", 2 * ONE_GIB), false},
        {with(emergency(), "expires_at", DECEMBER_START), false},
        {with(emergency(), "applied_at", NOVEMBER_START), false},
        {with(emergency(), "applied_at", OCTOBER_START - 1), false},
        {with(emergency(), "period_start", 0), false},
        {with(emergency(), "v", 1.0), false},
    };
    for (const auto& [grant, kept] : cases) {
        const auto cycle = GuestQuotaCycle::parse(with(monthly(), "emergency", grant));
        ASSERT_TRUE(cycle) << grant.dump();
        EXPECT_EQ(cycle->emergency.has_value(), kept) << grant.dump();
    }
    // The grant is counted in the quota, and a quota of exactly 1 GiB is not enough to keep a 1
    // GiB grant.
    const auto small = GuestQuotaCycle::parse(with(monthly(), "quota_bytes", ONE_GIB));
    ASSERT_TRUE(small);
    EXPECT_FALSE(small->emergency);
    const auto daily1 = GuestQuotaCycle::parse(with(daily(), "emergency", emergency()));
    ASSERT_TRUE(daily1);
    EXPECT_FALSE(daily1->emergency) << "a 500 MB cycle cannot hold a 1 GiB grant";
}

TEST(GuestQuotaTexts, ResetTimeInTheLocalZone) {
    {
        // POSIX zone strings count hours west of UTC, so "3:30" means UTC-03:30. The reset is at
        // 21:00 UTC on 31 October, which gives 17:30 here. Each zone has a block of its own, so it
        // is gone before the next one is made.
        LocalZone zone("XYZ3:30");
        EXPECT_EQ(localQuotaResetTime(NOVEMBER_START), QStringLiteral("2026-10-31 17:30\u00A0(UTC-03:30)"));
    }
    {
        LocalZone zone("UTC0");
        EXPECT_EQ(localQuotaResetTime(NOVEMBER_START), QStringLiteral("2026-10-31 21:00\u00A0(UTC+00:00)"));
    }
    {
        // The negative sign means east of UTC: 21:00 plus 8 hours is 05:00 on the next day, so the
        // date changes too.
        LocalZone zone("XYZ-8");
        EXPECT_EQ(localQuotaResetTime(NOVEMBER_START), QStringLiteral("2026-11-01 05:00\u00A0(UTC+08:00)"));
    }
}

TEST(GuestQuotaTexts, CycleLines) {
    AppLocalizations texts;
    // Worked out with the function tested above, so the expected lines hold in whatever zone the
    // tests run.
    const QString t = localQuotaResetTime(NOVEMBER_START);
    // The block's times are in seconds but the current time is passed in milliseconds. This is 3
    // October, two days into the period.
    const qint64 before = (OCTOBER_START + 2 * 86400) * 1000;
    const QString fiveRule =
        QStringLiteral("First month: at least 5 GB. Once per month, 1 GB is added automatically below 300 MB.");
    // Dereferences the parse result without a check, so it must be given only blocks that parse.
    const auto cycle = [](Json block) { return *GuestQuotaCycle::parse(block); };
    // The protection has to go for the grant to be seen: with both present, the "protection
    // available" case expects the protection's sentence alone.
    Json noProtection = monthly();
    noProtection.erase("protection");
    // Applied on day 5 while the cases look at day 2, so the grant still lies ahead and adds no
    // line.
    Json notYetApplied = with(noProtection, "emergency", with(emergency(), "applied_at", OCTOBER_START + 5 * 86400));
    // The reset moment already counts as past: at NOVEMBER_START * 1000 the one line left asks for
    // a refresh, and a millisecond earlier the normal lines still stand.
    const std::tuple<const char*, GuestQuotaCycle, qint64, QStringList> cases[] = {
        {"daily", cycle(daily()), before, {QStringLiteral("500 MB daily"), QStringLiteral("Restores: ") + t}},
        {"at the reset", cycle(daily()), NOVEMBER_START * 1000, {QStringLiteral("Refresh to check the renewed allowance.")}},
        {"just before the reset", cycle(daily()), NOVEMBER_START * 1000 - 1,
         {QStringLiteral("500 MB daily"), QStringLiteral("Restores: ") + t}},
        {"scheduled monthly", cycle(with(monthly(), "state", "scheduled")), before,
         {QStringLiteral("15 GB monthly \u00B7 first month prorated"), QStringLiteral("Starts: ") + t}},
        {"recurring grant", cycle(noProtection), before,
         {QStringLiteral("15 GB monthly \u00B7 first month prorated"), QStringLiteral("Restores: ") + t,
          fiveRule + QStringLiteral(" Used this period; available again after reset.")}},
        {"one-time grant", cycle(with(noProtection, "emergency", emergency("month-end-emergency-202610", false))), before,
         {QStringLiteral("15 GB monthly \u00B7 first month prorated"), QStringLiteral("Restores: ") + t,
          QStringLiteral("1 GB of emergency data has been added to this period's total. This is a one-time award, not a "
                         "monthly benefit.")}},
        {"grant not yet applied", cycle(notYetApplied), before,
         {QStringLiteral("15 GB monthly \u00B7 first month prorated"), QStringLiteral("Restores: ") + t}},
        {"protection available", cycle(monthly()), before,
         {QStringLiteral("15 GB monthly \u00B7 first month prorated"), QStringLiteral("Restores: ") + t,
          fiveRule + QStringLiteral(" Not used this period.")}},
        {"ten-gigabyte protection", cycle(with(monthly(), "protection", protection(10 * ONE_GIB, "used"))), before,
         {QStringLiteral("15 GB monthly \u00B7 first month prorated"), QStringLiteral("Restores: ") + t,
          QStringLiteral("First month: at least 10 GB. Once per month, 1 GB is added automatically below 300 MB. Used this "
                         "period; available again after reset.\nThe 10 GB first-month minimum is October-only; new users "
                         "in November return to 5 GB.")}},
    };
    for (const auto& [name, c, now, lines] : cases) {
        EXPECT_EQ(quotaCycleLines(texts, c, now), lines) << name;
    }
}

TEST(GuestQuotaTexts, AwardSummary) {
    AppLocalizations texts;
    const QString t = localQuotaResetTime(NOVEMBER_START);
    Json noProtection = monthly();
    noProtection.erase("protection");
    const auto recurring = *GuestQuotaCycle::parse(noProtection);
    // 3/2 of a GiB reads as 1.5 GB, so the texts write GB for units of 1024. Below one GiB the
    // amount is given in MB, as the next cases show.
    EXPECT_EQ(quotaAwardSummary(texts, recurring, *recurring.emergency, ONE_GIB * 3 / 2),
              QStringLiteral("Data remaining: 1.5 GB\nOnce monthly; used this period. Renews ") + t);
    const auto oneTime = *GuestQuotaCycle::parse(with(noProtection, "emergency", emergency("month-end-emergency-202610", false)));
    EXPECT_EQ(quotaAwardSummary(texts, oneTime, *oneTime.emergency, 300 * 1048576),
              QStringLiteral("Data remaining: 300 MB\nOne-time award, included in total. Until ") + t);
    // Pairs a used protection with a one-time grant. The summary takes the monthly wording, so the
    // protection decides over the grant that is passed in.
    const auto usedProtection =
        *GuestQuotaCycle::parse(with(with(monthly(), "protection", protection(5 * ONE_GIB, "used")), "emergency",
                                     emergency("month-end-emergency-202610", false)));
    EXPECT_EQ(quotaAwardSummary(texts, usedProtection, *usedProtection.emergency, 0),
              QStringLiteral("Data remaining: 0 MB\nOnce monthly; used this period. Renews ") + t);
}

}  // namespace
