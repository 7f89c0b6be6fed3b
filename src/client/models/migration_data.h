#pragma once

#include <optional>
#include <vector>

#include "common/record.h"
#include "models/profile.h"
#include "models/profile_rule_link.h"
#include "models/rule.h"
#include "models/script.h"

// What the migration of the older data store and a restore hand to the start of the shell: the
// configuration map and the four lists it writes into the database in one restore.
struct MigrationData {
    std::optional<JsonValue> configMap;
    std::vector<Rule> rules;
    std::vector<Script> scripts;
    std::vector<Profile> profiles;
    std::vector<ProfileRuleLink> links;
    bool operator==(const MigrationData&) const = default;
};

template <>
struct record::Schema<MigrationData> {
    static constexpr std::string_view name = "MigrationData";
    static const auto& fields() {
        using M = MigrationData;
        static const auto f = std::tuple{field("configMap", &M::configMap).notInJson(), field("rules", &M::rules).notInJson(),
                                         field("scripts", &M::scripts).notInJson(), field("profiles", &M::profiles).notInJson(),
                                         field("links", &M::links).notInJson()};
        return f;
    }
};
