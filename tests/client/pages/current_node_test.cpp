// The dashboard's current-node card: which card shows, which node it names, the lowest-delay
// search, the set-up result's 3200 ms, the VIP pill and the latency button's colours and limit.

#include <gtest/gtest.h>

#include <QtTest/QSignalSpy>

#include <memory>
#include <stdexcept>

#include "common/clock.h"
#include "l10n/app_localizations.h"
#include "models/app_settings.h"
#include "pages/dashboard/current_node_model.h"
#include "providers/app_cells.h"
#include "providers/container.h"
#include "selection/node_tiers.h"
#include "support/harness.h"

namespace current_node_test {
namespace {

using namespace std::chrono_literals;
using current_node::Card;

Proxy node(const QString& name, const QString& type = QStringLiteral("Shadowsocks")) { return Proxy{.name = name, .type = type}; }

// Selector "Proxy" over an automatic group and four nodes and an information node; "Auto" tests
// the nodes; "GLOBAL" as the core keeps it.
std::vector<Group> coreGroups(std::optional<QString> autoNow = std::nullopt, std::optional<QString> proxyNow = std::nullopt) {
    const std::vector<Proxy> nodes{node(QStringLiteral("🇸🇪 Sweden 01")), node(QStringLiteral("HK 02")),
                                   node(QStringLiteral("US 03")), node(QStringLiteral("Seoul 04"))};
    // The member entry carries the same current node as the "Auto" group below, so both places
    // agree on what the core picked.
    std::vector<Proxy> proxyMembers{Proxy{.name = QStringLiteral("Auto"), .type = QStringLiteral("URLTest"), .now = autoNow}};
    proxyMembers.insert(proxyMembers.end(), nodes.begin(), nodes.end());
    proxyMembers.push_back(node(QStringLiteral("剩余流量：10GB")));
    // "GLOBAL" has to stay last: the naming test removes it with pop_back to get the list that
    // rule mode shows.
    return {
        Group{.type = GroupType::Selector, .all = proxyMembers, .now = proxyNow, .hidden = false, .name = QStringLiteral("Proxy")},
        Group{.type = GroupType::URLTest, .all = nodes, .now = autoNow, .hidden = false, .name = QStringLiteral("Auto")},
        Group{.type = GroupType::Selector, .all = {node(QStringLiteral("Proxy"), QStringLiteral("Selector"))}, .hidden = false,
              .name = QStringLiteral("GLOBAL")},
    };
}

TEST(CurrentNodeRules, TheFirstMatchingCardWins) {
    struct Case {
        const char* name;
        current_node::Inputs in;
        Card card;
    };
    // Most cases also set flags of lower-ranked cards, to prove the precedence. "first fetch" has
    // the failure flag on as well and still gives the loading card, and once groups exist neither
    // fetching nor failure hides the node card.
    const Case cases[] = {
        {"set-up runs", {.guestProvisioning = true, .showProvisionResult = true, .bootstrapFetching = true}, Card::provisioning},
        {"set-up just ended", {.showProvisionResult = true, .groupsEmpty = false}, Card::provisionResult},
        {"first fetch", {.groupsEmpty = true, .bootstrapFetching = true, .bootstrapFailed = true}, Card::loading},
        {"fetch failed", {.groupsEmpty = true, .bootstrapFailed = true}, Card::failed},
        {"nothing to list", {.groupsEmpty = true}, Card::empty},
        {"groups while fetching", {.groupsEmpty = false, .bootstrapFetching = true, .bootstrapFailed = true}, Card::node},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(current_node::cardOf(c.in), c.card);
    }
}

TEST(CurrentNodeRules, TheAutomaticChoiceNamesTheNodeInUse) {
    const QString autoSelect = QStringLiteral("Auto select");
    struct Case {
        const char* name;
        std::vector<Group> live;
        SelectedMap selected;
        std::map<QString, qint64> delays;
        // The card's text and the name sent to the latency test are separate results: for an
        // automatic choice the text reads "Auto select · HK 02" while the test asks for "HK 02"
        // alone.
        QString shown;
        QString tested;
    };
    const SelectedMap pickedAuto{{QStringLiteral("Proxy"), QStringLiteral("Auto")}};
    // In the tie case -1 and 0 are passed over because they are not positive, then "US 03" and
    // "Seoul 04" both have 80 and the earlier one in the group wins. With only -1 known no node
    // can be named, so the label stands alone and the group "Auto" itself is tested. A plain pick
    // of "US 03" wins although "Auto" currently uses "HK 02".
    const Case cases[] = {
        {"the core's pick", coreGroups(QStringLiteral("HK 02")), pickedAuto, {}, QStringLiteral("Auto select · HK 02"),
         QStringLiteral("HK 02")},
        {"lowest positive delay, a tie keeps the earlier",
         coreGroups(),
         pickedAuto,
         {{QStringLiteral("🇸🇪 Sweden 01"), -1}, {QStringLiteral("HK 02"), 0}, {QStringLiteral("US 03"), 80},
          {QStringLiteral("Seoul 04"), 80}},
         QStringLiteral("Auto select · US 03"),
         QStringLiteral("US 03")},
        {"neither", coreGroups(), pickedAuto, {{QStringLiteral("HK 02"), -1}}, autoSelect, QStringLiteral("Auto")},
        {"a plain node", coreGroups(QStringLiteral("HK 02")), {{QStringLiteral("Proxy"), QStringLiteral("US 03")}}, {},
         QStringLiteral("US 03"), QStringLiteral("US 03")},
        {"no pick: the core's now of the main group", coreGroups(std::nullopt, QStringLiteral("Seoul 04")), {}, {},
         QStringLiteral("Seoul 04"), QStringLiteral("Seoul 04")},
        {"no pick and no now", coreGroups(), {}, {}, QString(), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Group> current = c.live;
        current.pop_back();  // rule mode hides "GLOBAL"
        const auto delayOf = [&c](const QString& n) -> std::optional<qint64> {
            const auto found = c.delays.find(n);
            // A node that was never measured gives no value, which is different from a recorded 0
            // or -1.
            return found == c.delays.end() ? std::nullopt : std::optional<qint64>(found->second);
        };
        const current_node::Naming naming = current_node::nameNode(current, c.live, c.selected, delayOf, autoSelect);
        EXPECT_EQ(naming.shown, c.shown);
        EXPECT_EQ(naming.tested, c.tested);
    }
}

TEST(CurrentNodeRules, LatencyTones) {
    struct Case {
        qint64 ms;
        current_node::Tone tone;
    };
    using T = current_node::Tone;
    // The cases sit on both sides of each limit: 1 to 199 is green, 200 to 499 orange, 500 and up
    // red. Zero and negative values are red too, although they are below 200, so they must not
    // fall into the green range.
    for (const Case& c : {Case{1, T::green}, Case{199, T::green}, Case{200, T::orange}, Case{499, T::orange},
                          Case{500, T::red}, Case{0, T::red}, Case{-1, T::red}}) {
        SCOPED_TRACE(c.ms);
        EXPECT_EQ(current_node::toneOf(c.ms), c.tone);
    }
}

// The name is taken by value, so the coroutine owns it for as long as its task lives.
QCoro::Task<Delay> answer(QString node, std::optional<qint64> value) {
    co_return Delay{.name = std::move(node), .value = value};
}
QCoro::Task<Delay> failing() {
    throw std::runtime_error("core gone");
    // Never reached, but a co_return is what makes this function a coroutine. The exception is
    // therefore kept in the task and thrown where it is awaited, not at the call.
    co_return Delay{};
}
// Never answers until `gate` is released; the test moves the clock past the limit first.
QCoro::Task<Delay> silent(std::shared_ptr<SharedResult<void>> gate) {
    // The coroutine's own shared pointer keeps the gate alive while it is suspended here, even if
    // the fixture lets go of its copy.
    co_await gate->ready();
    co_return Delay{.value = 5};
}

// The tiers stay in memory: a store that cannot be opened is ignored.
QCoro::Task<Preferences*> noPreferences() {
    throw std::runtime_error("no preferences here");
    // Here too the unreachable co_return turns the throw into a failed task.
    co_return nullptr;
}

// The model over a container of its own, a manual clock, a standalone tier store and a delay
// request that records what it is asked.
class CurrentNodeTest : public ::testing::Test {
protected:
    CurrentNodeTest() : tiers(noPreferences) {
        // The tiers a test hands in later are accepted under this same scope name.
        tiers.setScopeSource([] { return std::optional<QString>(QStringLiteral("vemra:42")); });
    }

    // Each test builds the model itself, so it can fill the cells beforehand. The model is then a
    // local of the test body and is destroyed before the fixture members it works with.
    std::unique_ptr<CurrentNodeModel> make() {
        return std::make_unique<CurrentNodeModel>(CurrentNodeModel::Services{
            .cells = cells,
            .texts = texts,
            .clock = clock,
            .tiers = tiers,
            .getDelay =
                [this](QString url, QString name) {
                    // Recorded before an outcome is chosen, so failed and unanswered requests
                    // count in the list as well.
                    asked << url + QStringLiteral(" ") + name;
                    // A gate takes precedence over the failure flag and the reply: while it is
                    // set, requests hang.
                    if (gate) {
                        return silent(gate);
                    }
                    return fail ? failing() : answer(name, reply);
                },
            .defaultTestUrl = QStringLiteral("http://127.0.0.1:9/generate_204"),
            .openNodeSelection = [this] { ++opened; },
        });
    }
    void setGroups(std::vector<Group> groups) { cells.notifier(groupsProvider).setValue(std::move(groups)); }
    void setDelay(const QString& name, qint64 value) {
        // Latencies are stored under the app settings' default address, not under the local one
        // given to the model for its button. The model's naming finds them there.
        cells.notifier(delayDataSourceProvider)
            .setDelay(Delay{.name = name, .url = AppSettingProps::defaultTestUrl(), .value = value});
    }

    ManualClock clock;
    ProviderContainer cells;
    AppLocalizations texts;
    NodeTierStore tiers;
    QStringList asked;
    // Left empty, the request succeeds but brings no latency value, which is a case of its own
    // beside a negative one.
    std::optional<qint64> reply;
    bool fail = false;
    std::shared_ptr<SharedResult<void>> gate;
    int opened = 0;
};

TEST_F(CurrentNodeTest, TheSetUpResultShowsFor3200MsThenTheCardReturns) {
    cells.notifier(guestProvisioningProvider).setValue(true);
    auto model = make();
    EXPECT_EQ(model->card(), QStringLiteral("provisioning"));
    EXPECT_EQ(model->provisionPhase(), 0);

    // The outcome is written before the set-up flag drops, so it is already in place when the card
    // switches to the result.
    cells.notifier(guestProvisionOutcomeProvider).setValue(false);
    cells.notifier(guestProvisioningProvider).setValue(false);
    EXPECT_EQ(model->card(), QStringLiteral("provisionResult"));
    EXPECT_EQ(model->provisionPhase(), 1);  // slow
    // The outcome may still improve while the result card is up: the phase moves from slow to
    // ready and the card stays.
    cells.notifier(guestProvisionOutcomeProvider).setValue(true);
    EXPECT_EQ(model->provisionPhase(), 2);  // ready

    clock.advance(CurrentNodeModel::RESULT_SHOWN - 1ms);
    EXPECT_EQ(model->card(), QStringLiteral("provisionResult"));
    // At 3199 ms a running fetch does not yet displace the result, which ranks higher. One
    // millisecond later the loading card takes over, since there are still no groups.
    cells.notifier(bootstrapFetchingProvider).setValue(true);
    clock.advance(1ms);
    EXPECT_EQ(model->card(), QStringLiteral("loading"));
    cells.notifier(bootstrapFetchingProvider).setValue(false);
    cells.notifier(bootstrapFailedProvider).setValue(true);
    EXPECT_EQ(model->card(), QStringLiteral("failed"));
    model->open();
    EXPECT_EQ(opened, 0);  // the failure card has no tap
    cells.notifier(bootstrapFailedProvider).setValue(false);
    EXPECT_EQ(model->card(), QStringLiteral("empty"));

    // A gone card leaves no timer armed.
    cells.notifier(guestProvisioningProvider).setValue(true);
    // Ending a set-up starts the result period again, so a timer is pending when the model is
    // destroyed. The destruction has to cancel it, or it would fire for a model that is gone.
    cells.notifier(guestProvisioningProvider).setValue(false);
    model.reset();
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(CurrentNodeTest, TheNodeCardFollowsLatenciesTiersAndOpensThePage) {
    // With neither a pick nor a current node in the main group, there is nothing to name and
    // nothing to test.
    setGroups(coreGroups());
    auto model = make();
    EXPECT_EQ(model->card(), QStringLiteral("node"));
    EXPECT_FALSE(model->hasNode());
    EXPECT_EQ(model->nodeText(), QStringLiteral("Tap to select a node"));
    EXPECT_FALSE(model->showsDelayButton());

    // The main group now points at "Auto", which has no current node and no latencies. The label
    // cannot name a node, yet the button appears because the group itself can be tested.
    setGroups(coreGroups(std::nullopt, QStringLiteral("Auto")));
    EXPECT_EQ(model->nodeText(), QStringLiteral("Auto select"));
    EXPECT_EQ(model->testedNode(), QStringLiteral("Auto"));
    EXPECT_TRUE(model->showsDelayButton());

    // A new latency of a member renames the node in use.
    setDelay(QStringLiteral("Seoul 04"), 120);
    EXPECT_EQ(model->nodeText(), QStringLiteral("Auto select · Seoul 04"));
    // 90 is lower than the 120 of "Seoul 04", so the name moves on without any change to the
    // groups.
    setDelay(QStringLiteral("HK 02"), 90);
    EXPECT_EQ(model->nodeText(), QStringLiteral("Auto select · HK 02"));

    // The pill follows the tiers alone.
    EXPECT_FALSE(model->vip());
    NodeTierInfo info;
    // "HK 02" is the node in use at this point, which is why marking it turns the pill on.
    info.vipNames.insert(QStringLiteral("HK 02"));
    // Created only now, so the signals of the earlier latency changes are not counted.
    QSignalSpy spy(model.get(), &CurrentNodeModel::changed);
    tiers.accept(QStringLiteral("vemra:42"), info);
    EXPECT_TRUE(model->vip());
    EXPECT_GE(spy.count(), 1);

    model->open();
    EXPECT_EQ(opened, 1);

    // Direct mode lists no groups: no nodes, not the failure card.
    setGroups({});
    EXPECT_EQ(model->card(), QStringLiteral("empty"));
}

TEST_F(CurrentNodeTest, AHostileNodeNameIsShownOnOneLineInItsLogicalOrder) {
    // The line break would split the card's text, and U+202E would make what follows it read right
    // to left. On the card the break becomes a space, and U+202E and the isolate mark U+2066 are
    // dropped.
    const QString hostile = QStringLiteral("HK\n02 \u202Efast\u2066 node");
    setGroups(coreGroups(std::nullopt, hostile));
    auto model = make();
    EXPECT_EQ(model->nodeText(), QStringLiteral("HK 02 fast node"));
    EXPECT_EQ(model->testedNode(), hostile) << "the latency test still names the node itself";
}

TEST_F(CurrentNodeTest, TheCardsTextsFollowTheLanguage) {
    setGroups(coreGroups(QStringLiteral("HK 02"), QStringLiteral("Auto")));
    auto model = make();
    auto* button = qobject_cast<DelayTestButtonModel*>(model->delayButton());
    ASSERT_NE(button, nullptr);
    // A negative reply gives the "Timeout" text, a translated word, so the button's result can
    // show a change of language. The spies come after it and count only what the language changes
    // cause.
    reply = -1;
    button->test();
    ASSERT_TRUE(waitUntil([&] { return button->hasResult(); }));
    QSignalSpy named(model.get(), &CurrentNodeModel::changed);
    QSignalSpy timed(button, &DelayTestButtonModel::changed);
    texts.load(QStringLiteral("fa"));
    EXPECT_EQ(model->nodeText(), texts.autoSelect() + QStringLiteral(" · HK 02"));
    // Makes sure the two languages really differ here. If they were equal, the comparison above
    // would pass even with a text that never changed.
    EXPECT_NE(texts.autoSelect(), QStringLiteral("Auto select"));
    EXPECT_EQ(button->resultText(), texts.timeoutLabel());
    EXPECT_GE(named.count(), 1);
    EXPECT_GE(timed.count(), 1);
    texts.load(QStringLiteral("en"));
    EXPECT_EQ(model->nodeText(), QStringLiteral("Auto select · HK 02"));
    EXPECT_EQ(button->resultText(), QStringLiteral("Timeout"));
    EXPECT_GE(named.count(), 2);
}

TEST_F(CurrentNodeTest, TheLatencyButtonTestsTheDefaultAddressAndReadsFailuresAsTimeout) {
    setGroups(coreGroups(QStringLiteral("HK 02"), QStringLiteral("Auto")));
    auto model = make();
    auto* button = qobject_cast<DelayTestButtonModel*>(model->delayButton());
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->node(), QStringLiteral("HK 02"));

    struct Case {
        const char* name;
        std::optional<qint64> reply;
        bool fail;
        QString text;
        QString tone;
    };
    // The last three cases, a negative value, no value and an exception, have to look the same to
    // the user. "a failure" carries a reply of 5, which would read as a green "5ms" if the
    // exception were lost.
    const Case cases[] = {
        {"fast", 199, false, QStringLiteral("199ms"), QStringLiteral("green")},
        {"medium", 200, false, QStringLiteral("200ms"), QStringLiteral("orange")},
        {"slow", 500, false, QStringLiteral("500ms"), QStringLiteral("red")},
        {"negative", -1, false, QStringLiteral("Timeout"), QStringLiteral("red")},
        {"no value", std::nullopt, false, QStringLiteral("Timeout"), QStringLiteral("red")},
        {"a failure", 5, true, QStringLiteral("Timeout"), QStringLiteral("red")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reply = c.reply;
        fail = c.fail;
        button->test();
        // Each test has to finish before the next case starts, because a press during a running
        // test is ignored.
        ASSERT_TRUE(waitUntil([&] { return !button->testing(); }));
        EXPECT_EQ(button->resultText(), c.text);
        EXPECT_EQ(button->tone(), c.tone);
    }
    // One request per case, the failed one included. The name asked for is the node behind "Auto",
    // not the group.
    EXPECT_EQ(asked.size(), 6);
    EXPECT_EQ(asked.front(), QStringLiteral("http://127.0.0.1:9/generate_204 HK 02"));

    // No answer within 8 s: a press meanwhile does nothing, then "Timeout".
    gate = std::make_shared<SharedResult<void>>();
    button->test();
    EXPECT_TRUE(button->testing());
    // Starting a test clears the "Timeout" left by the last case, so an old result is not shown
    // while a new one is awaited.
    EXPECT_FALSE(button->hasResult());
    button->test();
    // Six from the cases and one from the first press. The second press added none.
    EXPECT_EQ(asked.size(), 7);
    clock.advance(DelayTestButtonModel::LIMIT - 1ms);
    EXPECT_TRUE(button->testing());
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return !button->testing(); }));
    EXPECT_EQ(button->resultText(), QStringLiteral("Timeout"));
    // Lets the suspended request run to its end. Its answer of 5 comes after the limit has already
    // settled the result.
    gate->complete();

    // A new node clears the result.
    setGroups(coreGroups(QStringLiteral("US 03"), QStringLiteral("Auto")));
    // The automatic group has moved to another node, so the old "Timeout", measured for "HK 02",
    // must not stay beside the new name.
    EXPECT_EQ(button->node(), QStringLiteral("US 03"));
    EXPECT_FALSE(button->hasResult());
}

}  // namespace
}  // namespace current_node_test
