/*
 * Holds the lookup tables for group types and rule actions and the functions that answer from
 * them; the tables are built at compile time.
 */
#include "enum/core_enums.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace {

// The core configuration's group type texts, which differ from the record spellings.
constexpr std::pair<std::string_view, GroupType> PROFILE_GROUP_TYPES[] = {
    {"url-test", GroupType::URLTest},  {"select", GroupType::Selector}, {"fallback", GroupType::Fallback},
    {"load-balance", GroupType::LoadBalance}, {"relay", GroupType::Relay},
};

constexpr RuleAction PARAMETRISED_ACTIONS[] = {
    RuleAction::GEOIP,    RuleAction::IP_ASN,    RuleAction::SRC_IP_ASN, RuleAction::IP_CIDR,
    RuleAction::IP_CIDR6, RuleAction::IP_SUFFIX, RuleAction::RULE_SET,
};

// Rule types that only a profile's own configuration may use.
constexpr bool userMayAdd(RuleAction action) {
    // RULE_SET is refused here yet listed in PARAMETRISED_ACTIONS: taking parameters and being
    // open to the user are independent questions.
    return action != RuleAction::MATCH && action != RuleAction::RULE_SET && action != RuleAction::SUB_RULE;
}

constexpr auto ADDED_RULE_ACTIONS = [] {
    constexpr auto all = enumValues<RuleAction>();
    constexpr auto count = std::ranges::count_if(all, userMayAdd);
    // The size of a std::array must be a constant, so the matches are counted first; the same
    // predicate then fills each slot, in enumValues order.
    std::array<RuleAction, count> out{};
    std::ranges::copy_if(all, out.begin(), userMayAdd);
    return out;
}();

}  // namespace

// The match is exact and case-sensitive: "select" gives Selector, while "Selector" gives nullopt.
std::optional<GroupType> GroupTypeExtension::parseProfileType(std::string_view type) {
    for (const auto& [text, value] : PROFILE_GROUP_TYPES) {
        if (text == type) {
            return value;
        }
    }
    return std::nullopt;
}

bool RuleActionExt::hasParams(RuleAction action) { return std::ranges::find(PARAMETRISED_ACTIONS, action) != std::end(PARAMETRISED_ACTIONS); }

// The span stays valid for the whole run, as the array has static storage.
std::span<const RuleAction> RuleActionExt::addedRuleActions() { return ADDED_RULE_ACTIONS; }
