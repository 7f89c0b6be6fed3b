/*
 * Accepts TCP connections and serves HTTP requests on them with coroutines. acceptConnections()
 * starts one serveConnection() for each accepted socket; that task checks the caller once, then
 * loops: read a header, let handleRequest() consume the body and produce a reply, write the reply.
 * Shared holds the acceptor, the routes and the caller policy; the server and the running
 * coroutines own it together, so connections may outlive the HubServer. The HubRoutes object is
 * held by reference and must outlive them all. Nothing is accepted before listen() succeeds.
 */
#include "service/hub/hub_server.h"

#include <boost/beast/core/string.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/peer/proc_peer.h"
#include "service/hub/hub_routes.h"
#include "service/hub/service_log.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {
// Pending connections the kernel queues for us.
constexpr int LISTEN_BACKLOG = 128;
// Pause after a failed accept (out of descriptors), so the loop does not spin.
constexpr auto ACCEPT_RETRY_PAUSE = std::chrono::milliseconds(100);
// The largest POST /start body held in memory: a start request is a path and a port.
constexpr std::uint64_t START_BODY_LIMIT = 64 * 1024;
// Sent before reading a body the client holds back until told to go on.
constexpr std::string_view CONTINUE_RESPONSE = "HTTP/1.1 100 Continue\r\n\r\n";

// Makes each awaited operation return its error code as a value, so a dropped connection is an
// ordinary branch and not an exception leaving the coroutine.
constexpr auto useTuple = asio::as_tuple(asio::use_awaitable);

// A body type that reads a request body to its end and keeps none of it.
struct DiscardBody {
    struct value_type {};
    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(http::header<isRequest, Fields>& /*header*/, value_type& /*body*/) {}
        void init(const boost::optional<std::uint64_t>& /*length*/, error_code& ec) { ec = {}; }
        template <class Buffers>
        std::size_t put(const Buffers& buffers, error_code& ec) {
            // Claiming all bytes as consumed lets the parser move on to the next piece, so a body
            // of any length needs no more than the read buffer.
            ec = {};
            return asio::buffer_size(buffers);
        }
        void finish(error_code& ec) { ec = {}; }
    };
};

using HeaderParser = http::request_parser<http::empty_body>;
// Beast's parsers cannot be moved, so the header parser travels by owner into the handlers that
// turn it into a body parser.
using HeaderParserPtr = std::unique_ptr<HeaderParser>;

// to_v4() throws for an IPv6 address, so both endpoints must be known to be IPv4 before this is
// called.
TcpEndpoint toTcpEndpoint(const tcp::endpoint& endpoint) {
    return {endpoint.address().to_v4().to_bytes(), endpoint.port()};
}

std::string describe(const tcp::endpoint& endpoint) {
    return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}
}  // namespace

// Owned through shared_ptr by the server, the accept loop and each connection, because a suspended
// coroutine may resume after the HubServer is gone.
struct HubServer::Shared {
    Shared(asio::io_context& io, HubRoutes& hubRoutes, PeerPolicy peerPolicy)
        : acceptor(io), routes(hubRoutes), callers(std::move(peerPolicy)) {}
    tcp::acceptor acceptor;
    HubRoutes& routes;
    // Const, so connections on several threads can read it without a lock.
    const PeerPolicy callers;
};

