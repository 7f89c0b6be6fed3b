#pragma once

#include <string_view>

#include "common/enum_names.h"

// Profiles, rule links, restore and core authorisation.

// Where a profile comes from: a file, or a subscription address.
enum class ProfileType { file, url };

template <>
struct EnumInfo<ProfileType> {
    static constexpr std::string_view typeName = "ProfileType";
    static constexpr EnumEntry<ProfileType> entries[] = {
        {ProfileType::file, "file"},
        {ProfileType::url, "url"},
    };
};

// Role of a link between a profile and a rule: the profile added the rule, switched it off, or
// a link of another kind that only a restore brings in.
enum class RuleScene { added, disabled, custom };

template <>
struct EnumInfo<RuleScene> {
    static constexpr std::string_view typeName = "RuleScene";
    static constexpr EnumEntry<RuleScene> entries[] = {
        {RuleScene::added, "added"},
        {RuleScene::disabled, "disabled"},
        {RuleScene::custom, "custom"},
    };
};

// Scope of a restore: everything, or the profiles only.
enum class RestoreOption { all, onlyProfiles };

template <>
struct EnumInfo<RestoreOption> {
    static constexpr std::string_view typeName = "RestoreOption";
    static constexpr EnumEntry<RestoreOption> entries[] = {
        {RestoreOption::all, "all"},
        {RestoreOption::onlyProfiles, "onlyProfiles"},
    };
};

// Outcome of authorising the core: nothing needed (the helper service already runs), helper
// service registered and running, failure.
enum class AuthorizeCode { none, success, error };

template <>
struct EnumInfo<AuthorizeCode> {
    static constexpr std::string_view typeName = "AuthorizeCode";
    static constexpr EnumEntry<AuthorizeCode> entries[] = {
        {AuthorizeCode::none, "none"},
        {AuthorizeCode::success, "success"},
        {AuthorizeCode::error, "error"},
    };
};
