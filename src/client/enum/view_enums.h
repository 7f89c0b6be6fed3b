#pragma once

#include <string_view>

#include "common/enum_names.h"
#include "common/function_tag.h"

// Vocabulary of the screens and of the debounce and throttle facilities.

// Pages of the client: the key of each page and the label of its navigation item.
enum class PageLabel {
    dashboard, proxies, profiles, tools, logs, requests, resources, connections, account, store, share,
    settings,
};

template <>
struct EnumInfo<PageLabel> {
    static constexpr std::string_view typeName = "PageLabel";
    static constexpr EnumEntry<PageLabel> entries[] = {
        {PageLabel::dashboard, "dashboard"},
        {PageLabel::proxies, "proxies"},
        {PageLabel::profiles, "profiles"},
        {PageLabel::tools, "tools"},
        {PageLabel::logs, "logs"},
        {PageLabel::requests, "requests"},
        {PageLabel::resources, "resources"},
        {PageLabel::connections, "connections"},
        {PageLabel::account, "account"},
        {PageLabel::store, "store"},
        {PageLabel::share, "share"},
        {PageLabel::settings, "settings"},
    };
};

// Layouts in which a navigation item shows: the narrow layout's bar, the wide layout's side bar,
// the "more" list.
enum class NavigationItemMode { mobile, desktop, more };

template <>
struct EnumInfo<NavigationItemMode> {
    static constexpr std::string_view typeName = "NavigationItemMode";
    static constexpr EnumEntry<NavigationItemMode> entries[] = {
        {NavigationItemMode::mobile, "mobile"},
        {NavigationItemMode::desktop, "desktop"},
        {NavigationItemMode::more, "more"},
    };
};

// Layout class of the window by its width: up to 600 mobile, up to 840 laptop, wider desktop.
enum class ViewMode { mobile, laptop, desktop };
// Widths up to these many pixels lay the window out for a phone, for a laptop.
inline constexpr double MOBILE_MAX_WIDTH = 600.0;
inline constexpr double LAPTOP_MAX_WIDTH = 840.0;

template <>
struct EnumInfo<ViewMode> {
    static constexpr std::string_view typeName = "ViewMode";
    static constexpr EnumEntry<ViewMode> entries[] = {
        {ViewMode::mobile, "mobile"},
        {ViewMode::laptop, "laptop"},
        {ViewMode::desktop, "desktop"},
    };
};

// Style of the screen kit's card.
enum class CommonCardType { plain, filled };

template <>
struct EnumInfo<CommonCardType> {
    static constexpr std::string_view typeName = "CommonCardType";
    static constexpr EnumEntry<CommonCardType> entries[] = {
        {CommonCardType::plain, "plain"},
        {CommonCardType::filled, "filled"},
    };
};

// Language of the code editor's highlighting.
enum class Language { yaml, javaScript, json };

template <>
struct EnumInfo<Language> {
    static constexpr std::string_view typeName = "Language";
    static constexpr EnumEntry<Language> entries[] = {
        {Language::yaml, "yaml"},
        {Language::javaScript, "javaScript"},
        {Language::json, "json"},
    };
};

// Owner of a search query of the application bar.
enum class QueryTag { proxies };

template <>
struct EnumInfo<QueryTag> {
    static constexpr std::string_view typeName = "QueryTag";
    static constexpr EnumEntry<QueryTag> entries[] = {
        {QueryTag::proxies, "proxies"},
    };
};

// Owner of a loading flag: the page whose work it shows.
enum class LoadingTag { profiles, proxies, backup_restore };

template <>
struct EnumInfo<LoadingTag> {
    static constexpr std::string_view typeName = "LoadingTag";
    static constexpr EnumEntry<LoadingTag> entries[] = {
        {LoadingTag::profiles, "profiles"},
        {LoadingTag::proxies, "proxies"},
        {LoadingTag::backup_restore, "backup_restore"},
    };
};
