/*
 * Builds parameter records for core requests and interprets incoming lines: event() parses those
 * with an empty id, while toResult() turns a line's code and data into a Result.
 */
#include "models/core_protocol.h"

#include <utility>

namespace {

// Each kind of geo database the core updates, with the file it keeps it in.
constexpr std::pair<const char*, const char*> GEO_DATA_FILES[] = {
    {"GEOIP", "GEOIP.dat"},
    {"GEOSITE", "GEOSITE.dat"},
    {"MMDB", "GEOIP.metadb"},
    {"ASN", "ASN.mmdb"},
};

}  // namespace

UpdateParams UpdateParams::of(const ClashConfig& config, RouteMode routeMode) {
    // Designated initializers must keep the declaration order of UpdateParams; a field left out
    // here would silently send its default, such as 0 for mixedPort.
    return UpdateParams{
        .tun = TunExt::getRealTun(config.tun, routeMode),
        .mixedPort = config.mixedPort,
        .allowLan = config.allowLan,
        .findProcessMode = config.findProcessMode,
        .mode = config.mode,
        .logLevel = config.logLevel,
        .ipv6 = false,
        .tcpConcurrent = config.tcpConcurrent,
        .externalController = config.externalController,
        .unifiedDelay = config.unifiedDelay,
    };
}

// The match is exact and case-sensitive: "MMDB" gives "GEOIP.metadb", "mmdb" gives none.
std::optional<UpdateGeoDataParams> UpdateGeoDataParams::forType(const QString& geoType) {
    for (const auto& [type, file] : GEO_DATA_FILES) {
        if (geoType == QLatin1String(type)) {
            return UpdateGeoDataParams{geoType, QString::fromLatin1(file)};
        }
    }
    return std::nullopt;
}

namespace ActionResultExt {

// A line without an id is no event, so presence is tested before the id is read.
bool isEvent(const ActionResult& result) { return result.id && result.id->isEmpty(); }

std::optional<CoreEvent> event(const ActionResult& result) {
    // Checked first so that a reply's data is never parsed as a CoreEvent, which could throw.
    if (!isEvent(result)) {
        return std::nullopt;
    }
    return record::fromJson<CoreEvent>(result.data.value);
}

Result<JsonValue> toResult(const ActionResult& result) {
    if (result.code == ResultType::success) {
        return Result<JsonValue>::success(result.data.isNull() ? std::nullopt : std::optional(result.data));
    }
    return Result<JsonValue>::error(record::textOf(result.data));
}

}  // namespace ActionResultExt
