/*
 * Checks rules that work on plain values: which nodes, texts and addresses are picked, and when a
 * warm-up or a hint is due. The tests pass their input in directly, the current time included, so
 * no clock is read. Two small builders make the proxy groups for the candidate test. The tests
 * that loop over a table stream the row's locale, stamps or name, so a failing row can be told
 * from the rest.
 */
#include "app/warmup_rules.h"

#include <gtest/gtest.h>

#include "l10n/locale_rules.h"
#include "support/qt_printers.h"

namespace {

using namespace warmup_rules;
using std::chrono::seconds;

Proxy warmupNode(const char* name, const char* type = "ss") { return Proxy{QString::fromLatin1(name), QString::fromLatin1(type), std::nullopt}; }

Group warmupGroup(const char* name, GroupType type, std::vector<Proxy> members) {
    Group group;
    group.name = QString::fromLatin1(name);
    group.type = type;
    group.all = std::move(members);
    return group;
}

// GLOBAL is passed over, so G1 is absent. In Proxy, the entries Auto, Pick and Backup go because
// their types are groups, the second A is a repeat, and DIRECT stays. The Auto group is no
// selector, so U1 is out; Extra adds only C, as B is already listed. Names keep the order in which
// they first appear.
TEST(WarmupRulesTest, GuestCandidatesAreTheSelectorsNodesWithoutGlobalNestedGroupsOrRepeats) {
    const std::vector<Group> groups{
        warmupGroup("GLOBAL", GroupType::Selector, {warmupNode("G1"), warmupNode("A")}),
        warmupGroup("Proxy", GroupType::Selector,
                    {warmupNode("Auto", "URLTest"), warmupNode("A"), warmupNode("Pick", "Selector"), warmupNode("B"),
                     warmupNode("Backup", "Fallback"), warmupNode("A"), warmupNode("DIRECT", "Direct")}),
        warmupGroup("Auto", GroupType::URLTest, {warmupNode("U1")}),
        warmupGroup("Extra", GroupType::Selector, {warmupNode("C"), warmupNode("B")}),
    };
    EXPECT_EQ(guestWarmUpCandidates(groups), (QStringList{"A", "B", "DIRECT", "C"}));
    EXPECT_TRUE(guestWarmUpCandidates({}).isEmpty());
}

TEST(WarmupRulesTest, LocaleTextGoesByTheLocalesPrefix) {
    // The warm-up's texts choose their language through the text engine's chooser.
    const struct {
        const char* locale;
        const char* expected;
    } cases[] = {{"zh_CN", "zh"}, {"zh_Hant_TW", "zh"}, {"ja", "ja"}, {"ru_RU", "ru"}, {"fa_IR", "en"}, {"en_US", "en"}, {"", "en"},
                 {"uz", "en"}};
    // Each text is its own language code, so the answer shows which argument was chosen. A locale
    // that fits none of the four, such as uz or the empty one, gets the English text.
    const QString en = QStringLiteral("en"), ja = QStringLiteral("ja"), ru = QStringLiteral("ru"), zh = QStringLiteral("zh");
    for (const auto& c : cases) {
        EXPECT_EQ(locale_rules::chooseCodeText(QString::fromLatin1(c.locale), en, ja, ru, zh), QString::fromLatin1(c.expected))
            << c.locale;
    }
}

TEST(WarmupRulesTest, LocalAddressesKeepIpv4OfOtherInterfacesInOrder) {
    const QList<NetworkInterfaceInfo> interfaces{
        {QStringLiteral("Ethernet"),
         {QHostAddress("192.168.1.20"), QHostAddress("fe80::1"), QHostAddress("169.254.3.4"), QHostAddress("2001:db8::5")}},
        {QStringLiteral("vEmRa VpN"), {QHostAddress("10.7.0.2")}},
        {QStringLiteral("Adapter (Vemra VPN) #2"), {QHostAddress("10.7.0.3")}},
        {QStringLiteral("lo"), {QHostAddress("127.0.0.1")}},
        {QStringLiteral("Wi-Fi"), {QHostAddress("10.1.1.9"), QHostAddress("172.16.0.4")}},
    };
    EXPECT_EQ(localAddresses(interfaces, QStringLiteral("Vemra VPN")), (QStringList{"192.168.1.20", "10.1.1.9", "172.16.0.4"}));
}

TEST(WarmupRulesTest, CrispWarmUpRunsDailyAtMostAndRestsAWeekAfterASuccess) {
    // Stamps are in milliseconds and the limits include their edge: an attempt exactly one day old
    // is due, one a millisecond younger is not. In the fourth row the attempt is old enough, but
    // the success is a millisecond short of seven days and still blocks.
    constexpr qint64 day = 86400000;
    constexpr qint64 now = 100 * day;
    const struct {
        std::optional<qint64> attempt;
        std::optional<qint64> ok;
        bool due;
    } cases[] = {
        {std::nullopt, std::nullopt, true},
        {now - day + 1, std::nullopt, false},
        {now - day, std::nullopt, true},
        {now - 2 * day, now - 7 * day + 1, false},
        {now - 7 * day, now - 7 * day, true},
        {now + day, std::nullopt, false},  // a stamp ahead of the clock holds it back
    };
    for (const auto& c : cases) {
        EXPECT_EQ(crispWarmDue(now, c.attempt, c.ok), c.due)
            << c.attempt.value_or(-1) << " " << c.ok.value_or(-1);
    }
}

TEST(WarmupRulesTest, ConnectivityPrintsAsAList) {
    EXPECT_EQ(connectivityText({Connectivity::vpn, Connectivity::wifi}),
              QStringLiteral("[ConnectivityResult.vpn, ConnectivityResult.wifi]"));
    EXPECT_EQ(connectivityText({}), QStringLiteral("[]"));
}

TEST(WarmupRulesTest, TheTunSuggestionFollowsTrafficTimeAndTheUsersChoices) {
    const MonoTime start{};
    const MonoTime later = start + seconds(180);
    const EnhancedBaseline base{.at = start, .up = 1000, .down = 5000};
    EnhancedBaseline decided = base;
    decided.decided = true;
    using A = EnhancedHintAction;
    // The number in a step is the traffic since the baseline, up and down together: 100000 +
    // 100000 = 200000 stays under 262144, so the hint shows. Before it is shown, reaching 262144
    // decides against it; once shown, 262144 leaves it up and 262145 hides it. One counter below
    // its baseline, 999 under 1000, is enough to ask for a new baseline.
    const struct {
        const char* name;
        EnhancedBaseline baseline;
        EnhancedHintInputs inputs;
        EnhancedHintStep expected;
    } cases[] = {
        {"no baseline", EnhancedBaseline{}, {.up = 10, .down = 20, .now = later}, {A::rebaseline, 0}},
        {"counters went back", base, {.up = 999, .down = 9000, .now = later}, {A::rebaseline, 0}},
        {"quiet for three minutes", base, {.up = 101000, .down = 105000, .now = later}, {A::show, 200000}},
        {"quiet but too soon", base, {.up = 1000, .down = 5000, .now = start + seconds(179)}, {A::none, 0}},
        {"enough traffic", base, {.up = 1000, .down = 5000 + 262144, .now = later}, {A::decide, 262144}},
        {"already decided", decided, {.up = 1000, .down = 5000, .now = later}, {A::none, 0}},
        {"every target failed", base, {.up = 1000, .down = 5000, .now = later, .targetsAllFailed = true}, {A::none, 0}},
        {"dismissed twice", base, {.up = 1000, .down = 5000, .now = later, .ignores = 2}, {A::none, 0}},
        {"dismissed once", base, {.up = 1000, .down = 5000, .now = later, .ignores = 1}, {A::show, 0}},
        {"shown, traffic at the limit", decided, {.shown = true, .up = 1000, .down = 5000 + 262144, .now = later}, {A::none, 262144}},
        {"shown, traffic past the limit", decided, {.shown = true, .up = 1001, .down = 5000 + 262144, .now = later}, {A::hide, 262145}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(enhancedHintStep(c.baseline, c.inputs), c.expected) << c.name;
    }
}

}  // namespace
