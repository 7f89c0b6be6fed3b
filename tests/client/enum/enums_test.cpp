/*
 * Checks the tables that give enum values their names: an identifier for printed text and a wire
 * name for stored and exchanged data. A generic pass walks the tables of the listed enums and
 * sends each wire name through the lookup and back; the tests after it pin single spellings,
 * counts and positions. The small record at the top takes enums through JSON, to show how names,
 * numbers and defaults behave inside a record.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "common/record.h"
#include "common/traffic_show.h"
#include "enum/enums.h"

// A core reply's fields as records carry them.
struct Reply {
    // The member defaults stand in for fields the JSON leaves out, which is how an object with
    // only a controller reads back equal to Reply{}.
    ResultType code = ResultType::success;
    DnsMode mode = DnsMode::normal;
    ExternalControllerStatus controller = ExternalControllerStatus::close;
    bool operator==(const Reply&) const = default;
};

template <>
struct record::Schema<Reply> {
    static constexpr std::string_view name = "Reply";
    static const auto& fields() {
        // The order here is the order of the written JSON and of the text form: code, mode,
        // controller.
        static const auto f = std::tuple{record::field("code", &Reply::code), record::field("mode", &Reply::mode),
                                         record::field("controller", &Reply::controller)};
        return f;
    }
};

namespace {

using EnumTypes =
    std::tuple<Mode, LogLevel, TunStack, DnsMode, FindProcessMode, GeodataLoader, ExternalControllerStatus, GroupType,
               RuleAction, RuleTarget, ActionMethod, CoreEventType, CoreStatus, RouteMode, AccessControlMode,
               AccessSortType, ProxiesType, ProxiesLayout, ProxyCardType, ProxiesIconStyle, ProxiesSortType, HotAction,
               KeyboardModifier, DashboardWidget, OverwriteType, RestoreStrategy, PageLabel, NavigationItemMode, ViewMode,
               CommonCardType, Language, QueryTag, TrafficUnit, FunctionTag, ProfileType, RuleScene, RestoreOption,
               AuthorizeCode>;

// Positions matter (ActionMethod, TrafficUnit, KeyboardModifier): each table must list its
// values in declaration order, and every stored form must lead back to its own value.
template <typename E>
void expectDeclarationOrderAndRoundTrip() {
    // Entries are counted from 0, so the third one in a table has to cast to 2. The macro
    // evaluates its arguments once, so position++ advances by one per entry.
    int position = 0;
    for (const auto& entry : EnumInfo<E>::entries) {
        EXPECT_EQ(static_cast<int>(entry.value), position++) << EnumInfo<E>::typeName << "." << entry.name;
        // Two entries with the same wire name cannot both pass, as the lookup returns one value
        // for a text.
        EXPECT_EQ(enumFromWire<E>(entry.wireName()), entry.value) << EnumInfo<E>::typeName << "." << entry.name;
    }
}

TEST(Enumerations, PositionsFollowDeclarationOrderAndWireNamesRoundTrip) {
    // The tuple's values are not looked at; they let std::apply deduce the types, and the fold
    // calls the check once for each. An enum is covered here only when EnumTypes lists it.
    // ResultType is not listed, as its error value -1 cannot be a position.
    std::apply([](auto... values) { (expectDeclarationOrderAndRoundTrip<decltype(values)>(), ...); }, EnumTypes{});
}

TEST(Enumerations, TextFormUsesTheIdentifierWhileRecordsUseTheWireName) {
    EXPECT_EQ(enumText(DnsMode::fakeIp), "DnsMode.fakeIp");
    EXPECT_EQ(wireName(DnsMode::fakeIp), "fake-ip");
    EXPECT_EQ(enumFromWire<DnsMode>("fake-ip"), DnsMode::fakeIp);
    // The lookup is exact: neither the identifier nor another letter case is taken for fake-ip.
    EXPECT_EQ(enumFromWire<DnsMode>("fakeIp"), std::nullopt);
    EXPECT_EQ(enumFromWire<DnsMode>("Fake-IP"), std::nullopt);
    EXPECT_EQ(enumText(GroupType::Selector), "GroupType.Selector");
    EXPECT_EQ(enumText(Mode::rule), "Mode.rule");
}

TEST(Enumerations, ResultTypeIsStoredAsTheNumbersZeroAndMinusOne) {
    // A numeric enum goes into records as its number instead of a wire name, while its text form
    // keeps the identifier.
    static_assert(EnumInfo<ResultType>::numeric);
    EXPECT_EQ(static_cast<int>(ResultType::success), 0);
    EXPECT_EQ(static_cast<int>(ResultType::error), -1);
    EXPECT_EQ(enumText(ResultType::error), "ResultType.error");

    const Reply reply{ResultType::error, DnsMode::fakeIp, ExternalControllerStatus::open};
    const Json written = record::toJson(reply);
    EXPECT_EQ(written.dump(), R"({"code":-1,"mode":"fake-ip","controller":"127.0.0.1:9090"})");
    EXPECT_EQ(record::fromJson<Reply>(written), reply);
    EXPECT_EQ(record::toJson(Reply{}).dump(), R"({"code":0,"mode":"normal","controller":""})");
    EXPECT_EQ(record::fromJson<Reply>(Json::parse(R"({"controller":""})")), Reply{});
    // Three ways to be refused: a name where a number is due, a number that is no value of the
    // enum, and an identifier where the wire name fake-ip is due.
    EXPECT_THROW(record::fromJson<Reply>(Json::parse(R"({"code":"error"})")), RecordError);
    EXPECT_THROW(record::fromJson<Reply>(Json::parse(R"({"code":1})")), RecordError);
    EXPECT_THROW(record::fromJson<Reply>(Json::parse(R"({"mode":"fakeIp"})")), RecordError);
    EXPECT_EQ(record::textOf(reply), "Reply(code: ResultType.error, mode: DnsMode.fakeIp, controller: ExternalControllerStatus.open)");
}

TEST(Enumerations, ExternalControllerStatusWireTexts) {
    EXPECT_EQ(wireName(ExternalControllerStatus::open), "127.0.0.1:9090");
    EXPECT_EQ(wireName(ExternalControllerStatus::close), "");
    EXPECT_EQ(enumFromWire<ExternalControllerStatus>("127.0.0.1:9090"), ExternalControllerStatus::open);
    EXPECT_EQ(enumFromWire<ExternalControllerStatus>(""), ExternalControllerStatus::close);
    EXPECT_EQ(enumFromWire<ExternalControllerStatus>("close"), std::nullopt);
}

TEST(Enumerations, ParseProfileTypeTakesOnlyTheCoreSpellings) {
    // The core's spellings are a separate vocabulary: url-test gives URLTest here, while the wire
    // name URLTest is refused by this parser. Nothing is trimmed, so a trailing blank is refused
    // as well.
    const std::pair<std::string_view, std::optional<GroupType>> cases[] = {
        {"url-test", GroupType::URLTest},   {"select", GroupType::Selector}, {"fallback", GroupType::Fallback},
        {"load-balance", GroupType::LoadBalance}, {"relay", GroupType::Relay}, {"URLTest", std::nullopt},
        {"Select", std::nullopt},           {"", std::nullopt},              {"url-test ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(GroupTypeExtension::parseProfileType(text), expected) << text;
    }
    EXPECT_EQ(enumFromWire<GroupType>("URLTest"), GroupType::URLTest);
    const auto names = GroupTypeExtension::valueList();
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()),
              (std::vector<std::string_view>{"Selector", "URLTest", "Fallback", "LoadBalance", "Relay"}));
    EXPECT_TRUE(GroupTypeExtension::isComputedSelected(GroupType::URLTest));
    EXPECT_TRUE(GroupTypeExtension::isComputedSelected(GroupType::Fallback));
    EXPECT_FALSE(GroupTypeExtension::isComputedSelected(GroupType::Selector));
    EXPECT_FALSE(GroupTypeExtension::isComputedSelected(GroupType::LoadBalance));
}

TEST(Enumerations, ActionMethodRunsFromMessageToGetCurrentProfileName) {
    // With 43 entries the positions run from 0 to 42. A method inserted ahead of setupConfig would
    // move it off 34 and fail here.
    EXPECT_EQ(std::size(EnumInfo<ActionMethod>::entries), 43U);
    EXPECT_EQ(wireName(ActionMethod{0}), "message");
    EXPECT_EQ(static_cast<int>(ActionMethod::getCurrentProfileName), 42);
    EXPECT_EQ(wireName(ActionMethod::asyncTestDelay), "asyncTestDelay");
    EXPECT_EQ(static_cast<int>(ActionMethod::setupConfig), 34);
}

TEST(Enumerations, RuleActionsCarryTheCoreRuleTexts) {
    EXPECT_EQ(std::size(EnumInfo<RuleAction>::entries), 33U);
    EXPECT_EQ(wireName(RuleAction::DOMAIN_SUFFIX), "DOMAIN-SUFFIX");
    EXPECT_EQ(wireName(RuleAction::PROCESS_NAME_REGEX), "PROCESS-NAME-REGEX");
    EXPECT_EQ(wireName(RuleAction::IP_CIDR6), "IP-CIDR6");
    EXPECT_EQ(wireName(RuleAction::MATCH), "MATCH");
    EXPECT_EQ(enumText(RuleAction::SUB_RULE), "RuleAction.SUB_RULE");
    EXPECT_EQ(enumFromWire<RuleAction>("SUB_RULE"), std::nullopt);
    for (const auto& entry : EnumInfo<RuleAction>::entries) {
        std::string expected(entry.name);
        // Each underscore turns into a hyphen, so SRC_IP_ASN is expected as SRC-IP-ASN.
        std::ranges::replace(expected, '_', '-');
        EXPECT_EQ(entry.wireName(), expected);
    }

    const auto added = RuleActionExt::addedRuleActions();
    ASSERT_EQ(added.size(), 30U);
    EXPECT_EQ(added.front(), RuleAction::DOMAIN);
    EXPECT_EQ(added.back(), RuleAction::NOT);
    // The 33 actions less these three make the 30 counted above.
    for (auto excluded : {RuleAction::MATCH, RuleAction::RULE_SET, RuleAction::SUB_RULE}) {
        EXPECT_EQ(std::ranges::find(added, excluded), added.end()) << wireName(excluded);
    }

    int withParams = 0;
    for (auto action : enumValues<RuleAction>()) {
        withParams += RuleActionExt::hasParams(action) ? 1 : 0;
    }
    // Counting over all actions catches one that gains or loses its parameters without being named
    // below.
    EXPECT_EQ(withParams, 7);
    EXPECT_TRUE(RuleActionExt::hasParams(RuleAction::GEOIP));
    EXPECT_TRUE(RuleActionExt::hasParams(RuleAction::RULE_SET));
    EXPECT_TRUE(RuleActionExt::hasParams(RuleAction::SRC_IP_ASN));
    EXPECT_FALSE(RuleActionExt::hasParams(RuleAction::SRC_IP_CIDR));
    EXPECT_FALSE(RuleActionExt::hasParams(RuleAction::DOMAIN));
}

TEST(Enumerations, ModifierKeysListTheLeftKeyFirst) {
    const auto shift = KeyboardModifierExt::physicalKeys(KeyboardModifier::shift);
    // An ASSERT, as the two lines after it index into the list.
    ASSERT_EQ(shift.size(), 2U);
    EXPECT_EQ(shift[0], 0x000700E1U);
    EXPECT_EQ(shift[1], 0x000700E5U);
    EXPECT_EQ(KeyboardModifierExt::physicalKeys(KeyboardModifier::capsLock).size(), 1U);
    EXPECT_EQ(KeyboardModifierExt::physicalKeys(KeyboardModifier::fn).front(), 0x00000012U);
    for (auto modifier : enumValues<KeyboardModifier>()) {
        EXPECT_FALSE(KeyboardModifierExt::physicalKeys(modifier).empty()) << wireName(modifier);
    }
}

}  // namespace
