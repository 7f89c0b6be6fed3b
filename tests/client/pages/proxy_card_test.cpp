// The proxy card's decisions: the delay line's forms, texts and colours, what a tap stores and
// asks the core, the description of a nested group, and the heights its card types fit.

#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include <memory>
#include <optional>

#include "client/controller/proxies_groups_fixture.h"
#include "l10n/app_localizations.h"
#include "pages/proxies/proxy_card_model.h"
#include "providers/state/core_state_cells.h"
#include "theme/measure.h"
#include "theme/theme.h"

namespace proxy_card_test {

using namespace proxies_groups;
using proxy_card::DelayForm;
using proxy_card::DelayLine;

TEST(ProxyCardRules, DelayLineFollowsTheValue) {
    const std::pair<std::optional<qint64>, DelayLine> cases[] = {
        {std::nullopt, {DelayForm::none, {}, {}}},
        {0, {DelayForm::running, {}, {}}},
        {1, {DelayForm::value, QStringLiteral("1 ms"), QStringLiteral("green")}},
        {599, {DelayForm::value, QStringLiteral("599 ms"), QStringLiteral("green")}},
        {600, {DelayForm::value, QStringLiteral("600 ms"), QStringLiteral("amber")}},
        {-1, {DelayForm::value, QStringLiteral("Timeout"), QStringLiteral("red")}},
        {-5000, {DelayForm::value, QStringLiteral("Timeout"), QStringLiteral("red")}},
    };
    for (const auto& [value, line] : cases) {
        SCOPED_TRACE(value.value_or(-99999));
        EXPECT_EQ(proxy_card::delayLine(value), line);
    }
}

TEST(ProxyCardRules, TapDecisionByGroupTypeAndStoredChoice) {
    const QString a = QStringLiteral("a");
    struct Case {
        GroupType type;
        std::optional<QString> stored;
        proxy_card::TapDecision decision;
    };
    const Case cases[] = {
        {GroupType::Selector, std::nullopt, {true, a}},
        {GroupType::Selector, a, {true, a}},  // a Selector keeps its choice on a second tap
        {GroupType::URLTest, std::nullopt, {true, a}},
        {GroupType::URLTest, QStringLiteral("b"), {true, a}},
        {GroupType::URLTest, a, {true, QString()}},
        {GroupType::Fallback, a, {true, QString()}},
        {GroupType::LoadBalance, std::nullopt, {false, {}}},
        {GroupType::Relay, a, {false, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        EXPECT_EQ(proxy_card::tapDecision(c.type, c.stored, a), c.decision);
    }
}

// Heights at two text scales: shrink is two body-medium lines, a body-small line and 28; expand
// adds a label-small line and 6; min takes a body-medium line away.
TEST(ProxyCardRules, ItemHeightsOfTheCardTypes) {
    const auto& type = TypeScale::material3();
    for (const double scale : {1.0, 1.4}) {
        Measure measure({type.bodyMedium, type.bodySmall, type.labelSmall, type.titleMedium, type.titleSmall}, scale);
        const double body = measure.bodyMediumHeight();
        const double shrink = 2 * body + 16 + measure.bodySmallHeight() + 8 + 4;
        EXPECT_DOUBLE_EQ(proxy_card::getItemHeight(ProxyCardType::shrink, measure), shrink);
        EXPECT_DOUBLE_EQ(proxy_card::getItemHeight(ProxyCardType::expand, measure), shrink + measure.labelSmallHeight() + 6);
        EXPECT_DOUBLE_EQ(proxy_card::getItemHeight(ProxyCardType::min, measure), shrink - body);
    }
}

// Cards over the test application's groups: the real selection operations and latency tests,
// notices recorded.
class ProxyCardTest : public ProxiesGroupsTest {
protected:
    std::unique_ptr<ProxyCardModel> card(const QString& group, const QString& groupType, const QString& proxy,
                                         const QString& proxyType = QStringLiteral("Shadowsocks")) {
        auto model = std::make_unique<ProxyCardModel>();
        model->setHost(&host);
        model->setGroupName(group);
        model->setGroupType(groupType);
        model->setProxyName(proxy);
        model->setProxyType(proxyType);
        return model;
    }
    SelectedMap picks() { return state.read(selectedMapProvider); }

    AppLocalizations texts;
    QStringList notices;
    ProxyCardHost host{ProxyCardHost::Services{
        .cells = state,
        .texts = texts,
        .storeChoice = [this](const QString& group, const QString& proxy) { ext->updateCurrentSelectedMap(group, proxy); },
        .changeProxy = [this](const QString& group, const QString& proxy) { ext->changeProxyDebounce(group, proxy); },
        .testProxy = [this](const Proxy& proxy, const std::optional<QString>& testUrl) {
            detached(proxyDelayTest(services(), proxy, testUrl));
        },
        .showNotifier = [this](const QString& text) { notices << text; },
        .measure = {},
    }};
};

// Three taps within 600 ms ask the core once, for the last, while the highlight follows the
// stored choice at once.
TEST_F(ProxyCardTest, TapsOnASelectorAskTheCoreOnceForTheLast) {
    auto a = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("a"));
    auto inner = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("Inner"), QStringLiteral("Selector"));
    auto b = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("b"));
    EXPECT_TRUE(a->selected());
    EXPECT_FALSE(a->computed());
    const QStringList before = changes();

