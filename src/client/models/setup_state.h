#pragma once

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/setting_enums.h"
#include "models/core_sections.h"
#include "models/rule.h"
#include "models/script.h"

// Everything that decides whether the core's configuration must be built again for a profile.
struct SetupState {
    std::optional<qint64> profileId;
    std::optional<qint64> profileLastUpdateDate;  // ms since 1970-01-01 UTC
    OverwriteType overwriteType = OverwriteType::standard;
    std::vector<Rule> addedRules;  // the rules in force for the profile
    std::optional<Script> script;
    bool overrideDns = false;
    Dns dns;
    bool operator==(const SetupState&) const = default;
};

namespace SetupStateExt {
// Whether the configuration must be built and handed to the core again, given the state it was
// last applied with (none before the first application: false).
bool needSetup(const SetupState& next, const std::optional<SetupState>& last);
// A profile's last update time in whole milliseconds, as SetupState keeps it.
std::optional<qint64> lastUpdateMillis(const std::optional<WallTime>& lastUpdateDate);
}  // namespace SetupStateExt

template <>
struct record::Schema<SetupState> {
    static constexpr std::string_view name = "SetupState";
    static const auto& fields() {
        using S = SetupState;
        static const auto f = std::tuple{
            field("profileId", &S::profileId).notInJson(),
            field("profileLastUpdateDate", &S::profileLastUpdateDate).notInJson(),
            field("overwriteType", &S::overwriteType).notInJson(),
            field("addedRules", &S::addedRules).notInJson(),
            field("script", &S::script).notInJson(),
            field("overrideDns", &S::overrideDns).notInJson(),
            field("dns", &S::dns).notInJson(),
        };
        return f;
    }
};