namespace {
using Shared = HubServer::Shared;

// Fails closed: if either endpoint cannot be read, as when the caller has already disconnected, or
// is not IPv4, the caller is refused without a log line. An IPv4-mapped IPv6 address counts as
// IPv6 here.
bool callerAllowed(const tcp::socket& socket, const PeerPolicy& callers) {
    error_code remoteError;
    error_code localError;
    const tcp::endpoint remote = socket.remote_endpoint(remoteError);
    const tcp::endpoint local = socket.local_endpoint(localError);
    if (remoteError || localError || !remote.address().is_v4() || !local.address().is_v4()) {
        return false;
    }
    std::vector<PeerProcess> holders;
    const PeerVerdict verdict = checkLoopbackPeer(toTcpEndpoint(remote), toTcpEndpoint(local), callers, &holders);
    if (verdict == PeerVerdict::Allowed) {
        return true;
    }
    // A refusal is logged with each process found holding the peer socket, such as "[pid 812 ...
    // uid 1000]"; an unknown uid is shown as "?".
    std::string line = "hub: refused the caller at " + describe(remote) + ": " + std::string(peerVerdictText(verdict));
    for (const PeerProcess& holder : holders) {
        line += " [pid " + std::to_string(holder.pid) + " " + holder.executable + " uid " +
                (holder.uid ? std::to_string(*holder.uid) : std::string("?")) + "]";
    }
    serviceLog(line);
    return false;
}

// Reads what is left of the request's body and drops it; false when the connection failed.
asio::awaitable<bool> discardBody(tcp::socket& socket, beast::flat_buffer& buffer, HeaderParserPtr header) {
    // A request without a body is complete once its header is parsed, so there is nothing to read.
    if (header->is_done()) {
        co_return true;
    }
    // The new parser takes over the header parser's state and continues from `buffer`, which may
    // already hold the first body bytes. Reading to the exact end leaves the next request on the
    // connection at the front of the stream.
    http::request_parser<DiscardBody> rest(std::move(*header));
    rest.body_limit(boost::none);
    const auto [ec, count] = co_await http::async_read(socket, buffer, rest, useTuple);
    co_return !ec;
}

// What serveConnection() needs to finish a request: with connectionLost set, the reply is not
// sent; with keepAlive false, it is sent and the connection then closed.
struct Handled {
    HubReply reply;
    bool keepAlive = true;
    bool connectionLost = false;
};

asio::awaitable<Handled> handleStart(tcp::socket& socket, beast::flat_buffer& buffer, HeaderParserPtr header,
                                     std::shared_ptr<Shared> shared) {
    // A reference into the parser that `header` owns: everything needed from it, contentType
    // included, must be used before `header` is moved away.
    const auto& request = header->get();
    std::optional<std::string_view> contentType;
    // A missing header stays nullopt, which is distinct from a header with an empty value.
    if (const auto found = request.find(http::field::content_type); found != request.end()) {
        contentType = found->value();
    }
    Handled handled;
    handled.keepAlive = request.keep_alive();
    if (!HubRoutes::acceptsContentType(contentType)) {
        handled.connectionLost = !co_await discardBody(socket, buffer, std::move(header));
        handled.reply = HubRoutes::mediaTypeRefusal();
        co_return handled;
    }
    // The client is waiting for permission to send. Version 11 is HTTP/1.1; an older client gets
    // no interim response, and a body that has already arrived needs none.
    const bool heldBack =
        request.version() >= 11 && beast::iequals(request[http::field::expect], "100-continue") && !header->is_done();
    // A declared length is judged before any body is read: 65536 bytes pass, 65537 are refused.
    if (const auto declared = header->content_length(); declared && *declared > START_BODY_LIMIT) {
        handled.reply = bodyReadErrorReply(error_code(http::error::body_limit).message());
        if (heldBack) {
            handled.keepAlive = false;  // the body was never sent
        } else {
            // Dropped as it arrives (nothing is held), so the reply is read before the close.
            handled.connectionLost = !co_await discardBody(socket, buffer, std::move(header));
        }
        co_return handled;
    }
    // This must go out before the body read below, or client and server would wait for each other.
    if (heldBack) {
        const auto [ec, count] = co_await asio::async_write(socket, asio::buffer(CONTINUE_RESPONSE), useTuple);
        if (ec) {
            handled.connectionLost = true;
            co_return handled;
        }
    }
    http::request_parser<http::string_body> body(std::move(*header));
    // A chunked body has no length up front: Beast stops it at the limit as it reads.
    body.body_limit(START_BODY_LIMIT);
    // A POST without a body skips the read and hands start() an empty text.
    if (!body.is_done()) {
        const auto [ec, count] = co_await http::async_read(socket, buffer, body, useTuple);
        // After a failed read the end of this request is unknown, so the connection cannot carry
        // another one; the error reply is still attempted.
        if (ec) {
            handled.reply = bodyReadErrorReply(ec.message());
            handled.keepAlive = false;
            co_return handled;
        }
    }
    handled.reply = shared->routes.start(body.get().body());
    co_return handled;
}

asio::awaitable<Handled> handleRequest(tcp::socket& socket, beast::flat_buffer& buffer, HeaderParserPtr header,
                                       bool allowed, std::shared_ptr<Shared> shared) {
    const auto& request = header->get();
    Handled handled;
    handled.keepAlive = request.keep_alive();
    if (!allowed) {
        // A refused caller's body is read to its end as well, so the caller can finish sending and
        // then receive the 403.
        handled.connectionLost = !co_await discardBody(socket, buffer, std::move(header));
        handled.reply = forbiddenReply();
        handled.keepAlive = false;
        co_return handled;
    }
    // The method and target are views into the parser, so the route is chosen before `header` is
    // moved.
    const HubRoute route = matchRoute(request.method_string(), request.target());
    if (route == HubRoute::Start) {
        co_return co_await handleStart(socket, buffer, std::move(header), shared);
    }
    // These routes take no input; the body is dropped so that the next request can be read.
    handled.connectionLost = !co_await discardBody(socket, buffer, std::move(header));
    switch (route) {
    case HubRoute::Ping:
        handled.reply = shared->routes.ping();
        break;
    case HubRoute::Stop:
        handled.reply = shared->routes.stop();
        break;
    case HubRoute::Logs:
        handled.reply = shared->routes.logs();
        break;
    default:
        handled.reply = methodNotAllowedReply();
        break;
    }
    co_return handled;
}

asio::awaitable<void> serveConnection(tcp::socket socket, std::shared_ptr<Shared> shared) {
    // Decided once, before the first read, and applied to each request on this connection.
    const bool allowed = callerAllowed(socket, shared->callers);
    // Lives across requests: a read may already pull in the start of the next one, and those bytes
    // must be kept.
    beast::flat_buffer buffer;
    for (;;) {
        // A Beast parser handles a single message, so each request gets a new one.
        auto header = std::make_unique<HeaderParser>();
        // With Beast's default limit, a large Content-Length would already fail the header read
        // and end the connection without a reply. The handlers apply their own limits instead.
        header->body_limit(boost::none);
        const auto [readError, count] = co_await http::async_read_header(socket, buffer, *header, useTuple);
        // Covers a client that closed between requests as well as a malformed header; both end the
        // connection without a response.
        if (readError) {
            break;
        }
        // Copied now, because the parser is gone once handleRequest() has taken `header`.
        const unsigned version = header->get().version();
        const bool head = header->get().method() == http::verb::head;
        const Handled handled = co_await handleRequest(socket, buffer, std::move(header), allowed, shared);
        if (handled.connectionLost) {
            break;
        }
        http::response<http::string_body> response{static_cast<http::status>(handled.reply.status), version};
        response.set(http::field::content_type, handled.reply.contentType);
        response.keep_alive(handled.keepAlive);
        response.body() = handled.reply.body;
        // Sets Content-Length from the body, so it must come after the body is assigned and before
        // it is cleared for HEAD.
        response.prepare_payload();
        if (head) {
            response.body().clear();  // the length stays announced; a reply to HEAD carries no body
        }
        const auto [writeError, written] = co_await http::async_write(socket, response, useTuple);
        if (writeError || !handled.keepAlive) {
            break;
        }
    }
    // Errors are ignored because the peer may already have closed its side.
    error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
    socket.close(ignored);
}

asio::awaitable<void> acceptConnections(std::shared_ptr<Shared> shared) {
    for (;;) {
        auto [ec, socket] = co_await shared->acceptor.async_accept(useTuple);
        // The server has closed the acceptor, which is how the destructor ends this loop.
        if (ec == asio::error::operation_aborted || !shared->acceptor.is_open()) {
            co_return;
        }
        if (ec) {
            asio::steady_timer pause(shared->acceptor.get_executor(), ACCEPT_RETRY_PAUSE);
            co_await pause.async_wait(useTuple);
            continue;
        }
        // The connection runs on its own, so a slow client does not hold up the next accept.
        asio::co_spawn(shared->acceptor.get_executor(), serveConnection(std::move(socket), shared), asio::detached);
    }
}
}  // namespace

