#pragma once

#include <sys/types.h>

#include <optional>
#include <vector>

#include "common/peer/peer_rules.h"

// What the system says about the other end of a loopback TCP connection.
struct PeerFacts {
    // The processes found holding the peer's socket; processes whose descriptors may not be
    // read (another user's, root's) are missing.
    std::vector<PeerProcess> holders;
    // The user owning the peer's socket, from the kernel's socket table; none when not listed.
    std::optional<uid_t> socketOwner;
};

// Looks up the peer of a loopback connection. `peerSocketLocal` is the peer socket's own
// endpoint (the remote endpoint of the accepted connection), `peerSocketRemote` its remote one
// (our local endpoint). Blocking: it reads the process table; answers empty facts when the
// socket is gone. Never throws.
class PeerLookup {
public:
    virtual ~PeerLookup() = default;
    virtual PeerFacts lookup(TcpEndpoint peerSocketLocal, TcpEndpoint peerSocketRemote) const = 0;
};
