/*
 * Checks the stored records for profiles, rule links and scripts, together with the helpers that
 * name and look them up. The JSON tests fix the key names, their order, the units and the
 * defaults, and read written text back to an equal record, since a change there would make data
 * already saved unreadable or different. The label tests run ProfilesExt::copyAndAddProfile, which
 * returns a new list and the profile as stored, with a number added to its label when another
 * profile already shows the same one.
 */
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/snowflake.h"
#include "models/profile.h"
#include "models/profile_rule_link.h"
#include "models/profiles_ext.h"
#include "models/script.h"

namespace {

Profile readProfile(const std::string& text) { return record::fromJsonText<Profile>(text); }

TEST(ProfileRecord, WritesThirteenKeysInOrderWithNulls) {
    ManualClock clock;
    Snowflake ids(clock);
    const Profile fresh = Profile::normal(ids, QStringLiteral("Work"));
    EXPECT_EQ(fresh.autoUpdateDuration, std::chrono::days{1});
    EXPECT_TRUE(fresh.autoUpdate);
    EXPECT_EQ(fresh.overwriteType, OverwriteType::standard);
    EXPECT_TRUE(fresh.url.isEmpty());
    // The test never advances the manual clock between the two calls, so the identifiers have to
    // differ without any help from the time.
    EXPECT_NE(Profile::normal(ids).id, fresh.id);

    const Json j = record::toJson(fresh);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) {
        keys.push_back(it.key());
    }
    // The keys are compared as a sequence, so adding, renaming or moving a field fails here. The
    // order is not alphabetical, so Json has to keep insertion order.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "label", "currentGroupName", "url", "lastUpdateDate", "autoUpdateDuration",
                                              "subscriptionInfo", "autoUpdate", "selectedMap", "unfoldSet", "overwriteType", "scriptId",
                                              "order"}));
    EXPECT_TRUE(j["currentGroupName"].is_null() && j["lastUpdateDate"].is_null() && j["subscriptionInfo"].is_null());
    // The duration is stored in microseconds: 24 * 3600 * 1,000,000 = 86,400,000,000, which does
    // not fit in 32 bits.
    EXPECT_EQ(j["autoUpdateDuration"], 86400000000LL);
    EXPECT_EQ(j["overwriteType"], "standard");
    EXPECT_EQ(readProfile(j.dump()), fresh);
}

