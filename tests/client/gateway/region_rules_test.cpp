/*
 * Checks the rules that turn replies and system settings into region decisions, signals, messages
 * and a payment permission. Verdict blocks are read into a RegionAccessDecision, whose freshness
 * then decides whether a cached reply or a stored decision may still be used. Most rules are
 * tables of input and expected value; the store and the payment region run on a manual clock, so
 * their time limits are met to the millisecond. Times come in two units: checks in milliseconds,
 * grant ends in seconds.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "gateway/gw_log.h"
#include "gateway/payment_region.h"
#include "gateway/region_access.h"
#include "gateway/region_signals.h"
#include "storage/preferences.h"
#include "support/harness.h"
#include "support/qt_printers.h"
#include "support/temp_stores.h"

namespace region_rules_test {

// Reads literals as UTF-8, since the messages below hold Chinese, Russian and Persian text that
// Latin-1 would garble.
QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// A verdict alone makes a block that is accepted, so a case shows the effect of the fields it
// adds. The keys of extra replace those already there, and extra has to be an object for update().
Json allowBlock(Json extra = Json::object()) {
    Json block{{"verdict", "allow"}};
    block.update(extra);
    return block;
}

// Faults are treated in two ways. An unknown verdict, a region grant without a positive end or
// evidence that is no list refuses the whole block. A bad country, source, risk level or recheck
// time is replaced by a default, and the rest of the block stands.
TEST(RegionDecisionTest, ReadingFollowsTheBlocksRules) {
    struct Case {
        const char* name;
        Json block;
        std::function<void(const RegionAccessDecision&)> check;  // none: refused
    };
    // The recheck time is held within 1 and 86400 seconds: 0 becomes 1 and 999999 becomes 86400.
    // Text with a number is read, "120" as 120, other text gives the default 300, and 2.9 is cut
    // to 2. A country needs two letters and is raised to upper case. A policy version of 70
    // characters is cut to 64.
    const Case cases[] = {
        {"verdict maybe", Json{{"verdict", "maybe"}}, nullptr},
        {"no object", Json::array({"allow"}), nullptr},
        {"recheck 0", allowBlock({{"recheck_after_s", 0}}), [](auto& d) { EXPECT_EQ(d.recheckAfterS, 1); }},
        {"recheck 999999", allowBlock({{"recheck_after_s", 999999}}), [](auto& d) { EXPECT_EQ(d.recheckAfterS, 86400); }},
        {"recheck text", allowBlock({{"recheck_after_s", "120"}}), [](auto& d) { EXPECT_EQ(d.recheckAfterS, 120); }},
        {"recheck x", allowBlock({{"recheck_after_s", "x"}}), [](auto& d) { EXPECT_EQ(d.recheckAfterS, 300); }},
        {"recheck 2.9", allowBlock({{"recheck_after_s", 2.9}}), [](auto& d) { EXPECT_EQ(d.recheckAfterS, 2); }},
        {"country us", allowBlock({{"observed_country", "us"}}), [](auto& d) { EXPECT_EQ(d.observedCountry, text("US")); }},
        {"country USA", allowBlock({{"observed_country", "USA"}}), [](auto& d) { EXPECT_EQ(d.observedCountry, text("")); }},
        {"grant without end", allowBlock({{"source", "region_grant"}}), nullptr},
        {"grant ending 0", allowBlock({{"source", "region_grant"}, {"grant", {{"expires_at", 0}}}}), nullptr},
        {"grant", allowBlock({{"source", "region_grant"}, {"grant", {{"expires_at", "1800000000"}}}}),
         [](auto& d) {
             // The grant's end was sent as text and is compared as a number here.
             EXPECT_EQ(d.source, text("region_grant"));
             EXPECT_EQ(d.expiresAt, 1800000000);
         }},
        {"other source", allowBlock({{"source", "carrier"}}), [](auto& d) { EXPECT_EQ(d.source, text("unknown")); }},
        {"risk extreme", allowBlock({{"risk_level", "extreme"}}), [](auto& d) { EXPECT_EQ(d.riskLevel, text("low")); }},
        {"risk high", allowBlock({{"risk_level", "high"}}), [](auto& d) { EXPECT_EQ(d.riskLevel, text("high")); }},
        {"evidence no list", allowBlock({{"evidence", "ip"}}), nullptr},
        {"policy cut", allowBlock({{"policy_version", std::string(70, 'p')}}),
         [](auto& d) { EXPECT_EQ(d.policyVersion, QString(64, u'p')); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto read = RegionAccessDecision::tryParse(c.block);
        EXPECT_EQ(read.has_value(), c.check != nullptr);
        // Both are asked for, so a row with the wrong outcome is reported above without calling an
        // empty check or reading a missing decision.
        if (read && c.check) {
            c.check(*read);
        }
    }

    // Evidence: long items go, then twenty are kept; other kinds as their JSON text.
    Json evidence = Json::array({std::string(129, 'e'), 7});
    for (int i = 0; i < 25; ++i) {
        evidence.push_back("item" + std::to_string(i));
    }
    const auto read = RegionAccessDecision::tryParse(allowBlock({{"evidence", evidence}}));
    ASSERT_TRUE(read);
    // Of 27 items the one with 129 characters goes first, then "7" and item0 to item18 make
    // twenty. Were the list cut before dropping, the long item would use up a place and item17
    // would be last.
    ASSERT_EQ(read->evidence.size(), 20);
    EXPECT_EQ(read->evidence.first(), text("7"));
    EXPECT_EQ(read->evidence.last(), text("item18"));
}

TEST(RegionDecisionTest, ItsJsonKeepsTheBlocksOrderAndShowsAGrantOnlyWhenThereIsOne) {
    RegionAccessDecision decision;
    decision.verdict = text("deny");
    decision.evidence = {text("ip")};
    decision.checkedAtMs = 5;
    // Compared as text because the key order matters. The fields not set above show their
    // defaults, among them a recheck after 300 seconds, and there is no grant key without an end.
    EXPECT_EQ(decision.toJson().dump(),
              R"({"verdict":"deny","observed_country":"","source":"unknown","risk_level":"low","evidence":["ip"],)"
              R"("policy_version":"","checked_at_ms":5,"recheck_after_s":300})");
    decision.expiresAt = 9;
    EXPECT_EQ(decision.toJson()["grant"], (Json{{"expires_at", 9}}));
    // The source is still "unknown" here, so a grant's end is read back for other sources than
    // region_grant too.
    EXPECT_EQ(RegionAccessDecision::tryParse(decision.toJson()), decision);
}

TEST(RegionDecisionTest, ACachedReplyIsValidWhileItsDecisionIsFresh) {
    const qint64 now = 1'000'000;
    const auto block = [&](Json extra) { return Json{{"region_access", allowBlock(extra)}}; };
    // A reply without a region block has nothing to go stale and stays valid, but an unreadable
    // block makes it invalid. With a recheck after 10 s, an age of 9'999 ms is fresh and 10'000 ms
    // is not. A check at 0 or in the future does not count. A grant is compared in seconds: now is
    // 1000, so an end of 1001 holds and 1000 has passed.
    const std::pair<Json, bool> cases[] = {
        {Json{{"guest_mode", true}}, true},
        {Json(nullptr), true},
        {Json{{"region_access", {{"verdict", "maybe"}}}}, false},
        {block({{"checked_at_ms", 0}}), false},
        {block({{"checked_at_ms", now + 1}}), false},
        {block({{"checked_at_ms", now - 9'999}, {"recheck_after_s", 10}}), true},
        {block({{"checked_at_ms", now - 10'000}, {"recheck_after_s", 10}}), false},
        {block({{"checked_at_ms", now}, {"grant", {{"expires_at", now / 1000 + 1}}}}), true},
        {block({{"checked_at_ms", now}, {"grant", {{"expires_at", now / 1000}}}}), false},
    };
    for (const auto& [data, valid] : cases) {
        EXPECT_EQ(RegionAccessDecision::configCacheValid(data, now), valid) << data.dump();
    }
}

TEST(RegionStoreTest, ADecisionIsReadOnlyForItsEpochWhileFresh) {
    TempStores temp;
    temp.prefs.open();
    ManualClock clock;
    GwLog log;
    RegionAccessStore store(temp.prefs, clock, log);
    const qint64 now = clock.nowMs();
    // True when the decision can be read back under its epoch right after saving; it does not tell
    // whether save() or load() turned it down.
    const auto saved = [&](RegionAccessDecision d) {
        runTask(store.save(text("epoch-a"), d));
        return runTask(store.load(text("epoch-a")))->has_value();
    };
    RegionAccessDecision fresh;
    fresh.verdict = text("allow");
    fresh.checkedAtMs = now;
    runTask(store.save(text("epoch-a"), fresh));
    // Epoch and decision share one preferences value, so they cannot come from different saves.
    EXPECT_EQ(Json::parse(temp.prefs.getString(text(RegionAccessStore::KEY))->toStdString()),
              (Json{{"network_epoch", "epoch-a"}, {"decision", fresh.toJson()}}));
    EXPECT_EQ(*runTask(store.load(text("epoch-a"))), fresh);
    EXPECT_FALSE(*runTask(store.load(text("epoch-b"))));

    RegionAccessDecision unchecked = fresh;
    unchecked.checkedAtMs = 0;
    RegionAccessDecision old = fresh;
    // The recheck time is the default 300 s, so an age of 301 s is stale, while 299 s further down
    // is still fresh.
    old.checkedAtMs = now - 301'000;
    RegionAccessDecision ended = fresh;
    ended.expiresAt = now / 1000;
    RegionAccessDecision future = fresh;
    future.checkedAtMs = now + 1;
    for (const auto& d : {unchecked, old, ended, future}) {
        EXPECT_FALSE(saved(d)) << d.toJson().dump();
    }
    old.checkedAtMs = now - 299'000;
    EXPECT_TRUE(saved(old));
    // A damaged value reads as no decision and raises nothing.
    temp.prefs.setString(text(RegionAccessStore::KEY), text("not json"));
    EXPECT_FALSE(*runTask(store.load(text("epoch-a"))));
}

TEST(RegionSignalRulesTest, LanguagesRegionAndNetworkType) {
    // The locale is added after the languages as it is spelled, so en_US stays beside en-US. Empty
    // and repeated entries are dropped, the first of a kind keeping its place.
    EXPECT_EQ(region_signal_rules::systemLanguages({text("zh-CN"), text("en-US")}, text("en_US")),
              (QStringList{text("zh-CN"), text("en-US"), text("en_US")}));
    EXPECT_EQ(region_signal_rules::systemLanguages({text("a"), text(""), text("b"), text("a")}, text("b")),
              (QStringList{text("a"), text("b")}));
    QStringList ten;
    for (int i = 0; i < 10; ++i) {
        ten << QStringLiteral("l%1").arg(i);
    }
    // The list stops at eight, so with ten languages the locale is not reached.
    EXPECT_EQ(region_signal_rules::systemLanguages(ten, text("x")), ten.mid(0, 8));

    // Dash and underscore both separate the parts, and a script such as Hant is passed over. The
    // region has two letters and is given in upper case; DEU has three and counts as none.
    const std::pair<const char*, const char*> regions[] = {
        {"en-US", "US"}, {"zh-Hant-TW", "TW"}, {"en_us", "US"}, {"en", ""}, {"", ""}, {"sr_Latn_RS", "RS"}, {"de-DEU", ""},
    };
    for (const auto& [locale, region] : regions) {
        EXPECT_EQ(region_signal_rules::systemRegion(text(locale)), text(region)) << locale;
    }
    for (const char* known : {"wifi", "cellular", "ethernet"}) {
        EXPECT_EQ(region_signal_rules::networkTypeOf(text(known)), text(known));
    }
    EXPECT_EQ(region_signal_rules::networkTypeOf(text("mobile")), text("unknown"));
}

TEST(RegionMessageTest, TheLocalePicksTheText) {
    const struct {
        qint64 code;
        const char* locale;
        QString expected;
    } cases[] = {
        {45101, "zh-Hant-HK", text("目前地區暫不提供服務。")},
        {45101, "zh_CN", text("当前地区暂不提供服务。")},
        {45101, "pt_BR", text("Service is unavailable in your region.")},
        {45102, "en", text("Temporary access is being prepared. Please try again shortly.")},
        {45102, "ru-RU", text("Временный доступ подготавливается. Повторите попытку чуть позже.")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(regionSubscriptionMessage(c.code, text(c.locale)), c.expected) << c.locale;
    }
    const QString persian = regionSubscriptionMessage(45102, text("fa_IR"));
    // The word is joined by a zero-width non-joiner, U+200C. It cannot be seen in source text, so
    // it is spelled out as a code point here.
    EXPECT_TRUE(persian.contains(text("آماده") + QChar(0x200C) + text("سازی"))) << persian.toStdString();
}

TEST(PaymentRegionTest, TheRepliesBlocksDecide) {
    // A payments_enabled under mobile_monetization wins over the policy, as the first row shows
    // with false against true. A policy of v 1 allows payments by itself, but not when it is
    // active without further fields. A policy of v 2 is passed over, so the other block decides.
    // With no block that decides, the answer is none rather than false.
    const std::pair<Json, std::optional<bool>> cases[] = {
        {Json{{"mobile_monetization", {{"payments_enabled", false}}}, {"regional_policy", {{"v", 1}, {"payments_enabled", true}}}},
         false},
        {Json{{"regional_policy", {{"v", 1}}}}, true},
        {Json{{"regional_policy", {{"v", 1}, {"active", true}}}}, false},
        {Json{{"regional_policy", {{"v", 1}, {"payment_region_enforced", false}, {"payments_enabled", true}}}}, true},
        {Json{{"regional_policy", {{"v", 2}}}, {"mobile_monetization", {{"payments_enabled", true}}}}, true},
        {Json{{"regional_policy", {{"v", 2}}}, {"mobile_monetization", Json::object()}}, std::nullopt},
        {Json{{"guest_mode", true}}, std::nullopt},
        {Json::array(), std::nullopt},
    };
    for (const auto& [data, expected] : cases) {
        EXPECT_EQ(paymentAllowedByConfig(data), expected) << data.dump();
    }
}

TEST(PaymentRegionTest, ValueTimeStalenessAndNotices) {
    ManualClock clock;
    PaymentRegion region(clock);
    int notices = 0;
    // A connection to a plain lambda is called directly within the emit, so the count is right at
    // once, without an event loop.
    QObject::connect(&region, &PaymentRegion::allowedChanged, [&] { ++notices; });
    EXPECT_EQ(region.allowed(), std::nullopt);
    EXPECT_TRUE(region.stale());

    const Json allows{{"regional_policy", {{"v", 1}}}};
    region.updateFromConfig(allows);
    EXPECT_EQ(region.allowed(), true);
    EXPECT_EQ(notices, 1);
    // Kept as the base for the later checks: a renewal after 9 + 1 minutes must read first +
    // 600'000 ms.
    const qint64 first = *region.updatedAtMs();
    clock.advance(std::chrono::minutes(9));
    EXPECT_FALSE(region.stale());
    // Ten minutes is the limit, and reaching it exactly is already stale.
    clock.advance(std::chrono::minutes(1));
    EXPECT_TRUE(region.stale());

    // The same value renews the time without a notice; an undecided reply keeps both.
    region.updateFromConfig(allows);
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(*region.updatedAtMs(), first + 600'000);
    region.updateFromConfig(Json{{"mobile_monetization", Json::object()}});
    EXPECT_EQ(region.allowed(), true);
    EXPECT_EQ(*region.updatedAtMs(), first + 600'000);

    // Now lies one second before the last update. A negative age would pass a plain comparison
    // with ten minutes, so a clock set back has to count as stale on its own.
    clock.setWall(clock.now() - std::chrono::seconds(1));
    EXPECT_TRUE(region.stale());

    // Going from true to no value is a change and gives the second notice. The reset after it
    // changes nothing and stays silent.
    region.reset();
    EXPECT_EQ(region.allowed(), std::nullopt);
    EXPECT_FALSE(region.updatedAtMs());
    EXPECT_EQ(notices, 2);
    region.reset();
    EXPECT_EQ(notices, 2);
}

}  // namespace region_rules_test
