#include "models/delay.h"
#include "models/external_provider.h"
#include "models/group.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

Group readGroup(const char* text) { return record::fromJson<Group>(Json::parse(text)); }

TEST(Group, ReadsTheRunTimeForm) {
    const Group bare = readGroup(R"({"name": "G", "type": "URLTest"})");
    EXPECT_EQ(bare.icon, QString());
    EXPECT_TRUE(bare.all.empty());
    EXPECT_FALSE(bare.now);
    const Group full = readGroup(
        R"({"name": "G", "type": "Selector", "now": "A", "hidden": false, "testUrl": "https://probe.test/t", "icon": "i",
            "all": [{"name": "A", "type": "Shadowsocks"}, {"name": "Auto", "type": "URLTest", "now": "A"}]})");
    ASSERT_EQ(full.all.size(), 2u);
    EXPECT_EQ(full.all[1].now, QStringLiteral("A"));
    EXPECT_EQ(record::fromJson<Group>(record::toJson(full)), full);
    EXPECT_EQ(record::toJson(bare)["type"], "URLTest");
    for (const char* bad : {R"({"name": "G", "type": "Direct"})", R"({"name": "G", "type": "url-test"})", R"({"type": "Selector"})",
                            R"({"name": "G", "type": "Selector", "all": ["A"]})", R"({"name": "G", "type": "Selector", "all": [{"name": "A"}]})"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(readGroup(bad), RecordError);
    }
}

TEST(Group, CurrentSelectedName) {
    struct Case {
        GroupType type;
        std::optional<QString> now;
        QString stored;
        QString shown;
    };
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    const std::vector<Case> cases = {
        {GroupType::Selector, b, a, a},
        {GroupType::Selector, b, QString(), b},
        {GroupType::Selector, std::nullopt, QString(), QString()},
        {GroupType::URLTest, b, a, b},
        {GroupType::URLTest, QString(), a, a},
        {GroupType::URLTest, std::nullopt, a, a},
        {GroupType::Fallback, b, a, b},
        {GroupType::LoadBalance, b, a, a},
    };
    for (const auto& c : cases) {
        Group group{.type = c.type, .now = c.now, .name = QStringLiteral("G")};
        SCOPED_TRACE(record::textOf(group).toStdString() + " stored " + c.stored.toStdString());
        EXPECT_EQ(GroupExt::getCurrentSelectedName(group, c.stored), c.shown);
    }
}

TEST(Group, GetGroupFindsTheFirstOfExactlyThatName) {
    const std::vector<Group> groups = {{.name = QStringLiteral("a")}, {.icon = QStringLiteral("1"), .name = QStringLiteral("b")},
                                       {.icon = QStringLiteral("2"), .name = QStringLiteral("b")}};
    ASSERT_TRUE(GroupsExt::getGroup(groups, QStringLiteral("b")));
    EXPECT_EQ(GroupsExt::getGroup(groups, QStringLiteral("b"))->icon, QStringLiteral("1"));
    EXPECT_FALSE(GroupsExt::getGroup(groups, QStringLiteral("B")));
}

TEST(DelayState, SortsMeasuredThenUnknownThenFailed) {
    std::vector<DelayState> states;
    for (const qint64 delay : {120, 0, -1, 80, 0, -5}) {
        states.push_back({delay, false});
    }
    std::ranges::stable_sort(states, [](const auto& x, const auto& y) { return DelayStateExt::compareTo(x, y) < 0; });
    std::vector<qint64> delays;
    std::ranges::transform(states, std::back_inserter(delays), &DelayState::delay);
    EXPECT_EQ(delays, (std::vector<qint64>{80, 120, 0, 0, -5, -1}));

    EXPECT_LT(DelayStateExt::compareTo({100, true}, {100, false}), 0);
    EXPECT_GT(DelayStateExt::compareTo({100, false}, {100, true}), 0);
    EXPECT_EQ(DelayStateExt::compareTo({100, true}, {100, true}), 0);
    EXPECT_LT(DelayStateExt::compareTo({5000, false}, {0, true}), 0);
}

TEST(Delay, ReadsAndWritesAbsentValuesAsNull) {
    const Delay delay = record::fromJsonText<Delay>(R"({"name": "HK-1", "url": "https://probe.test/t", "value": 123.7})");
    EXPECT_EQ(delay.value, 123);
    const Json j = record::toJson(delay);
    EXPECT_TRUE(j["phase"].is_null());
    EXPECT_TRUE(j["err"].is_null());
    EXPECT_THROW(record::fromJsonText<Delay>(R"({"name": "HK-1"})"), RecordError);
}

TEST(ExternalProvider, SubscriptionFiguresComeCapitalisedAndGoLowerCase) {
    const auto provider = record::fromJsonText<ExternalProvider>(
        R"({"name": "A", "type": "Proxy", "count": 3.5, "vehicle-type": "HTTP", "update-at": "2025-03-04T05:06:07.5Z",
            "subscription-info": {"Upload": 1.9, "Total": null}})");
    ASSERT_TRUE(provider.subscriptionInfo);
    EXPECT_EQ(*provider.subscriptionInfo, (SubscriptionInfo{1, 0, 0, 0}));
    EXPECT_EQ(provider.count, 3);
    EXPECT_EQ(provider.updateAt, WallTime{std::chrono::seconds{1741064767}} + Micros{500000});
    const Json j = record::toJson(provider);
    EXPECT_EQ(j["subscription-info"].dump(), R"({"upload":1,"download":0,"total":0,"expire":0})");
    EXPECT_TRUE(j["path"].is_null());

    const auto bare = record::fromJsonText<ExternalProvider>(
        R"({"name": "A", "type": "Rule", "count": 0, "vehicle-type": "File", "update-at": "2025-03-04T05:06:07Z"})");
    EXPECT_FALSE(bare.subscriptionInfo);
    EXPECT_THROW(record::fromJsonText<ExternalProvider>(
                     R"({"name": "A", "type": "Rule", "count": 0, "vehicle-type": "File", "update-at": "yesterday"})"),
                 RecordError);
    EXPECT_THROW(record::fromJsonText<ExternalProvider>(
                     R"({"name": "A", "type": "Rule", "count": 0, "vehicle-type": "File", "update-at": "2025-03-04T05:06:07Z",
                         "subscription-info": {"Upload": "1"}})"),
                 RecordError);
    EXPECT_EQ(ExternalProviderExt::updatingKey(provider), QStringLiteral("provider_A"));
}

TEST(SubscriptionInfo, LowerCaseFormWithMissingKeysZero) {
    EXPECT_EQ(record::fromJsonText<SubscriptionInfo>(R"({"upload": 5.9, "expire": null})"), (SubscriptionInfo{5, 0, 0, 0}));
    EXPECT_THROW(record::fromJsonText<SubscriptionInfo>(R"({"total": "5"})"), RecordError);
    EXPECT_EQ(record::toJson(SubscriptionInfo{1, 2, 3, 4}).dump(), R"({"upload":1,"download":2,"total":3,"expire":4})");
}

}  // namespace
