#pragma once

#include <QtCore/QString>

#include <optional>

#include "common/record.h"
#include "enum/profile_enums.h"

// Ties one rule to the rule lists: to every profile (no profile, no scene), or to one profile as
// a rule it adds (`added`) or a rule of all profiles it switches off (`disabled`). One row per
// key in the link table.
struct ProfileRuleLink {
    std::optional<qint64> profileId;
    qint64 ruleId = 0;
    std::optional<RuleScene> scene;
    // Order key among its neighbours (fractional keys, compared as text).
    std::optional<QString> order;
    bool operator==(const ProfileRuleLink&) const = default;
};

template <>
struct record::Schema<ProfileRuleLink> {
    static constexpr std::string_view name = "ProfileRuleLink";
    static const auto& fields() {
        static const auto f = std::tuple{field("profileId", &ProfileRuleLink::profileId), field("ruleId", &ProfileRuleLink::ruleId),
                                         field("scene", &ProfileRuleLink::scene), field("order", &ProfileRuleLink::order)};
        return f;
    }
};

namespace ProfileRuleLinkExt {

// The row key: of the decimal profile id, the decimal rule id and the scene's name, those
// present, joined with "_" ("7_42_added", "42"). Links that differ only in order share a key.
QString key(const ProfileRuleLink& link);

}  // namespace ProfileRuleLinkExt
