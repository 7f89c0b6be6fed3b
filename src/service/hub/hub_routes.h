#pragma once

#include <optional>
#include <string>
#include <string_view>

class CoreSupervisor;

// The hub's four routes and its replies, apart from the transport.

enum class HubRoute {
    Ping,  // GET /ping
    Start, // POST /start
    Stop,  // POST /stop
    Logs,  // GET /logs
    None   // nothing matches: 405
};

// A route matches when the method is exactly the route's (HEAD is not GET) and the first path
// segment equals the route's name, case-sensitively; further segments, a trailing slash and the
// query are ignored ("/ping/x", "/ping/", "/ping?a=1" are ping). A request no route takes is
// answered 405, never 404.
HubRoute matchRoute(std::string_view method, std::string_view target);

inline constexpr std::string_view TEXT_PLAIN_UTF8 = "text/plain; charset=utf-8";
inline constexpr std::string_view TEXT_PLAIN = "text/plain";

struct HubReply {
    unsigned status = 200;
    std::string body;
    std::string_view contentType = TEXT_PLAIN_UTF8;
    bool operator==(const HubReply&) const = default;
};

HubReply methodNotAllowedReply();
// A caller that failed the peer check at accept.
HubReply forbiddenReply();
// The body of POST /start could not be read to its end; `transportError` says why.
HubReply bodyReadErrorReply(std::string_view transportError);

// The routes, built once and kept for the life of the service. The ping reply touches no shared
// state; start, stop and logs go to the supervisor.
class HubRoutes {
public:
    HubRoutes(std::string coreSha256, CoreSupervisor& supervisor);

    HubReply ping() const;
    // Whether POST /start may read its body: no "Content-Type", or a JSON media type. When not,
    // mediaTypeRefusal() is the reply.
    static bool acceptsContentType(const std::optional<std::string_view>& contentType);
    static HubReply mediaTypeRefusal();
    // Decodes the whole body and starts the core.
    HubReply start(std::string_view body);
    HubReply stop();
    HubReply logs() const;

private:
    const std::string _coreSha256;
    CoreSupervisor& _supervisor;
};
