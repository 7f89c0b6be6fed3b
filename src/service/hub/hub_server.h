#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "common/peer/peer_rules.h"

class HubRoutes;

// The hub's HTTP/1.1 server on Boost.Asio and Beast. Each accepted connection is one task on the
// io_context's threads; its requests are handled in turn, a handler's blocking work on the thread
// that runs it. Before any byte of a connection is read, the peer process is looked up in /proc:
// unless every process holding the peer socket runs an allowed executable as an allowed user,
// each request on that connection is answered 403 and the connection is closed.
//
// Beast's default header limit; a /start body is held whole in memory up to 64 KiB, and a larger
// one is answered 400 as an unreadable body; other bodies are read and dropped. No time-outs, no
// connection cap. Connections stay open between requests until the caller closes them.
class HubServer {
public:
    HubServer(boost::asio::io_context& io, HubRoutes& routes, PeerPolicy callers);
    ~HubServer();
    HubServer(const HubServer&) = delete;
    HubServer& operator=(const HubServer&) = delete;

    // Binds `endpoint`, listens with a backlog of 128 and starts accepting; the bind or listen
    // error otherwise (nothing is served then).
    boost::system::error_code listen(const boost::asio::ip::tcp::endpoint& endpoint);
    boost::asio::ip::tcp::endpoint localEndpoint() const;

    struct Shared;

private:
    std::shared_ptr<Shared> _shared;
};
