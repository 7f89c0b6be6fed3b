#pragma once

#include <string>

#include "platform/peer_lookup.h"

// The peer lookup over /proc: the socket's holders from /proc/<pid>/fd with their executables
// and owners, and the socket's owner from /proc/net/tcp.
class ProcPeerLookup final : public PeerLookup {
public:
    explicit ProcPeerLookup(std::string procRoot = "/proc") : _procRoot(std::move(procRoot)) {}
    PeerFacts lookup(TcpEndpoint peerSocketLocal, TcpEndpoint peerSocketRemote) const override;

private:
    std::string _procRoot;
};
