#pragma once

#include <optional>
#include <vector>

#include "common/record.h"
#include "models/profile.h"

// The profiles page: the profiles in the user's order, the one in use and cards per row.
struct ProfilesState {
    std::vector<Profile> profiles;
    std::optional<qint64> currentProfileId;
    int columns = 1;
    bool operator==(const ProfilesState&) const = default;
};

template <>
struct record::Schema<ProfilesState> {
    static constexpr std::string_view name = "ProfilesState";
    static const auto& fields() {
        using P = ProfilesState;
        static const auto f = std::tuple{field("profiles", &P::profiles).notInJson(),
                                         field("currentProfileId", &P::currentProfileId).notInJson(),
                                         field("columns", &P::columns).notInJson()};
        return f;
    }
};
