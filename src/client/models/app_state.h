#pragma once

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <vector>

#include "common/fixed_list.h"
#include "common/record.h"
#include "enum/core_enums.h"
#include "enum/view_enums.h"
#include "models/external_provider.h"
#include "models/group.h"
#include "models/log.h"
#include "models/toolkit_enums.h"
#include "models/tracker_info.h"
#include "models/traffic.h"

// The client's volatile run-time state at start: every field but `loading` seeds one state cell
// of the observable state container, which holds the live value from then on. Nothing of it is
// stored. The bounded lists are shared objects handed to the cells as they are; the record
// compares them by identity.

// An installed application package, for the access-control lists; nothing fills them on the
// desktop.
struct Package {
    QString packageName;
    QString label;
    bool operator==(const Package&) const = default;
};

// A size in logical pixels.
struct ViewSize {
    double width = 0.0;
    double height = 0.0;
    bool operator==(const ViewSize&) const = default;
};

// The style of the operating system's bars over the window; the desktop has one, the
// toolkit's default.
struct SystemUiOverlayStyle {
    bool operator==(const SystemUiOverlayStyle&) const = default;
};

template <typename T>
using SharedFixedList = std::shared_ptr<FixedList<T>>;

// Test URL → node name → the latest delay in milliseconds (none: timed out).
using DelayMap = OrderedMap<QString, OrderedMap<QString, std::optional<qint64>>>;

struct AppState {
    bool isInit = false;
    bool backBlock = false;
    PageLabel pageLabel = PageLabel::dashboard;
    std::vector<Package> packages;
    int sortNum = 0;
    ViewSize viewSize;
    double sideWidth = 0.0;
    DelayMap delayMap;
    std::vector<Group> groups;
    int checkIpNum = 0;
    Brightness brightness = Brightness::dark;
    std::optional<qint64> runTime;  // ms since the proxy started; none while stopped
    std::vector<ExternalProvider> providers;
    std::optional<QString> localIp;
    SharedFixedList<TrackerInfo> requests;
    int version = 0;  // major version of the operating system
    SharedFixedList<Log> logs;
    SharedFixedList<Traffic> traffics;
    Traffic totalTraffic;
    bool realTunEnable = false;
    bool loading = false;
    SystemUiOverlayStyle systemUiOverlayStyle;
    CoreStatus coreStatus = CoreStatus::connecting;
    bool operator==(const AppState&) const = default;

    static constexpr qsizetype REQUESTS_CAPACITY = 1000;
    static constexpr qsizetype LOGS_CAPACITY = 1000;
    static constexpr qsizetype TRAFFICS_CAPACITY = 30;  // one speed-chart sample per second

    // The start record: the system's brightness and operating-system version, empty bounded
    // lists of their capacities, everything else at its start value.
    static AppState initial(Brightness brightness, int version);
};

template <typename T>
struct record::Codec<SharedFixedList<T>> {
    static QString text(const SharedFixedList<T>& value) {
        return value ? QStringLiteral("FixedList") + joinedText(value->list(), u'[', u']') : QStringLiteral("null");
    }
    static std::size_t hash(const SharedFixedList<T>& value) { return std::hash<const void*>{}(value.get()); }
};

template <>
struct record::Schema<Package> {
    static constexpr std::string_view name = "Package";
    static const auto& fields() {
        static const auto f = std::tuple{field("packageName", &Package::packageName).notInJson(),
                                         field("label", &Package::label).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<ViewSize> {
    static constexpr std::string_view name = "Size";
    static const auto& fields() {
        static const auto f = std::tuple{field("width", &ViewSize::width).notInJson(), field("height", &ViewSize::height).notInJson()};
        return f;
    }
};

template <>
struct record::Schema<SystemUiOverlayStyle> {
    static constexpr std::string_view name = "SystemUiOverlayStyle";
    static const auto& fields() {
        static const auto f = std::tuple{};
        return f;
    }
};

template <>
struct record::Schema<AppState> {
    static constexpr std::string_view name = "AppState";
    static const auto& fields() {
        using A = AppState;
        static const auto f = std::tuple{
            field("isInit", &A::isInit).notInJson(),
            field("backBlock", &A::backBlock).notInJson(),
            field("pageLabel", &A::pageLabel).notInJson(),
            field("packages", &A::packages).notInJson(),
            field("sortNum", &A::sortNum).notInJson(),
            field("viewSize", &A::viewSize).notInJson(),
            field("sideWidth", &A::sideWidth).notInJson(),
            field("delayMap", &A::delayMap).notInJson(),
            field("groups", &A::groups).notInJson(),
            field("checkIpNum", &A::checkIpNum).notInJson(),
            field("brightness", &A::brightness).notInJson(),
            field("runTime", &A::runTime).notInJson(),
            field("providers", &A::providers).notInJson(),
            field("localIp", &A::localIp).notInJson(),
            field("requests", &A::requests).notInJson(),
            field("version", &A::version).notInJson(),
            field("logs", &A::logs).notInJson(),
            field("traffics", &A::traffics).notInJson(),
            field("totalTraffic", &A::totalTraffic).notInJson(),
            field("realTunEnable", &A::realTunEnable).notInJson(),
            field("loading", &A::loading).notInJson(),
            field("systemUiOverlayStyle", &A::systemUiOverlayStyle).notInJson(),
            field("coreStatus", &A::coreStatus).notInJson(),
        };
        return f;
    }
};

inline AppState AppState::initial(Brightness brightness, int version) {
    AppState state;
    state.brightness = brightness;
    state.version = version;
    state.requests = std::make_shared<FixedList<TrackerInfo>>(REQUESTS_CAPACITY);
    state.logs = std::make_shared<FixedList<Log>>(LOGS_CAPACITY);
    state.traffics = std::make_shared<FixedList<Traffic>>(TRAFFICS_CAPACITY);
    return state;
}