    b->tap();
    EXPECT_TRUE(waitUntil([&] { return b->selected() && !a->selected(); }));
    clock.advance(200ms);
    inner->tap();
    EXPECT_TRUE(waitUntil([&] { return inner->selected() && !b->selected(); }));
    clock.advance(200ms);
    a->tap();
    EXPECT_TRUE(waitUntil([&] { return a->selected() && !inner->selected(); }));
    EXPECT_EQ(picks(), (SelectedMap{{"Proxy", "a"}}));
    clock.advance(599ms);
    EXPECT_EQ(changes(), before);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return changes().size() == before.size() + 1; }));
    EXPECT_EQ(changes().back(), QStringLiteral("Proxy=a"));
    EXPECT_TRUE(notices.isEmpty());
}

// On an automatic group a tap pins the proxy it uses and shows the mark; a second tap releases
// it. A load-balancing group stores nothing and shows the notice.
TEST_F(ProxyCardTest, PinsAndReleasesAnAutomaticGroupAndRefusesALoadBalancer) {
    auto b = card(QStringLiteral("Auto"), QStringLiteral("URLTest"), QStringLiteral("b"));
    EXPECT_TRUE(b->computed());
    EXPECT_TRUE(b->selected());
    EXPECT_FALSE(b->pinned());
    b->tap();
    EXPECT_TRUE(waitUntil([&] { return b->pinned(); }));
    EXPECT_EQ(picks(), (SelectedMap{{"Auto", "b"}}));
    b->tap();
    EXPECT_TRUE(waitUntil([&] { return !b->pinned(); }));
    EXPECT_EQ(picks(), (SelectedMap{{"Auto", ""}}));
    EXPECT_TRUE(b->selected());  // the group's own choice again

    auto lb = card(QStringLiteral("LB"), QStringLiteral("LoadBalance"), QStringLiteral("b"));
    lb->tap();
    EXPECT_EQ(notices, QStringList{QStringLiteral("The current proxy group cannot be selected.")});
    EXPECT_EQ(picks(), (SelectedMap{{"Auto", ""}}));
    EXPECT_FALSE(lb->pinned());
}

// The entry of a nested group shows its type and leaf, and the leaf's latency under the URL of
// the leaf's group; a plain proxy shows its type.
TEST_F(ProxyCardTest, ANestedGroupShowsItsLeafAndTheLeafsLatency) {
    auto inner = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("Inner"), QStringLiteral("Selector"));
    auto a = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("a"));
    EXPECT_EQ(inner->description(), QStringLiteral("Selector(c)"));
    EXPECT_EQ(a->description(), QStringLiteral("Shadowsocks"));
    EXPECT_EQ(inner->delayForm(), QStringLiteral("none"));
    ext->setDelay(Delay{.name = QStringLiteral("c"), .url = INNER_URL, .value = 120});
    EXPECT_TRUE(waitUntil([&] { return inner->delayText() == QStringLiteral("120 ms"); }));
    EXPECT_EQ(inner->delayColorRole(), QStringLiteral("green"));
    EXPECT_EQ(a->delayForm(), QStringLiteral("none"));
}

// The bolt tests the proxy: the running ring, then the result; a result relabelled for lack of
// a shared target has no value and shows the bolt again.
TEST_F(ProxyCardTest, TheBoltShowsTheRingThenTheResult) {
    delayAnswer("a", DEFAULT, Json{{"value", 640}, {"delayMs", 300}});
    auto a = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("a"));
    a->test();
    EXPECT_TRUE(waitUntil([&] { return a->delayForm() == QStringLiteral("running"); }));
    EXPECT_TRUE(waitUntil([&] { return a->delayForm() == QStringLiteral("value"); }));
    EXPECT_EQ(a->delayText(), QStringLiteral("640 ms"));
    EXPECT_EQ(a->delayColorRole(), QStringLiteral("amber"));

    delayAnswer("a", DEFAULT, -1);
    delayAnswer("b", DEFAULT, -1);
    delayAnswer("a", INDEPENDENT, 35);
    delayAnswer("b", INDEPENDENT, -1);
    auto b = card(QStringLiteral("Proxy"), QStringLiteral("Selector"), QStringLiteral("b"));
    ASSERT_TRUE(runTask(delayTest(services(), {Proxy{"a"}, Proxy{"b"}})));
    EXPECT_TRUE(waitUntil([&] { return a->delayText() == QStringLiteral("35 ms") && b->delayForm() == QStringLiteral("none"); }));
}

}  // namespace proxy_card_test
