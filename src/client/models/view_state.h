#pragma once

#include <QtCore/QString>

#include <optional>
#include <vector>

#include "common/record.h"
#include "enum/setting_enums.h"
#include "enum/view_enums.h"
#include "models/callback.h"

// Small view-state records that the screens and the state cells pass around. None is stored;
// each has value equality (functions by identity), a hash and the text form of records.

// One entry of the main navigation.
struct NavigationItem {
    QString icon;  // Material icon name, "dashboard_rounded"
    PageLabel label = PageLabel::dashboard;
    std::optional<QString> description;
    QString builder;  // the key of the page it builds; the home shell resolves it
    bool keep = true;  // the home page keeps the page alive while another is shown
    std::optional<QString> path;
    std::vector<NavigationItemMode> modes;
    bool operator==(const NavigationItem&) const = default;

    bool hasMode(NavigationItemMode mode) const;
};

struct NavigationItemsState {
    std::vector<NavigationItem> value;
    bool operator==(const NavigationItemsState&) const = default;

    // The entries of the layout for a view `viewWidth` logical pixels wide: desktop entries
    // above 600, mobile entries up to it.
    static NavigationItemsState currentLayout(const std::vector<NavigationItem>& all, double viewWidth);
};

struct NavigationState {
    PageLabel pageLabel = PageLabel::dashboard;
    std::vector<NavigationItem> navigationItems;
    ViewMode viewMode = ViewMode::mobile;
    std::optional<QString> locale;
    int currentIndex = 0;  // the last entry showing pageLabel; 0 when none does
    bool operator==(const NavigationState&) const = default;

    static NavigationState make(PageLabel pageLabel, std::vector<NavigationItem> items, ViewMode viewMode,
                                std::optional<QString> locale);
};

// The entries of the further-tools list: those with `more` but not `desktop`, and in the mobile
// layout every entry with `more`; in the order of all entries.
struct MoreToolsSelectorState {
    std::vector<NavigationItem> navigationItems;
    bool operator==(const MoreToolsSelectorState&) const = default;

    static MoreToolsSelectorState make(const std::vector<NavigationItem>& all, ViewMode viewMode);
};

struct DashboardState {
    std::vector<DashboardWidget> dashboardWidgets;
    double contentWidth = 0.0;
    bool operator==(const DashboardState&) const = default;
};

struct AppBarSearchState {
    Callback<void(QString)> onSearch;
    bool autoAddSearch = true;
    std::optional<QString> query;  // none: closed; empty: just opened
    bool operator==(const AppBarSearchState&) const = default;
};

struct AppBarState {
    std::vector<QString> actions;  // keys of extra app-bar actions; empty in every state built
    std::optional<AppBarSearchState> searchState;
    bool operator==(const AppBarState&) const = default;
};

// The button of a status message: its label and what it runs (it also dismisses the message).
struct MessageActionState {
    QString actionText;
    Callback<void()> action;
    bool operator==(const MessageActionState&) const = default;
};

struct CommonMessage {
    QString id;  // a fresh version-4 UUID per message
    QString text;
    Micros duration = DEFAULT_DURATION;
    std::optional<MessageActionState> actionState;
    bool operator==(const CommonMessage&) const = default;

    static constexpr Micros DEFAULT_DURATION = std::chrono::seconds(3);  // every message stays this long
};

// An editable value of a form dialog.
struct Field {
    QString label;
    QString value;
    Callback<std::optional<QString>(QString)> validator;  // an error text, or none when valid
    bool operator==(const Field&) const = default;
};

struct FileInfo {
    qint64 size = 0;  // bytes
    WallTime lastModified;
    bool operator==(const FileInfo&) const = default;
};

namespace ProfilesStateExt {
// Cards per row of the profiles page: the whole part of contentWidth / 280, at least 1.
int columns(double contentWidth);
}  // namespace ProfilesStateExt

template <>
struct record::Schema<NavigationItem> {
    static constexpr std::string_view name = "NavigationItem";
    static const auto& fields() {
        using N = NavigationItem;
        static const auto f = std::tuple{field("icon", &N::icon).notInJson(),        field("label", &N::label).notInJson(),
                                         field("description", &N::description).notInJson(),
                                         field("builder", &N::builder).notInJson(),  field("keep", &N::keep).notInJson(),
                                         field("path", &N::path).notInJson(),        field("modes", &N::modes).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<NavigationItemsState> {
    static constexpr std::string_view name = "NavigationItemsState";
    static const auto& fields() {
        static const auto f = std::tuple{field("value", &NavigationItemsState::value).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<NavigationState> {
    static constexpr std::string_view name = "NavigationState";
    static const auto& fields() {
        using N = NavigationState;
        static const auto f = std::tuple{field("pageLabel", &N::pageLabel).notInJson(),
                                         field("navigationItems", &N::navigationItems).notInJson(),
                                         field("viewMode", &N::viewMode).notInJson(), field("locale", &N::locale).notInJson(),
                                         field("currentIndex", &N::currentIndex).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<MoreToolsSelectorState> {
    static constexpr std::string_view name = "MoreToolsSelectorState";
    static const auto& fields() {
        static const auto f = std::tuple{field("navigationItems", &MoreToolsSelectorState::navigationItems).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<DashboardState> {
    static constexpr std::string_view name = "DashboardState";
    static const auto& fields() {
        static const auto f = std::tuple{field("dashboardWidgets", &DashboardState::dashboardWidgets).notInJson(),
                                         field("contentWidth", &DashboardState::contentWidth).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<AppBarSearchState> {
    static constexpr std::string_view name = "AppBarSearchState";
    static const auto& fields() {
        using A = AppBarSearchState;
        static const auto f = std::tuple{field("onSearch", &A::onSearch).notInJson(),
                                         field("autoAddSearch", &A::autoAddSearch).notInJson(), field("query", &A::query).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<AppBarState> {
    static constexpr std::string_view name = "AppBarState";
    static const auto& fields() {
        static const auto f = std::tuple{field("actions", &AppBarState::actions).notInJson(),
                                         field("searchState", &AppBarState::searchState).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<MessageActionState> {
    static constexpr std::string_view name = "MessageActionState";
    static const auto& fields() {
        static const auto f = std::tuple{field("actionText", &MessageActionState::actionText).notInJson(),
                                         field("action", &MessageActionState::action).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<CommonMessage> {
    static constexpr std::string_view name = "CommonMessage";
    static const auto& fields() {
        using C = CommonMessage;
        static const auto f = std::tuple{field("id", &C::id).notInJson(), field("text", &C::text).notInJson(),
                                         field("duration", &C::duration).notInJson(),
                                         field("actionState", &C::actionState).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<::Field> {
    static constexpr std::string_view name = "Field";
    static const auto& fields() {
        static const auto f = std::tuple{field("label", &::Field::label).notInJson(), field("value", &::Field::value).notInJson(),
                                         field("validator", &::Field::validator).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<FileInfo> {
    static constexpr std::string_view name = "FileInfo";
    static const auto& fields() {
        static const auto f = std::tuple{field("size", &FileInfo::size).notInJson(),
                                         field("lastModified", &FileInfo::lastModified).notInJson()};
        return f;
    }
};

