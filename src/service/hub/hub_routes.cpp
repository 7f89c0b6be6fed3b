/*
 * Maps a request's method and target to a route and builds the status and body of the replies. The
 * start, stop and logs handlers hand their work to the supervisor and wrap the text it returns.
 * The content type check is a separate step that the start handler doesn't repeat, so it has to be
 * made before the body is passed in.
 */
#include "service/hub/hub_routes.h"

#include <variant>

#include "service/hub/core_supervisor.h"
#include "service/hub/media_type.h"
#include "service/hub/start_params.h"

namespace {
// Texts of the error replies, as the client and the tools that call the hub see them.
constexpr std::string_view METHOD_NOT_ALLOWED = "HTTP method not allowed";
constexpr std::string_view FORBIDDEN = "Caller not allowed";
constexpr std::string_view UNSUPPORTED_MEDIA_TYPE = "The request's content-type is not supported";
constexpr std::string_view BODY_READ_ERROR = "Request body read error: ";
constexpr std::string_view BODY_DESERIALIZE_ERROR = "Request body deserialize error: ";

// "/logs/x?n=1" gives "logs": the query is cut first, so a slash inside it plays no part. A target
// without a leading slash gives an empty segment, which matches no route.
std::string_view firstSegment(std::string_view target) {
    const std::size_t queryAt = target.find('?');
    std::string_view path = target.substr(0, queryAt);
    if (!path.starts_with('/')) {
        return {};
    }
    path.remove_prefix(1);
    return path.substr(0, path.find('/'));
}
}  // namespace

// Further segments are ignored, so "/stop/now" is Stop, but "/stopped" is None. A known path with
// another method gives None just as an unknown path does.
HubRoute matchRoute(std::string_view method, std::string_view target) {
    const std::string_view segment = firstSegment(target);
    if (method == "GET" && segment == "ping") {
        return HubRoute::Ping;
    }
    if (method == "POST" && segment == "start") {
        return HubRoute::Start;
    }
    if (method == "POST" && segment == "stop") {
        return HubRoute::Stop;
    }
    if (method == "GET" && segment == "logs") {
        return HubRoute::Logs;
    }
    return HubRoute::None;
}

HubReply methodNotAllowedReply() {
    return {405, std::string(METHOD_NOT_ALLOWED)};
}

HubReply forbiddenReply() {
    return {403, std::string(FORBIDDEN)};
}

HubReply bodyReadErrorReply(std::string_view transportError) {
    return {400, std::string(BODY_READ_ERROR) + std::string(transportError)};
}

HubRoutes::HubRoutes(std::string coreSha256, CoreSupervisor& supervisor)
    : _coreSha256(std::move(coreSha256)), _supervisor(supervisor) {}

HubReply HubRoutes::ping() const {
    return {200, _coreSha256};
}

// A request without the header is accepted; only a header that is present must name a JSON type.
bool HubRoutes::acceptsContentType(const std::optional<std::string_view>& contentType) {
    return !contentType || isJsonMediaType(*contentType);
}

HubReply HubRoutes::mediaTypeRefusal() {
    return {415, std::string(UNSUPPORTED_MEDIA_TYPE)};
}

HubReply HubRoutes::start(std::string_view body) {
    auto decoded = startParamsFromBody(body);
    if (const auto* fault = std::get_if<std::string>(&decoded)) {
        return {400, std::string(BODY_DESERIALIZE_ERROR) + *fault};
    }
    // The status is 200 even when the supervisor refuses or fails to start the core; callers must
    // look at the body, which is empty only on success.
    return {200, _supervisor.start(std::get<StartParams>(decoded))};
}

HubReply HubRoutes::stop() {
    return {200, _supervisor.stopCore()};
}

HubReply HubRoutes::logs() const {
    return {200, _supervisor.logSnapshot(), TEXT_PLAIN};
}