TEST(ProfileRecord, ReadsByTheRecordRules) {
    // One text exercises the lenient side of reading: fractions are cut to integers (7.9 to 7, 1.5
    // to 1), a null autoUpdate falls back to true, the repeated "a" is dropped with the first
    // order kept, absent subscription numbers become 0, and the unknown key is ignored.
    const Profile day = readProfile(R"({"id": 7.9, "autoUpdateDuration": 86400000000, "autoUpdate": null,
                                  "unfoldSet": ["a", "b", "a"], "subscriptionInfo": {"upload": 1.5}, "overwriteType": "script",
                                  "lastUpdateDate": "2025-03-04T05:06:07.089Z", "unknown": [1]})");
    EXPECT_EQ(day.id, 7);
    EXPECT_EQ(day.autoUpdateDuration, std::chrono::days{1});
    EXPECT_TRUE(day.autoUpdate);
    EXPECT_EQ(day.unfoldSet, (OrderedSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
    EXPECT_EQ(day.subscriptionInfo, (SubscriptionInfo{1, 0, 0, 0}));
    EXPECT_EQ(day.overwriteType, OverwriteType::script);
    EXPECT_EQ(day.lastUpdateDate, WallTime{std::chrono::seconds{1741064767}} + Millis{89});

    // 9007199254740993 is 2^53 + 1, the first whole number a double cannot hold. Any detour
    // through floating point would turn it into ...992 and point at another profile.
    const Profile big = readProfile(R"({"id": 9007199254740993, "autoUpdateDuration": 1})");
    EXPECT_EQ(big.id, 9007199254740993LL);
    EXPECT_NE(record::toJson(big).dump().find("9007199254740993"), std::string::npos);
    EXPECT_EQ(readProfile(record::toJson(big).dump()), big);

    // The strict side, in order: no id, no duration, an id given as text, an unknown overwrite
    // type, and a label that is a number. These are rejected rather than replaced by a default.
    for (const char* bad : {R"({"autoUpdateDuration": 1})", R"({"id": 1})", R"({"id": "1", "autoUpdateDuration": 1})",
                            R"({"id": 1, "autoUpdateDuration": 1, "overwriteType": "bogus"})",
                            R"({"id": 1, "autoUpdateDuration": 1, "label": 5})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(readProfile(bad), RecordError);
    }
}

TEST(ProfileRecord, NamesAndLabels) {
    Profile p;
    p.id = 42;
    EXPECT_EQ(ProfileExtension::fileName(p), QStringLiteral("42.yaml"));
    EXPECT_EQ(ProfileExtension::updatingKey(p), QStringLiteral("profile_42"));
    EXPECT_EQ(ProfileExtension::realLabel(p), QStringLiteral("42"));
    // A label of blanks alone counts as no label, so the identifier is shown; other labels are
    // shown trimmed.
    p.label = QStringLiteral("   ");
    EXPECT_EQ(ProfileExtension::realLabel(p), QStringLiteral("42"));
    p.label = QStringLiteral(" Work ");
    EXPECT_EQ(ProfileExtension::realLabel(p), QStringLiteral("Work"));
}

Profile labelled(qint64 id, const char* label) {
    Profile p;
    p.id = id;
    p.label = QString::fromUtf8(label);
    return p;
}

TEST(ProfileLabels, AddedProfilesGetUniqueLabels) {
    struct Case {
        std::vector<Profile> list;
        Profile added;
        QString expected;
    };
    // Labels clash by what is shown, so " Work " clashes with "Work" and becomes "Work(1)", yet it
    // keeps its blanks when nothing clashes. An existing number is counted up, "Work(9)" to
    // "Work(10)", and numbers already taken are skipped. A profile does not clash with its own
    // entry of the same id. An empty label stands for the id: profile 2 clashes with a profile
    // labelled "2" and becomes "2(1)", but stays empty otherwise.
    const std::vector<Case> cases = {
        {{labelled(1, "Work")}, labelled(2, "Work"), QStringLiteral("Work(1)")},
        {{labelled(1, "Work"), labelled(3, "Work(1)")}, labelled(2, "Work"), QStringLiteral("Work(2)")},
        {{labelled(1, "Work(9)")}, labelled(2, "Work(9)"), QStringLiteral("Work(10)")},
        {{labelled(1, "Work")}, labelled(2, " Work "), QStringLiteral("Work(1)")},
        {{labelled(1, "Home")}, labelled(2, " Work "), QStringLiteral(" Work ")},
        {{labelled(1, "Work")}, labelled(1, "Work"), QStringLiteral("Work")},
        {{labelled(1, "x")}, labelled(2, ""), QString()},
        {{labelled(1, "2")}, labelled(2, ""), QStringLiteral("2(1)")},
        {{labelled(1, "2"), labelled(3, "2(1)")}, labelled(2, "  "), QStringLiteral("2(2)")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.added.label.toStdString() + " -> " + c.expected.toStdString());
        const auto [list, stored] = ProfilesExt::copyAndAddProfile(c.list, c.added);
        EXPECT_EQ(stored.label, c.expected);
        // The returned profile and the one in the list must agree, or a caller would go on working
        // with a label that was not stored.
        EXPECT_EQ(ProfilesExt::getProfile(list, c.added.id), stored);
    }
}

TEST(ProfileLabels, AnExistingIdIsReplacedInPlace) {
    const std::vector<Profile> list{labelled(1, "A"), labelled(2, "B"), labelled(3, "C")};
    // Profile 2 takes the label of profile 1, so it is numbered, and it stays at index 1 instead
    // of moving to the end.
    const auto [replaced, stored] = ProfilesExt::copyAndAddProfile(list, labelled(2, "A"));
    EXPECT_EQ(stored.label, QStringLiteral("A(1)"));
    ASSERT_EQ(replaced.size(), 3u);
    EXPECT_EQ(replaced[1], stored);
    EXPECT_EQ(list[1].label, QStringLiteral("B"));  // the given list stays as it was
    const auto [appended, added] = ProfilesExt::copyAndAddProfile(list, labelled(4, "D"));
    EXPECT_EQ(appended.back(), added);
    EXPECT_EQ(ProfilesExt::getProfile(list, std::nullopt), std::nullopt);
    EXPECT_EQ(ProfilesExt::getProfile(list, 9), std::nullopt);
}

TEST(RuleLinkRecord, KeysAndJson) {
    // The key joins the parts that are present with underscores, in the order profile, rule,
    // scene. The order field is left out, so moving a rule does not change its key.
    EXPECT_EQ(ProfileRuleLinkExt::key({7, 42, RuleScene::added, std::nullopt}), QStringLiteral("7_42_added"));
    EXPECT_EQ(ProfileRuleLinkExt::key({7, 42, RuleScene::disabled, QStringLiteral("a0")}), QStringLiteral("7_42_disabled"));
    EXPECT_EQ(ProfileRuleLinkExt::key({7, 42, std::nullopt, std::nullopt}), QStringLiteral("7_42"));
    EXPECT_EQ(ProfileRuleLinkExt::key({std::nullopt, 42, std::nullopt, std::nullopt}), QStringLiteral("42"));

    const ProfileRuleLink link{9007199254740993LL, 42, RuleScene::custom, QStringLiteral("a0")};
    const Json j = record::toJson(link);
    EXPECT_EQ(j.dump(), R"({"profileId":9007199254740993,"ruleId":42,"scene":"custom","order":"a0"})");
    EXPECT_EQ(record::fromJson<ProfileRuleLink>(j), link);
    EXPECT_EQ(record::textOf(ProfileRuleLink{std::nullopt, 1, std::nullopt, std::nullopt}),
              QStringLiteral("ProfileRuleLink(profileId: null, ruleId: 1, scene: null, order: null)"));
    EXPECT_THROW(record::fromJsonText<ProfileRuleLink>(R"({"ruleId": 1, "scene": "other"})"), RecordError);
}

TEST(ScriptRecord, LookupAndJson) {
    const std::vector<Script> scripts{{1, QStringLiteral("a"), WallTime{}}, {2, QStringLiteral("b"), WallTime{}}};
    EXPECT_EQ(ScriptsExt::get(scripts, std::nullopt), std::nullopt);
    EXPECT_EQ(ScriptsExt::get(scripts, 2), scripts[1]);
    EXPECT_EQ(ScriptsExt::get(scripts, 3), std::nullopt);
    EXPECT_EQ(ScriptExt::fileName(scripts[0]), QStringLiteral("1.js"));
    const Script s{5, QStringLiteral("s"), WallTime{std::chrono::seconds{1741064767}}};
    // The time is written with three decimals and no zone suffix, and reading it back has to give
    // the same instant.
    EXPECT_EQ(record::toJson(s).dump(), R"({"id":5,"label":"s","lastUpdateTime":"2025-03-04T05:06:07.000"})");
    EXPECT_EQ(record::fromJson<Script>(record::toJson(s)), s);
}

}  // namespace