HubServer::HubServer(asio::io_context& io, HubRoutes& routes, PeerPolicy callers)
    : _shared(std::make_shared<Shared>(io, routes, std::move(callers))) {}

// Closing the acceptor cancels the pending accept. Open connections are not touched; they keep
// their own share of Shared and run until they end.
HubServer::~HubServer() {
    error_code ignored;
    _shared->acceptor.close(ignored);
}

// The steps must run in this order, and the first failure is returned. Opening an acceptor that is
// already open is an error, so a listening server cannot be made to listen twice.
error_code HubServer::listen(const tcp::endpoint& endpoint) {
    error_code ec;
    tcp::acceptor& acceptor = _shared->acceptor;
    if (acceptor.open(endpoint.protocol(), ec); ec) {
        return ec;
    }
    // A restarted service binds again while the old connections wait out TIME_WAIT.
    if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) {
        return ec;
    }
    if (acceptor.bind(endpoint, ec); ec) {
        acceptor.close();
        return ec;
    }
    if (acceptor.listen(LISTEN_BACKLOG, ec); ec) {
        acceptor.close();
        return ec;
    }
    // The accept loop makes progress while the io_context runs; until then the kernel queues
    // incoming connections.
    asio::co_spawn(acceptor.get_executor(), acceptConnections(_shared), asio::detached);
    return ec;
}

tcp::endpoint HubServer::localEndpoint() const {
    error_code ignored;
    return _shared->acceptor.local_endpoint(ignored);
}
